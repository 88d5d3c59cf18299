#!/usr/bin/env python3
"""Generates the ideograph and Hangul rank tables of the Japanese, Chinese
and Korean collations (Velmar/Support/Locale/AsianRankTables.cpp).

Each table maps a UTF-16 code unit to a 16-bit rank (0: no rank) through 256
page pointers indexed by the high byte; pages without ranks are null.  A
rank r becomes the primary weight r + 19967 of a sort key, so these values
are stored in index files: the output is committed and must not change.

Inputs: the Unihan database and UnicodeData.txt / DerivedAge.txt of the
system's unicode-data package (/usr/share/unicode), restricted to code
points assigned in Unicode 5.2.

  JPN_International::sKanjiSortCode (U+3100..U+FAFF)
    ranks 19969.. : the kanji of JIS X 0208 in that standard's order
                    (kJis0: row and cell; first level by reading, second
                    by radical);
    next          : the IBM/NEC extension kanji (kIBMJapan order) not in
                    JIS X 0208;
    next          : the remaining unified ideographs up to U+9FA5, by code
                    point;
    shared        : compatibility ideographs, the circled ideographs of
                    U+3280..U+32B0 and the annotation marks U+3192..U+319F
                    take the rank of the ideograph they stand for.

  CHI_International::sRankTable and CHI_stroke_International::sRankTable
    (U+3400..U+FAD9, every Unicode 5.2 ideograph of that range, one rank
    each): ranks 1..29 are the late additions U+9FBC..U+9FCB, U+FA2E,
    U+FA2F, U+FA6B..U+FA6F, U+FACF..U+FAD1, U+FAD5..U+FAD7 in that order;
    from 30 on the reading order (Hanyu Pinyin of kMandarin, else
    kHanyuPinyin: syllable, tone, strokes, code point) or the stroke order
    (kTotalStrokes, radical and residual strokes of kRSUnicode, code
    point).  A compatibility ideograph takes the data of its canonical
    equivalent.

  KOR_International::sRankTable: jamo, compatibility jamo, enclosed and
    squared forms, Hanja (U+4E00..U+9FFF), Hangul syllables, and the
    full-width and half-width forms.  Each initial consonant opens a block
    at its fixed rank: the consonant, the final consonant of the same
    sound, the cluster finals that begin with it, the enclosed forms of the
    consonant, then every syllable with
    that initial in code point order, each followed by its enclosed forms
    and the Hanja read with it (kHangul; KS X 1001 order first, then code
    point).  Compatibility and half-width jamo share the rank of their
    conjoining jamo.  The medial vowels sit at fixed ranks after all
    blocks.  Other symbols rank before the first block; Hanja without a
    Korean reading rank after the blocks, by code point.

Run: tools/gen_asian_rank_tables.py [--ucd /usr/share/unicode]
         [--out Velmar/Support/Locale/AsianRankTables.cpp]
"""

import argparse
import bz2
import os

TONES = {
    'ā': ('a', 1), 'á': ('a', 2), 'ǎ': ('a', 3), 'à': ('a', 4),
    'ē': ('e', 1), 'é': ('e', 2), 'ě': ('e', 3), 'è': ('e', 4),
    'ī': ('i', 1), 'í': ('i', 2), 'ǐ': ('i', 3), 'ì': ('i', 4),
    'ō': ('o', 1), 'ó': ('o', 2), 'ǒ': ('o', 3), 'ò': ('o', 4),
    'ū': ('u', 1), 'ú': ('u', 2), 'ǔ': ('u', 3), 'ù': ('u', 4),
    'ǖ': ('v', 1), 'ǘ': ('v', 2), 'ǚ': ('v', 3), 'ǜ': ('v', 4), 'ü': ('v', 5),
    'ń': ('n', 2), 'ň': ('n', 3), 'ǹ': ('n', 4), 'ḿ': ('m', 2),
}

CHI_FIRST = (list(range(0x9FBC, 0x9FCC)) + [0xFA2E, 0xFA2F] +
             list(range(0xFA6B, 0xFA70)) + [0xFACF, 0xFAD0, 0xFAD1] +
             [0xFAD5, 0xFAD6, 0xFAD7])

# Korean: fixed ranks of the modern initial consonants, their finals and
# the medial vowels.
KOR_INITIALS = [440, 4224, 4821, 5799, 7285, 7876, 10085, 11681, 13781, 14396,
                17097, 17710, 21553, 24574, 25168, 27459, 28064, 29127, 30343]
# Final consonant (U+11A8 + i) of the same sound as each initial, or None.
KOR_FINALS = [0x11A8, 0x11A9, 0x11AB, 0x11AE, None, 0x11AF, 0x11B7, 0x11B8, None,
              0x11BA, 0x11BB, 0x11BC, 0x11BD, None, 0x11BE, 0x11BF, 0x11C0, 0x11C1,
              0x11C2]
KOR_VOWELS = [32908, 32912, 32914, 32918, 32920, 32925, 32927, 32931, 32933, 32935,
              32937, 32944, 32946, 32956, 32960, 32963, 32967, 32969, 32981, 32985,
              32988]
# Compatibility jamo U+3131.. of the 19 initials and 21 vowels.
COMPAT_INITIALS = [0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142,
                   0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B,
                   0x314C, 0x314D, 0x314E]
# Modern cluster finals, after the final of their first consonant.
KOR_CLUSTER_FINALS = {0: [0x11AA], 2: [0x11AC, 0x11AD],
                      5: [0x11B0, 0x11B1, 0x11B2, 0x11B3, 0x11B4, 0x11B5, 0x11B6],
                      7: [0x11B9]}
MAX_RANK = 0xFFFF - 19967


def read_lines(path):
    if os.path.exists(path):
        return open(path, encoding='utf-8')
    return bz2.open(path + '.bz2', 'rt', encoding='utf-8')


def load(ucd):
    age = {}
    for line in open(os.path.join(ucd, 'DerivedAge.txt'), encoding='utf-8'):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        rng, ver = [x.strip() for x in line.split(';')]
        lo, hi = (rng.split('..') + [rng])[:2]
        v = tuple(int(x) for x in ver.split('.'))
        for c in range(int(lo, 16), int(hi, 16) + 1):
            age[c] = v
    assigned = {c for c, v in age.items() if v <= (5, 2)}
    canon, compat, compat_seq = {}, {}, {}
    for line in open(os.path.join(ucd, 'UnicodeData.txt'), encoding='utf-8'):
        f = line.split(';')
        if not f[5]:
            continue
        parts = f[5].split()
        c = int(f[0], 16)
        if parts[0].startswith('<'):
            compat_seq[c] = [int(x, 16) for x in parts[1:]]
            if len(parts) == 2:
                compat[c] = int(parts[1], 16)
        elif len(parts) == 1:
            canon[c] = int(parts[0], 16)
    compat['seq'] = compat_seq
    props = {}
    for name in ('Unihan_Readings.txt', 'Unihan_OtherMappings.txt',
                 'Unihan_IRGSources.txt', 'Unihan_RadicalStrokeCounts.txt'):
        for line in read_lines(os.path.join(ucd, name)):
            if not line.startswith('U+'):
                continue
            c, k, v = line.rstrip('\n').split('\t', 2)
            props.setdefault(int(c[2:], 16), {})[k] = v
    return assigned, canon, compat, props


def is_ideograph(c):
    return (0x3400 <= c <= 0x4DB5 or 0x4E00 <= c <= 0x9FCB or
            0xF900 <= c <= 0xFAD9)


def jpn_table(assigned, canon, compat, props):
    rank = {}
    jis = []
    for c in range(0x4E00, 0xFB00):
        v = props.get(c, {}).get('kJis0')
        if c in assigned and v:
            v = int(v)
            row, cell = v // 100, v % 100
            if row >= 16:
                jis.append(((row - 16) * 94 + cell - 1, c))
    for i, (_, c) in enumerate(sorted(jis)):
        rank[c] = 19969 + i
    nxt = 19969 + len(jis)
    ibm = []
    for c in range(0x4E00, 0xFB00):
        v = props.get(c, {}).get('kIBMJapan')
        if c in assigned and v and c not in rank and c not in canon:
            ibm.append((int(v, 16), c))
    for _, c in sorted(ibm):
        rank[c] = nxt
        nxt += 1
    for c in range(0x4E00, 0x9FA6):
        if c in assigned and c not in rank:
            rank[c] = nxt
            nxt += 1
    shared = [c for c in range(0xF900, 0xFB00) if c in canon]
    shared += [c for c in range(0x3280, 0x32B1)] + [c for c in range(0x3192, 0x31A0)]
    for c in shared:
        target = canon.get(c, compat.get(c))
        if c in assigned and target in rank:
            rank[c] = rank[target]
    return {c: r for c, r in rank.items() if 0x3100 <= c <= 0xFAFF}


def pinyin(text):
    base, tone = '', 5
    for ch in text:
        if ch in TONES:
            b, tone = TONES[ch]
            base += b
        else:
            base += ch
    return base, tone


def chi_tables(assigned, canon, props):
    def data(c):
        p = props.get(c)
        if not p or ('kMandarin' not in p and c in canon):
            p = props.get(canon.get(c), p or {})
        return p

    def reading(c):
        p = data(c)
        for key in ('kMandarin', 'kHanyuPinyin', 'kXHC1983'):
            if key in p:
                v = p[key].split()[0]
                if ':' in v:
                    v = v.split(':', 1)[1].split(',')[0]
                return pinyin(v)
        return ('~', 9)

    def strokes(c):
        return int(data(c).get('kTotalStrokes', '99').split()[0])

    def radical(c):
        v = data(c).get('kRSUnicode', '999.99').split()[0]
        r, s = v.split('.')
        return int(r.rstrip("'")), int(s)

    ideographs = [c for c in range(0x3400, 0xFADA) if c in assigned and is_ideograph(c)]
    rest = [c for c in ideographs if c not in CHI_FIRST]
    by_reading = sorted(rest, key=lambda c: (reading(c), strokes(c), c))
    by_stroke = sorted(rest, key=lambda c: (strokes(c), radical(c), c))
    out = []
    for order in (by_reading, by_stroke):
        rank = {c: i + 1 for i, c in enumerate(CHI_FIRST)}
        for i, c in enumerate(order):
            rank[c] = 30 + i
        out.append(rank)
    return out


def kor_table(assigned, compat, props):
    rank = {}
    covered = (list(range(0x1100, 0x1200)) + list(range(0x3131, 0x3200)) +
               list(range(0x3200, 0x32FF)) + list(range(0x3300, 0x33DE)) +
               list(range(0x4E00, 0xA000)) + list(range(0xAC00, 0xD7A4)) +
               list(range(0xFF01, 0xFFEF)))
    covered = [c for c in covered if c in assigned]
    # Enclosed forms of jamo and syllables (parenthesized, circled).
    # keyed by the conjoining initial they enclose, or by the syllable.
    enclosed = {}
    for c in list(range(0x3200, 0x321F)) + list(range(0x3260, 0x327F)):
        if c not in assigned:
            continue
        d = [x for x in compat['seq'].get(c, []) if x not in (0x28, 0x29)]
        if len(d) == 1 and 0x1100 <= d[0] <= 0x1112:
            enclosed.setdefault(d[0], []).append(c)
        elif len(d) == 2 and 0x1100 <= d[0] <= 0x1112 and 0x1161 <= d[1] <= 0x1175:
            syllable = 0xAC00 + ((d[0] - 0x1100) * 21 + d[1] - 0x1161) * 28
            enclosed.setdefault(syllable, []).append(c)
    # Hanja by reading.
    hanja_by_syllable, unread = {}, []
    for c in range(0x4E00, 0xA000):
        if c not in assigned:
            continue
        p = props.get(c, {})
        h = p.get('kHangul')
        if not h:
            unread.append(c)
            continue
        syl = ord(h.split()[0].split(':')[0][0])
        ks = int(p['kKSC0']) if 'kKSC0' in p else 10 ** 6
        hanja_by_syllable.setdefault(syl, []).append((ks, c))
    for L in range(19):
        r = KOR_INITIALS[L]
        limit = KOR_INITIALS[L + 1] if L + 1 < 19 else KOR_VOWELS[0]
        items = [0x1100 + L]
        if KOR_FINALS[L]:
            items.append(KOR_FINALS[L])
        items += KOR_CLUSTER_FINALS.get(L, [])
        items += enclosed.get(0x1100 + L, [])
        for s in range(0xAC00 + L * 588, 0xAC00 + (L + 1) * 588):
            items.append(s)
            items += enclosed.get(s, [])
            items += [c for _, c in sorted(hanja_by_syllable.get(s, []))]
        if r + len(items) > limit:
            raise SystemExit(f'Korean block {L} overflows ({len(items)} items)')
        for c in items:
            rank[c] = r
            r += 1
        if L == 18:
            block_end = r
    for i, r in enumerate(KOR_VOWELS):
        rank[0x1161 + i] = r
    # Compatibility jamo share their conjoining jamo's rank; the initial
    # consonants' compatibility forms are listed because their compatibility
    # decomposition is the final form for some of them.
    for i, c in enumerate(COMPAT_INITIALS):
        rank[c] = rank[0x1100 + i]
    for c in range(0x3131, 0x318F):
        if c not in rank and c in compat and compat[c] in rank:
            rank[c] = rank[compat[c]]
    for c in range(0xFFA0, 0xFFDD):
        if c in compat and compat[c] in rank:
            rank[c] = rank[compat[c]]
        elif c in compat and compat.get(compat[c]) in rank:
            rank[c] = rank[compat[compat[c]]]
    # Everything else that is covered: symbols first, then jamo not placed.
    others = [c for c in covered if c not in rank and not (0x4E00 <= c <= 0x9FFF)]
    before = KOR_INITIALS[0] - 1
    r = 1
    spill = []
    for c in others:
        if r <= before:
            rank[c] = r
            r += 1
        else:
            spill.append(c)
    r = block_end
    tail = spill + unread
    for c in tail:
        if r == KOR_VOWELS[0]:
            r = KOR_VOWELS[-1] + 1
        if r > MAX_RANK:
            raise SystemExit('Korean ranks overflow')
        rank[c] = r
        r += 1
    return rank


def emit(out, name, rank):
    pages = sorted({c >> 8 for c in rank})
    for p in pages:
        vals = [rank.get((p << 8) | lo, 0) for lo in range(256)]
        out.append(f'const uint16_t k{name}Page{p:02X}[256] = {{')
        for i in range(0, 256, 12):
            out.append('    ' + ', '.join(str(v) for v in vals[i:i + 12]) + ',')
        out.append('};')
    return pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--ucd', default='/usr/share/unicode')
    ap.add_argument('--out', default='Velmar/Support/Locale/AsianRankTables.cpp')
    args = ap.parse_args()
    assigned, canon, compat, props = load(args.ucd)
    jpn = jpn_table(assigned, canon, compat, props)
    chi, chi_stroke = chi_tables(assigned, canon, props)
    kor = kor_table(assigned, compat, props)

    out = ['// Generated by tools/gen_asian_rank_tables.py from the Unihan database,',
           '// restricted to Unicode 5.2.  Do not edit: these ranks are stored in',
           '// index keys.',
           '#include <cstdint>',
           '',
           '#include "Velmar/Support/Locale/LanguageInternational.h"',
           '',
           'namespace Velmar {',
           '',
           'namespace {',
           '']
    tables = [('JPN', 'JPN_International::sKanjiSortCode', jpn),
              ('CHI', 'CHI_International::sRankTable', chi),
              ('CHIStroke', 'CHI_stroke_International::sRankTable', chi_stroke),
              ('KOR', 'KOR_International::sRankTable', kor)]
    page_lists = []
    for short, _, rank in tables:
        page_lists.append(emit(out, short, rank))
        out.append('')
    out.append('}  // namespace')
    out.append('')
    for (short, full, rank), pages in zip(tables, page_lists):
        out.append(f'// {len(rank)} entries, ranks {min(rank.values())} to {max(rank.values())}.')
        out.append(f'const uint16_t* const {full}[256] = {{')
        items = [f'k{short}Page{p:02X}' if p in pages else 'nullptr' for p in range(256)]
        for i in range(0, 256, 8):
            out.append('    ' + ', '.join(items[i:i + 8]) + ',')
        out.append('};')
        out.append('')
    out.append('}  // namespace Velmar')
    with open(args.out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')
    for short, _, rank in tables:
        print(short, len(rank), 'entries, ranks', min(rank.values()), '..', max(rank.values()))


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Generates the engine's own Unicode tables (Velmar/Support/Core/UnicodeTables.cpp).

The engine answers every character question (category, case, combining
class, sort weights, hashing decompositions, kana widths) from tables
compiled into the library, so that stored indexes and password hashes are
the same on every machine.  The data is frozen at Unicode 5.2:

  * character properties come from the Unicode Character Database files of
    the system's unicode-data package (/usr/share/unicode), restricted by
    DerivedAge.txt to code points assigned in 5.2 or earlier; case mappings
    to code points that 5.2 did not have are dropped;
  * collation elements come from the 5.2 Default Unicode Collation Element
    Table (allkeys-5.2.0.txt, committed compressed in tools/data/unicode-5.2
    with its licence).

The tables cover U+0000..U+2FAFF in 763 pages of 256 entries; identical
pages are stored once.  Run:

  tools/gen_unicode_tables.py [--ucd /usr/share/unicode]
      [--allkeys tools/data/unicode-5.2/allkeys-5.2.0.txt.bz2]
      [--out Velmar/Support/Core/UnicodeTables.cpp]

The output is committed; a test pins a digest of the tables, so a change of
this script or of its inputs that alters any value is noticed.
"""

import argparse
import bz2
import os
import re
import sys

LIMIT = 0x2FB00          # first code point beyond the tables
PAGES = LIMIT // 256     # 763

CATEGORY_NUMBERS = {
    'Cn': 0, 'Mn': 1, 'Mc': 2, 'Me': 3, 'Nd': 4, 'Nl': 5, 'No': 6,
    'Zs': 7, 'Zl': 8, 'Zp': 9, 'Cc': 10, 'Cf': 11, 'Cs': 12, 'Co': 13,
    'Lu': 15, 'Ll': 16, 'Lt': 17, 'Lm': 18, 'Lo': 19,
    'Pc': 20, 'Pd': 21, 'Ps': 22, 'Pe': 23, 'Po': 24,
    'Sm': 25, 'Sc': 26, 'Sk': 27, 'So': 28, 'Pi': 29, 'Pf': 30,
}

# The engine's departures from the Unicode general categories: tab, vertical
# tab, form feed and zero-width space are spaces; LF and CR end paragraphs;
# the no-break characters are format characters so that nothing breaks at
# them; the soft hyphen is a dash; the guillemets open and close.
CATEGORY_OVERRIDES = {
    0x0009: 7, 0x000B: 7, 0x000C: 7, 0x200B: 7,
    0x000A: 9, 0x000D: 9,
    0x00A0: 11, 0x2011: 11, 0x202F: 11,
    0x00AD: 21,
    0x00AB: 22, 0x00BB: 23,
}

# Blocks that carry hashing decompositions: 20 pages.
HASH_PAGES = ([0x00, 0x01, 0x02, 0x03, 0x04] + list(range(0x09, 0x10)) +
              list(range(0x1E, 0x24)) + [0x30, 0xFB])


def parse_age(path):
    """Returns the set of code points assigned in Unicode 5.2 or earlier."""
    assigned = set()
    for line in open(path, encoding='utf-8'):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        rng, age = [x.strip() for x in line.split(';')]
        major, minor = [int(x) for x in age.split('.')]
        if (major, minor) > (5, 2):
            continue
        if '..' in rng:
            lo, hi = [int(x, 16) for x in rng.split('..')]
        else:
            lo = hi = int(rng, 16)
        assigned.update(range(lo, min(hi, LIMIT - 1) + 1))
    return assigned


def parse_unicode_data(path, assigned):
    """Returns {cp: (category, class, upper, lower, title, decomposition)}."""
    props = {}
    first = None
    for line in open(path, encoding='utf-8'):
        f = line.rstrip('\n').split(';')
        cp = int(f[0], 16)
        if cp >= LIMIT:
            continue
        name = f[1]
        if name.endswith(', First>'):
            first = (cp, f)
            continue
        if name.endswith(', Last>'):
            lo, ff = first
            rows = [(c, ff) for c in range(lo, cp + 1)]
        else:
            rows = [(cp, f)]
        for c, ff in rows:
            if c not in assigned:
                continue
            up = int(ff[12], 16) if ff[12] else 0
            lw = int(ff[13], 16) if ff[13] else 0
            tt = int(ff[14], 16) if ff[14] else up
            # Drop mappings to characters that 5.2 did not have.
            up = up if up in assigned else 0
            lw = lw if lw in assigned else 0
            tt = tt if tt in assigned else 0
            decomp = ff[5]
            props[c] = (CATEGORY_NUMBERS[ff[2]], int(ff[3]), up, lw, tt, decomp)
    return props


def parse_allkeys(path):
    """Returns {cp: [(w0, w1, w2), ...]} for single code points."""
    elem_re = re.compile(r'\[([.*])([0-9A-F]+)\.([0-9A-F]+)\.([0-9A-F]+)\.([0-9A-F]+)\]')
    out = {}
    opener = bz2.open if path.endswith('.bz2') else open
    for line in opener(path, 'rt', encoding='utf-8'):
        line = line.split('#', 1)[0].strip()
        if not line or line.startswith('@'):
            continue
        key, elems = [x.strip() for x in line.split(';', 1)]
        cps = key.split()
        if len(cps) != 1:
            continue  # contractions are the locale subsystem's business
        cp = int(cps[0], 16)
        if cp >= LIMIT:
            continue
        ws = []
        for var, p, s, t, c in elem_re.findall(elems):
            p, s, t, c = int(p, 16), int(s, 16), int(t, 16), int(c, 16)
            ws.append(((p << 16) | (1 if var == '*' else 0), (t << 16) | s, c))
        out[cp] = ws
    return out


def paged(values, default):
    """Splits a dense list into unique pages; returns (pages, index)."""
    pages, index, seen = [], [], {}
    for p in range(PAGES):
        page = tuple(values[p * 256:(p + 1) * 256])
        if page not in seen:
            seen[page] = len(pages)
            pages.append(page)
        index.append(seen[page])
    return pages, index


def emit_array_rows(out, items, per_line):
    for i in range(0, len(items), per_line):
        out.append('  ' + ', '.join(items[i:i + per_line]) + ',')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--ucd', default='/usr/share/unicode')
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument('--allkeys', default=os.path.join(
        here, 'data', 'unicode-5.2', 'allkeys-5.2.0.txt.bz2'))
    ap.add_argument('--out', default=os.path.join(
        here, '..', 'Velmar', 'Support', 'Core', 'UnicodeTables.cpp'))
    args = ap.parse_args()

    assigned = parse_age(os.path.join(args.ucd, 'DerivedAge.txt'))
    props = parse_unicode_data(os.path.join(args.ucd, 'UnicodeData.txt'), assigned)
    keys = parse_allkeys(args.allkeys)

    category = [0] * LIMIT
    klass = [0] * LIMIT
    case = [(0, 0, 0)] * LIMIT
    for cp, (cat, cc, up, lw, tt, _) in props.items():
        category[cp] = cat
        klass[cp] = cc
        case[cp] = (up, lw, tt)
    for cp, cat in CATEGORY_OVERRIDES.items():
        category[cp] = cat

    # Collation elements, identical sequences shared.
    coll_data = []
    coll_seen = {}
    coll = [(0, 0)] * LIMIT
    for cp in sorted(keys):
        seq = tuple(keys[cp])
        if not seq:
            continue
        if seq not in coll_seen:
            coll_seen[seq] = len(coll_data)
            coll_data.extend(seq)
        coll[cp] = (coll_seen[seq], len(seq))
    if len(coll_data) > 0xFFFF:
        sys.exit('collation data exceeds 16-bit indexes')

    # Hashing decompositions: canonical decompositions of the hash blocks,
    # with the engine's departures.
    hash_entries = {}
    for cp, (_, _, _, _, _, decomp) in props.items():
        if not decomp or decomp.startswith('<') or (cp >> 8) not in HASH_PAGES:
            continue
        units = [int(x, 16) for x in decomp.split()]
        if any(u > 0xFFFF for u in units) or len(units) > 3:
            continue
        if 0x0370 <= cp <= 0x03FF:
            # Greek tonos hashes as U+030D, apart from the acute of Latin.
            units = [0x030D if u == 0x0301 else u for u in units]
        hash_entries[cp] = units
    hash_entries[0x04D4] = [0x00C6]
    hash_entries[0x04D8] = [0x018F]
    hash_entries[0x0310] = [0x0306, 0x0307]
    hash_entries[0x01E0] = [0x0041, 0x0307, 0x0304]

    # Half-width katakana and their full-width forms.
    def narrow(cp):
        d = props[cp][5]
        return int(d.split()[1], 16)

    compose = {}
    for cp, p in props.items():
        d = p[5]
        if d and not d.startswith('<'):
            u = [int(x, 16) for x in d.split()]
            if len(u) == 2:
                compose[(u[0], u[1])] = cp
    to_zenkaku, to_hiragana = [], []
    for hw in range(0xFF65, 0xFF9E):
        full = narrow(hw)
        voiced = compose.get((full, 0x3099), 0)
        semi = compose.get((full, 0x309A), 0) if 0xFF8A <= hw <= 0xFF8E else 0
        to_zenkaku.append((full, voiced, semi))

        def hira(k):
            return k - 0x60 if k and 0x30A1 <= k <= 0x30F6 else k
        if hw == 0xFF65:
            to_hiragana.append((0xFF65, 0, 0))
        elif hw == 0xFF70:
            to_hiragana.append((0x30FC, 0, 0))
        else:
            v = voiced if hw in (0xFF66, 0xFF73, 0xFF9C) else hira(voiced)
            to_hiragana.append((hira(full), v, hira(semi)))
    full_to_half = {}
    for hw in range(0xFF65, 0xFFA0):
        full_to_half[narrow(hw)] = hw
    to_hankaku = []
    for full in range(0x30A1, 0x30FF):
        if full in full_to_half:
            to_hankaku.append((full_to_half[full], 0))
            continue
        d = props.get(full, (0, 0, 0, 0, 0, ''))[5]
        u = [int(x, 16) for x in d.split()] if d and not d.startswith('<') else []
        if len(u) == 2 and u[0] in full_to_half and u[1] in (0x3099, 0x309A):
            to_hankaku.append((full_to_half[u[0]], 0xFF9E if u[1] == 0x3099 else 0xFF9F))
        else:
            to_hankaku.append((0, 0))

    out = []
    out.append('// Generated by tools/gen_unicode_tables.py from the Unicode 5.2 character')
    out.append('// data and the 5.2 Default Unicode Collation Element Table.  Do not edit:')
    out.append('// change the generator and run it again.')
    out.append('#include "Velmar/Support/Core/Unicode.h"')
    out.append('')
    out.append('namespace Unicode {')
    out.append('namespace {')
    out.append('')

    def emit_paged(name, ctype, values, fmt, per_line):
        pages, index = paged(values, None)
        out.append(f'const {ctype} k{name}Pages[{len(pages)}][256] = {{')
        for page in pages:
            out.append('  {')
            emit_array_rows(out, [fmt(v) for v in page], per_line)
            out.append('  },')
        out.append('};')
        out.append('')
        return index

    cat_index = emit_paged('Category', 'uint8_t', category, str, 32)
    class_index = emit_paged('Class', 'uint8_t', klass, str, 32)
    case_index = emit_paged('Case', 'CaseEntry', case,
                            lambda v: '{0x%X, 0x%X, 0x%X}' % v, 6)
    coll_index = emit_paged('Collation', 'CollationEntry', coll,
                            lambda v: '{%d, %d}' % v, 8)
    out.append('}  // namespace')
    out.append('')

    def emit_index(name, ctype, index):
        out.append(f'const {ctype}* const g{name}Table[kTablePages] = {{')
        emit_array_rows(out, [f'k{name}Pages[{i}]' for i in index], 6)
        out.append('};')
        out.append('')

    emit_index('Category', 'uint8_t', cat_index)
    emit_index('Class', 'uint8_t', class_index)
    emit_index('Case', 'CaseEntry', case_index)
    out.append('const CollationEntry* const gCompCollationTable[kTablePages] = {')
    emit_array_rows(out, [f'kCollationPages[{i}]' for i in coll_index], 6)
    out.append('};')
    out.append('')
    out.append(f'const BaseSortWeight gCompCollationData[{len(coll_data)}] = {{')
    emit_array_rows(out, ['{0x%X, 0x%X, 0x%X}' % w for w in coll_data], 4)
    out.append('};')
    out.append(f'const uint32_t gCompCollationDataCount = {len(coll_data)};')
    out.append('')

    for page in HASH_PAGES:
        out.append(f'const HashElement sHashCompositePage{page:02X}[256] = {{')
        items = []
        for lo in range(256):
            u = hash_entries.get((page << 8) | lo, [])
            u = u + [0] * (3 - len(u))
            items.append('{0x%X, 0x%X, 0x%X}' % tuple(u))
        emit_array_rows(out, items, 6)
        out.append('};')
        out.append('')
    out.append('const HashElement* const sHashCompositePages[256] = {')
    items = []
    for p in range(256):
        items.append(f'sHashCompositePage{p:02X}' if p in HASH_PAGES else 'nullptr')
    emit_array_rows(out, items, 4)
    out.append('};')
    out.append('')

    def emit_kana(name, rows, width):
        out.append(f'const char16_t {name}[{len(rows)}][{width}] = {{')
        emit_array_rows(out, ['{' + ', '.join('0x%X' % v for v in r) + '}' for r in rows], 6)
        out.append('};')
        out.append('')
    emit_kana('sToKanaZenkaku', to_zenkaku, 3)
    emit_kana('sToHiragana', to_hiragana, 3)
    emit_kana('sToKanaHankaku', to_hankaku, 2)

    out.append('}  // namespace Unicode')
    text = '\n'.join(out) + '\n'
    with open(args.out, 'w', encoding='utf-8') as f:
        f.write(text)
    print(f'wrote {args.out}: {len(text)} bytes; collation elements {len(coll_data)}; '
          f'hash entries {sum(1 for c in hash_entries if (c >> 8) in HASH_PAGES)}',
          file=sys.stderr)


if __name__ == '__main__':
    main()

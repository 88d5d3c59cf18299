// Collation tailorings of the European, Middle-Eastern and Indic
// languages, and of catalog names.
//
// Each TailorWeights looks at the builder's current code unit (and its
// neighbours in the builder's ring), and either appends the weights of the
// position itself and answers true, or answers false so that the base
// weights apply.  Rules that compare letters with accents work on the
// normalized cluster (the current letter with its combining marks,
// decomposed and upper-cased), so precomposed and decomposed spellings and
// both cases key alike.  A rule that claims a position consumes the marks
// and further letters it used with NextChar(); the builder steps past the
// current code unit itself.
//
// Every weight appended here is stored in index keys.
#include <cstring>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/KeyBuilder.h"
#include "Velmar/Support/Locale/LanguageInternational.h"

namespace Velmar {

namespace {

inline bool IsMark(char16_t c) { return c != 0 && Unicode::GetCombiningClass(c) != 0; }
inline char16_t Norm(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
  return Unicode::NormalizeASCIIAlpha(c);
}
inline uint16_t PrimaryOf(char16_t c) { return Unicode::GetBaseSortWeight(c)->Primary(); }

// The normalized cluster of the builder's current position.
struct Cluster {
  unistring units;
  int marks = 0;
  explicit Cluster(const KeyBuilder& b) { marks = b.NormalizedCurrentChar(units); }
  // Exactly `letter` followed by `mark1` and `mark2` (0 for none).
  bool Is(char16_t letter, char16_t mark1 = 0, char16_t mark2 = 0) const {
    if (units[0] != letter || units[1] != mark1) return false;
    if (mark1 == 0) return true;
    if (units[2] != mark2) return false;
    return mark2 == 0 || units[3] == 0;
  }
};

// False when the current code unit is ASCII and not one of `letters` (in
// upper case): an ASCII code unit is its own cluster letter, so no rule of
// those letters can match and the cluster need not be built.
bool MayMatch(const KeyBuilder& b, const char* letters) {
  char16_t c = b.CurrentChar(0);
  if (c >= 0x80) return true;
  char16_t n = Norm(c);
  for (const char* p = letters; *p; ++p) {
    if (n == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}

void Consume(KeyBuilder& b, int n) {
  for (int i = 0; i < n; ++i) b.NextChar();
}

// One rule of a letter table: the cluster `letter` + `mark1` + `mark2`
// keys as `base` + `offset` with the extra secondary `extra`.
struct SimilarRule {
  char16_t letter, mark1, mark2, base;
  int8_t offset, extra;
};

template <size_t N>
bool ApplySimilarRules(KeyBuilder& b, const Cluster& cl, const SimilarRule (&rules)[N]) {
  for (const SimilarRule& r : rules) {
    if (cl.Is(r.letter, r.mark1, r.mark2)) {
      b.AddSimilarBaseWeight(r.base, r.offset, r.extra, true);
      Consume(b, cl.marks);
      return true;
    }
  }
  return false;
}

// The base element of `c` with its weights adjusted.
bool AddAdjustedBase(KeyBuilder& b, char16_t c, int dp, int ds) {
  const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(c);
  return b.AddNextWeights(static_cast<uint16_t>(w->Primary() + dp),
                          static_cast<uint16_t>(w->Secondary() + ds), w->Tertiary());
}

// A single-letter rule: the current code unit is A to Z (any case, ASCII
// or full-width) equal to `letter` and followed by one equal to `next`,
// which is not followed by a combining mark.
bool IsDigraph(const KeyBuilder& b, char16_t letter, char16_t next) {
  return Norm(b.CurrentChar(0)) == letter && Norm(b.CurrentChar(1)) == next &&
         !IsMark(b.CurrentChar(2));
}

// CH of Czech and Slovak: after H.
bool CzechCH(KeyBuilder& b) {
  if (b.IsMatching() || !IsDigraph(b, u'C', u'H')) return false;
  b.AddSimilarBaseWeight(u'H', 1, 0, true);
  b.NextChar();
  return true;
}

}  // namespace

// ---- Catalan ---------------------------------------------------------------

bool CAT_International::TailorWeights(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  if (c == 0x013F || c == 0x0140) {
    char16_t l = c == 0x013F ? u'L' : u'l';
    if (b.IsMatching()) {
      b.AddNextWeights(*Unicode::GetBaseSortWeight(l));
      b.AddNextWeights(*Unicode::GetBaseSortWeight(0x00B7));
      return true;
    }
    if (Norm(b.CurrentChar(1)) == u'L' && !IsMark(b.CurrentChar(2))) {
      AddAdjustedBase(b, l, 0, 1);
      return true;
    }
    return false;
  }
  if (!b.IsMatching() && Norm(c) == u'L' && b.CurrentChar(1) == 0x00B7 &&
      Norm(b.CurrentChar(2)) == u'L' && !IsMark(b.CurrentChar(3))) {
    AddAdjustedBase(b, c, 0, 1);
    b.NextChar();
    return true;
  }
  return false;
}

// ---- Czech, Slovak, Slovenian ------------------------------------------------

bool CES_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'C', 0x030C, 0, u'C', 1, 0}, {u'R', 0x030C, 0, u'R', 1, 0},
      {u'S', 0x030C, 0, u'S', 1, 0}, {u'Z', 0x030C, 0, u'Z', 1, 0}};
  if (!MayMatch(b, "CRSZ")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules) || CzechCH(b);
}

bool SLK_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'A', 0x0308, 0, u'A', 1, 0}, {u'C', 0x030C, 0, u'C', 1, 0},
      {u'O', 0x0302, 0, u'O', 1, 0}, {u'R', 0x030C, 0, u'R', 1, 0},
      {u'S', 0x030C, 0, u'S', 1, 0}, {u'Z', 0x030C, 0, u'Z', 1, 0}};
  if (!MayMatch(b, "ACORSZ")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules) || CzechCH(b);
}

bool SLV_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {{u'C', 0x030C, 0, u'C', 1, 0},
                                       {u'S', 0x030C, 0, u'S', 1, 0},
                                       {u'Z', 0x030C, 0, u'Z', 1, 0}};
  if (!MayMatch(b, "CSZ")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

// ---- Danish and Norwegian ----------------------------------------------------

bool DAN_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {0x00C6, 0, 0, u'Z', 1, 0},           {0x00C6, 0x0301, 0, u'Z', 1, 1},
      {u'A', 0x0308, 0, u'Z', 1, 2},        {0x00D8, 0, 0, u'Z', 2, 0},
      {0x00D8, 0x0301, 0, u'Z', 2, 1},      {u'O', 0x0308, 0, u'Z', 2, 2},
      {u'O', 0x030B, 0, u'Z', 2, 3},        {u'A', 0x030A, 0, u'Z', 3, 0},
      {u'A', 0x030A, 0x0301, u'Z', 3, 1},   {u'U', 0x0308, 0, u'Y', 0, 1},
      {u'U', 0x030B, 0, u'Y', 0, 2},        {u'Y', 0x0301, 0, u'Y', 0, 3}};
  if (!MayMatch(b, "AOUY")) return false;
  Cluster cl(b);
  if (ApplySimilarRules(b, cl, kRules)) return true;
  if (cl.Is(u'A') && IsDigraph(b, u'A', u'A')) {
    b.AddSimilarBaseWeight(u'Z', 3, 2, true);
    b.NextChar();
    return true;
  }
  return false;
}

// ---- German (phone-book order) -------------------------------------------------

bool DEU_International::TailorWeights(KeyBuilder& b) const {
  if (!MayMatch(b, "AOU")) return false;
  Cluster cl(b);
  char16_t vowel = cl.units[0];
  if (vowel != u'A' && vowel != u'O' && vowel != u'U') return false;
  if (cl.Is(vowel, 0x0308)) {
    b.AddSimilarBaseWeight(vowel, 0, 0, true);
    b.AddSimilarBaseWeight(u'E', 0, 0, true);
    Consume(b, cl.marks);
    return true;
  }
  if (cl.Is(vowel) && Norm(b.CurrentChar(1)) == u'E' && !IsMark(b.CurrentChar(2))) {
    b.AddSimilarBaseWeight(vowel, 0, 0, true);
    b.AddSimilarBaseWeight(u'E', 0, 0, true);
    b.AddNextWeights(0, 33, 2);
    b.NextChar();
    return true;
  }
  return false;
}

// ---- Croatian ------------------------------------------------------------------

bool HRV_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'C', 0x030C, 0, u'C', 1, 0}, {u'C', 0x0301, 0, u'C', 2, 0},
      {u'S', 0x030C, 0, u'S', 1, 0}, {u'Z', 0x030C, 0, u'Z', 1, 0}};
  if (!MayMatch(b, "CSZLN")) return false;
  Cluster cl(b);
  if (ApplySimilarRules(b, cl, kRules)) return true;
  if (b.IsMatching()) return false;
  char16_t c = b.CurrentChar(0);
  if (c >= 0x01C7 && c <= 0x01C9) return b.AddSimilarBaseWeight(u'L', 1, 0, true), true;
  if (c >= 0x01CA && c <= 0x01CC) return b.AddSimilarBaseWeight(u'N', 1, 0, true), true;
  for (char16_t first : {u'L', u'N'}) {
    if (cl.Is(first) && IsDigraph(b, first, u'J')) {
      b.AddSimilarBaseWeight(first, 1, 0, true);
      b.NextChar();
      return true;
    }
  }
  return false;
}

// ---- Hungarian -----------------------------------------------------------------

bool HUN_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'O', 0x0308, 0, u'O', 1, 0}, {u'O', 0x030B, 0, u'O', 1, 1},
      {u'U', 0x0308, 0, u'U', 1, 0}, {u'U', 0x030B, 0, u'U', 1, 1}};
  if (MayMatch(b, "OU")) {
    Cluster cl(b);
    if (ApplySimilarRules(b, cl, kRules)) return true;
  }
  if (b.IsMatching()) return false;
  static const char kTrigraphs[][4] = {"CCS", "DZS", "GGY", "LLY", "NNY", "SSZ", "TTY", "ZZS"};
  static const char kDigraphs[][3] = {"CS", "DZ", "GY", "LY", "NY", "SZ", "TY", "ZS"};
  char16_t c0 = Norm(b.CurrentChar(0));
  char16_t c1 = Norm(b.CurrentChar(1));
  char16_t c2 = Norm(b.CurrentChar(2));
  if (!IsMark(b.CurrentChar(3))) {
    for (const char* t : kTrigraphs) {
      if (c0 == t[0] && c1 == t[1] && c2 == t[2]) {
        b.AddSimilarBaseWeight(c0, 2, 0, true);
        Consume(b, 2);
        return true;
      }
    }
  }
  if (!IsMark(b.CurrentChar(2))) {
    for (const char* d : kDigraphs) {
      if (c0 == d[0] && c1 == d[1]) {
        b.AddSimilarBaseWeight(c0, 1, 0, true);
        b.NextChar();
        return true;
      }
    }
  }
  return false;
}

// ---- Icelandic, Polish, Romanian, Spanish ----------------------------------------

bool ISL_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'A', 0x0301, 0, u'A', 1, 0},    {u'E', 0x0301, 0, u'E', 1, 0},
      {u'I', 0x0301, 0, u'I', 1, 0},    {u'O', 0x0301, 0, u'O', 1, 0},
      {u'U', 0x0301, 0, u'U', 1, 0},    {u'Y', 0x0301, 0, u'Y', 1, 0},
      {0x00C6, 0, 0, 0x00DE, 1, 0},     {0x0152, 0, 0, 0x00DE, 1, 1},
      {u'O', 0x0308, 0, 0x00DE, 2, 0},  {0x00D8, 0, 0, 0x00DE, 2, 1}};
  if (!MayMatch(b, "AEIOUY")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

bool POL_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'A', 0x0328, 0, u'A', 1, 0}, {u'C', 0x0301, 0, u'C', 1, 0},
      {u'E', 0x0328, 0, u'E', 1, 0}, {u'N', 0x0301, 0, u'N', 1, 0},
      {u'O', 0x0301, 0, u'O', 1, 0}, {u'S', 0x0301, 0, u'S', 1, 0},
      {u'Z', 0x0301, 0, u'Z', 1, 0}, {u'Z', 0x0307, 0, u'Z', 2, 0}};
  if (!MayMatch(b, "ACENOSZ")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

bool RON_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'A', 0x0306, 0, u'A', 1, 0}, {u'I', 0x0302, 0, u'I', 1, 0},
      {u'S', 0x0327, 0, u'S', 1, 0}, {u'T', 0x0327, 0, u'T', 1, 0}};
  if (!MayMatch(b, "AIST")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

bool SPA_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {{u'N', 0x0303, 0, u'N', 1, 0}};
  if (!MayMatch(b, "N")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

// CH and LL are letters of their own, recognised only when both letters
// have the same case and width.
bool SPA_traditional_International::TailorWeights(KeyBuilder& b) const {
  if (!b.IsMatching()) {
    char16_t c = b.CurrentChar(0);
    char16_t n = Norm(c);
    if (n == u'C' || n == u'L') {
      int shift = static_cast<int>(c) - static_cast<int>(n);
      int second = static_cast<int>(b.CurrentChar(1)) - shift;
      char16_t want = n == u'C' ? u'H' : u'L';
      if (second == want && !IsMark(b.CurrentChar(2))) {
        AddAdjustedBase(b, c, 1, 0);
        b.NextChar();
        return true;
      }
    }
  }
  return SPA_International::TailorWeights(b);
}

// ---- Swedish and Finnish ---------------------------------------------------------

bool SWE_qni_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'A', 0x030A, 0, u'Z', 1, 0}, {u'A', 0x0308, 0, u'Z', 2, 0},
      {u'O', 0x0308, 0, u'Z', 3, 0}, {u'O', 0x030B, 0, u'Z', 3, 1},
      {0x00D8, 0, 0, u'Z', 3, 2},    {u'U', 0x0308, 0, u'Y', 0, 1},
      {u'U', 0x030B, 0, u'Y', 0, 2}, {u'Y', 0x0301, 0, u'Y', 0, 3}};
  if (!MayMatch(b, "AOUY")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

// W sorts as V on the first level.
bool SWE_International::TailorWeights(KeyBuilder& b) const {
  if (Norm(b.CurrentChar(0)) == u'W' && !IsMark(b.CurrentChar(1))) {
    b.AddSimilarBaseWeight(u'V', 0, 1, true);
    return true;
  }
  return SWE_qni_International::TailorWeights(b);
}

// ---- Turkish -----------------------------------------------------------------------

bool TUR_International::TailorWeights(KeyBuilder& b) const {
  static const SimilarRule kRules[] = {
      {u'C', 0x0327, 0, u'C', 1, 0}, {u'G', 0x0306, 0, u'G', 1, 0},
      {u'O', 0x0308, 0, u'O', 1, 0}, {u'S', 0x0327, 0, u'S', 1, 0},
      {u'U', 0x0308, 0, u'U', 1, 0}, {u'I', 0, 0, u'H', 1, 0},
      {u'I', 0x0307, 0, u'I', 0, 0}, {0x0130, 0, 0, u'I', 0, 0}};
  if (!MayMatch(b, "CGOSUI")) return false;
  Cluster cl(b);
  return ApplySimilarRules(b, cl, kRules);
}

// ---- Ukrainian: the soft sign after ya ---------------------------------------------

bool UKR_International::TailorWeights(KeyBuilder& b) const {
  if (b.IsMatching()) return false;
  char16_t c = b.CurrentChar(0);
  if ((c == 0x044C || c == 0x042C) && !IsMark(b.CurrentChar(1))) {
    AddAdjustedBase(b, c == 0x044C ? 0x044F : 0x042F, 1, 0);
    return true;
  }
  return false;
}

// ---- Arabic, Hindi, Persian ----------------------------------------------------------

bool AR_International::TailorWeights(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  if (c == 0x0625) return AddAdjustedBase(b, c, -4, 0), true;
  if (c == 0x0629) return b.AddSimilarBaseWeight(0x062A, 0, 0, true), true;
  return false;
}

// A letter with nukta sorts just before the plain letter's accents.
bool HI_International::TailorWeights(KeyBuilder& b) const {
  if (b.CurrentChar(1) != 0x093C) return false;
  char16_t c = b.CurrentChar(0);
  if (c == 0x092B) {
    b.AddNextWeights(*Unicode::GetBaseSortWeight(0x095E));
  } else {
    AddAdjustedBase(b, c, 0, -1);
  }
  b.NextChar();
  return true;
}

bool FA_International::TailorWeights(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  if (c < 0x0621 || c > 0x06D5) return false;
  const uint16_t h = PrimaryOf(0x0674);
  auto add = [&b](uint16_t p, uint16_t s, uint16_t t) { return b.AddNextWeights(p, s, t), true; };
  switch (c) {
    case 0x0627: return add(h - 1, 32, 4);
    case 0x0622: return add(h - 1, 33, 4);
    case 0x0671: return add(h - 1, 34, 4);
    case 0x0621: return add(h, 32, 4);
    case 0x0623: return add(h, 33, 4);
    case 0x0672: return add(h, 34, 4);
    case 0x0625: return add(h, 35, 4);
    case 0x0673: return add(h, 36, 4);
    case 0x0624: return add(h, 37, 4);
    case 0x0626: return add(h, 39, 4);
    case 0x0650: return add(0, 168, 2);
    case 0x064F: return add(0, 169, 2);
    case 0x064B: return add(0, 170, 2);
    case 0x064D: return add(0, 171, 2);
    case 0x064C: return add(0, 172, 2);
    default: break;
  }
  if ((c == 0x0649 || c == 0x06CC) && b.CurrentChar(1) == 0x0654) {
    b.AddNextWeights(h, 38, c == 0x0649 ? 5 : 4);
    b.NextChar();
    return true;
  }
  struct Form {
    char16_t c, base;
    int8_t dp, ds;
  };
  static const Form kForms[] = {
      {0x06AA, 0x06A9, 0, 1}, {0x06AB, 0x06A9, 0, 2}, {0x0643, 0x06A9, 0, 3},
      {0x06AC, 0x06A9, 0, 4}, {0x06AD, 0x06A9, 0, 5}, {0x06AE, 0x06A9, 0, 6},
      {0x06D5, 0x0647, 0, 1}, {0x06C1, 0x0647, 0, 2}, {0x0629, 0x0647, 0, 3},
      {0x06C3, 0x0647, 0, 4}, {0x06C0, 0x0647, 0, 5}, {0x06BE, 0x0647, 0, 6},
      {0x06CF, 0x0647, -1, 0}, {0x0649, 0x06CC, 0, 1}, {0x06D2, 0x06CC, 0, 2},
      {0x064A, 0x06CC, 0, 3}, {0x06D0, 0x06CC, 0, 4}, {0x06D1, 0x06CC, 0, 5},
      {0x06CD, 0x06CC, 0, 6}, {0x06CE, 0x06CC, 0, 7}};
  for (const Form& f : kForms) {
    if (f.c == c) return AddAdjustedBase(b, f.base, f.dp, f.ds), true;
  }
  return false;
}

// ---- Estonian, Lithuanian, Latvian -------------------------------------------------

namespace {

struct LiteralRule {
  char16_t precomposed;  // 0: none
  char16_t letter;       // the letter before `mark` in the decomposed form
  char16_t mark;         // 0: the letter alone
  char16_t anchor;       // primary of this character ...
  int8_t offset;         // ... plus this
  uint8_t secondary, tertiary;
};

// Applies the first rule whose precomposed letter is the current code
// unit, or whose letter and mark are the current and next code units (the
// mark then consumed).
template <size_t N>
bool ApplyLiteralRules(KeyBuilder& b, const LiteralRule (&rules)[N]) {
  char16_t c = b.CurrentChar(0);
  char16_t next = b.CurrentChar(1);
  for (const LiteralRule& r : rules) {
    bool decomposed = r.letter != 0 && r.letter == c && (r.mark == 0 || r.mark == next);
    bool precomposed = r.precomposed != 0 && r.precomposed == c;
    if (!precomposed && !decomposed) continue;
    b.AddNextWeights(static_cast<uint16_t>(PrimaryOf(r.anchor) + r.offset), r.secondary,
                     r.tertiary);
    if (decomposed && r.mark != 0) b.NextChar();
    return true;
  }
  return false;
}

}  // namespace

bool ET_International::TailorWeights(KeyBuilder& b) const {
  static const LiteralRule kRules[] = {
      {0, u'W', 0, u'V', 0, 33, 3},          {0, u'w', 0, u'V', 0, 33, 2},
      {0x0160, u'S', 0x030C, u'T', -3, 32, 6}, {0x0161, u's', 0x030C, u'T', -3, 32, 5},
      {0x017D, u'Z', 0x030C, u'T', -1, 32, 8}, {0x017E, u'z', 0x030C, u'T', -1, 32, 7},
      {0, u'Z', 0, u'T', -2, 32, 7},          {0, u'z', 0, u'T', -2, 32, 6},
      {0x00D5, u'O', 0x0303, u'X', -4, 32, 5}, {0x00F5, u'o', 0x0303, u'X', -4, 32, 4},
      {0x00C4, u'A', 0x0308, u'X', -3, 32, 6}, {0x00E4, u'a', 0x0308, u'X', -3, 32, 5},
      {0x00D6, u'O', 0x0308, u'X', -2, 32, 7}, {0x00F6, u'o', 0x0308, u'X', -2, 32, 6},
      {0x00DC, u'U', 0x0308, u'X', -1, 32, 8}, {0x00FC, u'u', 0x0308, u'X', -1, 32, 7}};
  return ApplyLiteralRules(b, kRules);
}

bool LT_International::TailorWeights(KeyBuilder& b) const {
  char16_t c = b.CurrentChar(0);
  if (c == 0x010D) {  // the precomposed small c with caron: two elements
    uint16_t p = static_cast<uint16_t>(PrimaryOf(u'D') - 1);
    b.AddNextWeights(p, 33, 7);
    b.AddNextWeights(p, 33, 8);
    return true;
  }
  if (c == 0x0307) return AddAdjustedBase(b, 0x0328, 0, 1), true;
  if (c == u'Y' || c == u'y') {
    b.AddNextWeights(static_cast<uint16_t>(PrimaryOf(u'J') - 1), 33, c == u'Y' ? 8 : 7);
    return true;
  }
  if (b.CurrentChar(1) == 0x030C) {
    char16_t anchor = 0;
    switch (c) {
      case u'C': case u'c': anchor = u'D'; break;
      case u'S': case u's': anchor = u'T'; break;
      case u'Z': case u'z': anchor = 0x01B7; break;
      default: return false;
    }
    b.AddNextWeights(static_cast<uint16_t>(PrimaryOf(anchor) - 1), 32, c < u'a' ? 8 : 7);
    b.NextChar();
    return true;
  }
  static const LiteralRule kRules[] = {
      {0x0160, 0, 0, u'T', -1, 33, 8},    {0x0161, 0, 0, u'T', -1, 33, 7},
      {0x017D, 0, 0, 0x01B7, -1, 33, 8},  {0x017E, 0, 0, 0x01B7, -1, 33, 7}};
  return ApplyLiteralRules(b, kRules);
}

bool LV_International::TailorWeights(KeyBuilder& b) const {
  struct Letter {
    char16_t upper, lower, mark, next;
  };
  static const Letter kLetters[] = {
      {u'C', u'c', 0x030C, u'D'}, {u'G', u'g', 0x0327, u'H'}, {u'K', u'k', 0x0327, u'L'},
      {u'L', u'l', 0x0327, u'M'}, {u'N', u'n', 0x0327, u'O'}, {u'R', u'r', 0x0327, u'S'},
      {u'S', u's', 0x030C, u'T'}, {u'Z', u'z', 0x030C, 0x01B7}};
  // Precomposed: upper then lower, in the order of kLetters.
  static const char16_t kPrecomposed[][2] = {{0x010C, 0x010D}, {0x0122, 0x0123}, {0x0136, 0x0137},
                                             {0x013B, 0x013C}, {0x0145, 0x0146}, {0x0156, 0x0157},
                                             {0x0160, 0x0161}, {0x017D, 0x017E}};
  char16_t c = b.CurrentChar(0);
  if (c == u'Y' || c == u'y') {
    b.AddNextWeights(static_cast<uint16_t>(PrimaryOf(u'J') - 1), 33, c == u'Y' ? 8 : 7);
    return true;
  }
  for (size_t i = 0; i < sizeof(kLetters) / sizeof(kLetters[0]); ++i) {
    const Letter& l = kLetters[i];
    uint16_t p = static_cast<uint16_t>(PrimaryOf(l.next) - 1);
    if ((c == l.upper || c == l.lower) && b.CurrentChar(1) == l.mark) {
      b.AddNextWeights(p, 32, c == l.upper ? 8 : 7);
      b.NextChar();
      return true;
    }
    if (c == kPrecomposed[i][0] || c == kPrecomposed[i][1]) {
      b.AddNextWeights(p, 33, c == kPrecomposed[i][0] ? 8 : 7);
      return true;
    }
  }
  return false;
}

// ---- Greek with Latin letters among the Greek ones ------------------------------------

bool ELL_International_Mixed::TailorWeights(KeyBuilder& b) const {
  // For A to Z: the Greek capital whose place the letter takes, and k.
  static const struct {
    char16_t greek;
    uint8_t k;
  } kLatin[26] = {
      {0x0391, 0}, {0x0392, 0}, {0x0393, 1}, {0x0394, 1}, {0x0395, 0}, {0x0396, 1}, {0x0396, 2},
      {0x0397, 0}, {0x0399, 0}, {0x0399, 1}, {0x039A, 0}, {0x039B, 1}, {0x039C, 0}, {0x039D, 0},
      {0x039F, 0}, {0x03A0, 1}, {0x03A1, 1}, {0x03A1, 2}, {0x03A3, 1}, {0x03A4, 0}, {0x03A5, 1},
      {0x03A6, 1}, {0x03A6, 2}, {0x03A7, 0}, {0x03A5, 0}, {0x0396, 0}};
  char16_t c = b.CurrentChar(0);
  const Unicode::BaseSortWeight* own = Unicode::GetBaseSortWeight(c);
  uint16_t s = own->Secondary();
  char16_t n = Norm(c);
  if (n >= u'A' && n <= u'Z') {
    const auto& e = kLatin[n - u'A'];
    const Unicode::BaseSortWeight* g = Unicode::GetBaseSortWeight(e.greek);
    int sec = s + 56 + 17 * e.k + (own->Tertiary() == 2 ? 16 : 0);
    b.AddNextWeights(g->Primary(), static_cast<uint16_t>(sec), g->Tertiary());
    return true;
  }
  if (c == 0x0153 || c == 0x00DF) {
    const Unicode::BaseSortWeight* g = Unicode::GetBaseSortWeight(c == 0x0153 ? 0x039F : 0x03A9);
    int add = c == 0x0153 ? 72 : 106;
    uint16_t sec = s == 0xFFFF ? static_cast<uint16_t>(32 + add) : static_cast<uint16_t>(s + add);
    b.AddNextWeights(g->Primary(), sec, g->Tertiary());
    return true;
  }
  uint16_t p = own->Primary();
  if (p >= 2358 && p <= 2385) {
    int sec = s + (own->Tertiary() == 2 ? 64 : 48);
    char16_t n1 = b.CurrentChar(1);
    char16_t n2 = b.CurrentChar(2);
    if (p == 2368 || p == 2381) {
      if (n1 == 0x0308 && n2 == 0x030D) {
        sec += 3;
      } else if (n1 == 0x0308) {
        sec += 2;
      } else if (n1 == 0x030D) {
        sec += 1;
      }
    } else if (p == 2379) {
      if (c == 0x03C3) sec += 2;
      if (c == 0x03C2) sec += 1;
    }
    b.AddNextWeights(p, static_cast<uint16_t>(sec), own->Tertiary());
    return true;
  }
  return false;
}

// ---- Catalog names -------------------------------------------------------------------

// Latin letters key case-blind with their accents on the second level;
// other scripts keep their base weights.
bool Catalog_International::TailorWeights(KeyBuilder& b) const {
  Cluster cl(b);
  char16_t first = Norm(cl.units[0]);
  if (first < u'A' || first > u'Z') return false;
  const Unicode::BaseSortWeight* w = Unicode::GetBaseSortWeight(cl.units[0]);
  b.AddNextWeights(w->Primary(), 32, 2);
  for (size_t i = 1; i < cl.units.size() && cl.units[i] != 0; ++i) {
    b.AddNextWeights(*Unicode::GetBaseSortWeight(cl.units[i]));
  }
  Consume(b, cl.marks);
  return true;
}

namespace {

// Steps 1 and 2 of the comparison: equal prefixes, or `b` carrying extra
// non-zero trailing bytes.
bool HackPrefixEqual(const uint8_t* a, const uint8_t* b) {
  uint32_t la = a[0];
  uint32_t lb = b[0];
  if (std::memcmp(a, b, std::min(la, lb) + 1) == 0) return true;
  if (la < lb && b[lb] != 0) {
    uint8_t copy[256];
    std::memcpy(copy, b, lb + 1);
    uint32_t len = lb;
    while (len > la && copy[len] != 0) {
      --len;
      --copy[0];
      if (lb >= 1) --copy[1];
    }
    return std::memcmp(a, copy, std::min(la, len) + 1) == 0;
  }
  return false;
}

}  // namespace

bool Catalog_International::Version12v2HackKeyCompare(const uint8_t* a, const uint8_t* b,
                                                      const uint8_t* suffix) {
  if (HackPrefixEqual(a, b)) return true;
  uint32_t la = a[0];
  uint32_t lb = b[0];
  uint32_t ls = suffix ? suffix[0] : 0;
  if (ls >= 2 && la + ls < lb) {
    uint32_t n = ls - 1;
    if (std::memcmp(b + 1 + lb - n, suffix + 2, n) == 0) {
      uint8_t copy[256];
      std::memcpy(copy, b, lb + 1);
      copy[0] = static_cast<uint8_t>(lb - n);
      copy[1] = static_cast<uint8_t>(copy[1] - n);
      return HackPrefixEqual(a, copy);
    }
  }
  return false;
}

}  // namespace Velmar

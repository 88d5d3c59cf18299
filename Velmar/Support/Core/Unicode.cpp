// The per-character functions over the engine's Unicode tables
// (UnicodeTables.cpp, generated) and the small text helpers built on them.
//
// Everything here is a pure function of its arguments and the constant
// tables; nothing allocates except the functions that fill a unistring.
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/Text.h"

#include <algorithm>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Unicode {

const BaseSortWeight gBogusSortWeight = {0xFFFF0000u, 0xFFFFFFFFu, 0x0000FFFFu};
const HashElement sNullHashElement = {{0, 0, 0}};
const char16_t sToKanjiNumeral[11] = u"〇一二三四五六七八九";
const char16_t sToOldKanjiNumeral[11] = u"〇壱弐参四伍六七八九";
const char kParamTextTags[5] = "0123";

namespace {

constexpr int kTurkish = Velmar::Locale::kType_Turkish;

inline bool IsHigh(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The half-width forms of U+FFE0..U+FFE6.
const char16_t kHalfwidthSigns[7] = {0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9};

inline bool IsHangulL(unsigned c) { return c >= 0x1100 && c <= 0x115F; }
inline bool IsHangulV(unsigned c) { return c >= 0x1160 && c <= 0x11A2; }
inline bool IsHangulT(unsigned c) { return c >= 0x11A8 && c <= 0x11F9; }

inline int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= 0xFF10 && c <= 0xFF19) return c - 0xFF10;
  return -1;
}

inline bool IsPlainSpace(char16_t c) { return c == 0x0020 || c == 0x00A0 || c == 0x3000; }

}  // namespace

// ---------------------------------------------------------------------------
// Categories and case.

int GetCategoryGroup(unsigned cp) {
  unsigned cat = GetCategory(cp);
  if (cat == 0) return 0;
  if (cat <= 3) return 1;
  if (cat <= 6) return 2;
  if (cat <= 9) return 3;
  if (cat <= 14) return 4;
  if (cat <= 19) return 5;
  if (cat <= 24 || cat == 29 || cat == 30) return 6;
  return 7;
}

bool IsWhitespace(unsigned cp) {
  unsigned cat = GetCategory(cp);
  return (cat >= 7 && cat <= 9) || (cat == 10 && cp >= 0x0009 && cp <= 0x000D);
}

char16_t FoldCase(char16_t c, CaseDirection dir, int lang) {
  if (lang == kTurkish) {
    if (dir == kCaseDirection_Lower) {
      if (c == u'I') return 0x0131;
    } else if (c == u'i') {
      return 0x0130;
    }
  }
  unsigned m = GetCaseMapping(c, dir);
  return m <= 0xFFFF ? static_cast<char16_t>(m) : c;
}

void FoldCase(Velmar::unistring& text, CaseDirection dir, int lang) {
  bool wordStart = true;
  for (auto& c : text) {
    char16_t orig = c;
    CaseDirection d = dir;
    if (dir == kCaseDirection_Title && !wordStart) d = kCaseDirection_Lower;
    c = FoldCase(c, d, lang);
    wordStart = IsWhitespace(orig);
  }
}

void FoldCase(Velmar::unistring& out, const Velmar::unistring& in, CaseDirection dir, int lang) {
  if (&out != &in) out = in;
  FoldCase(out, dir, lang);
}

bool FoldAll(char16_t c, char16_t next, char16_t& out, int lang) {
  bool merged = false;
  char16_t x = c;
  if (c >= 0x3000 && !GetAsRomanHankaku(c, x)) {
    int n = GetAsKanaZenkaku(c, next, x);
    if (n == 0) x = c;
    merged = n == 2;
  }
  out = FoldCase(x, kCaseDirection_Lower, lang);
  return merged;
}

void FoldAll(Velmar::unistring& out, const Velmar::unistring& in, int lang) {
  Velmar::unistring result;
  result.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t next = i + 1 < in.size() ? in[i + 1] : 0;
    char16_t c;
    if (FoldAll(in[i], next, c, lang)) ++i;
    result.push_back(c);
  }
  out.swap(result);
}

void FoldAll(Velmar::unistring& text, int lang) { FoldAll(text, text, lang); }

// ---------------------------------------------------------------------------
// Width and kana.

bool GetAsRomanHankaku(char16_t c, char16_t& out) {
  if (c >= 0xFF01 && c <= 0xFF5E) {
    out = static_cast<char16_t>(c - 0xFF01 + 0x21);
    return true;
  }
  if (c >= 0xFFE0 && c <= 0xFFE6) {
    out = kHalfwidthSigns[c - 0xFFE0];
    return true;
  }
  switch (c) {
    case 0x3000: out = 0x0020; return true;
    case 0x3003: out = 0x2033; return true;
    case 0x3008: out = u'<'; return true;
    case 0x3009: out = u'>'; return true;
    case 0x300A: out = 0x00AB; return true;
    case 0x300B: out = 0x00BB; return true;
    case 0x301D: out = 0x201C; return true;
    case 0x301E: out = 0x201D; return true;
    default: return false;
  }
}

bool GetAsRomanZenkaku(char16_t c, char16_t& out) {
  if (c >= 0x21 && c <= 0x7E) {
    out = static_cast<char16_t>(c - 0x21 + 0xFF01);
    return true;
  }
  switch (c) {
    case 0x0020: out = 0x3000; return true;
    case 0x00AB: out = 0x300A; return true;
    case 0x00BB: out = 0x300B; return true;
    case 0x201C: out = 0x301D; return true;
    case 0x201D: out = 0x301E; return true;
    case 0x2033: out = 0x3003; return true;
    default: return false;
  }
}

namespace {

int HalfwidthKana(const char16_t (*table)[3], char16_t c, char16_t next, char16_t& out) {
  if (c < 0xFF65 || c > 0xFF9D) return 0;
  const char16_t* row = table[c - 0xFF65];
  if (next == 0xFF9E && row[1]) {
    out = row[1];
    return 2;
  }
  if (next == 0xFF9F && c >= 0xFF8A && c <= 0xFF8E && row[2]) {
    out = row[2];
    return 2;
  }
  out = row[0];
  return 1;
}

}  // namespace

int GetAsKanaZenkaku(char16_t c, char16_t next, char16_t& out) {
  return HalfwidthKana(sToKanaZenkaku, c, next, out);
}

int GetAsHiragana(char16_t c, char16_t next, char16_t& out) {
  if (c >= 0x30A1 && c <= 0x30F6) {
    out = static_cast<char16_t>(c - 0x60);
    return 1;
  }
  return HalfwidthKana(sToHiragana, c, next, out);
}

bool GetAsKatakana(char16_t c, char16_t& out) {
  if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) {
    out = static_cast<char16_t>(c + 0x60);
    return true;
  }
  return false;
}

int GetAsKanaHankaku(char16_t c, Velmar::unistring& out) {
  out.clear();
  if (c >= 0x30A1 && c <= 0x30FE) {
    for (char16_t u : sToKanaHankaku[c - 0x30A1])
      if (u) out.push_back(u);
  }
  return static_cast<int>(out.size());
}

bool GetAsKanjiNumeral(char16_t c, char16_t& out) {
  int d = DigitValue(c);
  if (d < 0) return false;
  out = sToKanjiNumeral[d];
  return true;
}

bool GetAsOldKanjiNumeral(char16_t c, char16_t& out) {
  if (c < u'0' || c > u'9') return false;
  out = sToOldKanjiNumeral[c - u'0'];
  return true;
}

char16_t NormalizeASCIIAlpha(char16_t c) {
  if (c >= 0xFF21 && c <= 0xFF3A) c = static_cast<char16_t>(c - 0xFF21 + u'A');
  else if (c >= 0xFF41 && c <= 0xFF5A) c = static_cast<char16_t>(c - 0xFF41 + u'a');
  if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return c;
}

char16_t ConvertToASCII(char16_t c) {
  if (c <= 0x009F) return c;
  if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char16_t>(c - 0xFF01 + 0x21);
  if (GetCategory(c) == kCat_SpaceSeparator) return u' ';
  switch (c) {
    case 0x00A0: return u' ';
    case 0x00AD: case 0x2010: case 0x2011: case 0x2212: case 0xFE63: return u'-';
    case 0x02BC: case 0x2018: case 0x2019: return u'\'';
    case 0x02C6: return u'^';
    case 0x02CB: return u'`';
    case 0x02CD: return u'_';
    case 0x02DC: case 0x223C: case 0x301C: return u'~';
    case 0x060C: case 0x3001: case 0xFE50: case 0xFE51: case 0xFF64: return u',';
    case 0x061B: case 0xFE54: return u';';
    case 0x061F: case 0xFE56: return u'?';
    case 0x066A: case 0xFE6A: return u'%';
    case 0x06D4: case 0x3002: case 0xFE52: case 0xFF61: return u'.';
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: return u'"';
    case 0x2039: case 0x2329: case 0x3008: case 0xFE64: return u'<';
    case 0x203A: case 0x232A: case 0x3009: case 0xFE65: return u'>';
    case 0x2044: case 0x2215: return u'/';
    case 0x2217: case 0xFE61: return u'*';
    case 0x2223: return u'|';
    case 0xFE55: return u':';
    case 0xFE57: return u'!';
    case 0xFE59: return u'(';
    case 0xFE5A: return u')';
    case 0xFE5B: return u'{';
    case 0xFE5C: return u'}';
    case 0xFE5F: return u'#';
    case 0xFE60: return u'&';
    case 0xFE62: return u'+';
    case 0xFE66: return u'=';
    case 0xFE68: return u'\\';
    case 0xFE69: return u'$';
    case 0xFE6B: return u'@';
    default: return c;
  }
}

// ---------------------------------------------------------------------------
// Small helpers.

int GetNumericValue(char16_t c) { return DigitValue(c); }

unsigned ScalarValue(char16_t high, char16_t low) {
  if (!IsHigh(high) || !IsLow(low)) return high;
  return 0x10000u + ((static_cast<unsigned>(high) - 0xD800u) << 10) + (low - 0xDC00u);
}

char NybbleToHex(unsigned c) { return "0123456789ABCDEF"[c & 0xF]; }

char NybbleToDecimal(unsigned c) { return static_cast<char>('0' + (c & 0xF) % 10); }

bool DecodeHexNybble(char16_t c, int& value) {
  if (c >= u'0' && c <= u'9') value = c - u'0';
  else if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
  else {
    value = -1;
    return false;
  }
  return true;
}

bool IsVirama(char16_t c) {
  switch (c) {
    case 0x094D: case 0x09CD: case 0x0A4D: case 0x0ACD: case 0x0B4D: case 0x0BCD:
    case 0x0C4D: case 0x0CCD: case 0x0D4D: case 0x0F84: case 0x1039:
      return true;
    default:
      return false;
  }
}

const BaseSortWeight* GetCompSortWeights(unsigned short& count, unsigned cp) {
  if (cp < kTableLimit) {
    const CollationEntry& e = gCompCollationTable[cp >> 8][cp & 0xFF];
    if (e.count) {
      count = e.count;
      return &gCompCollationData[e.index];
    }
  }
  count = 0;
  return &gBogusSortWeight;
}

const BaseSortWeight* GetBaseSortWeight(unsigned cp) {
  unsigned short count;
  return GetCompSortWeights(count, cp);
}

// ---------------------------------------------------------------------------
// Word, line and value breaks.

namespace {

WordBreakClass ComputeWordBreakClass(unsigned cp) {
  // The two sound marks are modifier symbols but join kana runs.
  if (cp == 0x309B || cp == 0x309C) return kWordBreak_Voiced;
  unsigned cat = GetCategory(cp);
  if (cat >= 1 && cat <= 3) return kWordBreak_Mark;
  if (cat >= 4 && cat <= 6) return kWordBreak_Number;
  if (cat >= 7 && cat <= 9) return kWordBreak_Separator;
  if (cat >= 10 && cat <= 14) return kWordBreak_Mark;
  if (cat >= 20) return kWordBreak_Separator;
  // Letters and unassigned code points: by range.
  if (cp < 0x3000) return (cp >= 0x2E80 && cp <= 0x2FD5) ? kWordBreak_Ideograph : kWordBreak_Letter;
  if (cp >= 0x3040 && cp <= 0x309F) return kWordBreak_Hiragana;
  if (cp <= 0x309F) return kWordBreak_Ideograph;
  if (cp == 0x30FC) return kWordBreak_Prolonged;
  if (cp >= 0x30A0 && cp <= 0x30FF) return kWordBreak_Katakana;
  if (cp >= 0x31F0 && cp <= 0x31FF) return kWordBreak_Katakana;
  if (cp >= 0x3130 && cp <= 0x318F) return kWordBreak_Ideograph;
  if (cp >= 0x3400 && cp <= 0x4DB5) return kWordBreak_Ideograph;
  if (cp < 0x4E00) return kWordBreak_Letter;
  if ((cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2B81F) || (cp >= 0x2F800 && cp <= 0x2FA1F))
    return kWordBreak_Ideograph;
  if (cp >= 0xFE30 && cp <= 0xFE4F) return kWordBreak_Ideograph;
  if (cp == 0xFF70) return kWordBreak_Prolonged;
  if (cp >= 0xFF60 && cp <= 0xFF9F) return kWordBreak_Katakana;
  if (cp >= 0xFFA0 && cp <= 0xFFDF) return kWordBreak_Ideograph;
  return kWordBreak_Letter;
}

// The class of every BMP code point, made once: word iteration asks for
// the class of each character it passes.
struct WordBreakClassTable {
  uint8_t classes[0x10000];
  WordBreakClassTable() {
    for (unsigned cp = 0; cp < 0x10000; ++cp) classes[cp] = static_cast<uint8_t>(ComputeWordBreakClass(cp));
  }
};

const WordBreakClassTable& WordBreakClasses() {
  static const WordBreakClassTable table;
  return table;
}

}  // namespace

WordBreakClass GetWordBreakClass(unsigned cp) {
  if (cp < 0x10000) return static_cast<WordBreakClass>(WordBreakClasses().classes[cp]);
  return ComputeWordBreakClass(cp);
}

namespace {

WordBreakClass WordBreakClassAt(const char16_t* text, unsigned count, unsigned index,
                                WordBreakClass lowAtStart) {
  char16_t c = text[index];
  if (IsHigh(c)) {
    if (index + 1 >= count) return kWordBreak_Letter;
    return GetWordBreakClass(ScalarValue(c, text[index + 1]));
  }
  if (IsLow(c)) {
    if (index == 0) return lowAtStart;
    char16_t prev = text[index - 1];
    if (IsHigh(prev)) return GetWordBreakClass(ScalarValue(prev, c));
    return GetWordBreakClass(prev);
  }
  return GetWordBreakClass(c);
}

}  // namespace

WordBreakClass GetWordBreakClassFwd(const char16_t* text, unsigned count, unsigned index) {
  return WordBreakClassAt(text, count, index, kWordBreak_Separator);
}

WordBreakClass GetWordBreakClassRev(const char16_t* text, unsigned count, unsigned index) {
  return WordBreakClassAt(text, count, index, kWordBreak_Letter);
}

bool IsKataHiraBreak(WordBreakClass a, WordBreakClass b, WordBreakClass c) {
  if (b == kWordBreak_Voiced) {
    switch (a) {
      case kWordBreak_Hiragana: return !(c == kWordBreak_Hiragana || c == kWordBreak_Prolonged);
      case kWordBreak_Prolonged: return !(c == kWordBreak_Hiragana || c == kWordBreak_Katakana);
      case kWordBreak_Katakana: return !(c == kWordBreak_Katakana || c == kWordBreak_Prolonged);
      default: return true;
    }
  }
  if (a == kWordBreak_Voiced) return !(b == kWordBreak_Hiragana || b == kWordBreak_Katakana);
  return a != c;
}

bool IsLineBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& pair) {
  pair = false;
  unsigned cp = text[index];
  if (IsHigh(cp)) {
    pair = true;
    if (index + 1 >= count || !IsLow(text[index + 1])) return false;
    cp = ScalarValue(text[index], text[index + 1]);
  }
  unsigned cat = GetCategory(cp);
  return cat == kCat_LineSeparator || cat == kCat_ParagraphSeparator;
}

bool IsValueBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& pair) {
  return IsLineBreakFwd(text, count, index, pair);
}

// ---------------------------------------------------------------------------
// Graphemes.

bool IsComplexGraphemeBreak(char16_t b, char16_t a) {
  if (IsHigh(b) && IsLow(a)) return false;
  if (b == 0x000D && a == 0x000A) return false;
  if (a == 0x000D || a == 0x000A || b == 0x000D) return true;
  unsigned catA = GetCategory(a), catB = GetCategory(b);
  if (catA == kCat_Control || catA == kCat_Format) return true;
  if (b == 0x000A || catB == kCat_Control || catB == kCat_Format) return true;
  bool aL = IsHangulL(a), aV = IsHangulV(a), aT = IsHangulT(a);
  if (IsHangulL(b)) return !(aL || aV || aT);
  if (IsHangulV(b)) return !(aV || aT);
  if (IsHangulT(b)) return !aT;
  if (aL || aV || aT) return true;
  if (IsVirama(b) && catA == kCat_OtherLetter) return false;
  if (IsVirama(a)) return false;
  return GetCombiningClass(a) == 0;
}

bool TruncateGraphemes(Velmar::unistring& out, const Velmar::unistring& in,
                       unsigned maxGraphemes, TruncateOption opt) {
  if (maxGraphemes >= in.size()) {
    out = in;
    return false;
  }
  if (maxGraphemes == 0) {
    out.clear();
    return true;
  }
  unsigned n = opt == kTruncate_Ellipsis ? maxGraphemes - 1 : maxGraphemes;
  auto it = in.begin();
  for (unsigned i = 0; i < n && it != in.end(); ++i) it = NextGrapheme(it, in.end());
  Velmar::unistring result(in.begin(), it);
  if (opt == kTruncate_Ellipsis) result.push_back(0x2026);
  out.swap(result);
  return true;
}

// ---------------------------------------------------------------------------
// Hashing decomposition.

namespace {

const HashElement& HashEntry(char16_t c) {
  const HashElement* page = sHashCompositePages[c >> 8];
  return page ? page[c & 0xFF] : sNullHashElement;
}

struct HashAppender {
  Velmar::unistring& out;
  size_t markStart;  // first position that canonical ordering may move

  void Append(char16_t u) {
    unsigned cc = GetCombiningClass(u);
    out.push_back(u);
    if (cc == 0) {
      markStart = out.size();
      return;
    }
    for (size_t i = out.size() - 1; i > markStart && GetCombiningClass(out[i - 1]) > cc; --i)
      std::swap(out[i - 1], out[i]);
  }

  void Decompose(char16_t u, int depth) {
    const HashElement& e = HashEntry(u);
    if (e.units[0] == 0 || depth > 8) {
      Append(u);
      return;
    }
    for (char16_t part : e.units)
      if (part) Decompose(part, depth + 1);
  }
};

}  // namespace

void HashDecompose(Velmar::unistring& out, const Velmar::unistring& in, bool spaceBeforeMark) {
  if (in.empty()) {
    out.clear();
    return;
  }
  HashAppender app{out, out.size()};
  if (spaceBeforeMark && GetCombiningClass(in[0]) != 0) app.Append(u' ');
  for (char16_t u : in) app.Decompose(u, 0);
}

// ---------------------------------------------------------------------------
// Text helpers.

Velmar::Error ASCIIAlphaNumeric(const Velmar::unistring& text) {
  for (char16_t c : text) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!ok) return Velmar::Error(19);
  }
  return Velmar::Error();
}

void StripCharacter(Velmar::unistring& text, char16_t c) {
  std::erase(text, c);
}

void StripLeadingCharacter(Velmar::unistring& text, char16_t c) {
  size_t i = 0;
  while (i < text.size() && text[i] == c) ++i;
  text.erase(0, i);
}

void StripTrailingCharacter(Velmar::unistring& text, char16_t c) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  text.resize(n);
}

void StripLeadingSpaces(Velmar::unistring& text) {
  size_t i = 0;
  while (i < text.size() && IsPlainSpace(text[i])) ++i;
  text.erase(0, i);
}

void StripTrailingSpaces(Velmar::unistring& text) {
  size_t n = text.size();
  while (n > 0 && IsPlainSpace(text[n - 1])) --n;
  text.resize(n);
}

bool IsLeadingTrailingCharacter(const Velmar::unistring& text, char16_t c, bool trailing) {
  if (text.empty()) return false;
  return (trailing ? text.back() : text.front()) == c;
}

bool IsLeadingTrailingSpace(const Velmar::unistring& text, bool trailing) {
  if (text.empty()) return false;
  return IsPlainSpace(trailing ? text.back() : text.front());
}

void StripQuotations(Velmar::unistring& text) {
  if (text.empty() || text.front() != u'"' || text.back() != u'"') return;
  if (text.size() == 1) {
    text.clear();
    return;
  }
  text.pop_back();
  text.erase(0, 1);
}

bool IsValueBreakFwd(const Velmar::TextBuffer* buffer, unsigned pos, bool& pair) {
  pair = false;
  if (buffer == nullptr || pos >= buffer->GetLength()) return false;
  const unsigned count = buffer->GetLength();
  const char16_t* chars = buffer->GetPointer(0, count);
  return chars != nullptr && IsValueBreakFwd(chars, count, pos, pair);
}

bool IsValueBreakRev(const Velmar::TextBuffer* buffer, unsigned pos, bool& pair) {
  pair = false;
  if (buffer == nullptr || pos >= buffer->GetLength()) return false;
  const unsigned count = buffer->GetLength();
  const char16_t* chars = buffer->GetPointer(0, count);
  if (chars == nullptr) return false;
  const char16_t u = chars[pos];
  if (u >= 0xDC00 && u <= 0xDFFF && pos > 0 && chars[pos - 1] >= 0xD800 && chars[pos - 1] <= 0xDBFF)
    return IsValueBreakFwd(chars, count, pos - 1, pair);
  return IsValueBreakFwd(chars, count, pos, pair);
}

int ReplaceAllNewLines(Velmar::Text& text, char16_t with) {
  // The text does the replacing itself so that each character keeps its
  // style and the paragraph styles stay with their paragraphs.
  return text.ReplaceAllNewLines(with);
}

int ReplaceAllNewLines(Velmar::unistring& text, char16_t with) {
  if (with == 0xFFFF) return 0;
  int replaced = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned cp = text[i];
    size_t len = 1;
    if (IsHigh(cp) && i + 1 < text.size() && IsLow(text[i + 1])) {
      cp = ScalarValue(text[i], text[i + 1]);
      len = 2;
    }
    unsigned cat = GetCategory(cp);
    if (cat != kCat_LineSeparator && cat != kCat_ParagraphSeparator) {
      i += len;
      continue;
    }
    bool crlf = text[i] == 0x000D && i + 1 < text.size() && text[i + 1] == 0x000A;
    if (crlf) len = 2;
    if (with != 0) {
      if (len == 1 && text[i] == with) {
        ++i;
        continue;
      }
      text.replace(i, len, 1, with);
      ++replaced;
      ++i;
    } else {
      if (!crlf) {
        text.replace(i, len, u"\r\n");
        ++replaced;
      }
      i += 2;
    }
  }
  return replaced;
}

bool ParamText(Velmar::unistring& text, Velmar::unistring p0, Velmar::unistring p1,
               Velmar::unistring p2, Velmar::unistring p3) {
  Velmar::unistring* params[4] = {&p0, &p1, &p2, &p3};
  std::replace(text.begin(), text.end(), kParamTextLegacyLead, kParamTextLead);
  for (auto* p : params) std::replace(p->begin(), p->end(), kParamTextLegacyLead, kParamTextLead);
  if (text.find(kParamTextLead) == Velmar::unistring::npos) return false;
  bool any = false;
  for (int d = 0; d < 4; ++d) {
    const char16_t tag[2] = {kParamTextLead, static_cast<char16_t>(kParamTextTags[d])};
    size_t pos = 0;
    while ((pos = text.find(tag, pos, 2)) != Velmar::unistring::npos) {
      text.replace(pos, 2, *params[d]);
      pos += params[d]->size();
      any = true;
    }
  }
  return any;
}

// ---------------------------------------------------------------------------
// Zero-terminated UTF-16 helpers.

unsigned StringLength(const char16_t* s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

char16_t* StringCopy(char16_t* dst, const char16_t* src) {
  char16_t* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

char16_t* StringCopy(char16_t* dst, const char16_t* src, unsigned n) {
  unsigned i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  if (i < n) dst[i] = 0;
  return dst;
}

namespace {

template <typename Map>
int CompareUnits(const char16_t* a, const char16_t* b, unsigned n, Map map) {
  for (unsigned i = 0; i < n; ++i) {
    char16_t x = map(a[i]), y = map(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

inline char16_t Identity(char16_t c) { return c; }
inline char16_t Lower(char16_t c) { return FoldCase(c, kCaseDirection_Lower, 0); }

}  // namespace

int StringCompare(const char16_t* a, const char16_t* b) {
  return CompareUnits(a, b, ~0u, Identity);
}
int StringCompare(const char16_t* a, const char16_t* b, unsigned n) {
  return CompareUnits(a, b, n, Identity);
}
int StringCaseCompare(const char16_t* a, const char16_t* b) {
  if (!a || !b) return 0;
  return CompareUnits(a, b, ~0u, Lower);
}
int StringCaseCompare(const char16_t* a, const char16_t* b, unsigned n) {
  if (!a || !b) return 0;
  return CompareUnits(a, b, n, Lower);
}

const char16_t* StringChar(const char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const char16_t* StringRChar(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}

const char16_t* StringCharN(const char16_t* s, char16_t c, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (s[i] == c) return s + i;
  return nullptr;
}

const char16_t* StringFind(const char16_t* hay, const char16_t* needle) {
  if (!hay || !needle || !*needle) return nullptr;
  for (; *hay; ++hay) {
    unsigned i = 0;
    while (needle[i] && hay[i] == needle[i]) ++i;
    if (!needle[i]) return hay;
  }
  return nullptr;
}

namespace {

// Reads digits with an exact overflow test: the reading stops, saturated,
// at the first digit that would take the value past `max`.
template <typename U>
U ReadDigits(const char16_t* s, unsigned from, unsigned n, U max, bool& saturated) {
  U value = 0;
  saturated = false;
  for (unsigned i = from; i < n; ++i) {
    int d = DigitValue(s[i]);
    if (d < 0) continue;
    if (value > (max - static_cast<U>(d)) / 10) {
      saturated = true;
      return max;
    }
    value = value * 10 + static_cast<U>(d);
  }
  return value;
}

}  // namespace

uint32_t StringToUnsignedLong(const char16_t* s, unsigned n) {
  bool sat;
  return ReadDigits<uint32_t>(s, 0, n, 4294967295u, sat);
}

int32_t StringToLong(const char16_t* s, unsigned n) {
  if (n == 0) return 0;
  bool neg = s[0] == u'-';
  bool sat;
  uint32_t v = ReadDigits<uint32_t>(s, neg ? 1 : 0, n, 2147483647u, sat);
  return neg ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
}

int64_t StringToLongLong(const char16_t* s, unsigned n) {
  if (n == 0) return 0;
  bool neg = s[0] == u'-';
  bool sat;
  uint64_t v = ReadDigits<uint64_t>(s, neg ? 1 : 0, n, 9223372036854775807ull, sat);
  return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

bool IsEndOfLine(const char16_t* text, unsigned index, unsigned length) {
  if (length == 0) length = StringLength(text);
  return index + 1 >= length;
}

}  // namespace Unicode

// Unicode: the engine's own character knowledge.
//
// Every character question the engine asks (category, case mapping,
// combining class, word and grapheme breaks, kana and width conversion,
// the decomposition used for hashing, base sort weights) is answered from
// tables compiled into the library from the Unicode 5.2 data, never from
// the operating system.  Sorting, case folding and breaks are therefore the
// same on every machine and in every stored index: the tables must never
// change (a test pins their digest).
//
// The tables cover U+0000..U+2FAFF as 763 pages of 256 entries (page =
// code point / 256).  A code point unassigned in 5.2 has category 0, no
// case mapping, class 0 and no sort weight; a code point above U+2FAFF has
// the category of U+0000 (control).
//
// Thread-safety: the tables are constant data and every function is safe
// to call from any thread on distinct strings.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {
class Error;
class Text;
class TextBuffer;
}

namespace Unicode {

// Column of the case table.
enum CaseDirection : int32_t {
  kCaseDirection_Upper = 0,
  kCaseDirection_Lower = 1,
  kCaseDirection_Title = 2,
};

// Class of a character for the word-break rules of the locale subsystem.
enum WordBreakClass : int32_t {
  kWordBreak_Separator = 0,  // separator, punctuation or symbol
  kWordBreak_Mark = 1,       // mark, control or format
  kWordBreak_Number = 2,
  kWordBreak_Ideograph = 3,  // ideographic or Hangul
  kWordBreak_Hiragana = 4,
  kWordBreak_Katakana = 5,
  kWordBreak_Prolonged = 6,  // prolonged sound mark
  kWordBreak_Voiced = 7,     // voiced sound mark
  kWordBreak_Letter = 8,     // any other letter
};

enum TruncateOption : int32_t {
  kTruncate_Plain = 0,
  kTruncate_Ellipsis = 1,  // append U+2026
};

// Category numbers (the table's values).
enum Category : uint32_t {
  kCat_Unassigned = 0,
  kCat_NonSpacingMark = 1,
  kCat_SpacingMark = 2,
  kCat_EnclosingMark = 3,
  kCat_DecimalDigit = 4,
  kCat_LetterNumber = 5,
  kCat_OtherNumber = 6,
  kCat_SpaceSeparator = 7,
  kCat_LineSeparator = 8,
  kCat_ParagraphSeparator = 9,
  kCat_Control = 10,
  kCat_Format = 11,
  kCat_Surrogate = 12,
  kCat_PrivateUse = 13,
  kCat_Upper = 15,
  kCat_Lower = 16,
  kCat_Title = 17,
  kCat_Modifier = 18,
  kCat_OtherLetter = 19,
  kCat_ConnectorPunct = 20,
  kCat_DashPunct = 21,
  kCat_OpenPunct = 22,
  kCat_ClosePunct = 23,
  kCat_OtherPunct = 24,
  kCat_MathSymbol = 25,
  kCat_CurrencySymbol = 26,
  kCat_ModifierSymbol = 27,
  kCat_OtherSymbol = 28,
  kCat_InitialPunct = 29,
  kCat_FinalPunct = 30,
};

constexpr unsigned kTablePages = 763;
constexpr unsigned kTableLimit = kTablePages * 256;  // U+2FB00

// Simple case mappings of one code point, indexed by CaseDirection; 0 means
// the code point maps to itself.
struct CaseEntry {
  uint32_t map[3];
};

// Where a code point's collation elements lie in gCompCollationData; a
// count of 0 means the code point has none.
struct CollationEntry {
  uint16_t index;
  uint16_t count;
};

// One collation element of the Unicode Collation Algorithm's default table.
//   word0: primary weight << 16 | 1 for variable elements (spaces,
//          punctuation, symbols), else 0
//   word1: tertiary weight << 16 | secondary weight (base 0x0020)
//   word2: the code point the element was made for
struct BaseSortWeight {
  uint32_t word0;
  uint32_t word1;
  uint32_t word2;

  uint16_t Primary() const { return static_cast<uint16_t>(word0 >> 16); }
  bool IsVariable() const { return (word0 & 0xFFFF) != 0; }
  uint16_t Secondary() const { return static_cast<uint16_t>(word1 & 0xFFFF); }
  uint16_t Tertiary() const { return static_cast<uint16_t>(word1 >> 16); }
};

// Up to three code units of a hashing decomposition, zero-filled.
struct HashElement {
  char16_t units[3];
};

extern const uint8_t* const gCategoryTable[kTablePages];
extern const uint8_t* const gClassTable[kTablePages];
extern const CaseEntry* const gCaseTable[kTablePages];
extern const CollationEntry* const gCompCollationTable[kTablePages];
extern const BaseSortWeight gCompCollationData[];
extern const uint32_t gCompCollationDataCount;
extern const BaseSortWeight gBogusSortWeight;

// Hashing decompositions of the blocks U+0000-04FF, U+0900-0FFF,
// U+1E00-23FF, U+3000-30FF and U+FB00-FBFF, by page; null for the others.
extern const HashElement* const sHashCompositePages[256];
extern const HashElement sNullHashElement;

// Half-width katakana U+FF65..U+FF9D: plain, voiced, semi-voiced forms.
extern const char16_t sToKanaZenkaku[57][3];
extern const char16_t sToHiragana[57][3];
// Full-width katakana U+30A1..U+30FE: half-width form and its sound mark.
extern const char16_t sToKanaHankaku[94][2];
extern const char16_t sToKanjiNumeral[11];     // "〇一二三四五六七八九"
extern const char16_t sToOldKanjiNumeral[11];  // "〇壱弐参四伍六七八九"

// Placeholders of messages: the lead followed by one of these digits.
extern const char kParamTextTags[5];  // "0123"
constexpr char16_t kParamTextLead = 0xE005;
constexpr char16_t kParamTextLegacyLead = 0x007F;

// ---------------------------------------------------------------------------
// Per-character lookups: two indexed loads each.

inline unsigned GetCategory(unsigned cp) {
  if (cp >= kTableLimit) cp = 0;
  return gCategoryTable[cp >> 8][cp & 0xFF];
}
inline unsigned GetCombiningClass(unsigned cp) {
  return cp >= kTableLimit ? 0 : gClassTable[cp >> 8][cp & 0xFF];
}
// The mapped code point in `dir`, or `cp` itself when it has none.
inline unsigned GetCaseMapping(unsigned cp, CaseDirection dir) {
  if (cp >= kTableLimit) return cp;
  uint32_t m = gCaseTable[cp >> 8][cp & 0xFF].map[dir];
  return m ? m : cp;
}

int GetCategoryGroup(unsigned cp);
bool IsWhitespace(unsigned cp);

// Simple case mapping of one code unit; `lang` is a Velmar::Locale::Type
// (only Turkish changes anything).
char16_t FoldCase(char16_t c, CaseDirection dir, int lang);
// Width and case fold of `c`; true when `next` (a sound mark) was merged
// into `out`.
bool FoldAll(char16_t c, char16_t next, char16_t& out, int lang);

bool GetAsRomanHankaku(char16_t c, char16_t& out);
bool GetAsRomanZenkaku(char16_t c, char16_t& out);
// Units consumed (1 or 2), 0 when `c` is not half-width katakana.
int GetAsKanaZenkaku(char16_t c, char16_t next, char16_t& out);
// Empties `out`, then appends the half-width form; returns its length.
int GetAsKanaHankaku(char16_t c, Velmar::unistring& out);
bool GetAsKatakana(char16_t c, char16_t& out);
int GetAsHiragana(char16_t c, char16_t next, char16_t& out);
bool GetAsKanjiNumeral(char16_t c, char16_t& out);
bool GetAsOldKanjiNumeral(char16_t c, char16_t& out);

char16_t ConvertToASCII(char16_t c);
char16_t NormalizeASCIIAlpha(char16_t c);

int GetNumericValue(char16_t c);
unsigned ScalarValue(char16_t high, char16_t low);
char NybbleToHex(unsigned c);
char NybbleToDecimal(unsigned c);
bool DecodeHexNybble(char16_t c, int& value);
bool IsVirama(char16_t c);

const BaseSortWeight* GetBaseSortWeight(unsigned cp);
const BaseSortWeight* GetCompSortWeights(unsigned short& count, unsigned cp);

// Word and line breaks.
WordBreakClass GetWordBreakClass(unsigned cp);
WordBreakClass GetWordBreakClassFwd(const char16_t* text, unsigned count, unsigned index);
WordBreakClass GetWordBreakClassRev(const char16_t* text, unsigned count, unsigned index);
bool IsKataHiraBreak(WordBreakClass a, WordBreakClass b, WordBreakClass c);
bool IsLineBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& pair);
bool IsValueBreakFwd(const char16_t* text, unsigned count, unsigned index, bool& pair);
// The same test over a text buffer: forward reads the unit(s) at `pos`;
// backward reads the unit at `pos` and, for a low surrogate, the high
// surrogate before it.  A null buffer or `pos` past the end gives false.
bool IsValueBreakFwd(const Velmar::TextBuffer* buffer, unsigned pos, bool& pair);
bool IsValueBreakRev(const Velmar::TextBuffer* buffer, unsigned pos, bool& pair);

// Graphemes.
bool IsComplexGraphemeBreak(char16_t before, char16_t at);

// The first position after `it` where a grapheme starts (or `end`).
// REQUIRES: it != end.
template <typename It>
It NextGrapheme(It it, It end) {
  char16_t prev = static_cast<char16_t>(*it);
  ++it;
  while (it != end) {
    char16_t c = static_cast<char16_t>(*it);
    if ((c < 0x01AA && c != 0x000A) || IsComplexGraphemeBreak(prev, c)) return it;
    prev = c;
    ++it;
  }
  return it;
}

// Graphemes starting after `begin` up to and including `end`.
template <typename It>
unsigned CountGraphemes(It begin, It end) {
  unsigned n = 0;
  while (begin != end) {
    begin = NextGrapheme(begin, end);
    ++n;
  }
  return n;
}

bool TruncateGraphemes(Velmar::unistring& out, const Velmar::unistring& in,
                       unsigned maxGraphemes, TruncateOption opt);

// ---------------------------------------------------------------------------
// Text functions.

void FoldCase(Velmar::unistring& text, CaseDirection dir, int lang);
void FoldCase(Velmar::unistring& out, const Velmar::unistring& in, CaseDirection dir, int lang);
void FoldAll(Velmar::unistring& text, int lang);
void FoldAll(Velmar::unistring& out, const Velmar::unistring& in, int lang);

// Appends the hashing decomposition of `in`, canonically ordered, to `out`.
void HashDecompose(Velmar::unistring& out, const Velmar::unistring& in, bool spaceBeforeMark);

// Error 19 when `text` holds anything but ASCII letters and digits.
Velmar::Error ASCIIAlphaNumeric(const Velmar::unistring& text);

void StripCharacter(Velmar::unistring& text, char16_t c);
void StripLeadingCharacter(Velmar::unistring& text, char16_t c);
void StripTrailingCharacter(Velmar::unistring& text, char16_t c);
void StripLeadingSpaces(Velmar::unistring& text);
void StripTrailingSpaces(Velmar::unistring& text);
bool IsLeadingTrailingCharacter(const Velmar::unistring& text, char16_t c, bool trailing);
bool IsLeadingTrailingSpace(const Velmar::unistring& text, bool trailing);
void StripQuotations(Velmar::unistring& text);

// Replaces line breaks (categories 8 and 9, CR LF as one) by `with`, or by
// CR LF when `with` is 0; U+FFFF does nothing.  Returns the breaks replaced.
int ReplaceAllNewLines(Velmar::unistring& text, char16_t with);
// The same rule over a styled text (Text::ReplaceAllNewLines): the
// characters keep their styles.
int ReplaceAllNewLines(Velmar::Text& text, char16_t with);

// Fills the placeholders U+E005 "0".."3" of `text` with p0..p3.
bool ParamText(Velmar::unistring& text, Velmar::unistring p0, Velmar::unistring p1,
               Velmar::unistring p2, Velmar::unistring p3);

// ---------------------------------------------------------------------------
// Zero-terminated UTF-16 helpers.

unsigned StringLength(const char16_t* s);
char16_t* StringCopy(char16_t* dst, const char16_t* src);
char16_t* StringCopy(char16_t* dst, const char16_t* src, unsigned n);
int StringCompare(const char16_t* a, const char16_t* b);
int StringCompare(const char16_t* a, const char16_t* b, unsigned n);
int StringCaseCompare(const char16_t* a, const char16_t* b);
int StringCaseCompare(const char16_t* a, const char16_t* b, unsigned n);
const char16_t* StringChar(const char16_t* s, char16_t c);
const char16_t* StringRChar(const char16_t* s, char16_t c);
const char16_t* StringCharN(const char16_t* s, char16_t c, unsigned n);
const char16_t* StringFind(const char16_t* hay, const char16_t* needle);
// Read the first `n` units: an optional leading "-" (signed forms), ASCII
// and full-width digits; every other unit is skipped.  A value beyond the
// type's range saturates (to 4294967295, +-2147483647, +-9223372036854775807).
uint32_t StringToUnsignedLong(const char16_t* s, unsigned n);
int32_t StringToLong(const char16_t* s, unsigned n);
int64_t StringToLongLong(const char16_t* s, unsigned n);
bool IsEndOfLine(const char16_t* text, unsigned index, unsigned length);

}  // namespace Unicode

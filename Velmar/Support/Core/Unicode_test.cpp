#include "Velmar/Support/Core/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <vector>

#include "Velmar/Support/Core/Error.h"

namespace Unicode {
namespace Unicode_test {
namespace {

using Velmar::unistring;
constexpr int kTurkish = 43;

// ---------------------------------------------------------------------------
// The tables feed stored indexes and password hashes: any change of any
// value must be deliberate.  This digest covers every lookup.

struct Fnv64 {
  uint64_t h = 0xcbf29ce484222325ull;
  void Add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  }
};

TEST(UnicodeTables, DigestIsPinned) {
  Fnv64 cat, cls, cas, coll, hash, kana;
  for (unsigned cp = 0; cp < kTableLimit; ++cp) {
    cat.Add(GetCategory(cp));
    cls.Add(GetCombiningClass(cp));
    for (int d = 0; d < 3; ++d) cas.Add(gCaseTable[cp >> 8][cp & 0xFF].map[d]);
    unsigned short n;
    const BaseSortWeight* w = GetCompSortWeights(n, cp);
    coll.Add(n);
    for (unsigned i = 0; i < n; ++i) {
      coll.Add(w[i].word0);
      coll.Add(w[i].word1);
      coll.Add(w[i].word2);
    }
  }
  for (unsigned c = 0; c < 0x10000; ++c) {
    unistring out;
    HashDecompose(out, unistring(1, static_cast<char16_t>(c)), false);
    hash.Add(out.size());
    for (char16_t u : out) hash.Add(u);
  }
  for (auto& row : sToKanaZenkaku) for (char16_t u : row) kana.Add(u);
  for (auto& row : sToHiragana) for (char16_t u : row) kana.Add(u);
  for (auto& row : sToKanaHankaku) for (char16_t u : row) kana.Add(u);

  EXPECT_EQ(cat.h, 0xF9925F219ECCDE65ull) << std::hex << cat.h;
  EXPECT_EQ(cls.h, 0x9EB2CA1A44883BF3ull) << std::hex << cls.h;
  EXPECT_EQ(cas.h, 0x14E7A06291101C76ull) << std::hex << cas.h;
  EXPECT_EQ(coll.h, 0x842C2224EC4FD344ull) << std::hex << coll.h;
  EXPECT_EQ(hash.h, 0x9555BB291D47B4A6ull) << std::hex << hash.h;
  EXPECT_EQ(kana.h, 0x65C7E7C9D3100ADFull) << std::hex << kana.h;
}

// The generated tables against ICU's character properties (same Unicode
// data, a later version), restricted to code points assigned in 5.2: any
// mistake of the generator in ranges, pages or columns shows here.
TEST(UnicodeTables, AgreeWithICUForCharactersOf52) {
  // ICU's UCharCategory order to the engine's numbers.
  const unsigned kFromICU[] = {0,  15, 16, 17, 18, 19, 1,  3,  2,  4,  5,  6,  7,  8,  9,
                               10, 11, 13, 12, 21, 22, 23, 20, 24, 25, 26, 27, 28, 29, 30};
  const unsigned overrides[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x200B, 0x00A0,
                                0x2011, 0x202F, 0x00AD, 0x00AB, 0x00BB};
  int checked = 0;
  for (UChar32 cp = 0; cp < UChar32(kTableLimit); ++cp) {
    UVersionInfo age;
    u_charAge(cp, age);
    bool assigned = u_charType(cp) != U_UNASSIGNED;
    bool in52 = assigned && (age[0] < 5 || (age[0] == 5 && age[1] <= 2));
    if (!in52) {
      ASSERT_EQ(GetCategory(cp), 0u) << std::hex << cp;
      ASSERT_EQ(gCaseTable[cp >> 8][cp & 0xFF].map[0], 0u) << std::hex << cp;
      continue;
    }
    ++checked;
    if (std::find(std::begin(overrides), std::end(overrides), unsigned(cp)) ==
        std::end(overrides)) {
      ASSERT_EQ(GetCategory(cp), kFromICU[u_charType(cp)]) << std::hex << cp;
    }
    ASSERT_EQ(GetCombiningClass(cp), u_getCombiningClass(cp)) << std::hex << cp;
    // Simple mappings, dropped where the target is younger than 5.2.
    auto expect = [&](UChar32 m) -> unsigned {
      if (m == cp) return unsigned(cp);
      UVersionInfo a;
      u_charAge(m, a);
      return (a[0] < 5 || (a[0] == 5 && a[1] <= 2)) ? unsigned(m) : unsigned(cp);
    };
    ASSERT_EQ(GetCaseMapping(cp, kCaseDirection_Upper), expect(u_toupper(cp))) << std::hex << cp;
    ASSERT_EQ(GetCaseMapping(cp, kCaseDirection_Lower), expect(u_tolower(cp))) << std::hex << cp;
    ASSERT_EQ(GetCaseMapping(cp, kCaseDirection_Title), expect(u_totitle(cp))) << std::hex << cp;
  }
  EXPECT_GT(checked, 100000);
}

// ---------------------------------------------------------------------------
// Categories.

TEST(UnicodeCategory, EngineDeparturesFromUnicode) {
  struct {
    unsigned cp;
    unsigned cat;
  } cases[] = {
      {0x0009, 7},  {0x000B, 7},  {0x000C, 7},  {0x200B, 7},  {0x000A, 9},  {0x000D, 9},
      {0x00A0, 11}, {0x2011, 11}, {0x202F, 11}, {0x00AD, 21}, {0x00AB, 22}, {0x00BB, 23},
      // Plain Unicode 5.2 values around them.
      {0x0020, 7},  {0x0041, 15}, {0x0061, 16}, {0x01C5, 17}, {0x02B0, 18}, {0x05D0, 19},
      {0x0030, 4},  {0x2160, 5},  {0x00B2, 6},  {0x0300, 1},  {0x0903, 2},  {0x20DD, 3},
      {0x2028, 8},  {0x2029, 9},  {0x0000, 10}, {0x200E, 11}, {0xD800, 12}, {0xE000, 13},
      {0x005F, 20}, {0x002D, 21}, {0x0028, 22}, {0x0029, 23}, {0x0021, 24}, {0x002B, 25},
      {0x0024, 26}, {0x005E, 27}, {0x00A9, 28}, {0x2018, 29}, {0x2019, 30}, {0x4E00, 19},
      {0x9FCB, 19}, {0x2B734, 19},
      // Assigned after 5.2: unassigned here.
      {0x9FCC, 0},  {0x20BA, 0},  {0x0620, 0},  {0x1F600, 0},
      // Beyond the tables: the category of U+0000.
      {0x30000, 10}, {0x10FFFF, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(GetCategory(c.cp), c.cat) << std::hex << c.cp;
}

TEST(UnicodeCategory, GroupsAndWhitespace) {
  EXPECT_EQ(GetCategoryGroup(0x3000), 3);
  EXPECT_EQ(GetCategoryGroup(0x0301), 1);
  EXPECT_EQ(GetCategoryGroup(u'7'), 2);
  EXPECT_EQ(GetCategoryGroup(0x0000), 4);
  EXPECT_EQ(GetCategoryGroup(u'a'), 5);
  EXPECT_EQ(GetCategoryGroup(0x00AB), 6);
  EXPECT_EQ(GetCategoryGroup(0x2018), 6);
  EXPECT_EQ(GetCategoryGroup(u'+'), 7);
  EXPECT_EQ(GetCategoryGroup(0x0378), 0);
  EXPECT_FALSE(IsWhitespace(0x00A0));
  EXPECT_TRUE(IsWhitespace(0x0009));
  EXPECT_TRUE(IsWhitespace(0x000A));
  EXPECT_TRUE(IsWhitespace(0x2029));
  EXPECT_FALSE(IsWhitespace(0x0001));
}

// ---------------------------------------------------------------------------
// Case.

TEST(UnicodeCase, TurkishAndPlainMappings) {
  EXPECT_EQ(FoldCase(u'I', kCaseDirection_Lower, kTurkish), 0x0131);
  EXPECT_EQ(FoldCase(u'i', kCaseDirection_Upper, kTurkish), 0x0130);
  EXPECT_EQ(FoldCase(u'i', kCaseDirection_Title, kTurkish), 0x0130);
  EXPECT_EQ(FoldCase(u'I', kCaseDirection_Lower, 21), u'i');
  EXPECT_EQ(FoldCase(u'i', kCaseDirection_Upper, 21), u'I');
  EXPECT_EQ(FoldCase(0x01C6, kCaseDirection_Title, 0), 0x01C5);  // dž -> Dž
  EXPECT_EQ(FoldCase(0x01C6, kCaseDirection_Upper, 0), 0x01C4);
  EXPECT_EQ(FoldCase(u'a', kCaseDirection_Title, 0), u'A');  // title falls back to upper
  EXPECT_EQ(FoldCase(0x00DF, kCaseDirection_Upper, 0), 0x00DF);  // no single-unit mapping
  // Georgian Mkhedruli gained capitals after 5.2: none here.
  EXPECT_EQ(FoldCase(0x10D0, kCaseDirection_Upper, 0), 0x10D0);

  unistring t(u"hello world\tiI");
  FoldCase(t, kCaseDirection_Title, 0);
  EXPECT_EQ(t, u"Hello World\tIi");
  unistring tr(u"istanbul IZMIR");
  FoldCase(tr, kCaseDirection_Title, kTurkish);
  EXPECT_EQ(tr, u"\u0130stanbul Izm\u0131r");
  unistring out;
  FoldCase(out, unistring(u"ABC"), kCaseDirection_Lower, 0);
  EXPECT_EQ(out, u"abc");
}

TEST(UnicodeCase, FoldAllMergesSoundMarksAndWidths) {
  char16_t out;
  EXPECT_TRUE(FoldAll(0xFF76, 0xFF9E, out, 0));  // ｶﾞ
  EXPECT_EQ(out, 0x30AC);                         // ガ
  EXPECT_FALSE(FoldAll(0xFF21, 0, out, 0));       // Ａ
  EXPECT_EQ(out, u'a');
  EXPECT_FALSE(FoldAll(u'I', 0, out, kTurkish));
  EXPECT_EQ(out, 0x0131);
  EXPECT_FALSE(FoldAll(0x3000, 0, out, 0));
  EXPECT_EQ(out, u' ');

  unistring text(u"\uFF8A\uFF9F\uFF8A\uFF9EX\uFF76");  // ﾊﾟﾊﾞXｶ
  FoldAll(text, 0);
  EXPECT_EQ(text, u"\u30D1\u30D0x\u30AB");
}

// ---------------------------------------------------------------------------
// Width, kana and ASCII.

TEST(UnicodeKana, WidthAndKanaTables) {
  char16_t out = 0;
  // Zenkaku: plain, voiced, semi-voiced, and a mark that does not combine.
  EXPECT_EQ(GetAsKanaZenkaku(0xFF71, 0, out), 1);
  EXPECT_EQ(out, 0x30A2);
  EXPECT_EQ(GetAsKanaZenkaku(0xFF8A, 0xFF9F, out), 2);
  EXPECT_EQ(out, 0x30D1);
  EXPECT_EQ(GetAsKanaZenkaku(0xFF73, 0xFF9E, out), 2);
  EXPECT_EQ(out, 0x30F4);
  EXPECT_EQ(GetAsKanaZenkaku(0xFF71, 0xFF9E, out), 1);
  EXPECT_EQ(out, 0x30A2);
  EXPECT_EQ(GetAsKanaZenkaku(0xFF76, 0xFF9F, out), 1);  // no semi-voiced ka
  EXPECT_EQ(GetAsKanaZenkaku(u'a', 0, out), 0);
  EXPECT_EQ(GetAsKanaZenkaku(0xFF65, 0, out), 1);
  EXPECT_EQ(out, 0x30FB);

  // Hiragana: the exceptions of the table.
  EXPECT_EQ(GetAsHiragana(0x30AB, 0, out), 1);
  EXPECT_EQ(out, 0x304B);
  EXPECT_EQ(GetAsHiragana(0xFF65, 0, out), 1);
  EXPECT_EQ(out, 0xFF65);
  EXPECT_EQ(GetAsHiragana(0xFF70, 0, out), 1);
  EXPECT_EQ(out, 0x30FC);
  EXPECT_EQ(GetAsHiragana(0xFF66, 0xFF9E, out), 2);
  EXPECT_EQ(out, 0x30FA);
  EXPECT_EQ(GetAsHiragana(0xFF73, 0xFF9E, out), 2);
  EXPECT_EQ(out, 0x30F4);
  EXPECT_EQ(GetAsHiragana(0xFF9C, 0xFF9E, out), 2);
  EXPECT_EQ(out, 0x30F7);
  EXPECT_EQ(GetAsHiragana(0xFF76, 0xFF9E, out), 2);
  EXPECT_EQ(out, 0x304C);
  EXPECT_EQ(GetAsHiragana(0xFF8E, 0xFF9F, out), 2);
  EXPECT_EQ(out, 0x307D);
  EXPECT_EQ(GetAsHiragana(0xFF9D, 0, out), 1);
  EXPECT_EQ(out, 0x3093);

  EXPECT_TRUE(GetAsKatakana(0x3042, out));
  EXPECT_EQ(out, 0x30A2);
  EXPECT_TRUE(GetAsKatakana(0x309E, out));
  EXPECT_EQ(out, 0x30FE);
  EXPECT_FALSE(GetAsKatakana(0x30A2, out));

  unistring hw;
  EXPECT_EQ(GetAsKanaHankaku(0x30AC, hw), 2);  // ガ -> ｶﾞ
  EXPECT_EQ(hw, u"\uFF76\uFF9E");
  EXPECT_EQ(GetAsKanaHankaku(0x30D1, hw), 2);  // パ -> ﾊﾟ
  EXPECT_EQ(hw, u"\uFF8A\uFF9F");
  EXPECT_EQ(GetAsKanaHankaku(0x30F4, hw), 2);  // ヴ -> ｳﾞ
  EXPECT_EQ(GetAsKanaHankaku(0x30FC, hw), 1);
  EXPECT_EQ(hw, u"\uFF70");
  EXPECT_EQ(GetAsKanaHankaku(0x30F5, hw), 0);  // small ka has no half-width form
  EXPECT_EQ(GetAsKanaHankaku(0x31F0, hw), 0);
  EXPECT_TRUE(hw.empty());

  EXPECT_TRUE(GetAsKanjiNumeral(0xFF17, out));
  EXPECT_EQ(out, u'七');
  EXPECT_TRUE(GetAsOldKanjiNumeral(u'2', out));
  EXPECT_EQ(out, u'弐');
  EXPECT_FALSE(GetAsOldKanjiNumeral(0xFF12, out));
}

TEST(UnicodeKana, RomanWidths) {
  struct {
    char16_t full, half;
  } pairs[] = {{0xFF01, u'!'}, {0xFF5E, u'~'}, {0x3000, u' '},  {0x300A, 0x00AB},
               {0x300B, 0x00BB}, {0x301D, 0x201C}, {0x301E, 0x201D}, {0x3003, 0x2033}};
  for (auto p : pairs) {
    char16_t out;
    ASSERT_TRUE(GetAsRomanHankaku(p.full, out));
    EXPECT_EQ(out, p.half);
    ASSERT_TRUE(GetAsRomanZenkaku(p.half, out));
    EXPECT_EQ(out, p.full);
  }
  const char16_t signs[] = {0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9};
  for (int i = 0; i < 7; ++i) {
    char16_t out;
    ASSERT_TRUE(GetAsRomanHankaku(static_cast<char16_t>(0xFFE0 + i), out));
    EXPECT_EQ(out, signs[i]);
  }
  char16_t out;
  EXPECT_TRUE(GetAsRomanHankaku(0x3008, out));
  EXPECT_EQ(out, u'<');
  EXPECT_FALSE(GetAsRomanHankaku(u'a', out));
  EXPECT_FALSE(GetAsRomanZenkaku(0x3042, out));
}

TEST(UnicodeAscii, ConvertToASCIITable) {
  struct {
    char16_t in, out;
  } cases[] = {
      {0xFF21, u'A'}, {0x3002, u'.'}, {0x2014, 0x2014}, {0x0085, 0x0085}, {0x2003, u' '},
      {0x00A0, u' '}, {0x00AD, u'-'}, {0x2010, u'-'}, {0x2011, u'-'}, {0x2212, u'-'},
      {0xFE63, u'-'}, {0x02BC, u'\''}, {0x2018, u'\''}, {0x2019, u'\''}, {0x02C6, u'^'},
      {0x02CB, u'`'}, {0x02CD, u'_'}, {0x02DC, u'~'}, {0x223C, u'~'}, {0x301C, u'~'},
      {0x060C, u','}, {0x3001, u','}, {0xFE50, u','}, {0xFE51, u','}, {0xFF64, u','},
      {0x061B, u';'}, {0xFE54, u';'}, {0x061F, u'?'}, {0xFE56, u'?'}, {0x066A, u'%'},
      {0xFE6A, u'%'}, {0x06D4, u'.'}, {0xFE52, u'.'}, {0xFF61, u'.'}, {0x201C, u'"'},
      {0x201D, u'"'}, {0x201E, u'"'}, {0x201F, u'"'}, {0x2039, u'<'}, {0x2329, u'<'},
      {0x3008, u'<'}, {0xFE64, u'<'}, {0x203A, u'>'}, {0x232A, u'>'}, {0x3009, u'>'},
      {0xFE65, u'>'}, {0x2044, u'/'}, {0x2215, u'/'}, {0x2217, u'*'}, {0xFE61, u'*'},
      {0x2223, u'|'}, {0xFE55, u':'}, {0xFE57, u'!'}, {0xFE59, u'('}, {0xFE5A, u')'},
      {0xFE5B, u'{'}, {0xFE5C, u'}'}, {0xFE5F, u'#'}, {0xFE60, u'&'}, {0xFE62, u'+'},
      {0xFE66, u'='}, {0xFE68, u'\\'}, {0xFE69, u'$'}, {0xFE6B, u'@'}, {0x3042, 0x3042},
  };
  for (auto c : cases) EXPECT_EQ(ConvertToASCII(c.in), c.out) << std::hex << int(c.in);
  EXPECT_EQ(NormalizeASCIIAlpha(0xFF41), u'A');
  EXPECT_EQ(NormalizeASCIIAlpha(u'z'), u'Z');
  EXPECT_EQ(NormalizeASCIIAlpha(0xFF11), 0xFF11);
}

TEST(UnicodeHelpers, NumbersAndHex) {
  EXPECT_EQ(GetNumericValue(u'7'), 7);
  EXPECT_EQ(GetNumericValue(0xFF19), 9);
  EXPECT_EQ(GetNumericValue(0x0661), -1);
  EXPECT_EQ(ScalarValue(0xD83D, 0xDE00), 0x1F600u);
  EXPECT_EQ(ScalarValue(0xD83D, u'a'), 0xD83Du);
  EXPECT_EQ(ScalarValue(u'a', 0xDE00), unsigned(u'a'));
  EXPECT_EQ(NybbleToHex(0x1C), 'C');
  EXPECT_EQ(NybbleToDecimal(0xC), '2');
  int v;
  EXPECT_TRUE(DecodeHexNybble(u'f', v));
  EXPECT_EQ(v, 15);
  EXPECT_FALSE(DecodeHexNybble(u'g', v));
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(IsVirama(0x094D));
  EXPECT_FALSE(IsVirama(0x0941));
}

// ---------------------------------------------------------------------------
// Breaks and graphemes.

TEST(UnicodeBreaks, WordBreakClasses) {
  struct {
    unsigned cp;
    int cls;
  } cases[] = {{0x30A2, 5}, {0x3042, 4}, {0x309B, 7}, {0x309C, 7}, {0x30FC, 6}, {0x4E00, 3},
               {u'a', 8},   {u'5', 2},   {u',', 0},   {0x0301, 1}, {0xAC00, 3}, {0xFF70, 6},
               {0xFF71, 5}, {0xFFA1, 3}, {0x2F00, 0}, {0x20000, 3}, {0x3005, 3}, {0x31F0, 5}};
  for (auto c : cases) EXPECT_EQ(GetWordBreakClass(c.cp), c.cls) << std::hex << c.cp;

  const char16_t text[] = {0xD840, 0xDC00, u'a', 0xDC00};
  EXPECT_EQ(GetWordBreakClassFwd(text, 4, 0), 3);  // U+20000
  EXPECT_EQ(GetWordBreakClassFwd(text, 4, 1), 3);
  EXPECT_EQ(GetWordBreakClassFwd(text, 4, 3), 8);  // after "a": the class of "a"
  EXPECT_EQ(GetWordBreakClassFwd(text + 1, 3, 0), 0);
  EXPECT_EQ(GetWordBreakClassRev(text + 1, 3, 0), 8);
  EXPECT_EQ(GetWordBreakClassFwd(text, 1, 0), 8);  // high surrogate at the end
}

TEST(UnicodeBreaks, KataHiraBreaks) {
  using W = WordBreakClass;
  EXPECT_FALSE(IsKataHiraBreak(W(4), W(7), W(4)));
  EXPECT_TRUE(IsKataHiraBreak(W(4), W(7), W(5)));
  EXPECT_FALSE(IsKataHiraBreak(W(6), W(7), W(5)));
  EXPECT_FALSE(IsKataHiraBreak(W(5), W(7), W(6)));
  EXPECT_TRUE(IsKataHiraBreak(W(8), W(7), W(8)));
  EXPECT_FALSE(IsKataHiraBreak(W(7), W(4), W(8)));
  EXPECT_TRUE(IsKataHiraBreak(W(7), W(8), W(8)));
  EXPECT_TRUE(IsKataHiraBreak(W(4), W(4), W(5)));
  EXPECT_FALSE(IsKataHiraBreak(W(5), W(4), W(5)));
}

TEST(UnicodeBreaks, LineBreaks) {
  bool pair = true;
  const char16_t t[] = {u'a', 0x2028, 0xD800, u'b', 0xD83D, 0xDE00, 0x000D};
  EXPECT_FALSE(IsLineBreakFwd(t, 7, 0, pair));
  EXPECT_FALSE(pair);
  EXPECT_TRUE(IsLineBreakFwd(t, 7, 1, pair));
  EXPECT_FALSE(IsLineBreakFwd(t, 7, 2, pair));
  EXPECT_TRUE(pair);
  EXPECT_FALSE(IsValueBreakFwd(t, 7, 4, pair));
  EXPECT_TRUE(pair);
  EXPECT_TRUE(IsValueBreakFwd(t, 7, 6, pair));
  EXPECT_FALSE(IsValueBreakFwd(t, 5, 4, pair));  // pair cut by the count
  EXPECT_TRUE(pair);
}

TEST(UnicodeGraphemes, BoundariesAndTruncation) {
  auto count = [](const std::u16string& s) { return CountGraphemes(s.begin(), s.end()); };
  EXPECT_EQ(count(u""), 0u);
  EXPECT_EQ(count(u"\r\n"), 1u);
  EXPECT_EQ(count(u"\n\r"), 2u);
  EXPECT_EQ(count(u"e\u0301"), 1u);
  EXPECT_EQ(count(u"\U0001F600x"), 2u);
  EXPECT_EQ(count(u"\u1100\u1161\u11A8\u1100"), 2u);  // LVT L
  EXPECT_EQ(count(u"\u0915\u094D\u0937"), 1u);        // virama joins a conjunct
  EXPECT_EQ(count(u"a\u200Db"), 3u);                  // format characters break

  unistring out;
  EXPECT_TRUE(TruncateGraphemes(out, u"abcdef", 3, kTruncate_Ellipsis));
  EXPECT_EQ(out, u"ab\u2026");
  EXPECT_TRUE(TruncateGraphemes(out, u"e\u0301e\u0301e\u0301", 2, kTruncate_Plain));
  EXPECT_EQ(out, u"e\u0301e\u0301");
  EXPECT_FALSE(TruncateGraphemes(out, u"abc", 3, kTruncate_Ellipsis));
  EXPECT_EQ(out, u"abc");
  EXPECT_TRUE(TruncateGraphemes(out, u"abc", 0, kTruncate_Plain));
  EXPECT_TRUE(out.empty());
  // Fits in that many graphemes but not units: the ellipsis still comes.
  EXPECT_TRUE(TruncateGraphemes(out, u"e\u0301", 1, kTruncate_Ellipsis));
  EXPECT_EQ(out, u"\u2026");
}

// ---------------------------------------------------------------------------
// Hashing decomposition and sort weights.

TEST(UnicodeHash, DecomposesWithEngineDepartures) {
  auto hd = [](const std::u16string& in, bool space = false) {
    unistring out;
    HashDecompose(out, in, space);
    return std::u16string(out);
  };
  EXPECT_EQ(hd(u"\u00E9"), u"e\u0301");
  EXPECT_EQ(hd(u"\u03AC"), u"\u03B1\u030D");  // tonos hashes as U+030D
  EXPECT_EQ(hd(u"\u04D4"), u"\u00C6");
  EXPECT_EQ(hd(u"\u04D8"), u"\u018F");
  EXPECT_EQ(hd(u"\u0310"), u"\u0306\u0307");
  EXPECT_EQ(hd(u"\u01E0"), u"A\u0307\u0304");
  EXPECT_EQ(hd(u"\u1E69"), u"s\u0323\u0307");  // recursive, dot below first
  EXPECT_EQ(hd(u"a\u0301\u0323"), u"a\u0323\u0301");  // canonical order
  EXPECT_EQ(hd(u"\u30AC"), u"\u30AB\u3099");
  EXPECT_EQ(hd(u"\uAC00"), u"\uAC00");   // Hangul is not in the hash blocks
  EXPECT_EQ(hd(u"\u0301a", true), u" \u0301a");
  EXPECT_EQ(hd(u"\u0301a", false), u"\u0301a");
  unistring out(u"kept");
  HashDecompose(out, u"", false);
  EXPECT_TRUE(out.empty());
}

TEST(UnicodeSort, BaseWeightsFromDefaultTable) {
  const BaseSortWeight* a = GetBaseSortWeight(u'a');
  EXPECT_EQ(a->Primary(), 0x120F);
  EXPECT_EQ(a->Secondary(), 0x0020);
  EXPECT_EQ(a->Tertiary(), 2);
  EXPECT_FALSE(a->IsVariable());
  EXPECT_EQ(a->word2, unsigned(u'a'));
  EXPECT_EQ(GetBaseSortWeight(u'A')->Tertiary(), 8);
  EXPECT_TRUE(GetBaseSortWeight(u' ')->IsVariable());

  unsigned short n;
  const BaseSortWeight* e = GetCompSortWeights(n, 0x00E9);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(e[0].Primary(), GetBaseSortWeight(u'e')->Primary());
  EXPECT_EQ(e[1].Primary(), 0);
  EXPECT_EQ(e[1].Secondary(), 0x0032);

  const BaseSortWeight* compat = GetCompSortWeights(n, 0xF900);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(compat[0].word2, 0x8C48u);  // its canonical ideograph

  EXPECT_EQ(GetCompSortWeights(n, 0x0378), &gBogusSortWeight);  // unassigned
  EXPECT_EQ(n, 0);
  EXPECT_EQ(GetBaseSortWeight(0x30000), &gBogusSortWeight);
  EXPECT_EQ(gBogusSortWeight.word0, 0xFFFF0000u);
  EXPECT_EQ(gBogusSortWeight.word1, 0xFFFFFFFFu);
  EXPECT_EQ(gBogusSortWeight.word2, 0x0000FFFFu);
}

// ---------------------------------------------------------------------------
// Text helpers.

TEST(UnicodeText, StripAndCheck) {
  EXPECT_EQ(ASCIIAlphaNumeric(u"abc123").code, 0);
  EXPECT_EQ(ASCIIAlphaNumeric(u"").code, 0);
  EXPECT_EQ(ASCIIAlphaNumeric(u"ab c").code, 19);
  EXPECT_EQ(ASCIIAlphaNumeric(u"\uFF21").code, 19);

  unistring s(u"xxaxbxx");
  StripCharacter(s, u'x');
  EXPECT_EQ(s, u"ab");
  s = u"xxaxx";
  StripLeadingCharacter(s, u'x');
  EXPECT_EQ(s, u"axx");
  StripTrailingCharacter(s, u'x');
  EXPECT_EQ(s, u"a");
  s = u" \u00A0\u3000a b\u3000 ";
  EXPECT_TRUE(IsLeadingTrailingSpace(s, false));
  StripLeadingSpaces(s);
  StripTrailingSpaces(s);
  EXPECT_EQ(s, u"a b");
  EXPECT_FALSE(IsLeadingTrailingSpace(unistring(), true));
  EXPECT_TRUE(IsLeadingTrailingCharacter(s, u'b', true));
  EXPECT_FALSE(IsLeadingTrailingCharacter(s, u'b', false));

  s = u"\"quoted\"";
  StripQuotations(s);
  EXPECT_EQ(s, u"quoted");
  s = u"\"";
  StripQuotations(s);
  EXPECT_EQ(s, u"");
  s = u"\"half";
  StripQuotations(s);
  EXPECT_EQ(s, u"\"half");
}

TEST(UnicodeText, ReplaceAllNewLines) {
  unistring s(u"a\rb\nc\r\nd");
  EXPECT_EQ(ReplaceAllNewLines(s, 0), 2);
  EXPECT_EQ(s, u"a\r\nb\r\nc\r\nd");
  s = u"a\rb\nc\r\nd\u2029";
  EXPECT_EQ(ReplaceAllNewLines(s, u'\r'), 3);
  EXPECT_EQ(s, u"a\rb\rc\rd\r");
  s = u"a\nb";
  EXPECT_EQ(ReplaceAllNewLines(s, 0xFFFF), 0);
  EXPECT_EQ(s, u"a\nb");
}

TEST(UnicodeText, ParamText) {
  unistring t(u"File \u007F1 of \u007F0");
  EXPECT_TRUE(ParamText(t, u"A", u"B", u"", u""));
  EXPECT_EQ(t, u"File B of A");
  t = u"\uE0050-\uE0051";
  EXPECT_TRUE(ParamText(t, u"x\uE0050", u"y", u"", u""));
  EXPECT_EQ(t, u"x\uE0050-y");
  t = u"plain";
  EXPECT_FALSE(ParamText(t, u"a", u"b", u"c", u"d"));
  EXPECT_EQ(t, u"plain");
  t = u"\uE0059";
  EXPECT_FALSE(ParamText(t, u"a", u"b", u"c", u"d"));
}

TEST(UnicodeCStrings, Helpers) {
  const char16_t* s = u"hello";
  EXPECT_EQ(StringLength(s), 5u);
  char16_t buf[8] = {u'z', u'z', u'z', u'z', u'z', u'z', u'z', u'z'};
  StringCopy(buf, u"ab", 5);
  EXPECT_EQ(buf[2], 0);
  buf[2] = u'z';
  StringCopy(buf, u"abc", 2);
  EXPECT_EQ(buf[2], u'z');  // no terminator when n units were copied
  StringCopy(buf, s);
  EXPECT_EQ(StringCompare(buf, s), 0);
  EXPECT_EQ(StringCompare(u"a", u"b"), -1);
  EXPECT_EQ(StringCompare(u"\uFFFF", u"a"), 1);
  EXPECT_EQ(StringCompare(u"abX", u"abY", 2), 0);
  EXPECT_EQ(StringCaseCompare(u"HeLLo", s), 0);
  EXPECT_EQ(StringCaseCompare(u"abc", u"ABD", 2), 0);
  EXPECT_EQ(StringCaseCompare(nullptr, s), 0);
  EXPECT_EQ(StringChar(s, u'l'), s + 2);
  EXPECT_EQ(StringRChar(s, u'l'), s + 3);
  EXPECT_EQ(StringChar(s, 0), s + 5);
  EXPECT_EQ(StringChar(s, u'x'), nullptr);
  EXPECT_EQ(StringCharN(s, u'o', 4), nullptr);
  EXPECT_EQ(StringFind(s, u"ll"), s + 2);
  EXPECT_EQ(StringFind(s, u""), nullptr);
  EXPECT_EQ(StringFind(nullptr, u"a"), nullptr);
  EXPECT_TRUE(IsEndOfLine(s, 4, 0));
  EXPECT_FALSE(IsEndOfLine(s, 3, 0));
}

TEST(UnicodeCStrings, NumberReadersSaturateExactly) {
  auto u32 = [](const std::u16string& s) { return StringToUnsignedLong(s.data(), unsigned(s.size())); };
  auto i32 = [](const std::u16string& s) { return StringToLong(s.data(), unsigned(s.size())); };
  auto i64 = [](const std::u16string& s) { return StringToLongLong(s.data(), unsigned(s.size())); };
  EXPECT_EQ(u32(u"1a2\uFF13"), 123u);
  EXPECT_EQ(u32(u"4294967295"), 4294967295u);
  EXPECT_EQ(u32(u"4294967291"), 4294967291u);  // representable: not saturated
  EXPECT_EQ(u32(u"4294967255"), 4294967255u);
  EXPECT_EQ(u32(u"4294967296"), 4294967295u);
  EXPECT_EQ(u32(u"99999999999"), 4294967295u);
  EXPECT_EQ(i32(u"-123"), -123);
  EXPECT_EQ(i32(u"2147483647"), 2147483647);
  EXPECT_EQ(i32(u"2147483648"), 2147483647);
  EXPECT_EQ(i32(u"-2147483648"), -2147483647);
  EXPECT_EQ(i32(u"-"), 0);
  EXPECT_EQ(i32(u"1-2"), 12);
  EXPECT_EQ(i64(u"9223372036854775807"), 9223372036854775807ll);
  EXPECT_EQ(i64(u"9223372036854775756"), 9223372036854775756ll);
  EXPECT_EQ(i64(u"-99999999999999999999"), -9223372036854775807ll);
  EXPECT_EQ(StringToLong(u"55", 0), 0);
}

}  // namespace
}  // namespace Unicode_test
}  // namespace Unicode

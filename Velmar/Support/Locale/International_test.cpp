#include "Velmar/Support/Locale/International.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace International_test {
namespace {

unistring U(const char16_t* s) { return unistring(std::u16string(s)); }

class Plain : public International {
 public:
  int32_t GetCountryCode() const override { return 3; }
};

const International& Standard() {
  return Locale::FixedInternationals(Locale::kType_UnicodeStandard3);
}
const International& Raw() { return Locale::FixedInternationals(Locale::kType_UnicodeRaw); }

// One character per code unit: 'B' break, 'b' word begin, 'e' word end,
// 'x' both begin and end, '.' inside a word.
std::string WordMap(const International& intl, const std::u16string& text) {
  std::string out;
  const uint32_t n = static_cast<uint32_t>(text.size());
  for (uint32_t i = 0; i < n; ++i) {
    const bool br = intl.IsWordBreak(text.data(), n, i);
    const bool b = intl.IsWordBegin(text.data(), n, i);
    const bool e = intl.IsWordEnd(text.data(), n, i);
    out.push_back(br ? 'B' : (b && e) ? 'x' : b ? 'b' : e ? 'e' : '.');
  }
  return out;
}

TEST(InternationalDefaults, NamesWrapModuloTheirCount) {
  const Plain p;
  EXPECT_EQ(p.GetDayName(1), U(u"Sunday"));
  EXPECT_EQ(p.GetDayName(8), U(u"Sunday"));
  EXPECT_EQ(p.GetDayName(0), U(u"Saturday"));
  EXPECT_EQ(p.GetAbbreviatedDayName(-5), U(u"Mon"));
  EXPECT_EQ(p.GetMonthName(13), U(u"January"));
  EXPECT_EQ(p.GetAbbreviatedMonthName(9), U(u"Sep"));
  EXPECT_EQ(p.GetQuarterName(3), U(u"3rd Quarter"));
  EXPECT_EQ(p.GetAbbreviatedQuarterName(5), U(u"Q1"));
  EXPECT_EQ(p.GetDateElementSeparator(3), U(u", "));
  EXPECT_EQ(p.GetDateElementSeparator(5), U(u""));
  const International::DateElement elements[4] = {p.GetDateElement(0), p.GetDateElement(1),
                                                  p.GetDateElement(2), p.GetDateElement(7)};
  EXPECT_EQ(elements[0], 3);
  EXPECT_EQ(elements[1], 4);
  EXPECT_EQ(elements[2], 1);
  EXPECT_EQ(elements[3], 3);
  EXPECT_EQ(p.GetAMString(), U(u" AM"));
  EXPECT_EQ(p.GetLeadingSmartQuote(), 0x201C);
  EXPECT_EQ(p.GetCurrencySymbol(), U(u"$"));
}

TEST(InternationalDefaults, StringsOfOrdersAndElements) {
  const char16_t* orders[] = {u"MDY", u"DMY", u"YMD", u"MYD", u"DYM", u"YDM", u"???", u"???"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(International::DateOrderToString(static_cast<International::DateOrder>(i - (i == 7 ? 8 : 0))),
              U(orders[i]))
        << i;
  }
  const char16_t* elements[] = {u"???", u"D#",    u"D-$",    u"D$",      u"M#",          u"M-$",
                                u"M$",  u"YY#",   u"YYYY#",  u"Q-",      u"Q",           u"Q(A)",
                                u"1/2Y", u"ReignY", u"ReignY-", u"AlphaReignY", u"D$(A)", u"D-$(A)",
                                u"???"};
  for (int i = 0; i <= 18; ++i) {
    EXPECT_EQ(International::DateElementToString(static_cast<International::DateElement>(i)),
              U(elements[i]))
        << i;
  }
}

TEST(InternationalDefaults, LevelMasks) {
  struct Row {
    const International* intl;
    bool matching;
    int32_t count;
    uint32_t mask;
  };
  const Plain p;
  const Row rows[] = {
      {&p, false, 0, 0x3},          {&p, true, 0, 0x1},           {&p, true, 3, 0x7},
      {&p, false, 6, 0x3F},         {&Standard(), true, 0, 0x3},  {&Standard(), false, 0, 0x3},
      {&Standard(), true, 1, 0x1},  {&Raw(), false, 3, 0x0},
  };
  for (const Row& r : rows) {
    uint32_t mask = 99, reversal = 99;
    r.intl->LevelCountAndReversal(r.matching, r.count, mask, reversal);
    EXPECT_EQ(mask, r.mask) << r.intl->GetCountryCode() << " " << r.matching << " " << r.count;
    EXPECT_EQ(reversal, 0u);
  }
}

TEST(InternationalDefaults, FirstDayOfWeekAndEquivalence) {
  class Monday : public International {
   public:
    int32_t GetCountryCode() const override { return 3; }
    unistring GetDayName(int32_t) const override { return U(u"Montag"); }
  };
  EXPECT_EQ(Plain().GetFirstDayOfWeek(), 1);
  EXPECT_EQ(Monday().GetFirstDayOfWeek(), 2);

  // Separators, order and markers: "," "." ":" "0" + MDY, " AM", " PM",
  // lower-cased; the no-break space counts as a space.
  EXPECT_EQ(Plain().GetEquivalenceString(), U(u",.:0 am pm"));
  class NoBreak : public International {
   public:
    int32_t GetCountryCode() const override { return 3; }
    char16_t GetThousandsSeparator() const override { return 0x00A0; }
    DateOrder GetDateOrder() const override { return kDateOrder_YMD; }
  };
  EXPECT_EQ(NoBreak().GetEquivalenceString(), U(u" .:2 am pm"));
  EXPECT_TRUE(Plain().Equivalent(Monday()));
  EXPECT_FALSE(Plain().Equivalent(NoBreak()));
  EXPECT_FALSE(Standard().Equivalent(Raw()));
}

TEST(InternationalWords, BreaksBeginsAndEnds) {
  struct Row {
    const char16_t* text;
    const char* map;
  };
  const Row rows[] = {
      // An apostrophe between two letters joins them; a space breaks.
      {u"don't go", "b...eBbe"},
      // A point or colon between digits joins; a point before a space breaks.
      {u"3.14 12:30", "b..eBb...e"},
      {u"3. x", "xBBx"},
      // A letter after a digit continues the token; a kanji begins a word.
      {u"1st", "b.e"},
      {u"1\u6F22", "xx"},
      // A prolonged sound mark after katakana continues the word.
      {u"\u30AB\u30FC\u30C9", "b.e"},
      // Hiragana then katakana: two words.
      {u"\u3072\u30AB", "xx"},
      // A leading or trailing separator is always a break.
      {u".a.", "BxB"},
  };
  const Plain p;
  for (const Row& r : rows) EXPECT_EQ(WordMap(p, r.text), r.map) << std::string(r.map);
}

TEST(InternationalWords, SurrogatesAndSearch) {
  const Plain p;
  // A text that starts with a low surrogate: a word begins at 0.
  const std::u16string lone = u"\xDC00" u"a";
  EXPECT_TRUE(p.IsWordBegin(lone.data(), 2, 0) || p.IsWordBreak(lone.data(), 2, 0));

  // A supplementary letter (U+10400) inside a word: the end index is its
  // last unit.
  const std::u16string sup = u"a\xD801\xDC00 b";
  uint32_t out = 0;
  ASSERT_TRUE(p.FindNextWordEnd(sup.data(), 5, 0, out));
  EXPECT_EQ(out, 2u);
  ASSERT_TRUE(p.FindPrevWordEnd(sup.data(), 5, 2, out));
  EXPECT_EQ(out, 2u);

  const std::u16string t = u"alpha beta";
  const uint32_t n = 10;
  struct Row {
    int which;  // 0 next begin, 1 next end, 2 prev begin, 3 prev end
    uint32_t start;
    bool found;
    uint32_t at;
  };
  const Row rows[] = {
      {0, 0, true, 0}, {0, 1, true, 6}, {0, 7, false, 0},  {1, 0, true, 4}, {1, 5, true, 9},
      {2, 8, true, 6}, {2, 4, true, 0}, {3, 8, true, 4},   {3, 3, false, 0},
      {2, 0xFFFFFFFF, false, 0},        {3, 0xFFFFFFFF, false, 0},
  };
  for (const Row& r : rows) {
    uint32_t at = 12345;
    bool found = false;
    switch (r.which) {
      case 0: found = p.FindNextWordBegin(t.data(), n, r.start, at); break;
      case 1: found = p.FindNextWordEnd(t.data(), n, r.start, at); break;
      case 2: found = p.FindPrevWordBegin(t.data(), n, r.start, at); break;
      default: found = p.FindPrevWordEnd(t.data(), n, r.start, at); break;
    }
    EXPECT_EQ(found, r.found) << r.which << " " << r.start;
    if (r.found) {
      EXPECT_EQ(at, r.at) << r.which << " " << r.start;
    }
  }
}

TEST(InternationalWords, ExceptionsAndRawBreaks) {
  const Plain p;
  EXPECT_TRUE(p.IsNumericWordBreakException(u'.'));
  EXPECT_TRUE(p.IsNumericWordBreakException(0xFF0E));  // full-width point
  EXPECT_TRUE(p.IsNumericWordBreakException(u'-'));
  EXPECT_TRUE(p.IsNumericWordBreakException(u'/'));
  EXPECT_FALSE(p.IsNumericWordBreakException(0x3001));
  EXPECT_FALSE(p.IsNumericWordBreakException(0xFF64));
  EXPECT_FALSE(p.IsNumericWordBreakException(u';'));
  for (char16_t c : {u'\'', u'.', char16_t(0x2019), char16_t(0xFF07)}) {
    EXPECT_TRUE(p.IsAlphabeticWordBreakException(c)) << int(c);
  }
  EXPECT_FALSE(p.IsAlphabeticWordBreakException(u','));

  // The raw conventions split only at spaces and line ends; a tab and
  // punctuation stay inside the word.
  EXPECT_EQ(WordMap(Raw(), u"a,b\tc d\u3000e\nf"), "b...eBxBxBx");
}

TEST(InternationalDefaults, RawAndStandardConventions) {
  const International& raw = Raw();
  EXPECT_EQ(raw.GetDateOrder(), International::kDateOrder_YMD);
  EXPECT_EQ(raw.GetThousandsSeparator(), 0);
  EXPECT_FALSE(raw.AMPMFormat());
  EXPECT_TRUE(raw.MustUseDateSeparator());
  EXPECT_TRUE(raw.MustUseSeconds());
  EXPECT_EQ(raw.GetDateSeparator(), u'-');
  EXPECT_EQ(Standard().GetCountryCode(), 3);
  EXPECT_EQ(Standard().GetDateSeparator(), u'/');
}

}  // namespace
}  // namespace International_test
}  // namespace Velmar

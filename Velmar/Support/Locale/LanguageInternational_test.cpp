// Per-language conventions: the values of the class tables, the sharing
// between related classes, and index wrapping.
#include "Velmar/Support/Locale/LanguageInternational.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace LanguageInternational_test {
namespace {

const International& Intl(int32_t type) {
  const International* intl = Locale::LanguageInternational(static_cast<Locale::Type>(type));
  EXPECT_NE(intl, nullptr) << type;
  return *intl;
}

TEST(LanguageInternationalTest, EveryLanguageTypeHasItsClass) {
  const int32_t typed[] = {4,  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                           33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                           51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 67, 76};
  for (int32_t t : typed) {
    const International* intl = Locale::LanguageInternational(static_cast<Locale::Type>(t));
    ASSERT_NE(intl, nullptr) << t;
    EXPECT_EQ(intl->GetCountryCode(), t);
    // One object per type.
    EXPECT_EQ(intl, Locale::LanguageInternational(static_cast<Locale::Type>(t)));
  }
  for (int32_t t : {0, 1, 2, 3, 5, 15, 66, 68, 75, 77, -1}) {
    EXPECT_EQ(Locale::LanguageInternational(static_cast<Locale::Type>(t)), nullptr) << t;
  }
}

struct ConventionRow {
  int32_t type;
  int order;
  char16_t dateSep, timeSep, generalSep, decimal, thousands;
  const char16_t* currency;
  bool leading, metric, numLeadingZero;
  int elements[4];
  const char16_t* separators[5];
  bool hour0, day0, month0, ampm;
  const char16_t* am;
  const char16_t* pm;
  bool suffix;
};

TEST(LanguageInternationalTest, ConventionTables) {
  const ConventionRow rows[] = {
      {21, 0, u'/', u':', u',', u'.', u',', u"$", true, false, true, {3, 4, 1, 3},
       {u"", u" ", u" ", u", ", u""}, true, true, true, true, u" AM", u" PM", true},
      {49, 1, u'/', u':', u';', u',', 0x00A0, u"AED", false, true, true, {1, 6, 8, 1},
       {u"", u" ", u" ", u" ", u""}, true, true, true, false, u"", u"", true},
      {18, 1, u'.', u':', u';', u',', 0x00A0, u"Kč", false, true, true, {1, 6, 8, 1},
       {u"", u". ", u" ", u"", u""}, false, false, false, false, u" dop.", u" odp.", true},
      {45, 2, u'/', u':', u',', u'.', u',', u"\uA3A4", true, true, false, {8, 4, 1, 0},
       {u"", u"年", u"月", u"日", u""}, false, false, false, false, u" 上午", u" 下午", true},
      {46, 2, u'/', u':', u',', u'.', u',', u"NT$", true, true, true, {8, 4, 1, 0},
       {u"", u"年", u"月", u"日", u""}, true, false, false, true, u" 上午", u" 下午", true},
      {25, 1, u'.', u':', u';', u',', u'.', u"€", false, true, true, {3, 1, 6, 3},
       {u"", u", ", u". ", u" ", u""}, true, true, true, false, u"", u"", true},
      {28, 2, u'.', u':', u';', u',', 0x00A0, u"Ft", false, true, true, {8, 6, 1, 8},
       {u"", u". ", u" ", u".", u""}, false, true, true, false, u" de.", u" du.", true},
      {30, 1, u'/', u'.', u';', u',', u'.', u"€", true, true, true, {3, 1, 6, 3},
       {u"", u" ", u" ", u" ", u""}, false, true, true, false, u"", u"", true},
      {31, 2, u'/', u':', u',', u'.', u',', u"¥", true, true, true, {8, 4, 1, 8},
       {u"", u"年", u"月", u"日", u""}, false, true, true, false, u" 午前", u" 午後", true},
      {76, 2, u'-', u':', u',', u'.', u',', u"₩", true, true, false, {8, 4, 1, 0},
       {u"", u"년", u"월", u"일", u""}, false, false, false, true, u" 오전", u" 오후", false},
      {47, 1, u'/', u':', u';', u'.', u',', u"₪", false, true, true, {3, 1, 6, 3},
       {u"", u" ", u" ", u" ", u""}, true, true, true, true, u"\u05DC\u05E4\u05D4\"\u05E6",
       u"\u05D0\u05D7\u05D4\"\u05E6", true},
      {41, 2, u'-', u':', u';', u',', 0x00A0, u"kr", false, true, true, {1, 6, 8, 1},
       {u"den ", u" ", u" ", u"", u""}, true, true, true, false, u"", u"", true},
      {44, 1, u'.', u':', u';', u',', 0x00A0, u"грн.", false, true, true, {1, 6, 8, 1},
       {u"", u" ", u" ", u" р.", u""}, false, true, true, false, u"", u"", true},
      {34, 1, u'-', u':', u';', u',', u'.', u"€", false, true, true, {3, 1, 6, 3},
       {u"", u", ", u" de ", u" de ", u""}, false, true, true, false, u"", u"", true},
      {62, 2, u'-', u':', u';', u'.', u',', u"௹", true, true, true, {8, 6, 1, 8},
       {u"", u" ", u" ", u"", u""}, true, true, true, true, u"காலை", u"மாலை", true},
      // Languages with only a tailoring keep the base conventions.
      {57, 0, u'/', u':', u',', u'.', u',', u"$", true, false, true, {3, 4, 1, 3},
       {u"", u" ", u" ", u", ", u""}, true, true, true, true, u" AM", u" PM", true},
      {4, 0, u'/', u':', u',', u'.', u',', u"$", true, false, true, {3, 4, 1, 3},
       {u"", u" ", u" ", u", ", u""}, true, true, true, true, u" AM", u" PM", true},
  };
  for (const ConventionRow& r : rows) {
    SCOPED_TRACE(r.type);
    const International& i = Intl(r.type);
    EXPECT_EQ(i.GetDateOrder(), r.order);
    EXPECT_EQ(i.GetDateSeparator(), r.dateSep);
    EXPECT_EQ(i.GetTimeSeparator(), r.timeSep);
    EXPECT_EQ(i.GetGeneralSeparator(), r.generalSep);
    EXPECT_EQ(i.GetDecimalPoint(), r.decimal);
    EXPECT_EQ(i.GetThousandsSeparator(), r.thousands);
    EXPECT_EQ(i.GetCurrencySymbol(), unistring(r.currency));
    EXPECT_EQ(i.IsCurrencyLeading(), r.leading);
    EXPECT_EQ(i.Metric(), r.metric);
    EXPECT_EQ(i.NumLeadingZero(), r.numLeadingZero);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(i.GetDateElement(k), r.elements[k]) << k;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(i.GetDateElementSeparator(k), unistring(r.separators[k])) << k;
    EXPECT_EQ(i.HourLeadingZero(), r.hour0);
    EXPECT_EQ(i.DayLeadingZero(), r.day0);
    EXPECT_EQ(i.MonthLeadingZero(), r.month0);
    EXPECT_TRUE(i.ShowCentury());
    EXPECT_EQ(i.AMPMFormat(), r.ampm);
    EXPECT_EQ(i.GetAMString(), unistring(r.am));
    EXPECT_EQ(i.GetPMString(), unistring(r.pm));
    EXPECT_EQ(i.IsAMPMSuffix(), r.suffix);
    EXPECT_TRUE(i.Get24HrString().empty());
    EXPECT_EQ(i.GetLeadingSmartQuote(), 0x201C);
    EXPECT_EQ(i.GetTrailingSmartQuote(), 0x201D);
    EXPECT_FALSE(i.MustUseDateSeparator());
    EXPECT_FALSE(i.MustUseSeconds());
  }
}

TEST(LanguageInternationalTest, NamesAndIndexWrapping) {
  const International& deu = Intl(25);
  EXPECT_EQ(deu.GetDayName(1), unistring(u"Sonntag"));
  EXPECT_EQ(deu.GetDayName(8), unistring(u"Sonntag"));
  EXPECT_EQ(deu.GetAbbreviatedDayName(3), unistring(u"Di"));
  EXPECT_EQ(deu.GetMonthName(13), unistring(u"Januar"));
  EXPECT_EQ(deu.GetAbbreviatedMonthName(3), unistring(u"Mrz"));
  EXPECT_EQ(deu.GetQuarterName(4), unistring(u"4. Quartal"));
  EXPECT_EQ(deu.GetAbbreviatedQuarterName(1), unistring(u"Q1"));
  EXPECT_EQ(deu.GetDateElement(4), deu.GetDateElement(0));
  EXPECT_EQ(deu.GetDateElementSeparator(5), deu.GetDateElementSeparator(0));
  // Out-of-range indexes of any sign stay inside the lists.
  EXPECT_EQ(deu.GetDayName(0), unistring(u"Samstag"));
  EXPECT_EQ(deu.GetMonthName(-11), unistring(u"Januar"));
  EXPECT_EQ(deu.GetDateElement(-1), deu.GetDateElement(3));

  const International& fra = Intl(24);
  EXPECT_EQ(fra.GetAbbreviatedMonthName(2), unistring(u"févr."));
  EXPECT_EQ(fra.GetQuarterName(2), unistring(u"2ème trimestre"));
  EXPECT_EQ(fra.GetAbbreviatedQuarterName(3), unistring(u"T3"));
  const International& jpn = Intl(31);
  EXPECT_EQ(jpn.GetDayName(7), unistring(u"土曜日"));
  EXPECT_EQ(jpn.GetAbbreviatedMonthName(12), unistring(u"12月"));
  EXPECT_EQ(jpn.GetQuarterName(1), unistring(u"1st Quarter"));
  const International& kor = Intl(76);
  EXPECT_EQ(kor.GetQuarterName(2), unistring(u"2분기"));
  EXPECT_EQ(kor.GetAbbreviatedQuarterName(2), unistring(u"2분기"));
  EXPECT_EQ(kor.GetAbbreviatedMonthName(5), unistring(u"5월"));
  const International& chi = Intl(45);
  EXPECT_EQ(chi.GetAbbreviatedDayName(2), chi.GetDayName(2));
  EXPECT_EQ(chi.GetAbbreviatedMonthName(11), chi.GetMonthName(11));
  EXPECT_EQ(Intl(18).GetAbbreviatedMonthName(9), unistring(u"IX"));
  EXPECT_EQ(Intl(37).GetAbbreviatedMonthName(12), unistring(u"XII"));
  EXPECT_EQ(Intl(49).GetAbbreviatedMonthName(4), Intl(49).GetMonthName(4));
  EXPECT_EQ(Intl(57).GetDayName(1), unistring(u"Sunday"));
}

TEST(LanguageInternationalTest, RelatedClassesShareConventions) {
  auto same = [](const International& a, const International& b) {
    EXPECT_EQ(a.GetDateOrder(), b.GetDateOrder());
    EXPECT_EQ(a.GetDecimalPoint(), b.GetDecimalPoint());
    EXPECT_EQ(a.GetThousandsSeparator(), b.GetThousandsSeparator());
    EXPECT_EQ(a.GetCurrencySymbol(), b.GetCurrencySymbol());
    EXPECT_EQ(a.GetAMString(), b.GetAMString());
    for (int d = 1; d <= 7; ++d) EXPECT_EQ(a.GetDayName(d), b.GetDayName(d));
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(a.GetAbbreviatedMonthName(m), b.GetAbbreviatedMonthName(m));
    for (int q = 1; q <= 4; ++q) EXPECT_EQ(a.GetQuarterName(q), b.GetQuarterName(q));
  };
  const std::pair<int32_t, int32_t> pairs[] = {{25, 26}, {41, 42}, {22, 23}, {55, 36},
                                               {53, 36}, {58, 27}, {67, 63}, {40, 39}};
  for (auto [a, b] : pairs) {
    SCOPED_TRACE(::testing::Message() << a << " and " << b);
    same(Intl(a), Intl(b));
  }
  EXPECT_EQ(Intl(55).GetCurrencySymbol(), unistring(u"р."));
  EXPECT_EQ(Intl(53).GetMonthName(1), unistring(u"января"));
}

TEST(LanguageInternationalTest, FirstDayOfWeek) {
  for (int32_t t : {21, 50, 54, 48, 51, 52, 57, 56, 4, 31}) EXPECT_EQ(Intl(t).GetFirstDayOfWeek(), 1) << t;
  EXPECT_EQ(Intl(49).GetFirstDayOfWeek(), 7);
  for (int32_t t : {16, 17, 18, 25, 27, 41, 45, 76, 36, 62}) EXPECT_EQ(Intl(t).GetFirstDayOfWeek(), 2) << t;
}

TEST(LanguageInternationalTest, WordBreakExceptionsAndLevels) {
  for (int32_t t : {30, 24}) {
    EXPECT_FALSE(Intl(t).IsAlphabeticWordBreakException(u'\'')) << t;
    EXPECT_FALSE(Intl(t).IsAlphabeticWordBreakException(0x2019)) << t;
    EXPECT_TRUE(Intl(t).IsAlphabeticWordBreakException(u'.')) << t;
    EXPECT_FALSE(Intl(t).IsAlphabeticWordBreakException(0x00B7)) << t;
  }
  EXPECT_TRUE(Intl(16).IsAlphabeticWordBreakException(0x00B7));
  EXPECT_FALSE(Intl(16).IsAlphabeticWordBreakException(u'\''));
  EXPECT_TRUE(Intl(21).IsAlphabeticWordBreakException(u'\''));

  struct Case {
    int32_t type;
    bool matching;
    int32_t levels;
    uint32_t mask, reversal;
  } cases[] = {{21, false, 0, 3, 0}, {21, true, 0, 1, 0},  {21, false, 4, 15, 0},
               {24, false, 0, 3, 2}, {24, true, 0, 1, 2},  {4, false, 0, 7, 0},
               {4, true, 0, 1, 0},   {4, false, 2, 3, 0},  {31, false, 0, 63, 0},
               {31, true, 0, 1, 0},  {31, false, 3, 7, 0}};
  for (const Case& c : cases) {
    uint32_t mask = 99, reversal = 99;
    Intl(c.type).LevelCountAndReversal(c.matching, c.levels, mask, reversal);
    EXPECT_EQ(mask, c.mask) << c.type << " " << c.matching << " " << c.levels;
    EXPECT_EQ(reversal, c.reversal) << c.type;
  }
}

}  // namespace
}  // namespace LanguageInternational_test
}  // namespace Velmar

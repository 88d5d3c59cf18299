#include "Velmar/Support/Locale/ICUDateTimeConverter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Locale/System_International.h"
#include "platform/Locale/LocaleServices.h"

namespace Velmar {
namespace ICUDateTimeConverter_test {
namespace {

using Platform::DateFormatStyle;
using Platform::NumberFormatStyle;

unistring U(const char16_t* s) { return unistring(std::u16string(s)); }

// Elements as "kind/basic/row" and separators joined by '|'.
std::string Describe(const char16_t* pattern) {
  const unistring p = U(pattern);
  const ICUDateTimeConverter c(p);
  std::string out;
  for (int32_t i = 0; i < c.ElementCount(); ++i) {
    International::DateElement kind = International::kDateElement_None;
    BasicElementType basic = kBasicElement_None;
    c.GetDateElement(kind, i);
    c.GetBasicDateElement(basic, i);
    out += std::to_string(kind) + "/" + std::to_string(basic) + "/" +
           std::to_string(c.GetTableNumber(i)) + " ";
  }
  for (int32_t i = 0; i <= c.ElementCount() && i < ICUDateTimeConverter::kMaxSeparators; ++i) {
    unistring sep;
    c.GetSeparator(sep, i);
    std::string narrow;
    sep.ConvertToStdString(narrow, Unicode::kEncoding_UTF8);
    out += "|" + narrow;
  }
  return out;
}

TEST(DatePatternTable, Patterns) {
  struct Row {
    const char16_t* pattern;
    const char* described;
  };
  const Row rows[] = {
      // weekday name, month name, day, four-digit year; no trailing text.
      {u"EEEE, MMMM d, y", "3/14/30 6/2/9 1/2/14 8/2/8 ||, | |, |"},
      // A quoted literal and a point at the end: the trailing separator is
      // " г" without the final point.
      {u"d. MMMM y 'г'.", "1/2/14 6/2/9 8/2/8 ||. | | г"},
      {u"M/d/yy", "4/2/12 1/2/14 7/2/7 ||/|/|"},
      {u"y/MM/dd", "8/2/8 4/2/11 1/2/13 ||/|/|"},
      {u"h:mm:ss a", "0/6/22 0/6/23 0/6/25 0/10/39 ||:|:| |"},
      {u"HH:mm", "0/6/17 0/6/23 ||:|"},
      // Era rows come first: "Gy" is one element.
      {u"Gy/M/d", "13/1/1 4/2/12 1/2/14 ||/|/|"},
      {u"zzzz eeee A D F w W", "0/19/42 0/20/44 0/21/46 0/15/34 0/18/35 0/16/37 0/17/38 || | | | | | |"},
      // Quoted letters are literal text.
      {u"'d'd", "1/2/14 |d|"},
      // One code unit after the last element gives no trailing separator.
      {u"d.", "1/2/14 ||"},
      {u"", "|"},
  };
  for (const Row& r : rows) {
    std::string narrow;
    U(r.pattern).ConvertToStdString(narrow, Unicode::kEncoding_UTF8);
    EXPECT_EQ(Describe(r.pattern), r.described) << narrow;
  }
}

TEST(DatePatternTable, AtMostElevenElements) {
  const unistring p = U(u"d d d d d d d d d d d d d");
  const ICUDateTimeConverter c(p);
  EXPECT_EQ(c.ElementCount(), 11);
  International::DateElement kind = International::kDateElement_MonthName;
  c.GetDateElement(kind, 11);  // out of range: unchanged
  EXPECT_EQ(kind, International::kDateElement_MonthName);
  c.GetDateElement(kind, 10);
  EXPECT_EQ(kind, International::kDateElement_DayNumber);
  unistring sep = U(u"keep");
  c.GetSeparator(sep, 12);
  EXPECT_EQ(sep, U(u"keep"));
  // Separator 11: the text after the eleventh element, last unit left out.
  c.GetSeparator(sep, 11);
  EXPECT_EQ(sep, U(u" d "));
}

TEST(DatePatternTable, ExtractSeparator) {
  unistring out;
  ICUDateTimeConverter::ExtractSeparator(out, U(u"a'b'c"), 0, 5);
  EXPECT_EQ(out, U(u"abc"));
  ICUDateTimeConverter::ExtractSeparator(out, U(u"abc"), 1, 99);
  EXPECT_EQ(out, U(u"bc"));
}

// ---------------------------------------------------------------------------
// System_International over fixed platform answers

class SystemConventionsTest : public ::testing::Test {
 protected:
  void SetUp() override { Platform::ILocaleServices::SetShared(&mFake); }
  void TearDown() override { Platform::ILocaleServices::SetShared(nullptr); }

  void Patterns(const char16_t* shortDate, const char16_t* shortTime,
                const char16_t* mediumTime) {
    mFake.SetDatePattern(DateFormatStyle::kShort, DateFormatStyle::kNone, shortDate);
    mFake.SetDatePattern(DateFormatStyle::kNone, DateFormatStyle::kShort, shortTime);
    mFake.SetDatePattern(DateFormatStyle::kNone, DateFormatStyle::kMedium, mediumTime);
  }
  const International& S() { return System_International::Instance(); }

  Platform::FakeLocaleServices mFake;
};

TEST_F(SystemConventionsTest, CountryCodes) {
  struct Row {
    const char16_t* country;  // null: none
    const char16_t* language;
    int32_t type;
  };
  const Row rows[] = {
      {nullptr, u"de", 21}, {u"US", u"es", 21}, {u"ES", u"ca", 16}, {u"ES", u"es", 39},
      {u"CH", u"gsw", 25},  {u"CH", u"rm", 21}, {u"BR", u"pt", 34}, {u"TW", u"zh", 46},
      {u"KR", u"ko", 76},   {u"MA", u"ar", 49}, {u"BE", u"nl", 20}, {u"AT", nullptr, 21},
  };
  for (const Row& r : rows) {
    mFake.countryCode = r.country ? std::optional<std::u16string>(r.country) : std::nullopt;
    mFake.languageCode = r.language ? std::optional<std::u16string>(r.language) : std::nullopt;
    EXPECT_EQ(S().GetCountryCode(), r.type) << r.type;
  }
  mFake.hasLocale = false;
  EXPECT_EQ(S().GetCountryCode(), 21);
  EXPECT_TRUE(S().IsAMPMSuffix());
}

TEST_F(SystemConventionsTest, TwelveHourUSPatterns) {
  Patterns(u"M/d/yy", u"h:mm a", u"h:mm:ss a");
  EXPECT_EQ(S().GetDateOrder(), International::kDateOrder_MDY);
  EXPECT_FALSE(S().DayLeadingZero());
  EXPECT_FALSE(S().MonthLeadingZero());
  EXPECT_FALSE(S().ShowCentury());
  EXPECT_EQ(S().GetDateSeparator(), u'/');
  EXPECT_EQ(S().GetTimeSeparator(), u':');
  EXPECT_FALSE(S().HourLeadingZero());
  EXPECT_TRUE(S().AMPMFormat());
}

TEST_F(SystemConventionsTest, TwentyFourHourPatterns) {
  Patterns(u"y/MM/dd", u"HH:mm", u"HH:mm:ss");
  EXPECT_EQ(S().GetDateOrder(), International::kDateOrder_YMD);
  EXPECT_FALSE(S().ShowCentury());  // a single y does not count
  EXPECT_TRUE(S().MonthLeadingZero());
  EXPECT_TRUE(S().DayLeadingZero());
  EXPECT_TRUE(S().HourLeadingZero());
  EXPECT_FALSE(S().AMPMFormat());
}

TEST_F(SystemConventionsTest, DateOrders) {
  const std::pair<const char16_t*, International::DateOrder> rows[] = {
      {u"dd.MM.yyyy", International::kDateOrder_DMY}, {u"d y M", International::kDateOrder_DYM},
      {u"M y d", International::kDateOrder_MYD},      {u"y d M", International::kDateOrder_YDM},
      {u"EEE", International::kDateOrder_MDY},        {u"", International::kDateOrder_MDY},
  };
  for (const auto& [pattern, order] : rows) {
    mFake.SetDatePattern(DateFormatStyle::kShort, DateFormatStyle::kNone, pattern);
    EXPECT_EQ(S().GetDateOrder(), order) << int(order);
  }
  mFake.SetDatePattern(DateFormatStyle::kShort, DateFormatStyle::kNone, u"dd.MM.yyyy");
  EXPECT_TRUE(S().ShowCentury());
  EXPECT_EQ(S().GetDateSeparator(), u'.');
}

TEST_F(SystemConventionsTest, Separators) {
  // A CJK ideograph as date separator falls back to "/".
  Patterns(u"y\u5E74M\u6708d\u65E5", u"H:mm", u"H:mm:ss");
  EXPECT_EQ(S().GetDateSeparator(), u'/');
  // A time separator equal to the date separator gives ":".
  Patterns(u"d.M.y", u"H.mm", u"H.mm.ss");
  EXPECT_EQ(S().GetTimeSeparator(), u':');
  Patterns(u"d/M/y", u"H.mm", u"H.mm.ss");
  EXPECT_EQ(S().GetTimeSeparator(), u'.');
  // Korean: a date separator equal to the decimal point becomes "-".
  mFake.countryCode = u"KR";
  mFake.decimalSeparator = u".";
  Patterns(u"yy. M. d.", u"a h:mm", u"a h:mm:ss");
  EXPECT_EQ(S().GetDateSeparator(), u'-');
  EXPECT_FALSE(S().IsAMPMSuffix());
  mFake.countryCode = u"DE";
  EXPECT_EQ(S().GetDateSeparator(), u'.');
}

TEST_F(SystemConventionsTest, NumbersAndCurrency) {
  struct Row {
    const char16_t* pattern;
    bool leadingZero;
  };
  for (const Row& r : {Row{u"#,##0.###", true}, Row{u"#,###.##", false}, Row{u".##", true},
                       Row{u"#,##0", true}}) {
    mFake.SetNumberPattern(NumberFormatStyle::kDecimal, r.pattern);
    EXPECT_EQ(S().NumLeadingZero(), r.leadingZero);
  }
  mFake.SetNumberPattern(NumberFormatStyle::kCurrency, u"\u00A4#,##0.00");
  EXPECT_TRUE(S().IsCurrencyLeading());
  mFake.SetNumberPattern(NumberFormatStyle::kCurrency, u"#,##0.00\u00A0\u00A4");
  EXPECT_FALSE(S().IsCurrencyLeading());
  mFake.SetNumberPattern(NumberFormatStyle::kCurrency, u"");
  EXPECT_FALSE(S().IsCurrencyLeading());

  // The formatter's separators first, then the locale's, then the default.
  mFake.decimalSeparator = u",";
  mFake.localeDecimalSeparator = u"!";
  EXPECT_EQ(S().GetDecimalPoint(), u',');
  EXPECT_EQ(S().GetGeneralSeparator(), u';');
  mFake.decimalSeparator = u"";
  EXPECT_EQ(S().GetDecimalPoint(), u'.');
  mFake.decimalSeparator.reset();
  EXPECT_EQ(S().GetDecimalPoint(), u'!');
  mFake.localeDecimalSeparator.reset();
  EXPECT_EQ(S().GetDecimalPoint(), u'.');
  mFake.currencySymbol = u"CHF";
  EXPECT_EQ(S().GetCurrencySymbol(), U(u"CHF"));
  mFake.currencySymbol.reset();
  mFake.localeCurrencySymbol = u"\u20AC";
  EXPECT_EQ(S().GetCurrencySymbol(), U(u"\u20AC"));
  mFake.localeCurrencySymbol.reset();
  EXPECT_EQ(S().GetCurrencySymbol(), U(u"$"));

  mFake.measurementSystem = u"U.S.";
  mFake.usesMetric = true;
  EXPECT_FALSE(S().Metric());
  mFake.measurementSystem.reset();
  EXPECT_TRUE(S().Metric());
}

TEST_F(SystemConventionsTest, MarkersAndNames) {
  mFake.amSymbol = u"AM";
  mFake.pmSymbol = u" PM";
  EXPECT_EQ(S().GetAMString(), U(u" AM"));
  EXPECT_EQ(S().GetPMString(), U(u" PM"));
  EXPECT_EQ(S().Get24HrString(), U(u""));
  mFake.pmSymbol = u"AM";  // equal symbols: the 24-hour suffix
  EXPECT_EQ(S().GetAMString(), U(u""));
  EXPECT_EQ(S().Get24HrString(), U(u" AM"));
  mFake.amSymbol.reset();
  EXPECT_EQ(S().GetAMString(), U(u" AM"));
  EXPECT_EQ(S().GetPMString(), U(u" PM"));

  mFake.weekdays = std::vector<std::u16string>{u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
  EXPECT_EQ(S().GetDayName(2), U(u"Mo"));
  EXPECT_EQ(S().GetDayName(9), U(u"Mo"));
  EXPECT_EQ(S().GetFirstDayOfWeek(), 2);
  EXPECT_EQ(S().GetAbbreviatedDayName(1), U(u"Sun"));  // not given: the default
  EXPECT_EQ(S().GetMonthName(2), U(u"February"));

  mFake.SetDatePattern(DateFormatStyle::kFull, DateFormatStyle::kNone, u"EEEE, d. MMMM y");
  EXPECT_EQ(S().GetDateElement(0), International::kDateElement_DayName);
  EXPECT_EQ(S().GetDateElement(2), International::kDateElement_MonthName);
  EXPECT_EQ(S().GetDateElementSeparator(1), U(u", "));
  EXPECT_EQ(S().GetDateElementSeparator(2), U(u". "));
}

TEST_F(SystemConventionsTest, NoFormatterFallbacks) {
  mFake.formattersAvailable = false;
  EXPECT_EQ(S().GetDateOrder(), International::kDateOrder_MDY);
  EXPECT_FALSE(S().HourLeadingZero());
  EXPECT_FALSE(S().AMPMFormat());
  EXPECT_TRUE(S().DayLeadingZero());
  EXPECT_TRUE(S().MonthLeadingZero());
  EXPECT_TRUE(S().ShowCentury());
  EXPECT_TRUE(S().NumLeadingZero());
  EXPECT_TRUE(S().IsCurrencyLeading());
  EXPECT_EQ(S().GetDateSeparator(), u'/');
  EXPECT_EQ(S().GetTimeSeparator(), u':');
  EXPECT_EQ(S().GetDateElement(0), International::kDateElement_None);
  EXPECT_EQ(S().GetDateElementSeparator(3), U(u", "));
  EXPECT_EQ(S().GetDayName(1), U(u"Sunday"));
  EXPECT_EQ(S().GetAMString(), U(u" AM"));
}

// ---------------------------------------------------------------------------
// The ICU stand-in for a real locale.

TEST(IcuLocaleServices, GermanSwitzerland) {
  const Platform::IcuLocaleServices icu("de_CH.UTF-8");
  EXPECT_EQ(icu.CurrentLocaleId(), "de_CH");
  Platform::ILocaleServices::SetShared(&icu);
  const International& s = System_International::Instance();
  EXPECT_EQ(s.GetCountryCode(), Locale::kType_German);
  EXPECT_EQ(s.GetDateOrder(), International::kDateOrder_DMY);
  EXPECT_EQ(s.GetDateSeparator(), u'.');
  EXPECT_EQ(s.GetTimeSeparator(), u':');
  EXPECT_FALSE(s.AMPMFormat());
  EXPECT_TRUE(s.Metric());
  EXPECT_EQ(s.GetDayName(1), U(u"Sonntag"));
  EXPECT_EQ(s.GetMonthName(3), U(u"M\u00E4rz"));
  EXPECT_EQ(s.GetFirstDayOfWeek(), 2);
  Platform::ILocaleServices::SetShared(nullptr);

  const Platform::IcuLocaleServices us("en_US");
  Platform::ILocaleServices::SetShared(&us);
  EXPECT_EQ(s.GetCountryCode(), Locale::kType_English);
  EXPECT_EQ(s.GetDateOrder(), International::kDateOrder_MDY);
  EXPECT_TRUE(s.AMPMFormat());
  EXPECT_FALSE(s.Metric());
  EXPECT_EQ(s.GetDecimalPoint(), u'.');
  EXPECT_EQ(s.GetThousandsSeparator(), u',');
  EXPECT_EQ(s.GetCurrencySymbol(), U(u"$"));
  EXPECT_TRUE(s.IsCurrencyLeading());
  Platform::ILocaleServices::SetShared(nullptr);

  EXPECT_EQ(Platform::IcuLocaleServices("C").CurrentLocaleId(), "en_US_POSIX");
}

TEST(IcuLocaleServices, LocaleFromTheEnvironment) {
  // LC_ALL wins over LANG; both are read on every call.
  const char* oldAll = std::getenv("LC_ALL");
  const char* oldLang = std::getenv("LANG");
  const std::string savedAll = oldAll ? oldAll : "";
  const std::string savedLang = oldLang ? oldLang : "";
  const Platform::IcuLocaleServices env;
  unsetenv("LC_ALL");
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(env.CurrentLocaleId(), "fr_FR");
  EXPECT_EQ(env.GetLocaleValue(Platform::LocaleKey::kCountryCode), std::u16string(u"FR"));
  setenv("LC_ALL", "sv_SE@euro", 1);
  EXPECT_EQ(env.CurrentLocaleId(), "sv_SE");
  EXPECT_EQ(env.GetLocaleValue(Platform::LocaleKey::kLanguageCode), std::u16string(u"sv"));
  setenv("LC_ALL", "", 1);
  unsetenv("LANG");
  EXPECT_EQ(env.CurrentLocaleId(), "en_US_POSIX");
  if (oldAll) setenv("LC_ALL", savedAll.c_str(), 1); else unsetenv("LC_ALL");
  if (oldLang) setenv("LANG", savedLang.c_str(), 1); else unsetenv("LANG");
}

}  // namespace
}  // namespace ICUDateTimeConverter_test
}  // namespace Velmar

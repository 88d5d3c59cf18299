#include "Velmar/Support/Utilities/DateTimeParsers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTimeAppenders.h"

namespace Velmar {
namespace DateTimeParsers_test {
namespace {

// 2026-06-15 12:00:00 UTC, local time = UTC.
class FixedClock : public DateTime::IClock {
 public:
  void Now(int64_t& seconds, int32_t& microseconds) override {
    seconds = 1781524800;
    microseconds = 0;
  }
  void LocalTime(int64_t seconds, int32_t& tmYear, int32_t& tmMon, int32_t& tmMday,
                 int32_t& tmHour, int32_t& tmMin, int32_t& tmSec, int64_t& gmtOffset) override {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    tmYear = parts.tm_year;
    tmMon = parts.tm_mon;
    tmMday = parts.tm_mday;
    tmHour = parts.tm_hour;
    tmMin = parts.tm_min;
    tmSec = parts.tm_sec;
    gmtOffset = 0;
  }
};

// Month-day-year with '/', markers " AM"/" PM" after the time, 12-hour
// form, no leading zero on the hour.
class USInternational : public International {
 public:
  int32_t GetCountryCode() const override { return 1; }
  bool HourLeadingZero() const override { return false; }
};

// Markers written before the time.
class MarkerFirstInternational : public USInternational {
 public:
  bool IsAMPMSuffix() const override { return false; }
  unistring GetAMString() const override { return std::u16string(u"午前"); }
  unistring GetPMString() const override { return std::u16string(u"午後"); }
  DateOrder GetDateOrder() const override { return kDateOrder_YMD; }
};

class TestLocale : public Locale {
 public:
  explicit TestLocale(std::shared_ptr<const International> intl) {
    SetInternational(std::move(intl), kVariation_BuiltIn);
  }
};

class DateTextTest : public ::testing::Test {
 protected:
  void SetUp() override { DateTime::SetClock(&mClock); }
  void TearDown() override { DateTime::SetClock(nullptr); }
  FixedClock mClock;
  TestLocale mUS{std::make_shared<USInternational>()};
  TestLocale mMarkerFirst{std::make_shared<MarkerFirstInternational>()};
};

struct ParseCase {
  const char16_t* text;
  int32_t result;
  int y, m, d;
  int64_t h;
  int mi, s, us;
  DateTime::TimeStyle style;
};

TEST_F(DateTextTest, ParsesTheLocaleForms) {
  using DT = DateTime;
  const ParseCase cases[] = {
      {u"12/25/2023", 0, 2023, 12, 25, 0, 0, 0, 0, DT::kTimeStyle_None},
      {u"12/25", 1, 2026, 12, 25, 0, 0, 0, 0, DT::kTimeStyle_None},
      {u"12/25/23", 1, 2023, 12, 25, 0, 0, 0, 0, DT::kTimeStyle_None},
      {u"12/25/56", 1, 2056, 12, 25, 0, 0, 0, 0, DT::kTimeStyle_None},
      {u"12/25/57", 1, 1957, 12, 25, 0, 0, 0, 0, DT::kTimeStyle_None},
      {u"H31/4/30", 1, 2019, 4, 30, 0, 0, 0, 0, DT::kTimeStyle_None},
      {u"\uFF11\uFF12/\uFF12\uFF15/\uFF12\uFF10\uFF12\uFF13", 0, 2023, 12, 25, 0, 0, 0, 0,
       DT::kTimeStyle_None},
      {u"13:45", 0, 0, 0, 0, 13, 45, 0, 0, DT::kTimeStyle_TimeOfDay},
      {u"1:45 pm", 0, 0, 0, 0, 13, 45, 0, 0, DT::kTimeStyle_ClockTime},
      {u"5 PM", 0, 0, 0, 0, 17, 0, 0, 0, DT::kTimeStyle_HourWithMarker},
      {u"12 AM", 0, 0, 0, 0, 0, 0, 0, 0, DT::kTimeStyle_HourWithMarker},
      {u"12 PM", 0, 0, 0, 0, 12, 0, 0, 0, DT::kTimeStyle_HourWithMarker},
      {u"25:00", 0, 0, 0, 0, 25, 0, 0, 0, DT::kTimeStyle_Elapsed},
      {u"-1:30", 0, 0, 0, 0, -1, -30, 0, 0, DT::kTimeStyle_Elapsed},
      {u"1:30.5", 0, 0, 0, 0, 0, 1, 30, 500000, DT::kTimeStyle_Elapsed},
      {u"90.1234567", 0, 0, 0, 0, 0, 1, 30, 123456, DT::kTimeStyle_Elapsed},
      {u".25", 0, 0, 0, 0, 0, 0, 0, 250000, DT::kTimeStyle_Elapsed},
      {u"7", 0, 0, 0, 0, 7, 0, 0, 0, DT::kTimeStyle_Elapsed},
      {u"1:02:03.04", 0, 0, 0, 0, 1, 2, 3, 40000, DT::kTimeStyle_TimeOfDay},
      {u"12/25/2023 24:00", 0, 2023, 12, 26, 0, 0, 0, 0, DT::kTimeStyle_ClockTime},
      {u"12/31/2023 24:00", 0, 2024, 1, 1, 0, 0, 0, 0, DT::kTimeStyle_ClockTime},
      {u"12/25/2023 2:05 PM", 0, 2023, 12, 25, 14, 5, 0, 0, DT::kTimeStyle_ClockTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(unistring(std::u16string(c.text)).operator std::string());
    DateTime t;
    ASSERT_EQ(t.Set(unistring(std::u16string(c.text)), mUS), c.result);
    EXPECT_EQ(t.parseResult, c.result);
    EXPECT_FALSE(t.isEmpty);
    EXPECT_EQ(t.year, c.y);
    EXPECT_EQ(t.month, c.m);
    EXPECT_EQ(t.day, c.d);
    EXPECT_EQ(t.hour, c.h);
    EXPECT_EQ(t.minute, c.mi);
    EXPECT_EQ(t.second, c.s);
    EXPECT_EQ(t.microsecond, c.us);
    EXPECT_EQ(t.timeStyle, c.style);
  }
}

TEST_F(DateTextTest, RejectsMalformedText) {
  const char16_t* bad[] = {
      u"2023/12/25",        // a four-digit year first in month-day-year order
      u"12/25/2023 25:00",  // an elapsed time after a date
      u"12/25/2023 -1:00",  // a negative time after a date
      u"12/25/2023 .5",     // a bare fraction after a date
      u"2/30/2023",         // no such day
      u"2/30/2023 24:00",   // no such day, even when the hour rolls over
      u"12/25/20234",       // five-digit year
      u"12/25/2023x",       // junk glued to the date
      u"12/65561/2023",     // a day beyond 16 bits is not wrapped
      u"12/25/h",           // an era letter without digits
      u"1:45 xm",           // unknown marker
      u"-1:30 PM",          // a marker on a negative time
      u"2147483647 PM",     // an hour beyond 32 bits
      u"2147483647:60",     // the carry of minutes into hours overflows
      u"abc",
      u"-",
      u"12/",
  };
  for (const char16_t* text : bad) {
    SCOPED_TRACE(unistring(std::u16string(text)).operator std::string());
    DateTime t;
    EXPECT_EQ(t.Set(unistring(std::u16string(text)), mUS), DateTime::kParse_Invalid);
    EXPECT_EQ(t.parseResult, DateTime::kParse_Invalid);
    EXPECT_FALSE(t.isEmpty);
    if (t.hasDate || t.timeStyle != DateTime::kTimeStyle_None) {
      EXPECT_EQ(t.AsUnistring(mUS), unistring(std::u16string(u"?")));
    }
  }
}

TEST_F(DateTextTest, BlankTextIsEmpty) {
  DateTime t;
  EXPECT_EQ(t.Set(unistring(std::u16string(u"   ")), mUS), DateTime::kParse_NotSet);
  EXPECT_TRUE(t.isEmpty);
  EXPECT_TRUE(t.AsUnistring(mUS).empty());
  EXPECT_EQ(DateTime::Parse(nullptr, 0, mUS), DateTime::kParse_NotSet);
}

TEST_F(DateTextTest, SeparatorsAndModes) {
  DateTime t;
  ASSERT_EQ(t.Set(unistring(std::u16string(u"12/25/2023")), mUS), 0);
  EXPECT_EQ(t.dateSeparator, u'/');
  ASSERT_EQ(t.Set(unistring(std::u16string(u"12-25-2023")), mUS), 0);
  EXPECT_EQ(t.AsUnistring(mUS), unistring(std::u16string(u"12-25-2023")));
  // '+' reads year first and is not kept.
  ASSERT_EQ(t.Set(unistring(std::u16string(u"2023+12+25")), mUS), 0);
  EXPECT_EQ(t.dateSeparator, 0);
  EXPECT_EQ(t.month, 12);
  // A single decimal point is a fraction, except for legacy values.
  ASSERT_EQ(t.Set(unistring(std::u16string(u"1.5")), mUS), 0);
  EXPECT_EQ(t.second, 1);
  ASSERT_EQ(t.Set(unistring(std::u16string(u"12.25")), mUS, DateTime::kPre7_Legacy), 1);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 25);
  // Legacy two-digit years are in the 1900s.
  ASSERT_EQ(t.Set(unistring(std::u16string(u"12/25/23")), mUS, DateTime::kPre7_Legacy), 1);
  EXPECT_EQ(t.year, 1923);
  // Lenient mode turns a conflict into elapsed time.
  ASSERT_EQ(t.Set(unistring(std::u16string(u"12/25/2023 5")), mUS, DateTime::kPre7_Lenient), 1);
  EXPECT_EQ(t.hour, 5);
  EXPECT_EQ(t.timeStyle, DateTime::kTimeStyle_Elapsed);
}

TEST_F(DateTextTest, MarkersBeforeTheTime) {
  DateTime t;
  ASSERT_EQ(t.Set(unistring(std::u16string(u"午後3:15")), mMarkerFirst), 0);
  EXPECT_EQ(t.hour, 15);
  EXPECT_EQ(t.minute, 15);
  DateTime stamp;
  stamp.SetDate(2024, 3, 5, true);
  stamp.SetTime(15, 15, 0, 0, true);
  EXPECT_EQ(stamp.AsUnistring(mMarkerFirst), unistring(std::u16string(u"2024/03/05 午後3:15")));
  // The English markers are understood after the time.
  ASSERT_EQ(t.Set(unistring(std::u16string(u"3:15 pm")), mMarkerFirst), 0);
  EXPECT_EQ(t.hour, 15);
  // A marker glued to nothing else is not an out-of-range read.
  EXPECT_EQ(t.Set(unistring(std::u16string(u"午")), mMarkerFirst), DateTime::kParse_Invalid);
}

TEST_F(DateTextTest, FormatsInTheLocale) {
  DateTime t;
  t.SetDate(2023, 12, 25, true);
  EXPECT_EQ(t.AsUnistring(mUS), unistring(std::u16string(u"12/25/2023")));
  t.SetTime(14, 5, 0, 0, true);
  t.timeStyle = DateTime::kTimeStyle_ClockTime;
  EXPECT_EQ(t.AsUnistring(mUS), unistring(std::u16string(u"12/25/2023 2:05 PM")));
  t.SetTime(0, 7, 9, 0, true);
  t.timeStyle = DateTime::kTimeStyle_ClockTime;
  EXPECT_EQ(t.AsUnistring(mUS), unistring(std::u16string(u"12/25/2023 12:07:09 AM")));

  DateTime time;
  time.SetTime(14, 5, 0, 0, true);
  time.timeStyle = DateTime::kTimeStyle_TimeOfDay;
  EXPECT_EQ(time.AsUnistring(mUS), unistring(std::u16string(u"14:05:00")));
  time.timeStyle = DateTime::kTimeStyle_HourWithMarker;
  EXPECT_EQ(time.AsUnistring(mUS), unistring(std::u16string(u"2 PM")));

  struct {
    int32_t us, digits;
    const char16_t* text;
  } fractions[] = {{500000, -6, u"0:00:01.5"},
                   {500000, 3, u"0:00:01.500"},
                   {0, -6, u"0:00:01"},
                   {0, 2, u"0:00:01.00"},
                   {123456, 0, u"0:00:01"},
                   {120000, -1, u"0:00:01.1"}};
  for (const auto& f : fractions) {
    DateTime e;
    e.SetTime(0, 0, 1, f.us, true);
    e.timeStyle = DateTime::kTimeStyle_Elapsed;
    e.fractionDigits = f.digits;
    EXPECT_EQ(e.AsUnistring(mUS), unistring(std::u16string(f.text))) << f.us << " " << f.digits;
  }
  DateTime neg;
  ASSERT_EQ(neg.Set(unistring(std::u16string(u"-1:30")), mUS), 0);
  EXPECT_EQ(neg.AsUnistring(mUS), unistring(std::u16string(u"-1:30:00")));

  unistring out;
  DateTime::Translate(unistring(std::u16string(u"12/25/2023")), out, mUS,
                      DateTimeText::RawUnicodeLocale());
  EXPECT_EQ(out, unistring(std::u16string(u"2023-12-25")));
  DateTime::Translate(unistring(std::u16string(u"not a date")), out, mUS, mUS);
  EXPECT_EQ(out, unistring(std::u16string(u"not a date")));
}

TEST_F(DateTextTest, ISO8601Forms) {
  DateTime t;
  ASSERT_EQ(t.SetUsingISO8601DateTime(unistring(std::u16string(u"2019-05-01T13:45:00+0200"))), 0);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.utcOffset, 120);
  EXPECT_TRUE(t.showUTCOffset);
  unistring out;
  t.GetTimeStampInISO8601Format(out);
  EXPECT_EQ(out, unistring(std::u16string(u"2019-05-01T13:45:00+0200")));

  ASSERT_EQ(t.SetUsingISO8601DateTime(unistring(std::u16string(u"2019-05-01T13:45:00Z"))), 0);
  t.GetTimeStampInISO8601Format(out);
  EXPECT_EQ(out, unistring(std::u16string(u"2019-05-01T13:45:00+0000")));

  ASSERT_EQ(t.SetUsingISO8601DateTime(unistring(std::u16string(u"2019-05-01T13:45:00-05:30"))), 0);
  EXPECT_EQ(t.utcOffset, -330);
  ASSERT_EQ(t.SetUsingISO8601DateTime(unistring(std::u16string(u"2019-05-01T13:45:00-05"))), 0);
  EXPECT_EQ(t.utcOffset, -300);
  // An unreadable zone is not silently dropped.
  EXPECT_EQ(t.SetUsingISO8601DateTime(unistring(std::u16string(u"2019-05-01T13:45:00+xx"))),
            DateTime::kParse_Invalid);

  ASSERT_EQ(t.SetUsingISO8601Date(unistring(std::u16string(u"2019-05-01"))), 0);
  t.GetDateInISO8601Format(out);
  EXPECT_EQ(out, unistring(std::u16string(u"2019-05-01")));
  ASSERT_EQ(t.SetUsingISO8601Time(unistring(std::u16string(u"07:08:09.25"))), 0);
  t.GetTimeInISO8601Format(out);
  EXPECT_EQ(out, unistring(std::u16string(u"07:08:09.25")));
}

TEST_F(DateTextTest, ISO8601RoundTripsOverGeneratedValues) {
  std::mt19937 rng(20261217);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 3000; ++i) {
    DateTime v;
    const int y = pick(1, 4000), m = pick(1, 12);
    v.SetDate(static_cast<int16_t>(y), static_cast<int16_t>(m),
              static_cast<int16_t>(pick(1, DateTime::DaysPerMonth(m, y))), true);
    v.SetTime(pick(0, 23), pick(0, 59), pick(0, 59), pick(0, 3) == 0 ? 0 : pick(0, 999999), true);
    const bool withOffset = pick(0, 1) == 1;
    if (withOffset) {
      v.utcOffset = static_cast<int16_t>(pick(-14 * 60, 14 * 60));
      v.showUTCOffset = true;
    }
    unistring text;
    v.GetTimeStampInISO8601Format(text);
    DateTime back;
    ASSERT_EQ(back.SetUsingISO8601DateTime(text), 0) << std::string(text);
    EXPECT_TRUE(back == v) << std::string(text);
    EXPECT_EQ(back.microsecond, v.microsecond) << std::string(text);
    if (withOffset) {
      EXPECT_EQ(back.utcOffset, v.utcOffset) << std::string(text);
    }
    unistring again;
    back.GetTimeStampInISO8601Format(again);
    EXPECT_EQ(again, text);

    DateTime dateOnly;
    dateOnly.SetDate(v.year, v.month, v.day, true);
    dateOnly.GetDateInISO8601Format(text);
    ASSERT_EQ(back.SetUsingISO8601Date(text), 0) << std::string(text);
    EXPECT_TRUE(back == dateOnly);
  }
}

TEST_F(DateTextTest, LogStamp) {
  DateTime t;
  t.SetDate(2023, 12, 25, true);
  t.SetTime(14, 5, 0, 123456, true);
  t.utcOffset = -90;
  EXPECT_EQ(t.AsUnistringLog(), unistring(std::u16string(u"2023-12-25 14:05:00.123 -0130")));
  // The marker of an unknown offset is printed like any offset, then cut.
  t.utcOffset = DateTime::kNoUTCOffset;
  EXPECT_EQ(t.AsUnistringLog(), unistring(std::u16string(u"2023-12-25 14:05:00.123 +5460")));
}

TEST_F(DateTextTest, AnyTextGivesAResultCode) {
  const char16_t pool[] = u"0123456789/:.-+ APMampmhHrst\u3000\uFF10\uFF1A\u30FC午後年x\t";
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::u16string s;
    const int len = static_cast<int>(rng() % 16);
    for (int k = 0; k < len; ++k) s.push_back(pool[rng() % (sizeof pool / sizeof pool[0] - 1)]);
    for (const Locale* loc : {static_cast<const Locale*>(&mUS),
                              static_cast<const Locale*>(&mMarkerFirst),
                              &DateTimeText::RawUnicodeLocale()}) {
      DateTime t;
      const int32_t r = t.Set(s.data(), s.size(), *loc);
      ASSERT_GE(r, 0);
      ASSERT_LE(r, 3);
      (void)t.AsUnistring(*loc);
      unistring iso;
      t.GetTimeStampInISO8601Format(iso);
    }
  }
}

}  // namespace
}  // namespace DateTimeParsers_test
}  // namespace Velmar

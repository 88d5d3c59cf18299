#include "Velmar/Support/Utilities/DateTime.h"

#include <date/date.h>
#include <date/iso_week.h>
#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/FixPtTestUtil.h"

namespace Velmar {
namespace DateTime_test {
namespace {

// A fixed clock: a UTC instant and a fixed offset.
class FixedClock : public DateTime::IClock {
 public:
  FixedClock(int64_t unixSeconds, int32_t micros, int64_t offsetSeconds)
      : mSeconds(unixSeconds), mMicros(micros), mOffset(offsetSeconds) {}
  void Now(int64_t& seconds, int32_t& microseconds) override {
    seconds = mSeconds;
    microseconds = mMicros;
  }
  void LocalTime(int64_t seconds, int32_t& tmYear, int32_t& tmMon, int32_t& tmMday,
                 int32_t& tmHour, int32_t& tmMin, int32_t& tmSec, int64_t& gmtOffset) override {
    using namespace date;
    auto local = sys_seconds(std::chrono::seconds(seconds + mOffset));
    auto dayPoint = floor<days>(local);
    year_month_day ymd(dayPoint);
    hh_mm_ss<std::chrono::seconds> t(local - dayPoint);
    tmYear = int(ymd.year()) - 1900;
    tmMon = static_cast<int32_t>(unsigned(ymd.month())) - 1;
    tmMday = static_cast<int32_t>(unsigned(ymd.day()));
    tmHour = static_cast<int32_t>(t.hours().count());
    tmMin = static_cast<int32_t>(t.minutes().count());
    tmSec = static_cast<int32_t>(t.seconds().count());
    gmtOffset = mOffset;
  }

 private:
  int64_t mSeconds;
  int32_t mMicros;
  int64_t mOffset;
};

class ClockScope {
 public:
  explicit ClockScope(DateTime::IClock* c) { DateTime::SetClock(c); }
  ~ClockScope() { DateTime::SetClock(nullptr); }
};

DateTime Date(int y, int m, int d) {
  DateTime t;
  t.SetDate(static_cast<int16_t>(y), static_cast<int16_t>(m), static_cast<int16_t>(d), true);
  return t;
}

TEST(DateTimeTest, EveryDayAgreesWithTheDateLibrary) {
  using namespace date;
  const sys_days first = sys_days(year(1) / January / 1);
  const sys_days last = sys_days(year(4000) / December / 31);
  int64_t n = 1;
  for (sys_days sd = first; sd <= last; sd += days(1), ++n) {
    const year_month_day ymd(sd);
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    const int64_t number = (sd - sys_days(year(1970) / January / 1)).count() + 719163;
    const int32_t weekDay = static_cast<int32_t>(weekday(sd).c_encoding()) + 1;
    const int64_t dayOfYear = (sd - sys_days(ymd.year() / January / 1)).count() + 1;
    const int32_t isoWeek =
        static_cast<int32_t>(unsigned(iso_week::year_weeknum_weekday(sd).weeknum()));
    const bool firstDay = m == 1 && d == 1;

    DateTime t;
    t.SetDaysSinceEpoch(n);
    // The assertions run only for a day that disagrees: 1.46 million days
    // of assertions made this the slowest test of the program.
    const bool same =
        n == number && t.year == y && t.month == m && t.day == d && t.GetDaysSinceEpoch() == n &&
        t.IsValidDate() && t.DayOfWeek() == weekDay && t.DayOfYear() == dayOfYear &&
        t.WeekOfYearFiscal(2) == isoWeek &&
        (!firstDay || (FirstDayOfYear(y) == t.DayOfWeek() && t.WeekOfYear() == 1 &&
                       t.IsLeapYear() == ymd.year().is_leap()));
    if (same) continue;
    ASSERT_EQ(n, number);
    ASSERT_EQ(t.year, y) << n;
    ASSERT_EQ(t.month, m) << n;
    ASSERT_EQ(t.day, d) << n;
    ASSERT_EQ(t.GetDaysSinceEpoch(), n);
    ASSERT_TRUE(t.IsValidDate());
    ASSERT_EQ(t.DayOfWeek(), weekDay) << n;
    ASSERT_EQ(t.DayOfYear(), dayOfYear);
    ASSERT_EQ(t.WeekOfYearFiscal(2), isoWeek) << y << "-" << m << "-" << d;
    ASSERT_TRUE(firstDay);
    ASSERT_EQ(FirstDayOfYear(y), t.DayOfWeek());
    ASSERT_EQ(t.WeekOfYear(), 1);
    ASSERT_EQ(t.IsLeapYear(), ymd.year().is_leap());
    FAIL() << "day " << n << " disagrees";
  }
}

TEST(DateTimeTest, DayNumberEdges) {
  DateTime t;
  t.SetDaysSinceEpoch(0);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.hasDate, 0);
  EXPECT_FALSE(t.isEmpty);
  EXPECT_EQ(Date(1970, 1, 1).GetDaysSinceEpoch(), 719163);
  EXPECT_EQ(Date(0, 1, 1).GetDaysSinceEpoch(), 0);
  t.SetDaysSinceEpoch(LLONG_MAX);  // saturates: never wraps into a valid year
  EXPECT_FALSE(t.IsValidDate());
  EXPECT_FALSE(Date(1900, 2, 29).IsValidDate());
  EXPECT_TRUE(Date(2000, 2, 29).IsValidDate());
  EXPECT_EQ(Date(2024, 3, 1).DayOfYear(), 61);
  EXPECT_EQ(FirstDayOfYear(2023), 1);
  EXPECT_EQ(FirstDayOfYear(2024), 2);
  EXPECT_EQ(Date(2021, 1, 3).WeekOfYearFiscal(2), 53);
  EXPECT_EQ(Date(2024, 12, 30).WeekOfYearFiscal(2), 1);
  EXPECT_EQ(DateTime::DaysPerMonth(13, 2024), 31);
  EXPECT_EQ(DateTime::DaysPerMonth(2, 2024), 29);
}

TEST(DateTimeTest, NormalizeAsDate) {
  struct Case {
    int y, m, d;
    int wy, wm, wd;
    int code;
  } cases[] = {
      {2023, 1, 32, 2023, 2, 1, 0},   {2024, 3, 0, 2024, 2, 29, 0},
      {2023, 13, 1, 2024, 1, 1, 0},   {2023, 0, 1, 2022, 12, 1, 0},
      {2023, -12, 1, 2021, 12, 1, 0}, {2000, 1, -365, 1998, 12, 31, 0},
      {4000, 12, 32, 4001, 1, 1, 14}, {1, 1, 0, 0, 12, 31, 14},
      {2000, 1, 32000, 2087, 8, 11, 0},
  };
  for (const auto& c : cases) {
    DateTime t = Date(c.y, c.m, c.d);
    EXPECT_EQ(t.NormalizeAsDate().code, c.code) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(t.year, c.wy);
    EXPECT_EQ(t.month, c.wm);
    EXPECT_EQ(t.day, c.wd);
  }
  DateTime none;
  EXPECT_EQ(none.NormalizeAsDate().code, 14);

  // Time carries into the date.
  DateTime ts = Date(2023, 12, 31);
  ts.SetTime(23, 59, 59, 0, true);
  ts.ShiftTime(0, 0, 2);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.day, 1);
  EXPECT_EQ(ts.second, 1);
  ts.ShiftTime(-1, 0, 0);
  EXPECT_EQ(ts.year, 2023);
  EXPECT_EQ(ts.hour, 23);

  // Huge carries do not overflow the narrow fields.
  DateTime big = Date(2000, 1, 1);
  big.SetTime(0, 0, 0, 0, true);
  big.hour = INT32_MAX;
  EXPECT_EQ(big.NormalizeAsDate().code, 14);
  EXPECT_GT(big.year, 4000);

  DateTime bad = Date(2000, 1, 1);
  bad.parseResult = DateTime::kParse_Invalid;
  EXPECT_EQ(bad.NormalizeAsDate().code, 14);  // never clears an invalid state
}

TEST(DateTimeTest, ElapsedTimeSigns) {
  DateTime a;
  a.SetTime(-1, 30, 0, 0, true);
  EXPECT_TRUE(a.HasMixedSigns());
  EXPECT_TRUE(a.IsNegative());
  EXPECT_EQ(a.GetHour(), 0);
  EXPECT_EQ(a.GetMinute(), -30);
  a.NormalizeAsElaspedTime();
  EXPECT_EQ(a.hour, 0);
  EXPECT_EQ(a.minute, -30);

  DateTime b;
  b.SetTime(1, -30, 0, 0, true);
  EXPECT_FALSE(b.IsNegative());
  EXPECT_EQ(b.GetMinute(), 30);

  DateTime c;
  c.SetTime(0, 0, 0, -5, true);
  EXPECT_TRUE(c.IsNegative());
  EXPECT_EQ(c.NormalizeAsElaspedTime().code, 0);
  EXPECT_EQ(c.microsecond, -5);

  DateTime d;
  d.SetTime(1, 0, -1, 500000, true);  // 1 h - 0.5 s
  d.NormalizeAsElaspedTime();
  EXPECT_EQ(d.hour, 0);
  EXPECT_EQ(d.minute, 59);
  EXPECT_EQ(d.second, 59);
  EXPECT_EQ(d.microsecond, 500000);
}

TEST(DateTimeTest, SetTimeStyles) {
  DateTime a;
  a.SetTime(30, 0, 0, 0, true);
  EXPECT_EQ(a.timeStyle, DateTime::kTimeStyle_Elapsed);
  DateTime b;
  b.SetTime(10, 0, 0, 0, true);
  EXPECT_EQ(b.timeStyle, DateTime::kTimeStyle_TimeOfDay);
  EXPECT_TRUE(b.IsValidTimeOfDay());
  DateTime c = Date(2020, 5, 5);
  c.SetTime(10, 0, 0, 0, true);
  EXPECT_EQ(c.timeStyle, DateTime::kTimeStyle_ClockTime);
  EXPECT_TRUE(c.IsValidTimeStamp());
  DateTime d;
  d.SetTime(0, 125, 130, 7, false);
  EXPECT_EQ(d.hour, 2);
  EXPECT_EQ(d.minute, 7);
  EXPECT_EQ(d.second, 10);
  EXPECT_TRUE(d.isEmpty);
  DateTime e;
  e.SetTime(int64_t{1} << 40, 5, 5, 5, true);
  EXPECT_EQ(e.hour, 0);
  EXPECT_EQ(e.minute, 0);
  EXPECT_EQ(e.GetSecondsSinceMidnightToday(), 0u);
  EXPECT_EQ(e.GetSecondsUntilMidnightTonight(), 86400u);
  d.SetMSecOnly();
  EXPECT_EQ(d.microsecond, 0);
}

TEST(DateTimeTest, ClockIsInjected) {
  // 2026-03-04 05:06:07.123456 UTC, at +01:30.
  FixedClock clock(1772600767, 123456, 90 * 60);
  ClockScope scope(&clock);
  DateTime now(DateTime::kInit_NowMicroSec);
  EXPECT_EQ(now.year, 2026);
  EXPECT_EQ(now.month, 3);
  EXPECT_EQ(now.day, 4);
  EXPECT_EQ(now.hour, 6);
  EXPECT_EQ(now.minute, 36);
  EXPECT_EQ(now.second, 7);
  EXPECT_EQ(now.microsecond, 123456);
  EXPECT_EQ(now.utcOffset, 90);
  EXPECT_EQ(now.timeStyle, DateTime::kTimeStyle_ClockTime);
  EXPECT_EQ(DateTime(DateTime::kInit_Now).microsecond, 0);
  EXPECT_EQ(DateTime::GetUTCOffset(), 90);
  EXPECT_EQ(DateTime::NowAsMicroSecSinceEpoch(), 1772600767123456ULL + 62135596800000000ULL);
  // The local value with its offset maps back to the same instant.
  EXPECT_EQ(now.GetMicroSecSinceEpoch(), DateTime::NowAsMicroSecSinceEpoch());

  DateTime back;
  back.SetMicroSecSinceEpoch(DateTime::NowAsMicroSecSinceEpoch(), DateTime::kNoUTCOffset);
  EXPECT_EQ(back, now);
  EXPECT_EQ(back.utcOffset, 90);
  DateTime utc;
  utc.SetMicroSecSinceEpoch(62135596800000000ULL, 0);
  EXPECT_EQ(utc.year, 1970);
  EXPECT_EQ(utc.hour, 0);
  EXPECT_EQ(utc.GetMicroSecSinceEpoch(), 62135596800000000ULL);

  DateTime noOffset = Date(1970, 1, 1);
  noOffset.SetTime(1, 0, 0, 0, true);
  EXPECT_EQ(noOffset.GetMicroSecSinceEpoch(), 62135596800000000ULL + 3600000000ULL);
  EXPECT_EQ(noOffset.SecondDelta(utc), 3600);
  EXPECT_EQ(utc.SecondDelta(noOffset), -3600);
}

TEST(DateTimeTest, TwoDigitYearsFollowTheClock) {
  struct Case {
    int64_t unixSeconds;  // 1 July of the current year
    int in, out;
  } cases[] = {
      {1782864000, 56, 2056}, {1782864000, 57, 1957}, {1782864000, 0, 2000},  // 2026
      {3802550400, 99, 2099}, {3802550400, 20, 2020}, {3802550400, 19, 2119},  // 2090
      {3802550400, 0, 2100},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.unixSeconds, 0, 0);
    ClockScope scope(&clock);
    int32_t y = c.in;
    DateTime::AdjustTwoDigitYear(y);
    EXPECT_EQ(y, c.out) << c.in;
  }
  FixedClock clock(1782864000, 0, 0);
  ClockScope scope(&clock);
  int32_t y = 31;
  DateTime::AdjustEmperorYear(y, u'h', 2);
  EXPECT_EQ(y, 2019);
  y = 1234;
  DateTime::AdjustEmperorYear(y, u'x', 4);
  EXPECT_EQ(y, 1234);
  y = 5;
  DateTime::AdjustEmperorYear(y, u'x', 1);
  EXPECT_EQ(y, 2005);
}

TEST(DateTimeTest, EmperorYears) {
  std::pair<uint64_t, uint64_t> range{9, 9};
  EXPECT_EQ(Date(2019, 4, 30).GetEmperorYear(DateTime::kEmperor_Name, &range), u"平成31");
  EXPECT_EQ(range, (std::pair<uint64_t, uint64_t>{2, 2}));
  EXPECT_EQ(Date(2019, 5, 1).GetEmperorYear(DateTime::kEmperor_Name, &range), u"令和元");
  EXPECT_EQ(range, (std::pair<uint64_t, uint64_t>{0, 0}));
  EXPECT_EQ(Date(2019, 5, 1).GetEmperorYear(DateTime::kEmperor_Letter), u"R1");
  EXPECT_EQ(Date(1868, 9, 7).GetEmperorYear(DateTime::kEmperor_Letter, &range), u"1868 CE");
  EXPECT_EQ(range, (std::pair<uint64_t, uint64_t>{0, 4}));
  EXPECT_EQ(Date(1868, 9, 8).GetEmperorYear(DateTime::kEmperor_ShortName), u"(明)元");
  EXPECT_EQ(Date(1989, 1, 7).GetEmperorYear(static_cast<DateTime::EmperorDisplayFormats>(7)),
            u"昭和64");
  EXPECT_EQ(DateTime::IsEmperorYearLetter(u's'), (std::pair<int32_t, int32_t>{1926, 1989}));
  EXPECT_EQ(DateTime::IsEmperorYearLetter(u'r'), (std::pair<int32_t, int32_t>{2019, 0}));
  EXPECT_EQ(DateTime::IsEmperorYearLetter(u'S'), DateTime::kNotEmperorYear);
}

TEST(DateTimeTest, ComparisonAndValidity) {
  DateTime empty1, empty2;
  EXPECT_TRUE(empty1 == empty2);
  EXPECT_TRUE(empty1.IsValidDate());
  DateTime d = Date(2020, 1, 1);
  EXPECT_TRUE(empty1 < d);
  EXPECT_FALSE(d < empty1);
  EXPECT_FALSE(empty1 < empty2);
  DateTime e = d;
  e.utcOffset = 60;
  e.dateSeparator = u'/';
  EXPECT_TRUE(d == e);
  EXPECT_TRUE(d < Date(2020, 1, 2));
  EXPECT_TRUE(Date(2020, 1, 2) > d);

  DateTime t1 = Date(2020, 1, 1), t2 = Date(2020, 1, 1);
  t1.SetTime(10, 0, 0, 0, true);
  t2.SetTime(10, 0, 0, 1, true);
  EXPECT_TRUE(t1 < t2);
  EXPECT_FALSE(t1 == t2);

  DateTime inv1 = d, inv2 = Date(1999, 1, 1);
  inv1.Invalidate();
  inv2.Invalidate();
  EXPECT_TRUE(inv1 == inv2);
  EXPECT_FALSE(inv1 == d);
  EXPECT_FALSE(inv1.IsValidDate());
  EXPECT_EQ(inv1.hasDate, 1);  // kept
  EXPECT_EQ(inv1.utcOffset, DateTime::kNoUTCOffset);

  EXPECT_TRUE(Date(2023, 2, 29).IsMonthDayCombinationValid());
  EXPECT_FALSE(Date(2023, 2, 29).IsMonthDayYearCombinationValid());
  EXPECT_FALSE(Date(4001, 1, 1).IsValidDate());
  EXPECT_FALSE(Date(-5, 1, 1).IsMonthDayYearCombinationValid());

  DateTime end = Date(2024, 14, 40);
  end.SetTime(30, 70, 70, 2000000, true);
  end.AdjustForEndOfRange();
  EXPECT_EQ(end.month, 12);
  EXPECT_EQ(end.day, 31);
  EXPECT_EQ(end.hour, 23);
  EXPECT_EQ(end.second, 10);  // SetTime carried 70 s into the minute
  DateTime feb = Date(2024, 2, 30);
  feb.AdjustForEndOfRange();
  EXPECT_EQ(feb.day, 29);

  EXPECT_EQ(t2.GetComponentValue(DateTime::kComponent_Microsecond), 1);
  EXPECT_EQ(t2.GetComponentValue(DateTime::kComponent_Year), 2020);
  EXPECT_EQ(t2.GetComponentValue(static_cast<DateTime::DateComponent>(5)), 0);
}

// ---------------------------------------------------------------------------
// Second counts in decimal

using test::Dump;
using test::Num;

// "?" stands for the invalid decimal.
FixPt Arg(const char* text) { return std::string(text) == "?" ? FixPt::kNaN : Num(text); }

struct Clock {
  int32_t hour, minute, second, microsecond;
};

void ExpectTime(const DateTime& t, Clock want, const std::string& what) {
  EXPECT_EQ(t.hour, want.hour) << what;
  EXPECT_EQ(t.minute, want.minute) << what;
  EXPECT_EQ(t.second, want.second) << what;
  EXPECT_EQ(t.microsecond, want.microsecond) << what;
}

TEST(DateTimeSeconds, SecondsSinceEpoch) {
  struct Case {
    const char* seconds;
    bool valid;
    int y, m, d;
    Clock time;
  } cases[] = {
      {"0", true, 1, 1, 1, {0, 0, 0, 0}},
      {"62135596800", true, 1970, 1, 1, {0, 0, 0, 0}},
      {"62135596800.123456789", true, 1970, 1, 1, {0, 0, 0, 123456}},
      {"62135683199.999999", true, 1970, 1, 1, {23, 59, 59, 999999}},
      {"63082281600.5", true, 2000, 1, 1, {0, 0, 0, 500000}},
      {"-1", false, 0, 0, 0, {0, 0, 0, 0}},
      {"-0.5", false, 0, 0, 0, {0, 0, 0, 0}},
      {"?", false, 0, 0, 0, {0, 0, 0, 0}},
      {"100000000000000000000", false, 0, 0, 0, {0, 0, 0, 0}},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    DateTime t = Date(1999, 9, 9);
    t.SetTime(5, 6, 7, 8, true);
    t.utcOffset = 60;
    t.SetSecondsSinceEpoch(Arg(c.seconds));
    if (!c.valid) {
      EXPECT_EQ(t.parseResult, DateTime::kParse_Invalid) << c.seconds;
      EXPECT_EQ(t.year, 0) << c.seconds;
      continue;
    }
    EXPECT_EQ(t.parseResult, DateTime::kParse_Valid) << c.seconds;
    EXPECT_EQ(t.year, c.y) << c.seconds;
    EXPECT_EQ(t.month, c.m) << c.seconds;
    EXPECT_EQ(t.day, c.d) << c.seconds;
    ExpectTime(t, c.time, c.seconds);
    EXPECT_EQ(t.timeStyle, DateTime::kTimeStyle_ClockTime) << c.seconds;
    EXPECT_EQ(t.utcOffset, 60) << c.seconds;
    // Back again, to the microsecond.
    FixPt want = Num(c.seconds);
    want.Truncate(6);
    FixPt got = t.GetSecondsSinceEpoch();
    EXPECT_TRUE(got == want) << c.seconds << " read back as " << Dump(got);
  }
  // Before the epoch the count is the invalid decimal.
  DateTime noDate;
  noDate.SetTime(1, 0, 0, 0, true);
  EXPECT_FALSE(noDate.GetSecondsSinceEpoch().IsValid());
}

TEST(DateTimeSeconds, SecondsSinceMidnight) {
  struct Case {
    const char* seconds;
    bool valid;
    Clock time;
  } cases[] = {
      {"3661.25", true, {1, 1, 1, 250000}},
      {"-3661.25", true, {-1, -1, -1, -250000}},
      {"0.0000009", true, {0, 0, 0, 0}},
      {"90000", true, {25, 0, 0, 0}},
      {"7730941132799.9", true, {INT32_MAX, 59, 59, 900000}},
      {"7730941132800", false, {5, 6, 7, 8}},
      {"-7730941132800", false, {5, 6, 7, 8}},
      {"?", false, {5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    DateTime t;
    t.SetTime(5, 6, 7, 8, true);
    t.SetSecsSinceMidnight(Arg(c.seconds));
    // A failure marks the value invalid and changes nothing else.
    EXPECT_EQ(t.parseResult, c.valid ? DateTime::kParse_Valid : DateTime::kParse_Invalid)
        << c.seconds;
    ExpectTime(t, c.time, c.seconds);
    if (c.valid && std::string(c.seconds) != "0.0000009") {
      FixPt got = t.GetSecsSinceMidnight();
      EXPECT_TRUE(got == Num(c.seconds)) << c.seconds << " read back as " << Dump(got);
    }
  }
  DateTime t;
  t.SetTime(0, 0, 5, 250000, true);
  EXPECT_TRUE(t.GetSeconds() == Num("5.25")) << Dump(t.GetSeconds());
  // Mixed signs: 1 h - 0.5 s reads as 0:59:59.5.
  t.SetTime(1, 0, 0, -500000, true);
  EXPECT_TRUE(t.GetSeconds() == Num("59.5")) << Dump(t.GetSeconds());
  EXPECT_TRUE(t.GetSecsSinceMidnight() == Num("3599.5"));
}

TEST(DateTimeSeconds, SetNormalizedTime) {
  struct Case {
    const char *h, *m, *s;
    int code;
    Clock time;
  } cases[] = {
      {"1", "0", "-0.5", 0, {0, 59, 59, 500000}},
      {"0", "0", "3725.75", 0, {1, 2, 5, 750000}},
      {"0", "1.5", "0", 0, {0, 1, 30, 0}},
      {"-1", "0", "0", 0, {-1, 0, 0, 0}},
      {"0", "0", "-90.25", 0, {0, -1, -30, -250000}},
      {"?", "2", "3", 0, {0, 2, 3, 0}},
      {"0", "0", "0.1234569", 0, {0, 0, 0, 123456}},
      {"2147483647", "59", "59", 0, {INT32_MAX, 59, 59, 0}},
      {"-2147483648", "0", "0", 0, {INT32_MIN, 0, 0, 0}},
      {"2147483648", "0", "0", 14, {5, 6, 7, 8}},
      {"2147483647", "60", "0", 14, {5, 6, 7, 8}},
      {"-2147483649", "0", "0", 14, {5, 6, 7, 8}},
      {"1000000000000000000000000000000", "0", "0", 14, {5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.h) + " h " + c.m + " min " + c.s + " s";
    DateTime t;
    t.SetTime(5, 6, 7, 8, true);
    Error e = t.SetNormalizedTime(Arg(c.h), Arg(c.m), Arg(c.s));
    EXPECT_EQ(e.code, c.code) << what;
    EXPECT_EQ(t.parseResult, c.code ? DateTime::kParse_Invalid : DateTime::kParse_Valid) << what;
    ExpectTime(t, c.time, what);
  }
}

TEST(DateTimeSeconds, SetNormalizedDate) {
  struct Case {
    const char *y, *m, *d;
    int code;
    int year, month, day;
  } cases[] = {
      {"2023", "1", "32", 0, 2023, 2, 1},
      {"2024", "3", "0", 0, 2024, 2, 29},
      {"2023.9", "13", "1.7", 0, 2024, 1, 1},
      {"2024", "-1", "1", 0, 2023, 11, 1},
      {"4001", "1", "1", 14, 4001, 1, 1},
      {"32768", "1", "1", 14, 0, 0, 0},
      {"2023", "-32769", "1", 14, 0, 0, 0},
      {"2023", "1", "?", 14, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.y) + "-" + c.m + "-" + c.d;
    DateTime t;
    Error e = t.SetNormalizedDate(Arg(c.y), Arg(c.m), Arg(c.d));
    EXPECT_EQ(e.code, c.code) << what;
    EXPECT_EQ(t.year, c.year) << what;
    EXPECT_EQ(t.month, c.month) << what;
    EXPECT_EQ(t.day, c.day) << what;
    if (c.year == 0) {
      EXPECT_EQ(t.parseResult, DateTime::kParse_Invalid) << what;
    }
  }
}

}  // namespace
}  // namespace DateTime_test
}  // namespace Velmar

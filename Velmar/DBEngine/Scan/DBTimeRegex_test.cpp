// Date and time find patterns: the adjustments of typed times (AM/PM,
// elapsed and negative times), concrete bounds, matching and skipping
// ahead against a brute-force walk, the day-of-week jump table, rendering
// and the stored forms.
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace DBTimeRegex_test {
namespace {

using P = DBTimePattern;

// A typed time of day: hour and minute values, second and microsecond 0
// and untyped unless given.
P TimeValue(int32_t hour, int32_t minute, uint32_t halves = P::kNoAMPM, bool minuteTyped = true) {
  P p;
  p.mFlags = (p.mFlags & ~(P::kAnyHour | P::kAnyMinute | P::kAnySecond | P::kAnyUSec | P::kNoAMPM)) |
             halves;
  p.mBegin.hour = p.mEnd.hour = hour;
  p.mBegin.minute = p.mEnd.minute = int16_t(minute);
  p.mUserInput = 0x100 | (minuteTyped ? 0x200 : 0);
  if (halves & (P::kAM | P::kPM)) p.mUserInput |= 0x10;
  return p;
}

std::string Utf8(const unistring& s) { return std::string(s.begin(), s.end()); }

TEST(DBTimePatternTest, ComponentBitTables) {
  using DT = DateTime;
  EXPECT_EQ(P::GetAnyFlag(DT::kComponent_AMPM), 0x60000u);
  EXPECT_EQ(P::GetRangeFlag(DT::kComponent_Microsecond), 0x8000u);
  EXPECT_EQ(P::GetNoMinFlag(DT::kComponent_Minute), 0x100);
  EXPECT_EQ(P::GetNoMaxFlag(DT::kComponent_Day), 0x20);
  EXPECT_EQ(P::GetUserInputFlag(DT::kComponent_AMPM), 0x10);
  EXPECT_EQ(P::GetAnyFlag(DT::DateComponent(9)), 0u);
  EXPECT_EQ(P::GetUserInputFlag(DT::DateComponent(0)), 0);
}

TEST(DBTimePatternTest, AmPmResolution) {
  struct Case {
    int32_t hour;
    uint32_t halves;
    bool twelveHour;
    int32_t expectHour;
    uint32_t expectHalves;  // of kNoAMPM | kAM | kPM | k24Hour
    int32_t error;
  };
  const Case cases[] = {
      {12, P::kAM, true, 0, P::kAM, 0},
      {12, P::kPM, true, 12, P::k24Hour, 0},
      {3, P::kPM, true, 15, P::k24Hour, 0},
      {3, P::kAM | P::kPM, true, 3, P::kAM | P::kPM, 0},
      {9, P::kNoAMPM, true, 9, P::kAM, 0},
      {12, P::kNoAMPM, true, 12, P::k24Hour, 0},
      {15, P::kNoAMPM, true, 15, P::kNoAMPM, 0},
      {15, P::kAM | P::kPM, true, 15, P::k24Hour, 0},
      {15, P::kPM, true, 15, 0, 501},
      {13, P::kAM, true, 13, 0, 501},
  };
  for (const Case& c : cases) {
    P p = TimeValue(c.hour, 0, c.halves);
    const Error err = p.AdjustForAmPmUsage(c.twelveHour, false, 0);
    EXPECT_EQ(err.code, c.error) << c.hour << " " << c.halves;
    if (c.error) continue;
    EXPECT_EQ(p.mEnd.hour, c.expectHour) << c.hour << " " << c.halves;
    EXPECT_EQ(p.mFlags & (P::kNoAMPM | P::kAM | P::kPM | P::k24Hour), c.expectHalves)
        << c.hour << " " << c.halves;
  }
  // Keeping the text as typed runs only the checks.
  P kept = TimeValue(3, 0, P::kPM);
  EXPECT_EQ(kept.AdjustForAmPmUsage(true, true, 0).code, 0);
  EXPECT_EQ(kept.mEnd.hour, 3);
  // A wildcard hour with PM becomes the afternoon.
  P anyPM;
  anyPM.mFlags = (anyPM.mFlags & ~P::kNoAMPM) | P::kPM;
  ASSERT_EQ(anyPM.AdjustForAmPmUsage(true, false, 0).code, 0);
  EXPECT_EQ(anyPM.mBegin.hour, 12);
  EXPECT_EQ(anyPM.mEnd.hour, 23);
  EXPECT_EQ(anyPM.mFlags & (P::kAnyHour | P::kRangeHour | P::k24Hour), P::kRangeHour | P::k24Hour);
}

TEST(DBTimePatternTest, ElapsedAndNegativeTimes) {
  // 30:00 is an elapsed time.
  P p = TimeValue(30, 0);
  ASSERT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 0);
  EXPECT_TRUE(p.mFlags & P::kElapsed);
  // 1:75: a minute of 75 after a typed hour.
  p = TimeValue(1, 75);
  EXPECT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 501);
  // 75:00.5 reads as 75 minutes (no hour typed): elapsed, hours 0.
  p = P();
  p.mFlags &= ~(P::kAnyMinute | P::kAnySecond | P::kAnyUSec);
  p.mBegin.minute = p.mEnd.minute = 75;
  p.mBegin.microsecond = p.mEnd.microsecond = 500000;
  p.mUserInput = 0x200 | 0x400 | 0x800;
  ASSERT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 0);
  EXPECT_TRUE(p.mFlags & P::kElapsed);
  EXPECT_FALSE(p.mFlags & P::kAnyHour);
  EXPECT_EQ(p.mEnd.hour, 0);
  // 1:-30.
  p = TimeValue(1, -30);
  EXPECT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 501);
  // A negative time with AM.
  p = TimeValue(1, 30, P::kAM);
  p.mFlags |= P::kNegative;
  EXPECT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 501);
  // -1:30: both bounds negated.
  p = TimeValue(1, 30);
  p.mFlags |= P::kNegative;
  ASSERT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 0);
  EXPECT_EQ(p.mBegin.hour, -1);
  EXPECT_EQ(p.mEnd.hour, -1);
  EXPECT_EQ(p.mBegin.minute, -30);
  EXPECT_EQ(p.mEnd.minute, -30);
  EXPECT_TRUE(p.mFlags & P::kElapsed);
  // -*:30: the wildcard hour becomes a range with no minimum ending at 0.
  p = TimeValue(0, 30);
  p.mFlags |= P::kNegative | P::kAnyHour;
  ASSERT_EQ(p.AdjustForElapsedTime(kDBDataType_Time, false).code, 0);
  EXPECT_FALSE(p.mFlags & P::kAnyHour);
  EXPECT_TRUE(p.mFlags & P::kRangeHour);
  EXPECT_TRUE(p.mNoMinMax & 0x40);
  EXPECT_EQ(p.mEnd.hour, 0);
  EXPECT_EQ(p.mEnd.minute, -30);
  // Other field types are left alone.
  p = TimeValue(30, 0);
  ASSERT_EQ(p.AdjustForElapsedTime(kDBDataType_TimeStamp, false).code, 0);
  EXPECT_FALSE(p.mFlags & P::kElapsed);
}

P DateValue(int16_t year, int16_t month, int16_t day, uint32_t any = 0) {
  P p;
  p.mFlags = (p.mFlags & ~(P::kAnyYear | P::kAnyMonth | P::kAnyDay)) | any;
  p.mBegin.SetDate(year, month, day, true);
  p.mEnd.SetDate(year, month, day, true);
  return p;
}

TEST(DBTimePatternTest, ContiguityAndBounds) {
  P march = DateValue(2024, 3, 0, P::kAnyDay);
  EXPECT_FALSE(march.IsExactMatch(kDBDataType_Date));
  EXPECT_TRUE(march.IsRangeMatch(kDBDataType_Date));
  march.ConvertToRanges(kDBDataType_Date);
  EXPECT_EQ(march.mBegin.day, 1);
  EXPECT_EQ(march.mEnd.day, 31);
  EXPECT_EQ(march.mBegin.month, 3);
  P fifteenth = DateValue(2024, 0, 15, P::kAnyMonth);
  EXPECT_FALSE(fifteenth.IsRangeMatch(kDBDataType_Date));
  EXPECT_TRUE(DateValue(2024, 3, 9).IsExactMatch(kDBDataType_Date));
  // A timestamp with an exact day and any time is one stretch of the day.
  P day = DateValue(2024, 3, 9);
  EXPECT_FALSE(day.IsExactMatch(kDBDataType_TimeStamp));
  EXPECT_TRUE(day.IsRangeMatch(kDBDataType_TimeStamp));
  day.ConvertToRanges(kDBDataType_TimeStamp);
  EXPECT_EQ(day.mBegin.hour, 0);
  EXPECT_EQ(day.mEnd.hour, 23);
  EXPECT_EQ(day.mEnd.microsecond, 999999);
}

// Brute force: every IsMatch answer of 0 agrees with a direct test, and
// SkipAhead never skips a matching value.
void CheckWalk(const DBTimeRegex& term, DBDataType type, const std::vector<DateTime>& values,
               bool (*matches)(const DateTime&)) {
  for (const DateTime& v : values) {
    DateTime::DateComponent c = DateTime::kComponent_Year;
    const int32_t r = term.IsMatch(v, type, c);
    ASSERT_EQ(r == 0, matches(v)) << v.year << "-" << v.month << "-" << v.day << " " << v.hour
                                  << ":" << v.minute;
  }
}

TEST(DBTimeRegexTest, EitherHalfOfTheDayMatchesAndSkips) {
  DBTimeRegex term;
  term.mKind = DBTimeRegex::kEqual;
  term.mEnd = TimeValue(3, 0, P::kAM | P::kPM, false);
  term.mEnd.mFlags |= P::kAnyMinute | P::kAnySecond | P::kAnyUSec;
  ASSERT_EQ(term.mEnd.AdjustForAmPmUsage(true, false, 0).code, 0);
  term.ConvertToRanges(kDBDataType_Time);
  std::vector<DateTime> values;
  for (int h = 0; h < 24; ++h) {
    DateTime t;
    t.SetTime(h, 30, 0, 0, true);
    values.push_back(t);
  }
  CheckWalk(term, kDBDataType_Time, values,
            [](const DateTime& v) { return v.hour == 3 || v.hour == 15; });
  DateTime four;
  four.SetTime(4, 0, 0, 0, true);
  DateTime::DateComponent c = DateTime::kComponent_Year;
  const int32_t step = term.IsMatch(four, kDBDataType_Time, c);
  ASSERT_NE(step, 0);
  ASSERT_TRUE(term.SkipAhead(four, kDBDataType_Time, step, c));
  EXPECT_EQ(four.hour, 15);
  EXPECT_EQ(four.minute, 0);
  // Past the afternoon there is nothing left.
  DateTime late;
  late.SetTime(16, 0, 0, 0, true);
  ASSERT_EQ(term.IsMatch(late, kDBDataType_Time, c), 1);
  EXPECT_FALSE(term.SkipAhead(late, kDBDataType_Time, 1, c));
}

TEST(DBTimeRegexTest, SkipAheadWalksDatesInOrder) {
  // */15/2024 in a date field: walk a year of days with SkipAhead and
  // visit exactly the fifteenths.
  DBTimeRegex term;
  term.mKind = DBTimeRegex::kEqual;
  term.mEnd = DateValue(2024, 0, 15, P::kAnyMonth);
  term.ConvertToRanges(kDBDataType_Date);
  DateTime v;
  v.SetDate(2024, 1, 1, true);
  std::vector<int> found;
  for (int guard = 0; guard < 100; ++guard) {
    DateTime::DateComponent c = DateTime::kComponent_Year;
    const int32_t r = term.IsMatch(v, kDBDataType_Date, c);
    if (r == 0) {
      found.push_back(v.month);
      v.day = int16_t(v.day + 1);
      continue;
    }
    if (!term.SkipAhead(v, kDBDataType_Date, r, c)) break;
  }
  EXPECT_EQ(found, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(DBTimeRegexTest, DayOfWeekRangeWraps) {
  DBTimeRegex term;
  term.mKind = DBTimeRegex::kRange;
  term.mFirstDayOfWeek = 1;
  term.mBegin.mFlags |= P::kDayOfWeek;
  term.mBegin.mDayOfWeek = 6;  // Friday
  term.mEnd.mFlags |= P::kDayOfWeek;
  term.mEnd.mDayOfWeek = 2;  // Monday
  term.ConvertToRanges(kDBDataType_Date);
  ASSERT_TRUE(term.mDayOfWeek);
  // Sunday .. Saturday.
  EXPECT_EQ(std::vector<int32_t>(term.mJumpTable, term.mJumpTable + 7),
            (std::vector<int32_t>{0, 0, 3, 2, 1, 0, 0}));
  DateTime tuesday;
  tuesday.SetDate(2024, 3, 12, true);
  ASSERT_EQ(tuesday.DayOfWeek(), 3);
  DateTime::DateComponent c = DateTime::kComponent_Year;
  const int32_t step = term.IsMatch(tuesday, kDBDataType_Date, c);
  ASSERT_EQ(step, 3);
  ASSERT_TRUE(term.SkipAhead(tuesday, kDBDataType_Date, step, c));
  EXPECT_EQ(tuesday.day, 15);
  EXPECT_EQ(tuesday.DayOfWeek(), 6);

  // Single days and one-sided kinds, first day Monday.
  struct Case {
    uint32_t kind;
    int16_t day;
    std::vector<int32_t> table;  // Sunday .. Saturday
  };
  const std::vector<Case> cases = {
      {DBTimeRegex::kEqual, 4, {3, 2, 1, 0, 6, 5, 4}},
      {DBTimeRegex::kLess, 4, {1, 0, 0, 5, 4, 3, 2}},
      {DBTimeRegex::kGreaterEqual, 4, {0, 2, 1, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    DBTimeRegex t;
    t.mKind = k.kind;
    t.mFirstDayOfWeek = 2;
    t.mEnd.mFlags |= P::kDayOfWeek;
    t.mEnd.mDayOfWeek = k.day;
    t.ConvertToRanges(kDBDataType_Date);
    EXPECT_EQ(std::vector<int32_t>(t.mJumpTable, t.mJumpTable + 7), k.table) << k.kind;
  }
}

TEST(DBTimeRegexTest, Rendering) {
  const Locale english(Locale::kType_English);
  unistring out;
  P p = TimeValue(12, 30, P::k24Hour);
  p.mFlags &= ~P::kAnySecond;
  p.AppendAsText(out, kDBDataType_Time, english, false);
  EXPECT_EQ(Utf8(out), "12:30:00");
  out.clear();
  p.mUserInput |= 0x400;
  p.mEnd.second = 15;
  p.AppendAsText(out, kDBDataType_Time, english, false);
  EXPECT_EQ(Utf8(out), "12:30:15.0");
  out.clear();
  P twelve = TimeValue(12, 0, P::k24Hour, false);
  twelve.mFlags |= P::kAnyMinute | P::kAnySecond;
  twelve.AppendAsText(out, kDBDataType_Time, english, false);
  EXPECT_EQ(Utf8(out), "12:*:*");

  DBTimeRegex range;
  range.mKind = DBTimeRegex::kRange;
  range.mBegin = DateValue(2024, 3, 1);
  range.mEnd = DateValue(2024, 3, 0, P::kAnyDay);
  out.clear();
  range.AppendAsText(out, kDBDataType_Date, english, false);
  EXPECT_EQ(Utf8(out), "03/01/2024...03/*/2024");

  P hours = TimeValue(8, 0, P::k24Hour);
  hours.mFlags = (hours.mFlags & ~0u) | P::kRangeHour;
  hours.mEnd.hour = 17;
  hours.mNoMinMax = 0;
  out.clear();
  hours.AppendAsText(out, kDBDataType_Time, english, false);
  EXPECT_EQ(Utf8(out), "{08..17}:00:00");

  const uint32_t kinds[] = {12, 13, 14, 15, 16, 19, 2};
  const char* texts[] = {"!", "!!", "=", "*", "?", "==", ""};
  for (int i = 0; i < 7; ++i) {
    DBTimeRegex t;
    t.mKind = kinds[i];
    out.clear();
    t.AppendAsText(out, kDBDataType_Date, english, false);
    EXPECT_EQ(Utf8(out), texts[i]);
  }

  unistring n;
  P::AppendUSecNumber(n, 500000);
  n.push_back(u' ');
  P::AppendUSecNumber(n, 1);
  n.push_back(u' ');
  P::AppendUSecNumber(n, 0);
  n.push_back(u' ');
  P::AppendDateTimeNumber(n, -7, 3);
  EXPECT_EQ(Utf8(n), "5 000001 0 -007");
}

TEST(DBTimeRegexTest, StoredForms) {
  std::ostringstream os;
  SwapOStream out(&os);
  P reset;
  reset.Write(out);
  std::string bytes = os.str();
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(uint8_t(bytes[0]), 0x00);
  EXPECT_EQ(uint8_t(bytes[1]), 0x01);
  EXPECT_EQ(uint8_t(bytes[2]), 0x0F);
  EXPECT_EQ(uint8_t(bytes[3]), 0x07);

  DBTimeRegex term;
  term.mKind = DBTimeRegex::kDuplicatesButFirst;
  term.mFirstDayOfWeek = 2;
  term.mEnd = TimeValue(-3, -20);
  term.mEnd.mBegin.second = -45;
  term.mEnd.mEnd.microsecond = 123456;
  term.mBegin.mFlags |= P::kDayOfWeek;
  term.mBegin.mDayOfWeek = 5;
  std::ostringstream os2;
  SwapOStream out2(&os2);
  term.Write(out2);
  const std::string stored = os2.str();
  ASSERT_EQ(stored.size(), 91u);
  EXPECT_EQ(uint8_t(stored[0]), 13);

  std::istringstream is(stored);
  SwapIStream in(&is);
  DBTimeRegex back;
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(back.mKind, 13u);
  EXPECT_EQ(back.mFirstDayOfWeek, 2);
  EXPECT_TRUE(back.mDayOfWeek);
  EXPECT_EQ(back.mEnd.mBegin.second, -45);
  EXPECT_EQ(back.mEnd.mBegin.hour, -3);
  EXPECT_EQ(back.mEnd.mEnd.minute, -20);
  EXPECT_EQ(back.mEnd.mEnd.microsecond, 123456);
  EXPECT_EQ(back.mEnd.mUserInput, 0);
  EXPECT_EQ(back.mEnd.mFlags, term.mEnd.mFlags);
  unistring text;
  back.AppendAsText(text, kDBDataType_Date, Locale(Locale::kType_English), false);
  EXPECT_EQ(Utf8(text), "!!");

  for (size_t n = 0; n < stored.size(); ++n) {
    std::istringstream cut(stored.substr(0, n));
    SwapIStream cutIn(&cut);
    DBTimeRegex partial;
    EXPECT_FALSE(partial.Read(cutIn)) << n;
  }
}

}  // namespace
}  // namespace DBTimeRegex_test
}  // namespace Velmar

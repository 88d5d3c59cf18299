// Velmar::DateTime: the engine's one value type for calendar dates, times of
// day, timestamps and elapsed times (durations).
//
// A plain value, copied freely, with no heap storage and no locking.  The
// calendar is the proleptic Gregorian calendar throughout; day numbers count
// 0001-01-01 as day 1 (1970-01-01 is day 719163), and seconds since the
// epoch count from 0001-01-01 00:00:00.  A valid date lies in years 1..4000.
//
// A value is empty (default: it holds nothing, counts as valid and formats
// as empty text), set (parseResult 0 or 1) or invalid (parseResult 3).
// Range failures are reported through parseResult 3 and an Error with code
// 14, never by exception.
//
// The wall clock and local time come from an injectable DateTime::IClock
// (the C library's gettimeofday and localtime_r by default), so tests can
// fix "now" and the time zone.
//
// Text parsing and formatting of this type live with the date text code.
#pragma once

#include <cstdint>
#include <utility>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class FixPt;
class Locale;
class TextIterator;

// One record of the Japanese era names: whether the name goes before the
// number, and the name (up to four UTF-16 units, zero-terminated).
struct EmperorInfo {
  int16_t nameBefore;
  char16_t name[5];
};

// Three display formats of six eras each (era 0 is the Western calendar),
// format-major: index = format * 6 + era.
extern const EmperorInfo kEmperorInfo[18];

// The weekday of 1 January of `year`: 1 = Sunday .. 7 = Saturday.
int32_t FirstDayOfYear(int32_t year);

class DateTime {
 public:
  enum TimeStyle : int32_t {
    kTimeStyle_None = 0,
    kTimeStyle_Elapsed = 1,         // may be negative or exceed a day
    kTimeStyle_HourWithMarker = 2,  // an hour given only with a day-half marker
    kTimeStyle_ClockTime = 3,       // clock time of a timestamp, or with a marker
    kTimeStyle_TimeOfDay = 4,       // plain time of day
  };
  enum InitType : int32_t { kInit_Empty = 0, kInit_Now = 1, kInit_NowMicroSec = 2 };
  enum DateComponent : int32_t {
    kComponent_Year = 1,
    kComponent_Month = 2,
    kComponent_Day = 3,
    kComponent_Hour = 4,
    kComponent_AMPM = 5,  // the half of the day (find patterns)
    kComponent_Minute = 6,
    kComponent_Second = 7,
    kComponent_Microsecond = 8,
  };
  enum EmperorDisplayFormats : int32_t {
    kEmperor_Name = 0,       // 明治
    kEmperor_ShortName = 1,  // (明)
    kEmperor_Letter = 2,     // M
  };
  enum ParseResult : int32_t {
    kParse_Valid = 0,
    kParse_Adjusted = 1,  // valid after an implied or widened year
    kParse_NotSet = 2,
    kParse_Invalid = 3,
  };

  // How the text parser treats legacy input.
  enum Pre7Conversion : int32_t {
    kPre7_Normal = 0,
    kPre7_Legacy = 1,   // values from files of the format before version 7
    kPre7_Lenient = 2,  // a conflicting time form becomes elapsed time
  };

  static constexpr int16_t kNoUTCOffset = 0x7FFF;
  static constexpr int32_t kRangeError = 14;

  // The wall clock and local time the clock functions use.
  class IClock {
   public:
    virtual ~IClock() = default;
    // Seconds and microseconds since 1970-01-01 00:00:00 UTC.
    virtual void Now(int64_t& seconds, int32_t& microseconds) = 0;
    // The broken-down local time of `seconds` since 1970 (fields as in
    // struct tm: year since 1900, month 0..11) and its offset from UTC in
    // seconds, east positive.
    virtual void LocalTime(int64_t seconds, int32_t& tmYear, int32_t& tmMon, int32_t& tmMday,
                           int32_t& tmHour, int32_t& tmMin, int32_t& tmSec,
                           int64_t& gmtOffset) = 0;
  };
  // Installs the clock (not owned; it must outlive its use); null restores
  // the system clock.  Meant for start-up and tests; not synchronised with
  // concurrent readers beyond an atomic pointer swap.
  static void SetClock(IClock* clock);

  // Constant tables.
  static const int16_t sDaysPerMonth[12];
  static const int16_t sPastDays[12];
  static const int16_t sStartDay[28];
  static const std::pair<int32_t, int32_t> kNotEmperorYear;

  DateTime() = default;
  // kInit_Now and kInit_NowMicroSec read the clock.
  explicit DateTime(InitType init);

  // Writes the invalid state; hasDate and timeStyle keep their values.
  void Invalidate();
  // Stores the date without validation; hasDate = (year > 0).
  void SetDate(int16_t year, int16_t month, int16_t day, bool clearState);
  // Stores the time, carrying seconds into minutes and minutes into hours
  // (truncating toward zero, so negative inputs stay negative), and sets
  // timeStyle.  An hour beyond 32 bits stores 0:00:00.
  void SetTime(int64_t hour, int32_t minute, int32_t second, int32_t microsecond,
               bool clearState);
  // Truncates the microseconds to whole milliseconds.
  void SetMSecOnly();

  // Clock.
  void NowMicroSec();
  void Now();  // NowMicroSec with microsecond 0
  static int16_t GetUTCOffset();
  static uint64_t NowAsMicroSecSinceEpoch();

  // Components; with mixed signs, those of the value normalised as elapsed
  // time.
  int32_t GetHour() const;
  int32_t GetMinute() const;
  int32_t GetSec() const;
  int32_t GetUSec() const;
  int64_t GetComponentValue(DateComponent component) const;
  bool HasMixedSigns() const;
  bool IsNegative() const;
  uint32_t GetSecondsSinceMidnightToday() const;
  uint32_t GetSecondsUntilMidnightTonight() const;

  // Day counts.
  int64_t GetDaysSinceEpoch() const;
  void SetDaysSinceEpoch(long long days);
  int32_t DayOfYear() const;
  static int32_t DaysPerMonth(int32_t month, int32_t year);
  bool IsLeapYear() const { return IsLeapYear(year); }
  static bool IsLeapYear(int32_t year);

  // Second counts in decimal, to the microsecond.
  // GetSec() + GetUSec() / 10^6.
  FixPt GetSeconds() const;
  // hour * 3600 + minute * 60 + second + microsecond / 10^6 of the raw
  // fields (no normalisation).
  FixPt GetSecsSinceMidnight() const;
  // Splits |seconds| into hours, minutes, seconds and microseconds (the
  // fraction truncated to six places), stores them with SetTime and gives
  // every part the sign of `seconds`.  The invalid decimal, or more than
  // 2^31 - 1 hours, only marks the value invalid (parseResult 3).
  void SetSecsSinceMidnight(const FixPt& seconds);
  // (day number - 1) * 86400 + GetSecsSinceMidnight(); the invalid decimal
  // for a value before the epoch.
  FixPt GetSecondsSinceEpoch() const;
  // The date and clock time `seconds` after 0001-01-01 00:00:00 (timeStyle
  // 3; utcOffset untouched).  A negative count, the invalid decimal or a
  // count beyond 64 bits of whole seconds invalidates the value.
  void SetSecondsSinceEpoch(const FixPt& seconds);
  // Microseconds since the epoch in UTC (shifted by utcOffset when known);
  // 0 before the epoch.
  uint64_t GetMicroSecSinceEpoch() const;
  // An offset of kNoUTCOffset takes the current local offset; the stored
  // value becomes local time at that offset.
  void SetMicroSecSinceEpoch(uint64_t microseconds, int16_t utcOffsetMinutes);
  // This value's seconds since the epoch minus the other's, truncated; 0
  // when either lies before the epoch.
  int64_t SecondDelta(DateTime other) const;

  void ShiftToUTC();
  void ShiftFromUTC();
  void ShiftTime(int16_t hours, int16_t minutes, int32_t seconds);

  // Normalisation: code 0, or 14 for a value out of range or already
  // invalid.
  Error NormalizeAsElaspedTime();
  Error NormalizeAsDate();
  // Stores the truncated year, month and day and normalises them as a
  // date.  Each must be a number in -32768..32767, else the value is
  // marked invalid and the result is 14.
  Error SetNormalizedDate(const FixPt& year, const FixPt& month, const FixPt& day);
  // Stores truncated seconds + minutes * 60 + hours * 3600 as an elapsed
  // time (every part with the sign of the total), the microseconds taken
  // from the first six decimal places of `seconds` with its sign, then
  // normalises as elapsed time.  An argument that is not a number counts
  // as 0; whole hours outside 32 bits mark the value invalid and give 14.
  Error SetNormalizedTime(const FixPt& hours, const FixPt& minutes, const FixPt& seconds);
  // Moves each field to the end of its range (closing a search range).
  void AdjustForEndOfRange();

  // Validity.
  bool IsValidDate() const;
  bool IsValidTime() const;
  bool IsValidTimeStamp() const;
  bool IsValidTimeOfDay() const;
  bool IsMonthDayYearCombinationValid() const;
  bool IsMonthDayCombinationValid() const;

  // Calendar.
  int32_t DayOfWeek() const;   // 1 = Sunday
  int32_t WeekOfYear() const;  // weeks start on Sunday; week 1 holds 1 January
  // Weeks starting on `firstDay` (1 = Sunday .. 7); 2 gives the ISO 8601
  // week number.
  int32_t WeekOfYearFiscal(int16_t firstDay) const;
  // Widens a two-digit year around the current year: in 2026, 0..56 become
  // 2000..2056 and 57..99 become 1957..1999.
  static void AdjustTwoDigitYear(int32_t& year);

  // The year written in a Japanese era (or the Western calendar before
  // 1868-09-08), with the era name.  `numberRange`, when given, receives the
  // index of the first digit and the number of digits ({0, 0} for the
  // first-year character).
  unistring GetEmperorYear(EmperorDisplayFormats format,
                           std::pair<uint64_t, uint64_t>* numberRange = nullptr) const;
  // The first and last Gregorian year of the era of a lower-case letter
  // (m, t, s, h, r; the open end is 0); kNotEmperorYear for another.
  static std::pair<int32_t, int32_t> IsEmperorYearLetter(char16_t letter);
  // An era year to a Gregorian year; without an era letter, a year of at
  // most two digits is widened with AdjustTwoDigitYear.
  static void AdjustEmperorYear(int32_t& year, char16_t letter, int32_t digitCount);

  // Text.  The parsers reset the value, parse and return the result code
  // (a ParseResult), also stored in parseResult; they never throw and
  // accept any text.  See DateTimeParsers.h for the accepted forms.
  int32_t Set(const char16_t* text, uint64_t length, const Locale& locale);
  int32_t Set(const unistring& text, const Locale& locale,
              Pre7Conversion mode = kPre7_Normal);
  // The result code of parsing into a scratch value.
  // Parses the iterator's current value with the iterator's International
  // (the base conventions when it has none).
  int32_t Set(const TextIterator& text);
  static int32_t Parse(const char16_t* text, uint64_t length, const Locale& locale);
  static int32_t Parse(const unistring& text, const Locale& locale);
  // Rewrites a date or time from one locale's conventions into another's;
  // text that does not parse is copied unchanged.
  static void Translate(const unistring& input, unistring& output, const Locale& source,
                        const Locale& target);
  // The display form in the locale's conventions (empty for an empty
  // value, "?" for an invalid one).
  void GetText(unistring& out, const Locale& locale) const;
  unistring AsUnistring(const Locale& locale) const;
  // The debug-log stamp "YYYY-MM-DD HH:MM:SS.mmm +HHMM" (29 characters at
  // most).
  unistring AsUnistringLog() const;

  // ISO 8601: YYYY-MM-DD, HH:MM:SS[.ffffff] and YYYY-MM-DDTHH:MM:SS[+HHMM].
  void GetDateInISO8601Format(unistring& out) const;
  void GetTimeInISO8601Format(unistring& out) const;
  void GetTimeStampInISO8601Format(unistring& out) const;
  int32_t SetUsingISO8601Date(const unistring& text);
  int32_t SetUsingISO8601Time(const unistring& text);
  // Accepts a 'T' between date and time, and a zone of 'Z', +HH, +HHMM or
  // +HH:MM (or '-'); a zone is recorded in utcOffset and shown, while the
  // stored time stays the written local time.
  int32_t SetUsingISO8601DateTime(const unistring& text);

  // Equality ignores utcOffset, showUTCOffset, fractionDigits and
  // dateSeparator.  Empty values sort first.
  bool operator==(const DateTime& other) const;
  bool operator<(const DateTime& other) const;
  bool operator>(const DateTime& other) const { return !(*this < other) && !(*this == other); }

  int16_t year = 0;  // 1..4000 for a valid date; 0 = no date
  int16_t month = 0;
  int16_t day = 0;
  int16_t utcOffset = kNoUTCOffset;  // minutes east of UTC
  int32_t hour = 0;
  int16_t minute = 0;
  int32_t second = 0;
  int32_t microsecond = 0;
  bool isEmpty = true;
  bool showUTCOffset = false;
  int32_t fractionDigits = -6;
  int32_t hasDate = 0;
  TimeStyle timeStyle = kTimeStyle_None;
  char16_t dateSeparator = 0;
  int32_t parseResult = kParse_NotSet;

 private:
  struct Wide;
  Wide Load() const;
  void Store(const Wide& w);
  static void NormalizeElapsed(Wide& w, bool hasDate, int depth);
  // The integer form of SetSecondsSinceEpoch for whole seconds >= 0.
  void SetWholeSecondsSinceEpoch(int64_t seconds, int32_t microseconds);
};

}  // namespace Velmar

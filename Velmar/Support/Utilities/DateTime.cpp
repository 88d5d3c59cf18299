// Date and time values: calendar arithmetic, clock, normalisation, validity
// and Japanese era years.
//
// Normalisation works on 64-bit copies of the fields (DateTime::Wide) so
// that carries between units cannot overflow the narrow stored fields; the
// results are stored back at the end.  Calendar arithmetic is integer-only.
#include "Velmar/Support/Utilities/DateTime.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <string>

#include "Velmar/Support/Core/FixPt.h"

namespace Velmar {

namespace {

constexpr int64_t kDaysPer400Years = 146097;
constexpr int64_t kMicro = 1000000;
constexpr int64_t kEpochToUnixMicroseconds = 62135596800000000LL;

// Era first days (day numbers) and the year each begins in.
constexpr int64_t kEraFirstDay[6] = {0, 682159, 698189, 703450, 726110, 737180};
constexpr int32_t kEraFirstYear[6] = {0, 1868, 1912, 1926, 1989, 2019};

class SystemClock : public DateTime::IClock {
 public:
  void Now(int64_t& seconds, int32_t& microseconds) override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    seconds = tv.tv_sec;
    microseconds = static_cast<int32_t>(tv.tv_usec);
  }
  void LocalTime(int64_t seconds, int32_t& tmYear, int32_t& tmMon, int32_t& tmMday,
                 int32_t& tmHour, int32_t& tmMin, int32_t& tmSec, int64_t& gmtOffset) override {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    localtime_r(&t, &parts);
    tmYear = parts.tm_year;
    tmMon = parts.tm_mon;
    tmMday = parts.tm_mday;
    tmHour = parts.tm_hour;
    tmMin = parts.tm_min;
    tmSec = parts.tm_sec;
    gmtOffset = parts.tm_gmtoff;
  }
};

SystemClock gSystemClock;
std::atomic<DateTime::IClock*> gClock{&gSystemClock};

int16_t ClampTo16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

int32_t ClampTo32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Microseconds of the time part from the raw fields.
__int128 TimeMicroseconds(const DateTime& d) {
  return (static_cast<__int128>(d.hour) * 3600 + static_cast<__int128>(d.minute) * 60 +
          d.second) * kMicro + d.microsecond;
}

bool Leap(int64_t y) {
  if (y < 0) y = 1 - y;
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t MonthLength(int64_t month, int64_t year) {
  if (month < 1 || month > 12) return 31;
  if (month == 2 && Leap(year)) return 29;
  return DateTime::sDaysPerMonth[month - 1];
}

// ---- Second counts in decimal ----------------------------------------------
// Only the second-count conversions use decimal arithmetic; these helpers
// keep it in one place.

// A decimal holding `v`.
FixPt DateTimeDecimal(long long v) {
  FixPt f;
  f = v;
  return f;
}

// Whole seconds plus microseconds as one decimal number of seconds.
FixPt SecondsAndMicros(int64_t seconds, int64_t microseconds) {
  FixPt result = DateTimeDecimal(seconds);
  FixPt fraction = DateTimeDecimal(microseconds);
  fraction.Div10(6);
  result += fraction;
  return result;
}

FixPt Magnitude(const FixPt& v) {
  FixPt m(v);
  if (m.IsNegative()) m.Negate();
  return m;
}

// The value truncated toward zero.
FixPt Whole(const FixPt& v) {
  FixPt w(v);
  w.Truncate(0);
  return w;
}

// The first six decimal places of v, truncated, with v's sign.
int32_t MicrosOfFraction(const FixPt& v) {
  FixPt whole(v), fraction;
  whole.Split(fraction);
  fraction.Mult10(6);
  return static_cast<int32_t>(fraction.AsLongLong());
}

// Not a usable number: the invalid value or an empty one.
bool NotANumber(const FixPt& v) { return !v.IsValid() || v.IsEmpty(); }

}  // namespace

const EmperorInfo kEmperorInfo[18] = {
    {1, u"西暦"}, {1, u"明治"}, {1, u"大正"}, {1, u"昭和"}, {1, u"平成"}, {1, u"令和"},
    {1, u"(西)"}, {1, u"(明)"}, {1, u"(大)"}, {1, u"(昭)"}, {1, u"(平)"}, {1, u"(令)"},
    {0, u" CE"},  {1, u"M"},    {1, u"T"},    {1, u"S"},    {1, u"H"},    {1, u"R"},
};

const int16_t DateTime::sDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int16_t DateTime::sPastDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int16_t DateTime::sStartDay[28] = {6, 1, 2, 3, 4, 6, 0, 1, 2, 4, 5, 6, 0, 2,
                                         3, 4, 5, 0, 1, 2, 3, 5, 6, 0, 1, 3, 4, 5};
const std::pair<int32_t, int32_t> DateTime::kNotEmperorYear{0, 0};

struct DateTime::Wide {
  int64_t year, month, day, hour, minute, second, microsecond;
};

DateTime::Wide DateTime::Load() const {
  return {year, month, day, hour, minute, second, microsecond};
}

void DateTime::Store(const Wide& w) {
  year = ClampTo16(w.year);
  month = ClampTo16(w.month);
  day = ClampTo16(w.day);
  hour = ClampTo32(w.hour);
  minute = ClampTo16(w.minute);
  second = ClampTo32(w.second);
  microsecond = ClampTo32(w.microsecond);
}

void DateTime::SetClock(IClock* clock) { gClock.store(clock ? clock : &gSystemClock); }

DateTime::DateTime(InitType init) {
  if (init == kInit_Now) Now();
  if (init == kInit_NowMicroSec) NowMicroSec();
}

// ---------------------------------------------------------------------------
// State

void DateTime::Invalidate() {
  isEmpty = false;
  parseResult = kParse_Invalid;
  hour = 0;
  minute = 0;
  second = 0;
  microsecond = 0;
  year = 0;
  month = 0;
  day = 0;
  utcOffset = kNoUTCOffset;
}

void DateTime::SetDate(int16_t y, int16_t m, int16_t d, bool clearState) {
  year = y;
  month = m;
  day = d;
  hasDate = y > 0 ? 1 : 0;
  dateSeparator = 0;
  if (clearState) {
    isEmpty = false;
    parseResult = kParse_Valid;
  }
}

void DateTime::SetTime(int64_t h, int32_t m, int32_t s, int32_t us, bool clearState) {
  if (h >= INT32_MIN && h <= INT32_MAX) {
    int64_t mm = static_cast<int64_t>(m) + s / 60;
    minute = static_cast<int16_t>(mm % 60);
    hour = static_cast<int32_t>(h + mm / 60);  // wraps like the 32-bit field it is
    second = s % 60;
    microsecond = us;
  } else {
    hour = 0;
    minute = 0;
    second = 0;
    microsecond = 0;
  }
  if (year >= 1) {
    timeStyle = kTimeStyle_ClockTime;
  } else {
    timeStyle = IsValidTimeOfDay() ? kTimeStyle_TimeOfDay : kTimeStyle_Elapsed;
  }
  if (clearState) {
    isEmpty = false;
    parseResult = kParse_Valid;
  }
}

void DateTime::SetMSecOnly() { microsecond = microsecond / 1000 * 1000; }

// ---------------------------------------------------------------------------
// Clock

void DateTime::NowMicroSec() {
  IClock* clock = gClock.load();
  int64_t secs = 0;
  int32_t usecs = 0;
  clock->Now(secs, usecs);
  int32_t y, mo, d, h, mi, s;
  int64_t off = 0;
  clock->LocalTime(secs, y, mo, d, h, mi, s, off);
  year = static_cast<int16_t>(y + 1900);
  month = static_cast<int16_t>(mo + 1);
  day = static_cast<int16_t>(d);
  hour = h;
  minute = static_cast<int16_t>(mi);
  second = s;
  microsecond = usecs;
  utcOffset = static_cast<int16_t>(off / 60);
  isEmpty = false;
  parseResult = kParse_Valid;
  hasDate = 1;
  timeStyle = kTimeStyle_ClockTime;
}

void DateTime::Now() {
  NowMicroSec();
  microsecond = 0;
}

int16_t DateTime::GetUTCOffset() {
  IClock* clock = gClock.load();
  int64_t secs = 0;
  int32_t usecs = 0;
  clock->Now(secs, usecs);
  int32_t y, mo, d, h, mi, s;
  int64_t off = 0;
  clock->LocalTime(secs, y, mo, d, h, mi, s, off);
  return static_cast<int16_t>(off / 60);
}

uint64_t DateTime::NowAsMicroSecSinceEpoch() {
  int64_t secs = 0;
  int32_t usecs = 0;
  gClock.load()->Now(secs, usecs);
  return static_cast<uint64_t>(secs * kMicro + usecs + kEpochToUnixMicroseconds);
}

// ---------------------------------------------------------------------------
// Components

bool DateTime::HasMixedSigns() const {
  bool neg = hour < 0 || minute < 0 || second < 0 || microsecond < 0;
  bool pos = hour > 0 || minute > 0 || second > 0 || microsecond > 0;
  return neg && pos;
}

bool DateTime::IsNegative() const {
  if (hour >= 0 && minute >= 0 && second >= 0 && microsecond >= 0) return false;
  if (!HasMixedSigns()) return true;
  DateTime copy = *this;
  copy.NormalizeAsElaspedTime();
  return copy.hour < 0 || copy.minute < 0 || copy.second < 0 || copy.microsecond < 0;
}

int32_t DateTime::GetHour() const {
  if (!HasMixedSigns()) return hour;
  DateTime c = *this;
  c.NormalizeAsElaspedTime();
  return c.hour;
}

int32_t DateTime::GetMinute() const {
  if (!HasMixedSigns()) return minute;
  DateTime c = *this;
  c.NormalizeAsElaspedTime();
  return c.minute;
}

int32_t DateTime::GetSec() const {
  if (!HasMixedSigns()) return second;
  DateTime c = *this;
  c.NormalizeAsElaspedTime();
  return c.second;
}

int32_t DateTime::GetUSec() const {
  if (!HasMixedSigns()) return microsecond;
  DateTime c = *this;
  c.NormalizeAsElaspedTime();
  return c.microsecond;
}

int64_t DateTime::GetComponentValue(DateComponent component) const {
  switch (component) {
    case kComponent_Year: return year;
    case kComponent_Month: return month;
    case kComponent_Day: return day;
    case kComponent_Hour: return GetHour();
    case kComponent_Minute: return GetMinute();
    case kComponent_Second: return GetSec();
    case kComponent_Microsecond: return GetUSec();
    case kComponent_AMPM: break;  // no value of its own
  }
  return 0;
}

FixPt DateTime::GetSeconds() const { return SecondsAndMicros(GetSec(), GetUSec()); }

uint32_t DateTime::GetSecondsSinceMidnightToday() const {
  DateTime c = *this;
  c.NormalizeAsElaspedTime();
  return static_cast<uint32_t>(static_cast<int64_t>(c.hour) * 3600 + c.minute * 60 + c.second);
}

uint32_t DateTime::GetSecondsUntilMidnightTonight() const {
  return 86400u - GetSecondsSinceMidnightToday();
}

// ---------------------------------------------------------------------------
// Day counts

bool DateTime::IsLeapYear(int32_t y) { return Leap(y); }

int32_t DateTime::DaysPerMonth(int32_t m, int32_t y) { return static_cast<int32_t>(MonthLength(m, y)); }

int32_t DateTime::DayOfYear() const {
  int idx = (month >= 1 && month <= 12) ? month - 1 : 0;
  return sPastDays[idx] + day + ((month >= 3 && Leap(year)) ? 1 : 0);
}

int64_t DateTime::GetDaysSinceEpoch() const {
  if (year <= 0) return 0;
  const int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + DayOfYear();
}

void DateTime::SetDaysSinceEpoch(long long n) {
  if (n < 1) {
    year = month = day = 0;
  } else {
    int64_t d = n - 1;
    const int64_t q400 = d / kDaysPer400Years;
    d -= q400 * kDaysPer400Years;
    const int64_t q100 = std::min<int64_t>(d / 36524, 3);
    d -= q100 * 36524;
    const int64_t q4 = std::min<int64_t>(d / 1461, 24);
    d -= q4 * 1461;
    const int64_t q1 = std::min<int64_t>(d / 365, 3);
    d -= q1 * 365;
    // Day numbers far beyond any valid date saturate the year rather than
    // wrapping it into the valid range.
    const int64_t y = std::min<int64_t>(400 * q400 + 100 * q100 + 4 * q4 + q1 + 1, INT16_MAX);
    int64_t doy = d + 1;
    int64_t m = 1;
    while (m < 12 && doy > MonthLength(m, y)) {
      doy -= MonthLength(m, y);
      ++m;
    }
    year = static_cast<int16_t>(y);
    month = static_cast<int16_t>(m);
    day = static_cast<int16_t>(doy);
  }
  hasDate = year > 0 ? 1 : 0;
  isEmpty = false;
  parseResult = kParse_Valid;
  dateSeparator = 0;
}

// ---------------------------------------------------------------------------
// Second counts

void DateTime::SetWholeSecondsSinceEpoch(int64_t secs, int32_t usecs) {
  SetDaysSinceEpoch(secs / 86400 + 1);
  const int64_t r = secs % 86400;
  SetTime(r / 3600, static_cast<int32_t>(r % 3600 / 60), static_cast<int32_t>(r % 60), 0, true);
  timeStyle = kTimeStyle_ClockTime;
  microsecond = usecs;
}

FixPt DateTime::GetSecsSinceMidnight() const {
  const int64_t whole = static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
  return SecondsAndMicros(whole, microsecond);
}

void DateTime::SetSecsSinceMidnight(const FixPt& s) {
  if (!s.IsValid()) {
    parseResult = kParse_Invalid;
    return;
  }
  const FixPt magnitude = Magnitude(s);
  // More than 2147483647 whole hours does not fit.
  if (!(Whole(magnitude) < DateTimeDecimal(3600LL * (INT32_MAX + 1LL)))) {
    parseResult = kParse_Invalid;
    return;
  }
  // Below 2^31 hours, the whole seconds fit easily in 64 bits.
  const int64_t whole = Whole(magnitude).AsLongLong();
  const int64_t r = whole % 3600;
  SetTime(whole / 3600, static_cast<int32_t>(r / 60), static_cast<int32_t>(r % 60),
          MicrosOfFraction(magnitude), true);
  if (s.IsNegative()) {
    hour = -hour;
    minute = static_cast<int16_t>(-minute);
    second = -second;
    microsecond = -microsecond;
  }
}

FixPt DateTime::GetSecondsSinceEpoch() const {
  FixPt result = DateTimeDecimal((GetDaysSinceEpoch() - 1) * 86400);
  result += GetSecsSinceMidnight();
  if (result.IsNegative()) result.SetInvalid();
  return result;
}

void DateTime::SetSecondsSinceEpoch(const FixPt& s) {
  // Counts beyond 64 bits of seconds lie far outside any date; they are
  // refused rather than wrapped into a wrong one.
  const FixPt whole = Whole(s);
  if (!s.IsValid() || s.IsNegative() || whole > DateTimeDecimal(INT64_MAX)) {
    Invalidate();
    return;
  }
  SetWholeSecondsSinceEpoch(whole.AsLongLong(), MicrosOfFraction(s));
}

uint64_t DateTime::GetMicroSecSinceEpoch() const {
  DateTime c = *this;
  if (c.utcOffset != kNoUTCOffset) {
    c.minute = static_cast<int16_t>(c.minute - c.utcOffset);
    c.NormalizeAsDate();
  }
  const int64_t days = c.GetDaysSinceEpoch();
  const int64_t secs = static_cast<int64_t>(c.hour) * 3600 + c.minute * 60 + c.second;
  if (days <= 0 || secs < 0) return 0;
  return static_cast<uint64_t>((secs + days * 86400) * kMicro + c.microsecond - 86400 * kMicro);
}

void DateTime::SetMicroSecSinceEpoch(uint64_t us, int16_t offset) {
  SetWholeSecondsSinceEpoch(static_cast<int64_t>(us / kMicro), static_cast<int32_t>(us % kMicro));
  if (offset == kNoUTCOffset) offset = GetUTCOffset();
  utcOffset = offset;
  if (offset != kNoUTCOffset) {
    minute = static_cast<int16_t>(minute + offset);
    NormalizeAsDate();
  }
}

int64_t DateTime::SecondDelta(DateTime other) const {
  auto secondsSinceEpoch = [](const DateTime& d) -> __int128 {
    return static_cast<__int128>(d.GetDaysSinceEpoch() - 1) * 86400 * kMicro + TimeMicroseconds(d);
  };
  const __int128 a = secondsSinceEpoch(*this), b = secondsSinceEpoch(other);
  if (a < 0 || b < 0) return 0;
  // The difference of the exact values, truncated toward zero.
  return static_cast<int64_t>((a - b) / kMicro);
}

void DateTime::ShiftToUTC() {
  if (utcOffset == kNoUTCOffset) return;
  minute = static_cast<int16_t>(minute - utcOffset);
  NormalizeAsDate();
}

void DateTime::ShiftFromUTC() {
  if (utcOffset == kNoUTCOffset) return;
  minute = static_cast<int16_t>(minute + utcOffset);
  NormalizeAsDate();
}

void DateTime::ShiftTime(int16_t h, int16_t m, int32_t s) {
  Wide w = Load();
  w.second += s;
  w.minute += m;
  w.hour += h;
  Store(w);
  NormalizeAsDate();
}

// ---------------------------------------------------------------------------
// Normalisation

void DateTime::NormalizeElapsed(Wide& w, bool withDate, int depth) {
  if (w.microsecond < 0 && (withDate || w.second > 0 || w.minute > 0 || w.hour >= 1)) {
    w.second -= (-w.microsecond) / kMicro + 1;
    w.microsecond = kMicro - (-w.microsecond) % kMicro;
  }
  if (w.microsecond >= kMicro) {
    w.second += w.microsecond / kMicro;
    w.microsecond %= kMicro;
  }
  if (w.second < 0 && (withDate || w.minute > 0 || w.hour >= 1)) {
    w.minute -= (-w.second) / 60 + 1;
    w.second = 60 - (-w.second) % 60;
  }
  if (w.second >= 60) {
    w.minute += w.second / 60;
    w.second %= 60;
  }
  if (w.minute < 0 && (withDate || w.hour >= 1)) {
    w.hour -= (-w.minute) / 60 + 1;
    w.minute = 60 - (-w.minute) % 60;
  }
  if (w.minute >= 60) {
    w.hour += w.minute / 60;
    w.minute %= 60;
  }
  if (w.year != 0) {
    if (w.hour < 0) {
      w.day -= (-w.hour) / 24 + 1;
      w.hour = 24 - (-w.hour) % 24;
    }
    if (w.hour >= 24) {
      w.day += w.hour / 24;
      w.hour %= 24;
    }
  } else if (w.hour < 0 && (w.minute > 0 || w.second > 0 || w.microsecond > 0) && depth < 4) {
    // Give every component the sign of the whole.
    w.hour = -w.hour;
    w.minute = -w.minute;
    w.second = -w.second;
    w.microsecond = -w.microsecond;
    NormalizeElapsed(w, withDate, depth + 1);
    w.hour = -w.hour;
    w.minute = -w.minute;
    w.second = -w.second;
    w.microsecond = -w.microsecond;
  }
}

Error DateTime::NormalizeAsElaspedTime() {
  const bool wasInvalid = parseResult == kParse_Invalid;
  Wide w = Load();
  NormalizeElapsed(w, hasDate == 1, 0);
  Store(w);
  return wasInvalid ? kRangeError : 0;
}

Error DateTime::SetNormalizedDate(const FixPt& y, const FixPt& m, const FixPt& d) {
  const FixPt low = DateTimeDecimal(INT16_MIN), high = DateTimeDecimal(INT16_MAX);
  for (const FixPt* v : {&y, &m, &d}) {
    if (NotANumber(*v) || *v < low || *v > high) {
      parseResult = kParse_Invalid;
      return kRangeError;
    }
  }
  SetDate(static_cast<int16_t>(y.AsLongLong()), static_cast<int16_t>(m.AsLongLong()),
          static_cast<int16_t>(d.AsLongLong()), true);
  return NormalizeAsDate();
}

Error DateTime::SetNormalizedTime(const FixPt& h, const FixPt& m, const FixPt& s) {
  const FixPt zero = DateTimeDecimal(0);
  const FixPt& hours = NotANumber(h) ? zero : h;
  const FixPt& minutes = NotANumber(m) ? zero : m;
  const FixPt& seconds = NotANumber(s) ? zero : s;

  // total = truncated seconds + minutes * 60 + hours * 3600, exact.
  const int precision = std::max({hours.GetPrecision(), minutes.GetPrecision(), FixPt::kMinPrecision});
  FixPt total(precision), part(precision);
  total = Whole(seconds);
  minutes.Multiply(60u, part);
  total += part;
  hours.Multiply(3600u, part);
  total += part;

  // Split |total| and give every part the sign of the total.
  const bool negative = total.IsNegative();
  const FixPt magnitude = Magnitude(total);
  // The whole hours must fit in 32 bits: up to 2^31 - 1, or 2^31 for a
  // negative total.
  const long long hourLimit = negative ? INT32_MAX + 2LL : INT32_MAX + 1LL;
  if (!total.IsValid() || !(Whole(magnitude) < DateTimeDecimal(3600LL * hourLimit))) {
    parseResult = kParse_Invalid;
    return kRangeError;
  }
  const int64_t whole = Whole(magnitude).AsLongLong();
  const int64_t sign = negative ? -1 : 1;
  SetTime(sign * (whole / 3600), static_cast<int32_t>(sign * (whole % 3600 / 60)),
          static_cast<int32_t>(sign * (whole % 60)), MicrosOfFraction(seconds), true);
  return NormalizeAsElaspedTime();
}

Error DateTime::NormalizeAsDate() {
  if (year == 0 && month == 0 && day == 0) return kRangeError;
  const bool wasInvalid = parseResult == kParse_Invalid;
  Wide w = Load();
  NormalizeElapsed(w, hasDate == 1, 0);
  if (w.year == 0) {
    Store(w);
    return wasInvalid ? kRangeError : 0;
  }
  if (w.month > 12) {
    w.year += (w.month - 1) / 12;
    w.month = (w.month - 1) % 12 + 1;
  } else if (w.month <= 0) {
    w.year -= (-w.month) / 12 + 1;
    w.month = 12 - (-w.month) % 12;
  }
  // Whole 400-year cycles first: they have the same length from any date,
  // and keep the month walks below short for any day count.
  if (w.day > kDaysPer400Years) {
    int64_t cycles = (w.day - 1) / kDaysPer400Years;
    w.day -= cycles * kDaysPer400Years;
    w.year += cycles * 400;
  } else if (w.day < -kDaysPer400Years) {
    int64_t cycles = (-w.day) / kDaysPer400Years;
    w.day += cycles * kDaysPer400Years;
    w.year -= cycles * 400;
  }
  while (w.day <= 0) {
    if (--w.month < 1) {
      w.month = 12;
      --w.year;
    }
    w.day += MonthLength(w.month, w.year);
  }
  while (w.day > MonthLength(w.month, w.year)) {
    w.day -= MonthLength(w.month, w.year);
    if (++w.month > 12) {
      w.month = 1;
      ++w.year;
    }
  }
  Store(w);
  if (w.year <= 0 || w.year > 4000 || wasInvalid) return kRangeError;
  return 0;
}

void DateTime::AdjustForEndOfRange() {
  if (hasDate == 0) return;
  if (timeStyle != kTimeStyle_None) {
    hour = std::min(hour, 23);
    minute = std::min<int16_t>(minute, 59);
    second = std::min(second, 59);
    microsecond = std::min(microsecond, 999999);
  }
  month = std::clamp<int16_t>(month, 1, 12);
  const int16_t length = static_cast<int16_t>(MonthLength(month, year));
  if (day > length) day = length;
}

// ---------------------------------------------------------------------------
// Validity

bool DateTime::IsMonthDayYearCombinationValid() const {
  const uint16_t y = static_cast<uint16_t>(year);
  if (y < 1 || y > 4000 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (day > sDaysPerMonth[month - 1] && !(month == 2 && day == 29 && Leap(year))) return false;
  return hour <= 24 && static_cast<int64_t>(hour) * 3600 + minute * 60 + second < 86400;
}

bool DateTime::IsValidDate() const {
  if (isEmpty) return true;
  return parseResult != kParse_Invalid && hasDate != 0 && IsMonthDayYearCombinationValid();
}

bool DateTime::IsValidTimeStamp() const {
  if (isEmpty) return true;
  return parseResult != kParse_Invalid && hasDate != 0 && timeStyle != kTimeStyle_None &&
         IsMonthDayYearCombinationValid();
}

bool DateTime::IsValidTime() const {
  return isEmpty || (parseResult != kParse_Invalid && timeStyle != kTimeStyle_None);
}

bool DateTime::IsValidTimeOfDay() const {
  if (!isEmpty && (parseResult == kParse_Invalid || timeStyle == kTimeStyle_None)) return false;
  if (timeStyle == kTimeStyle_ClockTime || timeStyle == kTimeStyle_TimeOfDay) return true;
  return static_cast<uint32_t>(hour) <= 23 && static_cast<uint16_t>(minute) <= 59 &&
         static_cast<uint32_t>(second) <= 59 && static_cast<uint32_t>(microsecond) <= 999999;
}

bool DateTime::IsMonthDayCombinationValid() const {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return day <= sDaysPerMonth[month - 1] || (month == 2 && day == 29);
}

// ---------------------------------------------------------------------------
// Calendar

int32_t FirstDayOfYear(int32_t y) {
  const int32_t index = ((y / 400 - y / 100) * 12 + y % 28 + 5600) % 28;
  int32_t b = DateTime::sStartDay[(index + 28) % 28];
  if (y % 100 == 0 && y % 400 != 0) b = (b + 1) % 7;
  return b + 1;
}

int32_t DateTime::DayOfWeek() const { return (FirstDayOfYear(year) + DayOfYear() - 2) % 7 + 1; }

int32_t DateTime::WeekOfYear() const { return (FirstDayOfYear(year) - 1 + DayOfYear() - 1) / 7 + 1; }

int32_t DateTime::WeekOfYearFiscal(int16_t firstDay) const {
  auto r = [firstDay](int32_t y) { return (FirstDayOfYear(y) * 6 + firstDay - 1) % 7; };
  int32_t y = year;
  int32_t d = DayOfYear();
  while (r(y) + 1 >= d) {
    if (r(y) > 2) return 1;
    --y;
    d += Leap(y) ? 366 : 365;
  }
  int32_t week = (d - r(y) - 2) / 7 + (r(y) > 2 ? 2 : 1);
  if (week == 53 && r(y + 1) > 2) week = 1;
  return week;
}

void DateTime::AdjustTwoDigitYear(int32_t& y) {
  DateTime now;
  now.NowMicroSec();
  const int32_t n = now.year, c = n / 100 * 100, k = n % 100;
  if (k >= 70) {
    y = c + y + (y < k - 70 ? 100 : 0);
  } else {
    y = c + y - (y > k + 30 ? 100 : 0);
  }
}

unistring DateTime::GetEmperorYear(EmperorDisplayFormats format,
                                   std::pair<uint64_t, uint64_t>* numberRange) const {
  const int f = (format < 0 || format > 2) ? 0 : format;
  const int64_t dn = GetDaysSinceEpoch();
  int era = 0;
  for (int i = 5; i >= 1; --i) {
    if (dn >= kEraFirstDay[i]) {
      era = i;
      break;
    }
  }
  const int32_t eraYear = era == 0 ? year : year - kEraFirstYear[era] + 1;
  const EmperorInfo& info = kEmperorInfo[f * 6 + era];
  const std::u16string name(info.name);
  std::u16string number;
  bool firstYearSign = era != 0 && f <= 1 && eraYear == 1;
  if (firstYearSign) {
    number = u"\u5143";
  } else {
    for (char c : std::to_string(eraYear)) number.push_back(static_cast<char16_t>(c));
  }
  unistring out;
  size_t digitsAt;
  if (info.nameBefore) {
    out = name + number;
    digitsAt = name.size();
  } else {
    out = number + name;
    digitsAt = 0;
  }
  if (numberRange) {
    *numberRange = firstYearSign ? std::pair<uint64_t, uint64_t>{0, 0}
                                 : std::pair<uint64_t, uint64_t>{digitsAt, number.size()};
  }
  return out;
}

std::pair<int32_t, int32_t> DateTime::IsEmperorYearLetter(char16_t letter) {
  switch (letter) {
    case u'm': return {1868, 1912};
    case u't': return {1912, 1926};
    case u's': return {1926, 1989};
    case u'h': return {1989, 2019};
    case u'r': return {2019, 0};
    default: return kNotEmperorYear;
  }
}

void DateTime::AdjustEmperorYear(int32_t& y, char16_t letter, int32_t digitCount) {
  switch (letter) {
    case u'm': y += 1867; return;
    case u't': y += 1911; return;
    case u's': y += 1925; return;
    case u'h': y += 1988; return;
    case u'r': y += 2018; return;
    default:
      if (digitCount <= 2) AdjustTwoDigitYear(y);
  }
}

// ---------------------------------------------------------------------------
// Comparison

bool DateTime::operator==(const DateTime& o) const {
  if (isEmpty || o.isEmpty) return isEmpty && o.isEmpty;
  if (parseResult == kParse_Invalid || o.parseResult == kParse_Invalid) {
    return parseResult == o.parseResult;
  }
  if (hasDate != o.hasDate) return false;
  if (timeStyle != o.timeStyle && timeStyle != kTimeStyle_TimeOfDay &&
      o.timeStyle != kTimeStyle_TimeOfDay) {
    return false;
  }
  if (hasDate && (year != o.year || month != o.month || day != o.day)) return false;
  if (timeStyle == kTimeStyle_None) return true;
  return hour == o.hour && minute == o.minute && second == o.second &&
         microsecond == o.microsecond;
}

bool DateTime::operator<(const DateTime& o) const {
  if (isEmpty != o.isEmpty) return isEmpty;
  if (isEmpty) return false;
  const int64_t a = GetDaysSinceEpoch(), b = o.GetDaysSinceEpoch();
  if (a != b) return a < b;
  return TimeMicroseconds(*this) < TimeMicroseconds(o);
}

}  // namespace Velmar

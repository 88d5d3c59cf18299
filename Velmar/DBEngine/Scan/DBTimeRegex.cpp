// Date and time find patterns.
//
// Components are addressed through one small table (DBTimeRegexComp) so
// that the per-component rules (bounds, open ends, negative parts) are
// written once.  Bounds are plain DateTime fields; nothing here normalises
// a bound except where a step says so (SetDate, NormalizeAsDate).
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"

#include <climits>
#include <utility>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"

namespace Velmar {

namespace {

using DTC = DateTime::DateComponent;

// The components from year down to the microsecond (AM/PM has no bound).
constexpr DTC kDBTimeRegexOrder[] = {DateTime::kComponent_Year,   DateTime::kComponent_Month,
                                     DateTime::kComponent_Day,    DateTime::kComponent_Hour,
                                     DateTime::kComponent_Minute, DateTime::kComponent_Second,
                                     DateTime::kComponent_Microsecond};

int64_t DBTimeRegexGet(const DateTime& d, DTC c) {
  switch (c) {
    case DateTime::kComponent_Year: return d.year;
    case DateTime::kComponent_Month: return d.month;
    case DateTime::kComponent_Day: return d.day;
    case DateTime::kComponent_Hour: return d.hour;
    case DateTime::kComponent_Minute: return d.minute;
    case DateTime::kComponent_Second: return d.second;
    case DateTime::kComponent_Microsecond: return d.microsecond;
    default: return 0;
  }
}

void DBTimeRegexSet(DateTime& d, DTC c, int64_t v) {
  switch (c) {
    case DateTime::kComponent_Year: d.year = int16_t(v); break;
    case DateTime::kComponent_Month: d.month = int16_t(v); break;
    case DateTime::kComponent_Day: d.day = int16_t(v); break;
    case DateTime::kComponent_Hour: d.hour = int32_t(v); break;
    case DateTime::kComponent_Minute: d.minute = int16_t(v); break;
    case DateTime::kComponent_Second: d.second = int32_t(v); break;
    case DateTime::kComponent_Microsecond: d.microsecond = int32_t(v); break;
    default: break;
  }
}

void DBTimeRegexPut16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void DBTimeRegexPut32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint16_t DBTimeRegexGet16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t DBTimeRegexGet32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// ---------------------------------------------------------------------------
// DBTimePattern

void DBTimePattern::Reset() {
  mFlags = kResetFlags;
  mNoMinMax = 0;
  mUserInput = 0;
  mDayOfWeek = 0;
  for (DateTime* d : {&mBegin, &mEnd}) {
    d->SetDate(0, 0, 0, false);
    d->hour = 0;
    d->minute = 0;
    d->second = 0;
    d->microsecond = 0;
    d->timeStyle = DateTime::kTimeStyle_None;
  }
}

uint32_t DBTimePattern::GetAnyFlag(DateComponent c) {
  static constexpr uint32_t k[] = {0, 0x1, 0x2, 0x4, 0x100, 0x60000, 0x200, 0x400, 0x800};
  return c >= 1 && c <= 8 ? k[c] : 0;
}

uint32_t DBTimePattern::GetRangeFlag(DateComponent c) {
  static constexpr uint32_t k[] = {0, 0x10, 0x20, 0x40, 0x1000, 0, 0x2000, 0x4000, 0x8000};
  return c >= 1 && c <= 8 ? k[c] : 0;
}

uint16_t DBTimePattern::GetNoMinFlag(DateComponent c) {
  static constexpr uint16_t k[] = {0, 0x1, 0x4, 0x10, 0x40, 0, 0x100, 0x400, 0x1000};
  return c >= 1 && c <= 8 ? k[c] : 0;
}

uint16_t DBTimePattern::GetNoMaxFlag(DateComponent c) {
  static constexpr uint16_t k[] = {0, 0x2, 0x8, 0x20, 0x80, 0, 0x200, 0x800, 0x2000};
  return c >= 1 && c <= 8 ? k[c] : 0;
}

uint16_t DBTimePattern::GetUserInputFlag(DateComponent c) {
  static constexpr uint16_t k[] = {0, 0x1, 0x2, 0x4, 0x100, 0x10, 0x200, 0x400, 0x800};
  return c >= 1 && c <= 8 ? k[c] : 0;
}

Error DBTimePattern::AdjustForElapsedTime(DBDataType type, bool keepAsTyped) {
  if (type != kDBDataType_Time) return Error(0);
  const bool negativePattern = (mFlags & kNegative) != 0;
  bool elapsed = false;
  bool someNegative = false;
  Error result(0);
  constexpr DTC kTime[] = {DateTime::kComponent_Hour, DateTime::kComponent_Minute,
                           DateTime::kComponent_Second, DateTime::kComponent_Microsecond};
  bool higherTyped = false;
  for (int i = 0; i < 4; ++i) {
    const DTC c = kTime[i];
    const bool any = (mFlags & GetAnyFlag(c)) != 0;
    const bool typed = (mUserInput & GetUserInputFlag(c)) != 0 || (i == 0 && !any);
    const int64_t b = DBTimeRegexGet(mBegin, c);
    const int64_t e = DBTimeRegexGet(mEnd, c);
    if (any) {
      if (negativePattern && !keepAsTyped) {
        mFlags &= ~GetAnyFlag(c);
        mFlags |= GetRangeFlag(c);
        mNoMinMax |= GetNoMinFlag(c);
        DBTimeRegexSet(mEnd, c, 0);
      }
    } else {
      const bool negative = b < 0 || e < 0;
      if (i == 0) {
        if (negative) someNegative = true;
        if (b > 23 || e > 23) elapsed = true;
      } else {
        if (negative) {
          if (higherTyped) result = 501;
          else someNegative = true;
        }
        if (i < 3 && (b >= 60 || e >= 60)) {
          if (higherTyped) result = 501;
          else elapsed = true;
        }
        if (!higherTyped) {
          // Nothing above was typed: the higher parts are 0, not wildcards.
          for (int k = 0; k < i; ++k) {
            DBTimeRegexSet(mBegin, kTime[k], 0);
            DBTimeRegexSet(mEnd, kTime[k], 0);
            mFlags &= ~GetAnyFlag(kTime[k]);
          }
        }
      }
    }
    if (result.code != 0) return result;
    higherTyped = higherTyped || typed;
  }
  if (elapsed || negativePattern || someNegative) {
    if (elapsed || someNegative || negativePattern) mFlags |= kElapsed;
    if ((mFlags & kNoAMPM) == 0 || (negativePattern && someNegative)) return Error(501);
    if ((negativePattern || someNegative) && !keepAsTyped) {
      for (DTC c : kTime) {
        if (mFlags & GetAnyFlag(c)) continue;
        const int64_t b = DBTimeRegexGet(mBegin, c);
        const int64_t e = DBTimeRegexGet(mEnd, c);
        if (b < 0 || e < 0) continue;
        DBTimeRegexSet(mBegin, c, -b);
        DBTimeRegexSet(mEnd, c, -e);
      }
      for (DTC c : kTime) {
        if (mFlags & GetAnyFlag(c)) continue;
        const int64_t b = DBTimeRegexGet(mBegin, c);
        const int64_t e = DBTimeRegexGet(mEnd, c);
        if (e < b) {
          DBTimeRegexSet(mBegin, c, e);
          DBTimeRegexSet(mEnd, c, b);
        }
      }
    }
  }
  return Error(0);
}

Error DBTimePattern::AdjustForAmPmUsage(bool twelveHourLocale, bool keepAsTyped, int32_t) {
  if (mFlags & kElapsed) return Error(0);
  const bool am = (mFlags & kAM) != 0;
  const bool pm = (mFlags & kPM) != 0;
  constexpr uint32_t kHalves = kNoAMPM | kAM | kPM | k24Hour;
  if (mFlags & kAnyHour) {
    if (!(am || pm) || keepAsTyped) return Error(0);
    mBegin.hour = am && !pm ? 0 : am ? 0 : 12;
    mEnd.hour = am && !pm ? 11 : 23;
    mFlags &= ~(kAnyHour | kHalves);
    mFlags |= kRangeHour | k24Hour;
    return Error(0);
  }
  int32_t& b = mBegin.hour;
  int32_t& e = mEnd.hour;
  const bool morning = b <= 11 && e <= 11;
  const bool aboveTwelve = b > 12 || e > 12;
  if (mFlags & kNoAMPM) {
    if (keepAsTyped) return Error(0);
    if (morning) {
      mFlags = (mFlags & ~kNoAMPM) | kAM;
    } else if (twelveHourLocale && !aboveTwelve) {
      mFlags = (mFlags & ~kNoAMPM) | kPM;
    }
  } else if (am && pm && aboveTwelve) {
    if (!keepAsTyped) mFlags = (mFlags & ~kHalves) | k24Hour;
    return Error(0);
  } else if ((am != pm) && aboveTwelve) {
    return Error(501);
  }
  if (keepAsTyped) return Error(0);
  const bool nowAM = (mFlags & kAM) != 0;
  const bool nowPM = (mFlags & kPM) != 0;
  if (nowAM && !nowPM) {
    if (b == 12) b = 0;
    if (e == 12) e = 0;
  } else if (nowPM && !nowAM) {
    if (b != 12) b += 12;
    if (e != 12) e += 12;
    mFlags = (mFlags & ~kHalves) | k24Hour;
  } else if (nowAM && nowPM) {
    if (b == 12) {
      b = 0;
      if (e == 12) e = 0;
    }
    if (e < b) {
      mFlags = (mFlags & ~kHalves) | k24Hour;
      e += 12;
    }
  }
  return Error(0);
}

void DBTimePattern::ConvertToRanges(DBDataType type) {
  ConvertToMinimum(type);
  ConvertToMaximum(type);
}

namespace {

// Fills the wildcards and open ends of one bound.  `minimum` picks the
// begin bound and the lower limits.
void DBTimeRegexConvert(DBTimePattern& p, DBDataType type, bool minimum) {
  DateTime& d = minimum ? p.mBegin : p.mEnd;
  const bool elapsed = (p.mFlags & DBTimePattern::kElapsed) != 0;
  auto open = [&p, minimum](DTC c) {
    return (p.mFlags & DBTimePattern::GetAnyFlag(c)) != 0 ||
           (p.mNoMinMax & (minimum ? DBTimePattern::GetNoMinFlag(c)
                                   : DBTimePattern::GetNoMaxFlag(c))) != 0;
  };
  if (open(DateTime::kComponent_Year)) d.year = minimum ? 1 : 4000;
  if (open(DateTime::kComponent_Month)) d.month = minimum ? 1 : 12;
  if (open(DateTime::kComponent_Day)) d.day = minimum ? 1 : 31;
  if (open(DateTime::kComponent_Hour)) {
    if (minimum) d.hour = elapsed ? INT_MIN : 0;
    else d.hour = elapsed && (p.mFlags & DBTimePattern::kNegative) ? 0 : 23;
  }
  const bool negative = elapsed && ((p.mFlags & DBTimePattern::kNegative) != 0 || d.hour < 0);
  if (open(DateTime::kComponent_Minute)) d.minute = int16_t(minimum ? (negative ? -59 : 0) : (negative ? 0 : 59));
  if (open(DateTime::kComponent_Second)) d.second = minimum ? (negative ? -59 : 0) : (negative ? 0 : 59);
  if (open(DateTime::kComponent_Microsecond))
    d.microsecond = minimum ? (negative ? -999999 : 0) : (negative ? 0 : 999999);
  if (type == kDBDataType_Time) {
    d.year = d.month = d.day = 0;
    d.hasDate = 0;
  } else {
    d.SetDate(d.year, d.month, d.day, false);
    if (type == kDBDataType_Date) d.timeStyle = DateTime::kTimeStyle_None;
  }
}

}  // namespace

void DBTimePattern::ConvertToMinimum(DBDataType type) { DBTimeRegexConvert(*this, type, true); }
void DBTimePattern::ConvertToMaximum(DBDataType type) { DBTimeRegexConvert(*this, type, false); }

bool DBTimePattern::IsExactMatch(DBDataType type) const {
  const uint32_t mask = type == kDBDataType_Date ? 0xF7 : type == kDBDataType_Time ? 0x6FF00 : 0x6FFF7;
  return (mFlags & mask) == 0;
}

bool DBTimePattern::IsRangeMatch(DBDataType type) const {
  auto anyOrRange = [this](DTC c) { return (mFlags & (GetAnyFlag(c) | GetRangeFlag(c))) != 0; };
  auto any = [this](DTC c) { return (mFlags & GetAnyFlag(c)) != 0; };
  const bool timeAny = (mFlags & 0xF00) == 0xF00;
  const bool noHalves = (mFlags & (kAM | kPM)) == 0;
  if (type == kDBDataType_Date || type == kDBDataType_TimeStamp) {
    if (anyOrRange(DateTime::kComponent_Year))
      return any(DateTime::kComponent_Month) && any(DateTime::kComponent_Day) && timeAny && noHalves;
    if (anyOrRange(DateTime::kComponent_Month))
      return any(DateTime::kComponent_Day) && timeAny && noHalves;
    if (anyOrRange(DateTime::kComponent_Day))
      return type == kDBDataType_Date || (timeAny && noHalves);
    if (type == kDBDataType_Date) return true;
  }
  if ((mFlags & kAM) && (mFlags & kPM)) return timeAny;
  if (anyOrRange(DateTime::kComponent_Hour))
    return any(DateTime::kComponent_Minute) && any(DateTime::kComponent_Second) &&
           any(DateTime::kComponent_Microsecond);
  if (anyOrRange(DateTime::kComponent_Minute))
    return any(DateTime::kComponent_Second) && any(DateTime::kComponent_Microsecond);
  if (anyOrRange(DateTime::kComponent_Second)) return any(DateTime::kComponent_Microsecond);
  return true;
}

int32_t DBTimePattern::IsMatch(const DateTime& value, DBDataType type,
                               DateComponent& component) const {
  if (type == kDBDataType_Date || type == kDBDataType_TimeStamp) {
    for (DTC c : {DateTime::kComponent_Year, DateTime::kComponent_Month, DateTime::kComponent_Day}) {
      if (mFlags & GetAnyFlag(c)) continue;
      const int64_t v = DBTimeRegexGet(value, c);
      const int64_t b = DBTimeRegexGet(mBegin, c);
      const int64_t e = DBTimeRegexGet(mEnd, c);
      component = c;
      if (b != 0 && v < b) return -1;
      if (e != 0 && v > e) return 1;
    }
    if (type == kDBDataType_Date) return 0;
  }
  if (!(mFlags & kAnyHour)) {
    const int64_t h = value.hour;
    const int64_t b = mBegin.hour;
    const int64_t e = mEnd.hour;
    component = DateTime::kComponent_Hour;
    if ((mFlags & kAM) && (mFlags & kPM)) {
      if (h < b) return -1;
      if (h >= b + 12 || h <= e) {
        if (!(h <= e + 12)) return 1;
      } else {
        component = DateTime::kComponent_AMPM;
        return -1;
      }
    } else {
      if (h < b && !(mNoMinMax & GetNoMinFlag(DateTime::kComponent_Hour))) return -1;
      if (h > e && !(mNoMinMax & GetNoMaxFlag(DateTime::kComponent_Hour))) return 1;
    }
  }
  bool negativeMode = value.hour < 0 && !(mFlags & kNegative);
  for (DTC c : {DateTime::kComponent_Minute, DateTime::kComponent_Second,
                DateTime::kComponent_Microsecond}) {
    const int64_t v = DBTimeRegexGet(value, c);
    if (!(mFlags & GetAnyFlag(c))) {
      int64_t b = DBTimeRegexGet(mBegin, c);
      int64_t e = DBTimeRegexGet(mEnd, c);
      bool noMin = (mNoMinMax & GetNoMinFlag(c)) != 0;
      bool noMax = (mNoMinMax & GetNoMaxFlag(c)) != 0;
      if (negativeMode) {
        // The value counts down from zero: it must lie between -end and
        // -begin.
        std::swap(b, e);
        b = -b;
        e = -e;
        std::swap(noMin, noMax);
      }
      component = c;
      if (v < b && !noMin) return -1;
      if (v > e && !noMax) return 1;
    }
    if (v < 0 && c != DateTime::kComponent_Microsecond && !(mFlags & kNegative)) negativeMode = true;
  }
  return 0;
}

bool DBTimePattern::PartialMinCopy(DateTime& value, DateComponent component) const {
  const bool negative = value.IsNegative() && !(mFlags & kNegative);
  DTC start = component == DateTime::kComponent_AMPM ? DateTime::kComponent_Hour : component;
  for (DTC c : kDBTimeRegexOrder) {
    if (c < start) continue;
    int64_t v = DBTimeRegexGet(mBegin, c);
    if (negative && c >= DateTime::kComponent_Minute) v = -DBTimeRegexGet(mEnd, c);
    DBTimeRegexSet(value, c, v);
  }
  return negative;
}

// ----- text -----

void DBTimePattern::AppendDateTimeNumber(unistring& out, int64_t value, int32_t width) {
  if (value < 0) out.push_back(u'-');
  uint64_t m = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  char16_t digits[24];
  int n = 0;
  do {
    digits[n++] = char16_t(u'0' + m % 10);
    m /= 10;
  } while (m != 0);
  for (int i = n; i < width && i < 10; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
}

void DBTimePattern::AppendUSecNumber(unistring& out, int64_t value) {
  if (value < 0) out.push_back(u'-');
  uint64_t m = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  char16_t digits[6];
  for (int i = 5; i >= 0; --i) {
    digits[i] = char16_t(u'0' + m % 10);
    m /= 10;
  }
  int n = 6;
  while (n > 1 && digits[n - 1] == u'0') --n;
  for (int i = 0; i < n; ++i) out.push_back(digits[i]);
}

void DBTimePattern::AppendComponent(unistring& out, DateComponent c, int32_t width) const {
  if (mFlags & GetAnyFlag(c)) {
    out.push_back(u'*');
    return;
  }
  if (mFlags & GetRangeFlag(c)) {
    out.push_back(u'{');
    auto number = [&](int64_t v) {
      if (c == DateTime::kComponent_Microsecond) AppendUSecNumber(out, v);
      else AppendDateTimeNumber(out, v, width);
    };
    if (!(mNoMinMax & GetNoMinFlag(c))) number(DBTimeRegexGet(mBegin, c));
    out.append(u"..");
    if (!(mNoMinMax & GetNoMaxFlag(c))) number(DBTimeRegexGet(mEnd, c));
    out.push_back(u'}');
    return;
  }
  if (c == DateTime::kComponent_Microsecond) AppendUSecNumber(out, DBTimeRegexGet(mEnd, c));
  else AppendDateTimeNumber(out, DBTimeRegexGet(mEnd, c), width);
}

void DBTimePattern::AppendYearAsText(unistring& out) const {
  AppendComponent(out, DateTime::kComponent_Year, 4);
}

void DBTimePattern::AppendMonthAsText(unistring& out, const Locale& locale) const {
  AppendComponent(out, DateTime::kComponent_Month,
                  DateTimeText::InternationalOf(locale).MonthLeadingZero() ? 2 : 1);
}

void DBTimePattern::AppendDayAsText(unistring& out, const Locale& locale) const {
  AppendComponent(out, DateTime::kComponent_Day,
                  DateTimeText::InternationalOf(locale).DayLeadingZero() ? 2 : 1);
}

void DBTimePattern::AppendHourAsText(unistring& out, const Locale& locale) const {
  AppendComponent(out, DateTime::kComponent_Hour,
                  DateTimeText::InternationalOf(locale).HourLeadingZero() ? 2 : 1);
}

void DBTimePattern::AppendMinuteAsText(unistring& out) const {
  AppendComponent(out, DateTime::kComponent_Minute, 2);
}

void DBTimePattern::AppendSecAsText(unistring& out) const {
  AppendComponent(out, DateTime::kComponent_Second, 2);
}

void DBTimePattern::AppendUSecAsText(unistring& out) const {
  AppendComponent(out, DateTime::kComponent_Microsecond, 6);
}

void DBTimePattern::AppendAMPMAsText(unistring& out, const Locale& locale) const {
  if ((mFlags & kNoAMPM) || (mFlags & k24Hour)) return;
  const International& intl = DateTimeText::InternationalOf(locale);
  const bool am = (mFlags & kAM) != 0;
  const bool pm = (mFlags & kPM) != 0;
  const bool typedHalves = (mUserInput & GetUserInputFlag(DateTime::kComponent_AMPM)) != 0;
  if (am && pm) {
    if (!typedHalves && intl.AMPMFormat()) return;
    out.append(u" *");
    return;
  }
  if (am) {
    bool write = false;
    const bool hourTyped = (mUserInput & GetUserInputFlag(DateTime::kComponent_Hour)) != 0;
    if (mFlags & (kNegative | kElapsed)) {
      write = typedHalves;
    } else {
      write = hourTyped || ((mFlags & (kAnyHour | kRangeHour)) && typedHalves) ||
              (!(mFlags & (kAnyHour | kRangeHour)) && mEnd.hour != 0) || typedHalves;
    }
    if (!write) return;
    const unistring word = intl.GetAMString();
    out.append(word.empty() ? sENG_AM : word);
    return;
  }
  if (pm) {
    const unistring word = intl.GetPMString();
    out.append(word.empty() ? sENG_PM : word);
  }
}

void DBTimePattern::AppendAsText(unistring& out, DBDataType type, const Locale& locale,
                                 bool ampmFirst) const {
  if (mFlags & kOpen) return;
  const International& intl = DateTimeText::InternationalOf(locale);
  if (mFlags & kDayOfWeek) {
    out.append(intl.GetAbbreviatedDayName(mDayOfWeek));
    return;
  }
  const char16_t separator = mBegin.dateSeparator ? mBegin.dateSeparator : intl.GetDateSeparator();
  if (type != kDBDataType_Time) {
    if (mFlags & kToday) {
      out.append(u"//");
    } else {
      International::DateOrder order = intl.GetDateOrder();
      if (separator == u'+') order = International::kDateOrder_YMD;
      static constexpr DTC kOrders[6][3] = {
          {DateTime::kComponent_Month, DateTime::kComponent_Day, DateTime::kComponent_Year},
          {DateTime::kComponent_Day, DateTime::kComponent_Month, DateTime::kComponent_Year},
          {DateTime::kComponent_Year, DateTime::kComponent_Month, DateTime::kComponent_Day},
          {DateTime::kComponent_Month, DateTime::kComponent_Year, DateTime::kComponent_Day},
          {DateTime::kComponent_Day, DateTime::kComponent_Year, DateTime::kComponent_Month},
          {DateTime::kComponent_Year, DateTime::kComponent_Day, DateTime::kComponent_Month},
      };
      const int o = order >= 0 && order < 6 ? int(order) : 0;
      for (int i = 0; i < 3; ++i) {
        if (i > 0) out.push_back(separator);
        switch (kOrders[o][i]) {
          case DateTime::kComponent_Year: AppendYearAsText(out); break;
          case DateTime::kComponent_Month: AppendMonthAsText(out, locale); break;
          default: AppendDayAsText(out, locale); break;
        }
      }
    }
    if (type == kDBDataType_Date) return;
    out.push_back(u' ');
  }
  if (ampmFirst) AppendAMPMAsText(out, locale);
  if (mFlags & kNegative) out.push_back(u'-');
  const char16_t timeSeparator = intl.GetTimeSeparator();
  auto typed = [this](DTC c) { return (mUserInput & GetUserInputFlag(c)) != 0; };
  const bool hourShown = type == kDBDataType_TimeStamp || typed(DateTime::kComponent_Hour) ||
                         mBegin.hour != 0 || mEnd.hour != 0;
  if (hourShown) {
    AppendHourAsText(out, locale);
    out.push_back(timeSeparator);
  }
  const bool minuteShown = hourShown || typed(DateTime::kComponent_Minute) ||
                           mBegin.minute != 0 || mEnd.minute != 0;
  if (minuteShown) {
    AppendMinuteAsText(out);
    out.push_back(timeSeparator);
  }
  const bool secondShown = minuteShown || typed(DateTime::kComponent_Second) ||
                           mBegin.second != 0 || mEnd.second != 0;
  if (secondShown) AppendSecAsText(out);
  if (typed(DateTime::kComponent_Microsecond) ||
      (typed(DateTime::kComponent_Second) && !(mFlags & kAnySecond))) {
    out.push_back(intl.GetDecimalPoint());
    AppendUSecAsText(out);
  }
  if (!ampmFirst) AppendAMPMAsText(out, locale);
}

void DBTimePattern::AppendAsText(Text& out, DBDataType type, const Locale& locale,
                                 bool ampmFirst) const {
  unistring s;
  AppendAsText(s, type, locale, ampmFirst);
  out.Append(s.data(), unsigned(s.size()));
}

// ----- stored form -----

void DBTimePattern::Write(SwapOStream& stream) const {
  uint8_t b[kStoredSize];
  DBTimeRegexPut32(b, mFlags);
  DBTimeRegexPut16(b + 4, mNoMinMax);
  DBTimeRegexPut16(b + 6, uint16_t(mDayOfWeek));
  uint32_t at = 8;
  for (const DateTime* d : {&mBegin, &mEnd}) {
    DBTimeRegexPut16(b + at, uint16_t(d->year));
    DBTimeRegexPut16(b + at + 2, uint16_t(d->month));
    DBTimeRegexPut16(b + at + 4, uint16_t(d->day));
    DBTimeRegexPut32(b + at + 6, uint32_t(d->hour));
    DBTimeRegexPut16(b + at + 10, uint16_t(d->minute));
    DBTimeRegexPut16(b + at + 12, uint16_t(d->second));
    DBTimeRegexPut32(b + at + 14, uint32_t(d->microsecond));
    at += 18;
  }
  stream.write(b, kStoredSize);
}

bool DBTimePattern::Read(SwapIStream& stream) {
  uint8_t b[kStoredSize];
  std::istream& in = stream.GetIStream();
  if (!in.read(reinterpret_cast<char*>(b), kStoredSize)) return false;
  mFlags = DBTimeRegexGet32(b);
  mNoMinMax = DBTimeRegexGet16(b + 4);
  mDayOfWeek = int16_t(DBTimeRegexGet16(b + 6));
  mUserInput = 0;
  uint32_t at = 8;
  for (DateTime* d : {&mBegin, &mEnd}) {
    d->year = int16_t(DBTimeRegexGet16(b + at));
    d->month = int16_t(DBTimeRegexGet16(b + at + 2));
    d->day = int16_t(DBTimeRegexGet16(b + at + 4));
    d->hasDate = d->year > 0 ? 1 : 0;
    d->hour = int32_t(DBTimeRegexGet32(b + at + 6));
    d->minute = int16_t(DBTimeRegexGet16(b + at + 10));
    d->second = int16_t(DBTimeRegexGet16(b + at + 12));  // sign-extended
    d->microsecond = int32_t(DBTimeRegexGet32(b + at + 14));
    at += 18;
  }
  return true;
}

// ---------------------------------------------------------------------------
// DBTimeRegex

void DBTimeRegex::Reset() {
  mKind = 0;
  mDayOfWeek = false;
  mFirstDayOfWeek = 1;
  mBegin.Reset();
  mEnd.Reset();
  for (int32_t& j : mJumpTable) j = 7;
}

void DBTimeRegex::MoveEndToBegin() {
  mBegin = mEnd;
  mEnd.Reset();
}

void DBTimeRegex::ConvertToRanges(DBDataType type) {
  mBegin.ConvertToMinimum(type);
  mBegin.ConvertToMaximum(type);
  mEnd.ConvertToMinimum(type);
  mEnd.ConvertToMaximum(type);
  if ((mBegin.mFlags | mEnd.mFlags) & DBTimePattern::kDayOfWeek) {
    mDayOfWeek = true;
    InitializeJumpTable();
  }
}

void DBTimeRegex::InitializeJumpTable() {
  const int32_t f = mFirstDayOfWeek >= 1 && mFirstDayOfWeek <= 7 ? mFirstDayOfWeek : 1;
  auto position = [f](int32_t day) { return ((day - f) % 7 + 7) % 7; };
  const bool endHasDay = (mEnd.mFlags & DBTimePattern::kDayOfWeek) && mEnd.mDayOfWeek >= 1;
  const int32_t t = position(endHasDay ? mEnd.mDayOfWeek : (f == 1 ? 7 : 1));
  const bool beginHasDay = (mBegin.mFlags & DBTimePattern::kDayOfWeek) && mBegin.mDayOfWeek >= 1;
  const int32_t s = beginHasDay ? position(mBegin.mDayOfWeek) : 0;
  for (int32_t i = 0; i < 7; ++i) {
    int32_t entry = 7;
    switch (mKind) {
      case kEqual: entry = t - i + (i > t ? 7 : 0); break;
      case kLess: entry = t == 0 ? 7 : (i < t ? 0 : 7 - i); break;
      case kLessEqual: entry = i <= t ? 0 : 7 - i; break;
      case kGreater: entry = t == 6 ? 7 : (i > t ? 0 : t - i + 1); break;
      case kGreaterEqual: entry = i < t ? t - i : 0; break;
      case kRange:
        if (t >= s) entry = i < s ? s - i : (i <= t ? 0 : s - i + 7);
        else entry = (i > t && i <= s) ? s - i : 0;
        break;
      default: break;
    }
    const int32_t day = (f - 1 + i) % 7 + 1;
    mJumpTable[day - 1] = entry;
  }
}

int32_t DBTimeRegex::IsMatch(const DateTime& value, DBDataType type,
                             DateComponent& component) const {
  if (mDayOfWeek) {
    const int32_t day = value.DayOfWeek();
    component = DateTime::kComponent_Day;
    return day >= 1 && day <= 7 ? mJumpTable[day - 1] : 7;
  }
  return mEnd.IsMatch(value, type, component);
}

bool DBTimeRegex::SkipAhead(DateTime& value, DBDataType type, int32_t step,
                            DateComponent component) const {
  if (mDayOfWeek) {
    if (step > 6) return false;
    if (type == kDBDataType_TimeStamp) {
      value.hour = 0;
      value.minute = 0;
      value.second = 0;
      value.microsecond = 0;
    }
    value.day = int16_t(value.day + step);
    (void)value.NormalizeAsDate();
    return true;
  }
  bool above = step > 0;
  const DBTimePattern& p = mEnd;
  // Every pass either returns or moves to a higher component, except the
  // AM/PM and hour pair, which alternate at most once each.
  for (int guard = 0; guard < 32; ++guard) {
    const int32_t hourBefore = value.hour;
    p.PartialMinCopy(value, component);
    switch (component) {
      case DateTime::kComponent_Year:
        return !above;
      case DateTime::kComponent_Month:
        if (!above) return true;
        value.year = int16_t(value.year + 1);
        return value.year <= 4000;
      case DateTime::kComponent_Day:
        if (!above) return true;
        value.month = int16_t(value.month + 1);
        if (value.month == 13) {
          component = DateTime::kComponent_Month;
          continue;
        }
        return true;
      case DateTime::kComponent_Hour:
        if (!above) return true;
        if ((p.mFlags & DBTimePattern::kAM) && (p.mFlags & DBTimePattern::kPM) && hourBefore < 12) {
          component = DateTime::kComponent_AMPM;
          above = false;
          continue;
        }
        if (type == kDBDataType_Time) return false;
        value.day = int16_t(value.day + 1);
        if (value.day == 32) {
          component = DateTime::kComponent_Day;
          continue;
        }
        return true;
      case DateTime::kComponent_AMPM: {
        const int32_t old = value.hour;
        value.hour += 12;
        if (old < 12) return true;
        component = DateTime::kComponent_Hour;
        above = true;
        continue;
      }
      case DateTime::kComponent_Minute: {
        if (!above) return true;
        const int32_t old = value.hour;
        value.hour += 1;
        if (old < p.mEnd.hour) return true;
        component = DateTime::kComponent_Hour;
        continue;
      }
      case DateTime::kComponent_Second:
        if (!above) return true;
        value.minute = int16_t(value.minute + 1);
        if (value.minute <= p.mEnd.minute) return true;
        component = DateTime::kComponent_Minute;
        continue;
      case DateTime::kComponent_Microsecond:
        if (!above) return true;
        value.second += 1;
        if (value.second <= p.mEnd.second) return true;
        component = DateTime::kComponent_Second;
        continue;
      default:
        return false;
    }
  }
  return false;
}

void DBTimeRegex::AppendAsText(unistring& out, DBDataType type, const Locale& locale,
                               bool ampmFirst) const {
  switch (mKind) {
    case kEqual: mEnd.AppendAsText(out, type, locale, ampmFirst); break;
    case kLess: out.append(u"<"); mEnd.AppendAsText(out, type, locale, ampmFirst); break;
    case kLessEqual: out.append(u"<="); mEnd.AppendAsText(out, type, locale, ampmFirst); break;
    case kGreater: out.append(u">"); mEnd.AppendAsText(out, type, locale, ampmFirst); break;
    case kGreaterEqual: out.append(u">="); mEnd.AppendAsText(out, type, locale, ampmFirst); break;
    case kRange:
      mBegin.AppendAsText(out, type, locale, ampmFirst);
      out.append(u"...");
      mEnd.AppendAsText(out, type, locale, ampmFirst);
      break;
    case kDuplicates: out.append(u"!"); break;
    case kDuplicatesButFirst: out.append(u"!!"); break;
    case kEmpty: out.append(u"="); break;
    case kNonEmpty: out.append(u"*"); break;
    case kInvalid: out.append(u"?"); break;
    case kEmptyExact: out.append(u"=="); break;
    default: break;
  }
}

void DBTimeRegex::AppendAsText(Text& out, DBDataType type, const Locale& locale,
                               bool ampmFirst) const {
  unistring s;
  AppendAsText(s, type, locale, ampmFirst);
  out.Append(s.data(), unsigned(s.size()));
}

bool DBTimeRegex::Read(SwapIStream& stream) {
  uint8_t kind = 0;
  stream.Get(kind);
  if (!stream.GetIStream()) return false;
  mKind = kind;
  if (!mBegin.Read(stream) || !mEnd.Read(stream)) return false;
  uint16_t first = 0;
  stream.Get(first);
  if (!stream.GetIStream()) return false;
  mFirstDayOfWeek = first;
  mDayOfWeek = ((mBegin.mFlags | mEnd.mFlags) & DBTimePattern::kDayOfWeek) != 0;
  if (mDayOfWeek) InitializeJumpTable();
  return true;
}

void DBTimeRegex::Write(SwapOStream& stream) const {
  stream.Put(uint8_t(mKind));
  mBegin.Write(stream);
  mEnd.Write(stream);
  stream.Put(mFirstDayOfWeek);
}

}  // namespace Velmar

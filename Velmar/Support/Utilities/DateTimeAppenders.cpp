// The date and time text writer, and the DateTime entry points that write
// text (GetText, AsUnistring, the log stamp, the ISO 8601 getters).

#include "Velmar/Support/Utilities/DateTimeAppenders.h"

#include <cstdio>
#include <cstdlib>

#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTimeParsers.h"

namespace Velmar {

namespace {

// Whether the fraction of a second is written: never for 0 places, and not
// for a trimmed fraction that would be all zeros.
bool ShowsFraction(int32_t fractionDigits, int32_t microseconds) {
  return fractionDigits != 0 && !(fractionDigits < 0 && microseconds == 0);
}

}  // namespace

template <class Out>
void DateTimeAppenders<Out>::AppendDateTimeNumber(Out& out, int64_t value, int32_t minDigits,
                                                  char16_t separator) {
  char16_t digits[24];
  int n = 0;
  if (value > 0) {
    while (value > 0 && n < 20) {
      digits[n++] = static_cast<char16_t>(u'0' + value % 10);
      value /= 10;
    }
  }
  if (minDigits < 1) minDigits = 1;
  for (int i = n; i < minDigits; ++i) out.push_back(u'0');
  while (n > 0) out.push_back(digits[--n]);
  if (separator != 0) out.push_back(separator);
}

template <class Out>
void DateTimeAppenders<Out>::AppendUSecNumber(Out& out, int32_t microseconds,
                                              int32_t fractionDigits) {
  if (fractionDigits == 0) return;
  int64_t us = std::llabs(static_cast<int64_t>(microseconds)) % 1000000;
  char16_t six[6];
  for (int i = 5; i >= 0; --i) {
    six[i] = static_cast<char16_t>(u'0' + us % 10);
    us /= 10;
  }
  int keep;
  if (fractionDigits > 0) {
    keep = fractionDigits < 6 ? fractionDigits : 6;
  } else {
    keep = fractionDigits > -6 ? -fractionDigits : 6;
    while (keep > 1 && six[keep - 1] == u'0') --keep;
  }
  for (int i = 0; i < keep; ++i) out.push_back(six[i]);
}

template <class Out>
void DateTimeAppenders<Out>::AppendGMTOffset(Out& out, int32_t minutes) {
  out.push_back(u' ');
  out.push_back(minutes < 0 ? u'-' : u'+');
  const int64_t a = std::llabs(static_cast<int64_t>(minutes));
  AppendDateTimeNumber(out, (a / 60) % 100, 2, 0);
  AppendDateTimeNumber(out, a % 60, 2, 0);
}

template <class Out>
void DateTimeAppenders<Out>::AppendAMPMString(Out& out, int64_t hour, const International& intl) {
  const std::u16string marker =
      (hour < 12 || hour > 23) ? intl.GetAMString() : intl.GetPMString();
  for (char16_t c : marker) out.push_back(c);
}

template <class Out>
void DateTimeAppenders<Out>::AppendTo(Out& out, const International& intl) const {
  const DateTime& v = *mValue;
  if (v.isEmpty) return;
  const int32_t order = intl.GetDateOrder();
  if (v.hasDate) {
    // A value whose parse failed is "?" even when its date part was read
    // before the failure, so a rejected text never shows as a valid date.
    if (v.year == 0 || !v.IsMonthDayYearCombinationValid() ||
        v.parseResult == DateTime::kParse_Invalid) {
      out.push_back(u'?');
      return;
    }
    char16_t sep = v.dateSeparator;
    if (sep == 0 || intl.MustUseDateSeparator()) sep = intl.GetDateSeparator();
    const int32_t md = intl.MonthLeadingZero() ? 2 : 1;
    const int32_t dd = intl.DayLeadingZero() ? 2 : 1;
    const struct {
      int64_t value;
      int32_t digits;
    } y{v.year, 4}, m{v.month, md}, d{v.day, dd};
    auto three = [&](auto a, auto b, auto c) {
      AppendDateTimeNumber(out, a.value, a.digits, sep);
      AppendDateTimeNumber(out, b.value, b.digits, sep);
      AppendDateTimeNumber(out, c.value, c.digits, 0);
    };
    switch (order) {
      case 0: three(m, d, y); break;
      case 1: three(d, m, y); break;
      case 2: three(y, m, d); break;
      case 3: three(m, y, d); break;
      case 4: three(d, y, m); break;
      case 5: three(y, d, m); break;
      default: break;
    }
  } else if (v.timeStyle == DateTime::kTimeStyle_None ||
             v.parseResult == DateTime::kParse_Invalid) {
    out.push_back(u'?');
    return;
  }
  if (v.timeStyle == DateTime::kTimeStyle_None) return;
  if (v.hasDate) out.push_back(u' ');

  const char16_t ts = intl.GetTimeSeparator();
  const char16_t dp = intl.GetDecimalPoint();
  const int32_t hourDigits = intl.HourLeadingZero() ? 2 : 1;
  const bool negative = v.IsNegative();
  const bool withinDay =
      !negative && ((v.hour <= 23 && v.minute <= 59 && v.second < 60) ||
                    (v.hour == 24 && v.minute == 0 && v.second == 0 && v.microsecond == 0));
  const bool clock = v.timeStyle == DateTime::kTimeStyle_ClockTime ||
                     (intl.GetCountryCode() == Locale::kType_UnicodeRaw && withinDay);

  auto appendSeconds = [&](const DateTime& c) {
    AppendDateTimeNumber(out, c.second, 2, 0);
    if (ShowsFraction(c.fractionDigits, c.microsecond)) {
      out.push_back(dp);
      AppendUSecNumber(out, c.microsecond, c.fractionDigits);
    }
  };

  if (!clock && v.timeStyle != DateTime::kTimeStyle_HourWithMarker) {
    // Elapsed form.
    DateTime c = v;
    if (negative) {
      out.push_back(u'-');
      c.hour = -c.hour;
      c.minute = static_cast<int16_t>(-c.minute);
      c.second = -c.second;
      c.microsecond = -c.microsecond;
    }
    AppendDateTimeNumber(out, c.hour, hourDigits, ts);
    AppendDateTimeNumber(out, c.minute, 2, ts);
    appendSeconds(c);
    return;
  }

  const bool twelve = intl.AMPMFormat();
  int64_t shown = v.hour;
  if (twelve) {
    if (shown == 0) shown = 12;
    else if (shown >= 13 && shown <= 23) shown -= 12;
  }
  if (twelve && !intl.IsAMPMSuffix()) AppendAMPMString(out, v.hour, intl);
  if (clock) {
    AppendDateTimeNumber(out, shown, hourDigits, ts);
    if (v.second != 0 || intl.MustUseSeconds()) {
      AppendDateTimeNumber(out, v.minute, 2, ts);
      appendSeconds(v);
    } else if (v.microsecond != 0 && v.fractionDigits != 0) {
      AppendDateTimeNumber(out, v.minute, 2, ts);
      AppendDateTimeNumber(out, v.second, 2, dp);
      AppendUSecNumber(out, v.microsecond, v.fractionDigits);
    } else {
      AppendDateTimeNumber(out, v.minute, 2, 0);
    }
  } else {
    AppendDateTimeNumber(out, shown, hourDigits, 0);
  }
  if (!twelve) {
    for (char16_t c : intl.Get24HrString()) out.push_back(c);
  } else if (intl.IsAMPMSuffix()) {
    AppendAMPMString(out, v.hour, intl);
  }
  if (clock && v.utcOffset != DateTime::kNoUTCOffset && v.showUTCOffset) {
    AppendGMTOffset(out, v.utcOffset);
  }
}

template class DateTimeAppenders<unistring>;

// ---------------------------------------------------------------------------
// DateTime entry points

void DateTime::GetText(unistring& out, const Locale& locale) const {
  out.clear();
  if (isEmpty) return;
  DateTimeAppenders<unistring>(this).AppendTo(out, DateTimeText::InternationalOf(locale));
}

unistring DateTime::AsUnistring(const Locale& locale) const {
  unistring out;
  GetText(out, locale);
  return out;
}

unistring DateTime::AsUnistringLog() const {
  const int32_t off = utcOffset;
  const int32_t a = off < 0 ? -off : off;
  // The stamp is at most 29 characters; wider fields are cut there.
  char buf[128];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02d%02d", year, month, day,
           GetHour(), GetMinute(), GetSec(), GetUSec() / 1000, off < 0 ? '-' : '+', a / 60,
           a % 60);
  std::u16string text;
  for (const char* p = buf; *p && text.size() < 29; ++p) text.push_back(static_cast<unsigned char>(*p));
  return unistring(std::move(text));
}

void DateTime::GetDateInISO8601Format(unistring& out) const {
  GetText(out, DateTimeText::RawUnicodeLocale());
}

void DateTime::GetTimeInISO8601Format(unistring& out) const {
  GetText(out, DateTimeText::RawUnicodeLocale());
}

void DateTime::GetTimeStampInISO8601Format(unistring& out) const {
  GetText(out, DateTimeText::RawUnicodeLocale());
  const size_t first = out.find(u' ');
  if (first == std::u16string::npos) return;
  out[first] = u'T';
  const size_t next = out.find(u' ', first + 1);
  if (next != std::u16string::npos) out.erase(next, 1);
}

}  // namespace Velmar

// Velmar::DateTimeAppenders: writes a DateTime as text in a locale's
// conventions.
//
// The display and export form of dates, times and timestamps: date elements
// in the locale's order and separator, times as a clock time (12- or 24-hour
// with the locale's markers), an hour with its marker, or an elapsed time
// (possibly negative or beyond a day), with the fraction of a second per the
// value's fractionDigits.  An invalid value writes "?".  DateTime::GetText is
// the usual entry point.
//
// An appender lives on the caller's stack for one call; not shared.
#pragma once

#include <cstdint>

#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

class International;

// REQUIRES: Out is a text type with push_back(char16_t) and append of a
// UTF-16 string.  Instantiated for unistring.
template <class Out>
class DateTimeAppenders {
 public:
  explicit DateTimeAppenders(const DateTime* value) : mValue(value) {}

  // Appends the text form of the value to `out`.
  void AppendTo(Out& out, const International& intl) const;

  // The AM marker for an hour below 12 or above 23, else the PM marker.
  static void AppendAMPMString(Out& out, int64_t hour, const International& intl);
  // The decimal digits of a positive value left-padded with '0' to
  // `minDigits` (a value <= 0 writes that many zeros, at least one), then
  // `separator` unless it is 0.
  static void AppendDateTimeNumber(Out& out, int64_t value, int32_t minDigits,
                                   char16_t separator);
  // Six-digit microseconds cut to `fractionDigits` places; a negative count
  // also drops trailing zeros (keeping one digit); 0 writes nothing.
  static void AppendUSecNumber(Out& out, int32_t microseconds, int32_t fractionDigits);
  // " +HHMM" or " -HHMM".
  static void AppendGMTOffset(Out& out, int32_t minutes);

 private:
  const DateTime* mValue;
};

}  // namespace Velmar

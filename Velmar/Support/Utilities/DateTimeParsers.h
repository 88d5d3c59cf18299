// Velmar::DateTimeParsers: the free-form date and time parser.
//
// One algorithm reads dates, times and timestamps typed by people, found in
// imports, find requests, calculation constants and script parameters, under
// a locale's conventions (date element order, separators, day-half markers).
// It is a template over the character source so that raw UTF-16 buffers and
// string iterators share it; DateTime::Set and DateTime::Parse are the entry
// points, and callers rarely need this header.
//
// Accepted forms, in outline: an optional date of two or three numbers with
// one separator character (the year may carry a Japanese era letter, a
// missing year is the current one), then an optional time: h, h:mm,
// h:mm:ss, h:mm:ss.ffffff, mm:ss.f, s.f or .f, optionally negative (an
// elapsed time), with a day-half marker before or after it.  The result code
// is 0 valid, 1 valid after an adjustment (implied or widened year, conflict
// resolved leniently), 2 nothing to parse, 3 invalid.
//
// A parser lives on the caller's stack for one parse; it is not shared.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

class International;
class Locale;

namespace DateTimeText {
// The fixed raw-Unicode conventions (locale type 2) the ISO 8601 forms use:
// year-month-day with '-', leading zeros, 24-hour clock, seconds always.
const Locale& RawUnicodeLocale();
// The conventions of `locale`, or the base ones for an empty Locale.
const International& InternationalOf(const Locale& locale);
}  // namespace DateTimeText

// The English day-half markers, accepted after a time even in locales that
// write their markers first.
extern const unistring sENG_AM;
extern const unistring sENG_PM;

// REQUIRES: It is a forward iterator over char16_t.  Instantiated for
// `const char16_t*` and `unistring::const_iterator`.
template <class It>
class DateTimeParsers {
 public:
  // Thrown by a failing step and caught by Parse; never leaves the parser.
  struct DBDC_error {
    uint32_t code = 0;
  };

  DateTimeParsers(DateTime* target, DateTime::Pre7Conversion mode)
      : mTarget(target), mMode(mode) {}

  // Parses [begin, end) into the target (which the caller has reset) and
  // returns the result code, also stored as the target's parseResult.
  int32_t Parse(It begin, It end, const International& intl);

 private:
  bool AtEnd() const { return mPos == mEnd; }
  void Fail() const { throw DBDC_error{}; }

  void SkipSpaces();
  // The number of occurrences of the date separator, which it records.
  int32_t ScanForDateSepChar();
  // 0 none, 1 AM, 2 PM; a found marker is consumed.
  int32_t CheckAMPMPrefix();
  int32_t GetNextNumber();
  void GetDateSep();
  int32_t GetTheYear(int32_t k);
  void SetTheTimeStyle(DateTime::TimeStyle style);
  int32_t GetMicroSeconds();
  // Consumes and answers the next character when it is the time separator
  // or the decimal point; otherwise answers 0 and consumes nothing.
  char16_t GetTimeDecSep();
  int64_t AdjustHourForSuffix(int64_t hour);
  bool PrefixMatch(It pos, const std::u16string& marker) const;
  bool SuffixMatch(It pos, const std::u16string& marker) const;

  DateTime* mTarget;
  DateTime::TimeStyle mTimeStyle = DateTime::kTimeStyle_None;
  char16_t mDateSep = 0;
  DateTime::Pre7Conversion mMode;
  int32_t mResult = DateTime::kParse_NotSet;

  It mPos{};
  It mEnd{};
  const International* mIntl = nullptr;
  char16_t mDecimalPoint = 0;  // ASCII forms
  char16_t mTimeSep = 0;
};

}  // namespace Velmar

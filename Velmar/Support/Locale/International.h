// Velmar::International: the conventions of one language and region.
//
// The abstract base of every set of language conventions: how text
// collates, where words begin and end, and how numbers are punctuated.  A
// Velmar::Locale holds one through a shared pointer; callers reach the
// conventions through the Locale.
//
// Only the operations that the engine string needs are declared so far;
// the locale subsystem completes the class (dates, times, sort keys) and
// supplies the built-in subclasses.  All operations are const and safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Velmar {

class International {
 public:
  virtual ~International() = default;

  // The locale type (a Velmar::Locale::Type) the conventions belong to.
  virtual int32_t GetCountryCode() const = 0;

  // The decimal point and thousands separator (0 when the locale has none).
  virtual char16_t GetDecimalPoint() const { return u'.'; }
  virtual char16_t GetThousandsSeparator() const { return u','; }

  // Date and time conventions.  The answers given here are the defaults
  // a locale keeps unless it says otherwise.
  //
  // Element order of a written date: 0 month-day-year, 1 day-month-year,
  // 2 year-month-day, 3 month-year-day, 4 day-year-month, 5 year-day-month.
  virtual int32_t GetDateOrder() const { return 0; }
  virtual bool HourLeadingZero() const { return true; }
  virtual bool DayLeadingZero() const { return true; }
  virtual bool MonthLeadingZero() const { return true; }
  // True for the 12-hour form with day-half markers.
  virtual bool AMPMFormat() const { return true; }
  // True when dates are always written with GetDateSeparator, whatever
  // separator the value was entered with.
  virtual bool MustUseDateSeparator() const { return false; }
  virtual char16_t GetDateSeparator() const { return u'/'; }
  virtual char16_t GetTimeSeparator() const { return u':'; }
  // Day-half markers; they may start with spaces that separate them from
  // the time.
  virtual std::u16string GetAMString() const { return u" AM"; }
  virtual std::u16string GetPMString() const { return u" PM"; }
  // The suffix written after a time in the 24-hour form.
  virtual std::u16string Get24HrString() const { return std::u16string(); }
  virtual bool MustUseSeconds() const { return false; }
  // True when the day-half marker follows the time, false when it leads.
  virtual bool IsAMPMSuffix() const { return true; }

  // Three-way comparison of two texts in the locale's collation order:
  // negative, 0 or positive.
  virtual int Compare(const char16_t* a, uint32_t aLen, const char16_t* b,
                      uint32_t bLen) const = 0;

  // True with `wordStart` set to the start of the word that ends at or
  // before `pos`; false when there is none.
  virtual bool FindPrevWordBegin(const char16_t* text, uint32_t len, uint32_t pos,
                                 uint32_t& wordStart) const = 0;
  // True with `wordEnd` set to the last position of the word that begins at
  // or after `pos`; false when there is none.
  virtual bool FindNextWordEnd(const char16_t* text, uint32_t len, uint32_t pos,
                               uint32_t& wordEnd) const = 0;
};

}  // namespace Velmar

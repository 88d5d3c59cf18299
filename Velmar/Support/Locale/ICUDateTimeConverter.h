// Velmar::ICUDateTimeConverter: takes a date or time pattern apart.
//
// Patterns come from the platform's date formatters in the Unicode date
// format syntax ("EEEE, MMMM d, y", "h:mm a").  The converter recognises the
// pattern letters of a fixed 46-row table (tried in order at each position;
// the first row whose letters match wins) and records up to 11 elements:
// their kind as a long-date element, their basic kind (date part, time
// part, weekday, ...), the table row that matched, and the literal text
// before each element with the quote characters removed.  The system
// locale conventions read separators, leading zeros and element orders
// from it.
//
// The converter refers to the caller's pattern, which must outlive it.  It
// keeps no other state and is used by one thread.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/International.h"
#include "platform/Locale/LocaleServices.h"

namespace Velmar {

// The basic kind of a pattern element.
enum BasicElementType : int32_t {
  kBasicElement_None = 0,
  kBasicElement_Era = 1,
  kBasicElement_DatePart = 2,   // year, month, day
  kBasicElement_TimePart = 6,   // hour, minute, second, fraction
  kBasicElement_AMPM = 10,
  kBasicElement_Weekday = 14,
  kBasicElement_DayOfYear = 15,
  kBasicElement_WeekOfYear = 16,
  kBasicElement_WeekOfMonth = 17,
  kBasicElement_WeekdayInMonth = 18,
  kBasicElement_TimeZone = 19,
  kBasicElement_LocalWeekday = 20,
  kBasicElement_MillisecondsInDay = 21,
};

class ICUDateTimeConverter {
 public:
  static constexpr int32_t kMaxElements = 11;
  static constexpr int32_t kMaxSeparators = 12;
  static constexpr int32_t kTableRows = 46;

  // Parses `pattern` at once.  REQUIRES: `pattern` outlives the converter.
  explicit ICUDateTimeConverter(const unistring& pattern);
  ICUDateTimeConverter(const ICUDateTimeConverter&) = delete;
  ICUDateTimeConverter& operator=(const ICUDateTimeConverter&) = delete;

  // The kinds of element `index`; `out` is left unchanged for an index
  // outside 0 to 10.  Elements not present have kind 0.
  void GetDateElement(International::DateElement& out, int32_t index) const;
  void GetBasicDateElement(BasicElementType& out, int32_t index) const;
  // 1 + the table row that matched element `index`, 0 when none.
  int32_t GetTableNumber(int32_t index) const;
  // The literal text before element `index` (index = element count: the
  // text after the last element, without the pattern's last code unit);
  // `out` is left unchanged for an index outside 0 to 11.
  void GetSeparator(unistring& out, int32_t index) const;
  // Whether table row `row` (0 to 45) matched anywhere in the pattern.
  bool Found(int32_t row) const;
  int32_t ElementCount() const { return mCount; }

  // `out` = the pattern's code units from `start` up to `end` (fewer when
  // the pattern is shorter), with every "'" removed.
  static void ExtractSeparator(unistring& out, const unistring& pattern, size_t start,
                               size_t end);

 private:
  void Parse();

  const unistring& mPattern;
  International::DateElement mDateKinds[kMaxElements] = {};
  BasicElementType mBasicKinds[kMaxElements] = {};
  int32_t mTableNumbers[kMaxElements] = {};
  unistring mSeparators[kMaxSeparators];
  bool mFound[kTableRows] = {};
  int32_t mCount = 0;
};

// ---- Platform access ------------------------------------------------------
// Each asks the shared platform locale services (Platform::ILocaleServices)
// for the device's current locale.

// Format style 0: the pattern of a date formatter with the date and time
// styles; 1: the pattern of a number formatter with the number style.
// False only when the formatter cannot be created; a missing pattern
// leaves `out` empty and answers true.
bool GetICUFormatString(unistring& out, int32_t formatStyle, Platform::DateFormatStyle dateStyle,
                        Platform::DateFormatStyle timeStyle,
                        Platform::NumberFormatStyle numberStyle);
// Sets `out` to whether any of the table numbers (row + 1; the list ends
// with -1) was found in the date pattern of the styles.  Answers whether a
// pattern was obtained (`out` is false otherwise).
bool GetDateTimeBoolICU(bool& out, const int32_t* tableNumbers,
                        Platform::DateFormatStyle dateStyle, Platform::DateFormatStyle timeStyle);
// The separator that follows the first element of basic kind `kind` in the
// date pattern of the styles; false when no element has the kind or no
// formatter was created.
bool GetDateSeparatorByTypeICU(unistring& out, Platform::DateFormatStyle dateStyle,
                               Platform::DateFormatStyle timeStyle, BasicElementType kind);
// `which` 0: the AM suffix, 1: the PM suffix (each empty when the AM and PM
// symbols are equal), 2: the 24-hour suffix (the AM symbol when both are
// equal, else empty).  A non-empty answer gets a leading space.  Answers
// whether both symbols were obtained.
bool GetTimeSuffixICU(unistring& out, int32_t which);
// A string property (index -1) or element `index` of an array property of
// a date formatter without styles.
bool GetICUString(unistring& out, Platform::DateFormatterProperty property, int32_t index);
// A property of a number formatter without style.
bool GetNumberFormatICU(unistring& out, Platform::NumberFormatterProperty property);

}  // namespace Velmar

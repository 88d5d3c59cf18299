// Velmar::DBTimePattern and Velmar::DBTimeRegex: date, time and timestamp
// criteria of find requests.
//
// A pattern is a date-time in which every component (year, month, day,
// hour, minute, second, microsecond) is a value, any ("*"), or a range
// with optional open ends, plus marks for AM/PM, today, negative and
// elapsed times and a day of the week.  A search term (DBTimeRegex) pairs
// two patterns with an operator kind: a single value lives in the end
// pattern, a range "a...b" holds a in the begin pattern and b in the end
// pattern.
//
// Life of a term: the find-request parser fills the patterns and calls,
// per value, AdjustForElapsedTime then AdjustForAmPmUsage; ConvertToRanges
// then gives every wildcard and open end a concrete bound so that bounds
// can become index keys.  IsMatch tests a stored value; SkipAhead moves a
// value to the next one worth visiting while an index is walked in key
// order.  Terms are stored inside saved find requests (91 bytes, below)
// and rendered back to text when a request is shown or translated.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

class DBFieldSpec;
class DBFindRow;
class Locale;
class SwapIStream;
class SwapOStream;
class Text;

class DBTimePattern {
 public:
  using DateComponent = DateTime::DateComponent;

  enum Flags : uint32_t {
    kAnyYear = 0x1,
    kAnyMonth = 0x2,
    kAnyDay = 0x4,
    kRangeYear = 0x10,
    kRangeMonth = 0x20,
    kRangeDay = 0x40,
    kToday = 0x80,
    kAnyHour = 0x100,
    kAnyMinute = 0x200,
    kAnySecond = 0x400,
    kAnyUSec = 0x800,
    kRangeHour = 0x1000,
    kRangeMinute = 0x2000,
    kRangeSecond = 0x4000,
    kRangeUSec = 0x8000,
    kNoAMPM = 0x10000,
    kAM = 0x20000,
    kPM = 0x40000,
    k24Hour = 0x80000,
    kOpen = 0x100000,  // nothing was typed for this side of a range
    kNegative = 0x200000,
    kElapsed = 0x400000,
    kDayOfWeek = 0x800000,
  };
  static constexpr uint32_t kResetFlags = 0x10F07;
  // Size of the stored form.
  static constexpr uint32_t kStoredSize = 44;

  DBTimePattern() { Reset(); }

  // Everything any, AM/PM not given, no bounds.
  void Reset();

  // The per-component bits (0 outside components 1 to 8).
  static uint32_t GetAnyFlag(DateComponent c);
  static uint32_t GetRangeFlag(DateComponent c);
  static uint16_t GetNoMinFlag(DateComponent c);
  static uint16_t GetNoMaxFlag(DateComponent c);
  static uint16_t GetUserInputFlag(DateComponent c);

  // Time fields only: recognises elapsed and negative times and turns
  // them into plain bounds.  501 for a time that cannot be an elapsed
  // time (a minute of 60 or more after a typed hour, a negative part after
  // a typed higher part, AM/PM on an elapsed time).
  Error AdjustForElapsedTime(DBDataType type, bool keepAsTyped);
  // Resolves AM/PM words into 24-hour bounds; 501 for an hour above twelve
  // with a single AM or PM.  `opcode` is not used.
  Error AdjustForAmPmUsage(bool twelveHourLocale, bool keepAsTyped, int32_t opcode);
  // ConvertToMinimum then ConvertToMaximum.
  void ConvertToRanges(DBDataType type);
  void ConvertToMinimum(DBDataType type);
  void ConvertToMaximum(DBDataType type);

  // No wildcard or range in the components that matter for the type.
  bool IsExactMatch(DBDataType type) const;
  // The values of a non-exact pattern form one stretch between its bounds.
  bool IsRangeMatch(DBDataType type) const;
  // -1 when `value` lies below the pattern, 1 above, 0 when it matches;
  // `component` names the component that decided.
  int32_t IsMatch(const DateTime& value, DBDataType type, DateComponent& component) const;
  // Copies the begin bound into `value` from `component` down to the
  // microsecond; true when the value was taken as negative.
  bool PartialMinCopy(DateTime& value, DateComponent component) const;

  // The pattern as find-request text in the locale's conventions.
  void AppendAsText(Text& out, DBDataType type, const Locale& locale, bool ampmFirst) const;
  void AppendAsText(unistring& out, DBDataType type, const Locale& locale, bool ampmFirst) const;
  void AppendYearAsText(unistring& out) const;
  void AppendMonthAsText(unistring& out, const Locale& locale) const;
  void AppendDayAsText(unistring& out, const Locale& locale) const;
  void AppendHourAsText(unistring& out, const Locale& locale) const;
  void AppendMinuteAsText(unistring& out) const;
  void AppendSecAsText(unistring& out) const;
  void AppendUSecAsText(unistring& out) const;
  void AppendAMPMAsText(unistring& out, const Locale& locale) const;
  // "-" for a negative value, then the magnitude padded with zeros to
  // `width` digits.
  static void AppendDateTimeNumber(unistring& out, int64_t value, int32_t width);
  // "-" for a negative value, then six digits without trailing zeros (at
  // least one digit).
  static void AppendUSecNumber(unistring& out, int64_t value);

  // The 44-byte stored form.  Read leaves the user-input bits 0; it returns
  // whether the stream is still good.
  bool Read(SwapIStream& stream);
  void Write(SwapOStream& stream) const;

  uint32_t mFlags = kResetFlags;
  uint16_t mNoMinMax = 0;
  uint16_t mUserInput = 0;
  int16_t mDayOfWeek = 0;
  DateTime mBegin;
  DateTime mEnd;

 private:
  // "*", the range text "{b..e}" or the value of one component.
  void AppendComponent(unistring& out, DateComponent c, int32_t width) const;
};

class DBTimeRegex {
 public:
  using DateComponent = DateTime::DateComponent;

  enum Kind : uint32_t {
    kEqual = 1,
    kLess = 3,
    kLessEqual = 4,
    kGreater = 5,
    kGreaterEqual = 6,
    kRange = 7,
    kDuplicates = 12,
    kDuplicatesButFirst = 13,
    kEmpty = 14,
    kNonEmpty = 15,
    kInvalid = 16,
    kEmptyExact = 19,
  };
  static constexpr uint32_t kStoredSize = 91;

  DBTimeRegex() { Reset(); }

  void Reset();
  // The end pattern becomes the begin pattern; the end pattern is reset.
  void MoveEndToBegin();
  // Both patterns' concrete bounds, then the day-of-week jump table.
  void ConvertToRanges(DBDataType type);
  // 0 when `value` matches; otherwise the step (see DBTimePattern::IsMatch,
  // or days to the next matching day for a day-of-week term).
  int32_t IsMatch(const DateTime& value, DBDataType type, DateComponent& component) const;
  // Moves `value` to the next value worth visiting after a miss of `step`
  // on `component`; false when no later value can match.
  bool SkipAhead(DateTime& value, DBDataType type, int32_t step, DateComponent component) const;
  // Files the finder (value scope) that answers this term on `field` into
  // `row`: a key match or key range over date-time keys, duplicates, or a
  // date-time pattern finder owning a copy of the term.
  // REQUIRES: ConvertToRanges has run.
  void AddFinder(DBDataType type, const DBFieldSpec& field, DBFindRow& row) const;
  void AppendAsText(Text& out, DBDataType type, const Locale& locale, bool ampmFirst) const;
  void AppendAsText(unistring& out, DBDataType type, const Locale& locale, bool ampmFirst) const;
  // The 91-byte stored form; Read answers false when the stream failed.
  bool Read(SwapIStream& stream);
  void Write(SwapOStream& stream) const;

  void InitializeJumpTable();

  uint32_t mKind = 0;
  bool mDayOfWeek = false;
  uint16_t mFirstDayOfWeek = 1;
  DBTimePattern mBegin;
  DBTimePattern mEnd;
  int32_t mJumpTable[7] = {7, 7, 7, 7, 7, 7, 7};
};

}  // namespace Velmar

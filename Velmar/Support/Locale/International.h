// Velmar::International: the conventions of one language and region.
//
// The abstract base of every set of language conventions: how dates, times
// and numbers are written (orders, separators, names, leading zeros), where
// words begin and end in text, and how text collates.  A Velmar::Locale holds
// one through a shared pointer and callers reach the conventions through the
// Locale.  A subclass overrides only what differs from the defaults of this
// base (English names, month-day-year, "/" and ":" separators, two-level
// collation).
//
// Concrete conventions:
//   - one built-in object per language (the per-language classes), shared by
//     the whole process and reached through Locale::FixedInternationals;
//   - UnicodeRaw_International (type 2: keys are the raw code units) and
//     UnicodeStandard_International (type 3 and every type without a class of
//     its own), declared here;
//   - System_International (System_International.h), which asks the device
//     on every call; the system locale freezes its answers into a stored form;
//   - Saved_International, the conventions read back from a stored locale.
//     Only Locale makes and converts it (see Locale::Read).
//
// Collation: MakeKey and Compare build the multi-level sort keys with a
// KeyBuilder, which asks LevelCountAndReversal and TailorWeights of the
// International in force.  MakeKey, Compare and
// UnicodeRaw_International::TailorWeights are defined with the collation
// keys (KeyBuilder.cpp); International.cpp holds only weak code-unit
// fallbacks that the linker drops once those are present.
//
// Thread-safety: all operations are const and may run on any thread.  The
// equivalence string is filled once under a lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class KeyBuilder;
class Locale;
class TextBuffer;

class International {
 public:
  // Order of the elements of a short date.
  enum DateOrder : int32_t {
    kDateOrder_MDY = 0,
    kDateOrder_DMY = 1,
    kDateOrder_YMD = 2,
    kDateOrder_MYD = 3,
    kDateOrder_DYM = 4,
    kDateOrder_YDM = 5,
  };

  // The element shown at one position of the long date.
  enum DateElement : int32_t {
    kDateElement_None = 0,
    kDateElement_DayNumber = 1,
    kDateElement_AbbreviatedDayName = 2,
    kDateElement_DayName = 3,
    kDateElement_MonthNumber = 4,
    kDateElement_AbbreviatedMonthName = 5,
    kDateElement_MonthName = 6,
    kDateElement_ShortYear = 7,
    kDateElement_LongYear = 8,
    kDateElement_QuarterShort = 9,
    kDateElement_Quarter = 10,
    kDateElement_QuarterAlternative = 11,
    kDateElement_HalfYear = 12,
    kDateElement_ReignYear = 13,
    kDateElement_ReignYearShort = 14,
    kDateElement_AlphaReignYear = 15,
    kDateElement_DayNameAlternative = 16,
    kDateElement_AbbreviatedDayNameAlternative = 17,
  };

  International() = default;
  International(const International&) = delete;
  International& operator=(const International&) = delete;
  virtual ~International();

  // ---- Conventions (virtual, in slot order) -------------------------------
  // Days are 1 to 7 (1 is Sunday), months 1 to 12, quarters 1 to 4, date
  // element positions 0 to 3 and date element separator positions 0 to 4;
  // the defaults reduce an index modulo the count.

  // The locale type (a Velmar::Locale::Type) the conventions belong to.
  virtual int32_t GetCountryCode() const = 0;
  virtual DateOrder GetDateOrder() const;
  virtual DateElement GetDateElement(int32_t position) const;
  virtual bool HourLeadingZero() const;
  virtual bool DayLeadingZero() const;
  virtual bool MonthLeadingZero() const;
  virtual bool ShowCentury() const;
  // True for the 12-hour clock.
  virtual bool AMPMFormat() const;
  // True when a zero is written before the decimal point of a fraction.
  virtual bool NumLeadingZero() const;
  virtual bool Metric() const;
  // The list separator.
  virtual char16_t GetGeneralSeparator() const;
  virtual char16_t GetLeadingSmartQuote() const;
  virtual char16_t GetTrailingSmartQuote() const;
  // True when dates are always written with GetDateSeparator, whatever
  // separator the value was entered with.
  virtual bool MustUseDateSeparator() const;
  virtual char16_t GetDateSeparator() const;
  virtual char16_t GetTimeSeparator() const;
  // Day-half markers; they may start with a space that separates them from
  // the time.
  virtual unistring GetAMString() const;
  virtual unistring GetPMString() const;
  // The suffix written after a time in the 24-hour form.
  virtual unistring Get24HrString() const;
  virtual bool MustUseSeconds() const;
  virtual unistring GetDayName(int32_t day) const;
  virtual unistring GetAbbreviatedDayName(int32_t day) const;
  // 1 (Sunday) or 2 (Monday).
  virtual int32_t GetFirstDayOfWeek() const;
  virtual unistring GetMonthName(int32_t month) const;
  virtual unistring GetAbbreviatedMonthName(int32_t month) const;
  virtual unistring GetQuarterName(int32_t quarter) const;
  virtual unistring GetAbbreviatedQuarterName(int32_t quarter) const;
  // The text before the element at `position` of the long date; position 4
  // is the text after the last element.
  virtual unistring GetDateElementSeparator(int32_t position) const;
  virtual char16_t GetDecimalPoint() const;
  // 0 when the locale groups no digits.
  virtual char16_t GetThousandsSeparator() const;
  virtual unistring GetCurrencySymbol() const;
  virtual bool IsCurrencyLeading() const;
  // The code unit that relaxed text uses in place of `c`.
  virtual char16_t GetRelaxedCharacter(char16_t c) const;
  // Word breaks.  `text` holds `length` code units; REQUIRES index < length.
  // IsWordBreak: the code unit at `index` belongs to no word.
  virtual bool IsWordBreak(const char16_t* text, uint32_t length, uint32_t index) const;
  virtual bool IsWordBegin(const char16_t* text, uint32_t length, uint32_t index) const;
  virtual bool IsWordEnd(const char16_t* text, uint32_t length, uint32_t index) const;
  // The levels a sort key holds: bit k-1 of `levelMask` set means level k is
  // built, bit k-1 of `reversalMask` that level k is appended in reverse
  // element order.  `matching` is true for keys made to match text, false
  // for keys made to sort; `levelCount` 0 asks for the International's own
  // choice.
  virtual void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                                     uint32_t& reversalMask) const;
  // True when the tailoring produced the weights of the builder's current
  // character.
  virtual bool TailorWeights(KeyBuilder& builder) const;
  // Characters that keep a number, or a word of letters, whole when they
  // stand between two of its characters.
  virtual bool IsNumericWordBreakException(char16_t c) const;
  virtual bool IsAlphabeticWordBreakException(char16_t c) const;
  // Whether a following prolongation mark repeats `c`, with the repeated
  // character in `repeated`.
  virtual bool CanProlong(char16_t c, char16_t& repeated, bool flag) const;
  // True when the day-half marker follows the time, false when it leads.
  virtual bool IsAMPMSuffix() const;

  // ---- Collation (defined with the collation keys) -------------------------

  // Builds the sort key of `count` code units at `text`.  On entry `length`
  // holds the capacity of `key` (at most 255); on return the key length.
  // Answers false when the key was cut at the capacity.
  bool MakeKey(uint8_t* key, uint32_t& length, const char16_t* text, uint32_t count,
               bool matching, int32_t levelCount) const;
  // The same over the code units of `buffer` from `start` to the smaller of
  // start + count and the buffer's length.
  bool MakeKey(uint8_t* key, uint32_t& length, const TextBuffer& buffer, uint32_t start,
               uint32_t count, bool matching, int32_t levelCount) const;
  // Three-way comparison of two texts by their sort keys: negative, 0 or
  // positive.
  int Compare(const unistring& a, const unistring& b) const;
  int Compare(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) const;

  // ---- Equivalence --------------------------------------------------------

  // Separators, date order and day-half strings, lower-cased: two
  // Internationals with the same string read and write numbers and times
  // the same way.  Computed on first use and cached.
  const unistring& GetEquivalenceString() const;
  bool Equivalent(const International& other) const;

  // ---- Word search --------------------------------------------------------
  // Each answers true with the index in `out`, false when there is none.
  // The backward searches answer false for a start of all ones.
  bool FindNextWordBegin(const char16_t* text, uint32_t length, uint32_t start,
                         uint32_t& out) const;
  bool FindNextWordEnd(const char16_t* text, uint32_t length, uint32_t start,
                       uint32_t& out) const;
  bool FindPrevWordBegin(const char16_t* text, uint32_t length, uint32_t start,
                         uint32_t& out) const;
  bool FindPrevWordEnd(const char16_t* text, uint32_t length, uint32_t start,
                       uint32_t& out) const;

  // "MDY", "DMY", ... ("???" for other values) and "D#", "D-$", ...
  static unistring DateOrderToString(DateOrder order);
  static unistring DateElementToString(DateElement element);

  // True only for conventions that a Locale owns (read from a stored form);
  // the Locale's deleter destroys only those.
  bool IsOwned() const { return mOwned; }

 protected:
  explicit International(bool owned) : mOwned(owned) {}

 private:
  mutable std::once_flag mEquivalenceOnce;
  mutable unistring mEquivalence;
  const bool mOwned = false;
};

// Type 3 and every type without conventions of its own: the defaults with
// two collation levels whatever the matching flag.
class UnicodeStandard_International : public International {
 public:
  int32_t GetCountryCode() const override;
  void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                             uint32_t& reversalMask) const override;
};

// Type 2: ISO-like dates (year-month-day, "-", 24 hours with seconds), no
// digit grouping, sort keys that are the UTF-16 code units, and words split
// only at spaces and line ends.
class UnicodeRaw_International : public International {
 public:
  int32_t GetCountryCode() const override;
  DateOrder GetDateOrder() const override;
  char16_t GetThousandsSeparator() const override;
  bool HourLeadingZero() const override;
  bool DayLeadingZero() const override;
  bool MonthLeadingZero() const override;
  bool ShowCentury() const override;
  bool AMPMFormat() const override;
  bool MustUseDateSeparator() const override;
  char16_t GetDateSeparator() const override;
  bool MustUseSeconds() const override;
  void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                             uint32_t& reversalMask) const override;
  bool TailorWeights(KeyBuilder& builder) const override;
  bool IsWordBreak(const char16_t* text, uint32_t length, uint32_t index) const override;
  bool IsWordBegin(const char16_t* text, uint32_t length, uint32_t index) const override;
  bool IsWordEnd(const char16_t* text, uint32_t length, uint32_t index) const override;
};

// The conventions of a Locale read from a stored form: the stored values,
// with collation and word breaks forwarded to the built-in conventions of
// the stored type.  MustUseDateSeparator, MustUseSeconds, GetFirstDayOfWeek
// and CanProlong keep the base defaults.  Derived privately: only Locale
// converts it to International and fills it (Locale::Read).
class Saved_International : private International {
 public:
  Saved_International();

  int32_t GetCountryCode() const override { return mType; }
  DateOrder GetDateOrder() const override { return mDateOrder; }
  DateElement GetDateElement(int32_t position) const override;
  bool HourLeadingZero() const override { return mHourLeadingZero; }
  bool DayLeadingZero() const override { return mDayLeadingZero; }
  bool MonthLeadingZero() const override { return mMonthLeadingZero; }
  bool ShowCentury() const override { return mShowCentury; }
  bool AMPMFormat() const override { return mAMPMFormat; }
  bool NumLeadingZero() const override { return mNumLeadingZero; }
  bool Metric() const override { return mMetric; }
  char16_t GetGeneralSeparator() const override { return mGeneralSeparator; }
  char16_t GetLeadingSmartQuote() const override { return mLeadingSmartQuote; }
  char16_t GetTrailingSmartQuote() const override { return mTrailingSmartQuote; }
  char16_t GetDateSeparator() const override { return mDateSeparator; }
  char16_t GetTimeSeparator() const override { return mTimeSeparator; }
  unistring GetAMString() const override { return mAMString; }
  unistring GetPMString() const override { return mPMString; }
  unistring Get24HrString() const override { return m24HrString; }
  unistring GetDayName(int32_t day) const override;
  unistring GetAbbreviatedDayName(int32_t day) const override;
  unistring GetMonthName(int32_t month) const override;
  unistring GetAbbreviatedMonthName(int32_t month) const override;
  unistring GetQuarterName(int32_t quarter) const override;
  unistring GetAbbreviatedQuarterName(int32_t quarter) const override;
  unistring GetDateElementSeparator(int32_t position) const override;
  char16_t GetDecimalPoint() const override { return mDecimalPoint; }
  char16_t GetThousandsSeparator() const override { return mThousandsSeparator; }
  unistring GetCurrencySymbol() const override { return mCurrencySymbol; }
  bool IsCurrencyLeading() const override { return mCurrencyLeading; }
  bool IsAMPMSuffix() const override { return mAMPMSuffix; }

  char16_t GetRelaxedCharacter(char16_t c) const override;
  bool IsWordBreak(const char16_t* text, uint32_t length, uint32_t index) const override;
  bool IsWordBegin(const char16_t* text, uint32_t length, uint32_t index) const override;
  bool IsWordEnd(const char16_t* text, uint32_t length, uint32_t index) const override;
  void LevelCountAndReversal(bool matching, int32_t levelCount, uint32_t& levelMask,
                             uint32_t& reversalMask) const override;
  bool TailorWeights(KeyBuilder& builder) const override;
  bool IsNumericWordBreakException(char16_t c) const override;
  bool IsAlphabeticWordBreakException(char16_t c) const override;

 private:
  friend class Locale;

  // Copies every convention of `from`: what a short stored form lacks keeps
  // these values.
  void CopyConventions(const International& from);
  const International& AsInternational() const { return *this; }

  int32_t mType = 0;
  DateOrder mDateOrder = kDateOrder_MDY;
  DateElement mDateElements[4] = {};
  bool mHourLeadingZero = false;
  bool mDayLeadingZero = false;
  bool mMonthLeadingZero = false;
  bool mShowCentury = false;
  bool mAMPMFormat = false;
  bool mNumLeadingZero = false;
  bool mMetric = false;
  bool mCurrencyLeading = false;
  bool mAMPMSuffix = false;
  char16_t mGeneralSeparator = 0;
  char16_t mLeadingSmartQuote = 0;
  char16_t mTrailingSmartQuote = 0;
  char16_t mThousandsSeparator = 0;
  char16_t mDecimalPoint = 0;
  char16_t mDateSeparator = 0;
  char16_t mTimeSeparator = 0;
  unistring mAMString;
  unistring mPMString;
  unistring m24HrString;
  unistring mDayNames[7];
  unistring mAbbreviatedDayNames[7];
  unistring mMonthNames[12];
  unistring mAbbreviatedMonthNames[12];
  unistring mQuarterNames[4];
  unistring mAbbreviatedQuarterNames[4];
  unistring mDateElementSeparators[5];
  unistring mCurrencySymbol;
  const International* mBase = nullptr;  // built-in conventions; not owned
};

}  // namespace Velmar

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

namespace Velmar {

class International {
 public:
  virtual ~International() = default;

  // The locale type (a Velmar::Locale::Type) the conventions belong to.
  virtual int32_t GetCountryCode() const = 0;

  // The decimal point and thousands separator (0 when the locale has none).
  virtual char16_t GetDecimalPoint() const { return u'.'; }
  virtual char16_t GetThousandsSeparator() const { return u','; }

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

// Number text parsing and formatting for Velmar::FixPt.
//
// DBNumberParsers reads a number from any text: a forgiving scan that
// collects the digits it finds, skips what does not belong to a number and
// says so in its ParsingResults; it never fails by exception and never
// reads outside the given range.  The collected parts (sign, integer and
// fraction digits) go into a BaseNumberParsers, from which FixPt::Set
// builds the value.
//
// DBNumberAppenders writes a value as decimal, scientific or hexadecimal
// text into a unistring.  DBNumberTranslator moves number text from one
// decimal point / thousands separator pair to another.
//
// The separators are passed as UTF-16 characters (a thousands separator of
// 0 means none); the locale-taking forms fetch them from the locale's
// International and call these.
//
// Thread-safety: no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/FixPt.h"

namespace Velmar {

class unistring;

// The collected parts of a number.  Digit arrays hold digit values 0-9,
// most significant first.
class BaseNumberParsers {
 public:
  BaseNumberParsers() {
    integerDigits.reserve(16);
    fractionDigits.reserve(16);
  }
  bool negative = false;
  std::vector<uint8_t> integerDigits;
  std::vector<uint8_t> fractionDigits;
};

// The parse over a range of characters (char16_t or 8-bit char).
template <typename CharT>
class DBNumberParsers {
 public:
  // Parses [start, end); `start` is advanced past the characters consumed
  // (to `end`).  Fills `parts` and returns the result.
  static FixPt::ParsingResults Parse(const CharT*& start, const CharT* end,
                                     char16_t decimalPoint,
                                     char16_t thousandsSeparator,
                                     BaseNumberParsers& parts);
};

extern template class DBNumberParsers<char16_t>;
extern template class DBNumberParsers<char>;

// Appender flags.
enum : uint16_t {
  kNumFlag_PlusSign = 0x1,          // "+" before a value that is not negative
  kNumFlag_ForceDecimalZero = 0x2,  // ".0" when no decimal digit is written
  kNumFlag_LeadingZero = 0x4,       // "0" before the point of a value below 1
  kNumFlag_FixedDecimals = 0x8,     // exactly `decimals` places; hex: keep zeros
  kNumFlag_IntegerOnly = 0x10,      // no point or fraction; never scientific
  kNumFlag_NoScientific = 0x20,     // never scientific
  kNumFlag_Scientific = 0x40,       // always scientific
  kNumFlag_HexPrefix = 0x200,       // hex: "0x"
  kNumFlag_HexUpper = 0x400,        // hex: upper-case digits and "0X"
};

// Writes a private copy of a value as text.
class DBNumberAppenders {
 public:
  DBNumberAppenders(const FixPt& value, int decimals, uint16_t flags)
      : mValue(value), mDecimals(decimals), mFlags(flags) {}
  // Decimal or scientific text, with the given decimal point.
  void AppendTo(unistring& out, char16_t decimalPoint) const;
  // Hexadecimal text of the value rounded to an integer; `digitCount` of 0
  // or less means 8.
  void AppendToAsHex(unistring& out, int digitCount) const;

 private:
  static void InternalAppendTo(const FixPt& v, int decimals, uint16_t flags,
                               char16_t decimalPoint, unistring& out);
  FixPt mValue;
  int mDecimals;
  uint16_t mFlags;
};

class DBNumberTranslator {
 public:
  // Moves the number text in `text` from one separator pair to another
  // (a target thousands separator of 0 removes them), pass by pass over
  // carriage-return separated numbers.  Returns 0.
  static int Translate(unistring& text, char16_t fromDecimalPoint,
                       char16_t fromThousandsSeparator, char16_t toDecimalPoint,
                       char16_t toThousandsSeparator);
};

}  // namespace Velmar

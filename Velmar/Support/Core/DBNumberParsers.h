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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/Unicode.h"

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

namespace number_detail {

constexpr size_t kMaxDigits = 800;

// Each unit is read through Unicode::ConvertToASCII, so full-width digits,
// signs and separators count as ASCII ones.
inline char16_t ToASCII(char16_t c) { return Unicode::ConvertToASCII(c); }

// A code unit as UTF-16; 8-bit units from 0x80 up stay distinct from every
// space and digit.
template <typename T>
char16_t Unit(T c) {
  if constexpr (sizeof(T) == 1) return static_cast<char16_t>(static_cast<unsigned char>(c));
  else return static_cast<char16_t>(c);
}

// Space separators: category Zs of the engine's Unicode tables (space and
// tab among them, the no-break spaces not).  An 8-bit unit from 0x80 up
// takes the category of byte 0, so it is never a space.
template <typename T>
bool IsSpaceSeparator(T c) {
  if constexpr (sizeof(T) == 1) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return Unicode::GetCategory(Unit(c)) == Unicode::kCat_SpaceSeparator;
}

// Applies a decimal exponent (its digits, most significant first) by moving
// digits across the decimal point: a positive exponent e moves e leading
// fraction digits to the end of the integer digits (zeros once the fraction
// is used up), a negative one e trailing integer digits to the front of the
// fraction (zeros once the integer digits are used up).  False, changing
// nothing, for an exponent of 800 or more.
inline bool ShiftVectors(const std::vector<uint8_t>& expDigits, bool negative,
                         std::vector<uint8_t>& ints, std::vector<uint8_t>& fracs) {
  int e = 0;
  for (uint8_t d : expDigits) {
    e = e * 10 + d;
    if (e >= 800) return false;
  }
  if (!negative) {
    size_t m = std::min(static_cast<size_t>(e), fracs.size());
    ints.insert(ints.end(), fracs.begin(), fracs.begin() + static_cast<long>(m));
    fracs.erase(fracs.begin(), fracs.begin() + static_cast<long>(m));
    ints.insert(ints.end(), static_cast<size_t>(e) - m, 0);
  } else {
    size_t m = std::min(static_cast<size_t>(e), ints.size());
    fracs.insert(fracs.begin(), ints.end() - static_cast<long>(m), ints.end());
    ints.erase(ints.end() - static_cast<long>(m), ints.end());
    fracs.insert(fracs.begin(), static_cast<size_t>(e) - m, 0);
  }
  return true;
}

}  // namespace number_detail

// The parse over a range of code units.  `Iter` is any forward iterator
// whose value is a UTF-16 or 8-bit code unit (pointers, engine string
// iterators, text buffer iterators); only ==, !=, ++ and * are used, so the
// scan never looks outside [start, end).  Digit arrays stop growing at 800
// digits (the result is then invalid anyway), so hostile input costs one
// pass.
template <typename Iter>
class DBNumberParsers {
 public:
  // Parses [start, end); `start` is advanced past the characters consumed
  // (to `end`).  Fills `parts` and returns the result.
  static FixPt::ParsingResults Parse(Iter& start, Iter end, char16_t decimalPoint,
                                     char16_t thousandsSeparator,
                                     BaseNumberParsers& parts);
};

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

// ---------------------------------------------------------------------------
// The parse: one pass with a small state machine.

template <typename Iter>
FixPt::ParsingResults DBNumberParsers<Iter>::Parse(Iter& start, Iter end,
                                                    char16_t decimalPoint,
                                                    char16_t thousandsSeparator,
                                                    BaseNumberParsers& parts) {
  parts.negative = false;
  parts.integerDigits.clear();
  parts.fractionDigits.clear();
  using number_detail::ToASCII;
  using number_detail::Unit;
  if (start == end) return FixPt::kParseNothing;
  {
    Iter next = start;
    ++next;
    if (next == end && Unit(*start) == u'?') {
      start = end;
      return FixPt::kParseInvalid;
    }
  }
  while (start != end && number_detail::IsSpaceSeparator(*start)) ++start;
  if (start == end) return FixPt::kParseNothing;

  const char16_t dp = ToASCII(decimalPoint);
  const char16_t ts = ToASCII(thousandsSeparator);

  enum Pos { kStart, kAfterSign, kInNumber, kAfterNumber } pos = kStart;
  enum Exp { kNoExp, kAfterE, kAfterExpSign, kInExpDigits } exp = kNoExp;
  enum Paren { kNoParen, kOpened, kOpenedWithDigits } paren = kNoParen;
  bool inFraction = false;
  bool foreign = false;
  bool expNegative = false;
  int running = FixPt::kParseClean;  // 1, 2 or 4
  std::vector<uint8_t> expDigits;

  auto current = [&]() -> std::vector<uint8_t>& {
    return inFraction ? parts.fractionDigits : parts.integerDigits;
  };

  for (; start != end; ++start) {
    const char16_t c = ToASCII(Unit(*start));
    if (c >= u'0' && c <= u'9') {
      if (pos == kAfterNumber) foreign = true;
      std::vector<uint8_t>* target;
      if (exp != kNoExp) {
        exp = kInExpDigits;
        target = &expDigits;
      } else {
        target = &current();
      }
      if (target->size() >= number_detail::kMaxDigits) running = FixPt::kParseInvalid;
      else target->push_back(static_cast<uint8_t>(c - u'0'));
      if (paren == kOpened) paren = kOpenedWithDigits;
      pos = kInNumber;
    } else if (dp != 0 && c == dp) {
      if (exp != kNoExp) {
        // "1E2.5": the exponent digits so far were ordinary digits.
        std::vector<uint8_t>& cur = current();
        for (uint8_t d : expDigits) {
          if (cur.size() >= number_detail::kMaxDigits) running = FixPt::kParseInvalid;
          else cur.push_back(d);
        }
        expDigits.clear();
        exp = kNoExp;
        if (running != FixPt::kParseInvalid) running = FixPt::kParseWithExtra;
      } else if (inFraction || pos == kAfterNumber) {
        foreign = true;
      }
      inFraction = true;
      pos = kInNumber;
    } else if (ts != 0 && c == ts) {
      if (!(pos == kInNumber && !inFraction && exp == kNoExp)) foreign = true;
    } else if (c == u'E' || c == u'e') {
      if (pos == kInNumber && exp == kNoExp) exp = kAfterE;
      else foreign = true;
    } else if (c > u'D') {
      foreign = true;
    } else if (c == u' ') {
      if (pos == kInNumber) pos = kAfterNumber;
    } else if (c == u'(') {
      if (pos == kStart || pos == kAfterSign) {
        paren = kOpened;
        pos = kAfterSign;
      } else {
        foreign = true;
      }
    } else if (c == u')') {
      if (paren == kOpenedWithDigits) parts.negative = true;
      if (pos == kInNumber || pos == kAfterNumber) pos = kAfterNumber;
      else foreign = true;
      paren = kNoParen;
    } else if (c == u'+') {
      if (exp == kAfterE) exp = kAfterExpSign;
      else if (pos == kStart) pos = kAfterSign;
      else foreign = true;
    } else if (c == u'-') {
      if (exp == kAfterE) {
        expNegative = true;
        exp = kAfterExpSign;
      } else if (pos == kStart) {
        parts.negative = true;
        pos = kAfterSign;
      } else {
        foreign = true;
      }
    } else {
      foreign = true;
    }
  }

  if (running == FixPt::kParseInvalid) return FixPt::kParseInvalid;
  const bool anyDigits = !parts.integerDigits.empty() || !parts.fractionDigits.empty();
  if (foreign) {
    if (!anyDigits) return FixPt::kParseNoDigits;
    std::vector<uint8_t>& cur = current();
    for (uint8_t d : expDigits) {
      if (cur.size() >= number_detail::kMaxDigits) return FixPt::kParseInvalid;
      cur.push_back(d);
    }
    return FixPt::kParseWithExtra;
  }
  if (!expDigits.empty()) {
    if (!number_detail::ShiftVectors(expDigits, expNegative, parts.integerDigits,
                                     parts.fractionDigits))
      return FixPt::kParseInvalid;
    return static_cast<FixPt::ParsingResults>(running);
  }
  if (running == FixPt::kParseWithExtra) return FixPt::kParseWithExtra;
  if (!anyDigits) return FixPt::kParseNoDigits;
  if (exp == kAfterE || exp == kAfterExpSign) return FixPt::kParseWithExtra;
  if (inFraction && parts.fractionDigits.empty()) return FixPt::kParseWithExtra;
  return FixPt::kParseClean;
}

}  // namespace Velmar

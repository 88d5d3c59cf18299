// Velmar::FixPt: the engine's decimal number.
//
// A FixPt is a signed decimal fixed-point value held as sign and magnitude
// over base-10^9 limbs.  Integer limb i weighs 10^(9i); fraction limb k
// (k = 1, 2, ...) weighs 10^(-9k).  Limbs are addressed with one signed
// index: 0, 1, 2, ... for the integer limbs and -1, -2, ... for the
// fraction limbs.  The integer part is exact (up to 90 limbs take part in
// multiplication and division); the fraction is carried to the value's
// precision (16 to 800 decimal places) plus a few guard places (2 unless
// changed).  Digits beyond precision + guard places are never significant.
//
// Results that cannot be represented (overflow, division by zero, domain
// errors) become the invalid value, which has magnitude 0 and `status` 4,
// prints as "?" and propagates through every operation that takes it.
// Routines that can fail return an integer result code: 0 success,
// 14 overflow or argument out of domain, 15 division by zero.
//
// Values up to 18 integer digits and 27 decimal places live inside the
// object; the default value (precision 16) never allocates.
//
// Thread-safety: a FixPt has no shared state; a value belongs to one thread
// at a time.  The constants kZero, kOne and kNaN are read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velmar {

class unistring;
class BaseNumberParsers;
class Coord;
class SwapIStream;
class SwapOStream;

class TextIterator;
class FixPt {
 public:
  // Result of every parse; also the `status` of a value.
  enum ParsingResults : int32_t {
    kParseNothing = 0,     // only space separators, or nothing: empty value
    kParseClean = 1,       // a clean number (and every valid arithmetic result)
    kParseWithExtra = 2,   // a number, but the text held foreign characters
    kParseNoDigits = 3,    // no digits at all: value 0
    kParseInvalid = 4,     // invalid text, or the invalid value
  };

  // Result codes of the routines that can fail.
  enum : int {
    kResultOK = 0,
    kResultOverflow = 14,  // overflow or argument out of domain
    kResultDivByZero = 15,
  };

  static constexpr int kMinPrecision = 16;
  static constexpr int kMaxPrecision = 800;
  static constexpr int kDefaultGuardPlaces = 2;
  // Operands of multiplication and division with this many integer limbs or
  // more make the result invalid; also the most integer limbs a stored value
  // may claim.
  static constexpr int kMaxIntLimbs = 90;
  static constexpr uint32_t kLimbBase = 1000000000u;

  static const FixPt kZero;
  static const FixPt kOne;
  static const FixPt kNaN;

  FixPt() { Initialize(kMinPrecision); }
  explicit FixPt(int precision) { Initialize(precision); }
  // Copies the precision and guard places of `like`, then holds `value`.
  FixPt(int value, const FixPt& like);
  // Sets up `precision`, then assigns the coordinate's double (so the
  // precision may rise to the decimal places of that double's text).
  FixPt(const Coord& value, int precision);
  FixPt(const FixPt& other);
  FixPt(FixPt&& other) noexcept;
  ~FixPt();

  FixPt& operator=(const FixPt& other);
  FixPt& operator=(FixPt&& other) noexcept;
  FixPt& operator=(int v);
  FixPt& operator=(unsigned int v);
  FixPt& operator=(long long v);
  FixPt& operator=(unsigned long long v);
  // Formats the double with "%.20g" and parses the text with the full stop
  // as decimal point; so 0.1 becomes 0.10000000000000000555 and the
  // precision is raised to the decimal places of that text when larger.
  FixPt& operator=(double v);
  // The assignment from the coordinate's double.
  FixPt& operator=(const Coord& v);

  // Sets up the storage for `precision` (clamped to 16..800), guard places
  // 2, value 0.  Used by every constructor.
  void Initialize(int precision);

  // Magnitude 0, positive, status 1, not empty; precision and storage kept.
  void Zero();
  // Zero, then limbs[0] at index startIndex, limbs[1] at startIndex - 1 and
  // so on, stopping after `count` limbs or below the lowest fraction limb
  // in use.
  void SetValue(const uint32_t* limbs, int count, int startIndex);
  // Makes this the invalid value (magnitude 0, status 4).
  void SetInvalid();

  // ---- Precision --------------------------------------------------------
  int GetPrecision() const { return places - guardPlaces; }
  int GetGuardPlaces() const { return guardPlaces; }
  int GetPlaces() const { return places; }
  // Sets the precision (clamped), keeping the guard places; shrinking drops
  // whole fraction limbs without rounding.
  void SetPrecision(int precision);
  // Takes the other value's precision, then its guard places.
  void SetPrecision(const FixPt& other);
  // Guard places become the largest of this value's, a's and b's; the
  // precision the largest of the three precisions.
  void SetMaxPrecision(const FixPt& a, const FixPt& b);
  // For g > 0 sets the guard places to g, keeping the precision.
  void SetExtraPrecision(int g);
  // When there are guard places: rounds to the precision and drops them.
  // Returns the old guard places.
  int RemoveExtraPrecision();
  // Clamps p, rounds to p places, uses ceil(p / 9) fraction limbs and
  // lowers guard places above 2 to 2.
  void SetPrecisionExact(int p);
  // Sets the fraction limbs in use; new limbs are zero.  When the capacity
  // is too small it grows to count + extra.
  void SetFractUsed(int count, int extra = 0);
  // Makes integer limb `index` addressable (new limbs are zero).
  void Expand(int index);

  // ---- Limb and digit access --------------------------------------------
  // The limb at a signed index; 0 outside the limbs in use.
  uint32_t GetDigit(int index) const {
    if (index >= intUsed || index < -fracUsed) return 0;
    return Limb(index);
  }
  // Stores a limb; integer indexes above the top grow the value, fraction
  // indexes below the lowest limb in use are ignored.
  void SetDigit(int index, uint32_t value);
  // Adds amount (< 10^9) at index, carrying upward.
  void Carry(int index, uint32_t amount);
  // Subtracts amount (< 10^9) at index, borrowing upward.  REQUIRES: the
  // magnitude does not drop below zero.
  void Borrow(int index, uint32_t amount);
  // The decimal digit of weight 10^k (k = -1 is the first decimal place).
  int GetDecimalDigit(int k) const;
  int DecimalDigitsLeftOfDecPt() const;
  int DecimalDigitsRightOfDecPt() const;
  int FirstDecimalDigitRightOfDecPt() const;
  bool IsWholeNumber() const;
  bool IsZero() const;
  int Sign() const;

  bool IsValid() const { return status != kParseInvalid; }
  bool IsEmpty() const { return empty; }
  void SetEmpty(bool e) { empty = e; }
  bool IsNegative() const { return negative; }
  ParsingResults GetStatus() const { return static_cast<ParsingResults>(status); }
  int IntUsed() const { return intUsed; }
  int FracUsed() const { return fracUsed; }

  // ---- Comparison -------------------------------------------------------
  bool operator==(const FixPt& other) const;
  bool operator!=(const FixPt& other) const { return !(*this == other); }
  bool operator<(const FixPt& other) const;
  bool operator>(const FixPt& other) const;
  // False for an invalid or empty value.
  bool operator==(int v) const;
  bool operator<(int v) const;

  // ---- Arithmetic -------------------------------------------------------
  // Three-operand forms write into `result`, which may be this value or
  // `right`.
  void Add(const FixPt& right, FixPt& result) const;
  void Subtract(const FixPt& right, FixPt& result) const;
  // Truncates the exact product to the result's places.
  void Multiply(const FixPt& right, FixPt& result) const;
  // Rounds the quotient half away from zero at the result's places.
  // Returns 0, 14 or 15.
  int Divide(const FixPt& right, FixPt& result) const;
  // Remainder with the sign of the divisor; x mod 0 = x.
  int Mod(const FixPt& right, FixPt& result) const;
  // Quotient rounded toward negative infinity.
  int Div(const FixPt& right, FixPt& result) const;
  void Multiply(unsigned int factor, FixPt& result) const;
  // Returns 15 (result invalid) for a divisor of 0.
  int Divide(unsigned int divisor, FixPt& result) const;

  FixPt& operator+=(const FixPt& v) { Add(v, *this); return *this; }
  FixPt& operator-=(const FixPt& v) { Subtract(v, *this); return *this; }
  FixPt& operator*=(const FixPt& v) { Multiply(v, *this); return *this; }
  FixPt& operator/=(const FixPt& v) { Divide(v, *this); return *this; }
  FixPt& operator%=(const FixPt& v) { Mod(v, *this); return *this; }
  FixPt& operator+=(int v);
  FixPt& operator-=(int v);

  void Negate();
  // Adds / subtracts a small amount (< 10^9) to the magnitude at limb 0.
  void Add(unsigned int amount);
  void Sub(unsigned int amount);

  void Floor(bool removeGuard);
  void Ceiling(bool removeGuard);
  // Half away from zero at `places` decimal places (negative: tens, ...).
  void Round(int places);
  // Toward zero at `places` decimal places.
  void Truncate(int places);
  // `fraction` receives the fractional part with this value's sign; this
  // value keeps its integer part.
  void Split(FixPt& fraction);
  void Mult10(int n);
  void Div10(int n);

  // Scales to 1 <= |mantissa| < 10 (raising the precision as needed) and
  // gives the exponent; zero stays unchanged with exponent 0.
  void ConvertToScientific(int& exponent);
  bool ShouldUseScientific() const;

  // ---- Conversions ------------------------------------------------------
  double AsFloat() const;
  long long AsLongLong() const;
  // AsFloat as a layout coordinate.
  Coord AsCoord() const;

  // ---- Functions (FixPtFunctions.cpp) -------------------------------------
  // Each writes into `result` and returns a result code; the argument is
  // this value.
  int Exp(FixPt& result) const;
  int Ln(FixPt& result) const;
  int Log(FixPt& result) const;
  int Lg(FixPt& result) const;
  int Power(const FixPt& y, FixPt& result) const;
  int FallFact(const FixPt& n, FixPt& result) const;
  int QnCompound(const FixPt& n, FixPt& result) const;
  int QnAnnuity(const FixPt& n, FixPt& result) const;
  int Fv(const FixPt& rate, const FixPt& n, FixPt& result) const;
  int Pmt(const FixPt& rate, const FixPt& n, FixPt& result) const;
  int Pv(const FixPt& rate, const FixPt& n, FixPt& result) const;
  // pi rounded to the result's places.
  static int Pi(FixPt& result);
  double Mod2Pi() const;
  double Sin() const;
  double Cos() const;
  double Tan() const;
  double ATan() const;
  double ACos() const;
  double ASin() const;
  double ATan2(const FixPt& other) const;

  // ---- Stored form (FixPt.cpp) --------------------------------------------
  // The big-endian stored form: tag byte (0 empty, 1 invalid, 2 number),
  // then for a number the signed integer limb count (negated for a negative
  // number), the precision, the integer limbs from the highest down and
  // ceil((precision + 2) / 9) fraction limbs.  These are the byte-level
  // halves of the stream operations; the stream forms append to / read
  // from these.
  void AppendPolishBytes(std::vector<uint8_t>& out) const;
  // Reads one stored value from [data, data + size) and returns the bytes
  // consumed.  Short or damaged data (truncated, a limb of 10^9 or more, a
  // limb count of 0 or above kMaxIntLimbs) gives the invalid value; no byte
  // beyond `size` is read.  `ok`, when given, tells whether the data was
  // sound.
  size_t SetFromPolishBytes(const uint8_t* data, size_t size, bool* ok = nullptr);
  // The bytes that SetFromPolishBytes would consume, at most `size`.
  static size_t PolishByteLength(const uint8_t* data, size_t size);

  // Writes the stored form to the stream; returns 0.
  int WriteAsPolish(SwapOStream& stream) const;
  // Reads one stored value: the tag, then for a number the rest of the
  // header, then exactly the limbs the header claims.  A stream that ends
  // early or damaged data (a limb of 10^9 or more, a limb count of 0 or
  // above kMaxIntLimbs) gives the invalid value and fails the stream; no
  // byte beyond the stored value is consumed.  The precision becomes the
  // stored one (clamped) with this value's guard places.  Returns whether
  // the data was sound.
  bool ReadAsPolish(SwapIStream& stream);
  // Consumes exactly the bytes ReadAsPolish would read, without building a
  // value.  A stream that ends early is failed.
  static void SkipAsPolish(SwapIStream& stream);

  // ---- Text (FixPtText.cpp) ---------------------------------------------
  // Parses UTF-16 or 8-bit text with the given decimal point and thousands
  // separator (0 for none) and stores the result; never fails.
  ParsingResults Set(const char16_t* text, size_t length, char16_t decimalPoint,
                     char16_t thousandsSeparator);
  ParsingResults Set(const char* text, size_t length, char16_t decimalPoint,
                     char16_t thousandsSeparator);
  static ParsingResults Parse(const char16_t* text, size_t length,
                              char16_t decimalPoint, char16_t thousandsSeparator);
  // Builds the value from the collected digits of a parse.
  void Set(const BaseNumberParsers& parts, ParsingResults result);
  // Parses the current value of a text range with its International's
  // decimal point and thousands separator ("." and "," without one).
  ParsingResults Set(const TextIterator& text);

  // Text with 0 decimals and no flags; an empty value leaves `out` empty.
  void GetText(unistring& out, char16_t decimalPoint) const;
  void GetFormattedText(uint16_t flags, int decimals, char16_t decimalPoint,
                        unistring& out) const;
  void GetHexText(uint16_t flags, int digitCount, unistring& out) const;

 private:
  uint32_t* IntLimb(int i) { return i < 2 ? &intInline[i] : &intHeap[i - 2]; }
  const uint32_t* IntLimb(int i) const {
    return i < 2 ? &intInline[i] : &intHeap[i - 2];
  }
  uint32_t* FracLimb(int k) { return k <= 3 ? &fracInline[k - 1] : &fracHeap[k - 4]; }
  const uint32_t* FracLimb(int k) const {
    return k <= 3 ? &fracInline[k - 1] : &fracHeap[k - 4];
  }
  uint32_t& Limb(int index) { return index >= 0 ? *IntLimb(index) : *FracLimb(-index); }
  uint32_t Limb(int index) const {
    return index >= 0 ? *IntLimb(index) : *FracLimb(-index);
  }

  void Norm();
  void Trim();
  // Division helpers (FixPt.cpp).  DivideTo rounds a short division into
  // `result`; LongDivide, QuotientTo and DivideMagnitude give the exact
  // quotient of the magnitudes truncated below limb `lowIndex` and return
  // whether it was inexact.
  int DivideTo(uint32_t divisor, int startIndex, FixPt& result) const;
  bool LongDivide(const FixPt& divisor, int lo, int hi, int lowIndex, FixPt& result) const;
  bool QuotientTo(const uint32_t* divisor, int divisorLimbs, int scaleLimbs,
                  uint32_t factor, int lowIndex, FixPt& result) const;
  int DivisionChecks(const FixPt& right, int& lo, int& hi, FixPt& result) const;
  bool DivideMagnitude(const FixPt& right, int lo, int hi, int lowIndex, FixPt& result) const;
  void RoundQuotient(int places);
  void RoundOrTruncate(int places, bool round);
  void SetPlaces(int precision, int guard);
  int CompareMagnitude(const FixPt& other) const;
  void AddMagnitude(const FixPt& other);
  void AddSigned(const FixPt& right, bool rightNegative, FixPt& result) const;
  void SubMagnitudeFrom(const FixPt& larger, const FixPt& smaller);

  int16_t places;
  int16_t guardPlaces;
  uint16_t fracCapacity;
  int16_t fracUsed;
  uint16_t intCapacity;
  int16_t intUsed;
  bool negative;
  uint32_t intInline[2];
  uint32_t fracInline[3];
  uint32_t* intHeap;
  uint32_t* fracHeap;
  bool empty;
  int32_t status;
};

// Scope guard that raises a value's precision by a number of places for a
// calculation; when it ends, it rounds the value (half away from zero) to
// its old precision plus guard places and sets the old precision back.
class BoostPrecision {
 public:
  BoostPrecision(FixPt& value, int extraPlaces);
  ~BoostPrecision();
  BoostPrecision(const BoostPrecision&) = delete;
  BoostPrecision& operator=(const BoostPrecision&) = delete;

 private:
  FixPt& mValue;
  int mOldPrecision;
};

}  // namespace Velmar

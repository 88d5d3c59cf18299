// Representation, precision management, comparison and the four operations
// of Velmar::FixPt, and its stored byte form.
//
// Design notes.  The magnitude is spread over two inline arrays (integer
// limbs 0-1, fraction limbs 1-3) and two heap arrays for the rest, so the
// common default-precision value never allocates.  Invariant kept by every
// routine here: integer limbs from `intUsed` up to `intCapacity` - 1 are 0,
// so growing `intUsed` never exposes stale limbs; fraction limbs beyond
// `fracUsed` may be stale and are zeroed when `fracUsed` grows.
//
// Multiplication and the long division work on contiguous scratch copies of
// the limbs (lowest first), which also makes them safe when the result is one
// of the operands.
#include "Velmar/Support/Core/FixPt.h"

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/Coord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Velmar {

namespace {

constexpr uint32_t kFixPtBase = FixPt::kLimbBase;
constexpr int kMaxGuardPlaces = 2000;
constexpr int kMaxStorableIntLimbs = 30000;

constexpr uint32_t kPow10[10] = {1,       10,       100,       1000,      10000,
                                 100000,  1000000,  10000000,  100000000, 1000000000};

// v with its f lowest decimal digits cleared (f = 0 to 9); constant
// divisors let the compiler avoid a division instruction.
inline uint32_t CutLow(uint32_t v, int f) {
  switch (f) {
    case 0: return v;
    case 1: return v - v % 10u;
    case 2: return v - v % 100u;
    case 3: return v - v % 1000u;
    case 4: return v - v % 10000u;
    case 5: return v - v % 100000u;
    case 6: return v - v % 1000000u;
    case 7: return v - v % 10000000u;
    case 8: return v - v % 100000000u;
    default: return 0;
  }
}

int ClampPrecision(int p) {
  if (p > FixPt::kMaxPrecision) return FixPt::kMaxPrecision;
  if (p < FixPt::kMinPrecision) return FixPt::kMinPrecision;
  return p;
}

int LimbsFor(int places) { return places <= 0 ? 0 : (places + 8) / 9; }

// A limb buffer on the stack for the common sizes, on the heap beyond.
template <typename T, size_t N>
class Scratch {
 public:
  explicit Scratch(size_t n) : mSize(n) {
    if (n > N) {
      mHeap.assign(n, 0);
      mData = mHeap.data();
    } else {
      std::fill(mInline, mInline + n, T(0));
      mData = mInline;
    }
  }
  T& operator[](size_t i) { return mData[i]; }
  T operator[](size_t i) const { return mData[i]; }
  T* data() { return mData; }
  size_t size() const { return mSize; }

 private:
  size_t mSize;
  T mInline[N];
  std::vector<T> mHeap;
  T* mData;
};

using LimbScratch = Scratch<uint32_t, 64>;

// Copies the limbs of v in use into s, lowest fraction limb first.
void Gather(const FixPt& v, LimbScratch& s) {
  int lo = -v.FracUsed();
  for (int i = lo; i < v.IntUsed(); ++i) s[static_cast<size_t>(i - lo)] = v.GetDigit(i);
}

FixPt MakeConstant(int value, bool invalid) {
  FixPt v;
  v = value;
  if (invalid) v.SetInvalid();
  return v;
}

}  // namespace

const FixPt FixPt::kZero = MakeConstant(0, false);
const FixPt FixPt::kOne = MakeConstant(1, false);
const FixPt FixPt::kNaN = MakeConstant(0, true);

// ---------------------------------------------------------------------------
// Construction and assignment

void FixPt::Initialize(int precision) {
  precision = ClampPrecision(precision);
  guardPlaces = kDefaultGuardPlaces;
  places = static_cast<int16_t>(precision + guardPlaces);
  // Enough limbs for the guard places too: ceil(precision / 9) alone would
  // leave the guard digits of precisions 17, 18, 26, 27... without storage.
  fracUsed = static_cast<int16_t>(LimbsFor(places));
  // One spare limb beyond those in use, except while the inline limbs
  // suffice: up to 27 places (precision 25) never allocate.
  fracCapacity = static_cast<uint16_t>(fracUsed <= 3 ? 3 : fracUsed + 1);
  intCapacity = 2;
  intUsed = 1;
  negative = false;
  intInline[0] = intInline[1] = 0;
  fracInline[0] = fracInline[1] = fracInline[2] = 0;
  intHeap = nullptr;
  fracHeap = fracCapacity > 3 ? new uint32_t[fracCapacity - 3]() : nullptr;
  empty = false;
  status = kParseClean;
}

FixPt::FixPt(int value, const FixPt& like) {
  Initialize(like.GetPrecision());
  SetPlaces(like.GetPrecision(), like.guardPlaces);
  *this = value;
}

FixPt::FixPt(const FixPt& other) {
  Initialize(other.GetPrecision());
  *this = other;
}

FixPt::FixPt(FixPt&& other) noexcept {
  std::memcpy(static_cast<void*>(this), &other, sizeof(FixPt));
  other.intHeap = nullptr;
  other.fracHeap = nullptr;
  other.Initialize(kMinPrecision);
}

FixPt::~FixPt() {
  delete[] intHeap;
  delete[] fracHeap;
}

FixPt& FixPt::operator=(FixPt&& other) noexcept {
  if (this == &other) return *this;
  delete[] intHeap;
  delete[] fracHeap;
  std::memcpy(static_cast<void*>(this), &other, sizeof(FixPt));
  other.intHeap = nullptr;
  other.fracHeap = nullptr;
  other.Initialize(kMinPrecision);
  return *this;
}

FixPt& FixPt::operator=(const FixPt& other) {
  if (this == &other) return *this;
  guardPlaces = other.guardPlaces;
  places = static_cast<int16_t>(ClampPrecision(other.GetPrecision()) + guardPlaces);
  SetFractUsed(other.fracUsed);
  // Clear integer limbs above the source's top to keep the invariant.
  for (int i = other.intUsed; i < intUsed; ++i) *IntLimb(i) = 0;
  Expand(other.intUsed - 1);
  for (int i = 0; i < other.intUsed; ++i) *IntLimb(i) = *other.IntLimb(i);
  for (int k = 1; k <= other.fracUsed; ++k) *FracLimb(k) = *other.FracLimb(k);
  intUsed = other.intUsed;
  negative = other.negative;
  empty = other.empty;
  status = other.status;
  if (other.empty) {
    Zero();
    empty = true;
  }
  return *this;
}

FixPt& FixPt::operator=(unsigned long long v) {
  Zero();
  int i = 0;
  do {
    SetDigit(i++, static_cast<uint32_t>(v % kFixPtBase));
    v /= kFixPtBase;
  } while (v != 0);
  return *this;
}

FixPt& FixPt::operator=(long long v) {
  unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
  *this = mag;
  negative = v < 0;
  return *this;
}

FixPt& FixPt::operator=(int v) { return *this = static_cast<long long>(v); }
FixPt& FixPt::operator=(unsigned int v) {
  return *this = static_cast<unsigned long long>(v);
}

FixPt::FixPt(const Coord& value, int precision) {
  Initialize(precision);
  *this = static_cast<double>(value);
}

FixPt& FixPt::operator=(const Coord& v) { return *this = static_cast<double>(v); }

FixPt& FixPt::operator=(double v) {
  char buf[500];
  int n = std::snprintf(buf, sizeof buf, "%.20g", v);
  if (n < 0) n = 0;
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  // The C formatter always writes a full stop as decimal point here.
  Set(buf, static_cast<size_t>(n), u'.', 0);
  return *this;
}

void FixPt::Zero() {
  for (int i = 0; i < intUsed; ++i) *IntLimb(i) = 0;
  for (int k = 1; k <= fracUsed; ++k) *FracLimb(k) = 0;
  intUsed = 1;
  negative = false;
  status = kParseClean;
  empty = false;
}

void FixPt::SetInvalid() {
  Zero();
  status = kParseInvalid;
}

void FixPt::SetValue(const uint32_t* limbs, int count, int startIndex) {
  Zero();
  for (int c = 0; c < count; ++c) {
    int idx = startIndex - c;
    if (idx < -fracUsed) break;
    SetDigit(idx, limbs[c]);
  }
  Norm();
}

// ---------------------------------------------------------------------------
// Precision

void FixPt::SetPlaces(int precision, int guard) {
  precision = ClampPrecision(precision);
  // Keeps `places` and the limb counts within their 16-bit fields.
  guard = std::clamp(guard, 0, kMaxGuardPlaces);
  guardPlaces = static_cast<int16_t>(guard);
  places = static_cast<int16_t>(precision + guard);
  SetFractUsed(LimbsFor(places));
  Trim();
}

void FixPt::SetPrecision(int precision) { SetPlaces(precision, guardPlaces); }

void FixPt::SetPrecision(const FixPt& other) {
  SetPrecision(other.GetPrecision());
  SetExtraPrecision(other.guardPlaces);
}

void FixPt::SetMaxPrecision(const FixPt& a, const FixPt& b) {
  int g = std::max<int>({guardPlaces, a.guardPlaces, b.guardPlaces});
  int p = std::max({GetPrecision(), a.GetPrecision(), b.GetPrecision()});
  if (g != guardPlaces || p != GetPrecision()) SetPlaces(p, g);
}

void FixPt::SetExtraPrecision(int g) {
  if (g > 0) SetPlaces(GetPrecision(), g);
}

int FixPt::RemoveExtraPrecision() {
  int old = guardPlaces;
  if (guardPlaces > 0) {
    int p = GetPrecision();
    Round(p);
    SetPlaces(p, 0);
  }
  return old;
}

void FixPt::SetPrecisionExact(int p) {
  p = ClampPrecision(p);
  Round(p);
  SetPlaces(p, std::min<int>(guardPlaces, 2));
}

void FixPt::SetFractUsed(int count, int extra) {
  if (count < 0) count = 0;
  if (count + std::max(extra, 0) >= 0xFFFF) throw std::bad_alloc();
  if (count > fracCapacity) {
    int cap = count + std::max(extra, 0);
    uint32_t* heap = new uint32_t[cap - 3]();
    // Keep the heap limbs that stay in use.
    int keep = std::min<int>(fracUsed, fracCapacity);
    for (int k = 4; k <= keep; ++k) heap[k - 4] = fracHeap[k - 4];
    delete[] fracHeap;
    fracHeap = heap;
    fracCapacity = static_cast<uint16_t>(cap);
  }
  for (int k = fracUsed + 1; k <= count; ++k) *FracLimb(k) = 0;
  fracUsed = static_cast<int16_t>(count);
}

void FixPt::Expand(int index) {
  if (index < intCapacity) return;
  // The capacity is a 16-bit field: more limbs than it can count is an
  // allocation failure.
  if (index >= 0xFFFF) throw std::bad_alloc();
  int cap = std::min(std::max(2 * intCapacity, index + 1), 0xFFFF);
  uint32_t* heap = new uint32_t[cap - 2]();
  for (int i = 2; i < intCapacity; ++i) heap[i - 2] = intHeap[i - 2];
  delete[] intHeap;
  intHeap = heap;
  intCapacity = static_cast<uint16_t>(cap);
}

// ---------------------------------------------------------------------------
// Limbs and digits

void FixPt::SetDigit(int index, uint32_t value) {
  if (index >= 0) {
    if (index >= intUsed) {
      if (value == 0) return;  // limbs above the top already read as 0
      Expand(index);
      intUsed = static_cast<int16_t>(index + 1);
    }
    *IntLimb(index) = value;
  } else if (index >= -fracUsed) {
    *FracLimb(-index) = value;
  }
}

void FixPt::Carry(int index, uint32_t amount) {
  if (index < -fracUsed) return;
  while (amount != 0) {
    if (index >= 0) Expand(index);
    uint32_t& limb = Limb(index);
    uint32_t v = limb + amount;
    if (v >= kFixPtBase) {
      limb = v - kFixPtBase;
      amount = 1;
    } else {
      limb = v;
      amount = 0;
    }
    if (index >= intUsed) intUsed = static_cast<int16_t>(index + 1);
    ++index;
  }
}

void FixPt::Borrow(int index, uint32_t amount) {
  if (index < -fracUsed) return;
  while (amount != 0 && index < intUsed) {
    uint32_t& limb = Limb(index);
    if (limb >= amount) {
      limb -= amount;
      amount = 0;
    } else {
      limb = limb + kFixPtBase - amount;
      amount = 1;
    }
    ++index;
  }
}

int FixPt::GetDecimalDigit(int k) const {
  if (k >= 0) return static_cast<int>(GetDigit(k / 9) / kPow10[k % 9] % 10);
  int j = -k;  // decimal place, from 1
  int limb = (j + 8) / 9;
  int pos = (j - 1) % 9;  // 0 is the limb's most significant digit
  return static_cast<int>(GetDigit(-limb) / kPow10[8 - pos] % 10);
}

int FixPt::DecimalDigitsLeftOfDecPt() const {
  if (!IsValid()) return 0;
  uint32_t top = GetDigit(intUsed - 1);
  if (intUsed == 1 && top == 0) return 0;
  int d = 0;
  while (top != 0) {
    ++d;
    top /= 10;
  }
  return d + 9 * (intUsed - 1);
}

int FixPt::DecimalDigitsRightOfDecPt() const {
  if (!IsValid() || empty) return 0;
  for (int k = fracUsed; k >= 1; --k) {
    uint32_t v = *FracLimb(k);
    if (v == 0) continue;
    int pos = 9;
    while (v % 10 == 0) {
      v /= 10;
      --pos;
    }
    return std::min(9 * (k - 1) + pos, GetPrecision());
  }
  return 0;
}

int FixPt::FirstDecimalDigitRightOfDecPt() const {
  if (!IsValid()) return 0;
  for (int k = 1; k <= fracUsed; ++k) {
    uint32_t v = *FracLimb(k);
    if (v == 0) continue;
    int pos = 1;
    while (v < kPow10[9 - pos]) ++pos;
    int place = 9 * (k - 1) + pos;
    return place <= GetPrecision() ? place : 0;
  }
  return 0;
}

bool FixPt::IsWholeNumber() const {
  for (int k = 1; k <= fracUsed; ++k)
    if (*FracLimb(k) != 0) return false;
  return true;
}

bool FixPt::IsZero() const {
  if (!IsValid()) return false;
  for (int i = 0; i < intUsed; ++i)
    if (*IntLimb(i) != 0) return false;
  int lastLimb = LimbsFor(places);
  for (int k = 1; k <= fracUsed && k <= lastLimb; ++k) {
    uint32_t v = *FracLimb(k);
    if (k == lastLimb) v = CutLow(v, 9 * lastLimb - places);
    if (v != 0) return false;
  }
  return true;
}

int FixPt::Sign() const {
  if (negative) return -1;
  return IsZero() ? 0 : 1;
}

void FixPt::Trim() {
  int lastLimb = LimbsFor(places);
  if (lastLimb <= fracUsed && lastLimb >= 1) {
    int cut = 9 * lastLimb - places;
    if (cut > 0) {
      uint32_t& v = *FracLimb(lastLimb);
      v = CutLow(v, cut);
    }
  }
  for (int k = std::max(lastLimb + 1, 1); k <= fracUsed; ++k) *FracLimb(k) = 0;
}

void FixPt::Norm() {
  while (intUsed > 1 && *IntLimb(intUsed - 1) == 0) --intUsed;
  Trim();
  if (negative && IsValid() && IsZero()) negative = false;
}

// ---------------------------------------------------------------------------
// Comparison

int FixPt::CompareMagnitude(const FixPt& other) const {
  int hi = std::max(intUsed, other.intUsed) - 1;
  int lo = -std::max(fracUsed, other.fracUsed);
  for (int i = hi; i >= lo; --i) {
    uint32_t a = GetDigit(i), b = other.GetDigit(i);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

bool FixPt::operator==(const FixPt& other) const {
  bool ia = !IsValid(), ib = !other.IsValid();
  if (ia || ib) return ia && ib;
  if (negative != other.negative) return false;
  return CompareMagnitude(other) == 0;
}

bool FixPt::operator<(const FixPt& other) const {
  if (!IsValid() || !other.IsValid()) return false;
  if (negative != other.negative) return negative;
  int c = CompareMagnitude(other);
  return negative ? c > 0 : c < 0;
}

bool FixPt::operator>(const FixPt& other) const {
  return !(*this < other) && !(*this == other);
}

bool FixPt::operator==(int v) const {
  if (!IsValid() || empty) return false;
  if (v == 0) return IsZero();
  FixPt t;
  t = v;
  return *this == t;
}

bool FixPt::operator<(int v) const {
  if (!IsValid() || empty) return false;
  if (v == 0) return negative && !IsZero();
  FixPt t;
  t = v;
  return *this < t;
}

// ---------------------------------------------------------------------------
// Addition and subtraction

void FixPt::AddMagnitude(const FixPt& other) {
  // One pass from the lowest limb both hold; limbs of `other` below this
  // value's lowest fraction limb are beyond its places and dropped.
  const int lo = -std::min(fracUsed, other.fracUsed);
  const int hi = other.intUsed;
  if (hi > intUsed) {
    Expand(hi - 1);  // limbs above the top are already 0
    intUsed = static_cast<int16_t>(hi);
  }
  uint32_t carry = 0;
  for (int i = lo; i < hi; ++i) {
    uint32_t& limb = Limb(i);
    uint32_t v = limb + other.Limb(i) + carry;
    carry = v >= kFixPtBase;
    limb = carry ? v - kFixPtBase : v;
  }
  if (carry) Carry(hi, 1);
}

void FixPt::SubMagnitudeFrom(const FixPt& larger, const FixPt& smaller) {
  // *this already holds `larger` (whose magnitude is not below `smaller`'s);
  // subtract `smaller` in one pass with borrows.
  (void)larger;
  const int lo = -std::min(fracUsed, smaller.fracUsed);
  const int hi = smaller.intUsed;
  uint32_t borrow = 0;
  for (int i = lo; i < hi; ++i) {
    uint32_t& limb = Limb(i);
    uint32_t sub = smaller.Limb(i) + borrow;
    borrow = limb < sub;
    limb = borrow ? limb + kFixPtBase - sub : limb - sub;
  }
  if (borrow) Borrow(hi, 1);
}

void FixPt::Add(const FixPt& right, FixPt& result) const {
  AddSigned(right, right.negative, result);
}

void FixPt::Subtract(const FixPt& right, FixPt& result) const {
  const int earlier = result.GetPrecision();
  // Adds the right operand with its sign flipped (a zero keeps its sign).
  AddSigned(right, right.IsZero() ? right.negative : !right.negative, result);
  if (result.IsValid() && result.GetPrecision() < earlier) result.SetPrecision(earlier);
}

void FixPt::AddSigned(const FixPt& right, bool rightNegative, FixPt& result) const {
  if (&result == &right) {
    // Work on a copy of the right operand so the result may be overwritten.
    FixPt copy(right);
    AddSigned(copy, rightNegative, result);
    return;
  }
  if (!IsValid() || !right.IsValid()) {
    result.SetInvalid();
    return;
  }
  if (negative == rightNegative || right.IsZero()) {
    if (&result != this) result = *this;
    result.SetMaxPrecision(right, right);
    result.AddMagnitude(right);
  } else if (CompareMagnitude(right) >= 0) {
    if (&result != this) result = *this;
    result.SetMaxPrecision(right, right);
    result.SubMagnitudeFrom(*this, right);
  } else if (&result != this) {
    // |right| > |this|: right minus this, with right's sign.
    result = right;
    result.negative = rightNegative;
    result.SetMaxPrecision(*this, *this);
    result.SubMagnitudeFrom(right, *this);
  } else {
    FixPt tmp(right);
    tmp.negative = rightNegative;
    tmp.SetMaxPrecision(*this, *this);
    tmp.SubMagnitudeFrom(right, *this);
    result = std::move(tmp);
  }
  result.empty = false;
  result.status = kParseClean;
  result.Norm();
}

void FixPt::Negate() {
  if (!IsValid() || empty || !IsZero()) negative = !negative;
}

void FixPt::Add(unsigned int amount) {
  if (!negative) {
    Carry(0, amount);
  } else if (intUsed > 1 || *IntLimb(0) >= amount) {
    Borrow(0, amount);
  } else {
    FixPt t;
    t = amount;
    Add(t, *this);
    return;
  }
  status = kParseClean;
  empty = false;
  Norm();
}

void FixPt::Sub(unsigned int amount) {
  Negate();
  Add(amount);
  Negate();
  if (negative && IsZero()) negative = false;
}

FixPt& FixPt::operator+=(int v) {
  if (!IsValid()) return *this;
  if (v >= 0 && v < static_cast<int>(kFixPtBase)) {
    Add(static_cast<unsigned int>(v));
  } else {
    FixPt t;
    t = v;
    Add(t, *this);
  }
  return *this;
}

FixPt& FixPt::operator-=(int v) {
  if (!IsValid()) return *this;
  if (v >= 0 && v < static_cast<int>(kFixPtBase)) {
    Sub(static_cast<unsigned int>(v));
  } else {
    FixPt t;
    t = v;
    Subtract(t, *this);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Multiplication

void FixPt::Multiply(const FixPt& right, FixPt& result) const {
  if (!IsValid() || !right.IsValid() || intUsed >= kMaxIntLimbs ||
      right.intUsed >= kMaxIntLimbs) {
    result.SetInvalid();
    return;
  }
  const int na = intUsed + fracUsed, nb = right.intUsed + right.fracUsed;
  // a, b and their product side by side, on the stack for the usual sizes.
  uint32_t stackBuf[128];
  std::vector<uint32_t> heapBuf;
  uint32_t* a = stackBuf;
  if (2 * (na + nb) > 128) {
    heapBuf.resize(static_cast<size_t>(2 * (na + nb)));
    a = heapBuf.data();
  }
  uint32_t* b = a + na;
  uint32_t* prod = b + nb;
  const int lowA = -fracUsed, lowB = -right.fracUsed;
  for (int i = 0; i < na; ++i) a[i] = Limb(i + lowA);
  for (int i = 0; i < nb; ++i) b[i] = right.Limb(i + lowB);
  std::fill(prod, prod + na + nb, 0u);
  const bool sign = negative != right.negative;

  // The exact product, lowest limb first: prod[t] has limb index
  // t + lowA + lowB.
  int ta = 0, tb = 0;
  while (ta < na && a[ta] == 0) ++ta;
  while (tb < nb && b[tb] == 0) ++tb;
  for (int i = tb; i < nb; ++i) {
    uint64_t bi = b[i];
    if (bi == 0) continue;
    uint64_t carry = 0;
    for (int j = ta; j < na; ++j) {
      uint64_t cur = prod[i + j] + bi * a[j] + carry;
      carry = cur / kFixPtBase;
      prod[i + j] = static_cast<uint32_t>(cur - carry * kFixPtBase);
    }
    int k = i + na;
    while (carry != 0) {
      uint64_t cur = prod[k] + carry;
      carry = cur / kFixPtBase;
      prod[k] = static_cast<uint32_t>(cur - carry * kFixPtBase);
      ++k;
    }
  }

  int g = std::max<int>({result.guardPlaces, guardPlaces, right.guardPlaces});
  int p = std::max({result.GetPrecision(), GetPrecision(), right.GetPrecision()});
  if (g != result.guardPlaces || p != result.GetPrecision()) result.SetPlaces(p, g);
  result.Zero();
  // Dropping every limb below the result's lowest fraction limb and Trim's
  // cut of the last one truncate the exact product.
  int top = na + nb - 1;
  while (top > 0 && prod[top] == 0) --top;
  const int topIdx = top + lowA + lowB;
  if (topIdx >= 0) {
    result.Expand(topIdx);
    result.intUsed = static_cast<int16_t>(topIdx + 1);
  }
  for (int t = top; t >= 0; --t) {
    int idx = t + lowA + lowB;
    if (idx < -result.fracUsed) break;
    result.Limb(idx) = prod[t];
  }
  result.negative = sign;
  result.Norm();
}

void FixPt::Multiply(unsigned int factor, FixPt& result) const {
  if (!IsValid()) {
    result.SetInvalid();
    return;
  }
  if (&result != this) result = *this;
  uint64_t carry = 0;
  for (int i = -result.fracUsed; i < result.intUsed; ++i) {
    uint64_t cur = static_cast<uint64_t>(result.Limb(i)) * factor + carry;
    result.Limb(i) = static_cast<uint32_t>(cur % kFixPtBase);
    carry = cur / kFixPtBase;
  }
  int idx = result.intUsed;
  while (carry != 0) {
    result.SetDigit(idx++, static_cast<uint32_t>(carry % kFixPtBase));
    carry /= kFixPtBase;
  }
  result.status = kParseClean;
  result.empty = false;
  result.Norm();
}

// ---------------------------------------------------------------------------
// Division

namespace {

// floor(u / v) in base 10^9, limbs lowest first (Knuth's algorithm D).  u
// has nu + 1 limbs (u[nu] is 0 on entry) and is left holding the scaled
// remainder; v has nv >= 2 limbs, its top one non-zero, and is scaled in
// place; nu >= nv.  q receives nu - nv + 1 limbs.  Returns whether the
// remainder is non-zero.
bool FixPtKnuthDivide(uint32_t* u, int nu, uint32_t* v, int nv, uint32_t* q) {
  // Scaling both by d puts the divisor's top limb at half the base or more,
  // so that the estimate of a quotient limb from the top limbs is at most
  // one too large once checked against the second limb.
  const uint32_t d = kFixPtBase / (v[nv - 1] + 1);
  if (d > 1) {
    uint64_t carry = 0;
    for (int i = 0; i < nv; ++i) {
      uint64_t cur = static_cast<uint64_t>(v[i]) * d + carry;
      carry = cur / kFixPtBase;
      v[i] = static_cast<uint32_t>(cur - carry * kFixPtBase);
    }
    carry = 0;
    for (int i = 0; i <= nu; ++i) {
      uint64_t cur = static_cast<uint64_t>(u[i]) * d + carry;
      carry = cur / kFixPtBase;
      u[i] = static_cast<uint32_t>(cur - carry * kFixPtBase);
    }
  }
  const uint64_t vTop = v[nv - 1], vNext = v[nv - 2];
  for (int j = nu - nv; j >= 0; --j) {
    const uint64_t num = static_cast<uint64_t>(u[j + nv]) * kFixPtBase + u[j + nv - 1];
    uint64_t qhat = num / vTop, rhat = num % vTop;
    while (qhat >= kFixPtBase || qhat * vNext > rhat * kFixPtBase + u[j + nv - 2]) {
      --qhat;
      rhat += vTop;
      if (rhat >= kFixPtBase) break;
    }
    // u[j .. j + nv] -= qhat v
    uint64_t carry = 0;
    uint32_t borrow = 0;
    for (int i = 0; i < nv; ++i) {
      const uint64_t p = qhat * v[i] + carry;
      carry = p / kFixPtBase;
      const uint32_t sub = static_cast<uint32_t>(p - carry * kFixPtBase) + borrow;
      borrow = u[i + j] < sub;
      u[i + j] = borrow ? u[i + j] + kFixPtBase - sub : u[i + j] - sub;
    }
    const uint64_t sub = carry + borrow;
    if (u[j + nv] >= sub) {
      u[j + nv] = static_cast<uint32_t>(u[j + nv] - sub);
    } else {
      // qhat was one too large: add the divisor back.  The window is then
      // below zero by less than v, so its top limb reads base - 1 and the
      // carry out of the addition clears it.
      --qhat;
      uint32_t c = 0;
      for (int i = 0; i < nv; ++i) {
        const uint32_t s = u[i + j] + v[i] + c;
        c = s >= kFixPtBase;
        u[i + j] = c ? s - kFixPtBase : s;
      }
      u[j + nv] = 0;
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  for (int i = 0; i < nv; ++i)
    if (u[i] != 0) return true;
  return false;
}

}  // namespace

// Writes into `result` the magnitude floor(|this| x factor x 10^(9 scale) /
// D) truncated below limb `lowIndex`, D being the integer whose limbs
// (lowest first) `divisor` holds; the top limb of D is non-zero.  Every limb
// of the quotient is exact, however far the divisor is from 1: the limbs
// computed are those from `lowIndex` up, whatever the result's precision.
// The result's places are kept; its fraction limbs in use grow to reach
// `lowIndex`.  The sign, status and normalisation are left to the caller.
// Returns whether the quotient was inexact (a remainder, or dividend limbs
// that fell below `lowIndex`).
bool FixPt::QuotientTo(const uint32_t* divisor, int divisorLimbs, int scaleLimbs,
                       uint32_t factor, int lowIndex, FixPt& result) const {
  int aLo = -fracUsed, aHi = intUsed - 1;
  while (aHi >= aLo && Limb(aHi) == 0) --aHi;
  while (aLo <= aHi && Limb(aLo) == 0) ++aLo;
  const int nv = divisorLimbs;
  // The numerator U = A x factor x 10^(9 shift), A the dividend's non-zero
  // limbs; a negative shift drops U's lowest limbs.
  const int shift = aLo + scaleLimbs - lowIndex;
  int nA = aHi - aLo + 1;
  LimbScratch a(static_cast<size_t>(std::max(nA, 0)) + 1);
  if (factor == 1) {
    for (int t = 0; t < nA; ++t) a[static_cast<size_t>(t)] = Limb(aLo + t);
  } else {
    uint64_t carry = 0;
    for (int t = 0; t < nA; ++t) {
      const uint64_t cur = static_cast<uint64_t>(Limb(aLo + t)) * factor + carry;
      carry = cur / kFixPtBase;
      a[static_cast<size_t>(t)] = static_cast<uint32_t>(cur - carry * kFixPtBase);
    }
    if (nA > 0 && carry != 0) a[static_cast<size_t>(nA++)] = static_cast<uint32_t>(carry);
  }
  const int nU = nA + shift;
  bool inexact = false;
  for (int t = 0; t < nA && t < -shift; ++t)
    if (a[static_cast<size_t>(t)] != 0) inexact = true;

  result.Zero();
  if (lowIndex < 0 && result.fracUsed < -lowIndex) result.SetFractUsed(-lowIndex);
  if (nA <= 0) return false;  // a zero dividend
  if (nU < nv) return true;   // a quotient below the lowest limb kept

  if (nv == 1) {
    // Short division straight into the result's limbs, from the top; the
    // caller's normalisation drops a zero top limb.
    const uint64_t d = divisor[0];
    const int topIdx = nU - 1 + lowIndex;
    if (topIdx >= result.intUsed) {
      result.Expand(topIdx);
      result.intUsed = static_cast<int16_t>(topIdx + 1);
    }
    uint64_t rem = 0;
    for (int t = nU - 1; t >= 0; --t) {
      const int from = t - shift;  // below nA, as t < nU
      const uint64_t cur = rem * kFixPtBase + (from >= 0 ? a[static_cast<size_t>(from)] : 0u);
      const uint64_t digit = cur / d;
      rem = cur - digit * d;
      result.Limb(t + lowIndex) = static_cast<uint32_t>(digit);
    }
    return inexact || rem != 0;
  }

  LimbScratch u(static_cast<size_t>(nU) + 1);
  for (int t = std::max(0, -shift); t < nA; ++t)
    u[static_cast<size_t>(t + shift)] = a[static_cast<size_t>(t)];
  const int nQ = nU - nv + 1;
  LimbScratch q(static_cast<size_t>(nQ));
  LimbScratch v(static_cast<size_t>(nv));
  std::copy(divisor, divisor + nv, v.data());
  inexact = FixPtKnuthDivide(u.data(), nU, v.data(), nv, q.data()) || inexact;

  int top = nQ - 1;
  while (top > 0 && q[static_cast<size_t>(top)] == 0) --top;
  const int topIdx = top + lowIndex;
  if (topIdx >= result.intUsed) {
    result.Expand(topIdx);
    result.intUsed = static_cast<int16_t>(topIdx + 1);
  }
  for (int t = top; t >= 0; --t) result.Limb(t + lowIndex) = q[static_cast<size_t>(t)];
  return inexact;
}

// Rounds a quotient that QuotientTo truncated one place or more below
// `p` places: half away from zero, then back to the limbs `p` places use.
// Truncating first loses nothing: the half-way point lies on the grid of
// the places kept.
void FixPt::RoundQuotient(int p) {
  Round(p);
  SetFractUsed(LimbsFor(p));
}

int FixPt::DivideTo(uint32_t divisor, int startIndex, FixPt& result) const {
  // One place beyond the result's places decides the rounding; working in
  // limbs rather than in a raised precision keeps that place at precision
  // 800 too.
  const int p = result.places;
  QuotientTo(&divisor, 1, startIndex - (intUsed - 1), 1, -LimbsFor(p + 1), result);
  result.RoundQuotient(p);
  return kResultOK;
}

int FixPt::Divide(unsigned int divisor, FixPt& result) const {
  if (!IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  if (divisor == 0) {
    result.SetInvalid();
    return kResultDivByZero;
  }
  bool sign = negative;
  DivideTo(divisor, intUsed - 1, result);
  result.negative = sign;
  result.status = kParseClean;
  result.empty = false;
  result.Norm();
  return kResultOK;
}

// The failures shared by Divide and Div.  Returns -1 when the division goes
// on, with lo and hi the divisor's lowest and highest non-zero limbs;
// otherwise the result code, the result already set.
int FixPt::DivisionChecks(const FixPt& right, int& lo, int& hi, FixPt& result) const {
  if (!IsValid() || !right.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  if (intUsed >= kMaxIntLimbs || right.intUsed >= kMaxIntLimbs) {
    result.SetInvalid();
    return kResultOverflow;
  }
  lo = right.intUsed;
  hi = -right.fracUsed - 1;
  for (int i = -right.fracUsed; i < right.intUsed; ++i) {
    if (right.Limb(i) != 0) {
      lo = std::min(lo, i);
      hi = i;
    }
  }
  if (hi < lo) {
    result.SetInvalid();
    return kResultDivByZero;
  }
  if (IsZero()) {
    result.Zero();
    return kResultOK;
  }
  return -1;
}

// The exact quotient of the magnitudes by the divisor's limbs lo to hi.  A
// divisor of one limb, or of two that fold into one machine word, takes the
// short division; others the long one.
bool FixPt::DivideMagnitude(const FixPt& right, int lo, int hi, int lowIndex,
                            FixPt& result) const {
  if (hi == lo) {
    const uint32_t d = right.Limb(lo);
    return QuotientTo(&d, 1, -lo, 1, lowIndex, result);
  }
  if (hi == lo + 1) {
    const uint32_t t = right.Limb(hi), u = right.Limb(lo);
    for (int i = 0; i <= 7; ++i) {
      const uint32_t scale = kPow10[8 - i];
      if (t < scale && u % scale == 0) {
        // The divisor is v x 10^(9 (lo + 1)) / 10^(i + 1), v a machine word.
        const uint32_t v = t * kPow10[i + 1] + u / scale;
        return QuotientTo(&v, 1, -(lo + 1), kPow10[i + 1], lowIndex, result);
      }
    }
  }
  return LongDivide(right, lo, hi, lowIndex, result);
}

bool FixPt::LongDivide(const FixPt& divisor, int lo, int hi, int lowIndex,
                       FixPt& result) const {
  // The divisor's limbs are copied first: the result may be the divisor.
  LimbScratch d(static_cast<size_t>(hi - lo + 1));
  for (int i = lo; i <= hi; ++i) d[static_cast<size_t>(i - lo)] = divisor.Limb(i);
  return QuotientTo(d.data(), hi - lo + 1, -lo, 1, lowIndex, result);
}

int FixPt::Divide(const FixPt& right, FixPt& result) const {
  int lo = 0, hi = 0;
  const int code = DivisionChecks(right, lo, hi, result);
  if (code >= 0) return code;
  const bool sign = negative != right.negative;
  const int p = result.places;
  DivideMagnitude(right, lo, hi, -LimbsFor(p + 1), result);
  result.RoundQuotient(p);
  result.negative = sign;
  result.status = kParseClean;
  result.empty = false;
  result.Norm();
  return kResultOK;
}

int FixPt::Div(const FixPt& right, FixPt& result) const {
  // The floor of the exact quotient: the integer quotient of the
  // magnitudes, one more for a negative quotient that left a remainder.
  // (Flooring the rounded quotient would be wrong where the rounding
  // carries it to the next integer.)
  int lo = 0, hi = 0;
  const int code = DivisionChecks(right, lo, hi, result);
  if (code >= 0) return code;
  const bool sign = negative != right.negative;
  const bool inexact = DivideMagnitude(right, lo, hi, 0, result);
  if (sign && inexact) result.Carry(0, 1);
  result.negative = sign;
  result.status = kParseClean;
  result.empty = false;
  result.Norm();
  return kResultOK;
}

int FixPt::Mod(const FixPt& right, FixPt& result) const {
  if (!IsValid() || !right.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  if (right.IsZero() && !right.empty) {
    if (&result != this) result = *this;
    return kResultOK;
  }
  FixPt q;
  q.SetPlaces(result.GetPrecision(), result.guardPlaces);
  int code = Div(right, q);
  if (code != kResultOK || !q.IsValid()) {
    result.SetInvalid();
    return code;
  }
  FixPt prod;
  q.Multiply(right, prod);
  Subtract(prod, result);
  return code;
}

// ---------------------------------------------------------------------------
// Rounding

void FixPt::RoundOrTruncate(int p, bool round) {
  if (!IsValid()) return;
  int idx, f;
  if (p > 0) {
    int k = (p + 8) / 9;
    idx = -k;
    f = 9 * k - p;
  } else {
    int q = -p;
    idx = q / 9;
    f = q % 9;
  }
  status = kParseClean;
  if (idx < -fracUsed) return;  // nothing held below the kept digit
  if (idx > intUsed) {
    bool e = empty;
    Zero();
    empty = e;
    return;
  }
  if (round) {
    if (f > 0) Carry(idx, kPow10[f] / 2);
    else Carry(idx - 1, kFixPtBase / 2);
  }
  for (int i = idx - 1; i >= -fracUsed; --i) Limb(i) = 0;
  if (idx < intUsed && f > 0) Limb(idx) = CutLow(Limb(idx), f);
  Norm();
}

void FixPt::Round(int p) { RoundOrTruncate(p, true); }
void FixPt::Truncate(int p) { RoundOrTruncate(p, false); }

void FixPt::Floor(bool removeGuard) {
  if (!IsValid()) return;
  if (removeGuard) RemoveExtraPrecision();
  bool frac = !IsWholeNumber();
  for (int k = 1; k <= fracUsed; ++k) *FracLimb(k) = 0;
  if (negative && frac) Carry(0, 1);
  Norm();
}

void FixPt::Ceiling(bool removeGuard) {
  if (!IsValid()) return;
  if (removeGuard) RemoveExtraPrecision();
  bool frac = !IsWholeNumber();
  for (int k = 1; k <= fracUsed; ++k) *FracLimb(k) = 0;
  if (!negative && frac) Carry(0, 1);
  Norm();  // clears the sign of a negative zero
}

void FixPt::Split(FixPt& fraction) {
  fraction = *this;
  for (int i = 0; i < fraction.intUsed; ++i) *fraction.IntLimb(i) = 0;
  fraction.intUsed = 1;
  fraction.Norm();
  for (int k = 1; k <= fracUsed; ++k) *FracLimb(k) = 0;
  Norm();
}

void FixPt::Mult10(int n) {
  if (!IsValid() || n <= 0) return;
  if (n / 9 + intUsed + 1 > kMaxStorableIntLimbs) {
    // Beyond what the 16-bit limb counts can address.
    SetInvalid();
    return;
  }
  const int len = intUsed + fracUsed;
  LimbScratch a(static_cast<size_t>(len) + 1);
  Gather(*this, a);
  const int low = -fracUsed;
  const int whole = n / 9, r = n % 9;
  if (r != 0) {
    uint64_t carry = 0;
    for (int t = 0; t <= len; ++t) {
      uint64_t cur = static_cast<uint64_t>(a[t]) * kPow10[r] + carry;
      a[t] = static_cast<uint32_t>(cur % kFixPtBase);
      carry = cur / kFixPtBase;
    }
  }
  bool sign = negative;
  Zero();
  for (int t = len; t >= 0; --t) {
    int idx = t + low + whole;
    if (idx < -fracUsed) break;
    SetDigit(idx, a[t]);
  }
  negative = sign;
  Norm();
}

void FixPt::Div10(int n) {
  if (!IsValid() || n <= 0) return;
  const int len = intUsed + fracUsed;
  LimbScratch a(static_cast<size_t>(len));
  Gather(*this, a);
  const int low = -fracUsed;
  const int whole = n / 9, r = n % 9;
  if (r != 0) {
    // Divide by 10^r from the top, carrying remainders down; the digits that
    // fall below the lowest limb are lost.
    uint64_t rem = 0;
    for (int t = len - 1; t >= 0; --t) {
      uint64_t cur = rem * kFixPtBase + a[t];
      a[t] = static_cast<uint32_t>(cur / kPow10[r]);
      rem = cur % kPow10[r];
    }
  }
  bool sign = negative;
  Zero();
  for (int t = len - 1; t >= 0; --t) {
    int idx = t + low - whole;
    if (idx < -fracUsed) break;
    SetDigit(idx, a[t]);
  }
  negative = sign;
  Norm();
}

void FixPt::ConvertToScientific(int& exponent) {
  exponent = 0;
  if (!IsValid() || IsZero()) return;
  bool intNonZero = intUsed > 1 || *IntLimb(0) != 0;
  if (intNonZero || DecimalDigitsRightOfDecPt() == 0) {
    int e = DecimalDigitsLeftOfDecPt() - 1;
    if (e < 0) return;
    SetPrecision(GetPrecision() + e);
    Div10(e);
    exponent = e;
  } else {
    int m = FirstDecimalDigitRightOfDecPt();
    Mult10(m);
    exponent = -m;
  }
}

bool FixPt::ShouldUseScientific() const {
  if (intUsed >= 2) return *IntLimb(0) == 0;
  if (*IntLimb(0) != 0) return false;
  return DecimalDigitsRightOfDecPt() > 1 && GetDigit(-1) == 0;
}

// ---------------------------------------------------------------------------
// Conversions

double FixPt::AsFloat() const {
  double f = 0;
  for (int k = fracUsed; k >= 1; --k) f = (f + *FracLimb(k)) / 1e9;
  double scale = 1;
  for (int i = 0; i < intUsed; ++i, scale *= 1e9) {
    if (*IntLimb(i) == 0) continue;  // 0 x inf would give NaN
    f = std::fma(static_cast<double>(*IntLimb(i)), scale, f);
  }
  return negative ? -f : f;
}

Coord FixPt::AsCoord() const { return Coord(AsFloat()); }

long long FixPt::AsLongLong() const {
  unsigned long long v = static_cast<unsigned long long>(GetDigit(2)) * 1000000000000000000ULL +
                         static_cast<unsigned long long>(GetDigit(1)) * kFixPtBase + GetDigit(0);
  if (negative) v = 0ULL - v;
  return static_cast<long long>(v);
}

// ---------------------------------------------------------------------------
// BoostPrecision

BoostPrecision::BoostPrecision(FixPt& value, int extraPlaces)
    : mValue(value), mOldPrecision(value.GetPrecision()) {
  mValue.SetPrecision(mOldPrecision + extraPlaces);
}

BoostPrecision::~BoostPrecision() {
  mValue.Round(mOldPrecision + mValue.GetGuardPlaces());
  mValue.SetPrecision(mOldPrecision);
}

// ---------------------------------------------------------------------------
// Stored form

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

constexpr uint8_t kTagEmpty = 0, kTagInvalid = 1, kTagNumber = 2;

// Fraction limbs stored for a stored precision.
int StoredFracLimbs(int storedPrecision) {
  return LimbsFor(ClampPrecision(storedPrecision) + 2);
}

}  // namespace

void FixPt::AppendPolishBytes(std::vector<uint8_t>& out) const {
  if (empty) {
    out.push_back(kTagEmpty);
    return;
  }
  if (!IsValid()) {
    out.push_back(kTagInvalid);
    return;
  }
  out.push_back(kTagNumber);
  int n = intUsed;
  PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(negative ? -n : n)));
  int p = GetPrecision();
  PutU16(out, static_cast<uint16_t>(p));
  for (int i = n - 1; i >= 0; --i) PutU32(out, *IntLimb(i));
  int f = StoredFracLimbs(p);
  for (int k = 1; k <= f; ++k) PutU32(out, GetDigit(-k));
}

size_t FixPt::PolishByteLength(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] == kTagEmpty || data[0] == kTagInvalid) return 1;
  if (size < 5) return size;
  int count = static_cast<int16_t>((data[1] << 8) | data[2]);
  int p = (data[3] << 8) | data[4];
  size_t len = 5 + 4 * static_cast<size_t>(std::abs(count) + StoredFracLimbs(p));
  return std::min(len, size);
}

size_t FixPt::SetFromPolishBytes(const uint8_t* data, size_t size, bool* ok) {
  auto fail = [&](size_t consumed) {
    SetInvalid();
    if (ok) *ok = false;
    return consumed;
  };
  if (ok) *ok = true;
  if (size == 0) return fail(0);
  if (data[0] == kTagEmpty) {
    Zero();
    empty = true;
    status = kParseNothing;
    return 1;
  }
  if (data[0] == kTagInvalid) {
    SetInvalid();
    return 1;
  }
  size_t len = PolishByteLength(data, size);
  if (size < 5) return fail(len);
  int count = static_cast<int16_t>((data[1] << 8) | data[2]);
  int n = std::abs(count);
  int p = (data[3] << 8) | data[4];
  if (n == 0 || n > kMaxIntLimbs) return fail(len);
  int f = StoredFracLimbs(p);
  size_t need = 5 + 4 * static_cast<size_t>(n + f);
  if (size < need) return fail(len);
  const uint8_t* limbs = data + 5;
  for (int t = 0; t < n + f; ++t)
    if (GetU32(limbs + 4 * t) >= kFixPtBase) return fail(need);

  SetPlaces(ClampPrecision(p), guardPlaces);
  Zero();
  for (int t = 0; t < n; ++t) SetDigit(n - 1 - t, GetU32(limbs + 4 * t));
  for (int k = 1; k <= f; ++k) SetDigit(-k, GetU32(limbs + 4 * (n + k - 1)));
  negative = count < 0;
  Norm();
  return need;
}

// ---------------------------------------------------------------------------
// Stored form on swap streams
//
// The stream forms read the tag, then the rest of the header, then exactly
// the limbs the header claims, so a value can be read from (or skipped in) a
// stream without knowing its length and without reading past it.

namespace {

constexpr size_t kPolishHeaderSize = 5;

// Reads `count` bytes; false (and the stream failed) when they are not all
// there.
bool ReadPolishBytes(SwapIStream& stream, uint8_t* bytes, size_t count) {
  std::istream& in = stream.GetIStream();
  if (!in) return false;
  if (count == 0) return true;
  in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
  return !in.fail() && static_cast<size_t>(in.gcount()) == count;
}

// The limb bytes that follow a number's header.
size_t PolishLimbBytes(const uint8_t* header) {
  return FixPt::PolishByteLength(header, SIZE_MAX) - kPolishHeaderSize;
}

// Consumes `count` bytes; fails the stream when it ends early.
void SkipPolishBytes(std::istream& in, size_t count) {
  if (count == 0) return;
  in.ignore(static_cast<std::streamsize>(count));
  if (static_cast<size_t>(in.gcount()) != count) in.setstate(std::ios::failbit);
}

}  // namespace

int FixPt::WriteAsPolish(SwapOStream& stream) const {
  std::vector<uint8_t> bytes;
  AppendPolishBytes(bytes);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  return kResultOK;
}

bool FixPt::ReadAsPolish(SwapIStream& stream) {
  uint8_t header[kPolishHeaderSize] = {};
  if (!ReadPolishBytes(stream, header, 1)) {
    SetInvalid();
    return false;
  }
  if (header[0] == kTagEmpty || header[0] == kTagInvalid) {
    SetFromPolishBytes(header, 1);
    return true;
  }
  if (!ReadPolishBytes(stream, header + 1, kPolishHeaderSize - 1)) {
    SetInvalid();
    return false;
  }
  const size_t limbBytes = PolishLimbBytes(header);
  const int count = std::abs(static_cast<int16_t>((header[1] << 8) | header[2]));
  std::istream& in = stream.GetIStream();
  if (count == 0 || count > kMaxIntLimbs) {
    // Damaged: step over what the header claims without holding it.
    SkipPolishBytes(in, limbBytes);
    SetInvalid();
    in.setstate(std::ios::failbit);
    return false;
  }
  std::vector<uint8_t> bytes(kPolishHeaderSize + limbBytes);
  std::memcpy(bytes.data(), header, kPolishHeaderSize);
  if (!ReadPolishBytes(stream, bytes.data() + kPolishHeaderSize, limbBytes)) {
    SetInvalid();
    return false;
  }
  bool ok = true;
  SetFromPolishBytes(bytes.data(), bytes.size(), &ok);
  if (!ok) in.setstate(std::ios::failbit);
  return ok;
}

void FixPt::SkipAsPolish(SwapIStream& stream) {
  uint8_t header[kPolishHeaderSize] = {};
  if (!ReadPolishBytes(stream, header, 1)) return;
  if (header[0] == kTagEmpty || header[0] == kTagInvalid) return;
  if (!ReadPolishBytes(stream, header + 1, kPolishHeaderSize - 1)) return;
  SkipPolishBytes(stream.GetIStream(), PolishLimbBytes(header));
}

}  // namespace Velmar

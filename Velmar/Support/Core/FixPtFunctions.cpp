// The functions of Velmar::FixPt beyond the four operations: exponential,
// logarithms, powers, the falling factorial, the financial functions, pi and
// the trigonometric functions (the last in double precision).
//
// Each function works at the result's precision raised by a few places
// (BoostPrecision) and ends by rounding the result, half away from zero, to
// its own precision plus guard places.  The series stop as soon as a term
// vanishes at the working precision.  The argument is copied before the
// result is touched, so the result may be the argument itself.
#include <algorithm>
#include <cmath>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/FixPtConstants.h"

namespace Velmar {

namespace {

constexpr int kMaxFunctionIntLimbs = 45;

// A constant loaded into a value of the given precision and guard places
// (cut, not rounded, to the limbs the value holds).
FixPt Constant(const uint32_t* limbs, int count, int precision, int guard = 2) {
  FixPt v(precision);
  v.SetExtraPrecision(guard);
  v.SetValue(limbs, count, 0);
  return v;
}

// Position (from 1) of the first non-zero decimal place within the places
// held; 0 when there is none.
int FirstNonZeroPlace(const FixPt& v) {
  for (int j = 1; j <= v.GetPlaces(); ++j)
    if (v.GetDecimalDigit(-j) != 0) return j;
  return 0;
}

// Ends a function: rounds to the old precision plus guard places and sets
// the old precision back.
void Finish(FixPt& result, int oldPrecision) {
  result.Round(oldPrecision + result.GetGuardPlaces());
  result.SetPrecision(oldPrecision);
}

}  // namespace

// Working values of one exponential.  Built on the stack for each call.
class ExpComputer {
 public:
  ExpComputer()
      : mLn10(Constant(Ln10, 90, 45, 0)), mLn10Inv(Constant(Ln10Inv, 90, 45, 0)) {}

  // e^x into result; x is valid and -5000 < x <= 5000.
  int ComputeExp(const FixPt& x, FixPt& result) {
    const int oldPrecision = result.GetPrecision();
    result.SetPrecision(oldPrecision + 4);
    result = 1;
    if (x.IsZero()) {
      Finish(result, oldPrecision);
      return FixPt::kResultOK;
    }
    mArg = x;
    mArg.SetPrecision(std::max(x.GetPrecision(), result.GetPrecision()));
    bool negative = mArg.IsNegative();
    if (negative) mArg.Negate();  // w = |x|

    // k = w / ln 10, to the nearest integer; e^w = e^r * 10^k.
    FixPt kf;
    mArg.Multiply(mLn10Inv, kf);
    kf.Round(0);
    const long long k = kf.AsLongLong();
    result.SetPrecision(result.GetPrecision() + static_cast<int>(k));
    const int wp = result.GetPrecision();

    // r = w - k ln 10, with ln 10 at the working precision: the 45-place
    // constant alone would leave an error of k * 10^-45 in r and so cap the
    // result at about 40 correct digits.
    FixPt ln10 = Constant(Ln10, 90, wp);
    ln10.Multiply(static_cast<unsigned>(k), ln10);
    mTerm = FixPt(wp);
    mArg.Subtract(ln10, mTerm);  // r
    FixPt r(mTerm);
    mSum = FixPt(wp);
    mSum = 1;
    for (unsigned t = 2; !mTerm.IsZero(); ++t) {
      mSum += mTerm;
      mTerm.Multiply(r, mTerm);
      mTerm.Divide(t, mTerm);
    }
    mSum.Mult10(static_cast<int>(k));
    int code = FixPt::kResultOK;
    if (negative && mSum.IntUsed() >= FixPt::kMaxIntLimbs) {
      // e^-w is below 10^-800, beyond every precision: an underflow to 0
      // (the division would report the large divisor as an overflow).
      result.Zero();
      Finish(result, oldPrecision);
      return FixPt::kResultOK;
    }
    if (negative) {
      mPartial = FixPt(wp);
      mPartial.SetPrecision(std::max(wp, mSum.GetPrecision()));
      code = FixPt::kOne.Divide(mSum, mPartial);
      mSum = mPartial;
    }
    result = mSum;
    Finish(result, oldPrecision);
    return code;
  }

 private:
  FixPt mArg, mTerm, mSum, mPartial;
  FixPt mLn10, mLn10Inv;  // 45 places whatever the working precision
};

int FixPt::Exp(FixPt& result) const {
  if (!IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  FixPt x(*this);
  FixPt limit;
  limit = -5000;
  if (!(x > limit)) {
    result.Zero();
    return kResultOK;
  }
  limit = 5000;
  if (x > limit) {
    result.SetInvalid();
    return kResultOverflow;
  }
  ExpComputer computer;
  return computer.ComputeExp(x, result);
}

int FixPt::Ln(FixPt& result) const {
  if (!IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  if (IsZero() || negative) {
    result.SetInvalid();
    return kResultOverflow;
  }
  FixPt y(*this);
  const int oldPrecision = result.GetPrecision();
  result.SetPrecision(oldPrecision + 4);
  const int wp = result.GetPrecision();
  result.Zero();
  y.SetPrecision(std::max(wp, y.GetPrecision()));

  // Decimal scaling toward [0.1, 2).
  int l = 0;
  if (y < 1) {
    int m = FirstNonZeroPlace(y);
    if (m > 1) {
      y.Mult10(m - 1);
      l = 1 - m;
    }
  } else if (!(y < 2)) {
    l = y.DecimalDigitsLeftOfDecPt();
    y.SetPrecision(y.GetPrecision() + l);
    y.Div10(l);
  }
  y.SetPrecision(wp);

  // Powers of two toward [0.6, 1.4].
  FixPt hi, lo;
  hi = 1.4;
  lo = 0.6;
  int n = 0;
  if (!(y > hi)) {
    while (y < lo) {
      y.Multiply(2u, y);
      --n;
    }
  } else {
    while (y > hi) {
      y.Divide(2u, y);
      ++n;
    }
  }

  // ln(1 + u) = u - u^2/2 + u^3/3 - ...
  FixPt u(wp), power(wp), term(wp), sum(wp);
  y.Subtract(kOne, u);
  power = u;
  // |u| <= 0.4, so a term falls below 10^-wp after about 2.5 wp terms; a
  // cap of 2 wp + 200 would cut the series short from about 600 places on.
  const int maxTerms = 3 * wp + 200;
  for (int k = 1; k <= maxTerms; ++k) {
    power.Divide(static_cast<unsigned>(k), term);
    if (term.IsZero()) break;
    if (k % 2) sum += term;
    else sum -= term;
    power.Multiply(u, power);
  }

  if (l != 0) {
    FixPt c = Constant(Ln10, 90, wp);
    c.Multiply(static_cast<unsigned>(std::abs(l)), c);
    if (l < 0) c.Negate();
    sum += c;
  }
  if (n != 0) {
    FixPt c = Constant(Ln2, 218, wp);
    c.Multiply(static_cast<unsigned>(std::abs(n)), c);
    if (n < 0) c.Negate();
    sum += c;
  }
  result = sum;
  Finish(result, oldPrecision);
  return kResultOK;
}

// Ln at raised precision times a reciprocal constant.
static int LogWithFactor(const FixPt& x, const uint32_t* inv, FixPt& result) {
  const int oldPrecision = result.GetPrecision();
  FixPt ln(oldPrecision + 4);
  ln.SetExtraPrecision(result.GetGuardPlaces());
  int code = x.Ln(ln);
  if (!ln.IsValid()) {
    result.SetInvalid();
    return code;
  }
  FixPt f = Constant(inv, 90, oldPrecision + 4);
  result.SetPrecision(oldPrecision + 4);
  ln.Multiply(f, result);
  Finish(result, oldPrecision);
  return code;
}

int FixPt::Log(FixPt& result) const { return LogWithFactor(*this, Ln10Inv, result); }
int FixPt::Lg(FixPt& result) const { return LogWithFactor(*this, Ln2Inv, result); }

int FixPt::Power(const FixPt& yIn, FixPt& result) const {
  if (!IsValid() || !yIn.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  if (intUsed > kMaxFunctionIntLimbs || yIn.intUsed > kMaxFunctionIntLimbs) {
    result.SetInvalid();
    return kResultOverflow;
  }
  FixPt x(*this), y(yIn);
  if (x.negative && !y.IsWholeNumber()) {
    result.SetInvalid();
    return kResultOverflow;
  }
  const int oldPrecision = result.GetPrecision();
  result.SetPrecision(oldPrecision + 10);
  const int wp = result.GetPrecision();

  // y = i + f, both with y's sign.
  FixPt i(y), f(y.GetPrecision());
  i.Split(f);
  const bool yNegative = y.negative;
  FixPt bits(i);
  bits.negative = false;

  FixPt product(wp), square(wp);
  product = 1;
  square = x;
  square.SetPrecision(std::max(wp, x.GetPrecision()));
  auto overflow = [&]() -> int {
    if (yNegative) {
      result.Zero();
      result.SetPrecision(oldPrecision);
      return kResultOK;
    }
    result.SetInvalid();
    result.SetPrecision(oldPrecision);
    return static_cast<int>(kResultOverflow);
  };
  while (!bits.IsZero()) {
    if (bits.GetDigit(0) & 1) {
      product.Multiply(square, product);
      if (product.intUsed > kMaxFunctionIntLimbs) return overflow();
    }
    bits.Divide(2u, bits);
    bits.Truncate(0);
    if (!bits.IsZero()) {
      square.Multiply(square, square);
      if (square.intUsed > kMaxFunctionIntLimbs) return overflow();
    }
  }
  if (yNegative && !i.IsZero()) {
    if (x.IsZero()) {
      result.Zero();
      result.SetPrecision(oldPrecision);
      return kResultDivByZero;
    }
    FixPt inv(wp);
    int code = kOne.Divide(product, inv);
    if (code != kResultOK) {
      result.SetInvalid();
      result.SetPrecision(oldPrecision);
      return code;
    }
    product = inv;
  }
  if (!f.IsZero()) {
    FixPt factor(wp);
    if (x.IsZero()) {
      factor.Zero();
    } else {
      // exp(f ln x); x is positive here.
      FixPt ln(wp), arg(wp);
      x.Ln(ln);
      f.Multiply(ln, arg);
      int code = arg.Exp(factor);
      if (code != kResultOK || !factor.IsValid()) {
        result.SetInvalid();
        result.SetPrecision(oldPrecision);
        return code ? code : static_cast<int>(kResultOverflow);
      }
    }
    product.Multiply(factor, product);
  }
  result = product;
  Finish(result, oldPrecision);
  return kResultOK;
}

int FixPt::FallFact(const FixPt& nIn, FixPt& result) const {
  if (!IsValid() || !nIn.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  FixPt x(*this), n(nIn);
  if (!x.IsWholeNumber() || !n.IsWholeNumber() || x.negative || n.negative || n > x) {
    result.SetInvalid();
    return kResultOverflow;
  }
  FixPt product(result.GetPrecision());
  product.SetExtraPrecision(result.GetGuardPlaces());
  product = 1;
  // n <= x, so every factor but the last is at least 2 and the product
  // passes 45 limbs long before a count of 2^62 runs out.
  long long count = n.IntUsed() <= 2 ? n.AsLongLong() : (1LL << 62);
  for (long long c = 0; c < count; ++c) {
    product.Multiply(x, product);
    x -= 1;
    if (product.IntUsed() > kMaxFunctionIntLimbs) {
      result.SetInvalid();
      return kResultOverflow;
    }
  }
  result = product;
  return kResultOK;
}

int FixPt::QnCompound(const FixPt& n, FixPt& result) const {
  if (!IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  FixPt base(*this);
  base += 1;
  return base.Power(n, result);
}

int FixPt::QnAnnuity(const FixPt& n, FixPt& result) const {
  if (!IsValid() || !n.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  if (IsZero()) {
    FixPt copy(n);
    result = copy;
    return kResultOK;
  }
  FixPt x(*this), negN(n), base(*this);
  negN.Negate();
  base += 1;
  FixPt p(result.GetPrecision());
  p.SetExtraPrecision(result.GetGuardPlaces());
  int code = base.Power(negN, p);
  if (code != kResultOK || !p.IsValid()) {
    result.SetInvalid();
    return code ? code : static_cast<int>(kResultOverflow);
  }
  FixPt diff(p);
  kOne.Subtract(p, diff);
  return diff.Divide(x, result);
}

int FixPt::Fv(const FixPt& rate, const FixPt& n, FixPt& result) const {
  if (!IsValid() || !rate.IsValid() || !n.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  FixPt x(*this), r(rate), periods(n);
  const int oldPrecision = result.GetPrecision();
  result.SetPrecision(oldPrecision + 4);
  if (r.IsZero() || r.IsEmpty()) {
    x.Multiply(periods, result);
    Finish(result, oldPrecision);
    return kResultOK;
  }
  FixPt grown(result.GetPrecision());
  int code = r.QnCompound(periods, grown);
  if (code == kResultOK && grown.IsValid()) {
    grown -= 1;
    FixPt scaled(result.GetPrecision());
    x.Multiply(grown, scaled);
    code = scaled.Divide(r, result);
  } else {
    result.SetInvalid();
    if (code == kResultOK) code = kResultOverflow;
  }
  Finish(result, oldPrecision);
  return code;
}

int FixPt::Pmt(const FixPt& rate, const FixPt& n, FixPt& result) const {
  if (!IsValid() || !rate.IsValid() || !n.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  FixPt x(*this);
  const int oldPrecision = result.GetPrecision();
  result.SetPrecision(oldPrecision + 4);
  FixPt annuity(result.GetPrecision());
  int code = rate.QnAnnuity(n, annuity);
  int divCode = x.Divide(annuity, result);
  if (code == kResultOK) code = divCode;
  Finish(result, oldPrecision);
  return code;
}

int FixPt::Pv(const FixPt& rate, const FixPt& n, FixPt& result) const {
  if (!IsValid() || !rate.IsValid() || !n.IsValid()) {
    result.SetInvalid();
    return kResultOK;
  }
  FixPt x(*this);
  const int oldPrecision = result.GetPrecision();
  result.SetPrecision(oldPrecision + 4);
  FixPt annuity(result.GetPrecision());
  int code = rate.QnAnnuity(n, annuity);
  x.Multiply(annuity, result);
  if (!annuity.IsValid()) result.SetInvalid();
  Finish(result, oldPrecision);
  return code;
}

int FixPt::Pi(FixPt& result) {
  FixPt pi = Constant(PiArray, 81, result.GetPrecision() + 9, result.GetGuardPlaces());
  pi.Round(result.GetPlaces());
  const int p = result.GetPrecision();
  result = pi;
  result.SetPrecision(p);
  return kResultOK;
}

double FixPt::Mod2Pi() const {
  FixPt lo, hi;
  lo = -1000;
  hi = 1000;
  if (!(*this < lo) && !(*this > hi)) return AsFloat();
  FixPt twoPi(GetPrecision());
  twoPi.SetExtraPrecision(guardPlaces);
  Pi(twoPi);
  twoPi.Multiply(2u, twoPi);
  FixPt r(GetPrecision());
  Mod(twoPi, r);
  return r.AsFloat();
}

double FixPt::Sin() const { return std::sin(Mod2Pi()); }
double FixPt::Cos() const { return std::cos(Mod2Pi()); }
double FixPt::Tan() const { return std::tan(Mod2Pi()); }
double FixPt::ATan() const { return std::atan(AsFloat()); }
double FixPt::ACos() const { return std::acos(AsFloat()); }
double FixPt::ASin() const { return std::asin(AsFloat()); }
double FixPt::ATan2(const FixPt& other) const { return std::atan2(AsFloat(), other.AsFloat()); }

}  // namespace Velmar

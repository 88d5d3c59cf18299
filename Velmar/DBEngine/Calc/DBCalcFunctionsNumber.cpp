// The number bodies of DBDataArg: the arithmetic operators, rounding,
// roots, exponentials and logarithms, trigonometry, factorials and the
// financial functions.
//
// The decimal arithmetic is FixPt's; these bodies add the rules of the
// formula language around it: which operand's precision the result takes,
// how empty operands count, the declared type of a date sum or difference,
// and which failures are errors for the user (a non-zero Error, which the
// solver turns into "?") rather than values.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

namespace {

bool DBCalcNumberIsNaN(const DBDataArg& a) { return a.IsQuestion(); }

// The number of an operand; an empty operand counts as zero with the
// precision of `like`.
FixPt DBCalcNumberOperand(const DBDataArg& a, const FixPt& like) {
  if (a.IsEmptyValue()) return FixPt(0, like);
  return a.NumberValue();
}

// A fresh number with the precision and guard digits of `like`.
FixPt DBCalcNumberLike(const FixPt& like) { return FixPt(0, like); }

// A whole-number argument (places, counts) as an int: the integer part,
// saturated to the int range.
int DBCalcNumberAsInt(const FixPt& n) {
  if (!n.IsValid() || n.IsEmpty()) return 0;
  const long long v = n.AsLongLong();
  return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

DBDataType DBDataArg::GetReturnNativeType(int left, int right) {
  static const uint8_t kTable[7][7] = {
      {0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 3, 4, 5, 2}, {0, 2, 2, 3, 4, 5, 2}, {0, 3, 3, 2, 5, 4, 2},
      {0, 4, 4, 5, 4, 5, 2}, {0, 5, 5, 4, 5, 4, 2}, {0, 2, 2, 2, 2, 2, 2},
  };
  if (left > 6) left = 2;
  if (right > 6) right = 2;
  if (left < 0) left = 0;
  if (right < 0) right = 0;
  return DBDataType(kTable[left][right]);
}

DBDataType DBDataArg::GetDataType() const {
  if (mContainer) return kDBDataType_Binary;
  switch (mType) {
    case kNumber: return mDataType;
    case kBoolean: return kDBDataType_Boolean;
    default: return kDBDataType_Text;
  }
}

void DBDataArg::SetValue(double d) {
  FixPt n(mType == kNumber ? mNumber.GetPrecision() : FixPt::kMinPrecision);
  n = d;
  if (std::isnan(d) || std::isinf(d)) n.SetInvalid();
  SetNumber(n);
}

namespace {

// + and -: the shared steps (the operands are both not empty).
Error DBCalcNumberAddOrSubtract(DBDataArg& left, const DBDataArg& right, bool subtract) {
  const int a = left.GetDataType(), b = right.GetDataType();
  const FixPt leftNumber = left.NumberValue();
  FixPt x = DBCalcNumberOperand(left, leftNumber);
  FixPt y = DBCalcNumberOperand(right, leftNumber);
  // A date meets a time or timestamp in seconds.
  if (a == kDBDataType_Date && (b == kDBDataType_Time || b == kDBDataType_TimeStamp) && x.IsValid()) {
    DateTime dt;
    dt.SetDaysSinceEpoch(x.AsLongLong());
    x = dt.GetSecondsSinceEpoch();
  } else if ((a == kDBDataType_Time || a == kDBDataType_TimeStamp) && b == kDBDataType_Date && y.IsValid()) {
    DateTime dt;
    dt.SetDaysSinceEpoch(y.AsLongLong());
    y = dt.GetSecondsSinceEpoch();
  }
  FixPt r = DBCalcNumberLike(leftNumber.IsEmpty() || !leftNumber.IsValid() ? x : leftNumber);
  if (subtract)
    x.Subtract(y, r);
  else
    x.Add(y, r);
  DBDataType t = DBDataArg::GetReturnNativeType(a, b);
  const bool positive = r.IsValid() && r.Sign() > 0;
  if (subtract && (t == kDBDataType_Date || t == kDBDataType_TimeStamp) && r.IsValid() && !positive)
    t = kDBDataType_Number;
  if (t == kDBDataType_Invalid) t = kDBDataType_Number;
  left.SetNumber(r, t);
  if (!r.IsValid()) return Error(0);
  if (positive && t == kDBDataType_TimeStamp) {
    DateTime dt;
    dt.SetSecondsSinceEpoch(r);
    if (!dt.IsValidTimeStamp()) return Error(500);
  } else if (positive && t == kDBDataType_Date) {
    DateTime dt;
    dt.SetDaysSinceEpoch(r.AsLongLong());
    if (!dt.IsValidDate()) return Error(500);
  } else if (t == kDBDataType_Time) {
    DateTime dt;
    dt.SetSecsSinceMidnight(r);
    if (!dt.IsValidTime()) return Error(501);
  }
  return Error(0);
}

}  // namespace

Error DBDataArg::Add(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  return DBCalcNumberAddOrSubtract(*this, b, false);
}

Error DBDataArg::Subtract(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  return DBCalcNumberAddOrSubtract(*this, b, true);
}

Error DBDataArg::Multiply(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  const FixPt like = NumberValue();
  const FixPt x = DBCalcNumberOperand(*this, like), y = DBCalcNumberOperand(b, like);
  FixPt r(std::max(x.GetPrecision(), y.GetPrecision()));
  r.SetExtraPrecision(std::max(x.GetGuardPlaces(), y.GetGuardPlaces()));
  x.Multiply(y, r);
  SetNumber(r);
  return Error(0);
}

Error DBDataArg::Divide(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  const FixPt like = NumberValue();
  const FixPt x = DBCalcNumberOperand(*this, like), y = DBCalcNumberOperand(b, like);
  FixPt r = DBCalcNumberLike(x);
  const int rc = x.Divide(y, r);
  SetNumber(r);
  return Error(rc);
}

Error DBDataArg::Power(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  const FixPt like = NumberValue();
  const FixPt x = DBCalcNumberOperand(*this, like), y = DBCalcNumberOperand(b, like);
  FixPt r = DBCalcNumberLike(x);
  const int rc = x.Power(y, r);
  SetNumber(r);
  return Error(rc);
}

Error DBDataArg::Negate() {
  if (IsEmptyValue() || DBCalcNumberIsNaN(*this)) return Error(0);
  FixPt x = NumberValue();
  if (!x.IsZero()) x.Negate();
  SetNumber(x);
  return Error(0);
}

Error DBDataArg::Div(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  const FixPt like = NumberValue();
  const FixPt x = DBCalcNumberOperand(*this, like), y = DBCalcNumberOperand(b, like);
  FixPt q = DBCalcNumberLike(x);
  const int rc = x.Divide(y, q);
  if (rc == 0 && q.IsValid()) q.Floor(true);
  SetNumber(q);
  return Error(rc);
}

Error DBDataArg::Mod(const DBDataArg& b) {
  if (IsEmptyValue() && b.IsEmptyValue()) return Error(0);
  const FixPt like = NumberValue();
  const FixPt x = DBCalcNumberOperand(*this, like), y = DBCalcNumberOperand(b, like);
  FixPt r = DBCalcNumberLike(x);
  const int rc = x.Mod(y, r);
  SetNumber(r);
  return Error(rc);
}

namespace {

// Applies `step` to the number of a one-argument body; an empty value and
// the invalid number are left as they are.
template <typename Step>
Error DBCalcNumberUnary(DBDataArg& arg, Step step) {
  if (arg.IsEmptyValue() || arg.IsQuestion()) return Error(0);
  FixPt x = arg.NumberValue();
  if (!x.IsValid()) {
    arg.SetToNaN();
    return Error(0);
  }
  const int rc = step(x);
  arg.SetNumber(x);
  return Error(rc);
}

// Int and Truncate: to the base precision, cut toward zero at `places`,
// then the guard digits again.
void DBCalcNumberCut(FixPt& x, int places) {
  const int guard = x.RemoveExtraPrecision();
  x.Truncate(places);
  x.SetExtraPrecision(guard);
}

}  // namespace

Error DBDataArg::Int() {
  return DBCalcNumberUnary(*this, [](FixPt& x) { DBCalcNumberCut(x, 0); return 0; });
}

Error DBDataArg::Round(const DBDataArg& places) {
  const int p = DBCalcNumberAsInt(places.NumberValue());
  return DBCalcNumberUnary(*this, [p](FixPt& x) { x.Round(p); return 0; });
}

Error DBDataArg::Truncate(const DBDataArg& places) {
  const int p = DBCalcNumberAsInt(places.NumberValue());
  return DBCalcNumberUnary(*this, [p](FixPt& x) { DBCalcNumberCut(x, p); return 0; });
}

Error DBDataArg::Floor() {
  return DBCalcNumberUnary(*this, [](FixPt& x) { x.Floor(true); return 0; });
}

Error DBDataArg::Ceiling() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    x.Ceiling(true);
    if (x.IsZero() && x.IsNegative()) x.Negate();  // never "-0"
    return 0;
  });
}

Error DBDataArg::Sign() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    x = FixPt(x.Sign(), x);
    return 0;
  });
}

Error DBDataArg::Sqrt() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    if (x.Sign() < 0) {
      x.SetInvalid();
      return 14;
    }
    FixPt half(FixPt::kMinPrecision);
    half.Set(u"0.5", 3, u'.', 0);
    FixPt r = DBCalcNumberLike(x);
    const int rc = x.Power(half, r);
    x = r;
    return rc;
  });
}

namespace {

// Exp and the logarithms: the result with `guard` guard digits.
template <typename Call>
int DBCalcNumberWithGuard(FixPt& x, int guard, Call call) {
  FixPt r(x.GetPrecision());
  r.SetExtraPrecision(guard);
  const int rc = call(x, r);
  x = r;
  return rc;
}

}  // namespace

Error DBDataArg::Exp() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    return DBCalcNumberWithGuard(x, 4, [](const FixPt& v, FixPt& r) { return v.Exp(r); });
  });
}

Error DBDataArg::Ln() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    return DBCalcNumberWithGuard(x, 3, [](const FixPt& v, FixPt& r) { return v.Ln(r); });
  });
}

Error DBDataArg::Log() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    return DBCalcNumberWithGuard(x, 5, [](const FixPt& v, FixPt& r) { return v.Log(r); });
  });
}

Error DBDataArg::Lg() {
  return DBCalcNumberUnary(*this, [](FixPt& x) {
    return DBCalcNumberWithGuard(x, 4, [](const FixPt& v, FixPt& r) { return v.Lg(r); });
  });
}

Error DBDataArg::Pi() {
  FixPt like = mType == kNumber && mNumber.IsValid() ? mNumber : FixPt();
  FixPt r = DBCalcNumberLike(like);
  const int rc = FixPt::Pi(r);
  SetNumber(r);
  return Error(rc);
}

namespace {

// x × a ÷ b at x's precision (degrees and radians).
int DBCalcNumberScaleByPi(FixPt& x, bool toRadians) {
  FixPt pi = DBCalcNumberLike(x);
  FixPt::Pi(pi);
  const FixPt k180(180, x);
  FixPt product = DBCalcNumberLike(x), r = DBCalcNumberLike(x);
  x.Multiply(toRadians ? pi : k180, product);
  const int rc = product.Divide(toRadians ? k180 : pi, r);
  x = r;
  return rc;
}

// The trigonometric bodies: the number at 16 places, the double result
// stored back, the base precision restored.
template <typename Call>
Error DBCalcNumberTrig(DBDataArg& arg, Call call, bool unitDomain) {
  if (unitDomain && (arg.IsQuestion() || (!arg.IsEmptyValue() && !arg.NumberValue().IsValid()))) {
    arg.SetToNaN();
    return Error(1218);
  }
  if (arg.IsEmptyValue() || arg.IsQuestion()) return Error(0);
  FixPt x = arg.NumberValue();
  const int precision = x.GetPrecision();
  x.SetPrecision(FixPt::kMinPrecision);
  if (unitDomain) {
    const double d = x.AsFloat();
    if (!(d >= -1.0 && d <= 1.0)) {
      arg.SetToNaN();
      return Error(1218);
    }
  }
  const double result = call(x);
  arg.SetNumber(x);
  arg.SetValue(result);
  FixPt n = arg.GetNumber();
  n.SetPrecision(precision);
  arg.SetNumber(n);
  return Error(0);
}

}  // namespace

Error DBDataArg::Radians() {
  return DBCalcNumberUnary(*this, [](FixPt& x) { return DBCalcNumberScaleByPi(x, true); });
}

Error DBDataArg::Degrees() {
  return DBCalcNumberUnary(*this, [](FixPt& x) { return DBCalcNumberScaleByPi(x, false); });
}

Error DBDataArg::Sin() { return DBCalcNumberTrig(*this, [](const FixPt& x) { return x.Sin(); }, false); }
Error DBDataArg::Cos() { return DBCalcNumberTrig(*this, [](const FixPt& x) { return x.Cos(); }, false); }
Error DBDataArg::Tan() { return DBCalcNumberTrig(*this, [](const FixPt& x) { return x.Tan(); }, false); }
Error DBDataArg::ATan() { return DBCalcNumberTrig(*this, [](const FixPt& x) { return x.ATan(); }, false); }
Error DBDataArg::ACos() { return DBCalcNumberTrig(*this, [](const FixPt& x) { return x.ACos(); }, true); }
Error DBDataArg::ASin() { return DBCalcNumberTrig(*this, [](const FixPt& x) { return x.ASin(); }, true); }

Error DBDataArg::ATan2(const DBDataArg& xArg) {
  if (IsQuestion() || xArg.IsQuestion()) {
    SetToNaN();
    return Error(0);
  }
  const FixPt x = DBCalcNumberOperand(xArg, FixPt()), y = DBCalcNumberOperand(*this, FixPt());
  SetNumber(y);
  SetValue(y.ATan2(x));
  return Error(0);
}

Error DBDataArg::Factorial(DBCalcSolver&, std::vector<DBDataArg*>& args) {
  FixPt one(1, FixPt(FixPt::kMinPrecision));
  if (IsEmptyValue()) {
    SetNumber(one);
    return Error(0);
  }
  if (IsQuestion()) return Error(0);
  const FixPt n = NumberValue();
  FixPt k = n;
  if (args.size() > 1 && args[1]) {
    if (args[1]->IsEmptyValue()) {
      SetNumber(one);
      return Error(0);
    }
    k = args[1]->NumberValue();
  }
  FixPt r(FixPt::kMinPrecision);
  const int rc = n.FallFact(k, r);
  SetNumber(r);
  return Error(rc);
}

Error DBDataArg::Combination(const DBDataArg& choices) {
  if (IsEmptyValue() || IsQuestion()) return Error(0);
  if (choices.IsEmptyValue()) {
    SetText(unistring());
    return Error(0);
  }
  const FixPt n = NumberValue(), k = choices.NumberValue();
  if (!n.IsValid() || !k.IsValid() || n < k) {
    SetToNaN();
    return Error(14);
  }
  FixPt top(FixPt::kMinPrecision), bottom(FixPt::kMinPrecision), r(FixPt::kMinPrecision);
  int rc = n.FallFact(k, top);
  if (rc == 0) rc = k.FallFact(k, bottom);
  if (rc == 0) rc = top.Divide(bottom, r);
  if (rc != 0 || !r.IsValid()) {
    SetToNaN();
    return Error(rc ? rc : 14);
  }
  SetNumber(r);
  return Error(0);
}

namespace {

enum DBCalcNumberFinance { kDBCalcFv, kDBCalcPmt, kDBCalcPv };

Error DBCalcNumberFinancial(DBDataArg& first, const DBDataArg& rate, const DBDataArg& periods,
                            DBCalcNumberFinance which) {
  if (first.IsEmptyValue() && rate.IsEmptyValue() && periods.IsEmptyValue()) return Error(0);
  if (first.IsQuestion() || rate.IsQuestion() || periods.IsQuestion()) {
    first.SetToNaN();
    return Error(0);
  }
  const FixPt like = first.NumberValue();
  const FixPt a = DBCalcNumberOperand(first, like), r = DBCalcNumberOperand(rate, like),
              n = DBCalcNumberOperand(periods, like);
  FixPt result = DBCalcNumberLike(a.IsValid() ? a : FixPt());
  int rc = 0;
  switch (which) {
    case kDBCalcFv: rc = a.Fv(r, n, result); break;
    case kDBCalcPmt: rc = a.Pmt(r, n, result); break;
    case kDBCalcPv: rc = a.Pv(r, n, result); break;
  }
  if (rc != 0) {
    first.SetToNaN();
    return Error(rc);
  }
  first.SetNumber(result);
  return Error(0);
}

}  // namespace

Error DBDataArg::Fv(const DBDataArg& rate, const DBDataArg& periods) {
  return DBCalcNumberFinancial(*this, rate, periods, kDBCalcFv);
}
Error DBDataArg::Pmt(const DBDataArg& rate, const DBDataArg& term) {
  return DBCalcNumberFinancial(*this, rate, term, kDBCalcPmt);
}
Error DBDataArg::Pv(const DBDataArg& rate, const DBDataArg& periods) {
  return DBCalcNumberFinancial(*this, rate, periods, kDBCalcPv);
}

Error DBDataArg::GetAsText() {
  SetText(TextValue());
  return Error(0);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsNumberEntries[] = {
    {37, &DBDataArg::Add},      {38, &DBDataArg::Subtract}, {39, &DBDataArg::Multiply},
    {40, &DBDataArg::Divide},   {41, &DBDataArg::Power},    {42, &DBDataArg::Div},
    {43, &DBDataArg::Mod},      {44, &DBDataArg::Negate},   {45, &DBDataArg::Abs},
    {46, &DBDataArg::Exp},      {47, &DBDataArg::Int},      {48, &DBDataArg::GetAsText},
    {50, &DBDataArg::Round},    {51, &DBDataArg::Sign},     {52, &DBDataArg::Sqrt},
    {53, &DBDataArg::Truncate}, {54, &DBDataArg::Floor},    {55, &DBDataArg::Ceiling},
    {56, &DBDataArg::Lg},       {57, &DBDataArg::Ln},       {58, &DBDataArg::Log},
    {59, &DBDataArg::Factorial}, {60, &DBDataArg::Combination}, {104, &DBDataArg::GetAsNumber},
    {140, &DBDataArg::Fv},      {142, &DBDataArg::Pmt},     {143, &DBDataArg::Pv},
    {148, &DBDataArg::ATan},    {149, &DBDataArg::Cos},     {150, &DBDataArg::Degrees},
    {151, &DBDataArg::Pi},      {152, &DBDataArg::Radians}, {153, &DBDataArg::Sin},
    {154, &DBDataArg::Tan},     {157, &DBDataArg::ACos},    {158, &DBDataArg::ASin},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsNumberRegistrar(kDBCalcFunctionsNumberEntries);

}  // namespace

}  // namespace Velmar

// Stored forms of value nodes.
#include "Velmar/DBEngine/Calc/DBDataArg.h"

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include <algorithm>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

bool DBDataArgStackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

void DBDataArgWriteNumber(SwapOStream& out, const DBDataArg& arg) {
  out.Put(uint8_t(kDBNumData));
  FixPt number = arg.GetNumber();
  if (arg.GetValueType() == DBDataArg::kBoolean) number = FixPt(arg.GetBoolean() ? 1 : 0, FixPt());
  number.WriteAsPolish(out);
}

}  // namespace

Error DBDataArg::WriteAsPolish(SwapOStream& out) const {
  if (DBDataArgStackShort()) return Error(7);
  switch (mType) {
    case kNumber:
    case kBoolean:
      DBDataArgWriteNumber(out, *this);
      return Error(0);
    case kText: {
      out.Put(uint8_t(kDBStringData));
      unistring text = mText;
      // A line break typed into a literal is stored as a space.
      std::replace(text.begin(), text.end(), char16_t(0xE004), char16_t(0x20));
      out.Put(text);
      out.Put(uint8_t(0));
      return Error(0);
    }
    case kEmpty:
      out.Put(uint8_t(kDBEmptyOp));
      return Error(0);
  }
  return Error(1224);
}

Error DBDataArg::WriteConstant(SwapOStream& out) const {
  if (mType == kNumber || mType == kBoolean) {
    DBDataArgWriteNumber(out, *this);
    out.Put(uint16_t(mFormatOptions));
    return Error(0);
  }
  if (mType == kText) {
    out.Put(uint8_t(kDBStringData));
    out.Put(mText);
    out.Put(uint8_t(0));
    return Error(0);
  }
  return WriteAsPolish(out);
}

DBCalc* DBDataArg::CopyNode(DBCalcSolver* solver) const {
  DBDataArg* copy = solver ? solver->GetConstantArg() : new DBConstantArg(unistring());
  copy->SetValue(*this);
  copy->mFieldSpec = mFieldSpec;
  return copy;
}

DBCalc* DBConstantArg::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBConstantArg();
  copy->mOpcode = mOpcode;
  copy->SetValue(*this);
  copy->mFieldSpec = mFieldSpec;
  return copy;
}

DBCalc* DBSymbolArg::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBSymbolArg(mText, mBracketed);
  copy->SetValue(*this);
  copy->mFieldSpec = mFieldSpec;
  return copy;
}

bool DBDataArg::SameNode(const DBCalc& other) const {
  const auto& o = static_cast<const DBDataArg&>(other);
  if (mType != o.mType) return false;
  switch (mType) {
    case kNumber: return mNumber.IsValid() == o.mNumber.IsValid() && (!mNumber.IsValid() || mNumber == o.mNumber);
    case kText: return mText == o.mText;
    case kBoolean: return mBoolean == o.mBoolean;
    case kEmpty: return true;
  }
  return false;
}

Error DBSymbolArg::WriteAsPolish(SwapOStream& out) const {
  if (DBDataArgStackShort()) return Error(7);
  out.Put(uint8_t(kDBSymbolOp));
  out.Put(mText);
  out.Put(uint8_t(0));
  out.Put(uint8_t(mBracketed ? 1 : 0));
  return Error(0);
}

// ---------------------------------------------------------------------------
// Values

namespace {

FixPt DBDataArgReadNumber(const unistring& text) {
  FixPt n;
  n.Set(text.data(), text.size(), u'.', 0);
  return n;
}

// Numbers compare numerically, everything else as text without regard to
// case; -2 when a value is "?".
int DBDataArgCompare(const DBDataArg& a, const DBDataArg& b) {
  const bool numeric = (a.GetValueType() == DBDataArg::kNumber || a.GetValueType() == DBDataArg::kBoolean) &&
                       (b.GetValueType() == DBDataArg::kNumber || b.GetValueType() == DBDataArg::kBoolean);
  if (numeric) {
    FixPt x = a.NumberValue(), y = b.NumberValue();
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
  }
  return a.TextValue().CaseInsensitiveCompare(b.TextValue(), 0);
}

}  // namespace

bool DBDataArg::AsBool() const {
  switch (mType) {
    case kBoolean: return mBoolean;
    case kNumber: return mNumber.IsValid() && !mNumber.IsEmpty() && !(mNumber == 0);
    case kText: {
      FixPt n = DBDataArgReadNumber(mText);
      return n.IsValid() && !n.IsEmpty() && !(n == 0);
    }
    default: return false;
  }
}

void DBDataArg::SetValue(const DBDataArg& other) {
  mType = other.mType;
  mBoolean = other.mBoolean;
  mNumber = other.mNumber;
  mText = other.mText;
  mFormatOptions = other.mFormatOptions;
}

FixPt DBDataArg::NumberValue() const {
  switch (mType) {
    case kNumber: return mNumber;
    case kBoolean: return FixPt(mBoolean ? 1 : 0, FixPt());
    case kText: return DBDataArgReadNumber(mText);
    default: return FixPt();
  }
}

unistring DBDataArg::TextValue() const {
  switch (mType) {
    case kText: return mText;
    case kBoolean: return mBoolean ? u"1" : u"0";
    case kNumber: {
      if (!mNumber.IsValid()) return u"?";
      unistring out;
      mNumber.GetText(out, u'.');
      return out;
    }
    default: return unistring();
  }
}

void DBDataArg::RaisePrecision(int digits) {
  if (mType == kNumber && mNumber.GetPrecision() < digits) mNumber.SetPrecision(digits);
}

// ---------------------------------------------------------------------------
// Operations

Error DBDataArg::True() { SetValue(true); return Error(0); }
Error DBDataArg::False() { SetValue(false); return Error(0); }
Error DBDataArg::ParagraphSign() { SetText(u"\r"); return Error(0); }
Error DBDataArg::Random() {
  FixPt r(mNumber.GetPrecision());
  r = DBCalc::NextRandom();
  SetNumber(r);
  return Error(0);
}
Error DBDataArg::Pi() {
  FixPt r(mNumber.GetPrecision());
  FixPt::Pi(r);
  SetNumber(r);
  return Error(0);
}

#define DBDATAARG_ARITH(Name, Call)                                  \
  Error DBDataArg::Name(const DBDataArg& b) {                        \
    FixPt x = NumberValue(), y = b.NumberValue();                    \
    FixPt r(std::max(x.GetPrecision(), y.GetPrecision()));           \
    int rc = Call;                                                   \
    SetNumber(r);                                                    \
    return Error(rc == 0 && r.IsValid() ? 0 : 101);                  \
  }
DBDATAARG_ARITH(Add, (x.Add(y, r), 0))
DBDATAARG_ARITH(Subtract, (x.Subtract(y, r), 0))
DBDATAARG_ARITH(Multiply, (x.Multiply(y, r), 0))
DBDATAARG_ARITH(Divide, x.Divide(y, r))
DBDATAARG_ARITH(Power, x.Power(y, r))
#undef DBDATAARG_ARITH

namespace {

// The floor of x / y; false when the division fails.
bool DBDataArgFloorQuotient(const FixPt& x, const FixPt& y, FixPt& q) {
  FixPt r(std::max(x.GetPrecision(), y.GetPrecision()));
  if (x.Divide(y, r) != 0 || !r.IsValid()) return false;
  q = r;
  q.Truncate(0);
  if (r < 0 && !(q == r)) q += -1;
  return true;
}

}  // namespace

Error DBDataArg::Div(const DBDataArg& b) {
  FixPt q;
  if (!DBDataArgFloorQuotient(NumberValue(), b.NumberValue(), q)) {
    SetToQuestion();
    return Error(101);
  }
  SetNumber(q);
  return Error(0);
}

Error DBDataArg::Mod(const DBDataArg& b) {
  FixPt x = NumberValue(), y = b.NumberValue();
  if (y == 0) {
    SetNumber(x);  // a zero divisor gives the number itself
    return Error(0);
  }
  FixPt q;
  if (!DBDataArgFloorQuotient(x, y, q)) {
    SetToQuestion();
    return Error(101);
  }
  FixPt product(x.GetPrecision()), r(x.GetPrecision());
  y.Multiply(q, product);
  x.Subtract(product, r);
  SetNumber(r);
  return Error(0);
}

Error DBDataArg::Negate() {
  FixPt x = NumberValue();
  FixPt r(x.GetPrecision());
  FixPt(0, x).Subtract(x, r);
  SetNumber(r);
  return Error(0);
}
Error DBDataArg::Abs() {
  FixPt x = NumberValue();
  if (x < 0) return Negate();
  SetNumber(x);
  return Error(0);
}
Error DBDataArg::Int() {
  FixPt x = NumberValue();
  x.Truncate(0);
  SetNumber(x);
  return Error(0);
}
Error DBDataArg::Sign() {
  FixPt x = NumberValue();
  SetValue(x < 0 ? -1 : (x == 0 ? 0 : 1));
  return Error(0);
}
Error DBDataArg::GetAsText() { SetText(TextValue()); return Error(0); }
Error DBDataArg::GetAsNumber() { SetNumber(NumberValue()); return Error(0); }
Error DBDataArg::IsEmpty() { SetValue(IsEmptyValue()); return Error(0); }
namespace {

// The offsets where the graphemes of `text` begin, and its length last.
std::vector<size_t> DBDataArgGraphemeStarts(const unistring& text) {
  std::vector<size_t> starts;
  TextBuffer buffer(text);
  unistring grapheme;
  unsigned pos = 0;
  while (pos < text.size()) {
    starts.push_back(pos);
    unsigned next = buffer.GetGrapheme(grapheme, pos);
    if (next == TextBuffer::kNotFound || next <= pos) next = pos + 1;
    pos = next;
  }
  starts.push_back(text.size());
  return starts;
}

// The values of a text: the pieces between value breaks (line feed,
// carriage return, U+2028, U+2029); a break at the very end adds none.
std::vector<unistring> DBDataArgValues(const unistring& text) {
  std::vector<unistring> values;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (end || text[i] == u'\n' || text[i] == u'\r' || text[i] == 0x2028 || text[i] == 0x2029) {
      if (!end || i > start) values.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return values;
}

}  // namespace

Error DBDataArg::Length() {
  SetValue(int(DBDataArgGraphemeStarts(TextValue()).size() - 1));
  return Error(0);
}

Error DBDataArg::Exact(const DBDataArg& b) {
  SetValue(TextValue() == b.TextValue());
  return Error(0);
}

Error DBDataArg::GetAsBoolean() {
  SetValue(AsBool());
  return Error(0);
}

Error DBDataArg::ValueCount() {
  SetValue(int(DBDataArgValues(TextValue()).size()));
  return Error(0);
}

Error DBDataArg::GetValue(const DBDataArg& b) {
  std::vector<unistring> values = DBDataArgValues(TextValue());
  const long long n = b.NumberValue().AsLongLong();
  SetText(n >= 1 && n <= (long long)values.size() ? values[size_t(n - 1)] : unistring());
  return Error(0);
}
Error DBDataArg::Upper() {
  unistring t = TextValue();
  Unicode::FoldCase(t, Unicode::kCaseDirection_Upper, 0);
  SetText(t);
  return Error(0);
}
Error DBDataArg::Lower() {
  unistring t = TextValue();
  Unicode::FoldCase(t, Unicode::kCaseDirection_Lower, 0);
  SetText(t);
  return Error(0);
}
Error DBDataArg::Concat(const DBDataArg& b) { SetText(TextValue() + b.TextValue()); return Error(0); }
Error DBDataArg::IsEqual(const DBDataArg& b) { SetValue(DBDataArgCompare(*this, b) == 0); return Error(0); }
Error DBDataArg::IsNotEqual(const DBDataArg& b) { SetValue(DBDataArgCompare(*this, b) != 0); return Error(0); }
Error DBDataArg::IsLessThan(const DBDataArg& b) { SetValue(DBDataArgCompare(*this, b) < 0); return Error(0); }
Error DBDataArg::IsLessThanOrEql(const DBDataArg& b) { SetValue(DBDataArgCompare(*this, b) <= 0); return Error(0); }
Error DBDataArg::IsGrtrThan(const DBDataArg& b) { SetValue(DBDataArgCompare(*this, b) > 0); return Error(0); }
Error DBDataArg::IsGrtrThanOrEql(const DBDataArg& b) { SetValue(DBDataArgCompare(*this, b) >= 0); return Error(0); }

Error DBDataArg::Left(const DBDataArg& b) {
  unistring t = TextValue();
  std::vector<size_t> starts = DBDataArgGraphemeStarts(t);
  const long long count = (long long)starts.size() - 1;
  const long long n = std::clamp<long long>(b.NumberValue().AsLongLong(), 0, count);
  SetText(unistring(t.substr(0, starts[size_t(n)])));
  return Error(0);
}

Error DBDataArg::Right(const DBDataArg& b) {
  unistring t = TextValue();
  std::vector<size_t> starts = DBDataArgGraphemeStarts(t);
  const long long count = (long long)starts.size() - 1;
  const long long n = std::clamp<long long>(b.NumberValue().AsLongLong(), 0, count);
  SetText(unistring(t.substr(starts[size_t(count - n)])));
  return Error(0);
}

Error DBDataArg::Middle(const DBDataArg& b, const DBDataArg& c) {
  unistring t = TextValue();
  std::vector<size_t> starts = DBDataArgGraphemeStarts(t);
  const long long count = (long long)starts.size() - 1;
  const long long start = std::max<long long>(b.NumberValue().AsLongLong(), 1) - 1;
  const long long n = std::max<long long>(c.NumberValue().AsLongLong(), 0);
  if (start >= count || n == 0) {
    SetText(unistring());
    return Error(0);
  }
  const long long end = std::min<long long>(start + n, count);
  SetText(unistring(t.substr(starts[size_t(start)], starts[size_t(end)] - starts[size_t(start)])));
  return Error(0);
}

namespace {

// The numbers among the arguments (empty values are left out).
std::vector<FixPt> DBDataArgNumbers(const std::vector<DBDataArg*>& args) {
  std::vector<FixPt> out;
  for (const DBDataArg* a : args)
    if (a && !a->IsEmptyValue()) out.push_back(a->NumberValue());
  return out;
}

}  // namespace

Error DBDataArg::Sum(DBExpressionEnv&, const std::vector<DBDataArg*>& args, bool&,
                     DBDataArg& result) {
  FixPt total(0, FixPt());
  for (const FixPt& n : DBDataArgNumbers(args)) total += n;
  result.SetNumber(total);
  return Error(0);
}
Error DBDataArg::Count(DBExpressionEnv&, const std::vector<DBDataArg*>& args, bool&,
                     DBDataArg& result) {
  result.SetValue(int(DBDataArgNumbers(args).size()));
  return Error(0);
}
Error DBDataArg::Average(DBExpressionEnv&, const std::vector<DBDataArg*>& args, bool&,
                     DBDataArg& result) {
  std::vector<FixPt> numbers = DBDataArgNumbers(args);
  if (numbers.empty()) {
    result.Clear();
    return Error(0);
  }
  FixPt total(0, FixPt());
  for (const FixPt& n : numbers) total += n;
  FixPt r(total.GetPrecision());
  total.Divide(FixPt(int(numbers.size()), FixPt()), r);
  result.SetNumber(r);
  return Error(0);
}
Error DBDataArg::Max(DBExpressionEnv&, const std::vector<DBDataArg*>& args, bool&,
                     DBDataArg& result) {
  std::vector<FixPt> numbers = DBDataArgNumbers(args);
  if (numbers.empty()) {
    result.Clear();
    return Error(0);
  }
  FixPt best = numbers[0];
  for (const FixPt& n : numbers)
    if (n > best) best = n;
  result.SetNumber(best);
  return Error(0);
}
Error DBDataArg::Min(DBExpressionEnv&, const std::vector<DBDataArg*>& args, bool&,
                     DBDataArg& result) {
  std::vector<FixPt> numbers = DBDataArgNumbers(args);
  if (numbers.empty()) {
    result.Clear();
    return Error(0);
  }
  FixPt best = numbers[0];
  for (const FixPt& n : numbers)
    if (n < best) best = n;
  result.SetNumber(best);
  return Error(0);
}

// ---------------------------------------------------------------------------
// Registration of the bodies above.

namespace {

const DBCalcDispatch::Entry kDBDataArgCoreEntries[] = {
    {34, &DBDataArg::True},
    {35, &DBDataArg::False},
    {36, &DBDataArg::ParagraphSign},
    {37, &DBDataArg::Add},
    {38, &DBDataArg::Subtract},
    {39, &DBDataArg::Multiply},
    {40, &DBDataArg::Divide},
    {41, &DBDataArg::Power},
    {42, &DBDataArg::Div},
    {43, &DBDataArg::Mod},
    {44, &DBDataArg::Negate},
    {45, &DBDataArg::Abs},
    {47, &DBDataArg::Int},
    {48, &DBDataArg::GetAsText},
    {49, &DBDataArg::Random},
    {51, &DBDataArg::Sign},
    {62, &DBDataArg::GetAsBoolean},
    {63, &DBDataArg::GetValue},
    {65, &DBDataArg::IsLessThan},
    {66, &DBDataArg::IsLessThanOrEql},
    {67, &DBDataArg::IsLessThanOrEql},
    {68, &DBDataArg::IsEqual},
    {69, &DBDataArg::IsNotEqual},
    {70, &DBDataArg::IsNotEqual},
    {71, &DBDataArg::IsGrtrThanOrEql},
    {72, &DBDataArg::IsGrtrThanOrEql},
    {73, &DBDataArg::IsGrtrThan},
    {78, &DBDataArg::IsEmpty},
    {80, &DBDataArg::Concat},
    {81, &DBDataArg::Exact},
    {82, &DBDataArg::Length},
    {84, &DBDataArg::Lower},
    {85, &DBDataArg::Upper},
    {87, &DBDataArg::Left},
    {88, &DBDataArg::Middle},
    {89, &DBDataArg::Right},
    {104, &DBDataArg::GetAsNumber},
    {110, &DBDataArg::ValueCount},
    {127, &DBDataArg::Average},
    {128, &DBDataArg::Count},
    {129, &DBDataArg::Max},
    {130, &DBDataArg::Min},
    {133, &DBDataArg::Sum},
    {151, &DBDataArg::Pi},
};
const DBCalcDispatch::Registrar sDBDataArgCoreRegistrar(kDBDataArgCoreEntries);

}  // namespace

}  // namespace Velmar

// Stored forms of value nodes.
#include "Velmar/DBEngine/Calc/DBDataArg.h"

#include "Velmar/DBEngine/Calc/Comparator.h"
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include <algorithm>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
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

uint16_t DBDataArg::GetCalcOpcode(int32_t kind) {
  switch (kind) {
    case 1: return kDBStringData;
    case 2: return kDBNumData;
    case 3: case 4: case 5: return 18;
    case 6: return 308;
    case 7: return kDBBoolData;
    default: return 2;
  }
}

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
  mDataType = other.mDataType;
  mContainer = other.mContainer;
}

void DBDataArg::SetContainer(const DBData& value) {
  auto copy = std::make_shared<DBData>(value);
  const Text& text = copy->GetAsText();
  unistring form;
  (void)text.GetBuffer().Get(form, 0, text.GetLength());
  mType = kText;
  mText = form;
  mContainer = std::move(copy);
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
      if (mDataType >= kDBDataType_Date && mDataType <= kDBDataType_TimeStamp && !mNumber.IsEmpty())
        return DateKindText();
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
// Operations (the other bodies live with their families, DBCalcFunctions*.cpp
// and Aggregator.cpp)

Error DBDataArg::Concat(const DBDataArg& b) { SetText(TextValue() + b.TextValue()); return Error(0); }
namespace {

// Texts compare grapheme by grapheme on their primary collation keys;
// numbers (and Booleans) as numbers.
bool DBDataArgIsNumeric(const DBDataArg& a, const DBDataArg& b) {
  auto numeric = [](const DBDataArg& v) {
    return v.GetValueType() == DBDataArg::kNumber || v.GetValueType() == DBDataArg::kBoolean;
  };
  return numeric(a) && numeric(b);
}

const International& DBDataArgCollation() { return Locale::FixedInternationals(Locale::kType_System); }

bool DBDataArgEqual(const DBDataArg& a, const DBDataArg& b) {
  if (DBDataArgIsNumeric(a, b)) return DBDataArgCompare(a, b) == 0;
  const unistring left = a.TextValue(), right = b.TextValue();
  EqualityComparator c(left, right, DBDataArgCollation());
  return c.Process();
}

bool DBDataArgLess(const DBDataArg& a, const DBDataArg& b) {
  if (DBDataArgIsNumeric(a, b)) return DBDataArgCompare(a, b) < 0;
  const unistring left = a.TextValue(), right = b.TextValue();
  LessThanComparator c(left, right, DBDataArgCollation());
  return c.Process();
}

bool DBDataArgLessOrEqual(const DBDataArg& a, const DBDataArg& b) {
  return DBDataArgLess(a, b) || DBDataArgEqual(a, b);
}

}  // namespace

Error DBDataArg::IsEqual(const DBDataArg& b) { SetValue(DBDataArgEqual(*this, b)); return Error(0); }
Error DBDataArg::IsNotEqual(const DBDataArg& b) { SetValue(!DBDataArgEqual(*this, b)); return Error(0); }
Error DBDataArg::IsLessThan(const DBDataArg& b) { SetValue(DBDataArgLess(*this, b)); return Error(0); }
Error DBDataArg::IsLessThanOrEql(const DBDataArg& b) { SetValue(DBDataArgLessOrEqual(*this, b)); return Error(0); }
Error DBDataArg::IsGrtrThan(const DBDataArg& b) { SetValue(!DBDataArgLessOrEqual(*this, b)); return Error(0); }
Error DBDataArg::IsGrtrThanOrEql(const DBDataArg& b) { SetValue(!DBDataArgLess(*this, b)); return Error(0); }

// ---------------------------------------------------------------------------
// Registration of the bodies above.

// The random generator's draw (the generator is DBCalc's).
Error DBDataArg::Random() {
  FixPt r(mNumber.GetPrecision());
  r = DBCalc::NextRandom();
  SetNumber(r);
  return Error(0);
}

namespace {

const DBCalcDispatch::Entry kDBDataArgCoreEntries[] = {
    {49, &DBDataArg::Random},
    {65, &DBDataArg::IsLessThan},
    {66, &DBDataArg::IsLessThanOrEql},
    {67, &DBDataArg::IsLessThanOrEql},
    {68, &DBDataArg::IsEqual},
    {69, &DBDataArg::IsNotEqual},
    {70, &DBDataArg::IsNotEqual},
    {71, &DBDataArg::IsGrtrThanOrEql},
    {72, &DBDataArg::IsGrtrThanOrEql},
    {73, &DBDataArg::IsGrtrThan},
    {80, &DBDataArg::Concat},
};
const DBCalcDispatch::Registrar sDBDataArgCoreRegistrar(kDBDataArgCoreEntries);

}  // namespace

}  // namespace Velmar

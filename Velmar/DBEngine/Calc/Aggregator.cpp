// The aggregators and the aggregate bodies of DBDataArg.
//
// Precision: sums and totals are kept with the result's precision (the
// precision in force when the solver made the result node); counts with
// 16 places; the variance family works with 4 further places and rounds
// back at the end.
#include "Velmar/DBEngine/Calc/Aggregator.h"

#include <memory>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBFieldIterator.h"
#include "Velmar/Support/Locale/International.h"

namespace Velmar {

Error Aggregator::Process(const std::vector<DBDataArg*>& args) {
  if (args.size() == 1 && (!args[0] || !args[0]->HasFieldSpec())) {
    // One argument stands for every repetition of a field; a plain value
    // is not one.
    return Error(102);
  }
  // A field argument contributes the value the evaluator read for it; the
  // walk over all its repetitions and related records joins with the
  // record cursors.
  for (const DBDataArg* arg : args) {
    if (!arg || arg->IsEmptyValue()) continue;
    DoRepetition(*arg);
  }
  return Error(0);
}

Error Aggregator::DoRepetition(DBCursor* cursor, const DBFieldSpec& spec, const DBField& field) {
  DBData value;
  Error e = cursor->GetData(value, spec, &field, 0, 0xFFFF);
  if (e.code == 0 && !value.IsEmpty()) {
    DBDataArg node(kDBStringData);
    node.SetValue(value);
    node.SetFieldSpec(spec);
    DoRepetition(node);
  }
  return e;
}

Error Aggregator::DoAllRepetitions(DBCursor* cursor, DBFieldSpec spec, const DBField& field) {
  DBFieldIterator repetitions;
  repetitions.Reset(cursor, spec, field);
  spec.SetRepetition(1);
  Error walk;
  if (repetitions.GetRepetition(spec, walk)) {
    const Error e = DoRepetition(cursor, spec, field);
    if (e.code == 7) return e;
  }
  if (walk.code) return walk;
  while (repetitions.GetNextRepetition(spec, walk)) {
    const Error e = DoRepetition(cursor, spec, field);
    if (e.code == 7) return e;
  }
  return walk;
}

Error Aggregator::Process(DBExpressionEnv& env, const std::vector<DBDataArg*>& args) {
  if (args.size() == 1 && args[0] && args[0]->HasFieldSpec() && env.mFileUser) {
    const DBFieldSpec& spec = args[0]->GetFieldSpec();
    const DBCursor* cursor = env.GetCursor(spec.GetTableKey());
    if (cursor && cursor->GetTableKey() == spec.GetTableKey()) {
      DBFieldCatalog* fields = const_cast<DBFileUser*>(env.mFileUser)->GetFieldCatalog(spec.GetTableKey());
      if (fields) {
        DBField field(fields, spec.GetFieldKey());
        if (field.Exists()) return DoAllRepetitions(const_cast<DBCursor*>(cursor), spec, field);
      }
    }
  }
  return Process(args);
}

void CountAggregator::DoRepetition(const DBDataArg& value) {
  if (value.GetDataType() == kDBDataType_Number) {
    DoRepetition(value.GetNumber());
    return;
  }
  DBDataArg copy(kDBNumData);
  copy.SetValue(value);
  copy.IsValid();
  if (!copy.GetBoolean() && !(copy.GetNumber() == 1)) return;
  mCount += FixPt(1, mCount);
  mFound = true;
}

void CountAggregator::DoRepetition(const FixPt& number) {
  if (!number.IsValid() || number.IsEmpty()) return;
  mCount += FixPt(1, mCount);
  mFound = true;
}

void SumAggregator::DoRepetition(const FixPt& number) {
  if (!IsUsableNumber(number)) return;
  mSum += number;
  mFound = true;
}

void AverageAggregator::DoRepetition(const FixPt& number) {
  if (!IsUsableNumber(number)) return;
  mSum += number;
  mCount += FixPt(1, mCount);
  mFound = true;
}

namespace {

bool AggregatorIsNumericKind(const DBDataArg& v) {
  const DBDataType t = v.GetDataType();
  return t == kDBDataType_Number || t == kDBDataType_Date || t == kDBDataType_Time ||
         t == kDBDataType_TimeStamp || t == kDBDataType_Boolean;
}

}  // namespace

bool MinAggregator::IsBetter(const DBDataArg& value) const {
  int c = 0;
  if (AggregatorIsNumericKind(mBest)) {
    const FixPt x = value.NumberValue(), y = mBest.NumberValue();
    if (!x.IsValid() || x.IsEmpty()) return false;
    c = x < y ? -1 : (y < x ? 1 : 0);
  } else {
    c = DBCalcFunctions::ValueLocale()->Compare(value.TextValue(), mBest.TextValue());
  }
  return mSign < 0 ? c < 0 : c > 0;
}

void MinAggregator::DoRepetition(const DBDataArg& value) {
  if (value.IsEmptyValue()) return;
  if (value.GetDataType() == kDBDataType_Number) {
    DoRepetition(value.GetNumber());
    return;
  }
  DBDataArg check(kDBNumData);
  check.SetValue(value);
  check.IsValid();
  if (!(check.GetNumber() == 1)) return;
  mFound = true;
  if (mFirst || IsBetter(value)) {
    mBest.SetValue(value);
    mFirst = false;
  }
}

void MinAggregator::DoRepetition(const FixPt& number) {
  if (!IsUsableNumber(number)) return;
  mFound = true;
  DBDataArg value(kDBNumData);
  value.SetNumber(number);
  if (mFirst || IsBetter(value)) {
    mBest.SetValue(value);
    mFirst = false;
  }
}

VarianceAggregator::VarianceAggregator(const FixPt& resultPrecision)
    : mCount(0, FixPt(FixPt::kMinPrecision)),
      mSum(resultPrecision.GetPrecision() + 4),
      mSumOfSquares(resultPrecision.GetPrecision() + 4) {}

void VarianceAggregator::DoRepetition(const FixPt& number) {
  if (!IsUsableNumber(number)) return;
  FixPt square(mSum.GetPrecision());
  number.Multiply(number, square);
  mSum += number;
  mSumOfSquares += square;
  mCount += FixPt(1, mCount);
  mFound = true;
}

int VarianceAggregator::DoVariance(FixPt& result) const {
  const int places = mSum.GetPrecision();
  FixPt n1(0, mCount), a(places), c(places), nn(places), sumSquared(places);
  mCount.Subtract(FixPt(1, mCount), n1);
  if (int rc = mSumOfSquares.Divide(n1, a)) return rc;
  mSum.Multiply(mSum, sumSquared);
  mCount.Multiply(n1, nn);
  if (int rc = sumSquared.Divide(nn, c)) return rc;
  FixPt v(places);
  a.Subtract(c, v);
  result = v;
  return 0;
}

int VarianceAggregator::DoVarianceP(FixPt& result) const {
  const int places = mSum.GetPrecision();
  FixPt a(places), m(places), m2(places);
  if (int rc = mSumOfSquares.Divide(mCount, a)) return rc;
  if (int rc = mSum.Divide(mCount, m)) return rc;
  m.Multiply(m, m2);
  FixPt v(places);
  a.Subtract(m2, v);
  result = v;
  return 0;
}

void ListAggregator::DoRepetition(const DBDataArg& value) {
  if (!mText.empty()) mText.push_back(u'\r');
  mText += value.TextValue();
  mFound = true;
}

NpvAggregator::NpvAggregator(const FixPt& rate, const FixPt& resultPrecision)
    : mCount(0, FixPt(FixPt::kMinPrecision)),
      mBase(0, resultPrecision),
      mResultPrecision(0, resultPrecision),
      mTotal(0, FixPt(FixPt::kMinPrecision)) {
  FixPt one(1, resultPrecision);
  if (rate.IsEmpty())
    mBase = one;
  else
    one.Add(rate, mBase);
}

void NpvAggregator::DoRepetition(const DBDataArg& value) {
  if (value.IsEmptyValue()) return;
  DoRepetition(value.NumberValue());
}

void NpvAggregator::DoRepetition(const FixPt& number) {
  if (number.IsEmpty() || number.GetStatus() == FixPt::kParseNoDigits) return;
  mCount += FixPt(1, mCount);
  mFound = true;
  if (!number.IsValid()) {
    mTotal.SetInvalid();
    return;
  }
  FixPt power(0, mResultPrecision), term(0, mResultPrecision);
  int rc = mBase.Power(mCount, power);
  if (rc == 0) rc = number.Divide(power, term);
  if (rc != 0) {
    if (mError == 0) mError = rc;
    return;
  }
  mTotal += term;
}

// ---------------------------------------------------------------------------
// The aggregate bodies

namespace {

FixPt AggregatorEmptyNumber(const FixPt& like) {
  FixPt n(0, like);
  n.SetEmpty(true);
  return n;
}

}  // namespace

Error DBDataArg::Sum(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  const FixPt precision = result.GetNumber();
  SumAggregator agg(precision);
  const Error e = agg.Process(env, args);
  found = agg.Found();
  if (e.code) {
    result.SetToNaN();
    return e;
  }
  result.SetNumber(found ? agg.GetSum() : AggregatorEmptyNumber(precision));
  return Error(0);
}

Error DBDataArg::Count(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  CountAggregator agg;
  const Error e = agg.Process(env, args);
  found = agg.Found();
  if (e.code) {
    result.SetToNaN();
    return e;
  }
  result.SetNumber(agg.GetCount());
  return Error(0);
}

Error DBDataArg::Average(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  const FixPt precision = result.GetNumber();
  AverageAggregator agg(precision);
  const Error e = agg.Process(env, args);
  found = agg.Found();
  if (e.code || agg.GetCount().Sign() <= 0 || !found) {
    result.SetNumber(AggregatorEmptyNumber(precision));
    return e;
  }
  FixPt r(0, precision);
  const int rc = agg.GetSum().Divide(agg.GetCount(), r);
  if (rc != 0) {
    result.SetToNaN();
    return Error(rc);
  }
  result.SetNumber(r);
  return Error(0);
}

namespace {

Error AggregatorMinMax(DBExpressionEnv& env, MinAggregator& agg, const std::vector<DBDataArg*>& args, bool& found, DBDataArg& result) {
  const Error e = agg.Process(env, args);
  found = agg.Found();
  if (e.code) {
    result.SetToNaN();
    return e;
  }
  if (found) result.SetValue(agg.GetBest());
  return Error(0);
}

enum AggregatorVarianceKind { kAggregatorStdev, kAggregatorStdevp, kAggregatorVariance, kAggregatorVarianceP };

Error AggregatorVarianceFamily(DBExpressionEnv& env, AggregatorVarianceKind kind, const std::vector<DBDataArg*>& args, bool& found,
                               DBDataArg& result) {
  const FixPt precision = result.GetNumber();
  VarianceAggregator agg(precision);
  const Error e = agg.Process(env, args);
  found = agg.Found();
  if (e.code) return e;
  const FixPt& n = agg.GetCount();
  if (n.Sign() <= 0) return Error(0);
  const bool sample = kind == kAggregatorStdev || kind == kAggregatorVariance;
  if (n == 1) {
    if (sample) {
      result.SetToNaN();
      return Error(15);
    }
    result.SetNumber(FixPt(0, precision));
    return Error(0);
  }
  FixPt variance(precision.GetPrecision() + 4);
  int rc = sample ? agg.DoVariance(variance) : agg.DoVarianceP(variance);
  if (rc == 0) {
    variance.Round(precision.GetPrecision() + 4);
    if (variance.Sign() < 0) rc = 14;
  }
  if (rc != 0) {
    result.SetToNaN();
    return Error(rc);
  }
  FixPt r(0, precision);
  if (kind == kAggregatorVariance || kind == kAggregatorVarianceP) {
    r = variance;
    r.SetPrecision(precision.GetPrecision());
  } else {
    FixPt half(FixPt::kMinPrecision);
    half.Set(u"0.5", 3, u'.', 0);
    rc = variance.Power(half, r);
    if (rc != 0) {
      result.SetToNaN();
      return Error(rc);
    }
  }
  result.SetNumber(r);
  return Error(0);
}

}  // namespace

Error DBDataArg::Max(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  MaxAggregator agg;
  return AggregatorMinMax(env, agg, args, found, result);
}

Error DBDataArg::Min(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  MinAggregator agg;
  return AggregatorMinMax(env, agg, args, found, result);
}

Error DBDataArg::Stdev(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  return AggregatorVarianceFamily(env, kAggregatorStdev, args, found, result);
}
Error DBDataArg::Stdevp(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  return AggregatorVarianceFamily(env, kAggregatorStdevp, args, found, result);
}
Error DBDataArg::Variance(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  return AggregatorVarianceFamily(env, kAggregatorVariance, args, found, result);
}
Error DBDataArg::VarianceP(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  return AggregatorVarianceFamily(env, kAggregatorVarianceP, args, found, result);
}

Error DBDataArg::AggregateList(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& found,
                       DBDataArg& result) {
  ListAggregator agg;
  const Error e = agg.Process(env, args);
  found = agg.Found();
  if (e.code) {
    result.SetToNaN();
    return e;
  }
  result.SetText(found ? agg.GetText() : unistring());
  return Error(0);
}

Error DBDataArg::Npv(DBExpressionEnv& env, const DBDataArg& rate, bool& found) {
  // The payments are the repetitions of the field this node was read
  // from, in order; a node that was not read from a field is the one
  // payment.
  found = false;
  if (rate.IsQuestion()) {
    SetToNaN();
    return Error(0);
  }
  const FixPt precision = mType == kNumber && mNumber.IsValid() ? mNumber : FixPt();
  NpvAggregator agg(rate.IsEmptyValue() ? AggregatorEmptyNumber(precision) : rate.NumberValue(), precision);
  if (HasFieldSpec()) {
    const std::vector<DBDataArg*> field{this};
    (void)agg.Process(env, field);
  } else {
    agg.DoRepetition(*this);
  }
  found = agg.Found();
  if (agg.GetError() != 0) {
    SetToNaN();
    return Error(0);
  }
  SetNumber(agg.GetTotal());
  return Error(0);
}

namespace {

const DBCalcDispatch::Entry kAggregatorEntries[] = {
    {127, &DBDataArg::Average},   {128, &DBDataArg::Count},    {129, &DBDataArg::Max},
    {130, &DBDataArg::Min},       {131, &DBDataArg::Stdev},    {132, &DBDataArg::Stdevp},
    {133, &DBDataArg::Sum},       {135, &DBDataArg::AggregateList}, {141, &DBDataArg::Npv},
    {160, &DBDataArg::Variance},  {161, &DBDataArg::VarianceP},
};
const DBCalcDispatch::Registrar sAggregatorRegistrar(kAggregatorEntries);

}  // namespace

}  // namespace Velmar

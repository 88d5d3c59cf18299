// Velmar::Aggregator and its family: the walkers behind the aggregate
// functions (Sum, Count, Average, Min, Max, the variances and standard
// deviations, List and NPV).
//
// Each aggregate body owns one aggregator for the length of one call,
// feeds it every value of its arguments (Process) and turns its state
// into the result.  A value goes to DoRepetition(value); the base passes
// its number on to DoRepetition(number), which each kind implements.
// Every value taken sets the found flag, which the body hands back to the
// solver.
//
// Values come from value nodes, or, for a single field argument of the
// context's table occurrence, from every repetition of that field in the
// context's record, read through its cursor (DoAllRepetitions).  Fields of
// other table occurrences (every related record, summary totals) need
// related sets; until they come, such an argument contributes the value the
// evaluator read for it.
//
// Not thread-safe; one aggregator belongs to one call.
#pragma once

#include <vector>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBCursor;
class DBExpressionEnv;
class DBField;
class DBFieldSpec;

class Aggregator {
 public:
  Aggregator() = default;
  virtual ~Aggregator() = default;
  Aggregator(const Aggregator&) = delete;
  Aggregator& operator=(const Aggregator&) = delete;

  // Takes one non-empty value.
  virtual void DoRepetition(const DBDataArg& value) { DoRepetition(value.NumberValue()); }
  virtual void DoRepetition(const FixPt& number) = 0;
  // Whether a field's total can come from the summary machinery.
  virtual bool CanAutoSum() const { return false; }

  // Reads the field at `spec`'s repetition through `cursor` (no style runs)
  // and takes the value unless it is empty; the read's error.
  virtual Error DoRepetition(DBCursor* cursor, const DBFieldSpec& spec, const DBField& field);
  // Takes every repetition of the field in the cursor's record that holds
  // a value (every repetition up to the maximum for an unstored field).
  // An error 7 (out of stack) of a read stops the walk and is returned;
  // other read errors are passed over; an error of the walk itself ends it
  // and is returned.
  Error DoAllRepetitions(DBCursor* cursor, DBFieldSpec spec, const DBField& field);

  // Feeds every argument that is a value node and not empty.  A single
  // argument must have been read from a field: one that was not is
  // refused with 102.
  Error Process(const std::vector<DBDataArg*>& args);
  // As above; a single field argument of a table occurrence that `env` has
  // a cursor for stands for all of the field's repetitions in that record.
  Error Process(DBExpressionEnv& env, const std::vector<DBDataArg*>& args);
  bool Found() const { return mFound; }

 protected:
  // Takes a number unless it is empty or not a clean number (parse state
  // above 2); true when taken.
  static bool IsUsableNumber(const FixPt& number) {
    return !number.IsEmpty() && number.GetStatus() <= FixPt::kParseWithExtra && number.IsValid();
  }
  bool mFound = false;
};

class CountAggregator : public Aggregator {
 public:
  CountAggregator() : mCount(0, FixPt(FixPt::kMinPrecision)) {}
  void DoRepetition(const DBDataArg& value) override;
  void DoRepetition(const FixPt& number) override;
  bool CanAutoSum() const override { return true; }
  const FixPt& GetCount() const { return mCount; }

 private:
  FixPt mCount;
};

class SumAggregator : public Aggregator {
 public:
  explicit SumAggregator(const FixPt& resultPrecision) : mSum(0, resultPrecision) {}
  void DoRepetition(const FixPt& number) override;
  bool CanAutoSum() const override { return true; }
  const FixPt& GetSum() const { return mSum; }

 private:
  FixPt mSum;
};

class AverageAggregator : public Aggregator {
 public:
  explicit AverageAggregator(const FixPt& resultPrecision)
      : mCount(0, FixPt(FixPt::kMinPrecision)), mSum(0, resultPrecision) {}
  void DoRepetition(const FixPt& number) override;
  bool CanAutoSum() const override { return true; }
  const FixPt& GetCount() const { return mCount; }
  const FixPt& GetSum() const { return mSum; }

 private:
  FixPt mCount;
  FixPt mSum;
};

// Min (sign -1) and Max (sign 1): the best value so far, with its type.
class MinAggregator : public Aggregator {
 public:
  MinAggregator() : MinAggregator(-1) {}
  void DoRepetition(const DBDataArg& value) override;
  void DoRepetition(const FixPt& number) override;
  bool CanAutoSum() const override { return true; }
  const DBDataArg& GetBest() const { return mBest; }

 protected:
  explicit MinAggregator(int sign) : mSign(sign), mBest(kDBNumData) {}
  bool IsBetter(const DBDataArg& value) const;

 private:
  int mSign;
  bool mFirst = true;
  DBDataArg mBest;
};

class MaxAggregator : public MinAggregator {
 public:
  MaxAggregator() : MinAggregator(1) {}
};

class VarianceAggregator : public Aggregator {
 public:
  // The working numbers have the result precision plus 4 places.
  explicit VarianceAggregator(const FixPt& resultPrecision);
  void DoRepetition(const FixPt& number) override;
  // The sample variance (n - 1 in the denominator) and the population
  // variance into `result`; 15 for the sample form of one value, 14 for a
  // negative variance.  Call with at least one value taken.
  int DoVariance(FixPt& result) const;
  int DoVarianceP(FixPt& result) const;
  const FixPt& GetCount() const { return mCount; }

 private:
  FixPt mCount;
  FixPt mSum;
  FixPt mSumOfSquares;
};

class ListAggregator : public Aggregator {
 public:
  void DoRepetition(const DBDataArg& value) override;
  void DoRepetition(const FixPt&) override {}
  const unistring& GetText() const { return mText; }

 private:
  unistring mText;
};

// Net present value: each payment divided by (1 + rate)^i, i counting the
// payments from 1.
class NpvAggregator : public Aggregator {
 public:
  NpvAggregator(const FixPt& rate, const FixPt& resultPrecision);
  void DoRepetition(const DBDataArg& value) override;
  void DoRepetition(const FixPt& number) override;
  const FixPt& GetTotal() const { return mTotal; }
  int GetError() const { return mError; }

 private:
  FixPt mCount;
  FixPt mBase;
  FixPt mResultPrecision;
  FixPt mTotal;
  int mError = 0;
};

}  // namespace Velmar

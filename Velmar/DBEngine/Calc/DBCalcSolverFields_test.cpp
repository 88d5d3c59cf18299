// Tests of field values in evaluation: reads through the context's cursor
// (counted, so short circuits show), repetitions, the finishing rule for
// empty fields, fields used by reference, Extend and GetRepetition, Self,
// and Evaluate in the running context.
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBCalcSolverFields_test {
namespace {

// A record of table occurrence 1: values by (field, repetition); every
// read is counted.
class FakeCursor : public DBCursor {
 public:
  FakeCursor() : mTable(uint64_t(1)) {}
  const HBAbstractKey& GetTableKey() const override { return mTable; }
  Error GetData(DBData& value, const DBFieldSpec& spec, const DBField*, uint16_t,
                uint16_t) override {
    ++reads;
    HBSerialKey<5> field(spec.GetFieldKey());
    uint64_t id = 0;
    for (uint64_t f = 1; f < 10; ++f)
      if (field == HBSerialKey<5>(f)) id = f;
    auto it = values.find({id, spec.GetRepetition()});
    if (id == 9) return Error(102);  // field 9: gone from the table
    const std::string text = it == values.end() ? std::string() : it->second;
    return value.SetAsText(unistring(text.begin(), text.end()), Locale(), kDBDataType_Text);
  }
  std::map<std::pair<uint64_t, int16_t>, std::string> values;
  int reads = 0;

 private:
  HBSerialKey<5> mTable;
};

DBCalc* Num(int n) { return new DBConstantArg(FixPt(n, FixPt())); }
DBFieldRefArg* Field(uint64_t field, uint16_t repetition = 1) {
  return new DBFieldRefArg(HBSerialKey<5>(uint64_t(1)), HBSerialKey<5>(field), repetition, 0);
}

class FieldsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DBCalcScan::Setup();
    mUser = DBFileUser::Create(&mSession, nullptr, nullptr);
    mCursor.values = {{{1, 1}, "4"}, {{1, 2}, "6"}, {{2, 1}, "abc"}, {{3, 1}, ""}};
  }
  void TearDown() override { DBCalcScan::UnSetup(); }

  struct Outcome {
    int code;
    std::string value;
  };
  Outcome Solve(DBCalc* raw, uint16_t repetition = 1, bool evaluateIfAllEmpty = true,
                uint32_t level = 1) {
    std::unique_ptr<DBCalc> tree(raw);
    DBCalc* optimized = tree->Optimize(level);
    if (optimized != tree.get()) tree.reset(optimized);
    StringSwapStream out;
    EXPECT_EQ(tree->WriteAsPolish(out).code, 0);
    const std::string bytes = out.str();
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBBindingEnv env;
    DBCalcSolver solver;
    solver.Setup(mUser.get(), HBSerialKey<5>(uint64_t(1)), &mCursor, nullptr);
    solver.mRepetitionNumber = repetition;
    solver.mStream = &in;
    solver.mBindingEnv = &env;
    solver.mEvaluateIfAllEmpty = evaluateIfAllEmpty;
    DBConstantArg result(unistring(u"untouched"));
    Error e = solver.SolvePolish(result, 0xFFFF);
    unistring text = result.TextValue();
    return Outcome{e.code, std::string(text.begin(), text.end())};
  }

  DBSession mSession;
  std::shared_ptr<DBFileUser> mUser;
  FakeCursor mCursor;
};

TEST_F(FieldsFixture, FieldsAreReadThroughTheCursor) {
  Outcome o = Solve(new DBOperation(kDBAddOp, Field(1), Num(1)));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value, "5");
  EXPECT_EQ(mCursor.reads, 1);
  // A repeating calculation reads the repetition it evaluates.
  o = Solve(new DBOperation(kDBAddOp, Field(1), Num(1)), 2);
  EXPECT_EQ(o.value, "7");
  // A read error is the evaluation's error.
  o = Solve(new DBOperation(kDBConcatOp, Field(9), Field(2)));
  EXPECT_EQ(o.code, 102);
}

TEST_F(FieldsFixture, TableContextOfTheCalculation) {
  StringSwapStream out;
  std::unique_ptr<DBCalc> tree(Num(3));
  ASSERT_EQ(tree->WriteAsPolish(out).code, 0);
  const std::string bytes = out.str();
  DBConstantArg result(unistring(u""));
  {
    // Without a table context the solver takes the cursor's occurrence.
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBCalcSolver solver(mUser.get());
    solver.Setup(mUser.get(), HBSerialKey<5>(), &mCursor, nullptr);
    solver.Reset(HBSerialKey<5>(), &in);
    EXPECT_FALSE(solver.mHasTableContext);
    EXPECT_EQ(solver.SolvePolish(result, 0xFFFF).code, 0);
    EXPECT_EQ(solver.mTableKey, HBSerialKey<5>(uint64_t(1)));
    EXPECT_EQ(solver.mSelfEvaluator.mAliasFileUser, nullptr);
  }
  {
    // A calculation of occurrence 4 on a record of occurrence 1: Self
    // keeps reading in the cursor's occurrence.
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBCalcSolver solver(mUser.get(), HBSerialKey<5>(uint64_t(4)), &in);
    solver.mCursor = &mCursor;
    EXPECT_TRUE(solver.mHasTableContext);
    EXPECT_EQ(solver.SolvePolish(result, 0xFFFF).code, 0);
    EXPECT_EQ(result.TextValue(), u"3");
    EXPECT_EQ(solver.mTableKey, HBSerialKey<5>(uint64_t(4)));
    EXPECT_EQ(solver.mSelfEvaluator.mAliasTable, HBSerialKey<5>(uint64_t(1)));
    EXPECT_EQ(mCursor.GetTableKey(), HBSerialKey<5>(uint64_t(1)));
  }
}

TEST_F(FieldsFixture, ShortCircuitsLeaveFieldsUnread) {
  mCursor.reads = 0;
  Solve(new DBOperation(31, Num(0), Field(1)));  // 0 and f
  EXPECT_EQ(mCursor.reads, 0);
  Solve(new DBIf(Num(1), Field(1), Field(2)));
  EXPECT_EQ(mCursor.reads, 1);
  mCursor.reads = 0;
  auto* choose = new DBChoose(Num(1), 3);
  choose->AddResult(Field(1));
  choose->AddResult(Field(2));
  choose->AddResult(Field(3));
  EXPECT_EQ(Solve(choose).value, "abc");
  EXPECT_EQ(mCursor.reads, 1);
}

TEST_F(FieldsFixture, FinishingRuleForEmptyFields) {
  // Every field read was empty: the result is empty unless the formula
  // always evaluates.
  EXPECT_EQ(Solve(new DBOperation(kDBAddOp, Field(3), Num(1)), 1, false).value, "");
  EXPECT_EQ(Solve(new DBOperation(kDBAddOp, Field(3), Num(1)), 1, true).value, "1");
  // IsEmpty of an empty field counts as a value.
  EXPECT_EQ(Solve(new DBOperation(78, Field(3)), 1, false).value, "1");
}

TEST_F(FieldsFixture, RecordContextFunctions) {
  mCursor.reads = 0;
  // Extend reads repetition 1 in any repetition of the calculation.
  EXPECT_EQ(Solve(new DBOperation(136, Field(1)), 2, true, 1).value, "4");
  // GetRepetition reads the given repetition of the field it was given.
  EXPECT_EQ(Solve(new DBOperation(137, Field(1), Num(2))).value, "6");
  Outcome o = Solve(new DBOperation(137, Field(1), Num(0)));
  EXPECT_EQ(o.code, 14);
  EXPECT_EQ(o.value, "?");
  // A value that was not read from a field: 102, left as it was.
  o = Solve(new DBOperation(137, Num(5), Num(2)));
  EXPECT_EQ(o.code, 102);
  EXPECT_EQ(o.value, "5");
}

TEST_F(FieldsFixture, PartialEvaluationReadsTheCurrentRecord) {
  // a = 4 and the field of another table occurrence stays a reference.
  auto* other = new DBFieldRefArg(HBSerialKey<5>(uint64_t(2)), HBSerialKey<5>(uint64_t(1)), 1, 0);
  std::unique_ptr<DBCalc> tree(new DBOperation(31, new DBOperation(kDBIsEqualOp, Field(1), Num(4)),
                                               new DBOperation(kDBIsEqualOp, other, Num(1))));
  mCursor.reads = 0;
  EXPECT_EQ(tree->PartialEvaluate(mUser.get(), &mCursor, 1, HBSerialKey<5>(uint64_t(2)),
                                  HBSerialKey<5>(uint64_t(1))),
            tree.get());
  EXPECT_EQ(mCursor.reads, 1);
  auto* left = static_cast<DBOperation*>(static_cast<DBOperation*>(tree.get())->GetOperand(0));
  auto* constant = dynamic_cast<DBDataArg*>(left->GetOperand(0));
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->TextValue(), u"4");
  EXPECT_FALSE(tree->IsClientOnlyFilter());
}

TEST_F(FieldsFixture, SelfAndEvaluateInContext) {
  // Self is the field whose calculation is evaluated, read on first use.
  DBExpressionEnv env(mUser.get(), HBSerialKey<5>(uint64_t(1)));
  env.mCursor = &mCursor;
  DBFieldSpec spec(HBSerialKey<5>(uint64_t(1)), HBSerialKey<5>(uint64_t(2)), 1);
  DBSelfEvaluator& self = env.mSelfEvaluator;
  Error error;
  EXPECT_EQ(self.GetSelfData(env, error), nullptr);  // nothing recorded
  DBConstantArg given(unistring(u"given"));
  self.Set(&given, &spec, nullptr);
  DBDataArg* value = self.GetSelfData(env, error);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->TextValue(), u"given");
  EXPECT_TRUE(value->GetFieldSpec() == spec);

  // Text that does not parse: its error with an empty span, and "?".
  DBConstantArg bad(unistring(u"1 +"));
  DBConstantArg result(unistring{});
  Error e = bad.Evaluate(env, result, false, false);
  EXPECT_NE(e.code, 0);
  DBScanError scan;
  if (scan.Retrieve(e)) {
    EXPECT_EQ(scan.GetStart(), 0u);
    EXPECT_EQ(scan.GetLength(), 0u);
  }
  EXPECT_EQ(result.TextValue(), u"?");
  DBConstantArg good(unistring(u"2 * 21"));
  EXPECT_EQ(good.Evaluate(env, result, false, false).code, 0);
  EXPECT_EQ(result.TextValue(), u"42");
}

}  // namespace
}  // namespace DBCalcSolverFields_test
}  // namespace Velmar

// Tests of the built-in function dispatch: the registered bodies agree
// with the argument kinds of their ids, and the evaluator's handling of
// operands that are missing, unsuitable or not read from a field.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBCalcDispatch_test {
namespace {

DBCalc* Num(int n) { return new DBConstantArg(FixPt(n, FixPt())); }
DBCalc* Text(const char16_t* t) { return new DBConstantArg(unistring(t)); }

struct Outcome {
  int code;
  std::string value;
};

Outcome Solve(DBCalc* raw) {
  std::unique_ptr<DBCalc> tree(raw);
  StringSwapStream out;
  EXPECT_EQ(tree->WriteAsPolish(out).code, 0);
  const std::string bytes = out.str();
  BufferSwapIStream in(bytes.data(), bytes.size());
  DBBindingEnv env;
  DBCalcSolver solver;
  solver.mStream = &in;
  solver.mBindingEnv = &env;
  DBConstantArg result(unistring(u"untouched"));
  Error e = solver.SolvePolish(result, 0xFFFF);
  unistring text = result.TextValue();
  return Outcome{e.code, std::string(text.begin(), text.end())};
}

bool FormFitsKind(DBCalcDispatch::Form form, uint16_t kind) {
  using D = DBCalcDispatch;
  switch (kind) {
    case 0:
    case 1: return form == D::kOp || form == D::kOpEnv;
    case 2: return form == D::kOpEnvFlag;
    case 3: return form == D::kOp1 || form == D::kOpEnv1;
    case 4: return form == D::kOpEnv1Flag || form == D::kOpEnv1FlagBin;
    case 5: return form == D::kOp2 || form == D::kOpEnv2;
    case 6: return form == D::kOp3 || form == D::kOpEnv3;
    case 7: return form == D::kAggregate || form == D::kVarArgs;
    default: return false;
  }
}

TEST(DBCalcDispatchTable, EveryBodyIsRegisteredOnceWithTheFormOfItsKind) {
  EXPECT_TRUE(DBCalcDispatch::GetDuplicateIds().empty());
  const std::vector<uint16_t> ids = DBCalcDispatch::GetRegisteredIds();
  ASSERT_FALSE(ids.empty());
  for (uint16_t id : ids) {
    const DBCalcDispatch::Entry* entry = DBCalcDispatch::Find(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, id);
    const uint16_t kind = DBCalcSolver::GetNumberOfArgs(id);
    EXPECT_TRUE(FormFitsKind(entry->form, kind)) << "id " << id << " kind " << kind;
    // Aggregates finish through the aggregate step, the other variable-
    // argument functions through their own.
    if (kind == 7) {
      const bool aggregate = DBCalcSolver::GetSolveOpcode(id) == kDBSolveAggregateOp;
      EXPECT_EQ(entry->form == DBCalcDispatch::kAggregate, aggregate) << "id " << id;
    }
  }
  // The literals and the short-circuit operators never reach the table.
  for (uint16_t id : {16, 17, 19, 30, 31, 32, 33, 75, 76, 77})
    EXPECT_EQ(DBCalcDispatch::Find(id), nullptr) << id;
  EXPECT_EQ(DBCalcDispatch::Find(65535), nullptr);
}

TEST(DBCalcDispatchSolve, OperandsThatAreMissingOrNotFromAField) {
  // A list is no value node: the addition reports -1 and pushes nothing,
  // so the formula has no result.
  auto* list = new DBListArg();
  list->AddItem(Num(1));
  Outcome o = Solve(new DBOperation(kDBAddOp, Num(1), list));
  EXPECT_EQ(o.code, -1);
  EXPECT_EQ(o.value, "?");
  // Last needs a value read from a field: 102 and "?".
  o = Solve(new DBOperation(138, Num(5)));
  EXPECT_EQ(o.code, 102);
  EXPECT_EQ(o.value, "?");
  // GetRepetition reports 102 and leaves the value as it was.
  o = Solve(new DBOperation(137, Num(5), Num(2)));
  EXPECT_EQ(o.code, 102);
  EXPECT_EQ(o.value, "5");
}

TEST(DBCalcDispatchSolve, BothWrittenFormsOfAComparisonAgree) {
  const struct {
    uint16_t a, b;
  } pairs[] = {{66, 67}, {69, 70}, {71, 72}};
  DBCalc* (*values[])() = {
      [] { return Num(1); }, [] { return Num(2); }, [] { return Text(u"a"); },
      [] { return Text(u"B"); }, [] { return Text(u""); },
  };
  for (const auto& pair : pairs) {
    for (auto x : values) {
      for (auto y : values) {
        Outcome first = Solve(new DBOperation(pair.a, x(), y()));
        Outcome second = Solve(new DBOperation(pair.b, x(), y()));
        EXPECT_EQ(first.code, 0);
        EXPECT_EQ(first.value, second.value) << pair.a;
      }
    }
  }
}

TEST(DBCalcDispatchSolve, PrecisionInForceReachesBodies) {
  // SetPrecision ( Pi ; 30 ): a body without operands computes with the
  // precision in force.
  Outcome o = Solve(new DBOperation(61, new DBOperation(151), Num(30)));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value, "3.14159265358979323846264338328");  // 30 digits
  o = Solve(new DBOperation(151));
  EXPECT_EQ(o.value.size(), std::string("3.1415926535897932").size()) << o.value;
}

}  // namespace
}  // namespace DBCalcDispatch_test
}  // namespace Velmar

// Tests of the tree services of calculation-tree nodes: visiting order and
// its controls, field enumeration, equality and deep copies, optimisation
// (tail calls, fields used by reference), client-only answers, deep trees,
// the writer's refusals and the random generator.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBOperation_test {
namespace {

using Tree = std::unique_ptr<DBCalc>;

DBCalc* Num(int n) { return new DBConstantArg(FixPt(n, FixPt())); }
DBCalc* Text(const char16_t* t) { return new DBConstantArg(unistring(t)); }
DBFieldRefArg* Field(uint64_t table, uint64_t field, uint16_t repetition = 1) {
  return new DBFieldRefArg(HBSerialKey<5>(table), HBSerialKey<5>(field), repetition, 0);
}
DBFunctionCall* Call(uint64_t key, DBCalc* arg) {
  auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(key)), false);
  call->AddArg(arg);
  return call;
}

class Recorder : public DBCalc::ForeachFunction {
 public:
  void operator()(const DBCalc& node) override {
    seen.push_back(node.GetOpcode());
    if (stopAt && node.GetOpcode() == stopAt) mStop = true;
  }
  std::vector<uint16_t> seen;
  uint16_t stopAt = 0;
};

// If ( a = 1 ; Case ( b ; "x" ; "y" ) ; a + 2 ), fields a (1|1), b (1|2).
Tree Sample() {
  auto* kase = new DBCase(2);
  kase->AddCase(Field(1, 2), Text(u"x"));
  kase->AddCase(new DBConstantArg(true), Text(u"y"));
  return Tree(new DBIf(new DBOperation(kDBIsEqualOp, Field(1, 1), Num(1)), kase,
                       new DBOperation(kDBAddOp, Field(1, 1), Num(2))));
}

TEST(DBCalcVisit, PreOrderWithFilterIgnoreAndStop) {
  Tree tree = Sample();
  Recorder all;
  tree->ForEach(all);
  EXPECT_EQ(all.seen, (std::vector<uint16_t>{75, 68, 22, 16, 76, 22, 19, 17, 19, 37, 22, 16}));

  Recorder none;
  tree->ForEach(std::vector<uint16_t>{}, none);
  EXPECT_TRUE(none.seen.empty());

  Recorder fields;
  tree->ForEach(std::vector<uint16_t>{22, 23}, fields);
  EXPECT_EQ(fields.seen.size(), 3u);

  // An ignored node is skipped with its subtree once; the entry is used up.
  Recorder ignoring;
  auto* root = static_cast<DBIf*>(tree.get());
  ignoring.Ignore(root->GetThen());
  tree->ForEach(ignoring);
  EXPECT_EQ(ignoring.seen, (std::vector<uint16_t>{75, 68, 22, 16, 37, 22, 16}));
  ignoring.seen.clear();
  tree->ForEach(ignoring);
  EXPECT_EQ(ignoring.seen.size(), 12u);

  // Stopping at the Case leaves its children and later siblings unvisited.
  Recorder stopping;
  stopping.stopAt = 76;
  tree->ForEach(stopping);
  EXPECT_EQ(stopping.seen, (std::vector<uint16_t>{75, 68, 22, 16, 76}));
}

TEST(DBCalcVisit, GetAllFieldsKeepsEachSpecOnce) {
  Tree tree = Sample();
  DBUniqueFieldSpecList list;
  list.Add(DBFieldSpec(HBSerialKey<5>(uint64_t(9)), HBSerialKey<5>(uint64_t(9)), 1));  // emptied
  tree->GetAllFields(list);
  EXPECT_EQ(list.GetList().size(), 2u);
  Tree reps(new DBOperation(kDBAddOp, Field(1, 1, 1), Field(1, 1, 2)));
  reps->GetAllFields(list);
  EXPECT_EQ(list.GetList().size(), 2u);
}

TEST(DBCalcCopy, CopiesAreEqualAndIndependent) {
  Tree tree = Sample();
  Tree copy(tree->DeepCopy());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(*copy == *tree);
  Tree other(new DBIf(new DBOperation(kDBIsEqualOp, Field(1, 1), Num(1)), Text(u"x"), Num(3)));
  EXPECT_FALSE(*other == *tree);
  tree.reset();  // the copy owns its own nodes
  Recorder all;
  copy->ForEach(all);
  EXPECT_EQ(all.seen.size(), 12u);

  // Nodes with their own fields.
  const auto equalCopy = [](DBCalc* raw) {
    Tree node(raw);
    Tree c(node->DeepCopy());
    return c && *c == *node;
  };
  EXPECT_TRUE(equalCopy(new DBScopedVar(u"$$x")));
  EXPECT_TRUE(equalCopy(new DBVar(3)));
  EXPECT_TRUE(equalCopy(new DBGetFunction(1017)));
  EXPECT_TRUE(equalCopy(new DBSymbolArg(u"name", true)));
  auto* loop = new DBLoop();
  loop->AddVar(Num(0));
  loop->SetLogicOffset();
  loop->SetBody(new DBOperation(kDBIsLessThanOp, new DBVar(0), Num(3)));
  loop->AddVar(new DBOperation(kDBAddOp, new DBVar(0), Num(1)));
  loop->SetResult(new DBVar(0));
  EXPECT_TRUE(equalCopy(loop));
  auto* plugin = new DBPluginFunction(new DBPluginOpcodeArg(DBPluginOpcode(QuadChar("abcd"), 4)));
  plugin->AddArg(Num(1));
  EXPECT_TRUE(equalCopy(plugin));
  // An absent plug-in argument is copied as absent, and an absent pair
  // compares unequal.
  auto* gap = new DBPluginFunction(new DBPluginOpcodeArg(DBPluginOpcode(QuadChar("abcd"), 4)));
  gap->AddArg(nullptr);
  Tree gapCopy(gap->DeepCopy());
  Tree gapHolder(gap);
  ASSERT_TRUE(gapCopy);
  EXPECT_EQ(static_cast<DBPluginFunction*>(gapCopy.get())->GetArgs().size(), 1u);
  EXPECT_FALSE(*gapCopy == *gap);
}

TEST(DBCalcCopy, EqualityRules) {
  const auto same = [](DBCalc* a, DBCalc* b) {
    Tree x(a), y(b);
    return *x == *y;
  };
  // Two If nodes without a false result are unequal; operations whose
  // slots are empty on both sides are equal.
  EXPECT_FALSE(same(new DBIf(Num(1), Num(2), nullptr), new DBIf(Num(1), Num(2), nullptr)));
  EXPECT_TRUE(same(new DBOperation(151), new DBOperation(151)));
  // Full-width and ASCII dollar signs name the same variable.
  EXPECT_TRUE(same(new DBScopedVar(u"\uFF04\uFF04x"), new DBScopedVar(u"$$x")));
  EXPECT_FALSE(same(new DBScopedVar(u"$x"), new DBScopedVar(u"$$x")));
  EXPECT_FALSE(same(Num(1), Text(u"1")));
  EXPECT_FALSE(same(Field(1, 1, 1), Field(1, 1, 2)));
  auto* a = new DBPluginFunction(new DBPluginOpcodeArg(DBPluginOpcode(QuadChar("abcd"), 1)));
  auto* b = new DBPluginFunction(new DBPluginOpcodeArg(DBPluginOpcode(QuadChar("abce"), 1)));
  EXPECT_FALSE(same(a, b));
  EXPECT_TRUE(DBPluginOpcode(QuadChar("abcd"), 9) < DBPluginOpcode(QuadChar("abce"), 1));
  // A Case's default is a last pair whose test is True; it is the
  // rightmost child.
  auto* kase = new DBCase(4);
  kase->AddCase(Num(0), Num(1));
  DBCalc* fallback = Num(2);
  kase->AddCase(new DBConstantArg(true), fallback);
  Tree holder(kase);
  EXPECT_EQ(kase->RightmostChild(), fallback);
}

TEST(DBCalcOptimize, TailCallsAndFieldsByReference) {
  // The whole value of the formula: a tail call.
  Tree call(Call(7, Num(1)));
  EXPECT_EQ(call->Optimize(1), call.get());
  EXPECT_EQ(call->GetOpcode(), kDBTailCallOp);
  // A copy drops the mark until it is optimised again.
  Tree copy(call->DeepCopy());
  EXPECT_EQ(copy->GetOpcode(), kDBFncCallOp);
  // An operand of an addition stays a plain call.
  auto* inner = Call(7, Num(1));
  Tree sum(new DBOperation(kDBAddOp, inner, Num(1)));
  sum->Optimize(1);
  EXPECT_EQ(inner->GetOpcode(), kDBFncCallOp);
  // Through an If: the false result becomes a tail call, the condition not.
  auto* test = Call(7, Num(1));
  auto* otherwise = Call(8, Num(2));
  Tree branch(new DBIf(test, Num(1), otherwise));
  branch->Optimize(1);
  EXPECT_EQ(test->GetOpcode(), kDBFncCallOp);
  EXPECT_EQ(otherwise->GetOpcode(), kDBTailCallOp);

  // Fields under Last and GetSummary are used by reference, under
  // GetRepetition only the first operand; a copy reads the field again.
  DBFieldRefArg* last = Field(1, 1);
  DBFieldRefArg* repField = Field(1, 2);
  DBFieldRefArg* repIndex = Field(1, 3);
  DBFieldRefArg* plain = Field(1, 4);
  auto* eval = new DBEval(220, Text(u"1"));
  Tree tree(new DBOperation(kDBAddOp, new DBOperation(138, last),
                            new DBOperation(kDBAddOp, new DBOperation(137, repField, repIndex),
                                            new DBOperation(kDBConcatOp, plain, eval))));
  tree->Optimize(3);
  EXPECT_EQ(last->GetOpcode(), kDBFieldRefOp);
  EXPECT_EQ(repField->GetOpcode(), kDBFieldRefOp);
  EXPECT_EQ(repIndex->GetOpcode(), kDBFieldOp);
  EXPECT_EQ(plain->GetOpcode(), kDBFieldOp);
  EXPECT_FALSE(eval->IsByReference());
  Tree lastCopy(last->DeepCopy());
  EXPECT_EQ(lastCopy->GetOpcode(), kDBFieldOp);
  // Aggregates take their arguments by reference.
  auto* sum2 = new DBVarArgsOper(133);
  DBFieldRefArg* summed = Field(1, 5);
  sum2->AddArg(summed);
  Tree agg(sum2);
  agg->Optimize(1);
  EXPECT_EQ(summed->GetOpcode(), kDBFieldRefOp);
}

TEST(DBCalcFilter, ClientOnlyAnswers) {
  const auto clientOnly = [](DBCalc* raw) { return Tree(raw)->IsClientOnlyFilter(); };
  EXPECT_FALSE(clientOnly(new DBOperation(kDBIsEqualOp, Field(1, 1), Num(1))));
  EXPECT_FALSE(clientOnly(new DBSymbolArg(u"x", false)));
  EXPECT_TRUE(clientOnly(new DBOperation(kDBIsEqualOp, Field(1, 1), new DBGetFunction(1017))));
  EXPECT_TRUE(clientOnly(new DBVar(0)));
  EXPECT_TRUE(clientOnly(Call(7, Num(1))));
  EXPECT_FALSE(clientOnly(new DBListArg()));
  // Partial evaluation replaces Get by a constant of its value.
  Tree tree(new DBOperation(kDBIsEqualOp, Field(1, 1), new DBGetFunction(1017)));
  DBCalc* same = tree->PartialEvaluate(nullptr, nullptr, 1, KUnknown, KUnknown);
  EXPECT_EQ(same, tree.get());
  EXPECT_FALSE(tree->IsClientOnlyFilter());
}

TEST(DBCalcLists, ListTruthAndClear) {
  DBListArg list;
  EXPECT_FALSE(list.AsBool());
  EXPECT_TRUE(list.IsList());
  list.AddItem(Num(1));
  EXPECT_TRUE(list.AsBool());
  list.Clear();
  EXPECT_FALSE(list.AsBool());
}

TEST(DBCalcWrite, RefusalsFailTheWrite) {
  const auto code = [](DBCalc* raw) {
    Tree tree(raw);
    StringSwapStream out;
    return tree->WriteAsPolish(out).code;
  };
  // Counts that would not read back.
  auto* list = new DBListArg();
  for (int i = 0; i < 1001; ++i) list->AddItem(Num(i));
  EXPECT_EQ(code(list), 1224);
  auto* kase = new DBCase();
  for (int i = 0; i < 1001; ++i) kase->AddCase(Num(i), Num(i));
  EXPECT_EQ(code(kase), 1224);
  // Opcodes the stream cannot encode.
  EXPECT_EQ(code(new DBOperation(600)), 1224);
  EXPECT_EQ(code(new DBOperation(248)), 1224);
  EXPECT_EQ(code(new DBGetFunction(1300)), 1224);
  // A While condition without a stored form fails the loop.
  auto* loop = new DBLoop();
  loop->SetLogicOffset();
  loop->SetBody(new DBCalc(9));
  EXPECT_EQ(code(loop), 1224);
  // Absent operands are written as byte 0 where the reader expects one.
  StringSwapStream out;
  Tree let(new DBLet());
  ASSERT_EQ(let->WriteAsPolish(out).code, 0);
  EXPECT_EQ(out.str(), std::string("\xDF\x00\x00\x00", 4));
}

// Builds 100,000 nested negations around one number.
Tree DeepChain(int depth) {
  DBCalc* node = Num(5);
  for (int i = 0; i < depth; ++i) node = new DBOperation(kDBNegateOp, node);
  return Tree(node);
}

TEST(DBCalcDeep, DeepTreesFinishOrStopWithinTheStack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "call stacks deeper than ThreadSanitizer records";
#endif
  std::thread worker([] {
    Tree tree = DeepChain(100000);
    Tree copy(tree->DeepCopy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *tree);
    Recorder visitor;
    tree->ForEach(visitor);
    EXPECT_EQ(visitor.seen.size(), 100001u);
    EXPECT_FALSE(tree->IsClientOnlyFilter());
    EXPECT_EQ(tree->Optimize(1), tree.get());
    EXPECT_EQ(tree->PartialEvaluate(nullptr, nullptr, 1, KUnknown, KUnknown), tree.get());
    StringSwapStream out;
    EXPECT_EQ(tree->WriteAsPolish(out).code, 7);
    DBUniqueFieldSpecList fields;
    tree->GetAllFields(fields);
    EXPECT_TRUE(fields.GetList().empty());
  });
  worker.join();
}

TEST(DBCalcRandom, SeededSequence) {
  DBCalc::SetRandSeed(1);
  EXPECT_EQ(DBCalc::NextRandom(), 0.334584131177017);
  EXPECT_EQ(DBCalc::NextRandom(), 0.5659779025795515);
  EXPECT_EQ(DBCalc::NextRandom(), 0.4296885884128273);
}

}  // namespace
}  // namespace DBOperation_test
}  // namespace Velmar

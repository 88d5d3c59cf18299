// Tests of the stored opcode stream: golden bytes, parse -> write -> read
// -> write round trips over fixed and generated formulas, Skip, and
// streams cut at every byte.
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBCalcSolver_test {
namespace {

using StreamBytes = std::vector<uint8_t>;

uint16_t StreamTestPlugin(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DBCalcScan::Setup();
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("Tplg"), 1, u"PlugTwo", u"PlugTwo",
                                                   u"", 1, 2, 0, StreamTestPlugin, false).code,
              0);
  }
  void TearDown() override { DBCalcScan::UnSetup(); }

  static std::unique_ptr<DBCalc> Parse(const unistring& text) {
    DBCalcParse parser(Locale(), nullptr);
    parser.SetOptions(0x10);
    parser.GetParsingInfo().AddFunction(u"Twice", DBFunctionCatalog::FunctionKey(uint64_t(7)), 2);
    DBBindingEnv env;
    DBCalc* tree = nullptr;
    Error e = parser.DoParse(tree, text, HBSerialKey<5>(uint64_t(1)), env);
    EXPECT_EQ(e.code, 0) << std::string(text.begin(), text.end());
    return std::unique_ptr<DBCalc>(tree);
  }
  static StreamBytes Write(const DBCalc& node) {
    StringSwapStream out;
    EXPECT_EQ(node.WriteAsPolish(out).code, 0);
    std::string s = out.str();
    return StreamBytes(s.begin(), s.end());
  }
  static std::unique_ptr<DBCalc> Read(const StreamBytes& bytes, size_t length, size_t* consumed) {
    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()), length);
    std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(in));
    if (consumed) {
      in.clear();
      *consumed = size_t(in.tellg());
    }
    return node;
  }
  static bool SkipsWhole(const StreamBytes& bytes, size_t length, size_t* consumed) {
    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()), length);
    bool ok = DBCalcSolver::Skip(in, 1);
    in.clear();
    *consumed = size_t(in.tellg());
    return ok;
  }
  // The stored form of a number constant.
  static StreamBytes N(int value) {
    StreamBytes out{16};
    std::vector<uint8_t> number;
    FixPt(value, FixPt()).AppendPolishBytes(number);
    out.insert(out.end(), number.begin(), number.end());
    return out;
  }
  // The stored form of a text constant.
  static StreamBytes T(const unistring& text) {
    StringSwapStream out;
    out.Put(text);
    std::string s = out.str();
    StreamBytes bytes{19};
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return bytes;
  }
  // The stored form of a scoped variable: its name without a style byte.
  static StreamBytes S(const unistring& name) {
    StreamBytes bytes = T(name);
    bytes[0] = 26;
    bytes.pop_back();
    return bytes;
  }
  static StreamBytes Cat(std::initializer_list<StreamBytes> parts) {
    StreamBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  // Parse, write, read back, write again: the same bytes; Skip and the
  // reader consume exactly the stream; every cut ends with null.
  void CheckRoundTrip(const unistring& text) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    std::unique_ptr<DBCalc> tree = Parse(text);
    ASSERT_TRUE(tree);
    StreamBytes bytes = Write(*tree);
    size_t consumed = 0;
    std::unique_ptr<DBCalc> back = Read(bytes, bytes.size(), &consumed);
    ASSERT_TRUE(back);
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(Write(*back), bytes);
    EXPECT_TRUE(SkipsWhole(bytes, bytes.size(), &consumed));
    EXPECT_EQ(consumed, bytes.size());
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_EQ(Read(bytes, cut, nullptr), nullptr) << "cut at " << cut;
      EXPECT_FALSE(SkipsWhole(bytes, cut, &consumed)) << "cut at " << cut;
    }
  }
};

TEST_F(StreamFixture, GoldenBytes) {
  const StreamBytes plugKey{21, 'T', 'p', 'l', 'g', 0, 1};
  const struct {
    const char16_t* text;
    StreamBytes bytes;
  } cases[] = {
      {u"Get ( FoundCount )", {155, 7}},
      {u"Get ( ActivePortalRowNumber )", {155, 17}},
      {u"While ( i = 0 ; i < 1 ; i = i + 1 ; i )",
       Cat({{248, 0, 0, 1}, N(0), {65, 24, 0, 0}, N(1), {0, 1, 227, 37, 24, 0, 0}, N(1), N(1),
            {24, 0, 0}, {24, 0, 0}})},
      {u"ComputeModel ( 1 ; 2 ; 3 )", Cat({{249, 10, 0, 3}, N(3), N(2), N(1)})},
      {u"If ( 1 ; 2 )", Cat({{75}, N(1), N(2), {0}})},
      {u"SetPrecision ( 1 ; 20 )", Cat({{61}, N(20), N(1)})},
      {u"Sum ( 1 ; 2 ; 3 )", Cat({{133, 0, 3}, N(3), N(2), N(1)})},
      {u"Case ( 1 ; 2 ; 3 )", Cat({{76, 0, 2}, N(1), N(2), N(1), N(3)})},
      {u"Choose ( 0 ; 1 ; 2 )", Cat({{77, 0, 2}, N(0), N(1), N(2)})},
      {u"Substitute ( \"a\" ; [ \"b\" ; \"c\" ] )",
       Cat({{99, 0, 2, 25, 0, 2}, T(u"c"), T(u"b"), T(u"a")})},
      {u"Char ( 65 )", Cat({{251, 3}, N(65)})},
      {u"Self", {250, 0}},
      {u"True", {34}},
      {u"\"a\rb\"", T(u"a b")},
      {u"\"a\u00B6b\"", T(u"a\rb")},
      {u"PlugTwo ( 1 ; 2 )", Cat({{29, 0, 2}, plugKey, N(2), N(1)})},
      {u"Twice ( 1 ; 2 )", Cat({{27, 0, 2, 20, 2, 1, 7}, N(2), N(1)})},
      {u"\uE003(1|2) + 1", Cat({{37, 22, 0, 2, 1, 1, 2, 1, 2, 0, 1}, N(1)})},
      {u"Evaluate ( \"1\" ; \uE003(1|2) )",
       Cat({{220, 0, 2, 0, 0}, T(u"1"), {22, 0, 2, 1, 1, 2, 1, 2, 0, 1}})},
      {u"Let ( $x = 2 ; $x )",
       Cat({{223, 0, 1, 227}, N(2), N(1), S(u"$x"), S(u"$x")})},
  };
  for (const auto& c : cases) {
    std::unique_ptr<DBCalc> tree = Parse(c.text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(Write(*tree), c.bytes) << std::u16string(c.text).size();
  }
}

TEST_F(StreamFixture, ReaderRulesForStoredForms) {
  // A boolean constant is written as 16.
  EXPECT_EQ(Write(DBConstantArg(true)), N(1));
  // 23 reads as 22; odd
  // reference kinds read as 7; 17 reads as a boolean.
  StreamBytes field23{23, 9, 2, 1, 1, 2, 1, 2, 0, 1};
  std::unique_ptr<DBCalc> node = Read(field23, field23.size(), nullptr);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->GetOpcode(), kDBFieldOp);
  EXPECT_EQ(static_cast<DBFieldRefArg*>(node.get())->GetReferenceKind(), 7);
  StreamBytes boolean = N(1);
  boolean[0] = 17;
  node = Read(boolean, boolean.size(), nullptr);
  ASSERT_TRUE(node);
  EXPECT_EQ(static_cast<DBDataArg*>(node.get())->GetValueType(), DBDataArg::kBoolean);
  // A key longer than five bytes is damage; a non-serial key reads empty.
  StreamBytes longKey{20, 6, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Read(longKey, longKey.size(), nullptr), nullptr);
  StreamBytes oddKey{20, 1, 7};
  node = Read(oddKey, oddKey.size(), nullptr);
  ASSERT_TRUE(node);
  EXPECT_TRUE(static_cast<DBKeyArg*>(node.get())->GetKey().IsEmpty());
  // A count above 1000 is read as 1000 items; Skip takes it as stored.
  StreamBytes many{25, 0x03, 0xE9};
  for (int i = 0; i < 1001; ++i) many.push_back(0);
  size_t consumed = 0;
  node = Read(many, many.size(), &consumed);
  ASSERT_TRUE(node);
  EXPECT_EQ(consumed, many.size() - 1);
  EXPECT_TRUE(SkipsWhole(many, many.size(), &consumed));
  EXPECT_EQ(consumed, many.size());
  // An unregistered plug-in reads as null.
  StreamBytes plugin{29, 0, 0, 21, 'N', 'o', 'n', 'e', 0, 1};
  EXPECT_EQ(Read(plugin, plugin.size(), nullptr), nullptr);
  // A stream that ends inside a count of 65535 stops at once.
  StreamBytes huge{133, 0xFF, 0xFF, 0};
  EXPECT_EQ(Read(huge, huge.size(), nullptr), nullptr);
  EXPECT_FALSE(SkipsWhole(huge, huge.size(), &consumed));
}

TEST_F(StreamFixture, TextTheStoredFormCannotHoldFailsTheStream) {
  // An unpaired surrogate in a name or literal cannot be compressed: the
  // output stream fails instead of holding a length without characters.
  const unistring texts[] = {unistring(u"$") + char16_t(0xDFFF),
                             unistring(u"\"a") + char16_t(0xD800) + u"\""};
  for (const unistring& text : texts) {
    std::unique_ptr<DBCalc> tree = Parse(text);
    ASSERT_TRUE(tree);
    StringSwapStream out;
    EXPECT_EQ(tree->WriteAsPolish(out).code, 0);
    EXPECT_TRUE(out.fail());
  }
}

TEST_F(StreamFixture, DeepStreamsReadWriteAndFreeWithinTheStack) {
  // 100,000 nested negations read back iteratively; writing stops with 7
  // before the stack runs out, and freeing the tree does not recurse.
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot record a call stack of more than 65,536 frames,
  // which the writer legitimately reaches before it stops.
  GTEST_SKIP() << "call stacks deeper than ThreadSanitizer records";
#endif
  StreamBytes bytes(100000, uint8_t(kDBNegateOp));
  StreamBytes five = N(5);
  bytes.insert(bytes.end(), five.begin(), five.end());
  int writeCode = -1;
  bool read = false;
  std::thread worker([&] {
    std::unique_ptr<DBCalc> tree = Read(bytes, bytes.size(), nullptr);
    read = tree != nullptr;
    if (tree) {
      StringSwapStream out;
      writeCode = tree->WriteAsPolish(out).code;
    }
  });
  worker.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(writeCode, 7);
}

TEST_F(StreamFixture, FixedFormulasRoundTrip) {
  for (const char16_t* text :
       {u"2 ^ 3 ^ 2 - -1", u"If ( 1 ; 2 )", u"If ( 1 = 2 ; \"a\" ; \"b\" & ¶ )",
        u"Case ( 1 ; 2 ; 3 ; 4 ; 5 )", u"Choose ( 1 ; 2 ; 3 )", u"SetPrecision ( 1 / 3 ; 20 )",
        u"Let ( [ a = 1 ; b = a + 1 ; a = b ] ; a * b )",
        u"While ( [ i = 0 ; r = \"\" ] ; i < 3 ; [ i = i + 1 ; r = r & i ] ; r )",
        u"Substitute ( \"abc\" ; [ \"a\" ; \"b\" ] ; [ \"c\" ; \"d\" ] )", u"Sum ( 1 ; 2 ; 3 )",
        u"ComputeModel ( 1 ; 2 ; 3 )", u"Get ( FoundCount ) + Get ( ApplicationVersion )",
        u"PlugTwo ( 1 )", u"Twice ( 1 ; Twice ( 2 ; 3 ) )", u"Evaluate ( \"1\" ; [ \uE003(1|2) ] )",
        u"GetField ( \"x\" )", u"\uE003(1|2)[3] + Extend ( \uE003(2|3) )",
        u"Let ( $x[2] = 5 ; $x[2] )", u"Position ( \"a\" ; \"b\" ; 1 ; 1 )",
        u"JsonSetElement ( \"{}\" ; \"a\" ; 1 ; 2 )", u"Self & Pi & Random",
        u"IsValid ( 1 ) and EvaluationError ( 2 ) or not IsValidExpression ( \"x\" )"})
    CheckRoundTrip(text);
}

// A seeded generator of formulas over the grammar's main forms.
class FormulaGen {
 public:
  explicit FormulaGen(uint32_t seed) : mRng(seed) {}
  std::u16string Expr(int depth) {
    std::uniform_int_distribution<int> pick(0, depth > 0 ? 11 : 2);
    switch (pick(mRng)) {
      case 0: return Num();
      case 1: return u"\"t" + Num() + u"\"";
      case 2: return u"Pi";
      case 3: return Expr(depth - 1) + Op() + Expr(depth - 1);
      case 4: return u"( " + Expr(depth - 1) + u" )";
      case 5: return u"-" + Expr(depth - 1);
      case 6: return u"If ( " + Expr(depth - 1) + u" ; " + Expr(depth - 1) + u" )";
      case 7: return u"Case ( " + Expr(depth - 1) + u" ; " + Expr(depth - 1) + u" ; " +
                     Expr(depth - 1) + u" )";
      case 8: return u"Sum ( " + Expr(depth - 1) + u" ; " + Expr(depth - 1) + u" )";
      case 9: return u"Let ( v = " + Expr(depth - 1) + u" ; v & " + Expr(depth - 1) + u" )";
      case 10: return u"Middle ( " + Expr(depth - 1) + u" ; 1 ; " + Expr(depth - 1) + u" )";
      default: return u"Choose ( " + Expr(depth - 1) + u" ; " + Expr(depth - 1) + u" )";
    }
  }

 private:
  std::u16string Num() {
    std::string s = std::to_string(std::uniform_int_distribution<int>(0, 999)(mRng));
    return std::u16string(s.begin(), s.end());
  }
  std::u16string Op() {
    static const char16_t* ops[] = {u" + ", u" - ", u" * ", u" / ", u" ^ ", u" & ", u" = ",
                                    u" < ", u" and ", u" or ", u" xor ", u" <> "};
    return ops[std::uniform_int_distribution<int>(0, 11)(mRng)];
  }
  std::mt19937 mRng;
};

TEST_F(StreamFixture, GeneratedFormulasRoundTrip) {
  FormulaGen gen(20261217);
  for (int i = 0; i < 60; ++i) CheckRoundTrip(gen.Expr(4));
}


// ----- the evaluation environment -----

void ExpectInitial(const DBPolishEnv& env) {
  EXPECT_EQ(env.mArgs, std::vector<DBCalc*>{nullptr});
  EXPECT_EQ(env.mArgBases, std::vector<uint32_t>{1});
  EXPECT_EQ(env.mPrecisions, std::vector<uint16_t>{16});
  ASSERT_EQ(env.mIterations.size(), 1u);
  EXPECT_EQ(env.mIterations[0], (std::pair<uint32_t, uint32_t>(50000, 0)));
  EXPECT_TRUE(env.mOps.empty());
  EXPECT_TRUE(env.mCounts.empty());
  EXPECT_TRUE(env.mStreams.empty());
  EXPECT_TRUE(env.mBindEnvs.empty());
  EXPECT_TRUE(env.mFunctions.empty());
  EXPECT_TRUE(env.mFrameOpCounts.empty());
  EXPECT_TRUE(env.mSavedErrors.empty());
  EXPECT_EQ(env.mCallCount, 0u);
  EXPECT_EQ(env.mSpareBindEnv, nullptr);
  EXPECT_EQ(env.mSpareFunction, nullptr);
}

TEST(PolishEnv, ClearAfterAHalfFinishedEvaluationLeavesTheInitialEntries) {
  DBPolishEnv env;
  ExpectInitial(env);
  BufferSwapIStream in("", 0);
  DBBindingEnv caller;
  caller.AddVar(new DBConstantArg(unistring(u"kept")));
  env.EnterFunction(&in, &caller, nullptr);
  env.mArgs.push_back(new DBConstantArg(FixPt(3, FixPt())));
  env.mCounts.push_back(4);
  env.mPrecisions.push_back(30);
  env.mIterations.emplace_back(5, 1);
  env.mSavedErrors.push_back(Error(101));
  env.FreeBindEnv(new DBBindingEnv(), nullptr);
  env.Clear(true, nullptr);
  ExpectInitial(env);
  // The formula's own frame leaves its environment to its owner.
  EXPECT_EQ(caller.GetCount(), 1u);
}

TEST(PolishEnv, ExitFunctionTakesTheFramesScopes) {
  DBPolishEnv env;
  BufferSwapIStream outer("", 0), inner("", 0);
  DBBindingEnv caller;
  env.EnterFunction(&outer, &caller, nullptr);
  env.mOps.pop_back();  // the formula's first read is done
  env.mArgBases.pop_back();
  env.mCallCount = 7;
  env.EnterFunction(&inner, &caller, nullptr);
  EXPECT_EQ(env.mCallCount, 8u);
  EXPECT_EQ(env.Stream(), &inner);
  // The frame opens a SetRecursion scope (saving the count 8), a
  // SetPrecision scope and a Case with its count, and is left early.
  env.mIterations.emplace_back(20, 8);
  env.mCallCount = 2;
  env.mOps.push_back(kDBExitRecurScopeOp);
  env.mArgBases.push_back(1);
  env.mPrecisions.push_back(40);
  env.mOps.push_back(kDBExitPrecScopeOp);
  env.mArgBases.push_back(1);
  env.mCounts.push_back(3);
  env.mOps.push_back(76);
  env.mArgBases.push_back(1);
  env.ExitFunction(nullptr);
  EXPECT_EQ(env.Stream(), &outer);
  EXPECT_TRUE(env.mOps.empty());
  EXPECT_EQ(env.mArgBases, std::vector<uint32_t>{1});
  EXPECT_TRUE(env.mCounts.empty());
  EXPECT_EQ(env.mPrecisions, std::vector<uint16_t>{16});
  EXPECT_EQ(env.mIterations.size(), 1u);
  EXPECT_EQ(env.mCallCount, 8u);
  EXPECT_EQ(env.TopIteration(), 50000u);
}

TEST(PolishEnv, SparesAndOwnedCounts) {
  DBPolishEnv env;
  DBBindingEnv* a = env.NewBindEnv();
  a->AddVar(new DBConstantArg(unistring(u"x")));
  env.FreeBindEnv(a, nullptr);
  EXPECT_EQ(env.mSpareBindEnv, a);
  env.FreeBindEnv(new DBBindingEnv(), nullptr);  // a spare is held: destroyed
  DBBindingEnv* b = env.NewBindEnv();
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->GetCount(), 0u);
  EXPECT_EQ(env.mSpareBindEnv, nullptr);
  delete b;
  const struct {
    uint16_t op;
    uint16_t owned;
  } kCases[] = {{220, 2}, {76, 1},  {77, 1},   {221, 1},  {500, 1},  {502, 1}, {504, 1},
                {505, 1}, {506, 1}, {509, 1},  {510, 1},  {516, 1},  {529, 1}, {531, 1},
                {2600, 1}, {2610, 1}, {2611, 0}, {501, 0}, {503, 0}, {75, 0}, {0, 0}};
  for (const auto& c : kCases) EXPECT_EQ(DBPolishEnv::HasArgs(c.op), c.owned) << c.op;
}

TEST(PolishEnv, ReaderArityOfOpcodes) {
  const struct {
    uint16_t op;
    int16_t arity;
  } kCases[] = {{0, 0},  {24, 0},  {29, 0},   {31, 2},  {33, 2},  {61, 2},  {64, 2},  {74, 1},
                {79, 1}, {75, 3},  {76, 0},   {77, 0},  {155, 0}, {220, 0}, {221, 0}, {222, 1},
                {223, 0}, {227, 3}, {228, 2}, {501, 0}, {503, 1}, {2000, 0}, {30, 1}, {37, 2},
                {50, 2}, {34, 0}, {127, 0}, {504, 0}};
  for (const auto& c : kCases) EXPECT_EQ(DBCalcSolver::ArityOfOpcode(c.op), c.arity) << c.op;
}

TEST_F(StreamFixture, ReadingWithASolverUsesItsPoolAndLeavesTheEnvironmentCleared) {
  auto tree = Parse(u"Let ( [ a = \"x\" ; b = 2 ] ; a & b & \"y\" )");
  ASSERT_TRUE(tree);
  const StreamBytes bytes = Write(*tree);
  DBCalcSolver solver;
  // Pool two text constants.
  solver.FreeArg(new DBConstantArg(unistring(u"old")));
  solver.FreeArg(new DBConstantArg(unistring(u"old")));
  BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  DBPolishEnv env;
  DBBindingEnv bind;
  std::unique_ptr<DBCalc> back(DBCalcSolver::ReadAsPolish(nullptr, in, env, &bind, &solver));
  ASSERT_TRUE(back);
  EXPECT_EQ(Write(*back), bytes);
  ExpectInitial(env);
  // Cut short: null, and nothing is left behind in the environment.
  for (size_t n = 0; n < bytes.size(); ++n) {
    BufferSwapIStream cut(reinterpret_cast<const char*>(bytes.data()), n);
    EXPECT_EQ(DBCalcSolver::ReadAsPolish(nullptr, cut, env, &bind, &solver), nullptr) << n;
    ExpectInitial(env);
  }
}

TEST(PolishEnv, ResetSetsTheTableContext) {
  DBCalcSolver solver(nullptr, HBSerialKey<5>(uint64_t(3)), nullptr);
  EXPECT_TRUE(solver.mHasTableContext);
  solver.mEvaluateIfAllEmpty = false;
  BufferSwapIStream in("", 0);
  solver.Reset(HBSerialKey<5>(), &in);
  EXPECT_FALSE(solver.mHasTableContext);
  EXPECT_TRUE(solver.mEvaluateIfAllEmpty);
  EXPECT_EQ(solver.mStream, &in);
  solver.Reset(HBSerialKey<5>(uint64_t(9)), &in);
  EXPECT_TRUE(solver.mHasTableContext);
  DBBindingEnv bind;
  bind.AddVar(new DBConstantArg(unistring(u"v")));
  solver.mBindingEnv = &bind;
  solver.mRepetitionNumber = 4;
  solver.Clear();
  EXPECT_EQ(solver.mStream, nullptr);
  EXPECT_EQ(solver.mBindingEnv, nullptr);
  EXPECT_EQ(bind.GetCount(), 0u);
  EXPECT_EQ(solver.mRepetitionNumber, 1u);
  ExpectInitial(solver.mPolishEnv);
}

}  // namespace
}  // namespace DBCalcSolver_test
}  // namespace Velmar

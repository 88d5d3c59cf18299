// Tests of custom functions: definitions stored and read back, names and
// parameter lists refused with their codes (storing nothing), the parsing
// snapshot and its hiding rule, self calls, and the compiled body.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBFunctionCatalog.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBFunctionCatalog_test {
namespace {

class FunctionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("functions.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = new DBFunctionCatalog(mUser.get(), Locale());
  }
  void TearDown() override {
    mCatalog.Set(nullptr);
    mUser.reset();
  }

  // Defines a function in a new member and commits it; the code of Set.
  int Define(const unistring& name, const unistring& params, const unistring& body,
             HBSerialKey<5>* key = nullptr) {
    DBFunction function(mCatalog.Get(), KNull);
    EXPECT_EQ(function.Create(nullptr).code, 0);
    const int code = function.Set(name, params, body).code;
    EXPECT_EQ(function.Commit(true, nullptr).code, 0);
    if (key) *key = function.GetKey();
    return code;
  }

  struct Outcome {
    int code;
    unistring value;
  };
  // Parses, optimises, writes and evaluates a formula that may call the
  // catalog's functions.
  Outcome Run(const unistring& text) {
    DBCalcParse parser(Locale(), nullptr);
    parser.GetParsingInfo() = mCatalog->GetCalcParsingInfo();
    DBBindingEnv parseEnv;
    DBCalc* raw = nullptr;
    Error e = parser.DoParse(raw, text, HBSerialKey<5>(), parseEnv);
    std::unique_ptr<DBCalc> tree(raw);
    EXPECT_EQ(e.code, 0);
    if (!tree) return Outcome{e.code, u""};
    DBCalc* optimized = tree->Optimize(1);
    if (optimized != tree.get()) tree.reset(optimized);
    StringSwapStream out;
    EXPECT_EQ(tree->WriteAsPolish(out).code, 0);
    const std::string bytes = out.str();
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBBindingEnv env;
    DBCalcSolver solver;
    solver.mStream = &in;
    solver.mBindingEnv = &env;
    solver.mFunctionCatalog = mCatalog.Get();
    DBConstantArg result(unistring{});
    e = solver.SolvePolish(result, 0xFFFF);
    return Outcome{e.code, result.TextValue()};
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  RefCountedObjPtr<DBFunctionCatalog> mCatalog;
};

TEST_F(FunctionFixture, DefinitionIsStoredAndReadBack) {
  HBSerialKey<5> key;
  ASSERT_EQ(Define(u"Twice", u"a ; b", u"a * 2 + b", &key), 0);
  DBFunction function(mCatalog.Get(), key);
  EXPECT_EQ(function.GetName(), u"Twice");
  EXPECT_EQ(function.GetArity(), 2);
  EXPECT_EQ(function.GetParamList(false), u"a;b");
  EXPECT_EQ(function.GetPrototype(), u"Twice ( a ; b )");
  std::vector<unistring> names;
  function.GetParmeterList(names);
  EXPECT_EQ(names, (std::vector<unistring>{u"a", u"b"}));
  unistring body;
  EXPECT_EQ(function.GetBodyCalculation(body).code, 0);
  EXPECT_EQ(body, u"a * 2 + b");
  EXPECT_TRUE(function.GetIsAvailableToUser());

  // The compiled body runs with the arguments as its first variables.
  SwapIStream* stream = function.GetBody();
  ASSERT_NE(stream, nullptr);
  DBBindingEnv env;
  env.AddVar(new DBConstantArg(FixPt(5, FixPt())));
  env.AddVar(new DBConstantArg(FixPt(1, FixPt())));
  DBCalcSolver solver;
  solver.mStream = stream;
  solver.mBindingEnv = &env;
  DBConstantArg result(unistring{});
  EXPECT_EQ(solver.SolvePolish(result, 0xFFFF).code, 0);
  EXPECT_EQ(result.TextValue(), u"11");
  function.ReleaseBody();

  // The snapshot knows the name and the count.
  DBFunctionCatalog::ParsingInfo info = mCatalog->GetCalcParsingInfo();
  DBFunctionCatalog::FunctionKey found;
  EXPECT_EQ(info.GetParamCount(DBFunctionCatalog::FunctionKey(key)), 2);
}

TEST_F(FunctionFixture, RefusedDefinitionsStoreNothing) {
  HBSerialKey<5> key;
  ASSERT_EQ(Define(u"Square", u"x", u"x * x", &key), 0);
  const struct {
    const char16_t* name;
    const char16_t* params;
    const char16_t* body;
    int code;
  } cases[] = {
      {u" Lead", u"x", u"x", 1300},  // no formula name starts with a space
      {u"Abs", u"x", u"x", 1300},
      {u"1st", u"x", u"x", 1300},
      {u"Square", u"x", u"x", 12},
      {u"Mine", u"x ; \"s\"", u"x", 1204},
      {u"Mine", u"x ; 2", u"x", 1204},
      {u"Mine", u"x", u"x +", -2},  // any parse error of the body
  };
  for (const auto& c : cases) {
    DBFunction function(mCatalog.Get(), KNull);
    ASSERT_EQ(function.Create(nullptr).code, 0);
    const int code = function.Set(c.name, c.params, c.body).code;
    if (c.code == -2) EXPECT_NE(code, 0) << std::string(c.name, c.name + 5);
    else EXPECT_EQ(code, c.code) << int(c.name[0]);
    EXPECT_EQ(function.GetArity(), 0);
    EXPECT_EQ(function.GetParamList(false), u"");
    unistring body;
    EXPECT_EQ(function.GetBodyCalculation(body).code, 10);
    ASSERT_EQ(function.Abort().code, 0);
  }
  // The parser's names are as before the refused definitions.
  const auto& info = mCatalog->GetParser()->GetParsingInfo();
  EXPECT_EQ(info.GetParamCount(DBFunctionCatalog::FunctionKey(key)), 1);
}

TEST_F(FunctionFixture, SelfCallsAndHiddenFunctions) {
  HBSerialKey<5> key;
  ASSERT_EQ(Define(u"Fact", u"n", u"If ( n <= 1 ; 1 ; n * Fact ( n - 1 ) )", &key), 0);
  {
    DBFunction function(mCatalog.Get(), key);
    ASSERT_EQ(function.Open(false).code, 0);
    function.SetIsAvailableToUser(false);
    ASSERT_EQ(function.Commit(true, nullptr).code, 0);
  }
  DBFunction reread(mCatalog.Get(), key);
  EXPECT_FALSE(reread.GetIsAvailableToUser());
  // A file user with global access still sees it.
  mCatalog->ClearCachedData();
  EXPECT_EQ(mCatalog->GetCalcParsingInfo().GetParamCount(DBFunctionCatalog::FunctionKey(key)), 1);
}

TEST_F(FunctionFixture, CallsRunInFramesOfTheirOwn) {
  ASSERT_EQ(Define(u"Twice", u"a ; b", u"a * 2 + b"), 0);
  ASSERT_EQ(Define(u"Fact", u"n", u"If ( n <= 1 ; 1 ; n * Fact ( n - 1 ) )"), 0);
  ASSERT_EQ(Define(u"Down", u"n", u"Let ( m = n - 1 ; If ( n <= 0 ; \"done\" ; Down ( m ) ) )"), 0);
  Outcome o = Run(u"Twice ( 3 ; 1 ) + 1");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value, u"8");
  EXPECT_EQ(Run(u"Fact ( 5 ) & \"!\"").value, u"120!");
  // Tail calls replace their frame; the calls still count against the
  // limit (inside SetRecursion from 0: Down ( 10 ) makes 11 calls).
  o = Run(u"SetRecursion ( Down ( 10 ) ; 11 )");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value, u"done");
  o = Run(u"SetRecursion ( Down ( 11 ) ; 11 )");
  EXPECT_EQ(o.code, 7);
  EXPECT_EQ(o.value, u"?");
  // Plain recursion: each call waits in its own frame.
  EXPECT_EQ(Run(u"SetRecursion ( Fact ( 12 ) ; 12 )").value, u"479001600");
  EXPECT_EQ(Run(u"SetRecursion ( Fact ( 12 ) ; 11 )").code, 7);
}

TEST_F(FunctionFixture, CallOfAMissingFunction) {
  HBSerialKey<5> key;
  ASSERT_EQ(Define(u"Gone", u"x", u"x"), 0);
  // The formula was compiled while the function existed.
  auto* call = new DBFunctionCall(new DBKeyArg(HBSerialKey<5>(uint64_t(999))), false);
  call->AddArg(new DBConstantArg(FixPt(1, FixPt())));
  std::unique_ptr<DBCalc> tree(call);
  StringSwapStream out;
  ASSERT_EQ(tree->WriteAsPolish(out).code, 0);
  const std::string bytes = out.str();
  BufferSwapIStream in(bytes.data(), bytes.size());
  DBBindingEnv env;
  DBCalcSolver solver;
  solver.mStream = &in;
  solver.mBindingEnv = &env;
  solver.mFunctionCatalog = mCatalog.Get();
  DBConstantArg result(unistring{});
  EXPECT_EQ(solver.SolvePolish(result, 0xFFFF).code, 113);
  EXPECT_EQ(result.TextValue(), u"?");
}

}  // namespace
}  // namespace DBFunctionCatalog_test
}  // namespace Velmar

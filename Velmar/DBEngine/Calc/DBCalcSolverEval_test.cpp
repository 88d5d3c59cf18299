// Tests of the evaluator: results and errors of formulas run from their
// stored streams, short circuits that leave branches unread, the error
// merge and deep streams.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace DBCalcSolverEval_test {
namespace {

// The text form of a value as a plain string.
unistring DBCalcSolverEvalTextOf(const DBData& data) {
  unistring out;
  (void)data.GetAsText().GetBuffer().Get(out, 0, data.GetAsText().GetLength());
  return out;
}

class EvalFixture : public ::testing::Test {
 protected:
  void SetUp() override { DBCalcScan::Setup(); }
  void TearDown() override { DBCalcScan::UnSetup(); }

  static std::string Bytes(const unistring& text) {
    DBCalcParse parser(Locale(), nullptr);
    DBBindingEnv env;
    DBCalc* raw = nullptr;
    Error e = parser.DoParse(raw, text, HBSerialKey<5>(uint64_t(1)), env);
    std::unique_ptr<DBCalc> tree(raw);
    EXPECT_EQ(e.code, 0) << std::string(text.begin(), text.end());
    if (!tree) return std::string();
    StringSwapStream out;
    EXPECT_EQ(tree->WriteAsPolish(out).code, 0);
    return out.str();
  }

  struct Outcome {
    int code;
    std::string value;
  };
  static Outcome Run(const std::string& bytes, bool evaluateIfAllEmpty = true) {
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBBindingEnv env;
    DBCalcSolver solver;
    solver.mStream = &in;
    solver.mBindingEnv = &env;
    solver.mEvaluateIfAllEmpty = evaluateIfAllEmpty;
    DBConstantArg result(unistring(u"untouched"));
    Error e = solver.SolvePolish(result, 0xFFFF);
    unistring text = result.TextValue();
    return Outcome{e.code, std::string(text.begin(), text.end())};
  }
  static Outcome Eval(const unistring& text) { return Run(Bytes(text)); }
};

TEST_F(EvalFixture, ValuesOfFormulas) {
  const struct {
    const char16_t* text;
    const char* value;
  } cases[] = {
      {u"1 + 2 * 3", "7"},
      {u"2 ^ 3 ^ 2", "64"},
      {u"-2 ^ 2", "4"},
      {u"7 / 2", "3.5"},
      {u"Div ( -7 ; 2 )", "-4"},
      {u"Mod ( -7 ; 3 )", "2"},
      {u"Mod ( 7 ; -3 )", "-2"},
      {u"Mod ( 5 ; 0 )", "5"},
      {u"\"a\" & 1 + 1", "a2"},
      {u"Length ( \"abc\" ) = 3", "1"},
      {u"Upper ( \"ab\" ) & Lower ( \"CD\" )", "ABcd"},
      {u"Middle ( \"abcdef\" ; 2 ; 3 ) & Left ( \"xyz\" ; 2 ) & Right ( \"xyz\" ; 1 )", "bcdxyz"},
      {u"\"b\" > \"A\"", "1"},
      {u"If ( 1 ; \"a\" ; \"b\" )", "a"},
      {u"If ( 0 ; \"a\" )", ""},
      {u"Case ( 0 ; 1 ; 1 ; 2 ; 3 )", "2"},
      {u"Case ( 0 ; 1 ; 0 ; 2 ; 3 )", "3"},
      {u"Case ( 0 ; 1 )", ""},
      {u"Choose ( 1 ; \"a\" ; \"b\" ; \"c\" )", "b"},
      {u"Choose ( 3 ; \"a\" ; \"b\" ; \"c\" )", ""},
      {u"Choose ( 65537 ; \"a\" ; \"b\" )", "b"},
      {u"not 0", "1"},
      {u"1 xor 0", "1"},
      {u"1 xor 1", "0"},
      {u"0 and 1", "0"},
      {u"1 and 2", "1"},
      {u"0 or 0", "0"},
      {u"Let ( [ a = 2 ; b = a * 3 ] ; a + b )", "8"},
      {u"Let ( a = 1 ; Let ( b = a + 1 ; a + b ) )", "3"},
      {u"Sum ( 1 ; 2 ; 3 ) & \"/\" & Average ( 1 ; 2 ; 3 ) & \"/\" & Count ( 1 ; 2 )", "6/2/2"},
      {u"Max ( 1 ; 5 ; 3 ) - Min ( 4 ; 2 )", "3"},
      {u"EvaluationError ( Get ( FoundCount ) )", "100"},
      {u"IsValid ( 1 ) & IsValid ( Get ( FoundCount ) )", "10"},
      {u"Pi > 3.14", "1"},
      {u"\"a\u00B6b\"", "a\rb"},
      {u"Evaluate ( \"1 + \" & 2 )", "3"},
      {u"Length ( \"e\u0301x\" ) & Length ( Left ( \"e\u0301x\" ; 1 ) ) & Right ( \"ab\" ; 5 )", "21ab"},
      {u"Middle ( \"abc\" ; 0 ; 2 ) & Middle ( \"abc\" ; 4 ; 1 ) & \"|\" & Left ( \"abc\" ; 0 )", "ab|"},
      {u"Exact ( \"a\" ; \"A\" ) & ( \"a\" = \"A\" ) & GetAsBoolean ( \"2\" )", "011"},
      {u"ValueCount ( \"a\u00B6b\u00B6\" ) & GetValue ( \"a\u00B6b\" ; 2 ) & GetValue ( \"a\" ; 0 )", "2b"},
      {u"Evaluate ( \"Evaluate ( \\\"2 * 3\\\" )\" ) + 1", "7"},
      {u"EvaluationError ( Evaluate ( \"1 +\" ) )", "1204"},
      {u"EvaluationError ( GetField ( \"1 + 1\" ) )", "102"},
      {u"GetField ( \"\" )", ""},
  };
  for (const auto& c : cases) {
    Outcome o = Eval(c.text);
    EXPECT_EQ(o.code, 0) << c.value;
    EXPECT_EQ(o.value, c.value);
  }
}

TEST_F(EvalFixture, BranchesNotTakenAreNeverRead) {
  // A field reference cannot be read here (no cursor): it stops the
  // evaluation with 1224, so a correct result proves it was skipped.
  const struct {
    const char16_t* text;
    int code;
    const char* value;
  } cases[] = {
      {u"If ( 1 ; 2 ; \uE003(1|2) )", 0, "2"},
      {u"If ( 0 ; \uE003(1|2) ; 3 )", 0, "3"},
      {u"0 and \uE003(1|2)", 0, "0"},
      {u"1 or \uE003(1|2)", 0, "1"},
      {u"Case ( 1 ; 2 ; \uE003(1|2) ; 3 )", 0, "2"},
      {u"Choose ( 0 ; 4 ; \uE003(1|2) )", 0, "4"},
      {u"If ( 0 ; 2 ; \uE003(1|2) )", 1224, "?"},
      {u"1 xor \uE003(1|2)", 1224, "?"},
  };
  for (const auto& c : cases) {
    Outcome o = Eval(c.text);
    EXPECT_EQ(o.code, c.code) << c.value;
    EXPECT_EQ(o.value, c.value);
  }
}

TEST_F(EvalFixture, ErrorsAndFinishing) {
  // No stream: -1, result untouched.
  {
    DBCalcSolver solver;
    DBConstantArg result(unistring(u"untouched"));
    EXPECT_EQ(solver.SolvePolish(result, 0xFFFF).code, -1);
    EXPECT_EQ(result.GetText(), u"untouched");
  }
  // A Get parameter without a file user: 100 and "?".
  Outcome o = Eval(u"Get ( FoundCount )");
  EXPECT_EQ(o.code, 100);
  EXPECT_EQ(o.value, "?");
  // A later fatal error replaces an earlier one.
  o = Eval(u"Get ( FoundCount ) & \uE003(1|2)");
  EXPECT_EQ(o.code, 1224);
  // Division by zero is the body's error 15, with "?"; a selector that
  // fails the same way gives the same.
  o = Eval(u"1 / 0");
  EXPECT_EQ(o.code, 15);
  EXPECT_EQ(o.value, "?");
  o = Eval(u"Choose ( 1 / 0 ; \"a\" ; \"b\" )");
  EXPECT_EQ(o.code, 15);
  EXPECT_EQ(o.value, "?");
  // A stored symbol (a name not resolved when stored) stops with 1224.
  std::string symbol = Bytes(u"\"x\"");
  symbol[0] = 11;
  symbol.push_back(0);
  o = Run(symbol);
  EXPECT_EQ(o.code, 1224);
  EXPECT_EQ(o.value, "?");
  // A stream that ends where an operand should begin: 1224 and "?".
  std::string cut = Bytes(u"1 + 2");
  cut.resize(1 + (cut.size() - 1) / 2);
  o = Run(cut);
  EXPECT_EQ(o.code, 1224);
  EXPECT_EQ(o.value, "?");
  // A literal cut inside its bytes reads as "?" with -1.
  cut = Bytes(u"1 + 2");
  cut.resize(cut.size() - 3);
  o = Run(cut);
  EXPECT_EQ(o.code, -1);
  EXPECT_EQ(o.value, "?");
  // SetPrecision holds at most 400 digits.
  o = Eval(u"SetPrecision ( 1 / 3 ; 1000 )");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value.size(), 401u);  // "." and 400 digits
  o = Eval(u"SetPrecision ( 2 / 3 ; 20 )");
  EXPECT_EQ(o.value, ".66666666666666666667");
  // Lookup without the related-record search registered: 1224 and "?",
  // its arguments consumed (what follows still evaluates).
  o = Eval(u"Lookup ( 5 ; 6 )");
  EXPECT_EQ(o.code, 1224);
  EXPECT_EQ(o.value, "?");
  o = Eval(u"Sum ( 1 ; 2 ; 3 ) & Count ( 4 ; \"\" )");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value, "61");
}

TEST_F(EvalFixture, VariablesLoopsAndLimits) {
  const struct {
    const char16_t* text;
    int code;
    const char* value;
  } cases[] = {
      {u"Let ( [ a = 1 ; a = a + 1 ] ; a )", 0, "2"},
      {u"While ( [ i = 0 ; r = 0 ] ; i < 5 ; [ i = i + 1 ; r = r + i ] ; r )", 0, "15"},
      {u"While ( [ i = 0 ] ; 0 ; [ j = 5 ] ; j & \"|\" & i )", 0, "|0"},
      {u"While ( [ i = 0 ] ; i < 3 ; [ i = i + 1 ] ; i ) + 1", 0, "4"},
      {u"While ( i = 0 ; 1 ; i = i + 1 ; i )", 7, "?"},
      {u"SetRecursion ( While ( i = 0 ; i < 10 ; i = i + 1 ; i ) ; 10 )", 0, "10"},
      {u"SetRecursion ( While ( i = 0 ; i < 11 ; i = i + 1 ; i ) ; 10 )", 7, "?"},
      {u"SetRecursion ( While ( i = 0 ; i < 1 ; i = i + 1 ; i ) ; -1 )", 7, "?"},
      {u"Let ( $x = 5 ; $x )", 0, ""},
  };
  for (const auto& c : cases) {
    Outcome o = Eval(c.text);
    EXPECT_EQ(o.code, c.code) << c.value;
    EXPECT_EQ(o.value, c.value);
  }
}

// Joins its arguments with "|".
uint16_t EvalTestJoin(int16_t, const DBExpressionEnv&, const DBDataVect& args, DBData& result) {
  unistring joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? u"|" : u"") + DBCalcSolverEvalTextOf(*args[i]);
  result.SetAsText(joined, Locale(), kDBDataType_Text);
  return 0;
}

TEST_F(EvalFixture, PluginCallsCheckArityStatusAndTheCallLock) {
  const QuadChar builtin = DBPlugIn::gBuiltinQNPlugID;
  ASSERT_EQ(DBCalcScan::RegisterExternalFunction(builtin, 1, u"JoinTwoUp", u"", u"", 2, -1, 0,
                                                 EvalTestJoin, false).code, 0);
  ASSERT_EQ(DBCalcScan::RegisterExternalFunction(builtin, 2, u"JoinUpTo3", u"", u"", 1, 3, 0,
                                                 EvalTestJoin, false).code, 0);
  ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("Xtrn"), 1, u"Outside", u"", u"", 0, 1,
                                                 0, EvalTestJoin, false).code, 0);
  const struct {
    const char16_t* text;
    int code;
    const char* value;
  } cases[] = {
      {u"JoinTwoUp ( 1 ; \"a\" ; 2 + 1 )", 0, "1|a|3"},
      {u"JoinUpTo3 ( \"x\" )", 0, "x"},
      {u"Outside ( 1 )", 113, "?"},
  };
  for (const auto& c : cases) {
    Outcome o = Eval(c.text);
    EXPECT_EQ(o.code, c.code) << c.value;
    EXPECT_EQ(o.value, c.value);
  }
  // Streams with argument counts the parser refuses: one argument for a
  // minimum of 2, four for a maximum of 3.
  std::string one = Bytes(u"JoinUpTo3 ( 7 )");
  one[9] = 1;  // the function number: JoinTwoUp
  Outcome o = Run(one);
  EXPECT_EQ(o.code, 1201);
  EXPECT_EQ(o.value, "?");
  std::string four = Bytes(u"JoinTwoUp ( 1 ; 2 ; 3 ; 4 )");
  four[9] = 2;  // JoinUpTo3
  o = Run(four);
  EXPECT_EQ(o.code, 1202);
  // A call while the call lock is held exclusively (a plug-in loading).
  const std::string call = Bytes(u"JoinUpTo3 ( 1 )");
  {
    SharingLockHolder hold(DBPlugIn::GetPlugInCallLock(), kSharingLockWriter);
    o = Run(call);
  }
  EXPECT_EQ(o.code, 113);
  EXPECT_EQ(Run(call).value, "1");
  // Unregistered when the stream is read: 113 and "?".
  ASSERT_EQ(DBCalcScan::UnRegisterExternalFunction(builtin, 2).code, 0);
  o = Run(call);
  EXPECT_EQ(o.code, 113);
  EXPECT_EQ(o.value, "?");
}

TEST_F(EvalFixture, DeepStreamsEvaluateWithoutRecursion) {
  // 100,000 nested negations: the loop keeps its state on the heap.
  std::string bytes(100000, char(kDBNegateOp));
  bytes += Bytes(u"5");
  Outcome o = Run(bytes);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.value, "5");
}

}  // namespace
}  // namespace DBCalcSolverEval_test
}  // namespace Velmar

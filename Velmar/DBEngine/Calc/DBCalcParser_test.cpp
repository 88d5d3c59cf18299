// Tests of the formula parser: tree shapes, the error table with spans,
// custom functions, plug-ins, variables and deep nesting.
#include "Velmar/DBEngine/Calc/DBCalcParser.h"

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"

namespace Velmar {
namespace DBCalcParser_test {
namespace {

// A compact prefix form of a tree: opcode(operands...), constants as their
// text, numbers as N<digits>.
std::string ParserTestDump(const DBCalc* node) {
  if (!node) return "null";
  std::string out;
  auto list = [&](const std::vector<DBCalcPtr>& items) {
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + ParserTestDump(items[i].get());
  };
  if (auto* c = dynamic_cast<const DBDataArg*>(node)) {
    if (c->GetValueType() == DBDataArg::kNumber) {
      unistring t;
      c->GetNumber().GetText(t, u'.');
      return "N" + std::string(t.begin(), t.end());
    }
    if (c->GetValueType() == DBDataArg::kBoolean) return c->GetBoolean() ? "T" : "F";
    if (node->GetOpcode() == kDBEmptyOp) return "E";
    const unistring& t = c->GetText();
    return "'" + std::string(t.begin(), t.end()) + "'";
  }
  out = std::to_string(node->GetOpcode()) + "(";
  if (auto* op = dynamic_cast<const DBOperation*>(node)) {
    for (uint32_t i = 0; i < op->GetOperandCount(); ++i)
      out += (i ? "," : "") + ParserTestDump(op->GetOperand(i));
  } else if (auto* v = dynamic_cast<const DBVarArgsOper*>(node)) {
    list(v->GetArgs());
  } else if (auto* l = dynamic_cast<const DBListArg*>(node)) {
    list(l->GetItems());
  } else if (auto* f = dynamic_cast<const DBIf*>(node)) {
    out += ParserTestDump(f->GetTest()) + "," + ParserTestDump(f->GetThen()) + "," +
           ParserTestDump(f->GetElse());
  } else if (auto* cs = dynamic_cast<const DBCase*>(node)) {
    for (uint32_t i = 0; i < cs->GetCount(); ++i)
      out += (i ? "," : "") + ParserTestDump(cs->GetTest(i)) + ":" + ParserTestDump(cs->GetResult(i));
  } else if (auto* ch = dynamic_cast<const DBChoose*>(node)) {
    out += ParserTestDump(ch->GetIndex()) + ";";
    list(ch->GetResults());
  } else if (auto* e = dynamic_cast<const DBEval*>(node)) {
    list(e->GetArgs());
  } else if (auto* lp = dynamic_cast<const DBLoop*>(node)) {
    list(lp->GetVars());
    out += ";" + std::to_string(lp->GetLogicOffset()) + ";" + ParserTestDump(lp->GetBody()) + ";" +
           ParserTestDump(lp->GetResult());
  } else if (auto* lt = dynamic_cast<const DBLet*>(node)) {
    list(lt->GetVars());
    out += ";" + ParserTestDump(lt->GetBody());
  } else if (auto* var = dynamic_cast<const DBVar*>(node)) {
    out += "v" + std::to_string(var->GetNumber());
  } else if (auto* sv = dynamic_cast<const DBScopedVar*>(node)) {
    out += std::string(sv->GetName().begin(), sv->GetName().end());
  } else if (auto* fc = dynamic_cast<const DBFunctionCall*>(node)) {
    out += "k" + std::to_string(fc->GetFunction()->GetKey().GetSerialKeyValue());
    for (const auto& a : fc->GetArgs()) out += "," + ParserTestDump(a.get());
  } else if (auto* pf = dynamic_cast<const DBPluginFunction*>(node)) {
    list(pf->GetArgs());
  } else if (auto* fr = dynamic_cast<const DBFieldRefArg*>(node)) {
    out += std::to_string(fr->GetTableKey().GetSerialKeyValue()) + "|" +
           std::to_string(fr->GetFieldKey().GetSerialKeyValue()) + "k" +
           std::to_string(fr->GetReferenceKind());
  }
  return out + ")";
}

uint16_t ParserTestPlugin(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

class ParserFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DBCalcScan::Setup();
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("Tplg"), 1, u"PlugTwo", u"PlugTwo",
                                                   u"", 1, 2, 0, ParserTestPlugin, false)
                  .code,
              0);
  }
  void TearDown() override { DBCalcScan::UnSetup(); }

  struct Outcome {
    int code;
    uint32_t start, end;
    std::string tree;
  };

  Outcome Parse(const unistring& text, uint32_t options = 0) {
    DBCalcParse parser(Locale(), nullptr);
    DBFunctionCatalog::ParsingInfo& info = parser.GetParsingInfo();
    info.AddFunction(u"Twice", DBFunctionCatalog::FunctionKey(uint64_t(7)), 2);
    info.AddFunction(u"Answer", DBFunctionCatalog::FunctionKey(uint64_t(8)), 0);
    parser.SetOptions(options);
    DBBindingEnv env;
    DBCalc* tree = nullptr;
    Error err = parser.DoParse(tree, text, HBSerialKey<5>(uint64_t(1)), env);
    std::unique_ptr<DBCalc> owned(tree);
    Outcome out{err.code, 0, 0, ParserTestDump(tree)};
    DBScanError scan;
    if (err.code != 0) {
      EXPECT_TRUE(scan.Retrieve(err));
      EXPECT_EQ(tree, nullptr);
      out.start = scan.GetStart();
      out.end = scan.GetEnd();
    }
    return out;
  }
};

TEST_F(ParserFixture, TreesGroupAsTheLanguageSays) {
  const struct {
    const char16_t* text;
    const char* tree;
  } cases[] = {
      {u"", "E"},
      {u"  /* only a comment */ ", "E"},
      {u"2 ^ 3 ^ 2", "41(41(N2,N3),N2)"},
      {u"-2 ^ 2", "41(44(N2),N2)"},
      {u"1 + 2 * 3", "37(N1,39(N2,N3))"},
      {u"Not 1 = 2", "68(30(N1),N2)"},
      {u"1 < 2 and 3 or 4 xor 5", "33(32(31(65(N1,N2),N3),N4),N5)"},
      {u"\"a\" & \"b\"\"c\"", "80('a','b\"c')"},
      {u"+\"5\"", "104('5')"},
      {u"Abs (-1)", "45(44(N1))"},
      {u"Pi * 2", "39(151(),N2)"},
      {u"Lower ( \"A\" ) & Lower", "80(84('A'),188())"},
      {u"If ( 1 ; 2 )", "75(N1,N2,null)"},
      {u"Case ( 1 ; 2 ; 3 )", "76(N1:N2,T:N3)"},
      {u"Choose ( 0 ; 1 ; 2 )", "77(N0;N1,N2)"},
      {u"Sum ( 1 ; 2 )", "133(N1,N2)"},
      {u"Substitute ( \"a\" ; \"b\" ; \"c\" )", "99('a','b','c')"},
      {u"Substitute ( \"a\" ; [\"b\" ; \"c\"] ; [\"d\" ; \"e\"] )", "99('a',25('b','c'),25('d','e'))"},
      {u"ComputeModel ( 1 ; 2 ; 3 )", "2310(N1,N2,N3)"},
      {u"Get ( FoundCount )", "1007()"},
      {u"Let ( [ a = 1 ; a = a + 1 ] ; a )", "223(N1,227(37(24(v0),N1),N1,24(v0));24(v0))"},
      {u"Let ( [] ; 1 )", "223(;N1)"},
      {u"Let ( $x = 2 ; $x )", "223(227(N2,N1,26($x));26($x))"},
      {u"While ( [ i = 0 ] ; i < 3 ; [ i = i + 1 ] ; i )",
       "2000(N0,227(37(24(v0),N1),N1,24(v0));1;65(24(v0),N3);24(v0))"},
      {u"Twice ( 1 ; 2 )", "27(k7,N1,N2)"},
      {u"Answer", "27(k8)"},
      {u"PlugTwo ( 1 ; 2 )", "29(N1,N2)"},
      {u"Extend ( \uE003(1|2) )", "136(22(1|2k0))"},
      {u"\uE003(3|4)[2]", "137(22(3|4k4),N2)"},
      {u"Evaluate ( \"1\" ; [ \uE003(1|2) ; \uE003(1|3) ] )", "220('1',22(1|2k0),22(1|3k0))"},
      {u"Self", "2900()"},
  };
  for (const auto& c : cases) {
    Outcome o = Parse(c.text, 0x10);
    EXPECT_EQ(o.code, 0) << std::u16string(c.text).size() << " " << c.tree;
    EXPECT_EQ(o.tree, c.tree);
  }
}

TEST_F(ParserFixture, ErrorsCarryCodesAndSpans) {
  const struct {
    const char16_t* text;
    int code;
    uint32_t start, end;
  } cases[] = {
      {u"1 + 2 3", 1212, 6, 7},
      {u"Abs (", 1204, 5, 5},
      {u"(", 1203, 1, 1},
      {u"1 +", 1204, 3, 3},
      {u"If ( 1 )", 1201, 7, 8},
      {u"If ( 1 ; 2 ; 3 ; 4 )", 1202, 15, 16},
      {u"If ( 1 ; 2", 1207, 10, 10},
      {u"Case ( 1 )", 1201, 9, 10},
      {u"Sum ( 1 + 2 )", 1214, 6, 11},
      {u"Substitute ( \"a\" ; [\"b\" ; \"c\"] ; \"d\" )", 1211, 33, 36},
      {u"ComputeModel ( 1 ; 2 )", 1201, 21, 22},
      {u"Get ( 1 )", 1215, 6, 7},
      {u"Get ( FoundCount ; 1 )", 1202, 17, 18},
      {u"Let ( [ a = 1 ; ] ; a )", 1211, 16, 17},
      {u"Choose ( 1 ; 2 3 )", 1204, 13, 14},
      {u"Twice ( 1 ; 2 ; 3 )", 1202, 18, 19},
      {u"PlugTwo ( )", 1204, 11, 11},
      {u"Self", 1225, 0, 4},
      {u"Extend ( 1 )", 1214, 9, 10},
      {u"\"abc", 1206, 0, 4},
      {u"/* a", 1205, 0, 4},
      {u"Nosuch ( 1 )", 1208, 0, 6},
      {u"x", 100, 0, 1},
      {u"1 + @", 100, 4, 5},
      {u"1 + #", 100, 4, 5},
      {u"( 1 + 2", 1207, 7, 7},
      {u"Pi ( )", 1212, 3, 6},
      {u"${x", 1207, 2, 3},
      {u"1 & ${}", 1209, 6, 7},
      {u"${T}::f", 106, 2, 4},
      {u"T::f", 106, 0, 1},
  };
  for (const auto& c : cases) {
    Outcome o = Parse(c.text);
    EXPECT_EQ(o.code, c.code) << std::u16string(c.text).size() << " code for case " << c.code;
    EXPECT_EQ(o.start, c.start) << "start for " << c.code;
    EXPECT_EQ(o.end, c.end) << "end for " << c.code;
  }
}

TEST_F(ParserFixture, DeepNestingStopsWithOutOfStack) {
  // A thread with a small stack: the expression levels must stop with 7
  // before the stack runs out, and free what they built.
  int code = -1;
  std::thread worker([&] {
    unistring text(100000, u'(');
    text += u"1";
    code = Parse(text).code;
  });
  worker.join();
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace DBCalcParser_test
}  // namespace Velmar

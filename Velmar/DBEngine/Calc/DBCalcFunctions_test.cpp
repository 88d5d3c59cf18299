// Tests of the built-in function bodies of value nodes: the number, date
// and aggregate bodies against vectors from Python's decimal, datetime and
// statistics (tools/gen_calc_function_vectors.py), the text bodies and the
// edge cases of each family on value nodes, and a few formulas end to end
// through the parser, the stream and the dispatch table.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/Aggregator.h"
#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsEncoding.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBCalcFunctions_test {
namespace {

using Args = std::vector<std::string>;

FixPt ParseNumber(const std::string& text, int precision = FixPt::kMinPrecision) {
  FixPt n(precision);
  n.Set(text.data(), text.size(), u'.', 0);
  return n;
}

std::unique_ptr<DBDataArg> Num(const std::string& text, DBDataType type = kDBDataType_Number) {
  auto node = std::make_unique<DBDataArg>(kDBNumData);
  if (text.empty()) {
    node->SetText(unistring());
    return node;
  }
  node->SetNumber(ParseNumber(text), type);
  return node;
}

std::unique_ptr<DBDataArg> Text(const unistring& text) {
  auto node = std::make_unique<DBDataArg>(kDBStringData);
  node->SetText(text);
  return node;
}

std::string Utf8(const unistring& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// True when `got` agrees with `want` to `places` decimal places, relative
// to the magnitude of `want` when that is above 1.
bool Near(const FixPt& got, const FixPt& want, int places) {
  FixPt d(40);
  got.Subtract(want, d);
  if (d.IsNegative()) d.Negate();
  FixPt tol(40);
  tol = 1;
  tol.Div10(places);
  FixPt mag(want);
  if (mag.IsNegative()) mag.Negate();
  if (mag > FixPt::kOne) {
    FixPt scaled(40);
    tol.Multiply(mag, scaled);
    tol = scaled;
  }
  return !(d > tol);
}

// Runs one vector's function on fresh nodes; the result node and error.
struct Outcome {
  Error error;
  std::unique_ptr<DBDataArg> node;
};

std::vector<std::string> SplitArgs(const std::string& s) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream ss(s);
  while (std::getline(ss, part, ';')) out.push_back(part);
  return out;
}

Outcome RunVector(const std::string& fn, const Args& a) {
  using Unary = Error (DBDataArg::*)();
  using Binary = Error (DBDataArg::*)(const DBDataArg&);
  using Ternary = Error (DBDataArg::*)(const DBDataArg&, const DBDataArg&);
  using AggregateBody = Error (*)(DBExpressionEnv&, const std::vector<DBDataArg*>&, bool&, DBDataArg&);
  static const std::map<std::string, Unary> unary = {
      {"Int", &DBDataArg::Int},     {"Floor", &DBDataArg::Floor}, {"Ceiling", &DBDataArg::Ceiling},
      {"Sqrt", &DBDataArg::Sqrt},   {"Ln", &DBDataArg::Ln},       {"Log", &DBDataArg::Log},
      {"Lg", &DBDataArg::Lg},       {"Exp", &DBDataArg::Exp},     {"Day", &DBDataArg::Day},
      {"Month", &DBDataArg::Month}, {"Year", &DBDataArg::Year},   {"DayOfWeek", &DBDataArg::DayOfWeek},
      {"DayOfYear", &DBDataArg::DayOfYear},
  };
  static const std::map<std::string, Binary> binary = {
      {"Round", &DBDataArg::Round},       {"Truncate", &DBDataArg::Truncate},
      {"Div", &DBDataArg::Div},           {"Mod", &DBDataArg::Mod},
      {"Combination", &DBDataArg::Combination}, {"WeekOfYearFiscal", &DBDataArg::WeekOfYearFiscal},
  };
  static const std::map<std::string, Ternary> ternary = {
      {"FV", &DBDataArg::Fv}, {"PMT", &DBDataArg::Pmt}, {"PV", &DBDataArg::Pv}, {"Date", &DBDataArg::Date},
  };
  static const std::map<std::string, AggregateBody> aggregates = {
      {"Variance", &DBDataArg::Variance}, {"VarianceP", &DBDataArg::VarianceP}, {"StDev", &DBDataArg::Stdev},
      {"StDevP", &DBDataArg::Stdevp},     {"Sum", &DBDataArg::Sum},             {"Average", &DBDataArg::Average},
  };
  const bool dateArg = fn == "Day" || fn == "Month" || fn == "Year" || fn == "DayOfWeek" || fn == "DayOfYear" ||
                       fn == "WeekOfYearFiscal";
  Outcome o;
  o.node = Num(a[0], dateArg ? kDBDataType_Date : kDBDataType_Number);
  if (auto it = unary.find(fn); it != unary.end()) {
    o.error = ((*o.node).*(it->second))();
  } else if (auto it2 = binary.find(fn); it2 != binary.end()) {
    o.error = ((*o.node).*(it2->second))(*Num(a[1]));
  } else if (auto it3 = ternary.find(fn); it3 != ternary.end()) {
    o.error = ((*o.node).*(it3->second))(*Num(a[1]), *Num(a[2]));
  } else if (auto it4 = aggregates.find(fn); it4 != aggregates.end()) {
    std::vector<std::unique_ptr<DBDataArg>> owned;
    std::vector<DBDataArg*> nodes;
    for (const std::string& v : SplitArgs(a[0])) {
      owned.push_back(Num(v));
      nodes.push_back(owned.back().get());
    }
    DBExpressionEnv env;
    bool found = false;
    o.node = Num("0");
    o.node->SetNumber(FixPt(FixPt::kMinPrecision));
    o.error = it4->second(env, nodes, found, *o.node);
  } else if (fn == "Factorial") {
    DBCalcSolver solver;
    std::vector<std::unique_ptr<DBDataArg>> owned;
    std::vector<DBDataArg*> nodes{o.node.get()};
    if (!a[1].empty()) {
      owned.push_back(Num(a[1]));
      nodes.push_back(owned.back().get());
    }
    o.error = o.node->Factorial(solver, nodes);
  } else {
    ADD_FAILURE() << "no such function " << fn;
  }
  return o;
}

TEST(DBCalcFunctionVectors, MatchPythonOracles) {
  std::ifstream in(std::string(CorvaneTest::SourceDir()) + "/Velmar/DBEngine/Calc/testdata/calc_function_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::string part;
    std::istringstream ss(line);
    while (std::getline(ss, part, '|')) f.push_back(part);
    while (f.size() < 6) f.push_back(std::string());
    SCOPED_TRACE(line);
    Outcome o = RunVector(f[0], {f[1], f[2], f[3]});
    const std::string& want = f[4];
    if (want[0] == 'E') {
      EXPECT_EQ(o.error.code, std::stoi(want.substr(1)));
      EXPECT_TRUE(o.node->IsQuestion() || o.error.code != 0);
    } else {
      ASSERT_EQ(o.error.code, 0);
      ASSERT_EQ(o.node->GetValueType(), DBDataArg::kNumber);
      const FixPt got = o.node->GetNumber();
      const FixPt expected = ParseNumber(want, 60);
      if (f[5] == "exact")
        EXPECT_TRUE(got == expected) << Utf8(o.node->TextValue());
      else
        EXPECT_TRUE(Near(got, expected, std::stoi(f[5]))) << Utf8(o.node->TextValue());
    }
    ++count;
  }
  EXPECT_GT(count, 1000);
}

// ---------------------------------------------------------------------------
// Numbers

TEST(DBCalcFunctionsNumber, OperatorsOnEmptyValuesAndDateKinds) {
  // Two empty operands leave the first empty; one empty operand is zero.
  {
    auto a = Text(u""), b = Text(u"");
    EXPECT_EQ(a->Multiply(*b).code, 0);
    EXPECT_TRUE(a->IsEmptyValue());
    auto c = Num("5");
    EXPECT_EQ(c->Multiply(*Text(u"")).code, 0);
    EXPECT_TRUE(c->GetNumber() == 0);
  }
  // The result-type table and the date rules of + and -.
  const struct {
    const char* left;
    DBDataType leftType;
    const char* right;
    DBDataType rightType;
    bool subtract;
    int code;
    const char* value;
    DBDataType type;
  } cases[] = {
      {"1", kDBDataType_Date, "0", kDBDataType_Number, false, 0, "1", kDBDataType_Date},
      {"10", kDBDataType_Date, "20", kDBDataType_Number, true, 0, "-10", kDBDataType_Number},
      {"738886", kDBDataType_Date, "738800", kDBDataType_Date, true, 0, "86", kDBDataType_Number},
      // A date plus a time is a timestamp: day 2 + 1 hour.
      {"2", kDBDataType_Date, "3600", kDBDataType_Time, false, 0, "90000", kDBDataType_TimeStamp},
      // A timestamp minus a date is a time.
      {"90000", kDBDataType_TimeStamp, "2", kDBDataType_Date, true, 0, "3600", kDBDataType_Time},
      {"3600", kDBDataType_Time, "7200", kDBDataType_Time, false, 0, "10800", kDBDataType_Time},
      // Beyond year 4000.
      {"1460970", kDBDataType_Date, "1", kDBDataType_Number, false, 500, "1460971", kDBDataType_Date},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + (c.subtract ? " - " : " + ") + c.right);
    auto a = Num(c.left, c.leftType);
    auto b = Num(c.right, c.rightType);
    Error e = c.subtract ? a->Subtract(*b) : a->Add(*b);
    EXPECT_EQ(e.code, c.code);
    EXPECT_TRUE(a->GetNumber() == ParseNumber(c.value));
    EXPECT_EQ(a->GetDataType(), c.type);
  }
  EXPECT_EQ(DBDataArg::GetReturnNativeType(3, 5), kDBDataType_Time);
  EXPECT_EQ(DBDataArg::GetReturnNativeType(6, 3), kDBDataType_Number);
  EXPECT_EQ(DBDataArg::GetReturnNativeType(7, 3), kDBDataType_Date);
  EXPECT_EQ(DBDataArg::GetReturnNativeType(0, 2), kDBDataType_Invalid);
}

TEST(DBCalcFunctionsNumber, ErrorsLeaveTheInvalidNumber) {
  auto a = Num("1");
  EXPECT_EQ(a->Divide(*Num("0")).code, 15);
  EXPECT_TRUE(a->IsQuestion());
  auto z = Num("0");
  EXPECT_EQ(z->Divide(*Num("7")).code, 0);
  EXPECT_TRUE(z->GetNumber() == 0);
  auto p = Num("-8");
  EXPECT_EQ(p->Power(*Num("0.5")).code, 14);
  // The invalid number passes through without an error.
  auto q = Num("1");
  q->SetToNaN();
  EXPECT_EQ(q->Add(*Num("1")).code, 0);
  EXPECT_TRUE(q->IsQuestion());
  EXPECT_EQ(q->Sqrt().code, 0);
  EXPECT_TRUE(q->IsQuestion());
  // Acos and Asin: the domain and the invalid number fail with 1218.
  auto c = Num("1.5");
  EXPECT_EQ(c->ACos().code, 1218);
  auto s = Num("0");
  s->SetToNaN();
  EXPECT_EQ(s->ASin().code, 1218);
  // Negation leaves zero unsigned; Ceiling never gives minus zero.
  auto n = Num("0");
  EXPECT_EQ(n->Negate().code, 0);
  EXPECT_EQ(Utf8(n->TextValue()), "0");
  auto m = Num("-0.5");
  EXPECT_EQ(m->Ceiling().code, 0);
  EXPECT_EQ(Utf8(m->TextValue()), "0");
  // Combination with an empty number of choices is empty text.
  auto k = Num("5");
  EXPECT_EQ(k->Combination(*Text(u"")).code, 0);
  EXPECT_EQ(k->GetValueType(), DBDataArg::kText);
  EXPECT_TRUE(k->IsEmptyValue());
}

TEST(DBCalcFunctionsNumber, TrigonometryMatchesTheCLibrary) {
  const double xs[] = {0.5, -1.25, 3, 1234.5678, -98765.4321};
  for (double x : xs) {
    SCOPED_TRACE(x);
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", x);
    auto s = Num(text);
    ASSERT_EQ(s->Sin().code, 0);
    // Above 1000 the reduction modulo 2 pi is decimal, so only close.
    EXPECT_NEAR(s->GetNumber().AsFloat(), std::sin(x), std::fabs(x) > 1000 ? 1e-9 : 1e-15);
    auto t = Num(text);
    ASSERT_EQ(t->ATan().code, 0);
    EXPECT_NEAR(t->GetNumber().AsFloat(), std::atan(x), 1e-15);
    EXPECT_EQ(t->GetNumber().GetPrecision(), FixPt::kMinPrecision);
  }
  auto r = Num("180");
  ASSERT_EQ(r->Radians().code, 0);
  auto pi = Num("0");
  ASSERT_EQ(pi->Pi().code, 0);
  EXPECT_TRUE(Near(r->GetNumber(), pi->GetNumber(), 15));
  auto y = Num("1");
  ASSERT_EQ(y->ATan2(*Num("-1")).code, 0);
  EXPECT_NEAR(y->GetNumber().AsFloat(), std::atan2(1.0, -1.0), 1e-15);
}

// ---------------------------------------------------------------------------
// Text

struct TextCase {
  const char* name;
  std::function<Error(DBDataArg&)> call;
  unistring input;
  unistring expected;
};

TEST(DBCalcFunctionsText, ExtractionsCountsAndCase) {
  auto n = [](const char* v) { return Num(v); };
  const TextCase cases[] = {
      {"Left -1", [&](DBDataArg& a) { return a.Left(*n("-1")); }, u"abc", u""},
      {"Left 5", [&](DBDataArg& a) { return a.Left(*n("5")); }, u"abc", u"abc"},
      {"Left grapheme", [&](DBDataArg& a) { return a.Left(*n("1")); }, u"e\u0301x", u"e\u0301"},
      {"Right 2", [&](DBDataArg& a) { return a.Right(*n("2")); }, u"abcd", u"cd"},
      {"Middle 0 2", [&](DBDataArg& a) { return a.Middle(*n("0"), *n("2")); }, u"abcdef", u"ab"},
      {"Middle past end", [&](DBDataArg& a) { return a.Middle(*n("7"), *n("2")); }, u"abcdef", u""},
      {"Middle to end", [&](DBDataArg& a) { return a.Middle(*n("3"), *n("100")); }, u"abcdef", u"cdef"},
      {"LeftWords 2", [&](DBDataArg& a) { return a.LeftWords(*n("2")); }, u"  one two, three", u"one two"},
      {"LeftWords 9", [&](DBDataArg& a) { return a.LeftWords(*n("9")); }, u"one two. ", u"one two"},
      {"LeftWords 0", [&](DBDataArg& a) { return a.LeftWords(*n("0")); }, u"one two", u""},
      {"RightWords 2", [&](DBDataArg& a) { return a.RightWords(*n("2")); }, u"one two, three!", u"two, three"},
      {"MiddleWords 2 2", [&](DBDataArg& a) { return a.MiddleWords(*n("2"), *n("2")); }, u"a b\rc d",
       u"b\rc"},
      {"MiddleWords none", [&](DBDataArg& a) { return a.MiddleWords(*n("5"), *n("1")); }, u"a b", u""},
      {"LeftValues 2", [&](DBDataArg& a) { return a.LeftValues(*n("2")); }, u"a\rb\rc", u"a\rb\r"},
      {"LeftValues keeps breaks", [&](DBDataArg& a) { return a.LeftValues(*n("3")); }, u"a\nb\r", u"a\nb\r"},
      {"MiddleValues 2 1", [&](DBDataArg& a) { return a.MiddleValues(*n("2"), *n("1")); }, u"a\rb\rc", u"b\r"},
      {"MiddleValues 0 2", [&](DBDataArg& a) { return a.MiddleValues(*n("0"), *n("2")); }, u"a\rb\rc",
       u"a\rb\r"},
      {"MiddleValues none", [&](DBDataArg& a) { return a.MiddleValues(*n("4"), *n("1")); }, u"a\rb\rc", u""},
      {"RightValues 2", [&](DBDataArg& a) { return a.RightValues(*n("2")); }, u"a\rb\rc\r", u"b\rc\r"},
      {"RightValues empty", [&](DBDataArg& a) { return a.RightValues(*n("2")); }, u"", u""},
      {"GetValue 0", [&](DBDataArg& a) { return a.GetValue(*n("0")); }, u"a\rb", u""},
      {"GetValue CR LF", [&](DBDataArg& a) { return a.GetValue(*n("3")); }, u"a\r\nb", u"b"},
      {"Replace", [&](DBDataArg& a) { return a.Replace(*n("2"), *n("3"), *Text(u"XY")); }, u"abcdef", u"aXYef"},
      {"Replace negative start", [&](DBDataArg& a) { return a.Replace(*n("-4"), *n("1"), *Text(u"X")); }, u"abc",
       u"Xbc"},
      {"Replace past end", [&](DBDataArg& a) { return a.Replace(*n("9"), *n("1"), *Text(u"X")); }, u"abc",
       u"abcX"},
      {"Replace insert", [&](DBDataArg& a) { return a.Replace(*n("2"), *n("0"), *Text(u"X")); }, u"abc", u"aXbc"},
      {"Trim", [](DBDataArg& a) { return a.Trim(); }, u"\u3000 a b \u2000", u"a b"},
      {"Trim keeps tab and no-break space", [](DBDataArg& a) { return a.Trim(); }, u"\t\u00A0a ", u"\t\u00A0a"},
      {"Trim one space", [](DBDataArg& a) { return a.Trim(); }, u" ", u""},
      {"Quote", [](DBDataArg& a) { return a.Quote(); }, u"say \"hi\"\rnow", u"\"say \\\"hi\\\"\u00B6now\""},
      {"Quote backslashes", [](DBDataArg& a) { return a.Quote(); }, u"a\\b\\\\\u00B6\\",
       u"\"a\\b\\\\\\\\\\\u00B6\\\\\""},
      {"Quote private break", [](DBDataArg& a) { return a.Quote(); }, u"a\uE004b", u"\"a\rb\""},
      {"Quote empty", [](DBDataArg& a) { return a.Quote(); }, u"", u"\"\""},
      {"Upper", [](DBDataArg& a) { return a.Upper(); }, u"stra\u00DFe", u"STRA\u00DFE"},
      {"Lower", [](DBDataArg& a) { return a.Lower(); }, u"\u00C4BC", u"\u00E4bc"},
      {"Proper", [](DBDataArg& a) { return a.Proper(); }, u"hello wORLD", u"Hello World"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = Text(c.input);
    EXPECT_EQ(c.call(*node).code, 0);
    EXPECT_EQ(node->TextValue(), c.expected) << Utf8(node->TextValue());
  }
}

TEST(DBCalcFunctionsText, CountsAndTests) {
  const struct {
    unistring text;
    int values;
    int words;
    int length;
  } cases[] = {
      {u"", 0, 0, 0},
      {u"a\r", 1, 1, 2},
      {u"a\r\nb", 3, 2, 3},  // carriage return and line feed: one character
      {u"one two\r\rthree", 3, 3, 14},
      {u"e\u0301", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    auto v = Text(c.text);
    v->ValueCount();
    EXPECT_TRUE(v->GetNumber() == c.values);
    auto w = Text(c.text);
    w->WordCount();
    EXPECT_TRUE(w->GetNumber() == c.words);
    auto l = Text(c.text);
    l->Length();
    EXPECT_TRUE(l->GetNumber() == c.length);
  }
  // Length of a number counts the characters of its text form.
  auto n = Num("-12.5");
  n->Length();
  EXPECT_TRUE(n->GetNumber() == 5);
  auto e = Text(u"Abc");
  e->Exact(*Text(u"abc"));
  EXPECT_TRUE(e->GetNumber() == 0);
  auto valid = Num("1");
  valid->SetToNaN();
  valid->IsValid();
  EXPECT_TRUE(valid->GetNumber() == 0);
  auto date = Num("1460971", kDBDataType_Date);
  date->IsValid();
  EXPECT_TRUE(date->GetNumber() == 0);
}

TEST(DBCalcFunctionsText, SortAndUniqueValues) {
  DBCalcSolver solver;
  auto run = [&](bool unique, const unistring& list, std::vector<std::unique_ptr<DBDataArg>> rest) {
    auto node = Text(list);
    std::vector<DBDataArg*> args{node.get()};
    for (auto& r : rest) args.push_back(r.get());
    Error e = unique ? node->UniqueValues(solver, args) : node->SortValues(solver, args);
    EXPECT_EQ(e.code, 0);
    return node;
  };
  auto none = [] { return std::vector<std::unique_ptr<DBDataArg>>(); };
  auto with = [](std::unique_ptr<DBDataArg> a, std::unique_ptr<DBDataArg> b = nullptr) {
    std::vector<std::unique_ptr<DBDataArg>> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    return v;
  };
  EXPECT_EQ(run(true, u"b\ra\rb\ra", none())->TextValue(), u"b\ra\r");
  EXPECT_EQ(run(true, u"B\ra\rb\rA", none())->TextValue(), u"B\ra\r");
  EXPECT_EQ(run(false, u"b\rC\ra\rc", none())->TextValue(), u"a\rb\rc\rC\r");
  EXPECT_EQ(run(false, u"10\r9\r100\r-1", with(Num("2")))->TextValue(), u"-1\r9\r10\r100\r");
  EXPECT_EQ(run(false, u"10\r9\r100\r-1.5", with(Num("-2")))->TextValue(), u"100\r10\r9\r-1.5\r");
  EXPECT_EQ(run(false, u"b\ra", with(Num("9")))->TextValue(), u"a\rb\r");
  EXPECT_EQ(run(false, u"b\ra", with(Num("1"), Text(u"English")))->TextValue(), u"a\rb\r");
  EXPECT_TRUE(run(false, u"b\ra", with(Num("1"), Text(u"Klingon")))->IsQuestion());
  EXPECT_EQ(run(false, u"", none())->TextValue(), u"");
  // Application type 2 refuses.
  ApplicationInfo& info = ApplicationInfo::GetInstance();
  const auto saved = info.GetApplicationType();
  info.SetApplicationType(ApplicationInfo::AppType(2));
  EXPECT_TRUE(run(false, u"b\ra", none())->IsQuestion());
  info.SetApplicationType(saved);
}

// ---------------------------------------------------------------------------
// Dates and times

TEST(DBCalcFunctionsDate, ConstructorsAndTimes) {
  auto d = Num("13");
  ASSERT_EQ(d->Date(*Num("1"), *Num("2023")).code, 0);
  EXPECT_EQ(d->GetDataType(), kDBDataType_Date);
  auto y = Num("", kDBDataType_Number);
  EXPECT_EQ(y->Date(*Text(u""), *Text(u"")).code, 500);
  EXPECT_TRUE(y->IsQuestion());
  auto big = Num("1");
  EXPECT_EQ(big->Date(*Num("1"), *Num("40000")).code, 500);

  auto t = Num("30");
  ASSERT_EQ(t->Time(*Num("0"), *Num("1.25")).code, 0);
  EXPECT_EQ(t->GetDataType(), kDBDataType_Time);
  auto h = Num("0");
  h->SetValue(*t);
  ASSERT_EQ(h->Hour().code, 0);
  EXPECT_TRUE(h->GetNumber() == 30);
  auto s = Num("0");
  s->SetValue(*t);
  ASSERT_EQ(s->Seconds().code, 0);
  EXPECT_TRUE(s->GetNumber() == ParseNumber("1.25"));
  auto m = Num("1");
  ASSERT_EQ(m->Time(*Num("90"), *Num("0")).code, 0);
  ASSERT_EQ(m->Minute().code, 0);
  EXPECT_TRUE(m->GetNumber() == 30);

  // Timestamp: the date of day 2 and 25 hours roll into day 3, 1 a.m.
  auto stamp = Num("2", kDBDataType_Date);
  ASSERT_EQ(stamp->Timestamp(*Num("90000", kDBDataType_Time)).code, 0);
  EXPECT_EQ(stamp->GetDataType(), kDBDataType_TimeStamp);
  EXPECT_TRUE(stamp->GetNumber() == ParseNumber("176400"));
  auto day = Num("0");
  day->SetValue(*stamp);
  ASSERT_EQ(day->Day().code, 0);
  EXPECT_TRUE(day->GetNumber() == 3);
  auto empties = Text(u"");
  EXPECT_EQ(empties->Timestamp(*Text(u"")).code, 0);
  EXPECT_TRUE(empties->IsEmptyValue());
}

TEST(DBCalcFunctionsDate, ExtractorsNamesAndEras) {
  // A time value or an empty value gives empty text for the date part.
  std::unique_ptr<DBDataArg> emptyResults[] = {Num("3600", kDBDataType_Time), Text(u"")};
  for (auto& node : emptyResults) {
    EXPECT_EQ(node->Day().code, 0);
    EXPECT_EQ(node->GetValueType(), DBDataArg::kText);
    EXPECT_TRUE(node->IsEmptyValue());
  }
  auto bad = Text(u"not a date");
  EXPECT_EQ(bad->Month().code, 500);
  EXPECT_TRUE(bad->IsQuestion());

  const long long jan1st2023 = 738521;  // a Sunday
  auto dow = Num(std::to_string(jan1st2023), kDBDataType_Date);
  dow->DayOfWeek();
  EXPECT_TRUE(dow->GetNumber() == 1);
  // WeekOfYear: 1 January is week 1; 31 December 2000 (a leap year that
  // began on a Saturday) is week 54.
  auto w1 = Num(std::to_string(jan1st2023), kDBDataType_Date);
  w1->WeekOfYear();
  EXPECT_TRUE(w1->GetNumber() == 1);
  auto w54 = Num("730485", kDBDataType_Date);
  w54->WeekOfYear();
  EXPECT_TRUE(w54->GetNumber() == 54);
  // Starting days outside 1..7.
  const struct {
    const char* s;
    const char* same;
  } starts[] = {{"0", "1"}, {"-3", "1"}, {"9", "7"}};
  for (const auto& c : starts) {
    auto a = Num("738000", kDBDataType_Date), b = Num("738000", kDBDataType_Date);
    a->WeekOfYearFiscal(*Num(c.s));
    b->WeekOfYearFiscal(*Num(c.same));
    EXPECT_TRUE(a->GetNumber() == b->GetNumber()) << c.s;
  }

  const struct {
    int y, m, d;
    const char* format;
    unistring expected;
  } eras[] = {
      {2019, 5, 8, "0", u"\u4EE4\u548C\u5143"},
      {2019, 5, 8, "2", u"R1"},
      {1850, 1, 1, "2", u"1850 CE"},
      {1989, 1, 7, "1", u"(\u662D)64"},
      {2000, 1, 1, "7", u"\u5E73\u621012"},
  };
  for (const auto& c : eras) {
    DateTime dt;
    dt.SetDate(int16_t(c.y), int16_t(c.m), int16_t(c.d), true);
    auto node = Num(std::to_string(dt.GetDaysSinceEpoch()), kDBDataType_Date);
    ASSERT_EQ(node->YearName(*Num(c.format)).code, 0);
    EXPECT_EQ(node->TextValue(), c.expected) << c.y;
  }
  auto name = Num(std::to_string(jan1st2023), kDBDataType_Date);
  ASSERT_EQ(name->DayName().code, 0);
  EXPECT_EQ(name->TextValue(), u"Sunday");
  auto month = Num(std::to_string(jan1st2023), kDBDataType_Date);
  ASSERT_EQ(month->MonthName().code, 0);
  EXPECT_EQ(month->TextValue(), u"January");
  auto lunar = Num("1");
  EXPECT_EQ(lunar->LunarDate().code, 1223);
}

// ---------------------------------------------------------------------------
// Aggregates

TEST(DBCalcFunctionsAggregate, ValuesFoundFlagsAndErrors) {
  DBExpressionEnv env;
  auto run = [&](auto body, std::vector<std::unique_ptr<DBDataArg>> values, bool& found) {
    std::vector<DBDataArg*> args;
    for (auto& v : values) args.push_back(v.get());
    auto result = Num("0");
    result->SetNumber(FixPt(FixPt::kMinPrecision));
    Error e = body(env, args, found, *result);
    return std::make_pair(e, std::move(result));
  };
  auto list = [](std::initializer_list<const char16_t*> texts) {
    std::vector<std::unique_ptr<DBDataArg>> out;
    for (const char16_t* t : texts) out.push_back(Text(t));
    return out;
  };
  bool found = true;
  auto sum = run(&DBDataArg::Sum, list({u"", u""}), found);
  EXPECT_EQ(sum.first.code, 0);
  EXPECT_FALSE(found);
  EXPECT_TRUE(sum.second->IsEmptyValue());
  auto count = run(&DBDataArg::Count, list({u"", u""}), found);
  EXPECT_TRUE(count.second->GetNumber() == 0);
  auto average = run(&DBDataArg::Average, list({u"1", u"2", u""}), found);
  EXPECT_TRUE(found);
  EXPECT_TRUE(average.second->GetNumber() == ParseNumber("1.5"));
  auto maxText = run(&DBDataArg::Max, list({u"b", u"a"}), found);
  EXPECT_EQ(maxText.second->TextValue(), u"b");
  std::vector<std::unique_ptr<DBDataArg>> numbers;
  numbers.push_back(Num("2"));
  numbers.push_back(Num("10"));
  auto maxNumber = run(&DBDataArg::Max, std::move(numbers), found);
  EXPECT_TRUE(maxNumber.second->GetNumber() == 10);
  auto joined = run(&DBDataArg::AggregateList, list({u"a", u"", u"b"}), found);
  EXPECT_EQ(joined.second->TextValue(), u"a\rb");
  // One value: the sample forms fail with 15, the population forms are 0.
  auto one = [] {
    std::vector<std::unique_ptr<DBDataArg>> v;
    v.push_back(Num("4"));
    v.push_back(Text(u""));
    return v;
  };
  auto stdev = run(&DBDataArg::Stdev, one(), found);
  EXPECT_EQ(stdev.first.code, 15);
  EXPECT_TRUE(stdev.second->IsQuestion());
  auto stdevp = run(&DBDataArg::Stdevp, one(), found);
  EXPECT_EQ(stdevp.first.code, 0);
  EXPECT_TRUE(stdevp.second->GetNumber() == 0);
  // A single argument that was not read from a field.
  auto single = run(&DBDataArg::Sum, list({u"1"}), found);
  EXPECT_EQ(single.first.code, 102);
  EXPECT_TRUE(single.second->IsQuestion());
}

TEST(DBCalcFunctionsAggregate, NetPresentValue) {
  NpvAggregator agg(ParseNumber("0.1"), FixPt(FixPt::kMinPrecision));
  for (const char* p : {"-100", "", "60", "60"}) agg.DoRepetition(*Num(p));
  EXPECT_TRUE(agg.Found());
  EXPECT_EQ(agg.GetError(), 0);
  // -100/1.1 + 60/1.21 + 60/1.331
  EXPECT_TRUE(Near(agg.GetTotal(), ParseNumber("3.756574004507888805409466566491359879789631855747558226897069872276483846731780616078136739293764087152516904583020285499624342599549211119459053343350864"), 14));
  NpvAggregator invalid(ParseNumber("0.1"), FixPt(FixPt::kMinPrecision));
  auto nan = Num("1");
  nan->SetToNaN();
  invalid.DoRepetition(*nan);
  EXPECT_FALSE(invalid.GetTotal().IsValid());
}

// ---------------------------------------------------------------------------
// Substitution, serial numbers and filters

TEST(DBCalcFunctionsSubstitute, SerialIncrement) {
  const struct {
    unistring text;
    const char* increment;
    unistring expected;
  } cases[] = {
      {u"INV0099", "1", u"INV0100"}, {u"A9", "1", u"A10"},   {u"a1b2", "1", u"a1b3"},
      {u"abc", "5", u"abc5"},        {u"", "5", u"5"},       {u"A001", "2.7", u"A003"},
      {u"X005", "-10", u"X0-5"},      {u"7", "-9", u"-2"},    {u"\uFF2E\uFF10\uFF19", "1", u"\uFF2E\uFF11\uFF10"},
      {u"v99x", "1", u"v100x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    auto node = Text(c.text);
    EXPECT_EQ(node->SerialIncrement(*Num(c.increment)).code, 0);
    EXPECT_EQ(node->TextValue(), c.expected) << Utf8(node->TextValue());
  }
  unistring empty;
  EXPECT_EQ(DBDataArg::IncrementSerialNumber(empty, ParseNumber("3"), Locale(Locale::kType_English)).code, 0);
  EXPECT_EQ(empty, u"4");
}

TEST(DBCalcFunctionsSubstitute, SubstituteAndFilters) {
  DBCalcSolver solver;
  auto substitute = [&](const unistring& text, const unistring& search, const unistring& replacement) {
    auto node = Text(text);
    auto s = Text(search), r = Text(replacement);
    std::vector<DBDataArg*> args{node.get(), s.get(), r.get()};
    EXPECT_EQ(node->Substitute(solver, args).code, 0);
    return node->TextValue();
  };
  EXPECT_EQ(substitute(u"aaa", u"a", u"aa"), u"aaaaaa");
  EXPECT_EQ(substitute(u"ab", u"abc", u"x"), u"ab");
  EXPECT_EQ(substitute(u"ab", u"", u"x"), u"ab");
  EXPECT_EQ(substitute(u"aAa", u"a", u""), u"A");

  auto filter = Text(u"(030) 123-45 67");
  filter->Filter(*Text(u"0123456789"));
  EXPECT_EQ(filter->TextValue(), u"0301234567");
  auto combining = Text(u"e\u0301e");
  combining->Filter(*Text(u"e"));
  EXPECT_EQ(combining->TextValue(), u"e");

  auto values = Text(u"Apple\rPear");
  values->FilterValues(*Text(u"apple"));
  EXPECT_EQ(values->TextValue(), u"Apple\r");
  auto several = Text(u"b\ra\rc\ra");
  several->FilterValues(*Text(u"A\rC"));
  EXPECT_EQ(several->TextValue(), u"a\rc\ra\r");
}

TEST(DBCalcFunctionsSubstitute, SelfCopiesTheContextsValue) {
  DBExpressionEnv env;
  auto node = Num("0");
  ASSERT_EQ(node->Self(env).code, 0);
  EXPECT_TRUE(node->IsEmptyValue());
  auto self = Text(u"me");
  env.mSelfEvaluator.Set(self.get(), nullptr, nullptr);
  ASSERT_EQ(node->Self(env).code, 0);
  EXPECT_EQ(node->TextValue(), u"me");
}

TEST(DBCalcFunctionsFormat, ConstantsAndRgb) {
  auto rgb = Num("300");
  ASSERT_EQ(rgb->Rgb(*Num("0"), *Num("0")).code, 0);
  EXPECT_TRUE(rgb->GetNumber() == ParseNumber("19660800"));
  auto red = Num("255");
  red->Rgb(*Num("1"), *Num("2"));
  EXPECT_TRUE(red->GetNumber() == ParseNumber("16711938"));
  auto c = Num("0");
  c->AllStyles();
  EXPECT_TRUE(c->GetNumber() == 32767);
  c->Other();
  EXPECT_TRUE(c->GetNumber() == 10);
}

// ---------------------------------------------------------------------------
// Encodings and digests

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(DBCalcFunctionsEncoding, MatchPythonVectors) {
  std::ifstream in(std::string(CorvaneTest::SourceDir()) + "/Velmar/DBEngine/Calc/testdata/calc_encoding_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line.substr(0, 120));
    std::vector<std::string> f;
    std::string part;
    std::istringstream ss(line);
    while (std::getline(ss, part, '|')) f.push_back(part);
    while (f.size() < 4) f.push_back(std::string());
    const std::string bytes = FromHex(f[1]);
    std::string want = f[3];
    for (size_t at; (at = want.find("\\r\\n")) != std::string::npos;) want.replace(at, 4, "\r\n");
    if (f[0] == "hex" || f[0] == "base64") {
      const int mode = f[0] == "hex" ? -1 : std::stoi(f[2]);
      const unistring text = DBCalcEncoding::EncodeBase64OrHex(bytes, mode);
      EXPECT_EQ(Utf8(text), want);
      std::string back;
      ASSERT_EQ(DBCalcEncoding::ConvertFromBase64orHex(text, f[0] == "hex", back).code, 0);
      EXPECT_EQ(back, bytes);
    } else {
      const char* digest = DBCalcEncoding::MapTextToDigest(unistring(f[2].begin(), f[2].end()));
      ASSERT_NE(digest, nullptr);
      std::string out;
      if (f[0] == "digest")
        ASSERT_EQ(DBCalcEncoding::Digest(digest, bytes, out).code, 0);
      else
        ASSERT_EQ(DBCalcEncoding::AuthCode(digest, "key bytes", bytes, out).code, 0);
      EXPECT_EQ(ToHex(out), want);
    }
    ++count;
  }
  EXPECT_GT(count, 100);
}

TEST(DBCalcFunctionsEncoding, DecodingErrorsDigestNamesAndArmor) {
  std::string bytes;
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"Zm9v\r\nYmE=", false, bytes).code, 0);
  EXPECT_EQ(bytes, "fooba");
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"Zm9vY", false, bytes).code, 17);
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"Z=", false, bytes).code, 17);
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"Zm9v=garbage", false, bytes).code, 0);
  EXPECT_EQ(bytes, "foo");
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"4a 6B\t0d\r\n", true, bytes).code, 0);
  EXPECT_EQ(bytes, "Jk\r");
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"4a6", true, bytes).code, 17);
  EXPECT_EQ(DBCalcEncoding::ConvertFromBase64orHex(u"4g", true, bytes).code, 17);

  EXPECT_STREQ(DBCalcEncoding::MapTextToDigest(u""), "SHA512");
  EXPECT_STREQ(DBCalcEncoding::MapTextToDigest(u"sha256"), "SHA256");
  EXPECT_EQ(DBCalcEncoding::MapTextToDigest(u"SHA-256"), nullptr);
  std::string out;
  EXPECT_EQ(DBCalcEncoding::Digest(nullptr, "x", out).code, 4);

  // Armor of RFC 4880: lines of 76, then "=" and the CRC-24 in Base64.
  EXPECT_EQ(DBCalcEncoding::Crc24(""), 0xB704CEu);
  const std::string data(100, 'a');
  const std::string armor = Utf8(DBCalcEncoding::EncodeBase64OrHex(data, 4880));
  const uint32_t crc = DBCalcEncoding::Crc24(data);
  std::string crcBytes{char(crc >> 16), char(crc >> 8), char(crc)};
  const std::string expected = Utf8(DBCalcEncoding::EncodeBase64OrHex(data, 2045)) + "=" +
                               Utf8(DBCalcEncoding::EncodeBase64OrHex(crcBytes, 0)) + "\r\n";
  EXPECT_EQ(armor, expected);
  EXPECT_EQ(armor.find("\r\n"), 76u);
}

TEST(DBCalcFunctionsEncoding, SignaturesWithKeysMadeByOpenSSL) {
  char dir[] = "/tmp/calcfuncs-keysXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base(dir);
  const std::string cmd = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes-128-cbc -pass pass:s3cret -out " +
                          base + "/key.pem 2>/dev/null && openssl pkey -in " + base +
                          "/key.pem -passin pass:s3cret -pubout -out " + base + "/pub.pem 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::system(("rm -rf " + base).c_str());
    GTEST_SKIP() << "openssl could not make a key";
  }
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  const std::string priv = read(base + "/key.pem"), pub = read(base + "/pub.pem");
  std::system(("rm -rf " + base).c_str());
  std::string sig;
  ASSERT_EQ(DBCalcEncoding::Sign("SHA256", priv, "s3cret", "payload", sig).code, 0);
  bool valid = false;
  ASSERT_EQ(DBCalcEncoding::Verify("SHA256", pub, sig, "payload", valid).code, 0);
  EXPECT_TRUE(valid);
  ASSERT_EQ(DBCalcEncoding::Verify("SHA256", pub, sig, "payloaD", valid).code, 0);
  EXPECT_FALSE(valid);
  EXPECT_EQ(DBCalcEncoding::Sign("SHA256", priv, "wrong", "payload", sig).code, 5);
  EXPECT_EQ(DBCalcEncoding::Sign("SHA256", "not a key", "", "payload", sig).code, 5);
  EXPECT_EQ(DBCalcEncoding::Verify("SHA256", "not a key", "x", "payload", valid).code, 5);
}

TEST(DBCalcFunctionsEncoding, Bodies) {
  DBExpressionEnv env;
  DBCalcSolver solver;
  auto encoded = Text(u"a\rb");
  ASSERT_EQ(encoded->Base64Encode(env).code, 0);
  EXPECT_EQ(encoded->TextValue(), u"YQ0KYg==\r\n");
  auto rfc = Num("-4648");
  ASSERT_EQ(rfc->Base64EncodeRFC(env, *Text(u"a\rb")).code, 0);
  EXPECT_EQ(rfc->TextValue(), u"YQ1i");
  auto hex = Text(u"\u00E9");
  ASSERT_EQ(hex->HexEncode(env).code, 0);
  EXPECT_EQ(hex->TextValue(), u"C3A9");
  auto empty = Text(u"");
  ASSERT_EQ(empty->Base64Encode(env).code, 0);
  EXPECT_TRUE(empty->IsEmptyValue());
  auto decoded = Text(u"YQ0KYg==");
  std::vector<DBDataArg*> args{decoded.get()};
  ASSERT_EQ(decoded->Base64Decode(solver, args).code, 0);
  EXPECT_EQ(decoded->TextValue(), u"a\rb");
  auto notUtf8 = Text(u"/w==");
  args = {notUtf8.get()};
  EXPECT_EQ(notUtf8->Base64Decode(solver, args).code, 17);
  EXPECT_TRUE(notUtf8->IsQuestion());
  auto hexBack = Text(u"c3a9");
  args = {hexBack.get()};
  ASSERT_EQ(hexBack->HexDecode(solver, args).code, 0);
  EXPECT_EQ(hexBack->TextValue(), u"\u00E9");
  ApplicationInfo& info = ApplicationInfo::GetInstance();
  const auto saved = info.GetApplicationType();
  info.SetApplicationType(ApplicationInfo::AppType(2));
  auto refused = Text(u"x");
  EXPECT_EQ(refused->HexEncode(env).code, 4);
  auto allowed = Text(u"x");
  EXPECT_EQ(allowed->Base64Encode(env).code, 0);
  info.SetApplicationType(saved);
}

// ---------------------------------------------------------------------------
// Japanese text and trimming

TEST(DBCalcFunctionsJapanese, KanaWidthAndNumerals) {
  const TextCase cases[] = {
      {"Katakana", [](DBDataArg& a) { return a.Katakana(); }, u"\u304B\u3099a", u"\u30AB\u3099a"},
      {"Hiragana combines", [](DBDataArg& a) { return a.Hiragana(); }, u"\uFF76\uFF9E", u"\u304C"},
      {"Hiragana", [](DBDataArg& a) { return a.Hiragana(); }, u"\u30AB\u30FC", u"\u304B\u30FC"},
      {"KanaHankaku", [](DBDataArg& a) { return a.KanaHankaku(); }, u"\u30AC", u"\uFF76\uFF9E"},
      {"KanaZenkaku", [](DBDataArg& a) { return a.KanaZenkaku(); }, u"\uFF76\uFF9E\uFF8A\uFF9F", u"\u30AC\u30D1"},
      {"RomanZenkaku", [](DBDataArg& a) { return a.RomanZenkaku(); }, u"A1 ", u"\uFF21\uFF11\u3000"},
      {"RomanHankaku", [](DBDataArg& a) { return a.RomanHankaku(); }, u"\uFF21\uFF11\u3000\uFFE5", u"A1 \u00A5"},
      {"KanjiNumeral", [](DBDataArg& a) { return a.KanjiNumeral(); }, u"2019\uFF10", u"\u4E8C\u3007\u4E00\u4E5D\u3007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = Text(c.input);
    EXPECT_EQ(c.call(*node).code, 0);
    EXPECT_EQ(node->TextValue(), c.expected) << Utf8(node->TextValue());
  }
  const struct {
    const char* number;
    const char* separator;
    const char* type;
    unistring expected;
  } numbers[] = {
      {"12345", "3", "2", u"\u4E00\u4E07\u4E8C\u5343\u4E09\u767E\u56DB\u5341\u4E94"},
      {"12345", "2", "0", u"1\u4E072345"},
      {"10", "3", "0", u"\u5341"},
      {"10", "3", "3", u"\u58F1\u62FE"},
      {"10005", "2", "0", u"1\u4E075"},
      {"100000000", "2", "0", u"1\u5104"},
      {"120000", "2", "0", u"12\u4E07"},
      {"1020", "2", "0", u"1020"},
      {"-1234567", "1", "0", u"-1,234,567"},
      {"1234.5", "1", "1", u"\uFF11\uFF0C\uFF12\uFF13\uFF14\uFF0E\uFF15"},
      {"2.5", "3", "0", u"2.5"},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(std::string(c.number) + " " + c.separator + " " + c.type);
    auto node = Num(c.number);
    EXPECT_EQ(node->NumToJText(*Num(c.separator), *Num(c.type)).code, 0);
    EXPECT_EQ(node->TextValue(), c.expected) << Utf8(node->TextValue());
  }
  auto notNumber = Text(u"abc");
  EXPECT_EQ(notNumber->NumToJText(*Num("0"), *Num("0")).code, 1218);
}

TEST(DBCalcFunctionsJapanese, TrimAll) {
  const struct {
    unistring text;
    const char* wide;
    const char* type;
    unistring expected;
  } cases[] = {
      {u"  a  b \u6F22 \u5B57  ", "0", "3", u"ab\u6F22\u5B57"},
      {u"  a  b \u6F22 \u5B57  ", "0", "0", u"a b\u6F22\u5B57"},
      {u"a  b \u6F22 \u5B57 c", "0", "2", u"a b \u6F22\u5B57 c"},
      {u"word\u6F22\u5B57  x", "0", "1", u"word \u6F22\u5B57 x"},
      {u"a\u3000\u3000b", "0", "0", u"a\u3000\u3000b"},
      {u"a\u3000\u3000b", "1", "0", u"a b"},
      {u"", "1", "1", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text) + " " + c.type);
    auto node = Text(c.text);
    EXPECT_EQ(node->TrimAll(*Num(c.wide), *Num(c.type)).code, 0);
    EXPECT_EQ(node->TextValue(), c.expected) << Utf8(node->TextValue());
  }
}

// ---------------------------------------------------------------------------
// Codes, views, searching, paths

TEST(DBCalcFunctionsCodes, CodeAndChar) {
  DBExpressionEnv env;
  auto code = Text(u"AB");
  ASSERT_EQ(code->Code(env).code, 0);
  EXPECT_TRUE(code->GetNumber() == ParseNumber("6600065"));
  unistring eighty(80, u'\uFFFF');
  auto longest = Text(eighty);
  ASSERT_EQ(longest->Code(env).code, 0);
  unistring digits = longest->TextValue();
  EXPECT_EQ(digits.size(), 400u);
  // And back again.
  ASSERT_EQ(longest->Char(env).code, 0);
  EXPECT_EQ(longest->TextValue(), eighty);
  auto tooLong = Text(unistring(81, u'a'));
  EXPECT_EQ(tooLong->Code(env).code, 503);
  EXPECT_TRUE(tooLong->IsQuestion());
  const struct {
    const char* number;
    unistring text;
  } chars[] = {{"6600065", u"AB"}, {"65", u"A"}, {"650000000065", u"AA"}, {"0", u""}, {"-65", u""}, {"65601", u"A"}};
  for (const auto& c : chars) {
    auto node = Num(c.number);
    ASSERT_EQ(node->Char(env).code, 0);
    EXPECT_EQ(node->TextValue(), c.text) << c.number;
  }
  auto nan = Num("1");
  nan->SetToNaN();
  EXPECT_EQ(nan->Char(env).code, 503);
}

TEST(DBCalcFunctionsCodes, SearchingAndViews) {
  auto count = [](const unistring& text, const unistring& search) {
    auto node = Text(text);
    node->PatternCount(*Text(search));
    return node->GetNumber().AsLongLong();
  };
  EXPECT_EQ(count(u"aaaa", u"aa"), 2);
  EXPECT_EQ(count(u"Hello", u"L"), 2);
  EXPECT_EQ(count(u"a", u"ab"), 0);
  auto position = [](const unistring& text, const unistring& search, const char* start, const char* occurrence) {
    auto node = Text(text);
    node->Position(*Text(search), *Num(start), *Num(occurrence));
    return node->GetNumber().AsLongLong();
  };
  EXPECT_EQ(position(u"banana", u"an", "1", "2"), 4);
  EXPECT_EQ(position(u"banana", u"an", "6", "-1"), 4);
  EXPECT_EQ(position(u"banana", u"an", "6", "-2"), 2);
  EXPECT_EQ(position(u"banana", u"an", "1", "0"), 0);
  EXPECT_EQ(position(u"banana", u"AN", "0", "1"), 2);
  EXPECT_EQ(position(u"banana", u"an", "9", "1"), 0);
  EXPECT_EQ(position(u"e\u0301an", u"an", "1", "1"), 2);
  EXPECT_EQ(position(u"banana", u"an", "1", "3"), 0);

  auto noDigits = Text(u"abc");
  ASSERT_EQ(noDigits->GetAsNumber().code, 0);
  EXPECT_TRUE(noDigits->IsEmptyValue());
  auto mixed = Text(u"a1b2");
  ASSERT_EQ(mixed->GetAsNumber().code, 0);
  EXPECT_TRUE(mixed->GetNumber() == 12);
  auto date = Text(u"2/29/2024");
  ASSERT_EQ(date->GetAsDate().code, 0);
  EXPECT_EQ(date->GetDataType(), kDBDataType_Date);
  auto day = Num("0");
  day->SetValue(*date);
  day->Day();
  EXPECT_TRUE(day->GetNumber() == 29);
  auto bad = Text(u"2/30/2023");
  EXPECT_EQ(bad->GetAsDate().code, 500);
  auto time = Text(u"not a time");
  EXPECT_EQ(time->GetAsTime().code, 501);
  auto negative = Num("-3600", kDBDataType_Time);
  ASSERT_EQ(negative->Abs().code, 0);
  EXPECT_TRUE(negative->GetNumber() == 3600);
  EXPECT_EQ(negative->GetDataType(), kDBDataType_Time);
  auto encoded = Text(u"a b/\u00E9");
  DBExpressionEnv env;
  ASSERT_EQ(encoded->GetAsURLEncoded(env).code, 0);
  EXPECT_EQ(encoded->TextValue(), u"a%20b%2F%C3%A9");
}

TEST(DBCalcFunctionsCodes, PathForms) {
  DBExpressionEnv env;
  const struct {
    const char* form;
    int code;
    unistring expected;
  } from[] = {{"1", 0, u"tmp/a b.txt"}, {"2", 0, u"tmp\\a b.txt"}, {"4", 826, u""}};
  for (const auto& c : from) {
    auto node = Text(u"file:tmp/a b.txt");
    EXPECT_EQ(node->ConvertFromQNPath(env, *Num(c.form)).code, c.code) << c.form;
    if (c.code == 0)
      EXPECT_EQ(node->TextValue(), c.expected);
    else
      EXPECT_TRUE(node->IsQuestion());
  }
  auto posix = Text(u"/tmp/some file.txt");
  ASSERT_EQ(posix->ConvertToQNPath(env, *Num("1")).code, 0);
  EXPECT_FALSE(posix->TextValue().empty());
  auto url = Text(u"file:///tmp/some%20file.txt");
  ASSERT_EQ(url->ConvertToQNPath(env, *Num("3")).code, 0);
  EXPECT_EQ(url->TextValue(), u"file:/tmp/some file.txt");
  auto web = Text(u"http://example.com/a.txt");
  EXPECT_EQ(web->ConvertToQNPath(env, *Num("3")).code, 5) << "names no file";
  auto unknown = Text(u"/tmp/x");
  EXPECT_EQ(unknown->ConvertToQNPath(env, *Num("7")).code, 826);
  EXPECT_TRUE(unknown->IsQuestion());
  auto form = Num("0");
  form->WinPath(env);
  EXPECT_TRUE(form->GetNumber() == 2);
}

// ---------------------------------------------------------------------------
// JSON

TEST(DBCalcFunctionsJson, ReadingPathsAndErrors) {
  DBExpressionEnv env;
  using Body = Error (DBDataArg::*)(DBExpressionEnv&, const DBDataArg&);
  auto run = [&](Body body, const unistring& json, std::unique_ptr<DBDataArg> key) {
    auto node = Text(json);
    EXPECT_EQ(((*node).*body)(env, *key).code, 0);
    return node;
  };
  const unistring object = u"{\"a\":{\"b\":2,\"c\":[1,null,\"x\"]},\"a.b\":\"dotted\",\"t\":true,\"n\":null,\"f\":3.5}";
  const struct {
    Body body;
    unistring json;
    unistring key;
    unistring expected;
  } cases[] = {
      {&DBDataArg::JsonGet, object, u"a.b", u"2"},
      {&DBDataArg::JsonGet, object, u"['a.b']", u"dotted"},
      {&DBDataArg::JsonGet, object, u"a.c[2]", u"x"},
      {&DBDataArg::JsonGet, object, u"a.c", u"[1,null,\"x\"]"},
      {&DBDataArg::JsonGet, object, u"t", u"1"},
      {&DBDataArg::JsonGet, object, u"missing", u""},
      {&DBDataArg::JsonGet, object, u"", object.substr(0, 0) +
           u"{\"a\":{\"b\":2,\"c\":[1,null,\"x\"]},\"a.b\":\"dotted\",\"f\":3.5,\"n\":null,\"t\":true}"},
      {&DBDataArg::JsonGet, u"[10,20]", u"1", u"20"},
      {&DBDataArg::JsonGet, u"[10,20]", u"[1]", u"20"},
      {&DBDataArg::JsonGet, u"[10,20]", u"1a", u""},
      {&DBDataArg::JsonGet, object, u"a[", u"? * Offset 2 in \"a[\"\r  JSON path syntax error."},
      {&DBDataArg::JsonGet, u"{\"\u00E9\":\"\u00FC\"}", u"\u00E9", u"\u00FC"},
      {&DBDataArg::JsonGetElemType, object, u"missing", u"? Incorrect key, index, or path"},
      {&DBDataArg::JsonGetElemType, object, u"n", u"6"},
      {&DBDataArg::JsonGetElemType, object, u"a", u"3"},
      {&DBDataArg::JsonGetElemType, object, u"a.c", u"4"},
      {&DBDataArg::JsonGetElemType, object, u"f", u"2"},
      {&DBDataArg::JsonKeyList, object, u"", u"a\ra.b\rf\rn\rt"},
      {&DBDataArg::JsonKeyList, object, u"a.c", u"0\r1\r2"},
      {&DBDataArg::JsonValueList, object, u"a.c", u"1\rx"},
      {&DBDataArg::JsonDelete, u"[1,2,3]", u"1", u"[1,3]"},
      {&DBDataArg::JsonDelete, u"[1,2,3]", u"7", u"[1,2,3]"},
      {&DBDataArg::JsonDelete, object, u"a.c[0]", u"{\"a\":{\"b\":2,\"c\":[null,\"x\"]},\"a.b\":\"dotted\",\"f\":3.5,\"n\":null,\"t\":true}"},
      {&DBDataArg::JsonDelete, u"{ \"a\" : 1 }", u"", u"{ \"a\" : 1 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.json) + " " + Utf8(c.key));
    auto node = run(c.body, c.json, Text(c.key));
    EXPECT_EQ(node->TextValue(), c.expected) << Utf8(node->TextValue());
  }
  // Parse errors come back as text.
  auto bare = run(&DBDataArg::JsonGet, u"12", Text(u"a"));
  EXPECT_EQ(Utf8(bare->TextValue()).rfind("? ", 0), 0u);
  EXPECT_NE(Utf8(bare->TextValue()).find("array or an object"), std::string::npos);
  auto broken = run(&DBDataArg::JsonGet, u"{\"a\":", Text(u"a"));
  EXPECT_EQ(Utf8(broken->TextValue()).rfind("? * Line 1", 0), 0u);
  // Numbers are numbers.
  auto number = run(&DBDataArg::JsonGet, object, Text(u"f"));
  EXPECT_EQ(number->GetValueType(), DBDataArg::kNumber);
  EXPECT_TRUE(number->GetNumber() == ParseNumber("3.5"));
  auto formatted = Text(u"{\"a\":[1]}");
  ASSERT_EQ(formatted->JsonFormat(env).code, 0);
  EXPECT_EQ(formatted->TextValue(), u"{\r\t\"a\" : [ 1 ]\r}");
}

TEST(DBCalcFunctionsJson, Setting) {
  DBCalcSolver solver;
  auto set = [&](const unistring& json, const unistring& key, std::unique_ptr<DBDataArg> value, const char* type) {
    auto node = Text(json);
    auto k = Text(key);
    auto t = Num(type);
    std::vector<DBDataArg*> args{node.get(), k.get(), value.get(), t.get()};
    EXPECT_EQ(node->JsonSet(solver, args).code, 0);
    return node->TextValue();
  };
  EXPECT_EQ(set(u"", u"[0]", Num("5"), "2"), u"[5]");
  EXPECT_EQ(set(u"", u"a", Num("5"), "2"), u"{\"a\":5}");
  EXPECT_EQ(set(u"{}", u"a.b[1]", Text(u"x"), "1"), u"{\"a\":{\"b\":[null,\"x\"]}}");
  EXPECT_EQ(set(u"{}", u"a", Text(u"not json"), "3"), u"{\"a\":{}}");
  EXPECT_EQ(set(u"{}", u"a", Text(u"not json"), "0"), u"{\"a\":\"not json\"}");
  EXPECT_EQ(set(u"{}", u"a", Text(u"[1, 2]"), "0"), u"{\"a\":[1,2]}");
  EXPECT_EQ(set(u"{}", u"a", Text(u"true"), "5"), u"{\"a\":true}");
  EXPECT_EQ(set(u"{}", u"a", Num("2.5"), "2"), u"{\"a\":2.5}");
  EXPECT_EQ(set(u"{}", u"a", Num("123456789012345678901"), "2"), u"{\"a\":1.23456789012346e+20}");
  EXPECT_EQ(set(u"{}", u"a", Text(u""), "6"), u"{\"a\":null}");
  EXPECT_EQ(set(u"[1,2]", u"1", Num("9"), "2"), u"[1,9]");
  // An index from outside cannot make the array grow without bound.
  const unistring huge = set(u"", u"[4294967295]", Num("1"), "2");
  EXPECT_EQ(Utf8(huge).rfind("? ", 0), 0u) << Utf8(huge);
  const unistring hugeIndex = set(u"[]", u"4000000000", Num("1"), "2");
  EXPECT_EQ(Utf8(hugeIndex).rfind("? ", 0), 0u) << Utf8(hugeIndex);
  EXPECT_EQ(set(u"[]", u"[3]", Num("1"), "2"), u"[null,null,null,1]");
  const unistring wrong = set(u"{\"a\":1}", u"a.b", Num("1"), "2");
  EXPECT_EQ(Utf8(wrong).rfind("? ", 0), 0u) << Utf8(wrong);
  // A chain: the second call starts from the first call's output.
  unistring chained = set(u"{}", u"x", Num("1"), "2");
  chained = set(chained, u"y", Num("2"), "2");
  EXPECT_EQ(chained, u"{\"x\":1,\"y\":2}");
  // Wrong argument shapes.
  auto node = Text(u"{}");
  auto k = Text(u"a");
  std::vector<DBDataArg*> args{node.get(), k.get()};
  EXPECT_EQ(node->JsonSet(solver, args).code, -1);
}

// ---------------------------------------------------------------------------
// Formulas end to end

class DBCalcFunctionsFormula : public ::testing::Test {
 protected:
  void SetUp() override { DBCalcScan::Setup(); }
  void TearDown() override { DBCalcScan::UnSetup(); }

  static std::pair<int, unistring> Eval(const unistring& text) {
    DBCalcParse parser(Locale(), nullptr);
    DBBindingEnv env;
    DBCalc* raw = nullptr;
    Error e = parser.DoParse(raw, text, HBSerialKey<5>(uint64_t(1)), env);
    std::unique_ptr<DBCalc> tree(raw);
    EXPECT_EQ(e.code, 0) << Utf8(text);
    if (!tree) return {e.code, unistring()};
    StringSwapStream out;
    EXPECT_EQ(tree->WriteAsPolish(out).code, 0);
    const std::string bytes = out.str();
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBCalcSolver solver;
    solver.mStream = &in;
    solver.mBindingEnv = &env;
    DBConstantArg result(unistring(u"untouched"));
    Error r = solver.SolvePolish(result, 0xFFFF);
    return {r.code, result.TextValue()};
  }
};

TEST_F(DBCalcFunctionsFormula, BodiesAreReachedThroughTheDispatchTable) {
  EXPECT_TRUE(DBCalcDispatch::GetDuplicateIds().empty());
  const struct {
    const char16_t* text;
    int code;
    const char16_t* value;
  } cases[] = {
      {u"Round ( 2.5 ; 0 ) & Round ( -2.5 ; 0 ) & \"/\" & Round ( 1234 ; -2 )", 0, u"3-3/1200"},
      {u"Mod ( -7 ; 3 ) & Mod ( 7 ; -3 ) & Mod ( 5 ; 0 ) & Div ( -7 ; 2 )", 0, u"2-25-4"},
      {u"Int ( -2.7 ) & Floor ( -2.7 ) & Ceiling ( -0.5 )", 0, u"-2-30"},
      {u"Factorial ( 5 ) & \"/\" & Factorial ( 5 ; 2 ) & \"/\" & Combination ( 5 ; 2 )", 0, u"120/20/10"},
      {u"Factorial ( -1 )", 14, u"?"},
      {u"Ln ( 0 )", 14, u"?"},
      {u"FV ( 100 ; 0 ; 12 ) & \"/\" & PMT ( 1200 ; 0 ; 12 )", 0, u"1200/100"},
      {u"Day ( Date ( 13 ; 1 ; 2023 ) ) & \"/\" & Month ( Date ( 1 ; 0 ; 2024 ) )", 0, u"1/12"},
      {u"DayOfWeek ( Date ( 1 ; 1 ; 2024 ) )", 0, u"2"},
      {u"WeekOfYearFiscal ( Date ( 1 ; 1 ; 2021 ) ; 2 ) & \"/\" & "
       u"WeekOfYearFiscal ( Date ( 12 ; 29 ; 2025 ) ; 2 )",
       0, u"53/1"},
      {u"Date ( 1 ; 1 ; 4001 )", 500, u"?"},
      {u"Hour ( Time ( 30 ; 0 ; 0 ) )", 0, u"30"},
      {u"StDevP ( 2 ; 4 ; 4 ; 4 ; 5 ; 5 ; 7 ; 9 )", 0, u"2"},
      {u"StDev ( 4 ; \"\" )", 15, u"?"},
      {u"List ( \"a\" ; \"\" ; \"b\" )", 0, u"a\rb"},
      {u"Trim ( \"  x  \" ) & Upper ( \"a\" ) & LeftWords ( \"one two three\" ; 2 )", 0, u"xAone two"},
      {u"UniqueValues ( \"b\u00B6a\u00B6b\u00B6a\" )", 0, u"b\ra\r"},
      {u"SortValues ( \"1\u00B63\u00B62\" ; -2 )", 0, u"3\r2\r1\r"},
      {u"Quote ( \"a\" )", 0, u"\"a\""},
      {u"JSONGetElement ( JSONSetElement ( \"\" ; [ \"a\" ; 1 ; JSONNumber ] ; [ \"b\" ; \"x\" ; JSONString ] ) ; \"b\" )",
       0, u"x"},
      {u"Substitute ( \"ab\" ; [ \"a\" ; \"b\" ] ; [ \"b\" ; \"c\" ] )", 0, u"cc"},
      {u"Substitute ( \"abc\" ; \"b\" ; \"x\" )", 0, u"axc"},
      {u"SerialIncrement ( \"INV0099\" ; 1 )", 0, u"INV0100"},
      {u"Bold + Italic & \"/\" & RGB ( 255 ; 0 ; 0 )", 0, u"768/16711680"},
  };
  for (const auto& c : cases) {
    auto [code, value] = Eval(c.text);
    EXPECT_EQ(code, c.code) << Utf8(c.text);
    EXPECT_EQ(value, unistring(c.value)) << Utf8(c.text) << " gave " << Utf8(value);
  }
}

}  // namespace
}  // namespace DBCalcFunctions_test
}  // namespace Velmar

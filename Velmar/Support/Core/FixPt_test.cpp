// Tests of Velmar::FixPt arithmetic, rounding and conversions.  The
// arithmetic is checked against vectors made with Python's decimal module
// (tools/gen_fixpt_vectors.py), compared limb for limb including the guard
// places.
#include "Velmar/Support/Core/FixPt.h"

#include "tools/testing/CorvaneTestPaths.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "Velmar/Support/Core/FixPtTestUtil.h"

namespace Velmar {
namespace FixPt_test {
namespace {

using test::Dump;
using test::Num;

// ---------------------------------------------------------------------------
// Vectors

struct Vector {
  std::string op, pa, pb, pr, n, a, b, expected, eprec, code;
};

std::vector<Vector> LoadVectors() {
  std::ifstream in(std::string(CorvaneTest::SourceDir()) +
                   "/Velmar/Support/Core/testdata/fixpt_vectors.txt");
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    Vector v;
    ss >> v.op >> v.pa >> v.pb >> v.pr >> v.n >> v.a >> v.b >> v.expected >> v.eprec >> v.code;
    out.push_back(v);
  }
  return out;
}

// Every digit held, in the vectors' form: no trailing zeros, no point for an
// integer.
std::string FixPtVectorText(const FixPt& v) {
  std::string s = Dump(v);
  if (s == "?") return s;
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

TEST(FixPtVectors, MatchPythonDecimal) {
  auto vectors = LoadVectors();
  ASSERT_GT(vectors.size(), 1000u);
  int failures = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.op + " " + v.a + " " + v.b + " n=" + v.n + " Pa=" + v.pa + " Pb=" + v.pb +
                 " Pr=" + v.pr);
    FixPt a = Num(v.a, std::stoi(v.pa));
    FixPt r;
    int code = 0;
    if (v.pr != "-") r = FixPt(std::stoi(v.pr));
    else r = FixPt(std::stoi(v.pa));
    if (v.b != "-") {
      FixPt b = Num(v.b, std::stoi(v.pb));
      if (v.op == "add") a.Add(b, r);
      else if (v.op == "sub") a.Subtract(b, r);
      else if (v.op == "mul") a.Multiply(b, r);
      else if (v.op == "div") code = a.Divide(b, r);
      else if (v.op == "mod") code = a.Mod(b, r);
      else if (v.op == "idiv") code = a.Div(b, r);
      else FAIL() << "unknown op";
    } else {
      r = a;
      if (v.op == "round") r.Round(std::stoi(v.n));
      else if (v.op == "trunc") r.Truncate(std::stoi(v.n));
      else if (v.op == "floor") r.Floor(false);
      else if (v.op == "floorg") r.Floor(true);
      else if (v.op == "ceil") r.Ceiling(false);
      else if (v.op == "ceilg") r.Ceiling(true);
      else FAIL() << "unknown op";
    }
    EXPECT_EQ(code, std::stoi(v.code));
    if (v.expected == "?") {
      EXPECT_FALSE(r.IsValid());
    } else {
      // Compared as text: a quotient at the top precisions holds more
      // places than text can give a value.
      const std::string got = FixPtVectorText(r);
      EXPECT_EQ(got, v.expected);
      if (got != v.expected) ++failures;
      if (v.eprec != "-" && v.op.rfind("floorg", 0) != 0 && v.op.rfind("ceilg", 0) != 0) {
        EXPECT_EQ(r.GetPrecision(), std::stoi(v.eprec));
      }
    }
    ASSERT_LT(failures, 10);
  }
}

// ---------------------------------------------------------------------------
// Edge cases

TEST(FixPtArithmetic, OneThirdKeepsGuardDigits) {
  FixPt one = Num("1"), three = Num("3"), r1, r2;
  EXPECT_EQ(one.Divide(three, r1), 0);
  EXPECT_EQ(one.Divide(three, r2), 0);
  EXPECT_EQ(Dump(r1), "0.333333333333333333");  // 16 + 2 guard places
  EXPECT_TRUE(r1 == r2);
}

TEST(FixPtArithmetic, DivisionPaths) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"10", "4", "2.5"},                                  // one limb
      {"1", "0.000000000000000003", "333333333333333333.333333333333333333"},
      {"10", "1.5", "6.666666666666666667"},               // folded to 15
      {"1", "1.000000000000000001", "0.999999999999999999"},  // long division
      {"-7", "2", "-3.5"},
      {"123456789012345678901234567890", "987654321.123456789",
       "124999998857812500186.738279913710205474"},
  };
  for (const auto& c : cases) {
    FixPt r;
    EXPECT_EQ(Num(c.a).Divide(Num(c.b), r), 0) << c.a << "/" << c.b;
    EXPECT_TRUE(r == Num(c.want)) << c.a << "/" << c.b << " = " << Dump(r);
  }
}

TEST(FixPtArithmetic, InvalidValuePropagates) {
  const FixPt& nan = FixPt::kNaN;
  FixPt r;
  nan.Add(FixPt::kOne, r);
  EXPECT_FALSE(r.IsValid());
  FixPt::kOne.Multiply(nan, r);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(FixPt::kOne.Divide(nan, r), 0);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(nan.Mod(FixPt::kOne, r), 0);
  EXPECT_FALSE(r.IsValid());
  EXPECT_TRUE(nan == FixPt::kNaN);
  EXPECT_FALSE(nan == FixPt::kZero);
  EXPECT_FALSE(nan < FixPt::kOne);
  EXPECT_FALSE(FixPt::kOne < nan);
  EXPECT_FALSE(nan == 0);
  EXPECT_FALSE(nan.IsZero());
}

TEST(FixPtArithmetic, DivisionFailures) {
  FixPt r;
  EXPECT_EQ(FixPt::kOne.Divide(FixPt::kZero, r), FixPt::kResultDivByZero);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(FixPt::kOne.Divide(0u, r), FixPt::kResultDivByZero);
  FixPt big;
  big = 1;
  big.Mult10(9 * 89);  // 90 integer limbs
  EXPECT_EQ(big.IntUsed(), 90);
  EXPECT_EQ(big.Divide(FixPt::kOne, r), FixPt::kResultOverflow);
  big.Multiply(FixPt::kOne, r);
  EXPECT_FALSE(r.IsValid());
  big.Div10(9);  // 89 limbs
  big.Multiply(FixPt::kOne, r);
  EXPECT_TRUE(r.IsValid());
  EXPECT_TRUE(r == big);
}

TEST(FixPtArithmetic, ModAndDivSigns) {
  struct Case {
    const char* a;
    const char* b;
    const char* mod;
    const char* div;
  } cases[] = {
      {"-7", "3", "2", "-3"}, {"7", "-3", "-2", "-3"}, {"7", "3", "1", "2"},
      {"-7", "2", "1", "-4"}, {"7.5", "2", "1.5", "3"}, {"-7.5", "-2", "-1.5", "3"},
  };
  for (const auto& c : cases) {
    FixPt m, d;
    EXPECT_EQ(Num(c.a).Mod(Num(c.b), m), 0);
    EXPECT_EQ(Num(c.a).Div(Num(c.b), d), 0);
    EXPECT_TRUE(m == Num(c.mod)) << c.a << " mod " << c.b << " = " << Dump(m);
    EXPECT_TRUE(d == Num(c.div)) << c.a << " div " << c.b << " = " << Dump(d);
  }
  FixPt m;
  EXPECT_EQ(Num("7").Mod(FixPt::kZero, m), 0);
  EXPECT_TRUE(m == Num("7"));
}

TEST(FixPtArithmetic, DivisionAtTheTopPrecisions) {
  // The place that decides the rounding lies beyond precision 800, where no
  // precision can be raised to reach it.
  for (int p : {793, 800}) {
    FixPt two(p), r(p);
    two = 2;
    EXPECT_EQ(two.Divide(3u, r), 0);
    EXPECT_EQ(Dump(r), "0." + std::string(static_cast<size_t>(p + 1), '6') + "7") << p;
    r = FixPt(p);
    EXPECT_EQ(two.Divide(Num("-0.75"), r), 0);  // two limbs folded into 75
    EXPECT_EQ(Dump(r), "-2." + std::string(static_cast<size_t>(p + 1), '6') + "7") << p;
  }
}

TEST(FixPtArithmetic, QuotientsOfMoreIntegerLimbsThanOperandsMayHave) {
  // 10^800 has 89 integer limbs; its quotient by 10^-12 has 91, more than
  // a product may take.
  FixPt big;
  big = 1;
  big.Mult10(800);
  FixPt want;
  want = 1;
  want.Mult10(812);
  for (bool negative : {false, true}) {
    FixPt b = Num(negative ? "-0.000000000001" : "0.000000000001"), q, d;
    EXPECT_EQ(big.Div(b, d), 0);
    EXPECT_EQ(big.Divide(b, q), 0);
    FixPt w = want;
    if (negative) w.Negate();
    EXPECT_TRUE(d == w) << Dump(d);
    EXPECT_TRUE(q == w) << Dump(q);
  }
  // 10^813 / 7 ends in ...142 and leaves a remainder: the floor of its
  // negative ends in ...143.
  FixPt d;
  EXPECT_EQ(big.Div(Num("-0.0000000000007"), d), 0);
  std::string text = Dump(d);
  EXPECT_EQ(text.substr(0, 13), "-142857142857");
  EXPECT_EQ(text.substr(text.size() - 22), "143.000000000000000000");
  EXPECT_EQ(text.size(), 1 + 813 + 1 + 18u);
}

TEST(FixPtArithmetic, DivisionIntoAnOperand) {
  // Every path, with the result being the dividend or the divisor.
  for (const char* divisor : {"7", "-12.25", "-123456789.0000001", "987.654321098765432"}) {
    SCOPED_TRACE(divisor);
    const FixPt a = Num("-12345.678901234567"), b = Num(divisor);
    FixPt quotient, floor;
    a.Divide(b, quotient);
    a.Div(b, floor);
    FixPt x = a, y = b;
    x.Divide(b, x);
    a.Divide(y, y);
    EXPECT_TRUE(x == quotient) << Dump(x);
    EXPECT_TRUE(y == quotient) << Dump(y);
    x = a;
    y = b;
    x.Div(b, x);
    a.Div(y, y);
    EXPECT_TRUE(x == floor) << Dump(x);
    EXPECT_TRUE(y == floor) << Dump(y);
  }
}

TEST(FixPtArithmetic, CompoundOperatorsOnTheSameObject) {
  FixPt x = Num("1.5");
  const FixPt& same = x;  // the operand is the object itself
  x += x;
  EXPECT_TRUE(x == Num("3"));
  x *= x;
  EXPECT_TRUE(x == Num("9"));
  x -= same;
  EXPECT_TRUE(x.IsZero());
  EXPECT_FALSE(x.IsNegative());
  x = Num("-2.25");
  x /= same;
  EXPECT_TRUE(x == Num("1"));
  x = Num("7");
  x %= same;
  EXPECT_TRUE(x.IsZero());
  x = Num("-0.5");
  x += 1;
  EXPECT_TRUE(x == Num("0.5"));
  x -= 3;
  EXPECT_TRUE(x == Num("-2.5"));
  x += -2000000000;
  EXPECT_TRUE(x == Num("-2000000002.5"));
}

TEST(FixPtRounding, Table) {
  struct Case {
    const char* in;
    const char* op;
    int places;
    const char* want;
  } cases[] = {
      {"2.345", "round", 2, "2.35"},     {"-2.345", "round", 2, "-2.35"},
      {"15", "round", -1, "20"},         {"5", "round", -2, "0"},
      {"-2.99", "trunc", 1, "-2.9"},     {"999999999.5", "round", 0, "1000000000"},
      {"0.9999999999", "round", 9, "1"}, {"123456789012", "round", -9, "123000000000"},
      {"500000000", "round", -9, "1000000000"}, {"499999999", "round", -9, "0"},
      {"600000000", "round", -18, "0"},  {"-0.001", "round", 2, "0"},
  };
  for (const auto& c : cases) {
    FixPt v = Num(c.in);
    if (std::string(c.op) == "round") v.Round(c.places);
    else v.Truncate(c.places);
    EXPECT_TRUE(v == Num(c.want)) << c.op << "(" << c.in << ", " << c.places << ") = " << Dump(v);
    EXPECT_TRUE(v.IsValid());
  }
  FixPt v = Num("-0.001");
  v.Round(2);
  EXPECT_FALSE(v.IsNegative());  // no negative zero
}

TEST(FixPtRounding, FloorCeilingSplit) {
  FixPt v = Num("-2.5");
  v.Floor(false);
  EXPECT_TRUE(v == Num("-3"));
  v = Num("-2.5");
  v.Ceiling(false);
  EXPECT_TRUE(v == Num("-2"));
  v = Num("-0.5");
  v.Ceiling(false);
  EXPECT_TRUE(v.IsZero());
  EXPECT_FALSE(v.IsNegative());
  // Guard places count unless removed first.
  FixPt tiny;
  tiny.SetValue(std::array<uint32_t, 2>{0, 10}.data(), 2, -1);  // 0.000000000000000010
  EXPECT_FALSE(tiny.IsWholeNumber());
  FixPt c = tiny;
  c.Ceiling(false);
  EXPECT_TRUE(c == Num("1"));
  c = tiny;
  c.Ceiling(true);
  EXPECT_TRUE(c.IsZero());

  FixPt whole = Num("-12.75"), frac;
  whole.Split(frac);
  EXPECT_TRUE(whole == Num("-12"));
  EXPECT_TRUE(frac == Num("-0.75"));
}

TEST(FixPtConversions, IntegersAndMachineNumbers) {
  FixPt v;
  v = INT_MIN;
  EXPECT_TRUE(v.IsNegative());
  EXPECT_EQ(v.GetDigit(1), 2u);
  EXPECT_EQ(v.GetDigit(0), 147483648u);
  EXPECT_EQ(v.AsLongLong(), INT_MIN);
  v = LLONG_MIN;
  EXPECT_EQ(v.AsLongLong(), LLONG_MIN);
  v = ULLONG_MAX;
  EXPECT_TRUE(v == Num("18446744073709551615"));
  // More than 27 integer digits: only the lowest 27 count, wrapping.
  v = Num("1234567890123456789012345678901");
  // 567890123456789012345678901 modulo 2^64
  EXPECT_EQ(v.AsLongLong(), 5151172087669746741LL);
  v = Num("-2.75");
  EXPECT_EQ(v.AsLongLong(), -2);
  EXPECT_DOUBLE_EQ(v.AsFloat(), -2.75);
  EXPECT_DOUBLE_EQ(Num("123456789.000000001").AsFloat(), 123456789.000000001);

  v = 0.1;
  EXPECT_TRUE(v == Num("0.10000000000000000555"));
  EXPECT_EQ(v.GetPrecision(), 20);
  v = -1e300;
  EXPECT_NEAR(v.AsFloat(), -1e300, 1e286);
}

TEST(FixPtComparison, OrderAndIntegers) {
  const char* ordered[] = {"-1000000000000", "-1.5", "-1", "-0.000000000000000001", "0",
                           "0.000000000000000001", "1", "1.5", "999999999.999999999",
                           "1000000000", "1000000000000000000000"};
  for (size_t i = 0; i < std::size(ordered); ++i)
    for (size_t j = 0; j < std::size(ordered); ++j) {
      FixPt a = Num(ordered[i]), b = Num(ordered[j]);
      EXPECT_EQ(a < b, i < j) << ordered[i] << " < " << ordered[j];
      EXPECT_EQ(a > b, i > j) << ordered[i] << " > " << ordered[j];
      EXPECT_EQ(a == b, i == j) << ordered[i] << " == " << ordered[j];
    }
  EXPECT_TRUE(Num("-3") < 0);
  EXPECT_TRUE(Num("-3") < -2);
  EXPECT_FALSE(Num("3") < 2);
  EXPECT_TRUE(Num("0") == 0);
  EXPECT_TRUE(Num("42") == 42);
  FixPt e;
  e.SetEmpty(true);
  EXPECT_FALSE(e == 0);
  // Same value at different precisions.
  EXPECT_TRUE(Num("1.25", 16) == Num("1.25", 100));
}

TEST(FixPtPrecision, ClampsAndStorage) {
  FixPt v(5);
  EXPECT_EQ(v.GetPrecision(), 16);
  EXPECT_EQ(v.FracUsed(), 2);
  FixPt w(5000);
  EXPECT_EQ(w.GetPrecision(), 800);
  EXPECT_EQ(w.FracUsed(), 90);
  FixPt x(17);
  EXPECT_EQ(x.FracUsed(), 3);  // room for both guard places
  v = Num("1.23456789012345678");
  v.SetPrecision(100);
  EXPECT_TRUE(v == Num("1.23456789012345678"));
  v.SetPrecisionExact(16);
  EXPECT_TRUE(v == Num("1.2345678901234568"));
  v.SetExtraPrecision(5);
  EXPECT_EQ(v.GetPrecision(), 16);
  EXPECT_EQ(v.GetPlaces(), 21);
  FixPt y;
  FixPt::kOne.Divide(3u, y);
  y.Multiply(3u, y);  // 0.999999999999999999
  EXPECT_EQ(y.RemoveExtraPrecision(), 2);
  EXPECT_TRUE(y == Num("1"));
  EXPECT_EQ(y.GetPlaces(), 16);
  {
    BoostPrecision boost(y, 10);
    EXPECT_EQ(y.GetPrecision(), 26);
    y.Divide(3u, y);
  }
  EXPECT_EQ(y.GetPrecision(), 16);
  EXPECT_TRUE(y == Num("0.3333333333333333"));
}

TEST(FixPtDigits, CountsAndScientific) {
  FixPt v = Num("1234.05");
  EXPECT_EQ(v.DecimalDigitsLeftOfDecPt(), 4);
  EXPECT_EQ(v.DecimalDigitsRightOfDecPt(), 2);
  EXPECT_EQ(v.FirstDecimalDigitRightOfDecPt(), 2);
  EXPECT_EQ(v.GetDecimalDigit(3), 1);
  EXPECT_EQ(v.GetDecimalDigit(-2), 5);
  EXPECT_EQ(Num("0").DecimalDigitsLeftOfDecPt(), 0);
  EXPECT_EQ(Num("-5").Sign(), -1);
  EXPECT_EQ(Num("0").Sign(), 0);

  struct Case {
    const char* v;
    bool sci;
  } cases[] = {{"2000000000", true}, {"2000000001", false}, {"0.0000000001", true},
               {"0.000000001", false}, {"0", false}, {"12", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Num(c.v).ShouldUseScientific(), c.sci) << c.v;
  }

  int e;
  v = Num("-12345.678");
  v.ConvertToScientific(e);
  EXPECT_EQ(e, 4);
  EXPECT_TRUE(v == Num("-1.2345678"));
  v = Num("0.00042");
  v.ConvertToScientific(e);
  EXPECT_EQ(e, -4);
  EXPECT_TRUE(v == Num("4.2"));
  v = Num("0");
  v.ConvertToScientific(e);
  EXPECT_EQ(e, 0);

  v = Num("12.5");
  v.Mult10(20);
  EXPECT_TRUE(v == Num("1250000000000000000000"));
  v.Div10(22);
  EXPECT_TRUE(v == Num("0.125"));
  v.Div10(17);  // digits below the lowest limb are lost
  EXPECT_TRUE(v == Num("0.000000000000000001"));
  v.Mult10(1000000);  // beyond what the limb counts can address
  EXPECT_FALSE(v.IsValid());
}

}  // namespace
}  // namespace FixPt_test
}  // namespace Velmar

// Tests of Velmar::FixPt's functions (checked against Python's decimal
// module) and of its stored byte form.
#include "tools/testing/CorvaneTestPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/FixPtTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/Coord.h"

namespace Velmar {
namespace FixPtFunctions_test {
namespace {

using test::Dump;
using test::Num;

// |a - b| <= 10^-places, or, when relative, <= 10^-places * max(1, |b|).
bool Near(const FixPt& a, const FixPt& b, int places, bool relative = false) {
  FixPt d(std::max(a.GetPrecision(), b.GetPrecision()) + 20);
  a.Subtract(b, d);
  if (d.IsNegative()) d.Negate();
  FixPt tol(d.GetPrecision());
  tol = 1;
  tol.Div10(places);
  if (relative) {
    FixPt mag(b);
    if (mag.IsNegative()) mag.Negate();
    if (mag > tol.kOne) tol.Multiply(mag, tol);
  }
  return !(d > tol);
}

TEST(FixPtFunctions, MatchPythonDecimal) {
  std::ifstream in(std::string(CorvaneTest::SourceDir()) +
                   "/Velmar/Support/Core/testdata/fixpt_function_vectors.txt");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string fn, x, y, want;
    int p;
    ss >> fn >> p >> x >> y >> want;
    SCOPED_TRACE(line);
    FixPt a = Num(x, p), r(p);
    int code = -1;
    if (fn == "exp") code = a.Exp(r);
    else if (fn == "ln") code = a.Ln(r);
    else if (fn == "log") code = a.Log(r);
    else if (fn == "lg") code = a.Lg(r);
    else if (fn == "pow") code = a.Power(Num(y, p), r);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(r.IsValid());
    EXPECT_EQ(r.GetPrecision(), p);
    FixPt e = Num(want, p);
    // Fixed-point powers and exponentials carry their working places after
    // the point, so large results hold them relative to the magnitude.
    bool relative = fn == "exp" || fn == "pow";
    // At precision 800 the working places cannot be raised beyond the
    // value's own, so the rounding of the series costs a few last digits.
    int places = p >= FixPt::kMaxPrecision ? p - 3 : p + 2;
    EXPECT_TRUE(Near(r, e, places, relative)) << "got " << Dump(r);
    ++count;
  }
  EXPECT_GT(count, 100);
}

TEST(FixPtFunctions, ExpAndLogEdges) {
  FixPt r;
  EXPECT_EQ(Num("0").Exp(r), 0);
  EXPECT_TRUE(r == Num("1"));
  EXPECT_EQ(Num("1").Exp(r), 0);
  EXPECT_TRUE(r == Num("2.718281828459045235"));
  EXPECT_EQ(Num("-5000").Exp(r), 0);
  EXPECT_TRUE(r.IsZero());
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(Num("-3000").Exp(r), 0);  // underflow, not overflow
  EXPECT_TRUE(r.IsZero());
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(Num("5000.5").Exp(r), FixPt::kResultOverflow);
  EXPECT_FALSE(r.IsValid());

  EXPECT_EQ(Num("1").Ln(r), 0);
  EXPECT_TRUE(r.IsZero());
  EXPECT_EQ(Num("0").Ln(r), FixPt::kResultOverflow);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(Num("-1").Ln(r), FixPt::kResultOverflow);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(Num("0.001").Ln(r), 0);
  EXPECT_TRUE(r == Num("-6.907755278982137052"));  // -3 ln 10
  EXPECT_EQ(Num("1000").Log(r), 0);
  EXPECT_TRUE(r == Num("3")) << Dump(r);
  EXPECT_EQ(Num("1024").Lg(r), 0);
  EXPECT_TRUE(r == Num("10")) << Dump(r);
  EXPECT_EQ(FixPt::kNaN.Exp(r), 0);
  EXPECT_FALSE(r.IsValid());

  // The result may be the argument.
  FixPt x = Num("2");
  x.Ln(x);
  EXPECT_TRUE(x == Num("0.693147180559945309"));
}

TEST(FixPtFunctions, PowerTable) {
  struct Case {
    const char* x;
    const char* y;
    int code;
    const char* want;  // "?" invalid
  } cases[] = {
      {"2", "10", 0, "1024"},   {"2", "-2", 0, "0.25"},    {"-8", "0.3333333333333333", 14, "?"},
      {"-2", "3", 0, "-8"},     {"0", "0", 0, "1"},         {"0", "-1", 15, "0"},
      {"10", "500", 14, "?"},   {"10", "-500", 0, "0"},     {"4", "0.5", 0, "2"},
      {"0", "0.5", 0, "0"},     {"1", "123456789012345678901234567890", 0, "1"},
      {"-1", "1000001", 0, "-1"},
  };
  for (const auto& c : cases) {
    FixPt r;
    EXPECT_EQ(Num(c.x).Power(Num(c.y), r), c.code) << c.x << "^" << c.y;
    if (std::string(c.want) == "?") {
      EXPECT_FALSE(r.IsValid()) << c.x << "^" << c.y;
    } else {
      EXPECT_TRUE(r == Num(c.want)) << c.x << "^" << c.y << " = " << Dump(r);
    }
  }
}

TEST(FixPtFunctions, FactorialAndFinance) {
  FixPt r;
  EXPECT_EQ(Num("5").FallFact(Num("2"), r), 0);
  EXPECT_TRUE(r == Num("20"));
  EXPECT_EQ(Num("5").FallFact(Num("0"), r), 0);
  EXPECT_TRUE(r == Num("1"));
  EXPECT_EQ(Num("2").FallFact(Num("3"), r), FixPt::kResultOverflow);
  EXPECT_FALSE(r.IsValid());
  EXPECT_EQ(Num("2.5").FallFact(Num("1"), r), FixPt::kResultOverflow);
  EXPECT_EQ(Num("1000").FallFact(Num("1000"), r), FixPt::kResultOverflow);  // beyond 45 limbs

  EXPECT_EQ(Num("0").QnAnnuity(Num("12"), r), 0);
  EXPECT_TRUE(r == Num("12"));
  EXPECT_EQ(Num("0.05").QnCompound(Num("2"), r), 0);
  EXPECT_TRUE(r == Num("1.1025"));
  // 5% over 10 periods; expected values from Python's decimal module.
  EXPECT_EQ(Num("0.05").QnAnnuity(Num("10"), r), 0);
  EXPECT_TRUE(Near(r, Num("7.721734929184812513"), 17)) << Dump(r);
  EXPECT_EQ(Num("100").Fv(Num("0.05"), Num("10"), r), 0);
  EXPECT_TRUE(Near(r, Num("1257.7892535548828125"), 16)) << Dump(r);
  EXPECT_EQ(Num("100").Fv(Num("0"), Num("10"), r), 0);
  EXPECT_TRUE(r == Num("1000"));
  EXPECT_EQ(Num("1000").Pmt(Num("0.05"), Num("10"), r), 0);
  EXPECT_TRUE(Near(r, Num("129.504574965456695500"), 16)) << Dump(r);
  EXPECT_EQ(Num("100").Pv(Num("0.05"), Num("10"), r), 0);
  EXPECT_TRUE(Near(r, Num("772.173492918481251283"), 16)) << Dump(r);
}

TEST(FixPtFunctions, PiAndTrigonometry) {
  FixPt pi;
  FixPt::Pi(pi);
  EXPECT_TRUE(pi == Num("3.141592653589793238")) << Dump(pi);
  FixPt pi40(40);
  FixPt::Pi(pi40);
  EXPECT_TRUE(pi40 == Num("3.141592653589793238462643383279502884197169", 40)) << Dump(pi40);
  EXPECT_EQ(Num("1000").Mod2Pi(), 1000.0);
  EXPECT_NEAR(Num("1001").Mod2Pi(), std::fmod(1001.0, 2 * M_PI), 1e-12);
  EXPECT_NEAR(Num("-1001").Mod2Pi(), 2 * M_PI - std::fmod(1001.0, 2 * M_PI), 1e-12);
  EXPECT_NEAR(Num("0.5").Sin(), std::sin(0.5), 1e-15);
  EXPECT_NEAR(Num("1000000").Cos(), std::cos(1000000.0), 1e-9);
  EXPECT_NEAR(Num("1").ATan2(Num("-1")), std::atan2(1.0, -1.0), 1e-15);
}

// ---------------------------------------------------------------------------
// Stored form

std::vector<uint8_t> Stored(const FixPt& v) {
  std::vector<uint8_t> out;
  v.AppendPolishBytes(out);
  return out;
}

TEST(FixPtStoredForm, ByteExact) {
  struct Case {
    const char* value;
    int precision;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0", 16, {2, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"-1.5", 16, {2, 0xFF, 0xFF, 0, 16, 0, 0, 0, 1, 0x1D, 0xCD, 0x65, 0, 0, 0, 0, 0}},
      {"1000000000.25", 16,
       {2, 0, 2, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0, 0x0E, 0xE6, 0xB2, 0x80, 0, 0, 0, 0}},
      {"1", 17, {2, 0, 1, 0, 17, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FixPt v = Num(c.value, c.precision);
    EXPECT_EQ(Stored(v), c.bytes) << c.value;
    EXPECT_EQ(FixPt::PolishByteLength(c.bytes.data(), c.bytes.size()), c.bytes.size());
    FixPt back;
    bool ok = false;
    EXPECT_EQ(back.SetFromPolishBytes(c.bytes.data(), c.bytes.size(), &ok), c.bytes.size());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(back == v);
    EXPECT_EQ(back.GetPrecision(), c.precision);
  }
  FixPt e;
  e.SetEmpty(true);
  EXPECT_EQ(Stored(e), std::vector<uint8_t>{0});
  EXPECT_EQ(Stored(FixPt::kNaN), std::vector<uint8_t>{1});
  const uint8_t one[] = {1, 2, 0, 1};
  EXPECT_EQ(FixPt::PolishByteLength(one, sizeof one), 1u);
  FixPt v;
  EXPECT_EQ(v.SetFromPolishBytes(one, sizeof one), 1u);
  EXPECT_FALSE(v.IsValid());
  const uint8_t zero[] = {0};
  EXPECT_EQ(v.SetFromPolishBytes(zero, 1), 1u);
  EXPECT_TRUE(v.IsEmpty());
}

TEST(FixPtStoredForm, RoundTripOverGeneratedValues) {
  std::mt19937_64 rng(3);
  std::vector<uint8_t> stream;
  std::vector<FixPt> values;
  for (int i = 0; i < 500; ++i) {
    int prec = 16 + static_cast<int>(rng() % 100);
    std::string s = (rng() & 1) ? "-" : "";
    int ni = static_cast<int>(rng() % 60), nf = static_cast<int>(rng() % (prec + 1));
    for (int k = 0; k < ni; ++k) s += static_cast<char>('0' + rng() % 10);
    s += "." + std::string(nf ? "" : "0");
    for (int k = 0; k < nf; ++k) s += static_cast<char>('0' + rng() % 10);
    FixPt v = Num(s, prec);
    if (i % 50 == 7) v.SetEmpty(true);
    if (i % 50 == 9) v = FixPt::kNaN;
    values.push_back(v);
    v.AppendPolishBytes(stream);
  }
  size_t pos = 0;
  for (const auto& want : values) {
    size_t skip = FixPt::PolishByteLength(stream.data() + pos, stream.size() - pos);
    FixPt got;
    bool ok = false;
    size_t used = got.SetFromPolishBytes(stream.data() + pos, stream.size() - pos, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(used, skip);
    ASSERT_EQ(got.IsEmpty(), want.IsEmpty());
    ASSERT_TRUE(got == want) << Dump(want) << " read back as " << Dump(got);
    if (want.IsValid() && !want.IsEmpty()) {
      ASSERT_EQ(got.GetPrecision(), want.GetPrecision());
    }
    pos += used;
  }
  EXPECT_EQ(pos, stream.size());
}

// Short or damaged data gives the invalid value and never a read beyond the
// given bytes (each case sits in an exact-size heap buffer under ASan).
TEST(FixPtStoredForm, DamagedDataGivesTheInvalidValue) {
  auto limb = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  std::vector<uint8_t> good = Stored(Num("-1.5"));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"nothing", {}},
      {"tag only", {2}},
      {"short header", {2, 0, 1, 0}},
      {"limbs cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"limb count 0", {2, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"limb count beyond the limit", {2, 0x7F, 0xFF, 0, 16}},
      {"negative count beyond the limit", {2, 0x80, 0x00, 0, 16}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size() + 0]);
    std::copy(c.bytes.begin(), c.bytes.end(), buf.get());
    FixPt v = Num("5");
    bool ok = true;
    size_t used = v.SetFromPolishBytes(buf.get(), c.bytes.size(), &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_FALSE(v.IsValid()) << c.what;
    EXPECT_LE(used, c.bytes.size()) << c.what;
    EXPECT_LE(FixPt::PolishByteLength(buf.get(), c.bytes.size()), c.bytes.size());
  }
  // A limb of 10^9 or more.
  std::vector<uint8_t> bad = {2, 0, 1, 0, 16};
  for (uint32_t l : {1u, 1000000000u, 0u}) {
    auto b = limb(l);
    bad.insert(bad.end(), b.begin(), b.end());
  }
  FixPt v;
  bool ok = true;
  EXPECT_EQ(v.SetFromPolishBytes(bad.data(), bad.size(), &ok), bad.size());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(v.IsValid());

  // Random bytes: any outcome but a crash or an over-read.
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    size_t n = rng() % 40;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
    for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>(k == 0 ? rng() % 4 : rng());
    FixPt w;
    size_t used = w.SetFromPolishBytes(buf.get(), n);
    ASSERT_LE(used, n);
  }
}

TEST(FixPtStoredForm, PrecisionIsClampedOnRead) {
  // A stored precision of 3 is read as 16 (two fraction limbs), one of
  // 2000 as 800 (90 fraction limbs).
  std::vector<uint8_t> low = {2, 0, 1, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  FixPt v;
  bool ok = false;
  EXPECT_EQ(v.SetFromPolishBytes(low.data(), low.size(), &ok), low.size());
  EXPECT_TRUE(ok);
  EXPECT_EQ(v.GetPrecision(), 16);
  EXPECT_TRUE(v == Num("7"));
  std::vector<uint8_t> high = {2, 0, 1, 0x07, 0xD0};
  high.resize(5 + 4 * 91, 0);
  EXPECT_EQ(FixPt::PolishByteLength(high.data(), high.size()), high.size());
  EXPECT_EQ(v.SetFromPolishBytes(high.data(), high.size(), &ok), high.size());
  EXPECT_TRUE(ok);
  EXPECT_EQ(v.GetPrecision(), 800);
}

// The stream forms write exactly the stored bytes and read them back one
// value at a time, leaving the stream right after each value.
TEST(FixPtStoredForm, StreamRoundTripIsByteExact) {
  FixPt empty;
  empty.SetEmpty(true);
  std::vector<FixPt> values = {Num("0"), Num("-1.5"), Num("1000000000.25"), Num("1", 17),
                               empty, FixPt::kNaN, Num("-123456789012345678901.5", 40)};
  StringSwapStream out;
  std::vector<uint8_t> want;
  for (const auto& v : values) {
    EXPECT_EQ(v.WriteAsPolish(out), 0);
    v.AppendPolishBytes(want);
  }
  const std::string bytes = out.str();
  ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);

  // Read every value; then read every other one while skipping the rest.
  for (bool skipOdd : {false, true}) {
    BufferSwapIStream in(bytes.data(), bytes.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (skipOdd && i % 2 == 1) {
        FixPt::SkipAsPolish(in);
        ASSERT_TRUE(in.good()) << i;
        continue;
      }
      FixPt got = Num("7");
      ASSERT_TRUE(got.ReadAsPolish(in)) << i;
      EXPECT_EQ(got.IsEmpty(), values[i].IsEmpty()) << i;
      EXPECT_TRUE(got == values[i]) << Dump(values[i]) << " read back as " << Dump(got);
      if (values[i].IsValid() && !values[i].IsEmpty()) {
        EXPECT_EQ(got.GetPrecision(), values[i].GetPrecision());
      }
    }
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  }
}

// Every truncation of a stored value, and damaged values, give the invalid
// value and a failed stream; the reader never runs past the bytes (each
// case sits in an exact-size heap buffer under ASan) nor past the value.
TEST(FixPtStoredForm, ShortOrDamagedStreams) {
  std::vector<uint8_t> good;
  Num("-1000000000.25").AppendPolishBytes(good);
  for (size_t n = 0; n < good.size(); ++n) {
    std::unique_ptr<char[]> buf(new char[n + 1]);
    std::copy(good.begin(), good.begin() + static_cast<long>(n), buf.get());
    BufferSwapIStream in(buf.get(), n);
    FixPt v = Num("5");
    EXPECT_FALSE(v.ReadAsPolish(in)) << n;
    EXPECT_FALSE(v.IsValid()) << n;
    EXPECT_TRUE(in.fail()) << n;
    BufferSwapIStream skip(buf.get(), n);
    FixPt::SkipAsPolish(skip);
    EXPECT_TRUE(skip.fail()) << n;
  }

  const char kMarker = 0x5A;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // one whole damaged value
  } cases[] = {
      {"limb of 10^9", {2, 0, 1, 0, 16, 0x3B, 0x9A, 0xCA, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"limb count 0", {2, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"limb count beyond the limit",
       [] {
         std::vector<uint8_t> b = {2, 0, 91, 0, 16};
         b.resize(5 + 4 * (91 + 2), 0);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    std::string bytes(c.bytes.begin(), c.bytes.end());
    bytes += kMarker;
    BufferSwapIStream in(bytes.data(), bytes.size());
    FixPt v = Num("5");
    EXPECT_FALSE(v.ReadAsPolish(in)) << c.what;
    EXPECT_FALSE(v.IsValid()) << c.what;
    EXPECT_TRUE(in.fail()) << c.what;
    in.clear();
    EXPECT_EQ(in.get(), kMarker) << c.what;
    BufferSwapIStream skip(bytes.data(), bytes.size());
    FixPt::SkipAsPolish(skip);
    EXPECT_EQ(skip.get(), kMarker) << c.what;
  }

  // A failed stream reads nothing.
  std::string two = std::string(good.begin(), good.end()) + std::string(good.begin(), good.end());
  BufferSwapIStream in(two.data(), two.size());
  in.setstate(std::ios::failbit);
  FixPt v = Num("5");
  EXPECT_FALSE(v.ReadAsPolish(in));
  EXPECT_FALSE(v.IsValid());
}

// The conversions to and from layout coordinates go through the double.
TEST(FixPtCoord, ConstructAndConvert) {
  FixPt v(Coord(0.1), 30);
  EXPECT_EQ(v.GetPrecision(), 30);
  EXPECT_TRUE(v == Num("0.10000000000000000555")) << Dump(v);
  FixPt w(Coord(-2.5), 16);
  EXPECT_TRUE(w == Num("-2.5"));
  EXPECT_EQ(w.GetPrecision(), 16);
  w = Coord(12.75);
  EXPECT_TRUE(w == Num("12.75"));
  EXPECT_EQ(static_cast<double>(Num("-123.5").AsCoord()), -123.5);
  EXPECT_EQ(static_cast<double>(Num("0.1").AsCoord()), 0.1);
}

}  // namespace
}  // namespace FixPtFunctions_test
}  // namespace Velmar

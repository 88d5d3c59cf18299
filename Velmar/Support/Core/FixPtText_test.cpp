// Tests of the text forms of Velmar::FixPt: parsing, decimal / scientific /
// hexadecimal formatting and separator translation.
#include <gtest/gtest.h>

#include <forward_list>
#include <random>
#include <string>

#include "Velmar/Support/Core/DBNumberParsers.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/FixPtTestUtil.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {
namespace FixPtText_test {
namespace {

using test::Dump;
using test::Num;

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string A(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
  return out;
}

struct ParseCase {
  std::u16string text;
  char16_t dp, ts;
  FixPt::ParsingResults result;
  const char* value;  // nullptr: empty; "?": invalid
};

TEST(FixPtParse, Table) {
  const std::u16string d800(800, u'9');
  const ParseCase cases[] = {
      {u"  42", '.', ',', FixPt::kParseClean, "42"},
      {u"\t-7.25", '.', ',', FixPt::kParseClean, "-7.25"},
      {u"", '.', ',', FixPt::kParseNothing, nullptr},
      {u"   ", '.', ',', FixPt::kParseNothing, nullptr},
      {u"?", '.', ',', FixPt::kParseInvalid, "?"},
      {u"abc", '.', ',', FixPt::kParseNoDigits, "0"},
      {u"1,234.5", '.', ',', FixPt::kParseClean, "1234.5"},
      {u",5", '.', ',', FixPt::kParseWithExtra, "5"},
      {u"1.234,5", ',', '.', FixPt::kParseClean, "1234.5"},
      {u"(12)", '.', ',', FixPt::kParseClean, "-12"},
      {u"-(12)", '.', ',', FixPt::kParseClean, "-12"},
      {u"12-", '.', ',', FixPt::kParseWithExtra, "12"},
      {u"1.5E3", '.', ',', FixPt::kParseClean, "1500"},
      {u"1.5e-3", '.', ',', FixPt::kParseClean, "0.0015"},
      {u"12345e-2", '.', ',', FixPt::kParseClean, "123.45"},
      {u"5E", '.', ',', FixPt::kParseWithExtra, "5"},
      {u"5E+", '.', ',', FixPt::kParseWithExtra, "5"},
      {u"5.", '.', ',', FixPt::kParseWithExtra, "5"},
      {u".5", '.', ',', FixPt::kParseClean, "0.5"},
      {u"1.2.3", '.', ',', FixPt::kParseWithExtra, "1.23"},
      {u"a1b2c3", '.', ',', FixPt::kParseWithExtra, "123"},
      {u"12 34", '.', ',', FixPt::kParseWithExtra, "1234"},
      {u"1E5x", '.', ',', FixPt::kParseWithExtra, "15"},
      {u"1E2.5", '.', ',', FixPt::kParseWithExtra, "12.5"},
      {u"+3", '.', ',', FixPt::kParseClean, "3"},
      {u"\uFF11\uFF12\uFF0E\uFF15", '.', ',', FixPt::kParseClean, "12.5"},  // full width
      {u"\u00A042", '.', ',', FixPt::kParseClean, "42"},  // no-break space reads as a space
      {u"-0", '.', ',', FixPt::kParseClean, "0"},
      {u"1E799", '.', ',', FixPt::kParseClean, nullptr},
      {u"1E800", '.', ',', FixPt::kParseInvalid, "?"},
      {d800, '.', ',', FixPt::kParseClean, nullptr},
      {d800 + u"9", '.', ',', FixPt::kParseInvalid, "?"},
      {u"0." + d800 + u"9", '.', ',', FixPt::kParseInvalid, "?"},
      {u"1E" + d800, '.', ',', FixPt::kParseInvalid, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(A(c.text).substr(0, 40));
    FixPt v;
    EXPECT_EQ(v.Set(c.text.data(), c.text.size(), c.dp, c.ts), c.result);
    EXPECT_EQ(FixPt::Parse(c.text.data(), c.text.size(), c.dp, c.ts), c.result);
    EXPECT_EQ(v.GetStatus(), c.result);
    if (c.result == FixPt::kParseNothing) {
      EXPECT_TRUE(v.IsEmpty());
    } else if (c.value && std::string(c.value) == "?") {
      EXPECT_FALSE(v.IsValid());
    } else if (c.value) {
      EXPECT_TRUE(v == Num(c.value)) << Dump(v);
    }
  }
  FixPt big;
  big.Set(u"1E799", 5, '.', ',');
  EXPECT_EQ(big.DecimalDigitsLeftOfDecPt(), 800);
}

// The parser needs only a forward iterator: a list of code units and the
// engine string's iterators give the same results as pointers.
TEST(FixPtParse, AnyForwardIterator) {
  const char* texts[] = {"  42", "(12)", "1.5e-3", "?", "", "a1b2", "5E", "1,234.5"};
  for (const char* t : texts) {
    std::u16string u = U(t);
    BaseNumberParsers byPointer, byList, byString;
    const char16_t* p = u.data();
    auto r1 = DBNumberParsers<const char16_t*>::Parse(p, u.data() + u.size(), '.', ',', byPointer);
    EXPECT_EQ(p, u.data() + u.size());
    std::forward_list<char16_t> list(u.begin(), u.end());
    auto it = list.cbegin();
    auto r2 = DBNumberParsers<std::forward_list<char16_t>::const_iterator>::Parse(
        it, list.cend(), '.', ',', byList);
    unistring s(u);
    auto si = s.cbegin();
    auto r3 = DBNumberParsers<unistring::const_iterator>::Parse(si, s.cend(), '.', ',', byString);
    EXPECT_EQ(r1, r2) << t;
    EXPECT_EQ(r1, r3) << t;
    EXPECT_EQ(byPointer.integerDigits, byList.integerDigits) << t;
    EXPECT_EQ(byPointer.fractionDigits, byString.fractionDigits) << t;
    EXPECT_EQ(byPointer.negative, byList.negative) << t;
  }
}

TEST(FixPtParse, RaisesPrecisionToTheDigitsRead) {
  FixPt v;
  std::u16string t = u"0.12345678901234567890";
  v.Set(t.data(), t.size(), '.', ',');
  EXPECT_EQ(v.GetPrecision(), 20);
  EXPECT_EQ(Dump(v), "0.1234567890123456789000");
  std::string s8 = "-3.5";
  EXPECT_EQ(v.Set(s8.data(), s8.size(), '.', ','), FixPt::kParseClean);
  EXPECT_TRUE(v == Num("-3.5"));
  std::string hi = "\xB5" "12";  // bytes from 0x80 up are not spaces
  EXPECT_EQ(v.Set(hi.data(), hi.size(), '.', ','), FixPt::kParseWithExtra);
}

// Any text gives a result and never reads outside its range (ASan checks
// the bounds: each text is copied to an exact-size heap buffer).
TEST(FixPtParse, RandomTextNeverFails) {
  std::mt19937 rng(7);
  const char16_t alphabet[] = u"0123456789.,eE+-() ?x\t\uFF10\u3000";
  for (int i = 0; i < 20000; ++i) {
    size_t n = rng() % 24;
    std::vector<char16_t> buf(n);
    for (auto& c : buf) c = alphabet[rng() % (std::size(alphabet) - 1)];
    FixPt v;
    auto r = v.Set(buf.data(), buf.size(), '.', ',');
    ASSERT_GE(r, FixPt::kParseNothing);
    ASSERT_LE(r, FixPt::kParseInvalid);
    if (r == FixPt::kParseClean) {
      // A clean number prints and parses back to itself.
      unistring out;
      v.GetFormattedText(0x20, 0, u'.', out);
      FixPt back;
      back.Set(out.data(), out.size(), '.', 0);
      ASSERT_TRUE(back == v) << A(std::u16string(buf.begin(), buf.end())) << " -> " << A(out);
    }
  }
}

TEST(FixPtFormat, Table) {
  struct Case {
    const char* value;
    uint16_t flags;
    int decimals;
    const char* want;
  } cases[] = {
      {"0.5", 0, 0, ".5"},
      {"0.5", 0x4, 0, "0.5"},
      {"-3", 0, 0, "-3"},
      {"3", 0x1, 0, "+3"},
      {"3", 0x2, 0, "3.0"},
      {"0", 0, 0, "0"},
      {"1000000000", 0, 0, "1.0E+9"},
      {"2000000000", 0, 0, "2.0E+9"},
      {"1000000001", 0, 0, "1000000001"},
      {"1000000000", 0x20, 0, "1000000000"},
      {"0.0000000001", 0, 0, "1.0E-10"},
      {"0.000000001", 0, 0, ".000000001"},
      {"1.5", 0x8, 2, "1.50"},
      {"1.005", 0x8, 2, "1.01"},
      {"-1.005", 0x8, 2, "-1.01"},
      {"2", 0x8, 3, "2.000"},
      {"1.23456", 0, 2, "1.23"},
      {"-12.75", 0x10, 0, "-12"},
      {"1234.5", 0x40, 2, "1.23E+3"},
      {"9.999", 0x40, 2, "1.0E+1"},
      {"1234.5", 0x50, 0, "1E+3"},
      {"123456789012345678901234567890", 0x20, 0, "123456789012345678901234567890"},
  };
  for (const auto& c : cases) {
    unistring out;
    Num(c.value, 16).GetFormattedText(c.flags, c.decimals, u'.', out);
    EXPECT_EQ(A(out), c.want) << c.value << " flags " << c.flags << " decimals " << c.decimals;
  }
  unistring out;
  FixPt twoThirds;
  Num("2").Divide(Num("3"), twoThirds);  // guard places are rounded off
  twoThirds.GetText(out, u'.');
  EXPECT_EQ(A(out), ".6666666666666667");
  FixPt::kNaN.GetText(out, u'.');
  EXPECT_EQ(A(out), "?");
  FixPt e;
  e.SetEmpty(true);
  out = u"stale";
  e.GetText(out, u'.');
  EXPECT_TRUE(out.empty());
  Num("-1.5").GetText(out, u',');
  EXPECT_EQ(A(out), "-1,5");
}

TEST(FixPtFormat, Hex) {
  struct Case {
    const char* value;
    uint16_t flags;
    int digits;
    const char* want;
  } cases[] = {
      {"255", 0, 0, "ff"},          {"255", 0x608, 4, "0X00FF"}, {"-255", 0, 0, "-ff"},
      {"4294967296", 0, 0, "0"},    {"4294967297", 0, 0, "1"},   {"0", 0, 0, "0"},
      {"255.5", 0x201, 0, "+0x100"}, {"1000000000000", 0, 12, "e8d4a51000"},
  };
  for (const auto& c : cases) {
    unistring out;
    Num(c.value).GetHexText(c.flags, c.digits, out);
    EXPECT_EQ(A(out), c.want) << c.value;
  }
  unistring out;
  FixPt::kNaN.GetHexText(0, 0, out);
  EXPECT_EQ(A(out), "?");
}

TEST(FixPtFormat, RoundTripOverGeneratedValues) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 3000; ++i) {
    int prec = 16 + static_cast<int>(rng() % 60);
    std::string s = (rng() & 1) ? "-" : "";
    int ni = static_cast<int>(rng() % 40), nf = static_cast<int>(rng() % (prec + 1));
    for (int k = 0; k < ni; ++k) s += static_cast<char>('0' + rng() % 10);
    if (nf) s += '.';
    for (int k = 0; k < nf; ++k) s += static_cast<char>('0' + rng() % 10);
    if (ni == 0 && nf == 0) s += '0';
    FixPt v = Num(s, prec);
    for (uint16_t flags : {uint16_t(0x20), uint16_t(0), uint16_t(0x40)}) {
      unistring out;
      v.GetFormattedText(flags, 0, u'.', out);
      FixPt back(prec);
      auto r = back.Set(out.data(), out.size(), '.', 0);
      ASSERT_EQ(r, FixPt::kParseClean) << s << " -> " << A(out);
      ASSERT_TRUE(back == v) << s << " -> " << A(out) << " -> " << Dump(back);
    }
  }
}

TEST(FixPtTranslate, Separators) {
  struct Case {
    const char* text;
    char16_t fdp, fts, tdp, tts;
    const char* want;
  } cases[] = {
      {"1.234,5", ',', '.', '.', ',', "1,234.5"},
      {"1.234,5", ',', '.', '.', 0, "1234.5"},
      {"1.234.567,5\r2.000,25", ',', '.', '.', 0, "1234567.5\r2000.25"},
      {"-1 234", '.', ' ', ',', '.', "-1.234"},
      {"", '.', ',', ',', '.', ""},
  };
  for (const auto& c : cases) {
    unistring t = U(c.text);
    EXPECT_EQ(DBNumberTranslator::Translate(t, c.fdp, c.fts, c.tdp, c.tts), 0);
    EXPECT_EQ(A(t), c.want) << c.text;
  }
}

}  // namespace
}  // namespace FixPtText_test
}  // namespace Velmar

#include "Velmar/Support/Core/unistring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "platform/Strings/PlatformStrings.h"

namespace Velmar {
namespace unistring_test {
namespace {

constexpr int kTurkish = Locale::kType_Turkish;

// ---------------------------------------------------------------------------
// Comparison and search.

TEST(UnistringCompare, CaseInsensitive) {
  EXPECT_EQ(unistring(u"\u0131").CaseInsensitiveCompare(u"I", kTurkish), 0);
  EXPECT_NE(unistring(u"\u0131").CaseInsensitiveCompare(u"I", 0), 0);
  EXPECT_EQ(unistring(u"abc").CaseInsensitiveCompare(unistring(u"ABCD"), 0), -1);
  EXPECT_EQ(unistring(u"abcd").CaseInsensitiveCompare(unistring(u"ABC"), 0), 1);
  EXPECT_EQ(unistring(u"ABx").CaseInsensitiveCompare(u"aby", 0), -1);
  EXPECT_EQ(unistring(u"\u00C9").CaseInsensitiveCompare(u"\u00E9", 0), 0);
  // Mapped values compare as unsigned units: "A" maps to "a" (0x61).
  EXPECT_EQ(unistring(u"[").CaseInsensitiveCompare(u"A", 0), -1);
  EXPECT_EQ(unistring(u"\uFFFF").CaseInsensitiveCompare(u"a", 0), 1);
  unistring withNul(u"a\0b", 3);
  EXPECT_EQ(withNul.CaseInsensitiveCompare(u"a", 0), 1);  // the pointer form stops at NUL

  EXPECT_TRUE(unistring().CaseInsensitiveEqual(unistring()));
  EXPECT_TRUE(unistring(u"HeLLo").CaseInsensitiveEqual(unistring(u"hello")));
  EXPECT_FALSE(unistring(u"hello").CaseInsensitiveEqual(unistring(u"hell")));
  EXPECT_FALSE(unistring(u"I").CaseInsensitiveEqual(unistring(u"\u0131")));
  EXPECT_TRUE(unistring(u"xxABC").CaseInsensitiveEqual(unistring(u"abcdef"), 2, 3));
  EXPECT_FALSE(unistring(u"xxAB").CaseInsensitiveEqual(unistring(u"abc"), 2, 3));
  EXPECT_FALSE(unistring(u"xxABC").CaseInsensitiveEqual(unistring(u"ab"), 2, 3));
  EXPECT_TRUE(unistring(u"x").CaseInsensitiveEqual(unistring(), 9, 0));

  unistring s(u"Hello World");
  EXPECT_TRUE(s.BeginsWith(u"Hello"));
  EXPECT_FALSE(s.BeginsWith(u"hello"));
  EXPECT_TRUE(s.CaseInsensitiveBeginsWith(u"hello", 0));
  EXPECT_TRUE(s.EndsWith(u""));
  EXPECT_TRUE(s.CaseInsensitiveEndsWith(u"WORLD", 0));
  EXPECT_FALSE(s.EndsWith(u"a Hello World"));
  EXPECT_TRUE(s.CaseInsensitiveContains(u"O W", 0));
  EXPECT_TRUE(s.CaseInsensitiveContains(u"", 0));
  EXPECT_FALSE(s.CaseInsensitiveContains(u"xyz", 0));
  EXPECT_TRUE(unistring(u"D\u0130YAR").CaseInsensitiveContains(u"diyar", kTurkish));

  std::set<unistring, unistring::CaseInsensitiveLess> names{u"beta", u"Alpha", u"ALPHA", u"gamma"};
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(*names.begin(), u"Alpha");
}

TEST(UnistringSearch, PatternCountAndFindLast) {
  EXPECT_EQ(unistring(u"aaa").PatternCount(u"aa"), 2u);
  EXPECT_EQ(unistring(u"abc").PatternCount(u""), 4u);
  EXPECT_EQ(unistring(u"abc").PatternCount(u"d"), 0u);
  EXPECT_EQ(unistring(u"aXbx").FindLastPattern(u"x", 0), 3);
  EXPECT_EQ(unistring(u"aXb").FindLastPattern(u"x", 0), 1);
  EXPECT_EQ(unistring(u"abc").FindLastPattern(u"", 0), 3);
  EXPECT_EQ(unistring(u"abc").FindLastPattern(u"abcd", 0), -1);
  EXPECT_EQ(unistring(u"I i").FindLastPattern(u"\u0131", kTurkish), 0);
}

// The default word rules (words are runs of letters) with a thousands
// separator that a test can change.
class FakeInternational : public International {
 public:
  int32_t GetCountryCode() const override { return 21; }
  char16_t GetThousandsSeparator() const override { return mSep; }
  char16_t mSep = u',';
};

class TestLocale : public Locale {
 public:
  explicit TestLocale(std::shared_ptr<const International> intl) {
    SetInternational(std::move(intl), kVariation_BuiltIn);
  }
};

TEST(UnistringCompare, InternationalCompareDelegates) {
  // The raw conventions order by code unit, so "B" (U+0042) sorts before
  // "a" (U+0061), unlike any case-folding order.
  const International& raw = Locale::FixedInternationals(Locale::kType_UnicodeRaw);
  EXPECT_GT(unistring(u"a").InternationalCompare(unistring(u"B"), &raw), 0);
  EXPECT_LT(unistring(u"B").InternationalCompare(u"a", &raw), 0);
  EXPECT_EQ(unistring(u"a").InternationalCompare(u"a", &raw), 0);
}

// ---------------------------------------------------------------------------
// Editing.

TEST(UnistringEdit, CaseAndReplacement) {
  EXPECT_EQ(unistring(u"iI").Uppercase(kTurkish), u"\u0130I");
  EXPECT_EQ(unistring(u"iI").Lowercase(kTurkish), u"i\u0131");
  EXPECT_EQ(unistring(u"iI").Uppercase(0), u"II");
  EXPECT_EQ(unistring(u"a-b-c").DeleteChar(u'-'), u"abc");
  EXPECT_EQ(unistring(u"abcdef").TruncatingAppend(u"XY", 5), u"abcXY");
  EXPECT_EQ(unistring(u"ab").TruncatingAppend(u"XY", 5), u"abXY");

  unistring r(u"aXbXc");
  EXPECT_EQ(r.ReplaceAll(u"X", u"XX"), 2u);
  EXPECT_EQ(r, u"aXXbXXc");
  EXPECT_EQ(r.ReplaceAll(u"", u"z"), 0u);
  EXPECT_EQ(r.ReplaceAllOfChars(u"ac", u"--"), 2u);
  EXPECT_EQ(r, u"--XXbXX--");

  unistring nl(u"a\rb\nc\r\nd");
  EXPECT_EQ(nl.ReplaceAllNewLines(0), 2);
  EXPECT_EQ(nl, u"a\r\nb\r\nc\r\nd");
  EXPECT_EQ(unistring(u"a\r\nb\nc\r").ReduceCRLFtoCR(), u"a\rb\rc\r");
  EXPECT_EQ(unistring(u"x").AppendAscii("yz").AppendAscii(nullptr), u"xyz");
  EXPECT_EQ(unistring(u"  a ").RemoveLeadingSpaces(), u"a ");
  EXPECT_EQ(unistring(u" a  ").RemoveTrailingSpaces(), u" a");
  EXPECT_EQ(unistring(u"   ").RemoveTrailingSpaces(), u"");
}

TEST(UnistringEdit, CleanupString) {
  EXPECT_EQ(unistring(u"\"&&Save(&S)\"").CleanupString(1), u"&Save");
  EXPECT_EQ(unistring(u"S&ave").CleanupString(0), u"Save");
  EXPECT_EQ(unistring(u"\"Open\"").CleanupString(2), u"Open");
  EXPECT_EQ(unistring(u"\"Open\"").CleanupString(0), u"\"Open\"");
  EXPECT_EQ(unistring(u"File(&F)...").CleanupString(0), u"File...");
  EXPECT_EQ(unistring(u"(&Fo)").CleanupString(0), u"(Fo)");
  EXPECT_EQ(unistring(u"a&&&b").CleanupString(1), u"a&b");
}

TEST(UnistringEdit, ElideToLength) {
  EXPECT_EQ(unistring(u"abcdefgh").ElideToLength(5, unistring::kElide_CharacterMiddle, nullptr),
            u"ab\u2026gh");
  EXPECT_EQ(unistring(u"abcdefgh").ElideToLength(8, unistring::kElide_CharacterMiddle, nullptr),
            u"abcdefgh");
  EXPECT_EQ(unistring(u"abcdef").ElideToLength(4, unistring::kElide_CharacterMiddle, nullptr),
            u"ab\u2026f");

  TestLocale locale(std::make_shared<FakeInternational>());
  unistring words(u"alpha beta gamma delta");
  words.ElideToLength(14, unistring::kElide_WordMiddle, &locale);
  // "delta" and "alpha" fit the budget of 13, "gamma " and " beta" do not;
  // one of the three units left is kept after the front part, and the
  // middle with one unit more becomes the ellipsis.
  EXPECT_EQ(words, u"alpha \u2026elta");
  EXPECT_LE(words.size(), 13u);
  // Without a locale the word form leaves the text alone.
  unistring keep(u"alpha beta gamma delta");
  keep.ElideToLength(10, unistring::kElide_WordMiddle, nullptr);
  EXPECT_EQ(keep, u"alpha beta gamma delta");
}

TEST(UnistringEdit, InsertThousandSeparator) {
  auto intl = std::make_shared<FakeInternational>();
  TestLocale locale(intl);
  EXPECT_EQ(unistring(u"1234567").InsertThousandSeparator(locale), u"1,234,567");
  EXPECT_EQ(unistring(u"123").InsertThousandSeparator(locale), u"123");
  EXPECT_EQ(unistring(u"123456").InsertThousandSeparator(locale), u"123,456");
  intl->mSep = 0;
  EXPECT_EQ(unistring(u"1234").InsertThousandSeparator(locale), u"1234");
}

// ---------------------------------------------------------------------------
// Secrets.

TEST(UnistringSecure, WipesStorage) {
  for (size_t len : {3u, 200u}) {
    unistring s(len, u'S');
    const char16_t* p = s.data();
    size_t cap = s.capacity();
    s.SecureClear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), p);  // storage kept, so it can be inspected
    for (size_t i = 0; i < cap; ++i) ASSERT_EQ(p[i], 0) << len << " at " << i;
  }
  std::string n(100, 'x');
  const char* p = n.data();
  SecureClear(n);
  EXPECT_TRUE(n.empty());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);

  unistringSecure secret(unistring(50, u'p'));
  const char16_t* old = secret.data();
  secret = unistring(u"new");
  EXPECT_EQ(secret, u"new");
  EXPECT_EQ(secret.data(), old);  // reused and wiped, not released
  for (size_t i = 3; i < 50; ++i) ASSERT_EQ(old[i], 0);
  secret = unistring(200, u'q');  // grows: the old buffer is wiped first
  EXPECT_EQ(secret.size(), 200u);
  secret = secret;  // self-assignment keeps the value
  EXPECT_EQ(secret.size(), 200u);
  secret = u"abc";
  EXPECT_EQ(secret, u"abc");
}

// ---------------------------------------------------------------------------
// Tokens.

TEST(UnistringTokens, TokenizeTrimSplit) {
  std::vector<unistring> out;
  unistring(u",,a,b,,c,").Tokenize(out, u",");
  EXPECT_EQ(out, (std::vector<unistring>{u"a", u"b", u"c"}));
  out.clear();
  unistring(u"a b").Tokenize(out, u"");
  EXPECT_EQ(out, (std::vector<unistring>{u"a b"}));
  out.clear();
  unistring().Tokenize(out, u",");
  EXPECT_TRUE(out.empty());

  std::vector<std::string> n;
  unistring::Tokenize(" x  y ", n, " ");
  EXPECT_EQ(n, (std::vector<std::string>{"x", "y"}));

  EXPECT_EQ(unistring::Trim("xxx", 'x'), "xxx");
  EXPECT_EQ(unistring::Trim("xaxx", 'x'), "a");

  std::string l = "L", r = "R";
  unistring::Split("key = value", l, r, "=", true, ' ');
  EXPECT_EQ(l, "key");
  EXPECT_EQ(r, "value");
  l = "L", r = "R";
  unistring::Split("novalue", l, r, "=", true, ' ');
  EXPECT_EQ(l, "L");
  EXPECT_EQ(r, "R");
  unistring::Split("a::b", l, r, "::", false, ' ');
  EXPECT_EQ(l, "a");
  EXPECT_EQ(r, ":b");  // the right part starts one unit after the separator
  unistring::Split("ab", l, r, "", false, ' ');
  EXPECT_EQ(l, "");
  EXPECT_EQ(r, "b");
}

TEST(UnistringTokens, GetTokenAndWhitespace) {
  unistring s(u"  ab\tcd  ");
  size_t len = 0;
  EXPECT_EQ(s.GetToken(0, len), 2u);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(s.GetToken(4, len), 5u);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(s.GetToken(7, len), unistring::npos);
  EXPECT_EQ(s.SkipWhitespace(7), s.size());
  EXPECT_EQ(s.SkipWhitespace(99), unistring::npos);
  EXPECT_EQ(unistring(u"\u3000x").SkipWhitespace(0), 1u);
}

TEST(UnistringTokens, GetTokensReadsBracketedLists) {
  std::vector<unistring> out;
  size_t len = 0;
  unistring s(u"  ('a', b, c) tail");
  EXPECT_EQ(s.GetTokens(0, u',', u')', u'(', u'\'', len, out, true), 2u);
  EXPECT_EQ(out, (std::vector<unistring>{u"'a'", u"b", u"c"}));
  EXPECT_EQ(len, 11u);

  out.clear();
  // A nested closer belongs to its token; quoted separators and closers too.
  unistring q(u"('x, y)', f(1))");
  q.GetTokens(0, u',', u')', u'(', u'\'', len, out, false);
  EXPECT_EQ(out, (std::vector<unistring>{u"'x, y)'", u"f(1)"}));
  EXPECT_EQ(len, q.size());

  out.clear();
  unistring open(u"(a, b");
  open.GetTokens(0, u',', u')', u'(', u'\'', len, out, true);
  EXPECT_EQ(len, open.size());
  EXPECT_EQ(unistring(u"   ").GetTokens(0, u',', u')', u'(', u'\'', len, out, true), unistring::npos);
}

// ---------------------------------------------------------------------------
// Numbers.

TEST(UnistringNumbers, IsAnIntegerAndTrailingNumber) {
  EXPECT_TRUE(unistring(u"-1aF").IsAnInteger(16));
  EXPECT_TRUE(unistring(u"-").IsAnInteger(16));
  EXPECT_FALSE(unistring(u"").IsAnInteger(16));
  EXPECT_FALSE(unistring(u"1").IsAnInteger(17));
  EXPECT_FALSE(unistring(u"1").IsAnInteger(1));
  EXPECT_FALSE(unistring(u"12").IsAnInteger(2));
  EXPECT_TRUE(unistring(u"0101").IsAnInteger(2));
  EXPECT_FALSE(unistring(u"1a").IsAnInteger(10));

  int start = 4;
  EXPECT_EQ(unistring(u"Name12").ExtractTrailingNumber(start), 12);
  EXPECT_EQ(start, 4);
  start = 0;
  EXPECT_EQ(unistring(u"Name12").ExtractTrailingNumber(start), 0);
  EXPECT_EQ(start, 4);
  start = 9;
  EXPECT_EQ(unistring(u"ab").ExtractTrailingNumber(start), 0);
  EXPECT_EQ(start, 2);
  start = 0;
  EXPECT_EQ(unistring(u"\uFF11\uFF12").ExtractTrailingNumber(start), 12);
  start = 0;
  EXPECT_EQ(unistring(u"\u00B2").ExtractTrailingNumber(start), -1);  // other number
}

TEST(UnistringNumbers, StreamStyleNumbers) {
  double d = 0;
  EXPECT_TRUE(Unicode::StringToNumber(unistring(u" \t2.5e3xyz"), d));
  EXPECT_DOUBLE_EQ(d, 2500.0);
  EXPECT_FALSE(Unicode::StringToNumber(unistring(u"abc"), d));
  uint32_t u = 0;
  EXPECT_TRUE(Unicode::StringToNumber(unistring(u"4294967295"), u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(Unicode::StringToNumber(unistring(u"4294967296"), u));
  unistring out;
  Unicode::NumberToString(out, 18446744073709551615ull);
  EXPECT_EQ(out, u"18446744073709551615");
  Unicode::NumberToString(out, 0);
  EXPECT_EQ(out, u"0");
}

TEST(UnistringNumbers, DecimalIntegerText) {
  struct Case {
    const char16_t* text;
    int64_t value;
  } reads[] = {
      {u"123", 123},           {u"-42", -42},      {u"  1,234", 1234},
      {u"12.9", 12},           {u"-0.5", 0},       {u"abc", 0},
      {u"", 0},                {u"7 apples", 7},   {u"\uFF18\uFF19", 89},
      {u"9223372036854775807", INT64_MAX},
  };
  for (const Case& c : reads) {
    EXPECT_EQ(unistring(c.text).StringToNum(), c.value) << std::string(unistring(c.text));
  }

  unistring out(u"stale");
  EXPECT_EQ(&unistring::Internal<int32_t>::NumToString(out, INT32_MIN), &out);
  EXPECT_EQ(out, u"-2147483648");
  EXPECT_EQ(unistring::Internal<uint32_t>::NumToString(out, UINT32_MAX), u"4294967295");
  EXPECT_EQ(unistring::Internal<int64_t>::NumToString(out, INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(unistring::Internal<uint64_t>::NumToString(out, UINT64_MAX),
            u"18446744073709551615");
  EXPECT_EQ(unistring::Internal<int64_t>::NumToString(out, 0), u"0");
  EXPECT_EQ(unistring::Internal<int64_t>::NumToString(out, 1234567), u"1234567");
  EXPECT_EQ(unistring::Internal<int64_t>::NumToString(out, -5).StringToNum(), -5);
}

// ---------------------------------------------------------------------------
// URL and XML.

TEST(UnistringURL, Encoding) {
  std::string out;
  EXPECT_TRUE(unistring(u"a b/\u00E9").ConvertToUTF8URL(out));
  EXPECT_EQ(out, "a%20b%2F%C3%A9");
  EXPECT_TRUE(unistring(u"~:!'()*-._Az09").ConvertToUTF8URL(out));
  EXPECT_EQ(out, "~:!'()*-._Az09");
  unistring withNul(u"a\0b", 3);
  withNul.ConvertToUTF8URL(out);
  EXPECT_EQ(out, "a%00b");
  EXPECT_TRUE(unistring(u"\xD800").ConvertToUTF8URL(out));  // unconvertible
  EXPECT_EQ(out, "");
}

TEST(UnistringURL, Decoding) {
  struct {
    const char* in;
    std::u16string out;
  } cases[] = {
      {"%41%4", u"A%4"},   {"%zz", u"%zz"},  {"a%00b", u"a"},   {"%", u"%"},
      {"x%4", u"x%4"},     {"%4z1", u"%4z1"}, {"%c3%A9", u"\u00E9"}, {"%g1%41", u"%g1A"},
      {"plain+text", u"plain+text"},
  };
  for (const auto& c : cases) {
    unistring s;
    EXPECT_TRUE(s.ConvertFromUTF8URL(c.in)) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
  // Decoded bytes that are not UTF-8 become U+FFFD.
  unistring s(u"old");
  EXPECT_TRUE(s.ConvertFromUTF8URL(std::string("%FFa")));
  EXPECT_EQ(s, u"\uFFFDa");
}

TEST(UnistringURL, WebViewer) {
  EXPECT_EQ(unistring(u"a b#1&c").GetAsWebViewerURL(), u"a%20b%231&c");
  EXPECT_EQ(unistring(u"p#x&").GetAsWebViewerURL(), u"p#x%26");
  EXPECT_EQ(unistring(u"q&\tr#").GetAsWebViewerURL(), u"q%26%09r%23");
  EXPECT_EQ(unistring(u"100%[ok]?a=$,/;@").GetAsWebViewerURL(), u"100%25[ok]?a=$,/;@");
  EXPECT_EQ(unistring(u"\u00E9").GetAsWebViewerURL(), u"%C3%A9");
}

TEST(UnistringXML, EscapeAndUnescape) {
  EXPECT_EQ(unistring::ConvertToXMLEntities(u"<a & 'b'>"), u"&lt;a &amp; &apos;b&apos;&gt;");
  EXPECT_EQ(unistring::ConvertToXMLEntities(u"\t\n\r\"x\uFFFE\uFFFF"),
            u"&#09;&#10;&#13;&quot;x??");
  EXPECT_EQ(unistring::ConvertToXMLEntities(u""), u"");
  EXPECT_EQ(unistring::ConvertFromXMLEntities(u"&amp;lt;"), u"&lt;");
  EXPECT_EQ(unistring::ConvertFromXMLEntities(u"&lt;&gt;&quot;&apos;&#09;&#10;&#13;&#65;&nbsp;"),
            u"<>\"'\t\n\r&#65;&nbsp;");

  unistring wrapped = unistring::WrapWithCDATAIfSafe(u"a<b", false);
  EXPECT_EQ(wrapped.back(), 0xE006);
  EXPECT_EQ(unistring::ConvertToXMLEntities(wrapped), u"<![CDATA[a<b]]>");
  EXPECT_EQ(unistring::WrapWithCDATAIfSafe(u"x]]>y", false), u"x]]>y");
  EXPECT_EQ(unistring::ConvertToXMLEntities(unistring::WrapWithCDATAIfSafe(u"x]]>y", false)),
            u"x]]&gt;y");
  EXPECT_EQ(unistring::WrapWithCDATAIfSafe(u"x]]>y", true).back(), 0xE006);
  EXPECT_EQ(unistring::ConvertToXMLEntities(unistring::WrapWithCDATAIfSafe(u"\uFFFF", true)),
            u"<![CDATA[?]]>");
}

// ---------------------------------------------------------------------------
// Construction and platform strings.

TEST(UnistringConstruct, WideAndPlatformStrings) {
  EXPECT_EQ(unistring(L"ab\U0001F600"), (std::u16string{u'a', u'b', 0xF600}));
  EXPECT_EQ(unistring(L"abc", 2), u"ab");
  EXPECT_EQ(unistring(3, u'x'), u"xxx");
  EXPECT_EQ(unistring(u"abc", 2), u"ab");

  unistring decomposed(u"e\u0301");
  Platform::String* ps = decomposed.ConvertToCFString();
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(Platform::GetStringLength(ps), 2u);  // same code units
  unistring back(ps);
  EXPECT_EQ(back, u"\u00E9");  // normalised on the way in
  Platform::ReleaseString(ps);
  back.ConvertFromCFString(nullptr);
  EXPECT_TRUE(back.empty());

  std::ostringstream os;
  os << unistring(u"caf\u00E9") << u"!" << static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(os.str(), "caf\xC3\xA9!");
  EXPECT_EQ(Unicode::kTrueString, u"true");
  EXPECT_EQ(Unicode::kFalseStdString, "false");
  EXPECT_EQ(std::u16string(UniStrWhiteSpaces), u" \t");
}

}  // namespace
}  // namespace unistring_test
}  // namespace Velmar

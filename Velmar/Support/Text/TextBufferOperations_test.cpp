#include <gtest/gtest.h>

#include <random>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextBufferTestUtil.h"

namespace Velmar {
namespace TextBufferOperations_test {
namespace {

using testing_text::BuildWithGap;
using testing_text::RandomText;
using testing_text::TestUnicodeStream;

constexpr unsigned kNone = TextBuffer::kNotFound;
constexpr Locale::Type kEnglish = Locale::kType_English;
constexpr Locale::Type kTurkish = Locale::kType_Turkish;

TextBuffer Buf(const std::u16string& s) { return TextBuffer(unistring(s)); }

// Literal searches in both directions agree with std::u16string::find and
// rfind, whatever the gap position, and on a text read through a stream
// window.
TEST(TextBufferSearch, LiteralSearchesMatchStringFind) {
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    const std::u16string text = RandomText(rng, round < 50 ? 200 : 90000);
    TextBuffer gapped;
    BuildWithGap(gapped, text, rng() % (text.size() + 1));
    RefCountedObjPtr<IUnicodeStreamShim> stream(new TestUnicodeStream(text));
    TextBuffer windowed;
    windowed.Reset(stream);
    for (int k = 0; k < 20; ++k) {
      const size_t at = rng() % text.size();
      const std::u16string pat = text.substr(at, 1 + rng() % 4);
      const unsigned start = rng() % (text.size() + 2);
      const size_t f = text.find(pat, start);
      const size_t r = text.rfind(pat, start);
      const unsigned n = pat.size();
      for (const TextBuffer* b : {&gapped, &windowed}) {
        EXPECT_EQ(b->FindLiteral(pat.data(), start, n), f == std::u16string::npos ? kNone : f);
        EXPECT_EQ(b->FindPrevLiteral(pat.data(), start, n), r == std::u16string::npos ? kNone : r);
        EXPECT_EQ(b->FindLiteral(Buf(pat), start), f == std::u16string::npos ? kNone : f);
      }
    }
    if (round >= 50) {
      EXPECT_FALSE(windowed.IsFullyLoaded()) << "searches must not load the text";
    }
  }
}

TEST(TextBufferSearch, EdgeCasesOfTheSearches) {
  const TextBuffer b = Buf(u"abcabc");
  EXPECT_EQ(b.FindPrevLiteral(u"abc", kNone, 3), kNone);
  EXPECT_EQ(b.FindPrevLiteral(u"abc", 2, 3), 0u);
  EXPECT_EQ(b.FindPrevLiteral(u"abc", 99, 3), 3u);
  EXPECT_EQ(b.FindLiteral(u"", 4, 0), 4u);
  EXPECT_EQ(b.FindLiteral(u"abcabcd", 0, 7), kNone);
  EXPECT_EQ(b.FindLiteral(u"c", 6, 1), kNone);
  EXPECT_TRUE(b.IsMatch(u"", 99, 0));
  EXPECT_FALSE(b.IsMatch(u"bcd", 4, 3));  // runs past the end
  EXPECT_TRUE(TextBuffer::IsMatch(b, 1, 2, Buf(u"xbc"), 1, 2));
  EXPECT_FALSE(TextBuffer::IsMatch(b, 1, 2, Buf(u"xbc"), 1, 1));
}

TEST(TextBufferSearch, FoldingSearches) {
  struct Case {
    const char* what;
    std::u16string text, pattern;
    Locale::Type type;
    unsigned caseFolded, allFolded;
  };
  const Case cases[] = {
      {"case", u"xx HeLLo", u"hello", kEnglish, 3, 3},
      {"title-case first unit", u"a \u01C5b", u"\u01C6B", kEnglish, 2, 2},
      {"Turkish dotless i", u"KIZ kiz", u"k\u0131z", kTurkish, 0, 0},
      {"Turkish dotted I", u"KIZ k\u0130z", u"kiz", kTurkish, 4, 4},
      {"full-width letters", u"-\uFF21\uFF22c", u"abc", kEnglish, kNone, 1},
      {"half-width kana with a sound mark", u"x\uFF76\uFF9E", u"\u30AC", kEnglish, kNone, 1},
      {"no match", u"abc", u"abd", kEnglish, kNone, kNone},
  };
  for (const Case& c : cases) {
    const TextBuffer t = Buf(c.text);
    const unsigned n = c.pattern.size();
    EXPECT_EQ(t.FindLiteralFoldingCase(c.pattern.data(), 0, n, c.type), c.caseFolded) << c.what;
    EXPECT_EQ(t.FindFoldingCase(Buf(c.pattern), 0, c.type), c.caseFolded) << c.what;
    EXPECT_EQ(t.FindLiteralFoldingAll(c.pattern.data(), 0, n, c.type), c.allFolded) << c.what;
    EXPECT_EQ(t.FindFoldingAll(Buf(c.pattern), 0, c.type), c.allFolded) << c.what;
  }
  unsigned matched = 0;
  EXPECT_TRUE(Buf(u"\uFF76\uFF9Ex").IsMatchFoldingAll(Buf(u"\u30AC"), 0, matched, kEnglish));
  EXPECT_EQ(matched, 2u);  // both half-width units
  EXPECT_EQ(Buf(u"abcABC").FindPrevLiteralFoldingCase(u"ab", 99, 2, kEnglish), 3u);
}

TEST(TextBufferGraphemes, BoundariesAndCounts) {
  // e + combining acute, a surrogate pair, CR LF, then a plain letter.
  const std::u16string s = u"e\u0301\xD83D\xDE00\r\nz";
  const TextBuffer b = Buf(s);
  EXPECT_EQ(b.CountGraphemes(), 4u);
  const unsigned next[] = {2, 2, 4, 4, 6, 6, 7};
  for (unsigned i = 0; i < s.size(); ++i) EXPECT_EQ(b.NextGrapheme(i), next[i]) << i;
  EXPECT_EQ(b.NextGrapheme(7), kNone);
  const unsigned prev[] = {kNone, 0, 0, 2, 2, 4, 4, 6, 6};  // pos 0..8
  for (unsigned i = 0; i <= s.size() + 1; ++i) EXPECT_EQ(b.PreviousGrapheme(i), prev[i]) << i;
  EXPECT_EQ(b.NextGraphemes(0, 3), 6u);
  EXPECT_EQ(b.NextGraphemes(0, 4), 7u);
  EXPECT_EQ(b.NextGraphemes(0, 5), kNone);
  EXPECT_EQ(b.PreviousGraphemes(7, 2), 4u);
  EXPECT_EQ(b.PreviousGraphemes(7, 9), 0u);
  unistring g;
  EXPECT_EQ(b.GetGrapheme(g, 3), 4u);
  EXPECT_EQ(g, u"\xD83D\xDE00");
  EXPECT_EQ(b.GetGrapheme(g, 7), kNone);
  // Matches inside a grapheme are skipped.
  EXPECT_EQ(Buf(u"e\u0301 e").FindGrapheme(u"e", 0, 1), 3u);
  EXPECT_EQ(Buf(u"e\u0301").FindGrapheme(u"", 1, 0), 2u);

  // The fast path of simple text gives the same answers as the full rules.
  TextBuffer fast;
  fast.Reset(0);
  for (char16_t c : std::u16string(u"abc")) fast.Insert(&c, fast.GetLength(), 1);
  ASSERT_TRUE(fast.IsSingleUnitText());
  const TextBuffer slow = Buf(u"abc");
  ASSERT_FALSE(slow.IsSingleUnitText());
  for (unsigned pos = 0; pos <= 4; ++pos) {
    EXPECT_EQ(fast.NextGrapheme(pos), slow.NextGrapheme(pos)) << pos;
    EXPECT_EQ(fast.PreviousGrapheme(pos), slow.PreviousGrapheme(pos)) << pos;
    for (unsigned k = 0; k <= 4; ++k) {
      EXPECT_EQ(fast.NextGraphemes(pos, k), slow.NextGraphemes(pos, k)) << pos << " " << k;
      EXPECT_EQ(fast.PreviousGraphemes(pos, k), slow.PreviousGraphemes(pos, k)) << pos << k;
    }
  }
  EXPECT_EQ(fast.CountGraphemes(), 3u);
}

TEST(TextBufferBoundaries, WhiteSpaceLinesAndValues) {
  const TextBuffer b = Buf(u"a\rb");
  unsigned pos = 0;
  EXPECT_EQ(b.NextValueBreak(pos).code, 0);
  EXPECT_EQ(pos, 1u);
  pos = 1;
  EXPECT_EQ(b.NextValueBreak(pos).code, 14);
  EXPECT_EQ(pos, 3u);
  pos = 99;
  EXPECT_EQ(b.PreviousValueBreak(pos).code, 0);
  EXPECT_EQ(pos, 1u);
  pos = 1;
  EXPECT_EQ(b.PreviousValueBreak(pos).code, 14);
  EXPECT_EQ(pos, 0u);

  const TextBuffer t = Buf(u"ab \t\u3000cd\u2028e");
  struct Case { const char* what; unsigned got, expected; };
  const Case cases[] = {
      {"skip from a letter", t.SkipWhitespace(0), 0},
      {"skip the run", t.SkipWhitespace(2), 5},
      {"skip at the end", t.SkipWhitespace(9), 9},
      {"next white", t.NextWhitespace(0), 2},
      {"next white is the separator", t.NextWhitespace(5), 7},
      {"skip back over the run", t.SkipWhitespaceBackward(4), 1},
      {"skip back from past the end", t.SkipWhitespaceBackward(99), 8},
      {"next white backward", t.NextWhitespaceBackward(6), 4},
      {"no white backward", t.NextWhitespaceBackward(1), 0},
      {"line break", t.FindLinebreak(0), 7},
      {"no line break after", t.FindLinebreak(8), kNone},
      {"previous line break", t.FindPrevLinebreak(99), 7},
      {"previous line break is before pos", t.FindPrevLinebreak(7), kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(TextBufferCase, FoldCaseByDirection) {
  struct Case { Unicode::CaseDirection dir; Locale::Type type; std::u16string in, out; };
  const Case cases[] = {
      {Unicode::kCaseDirection_Upper, kEnglish, u"abc d\u00E9f", u"ABC D\u00C9F"},
      {Unicode::kCaseDirection_Lower, kEnglish, u"ABC I", u"abc i"},
      {Unicode::kCaseDirection_Lower, kTurkish, u"ABC I", u"abc \u0131"},
      {Unicode::kCaseDirection_Title, kEnglish, u"hELLO wORLD\tnew", u"Hello World\tNew"},
  };
  for (const Case& c : cases) {
    TextBuffer b = Buf(c.in);
    ASSERT_EQ(b.FoldCase(c.dir, c.type, 0, kNone).code, 0);
    EXPECT_EQ(b.Chars(), c.out);
  }
  TextBuffer part = Buf(u"abcdef");
  part.FoldCase(Unicode::kCaseDirection_Upper, kEnglish, 2, 2);
  EXPECT_EQ(part.Chars(), u"abCDef");
  part.FoldCase(Unicode::kCaseDirection_Upper, kEnglish, 6, 2);
  EXPECT_EQ(part.Chars(), u"abCDef");
}

TEST(TextBufferCleanUp, NumberDateTimeCleaner) {
  struct Case { bool keep; std::u16string in, out; bool changed; };
  const Case cases[] = {
      {false, u"  \uFF12\uFF10\uFF12\uFF14\u3002\uFF11\n", u"2024.1", true},
      {true, u"  \uFF12\u3001\u30FC\u2014\uFF61\uFF64 ", u"  2,--., ", true},
      {false, u"1\u20282", u"1 2", true},
      {false, u"12:30", u"12:30", false},
      {false, u" \t ", u"", true},
  };
  for (const Case& c : cases) {
    TextBuffer b = Buf(c.in);
    EXPECT_EQ(b.NumberDateTimeCleaner(c.keep, 0, kNone), c.changed);
    EXPECT_EQ(b.Chars(), c.out);
  }
}

TEST(TextBufferLiteral, CalculationLiteralForms) {
  struct Case { std::u16string in, literal, find, made; };
  const Case cases[] = {
      // quote, return, final backslash
      {u"\"\r\\", u"\\\"\u00B6\\\\", u"\\\"\\\r\\\\", u"\\\"\u00B6\\\\"},
      {u"a\\b", u"a\\b", u"a\\\\b", u"a\\b"},
      {u"\\\"", u"\\\\\\\"", u"\\\\\\\"", u"\\\\\\\""},
      {u"x\uE004y", u"x\ry", u"x\ry", u"x\ry"},
      {u"\u00B6", u"\\\u00B6", u"\\\u00B6", u"\\\u00B6"},
      {u"a*b c?", u"a*b c?", u"a\\*b\\ c\\?", u"a*b c?"},
      {u"1\u20262 @#~.<=>\u2264\u2265\u3000!", u"1\u20262 @#~.<=>\u2264\u2265\u3000!",
       u"1\\\u20262\\ \\@\\#\\~\\.\\<\\=\\>\\\u2264\\\u2265\\\u3000\\!",
       u"1\u20262 @#~.<=>\u2264\u2265\u3000!"},
  };
  for (const Case& c : cases) {
    const TextBuffer b = Buf(c.in);
    unistring lit;
    b.GetLiteral(lit);
    EXPECT_EQ(lit, c.literal);
    TextBuffer forFind = Buf(c.in);
    ASSERT_EQ(forFind.MakeLiteral(true).code, 0);
    EXPECT_EQ(forFind.Chars(), c.find);
    TextBuffer made = Buf(c.in);
    ASSERT_EQ(made.MakeLiteral(false).code, 0);
    EXPECT_EQ(made.Chars(), c.made);
  }
}

TEST(TextBufferEscaping, HTMLAndXML) {
  struct Case { std::u16string in, html, xml; };
  const Case cases[] = {
      {u"a<b", u"a&lt;b", u"a&lt;b"},
      {u"\"&'>", u"&quot;&amp;'&gt;", u"&quot;&amp;&apos;&gt;"},
      {u"\u00E9\u00A0\u20AC\u03A9", u"&eacute;&nbsp;&euro;&Omega;", u"\u00E9\u00A0\u20AC\u03A9"},
      {u"\t\n\r", u"&#9;<br/><br/>", u"\t\n\r"},
      {u"\x01\uFFFE\uFFFF", u"&#1;&#65534;&#65535;", u""},
      {u"\xD83D\xDE00", u"&#128512;", u"&#128512;"},
      {u"x\xD83Dy\xDE00", u"x&#55357;y&#56832;", u"xy"},
      {u"\u4E2D", u"&#20013;", u"\u4E2D"},
  };
  for (const Case& c : cases) {
    TextBuffer h = Buf(c.in);
    ASSERT_EQ(h.HTMLEncode(0, kNone).code, 0);
    EXPECT_EQ(h.Chars(), c.html);
    TextBuffer x = Buf(c.in);
    ASSERT_EQ(x.XMLEncode(0, kNone).code, 0);
    EXPECT_EQ(x.Chars(), c.xml);
  }
  TextBuffer range = Buf(u"<a><b>");
  range.HTMLEncode(3, 99);
  EXPECT_EQ(range.Chars(), u"<a>&lt;b&gt;");
  range.XMLEncode(0, 1);
  EXPECT_EQ(range.Chars(), u"&lt;a>&lt;b&gt;");
}

// ----- operations that follow a language's conventions -----

TEST(TextBufferWords, BoundariesByTheLocaleRules) {
  const Locale english(kEnglish);
  const International& intl = *english.GetInternational();
  // Word ranges [begin, end] (inclusive end) of each text, forwards.
  struct Case { std::u16string text; std::vector<std::pair<unsigned, unsigned>> words; };
  const Case cases[] = {
      {u"don't stop", {{0, 4}, {6, 9}}},
      {u"pi is 3.14.", {{0, 1}, {3, 4}, {6, 9}}},
      {u"  2nd\u6F22", {{2, 4}, {5, 5}}},
      {u"\u30AB\u30FC\u30C9 x", {{0, 2}, {4, 4}}},
  };
  for (const Case& c : cases) {
    const TextBuffer b = Buf(c.text);
    std::vector<std::pair<unsigned, unsigned>> got;
    unsigned pos = 0, begin = 0, end = 0;
    while (b.FindNextWordBegin(pos, begin, intl) && b.FindNextWordEnd(begin, end, intl)) {
      got.emplace_back(begin, end);
      pos = end + 1;
    }
    EXPECT_EQ(got, c.words);
    // Backwards gives the same words.
    std::vector<std::pair<unsigned, unsigned>> back;
    pos = b.GetLength() - 1;
    while (b.FindPrevWordEnd(pos, end, intl) && b.FindPrevWordBegin(end, begin, intl)) {
      back.insert(back.begin(), {begin, end});
      if (begin == 0) break;
      pos = begin - 1;
    }
    EXPECT_EQ(back, c.words);
    for (auto [wb, we] : c.words) {
      EXPECT_TRUE(b.IsWordBegin(wb, english));
      EXPECT_TRUE(b.IsWordEnd(we, english));
    }
  }
  EXPECT_TRUE(Buf(u"a b").IsWordBreak(1, english));
  EXPECT_FALSE(Buf(u"a'b").IsWordBreak(1, english));
  EXPECT_FALSE(Buf(u"").IsWordBreak(0, english));
  EXPECT_EQ(Buf(u"abc").GetWordBreakOffset(2, 5), 0u);
}

// Words far into a long text are found in 64-character pieces with the
// same result as the rules applied to the whole text.
TEST(TextBufferWords, PiecesAgreeWithTheWholeText) {
  const Locale english(kEnglish);
  const International& intl = *english.GetInternational();
  std::mt19937 rng(5);
  std::u16string text;
  static const char16_t* kWords[] = {u"alpha", u"3.14", u"don't", u"x", u"\u30AB\u30FC\u30C9",
                                     u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"};
  while (text.size() < 3000) {
    text += kWords[rng() % std::size(kWords)];
    text += (rng() % 3) ? u" " : u", ";
  }
  const TextBuffer b = Buf(text);
  const unsigned n = text.size();
  for (unsigned pos = 0; pos < n; pos += 7) {
    uint32_t whole = 0;
    unsigned piece = 0;
    bool a = intl.FindNextWordBegin(text.data(), n, pos, whole);
    EXPECT_EQ(b.FindNextWordBegin(pos, piece, intl), a) << pos;
    if (a) {
      EXPECT_EQ(piece, whole) << pos;
    }
    a = intl.FindNextWordEnd(text.data(), n, pos, whole);
    EXPECT_EQ(b.FindNextWordEnd(pos, piece, intl), a) << pos;
    if (a) {
      EXPECT_EQ(piece, whole) << pos;
    }
    a = intl.FindPrevWordBegin(text.data(), n, pos, whole);
    EXPECT_EQ(b.FindPrevWordBegin(pos, piece, intl), a) << pos;
    if (a) {
      EXPECT_EQ(piece, whole) << pos;
    }
    a = intl.FindPrevWordEnd(text.data(), n, pos, whole);
    EXPECT_EQ(b.FindPrevWordEnd(pos, piece, intl), a) << pos;
    if (a) {
      EXPECT_EQ(piece, whole) << pos;
    }
  }
}

TEST(TextBufferCase, ProperCaseByWords) {
  TextBuffer b = Buf(u"hELLO, wORLD's 2nd \u00E9T\u00C9");
  ASSERT_EQ(b.ProperCase(Locale(kEnglish)).code, 0);
  EXPECT_EQ(b.Chars(), u"Hello, World's 2nd \u00C9t\u00E9");
}

TEST(TextBufferCollation, SortCompareByGraphemeKeys) {
  const Locale english(kEnglish);
  const International& intl = *english.GetInternational();
  std::mt19937 rng(3);
  std::vector<TextBuffer> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(Buf(RandomText(rng, rng() % 6)));
  texts.push_back(Buf(u""));
  for (const TextBuffer& a : texts) {
    EXPECT_EQ(a.SortCompare(a, intl, 0), 0);
    for (const TextBuffer& b : texts) {
      const int ab = a.SortCompare(b, intl, 0), ba = b.SortCompare(a, intl, 0);
      EXPECT_EQ(ab < 0, ba > 0);
      EXPECT_EQ(ab == 0, ba == 0);
    }
  }
  EXPECT_LT(Buf(u"ab").SortCompare(Buf(u"abc"), intl, 0), 0);
  EXPECT_GT(Buf(u"abc").SortCompare(Buf(u"ab"), intl, 0), 0);
  EXPECT_LT(Buf(u"").SortCompare(Buf(u"a"), intl, 0), 0);
  // The first differing grapheme decides by key length first, then bytes.
  for (const std::u16string x : {u"a", u"\u00E9", u"\u4E2D", u"\xD83D\xDE00", u"Z", u"1"}) {
    for (const std::u16string y : {u"b", u"\u00C5", u"\uAC00", u"-", u"e\u0301"}) {
      uint8_t kx[32], ky[32];
      uint32_t lx = 32, ly = 32;
      intl.MakeKey(kx, lx, x.data(), x.size(), false, 0);
      intl.MakeKey(ky, ly, y.data(), y.size(), false, 0);
      int expected = lx != ly ? (lx < ly ? -1 : 1) : std::memcmp(kx, ky, lx);
      expected = expected < 0 ? -1 : expected > 0 ? 1 : 0;
      EXPECT_EQ(Buf(x + u"zz").SortCompare(Buf(y + u"a"), intl, 0),
                expected ? expected : Buf(u"zz").SortCompare(Buf(u"a"), intl, 0));
    }
  }
}

TEST(TextBufferCollation, MatchingWithLocale) {
  const Locale english(kEnglish);
  const TextBuffer text = Buf(u"xx abc abd");
  unsigned matched = 0;
  EXPECT_TRUE(text.IsMatchWithLocale(Buf(u"abd"), 7, matched, english, true));
  EXPECT_EQ(matched, 3u);
  EXPECT_FALSE(text.IsMatchWithLocale(Buf(u"abd"), 3, matched, english, true));
  EXPECT_EQ(matched, 0u);
  EXPECT_FALSE(text.IsMatchWithLocale(Buf(u"abdz"), 7, matched, english, true));  // text ends
  EXPECT_TRUE(text.IsMatchWithLocale(Buf(u""), 2, matched, english, true));
  EXPECT_EQ(text.FindWithLocale(Buf(u"abd"), 0, english), 7u);
  EXPECT_EQ(text.FindWithLocale(Buf(u"abz"), 0, english), kNone);
  EXPECT_EQ(text.FindWithLocale(Buf(u""), 4, english), 4u);
}

}  // namespace
}  // namespace TextBufferOperations_test
}  // namespace Velmar

namespace Velmar {
namespace TextBufferOperations_test {
namespace {

// Conventions that relax katakana to hiragana and let a prolongation after
// the a-column repeat "a", as a Japanese International does.
class KanaRelaxing : public International {
 public:
  int32_t GetCountryCode() const override { return Locale::kType_Japanese; }
  char16_t GetRelaxedCharacter(char16_t c) const override {
    if (c >= 0x30A1 && c <= 0x30F6) return static_cast<char16_t>(c - 0x60);
    if (c == 0x30FD) return 0x309D;  // katakana iteration mark
    return c;
  }
  bool CanProlong(char16_t c, char16_t& repeated, bool) const override {
    if (c == 0x304B || c == 0x3042) {  // ka, a
      repeated = 0x3042;
      return true;
    }
    return false;
  }
};

TEST(TextBufferRelax, RelaxedTextForFinds) {
  const KanaRelaxing intl;
  struct Case { const char* what; std::u16string in, out; };
  const Case cases[] = {
      {"katakana become hiragana", u"\u30AB\u30BF", u"\u304B\u305F"},
      {"prolonged and sound marks go", u"\u30AB\u30FC\uFF70\uFF9E\uFF9F", u"\u304B"},
      {"a spelled-out prolongation goes", u"\u304B\u3042\u3042x", u"\u304Bx"},
      {"iteration mark repeats", u"\u30BF\u30FD", u"\u305F\u305F"},
      {"iteration mark first stays", u"\u30FD", u"\u309D"},
      {"others unchanged", u"abc", u"abc"},
  };
  for (const Case& c : cases) {
    TextBuffer b = Buf(c.in);
    ASSERT_EQ(b.RelaxText(intl).code, 0);
    EXPECT_EQ(b.Chars(), c.out) << c.what;
  }
}

}  // namespace
}  // namespace TextBufferOperations_test
}  // namespace Velmar

namespace Velmar {
namespace TextBufferOperations_test {
namespace {

// With real collation keys: Korean lets a syllable match a longer one that
// begins with it; ignorable characters are skipped on both sides.
TEST(TextBufferCollation, KoreanPrefixAndIgnorables) {
  const Locale korean(Locale::kType_Korean);
  const Locale english(Locale::kType_English);
  const TextBuffer text = Buf(u"\uAC01\uB098");  // gak, na
  unsigned matched = 0;
  EXPECT_TRUE(text.IsMatchWithLocale(Buf(u"\uAC00\uB098"), 0, matched, korean, true));
  EXPECT_EQ(matched, 2u);
  EXPECT_FALSE(text.IsMatchWithLocale(Buf(u"\uAC00\uB098"), 0, matched, english, true));
  EXPECT_EQ(text.FindWithLocale(Buf(u"\uAC00"), 0, korean), 0u);

  const TextBuffer withIgnorable = Buf(u"ab\u200Bc");  // zero width space
  EXPECT_TRUE(withIgnorable.IsMatchWithLocale(Buf(u"abc"), 0, matched, english, true));
  EXPECT_EQ(matched, 4u);
  EXPECT_TRUE(Buf(u"abc").IsMatchWithLocale(Buf(u"a\u200Bbc"), 0, matched, english, true));
  EXPECT_EQ(matched, 3u);
  // Matching keys ignore case and accents at the primary level.
  EXPECT_EQ(Buf(u"xx R\u00C9SUM\u00C9").FindWithLocale(Buf(u"resume"), 0, english), 3u);
}

}  // namespace
}  // namespace TextBufferOperations_test
}  // namespace Velmar

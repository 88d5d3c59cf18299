#include "Velmar/Support/Text/TextIterator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace TextIterator_test {
namespace {

using Words = std::vector<std::u16string>;

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// The values of a text by splitting at every break; a final break adds no
// empty value.
Words SplitValues(const std::u16string& s) {
  Words out;
  if (s.empty()) return out;
  std::u16string cur;
  for (char16_t c : s) {
    if (IsBreak(c)) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!IsBreak(s.back())) out.push_back(cur);
  return out;
}

Words ValuesForward(TextIterator& it) {
  Words out;
  TextBuffer v;
  it.GetBegin();
  while (it.GetNextValue()) {
    it.GetValue(v);
    out.push_back(v.Chars());
  }
  return out;
}

Words ValuesBackward(TextIterator& it) {
  Words out;
  TextBuffer v;
  it.GetEnd();
  while (it.GetPrevValue()) {
    it.GetValue(v);
    out.insert(out.begin(), v.Chars());
  }
  return out;
}

Words WordsForward(TextIterator& it) {
  Words out;
  TextBuffer w;
  it.GetBegin();
  while (it.GetNextValue()) {
    while (it.GetNextWord()) {
      if (it.GetWord(w)) out.push_back(w.Chars());
    }
  }
  return out;
}

Words WordsBackward(TextIterator& it) {
  Words out;
  TextBuffer w;
  it.GetEnd();
  while (it.GetPrevValue()) {
    while (it.GetPrevWord()) {
      if (it.GetWord(w)) out.insert(out.begin(), w.Chars());
    }
  }
  return out;
}

TEST(TextIteratorValues, ValuesBetweenBreaksInBothDirections) {
  const Locale english(Locale::kType_English);
  struct Case { std::u16string text; Words values; };
  const Case cases[] = {
      {u"", {}},
      {u"a\rb", {u"a", u"b"}},
      {u"a\r", {u"a"}},
      {u"\ra", {u"", u"a"}},
      {u"\r\r", {u"", u""}},
      {u"a\r\nb", {u"a", u"", u"b"}},
      {u"one\u2028two\u2029", {u"one", u"two"}},
  };
  for (const Case& c : cases) {
    const TextBuffer b{unistring(c.text)};
    TextIterator it(b, english);
    EXPECT_EQ(ValuesForward(it), c.values);
    EXPECT_EQ(ValuesBackward(it), c.values);
    EXPECT_EQ(it.HasNonEmptyValues(),
              std::any_of(c.values.begin(), c.values.end(), [](auto& v) { return !v.empty(); }));
  }
  // Random texts with many breaks agree with a plain split.
  std::mt19937 rng(11);
  static const char16_t kAlphabet[] = u"ab \r\n\u2028";
  for (int i = 0; i < 300; ++i) {
    std::u16string s(rng() % 12, u'a');
    for (auto& ch : s) ch = kAlphabet[rng() % 6];
    const TextBuffer b{unistring(s)};
    TextIterator it(b, english);
    const Words expected = SplitValues(s);
    ASSERT_EQ(ValuesForward(it), expected);
    ASSERT_EQ(ValuesBackward(it), expected);
  }
}

TEST(TextIteratorWords, WordsByLocaleAndByWhiteSpace) {
  const Locale english(Locale::kType_English);
  struct Case { std::u16string text; Words localeWords, spaceWords; };
  const Case cases[] = {
      {u"don't stop\rme now", {u"don't", u"stop", u"me", u"now"},
       {u"don't", u"stop", u"me", u"now"}},
      {u"  word\t", {u"word"}, {u"word"}},
      {u"a,b (c)\r\r3.14 x.", {u"a", u"b", u"c", u"3.14", u"x"}, {u"a,b", u"(c)", u"3.14", u"x."}},
      {u"", {}, {}},
      {u" \r ", {}, {}},
  };
  for (const Case& c : cases) {
    const TextBuffer b{unistring(c.text)};
    TextIterator it(b, english);
    EXPECT_EQ(WordsForward(it), c.localeWords);
    EXPECT_EQ(WordsBackward(it), c.localeWords);
    it.SetWhiteSpaceWords(true);
    EXPECT_EQ(WordsForward(it), c.spaceWords);
    EXPECT_EQ(WordsBackward(it), c.spaceWords);
  }
}

TEST(TextIteratorWords, FindWordCountsAcrossValues) {
  const Locale english(Locale::kType_English);
  const TextBuffer b{unistring(u"one two\rthree")};
  TextIterator it(b, english);
  struct Case { unsigned index; bool fromEnd, found; unsigned start, end; };
  const Case cases[] = {
      {0, false, true, 0, 3},  {2, false, true, 8, 13}, {3, false, false, 8, 13},
      {0, true, true, 8, 13},  {2, true, true, 0, 3},   {3, true, false, 0, 3},
  };
  for (const Case& c : cases) {
    unsigned start = 99, end = 99;
    const bool found = c.fromEnd ? it.FindWordFromEnd(c.index, start, end)
                                 : it.FindWord(c.index, start, end);
    EXPECT_EQ(found, c.found) << c.index << c.fromEnd;
    EXPECT_EQ(start, c.start) << c.index << c.fromEnd;
    EXPECT_EQ(end, c.end) << c.index << c.fromEnd;
  }
}

TEST(TextIteratorText, CopiesOfValuesWordsAndRanges) {
  const Locale english(Locale::kType_English);
  Text t;
  t.Append(u"alpha beta\rgamma", 16);
  TextIterator it(t, english);
  Text out;
  ASSERT_TRUE(it.GetNextValue());
  ASSERT_TRUE(it.GetValue(out));
  EXPECT_EQ(out.GetBuffer().Chars(), u"alpha beta");
  ASSERT_TRUE(it.GetNextWord());
  ASSERT_TRUE(it.GetNextWord());
  ASSERT_TRUE(it.GetWord(out));
  EXPECT_EQ(out.GetBuffer().Chars(), u"beta");
  EXPECT_FALSE(it.GetNextWord());
  it.GetRange(out, TextIterator::Range{6, 99});
  EXPECT_EQ(out.GetBuffer().Chars(), u"beta\rgamma");
  it.Reset(t);
  TextBuffer empty;
  EXPECT_FALSE(it.GetValue(empty));  // before the first value
  EXPECT_EQ(empty.GetLength(), 0u);
}


// Word boundaries are pinned on a fixed mixed corpus (Latin with marks and
// apostrophes, numbers with separators, kana with sound and prolonged
// marks, ideographs, Hangul, supplementary characters), forwards and
// backwards, in three languages.
TEST(TextIteratorWords, BoundariesOfAFixedCorpusArePinned) {
  const char16_t alphabet[] = {u'a', u'Z', u'e', u'0', u'7', u' ', u'.', u',', u'\'', u'-', u'_',
                               u'$', 0x00E9, 0x0301, 0x3042, 0x30AB, 0x30FC, 0x309B, 0x3005,
                               0x4E00, 0xAC00, 0xFF76, 0xFF70, 0xD840, 0xDC01, 0x0E44, 0x05D0,
                               u'\n', 0x2028};
  std::mt19937 rng(99);
  std::u16string corpus;
  for (int i = 0; i < 20000; ++i) corpus += alphabet[rng() % (sizeof(alphabet) / sizeof(alphabet[0]))];
  const TextBuffer buffer{unistring(corpus)};
  uint64_t digest = 1469598103934665603ull;
  auto mix = [&digest](uint64_t v) { digest = (digest ^ v) * 1099511628211ull; };
  for (Locale::Type type : {Locale::kType_English, Locale::kType_Japanese, Locale::kType_French}) {
    const Locale locale(type);
    TextIterator forward(buffer, locale);
    while (forward.GetNextValue()) {
      while (forward.GetNextWord()) {
        mix(forward.GetWordRange().start);
        mix(forward.GetWordRange().end);
      }
    }
    TextIterator backward(buffer, locale);
    backward.GetEnd();
    while (backward.GetPrevValue()) {
      while (backward.GetPrevWord()) {
        mix(backward.GetWordRange().start);
        mix(backward.GetWordRange().end);
      }
    }
  }
  EXPECT_EQ(digest, 3759775619846492536ull);
}

}  // namespace
}  // namespace TextIterator_test
}  // namespace Velmar

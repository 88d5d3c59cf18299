#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/StyleTranslator.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace Text_test {
namespace {

CharacterStyle Sized(uint16_t size) {
  CharacterStyle s;
  s.mSize = size;
  s.mMask.mBits = CharacterStyle::Mask::kSize;
  return s;
}

ParagraphStyle Indented(double left) {
  ParagraphStyle p;
  p.mLeftMargin = left;
  p.mMask = ParagraphStyle::kMaskLeftMargin;
  return p;
}

std::u16string Chars(const Text& t) {
  return std::u16string(t.GetBuffer().GetPointer(0, t.GetLength()) ? t.GetBuffer().GetPointer(0, t.GetLength()) : u"",
                        t.GetLength());
}

uint16_t SizeAt(const Text& t, unsigned pos) {
  CharacterStyle s;
  t.GetStyle(s, pos);
  return s.mSize;
}

double IndentAt(const Text& t, unsigned pos) {
  ParagraphStyle p;
  t.GetStyle(p, pos);
  return p.mLeftMargin.value;
}

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// The invariants of a run list over a text of `length` characters.
template <class S>
void ExpectRunInvariants(const StyleBuffer<S>& b, uint32_t length, const char* what) {
  const auto& runs = b.GetRuns();
  std::vector<uint32_t> uses(b.GetStyleCount(), 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(what);
    if (i == 0) {
      EXPECT_EQ(runs[0].mStart, 0u);
    } else {
      EXPECT_LE(runs[i - 1].mStart, runs[i].mStart) << i;
    }
    EXPECT_LE(runs[i].mStart, length) << i;
    if (runs[i].mStyleIndex == kNoStyleIndex) {
      EXPECT_EQ(i + 1, runs.size()) << "end marker inside the list";
      continue;
    }
    ASSERT_LT(runs[i].mStyleIndex, b.GetStyleCount());
    ++uses[runs[i].mStyleIndex];
  }
  for (uint32_t k = 0; k < b.GetStyleCount(); ++k) {
    EXPECT_EQ(uses[k], b.GetStyleAt(k).mUseCount) << what << " style " << k;
    EXPECT_GT(uses[k], 0u) << what << " style " << k;
  }
}

TEST(Text, NewTextHasDefaultStyles) {
  Text t(u"abc");
  EXPECT_EQ(t.CountCharacterStyleRuns(), 1u);
  EXPECT_EQ(t.CountParagraphStyleRuns(), 1u);
  EXPECT_EQ(t.CountNonDefaultCharacterStyleRuns(), 0u);
  EXPECT_EQ(t.CountNonDefaultParagraphStyleRuns(), 0u);
  EXPECT_EQ(t.CountCharacterStyles(), 1u);
  EXPECT_EQ(SizeAt(t, 1), 12);
  EXPECT_EQ(t.HasNonDefaultStyle(false), 0);
}

TEST(Text, GraphemeNumbersOfCodeUnitPositions) {
  const struct {
    const char16_t* text;
    uint32_t pos;
    uint32_t number;
  } cases[] = {
      {u"abc", 0, 1},
      {u"abc", 2, 3},
      {u"abc", 3, 4},                  // just past the end
      {u"e\u0301x", 2, 2},            // a combining mark joins its base
      {u"e\u0301e\u0301x", 4, 3},
      {u"\U0001F600x", 2, 2},         // a surrogate pair is one grapheme
      {u"e\u0301", 9, 2},             // beyond the end: every grapheme counted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.text).GetGraphemeCountFromPosition(c.pos), c.number)
        << std::u16string(c.text).size() << " " << c.pos;
  }
}

TEST(Text, TypingAtAParagraphStartTakesTheParagraphsStyle) {
  Text t;
  t.Append(Sized(10), u"ab\n", 3);
  t.Append(Sized(20), u"cd", 2);
  t.Insert(u"x", 3, 1);
  EXPECT_EQ(Chars(t), u"ab\nxcd");
  EXPECT_EQ(SizeAt(t, 3), 20) << "not the line break's style";
  EXPECT_EQ(SizeAt(t, 2), 10);

  Text end;
  end.Append(Sized(10), u"ab", 2);
  end.Append(Sized(30), u"\n", 1);
  end.Insert(u"y", 3, 1);
  EXPECT_EQ(SizeAt(end, 3), 30) << "at the end, the line break's style";
}

TEST(Text, EraseSelectionKeepsTheStyleForTyping) {
  Text t;
  t.Append(Sized(10), u"abc", 3);
  t.Append(Sized(20), u"def", 3);
  t.SetSelection(3, 6);
  t.EraseSelection(false);
  EXPECT_EQ(Chars(t), u"abc");
  CharacterStyle typing;
  t.GetInsertionStyle(typing, 3);
  EXPECT_EQ(typing.mSize, 20) << "the style of the first deleted character";
  t.InputSelection(u"z", 1);
  EXPECT_EQ(SizeAt(t, 3), 20);

  Text u;
  u.Append(Sized(10), u"abc", 3);
  u.Append(Sized(20), u"def", 3);
  u.SetSelection(3, 6);
  u.EraseSelection(false);
  u.SetSelection(1, 1);  // moving the caret away drops the empty run
  u.GetInsertionStyle(typing, 3);
  EXPECT_EQ(typing.mSize, 10);
}

TEST(Text, DeletionMovesTheSelection) {
  const struct {
    unsigned pos, count, start, end;
  } cases[] = {{2, 2, 3, 8}, {6, 2, 5, 8}, {8, 4, 5, 8}, {3, 4, 3, 6}, {3, 9, 3, 3}};
  for (const auto& c : cases) {
    Text t(u"0123456789abcdef");
    t.SetSelection(5, 10);
    t.Delete(c.pos, c.count);
    EXPECT_EQ(t.GetSelectionStart(), c.start) << c.pos << "+" << c.count;
    EXPECT_EQ(t.GetSelectionEnd(), c.end) << c.pos << "+" << c.count;
  }
}

TEST(Text, JoiningParagraphsKeepsTheFirstParagraphsStyle) {
  Text t(u"one\ntwo\nthree");
  t.SetStyle(Indented(10), Text::kSetStyleMerge, 0, 0);
  t.SetStyle(Indented(20), Text::kSetStyleMerge, 5, 0);
  EXPECT_EQ(IndentAt(t, 2), 10);
  EXPECT_EQ(IndentAt(t, 6), 20);
  EXPECT_EQ(IndentAt(t, 10), 0);
  t.Delete(3, 1);  // the line break between one and two
  EXPECT_EQ(Chars(t), u"onetwo\nthree");
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(IndentAt(t, i), 10) << i;
  EXPECT_EQ(IndentAt(t, 8), 0);
}

TEST(Text, SetKeepsTheReceiversDefaults) {
  Text a;
  a.SetDefaultStyle(Sized(18));
  Text b(u"abc");
  b.SetDefaultStyle(Sized(9));
  b.SetSelection(1, 2);
  a.Set(b);
  EXPECT_EQ(a.GetDefaultCharacterStyle().mSize, 18);
  EXPECT_EQ(SizeAt(a, 1), 18);
  EXPECT_EQ(a.GetSelectionStart(), 1u);

  Text c(u"abcdefg");
  c.Set(c, 2, 3);
  EXPECT_EQ(Chars(c), u"cde");

  Text range(b, 1, 5);
  EXPECT_EQ(Chars(range), u"bc");
  EXPECT_EQ(range.GetDefaultCharacterStyle().mSize, 9) << "the range copy takes other's defaults";
}

TEST(Text, AssignWideAndSelfEdits) {
  Text t;
  const wchar_t wide[] = {L'a', static_cast<wchar_t>(0x1F600), 0};
  t.AssignWide(wide);
  EXPECT_EQ(Chars(t), (std::u16string{u'a', 0xD83D, 0xDE00}));

  Text s(u"abc");
  EXPECT_EQ(s.Append(s).code, 0);
  EXPECT_EQ(s.Insert(s, 1).code, 0);
  EXPECT_EQ(Chars(s), u"abc");
  EXPECT_NE(s.Insert(u"x", 9, 1).code, 0) << "a position beyond the text";
  EXPECT_EQ(Chars(s), u"abc");
}

TEST(Text, AppendAndInsertStyledText) {
  Text a;
  a.Append(Sized(10), u"ab", 2);
  Text b;
  b.Append(Sized(20), u"cd", 2);
  b.Append(Sized(30), u"ef", 2);
  a.Append(b);
  EXPECT_EQ(Chars(a), u"abcdef");
  const uint16_t appended[] = {10, 10, 20, 20, 30, 30};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(SizeAt(a, i), appended[i]) << i;

  Text c;
  c.Append(Sized(10), u"xy", 2);
  c.Insert(b, 1);
  EXPECT_EQ(Chars(c), u"xcdefy");
  const uint16_t inserted[] = {10, 20, 20, 30, 30, 10};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(SizeAt(c, i), inserted[i]) << i;

  Text d;
  d.Append(Sized(10), u"abcd", 4);
  d.Replace(u"XYZ", 3, 1, 2);
  EXPECT_EQ(Chars(d), u"aXYZd");
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(SizeAt(d, i), 10) << i;
}

TEST(Text, InsertedParagraphsBringTheirStyles) {
  Text a(u"head\ntail");
  Text b(u"p1\np2");
  b.SetStyle(Indented(40), Text::kSetStyleMerge, 0, 0);
  a.Insert(b, 2);  // "hep1\np2ad\ntail"
  EXPECT_EQ(Chars(a), u"hep1\np2ad\ntail");
  EXPECT_EQ(IndentAt(a, 0), 40) << "the head of the paragraph takes other's first paragraph";
  EXPECT_EQ(IndentAt(a, 5), 0) << "after other's last break the paragraph continues";
  EXPECT_EQ(IndentAt(a, 11), 0);
}

// ---------------------------------------------------------------------------
// Styling and transforms

TEST(TextStyling, MergeAgainstTheDefault) {
  CharacterStyle bold;
  bold.AddFace(CharacterStyle::kBold);
  const struct {
    Text::SetStyleOption option;
    bool explicitBold;
  } cases[] = {{Text::kSetStyleMerge, false}, {Text::kSetStyleMergeExplicit, true}};
  for (const auto& c : cases) {
    Text t(u"abcdef");
    CharacterStyle def;
    def.AddFace(CharacterStyle::kBold);
    t.SetDefaultStyle(def);
    t.SetStyle(bold, c.option, 1, 3);
    CharacterStyle s;
    t.GetStyle(s, 2);
    EXPECT_EQ(s.mFace & CharacterStyle::kBold, CharacterStyle::kBold);
    EXPECT_EQ(s.mMask.Has(CharacterStyle::Mask::kBold), c.explicitBold) << c.option;
  }
}

TEST(TextStyling, CaretAndParagraphForms) {
  Text t(u"abc\ndef");
  t.SetSelection(5, 5);
  t.SetStyle(Sized(40), Text::kSetStyleMerge, 2, 0);
  EXPECT_EQ(t.CountNonDefaultCharacterStyleRuns(), 0u) << "away from the caret nothing changes";
  t.SetStyle(Sized(40), Text::kSetStyleMerge, 5, 0);
  CharacterStyle typing;
  t.GetInsertionStyle(typing, 5);
  EXPECT_EQ(typing.mSize, 40);
  EXPECT_EQ(SizeAt(t, 5), 12);

  t.SetStyle(Indented(7), Text::kSetStyleMerge, 1, 0);
  EXPECT_EQ(IndentAt(t, 0), 7);
  EXPECT_EQ(IndentAt(t, 3), 7);
  EXPECT_EQ(IndentAt(t, 4), 0);
}

TEST(TextStyling, DefaultsStripAndTranslate) {
  Text t(u"abcdef");
  t.SetStyle(Sized(20), Text::kSetStyleMerge, 2, 2);
  EXPECT_EQ(t.HasNonDefaultStyle(false), 1);
  t.ApplyDefaultStyles();
  for (uint32_t k = 0; k < t.GetCharacterStyles().GetStyleCount(); ++k)
    EXPECT_EQ(t.GetCharacterStyles().GetStyleAt(k).mMask.mBits, CharacterStyle::Mask::kAll);
  EXPECT_EQ(t.StripDefaultStyles(), 1);
  EXPECT_EQ(SizeAt(t, 2), 20);
  t.SetStyle(Sized(12), Text::kSetStyleMerge, 2, 2);
  EXPECT_EQ(t.StripDefaultStyles(), 0);

  struct FontShift : StyleTranslator {
    void Translate(CharacterStyle& s) override { s.mFont = static_cast<uint16_t>(s.mFont + 100); }
    void Translate(ParagraphStyle&) override {}
  } shift;
  Text u(u"ab");
  CharacterStyle font;
  font.mFont = 1;
  font.mMask.mBits = CharacterStyle::Mask::kFont;
  u.SetStyle(font, Text::kSetStyleMerge, 0, 1);
  u.TranslateCharacterStyles(shift);
  CharacterStyle s;
  u.GetStyle(s, 0);
  EXPECT_EQ(s.mFont, 101);
}

TEST(TextTransforms, ReplaceAllNewLines) {
  const struct {
    std::u16string in;
    char16_t with;
    std::u16string out;
    int count;
  } cases[] = {
      {u"a\rb\nc\r\n", 0, u"a\r\nb\r\nc\r\n", 2},
      {u"a\r\nb", u'\r', u"a\rb", 1},
      {u"a\rb", 0xFFFF, u"a\rb", 0},
      {u"\n\n", u' ', u"  ", 2},
      {u"x\U0001F600\n", u'|', u"x\U0001F600|", 1},
  };
  for (const auto& c : cases) {
    Text t(c.in.data(), static_cast<unsigned>(c.in.size()));
    EXPECT_EQ(t.ReplaceAllNewLines(c.with), c.count);
    EXPECT_EQ(Chars(t), c.out);
  }
  Text styled;
  styled.Append(Sized(10), u"a", 1);
  styled.Append(Sized(20), u"\n", 1);
  styled.Append(Sized(30), u"b", 1);
  styled.ReplaceAllNewLines(u' ');
  EXPECT_EQ(SizeAt(styled, 1), 20) << "a single replacement keeps the break's style";

  // The engine-wide form over a styled text keeps every run's style too.
  // A lone break is replaced in place (its style stays); CR LF is deleted
  // and the replacement inserted, taking its left neighbour's style.
  Text viaUnicode;
  viaUnicode.Append(Sized(10), u"a", 1);
  viaUnicode.Append(Sized(20), u"\r\n", 2);
  viaUnicode.Append(Sized(30), u"b\u2029", 2);
  viaUnicode.Append(Sized(40), u"c", 1);
  EXPECT_EQ(Unicode::ReplaceAllNewLines(viaUnicode, u'|'), 2);
  EXPECT_EQ(Chars(viaUnicode), u"a|b|c");
  const uint16_t expected[] = {10, 10, 30, 30, 40};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(SizeAt(viaUnicode, i), expected[i]) << i;
}

TEST(TextTransforms, MakeLiteral) {
  const struct {
    std::u16string in;
    bool forFind;
    std::u16string out;
  } cases[] = {
      {u"a\"b", false, u"a\\\"b"},
      {u"a\\", false, u"a\\\\"},
      {u"a\\b", false, u"a\\b"},
      {u"a\rb", false, u"a\u00B6b"},
      {u"\uE004", false, u"\r"},
      {u"1.2.3.4", true, u"1\\.2\\.3\\.4"},
      {u"a\rb", true, u"a\\\rb"},
      {u"x y\u3000@", true, u"x\\ y\\\u3000\\@"},
      {u"\uFF3C\"", false, u"\\\uFF3C\\\""},
      {u"\uFF3C", false, u"\\\uFF3C"},
  };
  for (const auto& c : cases) {
    Text t(c.in.data(), static_cast<unsigned>(c.in.size()));
    t.MakeLiteral(c.forFind);
    EXPECT_EQ(Chars(t), c.out);
  }
}

TEST(TextTransforms, URLEncode) {
  Text t(u"a b\u00E9");
  t.SetStyle(Sized(20), Text::kSetStyleMerge, 0, 1);
  t.URLEncode();
  EXPECT_EQ(Chars(t), u"a%20b%C3%A9");
  EXPECT_EQ(t.CountNonDefaultCharacterStyleRuns(), 0u);
}

// ---------------------------------------------------------------------------
// Stored form

std::string Stored(const Text& t) {
  StringSwapStream s;
  s.Put(t);
  return s.str();
}

TEST(TextStoredForm, PlainTextIsStoredAsABuffer) {
  Text t(u"hello");
  const std::string bytes = Stored(t);
  StringSwapStream chars;
  chars.Put(unistring(u"hello"));
  EXPECT_EQ(bytes, chars.str() + std::string(1, '\0'));
  StringSwapStream plain;
  plain.Put(t.GetBuffer());
  EXPECT_EQ(plain.str(), bytes);
}

TEST(TextStoredForm, StyledTextBytesAndRoundTrip) {
  Text t;
  t.Append(u"hello", 5);
  t.SetStyle(Sized(20), Text::kSetStyleMergeExplicit, 2, 3);
  const std::string bytes = Stored(t);
  StringSwapStream block;
  t.SaveCharacterStyles(block, false);
  StringSwapStream chars;
  chars.Put(unistring(u"hello"));
  const std::string expected = chars.str() + std::string("\x01\x00\x00\x00", 4) +
                               static_cast<char>(block.str().size()) + block.str();
  EXPECT_EQ(bytes, expected);
  // The block: two runs, (0, style 0) and (2, style 1), two styles.
  EXPECT_EQ(block.str().substr(0, 24),
            std::string("\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0\x02\0\0\0\x01\0\0\0\x02", 24));

  StringSwapStream in(bytes + "!");
  Text back;
  in.Get(back);
  ASSERT_TRUE(static_cast<bool>(in));
  EXPECT_EQ(Chars(back), u"hello");
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(SizeAt(back, i), SizeAt(t, i)) << i;
  char next = 0;
  in.read(&next, 1);
  EXPECT_EQ(next, '!');

  StringSwapStream asPlain(bytes + "!");
  TextBuffer buffer;
  asPlain.Get(buffer);
  EXPECT_EQ(buffer.Chars(), u"hello");
  asPlain.read(&next, 1);
  EXPECT_EQ(next, '!') << "a plain reader passes over the style data";
}

TEST(TextStoredForm, ParagraphRunsAndUnknownStyleData) {
  Text t(u"ab\ncd");
  t.SetStyle(Indented(15), Text::kSetStyleMerge, 4, 0);
  std::string bytes = Stored(t);
  const size_t flags = 6;  // after the five characters and their prefix
  ASSERT_EQ(bytes[flags], '\x02');
  // A later writer may put more data after the blocks; the length covers it.
  bytes[flags + 4] = static_cast<char>(bytes[flags + 4] + 3);
  bytes += "xyz!";
  StringSwapStream in(bytes);
  Text back;
  in.Get(back);
  ASSERT_TRUE(static_cast<bool>(in));
  EXPECT_EQ(IndentAt(back, 4), 15);
  EXPECT_EQ(IndentAt(back, 1), 0);
  char next = 0;
  in.read(&next, 1);
  EXPECT_EQ(next, '!');
}

TEST(TextStoredForm, DamagedBlocksFailTheStream) {
  Text t;
  t.Append(u"hello", 5);
  t.SetStyle(Sized(20), Text::kSetStyleMerge, 2, 3);
  const std::string bytes = Stored(t);
  for (size_t cut = 7; cut < bytes.size(); cut += 5) {
    StringSwapStream in(bytes.substr(0, cut));
    Text back;
    in.Get(back);
    EXPECT_FALSE(static_cast<bool>(in)) << cut;
    EXPECT_EQ(back.CountNonDefaultCharacterStyleRuns(), 0u) << cut;
  }
}

TEST(TextStoredForm, UnstorableCharactersFailTheWriter) {
  // An unpaired surrogate cannot be compressed; the writer must not leave a
  // length prefix without its characters behind a good stream.
  const char16_t lone[] = {u'a', 0xD9A5, u'b'};
  Text t(lone, 3);
  StringSwapStream s;
  s.Put(t);
  EXPECT_FALSE(static_cast<bool>(s));
  StringSwapStream plain;
  plain.Put(t.GetBuffer());
  EXPECT_FALSE(static_cast<bool>(plain));
}

// ---------------------------------------------------------------------------
// Random edits against a per-character model

struct Model {
  std::u16string chars;
  std::vector<uint16_t> sizes;
};

void ExpectMatchesModel(const Text& t, const Model& m, int step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(Chars(t), m.chars);
  std::string runs;
  for (const StyleRun& r : t.GetCharacterStyles().GetRuns())
    runs += std::to_string(r.mStart) + ":" +
            (r.mStyleIndex == kNoStyleIndex ? std::string("end")
                                            : std::to_string(t.GetCharacterStyles().GetStyleAt(r.mStyleIndex).mSize)) + " ";
  SCOPED_TRACE(runs);
  for (unsigned i = 0; i < m.sizes.size(); ++i) ASSERT_EQ(SizeAt(t, i), m.sizes[i]) << "at " << i;
  ExpectRunInvariants(t.GetCharacterStyles(), t.GetLength(), "character");
  ExpectRunInvariants(t.GetParagraphStyles(), t.GetLength(), "paragraph");
  // Paragraph runs start at paragraph starts, so each paragraph has one style.
  for (const StyleRun& r : t.GetParagraphStyles().GetRuns()) {
    if (r.mStart == 0 || r.mStart >= t.GetLength()) continue;
    EXPECT_TRUE(IsBreak(m.chars[r.mStart - 1])) << "paragraph run inside a paragraph at " << r.mStart;
  }
  for (unsigned i = 1; i < m.chars.size(); ++i) {
    if (!IsBreak(m.chars[i - 1])) {
      EXPECT_EQ(IndentAt(t, i), IndentAt(t, i - 1)) << "at " << i;
    }
  }
}

TEST(TextDifferential, RandomEditsKeepStylesOnTheirCharacters) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 40; ++round) {
    Text t;
    Model m;
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % (n + 1)); };
    auto randomChars = [&](unsigned n) {
      std::u16string s;
      for (unsigned i = 0; i < n; ++i) {
        const unsigned r = rng() % 10;
        s.push_back(r == 0 ? u'\n' : r == 1 ? u'\r' : static_cast<char16_t>(u'a' + rng() % 26));
      }
      return s;
    };
    std::string log;
    for (int step = 0; step < 60; ++step) {
      const unsigned len = static_cast<unsigned>(m.chars.size());
      const unsigned op = rng() % 9;
      if (op == 0 || op == 1) {  // styled insert
        const unsigned pos = pick(len);
        const std::u16string s = randomChars(1 + rng() % 4);
        const uint16_t size = static_cast<uint16_t>(10 + rng() % 4);
        log += "\nInsertStyled " + std::to_string(pos) + " n" + std::to_string(s.size()) + " size" + std::to_string(size);
        t.Insert(Sized(size), s.data(), pos, static_cast<unsigned>(s.size()));
        m.chars.insert(pos, s);
        m.sizes.insert(m.sizes.begin() + pos, s.size(), size);
      } else if (op == 2) {  // plain insert takes the style typing would
        const unsigned pos = pick(len);
        CharacterStyle typing;
        t.GetInsertionStyle(typing, pos);
        const std::u16string s = randomChars(1 + rng() % 3);
        log += "\nInsert " + std::to_string(pos) + " n" + std::to_string(s.size());
        t.Insert(s.data(), pos, static_cast<unsigned>(s.size()));
        m.chars.insert(pos, s);
        m.sizes.insert(m.sizes.begin() + pos, s.size(), typing.mSize);
      } else if (op == 3 || op == 4) {  // delete
        const unsigned pos = pick(len);
        const unsigned count = pick(len - pos);
        log += "\nDelete " + std::to_string(pos) + " n" + std::to_string(count);
        t.Delete(pos, count);
        m.chars.erase(pos, count);
        m.sizes.erase(m.sizes.begin() + pos, m.sizes.begin() + pos + count);
      } else if (op == 5) {  // style a range
        const unsigned pos = pick(len);
        const unsigned count = pick(len - pos);
        const uint16_t size = static_cast<uint16_t>(10 + rng() % 4);
        log += "\nSetStyle " + std::to_string(pos) + " n" + std::to_string(count) + " size" + std::to_string(size);
        t.SetStyle(Sized(size), Text::kSetStyleMerge, pos, count);
        for (unsigned i = pos; i < pos + count; ++i) m.sizes[i] = size;
      } else if (op == 6) {  // replace
        const unsigned pos = pick(len);
        const unsigned count = pick(len - pos);
        const uint16_t size = pos < len ? m.sizes[pos] : SizeAt(t, pos);
        const std::u16string s = randomChars(rng() % 3);
        log += "\nReplace " + std::to_string(pos) + " old" + std::to_string(count) + " new" + std::to_string(s.size());
        t.Replace(s.data(), static_cast<unsigned>(s.size()), pos, count);
        m.chars.replace(pos, count, s);
        m.sizes.erase(m.sizes.begin() + pos, m.sizes.begin() + pos + count);
        m.sizes.insert(m.sizes.begin() + pos, s.size(), size);
      } else if (op == 7) {  // paragraph style
        const unsigned pos = pick(len);
        const double indent = static_cast<double>(rng() % 3);
        const unsigned count = pick(len - pos);
        log += "\nParagraph " + std::to_string(pos) + " n" + std::to_string(count);
        t.SetStyle(Indented(indent), Text::kSetStyleMerge, pos, count);
      } else {  // stored form round trip
        log += "\nRoundTrip";
        StringSwapStream s;
        s.Put(t);
        Text back;
        s.Get(back);
        ASSERT_TRUE(static_cast<bool>(s));
        for (unsigned i = 0; i < len; ++i) {
          ASSERT_EQ(SizeAt(back, i), m.sizes[i]) << "round trip at " << i;
          ASSERT_EQ(IndentAt(back, i), IndentAt(t, i)) << "round trip at " << i;
        }
      }
      log += " ->";
      for (const StyleRun& r : t.GetCharacterStyles().GetRuns())
        log += " " + std::to_string(r.mStart) + ":" +
               (r.mStyleIndex == kNoStyleIndex ? std::string("end")
                                               : std::to_string(t.GetCharacterStyles().GetStyleAt(r.mStyleIndex).mSize));
      log += " |";
      for (const StyleRun& r : t.GetParagraphStyles().GetRuns())
        log += " " + std::to_string(r.mStart) + ":" +
               (r.mStyleIndex == kNoStyleIndex
                    ? std::string("end")
                    : std::to_string(static_cast<int>(t.GetParagraphStyles().GetStyleAt(r.mStyleIndex).mLeftMargin.value)));
      log += " '";
      for (char16_t c : m.chars) log += c == u'\n' ? '/' : c == u'\r' ? '<' : static_cast<char>(c);
      log += "'";
      SCOPED_TRACE(log);
      ExpectMatchesModel(t, m, round * 1000 + step);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace Text_test
}  // namespace Velmar

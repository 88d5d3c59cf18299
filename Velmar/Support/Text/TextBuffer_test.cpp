#include "Velmar/Support/Text/TextBuffer.h"

#include <gtest/gtest.h>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace {

TEST(TextBufferIterator, PlusWrapsOnceAroundTheCount) {
  struct Case { uint32_t count, position; int32_t n; uint32_t expected; };
  const Case cases[] = {
      {10, 3, 0, 3},   {10, 3, 7, 10},  {10, 3, 8, 1},  {10, 9, 1, 10},
      {10, 10, 1, 1},  {10, 3, -3, 0},  {10, 3, -4, 9}, {10, 0, -1, 9},
      {10, 0, -10, 0}, {0, 0, 1, 1},    {0, 0, -1, 0xFFFFFFFFu},
      // Unsigned comparison: a position past the count wraps by count - position.
      {10, 12, 1, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBuffer::iterator::Wrap(c.count, c.position, c.n), c.expected)
        << c.count << " " << c.position << " " << c.n;
  }
}

TEST(TextBufferIterator, WalksEqualityAndDereference) {
  Text text;
  text.Append(u"abc", 3);
  const TextBuffer& b = text.GetBuffer();
  std::u16string seen;
  for (auto it = b.begin(); it != b.end(); ++it) seen += *it;
  EXPECT_EQ(seen, u"abc");
  EXPECT_EQ(*(b.begin() + -1), u'c');
  EXPECT_EQ(b.begin() + 3, b.end());
  TextBuffer other;
  other.Insert(u"abc", 0, 3);
  EXPECT_FALSE(b.begin() == other.begin());  // different buffers
  TextBuffer::const_iterator c = text.GetBuffer().begin();
  EXPECT_EQ(*c, u'a');
  EXPECT_EQ(*b.end(), u'\0');  // past the end reads no memory
}

TEST(Text, EditsAndPointers) {
  Text t;
  t.Append(u"hello world", 11);
  t.Replace(u"there", 5, 6, 5);
  EXPECT_EQ(t.GetBuffer().Chars(), u"hello there");
  t.Insert(u",", 5, 1);
  t.Delete(0, 1);
  t.InternalDelete(0, 1, false);
  EXPECT_EQ(t.GetBuffer().Chars(), u"llo, there");
  t.Replace(t.GetBuffer().GetPointer(0, 3), 3, 5, 5);  // aliasing source
  EXPECT_EQ(t.GetBuffer().Chars(), u"llo, llo");
  EXPECT_EQ(t.GetBuffer().GetPointer(6, 3), nullptr);
  Text copy;
  copy.Set(t);
  EXPECT_EQ(copy.GetCount(), 8u);
  t.Reset();
  EXPECT_EQ(t.GetCount(), 0u);
}

}  // namespace
}  // namespace Velmar

namespace Velmar {
namespace {

TEST(TextNewLines, ReplaceAllNewLinesMatchesTheStringForm) {
  const char16_t* inputs[] = {u"a\r\nb\nc\rd", u"none", u""};
  for (char16_t with : {u' ', u'\0'}) {
    for (const char16_t* in : inputs) {
      unistring s;
      s.assign(in);
      Text t;
      t.Append(s.data(), static_cast<uint32_t>(s.size()));
      const int n = Unicode::ReplaceAllNewLines(s, with);
      EXPECT_EQ(Unicode::ReplaceAllNewLines(t, with), n);
      EXPECT_EQ(t.GetBuffer().Chars(), static_cast<const std::u16string&>(s));
    }
  }
}

}  // namespace
}  // namespace Velmar

namespace Velmar {
namespace {

TEST(TextValueBreak, BufferFormsAgreeWithThePointerForm) {
  const std::u16string s = u"a\nb\r\xD83D\xDE00";
  TextBuffer b;
  b.Insert(s.data(), 0, static_cast<uint32_t>(s.size()));
  for (unsigned i = 0; i < s.size(); ++i) {
    bool p1 = false, p2 = false;
    EXPECT_EQ(Unicode::IsValueBreakFwd(&b, i, p1),
              Unicode::IsValueBreakFwd(s.data(), static_cast<unsigned>(s.size()), i, p2)) << i;
    EXPECT_EQ(p1, p2) << i;
  }
  bool pair = false;
  EXPECT_TRUE(Unicode::IsValueBreakRev(&b, 1, pair));
  EXPECT_FALSE(Unicode::IsValueBreakRev(&b, 2, pair));
  EXPECT_FALSE(Unicode::IsValueBreakRev(&b, 5, pair));
  EXPECT_TRUE(pair);  // the low surrogate is read with its high one
  EXPECT_FALSE(Unicode::IsValueBreakFwd(&b, 99, pair));
  EXPECT_FALSE(Unicode::IsValueBreakRev(nullptr, 0, pair));
}

}  // namespace
}  // namespace Velmar

namespace Velmar {
namespace {

TEST(TextFixPt, SetReadsTheRangeWithTheInternationalsSeparators) {
  Text t;
  t.Append(u"x1,234.5y", 9);
  FixPt a;
  a.Set(TextIterator(t.GetBuffer(), 1, 8, nullptr));
  FixPt b;
  b.Set(u"1,234.5", 7, u'.', u',');
  unistring sa, sb;
  a.GetText(sa, u'.');
  b.GetText(sb, u'.');
  EXPECT_EQ(sa, sb);
  FixPt c;
  c.Set(TextIterator(t.GetBuffer(), 5, 99, nullptr));  // end clamped to the text
  c.GetText(sa, u'.');
  EXPECT_EQ(sa, u"4.5");
}

}  // namespace
}  // namespace Velmar

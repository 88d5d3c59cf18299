#include "Velmar/Support/Text/TextBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace TextBuffer_test {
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
  // A count past the end is clamped to the text.
  EXPECT_EQ(std::u16string(t.GetBuffer().GetPointer(6, 3), 2), u"lo");
  Text copy;
  copy.Set(t);
  EXPECT_EQ(copy.GetCount(), 8u);
  t.Reset();
  EXPECT_EQ(t.GetCount(), 0u);
}

}  // namespace
}  // namespace TextBuffer_test
}  // namespace Velmar

namespace Velmar {
namespace TextBuffer_test {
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
}  // namespace TextBuffer_test
}  // namespace Velmar

namespace Velmar {
namespace TextBuffer_test {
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
}  // namespace TextBuffer_test
}  // namespace Velmar

namespace Velmar {
namespace TextBuffer_test {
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
}  // namespace TextBuffer_test
}  // namespace Velmar

#include <random>
#include <sstream>

#include "Velmar/Support/Text/TextBufferTestUtil.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "platform/Strings/PlatformStrings.h"

namespace Velmar {
namespace TextBuffer_test {
namespace {

using testing_text::RandomText;
using testing_text::TestUnicodeStream;

std::u16string Slice(const std::u16string& s, size_t pos, size_t n) {
  return pos >= s.size() ? std::u16string() : s.substr(pos, n);
}

// Checks the buffer against its model: the whole text, random pointer
// ranges, and every run handed out by TryGetPointer.
// Whether two texts hold the same units; a byte comparison, which stays fast
// in the unoptimised test build where a unit-by-unit string comparison was
// most of this file's run time.
bool SameUnits(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

void ExpectSameText(const TextBuffer& b, const std::u16string& model, std::mt19937& rng) {
  ASSERT_EQ(b.GetLength(), model.size());
  const std::u16string chars = b.Chars();
  if (!SameUnits(chars, model)) {
    ASSERT_EQ(chars, model);
  }
  if (b.IsSingleUnitText()) {
    for (char16_t c : model) ASSERT_TRUE(c < 0x01AA && c != u'\n') << "flag set on " << int(c);
  }
  for (int k = 0; k < 3 && !model.empty(); ++k) {
    const unsigned pos = std::uniform_int_distribution<unsigned>(0, model.size() - 1)(rng);
    const unsigned n = std::uniform_int_distribution<unsigned>(0, 300)(rng);
    const char16_t* p = b.GetPointer(pos, n);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(std::u16string(p, std::min<size_t>(n, model.size() - pos)), Slice(model, pos, n));
  }
  std::u16string walked;
  for (unsigned pos = 0; pos < model.size();) {
    unsigned run = 0xFFFFFFFFu;
    const char16_t* p = b.TryGetPointer(pos, run);
    ASSERT_TRUE(p != nullptr && run > 0);
    walked.append(p, run);
    pos += run;
  }
  if (!SameUnits(walked, model)) {
    ASSERT_EQ(walked, model);
  }
}

// Random edits applied to a buffer and to a std::u16string model, starting
// from an empty buffer, from a buffer with a small text, and from a long
// text bound to a stream (so that edits load it).  Copies made along the
// way must keep their text while the original is edited.
TEST(TextBufferModel, RandomEditsMatchAStringModel) {
  std::mt19937 rng(20261217);
  for (int start = 0; start < 3; ++start) {
    std::u16string model;
    TextBuffer b;
    if (start == 1) {
      model = RandomText(rng, 300);
      ASSERT_EQ(b.Set(model.data(), model.size()).code, 0);
    } else if (start == 2) {
      model = RandomText(rng, 150000);
      RefCountedObjPtr<IUnicodeStreamShim> s(new TestUnicodeStream(model));
      ASSERT_EQ(b.Reset(s).code, 0);
      EXPECT_FALSE(b.IsFullyLoaded());
    }
    std::vector<std::pair<TextBuffer, std::u16string>> copies;
    for (int step = 0; step < 400; ++step) {
      const unsigned len = model.size();
      auto anyPos = [&](unsigned extra) {
        return std::uniform_int_distribution<unsigned>(0, len + extra)(rng);
      };
      const std::u16string piece = RandomText(rng, std::uniform_int_distribution<int>(0, 40)(rng));
      const unsigned n = piece.size();
      const int op = std::uniform_int_distribution<int>(0, 9)(rng);
      Error e;
      if (op <= 2) {  // insert, sometimes past the end
        const unsigned pos = anyPos(2);
        e = b.Insert(piece.data(), pos, n);
        if (n == 0) ASSERT_EQ(e.code, 0);
        else if (pos > len) ASSERT_EQ(e.code, 2);
        else {
          ASSERT_EQ(e.code, 0);
          model.insert(pos, piece);
        }
      } else if (op == 3) {  // delete
        const unsigned pos = anyPos(2);
        e = b.Delete(pos, n);
        ASSERT_EQ(e.code, pos > len ? 14 : 0);
        if (pos <= len) model.erase(pos, n);
      } else if (op == 4) {  // overwrite in place
        const unsigned pos = anyPos(1);
        e = b.Replace(piece.data(), pos, n);
        if (pos > len || (pos == len && n > 0)) {
          ASSERT_EQ(e.code, 14);
        } else {
          ASSERT_EQ(e.code, 0);
          model.replace(pos, std::min<size_t>(n, len - pos), piece.substr(0, len - pos));
        }
      } else if (op == 5) {  // insert or append another buffer, or itself
        TextBuffer other{unistring(piece)};
        const unsigned pos = anyPos(0);
        if (step % 7 == 0) {
          ASSERT_EQ(b.Insert(b, pos).code, model.size() * 2 > TextBuffer::kMaxLength ? 2 : 0);
          model.insert(pos, std::u16string(model));
          if (model.size() > 200000) {  // keep the text small enough
            ASSERT_EQ(b.Delete(0, 100000).code, 0);
            model.erase(0, 100000);
          }
        } else if (step % 2) {
          ASSERT_EQ(b.Insert(other, pos).code, 0);
          model.insert(pos, piece);
        } else {
          const unsigned from = std::uniform_int_distribution<unsigned>(0, n)(rng);
          ASSERT_EQ(b.Append(other, from, 5).code, 0);
          model += Slice(piece, from, 5);
        }
      } else if (op == 6) {  // replace every unit of one value
        const char16_t from = piece.empty() ? u'a' : piece[0];
        ASSERT_EQ(b.ReplaceAll(from, u'Z').code, 0);
        std::replace(model.begin(), model.end(), from, u'Z');
      } else if (op == 7) {  // share, then keep the copy for later checks
        copies.emplace_back(b, model);
        if (copies.size() > 4) copies.erase(copies.begin());
      } else if (op == 8) {  // overwrite from another buffer
        TextBuffer other{unistring(piece)};
        const unsigned pos = anyPos(0);
        e = b.Replace(other, pos, n);
        if (pos == len && n > 0) {
          ASSERT_EQ(e.code, 14);
        } else {
          ASSERT_EQ(e.code, 0);
          model.replace(pos, std::min<size_t>(n, len - pos), piece.substr(0, len - pos));
        }
      } else {  // take a range of the text as the whole text of a copy
        TextBuffer sub;
        const unsigned pos = anyPos(0);
        e = sub.Set(b, pos, n);
        ASSERT_EQ(e.code, (pos >= len && n > 0) ? 14 : 0);
        ASSERT_EQ(sub.Chars(), Slice(model, pos, n));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameText(b, model, rng)) << "start " << start << " step " << step;
    }
    for (auto& [copy, text] : copies) ASSERT_NO_FATAL_FAILURE(ExpectSameText(copy, text, rng));
  }
}

TEST(TextBufferLimits, PositionsAndSizesAreReported) {
  TextBuffer b(unistring(u"abcdef"));
  struct Case { const char* what; int got; int expected; const char16_t* text; };
  const Case cases[] = {
      {"insert at length appends", b.Insert(u"g", 6, 1).code, 0, u"abcdefg"},
      {"insert past length", b.Insert(u"x", 8, 1).code, 2, u"abcdefg"},
      {"insert of nothing past length", b.Insert(u"x", 99, 0).code, 0, u"abcdefg"},
      {"insert past the size limit", b.Insert(u"x", 0, TextBuffer::kMaxLength - 6).code, 2,
       u"abcdefg"},
      {"replace nothing at length", b.Replace(u"x", 7, 0).code, 0, u"abcdefg"},
      {"replace one at length", b.Replace(u"x", 7, 1).code, 14, u"abcdefg"},
      {"replace is clamped", b.Replace(u"XYZ", 5, 3).code, 0, u"abcdeXY"},
      {"delete at -1", b.Delete(TextBuffer::kNotFound, 3).code, 0, u"abcdeXY"},
      {"delete past length", b.Delete(8, 1).code, 14, u"abcdeXY"},
      {"delete is clamped", b.Delete(5, 100).code, 0, u"abcde"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(b.Chars(), u"abcde");

  const char16_t* p = b.GetPointer(5, 5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  unsigned count = 3;
  EXPECT_EQ(b.TryGetPointer(5, count), nullptr);
  EXPECT_EQ(count, 0u);

  TextBuffer sub;
  EXPECT_EQ(sub.Set(b, 5, 0).code, 0);
  EXPECT_EQ(sub.Set(b, 5, 1).code, 14);
  EXPECT_EQ(sub.GetLength(), 0u);
  EXPECT_EQ(sub.Set(b, 1, TextBuffer::kNotFound).code, 0);  // "to the end" is no size request
  EXPECT_EQ(sub.Chars(), u"bcde");
}

TEST(TextBufferLimits, EmptyingFreesLargeBlocksOnly) {
  TextBuffer b;
  const std::u16string big(1000, u'x');
  b.Set(big.data(), big.size());
  EXPECT_GE(b.GetCapacity(), 1000u);
  b.Set(big.data(), 0);
  EXPECT_EQ(b.GetCapacity(), 0u);
  b.Set(big.data(), 100);
  const unsigned small = b.GetCapacity();
  EXPECT_LE(small, 256u);
  b.Set(big.data(), 0);
  EXPECT_EQ(b.GetCapacity(), small);
}

TEST(TextBufferLimits, GrowthHeadroomAndCompaction) {
  struct Case { unsigned insert; unsigned capacity; };
  const Case cases[] = {
      {10, 10 + 4096},
      {65536, 65536 + 4096},
      {65537, 65537 + 65536},
  };
  for (const Case& c : cases) {
    const std::u16string text(c.insert, u'g');
    TextBuffer b;
    ASSERT_EQ(b.Insert(text.data(), 0, c.insert).code, 0);
    EXPECT_EQ(b.GetCapacity(), c.capacity) << c.insert;
    // A block that still fits is kept.
    ASSERT_EQ(b.Insert(u"x", 0, 1).code, 0);
    EXPECT_EQ(b.GetCapacity(), c.capacity) << c.insert;
  }
  // Compaction: only above 131072 units and more than 20% free.
  struct Compact { unsigned size, keep; bool compacts; };
  const Compact compactions[] = {
      {200000, 170000, false},  // 15% free
      {200000, 150000, true},   // 25% free
      {131072, 10, false},      // small blocks are left alone
  };
  for (const Compact& c : compactions) {
    const std::u16string text(c.size, u'c');
    TextBuffer b;
    ASSERT_EQ(b.Set(text.data(), c.size).code, 0);
    ASSERT_EQ(b.GetCapacity(), c.size);
    ASSERT_EQ(b.Delete(c.keep, TextBuffer::kNotFound - 1).code, 0);
    ASSERT_EQ(b.ResetBufferWithContent().code, 0);
    EXPECT_EQ(b.GetCapacity() == c.keep, c.compacts) << c.keep;
    EXPECT_EQ(b.Chars(), text.substr(0, c.keep));
  }
}

TEST(TextBufferSharing, CopiesShareUntilOneWrites) {
  TextBuffer a(unistring(u"shared text"));
  TextBuffer b(a);
  EXPECT_EQ(a.GetPointer(0, 6), b.GetPointer(0, 6));
  ASSERT_EQ(b.Insert(u"!", 11, 1).code, 0);
  EXPECT_NE(a.GetPointer(0, 6), b.GetPointer(0, 6));
  EXPECT_EQ(a.Chars(), u"shared text");
  EXPECT_EQ(b.Chars(), u"shared text!");
  // Moving the gap is a write too: reading one copy across its gap must not
  // disturb the other.
  TextBuffer c;
  testing_text::BuildWithGap(c, u"0123456789", 4);
  TextBuffer d(c);
  EXPECT_EQ(std::u16string(d.GetPointer(2, 6), 6), u"234567");
  EXPECT_EQ(c.Chars(), u"0123456789");
  EXPECT_EQ(d.Chars(), u"0123456789");
}

TEST(TextBufferStream, WindowsMoveAndReuseHeldCharacters) {
  std::mt19937 rng(7);
  const std::u16string text = RandomText(rng, 100000);
  auto* stream = new TestUnicodeStream(text);
  RefCountedObjPtr<IUnicodeStreamShim> holder(stream);
  TextBuffer b(stream);
  EXPECT_EQ(b.GetLength(), 100000u);
  EXPECT_EQ(b.GetHeldCount(), 0u);
  EXPECT_EQ(stream->mBuf.mUnitsRead, 0u);

  const char16_t* p = b.GetPointer(70000, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, text[70000]);
  EXPECT_EQ(b.GetWindowStart(), 34464u);
  EXPECT_EQ(b.GetHeldCount(), 65536u);
  EXPECT_EQ(stream->mBuf.mUnitsRead, 65536u);

  // A backward search near the start moves the window to [0, 65536) and
  // reads only what it did not hold.
  const std::u16string pattern = text.substr(3, 4);
  EXPECT_EQ(b.FindPrevLiteral(pattern.data(), 10, 4), text.rfind(pattern, 10));
  EXPECT_EQ(b.GetWindowStart(), 0u);
  EXPECT_EQ(stream->mBuf.mUnitsRead, 65536u + 34464u);
  EXPECT_FALSE(b.IsFullyLoaded());

  // Texts of up to 262143 characters are loaded before they are shared.
  TextBuffer copy(b);
  EXPECT_TRUE(b.IsFullyLoaded());
  EXPECT_TRUE(copy.IsFullyLoaded());
  EXPECT_EQ(copy.Chars(), text);
  ASSERT_EQ(b.Delete(1, 99998).code, 0);
  EXPECT_TRUE(b.IsFullyLoaded());
  EXPECT_EQ(b.Chars(), text.substr(0, 1) + text.substr(99999));

  // A longer text shares its stream half-loaded; each copy reads its own
  // window, and an edit of one loads only that one.
  const std::u16string longText = RandomText(rng, 300000);
  RefCountedObjPtr<IUnicodeStreamShim> longStream(new TestUnicodeStream(longText));
  TextBuffer l1;
  l1.Reset(longStream);
  EXPECT_EQ(*l1.GetPointer(299999, 1), longText[299999]);
  TextBuffer l2(l1);
  EXPECT_FALSE(l2.IsFullyLoaded());
  EXPECT_EQ(*l2.GetPointer(5, 1), longText[5]);
  EXPECT_EQ(*l1.GetPointer(250000, 1), longText[250000]);
  ASSERT_EQ(l2.Insert(u"+", 0, 1).code, 0);
  EXPECT_FALSE(l1.IsFullyLoaded());
  EXPECT_EQ(l1.Chars(), longText);
  EXPECT_EQ(l2.Chars(), u"+" + longText);

  RefCountedObjPtr<IUnicodeStreamShim> shortStream(new TestUnicodeStream(u"short"));
  TextBuffer s;
  s.Reset(shortStream);
  TextBuffer shortCopy(s);
  EXPECT_TRUE(s.IsFullyLoaded());
  EXPECT_TRUE(shortCopy.IsFullyLoaded());
  EXPECT_EQ(shortCopy.Chars(), u"short");
}

TEST(TextBufferStream, FailingStreamGivesErrorAndKeepsTheText) {
  const std::u16string text(80000, u'q');
  auto* stream = new TestUnicodeStream(text);
  RefCountedObjPtr<IUnicodeStreamShim> holder(stream);
  TextBuffer b(stream);
  stream->mBuf.mFail = true;
  EXPECT_EQ(b.LoadFromStream().code, 20000);
  EXPECT_EQ(b.Insert(u"x", 0, 1).code, 20000);
  EXPECT_EQ(b.Delete(0, 1).code, 20000);
  EXPECT_EQ(b.GetLength(), 80000u);
  EXPECT_EQ(b.GetPointer(10, 1), nullptr);
  unistring out;
  EXPECT_EQ(b.Get(out, 0, 10).code, 20000);
  stream->mBuf.mFail = false;
  EXPECT_EQ(b.LoadFromStream().code, 0);
  EXPECT_EQ(b.Chars(), text);
}

TEST(TextBufferCompare, OrderIsByStoredBytes) {
  struct Case { std::u16string a, b; bool less; };
  const Case cases[] = {
      {u"\u0100", u"\u00FF", true},  // low byte first: 0x00 < 0xFF
      {u"ab", u"abc", true},
      {u"abc", u"ab", false},
      {u"", u"a", true},
      {u"a", u"", false},
      {u"", u"", false},
      {u"b", u"a", false},
  };
  for (const Case& c : cases) {
    TextBuffer a{unistring(c.a)}, b{unistring(c.b)};
    EXPECT_EQ(a < b, c.less) << int(c.a.size()) << "/" << int(c.b.size());
    EXPECT_EQ(a.IsLess(c.b.data(), c.b.size()), c.less);
    EXPECT_EQ(a == b, c.a == c.b);
    EXPECT_EQ(a.IsEqual(c.b.data(), c.b.size()), c.a == c.b);
  }
  // Equality does not depend on where the gaps lie.
  TextBuffer x, y;
  testing_text::BuildWithGap(x, u"abcdef", 2);
  testing_text::BuildWithGap(y, u"abcdef", 5);
  EXPECT_TRUE(x == y);
}

TEST(TextBufferSingleUnit, FlagFollowsTheEdits) {
  TextBuffer b;
  EXPECT_FALSE(b.IsSingleUnitText());  // a new buffer does not know
  b.Reset(0);
  for (char16_t c : u"abc") {
    if (c) b.Insert(&c, b.GetLength(), 1);
  }
  EXPECT_TRUE(b.IsSingleUnitText());
  EXPECT_EQ(b.CountGraphemes(), 3u);
  struct Case { const char* what; std::u16string insert; bool keeps; };
  const Case cases[] = {
      {"one Latin letter", u"d", true},
      {"two letters at once", u"de", false},
      {"a line feed", u"\n", false},
      {"a combining accent", u"\u0301", false},
      {"a letter at U+01AA", u"\u01AA", false},
  };
  for (const Case& c : cases) {
    TextBuffer t;
    t.Reset(0);
    t.Insert(u"x", 0, 1);
    t.Insert(c.insert.data(), 1, c.insert.size());
    EXPECT_EQ(t.IsSingleUnitText(), c.keeps) << c.what;
  }
  b.Insert(u"\u0301", 1, 1);
  EXPECT_FALSE(b.IsSingleUnitText());
  EXPECT_EQ(b.CountGraphemes(), 3u);  // the accent joins the a
}

TEST(TextBufferConversion, EightBitTextInAndOut) {
  TextBuffer b;
  const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC";
  ASSERT_TRUE(b.ConvertFromNonUnichars(utf8.data(), utf8.size(), Unicode::kEncoding_UTF8));
  EXPECT_EQ(b.Chars(), u"caf\u00E9 \u20AC");
  EXPECT_FALSE(b.IsSingleUnitText());
  EXPECT_EQ(b.ConvertToMultiByteEncoding(Unicode::kEncoding_UTF8), utf8);
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), "caf\x8E \xDB");  // Mac Roman
  // A character cut off at the end is a failure, not an endless retry.
  EXPECT_FALSE(b.ConvertFromNonUnichars(utf8.data(), utf8.size() - 1, Unicode::kEncoding_UTF8));
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_TRUE(b.ConvertFromNonUnichars("", 0, Unicode::kEncoding_UTF8));
}

TEST(TextBufferConversion, PlatformStringsAreComposed) {
  Platform::String* s = Platform::CreateString(u"e\u0301t\u00E9", 4);
  TextBuffer b(unistring(u"old"));
  ASSERT_EQ(b.Set(s).code, 0);
  Platform::ReleaseString(s);
  EXPECT_EQ(b.Chars(), u"\u00E9t\u00E9");
  ASSERT_EQ(b.Set(static_cast<const Platform::String*>(nullptr)).code, 0);
  EXPECT_EQ(b.GetLength(), 0u);
}

TEST(TextBufferBlob, BytesInAndOut) {
  char16_t units[3] = {u'h', u'\u00E9', u'!'};
  uint8_t bytes[7];
  std::memcpy(bytes, units, 6);
  bytes[6] = 0x41;  // an odd byte is not a character
  BlobProxy in(bytes, 7);
  TextBuffer b;
  ASSERT_EQ(b.Set(in).code, 0);
  EXPECT_EQ(b.Chars(), u"h\u00E9!");
  ASSERT_EQ(b.Insert(in, 1).code, 0);
  EXPECT_EQ(b.Chars(), u"hh\u00E9!\u00E9!");
  uint8_t outBytes[4] = {};
  BlobProxy out(outBytes, 4);
  EXPECT_EQ(b.Get(out, 1, 2), 0);
  EXPECT_EQ(std::memcmp(outBytes, units, 4), 0);
  EXPECT_EQ(b.Get(out, 0, 3), -1);  // a fixed blob cannot hold 6 bytes
}

}  // namespace
}  // namespace TextBuffer_test
}  // namespace Velmar

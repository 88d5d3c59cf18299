#include "Velmar/Support/Core/SCSU.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Velmar {
namespace SCSU_test {
namespace {

std::vector<uint8_t> Unscramble(const std::vector<char>& in) {
  std::vector<uint8_t> out;
  for (char c : in) out.push_back(static_cast<uint8_t>(c) ^ SCSU::kStoredByteKey);
  return out;
}

std::vector<char> Scramble(const std::vector<uint8_t>& in) {
  std::vector<char> out;
  for (uint8_t b : in) out.push_back(static_cast<char>(b ^ SCSU::kStoredByteKey));
  return out;
}

std::vector<uint8_t> CompressRaw(const unistring& s) {
  SCSUCompressFromUnistring c(s);
  std::vector<char> out;
  EXPECT_TRUE(c.Compress(out));
  return Unscramble(out);
}

// Decodes unscrambled SCSU bytes with ICU's converter.
bool IcuDecode(const std::vector<uint8_t>& bytes, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("SCSU", &status);
  if (U_FAILURE(status)) return false;
  out.assign(bytes.size() * 2 + 4, u'\0');
  int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()),
                            static_cast<int32_t>(out.size()),
                            reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(cnv);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

std::vector<uint8_t> IcuEncode(const std::u16string& s) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("SCSU", &status);
  std::vector<uint8_t> out(s.size() * 4 + 16);
  int32_t n = ucnv_fromUChars(cnv, reinterpret_cast<char*>(out.data()),
                              static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(s.data()),
                              static_cast<int32_t>(s.size()), &status);
  ucnv_close(cnv);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Hex(const std::vector<uint8_t>& v) {
  std::string s;
  char buf[4];
  for (uint8_t b : v) {
    snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}

TEST(SCSUTest, StoredByteKeyIsPinned) {
  // Part of the stored form of every text: changing it breaks every file.
  EXPECT_EQ(SCSU::kStoredByteKey, 0xA5);
  unistring a(u"A");
  SCSUCompressFromUnistring c(a);
  std::vector<char> out;
  ASSERT_TRUE(c.Compress(out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x41 ^ 0xA5);
}

struct ByteCase {
  const char* name;
  std::u16string text;
  std::vector<uint8_t> bytes;  // before scrambling
};

TEST(SCSUTest, ByteExactForms) {
  const ByteCase cases[] = {
      {"empty", u"", {}},
      {"ascii", u"Hi!\t\r\n", {0x48, 0x69, 0x21, 0x09, 0x0D, 0x0A}},
      {"control quoted", u"\x01", {0x01, 0x01}},
      {"e acute in window 0", u"\u00E9", {0xE9}},
      {"armenian fixed window", u"\u0531", {0x1B, 0xFC, 0x81}},
      {"next window is 4", u"\u0531\u0E01", {0x1B, 0xFC, 0x81, 0x1C, 0x1C, 0x81}},
      {"static window quote", u"\u2013", {0x05, 0x13}},
      {"lone ideograph quoted", u"a\u4E2Db", {0x61, 0x0E, 0x4E, 0x2D, 0x62}},
      {"ideograph run in unicode mode",
       u"\u4E2D\u6587\u5B57ab",
       {0x0F, 0x4E, 0x2D, 0x65, 0x87, 0x5B, 0x57, 0xE0, 0x61, 0x62}},
      {"tag-like unit quoted with UQU",
       u"\u4E2D\u4E2D\uE000",
       {0x0F, 0x4E, 0x2D, 0x4E, 0x2D, 0xF0, 0xE0, 0x00}},
      {"private use window", u"\uE000", {0x1B, 0x68, 0x80}},
      // Leaving Unicode mode when the next non-ASCII unit is an ideograph,
      // which no window can hold: the active window is kept.
      {"return to single-byte mode before an ideograph",
       u"\u4E2D\u4E2D\u4E2Dabc\u4E2D",
       {0x0F, 0x4E, 0x2D, 0x4E, 0x2D, 0x4E, 0x2D, 0xE0, 0x61, 0x62, 0x63, 0x0E, 0x4E, 0x2D}},
      {"supplementary with SDX", u"\U0001F600", {0x0B, 0x61, 0xEC, 0x80}},
      {"dynamic window quote", u"\u0410\u00E9\u0411",
       {0x03, 0x90, 0xE9, 0x12, 0x91}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(CompressRaw(c.text)), Hex(c.bytes));
    unistring back;
    SCSUExpandToUnistring e(back);
    EXPECT_TRUE(e.Expand(Scramble(c.bytes)));
    EXPECT_EQ(back, c.text);
  }
}

TEST(SCSUTest, ComplexTextFlag) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"plain text \u00E9", false}, {u"\u01A9", false},  {u"\u01AA", true},
      {u"two\nlines", true},         {u"\U0001F600", true}, {u"", false},
  };
  for (const auto& [text, complex] : cases) {
    unistring s(text);
    SCSUCompressFromUnistring c(s);
    std::vector<char> out;
    ASSERT_TRUE(c.Compress(out));
    EXPECT_EQ(c.complexText, complex) << Hex(Unscramble(out));
    EXPECT_EQ(c.bytesOut, out.size());
  }
}

// Random text mixing every kind of character the compressor treats apart.
std::u16string RandomText(std::mt19937& rng, size_t maxLen) {
  std::uniform_int_distribution<int> kindDist(0, 11);
  std::uniform_int_distribution<size_t> lenDist(0, maxLen);
  std::u16string s;
  size_t len = lenDist(rng);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  while (s.size() < len) {
    int kind = kindDist(rng);
    // Runs make window reuse and mode switches likely.
    size_t run = pick(1, 6);
    for (size_t i = 0; i < run; ++i) {
      uint32_t c;
      switch (kind) {
        case 0: c = pick(0x20, 0x7E); break;
        case 1: c = pick(0x00, 0x1F); break;
        case 2: c = pick(0x80, 0x24F); break;           // Latin
        case 3: c = pick(0x370, 0x7FF); break;          // Greek .. Arabic
        case 4: c = pick(0x800, 0x33FF); break;         // every window range
        case 5: c = pick(0x3400, 0x9FFF); break;        // CJK
        case 6: c = pick(0xAC00, 0xD7A3); break;        // Hangul
        case 7: c = pick(0xE000, 0xF8FF); break;        // private use
        case 8: c = pick(0xF900, 0xFFFF); break;        // compatibility, specials
        case 9: c = pick(0x10000, 0x10FFFF); break;     // supplementary
        case 10: c = pick(0x1F300, 0x1F6FF); break;     // a narrow supplementary range
        default: c = pick(0x3040, 0x30FF); break;       // kana
      }
      if (c >= 0x10000) {
        c -= 0x10000;
        s.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        s.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        s.push_back(static_cast<char16_t>(c));
      }
    }
  }
  return s;
}

TEST(SCSUTest, RandomRoundTripsAgreeWithICU) {
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 3000; ++iter) {
    unistring text(RandomText(rng, iter < 2000 ? 40 : 600));
    SCSUCompressFromUnistring c(text);
    std::vector<char> bytes;
    ASSERT_TRUE(c.Compress(bytes));

    unistring back;
    SCSUExpandToUnistring e(back);
    ASSERT_TRUE(e.Expand(bytes));
    ASSERT_EQ(back, text) << "iteration " << iter;
    ASSERT_EQ(e.unitsOut, text.size());

    std::u16string icu;
    ASSERT_TRUE(IcuDecode(Unscramble(bytes), icu)) << Hex(Unscramble(bytes));
    ASSERT_EQ(icu, text) << "iteration " << iter;

    // And ICU's own SCSU choices are read back by the expander.
    unistring fromIcu;
    SCSUExpandToUnistring e2(fromIcu);
    ASSERT_TRUE(e2.Expand(Scramble(IcuEncode(text))));
    ASSERT_EQ(fromIcu, text) << "iteration " << iter;
  }
}

TEST(SCSUTest, PushCompressorAndPullExpander) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 300; ++iter) {
    std::u16string text = RandomText(rng, 200);
    SCSUCompressToStream c;
    std::vector<char> bytes;
    char b;
    for (char16_t u : text) {
      while (!c.AddUnichar(u)) {
        ASSERT_TRUE(c.NextByte(b));
        bytes.push_back(b);
      }
    }
    while (c.NextByte(b)) bytes.push_back(b);
    ASSERT_EQ(c.scsu.error, 0);

    std::u16string icu;
    ASSERT_TRUE(IcuDecode(Unscramble(bytes), icu));
    ASSERT_EQ(icu, text);

    SCSUExpandToStream e;
    std::u16string back;
    for (char byte : bytes) {
      ASSERT_TRUE(e.NextByte(byte));
      char16_t u;
      while (e.GetUnichar(u)) back.push_back(u);
    }
    ASSERT_TRUE(e.Finish());
    ASSERT_EQ(back, text);
  }
}

TEST(SCSUTest, UnpairedSurrogatesAreRefused) {
  const std::u16string cases[] = {
      u"\xD800",  u"a\xDC00" u"b",  u"\xD800" u"a",  u"\xDBFF\xDBFF\xDC00",
      // The same faults met in Unicode mode.
      u"\u4E2D\u4E2D\u4E2D\xDC00", u"\u4E2D\u4E2D\u4E2D\xD800" u"a",
      u"\u4E2D\u4E2D\u4E2D\xD800", u"\u4E2D\u4E2D\xDC00\xD800",
  };
  for (const auto& text : cases) {
    unistring s(text);
    SCSUCompressFromUnistring c(s);
    std::vector<char> out;
    EXPECT_FALSE(c.Compress(out)) << Hex(Unscramble(out));
    EXPECT_EQ(c.scsu.error, 1);
    char b;
    EXPECT_FALSE(c.NextByte(b));
    std::ostringstream os;
    c.ReStart();
    EXPECT_EQ(c.CompressNextBytes2Stream(os), nullptr);
  }
  // A limit that cuts a pair leaves a high surrogate at the end.
  unistring pair(u"ab\U0001F600");
  SCSUCompressFromUnistring cut(pair, 3);
  std::vector<char> out;
  EXPECT_FALSE(cut.Compress(out));
}

TEST(SCSUTest, DamagedBytesFailCleanly) {
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"reserved tag 0x0C", {0x41, 0x0C, 0x41}},
      {"window offset 0", {0x18, 0x00}},
      {"reserved window offset", {0x18, 0xA8}},
      {"reserved unicode tag", {0x0F, 0xF2}},
      {"cut inside SQU", {0x0E, 0x4E}},
      {"cut after SDn", {0x19}},
      {"cut inside SDX", {0x0B, 0x61}},
      {"cut inside unicode pair", {0x0F, 0x4E, 0x2D, 0x4E}},
      {"cut after quote", {0x02}},
      {"cut after UQU", {0x0F, 0xF0, 0xE0}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    unistring out;
    SCSUExpandToUnistring e(out);
    EXPECT_FALSE(e.Expand(Scramble(bytes)));
    EXPECT_EQ(e.scsu.error, 1);
    EXPECT_FALSE(e.NextByte(static_cast<char>(0x41 ^ SCSU::kStoredByteKey)));  // stays failed
  }
}

TEST(SCSUTest, RandomGarbageNeverCrashes) {
  // Sanitizers catch any read past the input or bad write; every outcome
  // must be a clean success or failure with a bounded output.
  std::mt19937 rng(99);
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<char> bytes(std::uniform_int_distribution<int>(0, 40)(rng));
    for (char& b : bytes) b = static_cast<char>(rng());
    unistring out;
    SCSUExpandToUnistring e(out);
    bool ok = e.Expand(bytes);
    ASSERT_LE(out.size(), bytes.size() * 2);
    if (!ok) {
      ASSERT_EQ(e.scsu.error, 1);
    }

    char16_t small[4];
    SCSUExpandToUnicharString e2(small, 4, true);
    e2.Expand(bytes);
    ASSERT_LE(e2.Count(), 3u);

    std::istringstream is(std::string(bytes.begin(), bytes.end()));
    SCSUExpand discard;
    discard.RetrieveBytes4Stream(is, 1 + iter % 50);
  }
}

TEST(SCSUTest, FixedBufferOverflowKeepsPrefixAndFails) {
  unistring text(u"abcdef");
  SCSUCompressFromUnistring c(text);
  std::vector<char> bytes;
  ASSERT_TRUE(c.Compress(bytes));

  char16_t buf[4] = {u'x', u'x', u'x', u'x'};
  SCSUExpandToUnicharString e(buf, 4, true);
  EXPECT_FALSE(e.Expand(bytes));
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_TRUE(e.Overflowed());

  // A terminated buffer of capacity 0 has no room at all, not 2^32 - 1.
  char16_t guard = u'g';
  SCSUExpandToUnicharString none(&guard, 0, true);
  EXPECT_FALSE(none.Expand(bytes));
  EXPECT_EQ(guard, u'g');

  char16_t exact[6];
  SCSUExpandToUnicharString e2(exact, 6, false);
  EXPECT_TRUE(e2.Expand(bytes));
  EXPECT_EQ(std::u16string(exact, 6), u"abcdef");
}

TEST(SCSUTest, RetrieveFromStreamStopsAtUnitCount) {
  unistring text(u"\u00E9t\u00E9 \u4E2D\u6587\u5B57 \U0001F600!");
  SCSUCompressFromUnistring c(text);
  std::ostringstream os;
  ASSERT_EQ(c.CompressNextBytes2Stream(os), &os);
  std::string stored = os.str() + "TAIL";

  std::istringstream is(stored);
  unistring back;
  SCSUExpandToUnistring e(back);
  ASSERT_TRUE(e.RetrieveBytes4Stream(is, static_cast<int>(text.size())));
  EXPECT_EQ(back, text);
  std::string rest;
  is >> rest;
  EXPECT_EQ(rest, "TAIL");  // not a byte beyond the text was consumed

  // The whole stream when no count is known.
  std::istringstream all(os.str());
  SCSUExpandToUnistring e2(back);
  ASSERT_TRUE(e2.RetrieveBytes4Stream(all, 0));
  EXPECT_EQ(back, text);

  // A text cut off by the end of the stream fails.
  std::istringstream cut(os.str().substr(0, os.str().size() - 2));
  SCSUExpandToUnistring e3(back);
  EXPECT_FALSE(e3.RetrieveBytes4Stream(cut, static_cast<int>(text.size())));

  // A count that splits a surrogate pair does not describe these bytes.
  unistring emoji(u"\U0001F600\U0001F601");
  SCSUCompressFromUnistring ce(emoji);
  std::ostringstream eos;
  ce.CompressNextBytes2Stream(eos);
  std::istringstream eis(eos.str());
  SCSUExpandToUnistring e4(back);
  EXPECT_FALSE(e4.RetrieveBytes4Stream(eis, 3));
}

TEST(SCSUTest, ByteAtATimeAndBlockOutputsAgree) {
  std::mt19937 rng(5);
  unistring text(RandomText(rng, 2000));
  SCSUCompressFromUnistring whole(text);
  std::vector<char> expected;
  ASSERT_TRUE(whole.Compress(expected));

  SCSUCompressFromUnicharString c(text.data(), static_cast<uint32_t>(text.size()));
  std::vector<char> got;
  char buf[7];
  uint32_t n = 0;
  bool more = true;
  while (more) {
    more = c.NextBytes(buf, sizeof buf, n);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, expected);

  c.ReStartWithSize(0);
  std::vector<char> none;
  EXPECT_TRUE(c.Compress(none));
  EXPECT_TRUE(none.empty());

  std::u16string z(u"zero\u00E9terminated");
  SCSUCompressFromUnicharString cz(z.c_str());
  EXPECT_EQ(cz.length, z.size());
}

}  // namespace
}  // namespace SCSU_test
}  // namespace Velmar

#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextBufferTestUtil.h"

namespace Velmar {
namespace SCSU_test {
namespace {

// Text buffers compress to the same bytes as the same units in a string,
// whether the buffer has a gap inside or is bound to a stream, and expand
// back into a buffer or a styled text.
TEST(SCSUTextTest, TextSourcesAndDestinationsRoundTrip) {
  std::mt19937 rng(41);
  static const char16_t kUnits[] = u"aZ \n\u00E9\u0416\u3042\u4E2D\xD83D\xDE00";
  for (int i = 0; i < 40; ++i) {
    const size_t n = i < 36 ? rng() % 500 : 100000;
    std::u16string s;
    while (s.size() < n) {
      const size_t k = rng() % (std::size(kUnits) - 1);
      if (k == 8) {
        s += u"\xD83D\xDE00";  // keep surrogates paired
      } else if (k != 9) {
        s += kUnits[k];
      }
    }
    const unistring text(s);
    std::vector<char> expected;
    ASSERT_TRUE(SCSUCompressFromUnistring(text).Compress(expected));

    TextBuffer gapped;
    testing_text::BuildWithGap(gapped, s, rng() % (s.size() + 1));
    RefCountedObjPtr<IUnicodeStreamShim> stream(new testing_text::TestUnicodeStream(s));
    TextBuffer windowed;
    windowed.Reset(stream);
    for (const TextBuffer* b : {&gapped, &windowed}) {
      std::vector<char> bytes;
      ASSERT_TRUE(SCSUCompressFromText(*b).Compress(bytes));
      ASSERT_EQ(bytes, expected);
    }
    TextBuffer back(unistring(u"old"));
    ASSERT_TRUE(SCSUExpandToText(back).Expand(expected));
    ASSERT_EQ(back.Chars(), s);
    Text styled;
    ASSERT_TRUE(SCSUExpandToText(styled).Expand(expected));
    ASSERT_EQ(styled.GetBuffer().Chars(), s);
  }
  // A length limit, and a styled text as the source.
  Text t;
  t.Append(u"abcdef", 6);
  std::vector<char> limited, three;
  ASSERT_TRUE(SCSUCompressFromText(t, 3).Compress(limited));
  ASSERT_TRUE(SCSUCompressFromUnistring(unistring(u"abc")).Compress(three));
  EXPECT_EQ(limited, three);
}

TEST(SCSUTextTest, UnreadableOrDamagedTextFails) {
  const std::u16string s(70000, u'x');
  auto* stream = new testing_text::TestUnicodeStream(s);
  RefCountedObjPtr<IUnicodeStreamShim> holder(stream);
  TextBuffer b(stream);
  stream->mBuf.mFail = true;
  std::vector<char> bytes;
  EXPECT_FALSE(SCSUCompressFromText(b).Compress(bytes));
  EXPECT_TRUE(bytes.empty());

  const std::vector<char> damaged = {static_cast<char>(0x0E ^ SCSU::kStoredByteKey)};  // SQU, cut off
  TextBuffer out;
  EXPECT_FALSE(SCSUExpandToText(out).Expand(damaged));
}

}  // namespace
}  // namespace SCSU_test
}  // namespace Velmar

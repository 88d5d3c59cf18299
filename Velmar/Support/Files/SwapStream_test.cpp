#include "Velmar/Support/Files/SwapStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace Velmar {
namespace SwapStream_test {
namespace {

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

TEST(SwapStreamTest, ScalarsAreBigEndian) {
  StringSwapStream s;
  s.Put(true);
  s.Put(static_cast<int8_t>(-2));
  s.Put(static_cast<uint16_t>(0x1234));
  s.Put(static_cast<int16_t>(-2));
  s.Put(static_cast<uint32_t>(0xDEADBEEF));
  s.Put(static_cast<int64_t>(0x0102030405060708LL));
  s.Put(1.0f);
  s.Put(-2.0);
  EXPECT_EQ(s.str(), Bytes({0x01, 0xFE, 0x12, 0x34, 0xFF, 0xFE, 0xDE, 0xAD, 0xBE, 0xEF,
                            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x3F, 0x80, 0x00, 0x00,
                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  bool b = false;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  float f = 0;
  double d = 0;
  s.Get(b);
  s.Get(i8);
  s.Get(u16);
  s.Get(i16);
  s.Get(u32);
  s.Get(i64);
  s.Get(f);
  s.Get(d);
  EXPECT_TRUE(s.good());
  EXPECT_TRUE(b);
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(i64, 0x0102030405060708LL);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(d, -2.0);

  // NaN payloads survive: floats travel as bit patterns.
  StringSwapStream n;
  double nan = std::numeric_limits<double>::quiet_NaN();
  n.Put(nan);
  double back = 0;
  n.Get(back);
  EXPECT_TRUE(std::isnan(back));
}

TEST(SwapStreamTest, RawBytesThroughEveryView) {
  std::string data = Bytes({1, 2, 3, 4, 5});
  BufferSwapIStream s(data.data(), data.size());
  char two[2];
  s.read(two, 2);
  SwapIStream& base = s;
  char three[3];
  base.read(three, 3);
  EXPECT_EQ(two[1], 2);
  EXPECT_EQ(three[2], 5);
  EXPECT_TRUE(s.good());
  base.read(two, 1);
  EXPECT_TRUE(s.fail());

  StringSwapStream out;
  out.write("ab", 2);
  SwapOStream& sink = out;
  sink.write(static_cast<const void*>("cd"), 2);
  EXPECT_EQ(out.str(), "abcd");
  out.read(two, 2);
  EXPECT_EQ(two[0], 'a');
}

TEST(SwapStreamTest, ShortReadFailsWithMissingBytesZero) {
  std::string data = Bytes({0x12, 0x34});
  BufferSwapIStream s(data.data(), data.size());
  uint32_t v = 99;
  s.Get(v);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(v, 0x12340000u);
  uint8_t after = 7;
  s.Get(after);  // reads after a failure do nothing
  EXPECT_EQ(after, 7);
}

TEST(SwapStreamTest, TextLengthPrefixForms) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0, Bytes({0x00})},
      {127, Bytes({0x7F})},
      {128, Bytes({0x80, 0x80})},
      {16383, Bytes({0xBF, 0xFF})},
      {16384, Bytes({0xC2, 0x40, 0x00})},
      {65535, Bytes({0xC2, 0xFF, 0xFF})},
      {65536, Bytes({0xC4, 0x00, 0x01, 0x00, 0x00})},
  };
  for (const auto& [n, prefix] : cases) {
    SCOPED_TRACE(n);
    unistring text(n, u'x');
    StringSwapStream s;
    s.Put(text);
    ASSERT_GE(s.str().size(), prefix.size());
    EXPECT_EQ(s.str().substr(0, prefix.size()), prefix);
    EXPECT_EQ(s.str().size(), prefix.size() + n);  // one byte per ASCII unit
    unistring back(u"junk");
    s.Get(back);
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(back, text);
  }
}

TEST(SwapStreamTest, InvalidPrefixBytesFail) {
  for (int first : {0xC0, 0xC1, 0xC3, 0xC5, 0xE0, 0xFF}) {
    std::string data = Bytes({first, 0x00, 0x01, 0x41, 0x41});
    BufferSwapIStream s(data.data(), data.size());
    unistring back;
    s.Get(back);
    EXPECT_TRUE(s.fail()) << first;
  }
}

TEST(SwapStreamTest, TextsAreReadBackWithoutReadingAhead) {
  std::mt19937 rng(3);
  StringSwapStream s;
  std::vector<unistring> texts = {
      unistring(u""), unistring(u"caf\u00E9"), unistring(u"\u4E2D\u6587\u5B57 and more"),
      unistring(u"\U0001F600 smile"), unistring(300, u'\u0531')};
  for (const auto& t : texts) {
    s.Put(t);
    s.Put(static_cast<uint16_t>(0xABCD));  // a marker right after each text
  }
  for (const auto& t : texts) {
    unistring back;
    uint16_t marker = 0;
    s.Get(back);
    s.Get(marker);
    EXPECT_EQ(back, t);
    EXPECT_EQ(marker, 0xABCD);
  }
  EXPECT_TRUE(s.good());
}

TEST(SwapStreamTest, DamagedTextFailsTheStream) {
  // Length 3, then a reserved SCSU tag (0x0C), scrambled.
  std::string data = Bytes({0x03, 0x41 ^ SCSU::kStoredByteKey, 0x0C ^ SCSU::kStoredByteKey,
                            0x41 ^ SCSU::kStoredByteKey});
  BufferSwapIStream s(data.data(), data.size());
  unistring back;
  s.Get(back);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(back, u"A");  // what was decoded so far

  // A text cut off by the end of the stream.
  std::string cut = Bytes({0x05, 0x41 ^ SCSU::kStoredByteKey});
  BufferSwapIStream c(cut.data(), cut.size());
  c.Get(back);
  EXPECT_TRUE(c.fail());

  // An absurd length does not reserve memory for it.
  std::string huge = Bytes({0xC4, 0x7F, 0xFF, 0xFF, 0xFF, 0x41 ^ SCSU::kStoredByteKey});
  BufferSwapIStream h(huge.data(), huge.size());
  h.Get(back);
  EXPECT_TRUE(h.fail());
  EXPECT_LT(back.capacity(), 4u << 20);
}

TEST(SwapStreamTest, UnpairedSurrogateWritesOnlyWhatCompressed) {
  StringSwapStream s;
  unistring bad(u"ab\xD800");
  SCSUCompressFromUnistring c(bad);
  EXPECT_EQ(s.InternalSCSUCompress(c), nullptr);
  unistring back;
  s.Get(back);
  EXPECT_TRUE(s.fail());  // the text cannot be read back as if it were whole

  // Put reports the refused text on the stream itself.
  StringSwapStream put;
  put.Put(bad);
  EXPECT_TRUE(put.fail());
}

TEST(SwapStreamTest, FixedArrayDestination) {
  StringSwapStream s;
  s.Put(unistring(u"hello"));
  s.Put(unistring(u"hi"));
  char16_t buf[3];
  uint32_t count = 77;
  s.Get(buf, count, 3);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(std::u16string(buf, 3), u"hel");

  s.clear();
  s.Get(buf, count, 3);  // the stream was left right after the long text
  EXPECT_FALSE(s.fail());
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(buf, 2), u"hi");
}

TEST(SwapStreamTest, ByteStrings) {
  StringSwapStream s;
  std::string big(3000, 'q');
  s.Put(big);
  EXPECT_EQ(s.str().substr(0, 4), Bytes({0x00, 0x00, 0x0B, 0xB8}));
  std::string back;
  s.Get(back);
  EXPECT_EQ(back, big);

  // A counted string of 10 bytes into a buffer of capacity 5.
  std::string data = Bytes({10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'Z'});
  BufferSwapIStream c(data.data(), data.size());
  unsigned char buf[5] = {};
  c.Get(buf, 5);
  EXPECT_TRUE(c.fail());
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 4), "0123");
  c.clear();
  char next = 0;
  c.get(next);
  EXPECT_EQ(next, 'Z');  // positioned after the string

  // A buffer without room even for the count byte.
  BufferSwapIStream z(data.data(), data.size());
  unsigned char untouched = 0x77;
  z.Get(&untouched, 0);
  EXPECT_TRUE(z.fail());
  EXPECT_EQ(untouched, 0x77);

  // A byte string whose count runs past the end.
  std::string shortData = Bytes({0x00, 0x00, 0x10, 0x00, 'a', 'b'});
  BufferSwapIStream sh(shortData.data(), shortData.size());
  sh.Get(back);
  EXPECT_TRUE(sh.fail());
  EXPECT_EQ(back, "ab");
}

TEST(SwapStreamTest, SizeOfReturnsLengthAndRewinds) {
  std::string data(100, 'x');
  BufferSwapIStream s(data.data(), data.size());
  uint32_t v;
  s.Get(v);
  s.Get(v);
  EXPECT_EQ(s.SizeOf(), 100u);
  EXPECT_EQ(s.tellg(), 0);

  s.setstate(std::ios_base::failbit);
  EXPECT_EQ(s.SizeOf(), 0u);

  // Ownership handed over is released by the buffer (checked by ASan).
  char* owned = static_cast<char*>(std::malloc(4));
  std::memcpy(owned, "\1\2\3\4", 4);
  s.ResetBuffer(owned, 4, true);
  EXPECT_EQ(s.SizeOf(), 4u);
  s.ResetBuffer(data.data(), 10, false);
  EXPECT_EQ(s.SizeOf(), 10u);
}

TEST(SwapStreamTest, CoordinatesTravelAsFloats) {
  StringSwapStream s;
  s.Put(Coord(1.5));
  s.Put(CoordPoint(-2.0, 0.1));
  s.Put(CoordSize(3.0, 4.0));
  EXPECT_EQ(s.str(), Bytes({0x3F, 0xC0, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3D, 0xCC, 0xCC,
                            0xCD, 0x40, 0x40, 0x00, 0x00, 0x40, 0x80, 0x00, 0x00}));
  Coord c;
  CoordPoint p;
  CoordSize z;
  s.Get(c);
  s.Get(p);
  s.Get(z);
  ASSERT_TRUE(s.good());
  EXPECT_EQ(static_cast<double>(c), 1.5);
  EXPECT_EQ(p.x, -2.0);
  // 0.1 is not a float: it comes back rounded to single precision.
  EXPECT_EQ(p.y, static_cast<double>(0.1f));
  EXPECT_NE(p.y, 0.1);
  EXPECT_EQ(z.width, 3.0);
  EXPECT_EQ(z.height, 4.0);
}

TEST(SwapStreamTest, RectanglesAreWrittenAsCornersAndReadNormalised) {
  struct Case {
    CoordRect written;
    CoordRect read;
  } cases[] = {
      {CoordRect(1, 2, 3, 4), CoordRect(1, 2, 3, 4)},
      {CoordRect(10, 20, -4, -5), CoordRect(6, 15, 4, 5)},
      {CoordRect(0, 0, -1, 2), CoordRect(-1, 0, 1, 2)},
      {CoordRect(5, 5, 0, 0), CoordRect(5, 5, 0, 0)},
  };
  for (const Case& c : cases) {
    StringSwapStream s;
    s.Put(c.written);
    CoordRect back(99, 99, 99, 99);
    s.Get(back);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(back, c.read) << c.written.Left() << "," << c.written.Top();
  }
  // Byte form: origin corner, then opposite corner.
  StringSwapStream s;
  s.Put(CoordRect(1, 2, 1, -1));
  EXPECT_EQ(s.str(), Bytes({0x3F, 0x80, 0, 0, 0x40, 0x00, 0, 0, 0x40, 0x00, 0, 0, 0x3F, 0x80, 0, 0}));
  // A cut-off rectangle fails and leaves the destination alone.
  std::string cut = s.str().substr(0, 12);
  BufferSwapIStream in(cut.data(), cut.size());
  CoordRect r(7, 7, 7, 7);
  in.Get(r);
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(r, CoordRect(7, 7, 7, 7));
}

TEST(SwapStreamTest, SkipTextLeavesTheStreamAfterTheStyleSection) {
  // text "ab" (02 61 62), then a section; a trailing marker byte 0x5A.
  struct Case {
    const char* name;
    std::string section;
    bool ok;
  } cases[] = {
      {"plain", Bytes({0x00}), true},
      {"both blocks", Bytes({0x03, 0, 0, 0, 3, 1, 2, 3}), true},
      {"unknown flag bit", Bytes({0x04, 0, 0, 0, 2, 9, 9}), true},
      {"empty blocks", Bytes({0x01, 0, 0, 0, 0}), true},
  };
  for (const Case& c : cases) {
    std::string data = Bytes({0x02, 'a', 'b'}) + c.section + "Z";
    BufferSwapIStream s(data.data(), data.size());
    s.SkipText();
    EXPECT_TRUE(s.good()) << c.name;
    EXPECT_EQ(s.get(), 'Z') << c.name;
  }
  // A text at the very end of the stream has no section: still fine.
  std::string bare = Bytes({0x02, 'a', 'b'});
  BufferSwapIStream s(bare.data(), bare.size());
  s.SkipText();
  EXPECT_FALSE(s.fail());

  // Damaged sections fail and never read past the data.
  const std::string damaged[] = {
      Bytes({0x02, 'a'}),                          // text cut short
      Bytes({0x02, 'a', 'b', 0x01, 0, 0}),         // length cut short
      Bytes({0x02, 'a', 'b', 0x01, 0, 0, 0, 5, 1}), // blocks cut short
      Bytes({0x02, 'a', 'b', 0x01, 0xFF, 0xFF, 0xFF, 0xFF}),
      Bytes({0xC3, 0x00}),                         // invalid prefix
  };
  for (const std::string& d : damaged) {
    std::unique_ptr<char[]> exact(new char[d.size()]);
    std::memcpy(exact.get(), d.data(), d.size());
    BufferSwapIStream in(exact.get(), d.size());
    in.SkipText();
    EXPECT_TRUE(in.fail());
  }
}

TEST(SwapStreamTest, StreamsAreReferenceCounted) {
  RefCountedObjPtr<SwapIStream> holder(new StringSwapStream(Bytes({0x00, 0x2A})));
  RefCountedObjPtr<SwapIStream> second = holder;
  uint16_t v = 0;
  holder->Get(v);
  EXPECT_EQ(v, 0x2A);
  // Both releases happen at scope end; ASan checks the single delete.
}

TEST(SwapStreamTest, ResetBufferRevivesAFailedStream) {
  std::string a = Bytes({0x01});
  std::string b = Bytes({0x12, 0x34});
  BufferSwapIStream s(a.data(), a.size());
  uint32_t v = 0;
  s.Get(v);
  EXPECT_TRUE(s.fail());
  s.ResetBuffer(b.data(), b.size());
  uint16_t w = 0;
  s.Get(w);
  EXPECT_TRUE(s.good());
  EXPECT_EQ(w, 0x1234);
  // Seeks beyond the block fail and leave the position alone.
  s.clear();
  s.seekg(1);
  EXPECT_EQ(s.rdbuf()->pubseekoff(5, std::ios_base::beg, std::ios_base::in), -1);
  EXPECT_EQ(s.tellg(), 1);
  EXPECT_EQ(s.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in), 2);
}

TEST(SwapStreamTest, StringSwapStreamInterleavesWritesAndReads) {
  StringSwapStream s;
  s.Put(unistring(u"first"));
  unistring a;
  s.Get(a);
  EXPECT_EQ(a, u"first");
  s.Put(static_cast<uint32_t>(7));
  s.Put(std::string("xyz"));
  uint32_t n = 0;
  std::string str;
  s.Get(n);
  s.Get(str);
  EXPECT_TRUE(s.good());
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(str, "xyz");
  // Reading past what was written fails without disturbing the content.
  uint8_t extra = 0;
  s.Get(extra);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(s.str().size(), 6u + 4u + 7u);
}

}  // namespace
}  // namespace SwapStream_test
}  // namespace Velmar

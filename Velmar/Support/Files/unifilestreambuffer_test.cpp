#include "Velmar/Support/Files/unifilestreambuffer.h"

#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace unifilestreambuffer_test {
namespace {

using testing::ReadNative;
using testing::TempFolder;
using testing::WriteNative;

constexpr Unicode::Encoding kUTF8 = Unicode::kEncoding_UTF8;
constexpr Unicode::Encoding kUTF16 = Unicode::kEncoding_UTF16Native;

// Appends `text` to the file at `native` the way the logger does.
std::string AppendAsLogger(const TempFolder& dir, const std::string& rel,
                           Unicode::Encoding encoding, const std::u16string& text,
                           Unicode::Encoding* used = nullptr) {
  File file(dir.Path(rel), File::Fork(0));
  {
    unifileostream out;
    EXPECT_TRUE(out.rdbuf()->usefile(&file, std::ios_base::out, encoding, true));
    if (used) *used = out.rdbuf()->GetEncoding();
    out << text.c_str();
    out.flush();
    EXPECT_TRUE(out.good());
  }
  EXPECT_FALSE(file.IsOpen());  // the stream closed what it opened
  return ReadNative(dir.Native(rel));
}

TEST(UnifileStreamTest, Utf8LogStartsWithBomAndAppends) {
  TempFolder dir;
  WriteNative(dir.Native("log.txt"), "");
  // Longer than the 32-unit put area, with a character outside the BMP
  // split across calls of the converter.
  std::u16string line = u"h\u00E9llo \U0001F600 " + std::u16string(40, u'x') + u"\n";
  std::string bytes = AppendAsLogger(dir, "log.txt", kUTF8, line);
  std::string expected = "\xEF\xBB\xBFh\xC3\xA9llo \xF0\x9F\x98\x80 " + std::string(40, 'x') + "\n";
  EXPECT_EQ(bytes, expected);

  // A second logger continues at the end, without a second mark.
  bytes = AppendAsLogger(dir, "log.txt", kUTF8, u"more\n");
  EXPECT_EQ(bytes, expected + "more\n");
}

TEST(UnifileStreamTest, Utf16FileIsContinuedInUtf16) {
  TempFolder dir;
  WriteNative(dir.Native("wide.txt"), std::string("\xFF\xFE" "a\0", 4));
  Unicode::Encoding used = kUTF8;
  std::string bytes = AppendAsLogger(dir, "wide.txt", kUTF8, u"b\u20AC", &used);
  EXPECT_EQ(used, kUTF16);
  EXPECT_EQ(bytes, std::string("\xFF\xFE" "a\0" "b\0" "\xAC\x20", 8));

  WriteNative(dir.Native("new16.txt"), "");
  bytes = AppendAsLogger(dir, "new16.txt", kUTF16, u"z");
  EXPECT_EQ(bytes, std::string("\xFF\xFE" "z\0", 4));
}

TEST(UnifileStreamTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  TempFolder dir;
  WriteNative(dir.Native("bad.txt"), "#");
  std::u16string text = u"a";
  text += char16_t(0xD800);
  text += u'b';
  text += char16_t(0xDC00);
  text += char16_t(0xDBFF);  // still waiting when the stream goes away
  std::string bytes = AppendAsLogger(dir, "bad.txt", kUTF8, text);
  EXPECT_EQ(bytes, "#a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnifileStreamTest, FileOpenedByOwnerStaysOpen) {
  TempFolder dir;
  WriteNative(dir.Native("owned.txt"), "");
  File file(dir.Path("owned.txt"), File::Fork(0));
  ASSERT_EQ(file.Open(File::Permission(2), 0).code, 0);
  {
    unifileostream out;
    ASSERT_TRUE(out.rdbuf()->usefile(&file, std::ios_base::out, kUTF8, true));
    out << u"q";
    out.flush();
    EXPECT_TRUE(out.rdbuf()->usefile(nullptr, std::ios_base::out, kUTF16, false));
  }
  EXPECT_TRUE(file.IsOpen());
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_EQ(ReadNative(dir.Native("owned.txt")), "\xEF\xBB\xBFq");

  File missing(dir.Path("missing.txt"), File::Fork(0));
  unifilestreambuffer buf;
  EXPECT_FALSE(buf.usefile(&missing, std::ios_base::out, kUTF8, true));
}


// Raw UTF-16 bytes (little-endian) of `text`, after an optional mark.
std::string Utf16Bytes(const std::u16string& text, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST(UnifileStreamTest, HibernationTextRoundTrips) {
  TempFolder dir;
  std::u16string text = u"state \u00E9\U0001F600 " + std::u16string(70, u'z');
  {
    File file(dir.Path("hib.txt"), File::Fork(0));
    WriteNative(dir.Native("hib.txt"), "");
    unifileostream out;
    ASSERT_TRUE(out.rdbuf()->usefile(&file, std::ios_base::out, kUTF16, false));
    out << text.c_str();
  }
  EXPECT_EQ(ReadNative(dir.Native("hib.txt")), Utf16Bytes(text, true));

  File file(dir.Path("hib.txt"), File::Fork(0));
  unifileistream in;
  ASSERT_TRUE(in.rdbuf()->usefile(&file, std::ios_base::in, kUTF16, false));
  EXPECT_EQ(in.get(), 0xFEFF);
  std::u16string read;
  for (std::char_traits<char16_t>::int_type c; (c = in.get()) != std::char_traits<char16_t>::eof();) {
    read.push_back(static_cast<char16_t>(c));
  }
  EXPECT_EQ(read, text);
  EXPECT_TRUE(in.eof());
}

TEST(UnifileStreamTest, PutBackAfterRefillKeepsFourUnits) {
  TempFolder dir;
  std::u16string text;
  for (int i = 0; i < 40; ++i) text.push_back(static_cast<char16_t>(u'A' + i));
  WriteNative(dir.Native("p.txt"), Utf16Bytes(text, false));
  File file(dir.Path("p.txt"), File::Fork(0));
  unifileistream in;
  ASSERT_TRUE(in.rdbuf()->usefile(&file, std::ios_base::in, kUTF16, false));
  for (int i = 0; i < 33; ++i) ASSERT_EQ(in.get(), u'A' + i);  // one refill
  // The unit just read and the four kept before it can go back, no more.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(in.unget().good()) << i;
  EXPECT_TRUE(in.unget().fail());
  in.clear();
  EXPECT_EQ(in.get(), u'A' + 28);
  EXPECT_EQ(in.rdbuf()->in_avail(), 4);
}

TEST(UnifileStreamTest, SeekFromCurrentDiscountsReadAhead) {
  TempFolder dir;
  WriteNative(dir.Native("s.txt"), Utf16Bytes(u"abcdefgh", false));
  File file(dir.Path("s.txt"), File::Fork(0));
  unifileistream in;
  ASSERT_TRUE(in.rdbuf()->usefile(&file, std::ios_base::in, kUTF16, false));
  EXPECT_EQ(in.get(), u'a');
  EXPECT_EQ(in.get(), u'b');
  in.unget();  // one unit read ahead and not consumed
  EXPECT_EQ(static_cast<long long>(in.tellg()), 2);
  in.seekg(6, std::ios_base::beg);
  EXPECT_EQ(in.get(), u'd');
  in.seekg(-2, std::ios_base::end);
  EXPECT_EQ(in.get(), u'h');
  EXPECT_EQ(in.get(), std::char_traits<char16_t>::eof());
}

TEST(UnifileStreamTest, UnbufferedAndOtherEncodings) {
  TempFolder dir;
  WriteNative(dir.Native("u.txt"), Utf16Bytes(u"xy", false) + "\x01");  // odd tail
  File file(dir.Path("u.txt"), File::Fork(0));
  unifilestreambuffer buf;
  ASSERT_TRUE(buf.usefile(&file, std::ios_base::in, kUTF16, false));
  buf.pubsetbuf(nullptr, 0);
  EXPECT_EQ(buf.sgetc(), u'x');  // a peek does not consume
  EXPECT_EQ(buf.sbumpc(), u'x');
  EXPECT_EQ(buf.sbumpc(), u'y');
  EXPECT_EQ(buf.sbumpc(), std::char_traits<char16_t>::eof());  // one byte is no unit
  EXPECT_EQ(buf.sungetc(), std::char_traits<char16_t>::eof());

  // UTF-8 text reads as an empty stream and has no positions.
  File utf8(dir.Path("u.txt"), File::Fork(0));
  unifilestreambuffer other;
  ASSERT_TRUE(other.usefile(&utf8, std::ios_base::in, kUTF8, false));
  EXPECT_EQ(other.sgetc(), std::char_traits<char16_t>::eof());
  EXPECT_EQ(other.pubseekpos(0), std::streampos(std::streamoff(-1)));

  unifilestreambuffer detached;
  EXPECT_EQ(detached.sgetc(), std::char_traits<char16_t>::eof());
  EXPECT_EQ(detached.read2(false), unifilestreambuffer::kEndOfStream);
}

}  // namespace
}  // namespace unifilestreambuffer_test
}  // namespace Velmar

#include "Velmar/Support/Files/unifilestreambuffer.h"

#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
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

}  // namespace
}  // namespace Velmar

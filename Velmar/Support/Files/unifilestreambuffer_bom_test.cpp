// Byte-order marks of the text-file output streams, for every starting
// state of the file.
#include <gtest/gtest.h>

#include <string>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Files/unifilestreambuffer.h"

namespace Velmar {
namespace unifilestreambuffer_bom_test {
namespace {

TEST(UnifileStreamBomTest, MarkOnlyOnEmptyFilesAndUtf16Wins) {
  const std::string utf16Bom("\xFF\xFE", 2);
  struct Case {
    const char* name;
    bool exists;
    std::string before;
    Unicode::Encoding encoding;
    bool append;
    std::string after;  // file bytes after writing u"a"
  } cases[] = {
      {"new utf-8 log", false, "", Unicode::kEncoding_UTF8, true, "\xEF\xBB\xBF" "a"},
      {"empty utf-8 log", true, "", Unicode::kEncoding_UTF8, true, "\xEF\xBB\xBF" "a"},
      {"existing utf-8 log", true, "\xEF\xBB\xBFx", Unicode::kEncoding_UTF8, true,
       "\xEF\xBB\xBFxa"},
      {"utf-8 log without a mark", true, "xy", Unicode::kEncoding_UTF8, true, "xya"},
      {"one byte", true, "x", Unicode::kEncoding_UTF8, true, "xa"},
      {"one byte utf-16", true, "x", Unicode::kEncoding_UTF16Native, false,
       std::string("xa\0", 3)},
      {"utf-8 into utf-16 file", true, utf16Bom, Unicode::kEncoding_UTF8, true,
       utf16Bom + std::string("a\0", 2)},
      {"new hibernation file", false, "", Unicode::kEncoding_UTF16Native, false,
       utf16Bom + std::string("a\0", 2)},
      {"existing utf-16 file", true, utf16Bom + std::string("b\0", 2),
       Unicode::kEncoding_UTF16Native, false, utf16Bom + std::string("b\0a\0", 4)},
  };
  for (const Case& c : cases) {
    testing::TempFolder dir;
    if (c.exists) testing::WriteNative(dir.Native("t.txt"), c.before);
    File file(dir.Path("t.txt"), File::Fork(0));
    if (!c.exists) {
      ASSERT_EQ(file.PlatformCreate(nullptr, false).code, 0) << c.name;
    }
    {
      unifileostream out;
      ASSERT_TRUE(out.rdbuf()->usefile(&file, std::ios_base::out, c.encoding, c.append))
          << c.name;
      out << u"a";
      out.flush();
    }
    EXPECT_EQ(testing::ReadNative(dir.Native("t.txt")), c.after) << c.name;
  }
}

}  // namespace
}  // namespace unifilestreambuffer_bom_test
}  // namespace Velmar

#include "Velmar/Support/Files/FileSwapIStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace FileSwapIStream_test {
namespace {

using testing::TempFolder;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

class FileSwapIStreamTest : public ::testing::Test {
 protected:
  UniversalPath Make(const std::string& name, const std::string& bytes) {
    testing::WriteNative(mDir.Native(name), bytes);
    return mDir.Path(name);
  }
  static std::string ReadAll(std::istream& s) {
    std::string out;
    char c;
    while (s.get(c)) out.push_back(c);
    return out;
  }
  TempFolder mDir;
};

TEST_F(FileSwapIStreamTest, ReadsAcrossChunksAndSeeks) {
  const std::string data = Pattern(1000);
  File file(Make("a.bin", data), File::Fork(0));
  ASSERT_EQ(file.Open(File::Permission(4), 0).code, 0);
  for (uint32_t chunk : {1u, 7u, 64u, 1000u, 0x100000u}) {
    FileSwapIStream s(&file, chunk);
    ASSERT_TRUE(s.GoodFile()) << chunk;
    EXPECT_EQ(s.GetFile(), &file);
    EXPECT_EQ(ReadAll(s), data) << chunk;
    // Seeks from each direction, inside and outside the window.
    struct Seek {
      std::streamoff off;
      std::ios_base::seekdir dir;
      std::streamoff expect;
    } seeks[] = {{10, std::ios_base::beg, 10},  {5, std::ios_base::cur, 15},
                 {-1, std::ios_base::end, 999}, {0, std::ios_base::beg, 0},
                 {-3, std::ios_base::cur, -1},  {500, std::ios_base::beg, 500}};
    s.clear();
    for (const Seek& k : seeks) {
      std::streamoff before = s.tellg();
      s.clear();
      s.seekg(k.off, k.dir);
      if (k.expect < 0) {
        EXPECT_TRUE(s.fail());
        s.clear();
        EXPECT_EQ(s.tellg(), before);
        continue;
      }
      ASSERT_FALSE(s.fail()) << chunk << " " << k.off;
      EXPECT_EQ(s.tellg(), k.expect);
      EXPECT_EQ(s.peek(), static_cast<unsigned char>(data[k.expect]));
    }
    // Exactly the end: the seek works, the next read is end of stream.
    s.seekg(0, std::ios_base::end);
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(s.get(), EOF);
    // SizeOf does not move the stream (unlike the generic SwapIStream's).
    s.clear();
    s.seekg(123);
    EXPECT_EQ(s.SizeOf(), 1000u);
    EXPECT_EQ(s.tellg(), 123);
  }
  file.Close();
}

TEST_F(FileSwapIStreamTest, BigEndianValuesFromAFile) {
  StringSwapStream w;
  w.Put(static_cast<uint32_t>(0xCAFEBABE));
  w.Put(unistring(u"h\u00e9llo"));
  w.Put(2.5);
  File file(Make("v.bin", w.str()), File::Fork(0));
  ASSERT_EQ(file.Open(File::Permission(0), 0).code, 0);
  FileSwapIStream s(&file, 3);  // small chunks: every value straddles one
  uint32_t u = 0;
  unistring t;
  double d = 0;
  s.Get(u);
  s.Get(t);
  s.Get(d);
  EXPECT_TRUE(s.good());
  EXPECT_EQ(u, 0xCAFEBABEu);
  EXPECT_EQ(t, u"h\u00e9llo");
  EXPECT_EQ(d, 2.5);
  s.Get(u);
  EXPECT_TRUE(s.fail());
}

TEST_F(FileSwapIStreamTest, EmptyShortAndUnreadableFiles) {
  File empty(Make("empty.bin", ""), File::Fork(0));
  ASSERT_EQ(empty.Open(File::Permission(4), 0).code, 0);
  FileSwapIStream e(&empty, 16);
  EXPECT_TRUE(e.GoodFile());
  EXPECT_EQ(e.SizeOf(), 0u);
  EXPECT_EQ(e.get(), EOF);

  // A file that is not open cannot be read: the stream detaches.
  File closed(Make("closed.bin", "abc"), File::Fork(0));
  FileSwapIStream c(&closed, 16);
  EXPECT_EQ(c.GetFile(), nullptr);
  EXPECT_FALSE(c.GoodFile());
  EXPECT_EQ(c.SizeOf(), 0u);
  EXPECT_EQ(c.get(), EOF);
  c.clear();
  c.seekg(1);
  EXPECT_TRUE(c.fail());

  // Attaching an open file later revives it; null detaches again.
  ASSERT_EQ(closed.Open(File::Permission(4), 0).code, 0);
  c.ResetFile(&closed, 2);
  EXPECT_TRUE(c.GoodFile());
  EXPECT_EQ(ReadAll(c), "abc");
  c.ResetFile(nullptr, 2);
  EXPECT_FALSE(c.GoodFile());
  closed.Close();
  empty.Close();
}

TEST_F(FileSwapIStreamTest, PersistentStreamOwnsItsFile) {
  UniversalPath path = Make("p.bin", "persistent");
  auto* s = new FileSwapIStreamPersistent(path, 4);
  RefCountedObjPtr<SwapIStream> holder(s);
  ASSERT_TRUE(s->GoodFile());
  EXPECT_EQ(s->SizeOf(), 10u);
  EXPECT_EQ(ReadAll(*s), "persistent");

  // Resetting to another file deletes the first (ASan checks the delete);
  // resetting to the file it already owns keeps it.
  s->ResetFile(Make("q.bin", "second"), 0x100000);
  File* owned = s->GetFile();
  ASSERT_NE(owned, nullptr);
  s->ResetFile(owned, 2);
  EXPECT_EQ(s->GetFile(), owned);
  EXPECT_EQ(ReadAll(*s), "second");

  // A missing file leaves the stream detached, not crashed.
  s->ResetFile(mDir.Path("missing.bin"), 16);
  EXPECT_FALSE(s->GoodFile());
  EXPECT_EQ(s->SizeOf(), 0u);
  uint8_t b = 0;
  s->Get(b);
  EXPECT_TRUE(s->fail());
}

}  // namespace
}  // namespace FileSwapIStream_test
}  // namespace Velmar

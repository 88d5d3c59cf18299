// Tests of file references: which texts are references, how they resolve
// against the file user's folder (or the original's, for a copy) under
// the file user's filter, and DBData::RunEncoder encoding a referenced
// file's bytes, a compressed stream and a plain stream.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBDataEncoders.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace DBBinaryDataReference_test {
namespace {

// A file user whose folder is a test folder and whose filter accepts the
// files that exist, as the app's file users do.
class FolderFileUser : public DBFileUser {
 public:
  explicit FolderFileUser(const std::string& folder) : DBFileUser(nullptr) {
    (void)mFolder.SetWithPosixPath(unistring(folder.begin(), folder.end()) + u"/");
  }
  FileFilter GetDefaultFileFilter() const override {
    return [](const UniversalPath&, void*, bool exists) { return exists; };
  }
  UniversalPath GetDefaultParentPath() const override { return mFolder; }

 private:
  UniversalPath mFolder;
};

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/binref-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    mPath = name;
  }
  ~TempFolder() { (void)std::system(("rm -rf " + mPath).c_str()); }
  const std::string& Path() const { return mPath; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(mPath + "/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string mPath;
};

std::string Posix(const UniversalPath& path) {
  unistring text;
  EXPECT_EQ(path.GetPosixPath(text).code, 0);
  return std::string(text.begin(), text.end());
}

// Collects the bytes it is given.
class Collect : public DBData::Encoder {
 public:
  Error Encode(ByteBuffer& input, DBData&) const override {
    mBytes.assign(input.GetSize(), '\0');
    if (!mBytes.empty()) return input.Get(&mBytes[0], 0, uint32_t(mBytes.size()));
    return Error(0);
  }
  mutable std::string mBytes;
};

TEST(DBBinaryDataReference, WhichTextsAreReferences) {
  const struct {
    const char16_t* text;
    bool valid;
    const char16_t* kind;
  } cases[] = {
      {u"image:/a/b.png", true, u"image"},
      {u"IMAGEMAC:/a/b.png", true, u"image"},
      {u"file:x.txt", true, u"file"},
      {u"movie:m.mov", true, u"movie"},
      {u"size:640,480", false, u""},
      {u"size:640,480\rimage:/a.png", true, u"image"},
      {u"remote:x\rimage:/a.png", false, u""},
      {u"image:/a.png\rremote:x", true, u"image"},
      {u"no colon here\r\rfilemac:/z", true, u"file"},
      {u"other:/a.png", false, u""},
      {u"", false, u""},
  };
  for (const auto& c : cases) {
    unistring kind = u"stale";
    EXPECT_EQ(DBBinaryData::IsFileReferenceValid(c.text, kind), c.valid) << std::string(c.text, c.text + 6);
    EXPECT_EQ(kind, c.kind);
  }
}

TEST(DBBinaryDataReference, ResolvesAgainstTheFolderUnderTheFilter) {
  TempFolder folder;
  folder.Write("data.bin", "bytes");
  FolderFileUser user(folder.Path());
  UniversalPath path;
  QuadChar type;

  ASSERT_TRUE(DBBinaryData::ResolveFileReference(u"file:data.bin", u"file", user, path, type));
  EXPECT_EQ(Posix(path), folder.Path() + "/data.bin");
  EXPECT_EQ(type, QuadChar::kType_FILE);

  // The first line of the kind that exists wins; a missing file names
  // where it would be, its type from the extension.
  ASSERT_TRUE(DBBinaryData::ResolveFileReference(u"file:gone.bin\rimage:x.png\rfile:data.bin", u"file", user, path,
                                                 type));
  EXPECT_EQ(Posix(path), folder.Path() + "/data.bin");
  EXPECT_FALSE(DBBinaryData::ResolveFileReference(u"image:missing.png", u"image", user, path, type));
  EXPECT_EQ(Posix(path), folder.Path() + "/missing.png");
  EXPECT_EQ(type, QuadChar::GetTypeFromFileExtension(u"png", false));

  // The engine's own file user accepts no file at all.
  DBFileUser engineUser(nullptr);
  EXPECT_FALSE(DBBinaryData::ResolveFileReference(u"file:" + unistring(folder.Path().begin(), folder.Path().end()) +
                                                      u"/data.bin",
                                                  u"file", engineUser, path, type));

  // A copy resolves against the folder of the file it was copied from.
  TempFolder original;
  original.Write("only-there.bin", "x");
  UniversalPath originalPath;
  ASSERT_EQ(originalPath.SetWithPosixPath(unistring(original.Path().begin(), original.Path().end()) + u"/").code, 0);
  user.GetBaseDirectoryCatalog()->SetPathToOriginal(originalPath);
  user.GetBaseDirectoryCatalog()->SetCopyMode(1);
  ASSERT_TRUE(DBBinaryData::ResolveFileReference(u"file:only-there.bin", u"file", user, path, type));
  EXPECT_EQ(Posix(path), original.Path() + "/only-there.bin");
}

TEST(DBBinaryDataReference, EncodersSeeTheReferencedFilesBytes) {
  TempFolder folder;
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + (i >> 9));
  folder.Write("big.bin", bytes);
  FolderFileUser user(folder.Path());

  DBData reference;
  ASSERT_EQ(reference.SetAsText(unistring(u"file:big.bin"), reference.GetLocale(), kDBDataType_Binary).code, 0);
  reference.ConvertData(kDBDataType_Binary);
  ASSERT_EQ(reference.GetDataType(), kDBDataType_Binary);
  Collect collect;
  DBData result;
  ASSERT_EQ(result.RunEncoder(&user, reference, collect).code, 0);
  EXPECT_TRUE(collect.mBytes == bytes) << collect.mBytes.size();

  // A text value is never read as a reference: its characters are encoded.
  DBData text;
  ASSERT_EQ(text.SetAsText(unistring(u"file:big.bin"), text.GetLocale(), kDBDataType_Text).code, 0);
  ASSERT_EQ(result.RunEncoder(&user, text, collect).code, 0);
  EXPECT_EQ(collect.mBytes, "file:big.bin");

  // A container holding the bytes itself gives them too.
  DBData held;
  ASSERT_EQ(ConvertToSimpleByteStream::SetResultBinaryData(held, bytes.data(), uint32_t(bytes.size()),
                                                           u"file:big.bin")
                .code,
            0);
  ASSERT_EQ(result.RunEncoder(&user, held, collect).code, 0);
  EXPECT_TRUE(collect.mBytes == bytes) << collect.mBytes.size();

  // A compressed stream is written out to a temporary file and read back
  // a window at a time: the encoder sees the stream's stored bytes.
  DBData zipped;
  DBBinaryData* container = zipped.GetBinaryData(true);
  UniversalPath source;
  ASSERT_EQ(source.SetWithPosixPath(unistring(folder.Path().begin(), folder.Path().end()) + u"/big.bin").code, 0);
  container->GenerateFNAM(source, u"file");
  ASSERT_EQ(container->AddStreamFromFile(QuadChar::kType_ZLIB, source, nullptr).code, 0);
  ASSERT_EQ(container->GetMasterType(), QuadChar::kType_ZLIB);
  ByteBuffer* stored = nullptr;
  ASSERT_EQ(container->GetData(QuadChar::kType_ZLIB, stored).code, 0);
  std::string storedBytes(stored->GetSize(), '\0');
  ASSERT_EQ(stored->Get(&storedBytes[0], 0, uint32_t(storedBytes.size())).code, 0);
  ASSERT_EQ(storedBytes.compare(0, 2, "\x1F\x8B"), 0);
  collect.mBytes.clear();
  ASSERT_EQ(result.RunEncoder(&user, zipped, collect).code, 0);
  EXPECT_TRUE(collect.mBytes == storedBytes) << collect.mBytes.size();

  // An empty source encodes nothing.
  collect.mBytes = "untouched";
  DBData empty;
  ASSERT_EQ(result.RunEncoder(&user, empty, collect).code, 0);
  EXPECT_EQ(collect.mBytes, "untouched");
}

}  // namespace
}  // namespace DBBinaryDataReference_test
}  // namespace Velmar

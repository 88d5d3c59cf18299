// Chunked reads of externally stored container streams over the in-process
// loopback: chunk boundaries and offsets, path separators, and refusals of
// callers and of paths that would leave the base directory.
#include "Velmar/Network/Remote/RCDownloadFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Network/Remote/RCDataCallTestUtil.h"

namespace Velmar {
namespace RCDownloadFile_test {
namespace {

class DownloadFileTest : public testing::DataCallFixture {
 protected:
  void SetUp() override {
    DataCallFixture::SetUp();
    RCDownloadFile::Register(mHostStack);
    ::mkdir(mFolder.Native("base").c_str(), 0755);
    ::mkdir(mFolder.Native("base/a").c_str(), 0755);
    ::mkdir(mFolder.Native("base/a/b").c_str(), 0755);
    DBBaseDirectoryEntry entry(mUser->GetBaseDirectoryCatalog(), KUnknown);
    const unistring base(mFolder.Native("base"), Unicode::kEncoding_UTF8);
    ASSERT_EQ(entry.CreateNewEntry(base, false, 7).code, 0);
    ASSERT_EQ(mUser->GetBaseDirectoryCatalog()->Commit(true, nullptr).code, 0);
  }

  std::vector<uint8_t> WriteFile(const std::string& rel, uint32_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = testing::DataCallPattern(size, seed);
    std::ofstream out(mFolder.Native(rel), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
  }

  struct Chunk {
    Error err;
    std::vector<uint8_t> bytes;
  };
  Chunk Read(RCDownloadFile& call, const std::string& path, const std::string& name,
             uint64_t offset, uint32_t baseId = 7) {
    const uint8_t* chunk = nullptr;
    uint32_t length = 0;
    bool fromFileBox = true;
    Chunk c;
    c.err = call.Call(baseId, unistring(path, Unicode::kEncoding_UTF8),
                      unistring(name, Unicode::kEncoding_UTF8), u"", KUnknown, KUnknown, offset, chunk, length, fromFileBox);
    EXPECT_FALSE(fromFileBox);
    if (chunk != nullptr) c.bytes.assign(chunk, chunk + length);
    return c;
  }
};

TEST_F(DownloadFileTest, ChunksAcrossTheReplyBoundaryAndAtOffsets) {
  struct Case {
    uint32_t size;
    uint64_t offset;
    std::vector<int16_t> results;  // one per exchange, reading from offset to the end
  } cases[] = {
      {0, 0, {0}},
      {1000, 0, {0}},
      {RCDownloadFile::kMaxChunk, 0, {0}},
      {RCDownloadFile::kMaxChunk + 1, 0, {16, 0}},
      {RCDownloadFile::kMaxChunk + 1, RCDownloadFile::kMaxChunk, {0}},
      {2 * RCDownloadFile::kMaxChunk + 5, 3, {16, 16, 0}},
      {1000, 1000, {0}},
      {1000, 1001, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.offset));
    // A name per case: the host's cache keeps what it read under a name.
    const std::string name = "s" + std::to_string(&c - cases) + ".bin";
    const std::vector<uint8_t> bytes = WriteFile("base/a/b/" + name, c.size, c.size % 97);
    RCDownloadFile call(GuestConn(), kSession, kHostFile);
    uint64_t offset = c.offset;
    std::vector<uint8_t> got;
    for (int16_t expected : c.results) {
      Chunk chunk = Read(call, "a/b", name, offset);
      ASSERT_EQ(chunk.err.code, expected);
      if (expected == -1) {
        ASSERT_TRUE(chunk.bytes.empty());
      }
      got.insert(got.end(), chunk.bytes.begin(), chunk.bytes.end());
      offset += chunk.bytes.size();
    }
    if (c.results.back() == 0) {
      ASSERT_EQ(got.size(), c.size - c.offset);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + long(c.offset)));
    }
  }
}

TEST_F(DownloadFileTest, BothSeparatorsTravelNeutralAndResolveOnTheHost) {
  const std::vector<uint8_t> bytes = WriteFile("base/a/b/mixed.bin", 300, 9);
  RCDownloadFile call(GuestConn(), kSession, kHostFile);
  for (const char* path : {"a\\b", "a/b/", "a\\b/"}) {
    SCOPED_TRACE(path);
    Chunk chunk = Read(call, path, "mixed.bin", 0);
    ASSERT_EQ(chunk.err.code, 0);
    EXPECT_EQ(chunk.bytes, bytes);
  }
}

TEST_F(DownloadFileTest, RefusesPathsOutOfTheBaseDirectoryAndUnknownCallers) {
  WriteFile("secret.bin", 50, 1);
  WriteFile("base/a/in.bin", 50, 2);
  struct Case {
    const char* path;
    const char* name;
    uint32_t session;
    uint32_t baseId;
  } cases[] = {
      {"..", "secret.bin", kSession, 7},      {"a/..", "in.bin", kSession, 7},
      {"a/../..", "secret.bin", kSession, 7}, {"/", "secret.bin", kSession, 7},
      {"a//", "in.bin", kSession, 7},         {"./a", "in.bin", kSession, 7},
      {"", "../secret.bin", kSession, 7},     {"", "..", kSession, 7},
      {"a", "in.bin", kSession, 8},           {"a", "in.bin", 99, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.name);
    RCDownloadFile call(GuestConn(), c.session, kHostFile);
    Chunk chunk = Read(call, c.path, c.name, 0, c.baseId);
    EXPECT_EQ(chunk.err.code, RCDownloadFile::kFileMissing);
    EXPECT_TRUE(chunk.bytes.empty());
  }
  // The same file by a plain path is served.
  RCDownloadFile call(GuestConn(), kSession, kHostFile);
  EXPECT_EQ(Read(call, "a", "in.bin", 0).err.code, 0);
}

TEST_F(DownloadFileTest, ShortRequestAnswersFileMissing) {
  WriteFile("base/a/in.bin", 50, 2);
  for (int pushed = 0; pushed < 5; ++pushed) {
    SCOPED_TRACE(pushed);
    RCDownloadFile call(GuestConn(), kSession, kHostFile);
    call.ResetCallPush();
    if (pushed > 0) call.Push(unistring(u"in.bin"));
    if (pushed > 1) call.Push(unistring(u"a"));
    if (pushed > 2) call.Push(uint32_t(7));
    if (pushed > 3) call.Push(uint64_t(0));
    ASSERT_EQ(call.Send().code, 0);
    int16_t result = 0;
    ASSERT_TRUE(call.Pop(result));
    EXPECT_EQ(result, RCDownloadFile::kFileMissing);
  }
}

TEST_F(DownloadFileTest, StreamReadsEveryChunkSeeksAndEndsWhenTheConnectionGoes) {
  const uint32_t size = 2 * RCDownloadFile::kMaxChunk + 100;
  const std::vector<uint8_t> bytes = WriteFile("base/a/stream.bin", size, 5);
  auto open = [&]() {
    return std::make_unique<RCDownloadIStream>(GuestConn(), kSession, kHostFile, 7, u"a",
                                               u"stream.bin", u"", size, size, KUnknown,
                                               KUnknown);
  };
  {
    auto in = open();
    std::vector<uint8_t> got(size + 10);
    in->read(reinterpret_cast<char*>(got.data()), std::streamsize(got.size()));
    ASSERT_EQ(uint32_t(in->gcount()), size);
    got.resize(size);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(in->LastError().code, 10) << "read past the end";
    EXPECT_FALSE(in->IsDataFromFileBox());
  }
  auto in = open();
  // A seek into the second chunk fetches it; reads continue from there.
  const uint32_t at = RCDownloadFile::kMaxChunk + 17;
  ASSERT_EQ(uint64_t(in->seekg(at).tellg()), at);
  char c = 0;
  ASSERT_TRUE(in->get(c));
  EXPECT_EQ(uint8_t(c), bytes[at]);
  EXPECT_EQ(in->LastError().code, 0);

  // With the connection gone, a seek inside the chunk held still works
  // (it needs no exchange); one outside fails and the stream reports the
  // lost connection.
  mPair->SetDown(true);
  for (uint32_t inside : {at + 1000, at}) {
    ASSERT_TRUE(in->seekg(inside));
    ASSERT_TRUE(in->get(c));
    EXPECT_EQ(uint8_t(c), bytes[inside]);
  }
  in->seekg(5);
  EXPECT_TRUE(in->fail());
  EXPECT_EQ(in->LastError().code, 20603);
  mPair->SetDown(false);
}

}  // namespace
}  // namespace RCDownloadFile_test
}  // namespace Velmar

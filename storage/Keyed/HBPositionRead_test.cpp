// Reads through positions when the file goes away under them: a file is
// force-closed (as the cache does when a page fails its check or cannot be
// read) before a read, or a page fails in the middle of reading a value of
// many chunks.  A read that cannot deliver the whole value answers "no
// entry"; it never answers "found" with a value cut short or made of
// other bytes.  Plain pages carry no check of their own, so only failed
// reads are injected into plain files; encrypted files get flipped bytes.
#include "storage/Keyed/HBPosition.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace HBPositionRead_test {
namespace {

using testing::K;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::VecProxy;
using testing::WriteAll;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kReadBlock = 4096;
const char16_t kReadPassword[] = u"partial reads";

Bytes ReadTestValue(uint32_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return b;
}

struct ReadValueCase {
  const char* key;
  uint32_t size;
};
// Inline, a blob of one chunk, a blob of many chunks over several pages,
// between two small entries.
const ReadValueCase kReadValueCases[] = {{"inline", 700}, {"one chunk", 1001}, {"many chunks", 30000}};

// Drops every cached page of `file`, so that the next reads go to disk.
void PositionReadDropCachedPages(HBFile& file) {
  uint32_t pages = 0;
  ASSERT_EQ(file.GetPagedEOF(pages, kReadBlock).code, 0);
  HCacheMgr* cache = HBEngine::sEngine->GetCacheMgr();
  for (uint32_t page = 1; page < pages; ++page) cache->Invalidate(&file, page, nullptr);
}

// A read's answer must be "no entry" or the whole, right value.
void PositionReadExpectWholeOrNothing(uint32_t kind, const VecProxy& sink, const Bytes& value,
                          const std::string& where) {
  if (kind == HBPosition::kNoEntry) return;
  EXPECT_EQ(kind, value.size() > 1000 ? HBPosition::kHierarchyEntry : HBPosition::kDataEntry)
      << where;
  EXPECT_TRUE(sink.Get() == value) << where << ": found with " << sink.Get().size() << " of "
                                   << value.size() << " bytes, or other bytes";
}

// Parameter: the file is encrypted.  Opening an encrypted file derives its
// key, which is slow under the sanitizers: the cases share files and opens.
class PositionReadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    mEngine = std::make_unique<testing::EngineScope>(false);
    mPasswords = std::make_unique<testing::PasswordScope>(kReadPassword);
    for (const auto& c : kReadValueCases) mValues[c.key] = ReadTestValue(c.size, c.size);
    auto file = std::make_unique<HBFile>(PathOf(Native()));
    HBEncryptionInfo info;
    if (GetParam()) {
      ASSERT_EQ(info.GenerateWithUserKeyAndType(kReadPassword, kHBEncryptionAES256, 1).code, 0);
    }
    ASSERT_EQ(file->CreateOpen(nullptr, GetParam() ? &info : nullptr).code, 0);
    HBPosition p(file.get());
    const Bytes small = ReadTestValue(20, 1);
    p.Put(K("a"), small.data(), uint32_t(small.size()));
    for (const auto& [key, value] : mValues) p.Put(K(key), value.data(), uint32_t(value.size()));
    p.Put(K("z"), small.data(), uint32_t(small.size()));
    ASSERT_EQ(file->Close().code, 0);
    mIntact = ReadAll(Native());
  }
  void TearDown() override {
    if (mFile && mFile->IsOpen()) mFile->Close();
    mFile.reset();
    mPasswords.reset();
    mEngine.reset();
  }

  std::string Native() const { return mDir.File("read.db"); }

  void OpenIfClosed() {
    if (mFile && mFile->IsOpen()) return;
    mFile = std::make_unique<HBFile>(PathOf(Native()));
    ASSERT_EQ(mFile->Open(File::Permission(2)).code, 0);
  }

  std::unique_ptr<testing::EngineScope> mEngine;
  std::unique_ptr<testing::PasswordScope> mPasswords;
  TempFolder mDir;
  std::map<std::string, Bytes> mValues;
  Bytes mIntact;
  std::unique_ptr<HBFile> mFile;
};

TEST_P(PositionReadTest, AForcedCloseBeforeTheReadAnswersAsANewPositionDoes) {
  OpenIfClosed();
  std::vector<std::unique_ptr<HBPosition>> made, anchored;
  for (const auto& c : kReadValueCases) {
    made.push_back(std::make_unique<HBPosition>(mFile.get()));
    VecProxy first;
    ASSERT_EQ(made.back()->Get(K(c.key), first, false), c.size > 1000 ? 2u : 1u) << c.key;
    ASSERT_TRUE(first.Get() == mValues[c.key]) << c.key;
    anchored.push_back(std::make_unique<HBPosition>(mFile.get(), K(c.key)));
  }
  mFile->ForceClose(Error(824));
  for (size_t i = 0; i < std::size(kReadValueCases); ++i) {
    const char* key = kReadValueCases[i].key;
    SCOPED_TRACE(key);
    HBPosition fresh(mFile.get());
    VecProxy sink;
    EXPECT_EQ(fresh.Get(K(key), sink, false), HBPosition::kNoEntry) << "a new position";
    EXPECT_EQ(made[i]->Get(K(key), sink, false), HBPosition::kNoEntry);
    EXPECT_TRUE(sink.Get().empty());
    EXPECT_EQ(made[i]->Get(K(key)), HBPosition::kNoEntry);
    HBKey<255> next;
    EXPECT_EQ(made[i]->GetNext(next, sink), HBPosition::kNoEntry);
    EXPECT_EQ(anchored[i]->GetNext(next, sink), HBPosition::kNoEntry);
    EXPECT_FALSE(made[i]->IsValid());
  }
}

// The page read last by a read of the value (for a blob, the page of its
// last chunk) fails: the read answers "no entry", never a value cut short.
TEST_P(PositionReadTest, APageFailingDuringTheReadNeverGivesAPartialValue) {
  for (const auto& c : kReadValueCases) {
    SCOPED_TRACE(c.key);
    const Bytes& value = mValues[c.key];
    OpenIfClosed();
    // The pages the read takes from disk, in order.
    PositionReadDropCachedPages(*mFile);
    testing::FaultHook hook;
    mFile->SetIOHook(&hook);
    {
      HBPosition p(mFile.get());
      VecProxy sink;
      ASSERT_NE(p.Get(K(c.key), sink, false), HBPosition::kNoEntry);
    }
    std::vector<uint32_t> pages;
    for (const auto& op : hook.ops)
      if (op.kind == 'r' && op.offset > 0) pages.push_back(uint32_t(op.offset / kReadBlock));
    ASSERT_FALSE(pages.empty());
    if (c.size > 10000) {
      ASSERT_GT(pages.size(), 2u) << "the chunks span pages";
    }
    const uint32_t failing = pages.back();

    // A position made before the failure, anchored on the value's page.
    HBPosition before(mFile.get());
    ASSERT_NE(before.Get(K(c.key)), HBPosition::kNoEntry);
    PositionReadDropCachedPages(*mFile);
    if (GetParam()) {
      // An encrypted page that fails its check.
      testing::PatchByte(Native(), off_t(failing) * kReadBlock + 2000,
                         uint8_t(mIntact[size_t(failing) * kReadBlock + 2000] ^ 0x20));
    } else {
      hook.readMode = testing::FaultHook::kFail;
      hook.readFrom = int64_t(failing) * kReadBlock;
      hook.readTo = hook.readFrom + kReadBlock;
    }
    VecProxy sink;
    const uint32_t kind = before.Get(K(c.key), sink, false);
    EXPECT_EQ(kind, HBPosition::kNoEntry) << "page " << failing << " failed";
    PositionReadExpectWholeOrNothing(kind, sink, value, "the failing read");
    HBPosition fresh(mFile.get());
    VecProxy again;
    PositionReadExpectWholeOrNothing(fresh.Get(K(c.key), again, false), again, value, "a second read");
    if (mFile->IsOpen()) mFile->SetIOHook(nullptr);
    WriteAll(Native(), mIntact);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PositionReadTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "Encrypted" : "Plain";
});

// One byte flipped in each page of a small encrypted file in turn, under
// positions made before and after: every read answers "no entry" or the
// whole, right value.
TEST(PositionReadFlips, EncryptedFlipsNeverReadAsOtherBytes) {
  testing::EngineScope engine(false);
  testing::PasswordScope passwords(kReadPassword);
  TempFolder dir;
  const std::string native = dir.File("flips.db");
  std::vector<Bytes> values;
  for (uint32_t size : {5u, 700u, 1001u, 4500u, 40u})
    values.push_back(ReadTestValue(size, size + 11));
  {
    HBFile file(PathOf(native));
    HBEncryptionInfo info;
    ASSERT_EQ(info.GenerateWithUserKeyAndType(kReadPassword, kHBEncryptionAES256, 1).code, 0);
    ASSERT_EQ(file.CreateOpen(nullptr, &info).code, 0);
    HBPosition p(&file);
    for (size_t i = 0; i < values.size(); ++i)
      p.Put(K("v" + std::to_string(i)), values[i].data(), uint32_t(values[i].size()));
    ASSERT_EQ(file.Close().code, 0);
  }
  const Bytes intact = ReadAll(native);
  const uint32_t pages = uint32_t(intact.size() / kReadBlock);
  ASSERT_GE(pages, 4u);
  std::unique_ptr<HBFile> file;
  std::unique_ptr<HBPosition> before;
  for (uint32_t page = 1; page < pages; ++page) {
    const uint32_t offset = 40 + (page * 1237) % 4000;
    SCOPED_TRACE("page " + std::to_string(page) + " offset " + std::to_string(offset));
    if (!file || !file->IsOpen()) {
      before.reset();
      WriteAll(native, intact);
      file = std::make_unique<HBFile>(PathOf(native));
      ASSERT_EQ(file->Open(File::Permission(2)).code, 0);
      before = std::make_unique<HBPosition>(file.get());
      ASSERT_EQ(before->Get(K("v0")), HBPosition::kDataEntry);
    }
    Bytes bytes = intact;
    bytes[size_t(page) * kReadBlock + offset] ^= 0x04;
    WriteAll(native, bytes);
    PositionReadDropCachedPages(*file);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string key = "v" + std::to_string(i);
      HBPosition fresh(file.get());
      for (HBPosition* reader : std::initializer_list<HBPosition*>{before.get(), &fresh}) {
        VecProxy sink;
        PositionReadExpectWholeOrNothing(reader->Get(K(key), sink, false), sink, values[i], key);
      }
    }
  }
  before.reset();
  if (file && file->IsOpen()) file->Close();
}

}  // namespace
}  // namespace HBPositionRead_test
}  // namespace Velmar

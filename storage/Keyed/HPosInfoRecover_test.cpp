// Recovery of damaged database files: a real file is built through
// positions, closed, damaged by writing raw page bytes, and recovered into
// a new file.  The new file must pass the page-level checks on every page
// (with the link collector of a whole-file pass), index every data page,
// and hold exactly the entries of the data pages that were left intact,
// also after it is closed and reopened.
#include "storage/Keyed/HPosInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HRecoverStats.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace HPosInfoRecover_test {
namespace {

using testing::K;

using testing::EngineScope;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;
using Bytes = std::vector<uint8_t>;
using Entries = std::map<std::string, Bytes>;

constexpr uint32_t kBlock = 4096;

Bytes ValueFor(const std::string& path, uint32_t size) {
  Bytes v(size);
  uint32_t x = 2166136261u;
  for (char c : path) x = (x ^ uint8_t(c)) * 16777619u;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

// A key path as "a/b/c" (markers as "<BH>", "<EH>").
std::string PathText(const uint8_t* key) {
  std::string out;
  HKeyPos kp;
  while (kp.GetNextSubkey(key)) {
    if (!out.empty()) out += '/';
    const uint8_t* s = kp.mCurrent;
    if (s[0] == 0) out += s[1] == kBeginMarker ? "<BH>" : "<EH>";
    else out.append(reinterpret_cast<const char*>(s + 1), s[0]);
  }
  return out;
}

void SetBE32(Bytes& file, size_t offset, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) file[offset + i] = uint8_t(v);
}

void SetModCount(Bytes& file, uint32_t page, uint64_t count) {
  SetBE32(file, size_t(page) * kBlock, uint32_t(count >> 32));
  SetBE32(file, size_t(page) * kBlock + 16, uint32_t(count));
}

// A page parsed from raw file bytes.
std::unique_ptr<HPage> ParsePage(const Bytes& file, uint32_t page) {
  auto p = std::make_unique<HPage>();
  std::memcpy(p->GetImage(), file.data() + size_t(page) * kBlock, kBlock);
  static_cast<HPgHdr*>(p.get())->SwapDiskOrder();
  p->SetDataAreaSize(uint16_t(kPlainDataSize));
  if (!p->FromDiskFmt(false)) return nullptr;
  return p;
}

// The paths of the valued leaves of a data page.
std::set<std::string> LeafPaths(const HPage& page) {
  std::set<std::string> out;
  for (HSlotPos pos = page.FirstLeaf(); !pos.IsNone(); pos = page.FindNextLeaf(pos)) {
    if (!page.HasData(page.Slot(pos))) continue;
    uint8_t key[256];
    page.FullPath(pos, key);
    out.insert(PathText(key));
  }
  return out;
}

// Every data entry below a position, by path.
void Collect(HBPosition& anchor, const std::string& prefix, Entries& out) {
  HBPosition walk(anchor);
  walk.GetBegin();
  HBKey<255> key;
  for (;;) {
    uint8_t value[1000];
    uint32_t size = 0;
    uint32_t kind = walk.GetNext(key, value, size, sizeof value);
    if (kind == HBPosition::kNoEntry) break;
    std::string name(reinterpret_cast<const char*>(key.GetBytes()) + 2, key.GetBytes()[1]);
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (kind == HBPosition::kHierarchyEntry) {
      HBPosition sub;
      sub.SetAnchor(walk);
      Collect(sub, path, out);
    } else {
      out[path] = Bytes(value, value + size);
    }
  }
}

Entries AllEntries(HBFile* file) {
  Entries out;
  HBPosition root(file);
  Collect(root, "", out);
  return out;
}

// Stops the task of one type at its n-th progress call.
class RecoverStoppingHandler : public TaskHandler {
 public:
  RecoverStoppingHandler(int32_t type, int calls) : mType(type), mCalls(calls) {}
  bool Continue(Task& task) override {
    if (task.GetType() == mType && --mCalls <= 0) return false;
    return TaskHandler::Continue(task);
  }

 private:
  int32_t mType;
  int mCalls;
};

// Hand-made data pages: nodes in disk form, one-byte sub-keys.
struct RawPage {
  Bytes nodes;
  void Begin() { nodes.push_back(kBeginHFlag); }
  void End() { nodes.push_back(kEndHFlag); }
  void Parent(char key) {
    nodes.push_back(kHasChildrenBit);
    nodes.push_back(uint8_t(key));
  }
  void Leaf(char key, const Bytes& value) {
    nodes.push_back(0x07);  // key class 0, two-byte value length
    nodes.push_back(uint8_t(key));
    nodes.push_back(uint8_t(value.size() >> 8));
    nodes.push_back(uint8_t(value.size()));
    nodes.insert(nodes.end(), value.begin(), value.end());
  }
  // Leaves 'a', 'b', ... under `parentPath` taking exactly `bytes` bytes
  // (at least 260), recorded in `model`.
  void Fill(uint32_t bytes, const std::string& parentPath, Entries& model) {
    uint32_t n = (bytes + 1003) / 1004;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t size = bytes / n + (i < bytes % n ? 1 : 0);
      std::string path = parentPath + "/" + char('a' + i);
      Bytes v = ValueFor(path, size - 4);
      Leaf(char('a' + i), v);
      model[path] = v;
    }
  }
  // The page image: a linked data page with `free` bytes unused.
  Bytes Image(uint32_t prev, uint32_t next) const {
    Bytes image(kBlock, 0);
    SetBE32(image, 4, prev);
    SetBE32(image, 8, next);
    uint16_t free = uint16_t(kPlainDataSize - nodes.size());
    image[14] = uint8_t(free >> 8);
    image[15] = uint8_t(free);
    SetBE32(image, 16, 1);
    std::memcpy(image.data() + kPageHeaderSize, nodes.data(), nodes.size());
    return image;
  }
};

class RecoverTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { mEngine = std::make_unique<EngineScope>(GetParam()); }
  void TearDown() override {
    for (auto* f : {&mDamaged, &mNew, &mTemp}) {
      if (*f && (*f)->IsOpen()) (*f)->Close();
      f->reset();
    }
    mEngine.reset();
  }

  // Builds the damaged file's intact form: hierarchies H0..H{tops-1}, each
  // with sub-hierarchies S0..S{subs-1} of `keys` entries.  Each page's
  // level and valued leaves are noted through the cache (pages of
  // encrypted files cannot be read raw).
  void Build(int tops, int subs, int keys, uint32_t valueSize,
             const char16_t* password = nullptr) {
    auto file = std::make_unique<HBFile>(PathOf(mDir.File("damaged.db")));
    HBEncryptionInfo info;
    if (password) {
      ASSERT_EQ(info.GenerateWithUserKeyAndType(password, kHBEncryptionAES256, 1).code, 0);
    }
    ASSERT_EQ(file->CreateOpen(nullptr, password ? &info : nullptr).code, 0);
    for (int t = 0; t < tops; ++t) {
      std::string top = "H" + std::to_string(t);
      HBPosition tp(file.get(), K(top));
      for (int s = 0; s < subs; ++s) {
        std::string sub = "S" + std::to_string(s);
        HBPosition sp;
        sp.SetAnchor(tp, K(sub));
        for (int k = 0; k < keys; ++k) {
          char name[16];
          std::snprintf(name, sizeof name, "k%05d", k);
          std::string path = top + "/" + sub + "/" + name;
          Bytes v = ValueFor(path, valueSize + uint32_t(k % 7));
          sp.Put(K(name), v.data(), uint32_t(v.size()));
          mModel[path] = v;
        }
      }
    }
    // Closing after writes moves pages out of the file's tail and cuts it,
    // so the pages are noted after a close and a reopen without writes.
    ASSERT_EQ(file->Close().code, 0);
    file = std::make_unique<HBFile>(PathOf(mDir.File("damaged.db")));
    ASSERT_EQ(file->Open(File::Permission(2)).code, 0);
    uint32_t blocks = 0;
    ASSERT_EQ(file->GetPagedEOF(blocks, kBlock).code, 0);
    mLevels.assign(blocks, 0);
    mLeaves.assign(blocks, {});
    for (uint32_t p = 1; p < blocks; ++p) {
      HFrame* f = mEngine->Cache().PinPage(0, file.get(), p, HCacheMgr::kPinFreePageOK, nullptr);
      ASSERT_NE(f, nullptr);
      mLevels[p] = f->GetPage()->mPhysLevel;
      if (f->GetPage()->IsDataPage()) mLeaves[p] = LeafPaths(*f->GetPage());
      mEngine->Cache().UnpinPage(0, f, false);
    }
    ASSERT_EQ(file->Close().code, 0);
    mBytes = ReadAll(mDir.File("damaged.db"));
    ASSERT_EQ(mBytes.size(), size_t(blocks) * kBlock);
  }

  // A fresh engine and folder state for the next case of a table.
  void Restart() {
    TearDown();
    std::remove(mDir.File("damaged.db").c_str());
    std::remove(mDir.File("new.db").c_str());
    SetUp();
    mModel.clear();
  }

  uint32_t Blocks() const { return uint32_t(mBytes.size() / kBlock); }
  std::vector<uint32_t> PagesAt(uint16_t level) const {
    std::vector<uint32_t> out;
    for (uint32_t p = 1; p < mLevels.size(); ++p)
      if (mLevels[p] == level) out.push_back(p);
    return out;
  }
  std::vector<uint32_t> IndexPages() const {
    std::vector<uint32_t> out;
    for (uint32_t p = 1; p < mLevels.size(); ++p)
      if (mLevels[p] >= 1 && mLevels[p] <= 16) out.push_back(p);
    return out;
  }
  // Removes the entries of an intact data page from the expectation.
  void LoseEntriesOf(uint32_t page) {
    for (const auto& path : mLeaves.at(page)) mModel.erase(path);
  }

  // Writes the damaged bytes, opens the three files and recovers.
  Error Recover(TaskHandler* handler = nullptr, testing::FaultHook* hook = nullptr) {
    WriteAll(mDir.File("damaged.db"), mBytes);
    mDamaged = std::make_unique<HBFile>(PathOf(mDir.File("damaged.db")));
    // The damaged root may not read as a page: open the way recovery
    // reads, leniently.
    mDamaged->SetRecoveryMark(true);
    EXPECT_EQ(mDamaged->Open(File::Permission(2)).code, 0);
    mDamaged->SetRecoveryMark(false);
    if (hook) mDamaged->SetIOHook(hook);
    mNew = std::make_unique<HBFile>(PathOf(mDir.File("new.db")));
    EXPECT_EQ(mNew->CreateOpen(nullptr, nullptr).code, 0);
    mTemp = std::make_unique<HBFile>();
    EXPECT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mEngine->TakeEvents();
    Error err = handler ? HPosInfo::RecoverFile(mDamaged.get(), mNew.get(), mTemp.get(), mStats,
                                                handler)
                        : HPosInfo::RecoverFile(mDamaged.get(), mNew.get(), mTemp.get(), mStats);
    EXPECT_FALSE(mDamaged->GetRecoveryMark());
    EXPECT_FALSE(mNew->GetRecoveryMark());
    return err;
  }

  // Every page of the new file passes the page checks of a whole-file
  // pass; index pages lead to their pages; every data page is indexed.
  void ExpectSoundNewFile() {
    HCacheMgr& cache = mEngine->Cache();
    ASSERT_EQ(mNew->Flush().code, 0);
    uint32_t blocks = 0;
    ASSERT_EQ(mNew->GetPagedEOF(blocks, kBlock).code, 0);
    auto collector = std::make_unique<HPage::HFirstLast>();
    std::vector<uint32_t> dataPages;
    for (uint32_t p = 1; p < blocks; ++p) {
      HFrame* f = cache.PinPage(0, mNew.get(), p, HCacheMgr::kPinFreePageOK, nullptr);
      ASSERT_NE(f, nullptr) << "page " << p;
      char text[256] = {0};
      EXPECT_TRUE(HPage::VerifyPage(f, collector.get(), text, sizeof text))
          << "page " << p << ": " << text;
      if (f->GetPage()->IsDataPage()) dataPages.push_back(p);
      bool index = !f->GetPage()->IsFree() && !f->GetPage()->IsDataPage();
      if (index) {
        EXPECT_TRUE(HPage::VerifyIndexPage(f, collector.get())) << "page " << p;
      }
      cache.UnpinPage(0, f, false);
    }
    for (uint32_t p : dataPages) {
      EXPECT_TRUE(collector->mIndexed.IsSet(p)) << "page " << p;
    }
    // One chain of data pages, from the one page without a predecessor.
    uint32_t page = 0, seen = 0, prev = 0;
    for (uint32_t p : dataPages) {
      HFrame* f = cache.PinPage(0, mNew.get(), p, 0, nullptr);
      ASSERT_NE(f, nullptr);
      if (f->GetPage()->mPrevPage == 0) {
        EXPECT_EQ(page, 0u) << "a second chain starts at " << p;
        page = p;
      }
      cache.UnpinPage(0, f, false);
    }
    while (page != 0 && seen <= dataPages.size()) {
      HFrame* f = cache.PinPage(0, mNew.get(), page, 0, nullptr);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->GetPage()->mPrevPage, prev);
      prev = page;
      page = f->GetPage()->mNextPage;
      cache.UnpinPage(0, f, false);
      ++seen;
    }
    EXPECT_EQ(seen, dataPages.size());
    mNewDataPages = uint32_t(dataPages.size());
  }

  void ExpectEntries() {
    EXPECT_EQ(AllEntries(mNew.get()), mModel);
    ASSERT_EQ(mNew->Close().code, 0);
    mNew = std::make_unique<HBFile>(PathOf(mDir.File("new.db")));
    ASSERT_EQ(mNew->Open(File::Permission(2)).code, 0);
    Entries after = AllEntries(mNew.get());
    EXPECT_EQ(after.size(), mModel.size());
    EXPECT_TRUE(after == mModel) << "the entries survive closing and reopening";
  }

  std::unique_ptr<EngineScope> mEngine;
  TempFolder mDir;
  Entries mModel;
  Bytes mBytes;
  std::vector<uint16_t> mLevels;
  std::vector<std::set<std::string>> mLeaves;
  std::unique_ptr<HBFile> mDamaged, mNew, mTemp;
  HRecoverStats mStats;
  uint32_t mNewDataPages = 0;
};

TEST_P(RecoverTest, GarbageIndexPagesAreRebuiltFromTheDataPages) {
  Build(4, 6, 300, 400);
  auto index = IndexPages();
  ASSERT_GE(index.size(), 3u) << "the tree needs an index of more than the root";
  std::mt19937 rng(7);
  for (uint32_t p : index)
    for (uint32_t i = 0; i < kBlock; ++i) mBytes[size_t(p) * kBlock + i] = uint8_t(rng());
  // Keep the garbage out of the data and free levels, so that every index
  // page is merely ignored.
  for (uint32_t p : index) {
    mBytes[size_t(p) * kBlock + 12] = 0;
    mBytes[size_t(p) * kBlock + 13] = 5;
  }
  const size_t data = PagesAt(0).size();
  ASSERT_EQ(Recover().code, 0);
  EXPECT_EQ(mStats.mPagesFound, data);
  EXPECT_EQ(mStats.mPagesRebuilt, data);
  EXPECT_EQ(mStats.mBadPages + mStats.mDuplicatePages + mStats.mUnpinnablePages, 0u);
  ExpectSoundNewFile();
  ExpectEntries();
}

TEST_P(RecoverTest, PagesFromAnywhereInTheTreeGetTheirMarkersRepaired) {
  // Every third data page lost: each remaining neighbour pair joins
  // different parts of the tree, at every depth.
  Build(3, 5, 250, 60);
  auto data = PagesAt(0);
  ASSERT_GE(data.size(), 12u);
  std::set<uint32_t> lost;
  for (size_t i = 0; i < data.size(); i += 3) {
    LoseEntriesOf(data[i]);
    lost.insert(data[i]);
    std::memset(mBytes.data() + size_t(data[i]) * kBlock, 0, 20);
  }
  ASSERT_EQ(Recover().code, 0);
  EXPECT_EQ(mStats.mZeroHeaderPages, lost.size());
  EXPECT_EQ(mStats.mPagesFound, data.size() - lost.size());
  EXPECT_EQ(mStats.mPagesRebuilt, mStats.mPagesFound);
  ExpectSoundNewFile();
  ExpectEntries();
}

// Two pages with the same first path: the newer copy wins whatever its
// page number, and the other is dropped as a duplicate.
TEST_P(RecoverTest, OfTwoPagesWithTheSameFirstPathTheNewerIsKept) {
  struct Case {
    const char* name;
    int copyDelta;  // the copy's modification count less the original's
  };
  for (const Case& c : {Case{"copy newer", 10}, Case{"copy older", -10},
                        Case{"same count: higher page number", 0}}) {
    SCOPED_TRACE(c.name);
    Restart();
    mStats = HRecoverStats();
    Build(2, 4, 500, 400);
    auto data = PagesAt(0);
    auto index = IndexPages();
    ASSERT_GE(data.size(), 3u);
    ASSERT_GE(index.size(), 2u);
    // The copy goes over a non-root index page, so it has the higher page
    // number only sometimes; the modification count decides.
    uint32_t original = data[1];
    uint32_t copy = index.back() != 1 ? index.back() : index.front();
    ASSERT_NE(copy, 1u);
    std::memcpy(mBytes.data() + size_t(copy) * kBlock, mBytes.data() + size_t(original) * kBlock,
                kBlock);
    // The copy carries a changed value in its first valued leaf.
    auto parsed = ParsePage(mBytes, copy);
    ASSERT_TRUE(parsed);
    HSlotPos leaf = parsed->FirstLeaf();
    while (!leaf.IsNone() && !parsed->HasData(parsed->Slot(leaf))) leaf = parsed->FindNextLeaf(leaf);
    ASSERT_FALSE(leaf.IsNone());
    const HPage::HSlot& slot = parsed->Slot(leaf);
    size_t lastValueByte = size_t(copy) * kBlock + kPageHeaderSize + slot.mOffset +
                           parsed->GetBufferSize(slot) - 1;
    mBytes[lastValueByte] ^= 0x5A;
    uint8_t key[256];
    parsed->FullPath(leaf, key);
    std::string changedPath = PathText(key);
    uint64_t base = 1000000;
    SetModCount(mBytes, original, base);
    SetModCount(mBytes, copy, base + c.copyDelta);
    const bool copyKept = c.copyDelta > 0 || (c.copyDelta == 0 && copy > original);
    if (copyKept) mModel[changedPath].back() ^= 0x5A;
    // The other index pages are garbage.
    for (uint32_t p : index)
      if (p != copy) std::memset(mBytes.data() + size_t(p) * kBlock + 20, 0xEE, kBlock - 20);

    ASSERT_EQ(Recover().code, 0);
    EXPECT_EQ(mStats.mPagesFound, data.size() + 1);
    EXPECT_EQ(mStats.mDuplicatePages, 1u);
    EXPECT_EQ(mStats.mPagesRebuilt, data.size());
    bool reported = false;
    for (auto& [code, value] : mEngine->TakeEvents())
      if (code == 85) reported = value == (copyKept ? original : copy);
    EXPECT_TRUE(reported) << "event 85 names the dropped page";
    ExpectSoundNewFile();
    ExpectEntries();
  }
}

// A small hand-made case with one page of every kind; every count and
// every event is exact.
TEST_P(RecoverTest, CountsAndEventsAreExact) {
  Build(1, 2, 60, 80);
  auto data = PagesAt(0);
  ASSERT_GE(data.size(), 4u);
  const uint32_t blocks = Blocks();
  const uint32_t freeBefore = uint32_t(PagesAt(kFreePageLevel).size());
  // Extra pages at the end of the file.
  mBytes.resize(mBytes.size() + 5 * kBlock, 0);
  const uint32_t freePage = blocks, copyPage = blocks + 1, badMatrix = blocks + 2,
                 badLevel = blocks + 3, unreadable = blocks + 4;
  auto at = [&](uint32_t p) { return mBytes.data() + size_t(p) * kBlock; };
  at(freePage)[12] = 0xFF;
  at(freePage)[13] = 0xFF;
  std::memcpy(at(copyPage), at(data[0]), kBlock);
  SetModCount(mBytes, copyPage, 0xFFFFFFF0ull);
  // Level 0, linked, but its top list ends before its bytes do.
  SetBE32(mBytes, size_t(badMatrix) * kBlock + 4, 7);
  const uint8_t nodes[] = {kBeginHFlag, 0x00, 'a', kEndHFlag, 0x00, 'b'};
  std::memcpy(at(badMatrix) + 20, nodes, sizeof nodes);
  uint16_t freeSpace = uint16_t(kPlainDataSize - sizeof nodes);
  at(badMatrix)[14] = uint8_t(freeSpace >> 8);
  at(badMatrix)[15] = uint8_t(freeSpace);
  at(badLevel)[12] = 0x00;
  at(badLevel)[13] = 77;
  std::memcpy(at(unreadable), at(data[1]), kBlock);
  // One intact page loses its header.
  const uint32_t zeroed = data[2];
  LoseEntriesOf(zeroed);
  std::memset(at(zeroed), 0, 20);

  testing::FaultHook hook;
  hook.readMode = testing::FaultHook::kFail;
  hook.readFrom = int64_t(unreadable) * kBlock;
  hook.readTo = hook.readFrom + kBlock;
  gDebugger.SetOutputMode(Debug::kStdout);
  gDebugger.SetSynchronous(true);
  gDebugger.AddBit(27);
  ::testing::internal::CaptureStdout();
  Error err = Recover(nullptr, &hook);
  std::string log = ::testing::internal::GetCapturedStdout();
  gDebugger.RemoveBit(27);
  gDebugger.SetSynchronous(false);
  gDebugger.SetOutputMode(Debug::kNoConsole);
  ASSERT_EQ(err.code, 0);
  mDamaged->SetIOHook(nullptr);

  const uint32_t found = uint32_t(data.size()) - 1 + 1;  // less the zeroed, plus the copy
  EXPECT_EQ(mStats.mBadPages, 2u);
  EXPECT_EQ(mStats.mZeroHeaderPages, 1u);
  EXPECT_EQ(mStats.mDuplicatePages, 1u);
  EXPECT_EQ(mStats.mUnpinnablePages, 1u);
  EXPECT_EQ(mStats.mFreePages, freeBefore + 1);
  EXPECT_EQ(mStats.mPagesFound, found);
  EXPECT_EQ(mStats.mPagesRebuilt, found - 1);

  std::multimap<int32_t, uint32_t> events;
  for (auto& [code, value] : mEngine->TakeEvents()) events.emplace(code, value);
  auto one = [&](int32_t code, uint32_t value) {
    auto range = events.equal_range(code);
    std::vector<uint32_t> values;
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    EXPECT_EQ(values, std::vector<uint32_t>{value}) << "event " << code;
  };
  one(81, zeroed);
  one(83, unreadable);
  one(84, found);
  one(85, data[0]);
  one(86, found - 1);
  const std::string lines[] = {
      "Recover(1): Page " + std::to_string(zeroed) + " has invalid all zero header\n",
      "Recover(1): Page " + std::to_string(unreadable) + " could not be pinned\n",
      "Recover(1): Free page " + std::to_string(freePage) + "\n",
      "Recover(1): Bad slot matrix in page " + std::to_string(badMatrix) + "\n",
      "Recover(1): Scan complete, found " + std::to_string(found) + " pages to process\n",
      "Recover(2): Page " + std::to_string(data[0]) + " contains duplicate data, dropping it\n",
      "Recover(2): Rebuild processed " + std::to_string(found - 1) +
          " pages, completing end of file\n",
  };
  for (const auto& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
  auto bad = events.equal_range(82);
  std::set<uint32_t> badPages;
  for (auto it = bad.first; it != bad.second; ++it) badPages.insert(it->second);
  EXPECT_EQ(badPages, (std::set<uint32_t>{badMatrix, badLevel}));
  ExpectSoundNewFile();
  ExpectEntries();
}

// Pages filled to the last byte cannot take the markers their new
// neighbourhood needs: the markers go onto pages of their own, before the
// first page, between pages and after the last.
TEST_P(RecoverTest, FullPagesTakeTheirMarkersOnPagesOfTheirOwn) {
  for (bool openEnds : {false, true}) {
    SCOPED_TRACE(openEnds ? "first and last page open" : "inner boundaries");
    Restart();
    mStats = HRecoverStats();
    Build(0, 0, 0, 0);
    ASSERT_EQ(Blocks(), 3u);
    // Page 2: A/x/a.. (its lists opened here unless openEnds), full.
    RawPage first;
    if (!openEnds) first.Begin();
    first.Parent('A');
    if (!openEnds) first.Begin();
    first.Parent('x');
    if (!openEnds) first.Begin();
    first.Fill(uint32_t(kPlainDataSize - first.nodes.size()), "A/x", mModel);
    // Page 3: A/y/<BH> a.. continuing A's list, full: x's list must be
    // closed on a page of its own.
    RawPage second;
    second.Parent('A');
    second.Parent('y');
    second.Begin();
    second.Fill(uint32_t(kPlainDataSize - second.nodes.size()), "A/y", mModel);
    // Page 4: B/z/r, one byte free: A's and y's lists are closed on a page
    // of their own, and B's and z's opened on another.
    RawPage third;
    third.Parent('B');
    third.Parent('z');
    if (openEnds) {
      third.Fill(uint32_t(kPlainDataSize - third.nodes.size()), "B/z", mModel);
    } else {
      third.Fill(uint32_t(kPlainDataSize - third.nodes.size() - 3 - 1), "B/z", mModel);
      third.End();
      third.End();
      third.End();
    }
    Bytes p2 = first.Image(0, 3), p3 = second.Image(2, 4), p4 = third.Image(3, 0);
    std::memcpy(mBytes.data() + 2 * kBlock, p2.data(), kBlock);
    mBytes.insert(mBytes.end(), p3.begin(), p3.end());
    mBytes.insert(mBytes.end(), p4.begin(), p4.end());
    ASSERT_EQ(Recover().code, 0);
    EXPECT_EQ(mStats.mPagesFound, 3u);
    EXPECT_EQ(mStats.mPagesRebuilt, 3u);
    EXPECT_EQ(mStats.mBadPages + mStats.mZeroHeaderPages, 0u);
    ExpectSoundNewFile();
    EXPECT_EQ(mNewDataPages, openEnds ? 8u : 6u) << "pages of markers";
    ExpectEntries();
  }
}

// In an encrypted file a damaged page fails its check and cannot be
// pinned: it is counted and skipped, and the rest is recovered into a
// plain file, whose pages hold more bytes.
TEST_P(RecoverTest, EncryptedPagesThatFailTheirCheckAreCountedAndSkipped) {
  testing::PasswordScope passwords(u"recover me");
  Build(4, 6, 300, 400, u"recover me");
  auto index = IndexPages();
  auto data = PagesAt(0);
  ASSERT_GE(index.size(), 2u);
  ASSERT_GE(data.size(), 10u);
  std::vector<uint32_t> damaged;
  for (uint32_t p : index)
    if (p != 1) damaged.push_back(p);
  damaged.push_back(data[data.size() / 2]);
  LoseEntriesOf(data[data.size() / 2]);
  for (uint32_t p : damaged) mBytes[size_t(p) * kBlock + 100] ^= 0x01;
  ASSERT_EQ(Recover().code, 0);
  EXPECT_EQ(mStats.mUnpinnablePages, damaged.size());
  EXPECT_EQ(mStats.mPagesFound, data.size() - 1);
  EXPECT_EQ(mStats.mPagesRebuilt, data.size() - 1);
  int unpinnableEvents = 0;
  for (auto& [code, value] : mEngine->TakeEvents()) unpinnableEvents += code == 83;
  EXPECT_EQ(unpinnableEvents, int(damaged.size()));
  ExpectSoundNewFile();
  ExpectEntries();
}

// Random damage inside the data pages of a real file: whatever the
// recovery keeps forms a sound file, and nothing crashes.
TEST_P(RecoverTest, RandomDamageToDataPagesLeavesASoundFile) {
  Build(2, 4, 150, 60);
  const Bytes intact = mBytes;
  const auto data = PagesAt(0);
  ASSERT_GE(data.size(), 8u);
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    Restart();
    mStats = HRecoverStats();
    mBytes = intact;
    std::mt19937 rng(seed);
    // Headers and the first nodes, where a page's structure lies.
    for (int i = 0; i < 60; ++i) {
      uint32_t p = data[rng() % data.size()];
      mBytes[size_t(p) * kBlock + rng() % 240] ^= uint8_t(1u << (rng() % 8));
    }
    ASSERT_EQ(Recover().code, 0);
    EXPECT_EQ(mStats.mPagesRebuilt + mStats.mDuplicatePages, mStats.mPagesFound);
    ExpectSoundNewFile();
    (void)AllEntries(mNew.get());
  }
}

TEST_P(RecoverTest, RandomBytesGiveACleanResult) {
  Build(1, 2, 40, 50);
  std::mt19937 rng(99);
  // Everything after the header page is noise, and then some.
  mBytes.resize(mBytes.size() + 30 * kBlock);
  for (size_t i = kBlock; i < mBytes.size(); ++i) mBytes[i] = uint8_t(rng());
  // Some noise pages claim to be data pages.
  for (uint32_t p = 1; p < Blocks(); p += 3) {
    mBytes[size_t(p) * kBlock + 12] = 0;
    mBytes[size_t(p) * kBlock + 13] = 0;
  }
  mModel.clear();
  ASSERT_EQ(Recover().code, 0);
  EXPECT_EQ(mStats.mPagesRebuilt, mStats.mPagesFound - mStats.mDuplicatePages);
  EXPECT_GT(mStats.mBadPages, 0u);
  // Whatever was kept forms a sound file.
  ExpectSoundNewFile();
  (void)AllEntries(mNew.get());
}

TEST_P(RecoverTest, AnEmptyFileKeepsItsEmptyRootHierarchy) {
  Build(0, 0, 0, 0);
  ASSERT_EQ(Recover().code, 0);
  EXPECT_EQ(mStats.mPagesFound, 1u);
  EXPECT_EQ(mStats.mPagesRebuilt, 1u);
  ExpectSoundNewFile();
  ExpectEntries();
  HBPosition root(mNew.get());
  HBPosition p(mNew.get(), K("x"));
  uint8_t v = 5;
  p.Put(K("y"), &v, 1);
  EXPECT_EQ(AllEntries(mNew.get()).size(), 1u) << "the recovered file takes new entries";
}

TEST_P(RecoverTest, StoppingEitherTaskEndsWithError1) {
  for (int32_t type : {171, 172}) {
    SCOPED_TRACE(type);
    Restart();
    mStats = HRecoverStats();
    Build(1, 3, 150, 60);
    RecoverStoppingHandler handler(type, 3);
    EXPECT_EQ(Recover(&handler).code, 1);
    if (type == 171) {
      EXPECT_EQ(mStats.mPagesFound, 0u) << "the scan did not complete";
    } else {
      EXPECT_GT(mStats.mPagesRebuilt, 0u);
      EXPECT_LT(mStats.mPagesRebuilt, mStats.mPagesFound);
    }
  }
}

TEST(ConvertKeyPath, RewritesTheFirstMarker) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {{0x02, 0x00, 0x01}, {0x04, 0x01, 0x00, 0x01, 0x00}},
      {{0x04, 0x01, 'a', 0x00, 0xFF}, {0x06, 0x01, 'a', 0x01, 0xFF, 0x01, 0xFF}},
      // Another marker byte keeps the byte that stood fourth.
      {{0x05, 0x00, 0x07, 0x01, 'z', 0x02}, {0x07, 0x01, 0x07, 0x01, 'z', 0x02}},
      // No empty sub-key: unchanged.
      {{0x03, 0x02, 'a', 'b'}, {0x03, 0x02, 'a', 'b'}},
      {{0x00}, {0x00}},
  };
  for (const Case& c : cases) {
    uint8_t key[256] = {0};
    std::memcpy(key, c.in.data(), c.in.size());
    HPosInfo::ConvertKeyPath(key);
    EXPECT_EQ(Bytes(key, key + c.out.size()), c.out);
  }
  // Too long to grow: unchanged.
  uint8_t key[256] = {0};
  key[0] = 254;
  key[1] = 0;
  key[2] = 1;
  HPosInfo::ConvertKeyPath(key);
  EXPECT_EQ(key[0], 254);
  EXPECT_EQ(key[1], 0);
  // A damaged walk that runs off the key never reads past the buffer.
  uint8_t runaway[256];
  std::memset(runaway, 0xFE, sizeof runaway);
  runaway[0] = 253;
  HPosInfo::ConvertKeyPath(runaway);
  EXPECT_EQ(runaway[0], 253);
}

// Files left by a process killed in the middle of a flush: their pages
// link into cycles, index entries lead back up the tree and chunk chains
// run through pages of other data.  Recovery must end on them in a number
// of steps bounded by the file's size, with the engine's event queue
// attached, and give a file that verifies.
class RecoverCrashFileTest : public ::testing::TestWithParam<bool> {
 protected:
  struct Fixture {
    const char* name;
    const char16_t* password;
  };

  // Counts progress calls of both passes; a runaway pass is stopped at a
  // bound derived from the page count instead of running on.
  class BoundedHandler : public TaskHandler {
   public:
    explicit BoundedHandler(uint64_t bound) : mBound(bound) {}
    bool Continue(Task& task) override {
      if (++mCalls > mBound) return false;
      return TaskHandler::Continue(task);
    }
    uint64_t mCalls = 0;

   private:
    uint64_t mBound;
  };

  void RecoverFixture(const Fixture& fixture) {
    SCOPED_TRACE(fixture.name);
    EngineScope engine(GetParam());
    std::unique_ptr<testing::PasswordScope> passwords;
    if (fixture.password) passwords = std::make_unique<testing::PasswordScope>(fixture.password);
    TempFolder dir;
    const Bytes bytes = ReadAll(std::string(CorvaneTest::SourceDir()) +
                                "/storage/Keyed/testdata/" + fixture.name);
    ASSERT_GT(bytes.size(), 100u * kBlock);
    WriteAll(dir.File("damaged.db"), bytes);
    const uint32_t blocks = uint32_t(bytes.size() / kBlock);

    HBFile damaged(PathOf(dir.File("damaged.db")));
    damaged.SetOpeningFlags(HBFile::kOpenAssumeClean);
    damaged.SetRecoveryMark(true);
    ASSERT_EQ(damaged.Open(File::Permission(2)).code, 0);
    damaged.SetRecoveryMark(false);
    HBFile created(PathOf(dir.File("new.db")));
    ASSERT_EQ(created.CreateOpen(nullptr, nullptr).code, 0);
    HBFile temp;
    ASSERT_EQ(temp.CreateOpen(nullptr, nullptr).code, 0);

    // Each pass reports progress once per page of the damaged file at most.
    BoundedHandler handler(2u * blocks + 16);
    HRecoverStats stats;
    EXPECT_EQ(HPosInfo::RecoverFile(&damaged, &created, &temp, stats, &handler).code, 0);
    EXPECT_LE(handler.mCalls, 2u * blocks + 16);
    EXPECT_GT(stats.mPagesFound, 0u);
    EXPECT_EQ(stats.mPagesRebuilt + stats.mDuplicatePages, stats.mPagesFound);
    // The event queue holds a bounded number of findings.
    EXPECT_LE(engine.TakeEvents().size(), size_t(4) * blocks);

    Entries recovered = AllEntries(&created);
    EXPECT_GT(recovered.size(), 0u);
    EXPECT_EQ(created.Verify(true).code, 0);
    ASSERT_EQ(created.Close().code, 0);
    temp.Close();
    damaged.Close();

    // Reopened, it verifies and holds the same entries.
    HBFile reopened(PathOf(dir.File("new.db")));
    reopened.SetOpeningFlags(HBFile::kOpenVerifyAlways);
    ASSERT_EQ(reopened.Open(File::Permission(2)).code, 0);
    EXPECT_TRUE(AllEntries(&reopened) == recovered);
    ASSERT_EQ(reopened.Close().code, 0);
  }
};

TEST_P(RecoverCrashFileTest, PlainFileRecoversAndVerifies) {
  RecoverFixture({"crash-plain.db", nullptr});
}

TEST_P(RecoverCrashFileTest, EncryptedFileRecoversAndVerifies) {
  RecoverFixture({"crash-encrypted.db", u"hidden crash password"});
}

INSTANTIATE_TEST_SUITE_P(Threading, RecoverCrashFileTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Multithreaded" : "SingleThreaded";
                         });

INSTANTIATE_TEST_SUITE_P(Threading, RecoverTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Multithreaded" : "SingleThreaded";
                         });

}  // namespace
}  // namespace HPosInfoRecover_test
}  // namespace Velmar

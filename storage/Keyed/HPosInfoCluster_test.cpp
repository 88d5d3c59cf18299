// Page swapping, detaching the free list, clustering and compression:
// every pass must keep the tree sound (levels linked both ways, every index
// entry naming a page of the level below, every page either in the tree or
// free) and every entry readable, in plain and encrypted files, also after
// close and reopen.
#include "storage/Keyed/HPosInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HPosInfoCluster_test {
namespace {

using testing::K;
using testing::VecProxy;

using testing::EngineScope;
using testing::PathOf;
using testing::TempFolder;
using Bytes = std::vector<uint8_t>;

const char16_t kPassword[] = u"cluster pass";

Bytes ClusterValue(uint32_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return b;
}

HCacheMgr& Cache() { return *HBEngine::sEngine->GetCacheMgr(); }

uint32_t ChildOf(const HPage* page, HSlotPos pos) {
  const HPage::HSlot& slot = page->Slot(pos);
  if (!slot.HasNode() || page->GetDataSize(slot) != 4) return 0;
  uint32_t size = page->GetBufferSize(slot);
  if (size < 5) return 0;
  const uint8_t* b = page->GetDataArea() + slot.mOffset + size - 4;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

struct PageInfo {
  uint16_t level = 0;
  uint32_t prev = 0;
  uint32_t next = 0;
  std::vector<uint32_t> children;
};

PageInfo ReadPage(HBFile* file, uint32_t num) {
  PageInfo info;
  HFrame* f = Cache().PinPage(1, file, num, HCacheMgr::kPinFreePageOK, nullptr);
  if (!f) {
    ADD_FAILURE() << "page " << num << " cannot be pinned";
    return info;
  }
  HPage* p = f->GetPage();
  info.level = p->mPhysLevel;
  info.prev = p->mPrevPage;
  info.next = p->mNextPage;
  if (!p->IsFree() && p->mPhysLevel > 0) {
    for (HSlotPos s = p->FirstLeaf(); s.mLevel != 0xFFFF && s.mLevel != 0; s = p->FindNextLeaf(s))
      info.children.push_back(ChildOf(p, s));
  }
  if (!p->IsFree()) {
    EXPECT_TRUE(HPage::VerifyPage(f, nullptr)) << "page " << num;
  }
  Cache().UnpinPage(1, f, false);
  return info;
}

// The tree, level by level from the top (root excluded), each level in
// link order.  Fails the test when the tree is not sound.
struct Tree {
  uint16_t rootLevel = 0;
  uint32_t last = 0;
  std::vector<std::vector<uint32_t>> levels;  // levels[0] = rootLevel - 1
  uint32_t UsedPages() const {
    uint32_t n = 1;
    for (auto& l : levels) n += uint32_t(l.size());
    return n;
  }
};

Tree WalkTree(HBFile* file) {
  Tree t;
  PageInfo root = ReadPage(file, 1);
  t.rootLevel = root.level;
  t.last = root.next;
  EXPECT_EQ(root.prev, 0u);
  EXPECT_GE(root.level, 1u);
  std::set<uint32_t> seen = {1};
  std::vector<uint32_t> parents = {1};
  std::vector<uint32_t> expectedChildren = root.children;
  for (int level = int(root.level) - 1; level >= 0; --level) {
    std::vector<uint32_t> pages;
    std::vector<uint32_t> nextChildren;
    uint32_t prev = 0;
    uint32_t g = expectedChildren.empty() ? 0 : expectedChildren.front();
    while (g != 0) {
      EXPECT_TRUE(g >= 2 && g <= t.last) << "page " << g << " outside the file";
      if (g < 2 || g > t.last || !seen.insert(g).second) {
        ADD_FAILURE() << "page " << g << " reached twice or out of range";
        return t;
      }
      PageInfo info = ReadPage(file, g);
      EXPECT_EQ(info.level, level) << "page " << g;
      EXPECT_EQ(info.prev, prev) << "page " << g;
      nextChildren.insert(nextChildren.end(), info.children.begin(), info.children.end());
      pages.push_back(g);
      prev = g;
      g = info.next;
    }
    EXPECT_EQ(pages, expectedChildren) << "index entries of level " << level + 1
                                       << " name the pages of level " << level << " in order";
    t.levels.push_back(pages);
    expectedChildren = nextChildren;
  }
  EXPECT_TRUE(expectedChildren.empty());
  for (uint32_t p = 2; p <= t.last; ++p) {
    if (seen.count(p)) {
      EXPECT_FALSE(file->IsFreePage(p)) << "page " << p << " is in the tree and on the free list";
    } else {
      EXPECT_TRUE(file->IsFreePage(p)) << "page " << p << " is neither in the tree nor free";
      EXPECT_EQ(ReadPage(file, p).level, kFreePageLevel) << "page " << p;
    }
  }
  return t;
}

uint64_t FileSize(HBFile* file) {
  uint32_t pages = 0;
  EXPECT_EQ(file->GetPagedEOF(pages, 4096).code, 0);
  return uint64_t(pages) * 4096;
}

// A file with a model of its entries under the hierarchy "T".
// Parameters: encrypted file, multithreaded engine.
class ClusterTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  ClusterTest() : mEngine(std::get<1>(GetParam())) {}
  bool Encrypted() const { return std::get<0>(GetParam()); }

  void Create(const std::string& name = "c.db") {
    mFile = std::make_unique<HBFile>(PathOf(mFolder.File(name)));
    if (Encrypted()) {
      HBEncryptionInfo info;
      ASSERT_EQ(info.GenerateWithUserKeyAndType(kPassword, kHBEncryptionAES256, 1).code, 0);
      ASSERT_EQ(mFile->CreateOpen(nullptr, &info).code, 0);
    } else {
      ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    }
  }
  void Reopen(int permission = 2, const std::string& name = "c.db") {
    if (mFile->IsOpen()) {
      ASSERT_EQ(mFile->Close().code, 0);
    }
    mFile = std::make_unique<HBFile>(PathOf(mFolder.File(name)));
    ASSERT_EQ(mFile->Open(File::Permission(permission)).code, 0);
  }

  // `count` entries; keys in random order when `shuffled`.
  void Fill(uint32_t count, uint32_t size, bool shuffled, uint32_t seed = 1) {
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    HBPosition top(mFile.get(), K("T"));
    for (uint32_t i : order) {
      char name[16];
      std::snprintf(name, sizeof name, "k%06u", i);
      Bytes v = ClusterValue(size, i + seed);
      top.Put(K(name), v.data(), size);
      mModel[name] = v;
    }
  }
  // Deletes the entries (in key order, counted from 0) that `drop` picks.
  template <typename Pred>
  void DeleteWhere(Pred drop) {
    HBPosition top(mFile.get(), K("T"));
    uint32_t i = 0;
    for (auto it = mModel.begin(); it != mModel.end(); ++i) {
      if (drop(i)) {
        ASSERT_TRUE(top.Delete(K(it->first))) << it->first;
        it = mModel.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Every entry reads back, in order, and nothing else is there.
  void ExpectContent(const std::string& where) {
    HBPosition top(mFile.get(), K("T"));
    top.GetBegin();
    HBKey<255> key;
    auto it = mModel.begin();
    for (uint32_t kind; (kind = top.GetNext(key)) != 0; ++it) {
      ASSERT_NE(it, mModel.end()) << where << ": extra entry";
      ASSERT_TRUE(key == K(it->first)) << where << ": order at " << it->first;
      VecProxy v;
      HBPosition reader(top);
      reader.Get(key, v, false);
      ASSERT_EQ(v.Get(), it->second) << where << ": value of " << it->first;
    }
    ASSERT_EQ(it, mModel.end()) << where << ": missing " << it->first;
  }
  uint32_t FreeCount() { return mFile->GetFreePageCount(); }

  TempFolder mFolder;
  EngineScope mEngine;
  testing::PasswordScope mPasswords{kPassword};
  std::unique_ptr<HBFile> mFile;
  std::map<std::string, Bytes> mModel;
};

// ---- Detaching the free list -------------------------------------------------

TEST_P(ClusterTest, RemoveFreeBlocksCutsTheFileToItsUsedPages) {
  Create();
  Fill(4000, 100, true);
  DeleteWhere([](uint32_t i) { return i % 2 == 0; });
  Tree before = WalkTree(mFile.get());
  ASSERT_GT(FreeCount(), 10u) << "the deletions freed pages";
  const uint32_t used = before.last - FreeCount();
  ASSERT_EQ(used, before.UsedPages());
  // A position held on an entry whose page moves finds it again.
  auto held = std::next(mModel.begin(), mModel.size() - 3);
  HBPosition top(mFile.get(), K("T"));
  ASSERT_NE(top.Get(K(held->first)), 0u);

  ASSERT_EQ(mFile->RemoveFreeBlocks().code, 0);
  EXPECT_EQ(FreeCount(), 0u);
  HBKey<255> key;
  ASSERT_NE(top.GetNext(key), 0u);
  EXPECT_TRUE(key == K(std::next(held)->first)) << "the held position steps on";
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(used + 1) * 4096) << "used pages plus the header";
  Tree after = WalkTree(mFile.get());
  EXPECT_EQ(after.last, used);
  ExpectContent("after detaching");

  top.Disassociate();
  Reopen();
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(used + 1) * 4096);
  WalkTree(mFile.get());
  ExpectContent("after reopening");
  // The file grows again from its new end.
  Fill(600, 100, false, 99);
  WalkTree(mFile.get());
  ExpectContent("after growing again");
  // Closing after deletions frees the unused pages by itself.
  DeleteWhere([](uint32_t i) { return i % 3 != 0; });
  ASSERT_GT(FreeCount(), 0u);
  const uint32_t usedNow = WalkTree(mFile.get()).UsedPages();
  Reopen();
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(usedNow + 1) * 4096);
  WalkTree(mFile.get());
  ExpectContent("after closing");
}

TEST_P(ClusterTest, UncleanFileRebuildsItsFreeListAndShrinksAtClose) {
  // A copy taken while the file is open for changes (marker cleared, pages
  // flushed) stands for a file whose process died: its free list is
  // rebuilt from the pages, and closing it cuts the file.
  Create();
  Fill(3000, 100, true, 21);
  DeleteWhere([](uint32_t i) { return i % 4 != 0; });
  ASSERT_GT(FreeCount(), 8u);
  const uint32_t used = WalkTree(mFile.get()).UsedPages();
  ASSERT_EQ(mFile->Flush().code, 0);
  std::filesystem::copy_file(mFolder.File("c.db"), mFolder.File("crash.db"));
  ASSERT_EQ(testing::ReadAll(mFolder.File("crash.db"))[HBFile::kMarkerOffset], 0);
  Reopen(2, "crash.db");
  mFile->ScanForFreeList();
  EXPECT_GT(FreeCount(), 8u) << "free pages found again";
  WalkTree(mFile.get());
  ExpectContent("unclean file");
  Reopen(2, "crash.db");
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(used + 1) * 4096);
  WalkTree(mFile.get());
  ExpectContent("after closing the unclean file");
}

TEST_P(ClusterTest, DetachMovesTheLastPageIntoTheLowestHole) {
  // Five data pages 2 to 6 under the root, then pages 3 and 5 taken out
  // of the tree: page 6 must move into page 3 and the file end at page 4.
  Create();
  HBPosition top(mFile.get(), K("T"));
  for (uint32_t i = 0; ReadPage(mFile.get(), 1).children.size() < 5; ++i) {
    ASSERT_LT(i, 1000u);
    Bytes v = ClusterValue(600, i);
    char name[16];
    std::snprintf(name, sizeof name, "k%06u", i);
    top.Put(K(name), v.data(), 600);
  }
  ASSERT_EQ(mFile->RemoveFreeBlocks().code, 0);
  Tree full = WalkTree(mFile.get());
  ASSERT_EQ(full.rootLevel, 1);
  ASSERT_EQ(full.last, 6u);
  {
    mFile->WriterGrab(false);
    HPosInfo cursor;
    cursor.GetCursor()->mFile = mFile.get();
    ASSERT_TRUE(cursor.DeletePage(3));
    ASSERT_TRUE(cursor.DeletePage(5));
    mFile->WriterRelease(false);
  }
  ASSERT_TRUE(mFile->IsFreePage(3) && mFile->IsFreePage(5));
  ASSERT_EQ(FreeCount(), 2u);
  // What remains readable now is the model.
  {
    HBPosition walk(mFile.get(), K("T"));
    walk.GetBegin();
    HBKey<255> key;
    while (walk.GetNext(key) != 0) {
      VecProxy v;
      HBPosition reader(walk);
      reader.Get(key, v, false);
      mModel[std::string(reinterpret_cast<const char*>(key.GetBytes()) + 2, key.GetLength() - 1)] =
          v.Get();
    }
  }
  ASSERT_GT(mModel.size(), 0u);
  std::vector<uint32_t> expected = WalkTree(mFile.get()).levels[0];
  ASSERT_EQ(expected.size(), 3u);
  std::replace(expected.begin(), expected.end(), 6u, 3u);

  ASSERT_EQ(mFile->RemoveFreeBlocks().code, 0);
  Tree after = WalkTree(mFile.get());
  EXPECT_EQ(after.last, 4u);
  EXPECT_EQ(after.levels[0], expected);
  EXPECT_EQ(FileSize(mFile.get()), 5u * 4096);
  ExpectContent("after detaching");
}

// ---- Clustering --------------------------------------------------------------

TEST_P(ClusterTest, ClusterLaysPagesOutInTreeOrder) {
  // More pages than the cache holds, so pages are written and read back
  // while they move.
  Create();
  Fill(30000, 120, true, 7);
  DeleteWhere([](uint32_t i) { return i % 3 == 0; });
  Tree before = WalkTree(mFile.get());
  ASSERT_GE(before.rootLevel, 2u) << "an index of three levels";
  ASSERT_GT(before.UsedPages(), Cache().GetCachePages());
  const uint32_t used = before.UsedPages();

  ASSERT_EQ(mFile->Cluster().code, 0);
  Tree after = WalkTree(mFile.get());
  EXPECT_EQ(after.last, used);
  uint32_t expected = 2;
  for (auto& level : after.levels) {
    for (uint32_t page : level) EXPECT_EQ(page, expected++) << "tree order";
  }
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(used + 1) * 4096);
  ExpectContent("after clustering");

  // Clustering a file in tree order moves nothing.
  ASSERT_EQ(mFile->Flush().code, 0);
  std::string native = mFolder.File("c.db");
  Bytes laidOut = testing::ReadAll(native);
  ASSERT_EQ(mFile->Cluster().code, 0);
  ASSERT_EQ(mFile->Flush().code, 0);
  Bytes again = testing::ReadAll(native);
  ASSERT_EQ(again.size(), laidOut.size());
  EXPECT_TRUE(std::equal(again.begin() + 4096, again.end(), laidOut.begin() + 4096))
      << "pages unchanged";

  Reopen();
  WalkTree(mFile.get());
  ExpectContent("after reopening");
}

// ---- Compressing -------------------------------------------------------------

TEST_P(ClusterTest, CompressMergesSparsePagesAndKeepsContent) {
  Create();
  Fill(6000, 60, true, 3);
  // Keep one entry in five, spread over every page: pages stay above the
  // merge threshold one by one but two neighbours fit into one.
  DeleteWhere([](uint32_t i) { return i % 5 != 0; });
  Tree before = WalkTree(mFile.get());
  ASSERT_EQ(mFile->RemoveFreeBlocks().code, 0);
  before = WalkTree(mFile.get());

  uint32_t freed = 0;
  ASSERT_EQ(mFile->MergeBlocks(freed).code, 0);
  EXPECT_GT(freed, 0u);
  Tree after = WalkTree(mFile.get());
  EXPECT_LE(after.UsedPages() + freed, before.UsedPages() + 1)
      << "every page merged away leaves the file";
  EXPECT_LT(after.last, before.last);
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(after.last + 1) * 4096);
  EXPECT_EQ(FreeCount(), 0u);
  ExpectContent("after compressing");
  Reopen();
  WalkTree(mFile.get());
  ExpectContent("after reopening");
}

TEST_P(ClusterTest, CompressOfASingleDataPageFreesNothing) {
  Create();
  Fill(5, 10, false);
  uint32_t freed = 99;
  ASSERT_EQ(mFile->MergeBlocks(freed).code, 0);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(WalkTree(mFile.get()).last, 2u);
  ExpectContent("single page");
}

INSTANTIATE_TEST_SUITE_P(Files, ClusterTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Encrypted" : "Plain") +
                                  (std::get<1>(info.param) ? "Multithreaded" : "SingleThreaded");
                         });

// ---- Swapping pages and failures ----------------------------------------------

class SwapTest : public ClusterTest {
 protected:
  // Swaps under the write lock, as the access method calls it.
  bool Swap(uint32_t a, uint32_t b) {
    mFile->WriterGrab(false);
    HPosInfo cursor;
    cursor.GetCursor()->mFile = mFile.get();
    bool ok = cursor.SwapPages(a, b);
    mFile->WriterRelease(false);
    return ok;
  }
  Error Layout(HClusterKind kind, Task* task) {
    mFile->WriterGrab(false);
    Error err;
    {
      HPosInfo cursor;
      cursor.GetCursor()->mFile = mFile.get();
      err = cursor.ClusterFile(kind, task);
    }
    mFile->WriterRelease(false);
    return err;
  }
};

TEST_P(SwapTest, SwapsKeepTheTreeAndContent) {
  Create();
  Fill(9000, 120, true, 11);
  Tree t = WalkTree(mFile.get());
  ASSERT_GE(t.rootLevel, 2u);
  const auto& index = t.levels[0];  // children of the root
  const auto& data = t.levels.back();
  ASSERT_GE(index.size(), 2u);
  // The first index page's first child: a data page and its parent.
  PageInfo parent = ReadPage(mFile.get(), index[0]);
  ASSERT_FALSE(parent.children.empty());
  struct Case {
    const char* what;
    uint32_t a, b;
  } cases[] = {
      {"adjacent data pages", data[3], data[4]},
      {"adjacent, given in the other order", data[8], data[7]},
      {"a data page and its parent", parent.children[0], index[0]},
      {"an index page and one of its children", index[1],
       ReadPage(mFile.get(), index[1]).children.back()},
      {"pages of different levels far apart", data[data.size() / 2], index.back()},
      {"first and last data pages", data.front(), data.back()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Swap(c.a, c.b));
    Tree now = WalkTree(mFile.get());
    ExpectContent(c.what);
    if (HasFatalFailure()) return;
  }
  // A used page with a free one: the used page moves, the free one stays free.
  DeleteWhere([](uint32_t i) { return i < 2500; });
  Tree shrunk = WalkTree(mFile.get());
  uint32_t freePage = 0;
  ASSERT_TRUE(mFile->GetNextFreePage(1, freePage));
  uint32_t used = shrunk.levels.back().back();
  ASSERT_TRUE(Swap(used, freePage));
  mFile->RemoveFreePageNum(freePage);
  mFile->AddFreePageNum(used);
  WalkTree(mFile.get());
  ExpectContent("used with free");
  // Page 1 never moves.
  EXPECT_FALSE(Swap(1, used));
  // A next link past the end of the file is cleared on the page that moves.
  {
    Tree now = WalkTree(mFile.get());
    uint32_t tail = now.levels.back().back();
    uint32_t other = now.levels.back().front();
    HFrame* f = Cache().PinPage(1, mFile.get(), tail, 0, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->GetPage()->mNextPage, 0u);
    f->GetPage()->mNextPage = now.last + 500;
    Cache().UnpinPage(1, f, true);
    ASSERT_TRUE(Swap(tail, other));
    WalkTree(mFile.get());
    ExpectContent("after clearing a link past the end");
  }
  Reopen();
  WalkTree(mFile.get());
  ExpectContent("after reopening");
}

// Stops after a given number of progress calls.
class StopAfter : public TaskHandler {
 public:
  explicit StopAfter(int calls) : mLeft(calls) {}
  bool Continue(Task&) override { return mLeft-- > 0; }

 private:
  int mLeft;
};

TEST_P(SwapTest, CancelledDetachLeavesAValidUncutFile) {
  Create();
  Fill(3000, 100, true, 5);
  DeleteWhere([](uint32_t i) { return i % 2 == 1; });
  ASSERT_EQ(mFile->Flush().code, 0);
  const uint32_t freeBefore = FreeCount();
  const uint64_t sizeBefore = FileSize(mFile.get());
  ASSERT_GT(freeBefore, 8u);
  StopAfter handler(3);
  Task task(113, 1, 0, freeBefore, &handler);
  task.Begin();
  EXPECT_EQ(Layout(HClusterKind::kDetachFreeList, &task).code, 1);
  task.End();
  EXPECT_EQ(FileSize(mFile.get()), sizeBefore) << "not cut";
  EXPECT_EQ(FreeCount(), freeBefore) << "each moved page traded places with a free one";
  WalkTree(mFile.get());
  ExpectContent("after the cancelled pass");
  // A full pass afterwards still ends at the used pages.
  ASSERT_EQ(mFile->RemoveFreeBlocks().code, 0);
  Tree t = WalkTree(mFile.get());
  EXPECT_EQ(FileSize(mFile.get()), uint64_t(t.UsedPages() + 1) * 4096);
  ExpectContent("after the full pass");
}

TEST_P(SwapTest, CancelledClusterLeavesAValidTree) {
  Create();
  Fill(6000, 120, true, 13);
  ASSERT_EQ(mFile->RemoveFreeBlocks().code, 0);
  const uint64_t size = FileSize(mFile.get());
  StopAfter handler(5);
  Task task(114, 1, 0, 100, &handler);
  task.Begin();
  EXPECT_EQ(Layout(HClusterKind::kCluster, &task).code, 1);
  task.End();
  EXPECT_EQ(FileSize(mFile.get()), size);
  Tree t = WalkTree(mFile.get());
  ExpectContent("after the cancelled layout");
  // The pages placed before the stop are in tree order.
  std::vector<uint32_t> order;
  for (auto& level : t.levels) order.insert(order.end(), level.begin(), level.end());
  ASSERT_GE(order.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(order[i], i + 2);
}

TEST_P(SwapTest, AUsedPageListedAsFreeIsNeverCutAway) {
  // A free list that names a page holding entries: detaching must stop
  // (the file is closed as damaged) rather than overwrite or cut the page.
  struct Case {
    const char* what;
    bool last;  // the highest data page (above the cut) or the lowest
  } cases[] = {{"listed page below the cut", false}, {"listed page above the cut", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mModel.clear();
    Create(std::string(c.last ? "above" : "below") + ".db");
    Fill(3000, 100, true, 17);
    DeleteWhere([](uint32_t i) { return i % 2 == 0; });
    Tree t = WalkTree(mFile.get());
    const auto& data = t.levels.back();
    uint32_t victim = c.last ? *std::max_element(data.begin(), data.end())
                             : *std::min_element(data.begin(), data.end());
    const uint32_t cut = t.last - FreeCount() - 1;  // with the victim listed
    ASSERT_EQ(victim > cut, c.last);
    ASSERT_FALSE(mFile->IsFreePage(victim));
    mFile->AddFreePageNum(victim);
    EXPECT_EQ(mFile->RemoveFreeBlocks().code, 824);
    EXPECT_FALSE(mFile->IsOpen());
    Reopen(2, std::string(c.last ? "above" : "below") + ".db");
    mFile->ScanForFreeList();  // the file was left unclean
    WalkTree(mFile.get());
    ExpectContent(c.what);
    ASSERT_EQ(mFile->Close().code, 0);
  }
  mEngine.TakeEvents();
}

TEST_P(SwapTest, RefusedPasses) {
  Create();
  Fill(2000, 100, false);
  DeleteWhere([](uint32_t i) { return i % 2 == 0; });
  EXPECT_EQ(Layout(static_cast<HClusterKind>(7), nullptr).code, 3);
  EXPECT_TRUE(mFile->IsOpen());
  // Read-only, with a second hard link: the refusal carries the count.
  std::filesystem::create_hard_link(mFolder.File("c.db"), mFolder.File("link.db"));
  Reopen(4);
  const uint64_t size = FileSize(mFile.get());
  uint32_t freed = 0;
  Error refused = mFile->RemoveFreeBlocks();
  EXPECT_EQ(refused.code, 6);
  ExtendedError links;
  ASSERT_TRUE(links.RetrieveIt(refused));
  EXPECT_EQ(links.value, 2);
  EXPECT_EQ(mFile->Cluster().code, 6);
  EXPECT_EQ(mFile->MergeBlocks(freed).code, 6);
  EXPECT_TRUE(mFile->IsOpen()) << "a read-only file is not closed";
  EXPECT_EQ(FileSize(mFile.get()), size);
  ExpectContent("read-only");
}

INSTANTIATE_TEST_SUITE_P(Files, SwapTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Encrypted" : "Plain") +
                                  (std::get<1>(info.param) ? "Multithreaded" : "SingleThreaded");
                         });

}  // namespace
}  // namespace HPosInfoCluster_test
}  // namespace Velmar

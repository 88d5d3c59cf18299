// A seeded model-based run of positions against an in-memory model, with
// the page cache at its minimum: enough entries for a three-level index,
// values of 0, 1000, 1001 and 3000 bytes, nested hierarchies, deletions
// that merge pages and collapse the root, positions held across all of it,
// then close, reopen and compare.  Single-threaded and multithreaded.
#include "storage/Keyed/HPosInfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {
namespace HPosInfo_test {
namespace {

using testing::K;
using testing::VecProxy;

using Bytes = std::vector<uint8_t>;

struct Node {
  bool hierarchy = false;
  Bytes value;
  std::map<std::string, Node> children;  // ordered as the stored keys are
};

Bytes Value(uint32_t size, uint32_t seed) {
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return b;
}

// Compares the stored hierarchy under `p`'s anchor with the model.
void ExpectSame(HBPosition& p, const Node& model, const std::string& where) {
  HBPosition walk(p);
  walk.GetBegin();
  auto it = model.children.begin();
  HBKey<255> key;
  for (;;) {
    uint32_t kind = walk.GetNext(key);
    if (kind == 0) break;
    ASSERT_NE(it, model.children.end()) << where << ": extra entry";
    ASSERT_TRUE(key == K(it->first))
        << where << ": key order, expected " << it->first << " got "
        << std::string(reinterpret_cast<const char*>(key.GetBytes()) + 2,
                       key.GetLength() > 0 ? key.GetLength() - 1 : 0);
    const Node& n = it->second;
    if (n.hierarchy) {
      ASSERT_EQ(kind, 2u) << where << "/" << it->first;
      HBPosition sub;
      sub.SetAnchor(walk);
      ExpectSame(sub, n, where + "/" + it->first);
    } else {
      ASSERT_EQ(kind, n.value.size() > 1000 ? 2u : 1u) << where << "/" << it->first;
      VecProxy v;
      HBPosition reader(walk);
      reader.Get(key, v, false);
      ASSERT_EQ(v.Get(), n.value) << where << "/" << it->first;
    }
    ++it;
  }
  ASSERT_EQ(it, model.children.end()) << where << ": missing " << it->first;
}

uint16_t RootLevel(HBFile* file) {
  HCacheMgr* cache = HBEngine::sEngine->GetCacheMgr();
  HFrame* f = cache->PinPage(1, file, 1, 0, nullptr);
  if (!f) return 0xFFFF;
  uint16_t level = f->GetPage()->mPhysLevel;
  cache->UnpinPage(1, f, false);
  return level;
}

void DumpPages(HBFile* file) {
  HCacheMgr* cache = HBEngine::sEngine->GetCacheMgr();
  for (uint32_t pg : {1u, 2u, 693u, 389u}) {
    HFrame* f = cache->PinPage(1, file, pg, HCacheMgr::kPinPastEOFEmpty | HCacheMgr::kPinFreePageOK, nullptr);
    if (!f) continue;
    HPage* hp = f->GetPage();
    fprintf(stderr, "page %u: lvl %u prev %u next %u free %u counts %u %u %u\n", pg, hp->mPhysLevel, hp->mPrevPage, hp->mNextPage, hp->mFreeSpace,
      hp->GetSlotMatrix().Count(1), hp->GetSlotMatrix().Count(2), hp->GetSlotMatrix().Count(3));
    for (uint16_t l = 1; l <= 3; ++l) { fprintf(stderr, "  L%u:", l); for (uint16_t x = 0; x < hp->GetSlotMatrix().Count(l); ++x) {
      uint8_t kb[256]; hp->GetKey(hp->Slot(HSlotPos(l, x)), kb);
      std::string t = kb[0] ? std::string((char*)kb + 1, kb[0]) : (kb[1] == 1 ? "BH" : kb[1] == 0xFF ? "EH" : "?");
      fprintf(stderr, " %s%s(c%u)", t.c_str(), hp->HasChildren(hp->Slot(HSlotPos(l,x))) ? "+" : "", hp->Slot(HSlotPos(l,x)).mChild); } fprintf(stderr, "\n"); }
    cache->UnpinPage(1, f, false);
  }
}

// One worker: random operations on the hierarchy `top` of the file,
// mirrored in `model`.
class Worker {
 public:
  Worker(HBFile* file, const std::string& top, uint32_t seed)
      : mFile(file), mTop(top), mRng(seed) {}

  void Run(uint32_t puts, uint32_t keySpace, uint32_t deletes) {
    HBPosition anchor(mFile, K(mTop));
    ASSERT_TRUE(anchor.IsValid());
    // Sub-hierarchies that stay, with positions held on them throughout.
    for (int i = 0; i < 3 && mHeld.size() < 3; ++i) {
      std::string h = "H" + std::to_string(i);
      mHeld.push_back(std::make_unique<HBPosition>());
      ASSERT_TRUE(mHeld.back()->SetAnchor(anchor, K(h)));
      mModel.children[h].hierarchy = true;
      mHeldNames.push_back(h);
    }
    static const uint32_t kSizes[] = {0, 1000, 1001, 3000, 7, 120};
    for (uint32_t i = 0; i < puts; ++i) {
      uint32_t op = mRng() % 100;
      uint32_t which = mRng() % 4;  // 3 = the top hierarchy itself
      HBPosition& p = which < 3 ? *mHeld[which] : anchor;
      Node& parent = which < 3 ? mModel.children[mHeldNames[which]] : mModel;
      std::string k = "k" + std::to_string(mRng() % keySpace);
      if (op < 80) {
        uint32_t size = kSizes[mRng() % 6];
        Bytes v = Value(size, i);
        p.Put(K(k), v.data(), size);
        Node& n = parent.children[k];
        n = Node();
        n.value = v;
      } else if (op < 85) {
        // A nested hierarchy holding one value.
        std::string n1 = "n" + std::to_string(mRng() % 50);
        HBKey<255> path = K(n1);
        HBKey<255> inner = K("v");
        path.Append(inner);
        Bytes v = Value(10, i);
        p.Put(path, v.data(), 10);
        Node& h = parent.children[n1];
        if (!h.hierarchy) h = Node();
        h.hierarchy = true;
        Node& leaf = h.children["v"];
        leaf = Node();
        leaf.value = v;
      } else if (op < 95) {
        bool existed = parent.children.erase(k) > 0;
        ASSERT_EQ(p.Delete(K(k)), existed) << k;
      } else {
        // A read: kind and bytes.
        auto it = parent.children.find(k);
        VecProxy v;
        uint32_t kind = p.Get(K(k), v, false);
        if (it == parent.children.end()) {
          ASSERT_EQ(kind, 0u);
        } else if (!it->second.hierarchy) {
          ASSERT_EQ(v.Get(), it->second.value) << k;
        }
      }
      if (getenv("TREE_DEBUG_EACH")) {
        HBPosition top(mFile, K(mTop));
        ExpectSame(top, mModel, mTop + " op " + std::to_string(i) + " kind " + std::to_string(op) + " which " + std::to_string(which) + " key " + k);
        if (::testing::Test::HasFatalFailure()) { DumpPages(mFile); return; }
      }
    }
    for (uint32_t i = 0; i < deletes; ++i) {
      uint32_t which = mRng() % 4;
      HBPosition& p = which < 3 ? *mHeld[which] : anchor;
      Node& parent = which < 3 ? mModel.children[mHeldNames[which]] : mModel;
      if (parent.children.empty()) continue;
      auto it = parent.children.begin();
      std::advance(it, mRng() % parent.children.size());
      if (which == 3 && it->first[0] == 'H') continue;
      std::string k = it->first;
      parent.children.erase(it);
      ASSERT_TRUE(p.Delete(K(k))) << k;
    }
  }

  // A held position finds its entry again and steps to the right next one.
  void CheckHeld() {
    for (size_t i = 0; i < mHeld.size(); ++i) {
      HBPosition& p = *mHeld[i];
      ASSERT_TRUE(p.IsValid()) << mHeldNames[i];
      const Node& h = mModel.children[mHeldNames[i]];
      if (h.children.size() < 2) continue;
      auto it = h.children.begin();
      std::advance(it, h.children.size() / 2);
      ASSERT_NE(p.Get(K(it->first)), 0u);
      auto next = std::next(it);
      HBKey<255> key;
      uint32_t kind = p.GetNext(key);
      if (next == h.children.end()) {
        EXPECT_EQ(kind, 0u);
      } else {
        ASSERT_NE(kind, 0u);
        EXPECT_TRUE(key == K(next->first)) << mHeldNames[i];
      }
    }
  }

  void Compare(HBFile* file) {
    HBPosition anchor(file, K(mTop));
    ExpectSame(anchor, mModel, mTop);
  }

  void DropHeld() { mHeld.clear(); }

 private:
  HBFile* mFile;
  std::string mTop;
  std::mt19937 mRng;
  Node mModel;
  std::vector<std::unique_ptr<HBPosition>> mHeld;
  std::vector<std::string> mHeldNames;
};

const char16_t kModelPassword[] = u"model pass";

// Parameters: multithreaded engine, encrypted file.
class TreeModelTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    HBEngine::Startup(std::get<0>(GetParam()), HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame,
                      nullptr, false, false, false);
    mPasswords = std::make_unique<testing::PasswordScope>(kModelPassword);
    char tmpl[] = "/tmp/corvane_model_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
  }
  void TearDown() override {
    mFile.reset();
    mPasswords.reset();
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
  UniversalPath PathOf(const std::string& name) {
    unistring dir;
    for (char c : mDir + "/") dir.push_back(c == '/' ? UniversalPath::kCharPathSeparator : char16_t(c));
    unistring n;
    for (char c : name) n.push_back(char16_t(c));
    return UniversalPath(u"filemac", dir, n);
  }
  std::string mDir;
  std::unique_ptr<testing::PasswordScope> mPasswords;
  std::unique_ptr<HBFile> mFile;
};

TEST_P(TreeModelTest, RandomOperationsMatchTheModelAcrossReopen) {
  const bool multithreaded = std::get<0>(GetParam());
  mFile = std::make_unique<HBFile>(PathOf("model.db"));
  if (std::get<1>(GetParam())) {
    HBEncryptionInfo info;
    ASSERT_EQ(info.GenerateWithUserKeyAndType(kModelPassword, kHBEncryptionAES256, 1).code, 0);
    ASSERT_EQ(mFile->CreateOpen(nullptr, &info).code, 0);
  } else {
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
  }
  const uint32_t workers = multithreaded ? 3 : 1;
  const uint32_t puts = multithreaded ? 1500 : 4000;
  std::vector<std::unique_ptr<Worker>> ws;
  for (uint32_t w = 0; w < workers; ++w)
    ws.push_back(std::make_unique<Worker>(mFile.get(), "T" + std::to_string(w), 1234 + w));
  auto grow = [&](Worker* w) { w->Run(puts, 1500, 0); };
  if (multithreaded) {
    std::vector<std::thread> threads;
    for (auto& w : ws) threads.emplace_back(grow, w.get());
    for (auto& t : threads) t.join();
  } else {
    grow(ws[0].get());
  }
  if (HasFatalFailure()) return;
  EXPECT_GE(RootLevel(mFile.get()), 2u) << "the index has three levels";
  EXPECT_EQ(mFile->Verify(true).code, 0);
  for (auto& w : ws) {
    w->CheckHeld();
    w->Compare(mFile.get());
  }
  // Delete most entries: pages merge and the root collapses.
  auto shrink = [&](Worker* w) { w->Run(0, 1500, 6000); };
  if (multithreaded) {
    std::vector<std::thread> threads;
    for (auto& w : ws) threads.emplace_back(shrink, w.get());
    for (auto& t : threads) t.join();
  } else {
    shrink(ws[0].get());
  }
  if (HasFatalFailure()) return;
  for (auto& w : ws) {
    w->CheckHeld();
    w->Compare(mFile.get());
    w->DropHeld();
  }
  EXPECT_LE(RootLevel(mFile.get()), 1u) << "the root collapsed";
  EXPECT_EQ(mFile->Verify(true).code, 0);
  // Close (which cuts the freed pages off the file), reopen, compare.
  uint32_t pagesBefore = 0;
  ASSERT_EQ(mFile->GetPagedEOF(pagesBefore, 4096).code, 0);
  ASSERT_EQ(mFile->Close().code, 0);
  mFile = std::make_unique<HBFile>(PathOf("model.db"));
  ASSERT_EQ(mFile->Open(File::Permission(2)).code, 0);
  uint32_t pagesAfter = 0;
  ASSERT_EQ(mFile->GetPagedEOF(pagesAfter, 4096).code, 0);
  EXPECT_LT(pagesAfter, pagesBefore);
  EXPECT_EQ(mFile->Verify(true).code, 0);
  for (auto& w : ws) w->Compare(mFile.get());
}

// A key of several sub-keys put through a position whose cursor stands on
// an earlier page: when the hierarchy of an inner sub-key is the last node
// of its level there, its children may go on on later pages, and the new
// key must land among them in order, not at the end of the earlier page.
TEST_P(TreeModelTest, ManySubkeyPutsFromAnEarlierPageKeepTheOrder) {
  mFile = std::make_unique<HBFile>(PathOf("order.db"));
  HBEncryptionInfo info;
  if (std::get<1>(GetParam())) {
    ASSERT_EQ(info.GenerateWithUserKeyAndType(kModelPassword, kHBEncryptionAES256, 1).code, 0);
  }
  ASSERT_EQ(mFile->CreateOpen(nullptr, std::get<1>(GetParam()) ? &info : nullptr).code, 0);
  auto path = [](const std::string& a, const std::string& b) {
    HBKey<255> k = K(a);
    HBKey<255> inner = K(b);
    k.Append(inner);
    return k;
  };
  HBPosition root(mFile.get());
  Node model;
  Bytes small = Value(5, 1);
  root.Put(K("0"), small.data(), uint32_t(small.size()));
  model.children["0"].value = small;
  Node& a = model.children["A"];
  a.hierarchy = true;
  // "A" spans several pages and stays the last node of the top level.
  for (int i = 0; i < 60; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "k%03d", i * 10);
    Bytes v = Value(300, uint32_t(i));
    root.Put(path("A", name), v.data(), uint32_t(v.size()));
    a.children[name].value = v;
  }
  // Each new key goes in after the cursor was moved to the first page.
  for (int i = 1; i < 60; i += 3) {
    VecProxy first;
    ASSERT_EQ(root.Get(path("A", "k000"), first, false), 1u);
    char name[8];
    std::snprintf(name, sizeof name, "k%03d", i * 10 + 5);
    Bytes v = Value(40, uint32_t(1000 + i));
    root.Put(path("A", name), v.data(), uint32_t(v.size()));
    a.children[name].value = v;
  }
  HBPosition check(mFile.get());
  ExpectSame(check, model, "root");
  // Reads of such keys from the first page find them too.
  for (const auto& [name, node] : a.children) {
    VecProxy first, v;
    ASSERT_EQ(root.Get(path("A", "k000"), first, false), 1u);
    EXPECT_EQ(root.Get(path("A", name), v, false), 1u) << name;
    EXPECT_TRUE(v.Get() == node.value) << name;
  }
  EXPECT_EQ(mFile->Verify(true).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Threading, TreeModelTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Multithreaded"
                                                                      : "SingleThreaded") +
                                  (std::get<1>(info.param) ? "Encrypted" : "Plain");
                         });

}  // namespace
}  // namespace HPosInfo_test
}  // namespace Velmar

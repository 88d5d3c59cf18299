// Positions of several threads writing one file of a multithreaded engine
// at once: every value any thread was told is stored must read back,
// before and after the file is closed and opened again, and the file must
// verify.  The writers put short values and blobs beside each other, some
// of them under a hierarchy that the first writer to need it creates; a
// copier may copy that hierarchy beside them.  Rounds are few and seeded so
// that a run stays short; a fault shows within the first rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBPositionConcurrent_test {
namespace {

using testing::K;
using testing::VecProxy;
using ConcurrentBytes = std::vector<uint8_t>;

// Lets the writers start together, so that their first steps overlap.
class ConcurrentStartGate {
 public:
  explicit ConcurrentStartGate(int parties) : mLeft(parties) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (--mLeft == 0) {
      mCond.notify_all();
      return;
    }
    mCond.wait(lock, [this] { return mLeft == 0; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  int mLeft;
};

// What one writer stored: under the root, or under the hierarchy "H".
struct ConcurrentStored {
  bool underH;
  std::string key;
  ConcurrentBytes value;
};

std::vector<ConcurrentStored> ConcurrentPlan(uint32_t seed, int writer, int count) {
  std::mt19937 rng(seed * 131u + uint32_t(writer));
  std::vector<ConcurrentStored> plan;
  for (int i = 0; i < count; ++i) {
    ConcurrentStored s;
    // The first value goes under "H", so that the writers meet there at once.
    s.underH = i == 0 || rng() % 5 == 0;
    s.key = "w" + std::to_string(writer) + "-" + std::to_string(i);
    uint32_t size = rng() % 4 == 0 ? 1100 : 1 + rng() % 300;
    s.value.resize(size);
    for (auto& b : s.value) b = uint8_t(rng());
    plan.push_back(std::move(s));
  }
  return plan;
}

// How the writers come to "H": it exists before they start, or each
// writer's first value under "H" anchors a position there, creating the
// hierarchy when it is missing (with SetAnchor, or with PutNodeIfMissing
// and GetAnchor).  Either way exactly one writer reports that it created it.
enum class ConcurrentHierarchy { kBefore, kSetAnchor, kPutNodeIfMissing };

void ConcurrentWrite(HBFile* file, const std::vector<ConcurrentStored>& plan,
                     ConcurrentHierarchy how, ConcurrentStartGate& gate,
                     std::atomic<int>& created) {
  gate.ArriveAndWait();
  HBPosition root(file);
  HBPosition h;
  bool anchored = false;
  for (const auto& s : plan) {
    if (s.underH && !anchored) {
      if (how == ConcurrentHierarchy::kPutNodeIfMissing) {
        if (root.PutNodeIfMissing(K("H"))) ++created;
        h.GetAnchor(root, K("H"));
      } else if (h.SetAnchor(root, K("H"))) {
        ++created;
      }
      anchored = true;
    }
    HBPosition& p = s.underH ? h : root;
    p.Put(K(s.key), s.value.data(), uint32_t(s.value.size()));
  }
}

// The stored values that do not read back, as "key: what was read".
std::vector<std::string> ConcurrentMissing(HBFile* file,
                                           const std::vector<ConcurrentStored>& all) {
  std::vector<std::string> missing;
  HBPosition root(file);
  HBPosition h;
  bool haveH = h.GetAnchor(root, K("H"));
  for (const auto& s : all) {
    if (s.underH && !haveH) {
      missing.push_back(s.key + ": no hierarchy H");
      continue;
    }
    VecProxy sink;
    uint32_t kind = (s.underH ? h : root).Get(K(s.key), sink, false);
    if (kind == HBPosition::kNoEntry || sink.Get() != s.value)
      missing.push_back(std::string(s.underH ? "H/" : "") + s.key + ": kind " +
                        std::to_string(kind) + ", " + std::to_string(sink.Get().size()) +
                        " bytes");
  }
  return missing;
}

// While the writers work, a copier copies "H" to "C" again and again and
// walks the root; at the end one more copy must equal "H".
void ConcurrentCopy(HBFile* file, ConcurrentStartGate& gate, const std::atomic<bool>& done) {
  gate.ArriveAndWait();
  HBPosition root(file);
  while (!done.load()) {
    root.CopyFrom(root, K("H"), K("C"), false, nullptr);
    HBPosition walk(root);
    walk.GetBegin();
    HBKey<255> key;
    while (walk.GetNext(key) != HBPosition::kNoEntry) {
    }
  }
}

// One round: a new file written by three threads at once, and with
// `copier` a fourth thread copying and reading beside them.  The cache is
// the smallest the engine takes.
void ConcurrentRound(const testing::TempFolder& dir, uint32_t round, ConcurrentHierarchy how,
                     bool copier) {
  constexpr int kWriters = 3;
  constexpr int kValuesPerWriter = 40;
  const uint32_t seed = round * 3 + uint32_t(how) + (copier ? 1000 : 0);
  std::string name = dir.File("c" + std::to_string(round) + ".db");
  std::vector<ConcurrentStored> all;
  std::vector<std::vector<ConcurrentStored>> plans;
  for (int w = 0; w < kWriters; ++w) {
    plans.push_back(ConcurrentPlan(seed, w, kValuesPerWriter));
    all.insert(all.end(), plans.back().begin(), plans.back().end());
  }
  {
    HBFile file(testing::PathOf(name));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    if (how == ConcurrentHierarchy::kBefore) {
      HBPosition root(&file);
      ASSERT_TRUE(root.PutNode(K("H")));
    }
    ConcurrentStartGate gate(kWriters + (copier ? 1 : 0));
    std::atomic<int> created{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back(ConcurrentWrite, &file, std::cref(plans[size_t(w)]), how,
                           std::ref(gate), std::ref(created));
    std::thread copying;
    if (copier) copying = std::thread(ConcurrentCopy, &file, std::ref(gate), std::cref(done));
    for (auto& t : writers) t.join();
    done = true;
    if (copying.joinable()) copying.join();
    EXPECT_EQ(created.load(), how == ConcurrentHierarchy::kBefore ? 0 : 1);
    EXPECT_EQ(ConcurrentMissing(&file, all), std::vector<std::string>{}) << "while open";
    if (copier) {
      HBPosition root(&file);
      EXPECT_TRUE(root.CopyFrom(root, K("H"), K("C"), false, nullptr));
      HBPosition h, c;
      ASSERT_TRUE(h.GetAnchor(root, K("H")));
      ASSERT_TRUE(c.GetAnchor(root, K("C")));
      EXPECT_TRUE(c.ContentsIdentical(h));
    }
    ASSERT_EQ(file.Close().code, 0);
  }
  HBFile again(testing::PathOf(name));
  ASSERT_EQ(again.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(again.Verify(false).code, 0);
  EXPECT_EQ(ConcurrentMissing(&again, all), std::vector<std::string>{}) << "after reopening";
  ASSERT_EQ(again.Close().code, 0);
}

class ConcurrentWritersTest : public ::testing::TestWithParam<ConcurrentHierarchy> {};

TEST_P(ConcurrentWritersTest, EveryValueOfEveryWriterSurvives) {
  testing::TempFolder dir;
  testing::EngineScope engine(true, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame);
  constexpr uint32_t rounds = 8;
  for (uint32_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ConcurrentRound(dir, round, GetParam(), false);
  }
}

// Deep copies take the locks of both files: a copy beside the writers
// neither loses their values nor copies a torn tree.
TEST(ConcurrentCopyTest, CopiesBesideWritersLoseNothing) {
  testing::TempFolder dir;
  testing::EngineScope engine(true, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame);
  constexpr uint32_t rounds = 6;
  for (uint32_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ConcurrentRound(dir, round, ConcurrentHierarchy::kSetAnchor, true);
  }
}

// Writers of the same keys: each put is one operation, so every key ends
// with the whole value of one of its writers, short value or blob alike.
void ConcurrentWriteShared(HBFile* file, const std::vector<ConcurrentStored>& plan,
                           ConcurrentStartGate& gate) {
  gate.ArriveAndWait();
  HBPosition root(file);
  for (const auto& s : plan) root.Put(K(s.key), s.value.data(), uint32_t(s.value.size()));
}

// The keys whose value is none of the values written to them.
std::vector<std::string> ConcurrentTorn(HBFile* file,
                                        const std::vector<std::vector<ConcurrentStored>>& plans) {
  std::vector<std::string> torn;
  HBPosition root(file);
  for (const auto& s : plans[0]) {
    VecProxy sink;
    uint32_t kind = root.Get(K(s.key), sink, false);
    bool whole = false;
    for (const auto& plan : plans)
      for (const auto& t : plan)
        if (t.key == s.key && sink.Get() == t.value) whole = true;
    if (kind == HBPosition::kNoEntry || !whole)
      torn.push_back(s.key + ": kind " + std::to_string(kind) + ", " +
                     std::to_string(sink.Get().size()) + " bytes");
  }
  return torn;
}

TEST(ConcurrentSameKeysTest, EveryKeyKeepsOneWholeValue) {
  constexpr int kWriters = 3;
  constexpr int kKeys = 30;
  testing::TempFolder dir;
  testing::EngineScope engine(true, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame);
  constexpr uint32_t rounds = 8;
  for (uint32_t round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string name = dir.File("s" + std::to_string(round) + ".db");
    std::vector<std::vector<ConcurrentStored>> plans;
    for (int w = 0; w < kWriters; ++w) {
      std::vector<ConcurrentStored> plan = ConcurrentPlan(round + 7000, w, kKeys);
      // The writers go through the keys in the same order, so that they
      // meet on them; each key gets blobs from some writers and short
      // values from others.
      for (int i = 0; i < kKeys; ++i) {
        plan[size_t(i)].key = "s" + std::to_string(i);
        if ((i + w) % 2 == 0) plan[size_t(i)].value.resize(1100, uint8_t(w));
      }
      plans.push_back(std::move(plan));
    }
    {
      HBFile file(testing::PathOf(name));
      ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
      ConcurrentStartGate gate(kWriters);
      std::vector<std::thread> writers;
      for (int w = 0; w < kWriters; ++w)
        writers.emplace_back(ConcurrentWriteShared, &file, std::cref(plans[size_t(w)]),
                             std::ref(gate));
      for (auto& t : writers) t.join();
      EXPECT_EQ(ConcurrentTorn(&file, plans), std::vector<std::string>{}) << "while open";
      ASSERT_EQ(file.Close().code, 0);
    }
    HBFile again(testing::PathOf(name));
    ASSERT_EQ(again.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(again.Verify(false).code, 0);
    EXPECT_EQ(ConcurrentTorn(&again, plans), std::vector<std::string>{}) << "after reopening";
    ASSERT_EQ(again.Close().code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HierarchyMadeByWritersOrBefore, ConcurrentWritersTest,
    ::testing::Values(ConcurrentHierarchy::kBefore, ConcurrentHierarchy::kSetAnchor,
                      ConcurrentHierarchy::kPutNodeIfMissing),
    [](const ::testing::TestParamInfo<ConcurrentHierarchy>& info) {
      switch (info.param) {
        case ConcurrentHierarchy::kBefore: return std::string("Before");
        case ConcurrentHierarchy::kSetAnchor: return std::string("BySetAnchor");
        case ConcurrentHierarchy::kPutNodeIfMissing: return std::string("ByPutNodeIfMissing");
      }
      return std::string();
    });

}  // namespace
}  // namespace HBPositionConcurrent_test
}  // namespace Velmar

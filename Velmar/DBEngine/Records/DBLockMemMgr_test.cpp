// Lock memory and per-user lock lists: bounded free lists and the kills by
// session, lock id and file; plus a seeded model-based stress run.
#include "Velmar/DBEngine/Records/DBLockMemMgr.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBLockTestUtil.h"

namespace Velmar {
namespace DBLockMemMgr_test {
namespace {

using namespace DBLockTestTypes;

HBKey<255> DBLockMemTestKey(std::initializer_list<uint8_t> subKeys) {
  HBKey<255> k;
  for (uint8_t b : subKeys) k.Append(&b, 1);
  return k;
}

TEST(DBLockMemMgrTest, FreeListsKeepTheirLimitPlusOne) {
  DBLockMemMgr mem;
  std::vector<DBInternalLock*> records;
  for (int i = 0; i < 600; ++i) records.push_back(mem.NewInternalLock());
  for (DBInternalLock* r : records) mem.FreeInternalLock(r);
  EXPECT_EQ(mem.GetFreeCounts().records, 501u);
  EXPECT_EQ(mem.GetLiveCounts().records, 0u);

  mem.SetLockCacheSize(0x80000000u);  // negative as a signed count: no limit
  records.clear();
  for (int i = 0; i < 700; ++i) records.push_back(mem.NewInternalLock());
  for (DBInternalLock* r : records) mem.FreeInternalLock(r);
  EXPECT_EQ(mem.GetFreeCounts().records, 700u);

  std::vector<DBLockInfo*> nodes;
  for (int i = 0; i < 400; ++i) nodes.push_back(mem.NewLockInfo());
  for (DBLockInfo* n : nodes) {
    n->mMutex.Grab();
    mem.FreeLockInfo(n);
  }
  // 0x80000000 + 0x40000000 still fits: every node is kept.
  EXPECT_EQ(mem.GetFreeCounts().nodes, 400u);
}

class DBLockKillTest : public ::testing::Test {
 protected:
  DBLockKillTest() {
    mConfig.clock = &mClock;
    mMgr = std::make_unique<DBLockMgr>(mConfig);
  }
  DBLockPath Path(int32_t file, std::initializer_list<uint8_t> key) {
    return DBLock::MakePath(file, DBLockMemTestKey(key), uint32_t(file));
  }
  // True when nothing is left: no node after collection, no record, no
  // per-user entry.
  bool Empty() {
    for (int i = 0; i < 8; ++i) mMgr->GarbageCollect();
    int nodes = 0;
    mMgr->GetLockTable().ForEachNode([&](DBLockInfo&) { ++nodes; });
    return nodes == 0 && mMgr->GetMemMgr().GetLiveCounts().records == 0 &&
           mMgr->GetPerUserTable().CountEntries() == 0;
  }

  DBLockTestClock mClock;
  DBLockMgrConfig mConfig;
  std::unique_ptr<DBLockMgr> mMgr;
};

TEST_F(DBLockKillTest, KillBySessionLockIdAndFile) {
  const DBLockUser a1(1, 1, nullptr), a2(1, 2, nullptr), b(2, 1, nullptr);
  struct Case {
    const char* name;
    int32_t fileId;
    bool allLockIds;
    // what stays: a1 on file 1, a1 on file 2, a2 on file 1, b on file 1
    bool stays[4];
  } cases[] = {
      {"one lock id, every file", 0, false, {false, false, true, true}},
      {"one lock id, one file", 1, false, {false, true, true, true}},
      {"every lock id", 0, true, {false, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mMgr->Lock(R, a1, Path(1, {1, 2}), 0, nullptr).code, 0);
    ASSERT_EQ(mMgr->Lock(W, a1, Path(1, {1, 3}), 0, nullptr).code, 0);
    ASSERT_EQ(mMgr->Lock(X, a1, Path(2, {4}), 0, nullptr).code, 0);
    ASSERT_EQ(mMgr->Lock(R, a2, Path(1, {1, 2}), 0, nullptr).code, 0);
    ASSERT_EQ(mMgr->Lock(R, b, Path(1, {1, 2}), 0, nullptr).code, 0);
    mMgr->KillAllLocks(a1, c.fileId, c.allLockIds);
    EXPECT_EQ(mMgr->FindLock(a1, Path(1, {1, 2}), R) != nullptr, c.stays[0]);
    EXPECT_EQ(mMgr->FindLock(a1, Path(1, {1, 3}), W) != nullptr, c.stays[0]);
    EXPECT_EQ(mMgr->FindLock(a1, Path(2, {4}), X) != nullptr, c.stays[1]);
    EXPECT_EQ(mMgr->FindLock(a2, Path(1, {1, 2}), R) != nullptr, c.stays[2]);
    EXPECT_EQ(mMgr->FindLock(b, Path(1, {1, 2}), R) != nullptr, c.stays[3]);
    // Parent records go with the records they stood for.
    EXPECT_EQ(mMgr->FindLock(a1, Path(1, {1}), IW) != nullptr, c.stays[0]);
    mMgr->KillAllLocks();
    EXPECT_TRUE(Empty());
  }
}

TEST_F(DBLockKillTest, OrdinaryUnlockOfTheLastRecordDropsTheSessionEntry) {
  const DBLockUser a(1, 1, nullptr);
  ASSERT_EQ(mMgr->Lock(R, a, Path(1, {1, 2}), 0, nullptr).code, 0);
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 1u);
  EXPECT_EQ(mMgr->GetPerUserTable().CountRecords(), 3u);
  EXPECT_EQ(mMgr->Unlock(a, Path(1, {1, 2}), R, 0, DBMesgAddr::sNoAddress).code, 0);
  EXPECT_TRUE(Empty());
}

// Seeded model-based stress: threads lock, upgrade and unlock random paths
// of depth 1 to 4 with random types and time-outs while a checker walks the
// tree; afterwards kills by session, by file and for everyone leave nothing.
TEST_F(DBLockKillTest, SeededStress) {
  const uint32_t seeds[] = {1, 7, 2026};
  const int kThreads = 4, kOps = 150;
  const int types[] = {IR, IW, IX, NN, R, RIW, RIX, W, X, XR, RR};
  for (uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    auto check = [&] {
      mMgr->GetLockTable().ForEachNode([&](DBLockInfo& node) {
        std::vector<DBInternalLock*> granted;
        for (DBInternalLock* r = node.GetGranted(); r; r = r->mNext) granted.push_back(r);
        for (DBInternalLock* a : granted) {
          // The group type covers every granted type.
          if (sLockConversion[a->mType][node.GetGroupType()] != node.GetGroupType()) ++violations;
          for (DBInternalLock* b : granted)
            if (a != b && !(a->mUser == b->mUser) && !sLockCompat[a->mType][b->mType] &&
                !sLockCompat[b->mType][a->mType] && !(a->mUpgradeFrom && b->mType == RR) &&
                !(b->mUpgradeFrom && a->mType == RR))
              ++violations;
        }
        if (granted.empty() && node.GetNotifying() == nullptr && node.GetGroupType() != 0)
          ++violations;
      });
    };
    std::vector<std::unique_ptr<DBLockTestThread>> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.push_back(std::make_unique<DBLockTestThread>([&, t] {
        std::mt19937 rng(seed * 31 + uint32_t(t));
        // Sessions 1 and 2, two lock ids each: also locks of one session
        // under several lock ids meet.
        const DBLockUser user(1 + uint32_t(t % 2), 1 + uint32_t(t / 2), nullptr);
        struct Held {
          DBLockPath path;
          int type;
        };
        std::vector<Held> held;
        for (int op = 0; op < kOps; ++op) {
          const int what = int(rng() % 10);
          if (what < 5 || held.empty()) {
            const int depth = 1 + int(rng() % 4);
            HBKey<255> key;
            for (int d = 1; d < depth; ++d) {
              const uint8_t b = uint8_t(1 + rng() % 2);
              key.Append(&b, 1);
            }
            DBLockPath path = DBLock::MakePath(1 + int32_t(rng() % 2), key, 1);
            const int type = types[rng() % (sizeof types / sizeof types[0])];
            const uint32_t timeout = rng() % 3 == 0 ? 0 : 1 + rng() % 2;
            if (mMgr->Lock(type, user, path, timeout, nullptr).code == 0) held.push_back({path, type});
          } else if (what < 7) {
            Held& h = held[rng() % held.size()];
            const int to = types[rng() % (sizeof types / sizeof types[0])];
            DBLock lock(user, h.path, h.type);
            if (mMgr->Upgrade(lock, to, 1).code == 0) h.type = lock.mType;
          } else {
            const size_t i = rng() % held.size();
            EXPECT_EQ(mMgr->Unlock(user, held[i].path, held[i].type, 0, DBMesgAddr::sNoAddress).code, 0);
            held.erase(held.begin() + long(i));
          }
        }
        // Half the threads leave their locks for the kills below.
        if (t % 2 == 0) {
          for (const Held& h : held) {
            EXPECT_EQ(mMgr->Unlock(user, h.path, h.type, 0, DBMesgAddr::sNoAddress).code, 0);
          }
        }
      }));
    }
    // Time passes while the workers run, so that every wait ends.
    DBLockTestThread ticker([&] {
      while (!done.load()) {
        mClock.Advance(1);
        check();
        std::this_thread::yield();
      }
    });
    for (auto& w : workers) w->Join();
    done.store(true);
    ticker.Join();
    check();
    EXPECT_EQ(violations.load(), 0);
    mMgr->KillAllLocks(DBLockUser(2, 1, nullptr), 0, true);  // session 2, every lock id
    mMgr->KillAllLocks(DBLockUser(1, 1, nullptr), 1, true);  // session 1 on file 1
    mMgr->KillAllLocks();
    EXPECT_TRUE(Empty());
    EXPECT_EQ(mMgr->GetContinueThread().CountContinuations(), 0u);
  }
}

}  // namespace
}  // namespace DBLockMemMgr_test
}  // namespace Velmar

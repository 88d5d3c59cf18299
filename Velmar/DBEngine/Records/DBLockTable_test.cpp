// The lock tree: granting, waiting, upgrades, reference counts and node
// life, as scripts run against one manager each.
#include "Velmar/DBEngine/Records/DBLockTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBLockTestUtil.h"

namespace Velmar {
namespace DBLockTable_test {
namespace {

using namespace DBLockTestTypes;
constexpr uint32_t kDBLockTableForever = kDBLockWaitForever;

enum class DBLockTableOp {
  Lock,         // expect the code
  Unlock,       // expect the code
  Upgrade,      // from `aux` to `type`; expect the code
  LockAsync,    // starts a thread; waits until its record waits
  Join,         // the async request of `who`; expect the code
  StillWaits,   // the async request of `who` has not finished
  Group,        // node of `key` has group type `type` (`depth` 0: the key's own node)
  Count,        // node of `key` at `depth` counts `expect` references of `type`
  Refs,         // `who`'s record of `type` on `key` has `expect` references
  NoNodes,      // the tree is empty: no node, record or per-user entry left
};

struct DBLockTableStep {
  DBLockTableOp op;
  int who;
  int type;
  int key;  // index into the keys below
  uint32_t timeout;
  int expect;
  int aux = 0;
};

struct DBLockTableScript {
  const char* name;
  std::vector<DBLockTableStep> steps;
};

HBKey<255> DBLockTableTestKey(int k) {
  // 0: record 1.2 of file 1, 1: record 1.3, 2: the file's table 1
  HBKey<255> key;
  const uint8_t table = 1, rec = uint8_t(k == 1 ? 3 : 2);
  key.Append(&table, 1);
  if (k != 2) key.Append(&rec, 1);
  return key;
}

class DBLockTableScriptTest : public ::testing::TestWithParam<DBLockTableScript> {};

TEST_P(DBLockTableScriptTest, Runs) {
  DBLockTestClock clock;
  DBLockMgrConfig config;
  config.clock = &clock;
  DBLockMgr mgr(config);
  std::map<int, std::unique_ptr<DBLockTestThread>> threads;
  std::map<int, std::atomic<int>> results;
  auto user = [](int who) { return DBLockUser(100 + uint32_t(who), 1, nullptr); };
  auto path = [](int key, int depth = 0) {
    DBLockPath p = DBLock::MakePath(1, DBLockTableTestKey(key), 1);
    if (depth) p->Truncate(depth);
    return p;
  };
  int n = 0;
  for (const DBLockTableStep& s : GetParam().steps) {
    SCOPED_TRACE(std::string(GetParam().name) + " step " + std::to_string(n++));
    switch (s.op) {
      case DBLockTableOp::Lock:
        EXPECT_EQ(mgr.LocalLock(s.type, 0, user(s.who), path(s.key), nullptr, s.timeout).code,
                  s.expect);
        break;
      case DBLockTableOp::Unlock:
        EXPECT_EQ(mgr.LocalUnlock(user(s.who), path(s.key), s.type, nullptr).code, s.expect);
        break;
      case DBLockTableOp::Upgrade:
        EXPECT_EQ(mgr.LocalUpgrade(s.aux, s.type, user(s.who), path(s.key), s.timeout).code,
                  s.expect);
        break;
      case DBLockTableOp::LockAsync: {
        results[s.who].store(-1);
        const int who = s.who, type = s.type, key = s.key, aux = s.aux;
        const uint32_t timeout = s.timeout;
        threads[s.who] = std::make_unique<DBLockTestThread>([&, who, type, key, aux, timeout] {
          Error e = aux ? mgr.LocalUpgrade(aux, type, user(who), path(key), timeout)
                        : mgr.LocalLock(type, 0, user(who), path(key), nullptr, timeout);
          results[who].store(e.code);
        });
        ASSERT_TRUE(DBLockTestEventually([&] {
          DBInternalLock* r = mgr.FindLock(user(who), path(key), type);
          return r && r->GetStatus() == kDBLockWaiting && r->IsBlocked();
        }));
        break;
      }
      case DBLockTableOp::Join:
        threads[s.who]->Join();
        EXPECT_EQ(results[s.who].load(), s.expect);
        break;
      case DBLockTableOp::StillWaits:
        EXPECT_EQ(results[s.who].load(), -1);
        break;
      case DBLockTableOp::Group: {
        mgr.GetLockTable().GetMutex().Grab();
        EXPECT_EQ(mgr.GetLockTable().HasLock(path(s.key, s.aux)), s.type);
        break;
      }
      case DBLockTableOp::Count: {
        int count = -1;
        const DBLockPath p = path(s.key, s.aux);
        mgr.GetLockTable().ForEachNode([&](DBLockInfo& node) {
          if (node.GetDepth() == p->GetDepth() && node.GetPath()->GetLockFileID() == 1) {
            std::string want;
            DBLockPathObj::CreateLookupBytes(want, 1, p->GetKey(), p->GetDepth());
            if (node.mLookupKey == want) count = int(node.GetCount(s.type));
          }
        });
        EXPECT_EQ(count, s.expect);
        break;
      }
      case DBLockTableOp::Refs: {
        DBInternalLock* r = mgr.FindLock(user(s.who), path(s.key, s.aux), s.type);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(int(r->mRefCount), s.expect);
        break;
      }
      case DBLockTableOp::NoNodes: {
        // Nodes with children go in garbage collection, one level a pass.
        int nodes = 0;
        for (int pass = 0; pass < 8; ++pass) {
          mgr.GarbageCollect();
          nodes = 0;
          mgr.GetLockTable().ForEachNode([&](DBLockInfo&) { ++nodes; });
        }
        EXPECT_EQ(nodes, 0);
        EXPECT_EQ(mgr.GetMemMgr().GetLiveCounts().records, 0u);
        EXPECT_EQ(mgr.GetPerUserTable().CountEntries(), 0u);
        break;
      }
    }
  }
  threads.clear();
}

const DBLockTableScript kDBLockTableScripts[] = {
    {"shared R",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Lock, 2, R, 0, 0, 0},
      {DBLockTableOp::Group, 0, R, 0, 0, 0},
      {DBLockTableOp::Group, 0, IR, 0, 0, 0, 2},
      {DBLockTableOp::Count, 0, IR, 0, 0, 2, 1},
      {DBLockTableOp::Count, 0, IR, 0, 0, 2, 2},
      {DBLockTableOp::Refs, 1, IR, 0, 0, 1, 1},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, R, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"second W refused at once, even without a time limit",
     {{DBLockTableOp::Lock, 1, W, 0, 0, 0},
      {DBLockTableOp::Lock, 2, W, 0, kDBLockTableForever, 8003},
      {DBLockTableOp::Lock, 2, W, 1, 0, 0},  // another record of the same table is free
      {DBLockTableOp::Group, 0, IW, 2, 0, 0},
      {DBLockTableOp::Unlock, 1, W, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, W, 1, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"X waits for R, or fails without a time-out",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Lock, 2, X, 0, 0, 8003},
      {DBLockTableOp::LockAsync, 2, X, 0, kDBLockTableForever, 0},
      {DBLockTableOp::StillWaits, 2, 0, 0, 0, 0},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Join, 2, 0, 0, 0, 0},
      {DBLockTableOp::Group, 0, X, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, X, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"a compatible request queues behind an incompatible waiter",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::LockAsync, 2, X, 0, kDBLockTableForever, 0},
      {DBLockTableOp::LockAsync, 3, R, 0, kDBLockTableForever, 0},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Join, 2, 0, 0, 0, 0},
      {DBLockTableOp::StillWaits, 3, 0, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, X, 0, 0, 0},
      {DBLockTableOp::Join, 3, 0, 0, 0, 0},
      {DBLockTableOp::Unlock, 3, R, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"an upgrade goes ahead of the waiter it blocks",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Lock, 3, R, 0, 0, 0},
      {DBLockTableOp::LockAsync, 2, X, 0, kDBLockTableForever, 0},
      {DBLockTableOp::LockAsync, 1, X, 0, kDBLockTableForever, 0, R},  // upgrade R -> X
      {DBLockTableOp::Unlock, 3, R, 0, 0, 0},
      {DBLockTableOp::Join, 1, 0, 0, 0, 0},
      {DBLockTableOp::StillWaits, 2, 0, 0, 0, 0},
      {DBLockTableOp::Unlock, 1, X, 0, 0, 0},
      {DBLockTableOp::Join, 2, 0, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, X, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"an upgrade is not stranded when another holder of its type lets go",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Lock, 2, R, 0, 0, 0},
      {DBLockTableOp::LockAsync, 2, X, 0, kDBLockTableForever, 0, R},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Join, 2, 0, 0, 0, 0},
      {DBLockTableOp::Group, 0, X, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, X, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"repeated requests share one record",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Refs, 1, R, 0, 0, 2},
      {DBLockTableOp::Count, 0, R, 0, 0, 2},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Group, 0, R, 0, 0, 0},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 8000},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"notification requests share the IN above them and never wait",
     {{DBLockTableOp::Lock, 1, X, 2, 0, 0},
      {DBLockTableOp::Lock, 2, NN, 2, 0, 0},
      {DBLockTableOp::Lock, 3, NN, 2, 0, 0},
      {DBLockTableOp::Count, 0, IN, 2, 0, 2, 1},
      {DBLockTableOp::Count, 0, NN, 2, 0, 2},
      {DBLockTableOp::Unlock, 2, NN, 2, 0, 0},
      {DBLockTableOp::Unlock, 3, NN, 2, 0, 0},
      {DBLockTableOp::Unlock, 1, X, 2, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"unlock of what was never locked",
     {{DBLockTableOp::Unlock, 1, R, 0, 0, 8000},
      {DBLockTableOp::Lock, 1, R, 1, 0, 0},
      {DBLockTableOp::Unlock, 2, R, 1, 0, 8000},
      {DBLockTableOp::Unlock, 1, W, 1, 0, 8000},
      {DBLockTableOp::Unlock, 1, R, 1, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"RR joins W; W on RR is refused at once",
     {{DBLockTableOp::Lock, 1, W, 0, 0, 0},
      {DBLockTableOp::Lock, 2, RR, 0, 0, 0},
      {DBLockTableOp::Group, 0, RR, 0, 0, 0},
      {DBLockTableOp::Lock, 3, W, 0, kDBLockTableForever, 8003},
      {DBLockTableOp::Unlock, 2, RR, 0, 0, 0},
      {DBLockTableOp::Unlock, 1, W, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"an upgrade past RR is not granted beside a reader it excludes",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::Lock, 2, RR, 0, 0, 0},
      {DBLockTableOp::Lock, 3, R, 0, 0, 0},
      {DBLockTableOp::Upgrade, 3, X, 0, 0, 8003, R},
      {DBLockTableOp::Unlock, 1, R, 0, 0, 0},
      {DBLockTableOp::Upgrade, 3, X, 0, 0, 0, R},  // only RR is left: the upgrade passes it
      {DBLockTableOp::Unlock, 3, X, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, RR, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"a second RR is refused even where X and RR fold to XR",
     {{DBLockTableOp::Lock, 1, X, 0, 0, 0},
      {DBLockTableOp::Lock, 2, RR, 0, 0, 0},
      {DBLockTableOp::Group, 0, XR, 0, 0, 0},
      {DBLockTableOp::Lock, 3, RR, 0, kDBLockTableForever, 8003},
      {DBLockTableOp::Unlock, 1, X, 0, 0, 0},
      {DBLockTableOp::Unlock, 2, RR, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
    {"a holder turning W rejects the waiter",
     {{DBLockTableOp::Lock, 1, R, 0, 0, 0},
      {DBLockTableOp::LockAsync, 2, X, 0, kDBLockTableForever, 0},
      {DBLockTableOp::Upgrade, 1, W, 0, 0, 0, R},
      {DBLockTableOp::Join, 2, 0, 0, 0, 8003},
      {DBLockTableOp::Unlock, 1, W, 0, 0, 0},
      {DBLockTableOp::NoNodes, 0, 0, 0, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, DBLockTableScriptTest, ::testing::ValuesIn(kDBLockTableScripts),
                         [](const ::testing::TestParamInfo<DBLockTableScript>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                           return name;
                         });

}  // namespace
}  // namespace DBLockTable_test
}  // namespace Velmar

// Record notifications of a table: which list a change lands in, the
// table-level flags, the buffer switch, the pending mark and where the lists
// live in the file.
#include "Velmar/DBEngine/Records/DBRecordNotifications.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBRecordNotifications_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
  std::set<uint64_t> out;
  DBRidListIter it(&list);
  HBSerialKey<9> k;
  while (it.NextRid(k)) out.insert(k.GetSerialKeyValue());
  return out;
}

class RecordNotificationsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(true, HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame, nullptr, false,
                      false, false);
    ASSERT_NE(HBEngine::sEngine->GetGlobalTempFile(), nullptr);
  }
  void TearDown() override { HBEngine::Shutdown(); }
  const HBSerialKey<9> mTable{HBSerialKey<9>(0xD00001)};
};

TEST_F(RecordNotificationsFixture, ChangesLandInTheirLists) {
  std::atomic<bool> pending{true};
  DBRecordNotifications n(nullptr, mTable, &pending);
  EXPECT_FALSE(n.HasNotifications());
  const struct {
    uint64_t rid;
    uint32_t flags;
    int list;
  } kCases[] = {{1, 0x100, 0}, {2, 0x200, 1}, {3, 0x300, 1}, {5, 0x400, 2},
                {6, 0x500, 0}, {7, 0x000, 3}, {8, 0x800, 3}};
  for (const auto& c : kCases) n.AddNotification(R(c.rid), c.flags);
  EXPECT_FALSE(pending.load());
  for (int list = 0; list < 4; ++list) {
    std::set<uint64_t> want;
    for (const auto& c : kCases)
      if (c.list == list) want.insert(c.rid);
    EXPECT_EQ(Ids(n.GetCurrentLists().GetList(list)), want) << "list " << list;
  }
  EXPECT_TRUE(n.HasNotifications());
  // A set of records joins the list its flags choose.
  DBTempRidList more;
  more.AddRange(R(100), 3);
  n.AddNotification(more, 0x400);
  EXPECT_EQ(Ids(n.GetCurrentLists().GetList(2)), (std::set<uint64_t>{5, 100, 101, 102}));
}

TEST_F(RecordNotificationsFixture, TableLevelChanges) {
  DBRecordNotifications n(nullptr, mTable);
  n.AddNotification(R(4), 0x100);
  n.AddNotification(R(5), 0x200);
  // A table-level removal empties every list and marks the table reset.
  n.AddNotification(0x400);
  for (int list = 0; list < 4; ++list) EXPECT_TRUE(n.GetCurrentLists().GetList(list).IsClear());
  EXPECT_TRUE(n.GetCurrentLists().IsTableReset());
  EXPECT_TRUE(n.HasNotifications());
  n.Clear();
  EXPECT_FALSE(n.HasNotifications());
  // Once the whole table changed, single changes are not recorded.
  n.AddNotification(0x200);
  n.AddNotification(R(9), 0x200);
  EXPECT_TRUE(n.GetCurrentLists().GetList(1).IsClear());
  EXPECT_TRUE(n.GetCurrentLists().IsWholeTableChanged());
}

TEST_F(RecordNotificationsFixture, SwapKeepsThePreviousBufferForTheConsumer) {
  DBRecordNotifications n(nullptr, mTable);
  n.AddNotification(R(11), 0x200);
  n.SwapLists();
  EXPECT_FALSE(n.HasNotifications());
  EXPECT_EQ(Ids(n.GetOtherLists().GetList(1)), (std::set<uint64_t>{11}));
  n.AddNotification(R(12), 0x200);
  EXPECT_TRUE(n.HasNotifications());
  // The next switch empties the buffer that becomes current.
  n.SwapLists();
  EXPECT_FALSE(n.HasNotifications());
  EXPECT_EQ(Ids(n.GetOtherLists().GetList(1)), (std::set<uint64_t>{12}));
}

TEST_F(RecordNotificationsFixture, ListsLiveUnderTheTableKeyAndGoAway) {
  HBPosition root(HBEngine::sEngine->GetGlobalTempFile());
  HBKey<255> eighth(KNotifications);
  eighth.Append(mTable);
  eighth.Append(R(8));
  {
    DBRecordNotifications n(nullptr, mTable);
    n.SwapLists();
    n.AddNotification(R(77), 0x800);  // list 3 of buffer 1: serial key 8
    n.GetCurrentLists().GetList(3).Flush(false);
    EXPECT_TRUE(DBAbstractRidList::IsSet(root, eighth, R(77)));
  }
  EXPECT_EQ(root.Get(eighth), HBPosition::kNoEntry);
}

TEST_F(RecordNotificationsFixture, AddersRunSideBySideWithSwaps) {
  DBRecordNotifications n(nullptr, mTable);
  constexpr int kThreads = 3;
  constexpr uint64_t kPer = 400;
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t)
    adders.emplace_back([&n, t] {
      for (uint64_t i = 1; i <= kPer; ++i) n.AddNotification(R(uint64_t(t) * 10000 + i), 0x100);
    });
  std::set<uint64_t> seen;
  for (int round = 0; round < 20; ++round) {
    n.SwapLists();
    std::set<uint64_t> got = Ids(n.GetOtherLists().GetList(0));
    seen.insert(got.begin(), got.end());
  }
  for (auto& a : adders) a.join();
  n.SwapLists();
  std::set<uint64_t> got = Ids(n.GetOtherLists().GetList(0));
  seen.insert(got.begin(), got.end());
  EXPECT_EQ(seen.size(), size_t(kThreads * kPer));
}

}  // namespace
}  // namespace DBRecordNotifications_test
}  // namespace Velmar

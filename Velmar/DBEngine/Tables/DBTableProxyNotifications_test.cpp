// Change notifications of table proxies and their processing by the
// session's directory: what reaches the file user, which cached rows are
// dropped, the busy mutex and the time budget.
#include "Velmar/DBEngine/Tables/DBTableProxy.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Records/DBRecordNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBTableProxyNotifications_test {
namespace {

// A file user that records what its proxies report.
class WatchingUser : public DBFileUser {
 public:
  using DBFileUser::DBFileUser;
  struct Report {
    uint32_t flags;
    HBSerialKey<5> table;
    std::vector<uint64_t> rids;
  };
  void OnDataChange(uint32_t flags, DBTableProxy* proxy, const HBAbstractKey* rid,
                    const DBFieldSpec*) override {
    Report r{flags, HBSerialKey<5>(proxy->GetTableKey()), {}};
    if (rid) r.rids.push_back(rid->GetSerialKeyValue());
    mReports.push_back(r);
    if (mOnReport) mOnReport();
  }
  void OnDataChange(uint32_t flags, DBTableProxy* proxy, DBRidList& rids,
                    const DBFieldSpec*) override {
    Report r{flags, HBSerialKey<5>(proxy->GetTableKey()), {}};
    DBRidListIter it(&rids);
    it.Invalidate();
    HBSerialKey<9> rid;
    while (it.NextRid(rid)) r.rids.push_back(rid.GetSerialKeyValue());
    mReports.push_back(r);
    if (mOnReport) mOnReport();
  }
  std::vector<Report> mReports;
  std::function<void()> mOnReport;
};

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Parts.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_shared<WatchingUser>(&mSession, mFile, temp);
    mUser->Initialize(mUser);
    mTableA = MakeTable(u"A");
    mTableB = MakeTable(u"B");
    mName = MakeField(mTableA, u"Name");
  }
  void TearDown() override {
    mSet.reset();
    mUser.reset();
  }
  HBSerialKey<5> MakeTable(const char16_t* name) {
    DBSchema schema(mUser.get());
    EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    EXPECT_EQ(table.Create(nullptr).code, 0);
    EXPECT_EQ(table.SetName(name).code, 0);
    EXPECT_EQ(table.Commit(true, nullptr).code, 0);
    const HBSerialKey<5> key(table.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  HBSerialKey<9> MakeField(const HBAbstractKey& table, const char16_t* name) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(DBField::kText);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  // Committed records of table A; each is left cached in the temporary file.
  std::vector<HBSerialKey<9>> MakeRecords(int n) {
    if (!mSet) mSet = mUser->GetTableProxy(mTableA)->GetMasterRecordSet();
    std::vector<HBSerialKey<9>> out;
    DBTransaction t;
    for (int i = 0; i < n; ++i) {
      DBRecordCursor c(mSet, KBegin);
      EXPECT_EQ(c.Create(t, nullptr, true).code, 0);
      DBData v;
      (void)v.SetAsText(u"x", Locale(), kDBDataType_Text);
      DBField f(mUser->GetFieldCatalog(mTableA), mName);
      EXPECT_EQ(c.PutData(t, v, DBFieldSpec(mTableA, mName, 1), &f, nullptr, false).code, 0);
      out.emplace_back(c.GetRecordID());
    }
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return out;
  }
  bool Cached(const HBAbstractKey& rid) {
    HBPosition root(mUser->GetTempFile()), row;
    HBKey<64> path;
    path.Concat(mTableA, KItems, rid);
    return row.GetAnchor(root, path);
  }
  void CacheRow(const HBAbstractKey& rid) {
    HBPosition root(mUser->GetTempFile()), main(mFile);
    HBKey<64> path;
    path.Concat(mTableA, KItems, rid);
    root.Delete(path);
    ASSERT_TRUE(root.CopyFrom(main, path, path, true));
  }
  // Processes until a call gets through everything.  Background threads of
  // other tests may move the shared fake clock, so one call can run out of
  // its time budget; what is left is done by the next.
  bool Drain() {
    for (int i = 0; i < 20; ++i)
      if (Mgr().ProcessNotifications()) return true;
    return false;
  }
  DBTableProxy& ProxyA() { return *mUser->GetTableProxy(mTableA); }
  DBTableProxy& ProxyB() { return *mUser->GetTableProxy(mTableB); }
  DBTableMgr& Mgr() { return mSession.GetTableMgr(); }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<WatchingUser> mUser;
  std::shared_ptr<DBRowSet> mSet;
  HBSerialKey<5> mTableA, mTableB;
  HBSerialKey<9> mName;
};

TEST_F(NotificationsTest, ChangesReachTheFileUserAndDropCachedRowsNotHeld) {
  const auto rids = MakeRecords(4);
  for (const auto& rid : rids) CacheRow(rid);
  // A transaction holds the second record: its working copy must stay.
  DBTransaction holding;
  DBRecordCursor held(mSet, rids[1]);
  ASSERT_EQ(held.OpenRow(holding).code, 0);

  ASSERT_TRUE(Drain());
  mUser->mReports.clear();
  ASSERT_NE(ProxyA().GetNotifications(), nullptr);
  ProxyA().GetNotifications()->AddNotification(rids[0], DBRecordNotifications::kChanged);
  ProxyA().GetNotifications()->AddNotification(rids[1], DBRecordNotifications::kChanged);
  ProxyA().GetNotifications()->AddNotification(rids[2], DBRecordNotifications::kRemoved);
  const HBSerialKey<9> fresh(rids.back().GetSerialKeyValue() + 100);
  ProxyA().GetNotifications()->AddNotification(fresh, DBRecordNotifications::kAdded);
  EXPECT_FALSE(Mgr().IsNothingPending()) << "a notification clears the flag";
  const uint32_t before = ProxyA().GetDataModCount();

  ASSERT_TRUE(Drain());
  EXPECT_FALSE(Cached(rids[0])) << "modified elsewhere: read again";
  EXPECT_TRUE(Cached(rids[1])) << "held by a transaction";
  EXPECT_FALSE(Cached(rids[2]));
  EXPECT_TRUE(Cached(rids[3])) << "not named";
  EXPECT_GE(ProxyA().GetDataModCount(), before + 2);
  std::vector<uint32_t> flags;
  for (const auto& r : mUser->mReports) flags.push_back(r.flags);
  EXPECT_EQ(flags, (std::vector<uint32_t>{0x101, 0x201, 0x401}));
  ASSERT_EQ(mUser->mReports.size(), 3u);
  EXPECT_EQ(mUser->mReports[0].rids, (std::vector<uint64_t>{fresh.GetSerialKeyValue()}));
  EXPECT_EQ(mUser->mReports[2].rids, (std::vector<uint64_t>{rids[2].GetSerialKeyValue()}));
  // The master list follows.
  DBRidList* master = ProxyA().GetMasterRecList();
  EXPECT_TRUE(master->IsSet(fresh));
  EXPECT_FALSE(master->IsSet(rids[2]));

  // Nothing new: true at once, nothing reported.
  mUser->mReports.clear();
  EXPECT_TRUE(Drain());
  EXPECT_TRUE(mUser->mReports.empty());

  // The whole table changed: every cached row no transaction holds goes.
  ProxyA().GetNotifications()->AddNotification(DBRecordNotifications::kChanged);
  EXPECT_TRUE(ProxyA().TryProcessNotifications());
  EXPECT_FALSE(Cached(rids[3]));
  EXPECT_TRUE(Cached(rids[1]));
  ASSERT_FALSE(mUser->mReports.empty());
  EXPECT_EQ(mUser->mReports.back().flags, 0x701u);
  holding.Abort();
}

TEST_F(NotificationsTest, ABusyMutexLeavesTheWorkPendingForTheNextCall) {
  const auto rids = MakeRecords(1);
  ASSERT_TRUE(Drain());
  mUser->mReports.clear();
  ProxyA().GetNotifications()->AddNotification(rids[0], DBRecordNotifications::kChanged);

  std::mutex m;
  std::condition_variable cv;
  bool grabbed = false, release = false;
  std::thread other([&] {
    Mgr().GetNotificationMutex().Grab();
    {
      std::unique_lock<std::mutex> lock(m);
      grabbed = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    Mgr().GetNotificationMutex().Release();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return grabbed; });
  }
  EXPECT_FALSE(Mgr().ProcessNotifications()) << "another thread processes";
  EXPECT_FALSE(ProxyA().TryProcessNotifications());
  EXPECT_FALSE(Mgr().IsNothingPending()) << "still pending, not forgotten";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  other.join();
  EXPECT_TRUE(mUser->mReports.empty());
  // No new notification arrived, yet the next calls do the work.
  EXPECT_TRUE(Drain());
  ASSERT_EQ(mUser->mReports.size(), 1u);
  EXPECT_EQ(mUser->mReports[0].flags, 0x201u);
}

TEST_F(NotificationsTest, OneCallStopsAfterItsTimeBudgetAndTheNextGoesOn) {
  const auto rids = MakeRecords(1);
  ASSERT_TRUE(Drain());
  mUser->mReports.clear();
  // Each report takes the whole budget.
  mUser->mOnReport = [this] { mClock.AdvanceMillis(DBTableMgr::kTimeBudgetMillis); };
  ProxyA().GetNotifications()->AddNotification(rids[0], DBRecordNotifications::kChanged);
  const HBSerialKey<9> other(7);
  ProxyB().GetNotifications()->AddNotification(other, DBRecordNotifications::kChanged);

  EXPECT_FALSE(Mgr().ProcessNotifications());
  EXPECT_EQ(mUser->mReports.size(), 1u) << "one table, then the budget ran out";
  EXPECT_FALSE(Mgr().IsNothingPending());
  EXPECT_FALSE(Mgr().ProcessNotifications());
  ASSERT_EQ(mUser->mReports.size(), 2u);
  EXPECT_NE(mUser->mReports[0].table, mUser->mReports[1].table) << "both tables were served";
  mUser->mOnReport = nullptr;
  EXPECT_TRUE(Drain());
  EXPECT_EQ(mUser->mReports.size(), 2u);
}

TEST_F(NotificationsTest, FindNextScansBucketsInOrderAndRescansAGoneStart) {
  ASSERT_TRUE(Drain());
  EXPECT_EQ(Mgr().FindNextWithNotifictions(nullptr, KBegin), nullptr);
  // Of the two tables, the one in the later bucket has notifications.
  const uint32_t bucketA = DBTableMgr::Hash(mUser.get(), mTableA) & 0x1FF;
  const uint32_t bucketB = DBTableMgr::Hash(mUser.get(), mTableB) & 0x1FF;
  ASSERT_NE(bucketA, bucketB);
  const HBSerialKey<5> early(bucketA < bucketB ? mTableA : mTableB);
  const HBSerialKey<5> late(bucketA < bucketB ? mTableB : mTableA);
  DBTableProxy& lateProxy = *mUser->GetTableProxy(late);
  lateProxy.GetNotifications()->AddNotification(HBSerialKey<9>(3), DBRecordNotifications::kAdded);
  EXPECT_EQ(Mgr().FindNextWithNotifictions(nullptr, KBegin), &lateProxy);
  EXPECT_EQ(Mgr().FindNextWithNotifictions(mUser.get(), early), &lateProxy);
  EXPECT_EQ(Mgr().FindNextWithNotifictions(mUser.get(), late), nullptr) << "no wrap-around";
  // A start entry that is not (or no longer) in its bucket: the bucket is
  // scanned again from its head, so the table in it (same bucket: 512 keys
  // further) is found although it comes "before" the start.
  const HBSerialKey<5> gone(late.GetSerialKeyValue() + 512);
  ASSERT_EQ(DBTableMgr::Hash(mUser.get(), gone) & 0x1FF, DBTableMgr::Hash(mUser.get(), late) & 0x1FF);
  EXPECT_EQ(Mgr().FindNextWithNotifictions(mUser.get(), gone), &lateProxy);
}

TEST_F(NotificationsTest, ATransactionDefersLocalNotificationsToOnePerTable) {
  const auto rids = MakeRecords(2);
  mUser->mReports.clear();
  {
    DBTransaction t(true);
    DBRecordCursor c(mSet, rids[0]);
    ASSERT_EQ(c.OpenRow(t).code, 0);
    t.NotifyDataChange(ProxyA(), 0x201, &rids[0], nullptr);
    t.NotifyDataChange(ProxyA(), 0x101, &rids[1], nullptr);
    EXPECT_TRUE(mUser->mReports.empty()) << "deferred";
    // A field-level change without a record goes at once.
    const DBFieldSpec field(mTableA, mName, 1);
    t.NotifyDataChange(ProxyA(), 0x1, nullptr, &field);
    ASSERT_EQ(mUser->mReports.size(), 1u);
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
    EXPECT_EQ(mUser->mReports.size(), 1u) << "still deferred after the commit";
    t.DeferLocalNotifications(false);
    ASSERT_EQ(mUser->mReports.size(), 2u) << "one report for the table";
    EXPECT_EQ(mUser->mReports[1].flags, 0x301u);
    EXPECT_EQ(mUser->mReports[1].table, mTableA);
    EXPECT_TRUE(mUser->mReports[1].rids.empty());
    // No longer deferring: at once.
    t.NotifyDataChange(ProxyA(), 0x401, &rids[1], nullptr);
    EXPECT_EQ(mUser->mReports.size(), 3u);
  }
  // A deferring transaction that ends tells its tables on destruction.
  mUser->mReports.clear();
  {
    DBTransaction t(true);
    DBRecordCursor c(mSet, rids[1]);
    ASSERT_EQ(c.OpenRow(t).code, 0);
    t.NotifyDataChange(ProxyA(), 0x201, &rids[1], nullptr);
    t.Abort();
  }
  ASSERT_EQ(mUser->mReports.size(), 1u);
  EXPECT_EQ(mUser->mReports[0].flags, 0x201u);
}

TEST_F(NotificationsTest, DeletingAllRowsEmptiesTheTableAndReportsATruncation) {
  const auto rids = MakeRecords(3);
  ASSERT_TRUE(Drain());
  mUser->mReports.clear();
  ProxyA().DeleteAllRows(true);
  HBPosition root(mFile), node;
  HBKey<32> items, master;
  items.Concat(mTableA, KItems);
  master.Concat(mTableA, KMasterList);
  EXPECT_FALSE(node.GetAnchor(root, items)) << "records gone";
  ASSERT_TRUE(node.GetAnchor(root, master)) << "an empty master list node stays";
  node.GetBegin();
  HBKey<255> any;
  EXPECT_EQ(node.GetNext(any), HBPosition::kNoEntry);
  EXPECT_EQ(ProxyA().GetMasterRecList()->GetCount(), 0);
  EXPECT_FALSE(Cached(rids[0]));
  std::vector<uint32_t> flags;
  for (const auto& r : mUser->mReports) flags.push_back(r.flags);
  EXPECT_EQ(flags, (std::vector<uint32_t>{0x401, 0x701}));
  ASSERT_FALSE(mUser->mReports.empty());
  EXPECT_TRUE(mUser->mReports[0].rids.empty());
  // An occurrence's proxy entry does nothing of its own; a second call on
  // an empty table is harmless.
  ProxyA().DeleteAllRows(false);
  EXPECT_TRUE(node.GetAnchor(root, master));
  // Without notification the cached master list and the count follow too.
  const auto more = MakeRecords(2);
  ASSERT_EQ(ProxyA().GetMasterRecList()->GetCount(), 2);
  const uint32_t count = ProxyA().GetDataModCount();
  mUser->mReports.clear();
  ProxyA().DeleteAllRows(false);
  EXPECT_EQ(ProxyA().GetMasterRecList()->GetCount(), 0);
  EXPECT_GT(ProxyA().GetDataModCount(), count);
  EXPECT_TRUE(mUser->mReports.empty());
}

}  // namespace
}  // namespace DBTableProxyNotifications_test
}  // namespace Velmar

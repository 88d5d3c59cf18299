// Row sets over a real database and temporary file: the row-set key kinds,
// the status of a set without a base table, membership and positions in id
// order, the stored state (row order, default row key, sort order) saved
// and loaded, and a dead set's save.
#include "Velmar/DBEngine/Query/DBRowSet.h"

#include <gtest/gtest.h>

#include <thread>

#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBSummary.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {
namespace DBRowSet_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

// A set over the table's master list.
class MasterSet : public DBRowSet {
 public:
  using DBRowSet::DBRowSet;
  DBCursor* MakeCursor() override { return nullptr; }
};

// A set that keeps its own list under KItems, as found sets do.
class OwnListSet : public DBRowSet {
 public:
  OwnListSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
             const HBAbstractKey& key)
      : DBRowSet(user, table, proxy, key, kGivenKey, false) {
    if (mStatus.code == 0) mItems.Initialize(mPosition, KItems, true);
  }
  ~OwnListSet() override { mItems.Disassociate(); }
  DBCursor* MakeCursor() override { return nullptr; }
  DBAbstractRidList* GetRowIdList() override { return &mItems; }
  const DBAbstractRidList* GetRowIdList() const override { return &mItems; }

 private:
  DBRidList mItems{true};
};

class RowSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sets.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Orders").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mProxy = mUser->GetTableProxy(mTable);
    ASSERT_NE(mProxy, nullptr);
  }
  void TearDown() override { mUser.reset(); }
  HBKey<32> Key(const char* text) {
    HBKey<32> key;
    key.Set(text, uint32_t(strlen(text)));
    return key;
  }
  std::vector<uint64_t> Walk(const DBRowSet& set) {
    std::vector<uint64_t> ids;
    DBRow row;
    for (int64_t n = 1; set.CalcRowKey(n, row, false); ++n) ids.push_back(row.GetRid().GetSerialKeyValue());
    return ids;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  DBTableProxy* mProxy = nullptr;
};

TEST_F(RowSetTest, KeyKinds) {
  HBKey<32> base = Key("found");
  MasterSet given(*mUser, mTable, *mProxy, base, DBRowSet::kGivenKey, false);
  EXPECT_EQ(given.GetRowSetKey(), base);
  EXPECT_EQ(given.GetStatus().code, 0);

  // Serials start at 1 and skip keys that already exist below the key.
  auto Serial = [&](uint64_t n) {
    HBKey<64> key(base);
    key.Append(HBSerialKey<9>(n));
    return key;
  };
  MasterSet first(*mUser, mTable, *mProxy, base, DBRowSet::kSerialKey, false);
  EXPECT_EQ(first.GetRowSetKey(), Serial(1));
  {
    HBPosition root(mUser->GetTempFile());
    HBPosition at;
    at.SetAnchor(root, base);
    at.PutNode(HBSerialKey<9>(2));
    at.PutNode(HBSerialKey<9>(3));
  }
  MasterSet second(*mUser, mTable, *mProxy, base, DBRowSet::kSerialKey, false);
  EXPECT_EQ(second.GetRowSetKey(), Serial(4));

  // Private keys: FF and the counter's low three bytes, one per set.
  MasterSet p1(*mUser, mTable, *mProxy, base, DBRowSet::kPrivateKey, false);
  MasterSet p2(*mUser, mTable, *mProxy, base, DBRowSet::kPrivateKey, false);
  const uint8_t* b1 = p1.GetRowSetKey().GetBytes();
  ASSERT_EQ(p1.GetRowSetKey().GetLength(), base.GetLength() + 5);
  EXPECT_EQ(b1[base.GetLength() + 1], 4);
  EXPECT_EQ(b1[base.GetLength() + 2], 0xFF);
  EXPECT_NE(p1.GetRowSetKey(), p2.GetRowSetKey());
}

TEST_F(RowSetTest, ASetWithoutBaseTableIsDeadUnlessForced) {
  DBTableProxy* unknown = mUser->GetTableProxy(KUnknown);
  ASSERT_NE(unknown, nullptr);
  MasterSet dead(*mUser, KUnknown, *unknown, Key("dead"), DBRowSet::kGivenKey, false);
  EXPECT_EQ(dead.GetStatus().code, 106);
  EXPECT_FALSE(dead.GetPosition().IsValid());
  EXPECT_EQ(dead.GetRowCount(), 0);  // an empty master list
  // A dead set's save deletes the target instead of writing it.
  HBPosition to(mUser->GetTempFile(), Key("saved"));
  to.Put(KStatus, "\1", 1);
  HBPosition root(mUser->GetTempFile());
  dead.SaveSet(root, Key("saved"));
  EXPECT_EQ(root.Get(Key("saved")), HBPosition::kNoEntry);

  MasterSet forced(*mUser, KUnknown, *unknown, Key("forced"), DBRowSet::kGivenKey, true);
  EXPECT_EQ(forced.GetStatus().code, 0);
  EXPECT_TRUE(forced.GetPosition().IsValid());
}

TEST_F(RowSetTest, MembershipAndPositionsInIdOrder) {
  MasterSet master(*mUser, mTable, *mProxy, Key("m"), DBRowSet::kGivenKey, false);
  for (uint64_t id : {30, 10, 20}) master.AddRow(DBRow(R(id)));
  EXPECT_EQ(Walk(master), (std::vector<uint64_t>{10, 20, 30}));
  EXPECT_TRUE(master.HasRow(R(20)));
  EXPECT_EQ(master.GetRowCount(), 3);
  // The base set's records are the table's master list.
  EXPECT_TRUE(mProxy->GetMasterRecList()->IsSet(R(30)));

  DBRow row(R(20));
  EXPECT_TRUE(master.CalcRowOffset(row, false));
  EXPECT_EQ(row.GetOffset(), 2);
  EXPECT_TRUE(master.OffsetRowKey(1, row, false));
  EXPECT_EQ(row.GetRid(), R(30));
  EXPECT_FALSE(master.OffsetRowKey(1, row, false));
  for (const HBAbstractKey* edge : {static_cast<const HBAbstractKey*>(&KBegin), static_cast<const HBAbstractKey*>(&KEnd)}) {
    DBRow known(*edge, 5);
    EXPECT_FALSE(master.CalcRowOffset(known, false));
    EXPECT_EQ(known.GetOffset(), 0);
  }

  EXPECT_FALSE(master.RemoveRow(DBRow(R(25))));
  EXPECT_TRUE(master.RemoveRow(DBRow(R(10))));
  EXPECT_FALSE(master.HasRow(R(10)));
  EXPECT_EQ(Walk(master), (std::vector<uint64_t>{20, 30}));
}

TEST_F(RowSetTest, SavedStateLoadsIntoAnotherSet) {
  DBSortSpec spec;
  spec.SetFlags(DBSortSpec::kDontMaintainOrder);
  {
    OwnListSet found(*mUser, mTable, *mProxy, Key("a"));
    for (uint64_t id : {5, 4000, 7}) found.AddRow(DBRow(R(id)));
    found.SetDefaultRowKey(R(7));
    found.SetRowOrder(DBRowSet::kSorted);
    spec.Write(found.GetPosition(), KSortOrder);
    HBPosition to(mUser->GetTempFile(), Key("window"));
    found.SaveSet(to, Key("state"));
  }
  HBPosition from(mUser->GetTempFile(), Key("window"));
  OwnListSet kept(*mUser, mTable, *mProxy, Key("b"));
  HBKey<16> none;
  kept.GetDefaultRowKey(none);
  EXPECT_EQ(none, KUnknown);
  kept.AddRow(DBRow(R(99)));
  kept.LoadSet(from, Key("state"), false);
  EXPECT_EQ(Walk(kept), (std::vector<uint64_t>{5, 7, 4000}));
  HBKey<16> rid;
  kept.GetDefaultRowKey(rid);
  EXPECT_EQ(rid, R(7));
  EXPECT_EQ(kept.GetSortSpec().GetFlags(), DBSortSpec::kDontMaintainOrder);
  // The stored order comes back; its missing tree is built again, and a
  // specification without entries keeps the records in id order.
  EXPECT_EQ(kept.GetRowOrder(), DBRowSet::kSorted);
  ASSERT_NE(kept.GetOrderTree(), nullptr);
  EXPECT_EQ(kept.GetOrderTree()->GetRowCount(), 3);

  OwnListSet dropped(*mUser, mTable, *mProxy, Key("c"));
  dropped.LoadSet(from, Key("state"), true);
  EXPECT_EQ(dropped.GetRowCount(), 3);
  uint8_t order = 9;
  uint32_t size = 0;
  EXPECT_EQ(dropped.GetPosition().Get(KStatus, &order, size, 1), HBPosition::kDataEntry);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(dropped.GetPosition().Get(KSortOrder), HBPosition::kNoEntry);
}

TEST_F(RowSetTest, DeferredSetupRunsOnItsOwnThreadAndCanBeAwaited) {
  auto set = std::make_shared<MasterSet>(*mUser, mTable, *mProxy, Key("rel"), DBRowSet::kGivenKey, false);
  set->AddRow(DBRow(R(3)));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::string> name;
  std::weak_ptr<DBRowSet> weak = set;
  DBRowSet::StartDeferredSetup(weak, [&, released](Thread* thread) {
    name.set_value(thread->GetName());
    released.wait();
  });
  EXPECT_EQ(name.get_future().get().rfind("DSet", 0), 0u);
  EXPECT_TRUE(set->IsDeferred());
  // The setup still runs: a bounded wait times out, positions come in id
  // order meanwhile.
  EXPECT_EQ(set->WaitForDeferredThread(0), 1);
  DBRow row;
  EXPECT_TRUE(set->CalcRowKey(1, row, false));
  EXPECT_EQ(row.GetRid(), R(3));
  EXPECT_FALSE(set->IsDeferredRecursive(Thread::CurrentThread()));
  release.set_value();
  EXPECT_EQ(set->WaitForDeferredThread(ConditionVar::kWaitForever), 0);
  EXPECT_FALSE(set->IsDeferred());
  EXPECT_EQ(set->WaitForDeferredThread(0), 0);
  // The thread lets go of its reference just after waking the waiters: the
  // set must not go on that thread after the fixture is gone.
  while (set.use_count() > 1) std::this_thread::yield();

  // A set gone before its setup ends is not touched by the thread.
  std::promise<void> release2;
  std::shared_future<void> released2 = release2.get_future().share();
  auto gone = std::make_shared<MasterSet>(*mUser, mTable, *mProxy, Key("gone"), DBRowSet::kGivenKey, false);
  DBRowSet::StartDeferredSetup(gone, [released2](Thread*) { released2.wait(); });
  gone.reset();
  release2.set_value();

  // The setup thread may still hold the first set for a moment after it
  // signalled; the set (and its file user) must be gone before the engine
  // stops.
  set.reset();
  while (!weak.expired()) std::this_thread::yield();
}

// Stopping a setup: the proxy tells the set's handler to stop and waits for
// the thread; a handler that shows progress keeps its setup when the set
// only stops "if needed"; a cancelled caller gives up waiting.
TEST_F(RowSetTest, DeferredSetupStopsThroughTheProxy) {
  auto set = std::make_shared<MasterSet>(*mUser, mTable, *mProxy, Key("stop"), DBRowSet::kGivenKey, false);
  auto handler = std::make_shared<TaskHandler>();
  set->SetDeferredTaskHandler(handler);
  std::promise<void> started;
  DBRowSet::StartDeferredSetup(set, [&started, handler](Thread*) {
    started.set_value();
    while (!handler->IsTerminated()) std::this_thread::yield();
  });
  started.get_future().wait();
  // A handler with an update function: "if needed" leaves it running.
  int key = 0;
  handler->AddUpdateFunction(&key, [](TaskData) {});
  set->StopDeferredSetupIfNeeded(false);
  EXPECT_TRUE(set->IsDeferred());
  EXPECT_FALSE(handler->IsTerminated());
  // A cancelled caller does not wait, but the setup is told to stop.
  auto caller = std::make_shared<TaskHandler>();
  caller->SetAborted(true);
  set->StopDeferredSetup(false, nullptr, caller.get());
  EXPECT_TRUE(handler->IsTerminated());
  handler->SetTerminated(false);
  // Clearing the order stops the setup and returns when the thread let go.
  handler->RemoveUpdateFunction(&key);
  set->ClearOrder(true);
  EXPECT_FALSE(set->IsDeferred());
  EXPECT_TRUE(handler->IsTerminated());
  while (set.use_count() > 1) std::this_thread::yield();
}

// Whether a set's records are cached locally is sampled: below 2000 ids
// every id, from 2000 on every (count / 1000)-th; the eleventh miss decides.
TEST_F(RowSetTest, MostDataDownloadedSamplesTheLocalRecordCache) {
  OwnListSet set(*mUser, mTable, *mProxy, Key("dl"));
  HBPosition root(mUser->GetTempFile());
  HBPosition table;
  HBPosition cache;
  table.SetAnchor(root, mProxy->GetTableKey());
  cache.SetAnchor(table, KItems);
  auto Cache = [&](uint64_t id) {
    HBPosition record;
    record.SetAnchor(cache, R(id));
    record.Put(R(1), "x", 1);
  };
  for (uint64_t id = 1; id <= 30; ++id) set.AddRow(DBRow(R(id)));
  for (uint64_t id = 1; id <= 20; ++id) Cache(id);
  EXPECT_TRUE(set.IsMostDataDownloaded());  // 10 misses
  set.AddRow(DBRow(R(31)));
  EXPECT_FALSE(set.IsMostDataDownloaded());  // 11
  Cache(31);
  // 3000 ids: every third is sampled (ids 101, 104, ...).
  set.GetRowIdList()->Clear();
  set.GetRowIdList()->AddRange(R(101), 3000);
  for (uint64_t id = 101; id < 3101; id += 3) Cache(id);
  EXPECT_TRUE(set.IsMostDataDownloaded());
  set.GetRowIdList()->AddRange(R(5000), 33);  // 11 more sampled ids, none cached
  EXPECT_FALSE(set.IsMostDataDownloaded());
}

// Cached summary values go when the set is flushed with stale summaries and
// when its order is dropped.
TEST_F(RowSetTest, SummaryCacheIsDroppedWhenStaleOrReordered) {
  MasterSet set(*mUser, mTable, *mProxy, Key("sum"), DBRowSet::kGivenKey, false);
  HBPosition& pos = set.GetPosition();
  auto Fill = [&] {
    HBPosition cache;
    cache.SetAnchor(pos, KSummary);
    cache.Put(R(1), "1", 1);
    HBPosition group;
    group.SetAnchor(cache, R(2));
    group.Put(R(3), "3", 1);
  };
  Fill();
  set.FlushToDisk();  // not stale: kept
  EXPECT_EQ(pos.Get(KSummary), HBPosition::kHierarchyEntry);
  EXPECT_FALSE(set.AreSummariesFlushed());
  DBSummary::FlushSubSummaries(set);  // the entries go, the anchor stays
  EXPECT_TRUE(set.AreSummariesFlushed());
  HBPosition left;
  if (left.GetAnchor(pos, KSummary)) {
    HBKey<255> k;
    left.GetBegin();
    EXPECT_EQ(left.GetNext(k), HBPosition::kNoEntry);
  }
  Fill();
  set.ResetTableProxy(*mProxy);  // marks stale
  EXPECT_TRUE(set.AreSummariesStale());
  set.FlushToDisk();
  EXPECT_EQ(pos.Get(KSummary), HBPosition::kNoEntry);
  EXPECT_FALSE(set.AreSummariesStale());

  // Running values go with FlushRunning; a field's values go with its
  // repetition keys and nothing else.
  HBPosition cache;
  cache.SetAnchor(pos, KSummary);
  HBPosition running, whole;
  running.SetAnchor(cache, KEnd);
  running.Put(R(1), "r", 1);
  whole.SetAnchor(cache, KBegin);
  auto RepKey = [](uint64_t field, int16_t rep) {
    DBFieldSpec spec;
    spec.Set(KUnknown, HBSerialKey<5>(field), rep);
    HBKey<64> key;
    spec.GetFieldRepetitionKey(key);
    return key;
  };
  const HBSerialKey<5> f(5), g(6);
  whole.Put(f, "1", 1);
  whole.Put(RepKey(5, 2), "2", 1);
  whole.Put(RepKey(5, 3), "3", 1);
  whole.Put(g, "4", 1);
  DBSummary::FlushRunning(set);
  EXPECT_EQ(cache.Get(KEnd), HBPosition::kNoEntry);
  EXPECT_EQ(cache.Get(KBegin), HBPosition::kHierarchyEntry);
  DBSummary::DeleteField(whole, f);
  EXPECT_EQ(whole.Get(f), HBPosition::kNoEntry);
  EXPECT_EQ(whole.Get(RepKey(5, 3)), HBPosition::kNoEntry);
  EXPECT_EQ(whole.Get(g), HBPosition::kDataEntry);
}

// The record filters of record-id lists: a user with global access keeps
// every record, no portal calculation keeps every record, a calculation
// that cannot be solved keeps none.
TEST_F(RowSetTest, RecordFiltersOfRecordIdLists) {
  DBTempRidList list(*mUser);
  list.AddRange(R(1), 20);
  list.FilterByAccess(*mUser, mTable);
  EXPECT_EQ(list.GetCount(), 20);
  list.FilterByPortalCalc(*mUser, mTable, nullptr);
  EXPECT_EQ(list.GetCount(), 20);
  HBPosition nowhere(mUser->GetTempFile());
  DBFilterCalc broken(mUser.get(), nowhere, R(12345));
  list.FilterByPortalCalc(*mUser, mTable, &broken);
  EXPECT_TRUE(list.IsClear());
}

// A row set reaches the cursors bound to it: removing a row drops the cached
// offsets of the cursors after it, clearing the order resets every row, and
// a cursor that went (or moved to another set) is no longer reached.
TEST_F(RowSetTest, RowSetsResetTheOffsetsOfTheirCursors) {
  auto set = std::make_shared<OwnListSet>(*mUser, mTable, *mProxy, Key("cur"));
  set->GetRowIdList()->AddRange(R(1), 10);
  DBRecordCursor early(set, KBegin);
  DBRecordCursor late(set, KBegin);
  ASSERT_TRUE(early.Get(2));
  ASSERT_TRUE(late.Get(8));
  ASSERT_EQ(late.GetRow().GetOffset(), 8);
  auto gone = std::make_unique<DBRecordCursor>(late);  // copies register too
  gone.reset();
  EXPECT_TRUE(set->RemoveRow(DBRow(R(5), 5)));
  EXPECT_EQ(early.GetRow().GetOffset(), 2);
  EXPECT_EQ(late.GetRow().GetOffset(), 0);
  ASSERT_TRUE(late.Get(7));
  EXPECT_EQ(late.GetRow().GetRid(), R(8));
  auto other = std::make_shared<OwnListSet>(*mUser, mTable, *mProxy, Key("cur2"));
  late.SetRecordSet(other);
  ASSERT_TRUE(early.Get(3));
  set->ClearOrder(true);
  EXPECT_EQ(early.GetRow().GetOffset(), 0);
  EXPECT_EQ(early.GetRow().GetRid(), R(3));
  set->ForEachCursorDo(&DBCursor::ClearCachedAccess);
}

}  // namespace
}  // namespace DBRowSet_test
}  // namespace Velmar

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
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClock_test.h"
#include "storage/Cache/StorageTestUtil_test.h"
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
  // Without an order tree the set answers in id order.
  EXPECT_EQ(kept.GetRowOrder(), DBRowSet::kUnsorted);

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

}  // namespace
}  // namespace DBRowSet_test
}  // namespace Velmar

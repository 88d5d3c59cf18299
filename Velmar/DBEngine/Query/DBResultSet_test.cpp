// Found sets over a real table: master and explicit sets, the set algebra
// and its edge cases, the modification stamp that filters a stale stored
// set, copies, and what destruction leaves stored.
#include "Velmar/DBEngine/Query/DBResultSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBResultSet_test {
namespace {

using Ids = std::vector<uint64_t>;

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

class FoundSet : public DBResultSet {
 public:
  using DBResultSet::DBResultSet;
  DBCursor* MakeCursor() override { return nullptr; }
};

class ResultSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Found.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Items").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mProxy = mUser->GetTableProxy(mTable);
    ASSERT_NE(mProxy, nullptr);
    for (uint64_t id = 1; id <= 6; ++id) mProxy->GetMasterRecList()->Add(R(id));
  }
  void TearDown() override { mUser.reset(); }
  std::shared_ptr<FoundSet> Make(const HBAbstractKey& name, bool includeAll) {
    return std::make_shared<FoundSet>(*mUser, mTable, *mProxy, name, nullptr, includeAll);
  }
  std::shared_ptr<FoundSet> Explicit(const Ids& ids) {
    auto set = Make(KNull, false);
    for (uint64_t id : ids) set->AddRow(DBRow(R(id)));
    return set;
  }
  static Ids Contents(const DBRowSet& set) {
    Ids ids;
    DBRow row;
    for (int64_t n = 1; set.CalcRowKey(n, row, true); ++n) ids.push_back(row.GetRid().GetSerialKeyValue());
    return ids;
  }
  HBKey<64> Path(const char* name) {
    HBKey<64> path(mTable);
    path.Append(KList);
    HBKey<16> key;
    key.Set(name, uint32_t(strlen(name)));
    path.Append(key);
    return path;
  }
  HBKey<16> Name(const char* name) {
    HBKey<16> key;
    key.Set(name, uint32_t(strlen(name)));
    return key;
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

TEST_F(ResultSetTest, MasterSetsFollowTheTableAndTurnExplicitOnChange) {
  auto all = Make(KNull, true);
  EXPECT_TRUE(all->IsMasterSet());
  EXPECT_EQ(all->GetPosition().Get(KAll), HBPosition::kDataEntry);
  mProxy->GetMasterRecList()->Add(R(7));
  EXPECT_EQ(Contents(*all), (Ids{1, 2, 3, 4, 5, 6, 7}));
  // Extending nothing: an explicit snapshot of all records.
  all->IncludeAll(false);
  EXPECT_FALSE(all->IsMasterSet());
  EXPECT_EQ(all->GetPosition().Get(KAll), HBPosition::kNoEntry);
  mProxy->GetMasterRecList()->Add(R(8));
  EXPECT_EQ(Contents(*all), (Ids{1, 2, 3, 4, 5, 6, 7}));
  all->ExcludeAll();
  EXPECT_EQ(all->GetRowCount(), 0);
  EXPECT_TRUE(all->AreSummariesStale());
}

TEST_F(ResultSetTest, SetAlgebra) {
  struct Case {
    const char* name;
    bool thisMaster;
    Ids mine;
    bool otherMaster;
    Ids other;
    int op;  // 0 union, 1 difference, 2 intersection, 3 inverse
    Ids expect;
  };
  const Case cases[] = {
      {"union explicit", false, {1, 3}, false, {3, 5}, 0, {1, 3, 5}},
      {"union with master", false, {1}, true, {}, 0, {1, 2, 3, 4, 5, 6}},
      {"difference of master", true, {}, false, {2, 4}, 1, {1, 3, 5, 6}},
      {"intersection", false, {1, 2, 3}, false, {2, 3, 6}, 2, {2, 3}},
      {"intersection of master", true, {}, false, {2, 9}, 2, {2}},
      {"inverse of master", true, {}, false, {}, 3, {}},
      {"inverse of empty", false, {}, false, {}, 3, {1, 2, 3, 4, 5, 6}},
      {"inverse", false, {2, 5}, false, {}, 3, {1, 3, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mine = c.thisMaster ? Make(KNull, true) : Explicit(c.mine);
    auto other = c.otherMaster ? Make(KNull, true) : Explicit(c.other);
    switch (c.op) {
      case 0: mine->Union(other); break;
      case 1: mine->Difference(other); break;
      case 2: mine->Intersection(other); break;
      default: mine->Inverse(); break;
    }
    EXPECT_EQ(Contents(*mine), c.expect);
    // The result is an explicit list: later records do not join it.
    EXPECT_FALSE(mine->IsMasterSet());
  }
  // Sets of another table are left alone.
  DBTableProxy* unknown = mUser->GetTableProxy(KUnknown);
  auto mine = Explicit({1});
  auto foreign = std::make_shared<FoundSet>(*mUser, KUnknown, *unknown, KNull, nullptr, false);
  mine->Union(foreign);
  EXPECT_EQ(Contents(*mine), (Ids{1}));
}

TEST_F(ResultSetTest, StoredNamedSetIsFilteredWhenStale) {
  {
    auto named = Make(Name("saved"), false);
    EXPECT_EQ(named->GetSetKey(), Name("saved"));
    for (uint64_t id : {2, 4, 6}) named->AddRow(DBRow(R(id)));
    named->SetPersistent(true);
  }
  {
    // Unchanged table: the stored set comes back as it was.
    auto again = Make(Name("saved"), true);
    EXPECT_TRUE(again->IsCurrent());
    EXPECT_EQ(Contents(*again), (Ids{2, 4, 6}));
    again->SetPersistent(true);
  }
  // Record 4 is deleted meanwhile and the table's count moves on.
  mProxy->GetMasterRecList()->Remove(R(4));
  mProxy->IncrementDataModCount();
  auto stale = Make(Name("saved"), true);
  EXPECT_EQ(Contents(*stale), (Ids{2, 6}));
  EXPECT_FALSE(stale->IsMasterSet());
}

TEST_F(ResultSetTest, DestructionKeepsOnlyPersistentSets) {
  HBPosition root(mUser->GetTempFile());
  {
    auto scratch = Make(Name("scratch"), false);
    scratch->AddRow(DBRow(R(3)));
    scratch->FlushToDisk();
    EXPECT_NE(root.Get(Path("scratch")), HBPosition::kNoEntry);
  }
  EXPECT_EQ(root.Get(Path("scratch")), HBPosition::kNoEntry);
  {
    // A new named set is explicit even with include-all; a stored master
    // set comes back as one.
    auto kept = Make(Name("kept"), true);
    EXPECT_FALSE(kept->IsMasterSet());
    kept->IncludeAll(true);
    kept->SetPersistent(true);
  }
  auto back = Make(Name("kept"), true);
  EXPECT_TRUE(back->IsMasterSet());
}

TEST_F(ResultSetTest, CopyTakesTheOtherSetsState) {
  auto source = Explicit({2, 3});
  auto target = Explicit({5});
  target->Copy(source);
  EXPECT_EQ(Contents(*target), (Ids{2, 3}));
  target->AddRow(DBRow(R(6)));
  EXPECT_EQ(Contents(*source), (Ids{2, 3}));
  auto master = Make(KNull, true);
  target->Copy(master);
  EXPECT_TRUE(target->IsMasterSet());
}


// Include and Exclude take the records a cursor walks from its record: a
// walk that runs out of records stops early; a master set includes nothing
// more and turns into a snapshot before it excludes.
TEST_F(ResultSetTest, IncludeAndExcludeWalkFromACursor) {
  auto source = Explicit({2, 3, 4, 6});
  DBRecordCursor at3(source, KBegin);
  ASSERT_TRUE(at3.Get(2));
  auto found = Explicit({1});
  found->Include(at3, 2);
  EXPECT_EQ(Contents(*found), (Ids{1, 3, 4}));
  found->Include(at3, 10);  // only 3, 4 and 6 follow
  EXPECT_EQ(Contents(*found), (Ids{1, 3, 4, 6}));
  EXPECT_EQ(at3.GetRow().GetRid(), R(3)) << "the caller's cursor stays";
  found->Exclude(at3, 2);
  EXPECT_EQ(Contents(*found), (Ids{1, 6}));
  EXPECT_TRUE(found->AreSummariesStale());

  auto all = Make(KNull, true);
  ASSERT_TRUE(all->IsMasterSet());
  all->Include(at3, 2);
  EXPECT_TRUE(all->IsMasterSet());
  all->Exclude(at3, 1);
  EXPECT_FALSE(all->IsMasterSet());
  EXPECT_EQ(Contents(*all), (Ids{1, 2, 4, 5, 6}));
}
}  // namespace
}  // namespace DBResultSet_test
}  // namespace Velmar

// The binned row-id tree against a model: a tree of nodes and bins built
// in a real temporary file, walked by rows, groups and absolute positions,
// and compared with the same records in a vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBMetaTreeRows_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

HBKey<16> BinKey(uint32_t n) {
  HBKey<16> key;
  uint8_t bytes[2] = {uint8_t(n >> 8), uint8_t(n)};
  key.Append(bytes, 2);
  return key;
}

// A set that keeps its own list, as found sets do.
class ListSet : public DBRowSet {
 public:
  ListSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
          const HBAbstractKey& key)
      : DBRowSet(user, table, proxy, key, kGivenKey, false) {
    if (mStatus.code == 0) mItems.Initialize(mPosition, KItems, true);
  }
  ~ListSet() override { mItems.Disassociate(); }
  DBCursor* MakeCursor() override { return nullptr; }
  DBAbstractRidList* GetRowIdList() override { return &mItems; }
  const DBAbstractRidList* GetRowIdList() const override { return &mItems; }
  bool HasRow(const HBAbstractKey& rid) const override { return mItems.IsSet(rid); }

 private:
  DBRidList mItems{true};
};

// A one-node tree (node 1) whose bins are given by a map from record id to
// bin number, the way a sort tree with one sort field puts records into
// the bin of their key.
class BinTree : public DBMetaTree {
 public:
  BinTree(const HBPosition& position, const HBAbstractKey& key, DBRowSet& set)
      : DBMetaTree(position, key, set), mIter(nullptr) {
    mCachedPath = &mPathCache;
    mCachedList = &mList;
    mBinMutex = &mMutex;
    mIterator = &mIter;
  }
  ~BinTree() override { mList.Disassociate(); }

  std::map<uint64_t, uint32_t> mBins;

  void InternalClear() override { mRoot.DeleteBelow(); }
  void InternalAdd(DBCursor*, DBRow& row) override {
    BinLock lock(*this);
    row.mPath.SetBinPath(HBSerialKey<9>(1), BinKey(mBins[row.mRid.GetSerialKeyValue()]));
    SetCachedRidListWithCreate(row);
    SetCachedRidList(row);
    if (!mCachedList->IsSet(row.mRid)) {
      mCachedList->Add(row.mRid);
      ++mRowCount;
    }
    if (!IsBulkOperation()) mCachedList->Flush(false);
    mEmpty.store(false);
  }
  void InternalPostAdd(bool, const Path&, DBCursor*) override {}
  bool InternalDelete(DBRow&) override { return false; }
  // Brute force: the bin of the map, else every bin of node 1.
  bool InternalFind(DBRow& row) override {
    BinLock lock(*this);
    HBPosition node;
    if (!node.GetAnchor(mRoot, HBSerialKey<9>(1))) return false;
    node.GetBegin();
    HBKey<255> key;
    while (node.GetNext(key) != HBPosition::kNoEntry) {
      if (key > KEnd) break;
      DBRow at(row.mRid, 0);
      at.mPath.SetBinPath(HBSerialKey<9>(1), key);
      if (SetCachedRidList(at) && mCachedList->IsSet(row.mRid)) {
        row.mPath = at.mPath;
        return true;
      }
      node.Get(key);
    }
    return false;
  }
  void InternalBinOne(const DBRow&, HBAbstractKey& node) override { node = HBSerialKey<9>(1); }

  // Writes a bin directly (for hand-built layouts).
  void PutBin(const HBAbstractKey& node, const HBAbstractKey& key,
              const std::vector<uint64_t>& ids) {
    HBKey<255> path(node);
    path.Append(key);
    DBRidList list(mRoot, path, true);
    for (uint64_t id : ids) list.Add(R(id));
    list.Flush(false);
    mRowCount += int64_t(ids.size());
    mEmpty.store(false);
  }
  void PutLink(const HBAbstractKey& node, const HBAbstractKey& key, uint64_t child) {
    HBKey<255> path(node);
    path.Append(key);
    mRoot.Put(path, HBSerialKey<9>(child));
    HBKey<255> back{HBSerialKey<9>(child)};
    back.Append(KEnd);
    HBKey<255> link(node);
    link.Append(key);
    mRoot.Put(back, link);
  }

 private:
  Path mPathCache;
  DBRidList mList{true};
  Mutex mMutex;
  DBRidListIter mIter;
};

class MetaTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Trees.qnr12")), &mSession);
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
    HBKey<8> setKey;
    setKey.Append("set", 3);
    mSet = std::make_unique<ListSet>(*mUser, mTable, *mProxy, setKey);
    HBKey<8> treeKey;
    treeKey.Append("tree", 4);
    mTree = std::make_unique<BinTree>(mSet->GetPosition(), treeKey, *mSet);
  }
  void TearDown() override {
    mTree.reset();
    mSet.reset();
    mUser.reset();
  }

  // Fills the set and the tree: record id i goes to bin bins[i - 1].  The
  // model is the ids ordered by (bin, id).
  std::vector<uint64_t> Fill(const std::vector<uint32_t>& bins) {
    std::vector<std::pair<uint32_t, uint64_t>> model;
    for (size_t i = 0; i < bins.size(); ++i) {
      const uint64_t id = i + 1;
      mSet->GetRowIdList()->Add(R(id));
      mTree->mBins[id] = bins[i];
      model.push_back({bins[i], id});
    }
    mSet->GetRowIdList()->Flush(false);
    EXPECT_EQ(mTree->AddAll(131, nullptr).code, 0);
    std::sort(model.begin(), model.end());
    std::vector<uint64_t> ids;
    for (auto& [bin, id] : model) ids.push_back(id);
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
  std::unique_ptr<ListSet> mSet;
  std::unique_ptr<BinTree> mTree;
};

TEST_F(MetaTreeTest, StepsVisitEveryRowInBinOrderBothWays) {
  std::mt19937 random(7);
  std::vector<uint32_t> bins;
  for (int i = 0; i < 200; ++i) bins.push_back(random() % 9 * 2);
  const std::vector<uint64_t> model = Fill(bins);
  // An empty bin between two full ones is passed over.
  {
    DBRow empty(KBegin);
    empty.mPath.SetBinPath(HBSerialKey<9>(1), BinKey(5));
    mTree->GrabBinMutex();
    EXPECT_TRUE(mTree->SetCachedRidListWithCreate(empty));
    mTree->ReleaseBinMutex();
  }
  EXPECT_EQ(mTree->GetRowCount(), 200);

  DBRow row(KBegin);
  std::vector<uint64_t> forward;
  while (mTree->GetRowKeyRelative(1, row)) {
    forward.push_back(row.mRid.GetSerialKeyValue());
    EXPECT_EQ(row.GetOffset(), int64_t(forward.size()));
  }
  EXPECT_EQ(forward, model);
  EXPECT_EQ(row.mRid, KEnd);
  EXPECT_EQ(row.GetOffset(), 0);
  EXPECT_FALSE(row.mPath.IsSet());

  std::vector<uint64_t> back;
  while (mTree->GetRowKeyRelative(-1, row)) {
    back.push_back(row.mRid.GetSerialKeyValue());
    EXPECT_EQ(row.GetOffset(), int64_t(model.size() + 1 - back.size()));
  }
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, model);
  EXPECT_EQ(row.mRid, KBegin);
}

TEST_F(MetaTreeTest, AbsolutePositionsEqualVectorIndexing) {
  std::mt19937 random(11);
  std::vector<uint32_t> bins;
  for (int i = 0; i < 150; ++i) bins.push_back(random() % 6);
  const std::vector<uint64_t> model = Fill(bins);
  const int64_t count = int64_t(model.size());

  DBRow row(KBegin);
  EXPECT_FALSE(mTree->GetRowKeyAbsolute(0, row));
  EXPECT_EQ(row.mRid, KBegin);
  EXPECT_FALSE(mTree->GetRowKeyAbsolute(count + 1, row));
  EXPECT_EQ(row.mRid, KEnd);
  ASSERT_TRUE(mTree->GetRowKeyAbsolute(count, row));
  EXPECT_EQ(row.mRid.GetSerialKeyValue(), model.back());

  // Random jumps start from the row itself, the beginning or the end.
  row.mStepLevel = 3;
  for (int i = 0; i < 300; ++i) {
    const int64_t p = 1 + int64_t(random() % uint32_t(count));
    ASSERT_TRUE(mTree->GetRowKeyAbsolute(p, row)) << p;
    EXPECT_EQ(row.mRid.GetSerialKeyValue(), model[size_t(p - 1)]) << p;
    EXPECT_EQ(row.GetOffset(), p);
    EXPECT_EQ(row.mStepLevel, 3);  // restored
  }

  // The offset counted by stepping back agrees.
  DBRow probe(R(model[41]));
  ASSERT_TRUE(mTree->GetRowOffset(probe));
  EXPECT_EQ(probe.GetOffset(), 42);
}

TEST_F(MetaTreeTest, GroupStepsAndClimbLimits) {
  // Bins 0, 1, 2 with 3, 1 and 2 records.
  const std::vector<uint64_t> model = Fill({0, 0, 1, 2, 0, 2});
  ASSERT_EQ(model, (std::vector<uint64_t>{1, 2, 5, 3, 4, 6}));

  // Step level 1: the first record of each next bin, offset 0.
  DBRow row(KBegin);
  row.mStepLevel = 1;
  std::vector<uint64_t> firsts;
  while (mTree->GetRowKeyRelative(1, row)) {
    firsts.push_back(row.mRid.GetSerialKeyValue());
    EXPECT_EQ(row.GetOffset(), 0);
  }
  EXPECT_EQ(firsts, (std::vector<uint64_t>{1, 3, 4}));

  // Climb limit 0 keeps the row in its bin.
  DBRow inBin(KBegin);
  ASSERT_TRUE(mTree->GetRowKeyAbsolute(2, inBin));
  inBin.mClimbLimit = 0;
  EXPECT_TRUE(mTree->StepForward(inBin, 1));
  EXPECT_EQ(inBin.mRid, R(5));
  EXPECT_FALSE(mTree->StepForward(inBin, 1));
  EXPECT_EQ(inBin.mRid, R(5));

  // Back to the beginning of its bin; the bin path of level 1.
  DBRow last(KBegin);
  ASSERT_TRUE(mTree->GetRowKeyAbsolute(6, last));
  last.mClimbLimit = 0;
  ASSERT_TRUE(mTree->GoToBeginningOfLevel(last));
  EXPECT_EQ(last.mRid, R(4));
  HBKey<255> path;
  mTree->GetRowBinPath(last, 1, path);
  HBKey<255> want{HBSerialKey<9>(1)};
  want.Append(BinKey(2));
  EXPECT_EQ(path, want);
  mTree->GetRowBinPath(last, 0, path);
  EXPECT_EQ(path, KBegin);
}

TEST_F(MetaTreeTest, NestedNodesStepByGroupsAndClimb) {
  // Node 1: A -> node 2 (bins x: 1 2, y: 3), B -> node 3 (bin z: 4 5).
  HBSerialKey<9> one(1);
  mTree->PutLink(one, BinKey(10), 2);
  mTree->PutLink(one, BinKey(11), 3);
  mTree->PutBin(HBSerialKey<9>(2), BinKey(1), {1, 2});
  mTree->PutBin(HBSerialKey<9>(2), BinKey(2), {3});
  mTree->PutBin(HBSerialKey<9>(3), BinKey(1), {4, 5});

  DBRow row(KBegin);
  std::vector<uint64_t> all;
  while (mTree->GetRowKeyRelative(1, row)) all.push_back(row.mRid.GetSerialKeyValue());
  EXPECT_EQ(all, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  std::vector<uint64_t> back;
  while (mTree->GetRowKeyRelative(-1, row)) back.push_back(row.mRid.GetSerialKeyValue());
  EXPECT_EQ(back, (std::vector<uint64_t>{5, 4, 3, 2, 1}));

  // Level 2: the first record of each node of bins.
  DBRow groups(KBegin);
  groups.mStepLevel = 2;
  std::vector<uint64_t> firsts;
  while (mTree->GetRowKeyRelative(1, groups)) firsts.push_back(groups.mRid.GetSerialKeyValue());
  EXPECT_EQ(firsts, (std::vector<uint64_t>{1, 4}));

  // A climb limit of 1 keeps the walk inside node 2.
  DBRow kept(KBegin);
  ASSERT_TRUE(mTree->GetRowKeyAbsolute(2, kept));
  kept.mClimbLimit = 1;
  EXPECT_TRUE(mTree->StepForward(kept, 1));
  EXPECT_EQ(kept.mRid, R(3));
  EXPECT_FALSE(mTree->StepForward(kept, 1));

  // The level-2 group of record 3 is the entry A of node 1; record 3's
  // group begins with record 1.
  HBKey<255> path;
  mTree->GetRowBinPath(kept, 2, path);
  HBKey<255> want(one);
  want.Append(BinKey(10));
  EXPECT_EQ(path, want);
  kept.mClimbLimit = 2;
  ASSERT_TRUE(mTree->GoToBeginningOfLevel(kept));
  EXPECT_EQ(kept.mRid, R(1));
}

TEST_F(MetaTreeTest, AddingAtTheEndAndReconciling) {
  const std::vector<uint64_t> model = Fill({1, 0, 1});
  ASSERT_EQ(model, (std::vector<uint64_t>{2, 1, 3}));

  // The bulk thread adds nothing at the end.
  DBRow extra(R(9));
  mTree->SetIsBulkOperation(true);
  EXPECT_TRUE(mTree->IsBulkOperation());
  mTree->AddAtEnd(extra);
  mTree->SetIsBulkOperation(false);
  EXPECT_EQ(mTree->GetRowCount(), 3);
  mTree->AddAtEnd(extra);
  EXPECT_EQ(mTree->GetRowCount(), 4);
  DBRow last(KBegin);
  ASSERT_TRUE(mTree->GetRowKeyAbsolute(4, last));
  EXPECT_EQ(last.mRid, R(9));

  // Records 1 leaves the set, 7 joins it: reconciling drops 1 and 9 (not
  // in the set) and puts 7 into the last bin.
  DBAbstractRidList& ids = *mSet->GetRowIdList();
  ids.Remove(R(1));
  ids.Add(R(7));
  ASSERT_EQ(mTree->Reconcile(false, nullptr).code, 0);
  DBRow row(KBegin);
  std::vector<uint64_t> all;
  while (mTree->GetRowKeyRelative(1, row)) all.push_back(row.mRid.GetSerialKeyValue());
  EXPECT_EQ(all, (std::vector<uint64_t>{2, 3, 7}));
  EXPECT_EQ(mTree->GetRowCount(), 3);

  mTree->Clear();
  EXPECT_TRUE(mTree->IsEmpty());
  DBRow none(KBegin);
  EXPECT_FALSE(mTree->GetRowKeyRelative(1, none));
  // An empty tree gets its records at the end in the KInvalidEntry bin.
  DBRow first(R(2));
  mTree->AddAtEnd(first);
  ASSERT_TRUE(first.mPath.IsSet());
  HBKey<255> want{HBSerialKey<9>(1)};
  want.Append(DBMetaTree::KInvalidEntry);
  EXPECT_EQ(first.mPath.GetKey(), want);
}

TEST_F(MetaTreeTest, ACancelledFillLeavesTheTreeEmpty) {
  for (uint64_t id = 1; id <= 30; ++id) {
    mSet->GetRowIdList()->Add(R(id));
    mTree->mBins[id] = uint32_t(id % 3);
  }
  TaskHandler handler;
  handler.SetAborted(true);
  Thread::CurrentThread()->SetDefaultTaskHandler(&handler);
  const Error error = mTree->AddAll(131, nullptr);
  Thread::CurrentThread()->SetDefaultTaskHandler(nullptr);
  EXPECT_EQ(error.code, 1);
  EXPECT_TRUE(mTree->IsEmpty());
  EXPECT_EQ(mTree->GetRowCount(), 0);
}

}  // namespace
}  // namespace DBMetaTreeRows_test
}  // namespace Velmar

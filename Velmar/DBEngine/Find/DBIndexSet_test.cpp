// Index sets on a real file: a whole build equals the same records indexed
// one by one, a parallel build equals a serial one, adding a kind (and a
// cancelled addition), the kinds an index holds, key places and deletion.
#include "Velmar/DBEngine/Find/DBIndexSet.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBIndexSet_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

using Bins = std::map<std::pair<uint8_t, std::string>, std::set<uint64_t>>;

class IndexSetTest : public ::testing::Test {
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
    ASSERT_EQ(table.SetName(u"Words").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kText);
    field.SetOptions(0x80000000u | 0x20000000u);
    ASSERT_EQ(field.SetName(u"Text").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    mField = field.GetKey();
    // Without the table update the commit would run: these tests build
    // the index themselves.
    fields->ClearDeferred();
    ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  void Store(uint64_t id, const std::u16string& text, bool flush = true) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(R(id));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    ASSERT_EQ(value.Save(mUser.get(), record, mField, kDBDataType_Text, mTable, nullptr).code, 0);
    DBTableProxy* proxy = mUser->GetTableProxy(mTable);
    proxy->GetMasterRecList()->Add(R(id));
    if (flush) proxy->GetMasterRecList()->Flush(false);
  }
  void StoreRandom(int count, uint32_t seed) {
    const std::u16string words[] = {u"oak", u"elm", u"ash", u"fir", u"yew", u"Oak"};
    std::mt19937 random(seed);
    for (int id = 1; id <= count; ++id) {
      std::u16string text;
      const int n = int(random() % 4);
      for (int i = 0; i < n; ++i) {
        if (i) text += random() % 3 == 0 ? u"\r" : u" ";
        text += words[random() % 6];
      }
      Store(uint64_t(id), text, id == count);
    }
  }
  Bins Stored() {
    Bins bins;
    for (uint8_t kind = 0; kind < 4; ++kind) {
      HBPosition node;
      if (!DBIndexTree::GetIndexPosition(node, *mUser, mTable, mField, kind)) continue;
      node.GetBegin();
      HBKey<255> key;
      while (node.GetNext(key) == HBPosition::kHierarchyEntry) {
        DBRidList list(node, key, false);
        DBRidListIter iter(&list);
        iter.Invalidate();
        HBSerialKey<9> rid;
        std::set<uint64_t>& ids =
            bins[{kind, std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize())}];
        while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
        node.Get(key);
      }
    }
    return bins;
  }
  void Counts(DBIndexSet& set, uint8_t kind, int64_t& entries, int64_t& distinct) {
    set.GetIndexTree()->GetCounts(kind, entries, distinct);
  }
  // A parallel build of `records` random records plus one with 300
  // distinct words equals a serial build, stored counts included.
  void CheckParallel(int records);

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mField;
};

TEST_F(IndexSetTest, AWholeBuildEqualsRecordsIndexedOneByOne) {
  Error status;
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField, &status);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(status.code, 107);  // no index yet
  EXPECT_TRUE(set->HasIndex(0));
  EXPECT_FALSE(set->HasIndex(0x80000000u));
  EXPECT_EQ(DBIndexSet::Create(*mUser, mTable, mField), set) << "one set per field";

  StoreRandom(60, 5);
  ASSERT_EQ(set->IndexAll(0xA0000000u).code, 0);
  EXPECT_EQ(set->GetStatus().code, 0);
  EXPECT_TRUE(set->HasIndex(0xA0000000u));
  EXPECT_FALSE(set->HasIndex(0x80000000u));
  const Bins built = Stored();
  int64_t entries = 0;
  int64_t distinct = 0;
  Counts(*set, DBIndexTree::kValueIndex, entries, distinct);
  EXPECT_GE(entries, 60);  // every record has a value entry

  // The same records added one at a time give the same bins and counts.
  set->DeleteIndex();
  EXPECT_EQ(set->GetStatus().code, 107);
  DBIndexTree* tree = set->GetIndexTree();
  tree->SetIndexFlavor(DBIndexTree::kValueIndex, true);
  tree->SetIndexFlavor(DBIndexTree::kWordIndex, true);
  DBLock noLock;
  for (uint64_t id = 1; id <= 60; ++id) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(R(id));
    HBPosition record;
    ASSERT_TRUE(record.GetAnchor(root, path));
    ASSERT_EQ(tree->IndexAddOrRemove(record, R(id), noLock, true).code, 0);
  }
  EXPECT_EQ(Stored(), built);
  int64_t e2 = 0;
  int64_t d2 = 0;
  Counts(*set, DBIndexTree::kValueIndex, e2, d2);
  EXPECT_EQ(e2, entries);
  EXPECT_EQ(d2, distinct);
}

TEST_F(IndexSetTest, AParallelBuildEqualsASerialBuild) {
  StoreRandom(700, 9);  // more than one parcel
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField);
  ASSERT_EQ(set->IndexAll(0xA0000000u).code, 0);
  const Bins serial = Stored();
  int64_t entries = 0;
  int64_t distinct = 0;
  Counts(*set, DBIndexTree::kWordIndex, entries, distinct);

  {
    DBIndexDispatchQueueGroup group;
    ASSERT_EQ(set->IndexAll(0xA0000000u, &group).code, 0);
    group.WaitAllQueues();
  }
  EXPECT_EQ(Stored(), serial);
  int64_t e2 = 0;
  int64_t d2 = 0;
  Counts(*set, DBIndexTree::kWordIndex, e2, d2);
  EXPECT_EQ(e2, entries);
  EXPECT_EQ(d2, distinct);
}

// Builds around the parcel size of 512 records: a full last parcel is
// followed by an empty one, which must still flush the counts.  One record
// has far more distinct words than a parcel's fast key bin reserves room
// for: every one of them must reach the index, each once.
TEST_F(IndexSetTest, ParallelBuildOfTwoFullParcelsAndAnEmptyLastOne) {
  CheckParallel(1024);
}

TEST_F(IndexSetTest, ParallelBuildOfTwoFullParcelsAndALastOneOfOneRecord) {
  CheckParallel(1025);
}

void IndexSetTest::CheckParallel(int records) {
  {
    StoreRandom(records, uint32_t(records));
    std::u16string many;
    for (int i = 0; i < 300; ++i) {
      const std::string digits = std::to_string(i);
      many += u"w" + std::u16string(digits.begin(), digits.end()) + u" ";
    }
    many += u"w7 w7 w299";
    Store(uint64_t(records + 1), many);
    std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField);
    ASSERT_EQ(set->IndexAll(0xA0000000u).code, 0);
    const Bins serial = Stored();
    int64_t counts[2][2] = {};
    Counts(*set, DBIndexTree::kValueIndex, counts[0][0], counts[0][1]);
    Counts(*set, DBIndexTree::kWordIndex, counts[1][0], counts[1][1]);
    EXPECT_GE(counts[1][1], 300);

    // Clear the index and its stored counts so that only the parallel
    // build can bring them back.
    set->DeleteIndex();
    ASSERT_TRUE(Stored().empty());
    {
      DBIndexDispatchQueueGroup group;
      ASSERT_EQ(set->IndexAll(0xA0000000u, &group).code, 0);
      group.WaitAllQueues();
    }
    EXPECT_EQ(Stored(), serial);
    for (uint8_t kind : {DBIndexTree::kValueIndex, DBIndexTree::kWordIndex}) {
      int64_t entries = 0;
      int64_t distinct = 0;
      Counts(*set, kind, entries, distinct);
      EXPECT_EQ(entries, counts[kind][0]);
      EXPECT_EQ(distinct, counts[kind][1]);
      // The stored counts, as a fresh tree reads them.
      HBPosition root(mUser->GetDBFile());
      HBKey<64> path(mTable);
      path.Append(KIndex);
      path.Append(mField);
      HBPosition index;
      ASSERT_TRUE(index.GetAnchor(root, path));
      uint8_t bytes[16] = {};
      uint32_t size = 0;
      HBKey<3> countKey;
      const uint8_t k = uint8_t(0x10 + kind);
      countKey.Append(&k, 1);
      ASSERT_EQ(index.Get(countKey, bytes, size, 16), HBPosition::kDataEntry);
      int64_t stored = 0;
      for (int i = 0; i < 8; ++i) stored = (stored << 8) | bytes[i];
      EXPECT_EQ(stored, entries);
    }
  }
}

TEST_F(IndexSetTest, AddingAKindBuildsItAndACancelledAdditionChangesNothing) {
  StoreRandom(40, 2);
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField);
  ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
  const Bins valueOnly = Stored();
  DBLockUser user(mUser.get(), 0);

  // A cancelled addition: the value entries stay, no word entry is left.
  TaskHandler handler;
  handler.SetAborted(true);
  Thread::CurrentThread()->SetDefaultTaskHandler(&handler);
  const Error cancelled = set->AddFlavor(0x20000000u, user);
  Thread::CurrentThread()->SetDefaultTaskHandler(nullptr);
  EXPECT_EQ(cancelled.code, 1);
  EXPECT_EQ(Stored(), valueOnly);
  EXPECT_TRUE(set->HasIndex(0x80000000u));

  ASSERT_EQ(set->AddFlavor(0x20000000u, user).code, 0);
  EXPECT_TRUE(set->HasIndex(0xA0000000u));
  const Bins both = Stored();
  ASSERT_EQ(set->IndexAll(0xA0000000u).code, 0);
  EXPECT_EQ(Stored(), both) << "adding a kind equals building both";
}

TEST_F(IndexSetTest, KeyPlacesWithinAKind) {
  Store(1, u"apple");
  Store(2, u"cherry");
  Store(3, u"plum");
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField);
  ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
  auto Key = [&](const char16_t* text) {
    HBKey<255> key;
    TextBuffer buffer{unistring(text)};
    DBMetaTree::MakeIndexKey(key, buffer, set->GetIndexTree()->GetField());
    return key;
  };
  int64_t count = 0;
  EXPECT_EQ(set->GetEntryKeyOffset(DBIndexTree::kValueIndex, Key(u"plum"), count).code, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(set->GetEntryKeyOffset(DBIndexTree::kValueIndex, Key(u"grape"), count).code, 101);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(set->GetEntryKeyOffset(DBIndexTree::kWordIndex, Key(u"plum"), count).code, 107);

  // Deleting without a lock user empties the index but keeps its root.
  set->DeleteIndex();
  EXPECT_EQ(set->GetStatus().code, 107);
  HBPosition root(mUser->GetDBFile());
  HBKey<64> path(mTable);
  path.Append(KIndex);
  path.Append(mField);
  EXPECT_EQ(root.Get(path), HBPosition::kHierarchyEntry);
  EXPECT_TRUE(Stored().empty());
}

}  // namespace
}  // namespace DBIndexSet_test
}  // namespace Velmar

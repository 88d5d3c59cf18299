// Field indexes on real files: records stored below [table][KItems][id],
// indexed by value and word, changed at random and compared with a recount
// of every record's keys; the reserved bins (empty value, cut key), the
// counts record, entry lookup and a refused index lock.
#include "Velmar/DBEngine/Find/DBIndexTree.h"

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
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBIndexTree_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

class ListSet : public DBRowSet {
 public:
  ListSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
          const HBAbstractKey& key)
      : DBRowSet(user, table, proxy, key, kGivenKey, false) {}
  DBCursor* MakeCursor() override { return nullptr; }
};

using Bins = std::map<std::pair<uint8_t, std::string>, std::set<uint64_t>>;

std::string Bytes(const HBAbstractKey& key) {
  return std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Index.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Notes").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mProxy = mUser->GetTableProxy(mTable);
    ASSERT_NE(mProxy, nullptr);
    {
      DBSchema fieldSchema(mUser.get());
      DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
      ASSERT_NE(fields, nullptr);
      ASSERT_EQ(fields->Open(false).code, 0);
      DBField field(fields, KNull);
      ASSERT_EQ(field.Create(nullptr).code, 0);
      field.SetFieldType(DBField::kNormal);
      field.SetDataType(DBField::kText);
      field.SetOptions(0x80000000u | 0x20000000u);
      ASSERT_EQ(field.SetName(u"Note").code, 0);
      ASSERT_EQ(field.Commit(true, nullptr).code, 0);
      mField = field.GetKey();
      // Without the table update the commit would run: these tests build
      // the index themselves.
      fields->ClearDeferred();
      ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
    }
    HBKey<8> setKey;
    setKey.Append("ix", 2);
    mSet = std::make_unique<ListSet>(*mUser, mTable, *mProxy, setKey);
    OpenTree();
    // A new index has no kinds until its index set switches them on.
    EXPECT_FALSE(mTree->HasIndexFlavor(DBIndexTree::kValueIndex));
    mTree->SetIndexFlavor(DBIndexTree::kValueIndex, true);
    mTree->SetIndexFlavor(DBIndexTree::kWordIndex, true);
  }
  void TearDown() override {
    mTree.reset();
    mSet.reset();
    mUser.reset();
  }
  void OpenTree() {
    mTree.reset();
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KIndex);
    path.Append(mField);
    HBPosition at;
    at.SetAnchor(root, path);
    mTree = std::make_unique<DBIndexTree>(at, *mSet, mField);
  }
  // Stores the record's value (an empty text deletes it) and answers the
  // record position.
  std::unique_ptr<HBPosition> Store(uint64_t id, const std::u16string& text) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(R(id));
    auto record = std::make_unique<HBPosition>();
    record->SetAnchor(root, path);
    DBData value;
    EXPECT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    EXPECT_EQ(value.Save(mUser.get(), *record, mField, kDBDataType_Text, mTable, nullptr).code, 0);
    return record;
  }
  // The old state of a changed record: its value in a scratch position.
  std::unique_ptr<HBTempPosition> Snapshot(const std::u16string& text) {
    auto copy = std::make_unique<HBTempPosition>(mUser->GetDBFile());
    DBData value;
    EXPECT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    EXPECT_EQ(value.Save(mUser.get(), *copy, mField, kDBDataType_Text, mTable, nullptr).code, 0);
    return copy;
  }
  // The bins as stored.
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
        std::set<uint64_t>& ids = bins[{kind, Bytes(key)}];
        while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
        node.Get(key);
      }
    }
    return bins;
  }
  // The bins a recount of the records gives.
  Bins Recount(const std::map<uint64_t, std::u16string>& records) {
    Bins bins;
    for (auto& [id, text] : records) {
      auto record = Store(id, text);
      DBIndexTree::KeyBins keys(*mTree);
      mTree->Parse(*record, keys);
      for (uint8_t kind = 0; kind < 4; ++kind) {
        if (!mTree->HasIndexFlavor(kind)) continue;
        HBKey<255> key;
        for (bool more = keys[kind].SetToFirstKey(key); more; more = keys[kind].NextKey(key))
          bins[{kind, Bytes(key)}].insert(id);
      }
    }
    return bins;
  }
  void ExpectCounts(const Bins& bins) {
    for (uint8_t kind = 0; kind < 2; ++kind) {
      int64_t entries = 0;
      int64_t distinct = 0;
      for (auto& [at, ids] : bins) {
        HBKey<255> key = HBAbstractKey::FromBytes(reinterpret_cast<const uint8_t*>(at.second.data()));
        if (at.first != kind || !(key < KEnd)) continue;
        entries += int64_t(ids.size());
        ++distinct;
      }
      int64_t e = -1;
      int64_t d = -1;
      mTree->GetCounts(kind, e, d);
      EXPECT_EQ(e, entries) << int(kind);
      EXPECT_EQ(d, distinct) << int(kind);
    }
  }
  DBLock NoLock() { return DBLock(DBLockUser(), DBLockPath(), 10); }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mField;
  DBTableProxy* mProxy = nullptr;
  std::unique_ptr<ListSet> mSet;
  std::unique_ptr<DBIndexTree> mTree;
};

TEST_F(IndexTreeTest, RandomChangesKeepBinsAndCountsEqualToARecount) {
  ASSERT_TRUE(mTree->HasIndexFlavor(DBIndexTree::kValueIndex));
  ASSERT_TRUE(mTree->HasIndexFlavor(DBIndexTree::kWordIndex));
  const std::u16string words[] = {u"red", u"green", u"blue", u"Red", u"amber", u"teal"};
  std::mt19937 random(3);
  auto Text = [&]() {
    std::u16string text;
    const int n = int(random() % 5);
    for (int i = 0; i < n; ++i) {
      if (i) text += random() % 3 == 0 ? u"\r" : u" ";
      text += words[random() % 6];
    }
    return text;
  };
  std::map<uint64_t, std::u16string> records;
  DBLock lock = NoLock();
  for (int step = 0; step < 120; ++step) {
    const uint64_t id = 1 + random() % 25;
    const auto it = records.find(id);
    if (it == records.end()) {
      const std::u16string text = Text();
      auto record = Store(id, text);
      ASSERT_EQ(mTree->IndexAddOrRemove(*record, R(id), lock, true).code, 0);
      records[id] = text;
    } else if (random() % 3 == 0) {
      auto record = Store(id, it->second);
      ASSERT_EQ(mTree->IndexAddOrRemove(*record, R(id), lock, false).code, 0);
      records.erase(it);
    } else {
      auto old = Snapshot(it->second);
      const std::u16string text = Text();
      auto record = Store(id, text);
      ASSERT_EQ(mTree->IndexUpdate(*old, *record, R(id), lock).code, 0);
      it->second = text;
    }
  }
  const Bins stored = Stored();
  EXPECT_EQ(stored, Recount(records));
  ExpectCounts(stored);

  // The counts reach the file: a new tree of the field reads them back.
  mTree->FlushCounts(false);
  int64_t entries = 0;
  int64_t distinct = 0;
  mTree->GetCounts(DBIndexTree::kWordIndex, entries, distinct);
  OpenTree();
  int64_t e2 = 0;
  int64_t d2 = 0;
  mTree->GetCounts(DBIndexTree::kWordIndex, e2, d2);
  EXPECT_EQ(e2, entries);
  EXPECT_EQ(d2, distinct);
}

TEST_F(IndexTreeTest, EmptyAndOverlongValuesGetReservedBins) {
  DBLock lock = NoLock();
  auto empty = Store(1, u"");
  ASSERT_EQ(mTree->IndexAddOrRemove(*empty, R(1), lock, true).code, 0);
  Bins bins = Stored();
  ASSERT_EQ(bins.size(), 1u);
  EXPECT_EQ(bins.begin()->first.first, DBIndexTree::kValueIndex);
  EXPECT_EQ(bins.begin()->first.second, Bytes(DBMetaTree::KNullEntry));

  std::u16string longText;
  for (int i = 0; i < 300; ++i) longText += char16_t(u'a' + i % 26);
  auto longRecord = Store(2, longText);
  ASSERT_EQ(mTree->IndexAddOrRemove(*longRecord, R(2), lock, true).code, 0);
  bins = Stored();
  EXPECT_EQ(bins[std::make_pair(uint8_t(0), Bytes(DBMetaTree::KTooLongEntry))], (std::set<uint64_t>{2}));
  int64_t entries = 0;
  int64_t distinct = 0;
  mTree->GetCounts(DBIndexTree::kValueIndex, entries, distinct);
  EXPECT_EQ(entries, 2);  // the null entry and the cut key; not the marker
  EXPECT_EQ(distinct, 2);
}

TEST_F(IndexTreeTest, AnUpdateTouchesOnlyTheKeysThatChanged) {
  DBLock lock = NoLock();
  auto record = Store(5, u"red green");
  ASSERT_EQ(mTree->IndexAddOrRemove(*record, R(5), lock, true).code, 0);
  auto other = Store(6, u"green");
  ASSERT_EQ(mTree->IndexAddOrRemove(*other, R(6), lock, true).code, 0);
  auto old = Snapshot(u"red green");
  record = Store(5, u"green blue");
  ASSERT_EQ(mTree->IndexUpdate(*old, *record, R(5), lock).code, 0);
  std::map<uint64_t, std::u16string> now = {{5, u"green blue"}, {6, u"green"}};
  EXPECT_EQ(Stored(), Recount(now));

  // Deleting the last record of a key deletes its bin; deleting an id that
  // is not there changes nothing.
  HBKey<255> blue;
  {
    TextBuffer text{unistring(u"blue")};
    DBMetaTree::MakeIndexKey(blue, text, mTree->GetField());
  }
  mTree->DeleteFromIndex(blue, DBIndexTree::kWordIndex, R(99));
  EXPECT_EQ(Stored(), Recount(now));
  mTree->DeleteFromIndex(blue, DBIndexTree::kWordIndex, R(5));
  const Bins after = Stored();
  EXPECT_EQ(after.count({uint8_t(1), Bytes(blue)}), 0u);
  ExpectCounts(after);
}

TEST_F(IndexTreeTest, EntryLookupFindsTheKeyOrTheNextOne) {
  DBLock lock = NoLock();
  const std::u16string names[] = {u"apple", u"cherry", u"plum"};
  for (uint64_t id = 1; id <= 3; ++id) {
    auto record = Store(id, names[id - 1]);
    ASSERT_EQ(mTree->IndexAddOrRemove(*record, R(id), lock, true).code, 0);
  }
  auto Key = [&](const char16_t* text) {
    HBKey<255> key;
    TextBuffer buffer{unistring(text)};
    DBMetaTree::MakeIndexKey(key, buffer, mTree->GetField());
    return key;
  };
  DBRow row(KBegin);
  row.mIndexKind = DBIndexTree::kValueIndex;
  EXPECT_EQ(mTree->GetRowKeyByEntryKey(Key(u"cherry"), true, row).code, 0);
  EXPECT_EQ(row.mRid, R(2));
  EXPECT_EQ(mTree->GetRowKeyByEntryKey(Key(u"banana"), true, row).code, 101);
  EXPECT_EQ(row.mRid, R(2));
  EXPECT_EQ(mTree->GetRowKeyByEntryKey(Key(u"orange"), false, row).code, 101);
  EXPECT_EQ(row.mRid, R(2));

  // Rows walk the value node in key order; the entry list of a row.
  DBRow walk(KBegin);
  std::vector<uint64_t> order;
  while (mTree->GetRowKeyRelative(1, walk)) order.push_back(walk.mRid.GetSerialKeyValue());
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3}));
  DBRow plum(R(3));
  ASSERT_TRUE(mTree->InternalFind(plum));
  const DBAbstractRidList& ids = mTree->GetEntryRidList(plum);
  EXPECT_TRUE(ids.IsSet(R(3)));
  EXPECT_EQ(ids.GetCount(), 1);
  mTree->ReleaseEntryRidList();
}

TEST_F(IndexTreeTest, ARefusedIndexLockLeavesEveryBinAsItWas) {
  DBLock free = NoLock();
  auto record = Store(1, u"alpha beta");
  ASSERT_EQ(mTree->IndexAddOrRemove(*record, R(1), free, true).code, 0);
  const Bins before = Stored();
  // A lock on no file is refused by the lock manager.
  DBLockMgr locks;
  DBLock refused(DBLockUser(1, 0, nullptr, &locks), DBLockPath(), 10);
  auto second = Store(2, u"gamma");
  EXPECT_NE(mTree->IndexAddOrRemove(*second, R(2), refused, true).code, 0);
  EXPECT_NE(mTree->IndexAddOrRemove(*record, R(1), refused, false).code, 0);
  auto old = Snapshot(u"alpha beta");
  record = Store(1, u"delta");
  EXPECT_NE(mTree->IndexUpdate(*old, *record, R(1), refused).code, 0);
  EXPECT_EQ(Stored(), before);
}

}  // namespace
}  // namespace DBIndexTree_test
}  // namespace Velmar

// Sort trees on a real file against a model: records with a text and a
// number value, sorted by one to three entries, compared with the same
// records ordered by std::stable_sort; the stored layout of nodes, links
// and back links; adds, deletes, a changed value re-sorted through the
// reorder list, and the reorder state across a re-opened tree.
#include "Velmar/DBEngine/Find/DBSortTree.h"

#include "Velmar/DBEngine/Catalog/DBField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBSortTree_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

struct Values {
  std::u16string text;
  int number = 0;
};
using Records = std::map<uint64_t, Values>;

// Reads the values of the model's records: the text field's key gives the
// text, any other field the number.
class ModelCursor : public DBCursor {
 public:
  ModelCursor(const Records& records, const HBAbstractKey& textField)
      : mRecords(records), mTextField(textField) {}
  ~ModelCursor() override { StartDestructionCleanup(); }
  bool Set(const HBAbstractKey& rid) override {
    mAt = rid.GetSerialKeyValue();
    return mRecords.count(mAt) != 0;
  }
  Error GetData(DBData& value, const DBFieldSpec& spec, const DBField*, uint16_t,
                uint16_t) override {
    auto it = mRecords.find(mAt);
    if (it == mRecords.end()) return Error(101);
    if (spec.GetFieldKey() == mTextField)
      return value.SetAsText(unistring(it->second.text), Locale(Locale::kType_English),
                             kDBDataType_Text);
    const std::string digits = std::to_string(it->second.number);
    return value.SetAsText(unistring(std::u16string(digits.begin(), digits.end())),
                           Locale(Locale::kType_English), kDBDataType_Number);
  }

 private:
  const Records& mRecords;
  HBSerialKey<5> mTextField;
  uint64_t mAt = 0;
};

class SortedSet : public DBRowSet {
 public:
  SortedSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
            const HBAbstractKey& key, const Records& records, const HBAbstractKey& textField)
      : DBRowSet(user, table, proxy, key, kGivenKey, false),
        mRecords(records),
        mTextField(textField) {
    if (mStatus.code == 0) mItems.Initialize(mPosition, KItems, true);
  }
  ~SortedSet() override { mItems.Disassociate(); }
  DBCursor* MakeCursor() override { return new ModelCursor(mRecords, mTextField); }
  DBAbstractRidList* GetRowIdList() override { return &mItems; }
  const DBAbstractRidList* GetRowIdList() const override { return &mItems; }
  bool HasRow(const HBAbstractKey& rid) const override { return mItems.IsSet(rid); }
  void SetSpec(const DBSortSpec& spec) { mSortSpec = spec; }

 private:
  DBRidList mItems{true};
  const Records& mRecords;
  HBSerialKey<5> mTextField;
};

// One sort entry of the model: which value, which direction.
struct Level {
  bool text;
  bool descending;
};

class SortTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sorts.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Parts").code, 0);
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
      const struct {
        const char16_t* name;
        uint8_t type;
        HBSerialKey<5>* key;
      } made[] = {{u"Name", DBField::kText, &mTextField}, {u"Size", DBField::kNumber, &mNumberField}};
      for (const auto& m : made) {
        DBField field(fields, KNull);
        ASSERT_EQ(field.Create(nullptr).code, 0);
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(m.type);
        ASSERT_EQ(field.SetName(m.name).code, 0);
        ASSERT_EQ(field.Commit(true, nullptr).code, 0);
        *m.key = field.GetKey();
      }
      ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
    }
    HBKey<8> setKey;
    setKey.Append("set", 3);
    mSet = std::make_unique<SortedSet>(*mUser, mTable, *mProxy, setKey, mRecords, mTextField);
  }
  void TearDown() override {
    mTree.reset();
    mSet.reset();
    mUser.reset();
  }

  void SetLevels(const std::vector<Level>& levels) {
    mLevels = levels;
    DBSortSpec spec;
    for (const Level& level : levels)
      spec.Add(DBSortSpec::Entry(
          level.descending ? DBSortSpec::Entry::kDescending : DBSortSpec::Entry::kAscending,
          DBFieldSpec(mTable, level.text ? mTextField : mNumberField, 1), KUnknown,
          DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
    mSet->SetSpec(spec);
  }
  void OpenTree() {
    mTree.reset();
    mTree = std::make_unique<DBSortTree>(mSet->GetPosition(), KSorted, *mSet);
  }
  void Put(uint64_t id, const std::u16string& text, int number) {
    mRecords[id] = Values{text, number};
    mSet->GetRowIdList()->Add(R(id));
    mSet->GetRowIdList()->Flush(false);
  }

  // The model: ids ordered by the levels' values (an empty text before
  // every other, reversed when descending), then by id.
  std::vector<uint64_t> Model() const {
    std::vector<uint64_t> ids;
    for (const auto& [id, values] : mRecords)
      if (mSet->HasRow(R(id))) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(), [&](uint64_t a, uint64_t b) {
      const Values& x = mRecords.at(a);
      const Values& y = mRecords.at(b);
      for (const Level& level : mLevels) {
        int c = 0;
        if (level.text) {
          if (x.text.empty() != y.text.empty())
            c = x.text.empty() ? -1 : 1;
          else
            c = x.text < y.text ? -1 : (y.text < x.text ? 1 : 0);
        } else {
          c = x.number < y.number ? -1 : (y.number < x.number ? 1 : 0);
        }
        if (level.descending) c = -c;
        if (c != 0) return c < 0;
      }
      return false;
    });
    return ids;
  }
  std::vector<uint64_t> Walk() {
    std::vector<uint64_t> ids;
    DBRow row(KBegin);
    while (mTree->GetRowKeyRelative(1, row)) {
      ids.push_back(row.mRid.GetSerialKeyValue());
      EXPECT_EQ(row.GetOffset(), int64_t(ids.size()));
    }
    return ids;
  }
  void FillRandom(uint32_t seed, int count) {
    std::mt19937 random(seed);
    const char16_t* words[] = {u"", u"apple", u"app", u"b", u"banana", u"cherry", u"ba", u"z"};
    for (int i = 1; i <= count; ++i)
      Put(uint64_t(i), words[random() % 8], int(random() % 21) - 10);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  HBSerialKey<5> mTextField;
  HBSerialKey<5> mNumberField;
  DBTableProxy* mProxy = nullptr;
  Records mRecords;
  std::vector<Level> mLevels;
  std::unique_ptr<SortedSet> mSet;
  std::unique_ptr<DBSortTree> mTree;
};

TEST_F(SortTreeTest, FullBuildEqualsStableSortForOneToThreeEntries) {
  const std::vector<std::vector<Level>> cases = {
      {{true, false}},
      {{true, true}},
      {{false, false}},
      {{false, true}},
      {{true, false}, {false, true}},
      {{false, false}, {true, true}, {true, false}},
  };
  FillRandom(5, 120);
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    SetLevels(cases[c]);
    OpenTree();
    mTree->Clear();
    ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
    const std::vector<uint64_t> model = Model();
    EXPECT_EQ(mTree->GetRowCount(), int64_t(model.size()));
    EXPECT_EQ(Walk(), model);
    // Absolute positions equal vector indexing.
    std::mt19937 random{uint32_t(c)};
    DBRow row(KBegin);
    for (int i = 0; i < 40; ++i) {
      const int64_t p = 1 + int64_t(random() % model.size());
      ASSERT_TRUE(mTree->GetRowKeyAbsolute(p, row));
      EXPECT_EQ(row.mRid.GetSerialKeyValue(), model[size_t(p - 1)]);
    }
    // The row count is stored and read back by a re-opened tree.
    OpenTree();
    EXPECT_EQ(mTree->GetRowCount(), int64_t(model.size()));
    EXPECT_EQ(Walk(), model);
  }
}

TEST_F(SortTreeTest, BinsLinksAndBackLinksAsStored) {
  // One text entry: b, a, b and an empty value make three bins in node 1,
  // the empty value's first, b's holding both records.
  Put(1, u"b", 0);
  Put(2, u"a", 0);
  Put(3, u"b", 0);
  Put(4, u"", 0);
  SetLevels({{true, false}});
  OpenTree();
  ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
  HBKey<3> first;
  mTree->InternalBinOne(DBRow(), first);
  EXPECT_EQ(first, DBMetaTree::KNullEntry);  // serial 1 is 02 01 01
  HBPosition node;
  ASSERT_TRUE(node.GetAnchor(mTree->GetRoot(), HBSerialKey<9>(1)));
  std::vector<std::vector<uint64_t>> bins;
  node.GetBegin();
  HBKey<255> key;
  std::vector<HBKey<255>> keys;
  while (node.GetNext(key) != HBPosition::kNoEntry) {
    keys.push_back(key);
    DBRidList list(node, key, true);
    std::vector<uint64_t> ids;
    DBRidListIter iter(&list);
    iter.Invalidate();
    HBSerialKey<9> rid;
    while (iter.NextRid(rid)) ids.push_back(rid.GetSerialKeyValue());
    bins.push_back(ids);
    node.Get(key);
  }
  ASSERT_EQ(bins.size(), 3u);
  EXPECT_EQ(keys[0], DBMetaTree::KNullEntry);
  EXPECT_EQ(bins, (std::vector<std::vector<uint64_t>>{{4}, {2}, {1, 3}}));
  uint8_t count[8] = {};
  uint32_t size = 0;
  ASSERT_EQ(mTree->GetRoot().Get(KBegin, count, size, 8), HBPosition::kDataEntry);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(count[7], 4);

  // Two entries: the first level's keys link to nodes 2, 3, ... whose back
  // links name node 1 and the key.
  SetLevels({{true, false}, {false, false}});
  OpenTree();
  mTree->Clear();
  ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
  ASSERT_TRUE(node.GetAnchor(mTree->GetRoot(), HBSerialKey<9>(1)));
  node.GetBegin();
  std::vector<uint64_t> children;
  while (node.GetNext(key) != HBPosition::kNoEntry) {
    HBKey<255> child;
    ASSERT_EQ(node.Get(key, child, 256), HBPosition::kDataEntry);
    children.push_back(child.GetSerialKeyValue());
    HBPosition childNode;
    ASSERT_TRUE(childNode.GetAnchor(mTree->GetRoot(), child));
    HBKey<255> back;
    ASSERT_EQ(childNode.Get(KEnd, back, 256), HBPosition::kDataEntry);
    HBKey<255> want{HBSerialKey<9>(1)};
    want.Append(key);
    EXPECT_EQ(back, want);
    node.Get(key);
  }
  std::sort(children.begin(), children.end());
  EXPECT_EQ(children, (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(Walk(), Model());
}

TEST_F(SortTreeTest, AddsAndDeletesKeepTheOrder) {
  FillRandom(9, 60);
  SetLevels({{true, true}, {false, false}});
  OpenTree();
  ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
  std::mt19937 random(3);
  uint64_t next = 61;
  for (int i = 0; i < 40; ++i) {
    if (random() % 2) {
      const char16_t* words[] = {u"", u"kiwi", u"app", u"b", u"zz"};
      Put(next, words[random() % 5], int(random() % 7));
      DBRow row(R(next++));
      mTree->Add(row);
      EXPECT_TRUE(row.mPath.IsSet());
    } else {
      const std::vector<uint64_t> now = Model();
      const uint64_t id = now[random() % now.size()];
      DBRow row(R(id));
      ASSERT_TRUE(mTree->InternalDelete(row));
      mSet->GetRowIdList()->Remove(R(id));
    }
  }
  const std::vector<uint64_t> model = Model();
  EXPECT_EQ(mTree->GetRowCount(), int64_t(model.size()));
  EXPECT_EQ(Walk(), model);
  // A record that is not there is not deleted.
  DBRow missing(R(9999));
  EXPECT_FALSE(mTree->InternalDelete(missing));
  EXPECT_FALSE(missing.mPath.IsSet());
}

TEST_F(SortTreeTest, ChangedRecordsAreFoundAndResortedThroughTheReorderList) {
  FillRandom(13, 50);
  SetLevels({{true, false}, {false, true}});
  OpenTree();
  ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
  EXPECT_FALSE(mTree->HasReorderList());
  // Change three records' values behind the tree's back: their keys now
  // lead elsewhere, yet the full scan still finds them.
  for (uint64_t id : {3u, 17u, 41u}) {
    mRecords[id] = Values{u"aardvark", int(id)};
    DBRow row(R(id));
    EXPECT_TRUE(mTree->InternalFind(row)) << id;
    EXPECT_TRUE(row.mPath.IsSet());
    EXPECT_TRUE(mTree->AddToReorderList(R(id)));
  }
  EXPECT_FALSE(mTree->AddToReorderList(R(777)));  // not in the set
  ASSERT_TRUE(mTree->HasReorderList());
  ASSERT_EQ(mTree->Reconcile(true, &mTree->GetReorderList()).code, 0);
  EXPECT_FALSE(mTree->HasReorderList());
  const std::vector<uint64_t> model = Model();
  EXPECT_EQ(mTree->GetRowCount(), int64_t(model.size()));
  EXPECT_EQ(Walk(), model);
  // Found by their keys again, in the bin of the new key.
  DBRow moved(R(17));
  EXPECT_TRUE(mTree->InternalFind(moved));

  // A whole re-sort finds the changed records bin by bin.
  mRecords[5] = Values{u"zzz", 1};
  mRecords[6] = Values{u"", 2};
  ASSERT_EQ(mTree->Reconcile(true, nullptr).code, 0);
  EXPECT_EQ(Walk(), Model());
  EXPECT_EQ(mTree->GetRowCount(), int64_t(model.size()));
}

TEST_F(SortTreeTest, ReorderStateSurvivesReopening) {
  FillRandom(21, 10);
  SetLevels({{true, false}});
  OpenTree();
  ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
  EXPECT_EQ(mTree->GetFlags(), 0u);
  DBTempRidList changed(mUser->GetTempFile());
  changed.Add(R(2));
  changed.Add(R(500));  // not in the set
  EXPECT_TRUE(mTree->AdjustOrder(mTable, nullptr, &changed, nullptr));
  const DBFieldSpec field(mTable, mTextField, 1);
  EXPECT_TRUE(mTree->AdjustOrder(mTable, nullptr, nullptr, &field));
  EXPECT_EQ(mTree->GetFlags(), DBSortTree::kSummaryStale);
  mTree->FlushReorderState();
  OpenTree();
  EXPECT_EQ(mTree->GetFlags(), DBSortTree::kSummaryStale);
  ASSERT_TRUE(mTree->HasReorderList());
  EXPECT_EQ(mTree->GetReorderList().GetCount(), 1);
  EXPECT_TRUE(mTree->GetReorderList().IsSet(R(2)));
  // A whole-set change drops the list and asks for a full re-sort.
  EXPECT_TRUE(mTree->AdjustOrder(mTable, nullptr, nullptr, nullptr));
  EXPECT_FALSE(mTree->HasReorderList());
  EXPECT_EQ(mTree->GetFlags(), DBSortTree::kSummaryStale | DBSortTree::kResortAll);
  ASSERT_EQ(mTree->Reconcile(true, nullptr).code, 0);
  EXPECT_EQ(mTree->GetFlags() & DBSortTree::kResortAll, 0u);
}

TEST_F(SortTreeTest, AnAddToAnUnmaintainedOrderMarksTheSetPartlySorted) {
  FillRandom(2, 6);
  for (const bool maintained : {true, false}) {
    SCOPED_TRACE(maintained);
    SetLevels({{false, false}});
    DBSortSpec spec = mSet->GetSortSpec();
    spec.SetFlags(maintained ? 0 : DBSortSpec::kDontMaintainOrder);
    mSet->SetSpec(spec);
    OpenTree();
    mTree->Clear();
    ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
    mSet->SetRowOrder(DBRowSet::kSorted);
    Put(100 + maintained, u"q", -50);
    DBRow row(R(100 + maintained));
    mTree->Add(row);
    EXPECT_EQ(mSet->GetRowOrder(), maintained ? DBRowSet::kSorted : DBRowSet::kPartlySorted);
    EXPECT_EQ(mTree->GetFlags() & DBSortTree::kSummaryStale, DBSortTree::kSummaryStale);
  }
  // A list of another table's records does not reach this set's order.
  HBSerialKey<5> other(uint64_t(999));
  DBTempRidList list(mUser->GetTempFile());
  list.Add(R(1));
  EXPECT_FALSE(mTree->AdjustOrder(other, nullptr, &list, nullptr));
  EXPECT_FALSE(mTree->HasReorderList());
}

TEST_F(SortTreeTest, AddingAtTheEndOfAnEmptyTwoLevelTreeBuildsTheInvalidChain) {
  Put(1, u"m", 1);
  SetLevels({{true, false}, {false, false}});
  OpenTree();
  DBRow row(R(1));
  mTree->AddAtEnd(row);
  HBPosition node;
  ASSERT_TRUE(node.GetAnchor(mTree->GetRoot(), HBSerialKey<9>(1)));
  HBKey<255> value;
  ASSERT_EQ(node.Get(DBMetaTree::KInvalidEntry, value, 256), HBPosition::kDataEntry);
  EXPECT_EQ(value, HBKey<255>(HBSerialKey<9>(2)));
  ASSERT_TRUE(node.GetAnchor(mTree->GetRoot(), HBSerialKey<9>(2)));
  ASSERT_EQ(node.Get(KEnd, value, 256), HBPosition::kDataEntry);
  HBKey<255> back{HBSerialKey<9>(1)};
  back.Append(DBMetaTree::KInvalidEntry);
  EXPECT_EQ(value, back);
  EXPECT_EQ(Walk(), std::vector<uint64_t>{1});
}

TEST_F(SortTreeTest, CustomOrderFollowsTheValueListThenTextOrder) {
  HBKey<8> listKey;
  {
    DBValueList list(mUser.get(), KNull);
    ASSERT_EQ(list.Create(nullptr).code, 0);
    ASSERT_EQ(list.SetName(u"Grades").code, 0);
    // b is listed twice: its later position counts.
    list.SetCustomListData(Text(u"b\ra\rc\rb"));
    ASSERT_EQ(list.Commit(true, nullptr).code, 0);
    listKey = list.GetKey();
  }
  const std::vector<std::pair<uint64_t, std::u16string>> values = {
      {1, u"b"}, {2, u"a"}, {3, u"c"}, {4, u"z"}, {5, u""}, {6, u"a"}, {7, u"y"}};
  for (const auto& [id, text] : values) Put(id, text, 0);
  const struct {
    uint8_t order;
    std::vector<uint64_t> want;
  } cases[] = {
      {DBSortSpec::Entry::kCustom, {2, 6, 3, 1, 5, 7, 4}},
      {DBSortSpec::Entry::kCustom | 1, {4, 7, 5, 1, 3, 2, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.order));
    DBSortSpec spec;
    spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::SortOrder(c.order),
                               DBFieldSpec(mTable, mTextField, 1), listKey,
                               DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
    mSet->SetSpec(spec);
    OpenTree();
    mTree->Clear();
    ASSERT_EQ(mTree->AddAll(131, nullptr).code, 0);
    EXPECT_EQ(Walk(), c.want);
  }
}

}  // namespace
}  // namespace DBSortTree_test
}  // namespace Velmar

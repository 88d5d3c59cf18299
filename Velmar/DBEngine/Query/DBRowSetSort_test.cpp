// Sorting row sets with their sort tree: Sort and its stored state against
// a model ordered by std::stable_sort, positions in sorted and in id order
// (by id, and while a background setup runs), the stored order rebuilt by
// LoadSet, order maintenance after changes (AdjustOrder, UpdateOrder,
// FilterRows) and the membership changes of a sorted set.
#include "Velmar/DBEngine/Query/DBRowSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBSortTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBRowSetSort_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

struct Values {
  std::u16string text;
  int number = 0;
};
using Records = std::map<uint64_t, Values>;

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

// A set with its own list under KItems whose cursors read the model.
class ModelSet : public DBRowSet {
 public:
  ModelSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
           const HBAbstractKey& key, const Records& records, const HBAbstractKey& textField)
      : DBRowSet(user, table, proxy, key, kGivenKey, false),
        mRecords(records),
        mTextField(textField) {
    if (mStatus.code == 0) mItems.Initialize(mPosition, KItems, true);
  }
  ~ModelSet() override { mItems.Disassociate(); }
  DBCursor* MakeCursor() override { return new ModelCursor(mRecords, mTextField); }
  DBAbstractRidList* GetRowIdList() override { return &mItems; }
  const DBAbstractRidList* GetRowIdList() const override { return &mItems; }
  void SetDeferred(bool on) { mDeferred.store(on); }
  uint8_t StoredOrder() {
    uint8_t order = 0xEE;
    uint32_t size = 0;
    mPosition.Get(KStatus, &order, size, 1);
    return order;
  }

 private:
  DBRidList mItems{true};
  const Records& mRecords;
  HBSerialKey<5> mTextField;
};

class RowSetSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("SetSorts.qnr12")), &mSession);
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
    mSet = MakeSet("set");
  }
  void TearDown() override {
    mSet.reset();
    mUser.reset();
  }

  std::unique_ptr<ModelSet> MakeSet(const char* name) {
    HBKey<16> key;
    key.Append(name, uint32_t(strlen(name)));
    return std::make_unique<ModelSet>(*mUser, mTable, *mProxy, key, mRecords, mTextField);
  }
  // Text ascending, then number descending; `flags` is the option word.
  DBSortSpec Spec(uint16_t flags = 0) const {
    DBSortSpec spec;
    spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kAscending, DBFieldSpec(mTable, mTextField, 1),
                               KUnknown, DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
    spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kDescending,
                               DBFieldSpec(mTable, mNumberField, 1), KUnknown,
                               DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
    spec.SetFlags(flags);
    return spec;
  }
  void Put(uint64_t id, const std::u16string& text, int number) {
    mRecords[id] = Values{text, number};
    mSet->GetRowIdList()->Add(R(id));
    mSet->GetRowIdList()->Flush(false);
  }
  void FillRandom(uint32_t seed, int count) {
    std::mt19937 random(seed);
    const char16_t* words[] = {u"", u"apple", u"app", u"b", u"banana", u"cherry", u"ba", u"z"};
    for (int i = 1; i <= count; ++i) Put(uint64_t(i), words[random() % 8], int(random() % 21) - 10);
  }
  std::vector<uint64_t> Model(const DBRowSet& set) const {
    std::vector<uint64_t> ids;
    for (const auto& [id, values] : mRecords)
      if (set.HasRow(R(id))) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(), [&](uint64_t a, uint64_t b) {
      const Values& x = mRecords.at(a);
      const Values& y = mRecords.at(b);
      if (x.text.empty() != y.text.empty()) return x.text.empty();
      if (x.text != y.text) return x.text < y.text;
      return x.number > y.number;
    });
    return ids;
  }
  std::vector<uint64_t> IdOrder(const DBRowSet& set) const {
    std::vector<uint64_t> ids;
    for (const auto& [id, values] : mRecords)
      if (set.HasRow(R(id))) ids.push_back(id);
    return ids;
  }
  // The set's rows by absolute position, and checked against a walk by
  // relative steps and the offsets it reports.
  std::vector<uint64_t> Walk(const DBRowSet& set, bool byId = false) {
    std::vector<uint64_t> ids;
    DBRow row;
    for (int64_t n = 1; set.CalcRowKey(n, row, byId); ++n) ids.push_back(row.GetRid().GetSerialKeyValue());
    std::vector<uint64_t> stepped;
    DBRow step(KBegin);
    while (set.OffsetRowKey(1, step, byId)) stepped.push_back(step.GetRid().GetSerialKeyValue());
    EXPECT_EQ(stepped, ids);
    for (size_t i = 0; i < ids.size(); i += 7) {
      DBRow at(R(ids[i]));
      EXPECT_TRUE(set.CalcRowOffset(at, byId));
      EXPECT_EQ(at.GetOffset(), int64_t(i + 1));
    }
    return ids;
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
  std::unique_ptr<ModelSet> mSet;
};

TEST_F(RowSetSortTest, SortOrdersPositionsAndStoresItsState) {
  FillRandom(3, 90);
  ASSERT_EQ(mSet->Sort(Spec(), true, true, true).code, 0);
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);
  EXPECT_EQ(mSet->StoredOrder(), DBRowSet::kSorted);
  EXPECT_EQ(Walk(*mSet), Model(*mSet));
  // By id, and while a background setup fills the set, positions come in
  // id order.
  EXPECT_EQ(Walk(*mSet, true), IdOrder(*mSet));
  mSet->SetDeferred(true);
  EXPECT_EQ(Walk(*mSet), IdOrder(*mSet));
  mSet->SetDeferred(false);
  // KBegin and KEnd have no offset; a record outside the set neither.
  for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KBegin),
                                   static_cast<const HBAbstractKey*>(&KEnd)}) {
    DBRow row(*key, 5);
    EXPECT_FALSE(mSet->CalcRowOffset(row, false));
    EXPECT_EQ(row.GetOffset(), 0);
  }

  // Saved and loaded into another set: the stored specification and row
  // order rebuild the tree.
  HBPosition root(mUser->GetTempFile());
  mSet->SaveSet(root, HBKey<8>(KStatus));
  std::unique_ptr<ModelSet> copy = MakeSet("copy");
  copy->LoadSet(root, HBKey<8>(KStatus), false);
  EXPECT_EQ(copy->GetRowOrder(), DBRowSet::kSorted);
  EXPECT_EQ(copy->GetSortSpec(), Spec());
  EXPECT_EQ(Walk(*copy), Model(*mSet));
  // Loaded with dropOrder: the set answers in id order and stores row
  // order 0 without the specification.
  std::unique_ptr<ModelSet> plain = MakeSet("plain");
  plain->LoadSet(root, HBKey<8>(KStatus), true);
  EXPECT_EQ(plain->GetRowOrder(), DBRowSet::kUnsorted);
  EXPECT_EQ(plain->StoredOrder(), DBRowSet::kUnsorted);
  EXPECT_EQ(Walk(*plain), IdOrder(*mSet));
}

TEST_F(RowSetSortTest, SortFlagsAndSpecifications) {
  FillRandom(4, 30);
  // An empty specification is stored, the order cleared, success.
  ASSERT_EQ(mSet->Sort(Spec(), true, true, true).code, 0);
  ASSERT_EQ(mSet->Sort(DBSortSpec(), true, true, true).code, 0);
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kUnsorted);
  EXPECT_EQ(mSet->GetSortSpec().GetCount(), 0u);
  EXPECT_EQ(mSet->GetOrderTree(), nullptr);
  EXPECT_EQ(Walk(*mSet), IdOrder(*mSet));
  DBSortSpec stored;
  EXPECT_TRUE(stored.Read(mSet->GetPosition(), KSortOrder));
  EXPECT_EQ(stored.GetCount(), 0u);

  // With sort clear the specification is stored, the set stays unsorted.
  ASSERT_EQ(mSet->Sort(Spec(), false, true, true).code, 0);
  EXPECT_EQ(mSet->GetSortSpec(), Spec());
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kUnsorted);
  EXPECT_EQ(Walk(*mSet), IdOrder(*mSet));

  // Without newSpec a local set only re-sorts with its current tree; the
  // specification passed is not taken.
  ASSERT_EQ(mSet->Sort(Spec(), true, true, true).code, 0);
  DBSortSpec other;
  other.Add(DBSortSpec::Entry(DBSortSpec::Entry::kDescending, DBFieldSpec(mTable, mNumberField, 1),
                              KUnknown, DBFieldSpec(KUnknown, KUnknown, 1), Locale::Type(0)));
  mRecords[2].text = u"aaa";
  ASSERT_EQ(mSet->Sort(other, true, true, false).code, 0);
  EXPECT_EQ(mSet->GetSortSpec(), Spec());
  EXPECT_EQ(Walk(*mSet), Model(*mSet));
}

TEST_F(RowSetSortTest, MembershipChangesOfASortedSet) {
  // A sorted set without rows: an add after KEnd goes to the end.
  ASSERT_EQ(mSet->Sort(Spec(), true, true, true).code, 0);
  mRecords[7] = Values{u"m", 1};
  mSet->AddRow(DBRow(R(7)), DBRow(KEnd));
  EXPECT_EQ(Walk(*mSet), std::vector<uint64_t>{7});
  // Removing a record that is not in the set answers false and leaves the
  // tree alone.
  EXPECT_FALSE(mSet->RemoveRow(DBRow(R(99))));
  EXPECT_EQ(mSet->GetOrderTree()->GetRowCount(), 1);
  EXPECT_TRUE(mSet->RemoveRow(DBRow(R(7))));
  EXPECT_EQ(mSet->GetOrderTree()->GetRowCount(), 0);
  EXPECT_TRUE(Walk(*mSet).empty());

  // Rows removed from the list behind the tree's back: FilterRows brings
  // the tree up to date and marks a maintained order for a full re-sort,
  // which the next idle update performs.
  FillRandom(8, 40);
  ASSERT_EQ(mSet->Sort(Spec(), true, true, true).code, 0);
  for (uint64_t id : {3u, 9u, 27u}) mSet->GetRowIdList()->Remove(R(id));
  mSet->FilterRows();
  EXPECT_TRUE(mSet->AreSummariesStale());
  auto* tree = dynamic_cast<DBSortTree*>(mSet->GetOrderTree());
  ASSERT_NE(tree, nullptr);
  EXPECT_NE(tree->GetFlags() & DBSortTree::kResortAll, 0u);
  EXPECT_EQ(tree->GetRowCount(), 37);
  mRecords[1].text = u"zzzz";  // changed unnoticed: the full re-sort finds it
  EXPECT_TRUE(mSet->UpdateOrder());
  EXPECT_EQ(tree->GetFlags() & DBSortTree::kResortAll, 0u);
  EXPECT_EQ(Walk(*mSet), Model(*mSet));

  // An order that is not maintained only becomes partly sorted.
  ASSERT_EQ(mSet->Sort(Spec(DBSortSpec::kDontMaintainOrder), true, true, true).code, 0);
  mSet->GetRowIdList()->Remove(R(4));
  mSet->FilterRows();
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kPartlySorted);
  EXPECT_EQ(mSet->StoredOrder(), DBRowSet::kPartlySorted);
  EXPECT_FALSE(mSet->UpdateOrder());
}

TEST_F(RowSetSortTest, AdjustOrderAndUpdateOrder) {
  FillRandom(11, 60);
  const DBFieldSpec text(mTable, mTextField, 1);
  HBSerialKey<5> otherTable(uint64_t(0x7777));
  HBSerialKey<5> unsortedField(uint64_t(0x7778));
  const DBFieldSpec notSorted(mTable, unsortedField, 1);
  const HBSerialKey<9> five = R(5);

  // Unsorted: nothing is affected.
  EXPECT_FALSE(mSet->AdjustOrder(0x100, mTable, &five, nullptr, &text));
  ASSERT_EQ(mSet->Sort(Spec(), true, true, true).code, 0);
  // Neither change bit, a field the order does not use, another table.
  EXPECT_FALSE(mSet->AdjustOrder(0x1, mTable, &five, nullptr, &text));
  EXPECT_FALSE(mSet->AdjustOrder(0x200, mTable, &five, nullptr, &notSorted));
  EXPECT_FALSE(mSet->AdjustOrder(0x100, otherTable, &five, nullptr, nullptr));
  EXPECT_FALSE(mSet->UpdateOrder());

  // A maintained order: the tree queues the changed records and the idle
  // update moves them to their new places.
  for (uint64_t id : {5u, 12u, 44u}) {
    mRecords[id].text = id == 12 ? u"" : u"aardvark";
    const HBSerialKey<9> rid = R(id);
    EXPECT_TRUE(mSet->AdjustOrder(0x100, mTable, &rid, nullptr, &text)) << id;
  }
  auto* tree = dynamic_cast<DBSortTree*>(mSet->GetOrderTree());
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(tree->HasReorderList());
  EXPECT_TRUE(mSet->UpdateOrder());
  EXPECT_FALSE(tree->HasReorderList());
  EXPECT_EQ(Walk(*mSet), Model(*mSet));
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);

  // An order that is not maintained: a record of the set makes it partly
  // sorted, a record outside it does not.
  ASSERT_EQ(mSet->Sort(Spec(DBSortSpec::kDontMaintainOrder), true, true, true).code, 0);
  const HBSerialKey<9> outside = R(5000);
  EXPECT_FALSE(mSet->AdjustOrder(0x100, mTable, &outside, nullptr, &text));
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);
  EXPECT_TRUE(mSet->AdjustOrder(0x200, mTable, &five, nullptr, &text));
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kPartlySorted);
  EXPECT_EQ(mSet->StoredOrder(), DBRowSet::kPartlySorted);
  // Resort brings it back to sorted.
  ASSERT_EQ(mSet->Resort(false).code, 0);
  EXPECT_EQ(mSet->GetRowOrder(), DBRowSet::kSorted);
}

}  // namespace
}  // namespace DBRowSetSort_test
}  // namespace Velmar

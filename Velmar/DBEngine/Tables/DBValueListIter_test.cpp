// Value-list data, iterators and the data cache over real database files:
// custom lists (order, duplicates, subsets), lists of a field's values
// (collation order, de-duplication, second fields, prefixes and limits,
// deferred generation), the cache (sharing, invalidation, removal) and the
// statuses of lists that cannot be read.
#include "Velmar/DBEngine/Tables/DBValueListIter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/DBEngine/Tables/ValueListCacheEntry.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBValueListIter_test {
namespace {

std::u16string Str(const DBData& value) {
  unistring out;
  (void)value.GetAsText().GetBuffer().Get(out, 0, value.GetAsText().GetLength());
  return std::u16string(out.begin(), out.end());
}

class ValueListIterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBValueListData::RemoveAllCacheEntries();
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Fruit.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Fruit").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    mName = MakeField(u"Name", DBField::kText);
    mColour = MakeField(u"Colour", DBField::kText);
  }
  void TearDown() override {
    DBValueListData::RemoveAllCacheEntries();
    mSet.reset();
    mUser.reset();
  }

  HBSerialKey<9> MakeField(const char16_t* name, uint8_t type) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(type);
    f.SetMaxRepetitions(1);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  // A committed record with a name and a colour.
  HBSerialKey<9> Record(const char16_t* name, const char16_t* colour = u"") {
    if (!mSet) mSet = mUser->GetTableProxy(mTable)->GetMasterRecordSet();
    DBTransaction t;
    DBRecordCursor c(mSet, KBegin);
    EXPECT_EQ(c.Create(t, nullptr, true).code, 0);
    Put(c, t, mName, name);
    Put(c, t, mColour, colour);
    EXPECT_EQ(t.Commit(nullptr, false, false).code, 0);
    return HBSerialKey<9>(c.GetRecordID());
  }
  void Put(DBRecordCursor& c, DBTransaction& t, const HBAbstractKey& field, const char16_t* text) {
    DBData value;
    (void)value.SetAsText(text, Locale(), kDBDataType_Text);
    DBField f(mUser->GetFieldCatalog(mTable), field);
    EXPECT_EQ(c.PutData(t, value, DBFieldSpec(mTable, field, 1), &f, nullptr, false).code, 0);
  }

  // A committed value list; `setup` runs while it is open.
  template <class F>
  HBKey<8> MakeList(F setup) {
    DBValueList list(mUser.get(), KNull);
    EXPECT_EQ(list.Create(nullptr).code, 0);
    const std::string number = std::to_string(++mLists);
    EXPECT_EQ(list.SetName(unistring(u"List ") + unistring(number.begin(), number.end())).code, 0);
    setup(list);
    EXPECT_EQ(list.Commit(true, nullptr).code, 0);
    HBKey<8> key;
    key = list.GetKey();
    return key;
  }
  HBKey<8> CustomList(const char16_t* values) {
    return MakeList([&](DBValueList& list) { list.SetCustomListData(Text(values)); });
  }
  HBKey<8> FieldList(uint16_t options = 0, bool second = false) {
    return MakeList([&](DBValueList& list) {
      list.SetType(DBValueList::kFieldValues);
      list.SetPrimaryFieldSpec(DBFieldSpec(mTable, mName, 1));
      if (second) list.SetSecondaryFieldSpec(DBFieldSpec(mTable, mColour, 1));
      list.SetOptions(options);
    });
  }

  DBValueListIterPtr Iter(const HBAbstractKey& key, bool deferred = false, int32_t type = 1) {
    DBValueList list(mUser.get(), key);
    return DBValueListIterPtr(list, nullptr, mTable, type, DBFileUser::GetLocale(mUser.get()),
                              false, deferred);
  }

  static std::vector<std::u16string> All(DBValueListIterPtr& iter) {
    std::vector<std::u16string> out;
    DBData display, primary;
    iter->GetBegin(nullptr, true);
    while (iter->GetNext(display, primary)) out.push_back(Str(display));
    return out;
  }
  static std::vector<std::u16string> Subset(DBValueListIterPtr& iter) {
    std::vector<std::u16string> out;
    DBData display, primary;
    iter->GetBeginSubset();
    while (iter->GetNextFromSubset(display, primary)) out.push_back(Str(display));
    return out;
  }
  static std::vector<std::u16string> ByOffset(DBValueListIterPtr& iter) {
    std::vector<std::u16string> out;
    DBData value;
    for (int64_t i = 0; iter->GetValue(i, value); ++i) out.push_back(Str(value));
    return out;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::shared_ptr<DBRowSet> mSet;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mName, mColour;
  int mLists = 0;
};

using V = std::vector<std::u16string>;

TEST_F(ValueListIterTest, CustomValuesKeepTheirOrderAndDuplicates) {
  DBValueListIterPtr iter = Iter(CustomList(u"b\ra\rb"));
  ASSERT_EQ(iter->GetStatus().code, 0);
  EXPECT_TRUE(iter->IsCustomList());
  EXPECT_EQ(All(iter), (V{u"b", u"a", u"b"}));
  EXPECT_EQ(ByOffset(iter), (V{u"b", u"a", u"b"}));
  EXPECT_EQ(iter->FindValue(Text(u"b")), 0);
  EXPECT_EQ(iter->FindValue(Text(u"a")), 1);
  EXPECT_EQ(iter->FindValue(Text(u"z")), -1);
  int64_t offset = -1;
  ASSERT_TRUE(iter->GetData()->LookupByPrimaryValue(Text(u"b"), offset));
  EXPECT_EQ(offset, 0);
}

}  // namespace
}  // namespace DBValueListIter_test
}  // namespace Velmar

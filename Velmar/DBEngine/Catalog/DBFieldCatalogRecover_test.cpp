// The field catalog's part of a file recovery: rebuilding (or dropping)
// every field index with its counts, and rebuilding the dependency lists.
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBFieldCatalogRecover_test {
namespace {

class FieldRecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Damaged.qnr12")), &mSession);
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
  }
  void TearDown() override {
    mSet.reset();
    mUser.reset();
  }

  HBSerialKey<9> MakeField(const char16_t* name, bool indexed, uint32_t validation) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(DBField::kText);
    f.SetValidationOptions(validation);
    if (indexed) f.SetIndexingChoice(DBField::kIndexAll);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  void AddRecord(const HBAbstractKey& field, const char16_t* text) {
    if (!mSet) mSet = mUser->GetTableProxy(mTable)->GetMasterRecordSet();
    DBTransaction t;
    DBRecordCursor c(mSet, KBegin);
    ASSERT_EQ(c.Create(t, nullptr, true).code, 0);
    DBData value;
    (void)value.SetAsText(text, Locale(), kDBDataType_Text);
    DBField f(mUser->GetFieldCatalog(mTable), field);
    ASSERT_EQ(c.PutData(t, value, DBFieldSpec(mTable, field, 1), &f, nullptr, false).code, 0);
    ASSERT_EQ(t.Commit(nullptr, false, false).code, 0);
  }
  DBIndexStatsSnapshot Counts(const HBAbstractKey& field) {
    return DBIndexStatsSnapshot(DBIndexSet::Create(*mUser, mTable, field, nullptr));
  }

  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::shared_ptr<DBRowSet> mSet;
  HBSerialKey<5> mTable;
};

TEST_F(FieldRecoverTest, IndexesAreRebuiltOrDroppedAsTheRecoveryAsks) {
  struct Case {
    uint32_t options;
    bool rebuilt;
  };
  const Case cases[] = {{8191, true}, {8191 | 0x20000, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::u16string name = u"name" + std::u16string(1, char16_t(u'0' + n++));
    const HBSerialKey<9> field = MakeField(name.c_str(), true, 0);
    for (const char16_t* text : {u"apple", u"pear", u"apple"}) AddRecord(field, text);
    // Records made for an earlier case count as entries without value.
    const DBIndexStatsSnapshot before = Counts(field);
    ASSERT_GE(before.mTotal[0], 3) << "the value index holds every record";
    ASSERT_GE(before.mUnique[0], 2);
    {
      // A damaged index: its entries are gone.
      HBPosition root(mFile), index;
      HBKey<64> path;
      path.Concat(mTable, KIndex, field);
      ASSERT_TRUE(index.GetAnchor(root, path));
      ASSERT_TRUE(index.DeleteBelow());
    }
    RecoverInfo info(nullptr);
    info.mOptions = c.options;
    EXPECT_EQ(mUser->GetFieldCatalog(mTable)->RebuildAllIndexes(info).code, 0);
    mUser->GetFieldCatalog(mTable)->ClearCachedData();
    const DBField after(mUser->GetFieldCatalog(mTable), field);
    if (c.rebuilt) {
      EXPECT_EQ(Counts(field).mTotal[0], before.mTotal[0]) << "rebuilt from the records";
      EXPECT_EQ(Counts(field).mUnique[0], before.mUnique[0]);
      EXPECT_NE(after.GetOptions() & DBField::kIndexBits, 0u);
    } else {
      EXPECT_EQ(Counts(field).mTotal[0], 0);
      EXPECT_EQ(after.GetOptions() & DBField::kIndexBits, 0u) << "left without index bits";
    }
  }
}

TEST_F(FieldRecoverTest, MissingDependencyListsAreRebuilt) {
  const HBSerialKey<9> field = MakeField(u"required", false, DBField::kNotEmpty);
  (void)field;
  {
    DBDepend depend(*mUser->GetFieldCatalog(mTable), nullptr);
    ASSERT_EQ(depend.RebuildTriggerTable(true).code, 0);
  }
  DBFieldCatalog* fields = mUser->GetFieldCatalog(mTable);
  HBPosition list;
  ASSERT_TRUE(fields->GetDependencyListPos(list, KRequired));
  // The table's lists are lost from the file and from the copy in the
  // temporary file.
  for (HBFile* f : {static_cast<HBFile*>(mFile), mUser->GetTempFile()}) {
    HBPosition root(f), lists;
    HBKey<64> path;
    path.Concat(KCatalog, KAliases, KIndex, KDependencies);
    if (lists.GetAnchor(root, path)) lists.Delete(mTable);
  }
  fields->ClearCachedData();
  ASSERT_FALSE(fields->GetDependencyListPos(list, KRequired));
  EXPECT_EQ(DBFieldCatalog::RebuildDependencyLists(mUser.get()).code, 0);
  fields->ClearCachedData();
  EXPECT_TRUE(fields->GetDependencyListPos(list, KRequired));
}

}  // namespace
}  // namespace DBFieldCatalogRecover_test
}  // namespace Velmar

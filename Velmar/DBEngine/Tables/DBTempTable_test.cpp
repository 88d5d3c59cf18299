// Temporary tables and temporary summary fields of a file user.
#include "Velmar/DBEngine/Tables/DBTempTable.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBTempTable_test {
namespace {

class TempTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Charts.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
  }
  void TearDown() override { mUser.reset(); }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

TEST_F(TempTableTest, KeysRunFromTheFirstTemporaryKeySkipTakenOnesAndWrap) {
  HBSerialKey<5> a, b, c;
  ASSERT_EQ(DBTempTableMgr::CreateTempTable(mUser.get(), a).code, 0);
  EXPECT_EQ(a.GetSerialKeyValue(), 2113664u);
  EXPECT_EQ(a.GetBytes()[2] & 0xF0, 0xE0);
  // A node already under the next candidate is skipped.
  HBPosition root(mUser->GetTempFile());
  root.PutNode(HBSerialKey<5>(2113665));
  ASSERT_EQ(DBTempTableMgr::CreateTempTable(mUser.get(), b).code, 0);
  EXPECT_EQ(b.GetSerialKeyValue(), 2113666u);
  EXPECT_TRUE(DBTempTableMgr::TableExists(mUser.get(), b));
  EXPECT_TRUE(mUser->GetTableCatalog()->TableExists(b));
  EXPECT_FALSE(DBTempTableMgr::TableExists(mUser.get(), KUnknown));
  {
    MutexHolder<Mutex> hold(mUser->GetTempTableLock());
    mUser->GetTempTableKeyCounter().SetSerialKeyValue(DBTempTableMgr::kLastKey);
  }
  ASSERT_EQ(DBTempTableMgr::CreateTempTable(mUser.get(), c).code, 0);
  EXPECT_EQ(c.GetSerialKeyValue(), DBTempTableMgr::kLastKey);
  HBSerialKey<5> d;
  ASSERT_EQ(DBTempTableMgr::CreateTempTable(mUser.get(), d).code, 0);
  EXPECT_EQ(d.GetSerialKeyValue(), 2113667u) << "wraps and skips the taken keys";

  // A temporary table has a proxy of its own until it is destroyed.
  DBTableProxy* proxy = mUser->GetTableProxy(a);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetTableKey(), a);
  DBTempTableMgr::DestroyTempTable(mUser.get(), KUnknown);
  DBTempTableMgr::DestroyTempTable(mUser.get(), a);
  EXPECT_FALSE(DBTempTableMgr::TableExists(mUser.get(), a));
  EXPECT_EQ(mSession.GetTableMgr().FindProxy(mUser.get(), a, false), nullptr);
  // b's proxy is left for the file user to discard.
  EXPECT_NE(mUser->GetTableProxy(b), nullptr);
}

TEST_F(TempTableTest, SummaryFieldsLiveInOneCatalogPerRealTable) {
  HBSerialKey<5> table;
  HBSerialKey<9> amount;
  {
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.CreateDefaultTable(&table).code, 0);
    DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    ASSERT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(DBField::kNumber);
    f.SetMaxRepetitions(2);
    ASSERT_EQ(f.SetName(u"Amount").code, 0);
    ASSERT_EQ(f.Commit(true, nullptr).code, 0);
    amount = f.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  DBTempSummaryFieldMgr mgr(mUser.get());
  const DBFieldSpec summarized(table, amount, 2);
  DBFieldSpec total, average;
  ASSERT_EQ(mgr.CreateTempField(summarized, total, 0, 0).code, 0);
  ASSERT_EQ(mgr.CreateTempField(summarized, average, 2, 0).code, 0);
  EXPECT_EQ(total.GetTableKey(), table);
  EXPECT_EQ(total.GetRepetition(), 2);
  EXPECT_EQ(total.GetFieldKey().GetSerialKeyValue(), 2113664u);
  EXPECT_EQ(average.GetFieldKey().GetSerialKeyValue(), 2113665u);
  DBFieldCatalog* catalog = mgr.GetFieldCatalog(table);
  ASSERT_NE(catalog, nullptr);
  EXPECT_TRUE(DBIsTempTableKey(catalog->GetKey()));
  DBField made(catalog, total.GetFieldKey());
  EXPECT_EQ(made.GetFieldType(), DBField::kSummary);
  EXPECT_EQ(made.GetMaxRepetitions(), 2u);
  EXPECT_TRUE(mgr.FieldExists(total));
  EXPECT_TRUE(mgr.FieldExists(average));
  ASSERT_EQ(mgr.DestroyTempField(total).code, 0);
  EXPECT_FALSE(mgr.FieldExists(total));
  EXPECT_TRUE(mgr.FieldExists(average));
  const HBSerialKey<5> tempTable(catalog->GetKey());
  mgr.ClearFieldCatalogMap();
  EXPECT_FALSE(DBTempTableMgr::TableExists(mUser.get(), tempTable));
  EXPECT_EQ(mgr.GetFieldCatalog(table), nullptr);
}

}  // namespace
}  // namespace DBTempTable_test
}  // namespace Velmar

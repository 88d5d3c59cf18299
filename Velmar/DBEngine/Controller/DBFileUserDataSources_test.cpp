// External data sources of a file user over a real database file: one
// source per file reference, asked of the factory once, shared with the
// tables that read through it, rebuilt when the reference's connection
// text changes; and the catalog defaults.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Network/ODBC/DBDataSource.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBFileUserDataSources_test {
namespace {

// A source that counts its synchronisations and can fail them.
class CountingSource : public DBDataSource {
 public:
  CountingSource(int32_t type, const unistring& dsn) : DBDataSource(type, dsn) {}
  Error SyncAllTables(DBSchema*) override {
    ++mSyncs;
    return Error(mSyncError);
  }
  int mSyncs = 0;
  int32_t mSyncError = 0;
};

int gFactoryCalls = 0;
int32_t gSourceType = 7;

// Makes a source for every reference with a connection text; none for
// the others.
DBDataSourcePtr TestFactory(const DBFileReference& reference) {
  ++gFactoryCalls;
  const unistring dsn = reference.GetDsn();
  if (dsn.empty() || !reference.IsForeignReference()) return nullptr;
  return std::make_shared<CountingSource>(gSourceType, dsn);
}

class DBFileUserDataSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFactoryCalls = 0;
    gSourceType = 7;
    mPrevious = DBDataSource::SetFactory(&TestFactory);
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("sources.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
  }
  void TearDown() override {
    mUser.reset();
    DBDataSource::SetFactory(mPrevious);
  }

  HBSerialKey<5> MakeReference(const unistring& name, const unistring& dsn) {
    DBFileReference ref(mUser->GetFileRefCatalog(), KNull);
    EXPECT_EQ(ref.Create(nullptr).code, 0);
    EXPECT_EQ(ref.SetName(name).code, 0);
    EXPECT_TRUE(ref.SetDsn(dsn));
    EXPECT_EQ(ref.Commit(true, nullptr).code, 0);
    return HBSerialKey<5>(ref.GetKey());
  }
  void ChangeDsn(const HBAbstractKey& key, const unistring& dsn) {
    DBFileReference ref(mUser->GetFileRefCatalog(), key);
    ASSERT_EQ(ref.Open(false).code, 0);
    ASSERT_TRUE(ref.SetDsn(dsn));
    ASSERT_EQ(ref.Commit(true, nullptr).code, 0);
  }
  // A committed table reading through `fileRef` (KLocalToFile: stored in
  // the file itself).
  HBSerialKey<5> MakeTable(const char16_t* name, const HBAbstractKey& fileRef) {
    DBSchema schema(mUser.get());
    EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    EXPECT_EQ(table.Create(nullptr).code, 0);
    EXPECT_EQ(table.SetName(name).code, 0);
    table.SetFileRefKey(fileRef);
    EXPECT_EQ(table.Commit(true, nullptr).code, 0);
    const HBSerialKey<5> key(table.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  DBDataSource::Factory mPrevious = nullptr;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

TEST(DBDataSourceFactory, WithoutAFactoryThereIsNoSource) {
  const DBDataSource::Factory previous = DBDataSource::SetFactory(nullptr);
  DBFileReference reference(nullptr, KNull);
  EXPECT_EQ(DBDataSource::FactoryCreate(reference), nullptr);
  DBDataSource::SetFactory(previous);

  DBDataSource source(10, u"dsn");
  EXPECT_TRUE(source.GetAuthType()) << "type 10 authenticates";
  EXPECT_FALSE(DBDataSource(9, u"dsn").GetAuthType());
  EXPECT_FALSE(source.IsConnected());
  EXPECT_EQ(source.Reconnect().code, 0);
  EXPECT_TRUE(source.IsConnected());
  source.Disconnect();
  EXPECT_FALSE(source.IsConnected());
}

TEST_F(DBFileUserDataSourcesTest, TheFactoryIsAskedOncePerReferenceAlsoWhenItGivesNone) {
  const HBSerialKey<5> good = MakeReference(u"Sales", u"SalesDSN");
  const HBSerialKey<5> never(77);

  EXPECT_EQ(mUser->GetForeignDataSource(never, false), nullptr);
  EXPECT_EQ(mUser->CountDataSourceEntries(), 0u) << "a lookup without create keeps nothing";
  EXPECT_EQ(gFactoryCalls, 0);

  // A reference the factory cannot serve: kept as none, not asked again.
  EXPECT_EQ(mUser->GetForeignDataSource(never, true), nullptr);
  EXPECT_EQ(mUser->GetForeignDataSource(never, true), nullptr);
  EXPECT_EQ(mUser->GetForeignDataSource(never, false), nullptr);
  EXPECT_EQ(gFactoryCalls, 1);

  DBDataSourcePtr source = mUser->GetForeignDataSource(good, true);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetDsn(), u"SalesDSN");
  EXPECT_EQ(mUser->GetForeignDataSource(good, false), source);
  EXPECT_EQ(gFactoryCalls, 2);
  EXPECT_EQ(mUser->CountDataSourceEntries(), 2u);
}

TEST_F(DBFileUserDataSourcesTest, TablesShareTheSourceAndMoveToARebuiltOne) {
  const HBSerialKey<5> ref = MakeReference(u"Sales", u"OldDSN");
  const HBSerialKey<5> external = MakeTable(u"Orders", ref);
  const HBSerialKey<5> external2 = MakeTable(u"Lines", ref);
  const HBSerialKey<5> local = MakeTable(u"Notes", KLocalToFile);

  DBTableProxy* orders = mUser->GetTableProxy(external);
  DBTableProxy* lines = mUser->GetTableProxy(external2);
  DBTableProxy* notes = mUser->GetTableProxy(local);
  ASSERT_TRUE(orders && lines && notes);
  EXPECT_EQ(notes->GetForeignDataSource(), nullptr) << "a table of the file itself";
  DBDataSourcePtr old = orders->GetForeignDataSource();
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(lines->GetForeignDataSource(), old) << "one source per reference";
  EXPECT_EQ(gFactoryCalls, 1);
  std::weak_ptr<DBDataSource> oldWeak = old;
  old.reset();

  // An unchanged connection text rebuilds nothing.
  mUser->RefreshForeignDataSourceList();
  EXPECT_EQ(gFactoryCalls, 1);
  EXPECT_FALSE(oldWeak.expired());

  ChangeDsn(ref, u"NewDSN");
  const uint32_t countBefore = orders->GetDataModCount();
  mUser->RefreshForeignDataSourceList();
  DBDataSourcePtr now = mUser->GetForeignDataSource(ref, false);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->GetDsn(), u"NewDSN");
  EXPECT_TRUE(now->IsConnected()) << "a rebuilt source is connected";
  EXPECT_EQ(orders->GetForeignDataSource(), now);
  EXPECT_EQ(lines->GetForeignDataSource(), now);
  EXPECT_GT(orders->GetDataModCount(), countBefore) << "the table's data counts as changed";
  EXPECT_EQ(notes->GetForeignDataSource(), nullptr);
  EXPECT_TRUE(oldWeak.expired()) << "nothing holds the replaced source any more";
}

TEST_F(DBFileUserDataSourcesTest, CloudSourcesStayWhenTheirReferenceIsNoLongerForeign) {
  gSourceType = 100;
  const HBSerialKey<5> ref = MakeReference(u"Cloud", u"OrgDSN");
  DBDataSourcePtr cloud = mUser->GetForeignDataSource(ref, true);
  ASSERT_NE(cloud, nullptr);
  {
    DBFileReference reference(mUser->GetFileRefCatalog(), ref);
    ASSERT_EQ(reference.Open(false).code, 0);
    ASSERT_TRUE(reference.Set(UniversalPath(UniversalPath::kType_QNNet, u"\xE000h\xE000", u"x")));
    ASSERT_EQ(reference.Commit(true, nullptr).code, 0);
  }
  mUser->RefreshForeignDataSourceList();
  EXPECT_EQ(mUser->GetForeignDataSource(ref, false), cloud);
  EXPECT_EQ(gFactoryCalls, 1);
}

TEST_F(DBFileUserDataSourcesTest, SyncReachesEverySourceAndReportsTheFirstError) {
  const HBSerialKey<5> a = MakeReference(u"A", u"DsnA");
  const HBSerialKey<5> b = MakeReference(u"B", u"DsnB");
  auto sa = std::static_pointer_cast<CountingSource>(mUser->GetForeignDataSource(a, true));
  auto sb = std::static_pointer_cast<CountingSource>(mUser->GetForeignDataSource(b, true));
  (void)mUser->GetForeignDataSource(HBSerialKey<5>(90), true);  // kept as none
  ASSERT_TRUE(sa && sb);
  sa->mSyncError = 8;
  sb->mSyncError = 9;
  EXPECT_EQ(mUser->SyncAllDataSources().code, 8);
  EXPECT_EQ(sa->mSyncs, 1);
  EXPECT_EQ(sb->mSyncs, 1) << "a failing source does not stop the others";
  sa->mSyncError = 0;
  EXPECT_EQ(mUser->SyncAllDataSources().code, 9);
}

TEST_F(DBFileUserDataSourcesTest, CatalogsAreTheFileUsersOwn) {
  DBUserAccountCatalog* accounts = mUser->GetUserAccountCatalog();
  ASSERT_NE(accounts, nullptr);
  EXPECT_EQ(accounts, mUser->GetUserAccountCatalog());
  EXPECT_EQ(accounts->GetFileUser(), mUser.get());
  // Writing the defaults of a new file commits them; doing it again finds
  // nothing to write.
  mUser->WriteCatalogDefaults();
  mUser->WriteCatalogDefaults();
}

}  // namespace
}  // namespace DBFileUserDataSources_test
}  // namespace Velmar

// The extended-privilege answers of a file user over a real database file:
// which keywords a privilege set holds, which are enabled (with the
// preference marks), whether the file can be shared at all, and granting
// "qnapp" to the Full Access set.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBFileUserPrivileges_test {
namespace {

using Ext = DBPrivilegeExtensions;

class DBFileUserPrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Privs.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBPrivilegesCatalog* sets = mUser->GetPrivilegesCatalog();
    ASSERT_EQ(sets->Create().code, 0);
    ASSERT_EQ(sets->Commit(true, nullptr).code, 0);
    DBPrivilegeExtensionsCatalog* extensions = mUser->GetPrivilegeExtensionsCatalog();
    ASSERT_EQ(extensions->Create().code, 0);
    ASSERT_EQ(extensions->Commit(true, nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  void Grant(Ext::BuiltInExtensions id, const HBAbstractKey& set) {
    Ext member(mUser.get(), id);
    ASSERT_EQ(member.Open(false).code, 0);
    member.AddPrivilegeSet(set);
    ASSERT_EQ(member.Commit(true, nullptr).code, 0);
    // What the catalog-change notice of the commit does in a running
    // session: the file user's catalog forgets what it cached.
    mUser->GetPrivilegeExtensionsCatalog()->ClearCachedData();
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBEngineController mController;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

TEST_F(DBFileUserPrivilegesTest, KeywordsOfAPrivilegeSetInNameOrder) {
  // A new file: only qnreauthenticate10 is held (by sets 1 to 3).
  unistring text = u"kept";
  mUser->GetExtendedPrivSetString(HBSerialKey<5>(4), text);
  EXPECT_EQ(text, u"kept") << "a set that no keyword lists leaves the text alone";

  Grant(Ext::kXML, HBSerialKey<5>(2));
  Grant(Ext::kApp, HBSerialKey<5>(2));
  text.clear();
  mUser->GetExtendedPrivSetString(HBSerialKey<5>(2), text);
  EXPECT_EQ(text, u"qnapp\rqnreauthenticate10\rqnxml");
  text = u"x";
  mUser->GetExtendedPrivSetString(HBSerialKey<5>(3), text);
  EXPECT_EQ(text, u"xqnreauthenticate10") << "appended without a leading separator";
}

TEST_F(DBFileUserPrivilegesTest, EnabledKeywordsInKeyOrderWithPreferenceMarks) {
  EXPECT_TRUE(mUser->IsOpenNonShareable());
  Grant(Ext::kOData, HBSerialKey<5>(2));
  EXPECT_FALSE(mUser->IsOpenNonShareable()) << "qnodata shares the file";
  Grant(Ext::kWebLoom, HBSerialKey<5>(3));
  ASSERT_TRUE(mUser->EnableQnappWithFullAccess());
  mUser->GetPrivilegeExtensionsCatalog()->ClearCachedData();
  EXPECT_TRUE(Ext(mUser.get(), Ext::kApp).IsPrivilegeSetInList(KIndex));

  std::vector<unistring> names = {u"earlier"};
  mUser->GetEnabledExtendedPrivileges(names);
  EXPECT_EQ(names, (std::vector<unistring>{u"earlier", u"qnwebloom", u"qnapp",
                                           u"qnreauthenticate10", u"qnodata"}));

  mUser->GetPrefs().mFlags |= DocumentPrefs::kSharedWithClients;
  names.clear();
  mUser->GetEnabledExtendedPrivileges(names);
  EXPECT_EQ(names, (std::vector<unistring>{u"qnwebloom", u"*qnapp", u"qnreauthenticate10",
                                           u"qnodata"}));
  mUser->GetPrefs().mFlags |= DocumentPrefs::kPublishedToWeb;
  names.clear();
  mUser->GetEnabledExtendedPrivileges(names);
  EXPECT_EQ(names.front(), u"*qnwebloom");
}

TEST_F(DBFileUserPrivilegesTest, AccountAnswersAreCachedUntilCleanedUp) {
  DBUserAccountCatalog* accounts = mUser->GetUserAccountCatalog();
  ASSERT_EQ(accounts->Create().code, 0);
  ASSERT_EQ(accounts->Commit(true, nullptr).code, 0);
  EXPECT_FALSE(mUser->IsGuestAccountEnabled(false)) << "a new file's guest account is off";
  EXPECT_FALSE(mUser->IsExternalAccountEnabled(false));
  {
    DBUserAccount guest(accounts, KIndex);
    ASSERT_EQ(guest.Open(false).code, 0);
    ASSERT_EQ(guest.SetEnabled(true).code, 0);
    ASSERT_EQ(guest.Commit(true, nullptr).code, 0);
  }
  EXPECT_FALSE(mUser->IsGuestAccountEnabled(true)) << "the cached answer";
  mUser->CleanUpGuestAccountCache();
  EXPECT_TRUE(mUser->IsGuestAccountEnabled(true));
  mUser->CleanUpExternalAccountCache();
  EXPECT_FALSE(mUser->IsExternalAccountEnabled(true));
}

}  // namespace
}  // namespace DBFileUserPrivileges_test
}  // namespace Velmar

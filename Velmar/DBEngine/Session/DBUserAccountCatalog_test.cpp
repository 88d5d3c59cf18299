// The account catalog: what a new file starts with, which account a set of
// credentials opens, the questions about all accounts (insecure, tampered,
// enabled kinds) and the strength score of an encryption password.
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Session/DBAuthFile.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBUserAccountCatalog_test {
namespace {

class AccountCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Staff.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mFile->mModifiedStamp = 0x7C558180;
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_unique<DBFileUser>(&mSession, mFile, mTemp);
    ASSERT_EQ(Accounts().Create().code, 0);
    ASSERT_EQ(Accounts().Commit(true, nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  DBUserAccountCatalog& Accounts() { return *mUser->GetUserAccountCatalog(); }
  HBKey<255> KeyOf(const unistring& name) {
    HBKey<255> key;
    EXPECT_TRUE(Accounts().GetKeyByName(name, key, true, true));
    return key;
  }
  template <typename F>
  void Change(const HBAbstractKey& key, F change) {
    DBUserAccount account(&Accounts(), key);
    ASSERT_EQ(account.Open(false).code, 0);
    change(account);
    ASSERT_EQ(account.Commit(true, nullptr).code, 0);
  }
  HBSerialKey<5> NewAccount(const unistring& name, const unistring& password, uint8_t kind) {
    DBUserAccount account(&Accounts(), KNull);
    EXPECT_EQ(account.Create(nullptr).code, 0);
    EXPECT_EQ(account.SetUserType(kind).code, 0);
    EXPECT_EQ(account.SetName(name).code, 0);
    EXPECT_EQ(account.SetPrivilegesKey(KIndex).code, 0);
    if (kind == 0) {
      EXPECT_TRUE(account.SetPasswordData(password));
    }
    EXPECT_EQ(account.Commit(true, nullptr).code, 0);
    return HBSerialKey<5>(account.GetKey());
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBEngineController mController;
  DBSession mSession;
  DBFile* mFile = nullptr;
  HBFile* mTemp = nullptr;
  std::unique_ptr<DBFileUser> mUser;
};

TEST_F(AccountCatalogTest, NewFileHasGuestAndDefaultAccountAndAuthorisesItself) {
  DBUserAccountCatalog& accounts = Accounts();
  EXPECT_EQ(accounts.GetMemberData(KName), u"Admin");
  EXPECT_EQ(accounts.GetMemberData(KRequests), u"");
  EXPECT_EQ(accounts.GetMemberData(KDefaults), u"4");

  DBUserAccount guest(&accounts, KIndex);
  ASSERT_TRUE(guest.Exists());
  EXPECT_EQ(guest.GetName(), DBUserAccount::sGuestAccountName);
  EXPECT_FALSE(guest.IsEnabled());
  HBSerialKey<7> set;
  guest.GetPrivilegesKey(set);
  EXPECT_TRUE(set == KCatalog);

  DBUserAccount admin(&accounts, KeyOf(u"Admin"));
  ASSERT_TRUE(admin.Exists());
  EXPECT_TRUE(admin.IsEnabled());
  admin.GetPrivilegesKey(set);
  EXPECT_TRUE(set == KIndex);
  EXPECT_EQ(admin.TestQNPassword(u"", false).code, 0);

  std::unique_ptr<DBMemberTypedIterator<DBUserAccount>> it(accounts.MakeAccountIterator(1));
  int count = 0;
  while (it->Next(1)) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(accounts.MakeAccountIterator(3), nullptr);

  EXPECT_TRUE(mUser->GetPrivilegesCatalog()->Exists());
  EXPECT_TRUE(mUser->GetAuthFileCatalog()->Exists());
  EXPECT_EQ(mUser->GetAuthFileCatalog()->VerifyAuthorization(mUser.get()).code, 0);
  EXPECT_FALSE(accounts.HasBeenTampered());
  EXPECT_FALSE(mUser->GetAuthFileCatalog()->HasBeenTampered());

  // Open to anyone until the full-access account has a real password.
  EXPECT_TRUE(accounts.IsInsecure());
  Change(KeyOf(u"Admin"), [](DBUserAccount& a) { EXPECT_EQ(a.SetPassword(u"s3cret", false).code, 0); });
  EXPECT_FALSE(accounts.IsInsecure());
  EXPECT_FALSE(accounts.HasBeenTampered());
  // The guest account with full access is insecure whatever the passwords.
  Change(KIndex, [](DBUserAccount& a) {
    EXPECT_EQ(a.SetEnabled(true).code, 0);
    EXPECT_EQ(a.SetPrivilegesKey(KIndex).code, 0);
  });
  EXPECT_TRUE(accounts.IsInsecure());
  EXPECT_TRUE(accounts.IsGuestAccountEnabled(false));
}

TEST_F(AccountCatalogTest, LoginFindsTheFileAccountIgnoringCaseAndChecksItsPassword) {
  const HBSerialKey<5> clerk = NewAccount(u"Clerk", u"pw1", 0);
  struct Case {
    const char16_t* name;
    const char16_t* password;
    int16_t code;
    bool keySet;
  } cases[] = {
      {u"clerk", u"pw1", 0, true},     {u"CLERK", u"pw1", 0, true},
      {u"Clerk", u"PW1", 212, true},   {u"Clerk", u"", 212, true},
      {u"Nobody", u"pw1", 212, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    DBAuthenticationInfo auth(c.name, c.password);
    HBKey<255> key;
    EXPECT_EQ(Accounts().LoginValid(auth, key).code, c.code);
    EXPECT_EQ(key == clerk, c.keySet);
  }
  // Host-internal credentials name the full-access account without a
  // password; a file user without a file user catalog cannot log in.
  DBAuthenticationInfo internal(DBAuthenticationInfo::kAuthHostInternal);
  HBKey<255> key;
  EXPECT_EQ(RCLogin::Login(mUser.get(), internal, key, 1, 0, nullptr).code, 0);
  EXPECT_TRUE(key == KIndex);
  EXPECT_EQ(DBUserAccountCatalog::InternalAuthenticator(nullptr, internal, key).code, 9);

  // A disabled account is refused with its own code.
  Change(clerk, [](DBUserAccount& a) { EXPECT_EQ(a.SetEnabled(false).code, 0); });
  DBAuthenticationInfo auth(u"Clerk", u"pw1");
  EXPECT_EQ(Accounts().LoginValid(auth, key).code, 210);
}

TEST_F(AccountCatalogTest, AppleIdAccountsMatchByMailAndRefuseWhenDisabled) {
  const HBSerialKey<5> apple = NewAccount(u"ann@example.com", u"", DBUserAccount::kAppleID);
  DBAuthenticationInfo auth(u"Ann@Example.com", u"ignored");
  HBKey<255> key;
  EXPECT_EQ(DBUserAccountCatalog::AppleIDAccountAuthenticator(mUser.get(), auth, key).code, 0);
  EXPECT_TRUE(key == apple);
  EXPECT_EQ(auth.GetPassword(), u"") << "the password is dropped";
  EXPECT_TRUE(Accounts().HasEnabledAccountType(DBUserAccount::kAppleID));
  EXPECT_TRUE(Accounts().HasEnabledOauthAccount()) << "kind 74 has bit 0x02";

  Change(apple, [](DBUserAccount& a) { EXPECT_EQ(a.SetEnabled(false).code, 0); });
  HBKey<255> untouched;
  DBAuthenticationInfo again(u"ann@example.com", u"");
  EXPECT_EQ(DBUserAccountCatalog::AppleIDAccountAuthenticator(mUser.get(), again, untouched).code,
            210);
  EXPECT_TRUE(untouched.IsEmpty());
  EXPECT_FALSE(Accounts().HasEnabledOauthAccount());
  EXPECT_FALSE(Accounts().IsExternalAccountEnabled(false));
}

TEST_F(AccountCatalogTest, EditsBehindTheEngineAndDisabledAccountsAreNoticed) {
  EXPECT_FALSE(Accounts().HasBeenTampered());
  // Rename the default account in the stored file without a new digest.
  const HBKey<255> admin = KeyOf(u"Admin");
  {
    HBKey<255> path;
    path.Concat(KUserAccounts, KItems, admin);
    for (HBFile* file : {static_cast<HBFile*>(mFile), mTemp}) {
      HBPosition root(file);
      HBPosition node;
      if (node.GetAnchor(root, path)) node.Put(KName, unistring(u"Boss"));
      node.Disassociate();
      root.Disassociate();
    }
    mUser->NotifyCatalogChange(KUserAccounts, false, false);
  }
  EXPECT_TRUE(Accounts().HasBeenTampered());
  // Recomputing every digest repairs it.
  EXPECT_EQ(Accounts().UpdateCRCMethod().code, 0);
  EXPECT_FALSE(Accounts().HasBeenTampered());

  // With every account disabled the catalog does not validate.
  Change(admin, [](DBUserAccount& a) { EXPECT_EQ(a.SetEnabled(false).code, 0); });
  EXPECT_EQ(Accounts().Validate(nullptr).code, 9);
}

TEST(EARPasswordTest, ScoreBandsAndDescriptions) {
  // Expected scores from an independent model of the rating.
  struct Case {
    const char16_t* password;
    uint32_t score;
    uint32_t strength;
  } cases[] = {
      {u"abcdefg", 2, 0},           {u"abcdefghijk", 11, 0},          {u"abcdefghijkl", 11, 0},
      {u"Tr0ub4dor&3xY", 15, 1},    {u"aB3!aB3!aB3!aB3!", 37, 2},     {u"correct horse battery", 11, 0},
      {u"Zq9@Lm2#Wx7!Pv5 \u00E9", 52, 2}, {u"ABCDEFGHIJKLMNOP12", 11, 0}, {u"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    EXPECT_EQ(EARPaswordQuality(c.password), c.score);
    EXPECT_EQ(EARPaswordStrength(c.password), c.strength);
  }
  unistring text = u"stale";
  EARPaswordQualityDescription(u"x", text);
  EXPECT_NE(text, u"stale");
}

}  // namespace
}  // namespace DBUserAccountCatalog_test
}  // namespace Velmar

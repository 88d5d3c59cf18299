// Accounts of a database file: stored attributes and their defaults, the
// access rule of the setters, password checks and password rules, what a
// commit stores (password record and digest), and account-service names.
#include "Velmar/DBEngine/Session/DBUserAccount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Session/DBPassword.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBUserAccount_test {
namespace {

const unistring kSep(1, char16_t(0xFFFF));

unistring AccountTestResource(int32_t group, int32_t id, int32_t) {
  if (group == 129 && id == 119) return u"Guest";
  return unistring();
}

// A file user whose privilege set the test chooses (none: global access).
class SetUser : public DBFileUser {
 public:
  SetUser(DBSession* session, DBFile* file, HBFile* temp) : DBFileUser(session, file, temp) {}
  DBPrivileges* GetPrivileges() const override { return mSet.get(); }
  std::unique_ptr<DBPrivileges> mSet;
};

// An account catalog that starts empty and commits without an enabled
// account: these tests make every account themselves (the real catalog's
// Create adds the two default accounts, and its Validate wants an enabled
// one).
class BareAccountCatalog : public DBUserAccountCatalog {
 public:
  using DBUserAccountCatalog::DBUserAccountCatalog;
  Error Create() override { return DBCatalog::Create(); }
  Error Validate(InteractiveErrorHandler*) override { return Error(0); }
};

class AccountTest : public ::testing::Test {
 protected:
  AccountTest() : mResources(Lookups()) {}
  static DBResourceHook::Lookups Lookups() {
    DBResourceHook::Lookups lookups;
    lookups.getString = &AccountTestResource;
    return lookups;
  }
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Staff.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_unique<SetUser>(&mSession, mFile, mTemp);
    DBPrivilegesCatalog* sets = mUser->GetPrivilegesCatalog();
    ASSERT_EQ(sets->Create().code, 0);
    ASSERT_EQ(sets->Commit(true, nullptr).code, 0);
    mAccounts = std::make_unique<BareAccountCatalog>(mUser.get());
    ASSERT_EQ(mAccounts->Create().code, 0);
    ASSERT_EQ(mAccounts->Commit(true, nullptr).code, 0);
  }
  void TearDown() override {
    mAccounts.reset();
    mUser.reset();
  }

  // A committed privilege set with those options, lifetime and minimum.
  HBSerialKey<5> NewSet(const char16_t* name, uint16_t options, uint16_t lifetime,
                        uint16_t minimum) {
    DBPrivileges set(mUser.get(), KNull);
    EXPECT_EQ(set.Create(nullptr).code, 0);
    EXPECT_EQ(set.SetName(name).code, 0);
    set.SetFileOptions(options);
    set.SetPasswordExpiration(lifetime);
    set.SetMinPasswordLength(minimum);
    EXPECT_EQ(set.Commit(true, nullptr).code, 0);
    return HBSerialKey<5>(set.GetKey());
  }

  // A committed account; its key.
  HBSerialKey<5> NewAccount(const unistring& name, const unistring& password,
                            const HBAbstractKey& set, uint8_t kind = 0,
                            const HBAbstractKey* wanted = nullptr) {
    DBUserAccount account(mAccounts.get(), KNull);
    EXPECT_EQ(account.Create(wanted).code, 0);
    EXPECT_EQ(account.SetUserType(kind).code, 0);
    EXPECT_EQ(account.SetName(name).code, 0);
    EXPECT_EQ(account.SetPrivilegesKey(set).code, 0);
    if (kind == 0 && name != DBUserAccount::sGuestAccountName) {
      EXPECT_TRUE(account.SetPasswordData(password));
    }
    EXPECT_EQ(account.Commit(true, nullptr).code, 0);
    return HBSerialKey<5>(account.GetKey());
  }

  // Runs `change` on the opened account and commits it.
  template <typename F>
  void Change(const HBAbstractKey& key, F change) {
    DBUserAccount account(mAccounts.get(), key);
    ASSERT_EQ(account.Open(false).code, 0);
    change(account);
    ASSERT_EQ(account.Commit(true, nullptr).code, 0);
  }

  void LimitUserTo(const HBAbstractKey& set) {
    mUser->mSet = std::make_unique<DBPrivileges>(mUser.get(), set);
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBResourceHook::Scoped mResources;
  DBEngineController mController;
  DBSession mSession;
  DBFile* mFile = nullptr;
  HBFile* mTemp = nullptr;
  std::unique_ptr<SetUser> mUser;
  std::unique_ptr<DBUserAccountCatalog> mAccounts;
  const HBSerialKey<5> kFullAccess{1};
  const HBSerialKey<5> kDataEntry{2};
};

TEST_F(AccountTest, StoredAttributesReadBackAndHaveTheirDefaults) {
  const HBSerialKey<5> key = NewAccount(u"Ada", u"secret", kDataEntry);
  {
    DBUserAccount account(mAccounts.get(), u"Ada");
    ASSERT_TRUE(account.GetKey() == key);
    EXPECT_EQ(account.GetUserType(), 0);
    EXPECT_TRUE(account.IsEnabled());
    EXPECT_FALSE(account.IsForceExpire());
    EXPECT_TRUE(account.HasPasswordData());
    DateTime status;
    account.GetStatusInfo(status);
    EXPECT_EQ(status.year, 1024);
    EXPECT_EQ(status.month, 1);
    EXPECT_EQ(status.day, 1);
    HBSerialKey<7> set;
    account.GetPrivilegesKey(set);
    EXPECT_TRUE(set == kDataEntry);
  }
  Change(key, [&](DBUserAccount& a) {
    EXPECT_EQ(a.SetDescription(u"Night shift").code, 0);
    EXPECT_EQ(a.SetEnabled(false).code, 0);
    EXPECT_EQ(a.SetForceExpire(true).code, 0);
  });
  DBUserAccount account(mAccounts.get(), key);
  EXPECT_EQ(account.GetDescription(), u"Night shift");
  EXPECT_FALSE(account.IsEnabled());
  EXPECT_TRUE(account.IsForceExpire());
  Change(key, [&](DBUserAccount& a) { EXPECT_EQ(a.SetEnabled(true).code, 0); });
  EXPECT_TRUE(account.IsEnabled());
  EXPECT_TRUE(account.IsForceExpire());
  // Flags live in the status beside an unchanged date.
  DateTime status;
  account.GetStatusInfo(status);
  EXPECT_EQ(status.year, 1024);

  // An account without a privilege-set value reads KUnknown.
  DBUserAccount fresh(mAccounts.get(), KNull);
  HBSerialKey<7> none;
  fresh.GetPrivilegesKey(none);
  EXPECT_TRUE(none == KUnknown);
  EXPECT_EQ(DBUserAccount(mAccounts.get(), u"Nobody").GetKey(), KUnknown);
}

TEST_F(AccountTest, SettersNeedAccessToTheAccount) {
  const HBSerialKey<5> managers = NewSet(u"Managers", DBPrivileges::kManageAccounts, 0, 0);
  const HBSerialKey<5> clerks = NewSet(u"Clerks", 0, 0, 0);
  const HBSerialKey<5> admin = NewAccount(u"Admin", u"a", kFullAccess);
  const HBSerialKey<5> clerk = NewAccount(u"Clerk", u"c", kDataEntry);

  LimitUserTo(managers);
  {
    DBUserAccount account(mAccounts.get(), clerk);
    ASSERT_EQ(account.Open(false).code, 0);
    EXPECT_EQ(account.SetPrivilegesKey(kFullAccess).code, 207);
    EXPECT_EQ(account.SetPrivilegesKey(clerks).code, 0);
    EXPECT_EQ(account.Commit(true, nullptr).code, 0);
  }
  // Only global access reaches a full-access account.
  DBUserAccount adminAccount(mAccounts.get(), admin);
  EXPECT_EQ(adminAccount.Open(false).code, 207);

  LimitUserTo(clerks);
  DBUserAccount account(mAccounts.get(), clerk);
  EXPECT_EQ(account.Open(false).code, 207);
  DBUserAccount newcomer(mAccounts.get(), KNull);
  EXPECT_EQ(newcomer.Create(nullptr).code, 207);
}

TEST_F(AccountTest, TestQNPasswordFollowsStatusAndPrivilegeSet) {
  const HBSerialKey<5> ninety = NewSet(u"Ninety", DBPrivileges::kAllowModifyPassword, 90, 0);
  const HBSerialKey<5> fresh = NewAccount(u"Fresh", u"Pass", ninety);
  const HBSerialKey<5> stale = NewAccount(u"Stale", u"Pass", ninety);
  const HBSerialKey<5> forced = NewAccount(u"Forced", u"Pass", kDataEntry);
  const HBSerialKey<5> off = NewAccount(u"Off", u"Pass", kDataEntry);
  const HBSerialKey<5> external = NewAccount(u"Ext", u"", kDataEntry, DBUserAccount::kExternal);
  Change(fresh, [](DBUserAccount& a) { a.SetStatusInfo(DateTime(DateTime::kInit_Now)); });
  Change(forced, [](DBUserAccount& a) { EXPECT_EQ(a.SetForceExpire(true).code, 0); });
  Change(off, [](DBUserAccount& a) { EXPECT_EQ(a.SetEnabled(false).code, 0); });

  struct Case {
    const HBSerialKey<5>* key;
    const char16_t* password;
    bool ignoreDisabled;
    int16_t code;
  } cases[] = {
      {&fresh, u"Pass", false, 0},      {&fresh, u"pass", false, 212},
      {&fresh, u"", false, 212},        {&stale, u"Pass", false, 211},
      {&forced, u"Pass", false, 211},   {&forced, u"Wrong", false, 212},
      {&off, u"Pass", false, 210},      {&off, u"Wrong", false, 210},
      {&off, u"Pass", true, 0},         {&external, u"Ext", false, 212},
  };
  for (const Case& c : cases) {
    DBUserAccount account(mAccounts.get(), *c.key);
    EXPECT_EQ(account.TestQNPassword(c.password, c.ignoreDisabled).code, c.code)
        << account.GetName() << " / " << ::testing::PrintToString(unistring(c.password));
  }
  DBUserAccount missing(mAccounts.get(), HBSerialKey<5>(77));
  EXPECT_EQ(missing.TestQNPassword(u"Pass", false).code, 212);
}

TEST_F(AccountTest, ExpiryDateFollowsLifetimeAndMustChangeFlag) {
  const Locale english(Locale::kType_English);
  auto text = [&](int16_t y, int16_t m, int16_t d) {
    DateTime date;
    date.SetDate(y, m, d, true);
    unistring out;
    date.GetText(out, english);
    return out;
  };
  const HBSerialKey<5> ninety = NewSet(u"Ninety", 0, 90, 0);
  const HBSerialKey<5> aged = NewAccount(u"Aged", u"pw", ninety);
  const HBSerialKey<5> plain = NewAccount(u"Plain", u"pw", kDataEntry);
  const HBSerialKey<5> forced = NewAccount(u"Forced", u"pw", kDataEntry);
  Change(forced, [](DBUserAccount& a) { EXPECT_EQ(a.SetForceExpire(true).code, 0); });

  unistring out = u"unchanged";
  DBUserAccount(mAccounts.get(), aged).GetExpiresDate(out, english);
  EXPECT_EQ(out, text(1024, 3, 31));  // 1024 is a leap year
  out = u"unchanged";
  DBUserAccount(mAccounts.get(), plain).GetExpiresDate(out, english);
  EXPECT_EQ(out, u"unchanged");
  DBUserAccount(mAccounts.get(), forced).GetExpiresDate(out, english);
  const DateTime now(DateTime::kInit_Now);
  EXPECT_EQ(out, text(now.year, now.month, now.day));
}

TEST_F(AccountTest, GuestAccountOpensWithTheMarkerOnly) {
  const HBSerialKey<5> guestKey(1);
  NewAccount(DBUserAccount::sGuestAccountName, u"", kDataEntry, 0, &guestKey);
  Change(guestKey, [](DBUserAccount& a) { EXPECT_EQ(a.SetForceExpire(true).code, 0); });
  DBUserAccount guest(mAccounts.get(), guestKey);
  EXPECT_TRUE(guest.IsGuest());
  EXPECT_EQ(guest.TestQNPassword(DBUserAccount::sGuestAccountName, false).code, 0);
  EXPECT_EQ(guest.TestQNPassword(u"", false).code, 212);
  EXPECT_EQ(guest.GetUserAccountName(), u"Guest");
  DBUserAccount copy(mAccounts.get(), KNull);
  EXPECT_EQ(copy.Duplicate(guest).code, 216);
}

TEST_F(AccountTest, SetPasswordAppliesTheRules) {
  // Rules apply to a change that arrives with a host login when the
  // account's set lacks kManageAccounts; global access exempts local ones.
  const HBSerialKey<5> rules = NewSet(u"Rules", DBPrivileges::kAllowModifyPassword, 0, 4);
  const HBSerialKey<5> fixed = NewSet(u"Fixed", 0, 0, 0);
  const HBSerialKey<5> key = NewAccount(u"Bo", u"Old1", rules);
  const HBSerialKey<5> locked = NewAccount(u"Cy", u"Old1", fixed);
  const HBSerialKey<5> external = NewAccount(u"Ext", u"", rules, DBUserAccount::kExternal);

  const unistring hundred(100, u'x');
  const unistring tooLong(101, u'x');
  unistring composed;
  for (int i = 0; i < 100; ++i) composed += u"e\u0301";

  struct Case {
    const HBSerialKey<5>* key;
    unistring password;
    bool hostLogin;
    int16_t code;
  } cases[] = {
      {&key, u"Old1", true, 209},     {&key, u"Old1", false, 0},    {&key, u"abc", true, 208},
      {&key, hundred, true, 0},       {&key, tooLong, true, 11},    {&key, composed, true, 0},
      {&locked, u"New1", true, 206},  {&locked, u"New1", false, 0}, {&external, u"New1", false, 206},
  };
  for (const Case& c : cases) {
    DBUserAccount account(mAccounts.get(), *c.key);
    ASSERT_EQ(account.Open(false).code, 0);
    const Error err = account.SetPassword(c.password, c.hostLogin);
    EXPECT_EQ(err.code, c.code) << account.GetName() << " " << c.password.size();
    if (c.code == 208) {
      DBMinPassLengthError detail;
      ASSERT_TRUE(detail.Retrieve(err));
      EXPECT_EQ(detail.GetMinimum(), 4u);
    }
    if (c.code == 0) {
      EXPECT_TRUE(account.MatchPasswordData(c.password));
      DateTime status;
      account.GetStatusInfo(status);
      EXPECT_EQ(status.GetDaysSinceEpoch(), DateTime(DateTime::kInit_Now).GetDaysSinceEpoch());
    }
    EXPECT_EQ(account.Abort().code, 0);
  }
  // A closed account cannot take a password.
  DBUserAccount closed(mAccounts.get(), key);
  EXPECT_EQ(closed.SetPassword(u"New1", false).code, 8000);
  EXPECT_TRUE(closed.MatchPasswordData(u"Old1"));

  // The flags survive a password change that is not the user's own login.
  Change(key, [](DBUserAccount& a) {
    EXPECT_EQ(a.SetForceExpire(true).code, 0);
    EXPECT_EQ(a.SetEnabled(false).code, 0);
    EXPECT_EQ(a.SetPassword(u"Fresh1", false).code, 0);
  });
  DBUserAccount account(mAccounts.get(), key);
  EXPECT_TRUE(account.IsForceExpire());
  EXPECT_FALSE(account.IsEnabled());
  EXPECT_EQ(account.TestQNPassword(u"Fresh1", true).code, 211);
}

TEST_F(AccountTest, ValidateAndCommitStoreRecordAndDigest) {
  {
    DBUserAccount account(mAccounts.get(), KNull);
    ASSERT_EQ(account.Create(nullptr).code, 0);
    EXPECT_EQ(account.SetPrivilegesKey(kDataEntry).code, 0);
    EXPECT_EQ(account.Validate(nullptr).code, 11);
    EXPECT_EQ(account.SetName(u"Di").code, 0);
    const Error err = account.Validate(nullptr);
    DBMinPassLengthError detail;
    ASSERT_TRUE(detail.Retrieve(err));
    EXPECT_EQ(detail.GetMinimum(), 0u);
    EXPECT_TRUE(account.SetPasswordData(u"pw"));
    EXPECT_EQ(account.SetPrivilegesKey(HBSerialKey<5>(40)).code, 0);
    EXPECT_EQ(account.Validate(nullptr).code, 109);
    EXPECT_EQ(account.Abort().code, 0);
  }

  // An external account turned file account without a password gets the
  // empty password.
  const HBSerialKey<5> key = NewAccount(u"Ev", u"", kDataEntry, DBUserAccount::kExternal);
  {
    DBUserAccount account(mAccounts.get(), key);
    EXPECT_TRUE(account.HasPasswordData());
    EXPECT_EQ(account.TestQNPassword(u"", false).code, 212);
  }
  Change(key, [](DBUserAccount& a) {
    EXPECT_EQ(a.SetUserType(DBUserAccount::kQuillon).code, 0);
    EXPECT_TRUE(a.MatchPasswordData(u""));
  });
  DBUserAccount account(mAccounts.get(), key);
  EXPECT_EQ(account.TestQNPassword(u"", false).code, 0);
  EXPECT_EQ(account.TestQNPassword(u"Ev", false).code, 212);

  // The stored digest covers every attribute.
  auto stored = [&] {
    CRC digest;
    uint32_t size = 0;
    EXPECT_TRUE(account.GetMemberData(KCount, digest.mBytes, size, 16));
    EXPECT_EQ(size, 16u);
    return digest;
  };
  CRC computed;
  account.ComputeCRC(computed);
  EXPECT_TRUE(stored() == computed);
  using Edit = void (*)(DBUserAccount&);
  const Edit edits[] = {
      [](DBUserAccount& a) { (void)a.SetDescription(u"d"); },
      [](DBUserAccount& a) { (void)a.SetEnabled(false); },
      [](DBUserAccount& a) { (void)a.SetPrivilegesKey(HBSerialKey<5>(3)); },
      [](DBUserAccount& a) { (void)a.SetName(u"Eve"); },
      [](DBUserAccount& a) { (void)a.SetPasswordData(u""); },  // a new salt
  };
  for (Edit edit : edits) {
    const CRC before = stored();
    ASSERT_EQ(account.Open(false).code, 0);
    edit(account);
    CRC changed;
    account.ComputeCRC(changed);
    EXPECT_FALSE(changed == before);
    ASSERT_EQ(account.Commit(true, nullptr).code, 0);
    account.ComputeCRC(computed);
    EXPECT_TRUE(stored() == computed);
  }
}

TEST_F(AccountTest, PasswordRecordsCopyUnchangedAndNeedAccess) {
  const HBSerialKey<5> from = NewAccount(u"Src", u"Copied pw", kDataEntry);
  const HBSerialKey<5> to = NewAccount(u"Dst", u"Other", kDataEntry);
  DBPassword record;
  ASSERT_EQ(DBUserAccount(mAccounts.get(), from).GetDBPassword(record).code, 0);
  {
    DBUserAccount account(mAccounts.get(), to);
    EXPECT_EQ(account.SetDBPassword(record).code, 8000);  // not open
  }
  Change(to, [&](DBUserAccount& a) { EXPECT_EQ(a.SetDBPassword(record).code, 0); });
  DBUserAccount copy(mAccounts.get(), to);
  EXPECT_EQ(copy.TestQNPassword(u"Copied pw", false).code, 0);
  EXPECT_EQ(copy.TestQNPassword(u"Other", false).code, 212);

  LimitUserTo(NewSet(u"Clerks", 0, 0, 0));
  DBPassword denied;
  EXPECT_EQ(copy.GetDBPassword(denied).code, 207);
}

TEST_F(AccountTest, NamesAreUniqueAndServiceNamesNeedTheSeparator) {
  NewAccount(u"Fay", u"x", kDataEntry);
  DBUserAccount account(mAccounts.get(), KNull);
  ASSERT_EQ(account.Create(nullptr).code, 0);
  EXPECT_EQ(account.ValidateName(u"Fay").code, 12);
  EXPECT_EQ(account.ValidateName(u"Gil").code, 0);
  ASSERT_EQ(account.SetUserType(DBUserAccount::kOrventIDUser).code, 0);
  EXPECT_EQ(account.ValidateName(u"team:gil@x.org").code, 11);
  EXPECT_EQ(account.SetQNIDName(u"T1", u"Team", u"gil@x.org", u"Gil").code, 0);
  EXPECT_EQ(account.GetName(), u"T1" + kSep + u"gil@x.org" + kSep + u"Team" + kSep + u"Gil");
  EXPECT_EQ(account.GetUserAccountName(), u"Team:Gil");
  EXPECT_EQ(account.Abort().code, 0);
}

TEST(DBUserAccountNames, ParseQNIDName) {
  struct Case {
    unistring name;
    uint32_t count;
    std::vector<unistring> parts;
  } cases[] = {
      {u"a@b.c:second", 3, {u"a@b.c", u"second", u"", u"a@b.c"}},
      {u"plain:second", 3, {u"plain", u"second", u"", u""}},
      {u"t" + kSep + u"u" + kSep + u"tn" + kSep + u"un" + kSep + u"extra",
       3,
       {u"t", u"u", u"tn", u"un"}},
      {u"t" + kSep + u"a:b", 1, {u"t", u"a:b"}},
      {u"", 2, {u"", u"", u""}},
      {u"only", 1, {u"only", u""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DBUserAccount::ParseQNIDName(c.name, c.count), c.parts)
        << ::testing::PrintToString(c.name);
  const unistring combined = DBUserAccount::CombineQNIDName(u"T", u"TN", u"U", u"UN");
  EXPECT_EQ(DBUserAccount::ParseQNIDName(combined, 3),
            (std::vector<unistring>{u"T", u"U", u"TN", u"UN"}));
}

TEST(DBUserAccountNames, CleanName) {
  struct Case {
    unistring in, out;
    bool removed;
  } cases[] = {
      {u"  Ann ", u"Ann", true}, {u"Ann", u"Ann", false}, {u"   ", u"", true}, {u"", u"", false},
      {u"A n", u"A n", false},
  };
  for (const Case& c : cases) {
    unistring name = c.in;
    EXPECT_EQ(CleanName(name), c.removed);
    EXPECT_EQ(name, c.out);
  }
}

}  // namespace
}  // namespace DBUserAccount_test
}  // namespace Velmar

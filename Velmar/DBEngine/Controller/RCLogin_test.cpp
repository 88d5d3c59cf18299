// ConnectToServer and Login between a guest and an in-process host joined
// by the loopback pair: the host shares a real file with accounts.
#include "Velmar/DBEngine/Controller/RCLogin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Controller/RCLogout.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/DBEngine/Controller/RCConnectToServer.h"
#include "Velmar/DBEngine/Controller/RCOpen.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBPassword.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace RCLogin_test {
namespace {

// An uptime that moves only when the test moves it; sleeps and the wall
// clock are real, so the engine's own threads cannot move the lock-out
// clock by sleeping.
class RCLoginTestClock {
 public:
  RCLoginTestClock() {
    Now().store(1000000000ull);
    SleepMoves().store(false);
    mPrevious = CoreClock::SetSources({&UptimeNow, nullptr, &Sleep});
  }
  ~RCLoginTestClock() { CoreClock::SetSources(mPrevious); }
  void AdvanceMillis(uint64_t ms) { Now().fetch_add(ms * 1000000ull); }
  // While set, a sleep moves the uptime instead of waiting (for waits the
  // code under test makes on purpose, such as the login delay).
  void SetSleepMovesTime(bool on) { SleepMoves().store(on); }

 private:
  static std::atomic<bool>& SleepMoves() {
    static std::atomic<bool> on{false};
    return on;
  }
  static void Sleep(uint32_t ms) {
    if (SleepMoves().load()) {
      Now().fetch_add(uint64_t{ms} * 1000000ull);
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
  static std::atomic<uint64_t>& Now() {
    static std::atomic<uint64_t> now{0};
    return now;
  }
  static uint64_t UptimeNow() { return Now().load(); }
  CoreClock::Sources mPrevious{};
};

DBAuthenticationInfo Creds(const unistring& account, const unistring& password) {
  return DBAuthenticationInfo(account, password);
}

class HostedLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSavedAppType = ApplicationInfo::GetInstance().GetApplicationType();
    ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_Server);
    mController.Start(false, 4096, nullptr, false, false, false);
    RCConnectToServer::Register(mHostStack);
    RCLogin::Register(mHostStack);
    RCOpen::Register(mHostStack);
    RCLogout::Register(mHostStack);
    RCChangeSessionName::Register(mHostStack);
    uint8_t salt[RCConnection::kSaltSize];
    for (uint32_t i = 0; i < RCConnection::kSaltSize; ++i) salt[i] = uint8_t(0x31 + 7 * i);
    mPair.GuestConnection().SetSalt(salt);
    mPair.HostConnection().SetSalt(salt);

    // The host's shared file: accounts Admin (full access, "s3cret") and
    // Clerk ("pw1"), "qnapp" granted to full access.
    mHostFile = new DBFile(testing::PathOf(mFolder.File("Shared.qnr12")), &mHostSession);
    ASSERT_EQ(mHostFile->CreateOpen(nullptr, nullptr).code, 0);
    HBFile* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mHostUser = NetHostInternalFileUser::Create(&mHostSession, mHostFile, temp);
    DBUserAccountCatalog& accounts = *mHostUser->GetUserAccountCatalog();
    ASSERT_EQ(accounts.Create().code, 0);
    ASSERT_EQ(accounts.Commit(true, nullptr).code, 0);
    ASSERT_TRUE(mHostUser->EnableQnappWithFullAccess());
    HBKey<255> admin;
    ASSERT_TRUE(accounts.GetKeyByName(u"Admin", admin, true, true));
    SetPassword(admin, u"s3cret");
    AddAccount(u"Clerk", u"pw1");
    mHostFile->ExchangeSharedFlag(true);
    mHostFile->mHostFileUser = mHostUser;
    mHostSession.AddFileUser(mHostUser);
    {
      std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
      DBSession::AddToFileList(mHostFile);
    }

    // The guest's view of the hosted file.
    mGuestFile = new DBFile(UniversalPath(u"qnnet", u"host", u"Shared.qnr12"), &mGuestSession);
    mGuestFile->mConnection.store(&mPair.GuestConnection());
    mGuestFile->mRemoteFileId = mHostFile->GetSerialNumber();
    mGuestFile->mRemoteInstanceNumber = uint32_t(mHostFile->GetSerialNumber());
    mGuestFile->mRemoteHostVersion = 9;
    mGuestUser = std::make_unique<DBFileUser>(&mGuestSession, mGuestFile, nullptr);
  }
  void TearDown() override {
    mGuestFile->mConnection.store(nullptr);
    mGuestUser.reset();
    {
      std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
      DBSession::RemoveFromFileList(mHostFile);
    }
    mHostSession.RemoveFileUser(mHostUser.get());
    if (mHostFile) mHostFile->mHostFileUser.reset();
    mHostUser.reset();
    ApplicationInfo::GetInstance().SetApplicationType(mSavedAppType);
  }

  void SetPassword(const HBAbstractKey& key, const unistring& password) {
    DBUserAccount account(mHostUser->GetUserAccountCatalog(), key);
    ASSERT_EQ(account.Open(false).code, 0);
    ASSERT_EQ(account.SetPassword(password, false).code, 0);
    ASSERT_EQ(account.Commit(true, nullptr).code, 0);
  }
  void AddAccount(const unistring& name, const unistring& password) {
    DBUserAccount account(mHostUser->GetUserAccountCatalog(), KNull);
    ASSERT_EQ(account.Create(nullptr).code, 0);
    ASSERT_EQ(account.SetUserType(0).code, 0);
    ASSERT_EQ(account.SetName(name).code, 0);
    ASSERT_EQ(account.SetPrivilegesKey(KIndex).code, 0);
    ASSERT_TRUE(account.SetPasswordData(password));
    ASSERT_EQ(account.Commit(true, nullptr).code, 0);
  }

  int Connect(DBAuthenticationInfo auth) {
    RCConnectToServer call(&mGuestSession, &mPair.GuestConnection());
    return call.Call(u"qnapp", &auth).code;
  }
  int Login(DBAuthenticationInfo auth, int32_t type, const unistring* newPassword = nullptr,
            HBKey<255>* keyOut = nullptr) {
    RCLogin call(*mGuestUser);
    HBKey<255> key;
    const int code = uint16_t(call.Call(*mGuestUser, auth, type, key, newPassword).code);
    if (keyOut) *keyOut = key;
    return code;
  }
  NetGuestFile* GuestOnHost() {
    return mHostSession.GetNetGuestInfo(&mPair.HostConnection(), mGuestSession.GetID(),
                                        uint32_t(mHostFile->GetSerialNumber()));
  }

  ApplicationInfo::AppType mSavedAppType = ApplicationInfo::kAppType_NotSet;
  RCLoginTestClock mClock;
  testing::TempFolder mFolder;
  DBEngineController mController;
  RCNetworkStack mGuestStack, mHostStack;
  RCLoopbackPair mPair{mGuestStack, mHostStack, 11};
  NetHostSession mHostSession{9200};
  DBSession mGuestSession{9201};
  DBFile* mHostFile = nullptr;
  DBFile* mGuestFile = nullptr;
  std::shared_ptr<DBFileUser> mHostUser;
  std::unique_ptr<DBFileUser> mGuestUser;
};

TEST_F(HostedLoginTest, ConnectChecksTheCredentialsAgainstTheSharedFiles) {
  struct Case {
    const char* name;
    DBAuthenticationInfo auth;
    int code;
  } cases[] = {
      {"no account", DBAuthenticationInfo(DBAuthenticationInfo::kAuthNone), 18},
      {"the guest account", DBAuthenticationInfo(DBAuthenticationInfo::kAuthGuest), 18},
      {"a wrong password", Creds(u"Admin", u"nope"), 9},
      {"an unknown account", Creds(u"Nobody", u"s3cret"), 9},
      {"the right password", Creds(u"admin", u"s3cret"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mPair.GuestConnection().IsAuthenticated());
    EXPECT_EQ(Connect(c.auth), c.code);
  }
  EXPECT_TRUE(mPair.GuestConnection().IsAuthenticated());
  EXPECT_TRUE(mPair.HostConnection().IsAuthenticated());
  EXPECT_TRUE(mHostSession.IsConnectionRecorded(&mPair.HostConnection()));
  // An already connected guest is not examined again.
  EXPECT_EQ(Connect(DBAuthenticationInfo(DBAuthenticationInfo::kAuthNone)), 0);

  // A process that is not a host refuses every connect.
  ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_Desk);
  EXPECT_EQ(Connect(Creds(u"admin", u"s3cret")), 3);
  // A file that is no longer shared accepts nobody.
  ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_Server);
  mHostSession.AddNetGuestFile(&mPair.HostConnection(), mGuestSession.GetID(), 0, nullptr);
  mHostFile->ExchangeSharedFlag(false);
  EXPECT_EQ(Connect(Creds(u"admin", u"s3cret")), 9);
}

TEST_F(HostedLoginTest, LoginOpensChecksAndReplacesTheGuestsFile) {
  HBKey<255> key;
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginCheck, nullptr, &key), 0);
  EXPECT_FALSE(key.IsEmpty());
  EXPECT_EQ(GuestOnHost(), nullptr) << "a check records nothing";
  EXPECT_FALSE(mGuestUser->IsLoggedInToHost());

  // A re-login of a file the guest never opened changes nothing.
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginRelogin), 65535);
  EXPECT_EQ(GuestOnHost(), nullptr);

  ASSERT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen), 0);
  NetGuestFile* guest = GuestOnHost();
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(guest->mAccountName, u"Clerk");
  EXPECT_TRUE(guest->IsLoggedIn());
  EXPECT_EQ(guest->mClientVersion, RCLogin::kGuestVersion);
  EXPECT_TRUE(mGuestUser->IsLoggedInToHost());
  auto* host = static_cast<NetHostInternalFileUser*>(mHostUser.get());
  EXPECT_EQ(host->CalcGuestCount(), 2u);

  // The same guest opening the same file again is refused, key empty.
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen, nullptr, &key), 803);
  EXPECT_TRUE(key.IsEmpty());

  // A re-login with other credentials replaces the guest file.
  EXPECT_EQ(Login(Creds(u"Admin", u"s3cret"), RCLogin::kLoginRelogin), 0);
  ASSERT_NE(GuestOnHost(), nullptr);
  EXPECT_EQ(GuestOnHost()->mAccountName, u"Admin");
  EXPECT_EQ(host->CalcGuestCount(), 2u);
  // A failed re-login leaves the current one in place.
  EXPECT_EQ(Login(Creds(u"Admin", u"wrong"), RCLogin::kLoginRelogin), 212);
  ASSERT_NE(GuestOnHost(), nullptr);
  EXPECT_EQ(GuestOnHost()->mAccountName, u"Admin");
}

TEST_F(HostedLoginTest, WrongPasswordsLockTheAccountOutFor300Seconds) {
  // A repeated wrong password counts once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(Creds(u"Clerk", u"same"), RCLogin::kLoginCheck), 212);
  for (const char16_t* p : {u"b", u"c", u"d"}) {
    EXPECT_EQ(Login(Creds(u"Clerk", p), RCLogin::kLoginCheck), 212);
  }
  // Four distinct ones so far; the fifth reaches the limit.
  EXPECT_EQ(Login(Creds(u"Clerk", u"e"), RCLogin::kLoginCheck), 212);
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen), 214)
      << "the right password is not tried while locked";
  EXPECT_EQ(GuestOnHost(), nullptr);
  EXPECT_EQ(Login(Creds(u"Admin", u"s3cret"), RCLogin::kLoginCheck), 0) << "other accounts";
  mClock.AdvanceMillis(299 * 1000);
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginCheck), 214);
  mClock.AdvanceMillis(1000);
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginCheck), 0);
}

TEST_F(HostedLoginTest, LongTextsAndPasswordChanges) {
  // 100 characters are a password; 101 are refused before any check.
  const unistring p100(100, u'x'), p101(101, u'x');
  AddAccount(u"Long", p100);
  EXPECT_EQ(Login(Creds(u"Long", p100), RCLogin::kLoginCheck), 0);
  EXPECT_EQ(Login(Creds(u"Long", p101), RCLogin::kLoginCheck), 212);

  // A new password given with a type-0 login is stored on the host.
  const unistring fresh = u"n3w-pass";
  ASSERT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen, &fresh), 0);
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginCheck), 212);
  EXPECT_EQ(Login(Creds(u"Clerk", fresh), RCLogin::kLoginCheck), 0);
}

// A login the host refuses changes nothing on the host: a second open of
// the same file neither stores the new password it carries nor replaces
// the guest's file, and a login to a file that began to close leaves no
// guest listed on it.
TEST_F(HostedLoginTest, ARefusedLoginLeavesNoGuestAndNoNewPassword) {
  HBKey<255> key;
  ASSERT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen, nullptr, &key), 0);
  NetGuestFile* first = GuestOnHost();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->mAccountKey == key) << "the guest file keeps the account's key";
  auto* host = static_cast<NetHostInternalFileUser*>(mHostUser.get());
  const auto guests = host->CalcGuestCount();

  const unistring fresh = u"n3w-pass";
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen, &fresh), 803);
  EXPECT_EQ(GuestOnHost(), first);
  EXPECT_TRUE(first->IsLoggedIn());
  EXPECT_EQ(host->CalcGuestCount(), guests);
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginCheck), 0) << "password unchanged";

  RCLogout::Call(*mGuestUser);
  ASSERT_EQ(GuestOnHost(), nullptr);
  mHostFile->mStateFlags.fetch_or(DBFile::kStateClosing);
  EXPECT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen), 820);
  mHostFile->mStateFlags.store(0);
  EXPECT_EQ(GuestOnHost(), nullptr);
  EXPECT_EQ(host->CalcGuestCount(), guests - 1);
}

TEST_F(HostedLoginTest, OpenFindsTheSharedFileAndRefusesWhatItMustNot) {
  auto open = [&](const unistring& folder, const unistring& name, const unistring& share,
                  int64_t openTime = 0) {
    DBFile guest(UniversalPath(u"qnnet", folder, name), &mGuestSession);
    guest.mConnection.store(&mPair.GuestConnection());
    guest.mOpenTime = openTime;
    RCOpen call(guest);
    const int code = uint16_t(call.Call(guest, share).code);
    if (code == 0) {
      EXPECT_EQ(guest.mRemoteFileId, mHostFile->GetSerialNumber());
      EXPECT_EQ(guest.mRemoteHostVersion, 9);
      EXPECT_EQ(guest.mOpenTime, mHostFile->mOpenTime);
      EXPECT_NE(guest.mStateFlags.load() & RCOpen::kStateAlways, 0u);
      EXPECT_FALSE(guest.IsReadOnly());
    }
    guest.mConnection.store(nullptr);
    return code;
  };
  mHostFile->mOpenTime = 123456789;
  EXPECT_EQ(open(u"host", u"Shared.qnr12", u"qnapp"), 0);
  EXPECT_EQ(open(u"host", u"shared", u""), 0) << "by base name, any case; empty is qnapp";
  EXPECT_EQ(open(u"host", u"Shared.qnr12", u"qnapp", 123456789), 0);
  EXPECT_EQ(RCOpen::sSelfOpen.load(), 0u);

  struct Case {
    const char* name;
    const char16_t* file;
    const char16_t* share;
    uint32_t stateBits;
    int64_t openTime;
    int code;
  } cases[] = {
      {"no such file", u"Missing.qnr12", u"qnapp", 0, 0, 20405},
      {"reopened on the host", u"Shared.qnr12", u"qnapp", 0, 99, 20405},
      {"about to close", u"Shared.qnr12", u"qnapp", DBFile::kStateClosing, 0, 820},
      {"qnapp on a file in state bit 1", u"Shared.qnr12", u"qnapp", 0x2, 0, 8513},
      {"a share type not enabled", u"Shared.qnr12", u"qnwebloom", 0, 0, 8513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mHostFile->mStateFlags.store(c.stateBits);
    EXPECT_EQ(open(u"host", c.file, c.share, c.openTime), c.code);
  }
  mHostFile->mStateFlags.store(0);
  // The host's last error for a name replaces "not found".
  mHostSession.SetFileLastError(u"Missing.qnr12", Error(812));
  const int told = mHostSession.GetFileLastError(u"Missing.qnr12");
  ASSERT_NE(told, 0);
  EXPECT_EQ(open(u"host", u"Missing.qnr12", u"qnapp"), uint16_t(told));
  // Over-long texts are refused before anything is sent.
  EXPECT_EQ(open(unistring(384, u'f'), u"Shared.qnr12", u"qnapp"), 0);
  EXPECT_EQ(open(unistring(385, u'f'), u"Shared.qnr12", u"qnapp"), 20403);
  EXPECT_EQ(open(u"host", unistring(385, u'n'), u"qnapp"), 20403);
  mPair.SetDown(true);
  EXPECT_EQ(open(unistring(385, u'f'), u"Shared.qnr12", u"qnapp"), 20403);
  EXPECT_EQ(open(u"host", u"Shared.qnr12", u"qnapp"), 20603);
  mPair.SetDown(false);
}

TEST_F(HostedLoginTest, RenameAndLogoutOfALoggedInGuest) {
  RCChangeSessionName rename(*mGuestUser);
  EXPECT_EQ(uint16_t(rename.Call(*mGuestUser, u"Desk 2").code), 65535) << "not open yet";
  ASSERT_EQ(Login(Creds(u"Clerk", u"pw1"), RCLogin::kLoginOpen), 0);
  RCChangeSessionName again(*mGuestUser);
  EXPECT_EQ(again.Call(*mGuestUser, u"Desk 2").code, 0);
  ASSERT_NE(GuestOnHost(), nullptr);
  EXPECT_EQ(GuestOnHost()->mSessionIdentifier, u"Desk 2");
  // A local file has no host to tell.
  EXPECT_EQ(mHostUser->SessionNameChanged(u"x").code, 3);

  auto* host = static_cast<NetHostInternalFileUser*>(mHostUser.get());
  EXPECT_EQ(host->CalcGuestCount(), 2u);
  RCLogout::Call(*mGuestUser);
  EXPECT_FALSE(mGuestUser->IsLoggedInToHost());
  EXPECT_EQ(GuestOnHost(), nullptr);
  EXPECT_EQ(host->CalcGuestCount(), 1u);
  // A second logout sends nothing and changes nothing.
  RCLogout::Call(*mGuestUser);
  EXPECT_EQ(host->CalcGuestCount(), 1u);
}

TEST_F(HostedLoginTest, AFailedReloginKeepsTheCurrentLogin) {
  // The host's own file user is a local file user: its re-login checks
  // the file's accounts directly.
  DBFileUser& user = *mHostUser;
  mClock.SetSleepMovesTime(true);  // the login delay after 212
  ASSERT_EQ(user.Relogin(Creds(u"Clerk", u"pw1"), false, 0).code, 0);
  EXPECT_EQ(user.GetAuthenticationInfo().GetAccountName(), u"Clerk");
  const HBKey<255> clerk(user.GetUserAccountKey());
  EXPECT_EQ(user.Relogin(Creds(u"Admin", u"wrong"), false, 0).code, 212);
  EXPECT_EQ(user.GetAuthenticationInfo().GetAccountName(), u"Clerk");
  EXPECT_TRUE(user.GetUserAccountKey() == clerk);
  ASSERT_EQ(user.Relogin(Creds(u"Admin", u"s3cret"), false, 0, true).code, 0);
  EXPECT_TRUE(user.HasGlobalAccess());
}

TEST(RCLoginKeysTest, TheDefaultObscuringByteAndTheLoginKeyArePinned) {
  EXPECT_EQ(CryptoSettings::Defaults().connectObscuringByte, 0xB7);
  // The Login key: the record hash of the decimal of the complement of the
  // instance number under the first 10 salt bytes.
  RCConnection c(1);
  uint8_t salt[RCConnection::kSaltSize];
  for (uint32_t i = 0; i < RCConnection::kSaltSize; ++i) salt[i] = uint8_t(i + 1);
  c.SetSalt(salt);
  PasswordHash key, expected;
  ASSERT_TRUE(RCLogin::MakeLoginKey(c, 5, key));
  ASSERT_TRUE(DBPassword::ComputePasswordHash(u"4294967290", salt, expected));
  ASSERT_EQ(key.GetLength(), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.GetData()), 20),
            std::string(reinterpret_cast<const char*>(expected.GetData()), 20));
  salt[12] ^= 0xFF;  // bytes beyond the tenth do not matter
  c.SetSalt(salt);
  PasswordHash again;
  ASSERT_TRUE(RCLogin::MakeLoginKey(c, 5, again));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetData()), 20),
            std::string(reinterpret_cast<const char*>(expected.GetData()), 20));
}

TEST(AddConnInfoToSessionNameTest, PeerNameAndAddress) {
  RCConnection c(1);
  c.mPeerHostName = u"Ann's iPad";
  c.mPeerAddress.SetAddress(u"[fe80::1]");
  struct Case {
    const char16_t* name;
    const char16_t* expected;
  } cases[] = {
      {u"Ann", u"Ann (Ann's iPad) [fe80::1]"},
      {u"", u"(Ann's iPad) [fe80::1]"},
      {u"Ann\xE002x", u"Ann\xE002x"},
      {u"B\xE000", u"B\xE000"},
  };
  for (const Case& k : cases) {
    unistring name = k.name;
    AddConnInfoToSessionName(name, &c);
    EXPECT_EQ(name, unistring(k.expected));
  }
  RCConnection bare(2);
  bare.mPeerAddress.SetAddress(u"10.0.0.9");
  unistring name;
  AddConnInfoToSessionName(name, &bare);
  EXPECT_EQ(name, u"[10.0.0.9]");
  name = u"Solo";
  AddConnInfoToSessionName(name, nullptr);
  EXPECT_EQ(name, u"Solo");
}

}  // namespace
}  // namespace RCLogin_test
}  // namespace Velmar

// A session's file users on real database files in a temporary folder:
// creating a file, opening it again with the stored or given credentials,
// reusing an open file, format-version stamping and refusals, how the
// failures of opening a candidate map to file errors (through a scripted
// database file), the interactive login's attempts and pauses, and closing.
#include "Velmar/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Tick.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBSessionFileUsers_test {
namespace {

using FileUserPtr = std::shared_ptr<DBFileUser>;

// A database file whose full open answers scripted errors.
class ScriptedDBFile : public DBFile {
 public:
  ScriptedDBFile(const UniversalPath& path, DBSession* session, std::deque<int16_t>* script,
                 int* opens)
      : DBFile(path, session), mScript(script), mOpens(opens) {}
  Error Open(Permission permission, const unistring& password, void* info, bool check) override {
    ++*mOpens;
    if (!mScript->empty()) {
      const int16_t code = mScript->front();
      mScript->pop_front();
      if (code != 0) return Error(code);
    }
    return DBFile::Open(permission, password, info, check);
  }

 private:
  std::deque<int16_t>* mScript;
  int* mOpens;
};

// A session whose prompts answer from a list and whose database files
// follow a script of open errors.
class ScriptedSession : public DBSession {
 public:
  DBFile* NewDBFile(const UniversalPath& path) override {
    return new ScriptedDBFile(path, this, &mOpenScript, &mOpens);
  }
  Error Authenticate(const Error& cause, LoginFlags flags, const UniversalPath&,
                     DBAuthenticationInfo& auth, unistring*&, const Certificate&, unistring,
                     int32_t) override {
    mPromptFlags.push_back(flags.mBits);
    if (mAnswers.empty()) return mCancelWith.code ? mCancelWith : cause;
    auth = mAnswers.front();
    mAnswers.pop_front();
    return Error(0);
  }
  std::deque<int16_t> mOpenScript;
  int mOpens = 0;
  std::deque<DBAuthenticationInfo> mAnswers;
  std::vector<uint16_t> mPromptFlags;
  Error mCancelWith{1};
};

class SessionFileUsersTest : public ::testing::Test {
 protected:
  void SetUp() override { mController.Start(false, 4096, nullptr, false, false, false); }

  UniversalPath PathIn(const std::string& name) { return testing::PathOf(mFolder.File(name)); }

  // A new file with the password `password` on its default account,
  // closed again.
  UniversalPath MakeFile(const std::string& name, const unistring& password) {
    const UniversalPath path = PathIn(name);
    FileUserPtr user;
    EXPECT_EQ(mSession.CreateFileUser(user, path, Locale::kType_System).code, 0);
    if (!user) return path;
    if (!password.empty()) {
      DBUserAccountCatalog* accounts = user->GetUserAccountCatalog();
      HBKey<255> key;
      EXPECT_TRUE(accounts->GetKeyByName(u"Admin", key, true, true));
      DBUserAccount admin(accounts, key);
      EXPECT_EQ(admin.Open(false).code, 0);
      EXPECT_EQ(admin.SetPassword(password, false).code, 0);
      EXPECT_EQ(admin.Commit(true, nullptr).code, 0);
    }
    EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
    EXPECT_EQ(user, nullptr);
    return path;
  }

  static void WriteVersion(const UniversalPath& path, uint16_t version) {
    HBFile file(path);
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    HBKey<255> key;
    key.Concat(KStatus, KVersion);
    HBPosition root(&file);
    const uint8_t bytes[2] = {uint8_t(version >> 8), uint8_t(version)};
    root.Put(key, bytes, 2);
    root.Disassociate();
    ASSERT_EQ(file.Close().code, 0);
  }

  static uint16_t ReadVersion(DBFileUser& user) {
    uint16_t version = 0;
    EXPECT_TRUE(user.GetFileFormatVersion(version));
    return version;
  }

  static int32_t Carried(const Error& err) {
    DBFileError details;
    return details.Retrieve(err) ? details.mError.code : -1;
  }

  testing::FakeCoreClock mClock;
  testing::TempFolder mFolder;
  DBEngineController mController;
  ScriptedSession mSession;
};

TEST_F(SessionFileUsersTest, NewFileIsStampedAndItsUserLoggedInWithTheDefaultAccount) {
  const UniversalPath path = PathIn("Orders.qnr12");
  FileUserPtr user;
  ASSERT_EQ(mSession.CreateFileUser(user, path, Locale::kType_System).code, 0);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(ReadVersion(*user), 1208);
  HBPosition root(user->GetDBFile());
  HBKey<255> key;
  key.Concat(KStatus, KDescription);
  unistring description;
  root.Get(key, description);
  EXPECT_EQ(description, u"20.3");
  key.Concat(KStatus, KModified);
  uint8_t stamp[4] = {};
  uint32_t size = 0;
  ASSERT_EQ(root.Get(key, stamp, size, 4), HBPosition::kDataEntry);
  const uint32_t value = (uint32_t(stamp[0]) << 24) | (stamp[1] << 16) | (stamp[2] << 8) | stamp[3];
  // Unix seconds of the fake clock (which the engine's threads move on).
  EXPECT_GE(value, uint32_t(1700000000u + 2085978496u));
  EXPECT_LT(value, uint32_t(1700000000u + 2085978496u + 86400u));
  EXPECT_EQ(user->GetDBFile()->mModifiedStamp, value);
  key.Concat(KStatus, KFormat);
  EXPECT_NE(root.Get(key), HBPosition::kNoEntry) << "the locale record";
  root.Disassociate();
  ASSERT_NE(user->GetPrivileges(), nullptr) << "logged in";
  EXPECT_EQ(user->GetAuthenticationInfo().GetAccountName(), u"Admin");
  EXPECT_TRUE(mSession.HasFileUsers());

  // The path is open: creating it again is refused and leaves it alone.
  FileUserPtr again;
  const Error err = mSession.CreateFileUser(again, path, Locale::kType_System);
  EXPECT_EQ(err.code, 800);
  EXPECT_EQ(Carried(err), 20402);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
  EXPECT_FALSE(mSession.HasFileUsers());
}

TEST_F(SessionFileUsersTest, OpenTriesTheStoredAccountThenReusesTheOpenFile) {
  const UniversalPath path = MakeFile("Stock.qnr12", unistring());
  FileUserPtr user;
  ASSERT_EQ(mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                .code,
            0);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetAuthenticationInfo().GetAccountName(), u"Admin");
  EXPECT_TRUE(mSession.mPromptFlags.empty()) << "no prompt";

  // A second open finds the same file user; other credentials give 13
  // with the file user in place.
  FileUserPtr second;
  EXPECT_EQ(mSession.OpenFileUser(second, path, nullptr, DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                .code,
            0);
  EXPECT_EQ(second, user);
  FileUserPtr third;
  EXPECT_EQ(mSession.OpenFileUser(third, path, nullptr, DBAuthenticationInfo(u"Other", u"x"), 0,
                                  nullptr)
                .code,
            13);
  EXPECT_EQ(third, user);
  third.reset();
  second.reset();

  // Held elsewhere: 13 and the pointer kept; the last holder closes it.
  FileUserPtr other = user;
  EXPECT_EQ(mSession.CloseFileUser(user).code, 13);
  EXPECT_NE(user, nullptr);
  other.reset();
  EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
  EXPECT_EQ(user, nullptr);
}

TEST_F(SessionFileUsersTest, WrongPasswordEndsWithOnePauseAndNoFileUser) {
  const UniversalPath path = MakeFile("Pay.qnr12", u"right");
  const uint64_t before = CoreClock::UptimeNanos();
  FileUserPtr user;
  mSession.mCancelWith = Error(0);  // the prompt answers with the asking error
  const Error err =
      mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo(u"admin", u"wrong"), 0, nullptr);
  EXPECT_EQ(err.code, 212);
  EXPECT_EQ(user, nullptr);
  EXPECT_GT(CoreClock::UptimeNanos() - before, 666000000u) << "paused";
  EXPECT_FALSE(mSession.HasFileUsers());

  ASSERT_EQ(mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo(u"ADMIN", u"right"), 0,
                                  nullptr)
                .code,
            0);
  EXPECT_NE(user->GetPrivileges(), nullptr);
}

TEST_F(SessionFileUsersTest, UILoginBoundsAttemptsAndPausesAfterRefusals) {
  const UniversalPath path = MakeFile("Login.qnr12", u"pw");
  struct Case {
    int16_t maxAttempts;
    int wrongAnswers;
    int16_t code;
    size_t prompts;
    int pauses;
  } cases[] = {
      {5, 9, 212, 5, 4},  // five refusals, pauses between them
      {9, 9, 212, 5, 4},  // more than five counts as five
      {1, 9, 212, 1, 0},  // one attempt: no pause
      {5, 2, 0, 3, 2},    // right on the third attempt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxAttempts * 100 + c.wrongAnswers);
    FileUserPtr user;
    ASSERT_EQ(mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo(u"Admin", u"pw"), 0,
                                    nullptr)
                  .code,
              0);
    mSession.mPromptFlags.clear();
    mSession.mAnswers.clear();
    for (int i = 0; i < c.wrongAnswers; ++i) mSession.mAnswers.emplace_back(u"Admin", u"bad");
    if (c.code == 0) mSession.mAnswers.emplace_back(u"Admin", u"pw");
    const uint64_t before = CoreClock::UptimeNanos();
    DBAuthenticationInfo auth;
    HBKey<255> key;
    const Error err =
        mSession.UILogin(*user, auth, DBSession::LoginFlags(), Error(212), key, c.maxAttempts);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(mSession.mPromptFlags.size(), c.prompts);
    const uint64_t paused = CoreClock::UptimeNanos() - before;
    // The engine's own threads also move the fake clock on, so only the
    // least pause is certain.
    EXPECT_GE(paused, uint64_t(c.pauses) * 667000000u);
    if (mSession.mPromptFlags.size() > 1) {
      EXPECT_EQ(mSession.mPromptFlags[0] & 1, 0) << "first attempt";
      EXPECT_EQ(mSession.mPromptFlags[1] & 1, 1) << "later attempts";
    }
    EXPECT_EQ(user->GetSessionFlags().mLoginFailed.load(), c.code != 0);
    EXPECT_FALSE(user->GetSessionFlags().mLoginInProgress.load());
    ASSERT_EQ(mSession.CloseFileUser(user).code, 0);
  }
}

TEST_F(SessionFileUsersTest, FormatVersionsAreStampedOrRefused) {
  struct Case {
    uint16_t version;
    uint32_t flags;
    int16_t code;
  } cases[] = {
      {0, 0, 0},      {1208, 0, 0},   {2003, 0, 0}, {2004, 0, 806},
      {1207, 0, 816}, {7, 0x80, 0},   {6, 0x80, 816},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const UniversalPath path = MakeFile("V" + std::to_string(n++) + ".qnr12", unistring());
    WriteVersion(path, c.version);
    FileUserPtr user;
    const Error err =
        mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo::sEmptyInfo, c.flags, nullptr);
    EXPECT_EQ(err.code, c.code);
    if (c.code == 0) {
      ASSERT_NE(user, nullptr);
      EXPECT_EQ(ReadVersion(*user), c.version == 0 ? 1208 : c.version);
      EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
    } else {
      EXPECT_EQ(user, nullptr);
      DBFileError details;
      ASSERT_TRUE(details.Retrieve(err));
      EXPECT_EQ(details.mText, unistring(u"20.3")) << "the stored description names it";
    }
  }
  EXPECT_FALSE(mSession.HasFileUsers());
}

TEST_F(SessionFileUsersTest, OpenFailuresMapToFileErrors) {
  const UniversalPath existing = MakeFile("There.qnr12", unistring());
  const UniversalPath missing = PathIn("Missing.qnr12");
  struct Case {
    int16_t openError;
    const UniversalPath* path;
    int16_t code;
    int32_t carried;
  } cases[] = {
      {1, &missing, 1, -1},          {213, &missing, 212, -1},     {214, &missing, 214, -1},
      {805, &missing, 805, 0},       {812, &missing, 802, 812},    {20402, &missing, 802, 20402},
      {20402, &existing, 803, 20402}, {20405, &missing, 802, 20405}, {20602, &missing, 802, 20602},
      {17, &missing, 802, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openError);
    // 20402 is retried read-only before it is mapped.
    mSession.mOpenScript.assign(c.openError == 20402 ? 2 : 1, c.openError);
    FileUserPtr user;
    const Error err = mSession.OpenFileUser(user, *c.path, nullptr, DBAuthenticationInfo::sEmptyInfo,
                                            0, nullptr);
    EXPECT_EQ(err.code, c.code);
    if (c.carried >= 0) {
      EXPECT_EQ(Carried(err), c.carried);
    }
    EXPECT_EQ(user, nullptr);
    mSession.mOpenScript.clear();
  }

  // A local candidate that exists and fails ends the search; a missing one
  // lets the next candidate open.
  mSession.mOpens = 0;
  mSession.mOpenScript = {17};
  FileUserPtr user;
  EXPECT_EQ(mSession.OpenFileUser(user, std::vector<UniversalPath>{existing, missing}, nullptr,
                                  DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                .code,
            802);
  EXPECT_EQ(mSession.mOpens, 1);
  mSession.mOpenScript = {17};
  EXPECT_EQ(mSession.OpenFileUser(user, std::vector<UniversalPath>{missing, existing}, nullptr,
                                  DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                .code,
            0);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(mSession.CloseFileUser(user).code, 0);

  // Nothing to try.
  EXPECT_EQ(mSession.OpenFileUser(user, std::vector<UniversalPath>{}, nullptr,
                                  DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                .code,
            100);
  UniversalPath relative;
  relative.mType = UniversalPath::kType_File;
  relative.mName = u"Nearby.qnr12";
  const Error err = mSession.OpenFileUser(user, relative, nullptr, DBAuthenticationInfo::sEmptyInfo,
                                          0, nullptr);
  EXPECT_EQ(err.code, 802);
  EXPECT_EQ(Carried(err), 20405);
}

TEST_F(SessionFileUsersTest, PathWithoutExtensionFindsTheDefaultOneFirst) {
  const UniversalPath path = MakeFile("Plain.qnr12", unistring());
  UniversalPath bare = path;
  bare.mName = u"Plain";
  FileUserPtr user;
  ASSERT_EQ(mSession.OpenFileUser(user, bare, nullptr, DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                .code,
            0);
  EXPECT_EQ(user->GetDBFile()->GetPath().mName, u"Plain.qnr12");
  FileUserPtr byName;
  EXPECT_TRUE(mSession.FindFileUser(byName, unistring(u"plain"), nullptr));
  EXPECT_EQ(byName, user);
  byName.reset();
  EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
}

TEST_F(SessionFileUsersTest, NoLoginOpenIsEngineOnlyAndNeverHandedOut) {
  const UniversalPath path = MakeFile("Quiet.qnr12", u"pw");
  FileUserPtr user;
  EXPECT_EQ(mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo::sEmptyInfo, 0x20,
                                  nullptr)
                .code,
            4);
  ASSERT_EQ(mSession.OpenFileUserWithoutLogin(user, path).code, 0);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetPrivileges(), nullptr);
  EXPECT_TRUE(user->GetDBFile()->IsReadOnly());
  FileUserPtr found;
  EXPECT_FALSE(mSession.FindFileUser(found, unistring(u"Quiet"), nullptr));
  FileUserPtr opened;
  EXPECT_EQ(mSession.OpenFileUser(opened, path, nullptr, DBAuthenticationInfo(u"Admin", u"pw"), 0,
                                  nullptr)
                .code,
            1)
      << "the existing no-login file user is not handed to a request";
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
}

TEST_F(SessionFileUsersTest, CloseAllClosesOldestFirstAndReportsHeldOnes) {
  std::vector<FileUserPtr> users;
  for (const char* name : {"A.qnr12", "B.qnr12", "C.qnr12"}) {
    const UniversalPath path = MakeFile(name, unistring());
    FileUserPtr user;
    ASSERT_EQ(mSession.OpenFileUser(user, path, nullptr, DBAuthenticationInfo::sEmptyInfo, 0, nullptr)
                  .code,
              0);
    users.push_back(user);
  }
  FileUserPtr held = users[1];
  users.clear();
  EXPECT_EQ(mSession.CloseAllFileUsers().code, 13);
  std::vector<FileUserPtr> left;
  mSession.GetFileUserListCopy(left);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], held);
  left.clear();
  held.reset();
  EXPECT_EQ(mSession.CloseAllFileUsers().code, 0);
  EXPECT_FALSE(mSession.HasFileUsers());
  DBSession empty;
  EXPECT_EQ(empty.CloseAllFileUsers().code, 0);
}

}  // namespace
}  // namespace DBSessionFileUsers_test
}  // namespace Velmar

namespace Velmar {
namespace DBSessionFileUsers_test {
namespace {

TEST_F(SessionFileUsersTest, LocalFileStatisticsSumTheFilesAndRestartWhenReset) {
  FileUserPtr user;
  ASSERT_EQ(mSession.CreateFileUser(user, PathIn("Stats.qnr12"), Locale::kType_System).code, 0);
  // Counting is switched on per file; read 100 bytes of each file.
  char buffer[100];
  uint64_t count = 0;
  for (HBFile* file : {user->GetTempFile(), static_cast<HBFile*>(user->GetDBFile())}) {
    file->SetStatsGathering(true);
    ASSERT_EQ(file->Read(buffer, sizeof buffer, 0, count).code, 0);
  }
  StatsItem<2> first;
  mSession.GetTotalLocalFileStats(first, true);
  EXPECT_GE(first.mCounters[0], 200u) << "both files were read";
  StatsItem<2> second;
  second.mCounters = {7, 7};
  mSession.GetTotalLocalFileStats(second, false);
  // (The page cleaner may write in between; nothing here reads.)
  EXPECT_EQ(second.mCounters[0], 0u) << "the reset restarted the counters";
  for (HBFile* file : {user->GetTempFile(), static_cast<HBFile*>(user->GetDBFile())}) {
    file->SetStatsGathering(false);
  }
  EXPECT_EQ(mSession.CloseFileUser(user).code, 0);
}

}  // namespace
}  // namespace DBSessionFileUsers_test
}  // namespace Velmar

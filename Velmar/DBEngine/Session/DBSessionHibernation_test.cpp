// A session's hibernation state on real files: saving two open files,
// "relaunching" (the files closed, their temporary files put back as a
// killed process leaves them) and restoring, and the failures that must
// close everything and drop the state.
#include "Velmar/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/Directory.h"
#include "platform/Keychain/Keychain.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBSessionHibernation_test {
namespace {

using FileUserPtr = std::shared_ptr<DBFileUser>;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string IndexPath() {
  return Directory::GetTemporaryDirectory()->MakeUniversalPath(kHibernateFileName)
      .GetOSCommandLineFormat();
}

std::string Native(const UniversalPath& path) { return path.GetOSCommandLineFormat(); }

// A session whose sign-in prompt answers with `mAnswer` and counts.
class PromptingSession : public DBSession {
 public:
  Error Authenticate(const Error& cause, LoginFlags, const UniversalPath&,
                     DBAuthenticationInfo& auth, unistring*&, const Certificate&, unistring,
                     int32_t) override {
    ++mPrompts;
    if (mAnswer.empty()) return cause;
    auth = DBAuthenticationInfo(u"Admin", mAnswer);
    return Error(0);
  }
  unistring mAnswer;
  int mPrompts = 0;
};

class HibernationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::IKeychain::SetShared(&mKeychain);
    mController.Start(false, 4096, nullptr, false, false, false);
  }
  void TearDown() override {
    mSession.reset();
    std::error_code ignored;
    std::filesystem::remove(IndexPath(), ignored);
    Platform::IKeychain::SetShared(nullptr);
  }

  // A new file whose "Admin" account has `password`, closed again.
  UniversalPath MakeFile(const std::string& name, const unistring& password) {
    const UniversalPath path = testing::PathOf(mFolder.File(name));
    FileUserPtr user;
    EXPECT_EQ(mSession->CreateFileUser(user, path, Locale::kType_System).code, 0);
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
    EXPECT_EQ(mSession->CloseFileUser(user).code, 0);
    return path;
  }

  FileUserPtr Open(const UniversalPath& path, const unistring& password) {
    FileUserPtr user;
    EXPECT_EQ(mSession->OpenFileUser(user, path, nullptr, DBAuthenticationInfo(u"Admin", password),
                                     0, nullptr)
                  .code,
              0);
    return user;
  }

  // Saves, then ends the session as a killed process would leave it: the
  // database files closed, the temporary files still on disk.
  void SaveAndKill(std::vector<FileUserPtr>& users) {
    ASSERT_EQ(mSession->SaveForHibernation().code, 0);
    // The engine's threads move the fake clock on: the saved time is read
    // back from the index's first line.
    const std::string index = ReadBytes(IndexPath());
    mSavedAt = 0;
    for (size_t i = 2; i + 1 < index.size() && index[i] != '\n'; i += 2) {
      mSavedAt = mSavedAt * 10 + (index[i] - '0');
    }
    std::vector<std::pair<std::string, std::string>> temps;
    for (auto& user : users) {
      const std::string temp = Native(user->GetTempFile()->GetPath());
      temps.emplace_back(temp, ReadBytes(temp));
    }
    for (auto& user : users) ASSERT_EQ(mSession->CloseFileUser(user).code, 0);
    for (const auto& [path, bytes] : temps) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      mTemps.push_back(path);
    }
    mSession = std::make_unique<PromptingSession>();
  }
  // Restores `minutes` after the save.
  Error RestoreAfter(int minutes) {
    mClock.SetWallSeconds(mSavedAt + int64_t(minutes) * 60);
    return mSession->RestoreFromHibernation();
  }

  int64_t mSavedAt = 0;

  testing::FakeCoreClock mClock;
  Platform::FakeKeychain mKeychain;
  testing::TempFolder mFolder;
  DBEngineController mController;
  std::unique_ptr<PromptingSession> mSession = std::make_unique<PromptingSession>();
  std::vector<std::string> mTemps;
};

TEST_F(HibernationTest, TwoLocalFilesRoundTripWithoutAnySecretInTheClear) {
  const unistring password = u"S\u00e9cr3t-pw";
  const UniversalPath a = MakeFile("A.qnr12", password);
  const UniversalPath b = MakeFile("B.qnr12", u"");
  std::vector<FileUserPtr> users{Open(a, password), Open(b, u"")};
  ASSERT_TRUE(users[0] && users[1]);
  EXPECT_FALSE(DBSession::AllowAutoLoginAfterRestore(*users[0])) << "not the default password";
  EXPECT_TRUE(DBSession::AllowAutoLoginAfterRestore(*users[1]));
  const std::string tempA = Native(users[0]->GetTempFile()->GetPath());
  ASSERT_EQ(mSession->SaveForHibernation().code, 0);
  ASSERT_TRUE(mSession->HasHibernationState());

  // The index: a byte-order mark, UTF-16 lines, one per file.
  const std::string index = ReadBytes(IndexPath());
  ASSERT_GE(index.size(), 2u);
  EXPECT_EQ(uint8_t(index[0]) | (uint8_t(index[1]) << 8), 0xFEFF);
  std::u16string text(reinterpret_cast<const char16_t*>(index.data() + 2), (index.size() - 2) / 2);
  EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 4);
  EXPECT_NE(text.find(u"\n\uE000\n"), std::u16string::npos) << "no session path";
  EXPECT_NE(text.find(u" 1beef "), std::u16string::npos);

  // Neither the index nor the temporary file holds the password, in any of
  // the forms it could take.
  const std::string temp = ReadBytes(tempA);
  std::string utf8, le, be;
  password.ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
  for (char16_t c : password) {
    le += char(c & 0xFF), le += char(c >> 8);
    be += char(c >> 8), be += char(c & 0xFF);
  }
  for (const std::string& form : {utf8, le, be, std::string("cr3t-pw")}) {
    EXPECT_EQ(index.find(form), std::string::npos);
    EXPECT_EQ(temp.find(form), std::string::npos);
  }
  mSession->DeleteHibernationState(false);

  SaveAndKill(users);
  ASSERT_TRUE(mSession->HasHibernationState());
  ASSERT_EQ(RestoreAfter(5).code, 0);
  EXPECT_EQ(mSession->mPrompts, 0) << "within the built-in 10-minute re-authentication";
  EXPECT_FALSE(mSession->HasHibernationState()) << "the index is always deleted";
  std::vector<FileUserPtr> restored = mSession->TakeRestoredFileUsers();
  ASSERT_EQ(restored.size(), 2u);
  for (const auto& user : restored) {
    EXPECT_EQ(user->GetAuthenticationInfo().GetAccountName(), u"Admin");
    EXPECT_NE(user->GetPrivileges(), nullptr);
  }
  EXPECT_EQ(Native(restored[0]->GetTempFile()->GetPath()), tempA) << "the same temporary file";
  for (auto& user : restored) EXPECT_EQ(mSession->CloseFileUser(user).code, 0);
  EXPECT_FALSE(std::filesystem::exists(tempA)) << "a restored temporary file is still temporary";
}

TEST_F(HibernationTest, FailuresCloseEverythingAndDropTheState) {
  struct Case {
    const char* what;
    std::function<void(const UniversalPath& second)> damage;
    int16_t code;
  };
  const Case cases[] = {
      {"the second file was replaced",
       [](const UniversalPath& second) {
         const std::string path = Native(second);
         std::filesystem::copy_file(path, path + ".copy");
         std::filesystem::rename(path + ".copy", path);
       },
       10},
      {"a sealed pad seed was changed",
       [](const UniversalPath&) {
         std::string index = ReadBytes(IndexPath());
         // The last file line's pad seed: after "\n0 ", flip one hex digit.
         const std::u16string marker = u"\n0 ";
         const std::string needle(reinterpret_cast<const char*>(marker.data()), 6);
         const size_t at = index.rfind(needle);
         ASSERT_NE(at, std::string::npos);
         char& digit = index[at + 6 + 20];
         digit = digit == '0' ? '1' : '0';
         std::ofstream(IndexPath(), std::ios::binary | std::ios::trunc) << index;
       },
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UniversalPath a = MakeFile(std::string("F1-") + c.what, u"");
    const UniversalPath b = MakeFile(std::string("F2-") + c.what, u"");
    std::vector<FileUserPtr> users{Open(a, u""), Open(b, u"")};
    ASSERT_TRUE(users[0] && users[1]);
    SaveAndKill(users);
    c.damage(b);
    EXPECT_EQ(RestoreAfter(1).code, c.code);
    EXPECT_FALSE(mSession->HasHibernationState());
    EXPECT_FALSE(mSession->HasFileUsers()) << "the files restored so far are closed";
  }
}

TEST_F(HibernationTest, DeletingTheStateWithTemporaryFilesRemovesTheLocalOnes) {
  const UniversalPath a = MakeFile("Del.qnr12", u"");
  std::vector<FileUserPtr> users{Open(a, u"")};
  ASSERT_TRUE(users[0]);
  SaveAndKill(users);
  ASSERT_EQ(mTemps.size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(mTemps[0]));
  mSession->DeleteHibernationState(true);
  EXPECT_FALSE(mSession->HasHibernationState());
  EXPECT_FALSE(std::filesystem::exists(mTemps[0]));
  EXPECT_EQ(RestoreAfter(0).code, 0) << "nothing to restore";
  EXPECT_FALSE(mSession->HasFileUsers());
}

TEST_F(HibernationTest, AnExpiredIntervalAsksOnceForFilesWithTheSameCredentials) {
  const UniversalPath a = MakeFile("R1.qnr12", u"pw-1");
  const UniversalPath b = MakeFile("R2.qnr12", u"pw-1");
  std::vector<FileUserPtr> users{Open(a, u"pw-1"), Open(b, u"pw-1")};
  ASSERT_TRUE(users[0] && users[1]);
  double minutes = 0;
  ASSERT_TRUE(DBSession::CheckReauthenticateSetting(*users[0], minutes));
  EXPECT_EQ(minutes, 10.0) << "the built-in qnreauthenticate10";
  SaveAndKill(users);
  mSession->mAnswer = u"pw-1";
  ASSERT_EQ(RestoreAfter(20).code, 0);
  EXPECT_EQ(mSession->mPrompts, 1) << "the second file reuses the re-entered password";
  std::vector<FileUserPtr> restored = mSession->TakeRestoredFileUsers();
  EXPECT_EQ(restored.size(), 2u);
  for (auto& user : restored) EXPECT_EQ(mSession->CloseFileUser(user).code, 0);
}

TEST(HibernationHashTest, HashCodeIsTheMD5OfBigEndianUnits) {
  // Made with Python: md5("host:10.0.0.1".encode("utf-16-be")).
  EXPECT_EQ(GetHashCode(u"host:10.0.0.1"), u"5119CA55644F205351B25588B38DB335");
}

}  // namespace
}  // namespace DBSessionHibernation_test
}  // namespace Velmar

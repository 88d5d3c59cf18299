// Encrypted database files: the header's format byte and record, pages
// unreadable on disk, the password request through the application's
// callback and the keychain of cache files, and pages that fail their
// check.
#include <cstring>

#include <gtest/gtest.h>

#include "Velmar/Support/Utilities/ConversionUtils.h"
#include "cloud/Identity/PasswordKeychain.h"
#include "platform/Keychain/Keychain.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace HBFileEncryption_test {
namespace {

using testing::EngineScope;
using testing::NewStampedPage;
using testing::PathOf;
using testing::ReadAll;
using testing::ReadStamp;
using testing::TempFolder;

struct Answers {
  std::vector<std::u16string> keys;  // one per attempt
  int calls = 0;
  int16_t finalCode = 2;  // after the list: no key
};

Error AnswerFromList(HBFile*, int32_t attempt, unistring& key, bool& tryAgain, bool&,
                     void* context) {
  auto* answers = static_cast<Answers*>(context);
  ++answers->calls;
  if (attempt < static_cast<int32_t>(answers->keys.size())) {
    key = answers->keys[attempt];
    tryAgain = true;
    return Error(0);
  }
  tryAgain = false;
  return Error(answers->finalCode);
}

class EncryptedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  EncryptedFileTest() : mEngine(GetParam()) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&AnswerFromList, &mAnswers);
  }
  ~EncryptedFileTest() override {
    HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    HBEncryptionHandler::sUserKeyCache.ClearAll();
  }

  // An encrypted file with three stamped pages, closed.
  void MakeFile(const std::string& native, const unistring& password) {
    HBEncryptionInfo info;
    ASSERT_EQ(info.GenerateWithUserKeyAndType(password, kHBEncryptionAES256, 1).code, 0);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, &info).code, 0);
    EXPECT_TRUE(file.IsEncrypted());
    EXPECT_EQ(file.GetUsablePageBytes(), 4044u);
    for (int i = 0; i < 3; ++i)
      ASSERT_NE(NewStampedPage(mEngine.Cache(), file, static_cast<uint8_t>(0xA0 + i)), 0u);
    ASSERT_EQ(file.Close().code, 0);
  }

  TempFolder mFolder;
  EngineScope mEngine;
  Answers mAnswers;
};

TEST_P(EncryptedFileTest, HeaderAndPagesOnDisk) {
  std::string native = mFolder.File("enc.qnr12");
  MakeFile(native, u"correct horse");
  std::vector<uint8_t> b = ReadAll(native);
  EXPECT_EQ(b[19], 'e');
  EXPECT_EQ(b[48], kHBEncryptionAES256);
  EXPECT_EQ(b[2048], 0xAC);
  // Page 3 holds BeginH, a node stamped 0xA0 and EndH; none of it is
  // readable on disk.
  const uint8_t plain[] = {0x80, 0x01, 0xA0, 0xA0, 0x40};
  EXPECT_NE(std::memcmp(&b[3 * 4096 + 20], plain, sizeof plain), 0);
}

TEST_P(EncryptedFileTest, PasswordRequest) {
  std::string native = mFolder.File("pw.qnr12");
  MakeFile(native, u"correct horse");
  struct Case {
    const char* name;
    std::vector<std::u16string> keys;
    int16_t finalCode;
    int16_t result;
  } cases[] = {
      {"right first time", {u"correct horse"}, 2, 0},
      {"wrong, then right", {u"wrong", u"correct horse"}, 2, 0},
      {"only wrong ones", {u"wrong", u"also wrong"}, 2, 20414},
      {"user cancels", {u"wrong"}, 1, 1},
  };
  for (const Case& c : cases) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    mAnswers = Answers{c.keys, 0, c.finalCode};
    HBFile file(PathOf(native));
    EXPECT_EQ(file.Open(File::Permission(2)).code, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 3), 0xA0) << c.name;
      EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 5), 0xA2) << c.name;
    } else {
      EXPECT_FALSE(file.IsOpen()) << c.name;
    }
  }
}

TEST_P(EncryptedFileTest, MissingPasswordToleratedForHeaderOnlyUse) {
  std::string native = mFolder.File("nopw.qnr12");
  MakeFile(native, u"secret");
  mAnswers = Answers{{}, 0, 2};
  {
    HBFile file(PathOf(native));
    file.SetOpeningFlags(HBFile::kOpenTolerateNoPassword);
    EXPECT_EQ(file.Open(File::Permission(4)).code, 0);
    EXPECT_FALSE(file.IsRootUsable());
  }
  EXPECT_TRUE(HBFile::IsZADIFile(PathOf(native)));
  HBFile file(PathOf(native));
  EXPECT_EQ(file.Open(File::Permission(2)).code, 20414);
}

TEST_P(EncryptedFileTest, PageMovedToAnotherPlaceFailsItsCheck) {
  std::string native = mFolder.File("moved.qnr12");
  MakeFile(native, u"secret");
  // Copy page 3's authentic bytes over page 4.
  std::vector<uint8_t> b = ReadAll(native);
  std::copy(b.begin() + 3 * 4096, b.begin() + 4 * 4096, b.begin() + 4 * 4096);
  testing::WriteAll(native, b);
  mAnswers = Answers{{u"secret"}, 0, 2};
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 3), 0xA0);
  EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 4), -1);
  EXPECT_FALSE(file.IsOpen());
  auto events = mEngine.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kEngineEventForceClose);
  EXPECT_EQ(events[0].second, 824u);
}

// A local cache file takes its password from the keychain (Base64 of the
// UTF-16 units); that password is checked like any other.
TEST_P(EncryptedFileTest, CacheFilePasswordFromTheKeychainIsChecked) {
  Platform::FakeKeychain keychain;
  Platform::IKeychain::SetShared(&keychain);
  std::string native = mFolder.File("QNH_db.fch");
  MakeFile(native, u"cache key");
  auto store = [&](const std::u16string& password) {
    std::string encoded;
    int length = 0;
    ASSERT_EQ(ConversionUtils::ConvertToBase64(
                  reinterpret_cast<const unsigned char*>(password.data()),
                  static_cast<uint32_t>(password.size() * 2), encoded, length, false)
                  .code,
              0);
    PasswordKeychain::AddOrUpdateEARPassword(PasswordKeychainSupport::kFacilityEAR,
                                             PathOf(native),
                                             unistring(encoded, Unicode::kEncoding_UTF8),
                                             unistring());
  };
  mAnswers = Answers{{u"cache key"}, 0, 2};  // never asked for a cache file
  struct Case {
    const char* name;
    const char16_t* stored;  // null: nothing stored
    int16_t result;
  } cases[] = {{"nothing stored", nullptr, 1},
               {"stale password", u"old key", 20414},
               {"right password", u"cache key", 0}};
  for (const Case& c : cases) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    (void)PasswordKeychain::DeletePassword(PasswordKeychainSupport::kFacilityEAR,
                                           EARPathToService(PathOf(native)));
    if (c.stored) store(c.stored);
    HBFile file(PathOf(native));
    EXPECT_EQ(file.Open(File::Permission(2)).code, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 4), 0xA1);
    }
  }
  EXPECT_EQ(mAnswers.calls, 0);
  Platform::IKeychain::SetShared(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Threading, EncryptedFileTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? std::string("Multi") : std::string("Single");
                         });

}  // namespace
}  // namespace HBFileEncryption_test
}  // namespace Velmar

// Encryption at rest seen from whole database files: values written through
// positions come back after reopening with the password and never lie on
// disk in plain form; the header reader sees the file's record; and files
// that share a password ask for it once while one of them holds it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBEncryptionFile_test {
namespace {

using testing::EngineScope;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;

struct Asked {
  unistring password;
  int calls = 0;
};

Error GivePassword(HBFile*, int32_t, unistring& key, bool& tryAgain, bool&, void* context) {
  auto* asked = static_cast<Asked*>(context);
  ++asked->calls;
  key = asked->password;
  tryAgain = false;
  return Error(0);
}

std::string ValueText(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "SECRET-VALUE-%04d-", i);
  std::string value(text);
  value.resize(100, 'x');
  return value;
}

class EncryptedDatabaseTest : public ::testing::TestWithParam<bool> {
 protected:
  EncryptedDatabaseTest() : mEngine(GetParam()) {
    HBEncryptionHandler::sUserKeyCache.ClearAll();
    HBEncryptionHandler::SetFileEncryptionKeyCallback(&GivePassword, &mAsked);
  }
  ~EncryptedDatabaseTest() override {
    HBEncryptionHandler::SetFileEncryptionKeyCallback(nullptr, nullptr);
    HBEncryptionHandler::sUserKeyCache.ClearAll();
  }

  // A new encrypted file holding `count` values, closed; its salt in *salt.
  void MakeFile(const std::string& native, const unistring& password, int count, UUniqueID* salt) {
    HBEncryptionInfo info;
    ASSERT_EQ(info.GenerateWithUserKeyAndType(password, kHBEncryptionAES256, kHBKeyDerivationPBKDF2).code, 0);
    ASSERT_TRUE(info.SetPasswordHint(u"the usual one"));
    ASSERT_TRUE(info.SetSharedID(u"solution-1"));
    if (salt) *salt = info.GetSalt();
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, &info).code, 0);
    HBPosition root;
    file.GetRootPosition(root);
    for (int i = 0; i < count; ++i) {
      const std::string value = ValueText(i);
      root.Put(HBSerialKey<9>(static_cast<uint64_t>(i + 1)), value.data(),
               static_cast<uint32_t>(value.size()));
    }
    root.Disassociate();
    ASSERT_EQ(file.Close().code, 0);
  }

  static void ExpectValues(HBFile& file, int count) {
    HBPosition root;
    file.GetRootPosition(root);
    for (int i = 0; i < count; ++i) {
      char buffer[200];
      uint32_t size = 0;
      root.Get(HBSerialKey<9>(static_cast<uint64_t>(i + 1)), buffer, size, sizeof buffer);
      ASSERT_EQ(std::string(buffer, size), ValueText(i)) << "value " << i;
    }
    root.Disassociate();
  }

  TempFolder mFolder;
  EngineScope mEngine;
  Asked mAsked;
};

TEST_P(EncryptedDatabaseTest, ValuesComeBackWithThePasswordAndNeverLieOnDiskInPlainForm) {
  const std::string native = mFolder.File("values.qnr12");
  UUniqueID salt;
  MakeFile(native, u"pa\u00dfwort", 400, &salt);  // enough values for several pages

  const std::vector<uint8_t> bytes = ReadAll(native);
  ASSERT_GT(bytes.size(), 5u * 4096);
  const std::string marker = "SECRET-VALUE";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end());

  // The header reader takes the record straight from the file.
  HBEncryptionInfoFileReader reader;
  const UniversalPath path = PathOf(native);
  EXPECT_EQ(reader.GetEncryptionType(&path), kHBEncryptionAES256);
  UUniqueID readSalt;
  unistring hint, shared;
  EXPECT_EQ(reader.GetSalt(&path, readSalt).code, 0);
  EXPECT_EQ(reader.GetHint(&path, hint).code, 0);
  EXPECT_EQ(reader.GetSharedID(&path, shared).code, 0);
  EXPECT_EQ(readSalt, salt);
  EXPECT_EQ(hint, u"the usual one");
  EXPECT_EQ(shared, u"solution-1");

  {
    mAsked.password = u"wrong";
    HBFile file(path);
    EXPECT_EQ(file.Open(File::Permission(2)).code, 20414);
  }
  mAsked.password = u"passwort";  // not the same password: \u00df is not "ss"
  {
    HBFile file(path);
    EXPECT_EQ(file.Open(File::Permission(2)).code, 20414);
  }
  mAsked.password = u"pa\u00dfwort";
  HBFile file(path);
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  ExpectValues(file, 400);
  EXPECT_EQ(file.Close().code, 0);
}

TEST_P(EncryptedDatabaseTest, FilesSharingAPasswordAskOnceWhileOneHoldsIt) {
  const std::string a = mFolder.File("a.qnr12");
  const std::string b = mFolder.File("b.qnr12");
  UUniqueID saltA, saltB;
  MakeFile(a, u"shared", 20, &saltA);
  MakeFile(b, u"shared", 30, &saltB);
  EXPECT_FALSE(saltA == saltB);
  mAsked.password = u"shared";

  HBFile fileA(PathOf(a));
  ASSERT_EQ(fileA.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(mAsked.calls, 1);
  {
    HBFile fileB(PathOf(b));
    ASSERT_EQ(fileB.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(mAsked.calls, 1) << "the password cached for a.qnr12 opens b.qnr12";
    ExpectValues(fileB, 30);
    EXPECT_EQ(fileB.Close().code, 0);
  }
  ExpectValues(fileA, 20);
  EXPECT_EQ(fileA.Close().code, 0);
  std::vector<unistringSecure> left;
  EXPECT_FALSE(HBEncryptionHandler::sUserKeyCache.GetCachedUserKeyList(u"solution-1", UUniqueID(), left))
      << "closing releases every reference";
}

INSTANTIATE_TEST_SUITE_P(Threading, EncryptedDatabaseTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? std::string("Multi") : std::string("Single");
                         });

}  // namespace
}  // namespace HBEncryptionFile_test
}  // namespace Velmar

#include "platform/Keychain/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace Keychain_test {
namespace {

namespace fs = std::filesystem;
using Platform::KeychainStatus;

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keychain-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    mItems = mDir + "/data/Library/Keychain/items.qnkc";
    mKey = mDir + "/config/keychain.key";
  }
  void TearDown() override { fs::remove_all(mDir); }
  std::string ReadFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string mDir, mItems, mKey;
};

template <class K>
void RoundTrip(K& k) {
  std::string out;
  EXPECT_EQ(k.Get("host", "alice", out), KeychainStatus::kNotFound);
  EXPECT_EQ(k.Set("host", "alice", std::string("s3cr\0et", 7)), KeychainStatus::kOk);
  EXPECT_EQ(k.Set("host", "bob", "other"), KeychainStatus::kOk);
  EXPECT_EQ(k.Set("host", "alice", std::string("s3cr\0et!", 8)), KeychainStatus::kOk);
  ASSERT_EQ(k.Get("host", "alice", out), KeychainStatus::kOk);
  EXPECT_EQ(out, std::string("s3cr\0et!", 8));
  EXPECT_EQ(k.Remove("host", "alice"), KeychainStatus::kOk);
  EXPECT_EQ(k.Remove("host", "alice"), KeychainStatus::kNotFound);
  EXPECT_EQ(k.Get("host", "alice", out), KeychainStatus::kNotFound);
  ASSERT_EQ(k.Get("host", "bob", out), KeychainStatus::kOk);
  EXPECT_EQ(out, "other");
}

TEST_F(KeychainTest, FakeAndFileKeychainsRoundTripSecrets) {
  Platform::FakeKeychain fake;
  RoundTrip(fake);
  Platform::FileKeychain file(mItems, mKey);
  RoundTrip(file);
}

TEST_F(KeychainTest, FileKeepsSecretsAcrossInstancesEncryptedAndOwnerOnly) {
  {
    Platform::FileKeychain k(mItems, mKey);
    ASSERT_EQ(k.Set("files", "Invoices.qnr12", "hunter2-password"), KeychainStatus::kOk);
  }
  std::string stored = ReadFile(mItems);
  EXPECT_EQ(stored.substr(0, 4), "QNKC");
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_EQ(stored.find("Invoices"), std::string::npos);
  for (const std::string& p : {mItems, mKey}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << p;
  }
  Platform::FileKeychain again(mItems, mKey);
  std::string out;
  ASSERT_EQ(again.Get("files", "Invoices.qnr12", out), KeychainStatus::kOk);
  EXPECT_EQ(out, "hunter2-password");
}

TEST_F(KeychainTest, CopiedDataFolderWithoutTheKeyRevealsNothing) {
  {
    Platform::FileKeychain k(mItems, mKey);
    ASSERT_EQ(k.Set("s", "a", "secret"), KeychainStatus::kOk);
  }
  // Another machine: same items file, a different key.
  Platform::FileKeychain thief(mItems, mDir + "/other.key");
  std::string out;
  EXPECT_EQ(thief.Get("s", "a", out), KeychainStatus::kFailed);
  EXPECT_TRUE(out.empty());
  // A failed read never leads to the file being replaced.
  std::string before = ReadFile(mItems);
  EXPECT_EQ(thief.Set("s", "b", "x"), KeychainStatus::kFailed);
  EXPECT_EQ(ReadFile(mItems), before);
}

TEST_F(KeychainTest, DamagedFileOrExposedKeyFailsCleanly) {
  {
    Platform::FileKeychain k(mItems, mKey);
    ASSERT_EQ(k.Set("s", "a", "secret"), KeychainStatus::kOk);
  }
  std::string good = ReadFile(mItems);
  const size_t flips[] = {0, 4, 5, 20, good.size() - 1};
  for (size_t at : flips) {
    std::string bad = good;
    bad[at] ^= 0x40;
    std::ofstream(mItems, std::ios::binary | std::ios::trunc) << bad;
    Platform::FileKeychain k(mItems, mKey);
    std::string out;
    EXPECT_EQ(k.Get("s", "a", out), KeychainStatus::kFailed) << at;
  }
  std::ofstream(mItems, std::ios::binary | std::ios::trunc) << good.substr(0, 10);
  std::string out;
  EXPECT_EQ(Platform::FileKeychain(mItems, mKey).Get("s", "a", out), KeychainStatus::kFailed);

  std::ofstream(mItems, std::ios::binary | std::ios::trunc) << good;
  chmod(mKey.c_str(), 0644);
  EXPECT_EQ(Platform::FileKeychain(mItems, mKey).Get("s", "a", out), KeychainStatus::kFailed);
  chmod(mKey.c_str(), 0600);
  EXPECT_EQ(Platform::FileKeychain(mItems, mKey).Get("s", "a", out), KeychainStatus::kOk);
}

}  // namespace
}  // namespace Keychain_test

// The enciphered key/value file: round trips, what lies on disk, and that
// a damaged or foreign file reads as empty and is removed.
#include "cloud/Identity/KeyValueStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Keychain/Keychain.h"

namespace Velmar {
namespace KeyValueStore_test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FailingKeychain final : public Platform::IKeychain {
 public:
  Platform::KeychainStatus Set(const std::string&, const std::string&, const std::string&) override {
    return Platform::KeychainStatus::kFailed;
  }
  Platform::KeychainStatus Get(const std::string&, const std::string&, std::string&) override {
    return Platform::KeychainStatus::kFailed;
  }
  Platform::KeychainStatus Remove(const std::string&, const std::string&) override {
    return Platform::KeychainStatus::kFailed;
  }
};

class KeyValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::IKeychain::SetShared(&mKeychain);
    char tmpl[] = "/tmp/corvane-kvs-XXXXXX";
    mFolder = ::mkdtemp(tmpl);
    mPath = mFolder + "/list.txt";
  }
  void TearDown() override {
    Platform::IKeychain::SetShared(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
  }
  Platform::FakeKeychain mKeychain;
  std::string mFolder;
  std::string mPath;
};

TEST_F(KeyValueStoreTest, ValuesRoundTripEncipheredInAPrivateFile) {
  {
    KeyValueStore store(mPath, "", 501, 0);
    EXPECT_TRUE(store.SetValue("Host.Example:5003", "1503:secretvalue"));
    EXPECT_TRUE(store.SetValue("other", ""));
    std::string value;
    EXPECT_TRUE(store.GetValue("HOST.example:5003", value));
    EXPECT_EQ(value, "1503:secretvalue");
  }
  struct stat st {};
  ASSERT_EQ(::stat(mPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string onDisk = ReadFile(mPath);
  EXPECT_EQ(onDisk.find("secretvalue"), std::string::npos);
  EXPECT_EQ(onDisk.find("1503"), std::string::npos);

  KeyValueStore again(mPath, "", 501, 0);
  const auto all = again.GetDecryptedKeyMap();
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"host.example:5003", "1503:secretvalue"},
                                                     {"other", ""}}));
  EXPECT_FALSE(again.DeleteKey("OTHER", true)) << "taken as given: not lowercased";
  EXPECT_TRUE(again.DeleteKey("OTHER"));
  EXPECT_FALSE(again.DeleteKey("other"));
  EXPECT_TRUE(again.DeleteAll());
  EXPECT_TRUE(again.GetDecryptedKeyMap().empty());
  EXPECT_TRUE(KeyValueStore(mPath, "", 501, 0).GetDecryptedKeyMap().empty());
}

TEST_F(KeyValueStoreTest, DamagedOrForeignFilesReadAsEmptyAndAreRemoved) {
  {
    KeyValueStore store(mPath, "", 501, 0);
    ASSERT_TRUE(store.SetValue("a", "1"));
    ASSERT_TRUE(store.SetValue("b", "2"));
  }
  const std::string good = ReadFile(mPath);
  const size_t lineB = good.rfind('\n', good.size() - 2) + 1;
  std::string flipped = good;
  flipped[good.size() - 3] ^= 0x01;  // inside b's seal
  // a's key with b's seal: the key is bound into the seal.
  std::string moved = good.substr(0, lineB) +
                      good.substr(good.find('\n') + 1, good.find(' ', good.find('\n')) - good.find('\n') - 1) +
                      good.substr(good.find(' ', lineB));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong first line", "QNKV2\n"},
      {"no separator", "QNKV1\nabc\n"},
      {"not Base64", "QNKV1\nYQ== ***\n"},
      {"short seal", "QNKV1\nYQ== AAAA\n"},
      {"flipped byte", flipped},
      {"moved value", moved},
      {"truncated", good.substr(0, good.size() - 6)},
  };
  for (const Case& c : cases) {
    WriteFile(mPath, c.bytes);
    KeyValueStore store(mPath, "", 501, 0);
    EXPECT_TRUE(store.GetDecryptedKeyMap().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(mPath)) << c.what;
  }
  // Another user number (or key use) derives another key.
  WriteFile(mPath, good);
  EXPECT_EQ(KeyValueStore(mPath, "", 501, 0).GetDecryptedKeyMap().size(), 2u);
  EXPECT_TRUE(KeyValueStore(mPath, "", 502, 0).GetDecryptedKeyMap().empty());
}

TEST_F(KeyValueStoreTest, WithoutItsKeyTheStoreKeepsTheFileAndAnswersNothing) {
  {
    KeyValueStore store(mPath, "", 501, 0);
    ASSERT_TRUE(store.SetValue("a", "1"));
  }
  const std::string good = ReadFile(mPath);
  FailingKeychain failing;
  Platform::IKeychain::SetShared(&failing);
  KeyValueStore store(mPath, "", 501, 0);
  std::string value;
  EXPECT_FALSE(store.GetValue("a", value));
  EXPECT_FALSE(store.SetValue("a", "2"));
  EXPECT_FALSE(store.DeleteAll());
  EXPECT_EQ(ReadFile(mPath), good);
  Platform::IKeychain::SetShared(&mKeychain);
}

}  // namespace
}  // namespace KeyValueStore_test
}  // namespace Velmar

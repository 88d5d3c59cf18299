#include "storage/Keyed/KeyStorageProvider.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Keychain/Keychain.h"

namespace Velmar {
namespace KeyStorageProvider_test {
namespace {

UUniqueID KeyStorageSalt(uint8_t seed) {
  UUniqueID salt;
  for (int i = 0; i < 16; ++i) salt.mBytes[i] = static_cast<uint8_t>(seed + i);
  return salt;
}

// A remembered file password goes through the encryption key storage into
// the keychain under the salt's name, comes back whole (non-ASCII
// included), and is gone after ClearItem.
TEST(KeyStorageProviderTest, RemembersFilePasswordsInTheKeychain) {
  Platform::FakeKeychain keychain;
  KeyStorageProvider provider(&keychain);
  HBEncryptionKeyStorage::SetKeyStorageProvider(&provider);

  const unistring password(u"p\u00e4ss \u6f22\U0001F511");
  EXPECT_EQ(HBEncryptionKeyStorage::WriteItem(KeyStorageSalt(0x20), password).code, 0);
  std::string stored;
  ASSERT_EQ(keychain.Get(KeyStorageProvider::kService, "202122232425262728292A2B2C2D2E2F", stored),
            Platform::KeychainStatus::kOk);
  EXPECT_EQ(stored, "p\xC3\xA4ss \xE6\xBC\xA2\xF0\x9F\x94\x91");

  unistring back;
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(KeyStorageSalt(0x20), back).code, 0);
  EXPECT_EQ(back, password);
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(KeyStorageSalt(0x30), back).code, 10);

  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(KeyStorageSalt(0x20)).code, 0);
  EXPECT_EQ(HBEncryptionKeyStorage::ClearItem(KeyStorageSalt(0x20)).code, 10);
  EXPECT_EQ(HBEncryptionKeyStorage::ReadItem(KeyStorageSalt(0x20), back).code, 10);
  HBEncryptionKeyStorage::SetKeyStorageProvider(nullptr);

  EXPECT_FALSE(provider.SetValue(u"", u"x", false)) << "an item needs a name";
}

}  // namespace
}  // namespace KeyStorageProvider_test
}  // namespace Velmar

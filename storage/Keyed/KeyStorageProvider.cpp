#include "storage/Keyed/KeyStorageProvider.h"

#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "platform/Keychain/Keychain.h"

namespace Velmar {

const char KeyStorageProvider::kService[] = "com.quillon.keystorage";

namespace {

std::string KeyStorageProviderUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

}  // namespace

KeyStorageProvider::KeyStorageProvider(Platform::IKeychain* keychain) : mKeychain(keychain) {}

Platform::IKeychain& KeyStorageProvider::Keychain() const {
  return mKeychain != nullptr ? *mKeychain : Platform::IKeychain::Shared();
}

bool KeyStorageProvider::SetValue(const unistring& key, const unistring& value, bool flag) {
  (void)flag;
  if (key.empty()) return false;
  std::string secret = KeyStorageProviderUtf8(value);
  const bool ok = Keychain().Set(kService, KeyStorageProviderUtf8(key), secret) ==
                  Platform::KeychainStatus::kOk;
  SecureClear(secret);
  return ok;
}

bool KeyStorageProvider::GetValue(const unistring& key, unistring& value, bool flag) {
  (void)flag;
  if (key.empty()) return false;
  std::string secret;
  const bool ok = Keychain().Get(kService, KeyStorageProviderUtf8(key), secret) ==
                  Platform::KeychainStatus::kOk;
  if (ok) value.ConvertFromStdString(secret, Unicode::kEncoding_UTF8);
  SecureClear(secret);
  return ok;
}

bool KeyStorageProvider::DeleteKey(const unistring& key, bool flag) {
  (void)flag;
  if (key.empty()) return false;
  return Keychain().Remove(kService, KeyStorageProviderUtf8(key)) == Platform::KeychainStatus::kOk;
}

}  // namespace Velmar

// Velmar::KeyStorageProvider: the persistent key storage that
// HBEncryptionKeyStorage writes remembered file passwords to, over the
// device's encrypted key/value store (the keychain).
//
// Items are kept under one service, one account per key name; values are
// stored as UTF-8 and the transient copies wiped.  The application installs
// one with HBEncryptionKeyStorage::SetKeyStorageProvider; nothing installs
// it by default.  Thread-safe as the keychain is.
#pragma once

#include "storage/Keyed/HBEncryptionKeys.h"

namespace Platform {
class IKeychain;
}

namespace Velmar {

class KeyStorageProvider final : public KeyStorageProviderInterface {
 public:
  // The keychain stays the caller's; null means the process's shared one,
  // looked up on each call.
  explicit KeyStorageProvider(Platform::IKeychain* keychain = nullptr);

  bool SetValue(const unistring& key, const unistring& value, bool flag) override;
  bool GetValue(const unistring& key, unistring& value, bool flag) override;
  bool DeleteKey(const unistring& key, bool flag) override;

  // The keychain service the items live under.
  static const char kService[];

 private:
  Platform::IKeychain& Keychain() const;

  Platform::IKeychain* mKeychain;
};

}  // namespace Velmar

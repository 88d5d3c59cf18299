// The keychain: the stand-in for the platform's secure store of secrets.
//
// Secrets (passwords of files and hosts, the key of hibernation state) are
// kept by (service, account).  FileKeychain keeps them in one file in the
// app's private Library folder, encrypted with AES-256-GCM under a key kept
// in a separate owner-only file outside the app's data folder, so a copy of
// the data folder alone reveals nothing.  FakeKeychain keeps them in memory
// for tests.
//
// Secrets pass through std::string; callers wipe their copies when done.
// A damaged items file or a wrong key reads as kFailed and is never
// overwritten by a later Set (the damaged file is kept for inspection).
// Thread-safe; FileKeychain also serialises processes with a file lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Platform {

enum class KeychainStatus { kOk, kNotFound, kFailed };

class IKeychain {
 public:
  virtual ~IKeychain() = default;
  virtual KeychainStatus Set(const std::string& service, const std::string& account,
                             const std::string& secret) = 0;
  virtual KeychainStatus Get(const std::string& service, const std::string& account,
                             std::string& secret) = 0;
  virtual KeychainStatus Remove(const std::string& service, const std::string& account) = 0;

  // The process's keychain: a FileKeychain at the default places unless
  // SetShared installed another.  The installed keychain is not owned.
  static IKeychain& Shared();
  static void SetShared(IKeychain* keychain);
};

class FileKeychain final : public IKeychain {
 public:
  // itemsPath: the encrypted items file; keyPath: the key file, created
  // (32 random bytes, mode 0600) when missing.
  FileKeychain(std::string itemsPath, std::string keyPath);
  ~FileKeychain() override;

  // Library/Keychain/items.qnkc in the app root, and the key file named by
  // CORVANE_KEYCHAIN_KEY, else $XDG_CONFIG_HOME/Tallyport/keychain.key,
  // else ~/.config/Tallyport/keychain.key.
  static std::string DefaultItemsPath();
  static std::string DefaultKeyPath();

  KeychainStatus Set(const std::string& service, const std::string& account,
                     const std::string& secret) override;
  KeychainStatus Get(const std::string& service, const std::string& account,
                     std::string& secret) override;
  KeychainStatus Remove(const std::string& service, const std::string& account) override;

 private:
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  bool LoadKey(unsigned char key[32]);
  KeychainStatus Load(const unsigned char key[32], Items& items);
  KeychainStatus Save(const unsigned char key[32], const Items& items);
  template <class F>
  KeychainStatus Locked(bool write, F&& body);

  std::string mItemsPath;
  std::string mKeyPath;
  std::mutex mMutex;
};

class FakeKeychain final : public IKeychain {
 public:
  KeychainStatus Set(const std::string& service, const std::string& account,
                     const std::string& secret) override;
  KeychainStatus Get(const std::string& service, const std::string& account,
                     std::string& secret) override;
  KeychainStatus Remove(const std::string& service, const std::string& account) override;
  size_t Count() const;

 private:
  mutable std::mutex mMutex;
  std::map<std::pair<std::string, std::string>, std::string> mItems;
};

}  // namespace Platform

// The services around the password of an encrypted database file.
//
// HBEncryptionUserKeyCache remembers, for the life of the process, the
// passwords that opened encrypted files, keyed by the files' shared
// identifier and salt, so that files sharing a password, and files opened
// again, need not ask again.  The passwords are held obscured under a
// process key that never leaves the process, and wiped before their memory
// is freed.  One cache serves the whole process
// (HBEncryptionHandler::sUserKeyCache).
//
// HBEncryptionKeyStorage keeps passwords persistently through a provider
// (KeyStorageProviderInterface) that the application may install; with
// none installed nothing is stored.  Items are named by the file's salt in
// hexadecimal.
//
// HBEncryptionInfoFileReader takes a file's encryption record straight
// from its header page without opening it as a database.
//
// Thread-safety: the user key cache takes its lock around every operation.
// The key storage's provider is installed at start-up.  A file reader
// belongs to one caller.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Keyed/HBEncryption.h"

namespace Velmar {

class HBEncryptionUserKeyCache {
 public:
  // One password of one file.  The all-zero salt is never stored; in
  // queries it matches every entry of the shared identifier.
  struct UserKeyEntry {
    UUniqueID mSalt;
    uint64_t mLength = 0;        // bytes at mBytes
    uint8_t* mBytes = nullptr;   // the obscured UTF-16 password, owned
    uint64_t mRefCount = 0;
  };

  // Makes the process key (random; 20 bytes).
  HBEncryptionUserKeyCache();
  // ClearAll.
  ~HBEncryptionUserKeyCache();
  HBEncryptionUserKeyCache(const HBEncryptionUserKeyCache&) = delete;
  HBEncryptionUserKeyCache& operator=(const HBEncryptionUserKeyCache&) = delete;

  // Records `password` for the file with this salt: the same password again
  // adds a reference; a different one replaces the old with count 1.  An
  // all-zero salt is not recorded.
  void AddRefForCachedUserKey(const unistring& sharedID, const UUniqueID& salt,
                              const unistringSecure& password);
  // Drops one reference of the first entry with this salt (of every entry
  // of the shared identifier for the all-zero salt); an entry whose count
  // falls below 1 is wiped and removed.
  void RemoveRefForCachedUserKey(const unistring& sharedID, const UUniqueID& salt);
  // Clears `out`, then appends the password of the first entry with this
  // salt (of every entry for the all-zero salt).  True when any was found.
  bool GetCachedUserKeyList(const unistring& sharedID, const UUniqueID& salt,
                            std::vector<unistringSecure>& out);
  // Wipes and removes every entry.
  void ClearAll();

 protected:
  // For tests: the stored form of the first entry with this salt (empty
  // when none), to show that no plain password is kept.
  std::vector<uint8_t> StoredBytesForTesting(const unistring& sharedID, const UUniqueID& salt);

 private:
  static void WipeEntry(UserKeyEntry& entry);
  // The password's bytes passed through the obscuring keystream of `salt`.
  std::vector<uint8_t> Obscure(const unistringSecure& password, const UUniqueID& salt) const;

  Mutex mLock;
  std::map<unistring, std::vector<UserKeyEntry>> mEntries;
  PasswordHash mProcessKey;
};

// A persistent store of named secrets, installed by the application.
// `flag` is always passed as false.
class KeyStorageProviderInterface {
 public:
  virtual ~KeyStorageProviderInterface() = default;
  virtual bool SetValue(const unistring& key, const unistring& value, bool flag) = 0;
  virtual bool GetValue(const unistring& key, unistring& value, bool flag) = 0;
  virtual bool DeleteKey(const unistring& key, bool flag) = 0;
};

class HBEncryptionKeyStorage {
 public:
  // The provider stays the caller's; null removes it.  Install at start-up.
  static void SetKeyStorageProvider(KeyStorageProviderInterface* provider);

  // Stores `key` under the salt's name: 0, or -1 with no provider or when
  // it refuses.
  static Error WriteItem(const UUniqueID& salt, const unistring& key);
  // 0, or 10 with no provider or nothing stored.
  static Error ReadItem(const UUniqueID& salt, unistring& key);
  // 0, or 10 with no provider or nothing deleted.
  static Error ClearItem(const UUniqueID& salt);
  // The same for the file at `path`, whose salt is read from its header
  // (the reader's error is returned).  ClearItem by path does nothing (0)
  // unless the file is encrypted with type 1 or 2.
  static Error WriteItem(const UniversalPath& path, const unistring& key);
  static Error ReadItem(const UniversalPath& path, unistring& key);
  static Error ClearItem(const UniversalPath& path);

  // The item name of a salt: its 32 hexadecimal digits.
  static unistring ItemName(const UUniqueID& salt);

  // A hook through which, in one application type, the database file hands
  // an accepted password that the user asked to remember.  Nothing in the
  // engine installs it; null means none.
  using DatabaseEARKeyCall = Error (*)(HBFile* file, const unistringSecure& key);
  static std::atomic<DatabaseEARKeyCall> sDatabaseEARKeyCall;
};

class HBEncryptionInfoFileReader {
 public:
  HBEncryptionInfoFileReader() = default;
  ~HBEncryptionInfoFileReader();

  // Reads the encryption record of the file at `path`: 0; the open or read
  // error; 806 when the file is not an encrypted database file.  The same
  // file read successfully last time is not read again.
  Error ReadFile(const UniversalPath* path);
  // The record's type after a successful ReadFile; kHBEncryptionUnknown
  // when it fails.
  int8_t GetEncryptionType(const UniversalPath* path);
  // ReadFile, then the field; ReadFile's error is returned.
  Error GetSalt(const UniversalPath* path, UUniqueID& salt);
  Error GetHint(const UniversalPath* path, unistring& hint);
  Error GetSharedID(const UniversalPath* path, unistring& sharedID);

  const EncryptionInfoRec& GetRecord() const { return mRecord; }
  // How many times the file was actually read (for tests of the reuse).
  int32_t GetDiskReads() const { return mDiskReads; }

 private:
  EncryptionInfoRec mRecord;
  UniversalPath mPath;
  bool mValid = false;
  int32_t mDiskReads = 0;
};

}  // namespace Velmar

// Velmar::KeyValueStore: a small file-backed map from text keys to values
// kept enciphered on disk.
//
// Keys are stored lowercased (hosts, account names); values are sealed one
// by one with AES-256-GCM under a key that the store's key provider derives
// at run time from the base password, the user number and the key use,
// mixed with a random device secret that the platform keychain keeps (made
// on first use).  A copy of the file alone therefore reveals no value, and
// a changed value fails to open instead of reading as something else.
//
// The file is private to the user (mode 0600) and rewritten whole through
// a temporary file and a rename, so a reader never sees half a file.
// Reload re-reads it; an unreadable or damaged file is deleted and the map
// starts empty, as is the map when the file does not exist.
//
// Without its key (the keychain failed) the store answers false or empty
// to everything and leaves the file alone.
//
// Thread-safety: every member may be called from any thread; the map has
// its own lock.  Processes that share the file see each other's changes
// after Reload; the last writer wins.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Velmar {

class KeyValueStore {
 public:
  // Reads the file at `path` (a native POSIX path) at once.
  KeyValueStore(std::string path, const std::string& basePassword, uint32_t userNumber,
                int32_t keyUse);
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // Re-reads the file; false when it was damaged (and is now deleted) or
  // the store has no key.
  bool Reload();
  // Stores `value` under the lowercased key; false when it could not be
  // written (the map is then unchanged).
  bool SetValue(const std::string& key, const std::string& value);
  // The deciphered value of the lowercased key.
  bool GetValue(const std::string& key, std::string& value);
  // Removes the key (lowercased first unless `keyIsLowercase`); false when
  // it was not there or the file could not be written.
  bool DeleteKey(const std::string& key, bool keyIsLowercase = false);
  bool DeleteAll();
  // Every entry, deciphered.
  std::map<std::string, std::string> GetDecryptedKeyMap();

  const std::string& GetPath() const { return mPath; }

 private:
  bool LoadLocked();
  bool SaveLocked(const std::map<std::string, std::string>& sealed);
  bool Seal(const std::string& key, const std::string& value, std::string& sealed) const;
  bool Open(const std::string& key, const std::string& sealed, std::string& value) const;

  const std::string mPath;
  unsigned char mKey[32] = {};
  bool mHasKey = false;
  std::mutex mMutex;
  // Lowercased key -> sealed value (nonce, cipher text, tag).
  std::map<std::string, std::string> mSealed;
};

}  // namespace Velmar

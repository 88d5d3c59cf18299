// Velmar::DBSafeDeleteMgr: the key ranges of a file user's temporary file
// that are in use and must not be purged.
//
// Keys are counted: adding a key stores it and every prefix of it (by whole
// sub-keys), a prefix counting the stored keys directly below it plus its
// own uses; removing undoes that, dropping entries whose count reaches 0.
// A caller may also ask for the reentrant lock of the key's top-level range,
// which serialises work on that range.  Keys that cannot be held (empty, a
// first sub-key of length 0, more than 30 bytes) are ignored.
//
// Thread-safety: every operation takes the manager's mutex; the locks it
// hands out live as long as their range is stored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Velmar/Support/Core/Mutex.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBSafeDeleteMgr {
 public:
  static constexpr uint32_t kMaxNominalKeyLength = 30;

  DBSafeDeleteMgr() = default;
  ~DBSafeDeleteMgr();
  DBSafeDeleteMgr(const DBSafeDeleteMgr&) = delete;
  DBSafeDeleteMgr& operator=(const DBSafeDeleteMgr&) = delete;

  // Stores the key (and its prefixes); with `wantLock`, the lock of its
  // top-level range, else null.  Null too for an ignored key.
  ReentrantMutex* Add(const HBAbstractKey& key, bool wantLock);
  void Remove(const HBAbstractKey& key);
  // Whether exactly this key is stored.
  bool Exist(const HBAbstractKey& key) const;
  // The count of a stored key; 0 when not stored.
  uint32_t GetCount(const HBAbstractKey& key) const;

 private:
  struct Node {
    uint32_t count = 0;
    std::unique_ptr<ReentrantMutex> ownLock;
    bool usesBuiltIn = false;
  };
  static bool Holdable(const HBAbstractKey& key);

  std::map<HBKey<31>, Node> mNodes;
  mutable Mutex mMutex;
  ReentrantMutex mBuiltInLock;
  bool mBuiltInHandedOut = false;
};

}  // namespace Velmar

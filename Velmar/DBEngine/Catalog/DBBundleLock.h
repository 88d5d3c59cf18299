// Velmar::DBBundleLock: what an open catalog or member holds while it is
// edited: a database lock on its key path (none for a fake lock) and a
// private working area, a temporary hierarchy in the file user's temporary
// file.
//
// The lock itself is taken through DBCatalogLockTable, the least lock
// manager the catalogs need until the engine's lock manager takes its place:
// lock types 6 (shared read), 9 (open for editing), 10 (exclusive), 11 and
// 12, conflict 8003, upgrades and the unlock kinds 0 (nothing changed) and
// 2 (the node changed).  Locks conflict when one path contains the other
// and their types do not mix (two editors, or anyone beside an exclusive
// lock); a file user's own locks never conflict with each other.
//
// A bundle lock is shared (std::shared_ptr) between a catalog and the
// members opened through it; the last owner's release unlocks what is
// still held and removes the working area.
//
// Thread-safety: the lock table is guarded by its own mutex; one bundle
// lock object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFileUser;
class HBFile;

class DBBundleLock {
 public:
  // Lock types used by the catalogs.
  enum : uint32_t { kSharedRead = 6, kOpenForEdit = 9, kExclusive = 10 };
  // Unlock kinds.
  enum : uint32_t { kUnlockNoChange = 0, kUnlockChanged = 2 };

  ~DBBundleLock();
  DBBundleLock(const DBBundleLock&) = delete;
  DBBundleLock& operator=(const DBBundleLock&) = delete;

  // Takes a database lock of `type` on `path` of the file user's database
  // file and makes the working area.  100 when the file user has no
  // temporary file to work in; 8003 when another holder conflicts.
  // `stamp` (may be null) receives no stamp from this lock table: it is
  // left empty, and callers then compare with the stored counts.
  static Error CreateLock(std::shared_ptr<DBBundleLock>& out, DBFileUser* fileUser,
                          const HBAbstractKey& path, uint32_t type, uint32_t wait,
                          HBAbstractKey* stamp);
  // A working area without a database lock.
  static std::shared_ptr<DBBundleLock> CreateFakeLock(DBFileUser* fileUser);

  bool HasDatabaseLock() const { return mLocked; }
  uint32_t GetLockType() const { return mType; }
  // The key the database lock was taken on.
  const HBAbstractKey& GetLockKey() const { return mPath; }
  // The root of the private working area (an unusable position when the
  // file user has no temporary file).
  HBPosition& GetTempPosition() { return mArea; }

  // Changes the held database lock's type; 8003 on a conflict.  No error
  // without a database lock.
  Error Upgrade(uint32_t type);
  // Releases the database lock with an unlock kind; no error without one.
  Error Unlock(uint32_t kind);

 private:
  explicit DBBundleLock(DBFileUser* fileUser);

  DBFileUser* mFileUser;
  HBTempPosition mArea;
  HBKey<255> mPath;
  uint32_t mType = 0;
  bool mLocked = false;
};

// The process's table of catalog database locks (see DBBundleLock).
class DBCatalogLockTable {
 public:
  // Times a path's holders were told that the node changed (unlock kind 2).
  static uint64_t GetChangeCount(const void* file, const HBAbstractKey& path);
  // Whether any database lock is held (tests check that nothing leaks).
  static uint32_t CountHeld();
};

}  // namespace Velmar

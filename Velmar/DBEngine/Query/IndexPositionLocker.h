// Velmar::IndexPosition and Velmar::IndexPositionLocker: the field indexes a
// join or lookup reads, locked while it reads them.
//
// A join projection or lookup walks the value indexes of the target
// table's match fields.  The locker collects one IndexPosition per join
// predicate (null where a predicate uses no index), then LockAll takes lock
// type 6 on the table's index path (one field's index when only one is
// used, all indexes of the table otherwise) and places every position on
// its index.  The lock is held until UnlockAll or destruction, so the
// positions stay valid while the join reads them.
//
// Usage:
//   IndexPositionLocker locker(user, table);
//   Error err = DBQueryProgram::SetupPositionLocks(locker, predicates);
//   ... read locker.GetPosition(i) ...
//   locker.UnlockAll();
//
// Thread-safety: a locker and its positions belong to the thread that made
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFileUser;

// A position on one field's index of one kind, with the field key and the
// error of its setup (401 when the index cannot be positioned).
class IndexPosition : public HBPosition {
 public:
  IndexPosition(const HBAbstractKey& fieldKey, uint8_t indexKind);
  // Places the position on the index of the field in the table: 0, or 401
  // when the table has no such index.
  Error Setup(const DBFileUser& user, const HBAbstractKey& table);

  const HBAbstractKey& GetFieldKey() const { return mFieldKey; }
  uint8_t GetIndexKind() const { return mIndexKind; }
  Error GetError() const { return mError; }

 private:
  HBSerialKey<5> mFieldKey;
  uint8_t mIndexKind = 0;
  Error mError;
};

class IndexPositionLocker {
 public:
  // The lock user acts for the thread's impersonated guest when the thread
  // has one, else for the file user, with a new transaction id.
  IndexPositionLocker(DBFileUser& user, const HBAbstractKey& table);
  // Unlocks and deletes the positions.
  ~IndexPositionLocker();
  IndexPositionLocker(const IndexPositionLocker&) = delete;
  IndexPositionLocker& operator=(const IndexPositionLocker&) = delete;

  // Takes ownership of `position`; null stands for a predicate without an
  // index.
  void AddPosition(IndexPosition* position);
  // Locks the index path (type 6, waiting without limit) when any position
  // is set, then sets up every position in order: the first error.
  Error LockAll();
  void UnlockAll();

  size_t GetPositionCount() const { return mPositions.size(); }
  // Null for a predicate without an index.
  IndexPosition* GetPosition(size_t i) const { return i < mPositions.size() ? mPositions[i] : nullptr; }
  bool IsLocked() const { return mLocked; }
  DBFileUser& GetFileUser() const { return mFileUser; }
  const HBAbstractKey& GetTableKey() const { return mTableKey; }
  const DBLockUser& GetLockUser() const { return mLockUser; }

 private:
  DBLockUser mLockUser;
  DBFileUser& mFileUser;
  HBSerialKey<5> mTableKey;
  std::vector<IndexPosition*> mPositions;
  DBLockPath mPath;
  uint32_t mCount = 0;
  size_t mLastIndex = 0;
  bool mLocked = false;
};

}  // namespace Velmar

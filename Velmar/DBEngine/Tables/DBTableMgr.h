// Velmar::DBTableMgr: a session's directory of table proxies, one proxy
// per (file user, base table), reached also through occurrence keys.
//
// 512 buckets chosen by (file id * serial value of the key) & 0x1FF, with
// new entries at the head.  An entry under a table's own key is the
// proxy's base entry; an entry under an occurrence key points to the proxy
// of the occurrence's base table.  The directory owns neither file users
// nor proxies: proxies belong to their file users.
//
// The directory also holds the session's recursive notification mutex,
// held by whoever processes change notifications and by a file user while
// it shuts its proxies down.
//
// Thread-safety: the directory mutex is not recursive and is held only
// for bucket operations, never across the creation of a proxy's
// occurrence lookup.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/Mutex.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBTableProxy;

class DBTableMgr {
 public:
  static constexpr uint32_t kBucketCount = 512;

  DBTableMgr();
  ~DBTableMgr();
  DBTableMgr(const DBTableMgr&) = delete;
  DBTableMgr& operator=(const DBTableMgr&) = delete;

  // File id * serial value (before masking).
  static uint32_t Hash(const DBFileUser* fileUser, const HBAbstractKey& key);
  // REQUIRES: the directory mutex is held.
  DBTableProxy* Find(const DBFileUser* fileUser, const HBAbstractKey& key) const;
  // Find under the directory mutex, which stays held when `keepLocked` and
  // a proxy was found (the caller releases it with ReleaseDirectory).
  DBTableProxy* FindProxy(const DBFileUser* fileUser, const HBAbstractKey& key, bool keepLocked);
  void ReleaseDirectory() { mMutex.Release(); }
  // The proxy of a table or occurrence, made when missing; a table missing
  // from the catalog gets the file user's proxy of KUnknown.
  DBTableProxy* GetProxy(DBFileUser* fileUser, const HBAbstractKey& key);
  // REQUIRES: the directory mutex is held.
  void Add(DBFileUser* fileUser, const HBAbstractKey& key, DBTableProxy* proxy);
  // Removes every entry pointing to the proxy; true when any was.
  bool Remove(DBTableProxy* proxy);
  // Removes the entries of a file user: all of them, or its occurrence
  // entries and those of tables gone from its table catalog.
  void ClearProxies(const DBFileUser* fileUser, bool all);

  ReentrantMutex& GetNotificationMutex() { return mNotificationMutex; }
  bool IsNothingPending() const { return mNothingPending.load(); }
  void ClearNothingPending() { mNothingPending.store(false); }
  // The flag itself, cleared by every notification added to a proxy of
  // the session.
  std::atomic<bool>* GetNothingPendingFlag() { return &mNothingPending; }

  // The next base entry after (file user, start key) whose proxy has
  // pending notifications, bucket by bucket without wrapping; KBegin
  // starts at bucket 0.  When the start entry is no longer in its bucket
  // the bucket is scanned again from its head.  Null when none.
  DBTableProxy* FindNextWithNotifictions(const DBFileUser* fileUser, const HBAbstractKey& start);
  // Processes the pending notifications of every table of the session.
  // True at once when nothing was pending.  False when another thread
  // holds the notification mutex or, unless this process hosts files, when
  // kTimeBudgetMillis ran out; in both cases the nothing-pending flag is
  // cleared again so the next call resumes.
  bool ProcessNotifications();
  static constexpr uint32_t kTimeBudgetMillis = 1000;

 private:
  struct TableEntry {
    DBFileUser* mFileUser;
    HBSerialKey<5> mKey;
    DBTableProxy* mProxy;
    TableEntry* mNext;
  };

  mutable Mutex mMutex;
  TableEntry* mBuckets[kBucketCount] = {};
  ReentrantMutex mNotificationMutex;
  std::atomic<bool> mNothingPending{true};
};

}  // namespace Velmar

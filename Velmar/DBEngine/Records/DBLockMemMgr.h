// Lock memory and per-user lock lists.
//
// Velmar::DBLockMemMgr recycles lock records, buckets, nodes and tables
// through bounded free lists (by default 500 records and 375 of each other
// kind; a list keeps at most its limit plus one), so that frequent lock and
// unlock do not allocate.
//
// Velmar::DBLocksPerUserTable lists every lock record under the session
// that holds it (one Velmar::DBLocksPerUser per session, in 200 buckets), so
// that all locks of a session, of one lock id or of one file can be dropped
// at once (KillAllLocks).  A kill marks the records it collects with its
// thread, so that a concurrent release by another thread leaves the list
// alone, and it calls into the lock table without holding any per-user
// lock: the order is always lock-table mutexes first, then per-user locks.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/SharingLock.h"

namespace Velmar {

class DBInternalLock;
class DBLockBucket;
class DBLockInfo;
class DBLockMgr;
class DBLockTable;
class Thread;

class DBLockMemMgr {
 public:
  DBLockMemMgr();
  ~DBLockMemMgr();
  DBLockMemMgr(const DBLockMemMgr&) = delete;
  DBLockMemMgr& operator=(const DBLockMemMgr&) = delete;

  DBInternalLock* NewInternalLock();
  DBLockBucket* NewBucket();
  DBLockInfo* NewLockInfo();
  DBLockTable* NewLockTable(DBLockMgr* mgr);
  void FreeInternalLock(DBInternalLock* record);
  // Each releases the object's mutex (held by the caller) first.
  void FreeBucket(DBLockBucket* bucket);
  void FreeLockInfo(DBLockInfo* node);
  void FreeLockTable(DBLockTable* table);

  void SetLockCacheSize(uint32_t n);
  void ShowStats() {}

  struct Counts {
    uint32_t records, buckets, nodes, tables;
  };
  Counts GetFreeCounts();
  // Objects handed out and not yet given back (records, buckets, nodes,
  // tables): what a checker expects to be 0 once every lock is gone.
  Counts GetLiveCounts();

 private:
  Mutex mMutex;
  uint32_t mFreeRecordCount = 0, mFreeBucketCount = 0, mFreeNodeCount = 0, mFreeTableCount = 0;
  DBInternalLock* mFreeRecords = nullptr;
  DBLockBucket* mFreeBuckets = nullptr;
  DBLockInfo* mFreeNodes = nullptr;
  DBLockTable* mFreeTables = nullptr;
  uint32_t mCacheSize = 250;
  uint32_t mRecordLimit = 500;
  uint32_t mBucketLimit = 375;
  uint32_t mNodeLimit = 375;
  uint32_t mTableLimit = 375;
  std::atomic<int64_t> mLiveRecords{0}, mLiveBuckets{0}, mLiveNodes{0}, mLiveTables{0};
};

class DBLocksPerUser {
 public:
  explicit DBLocksPerUser(const DBLockUser& user) : mUser(user) {}
  bool IsNotInUse();
  void AddLock(DBInternalLock* record);
  // False when the record is not listed (*notListed set) or is being
  // dropped by another thread's kill.
  bool RemoveLock(DBInternalLock* record, Thread* thread, bool* notListed = nullptr);
  void KillAllLocks(DBLockMgr* mgr, const DBLockUser& user, int32_t fileId, bool allLockIds);
  uint32_t CountLocks();

  DBLockUser mUser;
  Mutex mMutex;
  std::vector<DBInternalLock*> mRecords;
  bool mKill = false;
};

class DBLocksPerUserTable {
 public:
  static constexpr uint32_t kBucketCount = 200;

  explicit DBLocksPerUserTable(DBLockMgr* mgr) : mMgr(mgr) {}
  ~DBLocksPerUserTable();
  DBLocksPerUserTable(const DBLocksPerUserTable&) = delete;
  DBLocksPerUserTable& operator=(const DBLocksPerUserTable&) = delete;

  static uint32_t BucketOf(const DBLockUser& user);
  void AddUser(const DBLockUser& user);
  DBLocksPerUser* Find(uint32_t bucket, const DBLockUser& user);
  void RemoveUser(const DBLockUser& user);
  void AddLock(DBInternalLock* record);
  bool RemoveLock(DBInternalLock* record, Thread* thread, bool* notListed = nullptr);
  void KillAllLocks(const DBLockUser& user, int32_t fileId, bool allLockIds);
  void KillAllLocks();
  // Entries and records listed (for checkers).
  uint32_t CountEntries();
  uint32_t CountRecords();

 private:
  DBLockMgr* mMgr;
  SharingLock mLock;
  std::vector<DBLocksPerUser*> mBuckets[kBucketCount];
};

}  // namespace Velmar

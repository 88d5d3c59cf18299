// The lock tree: Velmar::DBLockTable (32 buckets of nodes of one depth),
// Velmar::DBLockBucket (nodes ordered by lookup key), Velmar::DBLockInfo
// (one node) and Velmar::DBInternalLock (one user's lock of one type on one
// node).
//
// A lock on a path of depth D places one record on each node from the file
// node down to depth D: the parent type of the requested type above, the
// type itself on the last node.  A record is granted when its type is
// compatible with the other users' group type and no earlier incompatible
// waiter stands in its way (an upgrade goes ahead of waiters that must wait
// for the upgrading user anyway); otherwise it waits, or is refused at once
// when the group type is a no-wait type.  Releasing a record re-examines
// the node's waiters.
//
// Locking rules: mutexes are taken downward and hand over hand (table,
// bucket, node, child table, ...).  A table operation is entered with the
// table's mutex held and releases it; a node operation is entered with the
// node's mutex held and releases it, also on failure.  Nobody waits while
// holding a lock-table mutex.
//
// Lifetime: a node outlives its records (each live record is counted in
// its node, and a node with records is never freed), so a waiter may keep
// its record's node pointer.  Nodes without records and children are freed
// by unlock or garbage collection; child tables and buckets only by
// garbage collection, which runs on one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>

#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class DBLockBlock;
class DBLockBucket;
class DBLockInfo;
class DBLockMgr;
class Thread;

class DBInternalLock {
 public:
  DBInternalLock() = default;
  DBInternalLock(const DBInternalLock&) = delete;
  DBInternalLock& operator=(const DBInternalLock&) = delete;

  // Grants (or lists for notification) against the other users' group
  // type; otherwise queues it or marks it rejected.  Node mutex held.
  bool TryLock(int32_t otherGroup);
  bool CanGrant(int32_t otherGroup, bool& deadlock);
  uint32_t IncRefCount();
  void Clear();
  // REQUIRES: the record's mutex held.
  DBLockBlock* GetBlocked() const { return mBlocked; }
  // Whether waiters are blocked on the record (takes the record's mutex).
  bool IsBlocked() {
    MutexHolder<Mutex> hold(mMutex);
    return mBlocked != nullptr;
  }
  void AddBlocker(DBLockBlock* block);
  void RemoveBlocker(DBLockBlock* block);
  void WakeUpBlockedWaiters(bool reject);
  // Waits on `block` until granted, refused, cancelled or timed out.
  Error WaitForLock(DBLockBlock* block, int64_t start, uint32_t timeout);
  // `accounted` (may be null) is set when this waiter's granted reference
  // has been counted on the node.
  Error HandleLockMesg(uint32_t message, bool& keepWaiting, bool* accounted = nullptr);
  bool RetryLock(bool* accounted = nullptr);
  // A waiter's reference of a granted record joins the node's count (the
  // first waiter's was counted by the grant).  Node mutex held.
  void AccountGrantedWaiter();
  // Node mutex held.
  bool InternalRetryLock(bool& changed);
  bool IsSelfDeadlock(const DBLockUser& user) const {
    return user.GetSessionID() == mUser.GetSessionID() &&
           user.GetConnection() == mUser.GetConnection() && user.GetLockID() != mUser.GetLockID();
  }
  // Node mutex held.
  void GetAllConflicts(DBLockError& error) const;
  void DumpLock(std::ostream& out) const;

  uint8_t GetStatus() const { return mStatus.load(); }
  void SetStatus(uint8_t s) { mStatus.store(s); }
  int32_t GetType() const { return mType; }

  DBLockUser mUser;
  DBInternalLock* mNext = nullptr;
  DBLockInfo* mNode = nullptr;
  DBLockPath mPath;
  int32_t mDepth = 0;
  Mutex mMutex;  // reference count and blocked list
  DBLockBlock* mBlocked = nullptr;
  int32_t mType = 0;
  std::atomic<uint8_t> mStatus{kDBLockInvalid};
  int32_t mUpgradeFrom = 0;
  uint32_t mRefCount = 0;
  DBMesgAddr mNotifyAddress;
  uint32_t mNotifyCode = 0xFFFFFFFFu;
  uint32_t mLocalFileId = 0;
  bool mGrantPending = true;
  std::atomic<Thread*> mKillerThread{nullptr};
  // Releases refused while another thread's kill held the record; the
  // kill performs them when it lets the record go (node mutex).
  uint32_t mDeferredReleases = 0;
};

class DBLockTable {
 public:
  static constexpr uint32_t kBucketCount = 32;

  DBLockTable(DBLockMgr* mgr, uint32_t bucketCount = kBucketCount);
  ~DBLockTable();
  DBLockTable(const DBLockTable&) = delete;
  DBLockTable& operator=(const DBLockTable&) = delete;

  LongWaitMutex& GetMutex() { return mMutex; }
  int32_t GetDepth() const { return mDepth; }
  void SetDepth(int32_t d) { mDepth = d; }
  DBLockMgr* GetLockMgr() const { return mMgr; }
  void SetLockMgr(DBLockMgr* mgr) { mMgr = mgr; }
  uint32_t BucketsInUse() const { return mBucketsInUse.load(); }

  // All entered with the table mutex held; they release it.
  Error Lock(DBInternalLock*& out, int32_t type, const DBLockUser& user, const DBLockPath& path,
             const DBLockArgs* args, int64_t start, uint32_t timeout, int32_t upgradeFrom,
             bool blocking, uint64_t waiterId);
  Error Unlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
               const DBLockArgs* args);
  void Notify(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
              const DBMesgAddr& sender);
  void NotifyOfConflict(const DBLockUser& user, const DBLockPath& path, int32_t type,
                        uint32_t code, const DBNotifyPkg& pkg);
  DBInternalLock* FindLock(const DBLockUser& user, const DBLockPath& path, int32_t type);
  int32_t HasLock(const DBLockPath& path);
  void DumpLockTable(std::ostream& out);
  // Entered without the table mutex.
  void GarbageCollect();

  // The path's bucket at this depth, mutex held (null when missing and not
  // created).  Leaves the table mutex to the caller.
  DBLockBucket* GrabLockBucket(const DBLockPath& path, bool create);
  // The path's node, mutex held, or null; releases the table mutex.
  DBLockInfo* GrabLockInfo(const DBLockPath& path);

  // Walks every node (for checkers): fn(node) with the node's mutex held.
  void ForEachNode(const std::function<void(DBLockInfo&)>& fn);

  DBLockTable* mNext = nullptr;  // free list

 private:
  friend class DBLockMemMgr;
  LongWaitMutex mMutex;
  DBLockMgr* mMgr;
  std::atomic<uint32_t> mBucketsInUse{0};
  uint32_t mBucketCount;
  int32_t mDepth = 1;
  std::atomic<DBLockBucket*>* mBuckets;
};

class DBLockBucket {
 public:
  DBLockBucket() = default;
  ~DBLockBucket();
  DBLockBucket(const DBLockBucket&) = delete;
  DBLockBucket& operator=(const DBLockBucket&) = delete;

  ReentrantMutex& GetMutex() { return mMutex; }
  void Add(DBLockInfo* node);
  DBLockInfo* Remove(DBLockInfo* node);
  DBLockInfo* Find(int32_t lockFileId, const HBAbstractKey& key);
  bool IsEmpty();
  void GarbageCollect(DBLockMgr* mgr);
  void DumpAllLocks(std::ostream& out);
  void ForEachNode(const std::function<void(DBLockInfo&)>& fn);

  int32_t mDepth = 0;
  DBLockBucket* mFreeNext = nullptr;

 private:
  ReentrantMutex mMutex;
  // Keyed by the lookup key's bytes; any total order serves.
  std::map<std::string, DBLockInfo*> mNodes;
};

class DBLockInfo {
 public:
  DBLockInfo() = default;
  ~DBLockInfo();
  DBLockInfo(const DBLockInfo&) = delete;
  DBLockInfo& operator=(const DBLockInfo&) = delete;

  LongWaitMutex& GetMutex() { return mMutex; }

  // Node operations: entered with the node mutex held; they release it.
  Error Lock(DBInternalLock*& out, int32_t type, const DBLockUser& user, const DBLockPath& path,
             const DBLockArgs* args, int64_t start, uint32_t timeout, int32_t upgradeFrom,
             bool blocking, uint64_t waiterId);
  Error LockLevel(DBInternalLock*& out, int32_t type, const DBLockUser& user,
                  const DBLockPath& path, const DBLockArgs* args, int64_t start, uint32_t timeout,
                  int32_t upgradeFrom, bool blocking, uint64_t waiterId);
  // Entered without the node mutex.
  Error LockChildren(DBInternalLock*& out, int32_t type, const DBLockUser& user,
                     const DBLockPath& path, const DBLockArgs* args, int64_t start,
                     uint32_t timeout, int32_t upgradeFrom);
  Error Unlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
               const DBLockArgs* args);
  Error UnlockLevel(const DBLockUser& user, const DBLockPath& path, int32_t type, uint32_t code,
                    const DBMesgAddr& sender);
  // Releases one reference of `record`; node mutex held and kept.  True
  // when the caller may give the record back (its count reached 0 there).
  bool Unlock(DBInternalLock* record);
  void Notify(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
              const DBMesgAddr& sender);
  void NotifyOfConflict(const DBLockUser& user, const DBLockPath& path, int32_t type,
                        uint32_t code, const DBNotifyPkg& pkg);
  DBInternalLock* FindLock(const DBLockUser& user, const DBLockPath& path, int32_t type);
  int32_t HasLock(const DBLockPath& path);

  // Node mutex held and kept.
  void NotifyLevel(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
                   const DBMesgAddr& sender);
  void NotifyLevelOfConflict(const DBLockUser& user, const DBLockPath& path, int32_t type,
                             uint32_t code, const DBNotifyPkg& pkg);
  int32_t SessionGrpType(const DBLockUser& user) const;
  void TryWaitingLocks();
  void GrantWaitingLock(DBInternalLock* record);
  void CancelWaitingLock(DBInternalLock* record, bool reject);
  // Bucket mutex held; it may be released (see DBLockTable.cpp).
  bool GarbageCollect(DBLockBucket* bucket);
  void DumpAllLocks(std::ostream& out);
  void UpdateLookupKey();

  void AddToGrantList(DBInternalLock* r);
  void AddToNotifyList(DBInternalLock* r);
  void AddToWaitListTail(DBInternalLock* r);
  void AddUpgradeToWaitList(DBInternalLock* r);
  DBInternalLock* RemoveFromWaitList(DBInternalLock* r);
  DBInternalLock* RemoveFromGrantList(DBInternalLock* r);
  DBInternalLock* RemoveFromNotifyList(DBInternalLock* r);

  // No records and no child table.
  bool IsEmpty() const;
  int32_t GetGroupType() const { return mGroupType; }
  uint32_t GetCount(int32_t type) const { return mCounts[type]; }
  DBInternalLock* GetGranted() const { return mGrantHead.load(); }
  DBInternalLock* GetWaiting() const { return mWaitHead; }
  DBInternalLock* GetNotifying() const { return mNotifyHead.load(); }
  int32_t GetDepth() const { return mDepth; }
  const DBLockPath& GetPath() const { return mPath; }
  DBLockTable* GetChildTable() const { return mChildTable.load(); }

  LongWaitMutex mMutex;
  std::string mLookupKey;
  DBLockInfo* mNext = nullptr;  // free list
  DBLockPath mPath;
  DBLockMgr* mMgr = nullptr;
  DBInternalLock* mWaitHead = nullptr;
  DBInternalLock* mWaitTail = nullptr;
  std::atomic<DBInternalLock*> mGrantHead{nullptr};
  std::atomic<DBInternalLock*> mNotifyHead{nullptr};
  int32_t mDepth = 1;
  int32_t mGroupType = 0;
  std::atomic<DBLockTable*> mChildTable{nullptr};
  uint32_t mCounts[kDBLockTypeCount] = {};
  // Live records of this node, whatever their status.
  std::atomic<uint32_t> mRecordCount{0};
};

}  // namespace Velmar

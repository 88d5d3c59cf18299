#include "Velmar/DBEngine/Records/DBLockMemMgr.h"

#include <algorithm>
#include <new>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBLockTable.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

void DBLockMemMgrLog(const std::string& text) {
  if (!gDebugger.IsPrintable(2)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

// Keeps `obj` on the free list when the list is not above its limit.
template <typename T, typename Link>
bool DBLockMemMgrKeep(T* obj, T*& head, uint32_t& count, uint32_t limit, Link link) {
  if (limit != 0xFFFFFFFFu && count > limit) return false;
  link(obj) = head;
  head = obj;
  ++count;
  return true;
}

// Under ThreadSanitizer a recycled object gets a fresh mutex: the checker
// knows a mutex by its address, and an object reused at another depth of
// the tree would otherwise join two roles into one lock-order graph node.
template <typename M>
void DBLockMemMgrRenewMutex(M& mutex) {
#if defined(__SANITIZE_THREAD__)
  mutex.~M();
  new (&mutex) M();
#else
  (void)mutex;
#endif
}

}  // namespace

// ----- DBLockMemMgr -----

DBLockMemMgr::DBLockMemMgr() = default;

DBLockMemMgr::~DBLockMemMgr() {
  while (DBInternalLock* r = mFreeRecords) {
    mFreeRecords = r->mNext;
    delete r;
  }
  while (DBLockBucket* b = mFreeBuckets) {
    mFreeBuckets = b->mFreeNext;
    delete b;
  }
  while (DBLockInfo* n = mFreeNodes) {
    mFreeNodes = n->mNext;
    delete n;
  }
  while (DBLockTable* t = mFreeTables) {
    mFreeTables = t->mNext;
    delete t;
  }
}

DBInternalLock* DBLockMemMgr::NewInternalLock() {
  DBInternalLock* r = nullptr;
  {
    MutexHolder<Mutex> hold(mMutex);
    if ((r = mFreeRecords) != nullptr) {
      mFreeRecords = r->mNext;
      --mFreeRecordCount;
    }
  }
  if (r == nullptr) r = new DBInternalLock;
  r->mNext = nullptr;
  r->mGrantPending = true;
  r->mKillerThread.store(nullptr);
  mLiveRecords.fetch_add(1);
  return r;
}

DBLockBucket* DBLockMemMgr::NewBucket() {
  DBLockBucket* b = nullptr;
  {
    MutexHolder<Mutex> hold(mMutex);
    if ((b = mFreeBuckets) != nullptr) {
      mFreeBuckets = b->mFreeNext;
      --mFreeBucketCount;
    }
  }
  if (b == nullptr)
    b = new DBLockBucket;
  else
    DBLockMemMgrRenewMutex(b->GetMutex());
  b->mFreeNext = nullptr;
  b->mDepth = 0;
  mLiveBuckets.fetch_add(1);
  return b;
}

DBLockInfo* DBLockMemMgr::NewLockInfo() {
  DBLockInfo* n = nullptr;
  {
    MutexHolder<Mutex> hold(mMutex);
    if ((n = mFreeNodes) != nullptr) {
      mFreeNodes = n->mNext;
      --mFreeNodeCount;
    }
  }
  if (n == nullptr)
    n = new DBLockInfo;
  else
    DBLockMemMgrRenewMutex(n->mMutex);
  n->mNext = nullptr;
  n->mDepth = 1;
  n->mGroupType = 0;
  std::fill(std::begin(n->mCounts), std::end(n->mCounts), 0u);
  n->mWaitHead = n->mWaitTail = nullptr;
  n->mGrantHead.store(nullptr);
  n->mNotifyHead.store(nullptr);
  n->mChildTable.store(nullptr);
  n->mRecordCount.store(0);
  n->mLookupKey.clear();
  mLiveNodes.fetch_add(1);
  return n;
}

DBLockTable* DBLockMemMgr::NewLockTable(DBLockMgr* mgr) {
  DBLockTable* t = nullptr;
  {
    MutexHolder<Mutex> hold(mMutex);
    if ((t = mFreeTables) != nullptr) {
      mFreeTables = t->mNext;
      --mFreeTableCount;
    }
  }
  if (t == nullptr)
    t = new DBLockTable(mgr, DBLockTable::kBucketCount);
  else
    DBLockMemMgrRenewMutex(t->GetMutex());
  t->mNext = nullptr;
  t->SetLockMgr(mgr);
  t->SetDepth(1);
  mLiveTables.fetch_add(1);
  return t;
}

void DBLockMemMgr::FreeInternalLock(DBInternalLock* r) {
  if (r == nullptr) return;
  if (r->mRefCount != 0) DBLockMemMgrLog("**LOCKERR: Non zero ref count ");
  DBLockInfo* node = r->mNode;
  r->Clear();
  mLiveRecords.fetch_sub(1);
  {
    MutexHolder<Mutex> hold(mMutex);
    if (!DBLockMemMgrKeep(r, mFreeRecords, mFreeRecordCount, mRecordLimit,
                          [](DBInternalLock* x) -> DBInternalLock*& { return x->mNext; }))
      delete r;
  }
  // Last touch of the node: once its count is 0 it may be freed.
  if (node) node->mRecordCount.fetch_sub(1);
}

void DBLockMemMgr::FreeBucket(DBLockBucket* b) {
  if (b == nullptr) return;
  b->GetMutex().Release();
  mLiveBuckets.fetch_sub(1);
  MutexHolder<Mutex> hold(mMutex);
  if (!DBLockMemMgrKeep(b, mFreeBuckets, mFreeBucketCount, mBucketLimit,
                        [](DBLockBucket* x) -> DBLockBucket*& { return x->mFreeNext; }))
    delete b;
}

void DBLockMemMgr::FreeLockInfo(DBLockInfo* n) {
  if (n == nullptr) return;
  n->mPath = nullptr;
  n->mMutex.Release();
  mLiveNodes.fetch_sub(1);
  MutexHolder<Mutex> hold(mMutex);
  if (!DBLockMemMgrKeep(n, mFreeNodes, mFreeNodeCount, mNodeLimit,
                        [](DBLockInfo* x) -> DBLockInfo*& { return x->mNext; }))
    delete n;
}

void DBLockMemMgr::FreeLockTable(DBLockTable* t) {
  if (t == nullptr) return;
  t->GetMutex().Release();
  mLiveTables.fetch_sub(1);
  MutexHolder<Mutex> hold(mMutex);
  if (!DBLockMemMgrKeep(t, mFreeTables, mFreeTableCount, mTableLimit,
                        [](DBLockTable* x) -> DBLockTable*& { return x->mNext; }))
    delete t;
}

void DBLockMemMgr::SetLockCacheSize(uint32_t n) {
  MutexHolder<Mutex> hold(mMutex);
  mCacheSize = n;
  mRecordLimit = int32_t(n) < 0 ? 0xFFFFFFFFu : n * 2;
  const uint64_t other = uint64_t(n) + n / 2;
  const uint32_t limit = other > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(other);
  mBucketLimit = mNodeLimit = mTableLimit = limit;
}

DBLockMemMgr::Counts DBLockMemMgr::GetFreeCounts() {
  MutexHolder<Mutex> hold(mMutex);
  return {mFreeRecordCount, mFreeBucketCount, mFreeNodeCount, mFreeTableCount};
}

DBLockMemMgr::Counts DBLockMemMgr::GetLiveCounts() {
  return {uint32_t(mLiveRecords.load()), uint32_t(mLiveBuckets.load()),
          uint32_t(mLiveNodes.load()), uint32_t(mLiveTables.load())};
}

// ----- DBLocksPerUser -----

bool DBLocksPerUser::IsNotInUse() {
  MutexHolder<Mutex> hold(mMutex);
  return mRecords.empty() && !mKill;
}

void DBLocksPerUser::AddLock(DBInternalLock* record) {
  MutexHolder<Mutex> hold(mMutex);
  mRecords.push_back(record);
}

bool DBLocksPerUser::RemoveLock(DBInternalLock* record, Thread* thread, bool* notListed) {
  if (thread == nullptr) thread = Thread::CurrentThread();
  MutexHolder<Mutex> hold(mMutex);
  auto it = std::find(mRecords.begin(), mRecords.end(), record);
  if (it == mRecords.end()) {
    if (notListed) *notListed = true;
    return false;
  }
  Thread* killer = record->mKillerThread.load();
  if (killer != nullptr && killer != thread) return false;
  record->mKillerThread.store(nullptr);
  mRecords.erase(it);
  return true;
}

uint32_t DBLocksPerUser::CountLocks() {
  MutexHolder<Mutex> hold(mMutex);
  return uint32_t(mRecords.size());
}

void DBLocksPerUser::KillAllLocks(DBLockMgr* mgr, const DBLockUser& user, int32_t fileId,
                                  bool allLockIds) {
  Thread* self = Thread::CurrentThread();
  std::vector<uint32_t> previousCounts;
  int32_t previousDepth = -1;
  for (;;) {
    std::vector<DBInternalLock*> collected;
    std::vector<uint8_t> statuses;
    int32_t depth = -1;
    {
      MutexHolder<Mutex> hold(mMutex);
      for (DBInternalLock* r : mRecords) {
        if (!allLockIds && !(r->mUser == user)) continue;
        if (fileId != 0 && (!r->mPath.Get() || r->mPath->GetLockFileID() != fileId)) continue;
        if (r->mDepth > depth) {
          depth = r->mDepth;
          collected.clear();
        } else if (r->mDepth < depth) {
          continue;
        }
        collected.push_back(r);
      }
      // Records the kill will release or whose wait it ends are marked, so
      // that no other thread frees them meanwhile; the others are only
      // taken off the list, and never touched after this section.
      statuses.clear();
      for (DBInternalLock* r : collected) {
        const uint8_t st = r->GetStatus();
        statuses.push_back(st);
        if (st == kDBLockGranted || st == kDBLockIsNotify || st == kDBLockWaiting)
          r->mKillerThread.store(self);
      }
    }
    if (collected.empty()) return;
    std::vector<uint32_t> counts;
    std::vector<DBInternalLock*> kept;
    for (size_t i = 0; i < collected.size(); ++i) {
      DBInternalLock* r = collected[i];
      const uint8_t st = statuses[i];
      if (st == kDBLockGranted || st == kDBLockIsNotify || st == kDBLockWaiting) {
        MutexHolder<Mutex> rh(r->mMutex);
        counts.push_back(r->mRefCount);
      } else {
        counts.push_back(0);
      }
      if (st == kDBLockGranted || st == kDBLockIsNotify) {
        kept.push_back(r);
        if (mgr)
          mgr->UnlockPartialPath(r);
        else
          DBLockMemMgrLog("cannot unlock: lock manager already been released.");
      } else if (st == kDBLockWaiting && mgr) {
        // The waiting thread (or continuation) owns this reference: end
        // its wait instead; it releases the record itself.
        mgr->CancelKilledWaiter(r);
      } else {
        RemoveLock(r, self);
      }
    }
    if (counts == previousCounts && depth == previousDepth) {
      // No progress: these records are given up (they stay in the table).
      for (DBInternalLock* r : kept) RemoveLock(r, self);
    }
    previousCounts = std::move(counts);
    previousDepth = depth;
  }
}

// ----- DBLocksPerUserTable -----

DBLocksPerUserTable::~DBLocksPerUserTable() {
  for (auto& bucket : mBuckets)
    for (DBLocksPerUser* e : bucket) delete e;
}

uint32_t DBLocksPerUserTable::BucketOf(const DBLockUser& user) {
  const uint32_t c =
      uint32_t(reinterpret_cast<uintptr_t>(user.GetConnection()) & 0xFFFFFFFFu) >> 3;
  return (user.GetSessionID() + c) % kBucketCount;
}

DBLocksPerUser* DBLocksPerUserTable::Find(uint32_t bucket, const DBLockUser& user) {
  for (DBLocksPerUser* e : mBuckets[bucket])
    if (e->mUser.IsSameSession(user)) return e;
  return nullptr;
}

void DBLocksPerUserTable::AddUser(const DBLockUser& user) {
  auto* entry = new DBLocksPerUser(user);
  const uint32_t b = BucketOf(user);
  SharingLockHolder hold(mLock, kSharingLockWriter);
  if (Find(b, user)) {
    delete entry;
    return;
  }
  mBuckets[b].push_back(entry);
}

void DBLocksPerUserTable::RemoveUser(const DBLockUser& user) {
  const uint32_t b = BucketOf(user);
  DBLocksPerUser* gone = nullptr;
  {
    SharingLockHolder hold(mLock, kSharingLockWriter);
    DBLocksPerUser* e = Find(b, user);
    if (e == nullptr) return;
    {
      MutexHolder<Mutex> eh(e->mMutex);
      e->mKill = false;
    }
    if (e->IsNotInUse()) {
      auto& v = mBuckets[b];
      v.erase(std::find(v.begin(), v.end(), e));
      gone = e;
    }
  }
  delete gone;
}

void DBLocksPerUserTable::AddLock(DBInternalLock* record) {
  const uint32_t b = BucketOf(record->mUser);
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    if (DBLocksPerUser* e = Find(b, record->mUser)) {
      e->AddLock(record);
      return;
    }
  }
  AddUser(record->mUser);
  SharingLockHolder hold(mLock, kSharingLockReader);
  if (DBLocksPerUser* e = Find(b, record->mUser)) e->AddLock(record);
}

bool DBLocksPerUserTable::RemoveLock(DBInternalLock* record, Thread* thread, bool* notListed) {
  const uint32_t b = BucketOf(record->mUser);
  bool removed;
  bool unused;
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    DBLocksPerUser* e = Find(b, record->mUser);
    if (e == nullptr) {
      if (notListed) *notListed = true;
      return false;
    }
    removed = e->RemoveLock(record, thread, notListed);
    unused = e->IsNotInUse();
  }
  if (unused) RemoveUser(record->mUser);
  return removed;
}

void DBLocksPerUserTable::KillAllLocks(const DBLockUser& user, int32_t fileId, bool allLockIds) {
  const uint32_t b = BucketOf(user);
  DBLocksPerUser* e;
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    e = Find(b, user);
    if (e == nullptr) return;
    MutexHolder<Mutex> eh(e->mMutex);
    e->mKill = true;
  }
  // The kill flag keeps the entry alive until RemoveUser below.
  e->KillAllLocks(mMgr, user, fileId, allLockIds);
  RemoveUser(user);
}

void DBLocksPerUserTable::KillAllLocks() {
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    for (;;) {
      DBLockUser user;
      {
        SharingLockHolder hold(mLock, kSharingLockReader);
        if (mBuckets[b].empty()) break;
        user = mBuckets[b].front()->mUser;
      }
      KillAllLocks(user, 0, true);
      // An entry whose records could not be released is dropped after its
      // pass without progress; make sure it cannot keep this loop going.
      SharingLockHolder hold(mLock, kSharingLockWriter);
      DBLocksPerUser* e = Find(b, user);
      if (e && !e->mKill) {
        auto& v = mBuckets[b];
        v.erase(std::find(v.begin(), v.end(), e));
        delete e;
      }
    }
  }
}

uint32_t DBLocksPerUserTable::CountEntries() {
  SharingLockHolder hold(mLock, kSharingLockReader);
  uint32_t n = 0;
  for (auto& v : mBuckets) n += uint32_t(v.size());
  return n;
}

uint32_t DBLocksPerUserTable::CountRecords() {
  SharingLockHolder hold(mLock, kSharingLockReader);
  uint32_t n = 0;
  for (auto& v : mBuckets)
    for (DBLocksPerUser* e : v) n += e->CountLocks();
  return n;
}

}  // namespace Velmar

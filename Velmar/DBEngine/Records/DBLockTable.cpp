// The lock tree.  See DBLockTable.h for the locking rules.
//
// Granting: a new record is granted when sLockCompat[type][others] holds
// (others: the conversion of the other users' granted types) and the
// node's first waiter F does not stand in its way: no waiter, F is this
// user's, F may join the new type, or this user already holds something F
// must wait for anyway.  An upgrade is queued ahead of every waiter that
// cannot be granted before the upgrading user lets go.
//
// Release of a reference: the record's type count falls; at the last
// reference the record leaves its list and, when a count reached 0, the
// group type is recomputed from the counts in type order.  Waiters are
// retried after every release that leaves any waiter queued: retrying only
// when a count reaches 0 would leave an upgrading user waiting for ever
// when another holder of its own type lets go.
#include "Velmar/DBEngine/Records/DBLockTable.h"

#include <chrono>
#include <functional>
#include <sstream>
#include <ostream>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockBlock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

void DBLockTableLog(unsigned category, const std::string& text) {
  if (!gDebugger.IsPrintable(category)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

std::string DBLockTablePathText(const DBLockPath& path) {
  if (!path.Get()) return "<no path>";
  unistring keyText;
  path->GetKey().InternalKeyToText(keyText);
  std::string out = std::to_string(path->GetLockFileID()) + ":";
  for (char16_t c : keyText) out.push_back(char(c));
  return out;
}

// The throttle of the deadlock diagnostics of TryLock.
Mutex gDBLockDeadlockLogMutex;
int64_t gDBLockDeadlockLogLast = 0;
uint32_t gDBLockDeadlockLogCounter = 0;

void DBLockTableLogDeadlock(const DBInternalLock& r, int32_t group) {
  if (!gDebugger.IsPrintable(2)) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  uint32_t count;
  {
    MutexHolder<Mutex> hold(gDBLockDeadlockLogMutex);
    if (!(now - gDBLockDeadlockLogLast > 4 || gDBLockDeadlockLogCounter + 2 >= 10000)) {
      gDBLockDeadlockLogCounter += 3;
      return;
    }
    count = gDBLockDeadlockLogCounter + 1;
    gDBLockDeadlockLogLast = now;
    gDBLockDeadlockLogCounter = 0;
  }
  std::ostringstream s;
  s << "**LOCKERR: TryLock deadlock detected on " << DBLockTablePathText(r.mPath)
    << ", noWaitGrpType " << LockTypeNames[group] << ", counts " << count;
  r.DumpLock(s);
  if (RCConnection* c = r.mUser.GetConnection())
    s << "  connId " << c->GetConnectionID() << " isConnected " << c->IsConnected();
  DBLockTableLog(2, s.str());
}

}  // namespace

// ----- DBInternalLock -----

uint32_t DBInternalLock::IncRefCount() {
  MutexHolder<Mutex> hold(mMutex);
  return ++mRefCount;
}

void DBInternalLock::Clear() {
  mPath = nullptr;
  mUser.SetConnection(nullptr);
  mUser = DBLockUser();
  mBlocked = nullptr;
  mStatus.store(kDBLockInvalid);
  mGrantPending = true;
  mKillerThread.store(nullptr);
  mUpgradeFrom = 0;
  mNotifyAddress.Set(0, nullptr);
  mNotifyCode = 0xFFFFFFFFu;
  mNode = nullptr;
  mNext = nullptr;
  mRefCount = 0;
  mDeferredReleases = 0;
  mType = 0;
  mDepth = 0;
  mLocalFileId = 0;
}

bool DBInternalLock::CanGrant(int32_t g, bool& deadlock) {
  deadlock = false;
  if (!(sLockCompat[mType][g] || (g == kDBLockRR && mUpgradeFrom != 0))) return false;
  if (g == kDBLockRR || g == kDBLockXR) {
    // These group types hide what they were folded from (X + RR is XR, and
    // RR absorbs everything below it): check the other users' records one
    // by one, so that neither a second RR nor an upgrade past RR is
    // granted beside a holder it excludes.
    for (DBInternalLock* r = mNode->mGrantHead.load(); r; r = r->mNext) {
      if (r == this || r->mUser == mUser) continue;
      if (sLockCompat[mType][r->mType]) continue;
      if (r->mType == kDBLockRR && mUpgradeFrom != 0) continue;
      return false;
    }
  }
  DBInternalLock* f = mNode->mWaitHead;
  if (f == nullptr || f == this || f->mUser == mUser || sLockCompat[f->mType][mType]) return true;
  bool mark = false;
  for (DBInternalLock* r = mNode->mGrantHead.load(); r; r = r->mNext) {
    if (sLockCompat[f->mType][r->mType]) continue;
    if (r == this || r->mUser == mUser) return true;
    if (IsSelfDeadlock(r->mUser)) mark = true;
  }
  deadlock = mark;
  return false;
}

bool DBInternalLock::TryLock(int32_t g) {
  DBLockInfo* node = mNode;
  if (mType == kDBLockIN || mType == kDBLockN) {
    SetStatus(kDBLockIsNotify);
    node->AddToNotifyList(this);
    ++node->mCounts[mType];
    return true;
  }
  bool deadlock = false;
  if (CanGrant(g, deadlock)) {
    SetStatus(kDBLockGranted);
    node->AddToGrantList(this);
    node->mGroupType = sLockConversion[mType][node->mGroupType];
    ++node->mCounts[mType];
    return true;
  }
  if (DBLockIsNoWait(g, mUpgradeFrom)) {
    SetStatus(kDBLockRejected);
  } else {
    SetStatus(kDBLockWaiting);
    if (mUpgradeFrom != 0)
      node->AddUpgradeToWaitList(this);
    else
      node->AddToWaitListTail(this);
  }
  if (deadlock) DBLockTableLogDeadlock(*this, g);
  return false;
}

void DBInternalLock::AddBlocker(DBLockBlock* block) {
  if (block == nullptr) {
    DBLockTableLog(22, "***AddBlocker NULL block");
    return;
  }
  MutexHolder<Mutex> hold(mMutex);
  block->mNext = mBlocked;
  mBlocked = block;
}

void DBInternalLock::RemoveBlocker(DBLockBlock* block) {
  if (block == nullptr) {
    DBLockTableLog(22, "***RemoveBlocker NULL block");
    return;
  }
  MutexHolder<Mutex> hold(mMutex);
  for (DBLockBlock** p = &mBlocked; *p; p = &(*p)->mNext)
    if (*p == block) {
      *p = block->mNext;
      break;
    }
  block->mNext = nullptr;
}

void DBInternalLock::WakeUpBlockedWaiters(bool reject) {
  MutexHolder<Mutex> hold(mMutex);
  for (DBLockBlock* b = mBlocked; b; b = b->mNext) {
    if (reject)
      b->Reject();
    else
      b->Awaken();
  }
}

Error DBInternalLock::WaitForLock(DBLockBlock* block, int64_t start, uint32_t timeout) {
  Error result;
  bool accounted = false;
  if (GetStatus() == kDBLockWaiting) {
    AddBlocker(block);
    while (GetStatus() == kDBLockWaiting) {
      block->Block(start, timeout);
      bool keep = false;
      result = HandleLockMesg(block->GetLockMsg(), keep, &accounted);
      if (!keep) break;
    }
    RemoveBlocker(block);
  }
  const uint8_t st = GetStatus();
  if (st == kDBLockGranted && !accounted) {
    // Granted by another thread before this waiter retried: count this
    // waiter's reference as RetryLock would have.
    MutexHolder<LongWaitMutex> hold(mNode->mMutex);
    AccountGrantedWaiter();
  }
  if (st != kDBLockGranted && result.code == 0) {
    if (st == kDBLockTimeout || st == kDBLockRejected)
      result = kDBLockErrConflict;
    else if (st == kDBLockCanceled)
      result = kDBLockErrCanceled;
  }
  return result;
}

void DBInternalLock::AccountGrantedWaiter() {
  if (mGrantPending)
    mGrantPending = false;
  else
    ++mNode->mCounts[mType];
}

Error DBInternalLock::HandleLockMesg(uint32_t m, bool& keep, bool* accounted) {
  keep = false;
  Error result;
  DBLockInfo* node = mNode;
  if (m == kDBLockMsgCancel) {
    // Leave the waiting list too: a cancelled record must not stay linked
    // there once its waiter releases it.
    MutexHolder<LongWaitMutex> hold(node->mMutex);
    if (GetStatus() == kDBLockGranted) {
      if (accounted == nullptr || !*accounted) AccountGrantedWaiter();
      if (accounted) *accounted = true;
      return result;  // granted before the cancel arrived
    }
    const bool removed = node->RemoveFromWaitList(this) != nullptr;
    SetStatus(kDBLockCanceled);
    if (removed) node->TryWaitingLocks();
    return Error(kDBLockErrCanceledWait);
  }
  bool conflict = false;
  if (m == kDBLockMsgReject) {
    MutexHolder<LongWaitMutex> hold(node->mMutex);
    node->RemoveFromWaitList(this);
    SetStatus(kDBLockRejected);
    conflict = true;
  } else {
    bool counted = false;
    const bool granted = RetryLock(&counted);
    if (counted && accounted) *accounted = true;
    if (!granted) keep = GetStatus() == kDBLockWaiting;
    const uint8_t st = GetStatus();
    if (st == kDBLockTimeout || st == kDBLockRejected) {
      conflict = true;
    } else if (st == kDBLockCanceled) {
      return Error(kDBLockErrCanceledWait);
    } else if (st == kDBLockWaiting && m == kDBLockMsgTimeout) {
      keep = false;
      MutexHolder<LongWaitMutex> hold(node->mMutex);
      // Look again under the node's mutex: a grant may have come in since.
      if (GetStatus() == kDBLockWaiting) {
        SetStatus(kDBLockTimeout);
        conflict = true;
      } else if (GetStatus() == kDBLockGranted) {
        if (!counted) AccountGrantedWaiter();
        if (accounted) *accounted = true;
        return result;
      } else {
        conflict = true;
      }
    } else if (m == kDBLockMsgTimeout) {
      std::ostringstream s;
      s << "HandleLockMesg GRANTED lock, wasTimeout TRUE:";
      DumpLock(s);
      DBLockTableLog(22, s.str());
      return result;
    }
  }
  if (!conflict) return result;
  keep = false;
  DBLockError error(kDBLockErrConflict, mType, mUser, mPath);
  {
    MutexHolder<LongWaitMutex> hold(node->mMutex);
    GetAllConflicts(error);
  }
  result = kDBLockErrConflict;
  result.Set(error);
  return result;
}

bool DBInternalLock::RetryLock(bool* accounted) {
  DBLockInfo* node = mNode;
  MutexHolder<LongWaitMutex> hold(node->mMutex);
  bool granted = false;
  bool changed = false;
  if (GetStatus() != kDBLockGranted) granted = InternalRetryLock(changed);
  if (granted || changed) {
    if (DBInternalLock* f = node->mWaitHead) {
      MutexHolder<Mutex> fh(f->mMutex);
      if (f->mBlocked) f->mBlocked->Awaken();
    }
  }
  if (GetStatus() == kDBLockGranted) {
    AccountGrantedWaiter();
    if (accounted) *accounted = true;
  }
  return granted;
}

bool DBInternalLock::InternalRetryLock(bool& changed) {
  if (GetStatus() != kDBLockWaiting) return false;  // only queued records are retried
  DBLockInfo* node = mNode;
  RCConnection* c = mUser.GetConnection();
  const bool wanted =
      c == nullptr || !c->IsDown() || c->GetTransactionCount(mUser.GetSessionID()) > 0;
  bool reject = false;
  if (wanted) {
    bool deadlock = false;
    if (node->mGrantHead.load() == nullptr ||
        CanGrant(node->SessionGrpType(mUser), deadlock)) {
      node->GrantWaitingLock(this);
      return true;
    }
    if (deadlock && gDebugger.IsPrintable(2)) {
      std::ostringstream s;
      s << "**LOCKERR: InternalRetryLock deadlock detected on " << DBLockTablePathText(mPath);
      DumpLock(s);
      DBLockTableLog(2, s.str());
    }
    if (!DBLockIsNoWait(node->mGroupType, mUpgradeFrom)) return false;
    reject = true;
  }
  node->RemoveFromWaitList(this);
  SetStatus(kDBLockRejected);
  WakeUpBlockedWaiters(reject);
  changed = true;
  return false;
}

void DBInternalLock::GetAllConflicts(DBLockError& error) const {
  for (DBInternalLock* r = mNode->mGrantHead.load(); r; r = r->mNext) {
    if (r == this || r->mUser == mUser || sLockCompat[mType][r->mType]) continue;
    if (r->mUser.IsSameSession(mUser)) error.mSameSession = true;
    error.AppendUser(r->mUser);
  }
}

void DBInternalLock::DumpLock(std::ostream& out) const {
  out << "\tType " << LockTypeNames[mType] << " Status " << LockStatusNames[GetStatus()] << ' ';
  if (mBlocked) out << "BLOCKED ";
  out << "[" << mUser.GetSessionID() << "," << mUser.GetLockID() << "] RefCnt: " << mRefCount;
}

// ----- DBLockTable -----

DBLockTable::DBLockTable(DBLockMgr* mgr, uint32_t bucketCount)
    : mMgr(mgr), mBucketCount(bucketCount ? bucketCount : kBucketCount) {
  mBuckets = new std::atomic<DBLockBucket*>[mBucketCount];
  for (uint32_t i = 0; i < mBucketCount; ++i) mBuckets[i].store(nullptr);
}

DBLockTable::~DBLockTable() {
  for (uint32_t i = 0; i < mBucketCount; ++i) delete mBuckets[i].load();
  delete[] mBuckets;
}

DBLockBucket* DBLockTable::GrabLockBucket(const DBLockPath& path, bool create) {
  const uint32_t i =
      DBLockPathObj::SubHash(path->GetLockFileID(), path->GetKey(), mDepth) % mBucketCount;
  DBLockBucket* b = mBuckets[i].load();
  if (b) {
    b->GetMutex().Grab();
    return b;
  }
  if (!create) return nullptr;
  b = mMgr->GetMemMgr().NewBucket();
  b->mDepth = mDepth;
  b->GetMutex().Grab();
  mBuckets[i].store(b);
  mBucketsInUse.fetch_add(1);
  return b;
}

DBLockInfo* DBLockTable::GrabLockInfo(const DBLockPath& path) {
  DBLockBucket* b = GrabLockBucket(path, false);
  mMutex.Release();
  if (b == nullptr) return nullptr;
  DBLockInfo* node = b->Find(path->GetLockFileID(), path->GetKey());
  if (node) node->mMutex.Grab();
  b->GetMutex().Release();
  return node;
}

Error DBLockTable::Lock(DBInternalLock*& out, int32_t type, const DBLockUser& user,
                        const DBLockPath& path, const DBLockArgs* args, int64_t start,
                        uint32_t timeout, int32_t upgradeFrom, bool blocking, uint64_t waiterId) {
  DBLockBucket* b = GrabLockBucket(path, true);
  mMutex.Release();
  DBLockInfo* node = b->Find(path->GetLockFileID(), path->GetKey());
  if (node) {
    node->mMutex.Grab();
  } else {
    node = mMgr->GetMemMgr().NewLockInfo();
    node->mMgr = mMgr;
    node->mPath = path;
    node->mDepth = mDepth;
    node->UpdateLookupKey();
    node->mMutex.Grab();
    b->Add(node);
  }
  b->GetMutex().Release();
  return node->Lock(out, type, user, path, args, start, timeout, upgradeFrom, blocking, waiterId);
}

Error DBLockTable::Unlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
                          const DBLockArgs* args) {
  DBLockBucket* b = GrabLockBucket(path, false);
  mMutex.Release();
  if (b == nullptr) return Error(kDBLockErrNoSuchLock);
  DBLockInfo* node = b->Find(path->GetLockFileID(), path->GetKey());
  if (node == nullptr) {
    b->GetMutex().Release();
    return Error(kDBLockErrNoSuchLock);
  }
  node->mMutex.Grab();
  b->GetMutex().Release();
  const bool noted = node->mChildTable.load() == nullptr && node->mWaitHead == nullptr;
  Error result = node->Unlock(user, path, type, args);
  if (noted) {
    mMutex.Grab();
    b = GrabLockBucket(path, false);
    mMutex.Release();
    if (b) {
      node = b->Find(path->GetLockFileID(), path->GetKey());
      if (node) {
        node->mMutex.Grab();
        if (node->IsEmpty()) {
          b->Remove(node);
          mMgr->GetMemMgr().FreeLockInfo(node);
        } else {
          node->mMutex.Release();
        }
      }
      b->GetMutex().Release();
    }
  }
  return result;
}

void DBLockTable::Notify(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
                         const DBMesgAddr& sender) {
  if (!path.Get()) {
    mMutex.Release();
    return;
  }
  DBLockInfo* node = GrabLockInfo(path);
  if (node) node->Notify(path, code, pkg, sender);
}

void DBLockTable::NotifyOfConflict(const DBLockUser& user, const DBLockPath& path, int32_t type,
                                   uint32_t code, const DBNotifyPkg& pkg) {
  if (!path.Get()) {
    mMutex.Release();
    return;
  }
  DBLockInfo* node = GrabLockInfo(path);
  if (node) node->NotifyOfConflict(user, path, type, code, pkg);
}

DBInternalLock* DBLockTable::FindLock(const DBLockUser& user, const DBLockPath& path,
                                      int32_t type) {
  DBLockInfo* node = GrabLockInfo(path);
  return node ? node->FindLock(user, path, type) : nullptr;
}

int32_t DBLockTable::HasLock(const DBLockPath& path) {
  DBLockInfo* node = GrabLockInfo(path);
  return node ? node->HasLock(path) : 0;
}

void DBLockTable::GarbageCollect() {
  for (uint32_t i = 0; i < mBucketCount; ++i) {
    DBLockBucket* b = mBuckets[i].load();
    if (b == nullptr) continue;
    b->GarbageCollect(mMgr);
    if (!b->IsEmpty()) continue;
    mMutex.Grab();
    b->GetMutex().Grab();
    if (b->IsEmpty() && mBuckets[i].load() == b) {
      mBuckets[i].store(nullptr);
      mBucketsInUse.fetch_sub(1);
      mMutex.Release();
      mMgr->GetMemMgr().FreeBucket(b);
    } else {
      b->GetMutex().Release();
      mMutex.Release();
    }
  }
}

void DBLockTable::DumpLockTable(std::ostream& out) {
  mMutex.Release();
  for (uint32_t i = 0; i < mBucketCount; ++i)
    if (DBLockBucket* b = mBuckets[i].load()) b->DumpAllLocks(out);
}

void DBLockTable::ForEachNode(const std::function<void(DBLockInfo&)>& fn) {
  for (uint32_t i = 0; i < mBucketCount; ++i) {
    mMutex.Grab();
    DBLockBucket* b = mBuckets[i].load();
    if (b == nullptr) {
      mMutex.Release();
      continue;
    }
    b->GetMutex().Grab();
    mMutex.Release();
    b->ForEachNode(fn);
    b->GetMutex().Release();
  }
}

// ----- DBLockBucket -----

DBLockBucket::~DBLockBucket() {
  for (auto& [key, node] : mNodes) delete node;
}

void DBLockBucket::Add(DBLockInfo* node) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  mNodes[node->mLookupKey] = node;
}

DBLockInfo* DBLockBucket::Remove(DBLockInfo* node) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  auto it = mNodes.find(node->mLookupKey);
  if (it == mNodes.end()) return nullptr;
  DBLockInfo* n = it->second;
  mNodes.erase(it);
  return n;
}

DBLockInfo* DBLockBucket::Find(int32_t lockFileId, const HBAbstractKey& key) {
  std::string lookup;
  DBLockPathObj::CreateLookupBytes(lookup, lockFileId, key, mDepth);
  MutexHolder<ReentrantMutex> hold(mMutex);
  auto it = mNodes.find(lookup);
  return it == mNodes.end() ? nullptr : it->second;
}

bool DBLockBucket::IsEmpty() {
  MutexHolder<ReentrantMutex> hold(mMutex);
  return mNodes.empty();
}

void DBLockBucket::GarbageCollect(DBLockMgr* mgr) {
  mMutex.Grab();
  auto it = mNodes.begin();
  while (it != mNodes.end()) {
    const std::string key = it->first;
    DBLockInfo* node = it->second;
    bool freed = false;
    if (node->mChildTable.load() != nullptr || node->mRecordCount.load() != 0) {
      if (node->GarbageCollect(this)) mMutex.Grab();
    } else {
      node->mMutex.Grab();
      if (node->IsEmpty()) {
        Remove(node);
        mgr->GetMemMgr().FreeLockInfo(node);
        freed = true;
      } else {
        node->mMutex.Release();
      }
    }
    if (freed) break;  // at most one empty node of a bucket per pass
    it = mNodes.find(key);
    if (it == mNodes.end()) break;
    ++it;
  }
  mMutex.Release();
}

void DBLockBucket::DumpAllLocks(std::ostream& out) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  for (auto& [key, node] : mNodes) {
    node->mMutex.Grab();
    node->DumpAllLocks(out);
  }
}

void DBLockBucket::ForEachNode(const std::function<void(DBLockInfo&)>& fn) {
  for (auto& [key, node] : mNodes) {
    node->mMutex.Grab();
    fn(*node);
    if (DBLockTable* child = node->mChildTable.load()) child->ForEachNode(fn);
    node->mMutex.Release();
  }
}

// ----- DBLockInfo -----

DBLockInfo::~DBLockInfo() {
  DBLockMemMgr* mem = mMgr ? &mMgr->GetMemMgr() : nullptr;
  auto drop = [mem](DBInternalLock* r) {
    while (r) {
      DBInternalLock* next = r->mNext;
      if (mem) {
        r->mRefCount = 0;
        mem->FreeInternalLock(r);
      } else {
        delete r;
      }
      r = next;
    }
  };
  drop(mGrantHead.load());
  drop(mNotifyHead.load());
  drop(mWaitHead);
  delete mChildTable.load();
}

bool DBLockInfo::IsEmpty() const {
  return mChildTable.load() == nullptr && mRecordCount.load() == 0 &&
         mGrantHead.load() == nullptr && mNotifyHead.load() == nullptr && mWaitHead == nullptr;
}

void DBLockInfo::UpdateLookupKey() {
  DBLockPathObj::CreateLookupBytes(mLookupKey, mPath->GetLockFileID(), mPath->GetKey(), mDepth);
}

Error DBLockInfo::Lock(DBInternalLock*& out, int32_t type, const DBLockUser& user,
                       const DBLockPath& path, const DBLockArgs* args, int64_t start,
                       uint32_t timeout, int32_t upgradeFrom, bool blocking, uint64_t waiterId) {
  Error e = LockLevel(out, type, user, path, args, start, timeout, upgradeFrom, blocking, waiterId);
  if (e.code != 0) return e;
  return LockChildren(out, type, user, path, args, start, timeout, upgradeFrom);
}

Error DBLockInfo::LockChildren(DBInternalLock*& out, int32_t type, const DBLockUser& user,
                               const DBLockPath& path, const DBLockArgs* args, int64_t start,
                               uint32_t timeout, int32_t upgradeFrom) {
  if (mDepth >= path->GetDepth()) return Error();
  mMutex.Grab();
  DBLockTable* child = mChildTable.load();
  if (child == nullptr) {
    child = mMgr->GetMemMgr().NewLockTable(mMgr);
    child->SetDepth(mDepth + 1);
    mChildTable.store(child);
  }
  child->GetMutex().Grab();
  mMutex.Release();
  return child->Lock(out, type, user, path, args, start, timeout, upgradeFrom, true, 0);
}

Error DBLockInfo::LockLevel(DBInternalLock*& out, int32_t type, const DBLockUser& user,
                            const DBLockPath& path, const DBLockArgs* args, int64_t start,
                            uint32_t timeout, int32_t upgradeFrom, bool blocking,
                            uint64_t waiterId) {
  if (DBLockMgr::IsConnectionDown(user)) {
    mMutex.Release();
    return Error(kDBLockErrCanceled);
  }
  const bool above = mDepth < path->GetDepth();
  const int32_t levelType = above ? kDBLockParentLocks[type] : type;
  const int32_t levelUp = above ? kDBLockParentLocks[upgradeFrom] : upgradeFrom;

  int32_t others = 0;
  DBInternalLock* rec = nullptr;
  bool wait = false;
  if (levelType == kDBLockIN) {
    for (DBInternalLock* r = mNotifyHead.load(); r; r = r->mNext)
      if (r->mType == kDBLockIN) {
        r->IncRefCount();
        ++mCounts[kDBLockIN];
        out = r;
        mMutex.Release();
        return Error();
      }
  } else if (levelType != kDBLockN) {
    for (DBInternalLock* r = mGrantHead.load(); r; r = r->mNext) {
      if (r->mUser == user) {
        if (r->mType == levelType) {
          r->IncRefCount();
          ++mCounts[levelType];
          out = r;
          mMutex.Release();
          return Error();
        }
      } else {
        others = sLockConversion[r->mType][others];
      }
    }
    if (!DBLockIsNoWait(mGroupType, 0)) {
      for (DBInternalLock* r = mWaitHead; r; r = r->mNext)
        if (r->mUser == user && r->mType == levelType && r->GetStatus() == kDBLockWaiting) {
          r->IncRefCount();
          rec = r;
          out = r;
          wait = timeout != 0;
          break;
        }
    }
  }

  if (rec == nullptr) {
    rec = mMgr->GetMemMgr().NewInternalLock();
    rec->mRefCount = 1;
    rec->mType = levelType;
    rec->mUser = user;
    rec->mNode = this;
    rec->mPath = mPath;
    rec->mDepth = mDepth;
    rec->mLocalFileId = path->GetLocalFileID();
    rec->mUpgradeFrom = levelUp;
    if (args) {
      rec->mNotifyAddress = args->mNotifyAddress;
      rec->mNotifyCode = args->mNotifyCode;
    }
    mRecordCount.fetch_add(1);
    mMgr->GetPerUserTable().AddLock(rec);
    if (rec->TryLock(others)) {
      out = rec;
      mMutex.Release();
      return Error();
    }
    if (rec->GetStatus() == kDBLockCanceled)
      DBLockTableLog(2, "**LOCKERR: LockLevel unexpected kDBLockCanceled on " +
                            DBLockTablePathText(path));
    wait = !(timeout == 0 || rec->GetStatus() == kDBLockRejected);
  }

  if (!wait) {
    // Conflict: describe the holders, drop the new reference.
    DBLockError error(kDBLockErrConflict, type, user, path);
    rec->GetAllConflicts(error);
    const bool give = Unlock(rec);
    const bool last = give && rec->mRefCount == 0;
    mMutex.Release();
    if (last) mMgr->GetMemMgr().FreeInternalLock(rec);
    Error e(kDBLockErrConflict);
    e.Set(error);
    return e;
  }

  out = rec;
  mMutex.Release();
  DBLockMgr* mgr = mMgr;
  if (blocking) {
    DBLockBlock block(Thread::CurrentThread(), nullptr, &mgr->GetClock());
    return rec->WaitForLock(&block, start, timeout);
  }
  auto* c = new DBLockContinuation(rec, type, upgradeFrom, user, path, args, waiterId, start,
                                   timeout, &mgr->GetContinueThread(), &mgr->GetClock());
  mgr->GetContinueThread().AddContinuation(c);
  rec->AddBlocker(&c->mBlock);
  // Granted or refused before the block was registered: nobody will wake
  // it, so hand it to the thread now.
  if (rec->GetStatus() != kDBLockWaiting) c->mBlock.Awaken();
  return Error(kDBLockErrQueued);
}

bool DBLockInfo::Unlock(DBInternalLock* record) {
  const uint8_t st = record->GetStatus();
  const bool counted = st == kDBLockGranted || st == kDBLockIsNotify;
  const int32_t type = record->mType;
  if (counted && mCounts[type] > 0) --mCounts[type];
  {
    MutexHolder<Mutex> hold(record->mMutex);
    if (record->mRefCount > 0) --record->mRefCount;
    if (record->mRefCount > 0) return true;
  }
  bool notListed = false;
  if (!mMgr->GetPerUserTable().RemoveLock(record, nullptr, &notListed) && !notListed) {
    // Another thread is dropping this record (KillAllLocks): leave it to
    // that thread whole, so it is not released twice.  (A record no longer
    // listed, given up by a kill, is still released by its owner.)
    MutexHolder<Mutex> hold(record->mMutex);
    ++record->mRefCount;
    ++record->mDeferredReleases;
    if (counted) ++mCounts[type];
    return false;
  }
  switch (st) {
    case kDBLockGranted:
      RemoveFromGrantList(record);
      record->SetStatus(kDBLockInvalid);
      break;
    case kDBLockIsNotify:
      RemoveFromNotifyList(record);
      record->SetStatus(kDBLockInvalid);
      break;
    case kDBLockWaiting:
    case kDBLockTimeout:
      RemoveFromWaitList(record);
      record->SetStatus(kDBLockCanceled);
      break;
    default:
      break;
  }
  const int32_t old = mGroupType;
  if (!(counted && mCounts[type] > 0)) {
    int32_t g = 0;
    for (int32_t t = kDBLockIN; t < kDBLockTypeCount; ++t)
      if (mCounts[t] > 0) g = sLockConversion[t][g];
    mGroupType = g;
  }
  (void)old;
  if (mWaitHead) TryWaitingLocks();
  return true;
}

Error DBLockInfo::Unlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
                         const DBLockArgs* args) {
  DBLockTable* child = mChildTable.load();
  if (child && mDepth < path->GetDepth()) {
    child->GetMutex().Grab();
    Error ce = child->Unlock(user, path, type, args);
    if (ce.code != 0)
      DBLockTableLog(22, "**DBUnlock::Unlock child locks returned error " + std::to_string(ce.code));
  }
  Error result = UnlockLevel(user, path, type, args ? args->mNotifyCode : 0,
                             args ? args->mNotifyAddress : DBMesgAddr::sNoAddress);
  mMutex.Release();
  return result;
}

Error DBLockInfo::UnlockLevel(const DBLockUser& user, const DBLockPath& path, int32_t type,
                              uint32_t code, const DBMesgAddr& sender) {
  const int32_t t = mDepth < path->GetDepth() ? kDBLockParentLocks[type] : type;
  DBInternalLock* rec = nullptr;
  if (t == kDBLockN) {
    for (DBInternalLock* r = mNotifyHead.load(); r && !rec; r = r->mNext)
      if (r->mType == kDBLockN && r->mUser == user) rec = r;
  } else if (t == kDBLockIN) {
    for (DBInternalLock* r = mNotifyHead.load(); r && !rec; r = r->mNext)
      if (r->mType == kDBLockIN) rec = r;
  } else {
    for (DBInternalLock* r = mGrantHead.load(); r && !rec; r = r->mNext)
      if (r->mType == t && r->mUser == user) rec = r;
    for (DBInternalLock* r = mWaitHead; r && !rec; r = r->mNext)
      if (r->mType == t && r->mUser == user) rec = r;
  }
  Error result(kDBLockErrNoSuchLock);
  if (rec) {
    if (Unlock(rec) && rec->mRefCount == 0) mMgr->GetMemMgr().FreeInternalLock(rec);
    result = Error();
  }
  NotifyLevel(path, code, DBNotifyPkg(), sender);
  return result;
}

void DBLockInfo::NotifyLevel(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
                             const DBMesgAddr& sender) {
  if (code == 0) return;
  const bool package = code >= 16 && code <= 112;
  DBMesg msg(package ? kDBMesgLargeCapacity : kDBMesgSmallCapacity);
  for (DBInternalLock* r = mNotifyHead.load(); r; r = r->mNext) {
    if (r->mType != kDBLockN || (r->mNotifyCode & code) == 0) continue;
    if (&r->mNotifyAddress == &sender || r->mNotifyAddress.IsSame(sender)) continue;
    msg.Clear();
    msg.SetCode(code);
    msg.Push(r->mLocalFileId);
    if (package) {
      msg.Push(pkg.mText);
      msg.Push(pkg.mSenderName);
      msg.Push(pkg.mValue);
    } else {
      msg.Push(path->GetKey());
    }
    msg.GetAddress() = r->mNotifyAddress;
    DBNotifications::SendMesg(msg, false);
  }
}

void DBLockInfo::Notify(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
                        const DBMesgAddr& sender) {
  NotifyLevel(path, code, pkg, sender);
  DBLockTable* child = mChildTable.load();
  if (child && mDepth < path->GetDepth()) {
    child->GetMutex().Grab();
    mMutex.Release();
    child->Notify(path, code, pkg, sender);
    return;
  }
  mMutex.Release();
}

void DBLockInfo::NotifyLevelOfConflict(const DBLockUser& user, const DBLockPath& path,
                                       int32_t type, uint32_t code, const DBNotifyPkg& pkg) {
  if (code == 0) return;
  const bool package = code >= 16 && code <= 112;
  const bool own = mDepth >= path->GetDepth();
  DBMesg msg(package ? kDBMesgLargeCapacity : kDBMesgSmallCapacity);
  for (DBInternalLock* r = mGrantHead.load(); r; r = r->mNext) {
    if (r->mUser == user || sLockCompat[type][r->mType]) continue;
    if (!own && r->mType >= kDBLockIN && r->mType <= kDBLockIX) continue;
    msg.Clear();
    msg.SetCode(code | kDBMesgFlagHostFileId);
    msg.Push(r->mPath.Get() ? r->mPath->GetLockFileID() : 0);
    if (package) {
      msg.Push(pkg.mText);
      msg.Push(pkg.mSenderName);
      msg.Push(pkg.mValue);
    } else {
      msg.Push(path->GetKey());
    }
    msg.GetAddress().Set(r->mUser.GetSessionID(), r->mUser.GetConnection());
    DBNotifications::SendMesg(msg, false);
  }
}

void DBLockInfo::NotifyOfConflict(const DBLockUser& user, const DBLockPath& path, int32_t type,
                                  uint32_t code, const DBNotifyPkg& pkg) {
  NotifyLevelOfConflict(user, path, type, code, pkg);
  DBLockTable* child = mChildTable.load();
  if (child && mDepth < path->GetDepth()) {
    child->GetMutex().Grab();
    mMutex.Release();
    child->NotifyOfConflict(user, path, type, code, pkg);
    return;
  }
  mMutex.Release();
}

DBInternalLock* DBLockInfo::FindLock(const DBLockUser& user, const DBLockPath& path,
                                     int32_t type) {
  if (mDepth < path->GetDepth()) {
    DBLockTable* child = mChildTable.load();
    if (child == nullptr) {
      mMutex.Release();
      return nullptr;
    }
    child->GetMutex().Grab();
    mMutex.Release();
    return child->FindLock(user, path, type);
  }
  auto match = [&](DBInternalLock* r) {
    return r->mUser == user && (type == kDBLockAnyType || r->mType == type);
  };
  DBInternalLock* found = nullptr;
  for (DBInternalLock* r = mGrantHead.load(); r && !found; r = r->mNext)
    if (match(r)) found = r;
  for (DBInternalLock* r = mNotifyHead.load(); r && !found; r = r->mNext)
    if (match(r)) found = r;
  for (DBInternalLock* r = mWaitHead; r && !found; r = r->mNext)
    if (match(r)) found = r;
  mMutex.Release();
  return found;
}

int32_t DBLockInfo::HasLock(const DBLockPath& path) {
  if (mDepth < path->GetDepth()) {
    DBLockTable* child = mChildTable.load();
    if (child == nullptr) {
      mMutex.Release();
      return 0;
    }
    child->GetMutex().Grab();
    mMutex.Release();
    return child->HasLock(path);
  }
  const int32_t g = mGroupType;
  mMutex.Release();
  return g;
}

int32_t DBLockInfo::SessionGrpType(const DBLockUser& user) const {
  int32_t g = 0;
  for (DBInternalLock* r = mGrantHead.load(); r; r = r->mNext)
    if (!(r->mUser == user)) g = sLockConversion[r->mType][g];
  return g;
}

void DBLockInfo::TryWaitingLocks() {
  for (DBInternalLock* r = mWaitHead; r;) {
    DBInternalLock* next = r->mNext;
    bool changed = false;
    r->InternalRetryLock(changed);
    r = next;
  }
}

void DBLockInfo::GrantWaitingLock(DBInternalLock* r) {
  RemoveFromWaitList(r);
  r->SetStatus(kDBLockGranted);
  AddToGrantList(r);
  mGroupType = sLockConversion[r->mType][mGroupType];
  ++mCounts[r->mType];
  r->WakeUpBlockedWaiters(false);
}

void DBLockInfo::CancelWaitingLock(DBInternalLock* r, bool reject) {
  RemoveFromWaitList(r);
  r->SetStatus(kDBLockRejected);
  r->WakeUpBlockedWaiters(reject);
}

bool DBLockInfo::GarbageCollect(DBLockBucket* bucket) {
  DBLockTable* child = mChildTable.load();
  if (child == nullptr) {
    bucket->GetMutex().Release();
    return true;
  }
  if (child->BucketsInUse() != 0) {
    bucket->GetMutex().Release();
    child->GarbageCollect();
    return true;
  }
  mMutex.Grab();
  child->GetMutex().Grab();
  DBLockTable* detached = nullptr;
  if (mChildTable.load() == child && child->BucketsInUse() == 0) {
    mChildTable.store(nullptr);
    detached = child;
  } else {
    child->GetMutex().Release();
  }
  mMutex.Release();
  bucket->GetMutex().Release();
  if (detached) mMgr->GetMemMgr().FreeLockTable(detached);
  return true;
}

void DBLockInfo::DumpAllLocks(std::ostream& out) {
  if (mGroupType != 0) {
    out << "====\nLockInfo for: " << DBLockTablePathText(mPath) << "\n   Depth: " << mDepth
        << "   Group Type: " << LockTypeNames[mGroupType] << "\n";
    for (int32_t t = 0; t < kDBLockTypeCount; ++t)
      if (mCounts[t]) out << "    " << LockTypeNames[t] << ": " << mCounts[t] << "\n";
    out << "\nGranted Locks:\n";
    for (DBInternalLock* r = mGrantHead.load(); r; r = r->mNext) {
      r->DumpLock(out);
      out << "\n";
    }
    out << "----Waiting Locks:\n";
    for (DBInternalLock* r = mWaitHead; r; r = r->mNext) {
      r->DumpLock(out);
      out << "\n";
    }
    out << "----";
  }
  DBLockTable* child = mChildTable.load();
  if (child) child->GetMutex().Grab();
  mMutex.Release();
  if (child) child->DumpLockTable(out);
}

void DBLockInfo::AddToGrantList(DBInternalLock* r) {
  r->mNext = mGrantHead.load();
  mGrantHead.store(r);
}

void DBLockInfo::AddToNotifyList(DBInternalLock* r) {
  r->mNext = mNotifyHead.load();
  mNotifyHead.store(r);
}

void DBLockInfo::AddToWaitListTail(DBInternalLock* r) {
  r->mNext = nullptr;
  if (mWaitTail)
    mWaitTail->mNext = r;
  else
    mWaitHead = r;
  mWaitTail = r;
}

void DBLockInfo::AddUpgradeToWaitList(DBInternalLock* r) {
  DBInternalLock* prev = nullptr;
  DBInternalLock* w = mWaitHead;
  while (w && sLockCompat[w->mType][r->mUpgradeFrom]) {
    prev = w;
    w = w->mNext;
  }
  if (w == nullptr) {
    AddToWaitListTail(r);
    return;
  }
  r->mNext = w;
  if (prev)
    prev->mNext = r;
  else
    mWaitHead = r;
}

DBInternalLock* DBLockInfo::RemoveFromWaitList(DBInternalLock* r) {
  DBInternalLock* prev = nullptr;
  for (DBInternalLock* w = mWaitHead; w; prev = w, w = w->mNext) {
    if (w != r) continue;
    if (prev)
      prev->mNext = w->mNext;
    else
      mWaitHead = w->mNext;
    if (mWaitTail == w) mWaitTail = prev;
    w->mNext = nullptr;
    return w;
  }
  return nullptr;
}

namespace {
DBInternalLock* DBLockInfoUnlink(std::atomic<DBInternalLock*>& head, DBInternalLock* r) {
  DBInternalLock* prev = nullptr;
  for (DBInternalLock* w = head.load(); w; prev = w, w = w->mNext) {
    if (w != r) continue;
    if (prev)
      prev->mNext = w->mNext;
    else
      head.store(w->mNext);
    w->mNext = nullptr;
    return w;
  }
  return nullptr;
}
}  // namespace

DBInternalLock* DBLockInfo::RemoveFromGrantList(DBInternalLock* r) {
  return DBLockInfoUnlink(mGrantHead, r);
}

DBInternalLock* DBLockInfo::RemoveFromNotifyList(DBInternalLock* r) {
  return DBLockInfoUnlink(mNotifyHead, r);
}

}  // namespace Velmar

#include "Velmar/DBEngine/Records/DBLockMgr.h"

#include "Velmar/DBEngine/Records/RCCreateRecord.h"
#include "Velmar/DBEngine/Catalog/RCSerialize.h"

#include <mutex>
#include <sstream>

#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Records/DBRemoteLock.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

std::atomic<uint32_t> DBLockMgr::sNextTransactionId{0};
unistring DBLockMgr::sAdminName = u"Admin";
unistring DBLockMgr::sGuestName = u"Guest";
const unistring DBLockMgr::kQNAppString = u"qnapp";
const DBLockPath DBLockMgr::sNoLockPath = DBLock::MakePath(0, HBKey<3>(), 0);

namespace {

std::mutex gDBLockMgrNamesMutex;
DBLockMgr::ResourceLookup gDBLockMgrResourceLookup;
std::atomic<uint64_t> gDBLockMgrNextWaiterId{0};

void DBLockMgrLog(unsigned category, const std::string& text) {
  if (!gDebugger.IsPrintable(category)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

}  // namespace

// ----- DBLocalWaiter -----

DBLocalWaiter::DBLocalWaiter(Thread* thread, RCConnection* connection, uint32_t sessionId,
                             DBLockClock* clock)
    : mBlock(thread, nullptr, clock),
      mConnectionId(connection ? connection->GetConnectionID() : 0),
      mSessionId(sessionId),
      mWaiterId(gDBLockMgrNextWaiterId.fetch_add(1) + 1) {}

// ----- DBLockMgr -----

DBLockMgr::DBLockMgr(DBLockMgrConfig config)
    : mConfig(std::move(config)),
      mClock(mConfig.clock ? mConfig.clock : &DBLockClock::Real()),
      mContinueThread(new DBLockContinueThread(this)),
      mPerUser(this),
      mTable(this, DBLockTable::kBucketCount) {
  if (mConfig.remote == nullptr) {
    mOwnRemote = DBRemoteLockCalls::Make();
    mConfig.remote = mOwnRemote.get();
  }
  LoadNames();
  if (mConfig.networkStack) {
    DBRemoteLockCalls::Register(*this, *mConfig.networkStack);
    RCCreateRecord::Register(*this, *mConfig.networkStack);
    RCSerialize::Register(*mConfig.networkStack);
  }
  mContinueThread->Start("Velmar::DBLockContinueThread");
}

DBLockMgr::~DBLockMgr() { Shutdown(); }

void DBLockMgr::LoadNames() {
  std::lock_guard<std::mutex> hold(gDBLockMgrNamesMutex);
  unistring admin, guest;
  if (gDBLockMgrResourceLookup) {
    admin = gDBLockMgrResourceLookup(129, 120, 1);
    guest = gDBLockMgrResourceLookup(129, 119, 1);
  } else {
    admin = DBResource::GetResourceString(129, 120, 1);
    guest = DBResource::GetResourceString(129, 119, 1);
  }
  sAdminName = admin.empty() ? unistring(u"Admin") : admin;
  sGuestName = guest.empty() ? unistring(u"Guest") : guest;
}

unistring DBLockMgr::GetAdminName() {
  std::lock_guard<std::mutex> hold(gDBLockMgrNamesMutex);
  return sAdminName;
}

unistring DBLockMgr::GetGuestName() {
  std::lock_guard<std::mutex> hold(gDBLockMgrNamesMutex);
  return sGuestName;
}

void DBLockMgr::SetResourceLookup(ResourceLookup lookup) {
  std::lock_guard<std::mutex> hold(gDBLockMgrNamesMutex);
  gDBLockMgrResourceLookup = std::move(lookup);
}

uint32_t DBLockMgr::NextTransactionId() {
  uint32_t v = sNextTransactionId.fetch_add(1) + 1;
  if (v == 0) v = sNextTransactionId.fetch_add(1) + 1;
  return v;
}

bool DBLockMgr::IsConnectionDown(const DBLockUser& user) {
  RCConnection* c = user.GetConnection();
  return c && c->IsDown() && c->GetTransactionCount(user.GetSessionID()) == 0;
}

void DBLockMgr::Shutdown() {
  if (mShutdown.exchange(true)) return;
  GarbageCollect();
  mContinueThread->Quit();
  mContinueThread->Wait();
  KillAllLocks();
}

// ----- public operations -----

Error DBLockMgr::Lock(int32_t type, const DBLockUser& user, const DBLockPath& path,
                      uint32_t timeout, const DBLockArgs* args) {
  if (type == 0) return Error();
  if (IsShuttingDown() || IsConnectionDown(user)) return Error(kDBLockErrCanceled);
  if (user.IsLocal()) return LocalLock(type, 0, user, path, args, timeout);
  if (user.GetConnection() == nullptr) return Error();
  if (mConfig.remote == nullptr) return Error(kDBLockErrHostUnreachable);
  Error e = mConfig.remote->DoLockCall(*this, type, user, path, timeout, args);
  if (type >= kDBLockR && path.Get() && path->GetKey().SubKeyCount() >= 1 && mConfig.isBaseTable) {
    HBKey<255> first;
    path->GetKey().Extract(first, 1);
    if (first.GetLength() <= 6 && mConfig.isBaseTable(first)) {
      // Changes made by others up to this lock are applied before the
      // caller reads under it.
      DBNotifications* n = nullptr;
      DBSession::ForEachSession([&](DBSession& s) {
        if (s.GetID() != user.GetSessionID()) return false;
        n = s.GetNotifications();
        return true;
      });
      if (n) n->ProcessNotifications(1, true);
    }
  }
  return e;
}

Error DBLockMgr::Lock(DBLock*& out, int32_t type, const DBLockUser& user, const DBLockPath& path,
                      uint32_t timeout, const DBLockArgs* args) {
  out = nullptr;
  Error e = Lock(type, user, path, timeout, args);
  if (e.code == 0) out = args ? new DBLock(user, path, type, *args) : new DBLock(user, path, type);
  return e;
}

Error DBLockMgr::Upgrade(DBLock& lock, int32_t newType, uint32_t timeout) {
  if (lock.mType == newType) return Error();
  if (!DBLockIsValidType(newType) || !DBLockIsValidType(lock.mType)) return Error(kDBLockErrNoUpgrade);
  if (newType == kDBLockRR || sLockConversion[newType][lock.mType] == lock.mType)
    return Error(kDBLockErrNoUpgrade);
  Error e = Upgrade(lock.mType, newType, lock.mUser, lock.mPath, timeout);
  if (e.code == 0) lock.mType = newType;
  return e;
}

Error DBLockMgr::Upgrade(int32_t oldType, int32_t newType, const DBLockUser& user,
                         const DBLockPath& path, uint32_t timeout) {
  if (oldType == 0) return Lock(newType, user, path, timeout, nullptr);
  if (user.IsLocal()) return LocalUpgrade(oldType, newType, user, path, timeout);
  if (user.GetConnection() == nullptr) return Error();
  if (mConfig.remote == nullptr) return Error(kDBLockErrHostUnreachable);
  return mConfig.remote->DoUpgrade(*this, oldType, newType, user, path, timeout);
}

Error DBLockMgr::Unlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
                        uint32_t code, const DBMesgAddr& address) {
  if (type == 0) return Error();
  if (user.IsLocal()) {
    DBLockArgs args(address, code);
    return LocalUnlock(user, path, type, &args);
  }
  if (user.GetConnection() && mConfig.remote)
    mConfig.remote->DoUnlockCall(*this, user, path, type, code, address);
  return Error();
}

Error DBLockMgr::Unlock(DBLock& lock, uint32_t code, const DBMesgAddr& address) {
  if (lock.mType == 0) return Error();
  if (lock.mUser.IsLocal()) {
    DBLockArgs args(address, code);
    return LocalUnlock(lock.mUser, lock.mPath, lock.mType, &args);
  }
  if (lock.mUser.GetConnection() == nullptr) return Error();
  if (mConfig.remote == nullptr) return Error(kDBLockErrHostUnreachable);
  return mConfig.remote->DoUnlockCall(*this, lock.mUser, lock.mPath, lock.mType, code, address);
}

Error DBLockMgr::RequestNotification(DBLock*& out, const DBLockUser& user, const DBLockPath& path,
                                     DBNotifications* notifications, uint32_t mask) {
  out = nullptr;
  DBLockArgs args(notifications ? notifications->GetAddress() : DBMesgAddr::sNoAddress, mask);
  Error e;
  if (user.IsLocal()) {
    e = LocalLock(kDBLockN, 0, user, path, &args, 0);
  } else if (user.GetConnection()) {
    if (mConfig.remote == nullptr) return Error(kDBLockErrHostUnreachable);
    e = mConfig.remote->DoRequestNotification(*this, user, path, args);
  }
  if (e.code == 0) out = new DBLock(user, path, kDBLockN, args);
  return e;
}

Error DBLockMgr::Notify(int32_t lockFileId, const HBAbstractKey& key, uint32_t code,
                        DBNotifications* notifications, const DBNotifyPkg& pkg,
                        RCConnection* hostConnection, uint32_t sessionId) {
  const DBMesgAddr sender = notifications ? notifications->GetAddress() : DBMesgAddr::sNoAddress;
  if (hostConnection) {
    if (mConfig.remote == nullptr) return Error(kDBLockErrHostUnreachable);
    return mConfig.remote->DoNotifyCall(*this, hostConnection, sessionId, uint32_t(lockFileId),
                                        key, code, pkg, sender);
  }
  return LocalNotify(DBLock::MakePath(lockFileId, key, 0), code, pkg, sender);
}

Error DBLockMgr::NotifyOfConflict(DBLock& lock, uint32_t code, const DBNotifyPkg& pkg) {
  if (lock.mUser.IsLocal())
    return LocalNotifyOfConflict(lock.mUser, lock.mPath, lock.mType, code, pkg);
  if (lock.mUser.GetConnection() == nullptr) return Error();
  if (mConfig.remote == nullptr) return Error(kDBLockErrHostUnreachable);
  return mConfig.remote->DoNotifyConflictCall(*this, lock, code, pkg);
}

void DBLockMgr::KillAllLocks(const DBLockUser& user, int32_t fileId, bool allLockIds) {
  if (user.IsLocal()) {
    LocalKillAllLocks(user, fileId, allLockIds);
  } else if (user.GetConnection() && mConfig.remote) {
    mConfig.remote->DoKillAllCall(*this, user, fileId, allLockIds);
  }
}

void DBLockMgr::KillAllLocks() { mPerUser.KillAllLocks(); }

bool DBLockMgr::HasLock(const DBLockPath& path) {
  if (!path.Get()) return false;
  mTable.GetMutex().Grab();
  return mTable.HasLock(path) != 0;
}

bool DBLockMgr::IsTableLock(const DBLockError& error) const {
  const DBLockPath& path = error.mLock.mPath;
  if (!path.Get() || path->GetKey().SubKeyCount() != 2 || !mConfig.isBaseTable) return false;
  HBKey<255> first, second;
  path->GetKey().Extract(first, 1);
  path->GetKey().Extract(second, 2);
  return mConfig.isBaseTable(first) && second == KItems;
}

DBInternalLock* DBLockMgr::FindLock(const DBLockUser& user, const DBLockPath& path, int32_t type) {
  if (!path.Get()) return nullptr;
  mTable.GetMutex().Grab();
  return mTable.FindLock(user, path, type);
}

void DBLockMgr::DumpLockTable() {
  if (!gDebugger.IsPrintable(2)) return;
  std::ostringstream s;
  s << "Dump Lock Table:Begin:\n";
  mTable.GetMutex().Grab();
  mTable.DumpLockTable(s);
  s << "Dump Lock Table:End:\n";
  DBLockMgrLog(2, s.str());
}

void DBLockMgr::GarbageCollect() {
  uint8_t expected = 0;
  if (!mGCBusy.compare_exchange_strong(expected, 1)) return;
  mTable.GarbageCollect();
  uint32_t cancelled = 0;
  {
    MutexHolder<Mutex> hold(mWaiterMutex);
    for (DBLocalWaiter* w = mWaiters; w; w = w->mNext) {
      const bool alive =
          mConfig.connectionAlive && mConfig.connectionAlive(w->mConnectionId, w->mSessionId);
      if (alive) continue;
      w->mDone = true;
      w->mCode = int16_t(kDBLockErrHostUnreachable);
      w->mBlock.Cancel();
      ++cancelled;
    }
  }
  if (cancelled)
    DBLockMgrLog(61, "DBLockMgr::GarbageCollect cancelCount " + std::to_string(cancelled));
  mGCBusy.store(0);
}

// ----- local forms -----

Error DBLockMgr::LocalLock(int32_t type, int32_t oldType, const DBLockUser& user,
                           const DBLockPath& path, const DBLockArgs* args, uint32_t timeout) {
  if (IsShuttingDown() || IsConnectionDown(user)) return Error(kDBLockErrCanceled);
  if (!path.Get() || path->GetLockFileID() == 0) {
    DBLockMgrLog(61, "DBLockMgr::LocalLock - path was not valid - kFileMissing");
    return Error(kDBLockErrFileMissing);
  }
  if (!DBLockIsValidType(type) || !DBLockIsValidType(oldType)) return Error(kDBLockErrNoSuchLock);
  const int64_t start = mClock->NowSeconds();
  DBInternalLock* rec = nullptr;
  mTable.GetMutex().Grab();
  Error e = mTable.Lock(rec, type, user, path, args, start, timeout, oldType, true, 0);
  if (e.code != 0) {
    UnlockPartialPath(rec);
    return e;
  }
  return CompleteLocalLock(type, rec, user, path, args, true);
}

Error DBLockMgr::LocalLockNonBlocking(int32_t type, int32_t oldType, const DBLockUser& user,
                                      const DBLockPath& path, const DBLockArgs* args,
                                      uint32_t timeout, uint64_t waiterId) {
  if (IsShuttingDown() || IsConnectionDown(user)) return Error(kDBLockErrCanceled);
  if (!path.Get() || !DBLockIsValidType(type) || !DBLockIsValidType(oldType))
    return Error(kDBLockErrNoSuchLock);
  const int64_t start = mClock->NowSeconds();
  DBInternalLock* rec = nullptr;
  mTable.GetMutex().Grab();
  Error e = mTable.Lock(rec, type, user, path, args, start, timeout, oldType, false, waiterId);
  if (e.code == kDBLockErrQueued) return e;
  if (e.code != 0) {
    UnlockPartialPath(rec);
    return e;
  }
  return CompleteLocalLock(type, rec, user, path, args, false);
}

Error DBLockMgr::CompleteLocalLock(int32_t type, DBInternalLock* rec, const DBLockUser& user,
                                   const DBLockPath& path, const DBLockArgs* args, bool blocking) {
  uint32_t fileId = 0;
  if (args && args->mResultKey) {
    if (!mConfig.readModCount ||
        !mConfig.readModCount(args->mFileId, path->GetKey(), *args->mResultKey))
      return Error();
    if (type == kDBLockX || type < kDBLockW) return Error();
    fileId = args->mFileId;
  } else {
    if (type < kDBLockW || type == kDBLockX) return Error();
    fileId = uint32_t(path->GetLockFileID());
  }
  if (!mConfig.freeSpace) return Error();
  const int64_t free = mConfig.freeSpace(fileId);
  const int64_t minimum = DBSession::sMinDiskSpaceForWrites.load();
  if (free < 0 || free >= minimum) return Error();
  UnlockPartialPath(rec);
  if (gDebugger.IsPrintable(10)) {
    std::ostringstream s;
    s << (blocking ? "LocalLock" : "LocalLockNonBlocking")
      << " kDiskFull ERROR: lock cancelled due to low disk space " << (free >> 10)
      << " KB, min. disk space = " << (minimum >> 10) << " KB, user [" << user.GetSessionID()
      << "," << user.GetLockID() << "], file " << fileId;
    DBLockMgrLog(10, s.str());
  }
  if (mConfig.diskFullEvent) mConfig.diskFullEvent(fileId, uint64_t(free) >> 10);
  return Error(kDBLockErrDiskFull);
}

Error DBLockMgr::LocalUpgrade(int32_t oldType, int32_t newType, const DBLockUser& user,
                              const DBLockPath& path, uint32_t timeout) {
  Error e = LocalLock(newType, oldType, user, path, nullptr, timeout);
  if (e.code == 0) LocalUnlock(user, path, oldType, nullptr);
  return e;
}

Error DBLockMgr::LocalUpgradeNonBlocking(int32_t oldType, int32_t newType,
                                         const DBLockUser& user, const DBLockPath& path,
                                         uint32_t timeout, uint64_t waiterId) {
  Error e = LocalLockNonBlocking(newType, oldType, user, path, nullptr, timeout, waiterId);
  if (e.code == 0) LocalUnlock(user, path, oldType, nullptr);
  return e;
}

Error DBLockMgr::LocalRequestNotification(const DBLockUser& user, const DBLockPath& path,
                                          const DBLockArgs& args) {
  return LocalLock(kDBLockN, 0, user, path, &args, 0);
}

Error DBLockMgr::LocalNotify(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
                             const DBMesgAddr& sender) {
  mTable.GetMutex().Grab();
  mTable.Notify(path, code, pkg, sender);
  return Error();
}

Error DBLockMgr::LocalNotifyOfConflict(const DBLockUser& user, const DBLockPath& path,
                                       int32_t type, uint32_t code, const DBNotifyPkg& pkg) {
  if (!DBLockIsValidType(type)) return Error();
  mTable.GetMutex().Grab();
  mTable.NotifyOfConflict(user, path, type, code, pkg);
  return Error();
}

void DBLockMgr::LocalKillAllLocks(const DBLockUser& user, int32_t fileId, bool allLockIds) {
  mPerUser.KillAllLocks(user, fileId, allLockIds);
}

Error DBLockMgr::LocalUnlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
                             const DBLockArgs* args) {
  if (!path.Get()) return Error(kDBLockErrNoSuchLock);
  if (type == kDBLockAnyType) {
    DBInternalLock* r = FindLock(user, path, kDBLockAnyType);
    if (r == nullptr) return Error(kDBLockErrNoSuchLock);
    type = r->mType;
  }
  if (!DBLockIsValidType(type)) return Error(kDBLockErrNoSuchLock);
  mTable.GetMutex().Grab();
  return mTable.Unlock(user, path, type, args);
}

void DBLockMgr::UnlockPartialPath(DBInternalLock* record) {
  if (record == nullptr) return;
  const DBLockUser user(record->mUser);
  if (!record->mPath.Get()) {
    DBLockMgrLog(2, " [" + std::to_string(user.GetSessionID()) + "," +
                        std::to_string(user.GetLockID()) + "] got null path in UnlockPartialPath");
    return;
  }
  const int32_t depth = record->mDepth;
  const int32_t type = record->mType;
  DBLockPath path = DBLock::MakePath(record->mPath->GetLockFileID(), record->mPath->GetKey(), 0);
  const uint8_t st = record->GetStatus();
  if (st == kDBLockRejected || st == kDBLockCanceled || st == kDBLockTimeout) {
    // Not granted: a release by user and type could not find it (it is in
    // no list) or could find another record of the same user and type
    // granted meanwhile.  Drop this record's reference here, then what the
    // request holds above.
    DBLockInfo* node = record->mNode;
    node->mMutex.Grab();
    const bool give = node->Unlock(record);
    const bool last = give && record->mRefCount == 0;
    node->mMutex.Release();
    if (last) mMemMgr.FreeInternalLock(record);
    if (depth > 1) {
      path->Truncate(depth - 1);
      LocalUnlock(user, path, kDBLockParentLocks[type], nullptr);
    }
    return;
  }
  path->Truncate(depth);
  LocalUnlock(user, path, type, nullptr);
}

void DBLockMgr::CancelKilledWaiter(DBInternalLock* record) {
  DBLockInfo* node = record->mNode;
  node->mMutex.Grab();
  if (record->GetStatus() == kDBLockWaiting) {
    node->RemoveFromWaitList(record);
    record->SetStatus(kDBLockCanceled);
    record->WakeUpBlockedWaiters(false);
    node->TryWaitingLocks();
  }
  record->mKillerThread.store(nullptr);
  bool last = false;
  while (record->mDeferredReleases > 0 && !last) {
    --record->mDeferredReleases;
    last = node->Unlock(record) && record->mRefCount == 0;
  }
  node->mMutex.Release();
  if (last) mMemMgr.FreeInternalLock(record);
}

// ----- local waiters -----

void DBLockMgr::AddLocalWaiter(DBLocalWaiter* waiter) {
  MutexHolder<Mutex> hold(mWaiterMutex);
  waiter->mNext = mWaiters;
  mWaiters = waiter;
}

void DBLockMgr::RemoveLocalWaiter(DBLocalWaiter* waiter) {
  MutexHolder<Mutex> hold(mWaiterMutex);
  for (DBLocalWaiter** p = &mWaiters; *p; p = &(*p)->mNext)
    if (*p == waiter) {
      *p = waiter->mNext;
      break;
    }
  waiter->mNext = nullptr;
}

DBLocalWaiter* DBLockMgr::FindLocalWaiter(uint64_t waiterId) {
  for (DBLocalWaiter* w = mWaiters; w; w = w->mNext)
    if (w->mWaiterId == waiterId) return w;
  return nullptr;
}

bool DBLockMgr::WithLocalWaiter(uint64_t waiterId, const std::function<void(DBLocalWaiter&)>& fn) {
  MutexHolder<Mutex> hold(mWaiterMutex);
  DBLocalWaiter* w = FindLocalWaiter(waiterId);
  if (w) fn(*w);
  return w != nullptr;
}

// ----- DBLockHolder -----

DBLockHolder::DBLockHolder(DBLockMgr& mgr, const DBLockUser& user, const DBLockPath& path,
                           int32_t type)
    : DBLock(user, path, type), mMgr(mgr) {
  mError = mMgr.Lock(type, user, path, kDBLockWaitForever, nullptr);
}

DBLockHolder::~DBLockHolder() {
  // Only a lock that was had is given back: releasing after a failure would
  // take away a reference another request of the same user holds.
  if (mError.code == 0) mMgr.Unlock(*this, 0, DBMesgAddr::sNoAddress);
}

}  // namespace Velmar

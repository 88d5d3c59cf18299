// The remote lock calls.  Payloads are stacks: the sender pushes in the
// order listed with each call, the receiver pops in reverse; replies are
// pushed from an empty stack and popped in reverse as well.
#include "Velmar/DBEngine/Records/DBRemoteLock.h"

#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

namespace {

// Payloads that cannot be taken are answered with this code.
constexpr uint16_t kDBRemoteLockBadRequest = kDBLockErrCanceled;

unistring DBRemoteLockCutNames(const unistring& names) {
  return names.size() > kDBRemoteLockMaxNames ? unistring(names.substr(0, kDBRemoteLockMaxNames))
                                               : names;
}

bool DBRemoteLockUsableType(int16_t type) { return type > 0 && type < kDBLockTypeCount; }

// Builds the conflict error a guest returns from a host's answer.
Error DBRemoteLockResult(uint16_t code, int32_t type, const DBLockUser& user,
                         const DBLockPath& path, const unistring& names, uint8_t sameSession) {
  if (code == 0) return Error();
  Error e(code);
  DBLockError le(code, type, user, path);
  le.mConflictNames = names;
  le.mSameSession = sameSession == 1;
  e.Set(le);
  return e;
}

template <typename T>
DBRemoteLockTransaction* DBRemoteLockCreate(DBLockMgr& mgr, RCConnection* c, uint32_t capacity,
                                            uint8_t* buffer, uint32_t length) {
  return new T(mgr, c, capacity, buffer, length);
}

}  // namespace

// ----- host side -----

NetGuestFile* DBRemoteLockTransaction::LoggedInGuest(uint32_t hostFileId) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || GetConnection() == nullptr) return nullptr;
  NetGuestFile* guest = host->GetNetGuestInfo(GetConnection(), GetSessionID(), hostFileId);
  return (guest && guest->IsLoggedIn()) ? guest : nullptr;
}

DBLockUser DBRemoteLockTransaction::HostUser(uint32_t lockId) {
  DBLockUser user(GetSessionID(), lockId, GetConnection(), &mMgr);
  user.SetLocal(true);
  return user;
}

int32_t DBRemoteLock::Perform() {
  int16_t type = 0;
  uint32_t lockId = 0, timeout = 0;
  int32_t lockFileId = 0, argsFileId = 0;
  HBKey<255> key;
  uint8_t wanted = 0;
  uint64_t waiterId = 0;
  Pop(type);
  Pop(lockId);
  Pop(lockFileId);
  Pop(argsFileId);
  Pop(key);
  Pop(wanted);
  Pop(timeout);
  Pop(waiterId);
  const bool complete = PayloadComplete() && DBRemoteLockUsableType(type);
  ResetPerformPush();
  if (!complete) {
    Push(kDBRemoteLockBadRequest);
    return kDBRemoteLockBadRequest;
  }
  if (LoggedInGuest(uint32_t(lockFileId)) == nullptr) {
    Push(uint16_t(kDBRemoteLockNotLoggedIn));
    return kDBRemoteLockNotLoggedIn;
  }
  SetStatFileID(uint32_t(lockFileId));
  SetStatKey(key);
  DBLockArgs args;
  HBKey<255> result;
  if (wanted) {
    args.mResultKey = &result;
    args.mFileId = uint32_t(argsFileId);
  }
  const DBLockUser user = HostUser(lockId);
  const Error e = mMgr.LocalLockNonBlocking(type, 0, user, DBLock::MakePath(lockFileId, key, 0),
                                            &args, timeout, waiterId);
  const uint16_t code = uint16_t(e.code);
  if (code != 0 && code != kDBLockErrQueued) {
    DBLockError le;
    const bool have = le.Retrieve(e);
    Push(uint8_t(have && le.mSameSession ? 1 : 0));
    Push(have ? DBRemoteLockCutNames(le.mConflictNames) : unistring());
  } else if (code == 0 && wanted) {
    Push(static_cast<const HBAbstractKey&>(result));
  }
  Push(code);
  return code;
}

int32_t DBRemoteUpgrade::Perform() {
  int16_t oldType = 0, newType = 0;
  uint32_t lockId = 0, timeout = 0;
  int32_t lockFileId = 0;
  HBKey<255> key;
  uint64_t waiterId = 0;
  Pop(oldType);
  Pop(newType);
  Pop(lockId);
  Pop(lockFileId);
  Pop(key);
  Pop(timeout);
  Pop(waiterId);
  const bool complete = PayloadComplete() && DBRemoteLockUsableType(oldType) &&
                        DBRemoteLockUsableType(newType);
  ResetPerformPush();
  if (!complete) {
    Push(kDBRemoteLockBadRequest);
    return kDBRemoteLockBadRequest;
  }
  if (LoggedInGuest(uint32_t(lockFileId)) == nullptr) {
    Push(uint16_t(kDBRemoteLockNotLoggedIn));
    return kDBRemoteLockNotLoggedIn;
  }
  SetStatFileID(uint32_t(lockFileId));
  SetStatKey(key);
  const Error e = mMgr.LocalUpgradeNonBlocking(oldType, newType, HostUser(lockId),
                                               DBLock::MakePath(lockFileId, key, 0), timeout,
                                               waiterId);
  Push(uint16_t(e.code));
  return e.code;
}

int32_t DBRemoteUnlock::Perform() {
  int16_t type = 0;
  uint32_t lockId = 0, code = 0;
  int32_t lockFileId = 0;
  HBKey<255> key;
  Pop(type);
  Pop(lockId);
  Pop(lockFileId);
  Pop(key);
  Pop(code);
  const uint8_t* addressBytes = PopPtr(4);
  DBMesgAddr address;
  address.Read(addressBytes);
  const bool complete = PayloadComplete() && DBRemoteLockUsableType(type);
  ResetPerformPush();
  if (!complete) return kDBRemoteLockBadRequest;
  address.SetConnection(GetConnection());
  SetStatFileID(uint32_t(lockFileId));
  SetStatKey(key);
  // Only this connection's own locks: the lock user names the connection.
  const DBLockArgs args(address, code);
  mMgr.LocalUnlock(HostUser(lockId), DBLock::MakePath(lockFileId, key, 0), type, &args);
  const uint32_t kind = code & 0xFF;
  const bool ignorable = mMgr.GetConfig().canHostIgnoreNotifications &&
                         mMgr.GetConfig().canHostIgnoreNotifications(key);
  if (kind == kDBMesgCatalogsChanged || (kind == kDBMesgCatalogChange && !ignorable)) {
    if (NetHostSession* host = DBSession::GetNetHostSession(false))
      if (DBNotifications* n = host->GetNotifications()) n->ProcessNotifications(1 | 2, true);
  }
  if ((code & kDBMesgFlagDropGuestFile) && mMgr.GetConfig().dropGuestFile)
    mMgr.GetConfig().dropGuestFile(GetConnection(), GetSessionID(), lockFileId);
  return 0;
}

int32_t DBRemoteRequestNotification::Perform() {
  int32_t localFileId = 0, lockFileId = 0;
  HBKey<255> key;
  uint32_t mask = 0;
  Pop(localFileId);
  Pop(lockFileId);
  Pop(key);
  const uint8_t* addressBytes = PopPtr(4);
  DBMesgAddr address;
  address.Read(addressBytes);
  Pop(mask);
  const bool complete = PayloadComplete();
  ResetPerformPush();
  if (!complete) {
    Push(kDBRemoteLockBadRequest);
    return kDBRemoteLockBadRequest;
  }
  if (LoggedInGuest(uint32_t(lockFileId)) == nullptr) {
    Push(uint16_t(kDBRemoteLockNotLoggedIn));
    return kDBRemoteLockNotLoggedIn;
  }
  address.SetConnection(GetConnection());
  SetStatFileID(uint32_t(lockFileId));
  SetStatKey(key);
  const DBLockArgs args(address, mask);
  const Error e = mMgr.LocalLock(kDBLockN, 0, HostUser(0),
                                 DBLock::MakePath(lockFileId, key, uint32_t(localFileId)), &args, 0);
  Push(uint16_t(e.code));
  return e.code;
}

int32_t DBRemoteNotify::Perform() {
  uint32_t code = 0, value = 0;
  DBNotifyPkg pkg;
  HBKey<255> key;
  Pop(code);
  Pop(pkg.mText);
  Pop(pkg.mSenderName);
  Pop(value);
  pkg.mValue = value;
  const uint8_t* addressBytes = PopPtr(4);
  DBMesgAddr sender;
  sender.Read(addressBytes);
  Pop(key);
  const bool complete = PayloadComplete();
  ResetPerformPush();
  if (!complete) return kDBRemoteLockBadRequest;
  NetGuestFile* guest = LoggedInGuest(GetHostFileID());
  if (guest == nullptr) return kDBRemoteLockNotLoggedIn;
  // Other users are shown the name the host knows, not one the guest chose.
  pkg.mSenderName = guest->GetShortSessionName();
  sender.SetConnection(GetConnection());
  SetStatKey(key);
  mMgr.LocalNotify(DBLock::MakePath(int32_t(GetHostFileID()), key, 0), code, pkg, sender);
  return 0;
}

int32_t DBRemoteNotifyConflict::Perform() {
  uint32_t code = 0, lockId = 0;
  DBNotifyPkg pkg;
  int16_t type = 0;
  int32_t lockFileId = 0;
  HBKey<255> key;
  Pop(code);
  Pop(pkg.mText);
  Pop(pkg.mSenderName);
  Pop(type);
  Pop(lockId);
  Pop(lockFileId);
  Pop(key);
  const bool complete = PayloadComplete() && DBRemoteLockUsableType(type);
  ResetPerformPush();
  if (!complete) return kDBRemoteLockBadRequest;
  NetGuestFile* guest = LoggedInGuest(uint32_t(lockFileId));
  if (guest == nullptr) return kDBRemoteLockNotLoggedIn;
  pkg.mSenderName = guest->GetShortSessionName();
  SetStatFileID(uint32_t(lockFileId));
  SetStatKey(key);
  mMgr.LocalNotifyOfConflict(HostUser(lockId), DBLock::MakePath(lockFileId, key, 0), type, code,
                             pkg);
  return 0;
}

int32_t DBRemoteKillAllLocks::Perform() {
  uint8_t all = 0;
  uint32_t lockId = 0;
  int32_t fileId = 0;
  Pop(all);
  Pop(lockId);
  Pop(fileId);
  const bool complete = PayloadComplete();
  ResetPerformPush();
  if (!complete) return kDBRemoteLockBadRequest;
  mMgr.GetPerUserTable().KillAllLocks(HostUser(lockId), fileId, all != 0);
  return 0;
}

// Guest side of "Lock Finished".
int32_t DBRemoteLockFinished::Perform() {
  uint64_t waiterId = 0;
  uint16_t code = 0;
  Pop(waiterId);
  Pop(code);
  if (PopFailed()) {
    ResetPerformPush();
    return kDBRemoteLockBadRequest;
  }
  mMgr.WithLocalWaiter(waiterId, [&](DBLocalWaiter& w) {
    unistring names;
    uint8_t same = 0;
    HBKey<255> key;
    bool ok = true;
    if (code != 0) {
      ok = Pop(names) && Pop(same);
    } else if (w.mResultKey) {
      ok = Pop(key);
    }
    ok = ok && PayloadComplete();
    w.mDone = true;
    w.mCode = ok ? int16_t(code) : int16_t(kDBLockErrHostUnreachable);
    w.mConflictNames = names;
    w.mSameSession = same;
    if (ok && code == 0 && w.mResultKey) *w.mResultKey = key;
    w.mBlock.Awaken();
  });
  ResetPerformPush();
  return 0;
}

// ----- guest side -----

std::unique_ptr<DBRemoteLockTransport> DBRemoteLockCalls::Make() {
  return std::make_unique<DBRemoteLockCalls>();
}

void DBRemoteLockCalls::Register(DBLockMgr& mgr, RCNetworkStack& stack) {
  DBLockMgr* m = &mgr;
  auto reg = [&](int8_t op, DBRemoteLockTransaction* (*make)(DBLockMgr&, RCConnection*, uint32_t,
                                                              uint8_t*, uint32_t),
                 const char* name) {
    stack.RegisterTransactionClass(
        op,
        [m, make](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
          return static_cast<RCTransaction*>(make(*m, c, capacity, buffer, length));
        },
        name);
  };
  reg(kDBRemoteLockOp, &DBRemoteLockCreate<DBRemoteLock>, "Lock");
  reg(kDBRemoteRequestNotificationOp, &DBRemoteLockCreate<DBRemoteRequestNotification>,
      "Request Notification");
  reg(kDBRemoteUpgradeOp, &DBRemoteLockCreate<DBRemoteUpgrade>, "Upgrade");
  reg(kDBRemoteUnlockOp, &DBRemoteLockCreate<DBRemoteUnlock>, "Unlock");
  reg(kDBRemoteNotifyOp, &DBRemoteLockCreate<DBRemoteNotify>, "Notify");
  reg(kDBRemoteNotifyConflictOp, &DBRemoteLockCreate<DBRemoteNotifyConflict>, "NotifyOfConflict");
  reg(kDBRemoteKillAllLocksOp, &DBRemoteLockCreate<DBRemoteKillAllLocks>, "Kill All Locks");
  reg(kDBRemoteLockFinishedOp, &DBRemoteLockCreate<DBRemoteLockFinished>, "Lock Finished");
}

Error DBRemoteLockCalls::DoLockCall(DBLockMgr& mgr, int32_t type, const DBLockUser& user,
                                    const DBLockPath& path, uint32_t timeout,
                                    const DBLockArgs* args) {
  RCConnection* c = user.GetConnection();
  if (c == nullptr || c->IsDown() || !path.Get()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(user, kDBRemoteLockOp, kDBRemoteLockBufSize);
  DBLocalWaiter waiter(Thread::CurrentThread(), c, user.GetSessionID(), &mgr.GetClock());
  const bool wanted = args && args->mResultKey;
  waiter.mResultKey = wanted ? args->mResultKey : nullptr;
  t.ResetCallPush();
  t.Push(waiter.mWaiterId);
  t.Push(timeout);
  t.Push(uint8_t(wanted ? 1 : 0));
  t.Push(path->GetKey());
  t.Push(int32_t(wanted ? args->mFileId : 0));
  t.Push(int32_t(path->GetLockFileID()));
  t.Push(user.GetLockID());
  t.Push(int16_t(type));
  waiter.mCode = int16_t(kDBLockErrHostUnreachable);
  mgr.AddLocalWaiter(&waiter);
  if (t.Send().code != 0) {
    mgr.RemoveLocalWaiter(&waiter);
    return Error(kDBLockErrHostUnreachable);
  }
  uint16_t code = 0;
  t.Pop(code);
  unistring names;
  uint8_t same = 0;
  if (code == kDBLockErrQueued) {
    bool done = false;
    mgr.WithLocalWaiter(waiter.mWaiterId, [&](DBLocalWaiter& w) { done = w.mDone; });
    // "Lock Finished" may have come before this thread gets to wait.
    if (!done) waiter.mBlock.Block(mgr.GetClock().NowSeconds(), timeout);
    mgr.RemoveLocalWaiter(&waiter);
    code = uint16_t(waiter.mCode);
    names = waiter.mConflictNames;
    same = waiter.mSameSession;
  } else {
    mgr.RemoveLocalWaiter(&waiter);
    if (code != 0) {
      t.Pop(names);
      t.Pop(same);
    } else if (wanted) {
      t.Pop(*args->mResultKey);
    }
  }
  return DBRemoteLockResult(code, type, user, path, names, same);
}

Error DBRemoteLockCalls::DoUpgrade(DBLockMgr& mgr, int32_t oldType, int32_t newType,
                                   const DBLockUser& user, const DBLockPath& path,
                                   uint32_t timeout) {
  RCConnection* c = user.GetConnection();
  if (c == nullptr || c->IsDown() || !path.Get()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(user, kDBRemoteUpgradeOp, kDBRemoteUpgradeBufSize);
  DBLocalWaiter waiter(Thread::CurrentThread(), c, user.GetSessionID(), &mgr.GetClock());
  t.ResetCallPush();
  t.Push(waiter.mWaiterId);
  t.Push(timeout);
  t.Push(path->GetKey());
  t.Push(int32_t(path->GetLockFileID()));
  t.Push(user.GetLockID());
  t.Push(int16_t(newType));
  t.Push(int16_t(oldType));
  waiter.mCode = int16_t(kDBLockErrHostUnreachable);
  mgr.AddLocalWaiter(&waiter);
  if (t.Send().code != 0) {
    mgr.RemoveLocalWaiter(&waiter);
    return Error(kDBLockErrHostUnreachable);
  }
  uint16_t code = 0;
  t.Pop(code);
  if (code == kDBLockErrQueued) {
    bool done = false;
    mgr.WithLocalWaiter(waiter.mWaiterId, [&](DBLocalWaiter& w) { done = w.mDone; });
    if (!done) waiter.mBlock.Block(mgr.GetClock().NowSeconds(), timeout);
    mgr.RemoveLocalWaiter(&waiter);
    code = uint16_t(waiter.mCode);
  } else {
    mgr.RemoveLocalWaiter(&waiter);
  }
  return Error(int16_t(code));
}

Error DBRemoteLockCalls::DoUnlockCall(DBLockMgr&, const DBLockUser& user, const DBLockPath& path,
                                      int32_t type, uint32_t code, const DBMesgAddr& address) {
  RCConnection* c = user.GetConnection();
  if (c == nullptr || c->IsDown() || !path.Get()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(user, kDBRemoteUnlockOp, kDBRemoteUnlockBufSize);
  t.ResetCallPush();
  address.Write(t.PushPtr(4));
  t.Push(code);
  t.Push(path->GetKey());
  t.Push(int32_t(path->GetLockFileID()));
  t.Push(user.GetLockID());
  t.Push(int16_t(type));
  return t.Send().code ? Error(kDBLockErrHostUnreachable) : Error();
}

Error DBRemoteLockCalls::DoRequestNotification(DBLockMgr&, const DBLockUser& user,
                                               const DBLockPath& path, const DBLockArgs& args) {
  RCConnection* c = user.GetConnection();
  if (c == nullptr || c->IsDown() || !path.Get()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(user, kDBRemoteRequestNotificationOp, kDBRemoteRequestNotificationBufSize);
  t.ResetCallPush();
  t.Push(args.mNotifyCode);
  args.mNotifyAddress.Write(t.PushPtr(4));
  t.Push(path->GetKey());
  t.Push(int32_t(path->GetLockFileID()));
  t.Push(int32_t(path->GetLocalFileID()));
  if (t.Send().code != 0) return Error(kDBLockErrHostUnreachable);
  uint16_t code = 0;
  t.Pop(code);
  return Error(int16_t(code));
}

Error DBRemoteLockCalls::DoNotifyCall(DBLockMgr&, RCConnection* connection, uint32_t sessionId,
                                      uint32_t hostFileId, const HBAbstractKey& key, uint32_t code,
                                      const DBNotifyPkg& pkg, const DBMesgAddr& sender) {
  if (connection == nullptr || connection->IsDown()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(connection, kDBRemoteNotifyOp, kDBRemoteNotifyBufSize, sessionId, hostFileId, 0);
  t.ResetCallPush();
  t.Push(key);
  sender.Write(t.PushPtr(4));
  t.Push(pkg.mValue);
  t.Push(pkg.mSenderName);
  t.Push(pkg.mText);
  t.Push(code);
  return t.Send().code ? Error(kDBLockErrHostUnreachable) : Error();
}

Error DBRemoteLockCalls::DoNotifyConflictCall(DBLockMgr&, const DBLock& lock, uint32_t code,
                                              const DBNotifyPkg& pkg) {
  RCConnection* c = lock.mUser.GetConnection();
  if (c == nullptr || c->IsDown() || !lock.mPath.Get()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(lock.mUser, kDBRemoteNotifyConflictOp, kDBRemoteNotifyConflictBufSize);
  t.ResetCallPush();
  t.Push(lock.mPath->GetKey());
  t.Push(int32_t(lock.mPath->GetLockFileID()));
  t.Push(lock.mUser.GetLockID());
  t.Push(int16_t(lock.mType));
  t.Push(pkg.mSenderName);
  t.Push(pkg.mText);
  t.Push(code);
  return t.Send().code ? Error(kDBLockErrHostUnreachable) : Error();
}

Error DBRemoteLockCalls::DoKillAllCall(DBLockMgr&, const DBLockUser& user, int32_t fileId,
                                       bool allLockIds) {
  RCConnection* c = user.GetConnection();
  if (c == nullptr || c->IsDown()) return Error(kDBLockErrHostUnreachable);
  RCTransaction t(user, kDBRemoteKillAllLocksOp, kDBRemoteKillAllLocksBufSize);
  t.ResetCallPush();
  t.Push(fileId);
  t.Push(user.GetLockID());
  t.Push(uint8_t(allLockIds ? 1 : 0));
  return t.Send().code ? Error(kDBLockErrHostUnreachable) : Error();
}

void DBRemoteLockCalls::DoLockFinishedCall(DBLockMgr&, const Error& error, DBLockContinuation& c) {
  RCConnection* conn = c.mUser.GetConnection();
  if (conn == nullptr || conn->IsDown()) return;
  RCTransaction t(c.mUser, kDBRemoteLockFinishedOp, kDBRemoteLockFinishedBufSize);
  t.ResetCallPush();
  const uint16_t code = uint16_t(error.code);
  if (code != 0) {
    DBLockError le;
    const bool have = le.Retrieve(error);
    t.Push(uint8_t(have && le.mSameSession ? 1 : 0));
    t.Push(have ? DBRemoteLockCutNames(le.mConflictNames) : unistring());
  } else if (c.mHasArgs && c.mArgs.mResultKey) {
    t.Push(static_cast<const HBAbstractKey&>(c.mResultKey));
  }
  t.Push(code);
  t.Push(c.mWaiterId);
  t.Send();
}

}  // namespace Velmar

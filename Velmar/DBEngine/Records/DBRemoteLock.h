// The eight remote lock calls by which a guest of a hosted file locks on
// the host: Velmar::DBRemoteLock (60 "Lock"), DBRemoteUpgrade (61
// "Upgrade"), DBRemoteUnlock (62 "Unlock"), DBRemoteRequestNotification
// (63 "Request Notification"), DBRemoteNotify (-64 "Notify", one-way),
// DBRemoteKillAllLocks (65 "Kill All Locks"), DBRemoteLockFinished (66
// "Lock Finished", host to guest) and DBRemoteNotifyConflict (-67
// "NotifyOfConflict", one-way).
//
// A request that has to wait is answered at once with 8001; the guest
// thread then blocks on a DBLocalWaiter until the host's "Lock Finished"
// names its waiter id (a counter value of the guest, which the host only
// echoes).
//
// The host trusts no more than it can check: 60, 61, 63, -64 and -67 act
// only for a logged-in guest of that connection, session and file (others
// get 18, or nothing for the one-way calls); the sender name of -64 and
// -67 is replaced by the name the host knows for the guest's session; a
// payload that is short, too long or not well formed ends the call with
// 8002 (or nothing for calls without a reply).  62 and 65 reach only the
// connection's own locks.
#pragma once

#include <memory>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/Network/Remote/RCTransaction.h"

namespace Velmar {

class NetGuestFile;

enum : int8_t {
  kDBRemoteLockOp = 60,
  kDBRemoteUpgradeOp = 61,
  kDBRemoteUnlockOp = 62,
  kDBRemoteRequestNotificationOp = 63,
  kDBRemoteNotifyOp = -64,
  kDBRemoteKillAllLocksOp = 65,
  kDBRemoteLockFinishedOp = 66,
  kDBRemoteNotifyConflictOp = -67,
};

enum : uint32_t {
  kDBRemoteLockBufSize = 2085,
  kDBRemoteUpgradeBufSize = 80,
  kDBRemoteUnlockBufSize = 76,
  kDBRemoteRequestNotificationBufSize = 72,
  kDBRemoteNotifyBufSize = 1092,
  kDBRemoteKillAllLocksBufSize = 29,
  kDBRemoteLockFinishedBufSize = 193,
  kDBRemoteNotifyConflictBufSize = 1604,
  // Conflict descriptions sent to a guest are cut to this many units.
  kDBRemoteLockMaxNames = 1024,
};

// The reply to a guest the host does not know as logged in.
constexpr int32_t kDBRemoteLockNotLoggedIn = 18;

// Base of the eight calls: a received call knows the lock manager that
// performs it.
class DBRemoteLockTransaction : public RCTransaction {
 public:
  DBRemoteLockTransaction(DBLockMgr& mgr, RCConnection* connection, uint32_t capacity,
                          uint8_t* buffer, uint32_t length)
      : RCTransaction(connection, capacity, buffer, length, false), mMgr(mgr) {}

 protected:
  // The logged-in guest of this call's connection and session for a host
  // file, or null.
  NetGuestFile* LoggedInGuest(uint32_t hostFileId);
  // All arguments popped and nothing left but the header.
  bool PayloadComplete() const {
    return !PopFailed() && GetContentLength() == RCTransaction::kHeaderSize;
  }
  DBLockUser HostUser(uint32_t lockId);

  DBLockMgr& mMgr;
};

class DBRemoteLock : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteUpgrade : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteUnlock : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteRequestNotification : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteNotify : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteKillAllLocks : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteLockFinished : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};
class DBRemoteNotifyConflict : public DBRemoteLockTransaction {
 public:
  using DBRemoteLockTransaction::DBRemoteLockTransaction;
  int32_t Perform() override;
};

// The sending side of the eight calls, as the lock manager uses them.
class DBRemoteLockCalls : public DBRemoteLockTransport {
 public:
  static std::unique_ptr<DBRemoteLockTransport> Make();
  // Registers the eight classes with a network stack, performed by `mgr`,
  // in the order 60, 63, 61, 62, -64, -67, 65, 66.
  static void Register(DBLockMgr& mgr, RCNetworkStack& stack);

  Error DoLockCall(DBLockMgr& mgr, int32_t type, const DBLockUser& user, const DBLockPath& path,
                   uint32_t timeout, const DBLockArgs* args) override;
  Error DoUpgrade(DBLockMgr& mgr, int32_t oldType, int32_t newType, const DBLockUser& user,
                  const DBLockPath& path, uint32_t timeout) override;
  Error DoUnlockCall(DBLockMgr& mgr, const DBLockUser& user, const DBLockPath& path, int32_t type,
                     uint32_t code, const DBMesgAddr& address) override;
  Error DoRequestNotification(DBLockMgr& mgr, const DBLockUser& user, const DBLockPath& path,
                              const DBLockArgs& args) override;
  Error DoNotifyCall(DBLockMgr& mgr, RCConnection* connection, uint32_t sessionId,
                     uint32_t hostFileId, const HBAbstractKey& key, uint32_t code,
                     const DBNotifyPkg& pkg, const DBMesgAddr& sender) override;
  Error DoNotifyConflictCall(DBLockMgr& mgr, const DBLock& lock, uint32_t code,
                             const DBNotifyPkg& pkg) override;
  Error DoKillAllCall(DBLockMgr& mgr, const DBLockUser& user, int32_t fileId,
                      bool allLockIds) override;
  void DoLockFinishedCall(DBLockMgr& mgr, const Error& error,
                          DBLockContinuation& continuation) override;
};

}  // namespace Velmar

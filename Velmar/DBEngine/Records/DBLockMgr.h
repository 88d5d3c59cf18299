// Velmar::DBLockMgr: the engine's lock manager.
//
// It gives sessions hierarchical path locks on keys of database files,
// carries change notifications along lock paths to the sessions that
// registered for them (type N), and forwards requests to release
// conflicting locks to their holders.  Each operation has a local form,
// which works on this process's lock table, and a remote form, which a
// guest of a hosted file uses: the request goes to the host's lock manager
// as a remote lock call and, when it has to wait, the calling thread blocks
// on a local waiter until the host's "Lock Finished" arrives.  The public
// operations choose by the lock user: local flag set, local; otherwise,
// with a connection, remote; with neither, success and nothing else.
//
// The engine controller creates one manager at start and shuts it down at
// stop; tests may make several in one process (a guest's and a host's,
// joined by a loopback transaction pair).  What the manager needs of its
// surroundings comes in through DBLockMgrConfig: the controller's
// shutting-down flag, the clock of lock waits, the storage probes of
// CompleteLocalLock, and the connection lookup of garbage collection.
//
// Thread-safety: any thread may call any operation.  The lock table is
// guarded by its mutex (taken before each table call, released by the
// table); the local waiters by the manager's mutex; garbage collection runs
// once at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockBlock.h"
#include "Velmar/DBEngine/Records/DBLockMemMgr.h"
#include "Velmar/DBEngine/Records/DBLockTable.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class DBFileUser;
class DBNotifications;
class DBRemoteLockTransport;
class RCConnection;
class RCNetworkStack;

// What a lock manager takes from its owner (the engine controller, or a
// test).  Every member may stay empty.
struct DBLockMgrConfig {
  // The owner's shutting-down flag; set first thing in its shutdown.
  const std::atomic<bool>* shuttingDown = nullptr;
  // The clock and wait primitive of every lock wait (null: real time).
  DBLockClock* clock = nullptr;
  // Free bytes on the volume of the open file with this id; -1 when no such
  // file is open.
  std::function<int64_t(uint32_t fileId)> freeSpace;
  // Fills `result` for a lock with a result key (the modification count of
  // `key`, or KBegin / KEnd / empty); false when no file with this id is
  // open.
  std::function<bool(uint32_t fileId, const HBAbstractKey& key, HBAbstractKey& result)>
      readModCount;
  // Reported when a lock is refused for want of disk space (engine event 33:
  // file id, free KiB).
  std::function<void(uint32_t fileId, uint64_t freeKiB)> diskFullEvent;
  // Whether the network stack knows a live connection of this id (with a
  // transaction of the session in progress, or connected with a peer).
  // Unset: there is no network stack, so every waiter is cancelled by
  // garbage collection.
  std::function<bool(uint32_t connectionId, uint32_t sessionId)> connectionAlive;
  // Whether the first sub-key of a key names a base table (for the
  // processing of notifications after remote read locks).
  std::function<bool(const HBAbstractKey& tableKey)> isBaseTable;
  // The remote lock calls; null: the built-in calls of DBRemoteLock.h.
  DBRemoteLockTransport* remote = nullptr;
  // The network stack the eight remote lock calls are registered with
  // (null: none; this manager then serves no guests).
  RCNetworkStack* networkStack = nullptr;
  // On a host: ends a guest's use of a file after its unlock asked for it
  // (connection, session id, lock file id).
  std::function<void(RCConnection*, uint32_t, int32_t)> dropGuestFile;
  // On a host: whether a catalog change of this key needs no immediate
  // processing of the host session's notifications.
  std::function<bool(const HBAbstractKey&)> canHostIgnoreNotifications;
};

// A guest's pending remote request (one per waiting thread).
class DBLocalWaiter {
 public:
  DBLocalWaiter(Thread* thread, RCConnection* connection, uint32_t sessionId, DBLockClock* clock);

  bool mDone = false;
  int16_t mCode = 0;
  unistring mConflictNames;
  uint8_t mSameSession = 0;
  HBAbstractKey* mResultKey = nullptr;
  DBLockBlock mBlock;
  uint32_t mConnectionId = 0;
  uint32_t mSessionId = 0;
  // The id sent to the host: a counter value, never an address.
  uint64_t mWaiterId = 0;
  DBLocalWaiter* mNext = nullptr;
};

// The remote lock calls as the manager uses them (see DBRemoteLock.h).
class DBRemoteLockTransport {
 public:
  virtual ~DBRemoteLockTransport() = default;
  virtual Error DoLockCall(DBLockMgr& mgr, int32_t type, const DBLockUser& user,
                           const DBLockPath& path, uint32_t timeout, const DBLockArgs* args) = 0;
  virtual Error DoUpgrade(DBLockMgr& mgr, int32_t oldType, int32_t newType,
                          const DBLockUser& user, const DBLockPath& path, uint32_t timeout) = 0;
  virtual Error DoUnlockCall(DBLockMgr& mgr, const DBLockUser& user, const DBLockPath& path,
                             int32_t type, uint32_t code, const DBMesgAddr& address) = 0;
  virtual Error DoRequestNotification(DBLockMgr& mgr, const DBLockUser& user,
                                      const DBLockPath& path, const DBLockArgs& args) = 0;
  virtual Error DoNotifyCall(DBLockMgr& mgr, RCConnection* connection, uint32_t sessionId,
                             uint32_t hostFileId, const HBAbstractKey& key, uint32_t code,
                             const DBNotifyPkg& pkg, const DBMesgAddr& sender) = 0;
  virtual Error DoNotifyConflictCall(DBLockMgr& mgr, const DBLock& lock, uint32_t code,
                                     const DBNotifyPkg& pkg) = 0;
  virtual Error DoKillAllCall(DBLockMgr& mgr, const DBLockUser& user, int32_t fileId,
                              bool allLockIds) = 0;
  // Host side: tells the guest how a parked request ended ("Lock
  // Finished").
  virtual void DoLockFinishedCall(DBLockMgr& mgr, const Error& error,
                                  DBLockContinuation& continuation) = 0;
};

class DBLockMgr {
 public:
  explicit DBLockMgr(DBLockMgrConfig config = {});
  ~DBLockMgr();
  DBLockMgr(const DBLockMgr&) = delete;
  DBLockMgr& operator=(const DBLockMgr&) = delete;

  // ----- public operations -----
  Error Lock(int32_t type, const DBLockUser& user, const DBLockPath& path, uint32_t timeout,
             const DBLockArgs* args);
  Error Lock(DBLock*& out, int32_t type, const DBLockUser& user, const DBLockPath& path,
             uint32_t timeout, const DBLockArgs* args);
  Error Upgrade(DBLock& lock, int32_t newType, uint32_t timeout);
  Error Upgrade(int32_t oldType, int32_t newType, const DBLockUser& user, const DBLockPath& path,
                uint32_t timeout);
  Error Unlock(const DBLockUser& user, const DBLockPath& path, int32_t type, uint32_t code,
               const DBMesgAddr& address);
  Error Unlock(DBLock& lock, uint32_t code, const DBMesgAddr& address);
  Error RequestNotification(DBLock*& out, const DBLockUser& user, const DBLockPath& path,
                            DBNotifications* notifications, uint32_t mask);
  // For a file served by this process: the path of (lockFileId, key).  For
  // a guest's file (`hostConnection` set) the -64 call to the host.
  Error Notify(int32_t lockFileId, const HBAbstractKey& key, uint32_t code,
               DBNotifications* notifications, const DBNotifyPkg& pkg,
               RCConnection* hostConnection = nullptr, uint32_t sessionId = 0);
  Error NotifyOfConflict(DBLock& lock, uint32_t code, const DBNotifyPkg& pkg);
  void KillAllLocks(const DBLockUser& user, int32_t fileId, bool allLockIds);
  void KillAllLocks();
  bool HasLock(const DBLockPath& path);
  // A conflict on a table's record collection: a key of two sub-keys, a
  // base table and KItems.
  bool IsTableLock(const DBLockError& error) const;
  DBInternalLock* FindLock(const DBLockUser& user, const DBLockPath& path, int32_t type);
  void ShowAllLocks() {}
  // Always false: nothing counts the locks below a node.
  bool IsNodeLocked(DBFileUser*, const HBAbstractKey&, uint32_t& count) const {
    count = 0;
    return false;
  }
  void DumpLockTable();
  void GarbageCollect();
  void Shutdown();
  static uint32_t NextTransactionId();

  // ----- local forms -----
  Error LocalLock(int32_t type, int32_t oldType, const DBLockUser& user, const DBLockPath& path,
                  const DBLockArgs* args, uint32_t timeout);
  Error LocalLockNonBlocking(int32_t type, int32_t oldType, const DBLockUser& user,
                             const DBLockPath& path, const DBLockArgs* args, uint32_t timeout,
                             uint64_t waiterId);
  Error LocalUpgrade(int32_t oldType, int32_t newType, const DBLockUser& user,
                     const DBLockPath& path, uint32_t timeout);
  Error LocalUpgradeNonBlocking(int32_t oldType, int32_t newType, const DBLockUser& user,
                                const DBLockPath& path, uint32_t timeout, uint64_t waiterId);
  Error LocalRequestNotification(const DBLockUser& user, const DBLockPath& path,
                                 const DBLockArgs& args);
  Error LocalNotify(const DBLockPath& path, uint32_t code, const DBNotifyPkg& pkg,
                    const DBMesgAddr& sender);
  Error LocalNotifyOfConflict(const DBLockUser& user, const DBLockPath& path, int32_t type,
                              uint32_t code, const DBNotifyPkg& pkg);
  void LocalKillAllLocks(const DBLockUser& user, int32_t fileId, bool allLockIds);
  Error LocalUnlock(const DBLockUser& user, const DBLockPath& path, int32_t type,
                    const DBLockArgs* args);
  void UnlockPartialPath(DBInternalLock* record);
  // KillAllLocks of a waiting record: ends the wait (the waiter releases
  // the record) and performs releases deferred while the kill held it.
  void CancelKilledWaiter(DBInternalLock* record);

  // ----- local waiters of remote requests -----
  void AddLocalWaiter(DBLocalWaiter* waiter);
  void RemoveLocalWaiter(DBLocalWaiter* waiter);
  // The listed waiter of `waiterId`, or null.  REQUIRES: the caller keeps
  // the waiter from leaving (use WithLocalWaiter from other threads).
  DBLocalWaiter* FindLocalWaiter(uint64_t waiterId);
  // Under the manager's mutex: finds the waiter of `waiterId` and runs `fn`
  // on it (the waiter cannot leave meanwhile).  False when none.
  bool WithLocalWaiter(uint64_t waiterId, const std::function<void(DBLocalWaiter&)>& fn);

  // ----- members -----
  DBLockMemMgr& GetMemMgr() { return mMemMgr; }
  DBLocksPerUserTable& GetPerUserTable() { return mPerUser; }
  DBLockTable& GetLockTable() { return mTable; }
  DBLockContinueThread& GetContinueThread() { return *mContinueThread; }
  DBLockClock& GetClock() { return *mClock; }
  const DBLockMgrConfig& GetConfig() const { return mConfig; }
  bool IsShuttingDown() const { return mConfig.shuttingDown && mConfig.shuttingDown->load(); }
  // A user whose connection is down with nothing of its session in
  // progress.
  static bool IsConnectionDown(const DBLockUser& user);

  // The display names of the administrator and of the guest account in
  // conflict descriptions ("Admin" and "Guest" unless the resource strings
  // 129/120 and 129/119 say otherwise).
  static unistring GetAdminName();
  static unistring GetGuestName();
  // Replaces the engine's resource strings as the source of the two names
  // (tests): (group, id, variant) -> text, empty when there is none.
  using ResourceLookup = std::function<unistring(int32_t, int32_t, int32_t)>;
  static void SetResourceLookup(ResourceLookup lookup);

  static std::atomic<uint32_t> sNextTransactionId;
  // Read through GetAdminName / GetGuestName (they may be reloaded).
  static unistring sAdminName;
  static unistring sGuestName;
  static const unistring kQNAppString;  // "qnapp"
  static const DBLockPath sNoLockPath;  // the empty path

 private:
  Error CompleteLocalLock(int32_t type, DBInternalLock* record, const DBLockUser& user,
                          const DBLockPath& path, const DBLockArgs* args, bool blocking);
  void LoadNames();

  DBLockMgrConfig mConfig;
  std::unique_ptr<DBRemoteLockTransport> mOwnRemote;
  DBLockClock* mClock;
  std::unique_ptr<DBLockContinueThread> mContinueThread;
  DBLockMemMgr mMemMgr;
  DBLocksPerUserTable mPerUser;
  DBLockTable mTable;
  Mutex mWaiterMutex;
  DBLocalWaiter* mWaiters = nullptr;
  std::atomic<uint8_t> mGCBusy{0};
  std::atomic<bool> mShutdown{false};
};

// A DBLock that takes its lock when made and releases it when destroyed.
class DBLockHolder : public DBLock {
 public:
  DBLockHolder(DBLockMgr& mgr, const DBLockUser& user, const DBLockPath& path, int32_t type);
  ~DBLockHolder() override;
  Error GetError() const { return mError; }

 private:
  DBLockMgr& mMgr;
  Error mError;
};

}  // namespace Velmar

// Velmar::DBSession: one user's session, as the lock manager and the engine
// messages see it; Velmar::NetHostSession and Velmar::NetGuestFile: the
// host's view of its guests.
//
// Only what those layers use is built here: the session id and its map
// (sSessionMap, searched by id), the short session name and client kind,
// the session's DBNotifications, a lookup of its file users by file id, the
// account name of the file user of a file, and the virtual hooks that the
// message processing calls.  The engine's own sessions answer the hooks as
// the base does; the app's sessions and tests override them.
//
// Lifetime: a session is listed in sSessionMap from construction to
// destruction.  GetSessionFromID returns a bare pointer: the caller must
// know that the session outlives its use (message delivery does its work
// under sSessionMapMutex through ForEachSession instead).
//
// The engine controller's side: sessions made without an id take the next
// free one (never 0); a session keeps weak references to its file users;
// the process's list of open database files; the end of a deferred job.
//
// Thread-safety: the map is guarded by sSessionMapMutex; names are set
// before the session is used from other threads.  The file users of a
// session have their own lock; the file list is changed under
// sDBFileListChangeMutex (taken after a session's own lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFile;
class DBFileUser;
class DeferredJob;
class DBMesg;
class DBMesgAddr;
class DBNotifications;
class DBPrivileges;
class DBTableMgr;
class DBTransaction;
class HBAbstractKey;
struct DBNotifyPkg;
class NetHostSession;
class RCConnection;

class DBSession {
 public:
  // Registers the session under the next free id (never 0).
  DBSession();
  explicit DBSession(uint32_t id);
  virtual ~DBSession();
  DBSession(const DBSession&) = delete;
  DBSession& operator=(const DBSession&) = delete;

  uint32_t GetID() const { return mId; }
  uint32_t GetSessionID() const { return mId; }
  const unistring& GetSessionName() const { return mSessionName; }
  void SetSessionName(const unistring& name) { mSessionName = name; }
  const unistring& GetShortSessionName() const { return mShortName; }
  void SetShortSessionName(const unistring& name) { mShortName = name; }
  const unistring& GetClientKind() const { return mClientKind; }
  void SetClientKind(const unistring& kind) { mClientKind = kind; }
  DBNotifications* GetNotifications() const { return mNotifications.get(); }

  // The session's file user of a file (null: none).  The base has none.
  virtual DBFileUser* GetFileUserRefFromID(uint32_t fileId);
  // The file user that a host file id maps to on a connection.
  virtual DBFileUser* GetFileUserRefFromHostID(uint32_t hostFileId, RCConnection* connection);
  // The file user messages with file id 0 go to; null when none.
  virtual DBFileUser* GetNullFileUser();
  // The account name of the session's file user of a file; false when the
  // session has no such file user.
  virtual bool GetAccountName(uint32_t fileId, unistring& out) const;
  // The id of the file a file user has open (0: none).
  virtual uint32_t GetFileID(const DBFileUser* fileUser) const;

  // Hooks of the message processing (empty in the engine's sessions).
  virtual void EndMarkerInserted() {}
  virtual void EndMarkerProcessed() {}
  // May take a message by its code before it is queued.
  virtual bool TransferMesg(uint32_t) { return false; }
  // The file user's answers to close requests and disconnect notices.
  virtual void NotifyCloseRequest(DBFileUser*, uint32_t, const DBNotifyPkg&, const DBMesgAddr&) {}
  virtual void NotifyDisconnect(DBFileUser*, uint32_t, const DBNotifyPkg&) {}
  // Stands in for the table manager: files a record change (kind 1) of a
  // table, or of one record when `recordId` is given, in that table
  // proxy's record notifications.  False when the session has no proxy of
  // the table (the change is dropped).
  virtual bool AddRecordNotification(DBFileUser*, const HBAbstractKey&, const HBAbstractKey*,
                                     uint32_t) {
    return false;
  }
  // Stands in for the file user's catalog, index, field-data, layout and
  // status handling of a queued message; true when it is done.
  // Stands in for the catalog keys: true when a catalog change of `key`
  // concerns the file's main catalogs (KCatalog, KPrivileges,
  // KFileReferences, or a base table's field catalog), which go to the
  // first list; others go to the second.
  virtual bool IsMainCatalogChange(const HBAbstractKey&) const { return false; }
  virtual bool HandleFileMessage(DBFileUser*, uint32_t, const HBAbstractKey&) { return true; }

  // A job of this session has run (or was given up): releases the job's
  // blockers with its result, sends its notifications and deletes it.
  virtual void DeferredJobFinished(DeferredJob* job);
  // The session's file users (weak references).
  void AddFileUser(const std::shared_ptr<DBFileUser>& fileUser);
  void RemoveFileUser(const DBFileUser* fileUser);
  uint32_t CountFileUsers() const;
  // The session's part in deleting a file user; the base does nothing.
  virtual Error DestroyFileUser(DBFileUser* fileUser);

  // The open database files of the process; changed under
  // sDBFileListChangeMutex.
  static std::mutex sDBFileListChangeMutex;
  static std::vector<DBFile*> sDBFileList;
  // REQUIRES: sDBFileListChangeMutex held.
  static void AddToFileList(DBFile* file);
  static void RemoveFromFileList(DBFile* file);

  static DBSession* GetSessionFromID(uint32_t id);
  // The engine's network host session, or null when this process hosts
  // nothing.  `make` is not supported here (no host is made on demand).
  static NetHostSession* GetNetHostSession(bool make);
  // Calls `fn` for each session, under the map's mutex, until it returns
  // true.
  static void ForEachSession(const std::function<bool(DBSession&)>& fn);

  // The least free space, in bytes, a volume must have for writes.
  static std::atomic<int64_t> sMinDiskSpaceForWrites;

  static Mutex sSessionMapMutex;
  static std::map<uint32_t, DBSession*> sSessionMap;

  // The session's directory of table proxies.
  DBTableMgr& GetTableMgr() const { return *mTableMgr; }
  // The session's transactions that hold rows: a transaction joins with its
  // first row and leaves when it is emptied.
  void AddTransaction(DBTransaction* transaction);
  void RemoveTransaction(DBTransaction* transaction);
  // True when `test` answers true for a listed transaction (asked under the
  // list's lock, which a transaction's own calls never take).
  bool AnyTransaction(const std::function<bool(const DBTransaction&)>& test) const;

 private:
  static uint32_t NextFreeID();

  const uint32_t mId;
  unistring mSessionName;
  mutable std::mutex mFileUsersLock;
  std::vector<std::weak_ptr<DBFileUser>> mFileUsers;
  std::vector<const DBFileUser*> mFileUserAddresses;
  unistring mShortName;
  unistring mClientKind;
  std::unique_ptr<DBNotifications> mNotifications;
  std::unique_ptr<DBTableMgr> mTableMgr;
  mutable std::mutex mTransactionsLock;
  std::vector<DBTransaction*> mTransactions;
};

// A guest known to the host.
class NetGuestFile {
 public:
  virtual ~NetGuestFile() = default;
  unistring mAccountName;
  unistring mClientKind;
  unistring mSessionName;
  bool mLoggedIn = false;
  // The guest's privileges (not owned; the host session keeps them while
  // the guest is attached), null before its login.
  DBPrivileges* mPrivileges = nullptr;
  // Non-zero while a record-access calculation is evaluated for the guest:
  // the host's file user then answers with its own full privileges.
  // Written with release order and read with acquire order (atomic_ref),
  // so that every host thread serving the guest sees it.
  uint8_t mFullAccess = 0;
  bool IsLoggedIn() const { return mLoggedIn; }
  // The session name up to the first U+E000.
  unistring GetShortSessionName() const;
  // The host's file user through which the guest works on the file (empty
  // when it has gone).
  std::shared_ptr<DBFileUser> GetFileUser() const { return mFileUser.lock(); }
  std::weak_ptr<DBFileUser> mFileUser;
};

class NetHostSession : public DBSession {
 public:
  explicit NetHostSession(uint32_t id);
  ~NetHostSession() override;
  // The guest of that connection, session and host file, or null.
  virtual NetGuestFile* GetNetGuestInfo(RCConnection* connection, uint32_t sessionId,
                                        uint32_t hostFileId);
};

}  // namespace Velmar

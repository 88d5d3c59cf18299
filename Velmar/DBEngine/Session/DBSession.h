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
// Identity and clocks: the id, taken from sLastUniqueDBSessionID, is never
// 0; the start and last-activity ticks and the counter of remote
// transaction ids are atomic, so sending threads and the idle timer read
// them without a lock.  The session's temporary folder ("S" and the id
// times 10 plus the application type, in the system temporary folder) is
// made on first use and deleted with the session.
//
// Thread-safety: the map is guarded by its own mutex; names are set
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

#include <unordered_map>

#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/Directory.h"
#include "session/AppSession/MutexedMap.h"

namespace Velmar {

class Certificate;
class DBData;
class DBFile;
class HBFile;
class UniversalPath;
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
  // The process's registry of live sessions by id; it does not own them.
  // Callbacks run under the registry's lock and must not call back into
  // it; an exception from a callback releases the lock and passes.
  class DBSessionMapCallback {
   public:
    virtual ~DBSessionMapCallback() = default;
    virtual bool operator()(DBSession* session) = 0;
  };
  class DBSessionMap {
   public:
    DBSessionMap() { mMap.max_load_factor(1.0f); }
    // Nothing when the id is already registered.
    void Add(DBSession* session);
    void Delete(uint32_t id);
    DBSession* Find(uint32_t id);
    size_t GetCount();
    // Calls `callback` once with the session of `id` and returns it; null
    // (no call) when the id is not registered.
    DBSession* FindIf(uint32_t id, DBSessionMapCallback& callback);
    // The first session for which `callback` answers true, or null.
    DBSession* FindIf(DBSessionMapCallback& callback);
    void ForEach(DBSessionMapCallback& callback);

   private:
    friend class DBSession;
    Mutex mMutex;
    std::unordered_map<uint32_t, DBSession*> mMap;
  };

  // Counts the sessions other than the host-side session.
  class CountValidSession : public DBSessionMapCallback {
   public:
    bool operator()(DBSession* session) override;
    uint32_t mCount = 0;
  };

  // The fourteen one-bit options of a login, all clear by default.
  struct LoginFlags {
    uint16_t mBits = 0;
    bool Get(int bit) const { return (mBits >> bit) & 1u; }
    void Set(int bit, bool on) {
      mBits = on ? uint16_t(mBits | (1u << bit)) : uint16_t(mBits & ~(1u << bit));
    }
  };

  // What a file-user creation starts from: a file CreateFileUser has just
  // created, one OpenFileUser has just opened, or one already open for
  // which only a new file user is made.
  enum CreateType : int32_t { kCreatedFile = 0, kOpenedFile = 1, kAlreadyOpenFile = 2 };

  // A session logged in with `auth`; its name starts as the account name.
  // Registers it under the next id (never 0) and makes it the calling
  // thread's current session.
  explicit DBSession(const DBAuthenticationInfo& auth);
  DBSession();
  // Registers the session under a given id (the host-side session and
  // tests).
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
  const DBAuthenticationInfo& GetAuthenticationInfo() const { return mAuthInfo; }
  DBAuthenticationInfo& GetAuthenticationInfo() { return mAuthInfo; }

  // Uptime milliseconds when the session was built.
  uint32_t SessionStartTicks() const { return mStartTicks.load(); }
  // Marks the session active now.
  void IndicateNotIdle() { mLastActivityTicks.store(Tick::NowMilliseconds()); }
  // Whole seconds since the last IndicateNotIdle (or construction).
  uint32_t SecondsIdle() const;
  // The next remote transaction id of the session: 1, 2, 3 ...
  uint64_t GetNextRCTransactionID() const { return mLastRCTransactionID.fetch_add(1) + 1; }

  virtual int GetAppType() const;
  // 2 (not decided); only 1 means permitted.  The app's session asks the
  // user.
  virtual int IsHostPermitted(Error& err, const unistring& host, const Certificate& certificate,
                              bool& remember);
  virtual bool SecurityTimeoutsAreInUse() { return false; }
  virtual unistring OverrideServerURLResult(const unistring& url, const unistring&) const {
    return url;
  }
  // Copies of the weak references to the session's file users.
  virtual std::vector<std::weak_ptr<DBFileUser>> GetAllFileUsers() const;
  // Path element 1 (the host) of the path of the file user's database
  // file; empty for a file user without one.
  virtual unistring GetServerURLHostHint(const DBFileUser& fileUser) const;
  // Makes the session's kind of file user (the base: a plain DBFileUser).
  virtual Error CreateFileUserObject(DBFile* file, HBFile* tempFile,
                                     std::shared_ptr<DBFileUser>& out);
  // The open file user of this session whose database file is named
  // `name` (the file name, with or without its extension, without regard
  // to case); true with `out` set when one is found.  `requester` is the
  // file user asking (may be null).
  bool FindFileUser(std::shared_ptr<DBFileUser>& out, const unistring& name,
                    const DBFileUser* requester) const;
  // Opens the database file at `path` anew for the session, authenticated
  // with `info`.  The engine's own session cannot ask anybody for an
  // account: it refuses with 825 and leaves `out` empty.  Sessions of the
  // app, which can authenticate, override it.
  using CertificateCallback = bool (*)(const Certificate& certificate);
  virtual Error OpenFileUser(std::shared_ptr<DBFileUser>& out, const UniversalPath& path,
                             const DBFileUser* opener, const DBAuthenticationInfo& info,
                             uint32_t flags, CertificateCallback callback);
  // Completes a new file user: installs the container path prefix that
  // DBUserAccountCatalog::sDBRCPathPrefixSetter gives for its file (an
  // empty prefix when the setter fails; nothing without a setter).
  void FinishFileUserObject(DBFileUser& fileUser);
  // Nothing in the engine's sessions: the app keeps secrets of a file user
  // before hibernation, and receives script results of a host.
  virtual void SaveSensitiveInfoForHibernation(const HBFile&) {}
  virtual void AddPSOSCallbackInfor(unsigned, RCConnection*, unsigned, DBData*, Error) {}
  // Success: the engine's sessions cannot ask for a passcode.
  virtual Error PromptForAppleIdPasscode(const Error&, RCConnection*, DBAuthenticationInfo&,
                                         unistring&, const UniversalPath&, int, unistring&) {
    return Error();
  }

  // Summary settings, all 1 at construction.
  virtual bool GetAllowSummaryDisable() const { return mAllowSummaryDisable != 0; }
  virtual void SetAllowSummaryDisable(bool on) { mAllowSummaryDisable = on ? 1 : 0; }
  virtual bool GetSummariesEnabled() const { return mSummariesEnabled != 0; }
  virtual void SetSummariesEnabled(bool on) { mSummariesEnabled = on ? 1 : 0; }
  virtual uint8_t GetSummaryOpDefault() const { return mSummaryOpDefault; }
  virtual void SetSummaryOpDefault(uint8_t v) { mSummaryOpDefault = v; }
  virtual bool GetCacheNaNSummaries() const { return mCacheNaNSummaries != 0; }
  virtual void SetCacheNaNSummaries(bool on) { mCacheNaNSummaries = on ? 1 : 0; }

  // Called in place of the handler of an end-marker message, and after one
  // is queued.  Nothing in the engine's sessions.
  virtual void EndMarkerReceived() {}
  virtual void SignalMessages() {}
  // False: nothing was handed over; the caller runs `fn` itself.
  virtual bool PerformFunctionOnRenderThreadIfNeeded(bool, std::function<void()>,
                                                     std::function<bool()>, bool) {
    return false;
  }
  virtual bool ShouldCheckPermittedList() const { return false; }
  virtual bool ShouldDestroyFileUser() const { return true; }
  virtual bool OverrideDefaultAuthentication() { return false; }
  // Whether a message for this session is held back.
  virtual bool IsFiltered(unsigned int) { return false; }
  virtual Error RelockAndResync(DBFileUser*) { return Error(); }
  virtual void OnReconnectAttempt() {}
  virtual void OnReconnectFinished() {}
  virtual void SetAuthenticateFileUser(DBFileUser*) {}
  virtual void SetFileUserForNextStage(const std::shared_ptr<DBFileUser>&) {}
  virtual bool SkipJustAuthenticated(DBFileUser*) { return false; }
  virtual bool OKToProceedWithCheckFilesAndAuthentication() const { return true; }
  // A copy of `err`: the base adds no authorisation.
  virtual Error AddAuthorization(const Error& err, DBFileUser&, DBFileUser&) { return err; }
  // Asks the user for credentials to log in to `path` after `err`; the
  // engine's sessions cannot ask and answer a copy of `err`.
  // `connectionType` is RCConnection::GetConnectionType of the host's
  // connection (0 for a local file).
  virtual Error Authenticate(const Error& err, LoginFlags, const UniversalPath&,
                             DBAuthenticationInfo&, unistring*&, const Certificate&, unistring,
                             int32_t connectionType) {
    (void)connectionType;
    return err;
  }
  // User cancelled (1): the engine's sessions cannot ask for credentials.
  virtual Error Reauthenticate(const Error&, LoginFlags, const std::shared_ptr<DBFileUser>&,
                               DBAuthenticationInfo&) {
    return Error(1);
  }

  // The session's temporary folder, made when missing (see the class
  // comment); a failure to make it shows when the caller writes there.
  const Directory& GetTempSessionDirectory() const;
  // Deletes the folder with its contents (errors ignored); the next
  // GetTempSessionDirectory makes a new one.
  void DeleteTempSessionDirectory() const;
  // Deletes every folder of the system temporary folder whose name this
  // session's folder could have ("S<n>" or "S<n>.<i>").
  void DeleteAllTempSessionDirectories() const;
  // Leaves the registry (once); later lookups of the id find nothing.
  void RemoveSelfFromSessionMap();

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

  // Null (and a rate-limited debug line) for an id not registered.
  static DBSession* GetSessionFromID(uint32_t id);
  // The registered sessions other than the host-side session.
  static uint32_t CountValidSessions();
  // The messages waiting in the notifications of every session.
  static uint32_t CountAllNotifications();
  class CountNotifications : public DBSessionMapCallback {
   public:
    bool operator()(DBSession* session) override;
    uint32_t mTotal = 0;
  };
  // The engine's network host session, or null when this process hosts
  // nothing.  `make` is not supported here (no host is made on demand).
  static NetHostSession* GetNetHostSession(bool make);
  // Calls `fn` for each session, under the map's mutex, until it returns
  // true.
  static void ForEachSession(const std::function<bool(DBSession&)>& fn);

  // The least free space, in bytes, a volume must have for writes.
  static std::atomic<int64_t> sMinDiskSpaceForWrites;

  static DBSessionMap sSessionMap;
  // The source of session ids: the last one handed out.
  static std::atomic<uint32_t> sLastUniqueDBSessionID;
  // Guards the host-side session's registration.
  static Mutex sNetHostSessionMutex;
  // The host-side session of this process, or null; it registers itself
  // while it lives.
  static std::atomic<NetHostSession*> sNetHostSession;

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

  DBAuthenticationInfo mAuthInfo;
  unistring mSessionName;
  const uint32_t mId;
  std::atomic<uint32_t> mStartTicks{0};
  std::atomic<uint32_t> mLastActivityTicks{0};
  mutable std::atomic<uint64_t> mLastRCTransactionID{0};
  uint8_t mSummaryOpDefault = 1;
  uint8_t mAllowSummaryDisable = 1;
  uint8_t mSummariesEnabled = 1;
  uint8_t mCacheNaNSummaries = 1;
  mutable Directory mTempDirectory;
  mutable bool mTempDirectoryValid = false;
  bool mRegistered = true;
  MutexedMap<DBFileUser> mFileUsers;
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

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
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <unordered_map>

#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/StatsItem.h"
#include "Velmar/Support/Locale/Locale.h"
#include "session/AppSession/MutexedMap.h"

namespace Velmar {

class Certificate;
class DBData;
class DBError;
class DBFile;
class HBFile;
class HBPosition;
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
class NBXTokenSupport;
struct QNCertVerifyCallBackInfo;
class NetHostSession;
class NotificationSubject;
class RCConnection;

// The name of the hibernation index file in the process's temporary
// folder.
extern const unistring kHibernateFileName;  // "QNUEMPQN_Hibernate_19"
// The MD5 of the text's UTF-16 units (high byte first) as upper-case hex;
// names a host's caches folder and the folder token of a hosted file.
unistring GetHashCode(const unistring& text);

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
  // True when an open file user with a privilege set has an enabled
  // extended privilege whose name begins with "qnreauthenticate".
  virtual bool SecurityTimeoutsAreInUse();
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
  // nothing; with `make` one is made when there is none.  The pointer
  // stays valid until DeleteNetHostSession takes the session away, which
  // it refuses while the session has file users.
  static NetHostSession* GetNetHostSession(bool make);
  // Makes `session` the host session (after DeleteNetHostSession).
  static void SetNetHostSession(std::shared_ptr<NetHostSession> session);
  // Removes and releases the host session; false (nothing changed) when
  // there is none or it still has file users.
  static bool DeleteNetHostSession();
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
  // The reference that keeps a host session made by GetNetHostSession or
  // given to SetNetHostSession (under sNetHostSessionMutex).
  static std::shared_ptr<NetHostSession> sNetHostSessionRef;

  // ---- Opening, creating and closing file users ---------------------------
  // (DBSessionFileUsers.cpp)
  //
  // Every database file is reached through OpenFileUser or made through
  // CreateFileUser; the session's factory CreateFileUserObject makes the
  // file user.  File users are owned by shared pointers; the session keeps
  // weak references.  Lock order: the session lock, then
  // sDBFileListChangeMutex; both are released before a call returns.

  // The session lock, taken and released through a holder that remembers
  // whether it holds it.
  class SessionLockHolder {
   public:
    explicit SessionLockHolder(const DBSession& session) : mMutex(session.mSessionLock) { Grab(); }
    ~SessionLockHolder() { Release(); }
    SessionLockHolder(const SessionLockHolder&) = delete;
    SessionLockHolder& operator=(const SessionLockHolder&) = delete;
    void Grab() {
      if (!mHeld) mMutex.Grab();
      mHeld = true;
    }
    void Release() {
      if (mHeld) mMutex.Release();
      mHeld = false;
    }
    bool IsHeld() const { return mHeld; }

   private:
    ReentrantMutex& mMutex;
    bool mHeld = false;
  };
  using FileListLockHolder = std::unique_lock<std::mutex>;

  // Opening flags of OpenFileUser (HBFile opening flags the session reads).
  static constexpr uint32_t kOpenRestoresHibernation = 0x08;
  static constexpr uint32_t kOpenRetryWhenInUse = 0x10;
  static constexpr uint32_t kOpenWithoutLogin = 0x20;
  static constexpr uint32_t kOpenAcceptOldVersions = 0x80;
  static constexpr uint32_t kOpenReusedCache = 0x400;
  static constexpr uint32_t kOpenReadOnly = 0x1000;

  // Makes a new database file at `path` with a locale of `type` and a file
  // user on it logged in with the file's default account.  800 carrying
  // 20402 when the path is open already; on any error nothing is left on
  // disk and `out` is empty.
  Error CreateFileUser(std::shared_ptr<DBFileUser>& out, const UniversalPath& path,
                       Locale::Type type);
  // Finds a file of the candidate list that is open already, or opens the
  // first candidate that works, checks its format version and makes this
  // session's file user on it (logging in with `auth`, the session's or
  // the related file user's credentials, the file's stored account, or by
  // asking UILogin).  Every error but 13 leaves `out` empty; 13 leaves the
  // file user this session already has on the file with other
  // credentials.  The no-login flag kOpenWithoutLogin is refused here
  // (error 4): only engine-internal callers open so, through
  // OpenFileUserWithoutLogin.
  Error OpenFileUser(std::shared_ptr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                     DBFileUser* related, const DBAuthenticationInfo& auth, uint32_t openFlags,
                     void* certVerifyInfo);
  Error OpenFileUser(std::shared_ptr<DBFileUser>& out, const UniversalPath& path,
                     DBFileUser* related, const DBAuthenticationInfo& auth, uint32_t openFlags,
                     void* certVerifyInfo);
  // The engine's own read-only open without a login.  The file user has
  // no privilege set, so lookups never hand it to application or script
  // requests.
  Error OpenFileUserWithoutLogin(std::shared_ptr<DBFileUser>& out, const UniversalPath& path);
  // OpenFileUser without the refusal of kOpenWithoutLogin.
  Error InternalOpenFileUser(std::shared_ptr<DBFileUser>& out,
                             const std::vector<UniversalPath>& paths, DBFileUser* related,
                             const DBAuthenticationInfo& auth, uint32_t openFlags,
                             void* certVerifyInfo);
  // The file user this session has on `file` (see OpenFileUser for 13).
  // Releases the file-list lock; on success also the session lock.
  Error OpenFileUserAlreadyOpen(std::shared_ptr<DBFileUser>& out, DBFile* file,
                                DBFileUser* related, const DBAuthenticationInfo& auth,
                                SessionLockHolder& sessionLock, FileListLockHolder& fileListLock);
  // The first open file the edited candidate list names (relative paths
  // made absolute from the related file, paths without extension tried
  // with the default one first).  REQUIRES: sDBFileListChangeMutex held.
  static DBFile* InternalFindFile(std::vector<UniversalPath>& paths, DBFileUser* related,
                                  const unistring& peerInstanceId);
  // Builds a file user on an open database file (see the class comment
  // of the .cpp).  Releases the file-list lock once the file is listed.
  Error InternalCreateFileUser(DBFile* file, std::shared_ptr<DBFileUser>& out,
                               DBFileUser* related, CreateType kind,
                               const DBAuthenticationInfo& auth, SessionLockHolder& sessionLock,
                               FileListLockHolder& fileListLock, bool stamped);
  // The file user's temporary file (null and `err` set on failure).
  HBFile* InternalCreateTempFile(DBFile* file, CreateType kind, Error& err);
  // The engine's checks after a file user is made.
  Error EngineOnOpenFileUser(DBFileUser& fileUser, bool newFile);
  // The subclass's finishing step; the base reads the document
  // preferences.
  virtual Error FinishFileUserObject(DBFileUser& fileUser, bool newFile);
  // Asked when a file that a file reference names cannot be opened; a
  // subclass may supply the file user.  The base: 100.
  virtual Error OpenFileUserFailed(const Error& err, const HBAbstractKey& key,
                                   DBFileUser* fileUser, std::shared_ptr<DBFileUser>& out);
  // The first file user whose file's base name is that of `name`
  // (ignoring case); none when `requester` may not open its file.
  bool FindFileUser(std::shared_ptr<DBFileUser>& out, const unistring& name,
                    DBFileUser* requester) const;
  // The session's file user on an open file that the list names;
  // `foundFile` is told whether an open file matched at all.
  bool FindFileUser(std::shared_ptr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                    DBFileUser* related, bool* foundFile) const;
  static std::shared_ptr<DBFileUser> GetFileUserRefFromIDs(uint32_t sessionId, uint32_t fileId);
  // The live file users of the session, in map order.
  void GetFileUserListCopy(std::vector<std::shared_ptr<DBFileUser>>& out) const;
  static void GetFileUserListCopy(const std::vector<std::weak_ptr<DBFileUser>>& in,
                                  std::vector<std::shared_ptr<DBFileUser>>& out);
  bool HasRemoteFiles() const;
  bool HasFileUsers() const { return !mFileUsers.empty(); }
  // Cross-file table references of file user `a` (to `newUser`, or all
  // when null).
  void AddTableReferences(DBFileUser& a, DBFileUser* newUser);
  void RemoveTableReferences(DBFileUser& fileUser);
  virtual void RemoveTableReferences(const std::function<void(std::weak_ptr<DBFileUser>&)>& fn);
  // Deletes the cached per-table nodes of a reused temporary file.
  static void CleanUpTempFileNodes(DBFileUser& fileUser);

  // Takes a file user out of service and drops the caller's reference when
  // it was the last one; 13 (pointer kept) when others still hold it.
  Error CloseFileUser(std::shared_ptr<DBFileUser>& fileUser);
  // Closes every file user of the session, oldest first, repeating while
  // progress is made; 13 when some are still held elsewhere.
  virtual Error CloseAllFileUsers();
  // Disconnects the hosted file users (all of them with `all`).
  virtual void DisconnectAllFileUsers(bool all);
  // Forgets every open database file of that base name: later opens do
  // not find it.  Nothing is closed.
  static void RemoveZombieDatabase(const unistring& baseName);
  static void DumpDBFiles();

 protected:
  // The database file object of a candidate path (tests script its
  // opening).
  virtual DBFile* NewDBFile(const UniversalPath& path);

 public:

  // ---- Deferred jobs ----------------------------------------------------------
  // (DBSessionJobs.cpp)  Slow work of the session runs one job at a time on
  // the engine's background thread; the session owns every job handed to
  // it.  The newest pending job runs next; finished jobs that failed are
  // kept about 30 s so that the same request gets the same error.

  // 7100 when the same work is running or pending (merged with `merge`,
  // else waited for: then its error); the error of the same work that
  // failed within 31 s; 0 otherwise.  On the background thread: 0.
  Error LookupDeferredJob(DeferredJob* job, bool merge);
  // False: no job, or the caller should do the work itself (the job is
  // deleted).  True: `err` tells what happened (7100: queued).
  bool ScheduleJob(DeferredJob* job, bool defer, DBError& err);
  void AddDeferredJob(DeferredJob* job);
  // Makes `job` the running one and hands it to the background thread.
  virtual void QueueDeferredJob(DeferredJob* job);
  // Removes and returns the newest pending job (null: none).
  DeferredJob* PickHighestPriorityJob();
  void PauseDeferredJobs();
  void ResumeDeferredJobs();
  // Waits for the running job of the file user's file and drops the other
  // jobs of that file.
  void DrainDeferredJobs(DBFileUser& fileUser);
  // Deletes the pending and failed jobs (the session's destructor).
  void DeleteQueuedJobs();

  // ---- Queued functions and messages ------------------------------------------
  using FunctionPredicate = std::function<bool(TaskHandler::FunctionType)>;
  using FunctionEntry = std::pair<FunctionPredicate, std::function<void()>>;
  void AddFunction(const FunctionEntry& entry);
  void AddFunctions(std::list<FunctionEntry>& entries);
  void AddFunction(const std::function<void()>& action, bool async);
  // Queues `action`; asynchronous: returns at once, else waits until a
  // pass has run it.  `condition` (may be empty) must hold for a pass to
  // run it.
  void PerformFunction(const std::function<void()>& action, bool async,
                       const std::function<bool()>& condition, bool plain);
  // Runs the queued entries that accept the pass (not nested, and only on
  // a thread that may present UI); the others wait for later passes.
  virtual void ProcessFunctions(TaskHandler::FunctionType pass);
  virtual void ProcessNotifications();
  void ProcessMessages();
  // A message that names a subject to notify.
  class SubjectMsg : public Msg {
   public:
    explicit SubjectMsg(NotificationSubject* subject) : Msg(0), mSubject(subject) {}
    NotificationSubject* GetSubject() const { return mSubject; }

   private:
    NotificationSubject* mSubject;
  };
  void PostNotifingSubject(SubjectMsg* msg);

  // ---- Temporary files on a short volume ----------------------------------------
  // (DBSessionPurge.cpp)  Called with the session's notifications: when the
  // temporary volume's free space is below sMinTempFileVolumeSpace + 1500
  // MB, every file user whose temporary file is at least the running mean
  // size (all of them when forced) drops what it can rebuild, at most once
  // every sMinSecsToNextPurge seconds per session and one purge at a time
  // in the process.  Still below the lowest level warned so far (not
  // forced): the session's last error becomes 809 and engine event 33 is
  // sent.
  void PurgeTempFile(bool force);
  // Sum of the temporary files, the local database files and the engine's
  // temporary file, in bytes.
  int64_t GetTotalLocalFileSize() const;
  // The bytes read and written (out.mCounters[0], [1]) summed over every
  // file user's temporary and local database file and the engine's
  // temporary file; with `reset` each file's counters restart at 0.
  void GetTotalLocalFileStats(StatsItem<2>& out, bool reset) const;
  // The free bytes of the temporary volume; tests replace the source.
  using FreeSpaceSource = int64_t (*)();
  static FreeSpaceSource SetFreeSpaceSource(FreeSpaceSource source);
  const Error& GetLastError() const { return mLastError; }
  void DisablePurge(bool disable) { mPurgeDisabled += disable ? 1 : -1; }

  static std::atomic<int64_t> sMinTempFileVolumeSpace;
  static std::atomic<uint32_t> sMinSecsToNextPurge;
  static std::atomic<int64_t> sWarnDiskFullLowestKB;
  static std::atomic<int64_t> sMeanTempFileSize;
  static std::atomic<bool> sFirstEntrant;
  static std::atomic<bool> printSetting;

  // ---- Logging in -----------------------------------------------------------
  // (DBSessionLogin.cpp)
  // Prompts through Authenticate and logs in, at most `maxAttempts` (at
  // most 5) times, pausing after failed attempts; see the .cpp.
  Error UILogin(DBFileUser& fileUser, DBAuthenticationInfo& auth, LoginFlags flags,
                const Error& cause, HBAbstractKey& accountKey, int16_t maxAttempts);
  // Waits more than 666 ms on the engine's clock.
  static void LoginDelay();
  // ---- Permitted hosts and certificate checks ----------------------------------
  // (DBSessionLogin.cpp)  Whether the user accepted failure `code` for the
  // host of the current TLS handshake (SSLThreadStorage) with this very
  // certificate: the list entry must hold the code and the certificate's
  // fingerprint (DBPermittedListManager::MakeEntryValue).
  static bool CheckPermittedList(const Certificate& certificate, int32_t code);
  // Whether the list remembers failure `code` for `host` (its leading
  // number).  It pins no certificate: callers use it for failures without
  // one (an unencrypted connection) and for what they show, never to
  // accept a certificate.
  static bool CheckPermittedListForHost(const unistring& host, int32_t code);
  // The engine's certificate callback: code 0 forgets the host's entry and
  // accepts; another code is accepted when CheckPermittedList holds, else
  // recorded in the thread's TLS storage (unless 8550 is recorded there)
  // and refused.
  static bool CertificateVerificationCallback(const Certificate& certificate, int32_t code,
                                              QNCertVerifyCallBackInfo* info);
  // The device's first IPv4 address, else its first IPv6 one, else "".
  static unistring GetFirstIPAddress();
  // 0 when the account service holds a token; otherwise asks the app's
  // session to sign in (Authenticate with flag bit 7 and connection type 3).
  Error QnidLogInOrRefresh(const unistring& host);

  // ---- Hibernation --------------------------------------------------------------
  // (DBSessionHibernation.cpp)  Before the app is suspended the session
  // saves an index of its open files (kHibernateFileName in the temporary
  // folder, UTF-16 lines) and, in each file user's temporary file, how to
  // reopen the file and the file user's own state; the next launch
  // reopens every file from it and deletes the index.  The password and
  // the pad seed are sealed (AES-256-GCM) under a key that the platform
  // keychain keeps; a seal that does not open fails the restore with 10.
  virtual void CreateHibernationFile();
  // Closes the index file (deleting it with `deleteFile`); nothing when
  // none is open.
  virtual void CloseHibernationFile(bool deleteFile);
  virtual Error SaveForHibernation();
  // On success the reopened file users are held for the caller, who takes
  // them with TakeRestoredFileUsers (the session keeps only weak
  // references); on failure every file reopened so far is closed.
  virtual Error RestoreFromHibernation();
  std::vector<std::shared_ptr<DBFileUser>> TakeRestoredFileUsers() {
    return std::move(mRestoredFileUsers);
  }
  // Deletes the index file; with `withTempFiles` first the temporary files
  // of the local files it lists.
  void DeleteHibernationState(bool withTempFiles);
  bool HasHibernationState() const;
  // Whether a restored file may log in without asking: a guest login, or
  // the file's default account with its default password (never an OAuth
  // login).
  static bool AllowAutoLoginAfterRestore(DBFileUser& fileUser);
  // The shortest re-authentication interval in minutes of the user's
  // enabled "qnreauthenticate<n>" privileges (|n|, at most 10080; 0 counts
  // as 10 s); false when there is none.
  static bool CheckReauthenticateSetting(DBFileUser& fileUser, double& minutes);
  const UniversalPath& GetSessionPath() const { return mSessionPath; }
  void SetSessionPath(const UniversalPath& path) { mSessionPath = path; }

  // Whether the session is restoring its hibernated state.
  bool IsRestoringHibernation() const { return mRestoringHibernation.load(); }

  // The session's bridge to the cloud platform, made on first use (any
  // thread); the session owns it and destroys it last.
  NBXTokenSupport* GetNBXTokenSupport();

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
  // Held while file users of this session are found, opened or created.
  mutable ReentrantMutex mSessionLock;
  // The purge of temporary files.
  std::atomic<int32_t> mPurgeDisabled{0};
  uint32_t mLastPurgeTick = 0;
  bool mPurgedOnce = false;
  Error mLastError;
  // Deferred jobs, under mJobLock.
  Mutex mJobLock;
  DeferredJob* mRunningJob = nullptr;
  bool mJobsPaused = false;
  std::deque<DeferredJob*> mPendingJobs;
  std::deque<DeferredJob*> mFailedJobs;
  // Queued functions, under mFunctionLock.
  Mutex mFunctionLock;
  std::list<FunctionEntry> mFunctions;
  std::atomic<uint8_t> mFunctionDepth{0};
  MsgQ mMessages;
  std::atomic<bool> mRestoringHibernation{false};
  mutable std::mutex mTransactionsLock;
  std::vector<DBTransaction*> mTransactions;
  // Hibernation: the open index file (-1: none), the session path, the
  // temporary file that the next OpenFileUser with kOpenRestoresHibernation
  // adopts, and the account name of the file being restored.
  int mHibernationFd = -1;
  UniversalPath mSessionPath;
  HBFile* mAdoptTempFile = nullptr;
  unistring mRestoreAccountName;
  std::vector<std::shared_ptr<DBFileUser>> mRestoredFileUsers;
  // Made once under mNBXTokenSupportMutex; read without it afterwards.
  std::mutex mNBXTokenSupportMutex;
  std::atomic<NBXTokenSupport*> mNBXTokenSupport{nullptr};
};

}  // namespace Velmar

// The host-side session (a DBSession) is declared with the session.
#include "Velmar/DBEngine/Session/NetHostSession.h"

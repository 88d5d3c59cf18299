// Velmar::DBFileUser: one open database file as one session sees it.
//
// Each session holds one file user per open file; all file users of one
// file share one DBFile, which the last of them closes and deletes.  Every
// engine subsystem reaches the file through the session's file user: its
// preferences, variables, credentials and privileges, and (as those
// subsystems arrive) its catalogs, table proxies and calculation solver.
//
// File users are made through Create and held by std::shared_ptr; the
// pointer's deleter runs Destroy, which lets the session take part in the
// deletion.  A file user keeps a weak reference to itself so that it can
// hand out shared references (the DBFile lists its users that way).
//
// Sharing: SetShareable switches network sharing of a local file; while
// guests are connected it cannot be switched off (823).
//
// Thread-safety: the connected mark, the counters and the file's sharing
// state are atomic; the rest belongs to the session's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Controller/DBSafeDeleteMgr.h"
#include "Velmar/DBEngine/Controller/DBVarMap.h"
#include "Velmar/DBEngine/Controller/DocumentPrefs.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Query/DBRelatedSet.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Network/ODBC/DBDataSource.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class CRCContext;
class DBAuthFileCatalog;
class DBUserAccountCatalog;
class DBBinaryData;
class DBCalcSolver;
class DBCursor;
class DBData;
class DBAbstractRidList;
class DBFieldCatalog;
class DBFieldSpec;
class DBRidListIter;
class DBFile;
class DBFileRefCatalog;
class DBMesgAddr;
class DBPrivileges;
class DBRidList;
class DBPrivilegeExtensionsCatalog;
class DBPrivilegesCatalog;
class DBRelationCatalog;
class DBTableAliasCatalog;
class DBTableCatalog;
class DBValueListCatalog;
class DBBaseDirectoryCatalog;
class DBFontCatalog;
class DBFontMapper;
class DBTableProxy;
class DBSession;
struct DBNotifyPkg;
class HBFile;
class HBPosition;
class NetGuestFile;
class ICoreMLModel;
class SwapIStream;
class SwapOStream;
class Task;
class UniversalPath;
class unistringSecure;

// The file filter that rejects every path.
bool AlwaysFail(const UniversalPath& path, void* context, bool flag);

// Codes of the formula language's Get function that have engine names.
enum DBGetCode : uint16_t {
  kDBAppVersionOp = 1001,
  kDBCurrentDateOp = 1002,
  kDBFilesizeOp = 1006,
  kDBSystemPlatformOp = 1016,
  kDBPrinterNameOp = 1018,
  kDBSystemVersionOp = 1028,
  kDBCurrentTimeOp = 1029,
  kDBUserNameOp = 1031,
  kDBAccountNameOp = 1032,
  kDBPriviledgeSetOp = 1034,
  kDBFilePathOp = 1040,
  kDBAppLanguageOp = 1059,
  kDBHostTimeStampOp = 1060,
  kDBLocalTimeStampOp = 1063,
  kDBWindowContentHeightOp = 1066,
  kDBWindowContentWidthOp = 1067,
  kDBExtendedPrivilegesOp = 1069,
  kDBDesktopPathOp = 1072,
  kDBDocumentsPathOp = 1073,
  kDBQuillonPathOp = 1074,
  kDBPreferencesPathOp = 1077,
  kDBSystemDriveOp = 1081,
  kCacheFilePathOp = 1131,
};

// Keys of the modification-count tree, by their sub-keys: the catalogs
// whose members are locked together (authorised files, tables, table
// occurrences, relationships, a base table's field catalog); keys of the
// schema; records (base table, KItems, record id).
bool IsLockAllMembersCatalogKey(const HBAbstractKey& key);
bool IsSchemaKeyPrefix(const HBAbstractKey& key);
bool IsRecordKey(const HBAbstractKey& key);
// Compares one level of a modification-count tree (and everything below)
// with the database file at `real`: matching entries are deleted, changed
// ones hold KOne and vanished ones KUnknown (vanished records are dropped);
// a changed lock-all-members catalog collapses into one KOne leaf.  True
// when everything at this level matched.
bool RecursiveCompareModCounts(HBPosition& real, HBPosition& tree, const HBAbstractKey& prefix);

class DBFileUser : public std::enable_shared_from_this<DBFileUser> {
 public:
  // A file user opened through one of this file's external file
  // references, and the key it is known by there.
  struct AliasInfo {
    std::shared_ptr<DBFileUser> mFileUser;
    HBSerialKey<9> mKey;
  };
  using ReferencedFileUserMap = std::map<HBSerialKey<7>, AliasInfo>;

  // Releases a pooled calculation solver back to its file user.
  class SolverReturn {
   public:
    SolverReturn() = default;
    SolverReturn(const DBFileUser* owner, uint32_t generation)
        : mOwner(owner), mGeneration(generation) {}
    void operator()(DBCalcSolver* solver) const;

   private:
    const DBFileUser* mOwner = nullptr;
    uint32_t mGeneration = 0;
  };
  using CalcSolverPtr = std::unique_ptr<DBCalcSolver, SolverReturn>;
  // Makes a file user of the session on the file (both may be null), with
  // the session's temporary file for it (owned; may be null), joined to
  // its file.
  static std::shared_ptr<DBFileUser> Create(DBSession* session, DBFile* file, HBFile* tempFile);

  // Not joined to its file until Initialize; prefer Create.
  explicit DBFileUser(DBSession* session, DBFile* file = nullptr, HBFile* tempFile = nullptr);
  virtual ~DBFileUser();
  DBFileUser(const DBFileUser&) = delete;
  DBFileUser& operator=(const DBFileUser&) = delete;

  // Keeps the weak self reference and joins the file's set of file users.
  void Initialize(const std::shared_ptr<DBFileUser>& self);
  // The normal end of a file user: leaves its session and deletes it.
  void Destroy();
  // A shared reference to this file user (empty while it is being
  // destroyed or before Initialize); holding it keeps the file open.
  std::shared_ptr<DBFileUser> GetSharedPtr() { return weak_from_this().lock(); }

  // The locale of the file user's database file, or the engine's default
  // locale when `fileUser` is null or has no file.  Never fails.
  static Locale GetLocale(const DBFileUser* fileUser);

  DBSession* GetSession() const { return mSession; }
  // The id of the file user's session; 0 without one.
  uint32_t GetSessionID() const;
  // The id of the open database file (its serial number in the process);
  // 0 without one.
  uint32_t GetFileID() const;
  // The database file, or null.
  DBFile* GetDBFile() const { return mFile; }
  HBFile* GetTempFile() const { return mTempFile; }

  // ---- Connection and sharing ------------------------------------------------
  // The file goes away for this file user: it is marked disconnected and
  // leaves its session.
  virtual void Disconnect(const unistring& message, bool flag);
  // The mark of a file user whose login to the host succeeded: its close
  // sends the host a logout (once).  Exchange answers the previous mark.
  void SetLoggedInToHost(bool loggedIn) { mLoggedInToHost.store(loggedIn); }
  bool ExchangeLoggedInToHost(bool loggedIn) { return mLoggedInToHost.exchange(loggedIn); }
  bool IsLoggedInToHost() const { return mLoggedInToHost.load(); }
  // The session's name changed: a hosted file tells its host.
  Error SessionNameChanged(const unistring& name);
  virtual void DisconnectFromNotify();
  // Disconnects without telling anyone.
  void DisconnectClient();
  bool IsConnected() const { return mConnected.load(); }

  bool IsShared() const;
  bool IsExclusive() const;
  uint32_t GuestCount() const;
  // Marks a writable local file as modified (once); false without one.
  bool SetDirty();
  // Switches network sharing of a local file: -1 for a file that is not
  // local (when switching on) or a file user that is not open; 13 (no
  // guests) or 823 (guests connected) when sharing cannot be switched off.
  virtual Error SetShareable(bool share, unistringSecure* password);
  void ResetShareable();
  bool IsSharingOwner() const { return mSharingOwner; }

  // ---- Names and locale --------------------------------------------------------
  virtual unistring GetDisplayName() const;
  // Sets the locale to the system locale; false (no error).
  virtual bool GetSystemLocale(Locale& locale) const;
  bool IsUsingSystemLocale() const;

  // ---- Credentials, privileges, preferences, variables -----------------------
  const DBAuthenticationInfo& GetAuthenticationInfo() const { return mAuthInfo; }
  DBAuthenticationInfo& GetAuthenticationInfo() { return mAuthInfo; }
  const HBAbstractKey& GetUserAccountKey() const { return mUserAccountKey; }
  // The name of the file user's privilege set as stored (not localised);
  // empty before a login.
  virtual unistring GetPrivilegeSetNameNonLocalized() const { return mPrivilegeSetName; }
  void SetPrivilegeSetName(const unistring& name) { mPrivilegeSetName = name; }
  // The document preferences, after any pending reload (see
  // ResyncTempFile).
  DocumentPrefs& GetPrefs() {
    WaitForPrefsLoad();
    return mPrefs;
  }
  const DocumentPrefs& GetPrefs() const {
    WaitForPrefsLoad();
    return mPrefs;
  }
  DBVarMap& GetGlobalVars() { return mGlobalVars; }
  DBVarMap& GetScopedVars() { return mScopedVars; }
  DBSafeDeleteMgr& GetSafeDeleteMgr() { return mSafeDeleteMgr; }
  bool SafeDeleteKeyExists(const HBAbstractKey& key) const { return mSafeDeleteMgr.Exist(key); }
  uint32_t GetCreateSerial() const { return mCreateSerial; }

  // ---- Schema and tables -------------------------------------------------------
  // Whether the file user sees and may change every schema object: true
  // without a privilege set, with the Full Access set (key 1), or while an
  // access calculation runs on this thread.
  virtual bool HasGlobalAccess() const;
  // The file user's privilege set, null when it has none.  Logging in with
  // an account is what gives a file user its set (SetPrivileges).
  virtual DBPrivileges* GetPrivileges() const { return mPrivileges.get(); }
  // After a login: the account the file user logged in with and the
  // privilege set that account grants (for host-internal credentials the
  // full-access set).  A key of no account clears both.
  void SetPrivileges(const HBAbstractKey& accountKey, bool hostInternal);
  // A new login of this open file user (login type 2), keeping the
  // current privilege extension.  Interactive: through the session's
  // login (which may ask); otherwise RCLogin::Login directly.  On success
  // the credentials, account and privileges change (`global`: full
  // access), the catalogs are reported changed and the tables' cached
  // access data is dropped; on failure nothing changes, and after 212 or
  // 213 the session's login delay is waited.
  Error Relogin(const DBAuthenticationInfo& auth, bool interactive, int16_t value, bool global);
  Error Relogin(const DBAuthenticationInfo& auth, bool interactive, int16_t value) {
    return Relogin(auth, interactive, value, false);
  }
  // The file's authorised-file records as this file user sees them; made
  // on first use, owned by the file user.
  // The file's accounts as this file user sees them; made on first use,
  // owned by the file user.
  DBUserAccountCatalog* GetUserAccountCatalog();
  DBAuthFileCatalog* GetAuthFileCatalog();
  // Starts the digests of the security records: for files of format
  // version 11 or later, the authorised-file catalog's identifier (when it
  // has one) and the file's stamp as 4 big-endian bytes; nothing for older
  // files or without a file.
  void InitSecureCRC(CRCContext& context);
  // Every table proxy of this file user forgets the occurrence references
  // that `owner` (a file user) registered with it.
  void RemoveTableReferencesOf(const void* owner);
  // Global access or any of the option bits set in the privilege set.
  bool HasAccess(uint16_t optionBits) const;
  // Global access or every available menu command (both menu bits).
  bool HasNormalMenuAccess() const;
  // The file's privilege sets as this file user sees them; made on first
  // use, owned by the file user.
  DBPrivilegesCatalog* GetPrivilegesCatalog();
  // The file's extended privileges; made on first use, owned by the file
  // user.
  DBPrivilegeExtensionsCatalog* GetPrivilegeExtensionsCatalog();
  // Whether the file user's privilege set holds the built-in extended
  // privilege `id` (DBPrivilegeExtensions::BuiltInExtensions); false
  // without a privilege set.
  bool HasExtendedPrivilege(uint32_t id);
  // The built-in extended privileges that make a file shareable, in the
  // order they are tested: qnapp, qnwebloom, qnxdbc, qnodata, qnxml, qnphp.
  static constexpr uint32_t sharingPrivileges[6] = {2, 0, 1, 9, 4, 5};
  // True when no privilege set holds any of the sharingPrivileges; stops
  // at the first one that some set holds.
  bool IsOpenNonShareable();
  // Appends to `text` the names of the extended privileges that list the
  // privilege set `setKey`, in name order, separated by carriage returns
  // (none before the first).  Nothing for a set no extended privilege
  // lists.
  void GetExtendedPrivSetString(const HBAbstractKey& setKey, unistring& text);
  // Appends, in key order, the name of every extended privilege that some
  // privilege set holds; "qnapp" is marked with a leading "*" while the
  // preferences share the file with clients, "qnwebloom" while they
  // publish it to the web.
  void GetEnabledExtendedPrivileges(std::vector<unistring>& names);
  // Grants "qnapp" to the Full Access privilege set (key KIndex); true when
  // the extended privilege could be opened and committed.
  bool EnableQnappWithFullAccess();
  // Whether the file's guest account / external-server accounts are
  // enabled, as the account catalog answers (`useCache`: its cached
  // answer may do).
  bool IsGuestAccountEnabled(bool useCache);
  bool IsExternalAccountEnabled(bool useCache);
  // Make the account catalog ask the stored accounts again (after a change
  // of the accounts).
  void CleanUpExternalAccountCache() const;
  void CleanUpGuestAccountCache() const;
  // The file user's own catalogs: the committed schema, outside any
  // DBSchema.  Made on first use, owned by the file user.
  DBTableCatalog* GetTableCatalog();
  DBTableAliasCatalog* GetTableAliasCatalog();
  DBRelationCatalog* GetRelationCatalog();
  // The file's value lists as this file user sees them; made on first use,
  // owned by the file user.
  DBValueListCatalog* GetValueListCatalog();
  // The file's base directories (external container folders); made on
  // first use, owned by the file user.
  DBBaseDirectoryCatalog* GetBaseDirectoryCatalog();
  // The file's font ids and their mapping to installed fonts; made on
  // first use, owned by the file user.
  DBFontCatalog* GetFontCatalog();
  DBFontMapper& GetFontMapper();
  // The file's external file references; made on first use, owned by the
  // file user.
  DBFileRefCatalog* GetFileRefCatalog();
  // Writes the defaults of the catalogs that have them (the value lists')
  // and commits what was written; the commit's error is dropped.
  virtual void WriteCatalogDefaults();

  // ---- External data sources ---------------------------------------------------
  // The source kept for the file reference `refKey`.  When none was asked
  // for yet and `create` is set, the data-source factory makes one from
  // the reference and the answer is kept, also when it is none, so that
  // the factory is not asked again.  Without `create`: the kept source,
  // or none.
  DBDataSourcePtr GetForeignDataSource(const HBAbstractKey& refKey, bool create) const;
  // Every table proxy of this file user that reads through `oldSource`
  // switches to `newSource` (and reloads its records).
  void ResetForeignDataSourceTables(const DBDataSourcePtr& oldSource,
                                    const DBDataSourcePtr& newSource) const;
  // Every kept source synchronises all its tables; the first error is the
  // result.
  Error SyncAllDataSources() const;
  // Rebuilds the kept sources whose file reference now names another
  // connection text, connects each new one (its error is dropped) and
  // moves the tables of the old one over.  Cloud sources (type 100) whose
  // reference is no longer foreign are left alone.
  void RefreshForeignDataSourceList() const;
  // The number of file references a source was asked for (also those that
  // gave none).
  size_t CountDataSourceEntries() const;
  // Which storage kinds the container fields of the file's tables use:
  // embedded, open external, secure external.  The flags are only ever
  // set; with `stopAtOpen` the walk ends at the first open external one.
  void HasContainerFieldStorageTypes(bool& embedded, bool& openExternal, bool& secureExternal,
                                     bool stopAtOpen) const;
  // The field catalog of a table (or an occurrence's base table): its
  // proxy's.
  DBFieldCatalog* GetFieldCatalog(const HBAbstractKey& tableKey);
  // The proxy of a table or occurrence, made when missing (through the
  // session's DBTableMgr); null without a session.
  DBTableProxy* GetTableProxy(const HBAbstractKey& key);
  // The file user's reaction to changed records of a table, called by the
  // table's proxy with notification flags (0x101 added, 0x201 modified,
  // 0x401 deleted, 0x701 any, 0x1 attention).  `rid` and `field` may be
  // null.  The engine itself has no observers: windows, value lists and
  // other observers override these.
  // The base hands both forms to the record-id forms below.
  virtual void OnDataChange(uint32_t flags, DBTableProxy* proxy, const HBAbstractKey* rid,
                            const DBFieldSpec* field);
  virtual void OnDataChange(uint32_t flags, DBTableProxy* proxy, DBRidList& rids,
                            const DBFieldSpec* field);
  DBTableProxy* FindTableProxy(const HBAbstractKey& key);
  // Makes a proxy for the table directory (owned by this file user).
  DBTableProxy* ResetTableProxy(const HBAbstractKey& key);
  // A proxy lists itself with its file user at construction (temporary
  // tables' proxies too, so that none outlives its file user).
  void AddTableProxy(DBTableProxy* proxy);
  // Shuts a listed proxy down and deletes it (temporary tables).
  void DestroyTableProxy(DBTableProxy* proxy);
  // Temporary tables: the lock that guards the two key counters and the
  // creation and deletion of temporary-table nodes; both counters start at
  // the first temporary key (2,113,664).
  Mutex& GetTempTableLock() { return mTempTableMutex; }
  // REQUIRES: the temporary-table lock is held.
  HBSerialKey<5>& GetTempTableKeyCounter() { return mNextTempTableKey; }
  HBSerialKey<5>& GetTempFieldKeyCounter() { return mTempFieldKey; }
  // A committed change of the catalog node `key` (KNull: any): cached
  // catalog data and occurrence proxies are dropped.
  void NotifyCatalogChange(const HBAbstractKey& key, bool direct, bool flag);

  // ---- Maintenance -------------------------------------------------------------
  const DocumentPrefs& GetPreferences() const { return GetPrefs(); }
  // Writes the preferences into the temporary file and uploads them and
  // the document thumbnails to the database file; the first upload error
  // is the result.
  Error SavePreferences();
  // Schema catalogs may (or may not) be opened for change.
  void SetAllowCatalogMods(bool allow);
  // The file's format version (under KStatus + KVersion); false without.
  bool GetFileFormatVersion(uint16_t& version) const;
  // A consistent copy of the database file with a new salt: 820 without a
  // database file, 819 for a hosted one.
  Error Copy(const UniversalPath& destination) const;
  // A compacted copy (or a clone without data): 820 without a database
  // file.
  Error CopyCompressed(const UniversalPath& destination, bool clone) const;

  // Pausing lets outside means copy a local file safely: Pause takes a lock
  // of `lockType` on the file's root for this file user (waiting up to
  // `timeout`; all bits set waits without limit) and then pauses the
  // file; Resume resumes it and releases that lock.  Both answer 5 for a
  // file that is not local, Pause for one already paused (by anyone),
  // Resume for one not paused.  A pause that fails releases its lock.
  // Without a lock manager (engine not started) no lock is taken.
  Error Pause(int32_t lockType, uint32_t timeout);
  // The first error of resuming the file and releasing the lock.
  Error Resume();
  // Merge the file's sparse blocks / lay its pages out in tree order,
  // while paused under a shared lock: 3 for a file that is not local, 5
  // when it is paused already; the work's error, else Resume's.
  Error Compact();
  Error Optimize();
  int32_t GetPausedLockType() const { return mPausedLockType; }

  // ---- Document thumbnails -----------------------------------------------------
  // Once per database file (the first file user to get here): how long the
  // host keeps the file's thumbnails, from the base-directory settings
  // (0 while thumbnails are temporary, else 3).  Later calls do nothing.
  void ApplyRemoteThumbnailStorageManagerSettings();
  // Clears the file's thumbnail folder in the shared disk cache (its whole
  // contents when thumbnails are not generated or are temporary) and
  // removes the folders left empty.
  void ClearThumbnailCaches();

  // ---- Get function values ---------------------------------------------------
  // The engine-level value of a Get code (1001-1134) for a formula in the
  // cursor's record context.  20605 for a hosted file without a live
  // connection, 1223 for an invalid code, 100 when the file is not open
  // (codes that need it).  Text answers only so far.
  virtual Error GetValue(const uint16_t& code, const DBCursor* cursor, int16_t repetition,
                         DBData& result) const;
  // Asks the account service for the e-mail address a sign-in token stands
  // for; installed by the account-service layer.
  using AccountTokenLookup = bool (*)(const unistring& token, unistring& email);
  static AccountTokenLookup SetAccountTokenLookup(AccountTokenLookup lookup);
  bool IsFileOpen() const;
  // The locale-elements JSON document of the system locale (`system`) or
  // of the file's locale; without a file the latter leaves the result
  // untouched and answers no error.
  Error GetLocaleElementsAsJSON(bool system, DBData& result) const;
  Error GetLocaleElementsAsJSON_INTERNAL(const Locale& locale, bool active, DBData& result) const;

  // ---- Path variables -----------------------------------------------------------
  // Replaces variable references in the paths: a '$' at the start of the
  // text or after '/', ':' or a line break starts a reference running to
  // the next of those; "$$name" is a global variable, anything else a
  // scoped one.  Inserted values are not scanned again.  The list is left
  // untouched when nothing was replaced.
  void ExpandVariables(std::vector<UniversalPath>& paths);
  // A filter that accepts no path.
  using FileFilter = bool (*)(const UniversalPath& path, void* context, bool flag);
  virtual FileFilter GetDefaultFileFilter() const;
  // The folder against which relative file references resolve: here the
  // session's temporary folder (empty without a session); the app's file
  // users answer the database file's folder.
  virtual UniversalPath GetDefaultParentPath() const;

  // ---- Transfers between the database file and the temporary file -----------
  // Copies the subtree under `source` of the database file to `destination`
  // below the position, protecting the destination from safe deletes while
  // it is written.  100 when nothing was copied (an invalid position, a
  // hosted file without a connection).
  Error Download(const HBAbstractKey& source, const HBAbstractKey& destination,
                 HBPosition& position);
  // For every key k listed at `list`: source + k of the database file to
  // destination + k of `target`.  A missing source copies nothing (0).
  Error DownloadList(const HBAbstractKey& source, HBPosition& list,
                     const HBAbstractKey& destination, HBPosition& target);
  // Copies the subtree under `source` of the temporary file to
  // `destination` of the database file.  6 without a database file or for a
  // read-only one (with its hard-link count as detail when above 1).
  Error Upload(const HBAbstractKey& source, const HBAbstractKey& destination);
  ReentrantMutex* AddSafeDeleteKey(const HBAbstractKey& key, bool wantLock) {
    return mSafeDeleteMgr.Add(key, wantLock);
  }
  void RemoveSafeDeleteKey(const HBAbstractKey& key) { mSafeDeleteMgr.Remove(key); }
  // Deletes the key at the position unless it is protected; true when it
  // deleted.
  bool SafeDelete(HBPosition& position, const HBAbstractKey& key);

  // ---- Resync after a resume -----------------------------------------------
  // Finds out which catalogs, members, container libraries and records of
  // the temporary file are stale (by their modification counts in the
  // database file), tells the observers (514 changed, 1026 gone, 512 for
  // records, 2 for the empty key after a schema change) and reloads the
  // document preferences in the background.  Reports nothing; a
  // comparison that cannot be made counts as a change of everything.
  void ResyncTempFile();
  // Puts the modification counts of what the temporary file holds into a
  // tree at the position (sub-key paths as in the file, 16-byte counts as
  // leaves).  The file user's catalogs and table proxies contribute as
  // they are loaded; without any the tree stays empty.
  virtual void GatherModCounts(HBPosition& tree);
  // Sends the notifications a compared tree asks for; true when a schema
  // catalog changed.
  static bool RecursiveNotifyChange(DBFileUser* fileUser, HBPosition& tree,
                                    const HBAbstractKey& prefix);
  // Waits for a pending background reload of the preferences.
  void WaitForPrefsLoad() const;

  // Counts file users that closed their file, process-wide; the engine's
  // background thread collects the lock manager after it moves.
  static std::atomic<uint32_t> sCloseCount;
  static std::atomic<uint32_t> sCreateCount;

  // ---- Change hooks --------------------------------------------------------------
  // The application-level file user refines these; the base supplies no
  // data (10) and ignores the events.
  virtual Error OnDataRequest(const DBCursor* cursor, const HBAbstractKey& field, int16_t value,
                              DBData& result);
  // Records of the proxy's table changed (`changeKind`: DBTableProxy's
  // attention bits): when the table reads an external data source and a
  // record was added, changed or deleted, the value lists over external
  // tables of this file user are marked stale.
  virtual void OnDataChange(uint32_t changeKind, DBTableProxy* proxy, const HBAbstractKey& recordId,
                            const DBFieldSpec* spec);
  virtual void OnDataChange(uint32_t changeKind, DBTableProxy* proxy, const DBAbstractRidList& list,
                            DBRidListIter& iterator, const DBFieldSpec* spec);
  virtual void OnFindRequestChange(const HBAbstractKey& tableKey, const HBAbstractKey& requestKey);
  virtual void OnRelationChange(const HBAbstractKey& occurrenceKey, const HBAbstractKey& recordId);
  virtual void OnRelationChange(const HBAbstractKey& occurrenceKey,
                                const std::vector<HBSerialKey<9>>& recordIds);
  virtual void OnCatalogChange(const HBAbstractKey& key, const HBAbstractKey& secondKey) const;
  virtual Error OnCloseRequest(uint32_t code, const DBNotifyPkg& pkg, const DBMesgAddr& address);
  virtual Error OnDisconnect(uint32_t code, const DBNotifyPkg& pkg) const;
  // A close request from the host: code 48 carries the host's standby
  // settings, which replace the kept ones.  Then OnCloseRequest.
  Error NotifyCloseRequest(uint32_t code, const DBNotifyPkg& pkg, const DBMesgAddr& address);
  // Code 96 disconnects this file user (unless it is its session's null
  // file user).  Then OnDisconnect.
  Error NotifyDisconnect(uint32_t code, const DBNotifyPkg& pkg);
  // Full catalog changes seen so far (each NotifyCatalogChange of KNull).
  uint32_t GetCatalogChangeCount() const { return mCatalogChangeCount.load(); }

  // ---- Standby host ----------------------------------------------------------------
  // Splits a standby settings text: it must begin with U+E004; every text
  // between two consecutive separators is one entry, text after the last
  // separator is ignored.  The list is cleared first.
  static void ParseStandbySettings(const unistring& text, std::vector<unistring>& entries);
  // The first entry of the kept standby settings, or empty.
  unistring GetStandbyAddress() const;
  const unistring& GetStandbySettings() const { return mStandbySettings; }

  // ---- Session bookkeeping ----------------------------------------------------------
  // Flags the session keeps on its file user while it opens, logs in and
  // closes it (DBSession).  Atomic: lookups on other threads read them.
  struct SessionFlags {
    std::atomic<bool> mInUse{true};          // cleared first when it is destroyed
    std::atomic<bool> mDestroyed{false};     // the session destroyed it
    std::atomic<bool> mBeingOpened{false};   // under construction
    std::atomic<bool> mClosing{false};
    std::atomic<bool> mAbandoned{false};     // creation failed after it existed
    std::atomic<bool> mLoginInProgress{false};
    std::atomic<bool> mLoginFailed{false};
    std::atomic<bool> mOpenedWithoutLogin{false};
    std::atomic<int64_t> mOpenTime{0};       // wall-clock microseconds
    std::atomic<int64_t> mLastLoginTime{0};  // wall-clock microseconds
  };
  SessionFlags& GetSessionFlags() const { return mSessionFlags; }

  // ---- Login state ------------------------------------------------------------------
  // The password a re-login uses: the one set last, else the password of
  // the current credentials.
  virtual unistringSecure GetUpdatedPassword() const;
  virtual void SetUpdatedPassword(const unistring& password) const;
  // Whether the calling thread acts for a guest of a hosted file, and that
  // guest's record; the host's file user answers, the base: no, none.
  virtual bool IsUserSpoofed() const { return false; }
  virtual NetGuestFile* GetSpoofedNetGuestFile() const { return nullptr; }
  // Server-side script results for a caller: the base keeps none.
  virtual void MoveCallBackScriptToPSOSCallBackReadyList(uint32_t id, DBData* result,
                                                         DBError error);
  virtual uint32_t GetCallBackFileUserID() const { return 0; }
  const unistring& GetSessionIdentifier() const { return mSessionIdentifier; }
  void SetSessionIdentifier(const unistring& id) { mSessionIdentifier = id; }
  // The session marks the file user created (1) and when.
  void SetCreated(int32_t created, const DateTime& when) {
    mCreated = created;
    mCreatedTime = when;
  }
  int32_t GetCreated() const { return mCreated; }
  const DateTime& GetCreatedTime() const { return mCreatedTime; }
  // A user name set on the file user (the Get function's user name).
  void SetUserName(const unistring& name) {
    mHasUserName = true;
    mUserName = name;
  }
  bool GetUserName(unistring& name) const {
    if (mHasUserName) name = mUserName;
    return mHasUserName;
  }
  const unistring& GetDataAPIText() const { return mDataAPIText; }
  void SetDataAPIText(const unistring& text) { mDataAPIText = text; }

  // ---- Pooled calculation solver -------------------------------------------------------
  // A solver for this file user; releasing the handle returns it to the
  // pool unless ClearCalcSolver ran meanwhile or another one is pooled.
  CalcSolverPtr GetCalcSolver() const;
  // Drops the pooled solver and makes every solver handed out before
  // this call be deleted on release.
  void ClearCalcSolver() const;

  // ---- Referenced file users --------------------------------------------------------------
  // Keeps the file user opened through the file reference `refKey`,
  // replacing any kept for it.
  void AddReferencedFileUser(const HBSerialKey<7>& refKey, const AliasInfo& info);
  // The file user kept for `refKey`, or null.
  std::shared_ptr<DBFileUser> GetReferencedFileUser(const HBSerialKey<7>& refKey) const;
  size_t CountReferencedFileUsers() const;
  // Flushes the proxies, forgets the referenced file users and removes
  // this file user from the referenced lists of the session's others.
  void FlushCachedMembers();

  // ---- Related-set caches -------------------------------------------------------------------
  // The flush map kept under key1 + key2 (or one key); `map` points into
  // the cache and stays valid until the cache is cleared.
  bool FindRelatedSetSet(const HBAbstractKey& key1, const HBAbstractKey& key2,
                         RelatedSetMap*& map) const;
  bool FindRelatedSetSet(const HBAbstractKey& key, RelatedSetMap*& map) const;
  // Keeps a copy of `map` under key1 + key2 unless that key is present.
  void InsertRelatedSetSet(const HBAbstractKey& key1, const HBAbstractKey& key2,
                           const RelatedSetMap& map) const;
  void ClearRelatedSetMapCache() const;

  // ---- Names of layout attributes and sensors ---------------------------------------------------
  // The index of `name` among entries 0..maxIndex of a resource group
  // (variant 1, then variant 2), spaces removed and case ignored; -1.
  static int32_t AttributeSearch(const unistring& name, uint32_t group, uint32_t maxIndex);
  static int32_t FindAttribute(const unistring& name);
  static int32_t FindSensorName(const unistring& name);
  // Hooks the application-level file user answers.
  virtual Error GetLayoutObjectOwnerInfo(const unistring& name, DBData& result) const;
  virtual Error GetAddonInfo(const unistring& name, DBData& result) const;
  virtual Error GetLayoutObjectUUID(const HBAbstractKey& layoutKey, const HBAbstractKey& tableKey,
                                    unistring& text) const;
  virtual Error SetPersistentData_Text(const unistring& a, const unistring& b, const unistring& c,
                                       const unistring& d);
  virtual Error GetPersistentData(const unistring& a, const unistring& b, const unistring& c,
                                  const unistring& d, DBData& result) const;
  virtual Error FindPersistentData(const unistring& name, unistring& value) const;
  // Marks the open file with language option 76, once per file user.
  void SetLangOptions(int32_t option);

  // ---- Temporary file ----------------------------------------------------------------
  // Empties the temporary file's container libraries (those no download
  // protects) table by table while the task goes on, flushing each
  // table's proxy first, then drops the related-set caches.
  virtual void PurgeTempFile(Task& task) const;

  // ---- Hibernation ---------------------------------------------------------------------
  // Writes the global and scoped variables (names, types and the keys of
  // their values, which are saved into the temporary file below
  // KHibernation + KItems) and the loaded models (name, kind, model file
  // relative to the temporary folder).  A variable whose value cannot be
  // saved is left out and logged; the first such error is the result.
  virtual Error SaveForHibernation(SwapOStream& out);
  // Reads what SaveForHibernation wrote.  A damaged variable list ends
  // that list; a variable whose value cannot be read is left unset and
  // logged, and its error is the result unless a model fails.  The first
  // model that cannot be made ends the models with its error (10 for a
  // stream that ends inside them or a model made without one).
  virtual Error RestoreFromHibernation(SwapIStream& in);
  // One variable list of `map` (see above).
  Error StreamOutVarMap(SwapOStream& out, DBVarMap& map);
  Error StreamInVarMap(SwapIStream& in, DBVarMap& map);

  // ---- Machine-learning models ---------------------------------------------------
  // Makes a model of `kind` (ICoreMLModel::ModelType) from the container and,
  // when that succeeds, keeps it under `name` in place of any model of that
  // name; answers the error of making it.
  Error LoadCoreMLModel(const unistring& name, int32_t kind, const DBBinaryData& data);
  // Forgets the model of that name, if any.
  void UnloadCoreMLModel(const unistring& name);
  // 1209 when no model has that name; else the model's answer.
  Error EvaluateModel(const unistring& name, const std::map<unistring, const DBData*>& inputs,
                      DBData& result) const;
  Error GetModelAttributes(const unistring& name, DBData& result) const;

 protected:
  // The "accountName" answer: "[Guest]" for the guest account; for an
  // account-service token the e-mail address it stands for, and empty
  // rather than the token when there is none.
  unistring GetAccountNameForGet(Error& err) const;
  // Whether the file user is open for work (the application's file user
  // refines this); the base: while connected.
  virtual bool IsOpenForWork() const { return IsConnected(); }
  // Leaves the session's table directory, shuts the proxies down and
  // deletes them, then the own catalogs.
  void DestroyTables();
  // Drops the privilege set and the account and authorised-file catalogs
  // (before the catalogs they lean on).
  void ResetAccountCatalogs();


 private:
  // Compact and Optimize: pause under a shared lock, run `work` on the
  // file, resume.
  Error PauseAndRun(Error (*work)(HBFile& file));
  // The lock identity of this file user and the lock path of a key of its
  // file.
  DBLockUser MakeLockUser() const;
  DBLockPath MakeLockPath(const HBAbstractKey& key) const;

  // The background half of ResyncTempFile: downloads the stored
  // preferences and thumbnails and reads the preferences again.
  void ReloadPreferences();

  std::weak_ptr<DBFileUser> mWeakSelf;
  int32_t mPausedLockType = 0;
  mutable std::mutex mPrefsLoadLock;
  mutable std::shared_future<void> mPrefsLoad;
  DBSession* mSession = nullptr;
  HBFile* mTempFile = nullptr;
  DBFile* mFile = nullptr;
  std::atomic<bool> mConnected{true};
  bool mSharingOwner = false;
  DBAuthenticationInfo mAuthInfo;
  std::atomic<bool> mLoggedInToHost{false};
  HBKey<255> mUserAccountKey;
  unistring mPrivilegeSetName;
  uint32_t mCreateSerial;
  DocumentPrefs mPrefs;
  DBVarMap mGlobalVars;
  DBVarMap mScopedVars;
  DBSafeDeleteMgr mSafeDeleteMgr;
  bool mDestroying = false;
  bool mInitialized = false;
  std::unique_ptr<DBTableCatalog> mTableCatalog;
  std::unique_ptr<DBTableAliasCatalog> mTableAliasCatalog;
  std::unique_ptr<DBRelationCatalog> mRelationCatalog;
  std::unique_ptr<DBPrivilegesCatalog> mPrivilegesCatalog;
  std::unique_ptr<DBValueListCatalog> mValueListCatalog;
  std::unique_ptr<DBBaseDirectoryCatalog> mBaseDirectoryCatalog;
  std::unique_ptr<DBFontCatalog> mFontCatalog;
  std::unique_ptr<DBFontMapper> mFontMapper;
  std::unique_ptr<DBPrivilegeExtensionsCatalog> mPrivilegeExtensionsCatalog;
  std::vector<std::unique_ptr<DBTableProxy>> mTableProxies;
  mutable Mutex mSchemaMutex;
  Mutex mTempTableMutex;
  HBSerialKey<5> mNextTempTableKey{2113664};
  HBSerialKey<5> mTempFieldKey{2113664};
  mutable Mutex mModelsMutex;
  std::map<unistring, std::shared_ptr<ICoreMLModel>> mModels;

  // Guards mReferencedFileUsers and mDataSources.
  mutable Mutex mMutex;
  ReferencedFileUserMap mReferencedFileUsers;
  // External sources by file-reference key; an entry may hold none.
  mutable std::map<HBSerialKey<5>, DBDataSourcePtr> mDataSources;
  unistring mSessionIdentifier;
  // A second set of credentials; read by the layers above.
  DBAuthenticationInfo mSecondAuthInfo;
  mutable std::unique_ptr<unistringSecure> mUpdatedPassword;
  int32_t mCreated = 0;
  DateTime mCreatedTime;
  std::atomic<uint32_t> mCatalogChangeCount{0};
  mutable Mutex mSolverMutex;
  mutable std::unique_ptr<DBCalcSolver> mCalcSolver;
  mutable uint32_t mSolverGeneration = 0;
  bool mHasUserName = false;
  unistring mUserName;
  unistring mStandbySettings;
  std::atomic<bool> mLangOptionMarked{false};
  unistring mDataAPIText;
  // The registration for change notifications under the file's root
  // (owned; released and deleted by the destructor).
  DBLock* mNotifyLock = nullptr;
  std::unique_ptr<DBFileRefCatalog> mFileRefCatalog;
  mutable SessionFlags mSessionFlags;
  // File access and the privilege set (DBFileUserAccounts.cpp).
  std::unique_ptr<DBUserAccountCatalog> mUserAccountCatalog;
  std::unique_ptr<DBAuthFileCatalog> mAuthFileCatalog;
  std::unique_ptr<DBPrivileges> mPrivileges;
  mutable Mutex mRelatedSetMutex;
  mutable std::unordered_map<HBKey<64>, RelatedSetMap, RelatedSetKeyHash> mRelatedSetCache;
};

}  // namespace Velmar

// Velmar::DBTableProxy: the runtime state of one base table as one file
// user sees it.
//
// Everything of a session that works on the records of a table reaches it
// through its proxy: the table's field catalog (made on first use), the
// position of its global row (the record holding the values of global
// fields), the windows and occurrences that show the table, and the
// counters that tell derived data (result sets, index sets, value lists)
// whether it is still current.
//
// Proxies are made only by the session's directory (DBTableMgr::GetProxy)
// and belong to their file user, which shuts them down and deletes them;
// callers get them from DBFileUser::GetTableProxy and never delete them.
//
// Thread-safety: the lazy members are made under the proxy's mutex; the
// counters are atomic; the reference lists have their own sharing locks.
#pragma once

#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Network/ODBC/DBDataSource.h"
#include "Velmar/Support/Core/ConditionVar.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBAccess;
class DBFieldCatalog;
class DBFieldSpec;
class DBRecordNotifications;
class DBFileUser;
class DBRidList;
class DBRowSet;
class HBFile;
class Task;
class TaskHandler;
class Thread;

class DBTableProxy {
 public:
  // Notification flags of record changes.
  static constexpr uint32_t kDBAttnRecord = 0x1;
  static constexpr uint32_t kDBAttnAdd = 0x100;
  static constexpr uint32_t kDBAttnModify = 0x200;
  static constexpr uint32_t kDBAttnDelete = 0x400;

  // The windows or occurrences through which a table is shown; unique per
  // (owner, occurrence key).
  class TableReferenceList {
   public:
    struct Reference {
      HBSerialKey<5> mAliasKey;
      const void* mOwner;
      uint32_t mFlags;  // bit 0: the occurrence deletes related records
    };
    void Add(const HBAbstractKey& aliasKey, const void* owner, uint32_t flags);
    void Remove(const HBAbstractKey& aliasKey, const void* owner);
    void RemoveAll(const void* owner);
    std::vector<Reference> Get() const;

   private:
    mutable SharingLock mLock;
    std::vector<Reference> mRefs;
  };

  // `key` may be an occurrence key: the proxy serves its base table.
  DBTableProxy(DBFileUser* fileUser, const HBAbstractKey& key);
  virtual ~DBTableProxy();
  DBTableProxy(const DBTableProxy&) = delete;
  DBTableProxy& operator=(const DBTableProxy&) = delete;

  // Releases the field catalog; the file user calls it before it deletes
  // its proxies.
  void Shutdown();
  void Flush() {}

  DBFileUser* GetFileUser() const { return mFileUser; }
  const HBAbstractKey& GetTableKey() const { return mTableKey; }
  DBFieldCatalog* GetFieldCatalog();
  // The field catalog when it was made already, else null (makes nothing).
  DBFieldCatalog* PeekFieldCatalog() const { return mFieldCatalog.load(); }
  // The record-access rule in force for the file user (made on first use;
  // a file user with global access gets a rule that allows everything).
  std::shared_ptr<DBAccess> GetTableAccess();
  void ClearCachedAccess();
  // 0 for a table, 106 for KUnknown with an open file user, 100 without.
  Error GetStatus();
  // The list of every record of the table, made on first use: for a table
  // of the file, the list at [table][KMasterList] of the temporary file,
  // downloaded there first from the database file; for the proxy of
  // KUnknown an empty list in memory (and status 106).  Owned by the proxy.
  DBRidList* GetMasterRecList();
  // Empties the table: its record data, master list (an empty node stays)
  // and library go, every field index is emptied (its nodes stay, empty),
  // global values that refer to container data go, and the cached master
  // list is cleared and the data modification count raised.  The work is
  // done in the database file, or the temporary file for a temporary table
  // (whose global row and access data go too).  Nothing for a table
  // occurrence key.  Containers stored outside the file do not exist in
  // this build, so no external file is deleted.  With `notify` the
  // truncation is processed as a notification (ProcessLocalTruncateTable:
  // 0x401 without records, then 0x701).
  void DeleteAllRows(bool notify);
  void ProcessLocalTruncateTable();
  // A record made in this session: its id goes into the master record
  // list and every other row set of the table (all but `skip`).
  void ExtendRecordSets(const HBAbstractKey& rid, const DBRowSet* skip);
  // A record gone: its id leaves the master record list and every row set.
  void PruneRecordSets(const HBAbstractKey& rid);
  // The set of every record of the table, made on first use and kept as
  // long as anyone holds it; null without a file user.
  std::shared_ptr<DBRowSet> GetMasterRecordSet();
  // ---- the row-set registry ----
  // Row sets are shared: a set built for one (file user, key) is found and
  // reused by every later caller, on any thread.  The registry records which
  // thread is creating (or removing) which set, which thread waits for
  // which set and which sets are set up in the background by which thread;
  // before a thread waits, the registry is made into a wait-for graph and a
  // thread that would close a cycle does not wait.  Waits are steps of 33
  // ms, and a terminated thread stops at the next step.
  //
  // FindRowSet: the registered set of the file user and key; else null.
  // With a null result the caller builds the set and registers it with
  // AddRowSet(set, true), unless `out` (may be null) became true: then it
  // must neither build nor wait (the thread was terminated, would deadlock,
  // is already creating the set itself, or is itself setting the found set
  // up; in the last case the set is returned).  A set being created by
  // another thread is waited for.
  std::shared_ptr<DBRowSet> FindRowSet(const DBFileUser* fileUser, const HBAbstractKey& key,
                                       bool* out);
  // Registers a set (held weakly).  A set in deferred setup is recorded
  // with the current thread as the one setting it up.  With `finished` the
  // caller's creation claim ends and the waiters are woken.
  void AddRowSet(const std::shared_ptr<DBRowSet>& set, bool finished = false);
  // Called from the set's destructor: claims the set's key while the set's
  // background setup is stopped, so that nobody builds a second set
  // meanwhile.
  void RemoveRowSet(const DBRowSet* set);
  // Called when a set's background setup ends.
  void RemoveRowSetFromDeferredList(const DBRowSet* set);
  // Waits until the set's background setup has stopped, unless the calling
  // thread runs that setup itself or the wait would deadlock (the setup's
  // task handler is then told to terminate instead).  With `terminate` the
  // setup is told to stop first.  `task` (may be null) is asked whether to
  // go on at each step; when it says no, `handler` (may be null) is told to
  // terminate.
  void StopDeferredSetup(const DBRowSet& set, bool terminate, Task* task, TaskHandler* handler);
  // Would `thread` waiting for `key` close a cycle in the registry?  With
  // `includeDeferred` the background setups and the threads waiting for
  // them count too.  REQUIRES: the row-set mutex is held.
  bool WillDeadLock(Thread* thread, const HBAbstractKey& key, bool includeDeferred) const;
  // The 8 bytes of the thread's identifier, as one sub-key.
  static HBKey<255> MakeThreadKey(const Thread* thread);
  // Counts of the registry, for diagnostics and tests.
  size_t CountRowSetClaims() const;
  size_t CountRowSetWaiters() const;

  // A registered row set that is still alive, found by its row-set key;
  // null when none.
  std::shared_ptr<DBRowSet> FindRowSet(const HBAbstractKey& key);
  // Registers the index set of a field.
  // Registers an index set as a row set of the table.  The proxy does not
  // keep it alive: a set holds its file user, which owns the proxy.
  void AddIndexSet(const std::shared_ptr<DBRowSet>& set) { AddRowSet(set); }
  // Stops a row set's deferred setup and waits until its thread has let go
  // of the set.  Nothing on the set's own setup thread (that would wait for
  // itself).  With `terminate` the set's deferred task handler is told to
  // stop.  The wait runs in steps of 33 ms; it gives up, terminating the
  // handler, when `task` or `handler` (either may be null) is cancelled or
  // the wait itself fails.
  void StopDeferredSetup(DBRowSet* set, bool terminate, Task* task, TaskHandler* handler);
  // Without a writable database file a table cannot be changed.
  bool IsReadOnly() const;

  // Raised whenever rows of the table change.
  uint32_t GetDataModCount() const { return mDataModCount.load(); }
  void IncrementDataModCount() { mDataModCount.fetch_add(1); }
  // Raised by every row a transaction registers.
  uint32_t GetRowRegistrationCount() const { return mRowRegistration.load(); }
  void IncrementRowRegistrationCount() { mRowRegistration.fetch_add(1); }

  // The last two rows visited, for read-ahead.
  void SetNextVisitedRow(const HBAbstractKey& rowKey);
  const HBAbstractKey& GetLastVisitedRow() const { return mLastVisited; }
  const HBAbstractKey& GetNextVisitedRow() const { return mNextVisited; }

  // The table's global row in the temporary file (made when missing).  106
  // for KUnknown, 100 when the file user is not open.
  Error GetGlobalRowPos(HBPosition& position);
  void SetGlobalRowChanged() { mGlobalRowChanged = true; }
  bool IsGlobalRowChanged() const { return mGlobalRowChanged; }
  // Writes a changed global row back to the database file.  The changed
  // mark is cleared only when the row reached the file.
  Error UploadGlobalRecord();

  // ---- change notifications ----
  // The pending changes of the table that other users made (null for a
  // temporary table and when the file user was not open at construction).
  DBRecordNotifications* GetNotifications() const { return mNotifications.get(); }
  // Tells the file user about changed records (DBFileUser::OnDataChange).
  // `rid` and `field` may be null.
  void NotifyDataChange(uint32_t flags, const HBAbstractKey* rid, const DBFieldSpec* field);
  void NotifyDataChange(uint32_t flags, DBRidList& rids, const DBFieldSpec* field);
  // Processes the pending notifications under the session directory's
  // notification mutex: waiting for it, or only when it is free at once
  // (false otherwise).
  void ProcessNotifications();
  bool TryProcessNotifications();
  // The processing itself.  REQUIRES: the notification mutex is held.
  void ProcessPendingNotifications();
  // Brings the cached records, the record sets and the counters in line
  // with changes: records added, modified, deleted and needing attention;
  // `all` when any record may have changed, `truncate` when the table was
  // emptied.
  void InternalProcessNotifications(DBRidList& added, DBRidList& modified, DBRidList& deleted,
                                    DBRidList& attention, bool all, bool truncate);
  // Drops the cached copies of records from the temporary file (all of
  // them, or those of the list) so they are read again.
  void FlushRecords();
  void PurgeRecords(DBRidList& rids);

  TableReferenceList& GetWindowReferences() { return mWindowRefs; }
  TableReferenceList& GetAliasReferences() { return mAliasRefs; }
  bool DoesNotHaveCascadeDeleteInAnyAlias() const;

  // The external data source the table reads through: the source its file
  // user keeps for the table's file reference, asked for on first use;
  // none for a table stored in the file itself (or without a file user).
  DBDataSourcePtr GetForeignDataSource();
  // Switches an external table to `source` (nothing for a table that has
  // no source): cached access goes and the data counts as changed.
  // `reload` asks for the records to be read again.
  void ResetForeignDataSource(Task& task, const DBDataSourcePtr& source, bool reload);

 private:
  // Deletes the table's global values in `file` that refer to container
  // data (texts closed by U+E000); nothing for a missing or hosted file.
  void DeleteGlobalContainerDataRefs(HBFile* file);

  LongWaitMutex mMutex;
  DBFileUser* mFileUser;
  HBSerialKey<5> mTableKey;
  Error mStatus{8};
  Mutex mAccessMutex;
  std::shared_ptr<DBAccess> mAccess;
  std::atomic<DBFieldCatalog*> mFieldCatalog{nullptr};
  std::atomic<uint32_t> mDataModCount{0};
  std::atomic<uint32_t> mRowRegistration{0};
  HBSerialKey<9> mLastVisited;
  HBSerialKey<9> mNextVisited;
  HBPosition mGlobalRowPos;
  bool mGlobalRowValid = false;
  bool mGlobalRowChanged = false;
  TableReferenceList mWindowRefs;
  TableReferenceList mAliasRefs;
  std::atomic<DBRidList*> mMasterList{nullptr};
  std::unique_ptr<DBRecordNotifications> mNotifications;
  mutable CMutex mRowSetMutex;
  ConditionVar mRowSetCondition;
  std::vector<std::pair<const DBRowSet*, std::weak_ptr<DBRowSet>>> mRowSets;
  std::weak_ptr<DBRowSet> mMasterRecordSet;
  // The registry, all under mRowSetMutex.
  std::map<HBKey<255>, HBKey<255>> mCreators;        // set key -> thread key
  std::map<HBKey<255>, HBKey<255>> mDeferredSetups;  // set key -> thread key
  std::map<Thread*, HBKey<255>> mWaiters;            // thread -> awaited set key
  std::map<Thread*, HBKey<255>> mStoppers;           // thread -> set key
  // The external source, under mSourceMutex once looked up.
  Mutex mSourceMutex;
  bool mSourceLooked = false;
  DBDataSourcePtr mForeignDataSource;
};

}  // namespace Velmar

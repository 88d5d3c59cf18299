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
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBAccess;
class DBFieldCatalog;
class DBFileUser;
class DBRidList;
class DBRowSet;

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
  // A record made in this session: its id goes into the master record
  // list and every other row set of the table (all but `skip`).
  void ExtendRecordSets(const HBAbstractKey& rid, const DBRowSet* skip);
  // A record gone: its id leaves the master record list and every row set.
  void PruneRecordSets(const HBAbstractKey& rid);
  // The set of every record of the table, made on first use and kept as
  // long as anyone holds it; null without a file user.
  std::shared_ptr<DBRowSet> GetMasterRecordSet();
  // The row sets over the table, held weakly; a row set removes itself
  // when it goes.
  void AddRowSet(const std::shared_ptr<DBRowSet>& set);
  void RemoveRowSet(const DBRowSet* set);
  // Sets in deferred setup are recorded when they are added; a set leaves
  // the record when its setup ends.
  void RemoveRowSetFromDeferredList(const DBRowSet* set);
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

  TableReferenceList& GetWindowReferences() { return mWindowRefs; }
  TableReferenceList& GetAliasReferences() { return mAliasRefs; }
  bool DoesNotHaveCascadeDeleteInAnyAlias() const;

 private:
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
  Mutex mRowSetMutex;
  std::vector<std::pair<const DBRowSet*, std::weak_ptr<DBRowSet>>> mRowSets;
  std::vector<const DBRowSet*> mDeferredSets;
  std::weak_ptr<DBRowSet> mMasterRecordSet;
};

}  // namespace Velmar

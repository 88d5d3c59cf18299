// Velmar::DBRecordCursor: the cursor on records of a table.
//
// A file user sees the nodes of a table's records ([base table][KItems]
// [record id]) in up to three stores: the database file, the file user's
// temporary store (the working copies of records this session read, made
// or changed) and, for a hosted file, the host.  SetupRowPos finds the
// current record's node and leaves the cursor's row position on it.
//
// A record goes through a transaction like this:
//   OpenRow (W row lock, row state 2) or Create (row state 1) or Delete
//   (row state 3)  ->  PutData writes into the working copy  ->
//   CommitRow (the working copy reaches the database file, its
//   modification count goes up by one) or RevertRow (the working copy is
//   thrown away)  ->  the transaction gives the lock back.
// A W lock is a no-wait lock: a record another session holds fails at once
// with 301.  A failed OpenRow or Create leaves no lock, no row in the
// transaction, and the cursor on its previous row.
//
// Free space: OpenRow refuses (809) when the volume of the temporary store
// has less free space than DBSession::sMinDiskSpaceForWrites.  Tests set
// sFreeSpaceProbe to answer instead of the volume.
//
// Thread-safety: as DBCursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCalcFormula;
class DBDependencyList;
class DBRowSet;
class DBTempDependencyList;
class InteractiveErrorHandler;

class DBRecordCursor : public DBCursor {
 public:
  DBRecordCursor();
  DBRecordCursor(const DBRecordCursor& other);
  // On the record `rid` of the row set.
  DBRecordCursor(const std::shared_ptr<DBRowSet>& rowSet, const HBAbstractKey& rid);
  // On the record `rid` of the table's master record set.
  DBRecordCursor(DBFileUser& fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& rid);
  ~DBRecordCursor() override;
  DBRecordCursor& operator=(const DBRecordCursor& other);

  // Same record of the same base table, and not a find request.
  bool operator==(const DBCursor& other) const;
  bool operator!=(const DBCursor& other) const { return !(*this == other); }

  void SetRecordSet(const std::shared_ptr<DBRowSet>& set) { SetRowSet(set); }

  DBCursor* MakeCursor() const override { return new DBRecordCursor(*this); }
  bool IsFindRequest() const override { return false; }

  // ---- access checks (cached in the access flags) ----
  bool IsReadable() override;
  bool IsWriteable() override;
  bool IsDeleteable() override;

  // ---- the row position ----
  Error SetupRowPos(bool forRead, bool force) override;
  HBPosition* GetRowPos() override { return mRowPos; }
  // Anchors `target` at the record's node, from the table's item node when
  // `target` was already inside it, else from `from` with the key path.
  Error SetRowAnchor(HBPosition& target, HBPosition& from);
  void Flush() override;
  // Fetches the current record into the temporary store (for a local file
  // from the database file).
  Error DownloadRows(int16_t batch);

  // ---- the row life cycle ----
  Error OpenRow(DBTransaction& transaction) override;
  // Makes the working copy current after a lock that returned the record's
  // modification count (KNull: unknown).
  Error UpdateRowPos(const HBAbstractKey& modCount);
  Error CommitRow(DBTransaction& transaction, HBPosition& rowList, HBPosition& tableRows,
                  int32_t state) override;
  void RevertRow(DBTransaction& transaction, HBPosition& rowList, int32_t state) override;
  void ReleaseRow(bool unlock) override;

  // ---- creation ----
  // A new record (a copy of `source` when given), after the current row or
  // at the end of the set.
  Error Create(DBTransaction& transaction, DBCursor* source, bool append);
  Error CreateWithKey(DBTransaction& transaction, const HBAbstractKey& rid, DBCursor* source,
                     bool append);
  // Reserves `count` consecutive record ids (W-locked for the transaction)
  // without making records.
  Error CreateKeys(DBTransaction& transaction, HBAbstractKey& first, uint32_t count);
  // Deletes `count` records from the current one on (usually 1), with the
  // records that relationships delete with them unless kNoCascade is set.
  Error Delete(DBTransaction& transaction, int64_t count, InteractiveErrorHandler* handler);
  // Deletes every record of the cursor's set.
  Error DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler);
  static Error CreateTempTableRecord(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                     HBAbstractKey& rid);

  // ---- field data ----
  Error GetData(DBData& value, const DBFieldSpec& spec, const DBField* field, uint16_t loadFlags,
                uint16_t summaryParameter) override;
  // Writes `value` (converted to the field's type) into the field of the
  // current record, opening the record in the transaction first, or into
  // the table's global row for a global field.
  // Container library references.  Whether the new container `value`
  // names another library entry than the value stored at `key` below `row`
  // (another library key, file or table; also when the stored value has
  // no library key); `oldLibraryKey` receives the stored value's key.
  bool IsLibraryRefDifferent(HBPosition& row, const HBAbstractKey& key, const DBData& value,
                             HBKey<255>& oldLibraryKey);
  // Gives back the reference of the container value stored at `key`.
  void DecrementLibraryRef(HBPosition& row, const HBAbstractKey& key);

  Error PutData(DBTransaction& transaction, DBData& value, const DBFieldSpec& spec,
                const DBField* field, InteractiveErrorHandler* handler, bool validate);

  // ---- validation of entered values ----
  // The type check, then the field's options; every error goes to the
  // handler, which may clear it.  With `dataEntry` clear a field that is
  // not validated always is only normalised.
  Error ValidateData(DBTransaction& transaction, DBData& value, const DBField& field,
                     const DBFieldSpec& spec, InteractiveErrorHandler* handler, bool dataEntry);
  // Range (503) and maximum length (511) of a non-empty value.
  Error ValidateFieldOptions(DBData& value, const DBField& field, const DBFieldSpec& spec,
                             InteractiveErrorHandler* handler, bool dataEntry);

  // ---- dependent fields ----
  // Positions the cursor's dependency list (made on first use) on the
  // trigger list of `key`; whether there are dependents to evaluate.
  // REQUIRES: the dependency mutex is held (DependencyLock).
  bool SetupDependencyList(const HBAbstractKey& key);
  // Deletes the dependency lists (a deferred list first announces its
  // summary dependents).
  void ResetDependencies();
  // Evaluates the dependents of a field just written (`rid` null for a
  // global field).  Always 0: dependent failures are not the write's.
  Error PullDependencies(DBTransaction& transaction, const HBAbstractKey* rid,
                         const DBFieldSpec& spec, const DBField& field);
  // Postpones the dependents of the changed fields listed at `changed`
  // (with `mark`, KModification is added to them) to DoDeferredDependencies;
  // whether there is anything to evaluate.
  bool DeferDependencies(DBTransaction& transaction, HBPosition& changed, bool mark);
  void DoDeferredDependencies(DBTransaction& transaction);
  std::unique_lock<std::mutex> DependencyLock() {
    return std::unique_lock<std::mutex>(mDependencyMutex);
  }

  // ---- validation at commit ----
  // Checks a created (1) or modified (2) row against the fields listed at
  // `fields` (the table's required list): not empty (509), unique (504)
  // and existing (505) values through the field's index, and validation
  // calculations (507).  `changes` is the transaction's list of the row's
  // changed fields.  Errors go through the transaction's handler.
  Error ValidateRow(DBTransaction& transaction, HBPosition& changes, HBPosition& fields,
                    int32_t state) override;
  // The field's validation calculation (loaded into `formula` when it is
  // null) for this record at the repetition the DBFieldSpec names: 507 when it fails or
  // is not true.
  Error ValidateByCalc(RefCountedObjPtr<DBCalcFormula>& formula, const DBField& field,
                       const DBFieldSpec& spec);
  // Unique and existing values at data entry, against the index and the
  // rows this transaction holds with lower record ids.  No index lock.
  Error ValidateByIndex(DBTransaction& transaction, DBData& value, const DBField& field,
                        HBPosition* transactionPos, bool takeLock);
  // The same at commit, also against the rows validated before in this
  // commit.  For a unique value the field's index lock (W on table +
  // KIndex + field) is taken for the transaction; a lock another commit
  // holds is asked for again until sIndexLockRetryMilliseconds have
  // passed, then the row fails with 301, so two commits of one new value
  // never both pass.
  Error ValidateByIndexBatch(DBTransaction& transaction, DBData& value, const DBField& field,
                             HBPosition& changes, bool takeLock);
  // How long a commit waits for another commit's index lock.
  static std::atomic<uint32_t> sIndexLockRetryMilliseconds;

  // Free space of the temporary store's volume; replaceable for tests.
  static std::function<int64_t(const DBFileUser&)> sFreeSpaceProbe;

 protected:
  // The lock user and path of the current record for a transaction.
  bool TakeRowLock(DBTransaction& transaction, Error& err, HBAbstractKey& modCount);
  void GiveRowLockBack(DBTransaction& transaction);
  // Brings the field indexes of the table up to date for the row being
  // committed (state 1 new, 2 modified, 3 deleted): the old node in the
  // database file, the new one in the temporary store.
  Error UpdateIndexes(DBTransaction& transaction, HBPosition& mainRoot, HBPosition& tempRoot,
                      const HBAbstractKey& path, int32_t state);
  // Takes the index lock of `indexKey` for the transaction (see
  // ValidateByIndexBatch).
  Error TakeIndexLock(DBTransaction& transaction, const HBAbstractKey& indexKey);
  // Auto-entry of a record just created (the creation or pure creation
  // trigger list); the evaluation's error.
  Error EvalCreationDependents(DBTransaction& transaction);

  HBPosition mMainRowPos;
  HBPosition mTempRowPos;
  HBPosition* mRowPos;
  bool mRowFromMainFile = false;
  // The lock id of the transaction whose row lock the cursor holds.
  uint32_t mLockedTransaction = 0;
  // Evaluators of dependent fields; never copied with the cursor.
  std::mutex mDependencyMutex;
  std::unique_ptr<DBDependencyList> mDependencyList;
  std::unique_ptr<DBTempDependencyList> mDeferredList;
};

}  // namespace Velmar

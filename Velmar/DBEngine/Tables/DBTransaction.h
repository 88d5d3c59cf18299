// Velmar::DBTransaction: the unit of change of the record data of one
// session.
//
// Record cursors register the records they create, edit or delete
// (AddRow); the transaction remembers which rows of which tables of which
// files it holds and in what state, and commits or reverts them together.
// It never holds record data: a cursor keeps the working copy of a record
// in its file user's temporary file, and writes it when the transaction
// asks it to (DBCursor::CommitRow).
//
// The store (a temporary hierarchy of the engine's temporary file):
//
//   [file id (HBInt32Key)][table key][KItems][record id]
//       one byte: 0 held, 1 new, 3 deleted; a node for a modified row,
//       whose children are the keys of the changed fields (empty values,
//       or the field's former stored value when it was asked for)
//
// While it holds rows the transaction is listed with the session of its
// first row's file user (DBSession::AddTransaction), which is how IsHeld
// finds what the session's transactions hold.
//
// Hibernation record (big-endian): the row count (8 bytes, signed); when
// above 0, the store's temporary key (length byte + bytes, at most 32 in
// all) and the transaction id (4 bytes).
//
// Thread-safety: the row operations take the transaction's mutex; Commit,
// Abort and the hibernation calls run on the thread that owns the
// transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCursor;
class DBField;
class DBFieldSpec;
class DBRidList;
class DBFileUser;
class DBSession;
class DBTableProxy;
class SwapIStream;
class SwapOStream;

class DBTransaction {
 public:
  enum RowState : int32_t { kRowHeld = 0, kRowNew = 1, kRowModified = 2, kRowDeleted = 3 };
  // Text of a state in the trigger data of a commit.
  static const char* GetRowStateText(int32_t state);

  explicit DBTransaction(bool deferLocalNotifications = false);
  ~DBTransaction();
  DBTransaction(const DBTransaction&) = delete;
  DBTransaction& operator=(const DBTransaction&) = delete;

  uint32_t GetTransactionID() const { return mTransactionId; }
  // The flag the transaction was made with: set for the engine's own
  // transactions (SQL, value-list generation, schema updates), which send
  // no change notifications.
  bool IsEngineInternal() const { return mDeferLocalNotifications; }

  // ---- validation at commit ----
  // Before any row is written, Commit has the created and modified rows of
  // every validated table checked by their cursors (DBCursor::ValidateRow)
  // against the table's required list: a table is validated when it has
  // fields that validate always (the list's KBegin part), or, when all
  // required fields are asked for, when it has a required list at all.
  // Field errors found on the way are kept as error records: without an
  // error handler the first one fails the commit at once; with one they
  // are shown to it after the pass (ExecuteErrorHandlers), which may
  // accept them, have the rows dropped or stop the commit.

  // A field-validation error deferred to the end of a validation pass.
  struct ErrorsRecord {
    uint32_t mFileId = 0;
    HBSerialKey<5> mTable;
    HBSerialKey<9> mField;
    int16_t mRepetition = 1;
    HBSerialKey<9> mRecord;
    Error mError;
    bool Same(const ErrorsRecord& o) const {
      return mFileId == o.mFileId && mTable == o.mTable && mField == o.mField &&
             mRepetition == o.mRepetition && mRecord == o.mRecord;
    }
  };
  // An index-value lock taken by a uniqueness check; released (type 9)
  // when the commit or the single-row validation ends.
  struct IndexLockRecord {
    DBFileUser* mFileUser;
    HBKey<64> mKey;
  };

  // The index keys accepted for one field during the current validation
  // run (emptied before each table's rows).  Keyed by field, so that equal
  // values of two unique fields of a table do not count as duplicates.
  std::set<HBKey<255>>& GetIndexSet(const HBAbstractKey& fieldKey);
  // Index locks taken for unique values; held until DropIndexLocks.
  bool HoldsIndexLock(const DBFileUser* fileUser, const HBAbstractKey& key) const;
  void AddIndexLock(DBFileUser* fileUser, const HBAbstractKey& key);
  // Releases every index-value lock and empties the list; true when at
  // least one release succeeded.
  bool DropIndexLocks();
  // Appends an error record unless the code is 0 or an equal record
  // (file, field spec, record) exists.
  void SaveFieldError(const DBField& field, const DBFieldSpec& spec, const HBAbstractKey& rid,
                      const Error& err);
  // Forgets every error record of the field's file, field specification and record.
  void RemoveFieldError(const DBField& field, const DBFieldSpec& spec, const HBAbstractKey& rid);
  // A validation error of a row at commit: saved (non-zero codes); without
  // an error handler it keeps its code, given the field's details, and
  // fails the row; with one it is cleared here and shown to the handler by
  // ExecuteErrorHandlers after the pass.
  void HandleFieldError(const DBField& field, const DBFieldSpec& spec, const HBAbstractKey& rid,
                        Error& err);
  // Shows the error records of the last pass to the handler.  Accepted
  // errors are forgotten (an accepted 512 accepts every later 512 of the
  // commit); a refused one drops its row when invalid rows are removed and
  // otherwise ends the commit with that error.  True asks the caller to
  // validate again.
  bool ExecuteErrorHandlers(Error& err);
  size_t CountErrorRecords() const { return mErrors.size(); }
  const std::vector<ErrorsRecord>& GetFieldErrors() const { return mErrors; }
  int64_t GetRowCount() const { return mRowCount; }
  bool IsEmpty() const { return mRowCount == 0; }

  // ---- registering rows ----
  // Asks the cursor to open its row in this transaction.
  Error Add(DBCursor& cursor);
  // Registers (or re-registers) the cursor's row.  Deleting a row created
  // in this transaction removes it instead; deleting a modified row
  // reverts its changes first.
  void AddRow(DBCursor& cursor, RowState state, bool count);
  // Records that a field of a modified row changed; a copy of its stored
  // value (under `data`, the record's stored data) is kept when asked.
  int32_t ModifyRow(DBCursor& cursor, HBPosition& data, const HBAbstractKey& fieldKey,
                    bool keepOldValue);
  // Reverts and removes a row; 101 when the transaction does not hold it.
  Error RemoveRow(DBCursor& cursor);

  // ---- queries ----
  RowState GetRowState(DBCursor& cursor);
  // The row's state, with `position` on its table's row list in the store
  // (invalid when the store has none).
  RowState GetTransactionPos(DBCursor& cursor, HBPosition& position);
  bool IsDirty(DBCursor& cursor);
  bool IsHeld(const DBFileUser* fileUser, const HBAbstractKey& tableKey) const;
  // Whether a transaction of the session holds the path ([file id][table
  // key][KItems]...).
  static bool IsHeld(const DBSession* session, const HBAbstractKey& keyPath);
  static bool IsHeldInScriptTransaction(const DBSession* session, const HBAbstractKey& keyPath);
  // False when the cursor lives outside locking, or the last relock failed.
  bool IsLocking(const DBCursor& cursor) const;
  // The next row of a row list: a node is a modified row, a node keyed
  // KEnd ends the list, a byte 0 is skipped.
  static bool GetNextRow(HBPosition& rows, HBAbstractKey& recordId, int32_t& state);

  // ---- commit and abort ----
  // Writes every row through its cursor.  307 after a failed relock.  A
  // failed commit leaves the rows registered (unless invalid rows are
  // removed); the first error of any file is the result.
  Error Commit(InteractiveErrorHandler* handler, bool validateAllRequired,
               bool removeInvalidRows);
  // Reverts every row and empties the transaction.
  void Abort();
  void Reset(bool full);
  int64_t GetDroppedRows() const { return mDroppedRows; }

  // The window's callback: asked with "" for the name of the trigger field
  // before a commit, then given the trigger data as JSON text.
  void SetCommitCallback(std::function<unistring(const unistring&)> callback) {
    mCommitCallback = std::move(callback);
  }
  void SetScriptTransaction(bool on) { mScriptTransaction = on; }
  bool IsScriptTransaction() const { return mScriptTransaction; }
  void SetDisableAutoEnter(bool on) { mDisableAutoEnter = on; }

  // Marks of the table updater's record pass, never cleared.  A modified
  // row committed with the index-only mark and without the data-changed
  // mark keeps its modification count: only its index entries change.
  void SetIndexOnlyMark() { mIndexOnlyMark = true; }
  void SetDataChangedMark() { mDataChangedMark = true; }
  bool HasIndexOnlyMark() const { return mIndexOnlyMark; }
  bool HasDataChangedMark() const { return mDataChangedMark; }

  // ---- notifications ----
  // Tells the table's proxy about a change (DBTableProxy::NotifyDataChange)
  // at once, unless local notifications are deferred: then the flags
  // collect and each table the transaction touched is told once when
  // deferral ends (DeferLocalNotifications(false), also at destruction).
  // A field-level change without a record always goes at once.
  void NotifyDataChange(DBTableProxy& proxy, uint32_t flags, const HBAbstractKey* rid,
                        const DBFieldSpec* field);
  void NotifyDataChange(DBTableProxy& proxy, uint32_t flags, DBRidList& rids);
  void DeferLocalNotifications(bool defer);
  bool AreLocalNotificationsDeferred() const { return mDeferLocalNotifications; }
  uint32_t GetDeferredNotificationFlags() const { return mDeferredFlags; }

  // ---- hibernation ----
  void SaveForHibernation(DBFileUser* fileUser, SwapOStream& out);
  // Rebuilds the transaction from a record written by SaveForHibernation
  // and relocks its rows; a short or malformed record is error 10.
  Error RestoreFromHibernation(DBFileUser* fileUser, SwapIStream& in);
  Error RelockRecords();
  bool RelockFailed() const { return mRelockFailed; }

  // The trigger data of a file: {file: {table: [[action, rid, value]...]}}.
  // Exposed for the window model's tests.
  const std::string& GetLastTriggerJSON() const { return mLastTriggerJSON; }

 private:
  struct TableCursor {
    std::weak_ptr<DBFileUser> mFileUser;
    std::unique_ptr<DBCursor> mCursor;
  };
  using FileFunction = std::function<Error(DBFileUser&, HBPosition&)>;
  using RowFunction = std::function<Error(DBFileUser&, const HBAbstractKey& tableKey,
                                          HBPosition& rows, DBCursor& cursor)>;

  RowState LoadRow(DBCursor& cursor);
  void DoRemoveRow(DBCursor& cursor, bool revert);
  void CacheRowKey(const DBFileUser* fileUser, const HBAbstractKey& keyPath);
  void ForgetCachedRow();
  // The store path [file id] + key path.
  static void MakeStorePath(const DBFileUser* fileUser, const HBAbstractKey& keyPath,
                            HBAbstractKey& out);
  DBFileUser* GetFileUserFromID(uint32_t fileId);
  Error ProcessFiles(const FileFunction& fn);
  Error ProcessTables(DBFileUser& fileUser, HBPosition& fileNode, const RowFunction& fn);
  Error CommitFile(DBFileUser& fileUser, HBPosition& fileNode);
  // Per-table workers of the file walks: the table's rows, and the cursor
  // that is set on each of them.
  Error CommitRows(DBFileUser& fileUser, const HBAbstractKey& tableKey, HBPosition& rows,
                   DBCursor& cursor);
  Error RevertRows(DBFileUser& fileUser, const HBAbstractKey& tableKey, HBPosition& rows,
                   DBCursor& cursor);
  // The trigger data of a table's rows: deleted rows before writing, the
  // others after.
  Error CommitTriggerRows(DBFileUser& fileUser, const HBAbstractKey& tableKey, HBPosition& rows,
                          DBCursor& cursor, const std::string& fileName, bool beforeWriting);
  Error RememberRowLocks(DBFileUser& fileUser, const HBAbstractKey& tableKey, HBPosition& rows,
                         DBCursor& cursor);
  Error ValidateFile(DBFileUser& fileUser, HBPosition& fileNode);
  Error ValidateRows(DBFileUser& fileUser, const HBAbstractKey& tableKey, HBPosition& rows,
                     DBCursor& cursor);
  Error RevertFile(DBFileUser& fileUser, HBPosition& fileNode);
  Error CommitTrigger(DBFileUser& fileUser, HBPosition& fileNode, bool beforeWriting);
  Error LockFile(DBFileUser& fileUser, HBPosition& fileNode);
  Error NotifyFile(DBFileUser& fileUser, HBPosition& fileNode);
  void UnlockFile(DBFileUser& fileUser);
  void RememberFileLocks(DBFileUser& fileUser, HBPosition& fileNode);
  void JoinSession(DBSession* session);
  void LeaveSession();
  bool StoreHas(const HBAbstractKey& path) const;

  uint32_t mTransactionId;
  DBSession* mSession = nullptr;
  HBTempPosition mStore;
  int64_t mRowCount = 0;
  mutable LongWaitMutex mMutex;
  const DBFileUser* mCachedFileUser = nullptr;
  HBKey<64> mCachedKeyPath;
  int32_t mCachedState = 0;
  HBPosition mCachedRowPos;
  bool mCachedRowPosValid = false;
  InteractiveErrorHandler* mHandler = nullptr;
  bool mDisableAutoEnter = false;
  bool mDeferLocalNotifications;
  std::map<HBKey<16>, std::set<HBKey<255>>> mIndexSets;
  std::vector<IndexLockRecord> mIndexLocks;
  std::vector<ErrorsRecord> mErrors;
  size_t mErrorBaseline = 0;  // error records before the current pass
  bool mAccepted512 = false;
  uint32_t mDeferredFlags = 0;
  bool mValidateAllRequired = false;
  bool mRemoveInvalidRows = false;
  bool mRelockFailed = false;
  int64_t mDroppedRows = 0;
  bool mScriptTransaction = false;
  bool mIndexOnlyMark = false;
  bool mDataChangedMark = false;
  std::function<unistring(const unistring&)> mCommitCallback;
  std::string mTriggerField;
  void* mTriggerData = nullptr;  // the JSON value of a running commit
  std::string mLastTriggerJSON;
  // One cursor per (file, table) to walk the rows at commit, made from the
  // first cursor that registered a row of that table.
  std::map<std::string, TableCursor> mTableCursors;
  std::map<uint32_t, std::weak_ptr<DBFileUser>> mFileUsers;
};

}  // namespace Velmar

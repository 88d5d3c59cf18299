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
  // Before any row is written, Commit has every created or modified row
  // validated by its cursor (DBCursor::ValidateRow) against the fields of
  // its table's required list; the first failing row fails the commit.
  // The index keys accepted for a field during the current validation run
  // (emptied before the first row).
  std::set<HBKey<255>>& GetIndexSet(const HBAbstractKey& fieldKey);
  // Index locks taken for unique values; held until the end of Commit.
  bool HoldsIndexLock(const DBFileUser* fileUser, const HBAbstractKey& key) const;
  void AddIndexLock(DBFileUser* fileUser, const HBAbstractKey& key);
  // Hands a validation error of a row to the commit's error handler, which
  // may clear it; the error as the handler left it.
  Error HandleFieldError(Error err);
  // A field error found at data entry that the user chose to keep (the
  // handler cleared it) is saved, to be reported again at commit.  A
  // record is named by the file, the field spec and the record id; saving
  // an error of code 0, or one already saved for that name, does nothing.
  struct ErrorsRecord {
    uint32_t mFileID = 0;
    DBFieldSpec mSpec;
    HBKey<255> mRecordID;
    Error mError;
    bool operator==(const ErrorsRecord& other) const {
      return mFileID == other.mFileID && mSpec == other.mSpec && mRecordID == other.mRecordID;
    }
  };
  void SaveFieldError(const DBField& field, const DBFieldSpec& spec, const HBAbstractKey& rid, Error err);
  // Forgets every saved error of that field, repetition and record.
  void RemoveFieldError(const DBField& field, const DBFieldSpec& spec, const HBAbstractKey& rid);
  const std::vector<ErrorsRecord>& GetFieldErrors() const { return mErrorRecords; }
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
  Error ValidateFile(DBFileUser& fileUser, HBPosition& fileNode);
  void ReleaseIndexLocks();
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
  std::vector<std::pair<DBFileUser*, HBKey<64>>> mIndexLocks;
  std::vector<ErrorsRecord> mErrorRecords;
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

// Velmar::DBCursor: the engine's handle on the current record of an ordered
// set of records of one table occurrence.
//
// A cursor owns no record data.  It names a record (its record id) inside a
// row set (a found set, a table's master record set or a related set),
// remembers the record's 1-based position in that set, and caches what it
// has learnt about the record: its key path, whether its row position is
// set up, and its access rights (the low nibble of the access flags).
// Every row change (Set, Get, Offset, GetNext, GetPrev, the bucket moves)
// and ResetState throws those caches away.
//
// The record data operations (open, commit, get, put, validate) are
// virtual; Velmar::DBRecordCursor implements them for records of a table.
// The row operations that a DBTransaction drives default to doing nothing,
// so cursors that never join a transaction (find requests, test doubles)
// need not implement them.
//
// Table keys: the high nibble of the first value byte of a table key tells
// its kind: 0xD a table occurrence, 0xE a temporary table, anything else a
// base table.  Binding a temporary table's row set adds the access flags
// 0x23B0 (full access, no field-access errors, no row locks, no cascades,
// no dependents, no lookups outside the temporary store).
//
// Thread-safety: a cursor is used by one thread at a time.  The row offset
// and the row-position flag are atomic because the row set resets the
// cursors bound to it from the thread that changes the set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Query/DBRow.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBData;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBRidListIter;
class DBRowSet;
class DBTableProxy;
class DBTransaction;
class HBPosition;

class DBCursor {
 public:
  // Access flags.
  static constexpr uint16_t kReadKnown = 0x0001;
  static constexpr uint16_t kReadable = 0x0002;
  static constexpr uint16_t kWriteKnown = 0x0004;
  static constexpr uint16_t kWriteable = 0x0008;
  static constexpr uint16_t kFullAccess = 0x0010;
  static constexpr uint16_t kIgnoreFieldAccess = 0x0020;
  static constexpr uint16_t kReadMainFile = 0x0040;
  static constexpr uint16_t kNoRowLocks = 0x0080;
  static constexpr uint16_t kNoCascade = 0x0100;
  static constexpr uint16_t kNoDependents = 0x0200;
  static constexpr uint16_t kNoRelatedCaching = 0x0400;
  static constexpr uint16_t kEvaluatingUnstored = 0x1000;
  static constexpr uint16_t kTempStoreOnly = 0x2000;
  static constexpr uint16_t kBackgroundWork = 0x4000;
  static constexpr uint16_t kCachedAccess = 0x000F;
  static constexpr uint16_t kTempTableFlags = 0x23B0;

  DBCursor();
  explicit DBCursor(const std::shared_ptr<DBRowSet>& rowSet);
  DBCursor(const DBCursor& other);
  DBCursor& operator=(const DBCursor& other);
  virtual ~DBCursor();

  // ---- kinds of table keys ----
  static bool IsTableAliasKey(const HBAbstractKey& key);
  static bool IsTempTableKey(const HBAbstractKey& key);

  // ---- binding ----
  // Binds the cursor to `rowSet` (may be empty).  A different set resets
  // the cursor's row offset, caches and access flags; the file user and
  // table occurrence are taken from the set.
  void SetRowSet(const std::shared_ptr<DBRowSet>& rowSet);
  const std::shared_ptr<DBRowSet>& GetRowSet() const { return mRowSet; }
  // Set to KBegin and bind no row set.
  void Disassociate();
  // Idempotent: marks the cursor as being destroyed.  Subclass destructors
  // call it first.
  void StartDestructionCleanup();

  // The table occurrence the cursor walks.
  virtual const HBAbstractKey& GetTableKey() const { return mTableKey; }
  // The file user whose record the cursor is on (null when none).
  virtual DBFileUser* GetFileUser() const { return mFileUser; }
  // The table proxy of the cursor's table occurrence (null without a file
  // user).
  DBTableProxy* GetTableProxy() const;
  // Replaces file user and table occurrence when that file user's proxy of
  // the occurrence is the cursor's own proxy.
  bool SetTableAlias(DBFileUser* fileUser, const HBAbstractKey& tableKey);
  bool IsSameTableAlias(const DBFieldSpec& spec) const;
  bool IsSameTableAlias(const DBFieldSpec& spec, const DBField& field) const;
  bool IsSameBaseTable(const HBAbstractKey& tableKey) const;

  // ---- navigation (true when the cursor stands on a row afterwards) ----
  // Moves to a record; an equal id changes nothing.
  virtual bool Set(const HBAbstractKey& rid);
  bool Set(const DBRow& row);
  // The row at a 1-based offset of the set.
  bool Get(int64_t offset);
  bool Offset(int64_t delta);
  bool GetNext();
  bool GetPrev();
  // Moves to the nearest row of the set when the current record is not in
  // it; false when nothing moved.
  bool GetNearest();
  // The first row.
  bool Reset();
  bool SetToFirstOfNextBucket(uint16_t level);
  bool SetToFirstOfCurrentBucket(uint16_t level);
  // The row's bin path at `level`; KBegin when the set keeps no binned
  // order.
  void GetBinPath(uint16_t level, HBAbstractKey& out) const;
  // Stepping by an iterator over the set's record-id list instead of
  // through the row set.
  void BeginIteration();
  void EndIteration();
  void SetTraversalMode(bool byId);
  bool GetTraversalMode() const { return mTraversalMode != 0; }
  // The cached 1-based offset, computed through the row set when unknown.
  int64_t GetRowOffset() const;
  // The row set tells its cursors of insertions before them and of order
  // changes.
  void ResetOffset(int64_t offset);
  void ResetRow();
  // Clears the per-row caches.
  void ResetState();

  const HBAbstractKey& GetRecordID() const { return mRow.GetRid(); }
  const DBRow& GetRow() const { return mRow; }
  // Neither KBegin nor KEnd.
  bool IsValidRowKey() const;
  // The record is in the table's master record list.
  bool RowExists() const;
  bool IsEmpty();

  // ---- record identity ----
  // The record id as decimal text; 101 for an invalid id.
  Error GetUniqueId(unistring& out) const;
  // Moves to the record whose id the text gives; 101 for text that is not
  // a record id from 1 to the largest 9-byte serial value, or a record that
  // does not exist (the cursor then stands on that id all the same).
  Error SetUniqueId(const unistring& text);

  // ---- access ----
  virtual uint32_t GetAccessFlags() const { return mAccessFlags.load(std::memory_order_acquire); }
  // Callable on a const cursor.  A change of kReadMainFile clears the
  // cached row position and access; the bit cannot be set on a hosted file.
  void SetAccessFlags(uint16_t flags) const;
  void ClearCachedAccess() const;
  void SetRelatedSetCaching(bool on);
  virtual bool IsReadable() { return true; }
  virtual bool IsWriteable() { return true; }
  virtual bool IsDeleteable() { return true; }
  // 0 when the record's data is reachable; 200 when it exists but may not
  // be read, 101 when it does not exist.
  Error GetReadAccess();
  Error GetCreateAccess();
  // Turns a field-access error into the error to report (100 for a file
  // that is gone or closing, 102 for a deleted field, 0 for 201/202 under
  // kIgnoreFieldAccess).
  Error GetAccessError(Error err, const DBField* field = nullptr) const;
  bool IsReadOnlyFile() const;
  bool IsReadOnlyFile(Error& err) const;
  Error GetReadableRowPos(HBPosition& out);

  // ---- row data ----
  // The scratch value of the cursor, taken from the value pool on first
  // use and returned by the destructor.
  DBData* GetUtilityBuffer();
  // Loads the value stored under `fieldKey` of the current record (or of
  // the table's global row for a global field).
  Error GetRowData(DBData& value, const DBField& field, const HBAbstractKey& fieldKey,
                   uint32_t loadFlags);
  // The key, or a later repetition of the field, is present.
  static bool FieldPresent(HBPosition& rowPos, const HBAbstractKey& fieldKey);
  // Copies the source record's values into this record (duplication).
  void CopyRowData(DBTransaction& transaction, DBCursor& source);
  // Forgets the working copy of the record in the temporary store.
  void DeleteRowData();

  // ---- modification counts ----
  // KNull when the record cannot be read; KBegin when none is stored.
  HBSerialKey<9> GetModCount();
  HBSerialKey<9> GetModCountPlusInitial(bool skipAccessCheck);
  // Adds 1 to the record's stored modification count.  Returns the error
  // of the row setup or of the write.
  Error IncrementModCount();

  // ---- auto-entry ----
  void SetAutoEntryEnabled(bool on, const std::vector<HBSerialKey<5>>* tables = nullptr);
  bool IsAutoEntryEnabled(const HBAbstractKey* table = nullptr) const;
  int16_t GetDownloadBatch() const { return mDownloadBatch; }
  void SetDownloadBatch(int16_t n) { mDownloadBatch = n; }

  // ---- record data operations ----
  // Reads the value of `spec` (field `field`, which may be null) of the
  // current record into `value`.  `loadFlags` go to the stored form's
  // loader (0xFF00: only probe for a stored value, 8 when none);
  // `summaryParameter` to summaries (0xFFFF when the caller has none).
  virtual Error GetData(DBData& value, const DBFieldSpec& spec, const DBField* field,
                        uint16_t loadFlags, uint16_t summaryParameter) = 0;
  // Finds the record's stored data; the base has none (101).
  virtual Error SetupRowPos(bool /*forRead*/, bool /*force*/) { return Error(101); }
  // The current row position (valid after a successful SetupRowPos).
  virtual HBPosition* GetRowPos() { return nullptr; }
  virtual void Flush() {}

  // ---- rows in transactions ----
  // [table key][KItems][record id] of the current record.
  virtual void GetKeyPath(HBAbstractKey& out) const;
  // A new cursor on the same set (the caller owns it); null when the
  // cursor cannot be copied.
  virtual DBCursor* MakeCursor() const { return nullptr; }
  virtual bool IsFindRequest() const { return false; }
  // Locks the current record for the transaction and registers it
  // (DBTransaction::AddRow).
  virtual Error OpenRow(DBTransaction&) { return Error(0); }
  // Writes the row (state 1 new, 2 modified, 3 deleted) from the file
  // user's temporary file (`tableRows`, [table key][KItems]) to the file.
  virtual Error CommitRow(DBTransaction&, HBPosition& /*rowList*/, HBPosition& /*tableRows*/,
                          int32_t /*state*/) {
    return Error(0);
  }
  virtual Error ValidateRow(DBTransaction&, HBPosition& /*rowList*/,
                            HBPosition& /*dependencies*/, int32_t /*state*/) {
    return Error(0);
  }
  // Throws the row's changes away.
  virtual void RevertRow(DBTransaction&, HBPosition& /*rowList*/, int32_t /*state*/) {}
  // Gives up the row's lock (`unlock`) and what the cursor caches of it.
  virtual void ReleaseRow(bool /*unlock*/) {}

  // Of `a` and `b` (which may be null), the cursor for table occurrence
  // `table`: `b` when it walks `table`, else `a`.
  static const DBCursor* Choose(const DBCursor* a, const DBCursor* b, const HBAbstractKey& table) {
    if (!b) return a;
    if (b->GetTableKey() == table) return b;
    return a;
  }

 protected:
  // The row changed: frees the per-row caches.
  void RowChanged();
  void InvalidateRowPos() const { mRowPosValid.store(0, std::memory_order_release); }
  bool IsRowPosValid() const { return (mRowPosValid.load(std::memory_order_acquire) & 1) != 0; }
  void SetRowPosValid(bool valid) const {
    mRowPosValid.store(valid ? 1 : 0, std::memory_order_release);
  }
  // The change generation of the table proxy (0 without one).
  uint32_t GetProxyGeneration() const;

  mutable HBKey<64> mKeyPath;
  mutable std::atomic<uint8_t> mRowPosValid{0};
  uint32_t mGeneration = 0;
  std::shared_ptr<DBRowSet> mRowSet;
  DBFileUser* mFileUser = nullptr;
  HBSerialKey<5> mTableKey;
  DBRow mRow;
  std::unique_ptr<DBRidListIter> mIterator;
  DBData* mUtilityBuffer = nullptr;
  mutable std::atomic<uint16_t> mAccessFlags{0};
  uint8_t mTraversalMode = 0;
  bool mAutoEntryEnabled = true;
  int16_t mDownloadBatch = 25;
  std::unique_ptr<std::vector<HBSerialKey<5>>> mAutoEntryTables;
  std::atomic<uint8_t> mDestructionStarted{0};
};

}  // namespace Velmar

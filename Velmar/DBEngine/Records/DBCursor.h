// Velmar::DBCursor: a position on one record of a table occurrence, through
// which field values are read.
//
// So far only what calculations need of it: the table occurrence the cursor
// walks, its access flags, and GetData, which every kind of cursor (record
// cursors, index cursors, find-request cursors) implements.  Choose picks
// between the two cursors of an evaluation context.
//
// The row operations a DBTransaction drives (open, commit, validate, revert
// and release of the cursor's row) default to doing nothing, so cursors
// that never join a transaction need not implement them.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBData;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBTransaction;
class HBPosition;

class DBCursor {
 public:
  virtual ~DBCursor() = default;

  // The table occurrence the cursor walks.
  virtual const HBAbstractKey& GetTableKey() const = 0;
  // Cached access-check results and the evaluation markers of the cursor
  // (0x1000: an unstored calculation is being evaluated through it).
  virtual uint32_t GetAccessFlags() const { return 0; }
  // Reads the value of `spec` (field `field`, which may be null) of the
  // current record into `value`.  `loadFlags` go to the stored form's
  // loader (0xFF00: only probe for a stored value, 8 when none);
  // `summaryParameter` to summaries (0xFFFF when the caller has none).
  virtual Error GetData(DBData& value, const DBFieldSpec& spec, const DBField* field,
                        uint16_t loadFlags, uint16_t summaryParameter) = 0;

  // ---- rows in transactions ----
  // The file user whose record the cursor is on (null when none).
  virtual DBFileUser* GetFileUser() const { return nullptr; }
  // [table key][KItems][record id] of the current record.
  virtual void GetKeyPath(HBAbstractKey& out) const { out.Clear(); }
  // Moves to a record; false when there is no such record.
  virtual bool Set(const HBAbstractKey&) { return false; }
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
};

}  // namespace Velmar

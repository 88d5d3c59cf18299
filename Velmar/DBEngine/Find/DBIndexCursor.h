// Velmar::DBIndexCursor: a record cursor that walks a field index.
//
// The cursor's record set is the field's index set; its current row is an
// index entry position: the record it names is one record holding the
// entry's key, and the row's bin path names the entry ([kind][key]).
// Joins, lookups and value lists read entries through it: GetByEntryKey
// places it on an entry, GetEntryAsKey gives the current entry's key and
// GetEntryRidList the records of the entry.
//
// Thread-safety: one thread at a time; GetEntryRidList holds the index's
// bin mutex until ReleaseEntryRidList.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Records/DBRecordCursor.h"

namespace Velmar {

class DBAbstractRidList;
class DBIndexSet;
class DBIndexTree;

class DBIndexCursor : public DBRecordCursor {
 public:
  // On the index set, before its first entry, reading entries of `kind`
  // (DBIndexTree::IndexKind).
  DBIndexCursor(const std::shared_ptr<DBIndexSet>& set, uint8_t kind = 0);
  DBIndexCursor(const DBIndexCursor& other);
  ~DBIndexCursor() override;

  DBCursor* MakeCursor() const override { return new DBIndexCursor(*this); }

  // The key of the current entry.  107 without an index, 101 when the
  // cursor stands on no entry.
  Error GetEntryAsKey(HBAbstractKey& key);
  // Places the cursor on the first (forward) or last record of the entry
  // `key`: 0.  101 when there is no such entry: the cursor then stands on
  // the nearest following (preceding) entry where there is one.  107
  // without an index (the cursor does not move).
  Error GetByEntryKey(const HBAbstractKey& key, bool forward);
  // The records of the current entry (an empty list without one).  Every
  // call must be paired with ReleaseEntryRidList.
  const DBAbstractRidList& GetEntryRidList();
  void ReleaseEntryRidList();
  // The index's root; false without an index.
  bool GetIndexPosition(HBPosition& position);

  // The number of entries, and of distinct keys, of the cursor's index
  // kind as the index counts them; 0 without an index.
  int64_t TotalEntriesCounts() const;
  int64_t UniqueEntriesCounts() const;

  // The entry count and distinct key count of the value index of the
  // first indexed field of the table (a table occurrence stands for its
  // table) that keeps counts.  False, with both -1, for a hosted file or
  // when no field index has counts.
  static bool AnyValueEntriesCounts(DBFileUser& user, const HBAbstractKey& table,
                                    int64_t& entries, int64_t& distinct);

 private:
  DBIndexTree* GetTree() const;

  uint8_t mKind;
};

}  // namespace Velmar

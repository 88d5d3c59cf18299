// Velmar::DBSortTree: the records of a row set in the order of its sort
// specification.
//
// A binned row-id tree (DBMetaTree) with one node level per sort entry:
// the key of a record at level i is the sort key of its value of entry i,
// records with the same keys at every level share one bin, and walking the
// tree in key order gives the sorted set.  Stored below the row set's
// KSorted node:
//
//   KBegin             the row count, 8 bytes big-endian
//   [1]                the first node (serial key 1)
//   [n], n >= 2        further nodes, one per distinct key prefix; new
//                      serials count up from the highest one present
//   [n][key]           a link to the child node (its serial key as value)
//                      for every level but the last, or, at the last
//                      level, the bin of the records with that key path
//   [n][KEnd]          in every node but the first: the back link, the
//                      parent's serial key followed by the key in the parent
//
// A single-entry sort has no links: all bins sit in the first node.  Next
// to KSorted the row set keeps the reorder list (KDeferred), the records
// whose keys may have changed, and the flags word (KFlags, 4 bytes
// big-endian), so that a re-opened set knows what still needs re-sorting.
//
// A field that cannot be sorted or read sorts as KInvalidEntry (after
// every value; inverted, so first, when descending).  An entry with a
// value list sorts by the value's position in the list (a serial key);
// values not in the list get the sub-key FD followed by their sort key's
// data, so they follow every listed value in text order.
//
// Thread-safety: every node and bin change happens under the bin mutex,
// which the bulk thread skips.  The reorder list and the flags belong to
// the caller that holds the row set's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBRidList.h"

namespace Velmar {

class DBFieldSpec;

class DBSortTree : public DBMetaTree {
 public:
  // Every record must be re-sorted: reconciling adds nothing to the
  // reorder list while it is set.  Cleared by a re-sort and a full build.
  static constexpr uint32_t kResortAll = 0x00000001;
  // The summary order of the groups is stale.
  static constexpr uint32_t kSummaryStale = 0x00000002;

  // The tree at position/key for the row set.  An existing tree reads its
  // row count and, from the row set's node, its reorder list and flags.
  DBSortTree(const HBPosition& position, const HBAbstractKey& key, DBRowSet& rowSet);
  ~DBSortTree() override;

  uint32_t GetFlags() const { return mFlags; }
  // The row set marks a pending full re-sort (kResortAll) after filtering.
  void SetFlags(uint32_t flags) { mFlags = flags; }

  // Rebuilds the alternate orders of the summary-sorted levels and clears
  // kSummaryStale.  `cursor` (or, when null, a cursor of the row set) walks
  // the records; `purge` first deletes the old alternate-order nodes.
  // Groups are ordered by summary value only once summary values can be
  // computed for a group (DBSummary); until then the levels keep the order
  // of their own keys.
  void SummarySort(DBCursor* cursor, bool purge);

  // ---- the reorder list ----
  // The list exists and holds at least one record.
  bool HasReorderList() const;
  // Creates the list under the row set's KDeferred when needed (created
  // empty) and answers it.
  DBRidList& GetReorderList();
  void ClearReorderList();
  // Writes the flags under KFlags and the reorder list.
  void FlushReorderState();
  // Adds the record when the row set holds it; true when it did.
  bool AddToReorderList(const HBAbstractKey& rid);
  // Adds the part of the list that the row set holds; true when that part
  // is not empty.
  bool AddToReorderList(const DBAbstractRidList& list);
  // Records a change that may move records: `table` is the table
  // occurrence of the changed record(s), `rid` and `list` (either may be
  // null) what changed, `field` (may be null) the field that changed.
  // With neither a record nor a list the whole order is affected.
  bool AdjustOrder(const HBAbstractKey& table, const HBAbstractKey* rid,
                   const DBAbstractRidList* list, const DBFieldSpec* field);

  // The sort key of the cursor's record for one sort entry.
  void CursorDataToKey(DBCursor& cursor, const DBSortSpec::Entry& entry, HBAbstractKey& key);

  // ---- the tree kind ----
  void InternalClear() override;
  void InternalAdd(DBCursor* cursor, DBRow& row) override;
  void InternalPostAdd(bool all, const Path& path, DBCursor* cursor) override;
  bool InternalDelete(DBRow& row) override;
  bool InternalFind(DBRow& row) override;
  void InternalBinOne(const DBRow& row, HBAbstractKey& node) override;
  bool InternalResortBin(DBAbstractRidList& pending, DBAbstractRidList& bin,
                         const HBAbstractKey& binKey, DBRow& row, DBCursor* cursor) override;
  void InternalPostResort(DBAbstractRidList& list, DBCursor* cursor, bool changed) override;
  void InternalPostReconcile(DBAbstractRidList& list, bool& changed) override;
  void InternalForceLastBinList(DBRow& row) override;

 private:
  // The keys of the cursor's record, one per level (at least one).
  void RecordKeys(DBCursor* cursor, std::vector<HBKey<255>>& keys);
  // Searches the tree by the record's keys; false when a link or the
  // record is missing.
  bool FindByKeys(DBRow& row);
  // Walks the whole tree for the record.
  bool FindByScan(DBRow& row);
  // The highest serial node key at the root (the first node's when none).
  uint64_t HighestSerial();
  void WriteRowCount();
  void WriteFlags();
  size_t LevelCount() const;
  static bool HasValueList(const DBSortSpec::Entry& entry);
  // Once per tree (until the scratch area is cleared): the position of
  // every value of the custom value lists of the sort entries, stored in
  // the scratch area below the entry's field spec key, keyed by the
  // value's key.
  void PrepareValueListPositions();

  Path mSortBinPath;
  DBRidList mSortBinList{true};
  Mutex mSortBinMutex;
  DBRidListIter mSortIterator{nullptr};
  HBPosition mFirstNode;
  std::unique_ptr<DBRidList> mReorderList;
  uint32_t mFlags = 0;
};

}  // namespace Velmar

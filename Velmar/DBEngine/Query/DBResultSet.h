// Found sets.
//
// Velmar::DBRecordSet is the "all records" set of a table occurrence: its
// membership is always the table's master record list, stored at the key
// path [table][KList][KAll].  Velmar::DBResultSet is a found set proper: a
// master set that tracks the master list (all records, present and future;
// an empty KAll value is stored while it is one), or an explicit set that
// holds its own list under KItems.  Operations that change the membership
// of a master set first turn it into an explicit snapshot of all records.
//
// Stored form of a result set, at [table][KList][set key]:
//   KItems                   the own record-id list
//   KAll                     empty; present while the set is a master set
//   KModified + table key    4-byte big-endian: the table's modification
//                            count when the set was last flushed
// A set whose stamp differs from the table's count is stale (IsCurrent).
//
// Both classes leave MakeCursor to the record cursor's owner.
#pragma once

#include <memory>

#include "Velmar/DBEngine/Query/DBRowSet.h"

namespace Velmar {

class DBRecordCursor;
class DBRidList;

class DBRecordSet : public DBRowSet {
 public:
  using DBRowSet::DBRowSet;

  // The shared "all records" set of a table occurrence at [table][KList]
  // [KAll]: the one the proxy has registered for the user, else a new one
  // registered now.  The proxy's status becomes the new set's status unless
  // it has an error of its own; `error` (may be null) receives the proxy's
  // status.  Null when the user has no proxy for the table.
  static std::shared_ptr<DBRecordSet> Create(DBFileUser& user, const HBAbstractKey& table,
                                             Error* error);
  static std::shared_ptr<DBRecordSet> Create(DBFileUser& user, const HBAbstractKey& table,
                                             DBTableProxy& proxy, Error* error);

  bool IsMasterSet() const override { return true; }
  // On a master set, a created record: the summaries go stale.
  void IncludeRow(const HBAbstractKey& rid) override;
  void IncludeRows(const DBAbstractRidList& rids) override;
  // A deleted record (KAll: every record).
  void PruneRow(const HBAbstractKey& rid) override;
  void PruneRows(const DBAbstractRidList& rids) override;
  // Summaries go stale unless the row is given and not in an explicit set.
  void FlushSummary(const HBAbstractKey& rid) override;

  // A shared pointer from the weak self-reference; empty while the set is
  // being destroyed.
  std::shared_ptr<DBRecordSet> GetRecordSetPtr();
  // A record cursor on the set, before its first record (defined beside
  // the record cursor).
  DBCursor* MakeCursor() override;
};

class DBFind;
class DBQuickFind;

class DBResultSet : public DBRecordSet {
 public:
  // The set at [table][KList][setKey]: a named set (setKey not KNull) is
  // shared through the table proxy's registry; an unnamed one is new (a
  // serial key without `list`, a private key with one).  `error` (may be
  // null) receives the proxy's status.  Null when the table has no proxy.
  static std::shared_ptr<DBResultSet> Create(DBFileUser& user, const HBAbstractKey& table,
                                             const HBAbstractKey& setKey, DBRidList* list,
                                             bool includeAll, Error* error);

  // The set at [table][KList][setKey] (a new serial key for KNull without a
  // list, a private key for KNull with one).  With `list` the set works on
  // that list and does not own it.  With includeAll an unnamed set, or a
  // named one stored as a master set, starts as a master set.
  DBResultSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
              const HBAbstractKey& setKey, DBRidList* list, bool includeAll);
  // A persistent set is flushed at its list's position; any other set's
  // stored state is deleted.
  ~DBResultSet() override;

  bool IsMasterSet() const override;
  bool IsPrivateRowSet() const override { return !mOwnsList; }
  DBAbstractRidList* GetRowIdList() override { return mCurrentList; }
  const DBAbstractRidList* GetRowIdList() const override { return mCurrentList; }
  // The row set's flush, then the modification stamp.
  void FlushToDisk() const override;
  // The current list flushed to `position`, then the stamp at the set's
  // own position.
  void FlushToDiskWithPosition(HBPosition& position) const;
  void LoadSet(const HBPosition& from, const HBAbstractKey& key, bool dropOrder) override;
  // Becomes a master set over the new proxy's master list.
  void ResetTableProxy(DBTableProxy& proxy) override;
  // An explicit set drops records deleted meanwhile; a set in error
  // becomes a master set.
  void FilterRows();

  // The last component of the key path: the set's name under the table.
  const HBAbstractKey& GetSetKey() const { return mSetKey; }
  void SetPersistent(bool persistent) { mPersistent = persistent; }
  bool IsCurrent() const;
  // true: a master set; false: an explicit snapshot of all records.
  void IncludeAll(bool live);
  void ExcludeAll();
  // Adds `count` records walked from the cursor's record (fewer when the
  // cursor's set ends first).  Nothing on a master set, which holds every
  // record already.
  void Include(const DBRecordCursor& cursor, int64_t count);
  // Removes `count` records walked from the cursor's record; a master set
  // first becomes an explicit snapshot of all records.
  void Exclude(const DBRecordCursor& cursor, int64_t count);

  // The find's records become the set (an explicit set; the order is
  // cleared).  The find's error is returned.
  Error Find(const DBFind& find);
  // Narrows (widens) the set by the find, then re-sorts it with its own
  // specification (a sort error is dropped).  Extend on a master set only
  // makes it an explicit set of all records.
  // Every word's find, intersected: an empty result gives 401, a cancelled
  // task 1.
  Error Find(const DBQuickFind& quickFind);
  Error Constrain(const DBFind& find);
  Error Extend(const DBFind& find);

  // Set algebra with a set of the same base table; nothing otherwise.
  void Union(const std::shared_ptr<DBRecordSet>& other);
  void Difference(const std::shared_ptr<DBRecordSet>& other);
  void Intersection(const std::shared_ptr<DBRecordSet>& other);
  void Inverse();
  // This set becomes a copy of the other's stored state.
  void Copy(const std::shared_ptr<DBRecordSet>& other);

 private:
  void WriteStamp() const;

  HBKey<255> mSetKey;
  DBAbstractRidList* mCurrentList = nullptr;
  DBRidList* mOwnList = nullptr;
  bool mOwnsList = false;
  bool mPersistent = false;
};

}  // namespace Velmar

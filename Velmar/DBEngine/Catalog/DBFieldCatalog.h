// Velmar::DBFieldCatalog: the catalog of the fields of one base table.
//
// Layout (below the catalog's data position, the table key + KCatalog +
// KIndex):
//
//   KNameList, KCustomList   the generic orderings
//   KTypeList                type-ordering key -> field key: fields sort by
//                            field type, data type, global-ness, then name
//   KDeferred                field key -> 4-byte big-endian word of deferred
//                            operations (kDeferred... bits); a value of any
//                            other length ends the reading
//
// Committing a field does not touch the table's records.  The field's
// commit processing (DBField::DoCommitProcessing) records what its change
// leaves for the records as a word of deferred operations; the table
// updater applies the words to every record afterwards and deletes the
// node.  Changes that need a pass over the records (kNeedsTableLock) make
// the catalog's Validate take the table lock: a lock of type 9 on
// (table key, KItems) in the engine's lock manager, held from validation
// until the schema releases it after its commit (or until Abort or a failed
// Commit).
//
// A field catalog of an internal table (table key 0xE0..0xEF) works in the
// file user's temporary file (access mode 3) and keeps only its name
// ordering.
//
// Thread-safety: the indexed-field list is guarded by a sharing lock
// (GrabIndexedFieldsList returns with the reader side held); the rest
// belongs to the thread that changes the schema.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBField;
class DBFileUser;
class DBIndexSet;
class DBTableProxy;
class RecoverInfo;

// The type ordering of a field catalog (KTypeList).
class M_DBFieldTypeList : public DBMemberOrdering {
 public:
  explicit M_DBFieldTypeList(DBCatalog* catalog) : DBMemberOrdering(catalog) {}
  const HBAbstractKey& GetOrderedListKey() const override;
  bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) override;
  // One sub-key: the 16-bit big-endian field type * 256 + data type * 4
  // (+1 for a global field), then the English sort key of the name (at
  // most 210 bytes).
  static void MakeTypeKey(const DBField& field, HBAbstractKey& out);
};

// The entry counts of a field's index, total and distinct, for each of the
// four index kinds: what a recovery logs around an index rebuild.
class DBIndexStatsSnapshot {
 public:
  explicit DBIndexStatsSnapshot(const std::shared_ptr<DBIndexSet>& set);
  // For each kind with distinct keys both before and after, logs message
  // 91 + kind with the field's name, the distinct count after and its
  // change.
  static void LogStatsForRecovery(const DBIndexStatsSnapshot& before, const DBField& field,
                                  const DBIndexStatsSnapshot& after, RecoverInfo& info);

  int64_t mTotal[4] = {};
  int64_t mUnique[4] = {};
};

class DBFieldCatalog : public DBSchemaCatalog,
                       public M_DBNameList,
                       public M_DBCustomList,
                       public M_DBFieldTypeList {
 public:
  // Deferred operations of a field (what the table updater does to the
  // records).
  static constexpr uint32_t kDeferredDeleteValues = 0x0001;
  static constexpr uint32_t kDeferredWasGlobal = 0x0002;
  static constexpr uint32_t kDeferredDeleteRepetitions = 0x0004;
  static constexpr uint32_t kDeferredWasBinary = 0x0008;
  static constexpr uint32_t kDeferredBuildIndex = 0x0010;
  static constexpr uint32_t kDeferredDeleteIndex = 0x0020;
  static constexpr uint32_t kDeferredRecompute = 0x0040;
  static constexpr uint32_t kDeferredDependencies = 0x0080;
  static constexpr uint32_t kDeferredDeleted = 0x0100;
  static constexpr uint32_t kDeferredRenamed = 0x0200;
  static constexpr uint32_t kDeferredToDate = 0x0400;
  static constexpr uint32_t kDeferredToTimeStamp = 0x0800;
  static constexpr uint32_t kDeferredFewerRepetitions = 0x1000;
  // Masks.
  static constexpr uint32_t kNeedsTableLock = 0x0C7D;
  static constexpr uint32_t kNeedsRecordPass = 0x0C1D;
  static constexpr uint32_t kMarksSchemaUpdate = 0x0D4D;
  static constexpr uint32_t kRaisesDataModCount = 0x004D;
  // Orderings of MakeIterator.
  static constexpr uint32_t kTypeOrder = 3;
  // Property bits of Test.
  static constexpr uint32_t kPropUnmodifiable = 0x040;
  static constexpr uint32_t kPropUnmodifiableKnown = 0x080;
  static constexpr uint32_t kPropSerial = 0x400;
  static constexpr uint32_t kPropSerialKnown = 0x800;

  using ByFieldType = DBTypedIteratorOf<DBFieldCatalog, DBField, DBOrderedListIterator>;

  DBFieldCatalog(DBFileUser* fileUser, const HBAbstractKey& tableKey, bool shadow);
  ~DBFieldCatalog() override;

  Error Create() override;
  bool HasAccessControl() const override { return true; }
  bool HasAccessToMember(const HBAbstractKey& fieldKey) const override;
  Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
  Error Abort() override;
  Error Validate(InteractiveErrorHandler* handler) override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  void ClearCachedData() const override;
  void ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const override;
  bool UpdateCatalog(const DBCatalogMember& member, bool deleting) override;
  bool IsCurrent(HBFile*, HBPosition&, const HBAbstractKey&, const HBAbstractKey*) const override {
    return false;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override { return Validate(handler); }

  const HBAbstractKey& GetTableKey() const { return GetKey(); }
  bool IsShadow() const { return mShadow; }

  // ---- recovery ----
  // Rebuilds the index of every indexed field of a base table after a
  // file recovery, logging the entry counts before and after.  Recovery
  // option 0x20000, or a cancelled rebuild, leaves the field (and, after
  // a cancel, every later one) without index: its index bits are dropped.
  // The first error other than a cancel ends the walk and is the result.
  Error RebuildAllIndexes(RecoverInfo& info);
  // Rebuilds the dependency lists of every table of the file user's file
  // by committing its schema, with full access for the time it takes.
  // Always 0.
  static Error RebuildDependencyLists(DBFileUser* fileUser);

  // ---- table lock ----
  // Type 9 on (table key, KItems), waiting 2 seconds.  On a conflict the
  // handler (may be null) is asked under a type-12 lock whether to try
  // again (16).  8003 becomes 303.  Nothing when already held or in access
  // mode 1 or 3.
  Error GrabTableLock(InteractiveErrorHandler* handler);
  void ReleaseTableLock();
  bool HoldsTableLock() const { return mTableLockHeld; }

  // ---- deferred operations ----
  // 0 when the field has none.
  uint32_t GetDeferredOps(const HBAbstractKey& fieldKey) const;
  // Only while the catalog is open; 0 deletes the entry.
  void PutDeferredOps(const HBAbstractKey& fieldKey, uint32_t ops);
  bool HasDeferredItems(uint32_t mask) const;
  // Positions at the deferred node (made when missing and the catalog is
  // open).  Held on success: ReleaseDeferredListPos.
  bool GetDeferredListPos(HBPosition& position) const;
  void ReleaseDeferredListPos(HBPosition& position) const;
  void ClearDeferred();

  // Adapts the summary fields of this catalog that summarise `field` to
  // its new data type; 8208 when one cannot follow.
  Error UpdateDependents(const DBField& field);

  // ---- iterators and cached tests ----
  // 1 key order, 2 name order, 3 type order, 4 custom order; null
  // otherwise.  The caller owns the iterator.
  DBMemberTypedIterator<DBField>* MakeFieldIterator(uint32_t ordering);
  bool HasUnmodifiableField();
  bool HasAutoEnterSerialField();
  // True when any of the property bits is set (computing the dependency
  // bits 0x002..0x100 first when they are not known).
  bool Test(uint32_t properties);
  // Positions at one dependency list of the table (in the file user's
  // temporary file); false when there is none.
  bool GetDependencyListPos(HBPosition& position, const HBAbstractKey& listKey);
  // The keys of the fields with index bits, in key order, returned with the
  // reader side of the list lock held.  REQUIRES: ReleaseIndexedFieldsList
  // afterwards.
  const std::vector<HBSerialKey<5>>& GrabIndexedFieldsList();
  void ReleaseIndexedFieldsList();

  // The version of the table's dependency lists as stored in the main file
  // (KDependencyVersion below the table's dependency node, a 16-bit key);
  // 0 for a file that is not opened locally (kinds 4 and 5) and for a
  // value that is missing or not a 16-bit key.  The session rebuilds lists
  // whose version is below 10.
  static uint16_t GetDependencyListVersion(DBFileUser* fileUser, const HBAbstractKey& tableKey);
  // Prepares a copy of a file: below `catalogKey` at `position`, every
  // field whose definition reads and whose index language is `localeType`
  // (not 0) gets index language 0.
  static void SetupClone(HBPosition& position, const HBAbstractKey& catalogKey,
                         uint32_t localeType);
  // Applies what an earlier schema change left in the table's deferred
  // node (at the opening of a file), taking the table lock; a table locked
  // by another user is left for a later run (0).
  static Error ApplySchemaChanges(DBTableProxy& proxy);

 private:
  bool mShadow;
  mutable std::atomic<uint32_t> mPropertyBits{0};
  std::vector<HBSerialKey<5>> mIndexedFields;
  SharingLock mIndexedFieldsLock;
  mutable std::atomic<bool> mIndexedFieldsValid{false};
  bool mTableLockHeld = false;
  HBPosition mDependencyPos;
  mutable bool mDependencyPosValid = false;
};

}  // namespace Velmar

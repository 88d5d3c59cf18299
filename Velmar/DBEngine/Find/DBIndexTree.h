// Velmar::DBIndexTree: the index of one field.
//
// A binned row-id tree (DBMetaTree) with one node per index kind and one
// bin per index key; a bin holds the ids of the records whose field value
// produces that key.  Stored below the index root [table][KIndex][field]:
//
//   [kind]            the node of one kind (one byte 0 to 3)
//   [kind][key]       a bin (the DBMetaTree key layouts)
//   [16 + kind]       the counts of the kind: two big-endian int64, the
//                     entry count (record-key pairs) and the distinct key
//                     count.  KTooLongEntry bins are stored but not counted.
//
// Every record has at least one value-index entry (KNullEntry when it has
// no value).  All trees of one field of one file share a DBIndexData: the
// bin cache, its mutex, the kinds present and the counts.
//
// A change of a record goes through IndexAddOrRemove or IndexUpdate, which
// parse the stored record into per-kind key bins (each key once), take the
// index lock and apply only what changed.  A lock that cannot be taken is
// returned as the error and no bin is touched.
//
// Thread-safety: bins are read and written under the shared bin mutex;
// counts and kinds under the index data's own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"

namespace Velmar {

class DBFileUser;
class DBIndexDispatchQueueGroup;
class DBLock;
class IndexKeyParcel;

// What all index trees of one field of one file share.
class DBIndexData {
 public:
  DBIndexData() : mIterator(nullptr) {}
  ~DBIndexData() { mBinList.Disassociate(); }
  DBIndexData(const DBIndexData&) = delete;
  DBIndexData& operator=(const DBIndexData&) = delete;

  uint32_t mRefCount = 0;
  DBMetaTree::Path mCachedPath;
  DBRidList mBinList{true};
  Mutex mBinMutex;
  DBRidListIter mIterator;
  std::atomic<uint8_t> mFlavors[4] = {};
  int64_t mEntryCounts[4] = {};
  int64_t mDistinctCounts[4] = {};
  bool mDirty = false;
  // Guards the counts and the dirty flag.
  Mutex mMutex;
};

class DBIndexTree : public DBMetaTree {
 public:
  enum IndexKind : uint8_t {
    kValueIndex = 0,
    kWordIndex = 1,
    kRelaxedValueIndex = 2,
    kRelaxedWordIndex = 3,
  };
  static constexpr uint8_t kKinds = 4;
  // The field option bit of each kind.
  static constexpr uint32_t kFlavorOption[kKinds] = {0x80000000, 0x20000000, 0x10000000,
                                                     0x08000000};

  // The distinct keys of one record for one kind.  Keys are collected in
  // any order and with repeats; SetToFirstKey sorts them and drops the
  // repeats, so a record touches each bin once however many times a word
  // occurs, with no limit on the number of keys.
  class KeyBin {
   public:
    void Reset(uint8_t flavor);
    void AddKey(const HBAbstractKey& key);
    // False when the bin holds no (further) key.
    bool SetToFirstKey(HBAbstractKey& key);
    bool NextKey(HBAbstractKey& key);
    // Drops the keys that `other` holds too from both bins.
    void DropCommon(KeyBin& other);
    size_t GetCount();
    uint8_t GetFlavor() const { return mFlavor; }

   protected:
    void Settle();
    std::vector<std::string> mKeys;
    bool mSettled = true;
    size_t mNext = 0;
    uint8_t mFlavor = 0;
  };

  // The key bin of a parallel build: the keys stay in memory (room for
  // 256 keys is reserved up front) and are read by number.  Like KeyBin
  // it keeps each key once and has no limit on the number of keys.
  class KeyBinCache : public KeyBin {
   public:
    KeyBinCache() { mKeys.reserve(256); }
    // i = 0: the first key; i >= 1: the i-th further key.  False when
    // there is no such key.
    bool GetNextKeyInList(uint32_t i, HBAbstractKey& key);
  };

  class KeyBinsBase {
   public:
    virtual ~KeyBinsBase() = default;
    // Empties every bin and records the tree's current kinds.
    virtual void Reset() = 0;
    // The kinds recorded at Reset are still the tree's.
    virtual bool IsHasIndexFlavorsSame() const = 0;
    virtual KeyBin& operator[](uint8_t kind) = 0;
  };

  class KeyBins : public KeyBinsBase {
   public:
    explicit KeyBins(const DBIndexTree& tree) : mTree(tree) { Reset(); }
    void Reset() override;
    bool IsHasIndexFlavorsSame() const override;
    KeyBin& operator[](uint8_t kind) override { return mBins[kind & 3]; }

   private:
    const DBIndexTree& mTree;
    KeyBin mBins[kKinds];
  };

  // The four bins of a parallel build.
  class KeyBinsFast : public KeyBinsBase {
   public:
    explicit KeyBinsFast(const DBIndexTree& tree) : mTree(tree) { Reset(); }
    void Reset() override;
    bool IsHasIndexFlavorsSame() const override;
    KeyBinCache& operator[](uint8_t kind) override { return mBins[kind & 3]; }

   private:
    const DBIndexTree& mTree;
    KeyBinCache mBins[kKinds];
  };

  // The tree on `position` (the index root) for the field `fieldKey` of
  // the row set's table.
  DBIndexTree(const HBPosition& position, DBRowSet& rowSet, const HBAbstractKey& fieldKey);
  ~DBIndexTree() override;

  const DBField& GetField() const { return mField; }

  // One record-key pair; `key` is an index key of the kind.
  void AddToIndex(const HBAbstractKey& key, uint8_t kind, const HBAbstractKey& rid);
  void DeleteFromIndex(const HBAbstractKey& key, uint8_t kind, const HBAbstractKey& rid);

  // Adds (or removes) every key of the record stored at `record` under the
  // index lock `lock` (no locking when its user has no lock manager).
  // Returns the lock's error; nothing is changed then.
  Error IndexAddOrRemove(HBPosition& record, const HBAbstractKey& rid, DBLock& lock, bool add);
  // Applies the difference between the old and the new stored record.
  Error IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBAbstractKey& rid,
                    DBLock& lock);

  // The index keys of the stored record, per present kind.
  void Parse(HBPosition& record, KeyBinsBase& bins) const;
  // AddToIndex (add) or DeleteFromIndex of every key of every present kind.
  void Operate(const HBAbstractKey& rid, bool add, KeyBinsBase& bins);

  // Returns the former setting.
  bool SetIndexFlavor(uint8_t kind, bool on);
  bool HasIndexFlavor(uint8_t kind) const;
  // 0 and 0 for an absent kind.
  void GetCounts(uint8_t kind, int64_t& entries, int64_t& distinct) const;
  // Writes the counts of the present kinds (unless `force`, only when they
  // changed).
  void FlushCounts(bool force);

  // Anchors `position` at [table][KIndex][field][kind] of the user's
  // database file; false (position invalidated) when there is none.
  static bool GetIndexPosition(HBPosition& position, const DBFileUser& user,
                               const HBAbstractKey& table, const HBAbstractKey& field,
                               uint8_t kind);

  // The record-id list of the row's entry, with the bin mutex held: every
  // call must be paired with ReleaseEntryRidList.  NoRidList when the row
  // has no entry.
  const DBAbstractRidList& GetEntryRidList(DBRow& row);
  void ReleaseEntryRidList();
  // Puts the row on the first record of the entry `key` of the row's kind
  // (forward) or its last (backward): 0.  Without that entry 101, the row
  // standing on the nearest following (preceding) entry where there is
  // one.
  Error GetRowKeyByEntryKey(const HBAbstractKey& key, bool forward, DBRow& row);
  // Binds the bin cache to [kind][key], creating the bin; true only when
  // it was created.
  bool SetIndexCachedRidListWithCreate(const HBAbstractKey& key, uint8_t kind);
  // Removes the field's node from its parent when it holds nothing.
  void DeleteRootNodeIfEmpty();

  // Rebuilds the field's histogram (DBHistogram) from the value index:
  // every counted key with the number of its records, in key order.
  // Without value entries the histogram is deleted.  1 when the task was
  // cancelled (the histogram is left as it was); a failed commit deletes
  // the histogram and is returned.
  Error RecomputeStatistics();

  // Adds the entries of one kind for every record of the row set (the
  // other kinds must be off).  Code 1 when the task was cancelled; unlike
  // AddAll the entries already there stay.
  Error BuildKind(uint8_t kind, int32_t taskType);
  // Removes every entry and the counts of one kind and switches it off.
  void ClearKind(uint8_t kind);

  // Sets up a build on a dispatch group: dispatchCallBack then parses the
  // records stored below `records` (one hierarchy per record id) into key
  // parcels of 512 records each and hands every parcel to the group's
  // serial queue, which writes it (SaveIndexFromParcel).  `done` runs on
  // that queue after the last parcel has been written and the counts
  // flushed.
  void StartParallelBuild(DBIndexDispatchQueueGroup* group, const HBPosition& records,
                          std::function<void()> done);
  void dispatchCallBack() override;
  // Called on the serial queue after the last parcel: runs `done`.
  void FinishParallelBuild();
  DBIndexDispatchQueueGroup* GetDispatchGroup() const { return mGroup; }
  // Parses the record stored at `record` and puts its keys into the
  // parcel.  Reads only the record: no bin of the tree is touched.
  void InternalIndexAdd(HBPosition& record, const HBAbstractKey& rid, IndexKeyParcel& parcel);
  // One triple per key of every present kind, the first key first.
  void AddIndexInParcel(const HBAbstractKey& rid, KeyBinsFast& bins, IndexKeyParcel& parcel);
  // Writes the parcel's triples into their bins (created where missing)
  // and keeps the counts; then flushes the bin list.  Run on the serial
  // queue, the only writer of the bins while the build lasts.
  void SaveIndexFromParcel(IndexKeyParcel& parcel);

  // ---- the tree kind ----
  void InternalClear() override;
  int64_t InternalRowCount(const DBRow& row) override;
  void InternalAdd(DBCursor* cursor, DBRow& row) override;
  void InternalPostAdd(bool all, const Path& path, DBCursor* cursor) override;
  bool InternalDelete(DBRow& row) override;
  bool InternalFind(DBRow& row) override;
  void InternalBinOne(const DBRow& row, HBAbstractKey& node) override;

 private:
  // The stored record of `rid`: [table][KItems][rid] from the file's root.
  bool RecordPosition(const HBAbstractKey& rid, HBPosition& out);
  Error TakeLock(DBLock& lock);
  void GiveLock(DBLock& lock);

  DBIndexDispatchQueueGroup* mGroup = nullptr;
  HBPosition mRecords;
  std::function<void()> mBuildDone;
  DBField mField;
  HBSerialKey<9> mFieldKey;
  DBIndexData* mData = nullptr;
  std::string mDataKey;
};

}  // namespace Velmar

// Velmar::DBMetaTree: field values as index and sort keys.
//
// Every field index and every sort order keeps its entries in the keyed
// block storage ordered by key.  The static encoders here turn a field
// value into one key (a single sub-key) whose bytes compare in the order
// the values must sort:
//
//   text       [m + 2][m + 1][01][m collation bytes of the index language]
//   number     DBFixPtKey
//   date, time, timestamp
//              DBDateTimeKey
//   empty      KNullEntry     02 01 01 (sorts before every text key)
//   invalid    KInvalidEntry  03 02 FE FF (after every ascending key)
//   cut        KTooLongEntry  03 02 FF 80 (marks an index whose value key
//                             had to be cut)
//
// A descending key is the ascending one inverted (every data byte
// complemented, then FF FF), except numbers and date-times, whose layouts
// carry the direction themselves.  These bytes are stored in database
// files: the layouts must never change.  Index building calls the encoders
// once per value and word of every record; they work in the caller's
// 256-byte key and do not allocate per character or digit.
//
// A DBMetaTree object is also a binned row-id tree: the shared base of the
// sort tree and the index tree.  It orders the record ids of a row set by
// putting records of equal key into one bin, a record-id list stored below
// the tree's root, and hanging the bins below a small tree of nodes:
//
//   root/N            a node (N a serial key); its entries are, in order,
//   root/N/K          a bin (an entry with entries below it: the ids), or
//   N/K = value       a link: the value is the node key of a child node,
//   N/KEnd = value    in every node but the first, the back link: the
//                     parent's node key followed by the parent's entry key
//                     that leads here.
//   N + 00 / N + 01   the alternate order of node N (N's last sub-key with
//                     byte 00 or 01 appended): alternate key -> bin key and
//                     bin key -> alternate key.  Navigation within N follows
//                     the first when it exists.
//
// Entries whose key sorts after KEnd are never visited.  A bin path is the
// two-sub-key key [N][K].  A row (DBRow) carries the Path of the bin that
// holds it, its step level (0 steps record by record, k > 0 group by group
// k levels above the records) and its climb limit (how many node levels a
// step may climb; 0 keeps it in its bin, -1 is unlimited).
//
// Every bin is read and written through one cached record-id list, which
// the subclass supplies together with the bin mutex that guards it, the
// node positions and the iterator.  A thread that holds the bulk role
// (SetIsBulkOperation) skips the mutex; nobody else may touch the tree
// while it holds the role.
//
// Thread-safety: the encoders keep no state; the International and the
// iterator belong to the calling thread.  Tree operations take the bin
// mutex themselves; the empty flag and row offsets are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/DispatchQueueGroup.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBAbstractRidList;
class DBCursor;
class DBData;
class DBField;
class DBRidListIter;
class DBRow;
class DBRowSet;
class DBTempPosition;
class International;
class TextBuffer;
class TextIterator;
class Thread;
class unistring;

class DBMetaTree : public DispatchQueueObject {
 public:
  // A bin path: a nullable, owned key buffer.  Null means unset.  Copying
  // copies the key; assigning an unset path frees the buffer.
  class Path {
   public:
    Path() = default;
    Path(const Path& other) {
      if (other.mKey) mKey = std::make_unique<HBKey<255>>(*other.mKey);
    }
    Path& operator=(const Path& other) {
      if (this == &other) return *this;
      if (!other.mKey) {
        mKey.reset();
      } else if (mKey) {
        *mKey = *other.mKey;
      } else {
        mKey = std::make_unique<HBKey<255>>(*other.mKey);
      }
      return *this;
    }
    Path(Path&&) noexcept = default;
    Path& operator=(Path&&) noexcept = default;

    // Allocates the buffer when needed and copies `key`.
    void SetBinPath(const HBAbstractKey& key) {
      if (!mKey) mKey = std::make_unique<HBKey<255>>();
      *mKey = key;
    }
    // Copies `key` and appends `last` as a further sub-key.
    void SetBinPath(const HBAbstractKey& key, const HBAbstractKey& last) {
      SetBinPath(key);
      mKey->Append(last);
    }
    void Clear() { mKey.reset(); }
    bool IsSet() const { return mKey != nullptr; }
    // REQUIRES: IsSet().
    const HBAbstractKey& GetKey() const { return *mKey; }

   private:
    std::unique_ptr<HBKey<255>> mKey;
  };

  // Which part of a text the key covers, and how long it may be.
  enum MakeKeyType : int32_t {
    kSortKey = 0,       // from the current word to the end of the text; 200 bytes
    kValueKey = 1,      // the current value (line); 218 bytes, index mode
    kWordKey = 2,       // the current word; 218 bytes, index mode
    kValueSortKey = 3,  // the current value; 200 bytes
  };
  // Most collation bytes of a sort key and of an index key.
  static constexpr uint32_t kMaxSortKeyBytes = 200;
  static constexpr uint32_t kMaxIndexKeyBytes = 218;

  static const HBKey<3> KNullEntry;     // 02 01 01
  static const HBKey<3> KInvalidEntry;  // 03 02 FE FF
  static const HBKey<3> KTooLongEntry;  // 03 02 FF 80

  // The key of the iterator's current value (or word, for kWordKey and
  // kSortKey) read as `dataType` (1 text, 2 number, 3 date, 4 time,
  // 5 timestamp).  Text collates with `intl`; `levelOne` keeps the first
  // collation level only.  Returns false when the key is not complete: a
  // text cut at its kind's maximum (the cut key is still written), or a
  // timestamp that lacked a date or a clock time.
  // REQUIRES: `key` holds 255 bytes after its length byte.
  static bool MakeSortIndexKey(HBAbstractKey& key, TextIterator& iterator, uint8_t dataType,
                               const International& intl, int32_t kind, bool descending,
                               bool levelOne);

  // The value key of the first value of a field value or of a text (read
  // with the locale of the field's file), in the field's index language.
  // KNullEntry when there is no first value.
  static void MakeIndexKey(HBAbstractKey& key, const DBData& value, const DBField& field);
  static void MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const DBField& field);
  static void MakeLevelOneIndexKey(HBAbstractKey& key, const TextBuffer& text,
                                   const DBField& field);
  // The value key (valueKey true) or word key of the iterator's current
  // value or word.  Returns MakeSortIndexKey's answer.
  static bool MakeIndexKey(HBAbstractKey& key, TextIterator& iterator, const DBField& field,
                           bool valueKey);
  static bool MakeLevelOneIndexKey(HBAbstractKey& key, TextIterator& iterator,
                                   const DBField& field, bool valueKey);

  // Turns a text key, in place, into the first-level fragment that finders
  // match as a key prefix: the type byte and every level after the first
  // are dropped.
  static void ConvertToIndexKeyFragment(HBAbstractKey& key);

  // ---- the binned row-id tree ----

  // Appended to the last sub-key of a node key: the node of its alternate
  // order (alternate key -> bin key) and its lookup (bin key -> alternate
  // key).  Length-prefixed byte strings for HBAbstractKey::ConjoinData.
  static const uint8_t KAltSortConjoin[2];    // 01 00
  static const uint8_t KAltLookupConjoin[2];  // 01 01

  // Results of the node navigation calls.
  enum : uint32_t { kNoBin = 0, kLinkEntry = 1, kBinEntry = 2 };

  // With `key` KNull the root is a copy of `position` and the tree starts
  // empty when the row set carries an error; otherwise the root is
  // position/key and the tree starts empty when nothing is stored there.
  // The subclass must point the bin cache members at its own objects
  // before the tree is used.  The row set must outlive the tree.
  DBMetaTree(const HBPosition& position, const HBAbstractKey& key, DBRowSet& rowSet);
  ~DBMetaTree() override;
  DBMetaTree(const DBMetaTree&) = delete;
  DBMetaTree& operator=(const DBMetaTree&) = delete;

  // Runs the work of a parallel build (index trees); nothing here.
  void dispatchCallBack() override {}

  bool IsEmpty() const { return mEmpty.load(std::memory_order_acquire); }
  int64_t GetRowCount() const { return mRowCount; }
  HBPosition& GetRoot() { return mRoot; }
  DBRowSet& GetRowSet() const { return mRowSet; }
  bool HasAccessOverride() const { return mAccessOverride; }

  // Drops every bin and node: the tree becomes empty.
  void Clear();

  // The bin mutex, skipped by the bulk thread.
  void GrabBinMutex();
  void ReleaseBinMutex();
  // On: the calling thread takes the bulk role when nobody holds it.  Off:
  // the role is given back when the calling thread holds it.
  void SetIsBulkOperation(bool on);
  bool IsBulkOperation() const;

  // Fills the tree from the whole row set, reporting progress as a task of
  // `taskType`.  Error code 1 when the task was cancelled (the tree is then
  // empty), else 0.
  Error AddAll(int32_t taskType, const unistring* name);
  // Adds one record of the row set in key order.
  void Add(DBRow& row);
  // Adds the row's record to the bin of `at` (AddAtEnd when `at` has no
  // bin).
  void AddAt(DBRow& row, const DBRow& at);
  // Adds the record (or every id of `list`) to the last bin.  Nothing for
  // the bulk thread.
  void AddAtEnd(DBRow& row);
  void AddAtEnd(const DBAbstractRidList& list);
  // Brings the tree in line with the row set: without `resort` (and with a
  // null list) ids no longer in the set leave their bins and ids not yet in
  // the tree are added; with a list, its ids leave their bins; with
  // `resort`, the subclass re-sorts the bins.  Code 1 when cancelled.
  Error Reconcile(bool resort, DBAbstractRidList* list);

  // ---- rows in tree order ----
  // Moves the row n rows (or groups, by its step level) from where it is;
  // a row without a bin is found first.  False when the move ran off the
  // tree or was stopped by the climb limit.
  bool GetRowKeyRelative(int64_t n, DBRow& row);
  // The p-th row (1-based); KBegin for p <= 0 and KEnd past the end, both
  // false.  Steps from the nearest of the beginning, the end and the row.
  bool GetRowKeyAbsolute(int64_t p, DBRow& row);
  // REQUIRES: the row has a bin path and its id (KBegin, KEnd included).
  bool StepForward(DBRow& row, int64_t steps);
  bool StepBack(DBRow& row, int64_t steps);
  // Counts the row's 1-based offset by stepping back; false when the row
  // is not in the tree.
  bool GetRowOffset(DBRow& row);
  // Moves the row to the first record of its group at its climb limit.
  bool GoToBeginningOfLevel(DBRow& row);
  // The path of the row's group `levels` levels above the records (1: the
  // bin; 0xFFFF: as many levels as the sort specification has entries);
  // KBegin when there is none.
  void GetRowBinPath(DBRow& row, uint16_t levels, HBAbstractKey& out);
  // The first (last) bin of the tree: the row's path becomes it and it is
  // loaded.  False on an empty tree.
  bool FirstRidList(DBRow& row);
  bool LastRidList(DBRow& row);

  // ---- node navigation (with the bin mutex held) ----
  // Anchors the node position at node N; `toBegin` rewinds it.
  bool NewBin(const HBAbstractKey& node, bool toBegin);
  // Positions the node at entry K; the entry's kind.
  uint32_t SetBin(const HBAbstractKey& key);
  // The next (previous) entry of the node, in alternate order when the
  // node has one.  A next key after KEnd reports kNoBin.
  uint32_t NextBin(HBAbstractKey& key, HBAbstractKey& value);
  uint32_t PrevBin(HBAbstractKey& key, HBAbstractKey& value);

  // ---- the bin cache (with the bin mutex held) ----
  // Binds the cached list to the row's bin without creating it.
  bool SetCachedRidList(const DBRow& row);
  // Binds it with creation; true only when the bin was created.
  bool SetCachedRidListWithCreate(const DBRow& row);
  // The row's bin holds its id (takes the bin mutex).
  bool PathMatch(const DBRow& row);

  // ---- what a tree kind decides ----
  virtual void InternalClear() = 0;
  virtual int64_t InternalRowCount(const DBRow& row);
  // Puts the cursor's record (the row's id) into its bin(s).
  virtual void InternalAdd(DBCursor* cursor, DBRow& row) = 0;
  // After one (all false) or all rows were added.
  virtual void InternalPostAdd(bool all, const Path& path, DBCursor* cursor) = 0;
  virtual bool InternalDelete(DBRow& row) = 0;
  // Finds the row's bin: its path (and where known its offset) is set.
  virtual bool InternalFind(DBRow& row) = 0;
  // The key of the first node for the row.
  virtual void InternalBinOne(const DBRow& row, HBAbstractKey& node) = 0;
  // Re-sorts one bin while reconciling; true when it moved ids back into
  // `scratch`.  False here.
  virtual bool InternalResortBin(DBAbstractRidList& scratch, DBAbstractRidList& bin,
                                 const HBAbstractKey& binKey, DBRow& row, DBCursor* cursor);
  virtual void InternalPostResort(DBAbstractRidList& list, DBCursor* cursor, bool changed);
  // Merges the ids not yet in the tree into the last bin.
  virtual void InternalPostReconcile(DBAbstractRidList& list, bool& changed);
  // Makes the last bin the row's bin: the first node's KInvalidEntry bin
  // is created when the tree has none.
  virtual void InternalForceLastBinList(DBRow& row);

 protected:
  // Holds the bin mutex for a scope (skipped by the bulk thread).
  class BinLock {
   public:
    explicit BinLock(DBMetaTree& tree) : mTree(tree) { mTree.GrabBinMutex(); }
    ~BinLock() { mTree.ReleaseBinMutex(); }
    BinLock(const BinLock&) = delete;
    BinLock& operator=(const BinLock&) = delete;

   private:
    DBMetaTree& mTree;
  };

  // Binds the cached list to `path` (KBegin for none).
  bool BindCachedList(const HBAbstractKey& path, bool create, bool& created);
  // Makes the cache forget its bin.
  void DropCachedList();
  // Reads a node's back link (its KEnd value); false when it has none.
  bool ReadBackLink(const HBAbstractKey& node, HBAbstractKey& out);
  void AddIdsToBin(DBRow& row, const DBAbstractRidList* list);

  DBRowSet& mRowSet;
  bool mAccessOverride = false;
  std::atomic<bool> mEmpty{true};
  bool mAlternateOrder = false;
  HBPosition mRoot;
  int64_t mRowCount = 0;
  // The bin cache, supplied by the subclass.
  Path* mCachedPath = nullptr;
  DBAbstractRidList* mCachedList = nullptr;
  Mutex* mBinMutex = nullptr;
  DBRidListIter* mIterator = nullptr;
  HBKey<255> mNodeKey;
  HBPosition mNodePosition;
  HBPosition mAltOrderPosition;
  HBPosition mAltLookupPosition;
  bool mAltInUse = false;
  std::atomic<Thread*> mBulkThread{nullptr};
  // The scratch area of the subclass, on the row set's file.
  std::unique_ptr<DBTempPosition> mScratch;
  Mutex mScratchMutex;
  bool mScratchReady = false;
};

// The sort key of a whole field value; locale type 0 means the field's
// index language.  KNullEntry (inverted when descending) for a value
// without a word.
void MakeSortKey(HBAbstractKey& key, const DBData& value, const DBField& field,
                 Locale::Type localeType, int32_t kind, bool descending);

}  // namespace Velmar

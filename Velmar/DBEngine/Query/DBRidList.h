// Record-id lists: the engine's sets of records.
//
// A record-id list is a set of record ids of one table.  It is not held in
// memory: it lives as a sparse bitmap in a keyed block file (a database file
// or a temporary file) below one anchor key, and the list object keeps one
// bitmap node of 3968 ids cached (DBBitmap).  Found sets, related sets,
// intermediate results of finds and query programs and change-notification
// lists are all record-id lists.
//
// Stored form, below the anchor, one entry per run, keyed by the record-id
// serial key of its first id:
//   - an empty value stands for exactly the one id that is its key;
//   - a value of 4n bytes (1 <= n <= 124) holds n consecutive 32-bit words of
//     one node, each big-endian; the key is the first id of the first word.
//     Id base + 32w + i is bit i mod 8 of byte 3 - i div 8 of word w.
// Nothing else is stored: an empty list has no entries.  A reader accepts any
// mix of both kinds inside a node; the writer (DBBitmap::Store) keeps zero
// gaps shorter than four words inside a run and writes a word with a single
// bit as a bare key.
//
// The cached node is written only when another node replaces it, on Flush,
// Disassociate, Initialize, before a whole-tree copy and in the destructor:
// flush or destroy a list object before anybody else reads its stored tree.
//
// Thread-safety: a list built "locked" guards every public operation with
// its mutex; operations over two lists take both locks in address order.
// Unlocked lists (DBTempRidList among them) belong to one thread.  Normal
// iterators take their list's lock for each move that loads a node.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Query/DBRow.h"
#include "Velmar/Support/Core/Mutex.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFileUser;
class DBFilterCalc;
class HBBulkPosition;
class HBFile;

// The shift of id offset k inside a 32-bit word loaded natively on a
// little-endian processor is OffstWord[(k / 8) % 4] + k % 8.
extern const uint8_t OffstWord[4];

// One node of a list in memory: 124 words, 3968 record ids from its start
// key.  "Offset" below is id - base.  Allocated on the heap by its owners.
class DBBitmap {
 public:
  static constexpr uint32_t kWords = 124;
  static constexpr uint32_t kBytes = kWords * 4;
  static constexpr uint32_t kIds = kWords * 32;

  DBBitmap() { Initialize(); }
  DBBitmap(const DBBitmap& other) { *this = other; }
  // Copies the words, both keys, the loaded flag, dirty, at end and the
  // cursor.
  DBBitmap& operator=(const DBBitmap& other);

  // All words 0, start key KBegin, end key 3967, flags false, cursor (0, 0).
  void Initialize();
  // Zeroes the words and the cursor and sets dirty; loaded and the keys stay.
  void Clear();

  // The node base of rid; the base after this node's; the base before it
  // (false at node 0, out unchanged).
  static void GetLoadKey(const HBAbstractKey& rid, HBAbstractKey& out);
  void GetNextLoadKey(const HBAbstractKey& rid, HBAbstractKey& out) const;
  bool GetPrevLoadKey(const HBAbstractKey& rid, HBAbstractKey& out) const;

  // Loads the node of rid from the entries below the position; true when
  // any entry lay in its range.  Without one the node is empty and dirty.
  bool Load(HBPosition& position, const HBAbstractKey& rid);
  // Loads the node of the next (previous) stored key from the position's
  // current place; false when there is none.
  bool LoadNext(HBPosition& position);
  bool LoadPrev(HBPosition& position);
  // Writes the node over its range of entries and clears dirty.
  void Store(HBPosition& position) const;
  // Store if dirty and loaded.
  void Flush(HBPosition& position) const;
  // The next hole from word `start`: a run of zero words at word 0 or
  // reaching word 124, or of at least 4 words elsewhere.  False (start 124)
  // when there is none.
  bool FindHole(int32_t& start, int32_t& length) const;

  // Set or clear one bit; true when it changed.  False for KEnd or an id
  // outside the node.
  bool Set(const HBAbstractKey& rid);
  bool Clr(const HBAbstractKey& rid);
  bool Test(const HBAbstractKey& rid) const;
  // Tests one id straight in the stored entries below the position.
  static bool Test(HBPosition& position, const HBAbstractKey& rid);

  uint32_t GetCount() const;
  bool IsClear() const;
  // REQUIRES: the row's rid <= the end key.  False (offset untouched) below
  // the start key; otherwise the row's offset becomes the number of set bits
  // up to and including the rid, and the result is the rid's bit.
  bool GetRowOffset(const DBRow& row) const;
  // The row's offset as a 1-based index inside this node: the rid becomes
  // that set id (path emptied); false when the node has fewer.
  bool GetRid(DBRow& row) const;

  // this & other, this | other, this & ~other.  With count: the number of
  // bits removed (added for Or), and dirty = (that number != 0).  Without:
  // 0, and dirty is set.
  uint32_t And(const DBBitmap& other, bool count);
  uint32_t Or(const DBBitmap& other, bool count);
  uint32_t Diff(const DBBitmap& other, bool count);

  // Steps the node cursor to the next (previous) set id; false past the
  // last (first) word.
  bool NextRid(HBAbstractKey& out);
  bool PrevRid(HBAbstractKey& out);
  // The cursor goes to rid; KEnd counts as offset 3968, cursor (124, 0).
  void GotoRid(const HBAbstractKey& rid);
  // Sets min(n, ids left in the node) ids from rid on; lowers n by that,
  // moves rid to the next node's base.  With count: the bits newly set.
  uint32_t SetBits(HBAbstractKey& rid, uint64_t& n, bool count);

  // ---- numeric helpers (record ids as numbers) ----
  uint64_t Base() const { return mBase; }
  uint64_t End() const { return mBase + kIds - 1; }
  bool Covers(uint64_t id) const { return id >= mBase && id <= End(); }
  bool IsLoaded() const { return mLoaded.load(std::memory_order_acquire); }
  void SetLoaded(bool loaded) { mLoaded.store(loaded, std::memory_order_release); }
  void SetRange(uint64_t base);
  bool TestId(uint64_t id) const;
  bool SetId(uint64_t id);
  bool ClrId(uint64_t id);
  // The value of word w with id offset i as bit i.
  uint32_t Word(uint32_t w) const { return __builtin_bswap32(mWords[w]); }
  void SetWord(uint32_t w, uint32_t v) { mWords[w] = __builtin_bswap32(v); }
  // Reading through a bulk position that the caller holds: LoadFrom fills
  // the node of `first` from that entry's value and the entries after it;
  // ReadOn takes the entries that follow while they lie in the node (true
  // when any did) and sets at end when none is left.
  void LoadFrom(HBBulkPosition& bulk, uint64_t first, const uint8_t* value, uint32_t size);
  bool ReadOn(HBBulkPosition& bulk);
  // Puts one stored entry's value into the words.
  void Take(uint64_t key, const uint8_t* value, uint32_t size);

  // Stored byte order (big-endian words).
  alignas(16) uint32_t mWords[kWords];
  HBSerialKey<9> mStartKey;
  HBSerialKey<9> mEndKey;
  std::atomic<bool> mLoaded{false};
  bool mDirty = false;
  bool mAtEnd = false;
  int16_t mCursorWord = 0;
  int16_t mCursorBit = 0;

 private:
  uint64_t mBase = 0;
};

// Debug print: 124 lines, "X" for a set id and "-" for a clear one, a blank
// after every fourth character.
std::ostream& operator<<(std::ostream& out, const DBBitmap& node);

class DBRidListIter;

// The base of all lists.  See the file comment.
class DBAbstractRidList {
 public:
  // Takes the locks of one or two lists (ascending address, once for the
  // same list), only of lists built locked and only when `lock` is true.
  class ComboLocker {
   public:
    explicit ComboLocker(const DBAbstractRidList* a, const DBAbstractRidList* b = nullptr,
                         bool lock = true);
    ~ComboLocker();
    ComboLocker(const ComboLocker&) = delete;
    ComboLocker& operator=(const ComboLocker&) = delete;

   private:
    const DBAbstractRidList* mFirst = nullptr;
    const DBAbstractRidList* mSecond = nullptr;
  };

  DBAbstractRidList(bool locked, bool detached);
  virtual ~DBAbstractRidList();
  DBAbstractRidList(const DBAbstractRidList&) = delete;
  DBAbstractRidList& operator=(const DBAbstractRidList&) = delete;

  // The position whose anchor holds the entries.
  virtual HBPosition& GetRidListPosition() const = 0;

  // Stores the dirty cached node, then anchors below key under parent
  // (creating the anchor with `create`) and returns that call's result; an
  // invalid parent detaches the list (result 0).  Either way the cache is
  // unloaded, the count forgotten and every iterator reset.
  bool Initialize(const HBPosition& parent, const HBAbstractKey& key, bool create);
  // Stores the dirty cached node and detaches.
  void Disassociate();
  // Stores the dirty cached node (and unloads it with `unload`); always drops
  // the internal iterator.
  void Flush(bool unload) const;
  void Flush(HBPosition& position, bool unload) const;

  void Clear();
  bool IsClear() const;
  // Attached and the position valid.
  bool IsValid() const;

  void Add(const HBAbstractKey& rid);
  // Adds ids first .. first + n - 1.
  void AddRange(const HBAbstractKey& first, uint64_t n);
  bool Remove(const HBAbstractKey& rid);
  bool IsSet(const HBAbstractKey& rid) const;
  static bool IsSet(const HBPosition& parent, const HBAbstractKey& key, const HBAbstractKey& rid);
  // The count; counted (and kept) when unknown.  0 when detached.
  int64_t GetCount() const;
  bool HasOneRid() const;

  // This becomes a copy of other; nothing onto itself.
  void Copy(const DBAbstractRidList& other);
  // this & other, this | other, this - other, other - this.
  void AndRids(const DBAbstractRidList& other);
  void OrRids(const DBAbstractRidList& other);
  void PruneRids(const DBAbstractRidList& other);
  void InvertRids(const DBAbstractRidList& other);
  // this = a & b, a | b, a - b; either operand may be this list.
  void AndRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
  void OrRids(const DBAbstractRidList& a, const DBAbstractRidList& b);
  void DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b);

  // The row's 1-based position in id order (0 and false when absent).
  bool GetRowOffset(const DBRow& row) const;
  // The n-th id (1-based); n <= 0 gives KBegin, past the end KEnd, both
  // with offset 0 and false.
  bool GetRidAbsolute(int64_t n, DBRow& row) const;
  bool GetRidRelative(int64_t delta, DBRow& row) const;

  // Stores the dirty cached node and copies the stored tree to `position`.
  void CopyNodeTo(HBPosition& position) const;
  // Replaces the stored tree by a copy of the tree at `position`.
  void CopyNodeFrom(const HBPosition& position);

  // Removes the records of `table` that the user may not view: nothing
  // with global access or unless the table's view access is limited by a
  // calculation; otherwise every record is checked (DBAccess::HasRowAccess)
  // under a cancellable task.  A cancelled walk, or the user's file going
  // away or closing, clears the whole list: it is never left half filtered.
  void FilterByAccess(const DBFileUser& user, const HBSerialKey<5>& table);
  // Removes the records for which the portal filter calculation does not
  // answer true (or fails); the same stop rules.  Nothing without a
  // calculation.
  void FilterByPortalCalc(const DBFileUser& user, const HBSerialKey<5>& table, DBFilterCalc* calc);

  void Register(DBRidListIter* iter) const;
  void UnRegister(DBRidListIter* iter) const;
  bool IsLocked() const { return mLocked; }
  bool IsDetached() const { return mDetached; }

  // ---- with the lock held ----
  // Loads the node of key into `node` (the cache's copy when the cache holds
  // it); for KEnd the last node.
  bool InternalLoad(DBBitmap& node, const HBAbstractKey& key) const;
  // The nearest node after (before) key's node that has content.
  bool InternalLoadNext(DBBitmap& node, const HBAbstractKey& key) const;
  bool InternalLoadPrev(DBBitmap& node, const HBAbstractKey& key) const;
  // Puts a node a set operation produced into the cache (the old cached
  // node stored first); the count becomes unknown.
  void InternalStore(const DBBitmap& node) const;
  void InternalClear();
  void InternalCopy(const DBAbstractRidList& other);
  int64_t InternalGetCount() const;
  bool InternalIsValid() const;
  DBBitmap& InternalGetTempBitmap(int which) const;
  void InternalNotifyOfChange(const HBAbstractKey& from, const HBAbstractKey& to) const;
  void NotifyOfChange(const HBAbstractKey& from, const HBAbstractKey& to) const;

 protected:
  // Makes sure the cache holds the node of id.
  void EnsureNode(uint64_t id) const;
  void StoreCacheIfDirty() const;
  void ResetIterators() const;
  bool FirstNode(DBBitmap& node) const;
  bool NextNode(DBBitmap& node) const;
  bool PrivateGetRidAbsolute(int64_t n, DBRow& row) const;
  DBRidListIter& InternalIterator() const;
  void InternalAndRids(const DBAbstractRidList& other);
  void InternalOrRids(const DBAbstractRidList& other);
  void InternalPruneRids(const DBAbstractRidList& other);
  void InternalInvertRids(const DBAbstractRidList& other);
  bool InternalIsClear() const;
  // One pass over the stored entries in key order that counts every node
  // (the cached node in place of its stored entries) and rebuilds the node
  // index.  With the lock held; the list valid.
  int64_t InternalScanCounts() const;
  // The n-th id through the node index: one node loaded instead of a walk.
  // False when the index does not match the list (it is then dropped).
  bool IndexedGetRidAbsolute(int64_t n, DBRow& row) const;
  bool HasNodeIndex() const { return mIndexStamp == mChangeStamp && mCount >= 0; }

  // A node with content and the number of ids up to and including it.
  struct NodeCount {
    uint64_t mBase;
    int64_t mUpTo;
  };

  mutable int64_t mCount = -1;
  // Raised by every change to the list's content or anchoring; the node
  // index holds while it was built at the current stamp.  Memory only.
  mutable uint64_t mChangeStamp = 0;
  mutable uint64_t mIndexStamp = ~uint64_t(0);
  mutable std::vector<NodeCount> mNodeIndex;
  std::unique_ptr<DBBitmap> mCache;
  mutable std::vector<DBRidListIter*> mIterators;
  mutable std::unique_ptr<DBRidListIter> mInternalIter;
  bool mDetached = false;
  bool mLocked = false;
  mutable Mutex mMutex;
  mutable std::unique_ptr<DBBitmap> mTemp[2];

  friend class DBRidListIter;
  friend std::ostream& operator<<(std::ostream& out, const DBAbstractRidList& list);
};

// Debug print: the ids ascending, separated by ", ", runs of three or more
// written as "first..last".
std::ostream& operator<<(std::ostream& out, const DBAbstractRidList& list);

// A list on a position of its own.
class DBRidList : public DBAbstractRidList {
 public:
  // Detached, with no position until Initialize.
  explicit DBRidList(bool locked = true);
  DBRidList(const HBPosition& parent, const HBAbstractKey& key, bool locked = true);
  // Below key from the root of the file.
  DBRidList(HBFile* file, const HBAbstractKey& key, bool locked = true);
  ~DBRidList() override;

  HBPosition& GetRidListPosition() const override { return mPosition; }

 private:
  mutable HBPosition mPosition;
};

// An unlocked list in a temporary area of a temporary file; its entries go
// away with it.
class DBTempRidList : public DBAbstractRidList {
 public:
  // In the storage engine's own temporary file.
  DBTempRidList();
  // In the file user's temporary file.
  explicit DBTempRidList(const DBFileUser& user);
  explicit DBTempRidList(HBFile* tempFile);
  ~DBTempRidList() override;

  HBPosition& GetRidListPosition() const override { return mPosition; }

 private:
  mutable HBTempPosition mPosition;
};

// Walks a list in id order with a node of its own.  A normal iterator
// registers with its list (which tells it of every change) and takes the
// list's lock; an internal one does neither and serves only as a list's own
// iterator.  The key is KBegin before the first id and KEnd after the last.
class DBRidListIter {
 public:
  enum Usage : uint8_t { kNormal = 0, kInternal = 1 };

  explicit DBRidListIter(const DBAbstractRidList* list, Usage usage = kNormal);
  ~DBRidListIter();
  DBRidListIter(const DBRidListIter&) = delete;
  DBRidListIter& operator=(const DBRidListIter&) = delete;

  void Associate(const DBAbstractRidList* list);
  void Disassociate();
  // Key KBegin (Invalidate) or KEnd (GetEnd); node unloaded.
  void Invalidate();
  void GetEnd();
  void GetBegin();
  bool NextRid(HBAbstractKey& out);
  bool PrevRid(HBAbstractKey& out);
  void GotoRid(const HBAbstractKey& rid);
  // Goes to rid and tells whether it is in the list.
  bool GetRid(const HBAbstractKey& rid);
  // Unloads the node when it overlaps [from, to].
  void NotifyOfChange(const HBAbstractKey& from, const HBAbstractKey& to);

  const HBSerialKey<9>& GetKey() const { return mKey; }
  const DBAbstractRidList* GetList() const { return mList; }

 private:
  friend class DBAbstractRidList;
  bool StepNext(HBAbstractKey& out);
  bool StepPrev(HBAbstractKey& out);
  // Moves n ids forward (backward), skipping whole nodes by their counts;
  // with the lock held.  False when the list runs out.
  bool Advance(int64_t n, HBAbstractKey& out);
  bool Retreat(int64_t n, HBAbstractKey& out);

  const DBAbstractRidList* mList = nullptr;
  std::unique_ptr<DBBitmap> mNode;
  HBSerialKey<9> mKey;
  Usage mUsage = kNormal;
  // True while the node's cursor stands on mKey (a real id inside the node):
  // a step then starts from the cursor without decoding the key.  Holds only
  // while the node stays loaded.
  bool mCursorAtKey = false;
};

// The values for no list: an invalid position and a detached locked list on
// it.
extern HBPosition NoPosition;
extern DBRidList NoRidList;

}  // namespace Velmar

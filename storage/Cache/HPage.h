// Pages of a keyed block file.
//
// Every page of a database file is free or holds one piece of the file's
// single B-tree of keys: data pages (physical level 0) hold keys and their
// values, index pages (physical levels 1 to 16) hold key paths that point
// to pages one level lower.  On a page the keys form a small trie: each
// node carries one sub-key and the sub-keys from the page's top level down
// to a node make that node's key.
//
// On disk a page is the 20-byte header (HPgHdr, big-endian) followed by the
// nodes in depth-first pre-order.  In memory (HPage) the header is in host
// order, the nodes stay packed in the data area in the order they were
// added, and the slot matrix (HSlotMatrix) gives the tree order: one slot
// per node, per level, each naming the node's offset and where its children
// start in the next level.  FromDiskFmt builds the matrix from an image
// just read; ToDiskFmt writes the nodes back in tree order.
//
// This header also holds the editing, navigation, split/merge/share and
// verification operations on pages.  None of them locks: a page is used
// only while its frame is pinned in the page cache and its file and cursor
// are locked by the caller.  Damaged bytes never make a page operation read
// or write outside the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/Support/Utilities/BitList.h"
#include "Velmar/Support/Utilities/BlobProxy.h"

namespace Velmar {

class HBAbstractKey;
class HBFile;
class HFrame;
class HPosInfo;
class ZADISlot;

constexpr uint32_t kPageSize = 4096;        // pages of files this system creates
constexpr uint32_t kPageHeaderSize = 20;
constexpr uint32_t kPlainDataSize = kPageSize - kPageHeaderSize;  // 4076
constexpr uint32_t kEncryptedTrailerSize = 32;
constexpr uint16_t kFreePageLevel = 0xFFFF;
constexpr uint16_t kMaxTreeLevel = 16;
constexpr uint32_t kMaxSubKeyOnPage = 219;

// Flag byte of a node.
constexpr uint8_t kBeginHFlag = 0x80;
constexpr uint8_t kEndHFlag = 0x40;
constexpr uint8_t kLastSiblingMark = 0xC0;
constexpr uint8_t kHasChildrenBit = 0x20;
constexpr uint8_t kKeyClassMask = 0x18;
constexpr uint8_t kDataClassMask = 0x07;
// Marker bytes of a zero-length sub-key.
constexpr uint8_t kBeginMarker = 0x01;
constexpr uint8_t kEndMarker = 0xFF;
// The "no node" offset of a slot and the "none" index of a delete range.
constexpr uint16_t kNoNode = 0xFFFF;
constexpr uint16_t kNoIndex = 4095;

// The 20-byte page header, host order in memory, big-endian on disk.  The
// 64-bit modification count is split around the other fields; each half is
// read and written with one atomic 32-bit access.
struct HPgHdr {
  uint32_t mModCountHi;
  uint32_t mPrevPage;
  uint32_t mNextPage;
  uint16_t mPhysLevel;
  uint16_t mFreeSpace;
  uint32_t mModCountLo;

  uint64_t GetModCount() const;
  uint64_t GetSCN() const { return GetModCount(); }
  // Stores the low half, then the high half.
  void SetModCount(uint64_t v);
  void Unlink() { mPrevPage = 0; mNextPage = 0; }
  // Turns a header read from disk into host order (and back: the swap is
  // its own inverse).
  void SwapDiskOrder();
};
static_assert(sizeof(HPgHdr) == kPageHeaderSize, "the page header is 20 bytes");

// A position on a page: tree level (0 = the page itself, 0xFFFF = none) and
// index within the level.
struct HSlotPos {
  uint16_t mLevel = 0;
  uint16_t mIndex = 0;

  HSlotPos() = default;
  constexpr HSlotPos(uint16_t level, uint16_t index) : mLevel(level), mIndex(index) {}
  // Level in the low half, index in the high half.
  uint32_t AsUInt32() const { return uint32_t(mLevel) | (uint32_t(mIndex) << 16); }
  static HSlotPos FromUInt32(uint32_t v) { return HSlotPos(uint16_t(v), uint16_t(v >> 16)); }
  bool IsNone() const { return mLevel == 0xFFFF; }
  bool operator==(const HSlotPos& o) const { return mLevel == o.mLevel && mIndex == o.mIndex; }
  bool operator!=(const HSlotPos& o) const { return !(*this == o); }
};
constexpr HSlotPos kNoSlotPos(0xFFFF, 0xFFFF);

// A cursor over the sub-keys of one key.
struct HKeyPos {
  uint16_t mOffset = 1;     // offset of the next sub-key (never wraps)
  bool mMore = false;       // more sub-keys follow the current one
  const uint8_t* mCurrent = nullptr;  // the current sub-key (length byte first)

  // Steps to the next sub-key; false (current none) past the key's end.
  bool GetNextSubkey(const uint8_t* key);
};

// The key's first byte plus 1.
inline uint32_t KeySize(const uint8_t* key) { return uint32_t(key[0]) + 1; }
// Appends a sub-key to a key, never letting the key pass 255 bytes after
// its length byte: a real sub-key is cut, a marker that does not fit is
// dropped.
void AppendSubkey(uint8_t* key, const uint8_t* subkey);
// Compares two sub-keys (markers included): -1, 0 or 1.
int CmpZadiKey(const uint8_t* a, const uint8_t* b);
// Compares two keys sub-key by sub-key: negative, 0 or positive.
int CompareFullKeys(const uint8_t* a, const uint8_t* b);
// A key as text for diagnostics: sub-keys in upper-case hex joined by ".",
// markers "BH", "EH" or "*".  Always zero-terminated within `size` bytes.
void HConvertKeyToHex(char* buffer, const uint8_t* key, uint32_t size);

// One batch of node deletions on a page: the byte fragments to cut and the
// slot runs to remove per level.  Belongs to one page and one call.
class HDeleteRange {
 public:
  struct HFragment {
    uint16_t mOffset;
    uint16_t mLength;
  };

  explicit HDeleteRange(bool initLast = true);

  // Records a fragment, keeping the list sorted and adjacent ones merged.
  void AddFragment(uint16_t offset, uint16_t length);
  // Index of the fragment containing `offset`, or of the first fragment
  // after it (the count when none).
  uint32_t FindOffset(uint16_t offset) const;
  // A node met walking backwards: the last index only the first time.
  void AddSlot(uint16_t level, uint16_t index);
  // A run met walking forwards: the first index only the first time.
  void AddSlots(uint16_t level, uint16_t first, uint16_t last);

  const std::vector<HFragment>& GetFragments() const { return mFragments; }
  uint16_t GetFirst(uint16_t level) const { return mFirst[level]; }
  uint16_t GetLast(uint16_t level) const { return mLast[level]; }

 private:
  friend class HPage;
  std::vector<HFragment> mFragments;
  uint16_t mFirst[kMaxTreeLevel + 1];
  uint16_t mLast[kMaxTreeLevel + 1];
};

class HPage : public HPgHdr {
 public:
  // One slot per node.
  struct HSlot {
    uint16_t mChild = 0;        // where the node's children start (or would)
    uint16_t mOffset = kNoNode; // flag byte's offset in the data area
    bool HasNode() const { return mOffset != kNoNode; }
  };

  // The slots of all levels in one array, level 1 first, each level
  // contiguous, free slots allowed between levels.
  class HSlotMatrix {
   public:
    struct HLevel {
      uint16_t mStart;
      uint16_t mCount;
    };

    HSlotMatrix();
    ~HSlotMatrix();
    HSlotMatrix(const HSlotMatrix&) = delete;
    HSlotMatrix& operator=(const HSlotMatrix&) = delete;

    // Empties every level; an array grown to 769 slots or more is released.
    void Clear();
    // Highest level that has slots (0 when none).
    uint16_t MaxLevel() const;
    // Free slots between the level's end and the next level's start.
    uint32_t NumSlotsAvailable(uint16_t level) const;
    uint16_t Count(uint16_t level) const {
      return (level >= 1 && level <= kMaxTreeLevel) ? mLevels[level - 1].mCount : 0;
    }
    uint16_t Start(uint16_t level) const { return mLevels[level - 1].mStart; }
    uint16_t Capacity() const { return mCapacity; }
    // The slot at a position or null when there is none.
    HSlot* Find(HSlotPos pos) const;

    // Adds a slot at the end of the level and returns it (null for a level
    // outside 1..16).
    HSlot* Append(uint16_t level);
    // Opens one slot at `pos` (under `parent`) and stores `slot` there.
    bool Insert(HPage& page, const HSlot& slot, HSlotPos pos, HSlotPos parent);
    bool InsertHierSlots(HPage& page, const HSlot& first, const HSlot& second, HSlotPos pos,
                         HSlotPos parent);
    // Opens n slots at `pos`, fixing the child indexes of `parent`'s level.
    bool MakeRoom(HPage& page, HSlotPos pos, HSlotPos parent, uint16_t n);
    // Moves free slots to the end of the level, growing the array if needed.
    void MakeRoomAtLevel(uint16_t level, uint16_t n);
    // Removes the slots first..last of one level.
    void Delete(HPage& page, HSlotPos first, HSlotPos last);
    // Creates the first array of n slots; levels above `level` start at n.
    void CreateSlot(uint16_t level, uint16_t n);

   private:
    HLevel mLevels[kMaxTreeLevel + 1];  // levels 1..16, then the sentinel
    uint16_t mCapacity;
    HSlot* mSlots;
  };

  // The cursor with which a page is rebuilt level by level.
  struct HAppendRec {
    HSlotPos mParent{0, 0};
    HSlotPos mInsert{1, 0};
    // Moves one level down (only after something was inserted here).
    void Down() {
      mParent = HSlotPos(uint16_t(mParent.mLevel + 1), 0);
      mInsert = HSlotPos(uint16_t(mInsert.mLevel + 1), 0);
    }
  };

  // The collector of one whole-file verification pass.
  struct HFirstLast {
    BitList mEntered[kMaxTreeLevel + 1];
    BitList mLeft[kMaxTreeLevel + 1];
    BitList mIndexed;
    BitList mDebugEntered[kMaxTreeLevel + 1];
    BitList mDebugLeft[kMaxTreeLevel + 1];
    BitList mDebugVerified[kMaxTreeLevel + 1];
  };

  HPage();
  HPage(const HPage&) = delete;
  HPage& operator=(const HPage&) = delete;

  // ----- image and sizes -----
  // The page image: the header followed by the data area.
  uint8_t* GetImage() { return reinterpret_cast<uint8_t*>(static_cast<HPgHdr*>(this)); }
  const uint8_t* GetImage() const {
    return reinterpret_cast<const uint8_t*>(static_cast<const HPgHdr*>(this));
  }
  uint8_t* GetDataArea() { return mData; }
  const uint8_t* GetDataArea() const { return mData; }
  // D, the usable size of the data area (page size - 20, or - 52 in
  // encrypted files).  Set by the file for every page it reads.
  uint16_t GetDataAreaSize() const { return mDataSize; }
  void SetDataAreaSize(uint16_t d);
  uint16_t GetUsedSize() const;
  bool IsFree() const { return mPhysLevel == kFreePageLevel; }
  bool IsDataPage() const { return mPhysLevel == 0; }
  HSlotMatrix& GetSlotMatrix() { return mSlots; }
  const HSlotMatrix& GetSlotMatrix() const { return mSlots; }

  // An empty data page: high modification count 0, no links, level 0,
  // free space D, no slots.  The low half of the count is kept.
  void Empty();
  // Builds the slot matrix from an image just read (header in host order).
  // Returns whether the page is usable; a strict read of a damaged page
  // leaves the matrix empty.
  bool FromDiskFmt(bool tolerant);
  // Writes the page in disk form (header big-endian, nodes in tree order,
  // last-sibling marks on index pages) into `out` (page-size bytes).
  void ToDiskFmt(uint8_t* out) const;

  // ----- slots and nodes -----
  // The slot at a position, or the shared placeholder (child 0, no node).
  HSlot& Slot(HSlotPos pos) const;
  // Bytes of the node (1 for BeginH/EndH); 0 without a node or when the
  // node or its length field would run past D.
  uint32_t GetBufferSize(const HSlot& slot) const;
  // The child page number of the index entry at `pos`: the 4-byte big-endian
  // number after its sub-key and length field.  0 for a slot that holds no
  // such entry (the sentinel, or a damaged entry).
  uint32_t GetChildPage(HSlotPos pos) const;
  uint32_t GetDataSize(const HSlot& slot) const;
  uint32_t GetDataSizeLen(const HSlot& slot) const;
  static uint32_t GetDataSizeLen(uint8_t flag);
  static uint8_t GetDataSizeFlag(uint32_t valueLength);
  bool HasData(const HSlot& slot) const;
  // The node's sub-key in memory form (length byte first; markers 00 01 and
  // 00 FF); empty without a node.  REQUIRES: `buffer` holds 256 bytes.
  void GetKey(const HSlot& slot, uint8_t* buffer) const;
  // The flag byte of a slot's node, 0 without a node.
  uint8_t GetFlag(const HSlot& slot) const;
  bool IsBeginH(const HSlot& slot) const { return GetFlag(slot) == kBeginHFlag; }
  bool IsEndH(const HSlot& slot) const { return GetFlag(slot) == kEndHFlag; }
  bool HasChildren(const HSlot& slot) const;

  // ----- navigation -----
  uint16_t SlotLevel(HSlotPos pos) const { return pos.mLevel; }
  HSlotPos FirstSlotAtLevel(uint16_t level) const { return HSlotPos(level, 0); }
  HSlotPos LastSlotAtLevel(uint16_t level) const;
  uint16_t MaxSlotLevel() const { return mSlots.MaxLevel(); }
  HSlotPos FindParent(HSlotPos pos) const;
  uint32_t NumChildren(HSlotPos pos, HSlotPos* first, HSlotPos* last) const;
  HSlotPos RightSiblings1stChild(HSlotPos pos) const;
  bool LastChild(HSlotPos pos, HSlotPos& result) const;
  HSlotPos FirstLeaf() const;
  HSlotPos FirstLeaf(HSlotPos pos) const { return LeftMostLeaf(pos); }
  // From the last node of level 1 down through last nodes; `path` (17
  // entries, by level) receives the positions passed when given.
  HSlotPos LastLeaf(HSlotPos* path = nullptr) const;
  // Full keys of the first and last leaf.  REQUIRES: 256-byte buffer.
  void FirstLeaf(uint8_t* key) const;
  void LastLeaf(uint8_t* key) const;
  HSlotPos LeftMostLeaf(HSlotPos pos) const;
  HSlotPos RightMostLeaf(HSlotPos pos) const;
  HSlotPos FindNextLeaf(HSlotPos pos) const;
  HSlotPos FindPreviousLeaf(HSlotPos pos) const;
  bool IsFirstLeaf(HSlotPos pos) const;
  bool IsFirstLeafPath(HSlotPos pos) const;
  bool HasOneLeaf() const;
  bool IsEntireTreeAbove(HSlotPos first, HSlotPos last) const;
  bool IsContinuation(HSlotPos pos) const;
  bool IsContinued(HSlotPos pos) const;
  // Bisection among slots from..to-1 of a level; true when found, with
  // `result` the match or the insertion point.
  bool FindSubkey(const uint8_t* subkey, uint16_t level, uint16_t from, uint16_t to,
                  HSlotPos& result) const;
  bool FindSubkey(const uint8_t* subkey, HSlotPos first, HSlotPos end, HSlotPos& result) const;
  bool DescendSlot(const uint8_t* subkey, HSlotPos& pos) const;
  // Keys along tree paths; never longer than 255 bytes after the length
  // byte.  REQUIRES: 256-byte buffers.
  void FullPath(HSlotPos pos, uint8_t* key) const;
  void RelativePath(HSlotPos ancestor, HSlotPos pos, uint8_t* key) const;
  bool GetCurrentSubKey(HSlotPos pos, uint8_t* buffer, uint32_t size) const;
  uint32_t KeyValRoomNeeded(HSlotPos pos, const HSlotPos* path) const;

  // ----- adding nodes -----
  static uint32_t InsertDataRoomNeeded(const uint8_t* subkey, uint32_t valueLength,
                                       bool hierarchy);
  static uint32_t KeyValRoomNeeded(const uint8_t* key, uint32_t valueLength);
  bool InsertData(HSlot& slot, HSlotPos pos, const uint8_t* subkey, BlobProxy* value,
                  uint32_t length, bool hierarchy);
  bool InsertNode(HSlotPos pos, HSlotPos parent, const uint8_t* subkey, BlobProxy* value,
                  uint32_t length, bool hierarchy);
  bool InsertIndexNode(HSlotPos pos, HSlotPos parent, const uint8_t* subkey, uint32_t pageNum);
  bool InsertHierarchyNode(HSlotPos pos, HSlotPos parent, const uint8_t* subkey);
  bool AddHierarchy(HSlotPos pos, HSlotPos& result);
  bool PrependBeginH(uint16_t level);
  bool AppendEndH(uint16_t level);
  // Copies a node of another page to this page's end and inserts it at the
  // cursor.  REQUIRES: room (callers check).
  void AppendSlot(HAppendRec& cursor, const HPage& source, const HSlot& sourceSlot);
  bool ModifyData(const HSlot& slot, BlobProxy* value, uint32_t length);
  void GetSlotData(HSlotPos pos, BlobProxy* sink) const;
  bool ReplaceKey(HSlotPos pos, const uint8_t* oldSubkey, const uint8_t* newSubkey);

  // ----- removing nodes -----
  void DeleteData(HSlotPos pos);
  void DeleteNode(HSlotPos pos, HDeleteRange& range) const;
  void DeleteNodes(HSlotPos first, HSlotPos last, HDeleteRange& range) const;
  // Records first..last and all their descendants.
  void DeleteSection(HSlotPos first, HSlotPos last, HDeleteRange& range) const;
  void ProcessDelete(HDeleteRange& range);
  bool PrevLeaf(HSlotPos& pos, HSlotPos* path, HDeleteRange* range) const;
  // Frame-level forms: mark the frame dirty, tell the cursors.
  void DeleteNode(HFrame& frame, HSlotPos pos);
  void DeleteNode(HFrame& frame, HSlotPos pos, HPosInfo* cursor, int32_t reason);
  void DeleteSection(HFrame& frame, HSlotPos first, HSlotPos last, HDeleteRange& range);
  void DeleteSection(HFrame& frame, HSlotPos first, HSlotPos last, HPosInfo* cursor,
                     int32_t reason);

  // ----- split, merge, share -----
  // Splits the frame's page; the new right-hand frame, or null.
  static HFrame* SplitPage(HFrame& frame, HPosInfo* cursor);
  // Chooses the leaf to split after; false when there is none.
  bool FindSplitPoint(HSlotPos start, HSlotPos& splitPoint, uint32_t& runningSize,
                      uint32_t target, HSlotPos excluded1, HSlotPos excluded2) const;
  // Divides this page's nodes at `splitPoint` onto the empty pages `left`
  // and `right`; this page is left as it was.  `duplicated` (17 flags, by
  // level) receives the levels whose path node went to both pages.
  void SplitInto(HPage& left, HPage& right, HSlotPos splitPoint, bool* duplicated) const;
  // The two halves of SplitInto.  SplitLevelUp fills levels 1 down to the
  // split point's level (`path` holds the split point's ancestors by level,
  // `duplicated` the levels whose path node goes to both pages);
  // SplitLevelDown fills levels first..last, each node going with its
  // parent, `boundary` holding per level the first index that goes right.
  void SplitLevelUp(HAppendRec& leftCursor, HAppendRec& rightCursor, HPage& left, HPage& right,
                    const HSlotPos* path, uint16_t splitLevel, const bool* duplicated) const;
  void SplitLevelDown(HAppendRec& leftCursor, HAppendRec& rightCursor, HPage& left,
                      HPage& right, const uint16_t* boundary, uint16_t first,
                      uint16_t last) const;
  static bool MergePage(HFrame& left, HFrame& right, HPosInfo* cursor);
  static bool MergePage(HFrame& left, HFrame& right);
  // Page-level merge of `right` into this page; false (unchanged) when they
  // do not fit together.
  bool MergeFrom(const HPage& right);
  void RecurMergePage(const HPage& source, HSlotPos pos, HSlotPos parent, bool onLeftPath);
  bool ShareToLeft(HFrame& left, HFrame& right, HSlotPos pos, HPosInfo* cursor);
  // Page-level share of this page's leading leaves (before the leaf that
  // precedes `pos`) into `left`.  `leftCounts` receives left's level
  // counts before, `moved` the nodes moved off this page per level, and
  // `overlap` the shared top levels.  False (both unchanged) when none.
  // Count arrays have one entry per level 0 to 16.
  bool ShareToLeftPage(HPage& left, HSlotPos pos, uint16_t* leftCounts, uint16_t* moved,
                       uint16_t& overlap);
  uint16_t FindOverlapLevel(const HPage& right) const;
  // Remove the first (last) counts[l] nodes of each level 15..1 with their
  // bytes; counts has one entry per level 0 to 16.
  void RemoveFromFront(const uint16_t* counts);
  void RemoveFromBack(const uint16_t* counts);

  // ----- cursors -----
  // Clamps the cursor's current index to the last index of its level on
  // this page; a cursor that moved is marked as standing just after its
  // entry.  Levels 1 to 16 only.
  void NormalizePagePos(ZADISlot& cursor) const;
  // Whether the cursor's current node is a normal node (neither a BeginH
  // nor an EndH node); false for a position that holds no node.
  bool MoveAnchorDownToCurrent(const ZADISlot& cursor) const;

  // ----- verification and dump -----
  static bool VerifyPage(HFrame* frame, HFirstLast* collector);
  // The same, also copying the failure's text into `buffer` when given.
  static bool VerifyPage(HFrame* frame, HFirstLast* collector, char* buffer, uint32_t bufferSize);
  static bool VerifySlotMatrix(HFrame* frame, const char** message, char* buffer, bool repair,
                               uint32_t bufferSize);
  static bool VerifyIndexPage(HFrame* frame, HFirstLast* collector);
  static void PrintPage(HBFile* file, uint32_t pageNum, const char* caption);
  // The page-level part of VerifySlotMatrix.  With repair the free-space
  // field is corrected and `repaired` set (the caller marks the page dirty
  // and sends the event).  `pageSize` is the file's page size.
  bool VerifySlotMatrixOnPage(const char** message, char* buffer, uint32_t bufferSize,
                              bool repair, uint32_t pageSize, bool* repaired,
                              uint16_t* oldFree) const;
  // The page dump text (without writing it anywhere).
  std::string DumpText(const void* file, uint32_t pageNum, const char* caption) const;

 private:
  // The neighbour checks of VerifyPage (host application type only).
  bool VerifyNeighbours(HBFile* file, uint32_t pageNum, char* text, uint32_t size,
                        const char** message) const;
  bool CheckContinuity(const HPage& next, uint32_t nextNum, char* text, uint32_t size,
                       const char** message) const;
  bool InsertSlotAt(const HSlot& slot, HSlotPos pos, HSlotPos parent);
  void SetHasChildren(const HSlot& slot, bool on);
  uint16_t ChildIndexAt(uint16_t level, uint16_t index) const;
  // One level of a split: copies the level's nodes, parent by parent, to
  // the left page below `boundary[l]` and to the right page from it.
  void SplitCopyLevel(HAppendRec& leftCursor, HAppendRec& rightCursor, HPage& left,
                      HPage& right, uint16_t l, const uint16_t* boundary, const HSlotPos* path,
                      uint16_t splitLevel, const bool* duplicated) const;

  uint8_t mData[kPageSize - kPageHeaderSize];
  uint16_t mDataSize;
  mutable HSlotMatrix mSlots;
};

}  // namespace Velmar

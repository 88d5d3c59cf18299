// Velmar::ZADISlot: the access method behind every position.
//
// A slot remembers where a cursor stands in one database file: its anchor
// hierarchy (full key path from the file root, and the page and slot
// position where the anchor entry was last seen) and its current entry
// (key relative to the anchor, page, slot position, pending direction).
// Its S_ operations read, write, delete and iterate entries.  Each one
// takes the file's lock (unless the caller says it holds it), begins a
// sub-transaction for writes, restores the saved position into a transient
// HPosInfo, does the page-level work, saves the position back, commits and
// releases.  A slot never keeps a page pinned between operations.
//
// The slot's address doubles as a 64-bit local id by which positions name
// the slot they use; ids below 256 are reserved and never valid.
//
// Packed subtree stream (S_SlotPack / S_SlotUnpack): page entries in their
// page encoding, depth first, no header or terminator.  80 opens a
// hierarchy, 40 closes one; any other byte h starts an entry whose bits
// 0-2 give the data-size code, bits 3-4 the key-length code and bit 5 marks
// a hierarchy entry.  The unpacker treats the stream as outside input: an
// entry that runs past the chunk, a malformed header or a key path that
// would pass 255 bytes stops it with false.
//
// Thread-safety: a slot is used by one thread at a time.  Its cached frame
// and page modification count are atomic because other code copies and
// tests positions while their owner works.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class BlobProxy;
class HBFile;
class HBPosition;
class HFrame;
class HPosInfo;
class HVerifyStats;
class Task;

// The marker sub-keys 00 01 (before the first child of a hierarchy) and
// 00 FF (after the last child), as one-sub-key keys.
extern const HBKey<3> KBeginH;
extern const HBKey<3> KEndH;

class ZADISlot {
 public:
  static constexpr uint32_t kNoPage = 0xFFFFFFFFu;
  static constexpr uint16_t kInvalidLevel = 0xFFFF;
  // Local ids below this name no slot.
  static constexpr uint64_t kFirstLocalId = 256;

  // Sub-transaction kinds.
  enum : uint32_t {
    kTxnPut = 1,
    kTxnDelete = 2,
    kTxnDetachFreeList = 3,
    kTxnTransform = 4,
    kTxnPutHierarchy = 5,
    kTxnCreateFile = 6,
    kTxnMakeCopy = 7,
    kTxnSlotUnpack = 8,
    kTxnCluster = 9,
  };

  ZADISlot();
  explicit ZADISlot(HBFile* file);
  // Copies every field but the sub-transaction flag, which stays false.
  ZADISlot(const ZADISlot& other);
  // Copies every field but the sub-transaction flag, which the target
  // keeps.
  ZADISlot& operator=(const ZADISlot& other);

  void InitMembers();
  // Resets `slot` bound to `file`; none when there is no file.
  static ZADISlot* InitZADISlot(ZADISlot* slot, HBFile* file);

  // ----- local ids -----
  uint64_t GetLocalId() const { return reinterpret_cast<uint64_t>(this); }
  static ZADISlot* FromLocalId(uint64_t id) {
    return id >= kFirstLocalId ? reinterpret_cast<ZADISlot*>(id) : nullptr;
  }
  static bool IsLocalIdValid(uint64_t id);
  static void InvalidateLocalID(uint64_t id);
  static HBFile* GetFilePtr(uint64_t id);
  void CopyPtr(uint64_t id, bool flag = false);
  void MoveLocalId(HBFile* file);

  // ----- reading -----
  bool S_Get(const HBAbstractKey& key, BlobProxy& value, bool* isData = nullptr,
             bool locked = false);
  bool S_Next(HBAbstractKey& key, BlobProxy& value, bool* isData = nullptr, bool locked = false);
  bool S_Prev(HBAbstractKey& key, BlobProxy& value, bool* isData = nullptr, bool locked = false);
  bool S_GetBegin(bool locked = false);
  void S_GetEnd(bool locked = false);
  bool S_Hoist(bool locked = false);
  bool S_IsValid();

  // ----- writing -----
  // `key` must hold at least one sub-key; an empty last sub-key makes the
  // rest of the key a hierarchy.
  void S_Put(const HBAbstractKey& key, uint16_t length, BlobProxy& value, bool locked = false);
  void S_Transform(const HBAbstractKey& key, HBTransformer& transformer, bool locked = false);
  bool S_PutHierarchy(const HBAbstractKey& key, bool locked = false);
  bool S_Delete(const HBAbstractKey& key, bool locked = false);
  bool S_DeleteBelow(bool locked = false);

  // ----- pointer (anchor) operations on the slot named by `target` -----
  void S_SetPtr(uint64_t target, bool locked = false);
  bool S_GetPtr(const HBAbstractKey& key, uint64_t target, bool locked = false);
  void S_PutPtr(const HBAbstractKey& key, uint64_t target, bool locked = false);
  bool S_SetToKeyPtr(const HBAbstractKey& key, uint64_t target, bool locked = false);

  // ----- packed subtree stream -----
  // Copies records from where the position stands into buffer[offset,
  // capacity), advancing offset.  `depth` is the level state: above 0 a
  // packing to continue, 0 a fresh start at the anchor, -1 a start at a
  // record of the anchor's level (after HoistAnchor) that ends with that
  // record's sub-tree.  True when complete; false when the room was full
  // (depth then holds the level reached).
  static bool S_SlotPack(uint8_t* buffer, uint32_t& offset, uint32_t capacity, int16_t& depth,
                         HBPosition& position);
  // Unpacks the entries in [start, end) below `keyPath` (relative to the
  // position's anchor, updated for the next chunk).  False when the chunk
  // is malformed (nothing after the bad entry is stored) or the hierarchy
  // in which the unpacking started is not yet closed.
  static bool S_SlotUnpack(const uint8_t* buffer, uint32_t start, uint32_t end,
                           HBAbstractKey& keyPath, HBPosition& position);
  // The lengths of the entry at `offset`: sub-key bytes, header bytes
  // (flag byte and sub-key length byte), value bytes, and everything before
  // the value.  A marker reports 1, 0, 1, 0.  False when the entry is
  // malformed or does not end at or before `end`.
  static bool SlotUnpackLengths(const uint8_t* buffer, uint32_t offset, uint32_t end,
                                uint32_t& keyLength, uint32_t& headerLength,
                                uint32_t& valueLength, uint32_t& prefixLength);

  // ----- copy and maintenance -----
  static bool S_MakeCopy(uint64_t sourceId, const HBAbstractKey& sourceKey, uint64_t destId,
                         const HBAbstractKey& destKey, bool createEmpty, Task* task = nullptr);

  // ----- verification of a whole file -----
  // HPosInfo::VerifyAllPages on the slot's file (stats optional).
  Error S_Verify(HVerifyStats* stats);

  // ----- file-wide maintenance (under the write lock) -----
  // Merges sparse pages level by level, then detaches the free list;
  // `count` receives the pages merged away.  No sub-transaction.
  Error S_Compress(uint32_t& count);
  // Moves used pages out of the file's tail into free pages and cuts the
  // file.  Like S_Cluster, a result other than 0, 1 (cancelled) or 6
  // (read-only) is logged and force-closes the file, so that a file whose
  // pages could not all be moved is not used further; the error is still
  // returned.
  Error S_DetachFreeList();
  // Rewrites the pages in tree order, then detaches the free list.
  Error S_Cluster();

  // ----- fields (read and set by HPosInfo) -----
  HBFile* mFile;
  uint32_t mAnchorPage;
  uint32_t mCurrentPage;
  HSlotPos mAnchorPos;
  HSlotPos mCurrentPos;
  uint32_t mPending;  // 0 on the entry, 1 just after it, 2 just before it
  std::atomic<HFrame*> mCachedFrame;
  bool mUsesSubTxn;
  std::atomic<uint64_t> mPageModCount;
  HBKey<255> mAnchorKey;
  HBKey<255> mCurrentKey;

 private:
  friend class HPosInfo;
  bool ReadEntry(HPosInfo& cursor, HBAbstractKey* key, BlobProxy& value, bool* isData);
};

}  // namespace Velmar

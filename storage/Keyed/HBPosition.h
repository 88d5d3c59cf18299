// Velmar::HBPosition: the cursor through which the engine reads and writes
// the tree of a database file.
//
// A database file holds a forest of hierarchies.  A position is anchored at
// one hierarchy and has a current entry in it; every operation names
// entries by keys relative to the anchor (each sub-key one level down, the
// last sub-key the entry).  An entry is a data entry (a byte string of at
// most 1000 bytes) or a hierarchy entry (a nested hierarchy).  Values of
// more than 1000 bytes are stored as a blob: a hierarchy under the key that
// holds the byte count (4 bytes big-endian) at KBegin and the bytes in
// 1000-byte chunks under the serial keys 1, 2, 3...
//
// Reading operations return an entry kind: 0 none (or the end of the
// hierarchy, or an unusable position), 1 a data entry, 2 a hierarchy entry.
//
// The page-level work lives in the position's access-method slot
// (ZADISlot); no lock and no page stays held between calls, so a position
// stays meaningful while other positions change the file.  A position that
// is not associated with an open database file of the current format (HB
// type 5) does nothing and answers 0 or false.
//
// HBTempPosition owns a temporary hierarchy (below KTemp in its file) for
// as long as the object lives.
//
// Thread-safety: many positions may work on one file from many threads;
// one position is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

class HBFile;
class Task;
class unistring;

class HBPosition {
 public:
  // Entry kinds returned by the reading operations.
  enum : uint32_t { kNoEntry = 0, kDataEntry = 1, kHierarchyEntry = 2 };
  // Largest value stored as one data entry; longer values become blobs.
  static constexpr uint32_t kMaxDataSize = 1000;

  // Unassociated.
  HBPosition();
  // Anchored at the hierarchy under `key` from the file's root, created
  // with the hierarchies of its path when missing; an empty key anchors at
  // the root.
  HBPosition(HBFile* file, const HBAbstractKey& key);
  explicit HBPosition(HBFile* file) : HBPosition(file, KNull) {}
  // A copy of `other`'s association, anchor and current entry.
  HBPosition(const HBPosition& other);
  HBPosition& operator=(const HBPosition& other);
  virtual ~HBPosition();

  // ----- association and anchoring -----
  void Associate(HBFile* file);
  virtual void Disassociate();
  void SetAnchorToRoot(HBFile* file);
  // Anchors at the hierarchy under `key` below p's anchor, creating it when
  // missing; true when it had to create it.  An empty key copies p.
  bool SetAnchor(HBPosition& p, const HBAbstractKey& key);
  // Anchors at p's current entry, which must be a hierarchy entry.
  void SetAnchor(HBPosition& p);
  // Like SetAnchor but never creates; false (and, when p is another
  // position, this one invalidated) when the key names no hierarchy.
  bool GetAnchor(HBPosition& p, const HBAbstractKey& key);
  // Copies p, creates a hierarchy entry under the key when missing and
  // anchors there.
  void PutAnchor(HBPosition& p, const HBAbstractKey& key);
  bool HoistAnchor();
  void GetAnchorPath(HBAbstractKey& out) const;
  HBFile* GetFilePtr() const;
  void GetBegin();
  void GetEnd();

  // ----- reading -----
  uint32_t Get(const HBAbstractKey& key);
  // A data entry's bytes go to `sink` at its position.  A hierarchy entry
  // without `raw` is read as a blob (the result stays 2).
  uint32_t Get(const HBAbstractKey& key, BlobProxy& sink, bool raw = false);
  // A key-valued entry; `room` counts the length byte (at most 256).
  uint32_t Get(const HBAbstractKey& key, HBAbstractKey& out, uint32_t room);
  // At most `bufSize` bytes; `outSize` the bytes read; the rest of the
  // buffer is zero-filled when found.
  uint32_t Get(const HBAbstractKey& key, void* buffer, uint32_t& outSize, uint32_t bufSize);
  // A text stored SCSU-compressed (a value stream); 0 and an empty text
  // when the bytes cannot be expanded.
  uint32_t Get(const HBAbstractKey& key, unistring& text);
  bool GetSwapped(const HBAbstractKey& key, bool& flag);
  template <typename T>
  bool InternalGetSwapped(const HBAbstractKey& key, T& value);

  uint32_t GetNext(HBAbstractKey& key, BlobProxy& sink);
  uint32_t GetNext(HBAbstractKey& key);
  // `room` 0 means 256.
  uint32_t GetNext(HBAbstractKey& key, HBAbstractKey& out, uint32_t room);
  // `bufSize` 0 means 4096.
  uint32_t GetNext(HBAbstractKey& key, void* buffer, uint32_t& outSize, uint32_t bufSize);
  bool GetNextSwapped(HBAbstractKey& key, bool& flag);
  uint32_t GetPrev(HBAbstractKey& key, BlobProxy& sink);
  uint32_t GetPrev(HBAbstractKey& key);
  bool GetPrevSwapped(HBAbstractKey& key, bool& flag);

  // Sum of the sizes of every data entry below the anchor, recursively.
  uint64_t SizeOfBelow();
  bool IsValid(bool quick = false);
  bool SameAnchor(const HBPosition& other) const;
  bool ContentsIdentical(const HBPosition& other);
  // Identity of the position objects, not of their contents.
  bool operator==(const HBPosition& other) const { return this == &other; }
  bool operator!=(const HBPosition& other) const { return this != &other; }
  uint32_t ValidateAndGetHBType(const ZADISlot* slot) const;
  uint32_t GetHBType() const { return mHBType; }

  // ----- writing -----
  // Stores the bytes left in `src` (at most `limit`) under the key; more
  // than 1000 bytes, or `blob`, store a blob hierarchy.
  void Put(const HBAbstractKey& key, BlobProxy& src, bool blob = false,
           uint32_t limit = UINT32_MAX);
  void Put(const HBAbstractKey& key, const void* bytes, uint32_t count);
  // Stores the value key's L bytes.
  void Put(const HBAbstractKey& key, const HBAbstractKey& value);
  // Stores the text SCSU-compressed through a value stream.
  void Put(const HBAbstractKey& key, const unistring& text);
  void PutSwapped(const HBAbstractKey& key, bool flag);
  template <typename T>
  void InternalPutSwapped(const HBAbstractKey& key, T value);
  bool PutNode(const HBAbstractKey& key);
  bool PutNodeIfMissing(const HBAbstractKey& key);
  bool Delete(const HBAbstractKey& key);
  bool DeleteBelow();
  // Error 824 when the position is not usable (nothing was done).
  Error Transform(const HBAbstractKey& key, HBTransformer& transformer);

  // ----- copying -----
  bool CopyFrom(HBPosition& source, const HBAbstractKey& sourceKey,
                const HBAbstractKey& destKey, bool storeEmpty, Task* task = nullptr);
  bool ShallowCopyFrom(HBPosition& source, const HBAbstractKey& key, int32_t depth);
  bool CopyFromAnchor(HBPosition& source, bool storeEmpty);
  static void CopyPosition(const ZADISlot& from, ZADISlot& to);

  // ----- validity -----
  void Invalidate();
  void FreeInternalId() {}

  // The slot in use, or none.
  ZADISlot* GetSlot() const { return mSlotInUse.load(std::memory_order_acquire); }
  // The slot in use as a local id (below 256 when none).
  uint64_t GetLocalId() const;

 private:
  bool Usable() const;

  ZADISlot mSlot;
  std::atomic<ZADISlot*> mSlotInUse{nullptr};
  uint32_t mHBType = 0;
};

// A position on a temporary hierarchy that it creates and removes.
class HBTempPosition : public HBPosition {
 public:
  // In the engine's temporary file.
  HBTempPosition();
  // In `file` (the engine's temporary file when none).
  explicit HBTempPosition(HBFile* file);
  // A new, empty temporary hierarchy in other's file.
  HBTempPosition(const HBTempPosition& other);
  HBTempPosition& operator=(const HBTempPosition&) = delete;
  ~HBTempPosition() override;

  void CreateNode(HBFile* file);
  void RemoveNode();
  void Disassociate() override;
  const HBAbstractKey& GetTempKey() const { return mTempKey; }

 private:
  HBKey<255> mTempKey;
};

}  // namespace Velmar

// Velmar::DBRow: a reference to one record of a set.
//
// A row names a record by its record id and, when known, by its 1-based
// position (offset) in the set it came from; 0 means the position is not
// known.  Row sets and the binned order trees also keep the row's place in
// the tree (its path) and three small fields of their own, which a row only
// initialises and copies.  Every record-id list operation that moves a row
// to another record empties its path.
//
// KBegin as the record id stands for before the first row, KEnd for after
// the last.  The offset is atomic because iterators of other threads read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBRow {
 public:
  explicit DBRow(const HBAbstractKey& rid = KBegin, int64_t offset = 0) : mRid(rid), mOffset(offset) {}
  DBRow(const HBAbstractKey& rid, int64_t offset, const DBMetaTree::Path& path)
      : mRid(rid), mOffset(offset), mPath(path) {}
  DBRow(const DBRow& other) { InitWithObject(other); }
  DBRow& operator=(const DBRow& other) {
    if (this != &other) InitWithObject(other);
    return *this;
  }

  // Copies every field.
  void InitWithObject(const DBRow& other) {
    mRid = other.mRid;
    mOffset.store(other.mOffset.load(std::memory_order_acquire), std::memory_order_release);
    mPath = other.mPath;
    mStepLevel = other.mStepLevel;
    mClimbLimit = other.mClimbLimit;
    mIndexKind = other.mIndexKind;
  }

  // The record id is a real one: neither KBegin nor KEnd.
  bool IsKnownKey() const { return mRid != KBegin && mRid != KEnd; }

  const HBSerialKey<9>& GetRid() const { return mRid; }
  void SetRid(const HBAbstractKey& rid) { mRid = rid; }
  int64_t GetOffset() const { return mOffset.load(std::memory_order_acquire); }
  void SetOffset(int64_t offset) const { mOffset.store(offset, std::memory_order_release); }
  DBMetaTree::Path& GetPath() { return mPath; }
  const DBMetaTree::Path& GetPath() const { return mPath; }

  HBSerialKey<9> mRid;
  // 1-based position in the set; 0 when not set.  Positional queries on a
  // const row update it, hence mutable.
  mutable std::atomic<int64_t> mOffset{0};
  DBMetaTree::Path mPath;
  // Fields of the order trees: the step level, the climb limit and the
  // index kind.
  int16_t mStepLevel = 0;
  int16_t mClimbLimit = -1;
  uint8_t mIndexKind = 0;
};

}  // namespace Velmar

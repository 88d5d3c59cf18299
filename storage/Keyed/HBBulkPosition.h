// Velmar::HBBulkPosition: a run of reads through one position under one
// lock.
//
// Reading many consecutive values through HBPosition costs a lock, a pin
// and a restore per call.  A bulk position takes the file's read lock once
// (Grab), keeps the position's current page pinned between its Get and
// GetNext calls, and saves the position back when released, so that the
// position continues from the last entry read.  While grabbed, writers of
// the file wait: hold a bulk position only for a bounded run of reads.
//
// Thread-safety: a bulk position belongs to one thread.
#pragma once

#include <cstdint>

#include "storage/Keyed/HBReadLockHolder.h"
#include "storage/Keyed/HPosInfo.h"

namespace Velmar {

class BlobProxy;
class HBAbstractKey;
class HBPosition;

class HBBulkPosition {
 public:
  HBBulkPosition() = default;
  HBBulkPosition(const HBBulkPosition&) = delete;
  HBBulkPosition& operator=(const HBBulkPosition&) = delete;
  ~HBBulkPosition();

  // False (nothing held) when the position is not associated or its place
  // cannot be restored.
  bool Grab(HBPosition& position);
  bool Get(const HBAbstractKey& key, BlobProxy& proxy);
  bool Get(const HBAbstractKey& key, void* buffer, uint32_t& outSize, uint32_t capacity);
  // Steps to the next entry of the anchor hierarchy; `key` receives its
  // sub-key as a one-sub-key key.  False at the end (key unchanged).
  bool GetNext(HBAbstractKey& key, BlobProxy& proxy);
  bool GetNext(HBAbstractKey& key, void* buffer, uint32_t& outSize, uint32_t capacity);
  // Saves the place into the position's slot and releases the lock.
  void Release();
  bool IsGrabbed() const { return mSlot != nullptr; }

 private:
  ZADISlot* mSlot = nullptr;
  HPosInfo mCursor;
  HBReadLockHolder mReadLock;
};

}  // namespace Velmar

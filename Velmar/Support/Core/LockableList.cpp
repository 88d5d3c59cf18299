#include "Velmar/Support/Core/LockableList.h"

#include <bit>
#include <functional>

namespace Velmar {

LockableListBaseClass::~LockableListBaseClass() { AtomicRemoveAll(); }

void LockableListBaseClass::AddItemWithoutLock(void* item) {
  const int32_t b = BucketOf(item);
  buckets[b].push_back(item);
  occupied |= 1u << b;
  ++count;
  lastBucket = b;
}

bool LockableListBaseClass::RemoveItemWithoutLock(void* item) {
  const int32_t b = BucketOf(item);
  Bucket& bucket = buckets[b];
  for (size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i] != item) continue;
    // Swap the last pointer into the hole instead of shifting the rest.
    bucket[i] = bucket.back();
    bucket.pop_back();
    --count;
    if (bucket.empty()) occupied &= ~(1u << b);
    return true;
  }
  return false;
}

void LockableListBaseClass::AtomicAddItem(void* item, Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  AddItemWithoutLock(item);
}

bool LockableListBaseClass::AtomicRemoveItem(void* item, Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  return RemoveItemWithoutLock(item);
}

bool LockableListBaseClass::AtomicExists(void* item, Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  for (void* p : buckets[BucketOf(item)]) {
    if (p == item) return true;
  }
  return false;
}

bool LockableListBaseClass::AtomicMoveItemTo(void* item, LockableListBaseClass& other,
                                             Thread* thread) {
  if (&other == this) return AtomicExists(item, thread);
  // The lower address first, so that moves in both directions between two
  // lists cannot deadlock.
  const bool thisFirst = std::less<const void*>()(this, &other);
  LockableListBaseClass& first = thisFirst ? *this : other;
  LockableListBaseClass& second = thisFirst ? other : *this;
  first.mMutex.Grab(thread);
  second.mMutex.Grab(thread);
  const bool found = RemoveItemWithoutLock(item);
  if (found) other.AddItemWithoutLock(item);
  other.mMutex.Release();
  mMutex.Release();
  return found;
}

int32_t LockableListBaseClass::AnyBucketWithoutLock() const {
  if (occupied == 0) return -1;
  int32_t b = lastBucket;
  for (int32_t i = 0; i < kBucketCount; ++i) {
    if ((occupied & (1u << b)) != 0) return b;
    b = (b == 0) ? kBucketCount - 1 : b - 1;
  }
  return -1;
}

void* LockableListBaseClass::TakeLastWithoutLock(int32_t b) {
  Bucket& bucket = buckets[b];
  void* item = bucket.back();
  bucket.pop_back();
  --count;
  if (bucket.empty()) occupied &= ~(1u << b);
  return item;
}

void* LockableListBaseClass::AtomicAnyItem(Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  const int32_t b = AnyBucketWithoutLock();
  return b < 0 ? nullptr : buckets[b].back();
}

void* LockableListBaseClass::AtomicRemoveAnyItem(Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  const int32_t b = AnyBucketWithoutLock();
  return b < 0 ? nullptr : TakeLastWithoutLock(b);
}

void LockableListBaseClass::AtomicRemoveAll(Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  for (Bucket& bucket : buckets) bucket.clear();
  occupied = 0;
  count = 0;
}

uint32_t LockableListBaseClass::AtomicCountOfItems(Thread* thread) {
  MutexHolder<Mutex> hold(mMutex, thread);
  return count;
}

void LockableListBaseClass::Recount() {
  uint32_t n = 0;
  for (const Bucket& bucket : buckets) n += static_cast<uint32_t>(bucket.size());
  count = n;
}

void* LockableListBaseClass::GetNthItem(uint32_t n, Thread*) const {
  for (int32_t b = kBucketCount - 1; b >= 0; --b) {
    const Bucket& bucket = buckets[b];
    if (n < bucket.size()) return bucket[n];
    n -= static_cast<uint32_t>(bucket.size());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// LockableListLoopBaseClass

LockableListLoopBaseClass::LockableListLoopBaseClass(LockableListBaseClass& list)
    : mList(list), mBuckets(list.GrabLists(nullptr)), mBucket(LockableListBaseClass::kBucketCount - 1) {
  mPos = mBuckets[mBucket].begin();
  mEnd = mBuckets[mBucket].end();
  CheckIterators();
}

LockableListLoopBaseClass::~LockableListLoopBaseClass() { mList.Release(); }

void LockableListLoopBaseClass::CheckIterators() {
  if (mPos != mEnd) return;
  // Buckets below the current one that hold something.
  const uint32_t below = mList.occupied & ((1u << mBucket) - 1u);
  if (below == 0) return;  // the walk is over: mPos == mEnd
  mBucket = 31 - std::countl_zero(below);
  mPos = mBuckets[mBucket].begin();
  mEnd = mBuckets[mBucket].end();
}

}  // namespace Velmar

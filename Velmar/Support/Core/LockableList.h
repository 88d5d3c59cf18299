// Velmar::LockableListBaseClass: an unordered set of object pointers with
// its own lock, and Velmar::LockableList<T>, the typed lists built on it.
//
// Pointers are hashed by address into 32 buckets: pointer p lives in bucket
// (p / 64) mod 32.  A bit mask records which buckets are non-empty, so
// walks skip empty buckets without touching them.  Removal swaps the last
// pointer of the bucket into the hole, so the order inside a bucket is not
// stable.  Nothing checks for duplicates: a caller adds each object once.
//
// Every operation named Atomic... takes the list's mutex for its duration.
// GetNthItem takes no lock: the caller holds it (Grab/GrabLists ...
// Release).  AtomicMoveItemTo locks two lists, always the one at the lower
// address first, so moves in both directions between two lists cannot
// deadlock.
//
// A walk (LockableListLoop<T>, ForEach, FindIf) holds the list's lock for
// its whole life and visits bucket 31 down to bucket 0, each bucket in
// storage order.  The mutex is not recursive: the walking thread must not
// call the list's Atomic operations while the walk lasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class Thread;

class LockableListBaseClass {
 public:
  static constexpr int32_t kBucketCount = 32;
  using Bucket = std::vector<void*>;

  // The bucket of a pointer: bits 6 to 10 of its address.
  static int32_t BucketOf(const void* p) {
    return static_cast<int32_t>((reinterpret_cast<uintptr_t>(p) >> 6) & (kBucketCount - 1));
  }

  LockableListBaseClass() = default;
  // Empties the list (AtomicRemoveAll).
  ~LockableListBaseClass();
  LockableListBaseClass(const LockableListBaseClass&) = delete;
  LockableListBaseClass& operator=(const LockableListBaseClass&) = delete;

  void AtomicAddItem(void* item, Thread* thread = nullptr);
  // Whether the pointer was held (and is now removed).
  bool AtomicRemoveItem(void* item, Thread* thread = nullptr);
  bool AtomicExists(void* item, Thread* thread = nullptr);
  // Removes the pointer here and adds it to `other`, under both locks
  // (taken in address order).  The pointer is added to `other` only when it
  // was held here; answers whether it was.  Moving to this list itself
  // changes nothing.
  bool AtomicMoveItemTo(void* item, LockableListBaseClass& other, Thread* thread = nullptr);
  // The last pointer of the first non-empty bucket scanning downward from
  // the bucket of the most recent addition (wrapping from 0 to 31); null
  // when the list is empty.
  void* AtomicAnyItem(Thread* thread = nullptr);
  // The same pointer, removed.
  void* AtomicRemoveAnyItem(Thread* thread = nullptr);
  void AtomicRemoveAll(Thread* thread = nullptr);
  uint32_t AtomicCountOfItems(Thread* thread = nullptr);
  // Sets the count to the sum of the bucket sizes.  REQUIRES: lock held.
  void Recount();

  // The n-th pointer counting from bucket 31 down to bucket 0; null when n
  // is not below the number held.  REQUIRES: lock held.
  void* GetNthItem(uint32_t n, Thread* thread = nullptr) const;

  void Grab(Thread* thread = nullptr) { mMutex.Grab(thread); }
  void Release() { mMutex.Release(); }
  // Takes the lock and answers the 32 buckets (valid until Release).
  Bucket* GrabLists(Thread* thread = nullptr) {
    Grab(thread);
    return buckets;
  }

  // Unlocked forms.  REQUIRES: lock held.
  void AddItemWithoutLock(void* item);
  bool RemoveItemWithoutLock(void* item);
  uint32_t GetOccupied() const { return occupied; }

 private:
  friend class LockableListLoopBaseClass;
  // Index of the bucket AtomicAnyItem would take from; -1 when empty.
  int32_t AnyBucketWithoutLock() const;
  void* TakeLastWithoutLock(int32_t bucket);

  Mutex mMutex;
  Bucket buckets[kBucketCount];
  uint32_t occupied = 0;
  uint32_t count = 0;
  int32_t lastBucket = 0;
};

// Walks a list under its lock, from bucket 31 down to bucket 0.  The lock
// is taken by the constructor and released by the destructor.
class LockableListLoopBaseClass {
 public:
  explicit LockableListLoopBaseClass(LockableListBaseClass& list);
  ~LockableListLoopBaseClass();
  LockableListLoopBaseClass(const LockableListLoopBaseClass&) = delete;
  LockableListLoopBaseClass& operator=(const LockableListLoopBaseClass&) = delete;

  // When the position has reached the end of its bucket, moves to the
  // highest-numbered non-empty bucket below it; when there is none the walk
  // is over (position == end).
  void CheckIterators();

 protected:
  bool Done() const { return mPos == mEnd; }
  void* Current() const { return *mPos; }
  void Step() {
    ++mPos;
    CheckIterators();
  }

  LockableListBaseClass& mList;
  LockableListBaseClass::Bucket* mBuckets;
  int32_t mBucket;
  LockableListBaseClass::Bucket::iterator mPos;
  LockableListBaseClass::Bucket::iterator mEnd;
};

// A typed list of T pointers (not owned).
template <typename T>
class LockableList : public LockableListBaseClass {
 public:
  void AtomicAddItem(T* item, Thread* thread = nullptr) {
    LockableListBaseClass::AtomicAddItem(item, thread);
  }
  bool AtomicRemoveItem(T* item, Thread* thread = nullptr) {
    return LockableListBaseClass::AtomicRemoveItem(item, thread);
  }
  bool AtomicExists(T* item, Thread* thread = nullptr) {
    return LockableListBaseClass::AtomicExists(item, thread);
  }
  bool AtomicMoveItemTo(T* item, LockableList<T>& other, Thread* thread = nullptr) {
    return LockableListBaseClass::AtomicMoveItemTo(item, other, thread);
  }
  T* AtomicAnyItem(Thread* thread = nullptr) {
    return static_cast<T*>(LockableListBaseClass::AtomicAnyItem(thread));
  }
  T* AtomicRemoveAnyItem(Thread* thread = nullptr) {
    return static_cast<T*>(LockableListBaseClass::AtomicRemoveAnyItem(thread));
  }
  T* GetNthItem(uint32_t n, Thread* thread = nullptr) const {
    return static_cast<T*>(LockableListBaseClass::GetNthItem(n, thread));
  }

  // Calls f(T*) for every item under the lock, bucket 31 first.
  template <typename F>
  void ForEach(F&& f);
  // The first item (in walk order) for which pred(T*) holds; null if none.
  template <typename P>
  T* FindIf(P&& pred);
};

// Walks a LockableList<T> under its lock:
//   for (LockableListLoop<T> it(list); !it.Done(); ++it) use(*it);
template <typename T>
class LockableListLoop : public LockableListLoopBaseClass {
 public:
  explicit LockableListLoop(LockableList<T>& list) : LockableListLoopBaseClass(list) {}
  using LockableListLoopBaseClass::Done;
  T* operator*() const { return static_cast<T*>(Current()); }
  LockableListLoop& operator++() {
    Step();
    return *this;
  }
};

template <typename T>
template <typename F>
void LockableList<T>::ForEach(F&& f) {
  for (LockableListLoop<T> it(*this); !it.Done(); ++it) f(*it);
}

template <typename T>
template <typename P>
T* LockableList<T>::FindIf(P&& pred) {
  for (LockableListLoop<T> it(*this); !it.Done(); ++it) {
    if (pred(*it)) return *it;
  }
  return nullptr;
}

}  // namespace Velmar

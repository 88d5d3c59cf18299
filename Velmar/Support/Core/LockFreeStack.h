// Velmar::LockFreeStack: a pool of object pointers that takes no locks.
//
// Items are added from any thread and taken back from any thread; which of
// the items a removal returns is not promised (callers use it as a pool of
// interchangeable objects).  An owning stack deletes the items still in it
// at AtomicDeleteAll and at destruction; a non-owning one only drops the
// pointers.
//
// It shares the untyped lock-free pointer container of LockFreeQueue, so
// including this header pulls in no large library header.
//
// Thread-safety: every operation may run on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Velmar/Support/Core/LockFreeQueue.h"

namespace Velmar {

template <typename T>
class LockFreeStack {
 public:
  explicit LockFreeStack(bool ownsItems, size_t initialCapacity = 32)
      : mItems(initialCapacity), mOwnsItems(ownsItems) {}
  virtual ~LockFreeStack() { AtomicDeleteAll(); }

  LockFreeStack(const LockFreeStack&) = delete;
  LockFreeStack& operator=(const LockFreeStack&) = delete;

  // Adds `item` (null is ignored).  False when no room could be had (out
  // of memory); the item then stays the caller's.
  bool AtomicAddItem(T* item) { return !item || mItems.Enqueue(item); }

  // Adds &first[0] .. &first[count - 1], one by one; false when any
  // addition failed.
  bool AtomicAddItems(T* first, int32_t count) {
    bool all = true;
    for (int32_t i = 0; i < count; ++i) all = AtomicAddItem(first + i) && all;
    return all;
  }

  // One of the items, or null when there is none.
  T* AtomicRemoveAnyItem() {
    void* item = nullptr;
    return mItems.Dequeue(item) ? static_cast<T*>(item) : nullptr;
  }

  // Empties the stack, deleting each item when the stack owns its items.
  void AtomicDeleteAll() {
    void* item = nullptr;
    while (mItems.Dequeue(item)) {
      if (mOwnsItems) delete static_cast<T*>(item);
    }
  }

  bool OwnsItems() const { return mOwnsItems; }

 private:
  LockFreePointerQueue mItems;
  bool mOwnsItems;
};

}  // namespace Velmar

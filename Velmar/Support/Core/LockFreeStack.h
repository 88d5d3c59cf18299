// Velmar::LockFreeStack: a stack of object pointers that takes no locks.
//
// A thin wrapper over boost::lockfree::stack<T*> (node based, growing on
// demand).  Push and pop are safe from any number of threads at once;
// items come back last in, first out.  An owning stack deletes the items
// still on it at AtomicDeleteAll and at destruction; a non-owning stack
// only drops the pointers.
//
// Include this header only in source files: it pulls in Boost.Lockfree.
// A class that keeps a stack as a static member forward-declares the
// template in its own header.
//
// Thread-safety: every operation may run on any thread at the same time.
#pragma once

#include <cstdint>
#include <new>

#include <boost/lockfree/stack.hpp>

namespace Velmar {

template <typename T>
class LockFreeStack {
 public:
  explicit LockFreeStack(bool ownsItems, size_t initialNodes = 16)
      : mStack(initialNodes), mOwnsItems(ownsItems) {}
  virtual ~LockFreeStack() { AtomicDeleteAll(); }

  LockFreeStack(const LockFreeStack&) = delete;
  LockFreeStack& operator=(const LockFreeStack&) = delete;

  // Pushes `item` (null is ignored).  False when no node could be had (out
  // of memory); the item then stays the caller's.
  bool AtomicAddItem(T* item) {
    if (!item) return true;
    try {
      return mStack.push(item);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Pushes &first[0] .. &first[count - 1], one by one; false when any push
  // failed.
  bool AtomicAddItems(T* first, int32_t count) {
    bool all = true;
    for (int32_t i = 0; i < count; ++i) all = AtomicAddItem(first + i) && all;
    return all;
  }

  // The item pushed last, or null when the stack is empty.
  T* AtomicRemoveAnyItem() {
    T* item = nullptr;
    return mStack.pop(item) ? item : nullptr;
  }

  // Empties the stack, deleting each item when the stack owns its items.
  void AtomicDeleteAll() {
    T* item = nullptr;
    while (mStack.pop(item)) {
      if (mOwnsItems) delete item;
    }
  }

  bool OwnsItems() const { return mOwnsItems; }

 private:
  boost::lockfree::stack<T*> mStack;
  bool mOwnsItems;
};

}  // namespace Velmar

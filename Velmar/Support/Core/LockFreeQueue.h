// Velmar::LockFreeQueue: a multi-producer, multi-consumer queue of object
// pointers that takes no locks.
//
// Producers enqueue through their thread's own producer slot; consumers
// take whatever element comes next.  No order is promised between elements
// of different producers.  An owning queue deletes the elements still
// queued at AtomicDeleteAll and at destruction (through T's virtual
// destructor); a non-owning queue only drops the pointers.
//
// The queue itself (moodycamel::ConcurrentQueue) lives behind
// LockFreePointerQueue in LockFreeQueue.cpp, so that including this header
// does not pull that large library header into every file that names a
// queue.
//
// Thread-safety: every operation may run on any thread at the same time.
// GetCount is a snapshot that may be stale at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Velmar {

// The untyped queue of pointers under every LockFreeQueue.
class LockFreePointerQueue {
 public:
  explicit LockFreePointerQueue(size_t initialCapacity);
  ~LockFreePointerQueue();

  LockFreePointerQueue(const LockFreePointerQueue&) = delete;
  LockFreePointerQueue& operator=(const LockFreePointerQueue&) = delete;

  // False when no producer slot could be had (out of memory).
  bool Enqueue(void* item);
  // False when the queue is empty.
  bool Dequeue(void*& item);
  size_t SizeApprox() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

template <typename T>
class LockFreeQueue {
 public:
  LockFreeQueue(size_t initialCapacity, bool owning)
      : mQueue(initialCapacity), mOwning(owning) {}
  virtual ~LockFreeQueue() { AtomicDeleteAll(); }

  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  // False when no producer slot could be had (out of memory).
  virtual bool AtomicEnqueue(T* item) { return mQueue.Enqueue(item); }

  // The next element, or null when the queue is empty.
  virtual T* AtomicDequeue() {
    void* item = nullptr;
    return mQueue.Dequeue(item) ? static_cast<T*>(item) : nullptr;
  }

  // Empties the queue, deleting each element when owning.
  virtual void AtomicDeleteAll() {
    void* item = nullptr;
    while (mQueue.Dequeue(item)) {
      if (mOwning) delete static_cast<T*>(item);
    }
  }

  // Approximate number of elements.
  virtual size_t GetCount() const { return mQueue.SizeApprox(); }

  // Enqueues &first[0] .. &first[count - 1], one by one.
  virtual void AtomicBulkEnqueue(T* first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) AtomicEnqueue(first + i);
  }

 private:
  LockFreePointerQueue mQueue;
  bool mOwning;
};

}  // namespace Velmar

// Velmar::LockFreeQueue: a multi-producer, multi-consumer queue of object
// pointers that takes no locks.
//
// A thin wrapper over moodycamel::ConcurrentQueue<T*>.  Producers enqueue
// through their thread's implicit producer; consumers take whatever element
// comes next.  No order is promised between elements of different
// producers.  An owning queue deletes the elements still queued at
// AtomicDeleteAll and at destruction (through T's virtual destructor); a
// non-owning queue only drops the pointers.
//
// Thread-safety: every operation may run on any thread at the same time.
// GetCount is a snapshot that may be stale at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// The library's fences are correct but ThreadSanitizer builds warn about
// them; the warning is not ours to fix.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <concurrentqueue/concurrentqueue.h>
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif

namespace Velmar {

template <typename T>
class LockFreeQueue {
 public:
  LockFreeQueue(size_t initialCapacity, bool owning)
      : mQueue(initialCapacity), mOwning(owning) {}
  virtual ~LockFreeQueue() { AtomicDeleteAll(); }

  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  // False when no producer slot could be had (out of memory).
  virtual bool AtomicEnqueue(T* item) {
    try {
      return mQueue.enqueue(item);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // The next element, or null when the queue is empty.
  virtual T* AtomicDequeue() {
    T* item = nullptr;
    return mQueue.try_dequeue(item) ? item : nullptr;
  }

  // Empties the queue, deleting each element when owning.  An exception
  // while dequeuing ends the loop.
  virtual void AtomicDeleteAll() {
    try {
      T* item = nullptr;
      while (mQueue.try_dequeue(item)) {
        if (mOwning) delete item;
      }
    } catch (...) {
    }
  }

  // Approximate number of elements.
  virtual size_t GetCount() const { return mQueue.size_approx(); }

  // Enqueues &first[0] .. &first[count - 1], one by one.
  virtual void AtomicBulkEnqueue(T* first, int32_t count) {
    for (int32_t i = 0; i < count; ++i) AtomicEnqueue(first + i);
  }

 private:
  moodycamel::ConcurrentQueue<T*> mQueue;
  bool mOwning;
};

}  // namespace Velmar

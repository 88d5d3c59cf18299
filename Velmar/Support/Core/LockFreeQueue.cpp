#include "Velmar/Support/Core/LockFreeQueue.h"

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

struct LockFreePointerQueue::Impl {
  explicit Impl(size_t initialCapacity) : queue(initialCapacity) {}
  moodycamel::ConcurrentQueue<void*> queue;
};

LockFreePointerQueue::LockFreePointerQueue(size_t initialCapacity)
    : mImpl(std::make_unique<Impl>(initialCapacity)) {}

LockFreePointerQueue::~LockFreePointerQueue() = default;

bool LockFreePointerQueue::Enqueue(void* item) {
  try {
    return mImpl->queue.enqueue(item);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool LockFreePointerQueue::Dequeue(void*& item) {
  try {
    return mImpl->queue.try_dequeue(item);
  } catch (...) {
    // The library throws only where an element's move throws; a pointer's
    // never does.  Treat it as empty rather than let it leave a destructor.
    return false;
  }
}

size_t LockFreePointerQueue::SizeApprox() const { return mImpl->queue.size_approx(); }

}  // namespace Velmar

// Dispatch groups: run objects on a platform dispatch queue and wait for
// all of them.
//
// A DispatchQueueObject is one piece of work; DispatchTaskAsync runs its
// dispatchCallBack() on the group's queue and WaitAll blocks until every
// object dispatched so far has run.  DispatchQueueGroup uses the platform's
// shared concurrent queue of a priority; DispatchSerialQueueGroup a new
// serial queue of its own, labelled with the group's name.  A group may be
// used for any number of batches.
//
// ExecuteAsynchronous and ExecuteAllAsynchronous run work blocks in the
// background and hand a success flag to a completion block on a queue of
// the caller's choice (the main queue, or the calling thread for the
// all-blocks form, when none is given).
//
// ScopedIncrement<bool> inverts a flag for the life of a scope.
//
// Thread-safety: DispatchTaskAsync and WaitAll may be called from any
// thread.  Objects are not owned: each must live until it has run.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace Platform {
class DispatchQueue;
class DispatchGroup;
}  // namespace Platform

namespace Velmar {

class DispatchQueueObject {
 public:
  virtual ~DispatchQueueObject();
  // The work; does nothing by default.
  virtual void dispatchCallBack();
};

class DispatchQueueGroupBase {
 public:
  enum DispQueuePriority : int32_t {
    kDispQueuePriority_Low = 0,
    kDispQueuePriority_Default = 1,
    kDispQueuePriority_High = 2,
  };
  // The platform priorities GetPriority answers with.
  enum PlatformPriority : int32_t {
    kPlatformPriority_Low = -2,
    kPlatformPriority_Default = 0,
    kPlatformPriority_High = 2,
  };

  // `name` is not copied: it must outlive the group.
  explicit DispatchQueueGroupBase(const char* name);
  virtual ~DispatchQueueGroupBase();
  DispatchQueueGroupBase(const DispatchQueueGroupBase&) = delete;
  DispatchQueueGroupBase& operator=(const DispatchQueueGroupBase&) = delete;

  // Runs object->dispatchCallBack() on the group's queue as part of the
  // group (a null object only joins and leaves the group).
  void DispatchTaskAsync(DispatchQueueObject* object);
  // Waits without limit until every dispatched object has run.
  void WaitAll();

  // High for 2, default for 1, low for any other value.
  static PlatformPriority GetPriority(DispQueuePriority priority);

  const char* GetName() const { return mName; }
  const std::shared_ptr<Platform::DispatchQueue>& GetQueue() const { return mQueue; }

 protected:
  std::unique_ptr<Platform::DispatchGroup> mGroup;
  std::shared_ptr<Platform::DispatchQueue> mQueue;  // null in the base
  const char* mName;
};

class DispatchQueueGroup : public DispatchQueueGroupBase {
 public:
  DispatchQueueGroup(const char* name, DispQueuePriority priority);
};

class DispatchSerialQueueGroup : public DispatchQueueGroupBase {
 public:
  // The priority is not used: the queue is a new serial queue of its own.
  DispatchSerialQueueGroup(const char* name, DispQueuePriority priority);
};

// The platform's shared concurrent queue of a priority (one per priority).
std::shared_ptr<Platform::DispatchQueue> GetGlobalConcurrentQueue(
    DispatchQueueGroupBase::PlatformPriority priority);

template <typename T>
class ScopedIncrement;

// Inverts the flag on entry and again on exit.
template <>
class ScopedIncrement<bool> {
 public:
  explicit ScopedIncrement(bool& flag) : mFlag(&flag) { *mFlag = !*mFlag; }
  ~ScopedIncrement() { *mFlag = !*mFlag; }
  ScopedIncrement(const ScopedIncrement&) = delete;
  ScopedIncrement& operator=(const ScopedIncrement&) = delete;

 private:
  bool* mFlag;
};

}  // namespace Velmar

// Background work with a completion.  A work block returns a success flag
// (ExecuteAllAsynchronous counts results of exactly 1).
using ExecuteWorkBlock = std::function<int()>;
using ExecuteCompletionBlock = std::function<void(bool)>;

// Runs `work` on the default-priority concurrent queue, then `completion`
// with its flag on `queue`, or on the main queue when `queue` is null.
void ExecuteAsynchronous(ExecuteWorkBlock work, ExecuteCompletionBlock completion,
                         std::shared_ptr<Platform::DispatchQueue> queue);
// Runs every block concurrently; `completion` gets true when all returned
// 1 (an empty array: true).  With a queue the function returns at once and
// the completion runs there; with null it waits and calls the completion on
// the calling thread.
void ExecuteAllAsynchronous(const std::vector<ExecuteWorkBlock>& blocks,
                            ExecuteCompletionBlock completion,
                            std::shared_ptr<Platform::DispatchQueue> queue);

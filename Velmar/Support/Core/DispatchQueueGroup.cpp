#include "Velmar/Support/Core/DispatchQueueGroup.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/Dispatch/Dispatch.h"

namespace Velmar {

DispatchQueueObject::~DispatchQueueObject() = default;

void DispatchQueueObject::dispatchCallBack() {}

DispatchQueueGroupBase::DispatchQueueGroupBase(const char* name)
    : mGroup(std::make_unique<Platform::DispatchGroup>()), mName(name) {}

DispatchQueueGroupBase::~DispatchQueueGroupBase() {
  mGroup.reset();
  mQueue.reset();
}

void DispatchQueueGroupBase::DispatchTaskAsync(DispatchQueueObject* object) {
  mGroup->Async(mQueue, [object] {
    if (object) object->dispatchCallBack();
  });
}

void DispatchQueueGroupBase::WaitAll() { mGroup->Wait(); }

DispatchQueueGroupBase::PlatformPriority DispatchQueueGroupBase::GetPriority(
    DispQueuePriority priority) {
  switch (static_cast<int32_t>(priority)) {
    case 2:
      return kPlatformPriority_High;
    case 1:
      return kPlatformPriority_Default;
    default:
      return kPlatformPriority_Low;
  }
}

std::shared_ptr<Platform::DispatchQueue> GetGlobalConcurrentQueue(
    DispatchQueueGroupBase::PlatformPriority priority) {
  // The stand-in has no priorities: one shared concurrent queue per level
  // keeps the platform's shape (callers of one priority share a queue).
  static std::mutex sMutex;
  static std::shared_ptr<Platform::DispatchQueue> sQueues[3];
  int slot = priority == DispatchQueueGroupBase::kPlatformPriority_High      ? 2
             : priority == DispatchQueueGroupBase::kPlatformPriority_Default ? 1
                                                                             : 0;
  static const char* const kLabels[3] = {"com.velmar.global.low", "com.velmar.global.default",
                                         "com.velmar.global.high"};
  std::lock_guard<std::mutex> lock(sMutex);
  if (!sQueues[slot])
    sQueues[slot] =
        Platform::DispatchQueue::Create(kLabels[slot], Platform::DispatchQueue::Kind::kConcurrent);
  return sQueues[slot];
}

DispatchQueueGroup::DispatchQueueGroup(const char* name, DispQueuePriority priority)
    : DispatchQueueGroupBase(name) {
  mQueue = GetGlobalConcurrentQueue(GetPriority(priority));
}

DispatchSerialQueueGroup::DispatchSerialQueueGroup(const char* name, DispQueuePriority)
    : DispatchQueueGroupBase(name) {
  mQueue = Platform::DispatchQueue::Create(name ? name : "", Platform::DispatchQueue::Kind::kSerial);
}

}  // namespace Velmar

void ExecuteAsynchronous(ExecuteWorkBlock work, ExecuteCompletionBlock completion,
                         std::shared_ptr<Platform::DispatchQueue> queue) {
  if (!queue) queue = Platform::DispatchQueue::Main();
  auto global = Velmar::GetGlobalConcurrentQueue(
      Velmar::DispatchQueueGroupBase::kPlatformPriority_Default);
  global->Async([work = std::move(work), completion = std::move(completion),
                 queue = std::move(queue)]() mutable {
    bool ok = work ? work() != 0 : false;
    queue->Async([completion = std::move(completion), ok] {
      if (completion) completion(ok);
    });
  });
}

void ExecuteAllAsynchronous(const std::vector<ExecuteWorkBlock>& blocks,
                            ExecuteCompletionBlock completion,
                            std::shared_ptr<Platform::DispatchQueue> queue) {
  auto group = std::make_shared<Platform::DispatchGroup>();
  auto counter = std::make_shared<std::atomic<int64_t>>(0);
  const int64_t count = static_cast<int64_t>(blocks.size());
  auto global = Velmar::GetGlobalConcurrentQueue(
      Velmar::DispatchQueueGroupBase::kPlatformPriority_Default);
  for (const auto& block : blocks) {
    group->Enter();
    global->Async([block, group, counter] {
      // Only an exact 1 counts as success.
      int result = block ? block() : 0;
      counter->fetch_add(result == 1 ? 1 : 0);
      group->Leave();
    });
  }
  if (queue) {
    group->Notify(queue, [group, counter, count, completion = std::move(completion)] {
      if (completion) completion(counter->load() == count);
    });
    return;
  }
  group->Wait();
  if (completion) completion(counter->load() == count);
}

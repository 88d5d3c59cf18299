#include "platform/Dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace Dispatch_test {
namespace {

using Platform::DispatchQueue;

TEST(DispatchQueueTest, SerialQueueRunsBlocksInOrderOneAtATime) {
  auto q = DispatchQueue::Create("serial", DispatchQueue::Kind::kSerial);
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 2000; ++i) {
    q->Async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  q->Sync([] {});
  ASSERT_EQ(order.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(DispatchQueueTest, ConcurrentQueueAndGroupRunEveryBlock) {
  auto q = DispatchQueue::Create("concurrent", DispatchQueue::Kind::kConcurrent);
  Platform::DispatchGroup g;
  std::atomic<int> sum{0};
  for (int i = 1; i <= 100; ++i) g.Async(q, [&, i] { sum += i; });
  g.Wait();
  EXPECT_EQ(sum.load(), 5050);

  std::promise<int> notified;
  g.Notify(q, [&] { notified.set_value(sum.load()); });
  EXPECT_EQ(notified.get_future().get(), 5050);
}

TEST(DispatchQueueTest, QueueSpecificValuesAreSeenOnlyOnTheirQueue) {
  static const char kKey = 0;
  int value = 7;
  auto q = DispatchQueue::Create("tagged", DispatchQueue::Kind::kSerial);
  q->SetSpecific(&kKey, &value);
  void* seen = nullptr;
  DispatchQueue* current = nullptr;
  q->Sync([&] {
    seen = DispatchQueue::GetCurrentSpecific(&kKey);
    current = DispatchQueue::Current();
  });
  EXPECT_EQ(seen, &value);
  EXPECT_EQ(current, q.get());
  EXPECT_EQ(DispatchQueue::GetCurrentSpecific(&kKey), nullptr);
  EXPECT_EQ(DispatchQueue::Current(), nullptr);
}

TEST(DispatchQueueTest, MainQueueRunsOnlyWhenDrainedOnTheCallingThread) {
  std::vector<int> ran;
  auto caller = std::this_thread::get_id();
  bool sameThread = true;
  auto& main = DispatchQueue::Main();
  main->Async([&] {
    ran.push_back(1);
    sameThread &= std::this_thread::get_id() == caller;
    // A block queued while draining runs in the same drain.
    main->Async([&] { ran.push_back(2); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(Platform::DrainMainQueue(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(sameThread);
  EXPECT_EQ(Platform::DrainMainQueue(), 0u);
}

TEST(TimerSchedulerTest, TimersFireByTheInjectedClockInDeadlineOrder) {
  Platform::ManualClock clock(1000);
  Platform::TimerScheduler timers(clock);
  auto q = DispatchQueue::Main();
  std::vector<int> fired;
  timers.After(300, q, [&] { fired.push_back(3); });
  timers.After(100, q, [&] { fired.push_back(1); });
  auto cancelled = timers.After(200, q, [&] { fired.push_back(2); });
  EXPECT_TRUE(timers.Cancel(cancelled));
  EXPECT_FALSE(timers.Cancel(cancelled));

  EXPECT_EQ(timers.FireDue(), 0u);
  clock.Advance(150);
  timers.FireDue();
  Platform::DrainMainQueue();
  EXPECT_EQ(fired, (std::vector<int>{1}));
  clock.Advance(1000);
  timers.FireDue();
  Platform::DrainMainQueue();
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_EQ(timers.ScheduledCount(), 0u);
}

}  // namespace
}  // namespace Dispatch_test

#include "Velmar/Support/Core/ParallelMultiTaskHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Velmar/Support/Core/DispatchQueueGroup.h"
#include "platform/Dispatch/Dispatch.h"

namespace Velmar {
namespace ParallelMultiTaskHandler_test {
namespace {

// A one-shot gate tasks can block on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void WaitForWaiters(int n) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

class CountTask : public ParallelMultiTaskHandler::Task {
 public:
  CountTask(std::atomic<int>* runs, int code = 0, Gate* gate = nullptr)
      : mRuns(runs), mCode(code), mGate(gate) {}
  Error Perform() override {
    if (mGate) mGate->Wait();
    mRuns->fetch_add(1);
    return Error(mCode);
  }
  std::atomic<int>* mRuns;
  int mCode;
  Gate* mGate;
};

TEST(ParallelMultiTaskHandlerTest, DrainsEveryPostedTaskThenRefusesPosts) {
  std::atomic<int> runs{0};
  ParallelMultiTaskHandler pool(5, nullptr, false, true);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(pool.PostTask(std::make_shared<CountTask>(&runs)));
  EXPECT_EQ(pool.Run().code, 0);
  EXPECT_EQ(pool.Run().code, 20901);
  pool.WaitForFinish();
  EXPECT_EQ(runs.load(), 12);
  EXPECT_EQ(pool.GetFinishedCount(), 12u);
  EXPECT_EQ(pool.GetError().code, 0);
  EXPECT_FALSE(pool.PostTask(std::make_shared<CountTask>(&runs)));
}

TEST(ParallelMultiTaskHandlerTest, StopOnErrorRecordsTheFailingTask) {
  std::atomic<int> runs{0};
  ParallelMultiTaskHandler::ErrorMap errors;
  ParallelMultiTaskHandler pool(1, &errors, true, false);
  ParallelMultiTaskHandler::TaskQueue tasks;
  for (int i = 0; i < 6; ++i) tasks.push_back(std::make_shared<CountTask>(&runs, i == 2 ? 509 : 0));
  ASSERT_TRUE(pool.PostTask(tasks));
  ASSERT_EQ(pool.Run().code, 0);
  uint32_t seen = 0;
  pool.GetFinishedTaskWithThreshold(seen, 100);  // returns once the pool stops
  pool.Stop(true);
  EXPECT_EQ(runs.load(), 3);  // one worker: the tasks after the failure never start
  EXPECT_EQ(pool.GetError().code, 509);
  EXPECT_TRUE(pool.GetErrorTaskID() == tasks[2]->mID);
  ASSERT_EQ(errors.size(), 1u);
  unistring id;
  tasks[2]->mID.ConvertToHex(id, true);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(errors.begin()->first, id);
  EXPECT_EQ(errors.begin()->second, tasks[2]);
  EXPECT_FALSE(pool.PostTask(std::make_shared<CountTask>(&runs)));
}

TEST(ParallelMultiTaskHandlerTest, ThresholdWaitReturnsAfterEnoughFinishes) {
  std::atomic<int> runs{0};
  Gate gate;
  ParallelMultiTaskHandler pool(2, nullptr, false, false);
  for (int i = 0; i < 30; ++i) pool.PostTask(std::make_shared<CountTask>(&runs, 0, &gate));
  ASSERT_EQ(pool.Run().code, 0);
  gate.Open();
  uint32_t seen = 0;
  uint32_t got = pool.GetFinishedTaskWithThreshold(seen, 0);
  EXPECT_GE(got, ParallelMultiTaskHandler::sFinishedTasksThreshold);
  seen = got;
  got = pool.GetFinishedTaskWithThreshold(seen, 0);  // only 10 left: returns when idle
  EXPECT_EQ(got, 30u);
  EXPECT_EQ(runs.load(), 30);
}

// A waiter must not take the pool for idle while a worker holds a task it
// has taken off the queue but not started or finished.
TEST(ParallelMultiTaskHandlerTest, ThresholdWaitDoesNotMissATakenTask) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    ParallelMultiTaskHandler pool(1, nullptr, false, false);
    ASSERT_EQ(pool.Run().code, 0);
    pool.PostTask(std::make_shared<CountTask>(&runs));
    uint32_t seen = 0;
    uint32_t got = pool.GetFinishedTaskWithThreshold(seen, 5);
    ASSERT_EQ(got, 1u) << "round " << round;
    ASSERT_EQ(runs.load(), 1);
  }
}

TEST(ParallelMultiTaskHandlerTest, StopDropsQueuedTasks) {
  std::atomic<int> runs{0};
  Gate gate;
  auto pool = std::make_unique<ParallelMultiTaskHandler>(1, nullptr, false, false);
  pool->PostTask(std::make_shared<CountTask>(&runs, 0, &gate));
  ASSERT_EQ(pool->Run().code, 0);
  gate.WaitForWaiters(1);  // the worker holds the first task
  for (int i = 0; i < 10; ++i) pool->PostTask(std::make_shared<CountTask>(&runs));
  EXPECT_EQ(pool->GetQueuedCount(), 10u);
  pool->Stop(false);
  EXPECT_EQ(pool->GetQueuedCount(), 0u);
  EXPECT_FALSE(pool->PostTask(std::make_shared<CountTask>(&runs)));
  gate.Open();
  pool.reset();  // joins the worker
  EXPECT_EQ(runs.load(), 1);
}

TEST(ParallelMultiTaskHandlerTest, IdleWorkersLeaveOnStop) {
  ParallelMultiTaskHandler pool(3, nullptr, false, false);
  ASSERT_EQ(pool.Run().code, 0);
  pool.Stop(true);  // must not hang on workers waiting for tasks
  EXPECT_TRUE(pool.IsStopping());
}

// ----- dispatch groups and background execution -----

class Counter : public DispatchQueueObject {
 public:
  explicit Counter(std::atomic<int>* n) : mN(n) {}
  void dispatchCallBack() override { mN->fetch_add(1); }
  std::atomic<int>* mN;
};

TEST(DispatchQueueGroupTest, WaitAllSeesEveryObjectRun) {
  std::atomic<int> n{0};
  std::vector<std::unique_ptr<Counter>> objects;
  for (int i = 0; i < 16; ++i) objects.push_back(std::make_unique<Counter>(&n));
  DispatchQueueGroup concurrent("test.concurrent", DispatchQueueGroupBase::kDispQueuePriority_High);
  DispatchSerialQueueGroup serial("test.serial", DispatchQueueGroupBase::kDispQueuePriority_Low);
  EXPECT_EQ(serial.GetQueue()->Label(), "test.serial");
  for (int batch = 0; batch < 2; ++batch) {
    for (auto& o : objects) concurrent.DispatchTaskAsync(o.get());
    for (auto& o : objects) serial.DispatchTaskAsync(o.get());
    serial.DispatchTaskAsync(nullptr);
    concurrent.WaitAll();
    serial.WaitAll();
  }
  EXPECT_EQ(n.load(), 64);
  EXPECT_EQ(DispatchQueueGroupBase::GetPriority(DispatchQueueGroupBase::DispQueuePriority(2)),
            DispatchQueueGroupBase::kPlatformPriority_High);
  EXPECT_EQ(DispatchQueueGroupBase::GetPriority(DispatchQueueGroupBase::DispQueuePriority(1)),
            DispatchQueueGroupBase::kPlatformPriority_Default);
  EXPECT_EQ(DispatchQueueGroupBase::GetPriority(DispatchQueueGroupBase::DispQueuePriority(7)),
            DispatchQueueGroupBase::kPlatformPriority_Low);
}

TEST(ExecuteAsynchronousTest, AllBlocksResultTable) {
  struct Case {
    std::vector<int> results;
    bool expected;
  } cases[] = {{{}, true}, {{1, 1, 1}, true}, {{1, 0, 1}, false}, {{2, 0}, false}};
  for (const auto& c : cases) {
    std::vector<ExecuteWorkBlock> blocks;
    for (int r : c.results) blocks.push_back([r] { return r; });
    int called = 0;
    bool got = !c.expected;
    ExecuteAllAsynchronous(blocks, [&](bool ok) { ++called; got = ok; }, nullptr);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ExecuteAsynchronousTest, CompletionRunsOnTheGivenQueueOrMain) {
  auto target = Platform::DispatchQueue::Create("test.target", Platform::DispatchQueue::Kind::kSerial);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool onTarget = false;
  std::vector<ExecuteWorkBlock> blocks{[] { return 1; }};
  ExecuteAllAsynchronous(blocks, [&](bool ok) {
    std::lock_guard<std::mutex> l(m);
    onTarget = ok && Platform::DispatchQueue::Current() == target.get();
    done = true;
    cv.notify_all();
  }, target);
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return done; });
  }
  EXPECT_TRUE(onTarget);

  std::atomic<bool> ran{false};
  bool result = false;
  ExecuteAsynchronous([&] { ran = true; return 1; }, [&](bool ok) { result = ok; }, nullptr);
  // The completion goes to the main queue: drain it until it has run.
  while (Platform::DrainMainQueue() == 0) std::this_thread::yield();
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(result);
}

TEST(ScopedIncrementTest, InvertsForTheScope) {
  bool flag = false;
  {
    ScopedIncrement<bool> guard(flag);
    EXPECT_TRUE(flag);
  }
  EXPECT_FALSE(flag);
}

}  // namespace
}  // namespace ParallelMultiTaskHandler_test
}  // namespace Velmar

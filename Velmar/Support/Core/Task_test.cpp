// Tests of progress tasks and task handlers.  Time comes from a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace Task_test {
namespace {

TEST(TaskTest, PercentDoneTable) {
  struct Case {
    int64_t start, end, current;
    int16_t permille;
  } cases[] = {
      {0, 200, 50, 250}, {0, 0, 0, -1}, {10, 5, 7, 1000}, {0, 3, 1, 333},
      {0, INT64_MAX, INT64_MAX / 2, 499},  // no overflow on large ranges
  };
  for (const auto& c : cases) {
    Task task(0, 0, c.start, c.end, nullptr);
    task.Begin();
    task.Continue(c.current);
    EXPECT_EQ(task.PercentDone(), c.permille) << c.start << ".." << c.end << " at " << c.current;
  }
  Task negative(0, 0, 0, 10, nullptr);
  negative.Begin();
  negative.Continue(-5);
  EXPECT_EQ(negative.GetCurrentValue(), 0);
}

TEST(TaskTest, TrackedFileSizeIsTheCurrentValue) {
  testing::TempFolder folder;
  testing::WriteNative(folder.Native("grow.dat"), std::string(50, 'x'));
  File file(folder.Path("grow.dat"), File::Fork(0));
  ASSERT_EQ(file.Open(File::Permission(0), 0).code, 0);
  Task task(0, 0, 0, 200, nullptr);
  task.SetFile(&file);
  EXPECT_EQ(task.GetCurrentValue(), 50);
  EXPECT_EQ(task.PercentDone(), 250);
  testing::WriteNative(folder.Native("grow.dat"), std::string(100, 'x'));
  EXPECT_EQ(task.GetCurrentValue(), 100);
  file.Close();
}

TEST(TaskTest, TimeRemainingFromElapsedAndProgress) {
  testing::FakeCoreClock clock;
  Task task(0, 0, 0, 100, nullptr);
  task.Begin();
  clock.AdvanceMillis(1000);
  task.Continue(25);
  EXPECT_EQ(task.TimeRemainingMilliseconds(), 3000u);
  EXPECT_EQ(task.TimeRemaining(), 3u);
  EXPECT_EQ(task.GetElapsedTime(Tick()), 1000u);
  task.Continue(150);  // past the end: nothing left, not a huge number
  EXPECT_EQ(task.TimeRemainingMilliseconds(), 0u);
  task.Reset(0, 10, 5);
  EXPECT_EQ(task.GetTimeRemainingEstimate(), INT64_MAX);
}

TEST(TaskTest, CancellationStopsAbortableTasksWithCodeOne) {
  TaskHandler handler;
  Task task(0, 1, 0, 10, &handler);
  task.Begin();
  EXPECT_TRUE(task.Continue(1));
  handler.SetAborted(true);
  EXPECT_FALSE(task.Continue(2));
  EXPECT_TRUE(task.IsAborted());
  EXPECT_EQ(task.GetError().code, 1);
  task.End();
  EXPECT_FALSE(handler.IsAborted());  // the last task's end clears it

  Task failed(0, 1, 0, 10, &handler);
  failed.GetError() = 20410;
  failed.Begin();
  handler.SetAborted(true);
  EXPECT_FALSE(failed.Continue(1));
  EXPECT_EQ(failed.GetError().code, 20410);  // an earlier error stays
}

TEST(TaskTest, NonAbortableTaskBlocksCancellationWhileItRuns) {
  TaskHandler handler;
  Task blocking(0, 0, 0, 10, &handler);
  blocking.Begin();
  EXPECT_FALSE(handler.AllowsAbort());
  Task abortable(0, 1, 0, 10, &handler);
  abortable.Begin();
  handler.SetAborted(true);
  EXPECT_TRUE(handler.ContinueTask(abortable));
  EXPECT_TRUE(abortable.Continue(1));
  Task mode2(0, 2, 0, 10, &handler);  // aborting not allowed now
  EXPECT_FALSE(mode2.IsAbortable());
  EXPECT_TRUE(mode2.IsAbortModeSet());
  blocking.End();
  EXPECT_TRUE(handler.AllowsAbort());
}

TEST(TaskTest, TerminatedHandlerStopsEveryTask) {
  TaskHandler handler;
  Task task(0, 0, 0, 10, &handler);
  task.Begin();
  handler.SetTerminated(true);
  EXPECT_FALSE(task.Continue(1));
  EXPECT_EQ(task.GetError().code, 1);
}

TEST(TaskTest, NetworkActivityIsCountedOncePerTask) {
  struct Indicator : TaskHandler {
    int starts = 0, ends = 0;
    void OnStartNetworkingActivity() override { ++starts; }
    void OnEndNetworkingActivity() override { ++ends; }
  } handler;
  {
    Task a(0, 1, 0, 1, &handler), b(0, 1, 0, 1, &handler);
    a.SetNetworkingActive(true);
    a.SetNetworkingActive(true);
    b.SetNetworkingActive(true);
    EXPECT_EQ(handler.GetNetworkingCount(), 2);
    a.SetNetworkingActive(false);
  }  // b's destructor stops counting
  EXPECT_EQ(handler.GetNetworkingCount(), 0);
  EXPECT_EQ(handler.starts, 1);
  EXPECT_EQ(handler.ends, 1);
}

class UpdateTest : public ::testing::Test {
 protected:
  testing::FakeCoreClock mClock;
  std::vector<TaskData> mSent;
  TaskHandler mHandler{[this](TaskHandler::ExecuteList list) {
    for (auto& [may, run] : list)
      if (may(TaskHandler::kAsyncFunction)) run();
  }};
  void SetUp() override {
    mHandler.AddUpdateFunction(this, [this](TaskData d) { mSent.push_back(d); });
  }
};

TEST_F(UpdateTest, UpdatesAreThrottledAndTheLastIsFinal) {
  EXPECT_TRUE(mHandler.AddUpdateFunction(this, [](TaskData) { FAIL(); }));  // first kept
  EXPECT_EQ(mHandler.GetUpdateFunctionCount(), 1u);
  Task task(0, 1, 0, 100, &mHandler);
  task.Begin();
  task.Continue(10);
  mClock.AdvanceMillis(10);
  task.Continue(20);
  EXPECT_EQ(mSent.size(), 1u);
  mClock.AdvanceMillis(33);
  task.Continue(30);
  ASSERT_EQ(mSent.size(), 2u);
  EXPECT_EQ(mSent[1].mCurrent, 30);
  task.End();
  ASSERT_EQ(mSent.size(), 3u);
  EXPECT_EQ(mSent[2].PercentDone(mSent[2].mCurrent), 1000);
}

TEST_F(UpdateTest, UnknownProgressWaitsThreeSeconds) {
  Task task(0, 1, 0, 0, &mHandler);  // no range, current 0
  task.Begin();
  task.Continue(0);
  EXPECT_TRUE(mSent.empty());
  mClock.AdvanceMillis(2990);
  task.Continue(0);
  EXPECT_TRUE(mSent.empty());
  mClock.AdvanceMillis(40);  // past 3000 ms and the 33 ms throttle
  task.Continue(0);
  EXPECT_EQ(mSent.size(), 1u);
  task.End();
  ASSERT_EQ(mSent.size(), 2u);
  EXPECT_EQ(mSent[1].mEnd, -1);  // forced complete reads as 1000
  EXPECT_EQ(mSent[1].PercentDone(mSent[1].mCurrent), 1000);
}

TEST(TaskHandlerTest, DisabledUpdatesRegisterNothing) {
  TaskHandler handler({}, false);
  EXPECT_FALSE(handler.AddUpdateFunction(&handler, [](TaskData) {}));
  EXPECT_EQ(handler.GetUpdateFunctionCount(), 0u);
  EXPECT_TRUE(TaskHandler::GetExecuteFunction(TaskHandler::kAsyncFunction, true)(
      TaskHandler::kAsyncFunction));
  EXPECT_FALSE(TaskHandler::GetExecuteFunction(TaskHandler::kSyncFunction, false)(
      TaskHandler::kAsyncFunction));
}

TEST(TaskDataTest, ForceComplete) {
  TaskData none;
  none.ForceComplete();
  EXPECT_EQ(none.mEnd, -1);
  EXPECT_EQ(none.PercentDone(none.mCurrent), 1000);
  TaskData half{0, 50, 100, 0};
  half.ForceComplete();
  EXPECT_EQ(half.mCurrent, 100);
}

}  // namespace
}  // namespace Task_test
}  // namespace Velmar

// Tests of message queues and timers.  Time comes from a fake clock; timers
// are fired by calling the check routine directly.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {
namespace Timer_test {
namespace {

struct CountedMsg : Msg {
  CountedMsg(int code, int* deleted) : Msg(code), mDeleted(deleted) {}
  ~CountedMsg() override { ++*mDeleted; }
  int* mDeleted;
};

// Takes one message and returns its code (-1: none), deleting it.
int Take(MsgQ& q) {
  Msg* m = q.TryGetMsg();
  if (!m) return -1;
  const int code = m->GetMsgCode();
  delete m;
  return code;
}

class TimerTest : public ::testing::Test {
 protected:
  void TearDown() override { DeleteThreadObjects(); }
  testing::FakeCoreClock mClock;
  std::shared_ptr<MsgQ> mQueue = std::make_shared<MsgQ>();
};

TEST_F(TimerTest, QueueKeepsPostingOrder) {
  EXPECT_EQ(mQueue->TryGetMsg(), nullptr);
  EXPECT_FALSE(mQueue->PeekMsg());
  mQueue->PostMsg(nullptr);
  EXPECT_FALSE(mQueue->PeekMsg());
  mQueue->PostNewMsg(1);
  mQueue->PostNewMsg(2);
  EXPECT_TRUE(mQueue->PeekMsg());
  EXPECT_EQ(Take(*mQueue), 1);
  EXPECT_EQ(Take(*mQueue), 2);

  std::thread poster([&] { mQueue->PostNewMsg(3); });
  Msg* m = mQueue->GetMsg();  // waits for the post
  poster.join();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetMsgCode(), 3);
  delete m;
}

TEST_F(TimerTest, PostMsgsMovesAvailableMessagesInOrder) {
  MsgQ from;
  mQueue->PostMsgs(from);
  EXPECT_FALSE(mQueue->PeekMsg());
  mQueue->PostNewMsg(0);
  for (int code : {1, 2, 3}) from.PostNewMsg(code);
  mQueue->PostMsgs(from);
  EXPECT_FALSE(from.PeekMsg());
  for (int code : {0, 1, 2, 3}) EXPECT_EQ(Take(*mQueue), code);
  EXPECT_EQ(Take(*mQueue), -1);

  int deleted = 0;
  {
    MsgQ doomed;
    doomed.PostMsg(new CountedMsg(1, &deleted));
    doomed.PostMsg(new CountedMsg(2, &deleted));
  }
  EXPECT_EQ(deleted, 2);  // a dying queue deletes what it holds
}

TEST_F(TimerTest, FiresOnTheFirstCheckAtItsSecond) {
  Timer timer(2, 77, mQueue, nullptr);
  EXPECT_TRUE(timer.IsArmed());
  Thread::CheckTimers();
  mClock.AdvanceMillis(1999);
  Thread::CheckTimers();
  EXPECT_FALSE(mQueue->PeekMsg());
  mClock.AdvanceMillis(1);
  Thread::CheckTimers();
  EXPECT_EQ(Take(*mQueue), 77);
  EXPECT_FALSE(timer.IsArmed());
  Thread::CheckTimers();  // fires once per arming
  EXPECT_FALSE(mQueue->PeekMsg());

  Semaphore s(0);
  Timer zero(0, s, nullptr);  // fires at the next check
  Thread::CheckTimers();
  EXPECT_TRUE(s.TryP());
}

TEST_F(TimerTest, CancelledTaskFiresItsTimerEarly) {
  TaskHandler handler;
  Task task(0, 1, 0, 100, &handler);
  task.Begin();
  Timer timer(3600, 5, mQueue, &task);
  Thread::CheckTimers();
  EXPECT_FALSE(mQueue->PeekMsg());
  handler.SetAborted(true);
  Thread::CheckTimers();
  EXPECT_EQ(Take(*mQueue), 5);
  EXPECT_EQ(task.GetError().code, 1);
}

TEST_F(TimerTest, TriggerNowOnlyWhenArmed) {
  Timer unarmed(mQueue, 9, nullptr);
  EXPECT_FALSE(unarmed.TriggerNow());
  EXPECT_FALSE(mQueue->PeekMsg());
  unarmed.SetTilTriggerTime(100, nullptr);
  EXPECT_TRUE(unarmed.TriggerNow());
  EXPECT_EQ(Take(*mQueue), 9);
  EXPECT_FALSE(unarmed.TriggerNow());
}

TEST_F(TimerTest, RearmingReplacesTheHeldMessage) {
  int deleted = 0;
  auto* a = new CountedMsg(1, &deleted);
  auto* b = new CountedMsg(2, &deleted);
  Timer timer(10, a, mQueue, nullptr);
  timer.SetTilTriggerTime(20, a);  // same message: kept
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(timer.GetTriggerTime(), mClock.WallSecondsForTest() + 20);
  timer.SetTilTriggerTime(20, b);  // A is deleted
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(timer.TriggerNow());
  EXPECT_EQ(Take(*mQueue), 2);
  EXPECT_EQ(deleted, 2);
  timer.SetTriggerTime(0, nullptr);  // back to code messages (code 0)
  Thread::CheckTimers();
  EXPECT_EQ(Take(*mQueue), 0);
}

TEST_F(TimerTest, DyingQueueDisarmsItsTimers) {
  int deleted = 0;
  auto queue = std::make_shared<MsgQ>();
  auto timer = std::make_unique<Timer>(5, new CountedMsg(1, &deleted), queue, nullptr);
  Semaphore s(0);
  Timer semaphoreTimer(5, s, nullptr);
  queue.reset();
  EXPECT_FALSE(timer->IsArmed());
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(semaphoreTimer.IsArmed());  // semaphore timers stay
  timer.reset();                          // harmless afterwards
  mClock.AdvanceMillis(5000);
  Thread::CheckTimers();
  EXPECT_TRUE(s.TryP());
}

TEST_F(TimerTest, TimerWithoutLiveQueuePostsToTheCreatingThread) {
  std::weak_ptr<MsgQ> gone;
  int code = -1;
  std::thread t([&] {
    Timer timer(0, 42, gone, nullptr);
    Thread::CheckTimers();
    code = Take(*Thread::CurrentThread()->GetMsgQ());
  });
  t.join();
  EXPECT_EQ(code, 42);
}

// The timer-check thread fires timers by itself; its sleeps move the fake
// clock.  Shut-down cancels the timers still armed.
TEST_F(TimerTest, TimerCheckThreadFiresTimers) {
  Thread::InitializeSupport(nullptr);
  Timer timer(3, 11, mQueue, nullptr);
  Msg* m = mQueue->GetMsg();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetMsgCode(), 11);
  delete m;
  Timer armed(3600, 12, mQueue, nullptr);
  Thread::ShutdownSupport();
  EXPECT_FALSE(armed.IsArmed());
  // Shutting the support layer down stops the debugger; later tests of the
  // process expect it running with its default bits.
  gDebugger.ResetSStopping();
  gDebugger.AddBit(Debug::kAlwaysPrint);
  gDebugger.AddBit(Debug::kAssert);
}

}  // namespace
}  // namespace Timer_test
}  // namespace Velmar

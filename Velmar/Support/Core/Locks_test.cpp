// Tests of the engine's mutexes, semaphores, condition variable and
// SharingLock.
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/Support/Core/ConditionVar.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {
namespace Locks_test {
namespace {

// Runs fn on another OS thread and waits for it.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

void WaitUntil(const std::function<bool()>& cond) {
  while (!cond()) std::this_thread::yield();
}

class LocksTest : public ::testing::Test {
 protected:
  void TearDown() override { DeleteThreadObjects(); }
};

TEST_F(LocksTest, MutexExcludesAndTryGrabFailsWhileHeld) {
  Mutex m;
  m.Grab();
  EXPECT_FALSE(OnOtherThread([&] { return m.TryGrab(); }));
  m.Release();
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = m.TryGrab();
    if (ok) m.Release();
    return ok;
  }));

  // Many threads incrementing a plain counter under the mutex.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 20000; ++j) {
        MutexHolder hold(m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST_F(LocksTest, LongWaitMutexRecursionFollowsItsType) {
  LongWaitMutex plain;
  plain.Grab();
  EXPECT_FALSE(plain.TryGrab());  // default type does not nest
  plain.Release();

  ReentrantMutex nested;
  nested.Grab();
  EXPECT_TRUE(nested.TryGrab());
  nested.Release();
  EXPECT_FALSE(OnOtherThread([&] { return nested.TryGrab(); }));
  {
    ReentrantMutexHolder holder(&nested, true);  // releases the first grab
  }
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = nested.TryGrab();
    if (ok) nested.Release();
    return ok;
  }));
}

TEST_F(LocksTest, LongWaitMutexLogsAFailedGrab) {
  gDebugger.SetOutputMode(Debug::kSystemLog);
  LongWaitMutex checked(PTHREAD_MUTEX_ERRORCHECK);
  checked.Grab();
  ::testing::internal::CaptureStderr();
  checked.Grab();  // the POSIX mutex refuses a second grab by its owner
  const std::string err = ::testing::internal::GetCapturedStderr();
  gDebugger.SetOutputMode(Debug::kNoConsole);
  const std::string line = "LongWaitMutex::GrabMe failed with error " + std::to_string(EDEADLK) + "\n";
  ASSERT_GE(err.size(), line.size());
  EXPECT_EQ(err.substr(err.size() - line.size()), line);
  checked.Release();
}

TEST_F(LocksTest, SemaphoreCountsAndLeavesUnitsToOlderWaiters) {
  Semaphore s(0);
  EXPECT_FALSE(s.TryP());
  s.V();
  EXPECT_TRUE(s.TryP());
  EXPECT_FALSE(s.TryP());

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    s.P();
    got = true;
  });
  WaitUntil([&] { return s.Waiters() == 1; });
  s.V();
  // A newcomer must not take the unit meant for the blocked thread.
  EXPECT_FALSE(OnOtherThread([&] { return s.TryP(); }));
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(s.Count(), 0u);
}

TEST_F(LocksTest, DestroyingSemaphoreReleasesItsWaiters) {
  auto* s = new Semaphore(0);
  std::atomic<int> woke{0};
  std::thread a([&] { s->P(); ++woke; });
  std::thread b([&] { s->P(); ++woke; });
  WaitUntil([&] { return s->Waiters() == 2; });
  delete s;
  a.join();
  b.join();
  EXPECT_EQ(woke, 2);
}

TEST_F(LocksTest, SemaphoreWaitIsMeasuredOnlyWithPerfMonitor) {
  testing::FakeCoreClock clock;
  Semaphore s(0);
  for (bool perf : {false, true}) {
    Thread::sPerfMonitor = perf;
    uint64_t waited = 0;
    std::atomic<int32_t> counter{0};
    std::thread waiter([&] {
      Thread* self = Thread::CurrentThread();
      self->SetWaitCounter(&counter);
      s.P();
      waited = self->GetWaitTime();
    });
    WaitUntil([&] { return s.Waiters() == 1; });
    clock.AdvanceMillis(5);
    s.V();
    waiter.join();
    EXPECT_EQ(waited, perf ? 5000u : 0u) << perf;
    EXPECT_EQ(counter.load(), perf ? 5000 : 0) << perf;
  }
  Thread::sPerfMonitor = false;
}

TEST_F(LocksTest, ConditionVarTimesOutAndWakes) {
  CMutex m;
  ConditionVar cv;
  m.Grab();
  EXPECT_EQ(cv.Wait(m, 0), ConditionVar::kTimedOut);
  m.Release();

  // The deadline carries into the next second.
  timeval now{10, 600000};
  timespec d = ConditionVar::Deadline(now, 1500);
  EXPECT_EQ(d.tv_sec, 12);
  EXPECT_EQ(d.tv_nsec, 100000000);
  d = ConditionVar::Deadline(timeval{10, 999999}, 999);
  EXPECT_EQ(d.tv_sec, 11);
  EXPECT_EQ(d.tv_nsec, 998999000);

  bool ready = false;
  std::thread waiter([&] {
    m.Grab();
    while (!ready) EXPECT_EQ(cv.Wait(m, ConditionVar::kWaitForever), ConditionVar::kWoken);
    m.Release();
  });
  m.Grab();
  ready = true;
  EXPECT_TRUE(cv.Broadcast());
  m.Release();
  waiter.join();
}

TEST_F(LocksTest, FastSemaphoreWaitResults) {
  FastSemaphore s(0, 10);
  ASSERT_TRUE(s.IsValid());
  EXPECT_EQ(s.Wait(0), FastSemaphore::kTimedOut);
  EXPECT_TRUE(s.Notify());
  EXPECT_EQ(s.Wait(0), FastSemaphore::kAcquired);
  EXPECT_TRUE(s.Notify());
  EXPECT_EQ(s.Wait(FastSemaphore::kWaitForever), FastSemaphore::kAcquired);
}

TEST_F(LocksTest, ReadersShareWritersExclude) {
  SharingLock lock;
  lock.ReaderGrab();
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = lock.TryReaderGrab();
    if (ok) lock.ReaderRelease();
    return ok;
  }));
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryWriterGrab(); }));
  lock.ReaderRelease();
  lock.WriterGrab();
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
  lock.WriterRelease();
}

TEST_F(LocksTest, ExclusiveOwnerTakesItsOwnReaderAndWriterHolds) {
  SharingLock lock;
  lock.ExclusiveGrab();
  EXPECT_EQ(lock.ExclusiveOwner(), Thread::CurrentThread());
  lock.ReaderGrab();  // would deadlock without the owner check
  lock.WriterGrab();
  EXPECT_TRUE(lock.TryReaderGrab());
  EXPECT_TRUE(lock.TryWriterGrab());
  lock.WriterRelease();
  lock.ReaderRelease();
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
  lock.ExclusiveRelease();
  EXPECT_EQ(lock.ExclusiveOwner(), nullptr);
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = lock.TryWriterGrab();
    if (ok) lock.WriterRelease();
    return ok;
  }));
}

// A nested exclusive grab by the owner must not end the outer hold when it
// is released, and the outer release must not unlock a lock that is no
// longer held.
TEST_F(LocksTest, NestedExclusiveGrabsAreCounted) {
  SharingLock lock;
  lock.ExclusiveGrab();
  {
    SharingLockHolder inner(lock, kSharingLockExclusive);
    EXPECT_EQ(inner.GetMode(), kSharingLockExclusive);
  }
  EXPECT_EQ(lock.ExclusiveOwner(), Thread::CurrentThread());
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
  lock.ExclusiveRelease();
  EXPECT_EQ(lock.ExclusiveOwner(), nullptr);

  // Another thread now holds the writer hold; a stray exclusive release
  // here must leave it alone.
  std::atomic<bool> held{false}, done{false};
  std::thread writer([&] {
    lock.WriterGrab();
    held = true;
    WaitUntil([&] { return done.load(); });
    lock.WriterRelease();
  });
  WaitUntil([&] { return held.load(); });
  lock.ExclusiveRelease();
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryReaderGrab(); }));
  done = true;
  writer.join();
  EXPECT_TRUE(lock.TryReaderGrab());
  lock.ReaderRelease();
}

TEST_F(LocksTest, HolderWithUnknownModeHoldsNothing) {
  SharingLock lock;
  for (int mode : {0, 4}) {
    SharingLockHolder holder(lock, static_cast<SharingLockType>(mode));
    EXPECT_EQ(holder.GetMode(), 0);
    EXPECT_TRUE(OnOtherThread([&] {
      bool ok = lock.TryWriterGrab();
      if (ok) lock.WriterRelease();
      return ok;
    }));
  }
  {
    SharingLockHolder holder(lock, kSharingLockReader);
    holder.WriterRelease();  // wrong mode: nothing
    EXPECT_EQ(holder.GetMode(), kSharingLockReader);
    holder.WriterGrab();  // gives the reader hold back first
    EXPECT_EQ(holder.GetMode(), kSharingLockWriter);
  }
  EXPECT_TRUE(lock.TryWriterGrab());
  lock.WriterRelease();
}

}  // namespace
}  // namespace Locks_test
}  // namespace Velmar

// Tests of Velmar::Thread, its adoption of foreign threads, the start-up of
// thread support and RepThread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "platform/Dispatch/Dispatch.h"
#include "platform/RunLoop/RunLoop.h"

namespace Velmar {
namespace Thread_test {
namespace {

std::string HandleText(pthread_t id) {
  char buf[32];
  snprintf(buf, sizeof buf, "_%p", reinterpret_cast<void*>(id));
  return buf;
}

void WaitUntil(const std::function<bool()>& cond) {
  while (!cond()) std::this_thread::yield();
}

// A thread that records what ran and can throw from Main.
class ProbeThread : public Thread {
 public:
  enum Throw { kNone, kStd, kOther };
  explicit ProbeThread(std::atomic<int>* deleted = nullptr, Throw t = kNone)
      : mDeleted(deleted), mThrow(t) {}
  ~ProbeThread() override {
    if (mDeleted) ++*mDeleted;
  }
  std::atomic<bool> mConstructed{false}, mRan{false}, mDestroyed{false};
  std::string mSeenName;

 protected:
  void Construct() override { mConstructed = true; }
  void Main() override {
    mSeenName = Thread::CurrentThread()->GetName();
    mRan = true;
    if (mThrow == kStd) throw std::runtime_error("boom");
    if (mThrow == kOther) throw 42;
  }
  void Destroy() override { mDestroyed = true; }

 private:
  std::atomic<int>* mDeleted;
  Throw mThrow;
};

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteThreadObjects();
    gDebugger.SetOutputMode(Debug::kNoConsole);
  }
};

TEST_F(ThreadTest, ForeignThreadIsAdoptedOnce) {
  std::string name;
  bool same = false;
  pthread_t id{};
  std::thread t([&] {
    Thread* a = Thread::CurrentThread();
    same = a == Thread::CurrentThread();
    name = a->GetName();
    id = pthread_self();
  });
  t.join();
  EXPECT_TRUE(same);
  EXPECT_EQ(name, "ExternalThread" + HandleText(id));
}

TEST_F(ThreadTest, StartNamesThreadsWithTheirHandle) {
  ProbeThread unnamed;
  ASSERT_EQ(unnamed.Start(false).code, 0);
  unnamed.Wait();
  EXPECT_EQ(unnamed.mSeenName, "VelmarThread" + HandleText(unnamed.GetThreadID()));

  ProbeThread named;
  ASSERT_EQ(named.Start("Worker", false).code, 0);
  named.Wait();
  EXPECT_EQ(std::string(named.GetName()), "Worker" + HandleText(named.GetThreadID()));
  EXPECT_TRUE(named.mConstructed && named.mRan && named.mDestroyed);

  TimerCheckThread checker;
  EXPECT_STREQ(checker.GetName(), "Velmar::TimerCheckThread");
}

TEST_F(ThreadTest, ExceptionsEndTheThreadInOrder) {
  gDebugger.SetOutputMode(Debug::kSystemLog);
  for (auto kind : {ProbeThread::kStd, ProbeThread::kOther}) {
    ProbeThread t(nullptr, kind);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(t.Start("Thrower", false).code, 0);
    t.Wait();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(t.mDestroyed);
    const std::string expected =
        kind == ProbeThread::kStd
            ? "Std Exception 'boom' caught in thread: " + std::string(t.GetName())
            : "Exception caught in thread: " + std::string(t.GetName());
    EXPECT_NE(err.find(expected), std::string::npos) << err;
  }
}

TEST_F(ThreadTest, DetachedThreadsAreDeletedJoinableOnesAreNot) {
  std::atomic<int> deleted{0};
  auto* detached = new ProbeThread(&deleted);
  ASSERT_EQ(detached->Start(true).code, 0);
  // The object is queued once its OS thread has ended.
  WaitUntil([&] {
    DeleteThreadObjects();
    return deleted.load() == 1;
  });

  auto* joinable = new ProbeThread(&deleted);
  ASSERT_EQ(joinable->Start(false).code, 0);
  joinable->Wait();
  DeleteThreadObjects();
  EXPECT_EQ(deleted.load(), 1);  // still owned by its starter
  delete joinable;
  EXPECT_EQ(deleted.load(), 2);
}

// A stack-size check at exactly the reserve boundary.
class StackProbe : public ProbeThread {
 public:
  bool At(uint64_t used) const {
    mStackTop = 1u << 30;
    return OutOfStackAt(mStackTop - used);
  }
};

TEST_F(ThreadTest, OutOfStackBoundary) {
  StackProbe t;
  EXPECT_FALSE(t.At(458752));
  EXPECT_TRUE(t.At(458753));
  EXPECT_FALSE(Thread::CurrentThread()->OutOfStack());

  EXPECT_EQ(Thread::GetMaxDefaultStackSize(), 524288u);
  gDebugger.AddExtraFlag("LargeMaxStackSize");
  EXPECT_EQ(Thread::GetMaxDefaultStackSize(), 8388608u);
  gDebugger.RemoveExtraFlag("LargeMaxStackSize");
}

TEST_F(ThreadTest, StartupAndShutdownAreCounted) {
  testing::FakeCoreClock clock;
  ASSERT_FALSE(Thread::IsSupportInitialized());
  Thread::InitializeSupport(nullptr);
  Thread::InitializeSupport(nullptr);
  EXPECT_TRUE(Thread::IsSupportInitialized());
  Thread* main = Thread::sMainThread.load();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main, Thread::CurrentThread());
  EXPECT_EQ(std::string(main->GetName()), "Main" + HandleText(pthread_self()));
  EXPECT_EQ(main->GetStackSize(), Thread::kMaxMainStackSize);
  EXPECT_NE(Thread::sTimerCheckThread.load(), nullptr);

  Thread::ShutdownSupport();
  EXPECT_NE(Thread::sTimerCheckThread.load(), nullptr);  // still one start-up
  Thread::ShutdownSupport();
  EXPECT_EQ(Thread::sTimerCheckThread.load(), nullptr);
  EXPECT_EQ(Thread::sMainThread.load(), nullptr);
  EXPECT_EQ(Thread::sNumInitCalls.load(), -1);
  Thread::ShutdownSupport();
  EXPECT_EQ(Thread::sNumInitCalls.load(), -1);
  EXPECT_FALSE(Thread::IsSupportInitialized());
  // Shut-down cleared every debug bit and stopped the debugger; restore the
  // defaults.
  gDebugger.ResetSStopping();
  gDebugger.AddBit(Debug::kAlwaysPrint);
  gDebugger.AddBit(Debug::kAssert);
}

TEST_F(ThreadTest, SleepCountsAsMeasuredWait) {
  testing::FakeCoreClock clock;
  std::atomic<int32_t> counter{0};
  uint64_t waited = 0;
  std::thread t([&] {
    Thread* self = Thread::CurrentThread();
    self->SetWaitCounter(&counter);
    Thread::Sleep(0);
    Thread::Sleep(20);
    waited = self->GetWaitTime();
  });
  t.join();
  EXPECT_EQ(waited, 20000u);
  EXPECT_EQ(counter.load(), 20000);
}

class PassCounter : public RepThread {
 public:
  ~PassCounter() override {
    Quit();
    Wait();
  }
  std::atomic<int> mPasses{0};
  Semaphore mGate{0};

 protected:
  void Main() override {
    if (mPasses.fetch_add(1) == 0) mGate.P();  // hold the first pass open
  }
};

TEST_F(ThreadTest, RepThreadRunsOncePerRequest) {
  PassCounter t;
  t.Run();
  WaitUntil([&] { return t.mPasses.load() == 1; });
  t.Run();
  t.Run();
  t.Run();
  t.mGate.V();
  WaitUntil([&] { return t.mPasses.load() == 4; });
  t.Quit();
  t.Wait();
  EXPECT_EQ(t.mPasses.load(), 4);

  PassCounter never;
  never.Quit();  // starts nothing
  EXPECT_EQ(never.GetThreadID(), pthread_t{});
}

struct Inherited : Thread::Storage {
  int value = 0;
  std::unique_ptr<Thread::Storage> CopyToChildThread() const override {
    auto copy = std::make_unique<Inherited>();
    copy->value = value;
    return copy;
  }
};
struct NotInherited : Thread::Storage {
  int value = 0;
};

class StorageReader : public Thread {
 public:
  int inherited = -1, notInherited = -1;

 protected:
  void Main() override {
    inherited = GetThreadStorage<Inherited>().value;
    notInherited = GetThreadStorage<NotInherited>().value;
  }
};

TEST_F(ThreadTest, StartCopiesInheritableStorage) {
  std::thread parent([] {
    Thread* self = Thread::CurrentThread();
    self->GetThreadStorage<Inherited>().value = 7;
    self->GetThreadStorage<NotInherited>().value = 9;
    StorageReader child;
    ASSERT_EQ(child.Start(false).code, 0);
    child.Wait();
    EXPECT_EQ(child.inherited, 7);
    EXPECT_EQ(child.notInherited, 0);
  });
  parent.join();
}

TEST_F(ThreadTest, FindThreadStorageNeverMakesOne) {
  std::thread worker([] {
    Thread* self = Thread::CurrentThread();
    EXPECT_EQ(self->FindThreadStorage<NotInherited>(), nullptr);
    EXPECT_EQ(self->FindThreadStorage<NotInherited>(), nullptr) << "a lookup made one";
    self->GetThreadStorage<NotInherited>().value = 4;
    NotInherited* found = self->FindThreadStorage<NotInherited>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &self->GetThreadStorage<NotInherited>());
    EXPECT_EQ(found->value, 4);
    EXPECT_EQ(self->FindThreadStorage<Inherited>(), nullptr);
  });
  worker.join();
}

TEST_F(ThreadTest, TaggedQueueSuppliesTheDefaultTaskHandler) {
  TaskHandler queueHandler, threadHandler;
  auto queue = Platform::DispatchQueue::Create("engine", Platform::DispatchQueue::Kind::kSerial);
  queue->SetSpecific(kGCDQueueSpecific_DispatchQueueKey, queue.get());
  queue->SetSpecific(kGCDQueueSpecific_TaskHandlerKey, &queueHandler);
  TaskHandler* seen = nullptr;
  TaskHandler* taskHandler = nullptr;
  queue->Sync([&] {
    Thread* self = Thread::CurrentThread();
    self->SetDefaultTaskHandler(&threadHandler);  // stored on the queue
    seen = self->GetDefaultTaskHandler();
    Task task(0, 1, 0, 10, Task::DefaultHandler());
    taskHandler = task.GetHandler();
    self->SetDefaultTaskHandler(&queueHandler);
  });
  EXPECT_EQ(seen, &threadHandler);
  EXPECT_EQ(taskHandler, &threadHandler);
  EXPECT_EQ(queue->GetSpecific(kGCDQueueSpecific_TaskHandlerKey), &queueHandler);

  // Off any queue the thread's own handler is used.
  Thread* self = Thread::CurrentThread();
  self->SetDefaultTaskHandler(&threadHandler);
  EXPECT_EQ(self->GetDefaultTaskHandler(), &threadHandler);
  threadHandler.SetTerminated(true);
  EXPECT_TRUE(self->IsTerminated());
  EXPECT_FALSE(self->CanPresentUI());
  self->SetDefaultTaskHandler(nullptr);
  EXPECT_FALSE(self->IsTerminated());
}

// A thread the OS refuses to create is reported, not silently lost.  The
// refusal is provoked in a child process that drops root and may own no
// further threads.
TEST_F(ThreadTest, RefusedStartIsReportedAsAnError) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot start threads in a child forked from a process
  // that already runs several threads.
  size_t threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++threads;
  }
  if (threads > 1) GTEST_SKIP() << "needs a single-threaded process under ThreadSanitizer";
#endif
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto* t = new ProbeThread;
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    rlimit lim{0, 0};
    if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(11);
    Error err = t->Start("Refused", false);
    if (err.code == 0) _exit(12);
    ErrorDetail detail;
    if (!detail.Retrieve(err) || detail.value != EAGAIN || err.code != 20408) _exit(13);
    t->Wait();  // never created: returns at once
    if (t->mRan) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every holder gets the one loop, sources scheduled on it run on the shared
// thread, and the thread ends with the last release and comes back with the
// next grab.
TEST_F(ThreadTest, SharedRunLoopLivesWhileHeld) {
  Platform::RunLoop* first = RunLoopThread::GrabRunLoop();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(RunLoopThread::GrabRunLoop(), first);
  EXPECT_EQ(RunLoopThread::sRefCount, 2);
  ASSERT_NE(gRunLoopThread, nullptr);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<Thread*> ranOn{nullptr};
  auto source = first->AddReadSource(fds[0], [&](int fd) {
    char c;
    if (read(fd, &c, 1) == 1) ranOn = Thread::CurrentThread();
  });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  WaitUntil([&] { return ranOn.load() != nullptr; });
  EXPECT_STREQ(ranOn.load()->GetName(), "Velmar::RunLoopThread");
  first->RemoveSource(source);

  RunLoopThread::ReleaseRunLoop();
  EXPECT_TRUE(RunLoopThread::sRunLoopRefInitialized.load()) << "one holder is left";
  RunLoopThread::ReleaseRunLoop();
  EXPECT_FALSE(RunLoopThread::sRunLoopRefInitialized.load());
  EXPECT_EQ(RunLoopThread::sRunLoopRef, nullptr);
  EXPECT_EQ(RunLoopThread::sRefCount, 0);
  EXPECT_EQ(gRunLoopThread, nullptr);
  // An extra release is harmless.
  RunLoopThread::ReleaseRunLoop();
  EXPECT_EQ(RunLoopThread::sRefCount, 0);

  Platform::RunLoop* again = RunLoopThread::GrabRunLoop();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(RunLoopThread::sRunLoopRefInitialized.load());
  RunLoopThread::ReleaseRunLoop();
  EXPECT_FALSE(RunLoopThread::sRunLoopRefInitialized.load());
  close(fds[0]);
  close(fds[1]);
}

// The run loop itself: timers in due order, a source removed by an earlier
// callback of the same pass does not run, a stop from another thread ends
// Run, and a stop before Run makes it return at once.
TEST_F(ThreadTest, RunLoopDispatchesTimersAndSources) {
  Platform::RunLoop* loop = Platform::RunLoop::Create();
  std::vector<int> order;
  loop->AddTimer(std::chrono::milliseconds(20), [&] { order.push_back(2); });
  loop->AddTimer(std::chrono::milliseconds(0), [&] { order.push_back(1); });
  auto never = loop->AddTimer(std::chrono::hours(24 * 365 * 1000), [&] { order.push_back(99); });
  (void)never;

  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  Platform::RunLoop::Handle hb = 0;
  int bRuns = 0;
  loop->AddReadSource(a[0], [&](int fd) {
    char c;
    [[maybe_unused]] ssize_t n = read(fd, &c, 1);
    loop->RemoveSource(hb);
    order.push_back(3);
    loop->Stop();
  });
  hb = loop->AddReadSource(b[0], [&](int) { ++bRuns; });
  std::thread writer([&] {
    WaitUntil([&] { return order.size() >= 2; });
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "y", 1), 1);
  });
  EXPECT_TRUE(loop->Run());
  writer.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_LE(bRuns, 1) << "a source removed during the pass ran on";
  loop->Stop();
  EXPECT_TRUE(loop->Run()) << "a stop before Run returns at once";
  EXPECT_FALSE(loop->IsRunning());
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
  loop->Release();
}

}  // namespace
}  // namespace Thread_test
}  // namespace Velmar

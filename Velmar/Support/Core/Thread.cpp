#include "Velmar/Support/Core/Thread.h"

#include "platform/RunLoop/RunLoop.h"

#include <algorithm>

#include "Velmar/Support/Core/unistring.h"

#include <cxxabi.h>
#include <errno.h>
#include <sched.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "platform/Dispatch/Dispatch.h"

namespace Velmar {

namespace {

const char sDispatchQueueKeyTag = 0;
const char sTaskHandlerKeyTag = 0;

uint64_t StackPosition() {
  return reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

// Threads waiting to be deleted.  Never destroyed, so that threads ending
// during process exit can still queue themselves.
Mutex gThreadsToDeleteMutex;
// Made on first use: a thread may end during another file's static set-up.
std::vector<Thread*>& ThreadsToDelete() {
  static auto* gThreadsToDelete = new std::vector<Thread*>;
  return *gThreadsToDelete;
}

void Dispose(const ThreadPtr& p) {
  if (!p.thread) return;
  if (p.alwaysQueue || p.thread->GetStartedBy() == nullptr) {
    MutexHolder hold(gThreadsToDeleteMutex);
    ThreadsToDelete().push_back(p.thread);
  }
  // Otherwise the starter owns the joinable thread and deletes it after
  // Wait().
}

// The thread-local slot that owns the calling OS thread's object.
struct ThreadSlot {
  ThreadPtr ptr;
  ~ThreadSlot() { Reset(ThreadPtr{}); }
  void Reset(const ThreadPtr& p) {
    ThreadPtr old = ptr;
    ptr = p;
    Dispose(old);
  }
};

thread_local ThreadSlot tl_thisThread;

void ThreadLogLine(unsigned bit, const std::string& text) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << std::boolalpha << text << '\n';
  gDebugger.Out(msg);
}

// Engine error code for an error number of thread creation.
int32_t ThreadCreateErrorCode(int err) {
  switch (err) {
    case ENOMEM: return 2;       // out of memory
    case EAGAIN: return 20408;   // resource temporarily unavailable
    default: return -1;
  }
}

}  // namespace

const void* const kGCDQueueSpecific_DispatchQueueKey = &sDispatchQueueKeyTag;
const void* const kGCDQueueSpecific_TaskHandlerKey = &sTaskHandlerKeyTag;

std::atomic<Thread*> Thread::sMainThread{nullptr};
std::atomic<Thread*> Thread::sTimerCheckThread{nullptr};
std::atomic<int32_t> Thread::sNumInitCalls{-1};
std::atomic<bool> Thread::sPerfMonitor{false};
Timer* Thread::sTimerListHead = nullptr;
Timer* Thread::sTimerListTail = nullptr;
ReentrantMutex& Thread::sTimerMutex = *new ReentrantMutex;

ThreadPtr CreateThreadPtr(Thread* thread, bool alwaysQueue) { return ThreadPtr{thread, alwaysQueue}; }

void DeleteThreadObjects() {
  std::vector<Thread*> doomed;
  {
    MutexHolder hold(gThreadsToDeleteMutex);
    doomed.swap(ThreadsToDelete());
  }
  for (Thread* t : doomed) delete t;
}

void* ThreadUnixProc(void* arg) {
  auto* thread = static_cast<Thread*>(arg);
  tl_thisThread.Reset(CreateThreadPtr(thread, false));
  // Start() holds the mutex until it has named the thread.
  thread->mStartMutex.Grab(thread);
  thread->mStartMutex.Release();
  thread->RunThread();
  return nullptr;
}

Thread::Thread() : mMsgQ(std::make_shared<MsgQ>()) {}

Thread::~Thread() = default;

Error Thread::Start(const char* name, bool detached) {
  SetName(name);
  return Start(detached);
}

Error Thread::Start(const std::string& name, bool detached) {
  SetName(name);
  return Start(detached);
}

Error Thread::Start(bool detached) {
  Thread* starter = CurrentThread();
  CopyThreadStorage(starter);
  if (!detached) mStartedBy.store(starter);
  mWaitTime = 0;
  mStartMutex.Grab();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  int rc = pthread_attr_setstacksize(&attr, mStackSize);
  if (rc == 0)
    pthread_attr_setdetachstate(&attr,
                                detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  pthread_t id{};
  if (rc == 0) rc = pthread_create(&id, &attr, ThreadUnixProc, this);
  pthread_attr_destroy(&attr);

  if (rc != 0) {
    // The OS refused: nothing runs, and the caller learns of it.
    mStartedBy.store(nullptr);
    mStartMutex.Release();
    ThreadLogLine(Debug::kAlwaysPrint, "Thread::Start could not create thread [ " +
                                     std::string(GetName()) + " ], error " + std::to_string(rc));
    Error err;
    err.Set(ErrorDetail(ThreadCreateErrorCode(rc), rc, 0));
    return err;
  }
  mThreadID = id;
  mStarted = true;
  mDetached = detached;
  AppendIDtoName();
  ThreadLogLine(Debug::kTimer, "Start thread [ " + std::string(GetName()) + " ] ");
  // After this release a detached thread may end and be deleted at any
  // time: `this` must not be touched again.
  mStartMutex.Release();
  return Error();
}

void Thread::AppendIDtoName() {
  if (mName.empty()) mName = "VelmarThread";
  char buf[32];
  snprintf(buf, sizeof buf, "_%p", reinterpret_cast<void*>(mThreadID));
  mName += buf;
}

Thread* Thread::CurrentThread() {
  if (Thread* t = tl_thisThread.ptr.thread) return t;
  auto* t = new ExternalThread(nullptr);
  // The stack this thread really has: the default size of new threads need
  // not be it (a thread made with other attributes, or a sanitizer's own
  // thread set-up), and the stack checks must stop before its real end.
  pthread_attr_t attr;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &base, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  if (size == 0 && pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    base = nullptr;
  }
  if (base != nullptr) {
    // Measured from the real top of the stack, not from where this call
    // happens to be.
    t->mStackTop = reinterpret_cast<uint64_t>(base) + size;
  }
  t->mStackSize = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  return t;
}

ExternalThread::ExternalThread(const char* name) {
  mThreadID = pthread_self();
  mName = name ? name : "ExternalThread";
  AppendIDtoName();
  mStackTop = StackPosition();
  // An object already registered for this OS thread is released by its own
  // disposal rule.
  tl_thisThread.Reset(CreateThreadPtr(this, true));
}

void Thread::RunThread() {
  mStackTop = StackPosition();
  mWaitTime = 0;
  try {
    Construct();
    Main();
  } catch (abi::__forced_unwind&) {
    throw;  // the OS thread is being cancelled or exited
  } catch (const std::exception& e) {
    ThreadLogLine(Debug::kAlwaysPrint,
            std::string("Std Exception '") + e.what() + "' caught in thread: " + GetName());
  } catch (...) {
    ThreadLogLine(Debug::kAlwaysPrint, std::string("Exception caught in thread: ") + GetName());
  }
  EndCurrentThread();
}

void Thread::EndCurrentThread() {
  ThreadLogLine(Debug::kTimer, "End thread");
  Destroy();
  // A detached thread is queued for deletion here; from now on another
  // thread may delete it.
  if (mStartedBy.load() == nullptr) tl_thisThread.Reset(ThreadPtr{});
  pthread_exit(nullptr);
}

void Thread::Wait() {
  if (!mStarted || mDetached || mJoined) return;
  MeasuredWait measure(nullptr, true);
  pthread_join(mThreadID, nullptr);
  mJoined = true;
}

void Thread::Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  MeasuredWait measure(nullptr, true);
  CoreClock::SleepMillis(milliseconds);
}

void Thread::BeginMeasuredWait() { mWaitStart = CoreClock::UptimeNanos(); }

void Thread::EndMeasuredWait() {
  const uint64_t elapsed = CoreClock::UptimeNanos() - mWaitStart;
  const uint64_t micros = elapsed / 1000;
  mWaitTime += micros;
  if (mWaitCounter) {
    if (elapsed >= 2147483647000ull)
      mWaitCounter->store(2147483647);
    else
      mWaitCounter->fetch_add(static_cast<int32_t>(micros));
  }
}

TaskHandler* Thread::GetDefaultTaskHandler() const {
  if (Platform::DispatchQueue::GetCurrentSpecific(kGCDQueueSpecific_DispatchQueueKey))
    return static_cast<TaskHandler*>(
        Platform::DispatchQueue::GetCurrentSpecific(kGCDQueueSpecific_TaskHandlerKey));
  return mDefaultTaskHandler.load();
}

void Thread::SetDefaultTaskHandler(TaskHandler* handler) {
  if (Platform::DispatchQueue::GetCurrentSpecific(kGCDQueueSpecific_DispatchQueueKey)) {
    if (Platform::DispatchQueue* queue = Platform::DispatchQueue::Current()) {
      queue->SetSpecific(kGCDQueueSpecific_TaskHandlerKey, handler);
      return;
    }
  }
  mDefaultTaskHandler.store(handler);
}

bool Thread::IsTerminated() const {
  TaskHandler* handler = GetDefaultTaskHandler();
  return handler && handler->IsTerminated();
}

bool Thread::CanPresentUI() const {
  TaskHandler* handler = GetDefaultTaskHandler();
  return handler && handler->CanPresentUI();
}

void Thread::UpdateStackTop() const {
  const uint64_t here = StackPosition();
  if (here > mStackTop) mStackTop = here;
}

bool Thread::OutOfStack() const { return OutOfStackAt(StackPosition()); }

bool Thread::OutOfStackAt(uint64_t position) const {
  if (position > mStackTop) mStackTop = position;
  const uint64_t used = mStackTop - position;
  return used > static_cast<uint64_t>(mStackSize) - kStackReserve;
}

uint64_t Thread::StackUsed() const {
  const uint64_t here = StackPosition();
  if (here > mStackTop) return mStackSize;
  return mStackTop - here;
}

uint32_t Thread::GetMaxDefaultStackSize() {
  return gDebugger.HasExtraFlag("LargeMaxStackSize") ? kLargeMaxStackSize : kDefaultStackSize;
}

void Thread::LowerThreadPrioity() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  param.sched_priority = sched_get_priority_min(policy);
  pthread_setschedparam(pthread_self(), policy, &param);
}

void Thread::CopyThreadStorage(const Thread* source) {
  if (!source || source == this) return;
  for (const auto& [type, storage] : source->mStorage) {
    if (!storage) continue;
    std::unique_ptr<Storage> copy = storage->CopyToChildThread();
    if (copy) mStorage[type] = std::move(copy);
  }
}

void Thread::InitializeSupport(const char* mainThreadName) {
  if (sNumInitCalls.fetch_add(1) != -1) return;
  unistring::SetupEncodingTable();
  auto* mainThread = new ExternalThread(mainThreadName ? mainThreadName : "Main");
  mainThread->mStackSize = kMaxMainStackSize;
  sMainThread.store(mainThread);
  auto* checker = new TimerCheckThread;
  sTimerCheckThread.store(checker);
  checker->Start(false);
  Machine::Setup();
}

void Thread::ShutdownSupport() {
  const int32_t old = sNumInitCalls.fetch_sub(1);
  if (old > 0) return;
  if (old < 0) {
    sNumInitCalls.store(-1);
    return;
  }
  gDebugger.RemoveAllBits();
  gDebugger.ShutdownDebugThread();
  if (Thread* checker = sTimerCheckThread.exchange(nullptr)) {
    checker->GetMsgQ()->PostNewMsg(TimerCheckThread::kQuitMsgCode);
    checker->Wait();
    delete checker;
  }
  {
    MutexHolder hold(sTimerMutex);
    while (Timer* t = sTimerListHead) t->Cancel(false);
  }
  tl_thisThread.Reset(ThreadPtr{});
  sMainThread.store(nullptr);
  DeleteThreadObjects();
}

void TimerCheckThread::Main() {
  bool quit = false;
  for (;;) {
    const bool pending = mMsgQ->PeekMsg();
    if (quit && !pending) return;
    if (pending) {
      if (Msg* msg = mMsgQ->GetMsg()) {
        if (msg->GetMsgCode() == kQuitMsgCode) quit = true;
        delete msg;
      }
      continue;
    }
    Sleep(500);
    CheckTimers();
    DeleteThreadObjects();
  }
}

RepThread::~RepThread() {
  if (!mQuit.load()) {
    mQuit.store(true);
    if (!mRunning.load()) Run();
  }
  Wait();
}

void RepThread::Run() {
  if (mStarted) {
    CopyThreadStorage(CurrentThread());
    mRunSemaphore.V();
  } else if (!mQuit.load()) {
    Start(false);
  }
}

void RepThread::Quit() {
  mQuit.store(true);
  if (!mRunning.load()) Run();
}

void RepThread::RunThread() {
  mStackTop = StackPosition();
  mWaitTime = 0;
  try {
    Construct();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    ThreadLogLine(Debug::kAlwaysPrint, std::string("Exception caught in thread: ") + GetName());
  }
  while (!mQuit.load()) {
    mRunning.store(true);
    try {
      Main();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // A failed pass is dropped; the thread waits for the next one.
    }
    mRunning.store(false);
    if (!mQuit.load()) mRunSemaphore.P(this);
  }
  EndCurrentThread();
}

// The shared run-loop thread.

LongWaitMutex RunLoopThread::sLock;
int32_t RunLoopThread::sRefCount = 0;
Platform::RunLoop* RunLoopThread::sRunLoopRef = nullptr;
std::atomic<bool> RunLoopThread::sRunLoopRefInitialized{false};
RunLoopThread* gRunLoopThread = nullptr;

Platform::RunLoop* RunLoopThread::GrabRunLoop() {
  MutexHolder hold(sLock);
  if (!sRunLoopRefInitialized.load()) {
    auto* thread = new RunLoopThread;
    if (thread->Start(/*detached=*/true).code != 0) {
      // Never ran: still ours to delete.
      delete thread;
      return nullptr;
    }
    gRunLoopThread = thread;
    while (!sRunLoopRefInitialized.load()) Sleep(50);
  }
  ++sRefCount;
  return sRunLoopRef;
}

void RunLoopThread::ReleaseRunLoop() {
  MutexHolder hold(sLock);
  int32_t before = sRefCount--;
  if (before > 1) return;
  if (sRunLoopRefInitialized.load()) {
    sRunLoopRef->Stop();
    bool onLoopThread = gRunLoopThread && CurrentThread() == gRunLoopThread;
    if (!onLoopThread)
      while (sRunLoopRefInitialized.load()) Sleep(50);
  }
  sRefCount = 0;
  gRunLoopThread = nullptr;
}

void RunLoopThread::Main() {
  Platform::RunLoop* loop = Platform::RunLoop::Current();
  loop->Retain();
  sRunLoopRef = loop;
  sRunLoopRefInitialized.store(true);
  // 35,600 days: the loop never runs out of sources while it is held.
  auto keepAlive = loop->AddTimer(std::chrono::duration<double>(3075840000.0), [] {});
  loop->Run();
  loop->RemoveTimer(keepAlive);
  sRunLoopRef = nullptr;
  loop->Release();
  sRunLoopRefInitialized.store(false);
}

}  // namespace Velmar

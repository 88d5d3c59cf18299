// Velmar::Thread: the engine's thread.
//
// An abstract class over POSIX threads with a name, a stack budget, a
// message queue, a default task handler, per-thread storage objects and the
// bookkeeping of how long the thread has waited.  Every engine thread is a
// subclass that implements Main(); on the new OS thread the object runs
// Construct(), Main() and Destroy(), in that order, and no exception leaves
// the thread body.
//
// Ownership: a joinable thread (started without the detached flag) belongs
// to its starter, which calls Wait() and then deletes it.  A detached thread
// and an adopted thread belong to nobody once running: when their OS thread
// ends they are queued, and DeleteThreadObjects() (run by the timer-check
// thread every half second) deletes them; nobody may use such an object
// after its OS thread has ended.
//
// Threads the engine did not start (the app's main thread, dispatch-queue
// workers) are adopted on first contact as ExternalThread objects, so
// CurrentThread() always returns an object; after the first call on an OS
// thread it is a single thread-local lookup.
//
// Thread support lives from the first InitializeSupport() to the matching
// last ShutdownSupport(); it starts the timer-check thread, which fires the
// due timers (Velmar::Timer) and deletes ended thread objects.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Semaphore.h"

namespace Platform {
class RunLoop;
}

namespace Velmar {

class MsgQ;
class TaskHandler;
class Timer;

// Dispatch-queue-specific keys: a queue that runs engine code tags itself
// with the first (value: the queue itself) and keeps its default task
// handler under the second.
extern const void* const kGCDQueueSpecific_DispatchQueueKey;
extern const void* const kGCDQueueSpecific_TaskHandlerKey;

class Thread {
 public:
  static constexpr uint32_t kDefaultStackSize = 524288;
  static constexpr uint32_t kMaxMainStackSize = 1048576;
  static constexpr uint32_t kLargeMaxStackSize = 8388608;
  static constexpr uint32_t kStackReserve = 65536;

  // Base of per-thread storage objects: at most one per type and thread.
  class Storage {
   public:
    virtual ~Storage() = default;
    // A copy for a newly started thread, or null when not inherited.
    virtual std::unique_ptr<Storage> CopyToChildThread() const { return nullptr; }
  };

  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the OS thread.  When the OS refuses to create it the thread never
  // runs and the result says why: 20408 (resources temporarily
  // unavailable), 2 (out of memory) or -1, with an ErrorDetail whose value
  // is the OS error number; the object can then be deleted or started
  // again.  REQUIRES: not started before.
  Error Start(bool detached = false);
  Error Start(const char* name, bool detached = false);
  Error Start(const std::string& name, bool detached = false);

  void SetName(const char* name) { mName = name ? name : ""; }
  void SetName(const std::string& name) { mName = name; }
  virtual const char* GetName() const { return mName.c_str(); }

  // The calling OS thread's object, adopting the OS thread when it has none.
  static Thread* CurrentThread();
  static Thread* AttachNonnativeThread() { return CurrentThread(); }

  // Joins the OS thread when it was created joinable; counts as a measured
  // wait of the caller.
  void Wait();
  // Sleeps (0: returns at once); counts as a measured wait.
  static void Sleep(uint32_t milliseconds);

  TaskHandler* GetDefaultTaskHandler() const;
  void SetDefaultTaskHandler(TaskHandler* handler);
  bool IsTerminated() const;
  bool CanPresentUI() const;

  bool OutOfStack() const;
  uint64_t StackUsed() const;
  void UpdateStackTop() const;
  uint32_t GetStackSize() const { return mStackSize; }
  void SetStackSize(uint32_t bytes) { mStackSize = bytes; }
  static uint32_t GetMaxDefaultStackSize();
  static void LowerThreadPrioity();

  // The thread's own object of type T, made with T's default constructor
  // on first use; owned by the thread and destroyed with it.
  template <typename T>
  T& GetThreadStorage() {
    auto& slot = mStorage[std::type_index(typeid(T))];
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }
  // The same object when the thread has one; null otherwise (never makes
  // one).
  template <typename T>
  T* FindThreadStorage() const {
    auto found = mStorage.find(std::type_index(typeid(T)));
    return found == mStorage.end() || !found->second ? nullptr : static_cast<T*>(found->second.get());
  }
  void CopyThreadStorage(const Thread* source);

  // Ends the calling thread: runs Destroy() and leaves the OS thread.
  // REQUIRES: called on this object's own OS thread.
  [[noreturn]] void EndCurrentThread();

  const std::shared_ptr<MsgQ>& GetMsgQ() const { return mMsgQ; }
  pthread_t GetThreadID() const { return mThreadID; }
  Thread* GetStartedBy() const { return mStartedBy.load(); }

  // Wait accounting (microseconds).
  uint64_t GetWaitTime() const { return mWaitTime; }
  void SetWaitCounter(std::atomic<int32_t>* counter) { mWaitCounter = counter; }
  void BeginMeasuredWait();
  void EndMeasuredWait();

  static void InitializeSupport(const char* mainThreadName = nullptr);
  static void ShutdownSupport();
  static bool IsSupportInitialized() { return sNumInitCalls.load() >= 0; }

  // Fires the due timers; called by the timer-check thread.
  static void CheckTimers();

  static std::atomic<Thread*> sMainThread;
  static std::atomic<Thread*> sTimerCheckThread;
  static std::atomic<int32_t> sNumInitCalls;
  static std::atomic<bool> sPerfMonitor;
  // The armed timers, in order of arming; see Velmar::Timer.
  static Timer* sTimerListHead;
  static Timer* sTimerListTail;
  static ReentrantMutex& sTimerMutex;

 protected:
  virtual void Main() = 0;
  virtual void Construct() {}
  virtual void Destroy() {}
  virtual void RunThread();

  void AppendIDtoName();
  // OutOfStack as seen from the stack position `position`.
  bool OutOfStackAt(uint64_t position) const;

  // Highest stack position seen (mutable: raised by the const stack checks).
  mutable uint64_t mStackTop = 0;
  uint32_t mStackSize = kDefaultStackSize;
  pthread_t mThreadID{};
  uint64_t mWaitStart = 0;
  uint64_t mWaitTime = 0;
  std::atomic<int32_t>* mWaitCounter = nullptr;
  Mutex mStartMutex;
  std::shared_ptr<MsgQ> mMsgQ;
  std::atomic<Thread*> mStartedBy{nullptr};
  std::atomic<TaskHandler*> mDefaultTaskHandler{nullptr};
  std::string mName;
  std::map<std::type_index, std::unique_ptr<Storage>> mStorage;
  bool mStarted = false;

 private:
  friend void* ThreadUnixProc(void*);
  bool mDetached = false;
  bool mJoined = false;
};

// Adopts the calling OS thread; Main() does nothing.
class ExternalThread : public Thread {
 public:
  explicit ExternalThread(const char* name = nullptr);

 protected:
  void Main() override {}
};

// Fires timers about every 500 ms and deletes ended thread objects; a
// message with code 100 asks it to quit once its queue is empty.
class TimerCheckThread : public Thread {
 public:
  static constexpr int kQuitMsgCode = 100;
  const char* GetName() const override { return "Velmar::TimerCheckThread"; }

 protected:
  void Main() override;
};

// Runs Main() once per Run() request, until Quit() or destruction.
// REQUIRES: a subclass calls Quit() and Wait() in its own destructor when
// its Main() uses the subclass's members.
class RepThread : public Thread {
 public:
  RepThread() = default;
  ~RepThread() override;
  const char* GetName() const override { return "Velmar::RepThread"; }

  // One more pass; starts the thread on first use.
  void Run();
  void Quit();

 protected:
  void RunThread() override;

  std::atomic<bool> mQuit{false};
  std::atomic<bool> mRunning{false};
  Semaphore mRunSemaphore{0};
};

// The shared run-loop thread: one thread whose run loop serves every holder
// (service registration and discovery schedule their sockets on it).  It
// starts with the first GrabRunLoop and ends when the last holder releases
// it; a far-off timer keeps the loop alive with no other source.  The
// thread runs detached and the timer-check thread deletes its object.
class RunLoopThread : public Thread {
 public:
  const char* GetName() const override { return "Velmar::RunLoopThread"; }

  // The shared run loop, starting its thread on first use; null when the
  // thread cannot be started.  Each successful grab needs one release.
  static Platform::RunLoop* GrabRunLoop();
  static void ReleaseRunLoop();

  static LongWaitMutex sLock;
  static int32_t sRefCount;
  static Platform::RunLoop* sRunLoopRef;
  static std::atomic<bool> sRunLoopRefInitialized;

 protected:
  void Main() override;
};
extern RunLoopThread* gRunLoopThread;

// Measures one blocking wait into a thread's wait accounting when enabled;
// null stands for the current thread.
class MeasuredWait {
 public:
  MeasuredWait(Thread* thread, bool enabled) : mThread(nullptr) {
    if (enabled) {
      mThread = thread ? thread : Thread::CurrentThread();
      mThread->BeginMeasuredWait();
    }
  }
  ~MeasuredWait() {
    if (mThread) mThread->EndMeasuredWait();
  }
  MeasuredWait(const MeasuredWait&) = delete;
  MeasuredWait& operator=(const MeasuredWait&) = delete;

 private:
  Thread* mThread;
};

// The owning value of a thread-local slot: the thread and its disposal rule.
struct ThreadPtr {
  Thread* thread = nullptr;
  bool alwaysQueue = false;
};
ThreadPtr CreateThreadPtr(Thread* thread, bool alwaysQueue);

// Deletes the thread objects queued for deletion.
void DeleteThreadObjects();

}  // namespace Velmar

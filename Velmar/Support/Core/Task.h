// Velmar::Task and Velmar::TaskHandler: progress, cancellation and time-out
// of long engine operations.
//
// An operation begins a Task with a title, calls Continue with its current
// count while it works (false: stop now) and ends it (or lets the destructor
// end it).  Every task reports to a TaskHandler, by default the one of the
// current thread or dispatch queue.  The handler decides whether operations
// may go on (the user's cancellation, the termination of a session), blocks
// cancellation while a task that must not be cancelled runs, counts network
// activity and turns progress into update notifications, at most one per
// 33 ms (updates without known progress wait 3 s).  A cancelled task carries
// error code 1 unless it already had an error.  The app derives its own
// handler to show progress and cancellation screens.
//
// Thread-safety: a task is used by one thread at a time.  A handler may be
// consulted from several threads (its flags are atomic and its update
// functions are guarded), but the tasks of one handler are begun and ended
// from one thread at a time.  Time is read from CoreClock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class File;
class TaskHandler;

// A snapshot of a task's progress, passed to update functions.
struct TaskData {
  int64_t mStart = 0;
  int64_t mCurrent = 0;
  int64_t mEnd = 0;
  int64_t mTimeRemaining = 0;

  // Tenths of a percent of `value` within start..end (-1 when end and
  // current are both 0; 1000 when end <= start).
  int16_t PercentDone(int64_t value) const;
  // Makes the snapshot read as complete.
  void ForceComplete();
};

class Task {
 public:
  enum Latency : int32_t { kLatencyOff = 0, kLatencyOn = 1 };

  // The handler argument that means "the current thread's (or dispatch
  // queue's) default handler".
  static TaskHandler* DefaultHandler() {
    return reinterpret_cast<TaskHandler*>(~static_cast<uintptr_t>(0));
  }

  // Abort mode 1: abortable; 2: abortable when the handler allows aborting
  // now; other values: not abortable.  A null handler means none.
  Task(int type, int abortMode, int64_t start, int64_t end, TaskHandler* handler);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  void Begin(const unistring* title = nullptr);
  // Reports the current value; false means stop.
  bool Continue(int64_t value);
  void End();
  void Reset(int64_t start, int64_t end, int64_t current, const unistring* title = nullptr);
  void SetNetworkingActive(bool active);

  // The tracked file's size when a file is set (0 when unreadable), else
  // the value reached.
  int64_t GetCurrentValue() const;
  int16_t PercentDone() const;
  uint32_t TimeRemainingMilliseconds() const;
  uint32_t TimeRemaining() const { return TimeRemainingMilliseconds() / 1000; }
  uint32_t GetElapsedTime(const Tick& stamp) const;
  uint32_t GetElapsedTime(const unsigned int& stampMilliseconds) const;
  void ResetElapsedTime() { mStartTick.store(Tick::NowMilliseconds()); }

  // The deadline (uptime nanoseconds) that data waits respect while the
  // latency mode is on, and its refresh to now plus one second.
  static uint64_t GetTimeout();
  static void UpdateTimeout();
  static std::atomic<uint64_t> sTimePoint;
  static std::atomic<int32_t> sLatency;

  // Tracks the size of an open file (not owned) as the current value.
  void SetFile(File* file) { mFile = file; }

  const Error& GetError() const { return mError; }
  Error& GetError() { return mError; }
  int32_t GetType() const { return mType; }
  TaskHandler* GetHandler() const { return mHandler; }
  int64_t GetStart() const { return mStart; }
  int64_t GetEnd() const { return mEnd; }
  int64_t GetTimeRemainingEstimate() const { return mTimeRemaining; }
  bool IsAbortable() const { return mAbortable; }
  void SetAbortable(bool abortable) { mAbortable = abortable; }
  bool IsAbortModeSet() const { return mAbortModeSet; }
  bool IsAborted() const { return mAborted; }
  bool IsStarted() const { return mStarted; }
  bool IsNetworkingActive() const { return mNetworkingActive; }

 private:
  friend class TaskHandler;

  int64_t mStart;
  int64_t mCurrent;
  int64_t mEnd;
  int64_t mTimeRemaining = 0;
  TaskHandler* mHandler;
  File* mFile = nullptr;
  Error mError;
  int32_t mType;
  std::atomic<uint32_t> mStartTick{0};
  bool mAbortable = false;
  bool mAbortModeSet = false;
  bool mAborted = false;
  bool mStarted = false;
  bool mNetworkingActive = false;
};

class TaskHandler {
 public:
  // Which deferred functions may run at a processing point.
  enum FunctionType : uint32_t { kAsyncFunction = 1, kSyncFunction = 2 };
  using Predicate = std::function<bool(FunctionType)>;
  using ExecuteList = std::vector<std::pair<Predicate, std::function<void()>>>;
  using ExecuteFunction = std::function<void(ExecuteList)>;
  using UpdateFunction = std::function<void(TaskData)>;

  static constexpr int64_t kUpdateInterval = 33;          // milliseconds
  static constexpr int64_t kUnknownProgressDelay = 3000;  // milliseconds

  // `execute` receives the update work (may be empty: no updates);
  // `updatesEnabled` says whether update functions may be registered.
  explicit TaskHandler(ExecuteFunction execute = {}, bool updatesEnabled = true);
  virtual ~TaskHandler() = default;
  TaskHandler(const TaskHandler&) = delete;
  TaskHandler& operator=(const TaskHandler&) = delete;

  virtual void SetAborted(bool aborted) { mAborted.store(aborted); }
  virtual bool CanPresentUI() const { return false; }
  virtual void Begin(Task&, const unistring*) {}
  virtual void Reset(Task&, const unistring*) {}
  virtual void End(Task& task);
  virtual bool Continue(Task& task);
  virtual void OnStartNetworkingActivity() {}
  virtual void OnEndNetworkingActivity() {}

  void BeginTask(Task& task, const unistring* title);
  void EndTask(Task& task);
  bool ContinueTask(Task& task);

  // Registers `fn` under `key` when updates are enabled and the key is new;
  // returns whether updates are enabled.
  bool AddUpdateFunction(void* key, UpdateFunction&& fn);
  void RemoveUpdateFunction(void* key);
  size_t GetUpdateFunctionCount() const;

  void SetTerminated(bool terminated) { mTerminated.store(terminated); }
  bool IsTerminated() const { return mTerminated.load(); }
  bool IsAborted() const { return mAborted.load(); }
  bool AllowsAbort() const { return mAllowAbort.load(); }
  int32_t GetActiveTasks() const { return mActiveTasks; }
  int32_t GetNetworkingCount() const { return mNetworkingCount.load(); }
  void AdjustNetworkingActivity(bool up);

  // Type 1 or 2, with `only` false (also DefaultShouldExecute) or true;
  // other combinations give DefaultShouldExecute itself.
  static Predicate GetExecuteFunction(FunctionType type, bool only);
  // Process-wide and replaceable at start-up; the default allows all.
  static Predicate DefaultShouldExecute;

 protected:
  // Builds a progress update from the task and sends it (final: as
  // complete, always sent).
  void AddNotification(Task& task, bool final);

  std::atomic<bool> mAllowAbort{true};
  int32_t mActiveTasks = 0;
  int64_t mLastUpdate;
  std::atomic<bool> mTerminated{false};
  std::atomic<bool> mAborted{false};
  Task* mBlockingTask = nullptr;
  std::atomic<int32_t> mNetworkingCount{0};
  int64_t mNextUpdate = 0;
  std::map<void*, UpdateFunction> mUpdateFunctions;
  mutable Mutex mUpdateMutex;
  ExecuteFunction mExecuteFunction;
  bool mUpdatesEnabled;
};

}  // namespace Velmar

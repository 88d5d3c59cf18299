// Velmar::ParallelMultiTaskHandler: a pool of worker threads fed from one
// queue of tasks.
//
// The owner constructs a pool with a number of workers, posts tasks
// (before or after Run), starts the workers once with Run, and ends the
// pool either with WaitForFinish (every posted task is performed, then the
// workers leave) or with Stop (tasks not yet taken are dropped).  Tasks are
// performed in posting order of taking, several at once.
//
// The first failing task (a Perform result with a non-zero code) is
// recorded: GetError gives the last failure, GetErrorTaskID its task's id,
// and the optional error map receives the task under its id as 36-character
// text.  With stop-on-error the first failure stops the pool: workers leave,
// later posts are refused and queued tasks are not started.
//
// GetFinishedTaskWithThreshold lets the owner wait for progress: it returns
// once `threshold` more tasks have finished than the count last seen, or
// once the pool is idle (queue empty and no task taken but unfinished), or
// once the pool stops.  A task counts as busy from the moment a worker takes
// it off the queue, so an idle answer never races ahead of a taken task.
//
// Thread-safety: every public operation may be called from any thread.
// Tasks are held through shared pointers; a task object may be performed
// only once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/UUniqueID.h"

namespace Velmar {

class ParallelMultiTaskHandler {
 public:
  class Task {
   public:
    // Gives the task a new unique id.
    Task();
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Does the work; called once, on a worker thread.
    virtual Error Perform() = 0;

    // mError = Perform(); marks the task done; returns a copy of mError.
    Error operator()();

    bool IsDone() const { return mDone.load(); }
    const Error& GetError() const { return mError; }
    const UUniqueID& GetID() const { return mID; }

    std::atomic<bool> mDone{false};
    Error mError;
    UUniqueID mID;
  };

  using TaskPtr = std::shared_ptr<Task>;
  using TaskQueue = std::deque<TaskPtr>;
  using ErrorMap = std::map<unistring, TaskPtr>;

  static constexpr uint32_t sFinishedTasksThreshold = 20;

  // `errors` (may be null, not owned) receives failed tasks by id; it must
  // outlive the pool and is written only under the pool's error lock.
  ParallelMultiTaskHandler(int numThreads, ErrorMap* errors, bool stopOnError,
                           bool finishWhenEmpty);
  // Stops the pool and waits for its workers.
  ~ParallelMultiTaskHandler();
  ParallelMultiTaskHandler(const ParallelMultiTaskHandler&) = delete;
  ParallelMultiTaskHandler& operator=(const ParallelMultiTaskHandler&) = delete;

  // Starts the workers; error 20901 when they were already started.
  Error Run();
  // Appends the task(s) and wakes one idle worker; false (nothing appended)
  // once the pool is stopping.
  bool PostTask(TaskPtr task);
  bool PostTask(const TaskQueue& tasks);
  // Waits until `threshold` (0: sFinishedTasksThreshold) more tasks have
  // finished than `lastSeen`, the pool is idle, or it stops; returns the
  // finished count.
  uint32_t GetFinishedTaskWithThreshold(const uint32_t& lastSeen, uint32_t threshold);
  // Lets the workers drain the queue, then joins them.
  void WaitForFinish();
  // Stops the pool, drops the queued tasks and, when `wait`, joins the
  // workers (a worker performing a task leaves after it).
  void Stop(bool wait);

  Error GetError() const;
  UUniqueID GetErrorTaskID() const;
  uint32_t GetFinishedCount() const { return mFinishedCount.load(); }
  uint32_t GetBusyCount() const { return mBusyCount.load(); }
  bool IsStopping() const { return mStop.load(); }
  size_t GetQueuedCount() const;

 private:
  void RunTask();
  TaskPtr GetTask();
  void SetError(const Error& error, const TaskPtr& task);
  void IncreamentFinishedTask();
  void JoinAll();

  uint32_t mNumThreads;
  mutable std::mutex mQueueMutex;
  std::condition_variable mQueueCond;
  std::mutex mFinishedMutex;
  std::condition_variable mFinishedCond;
  TaskQueue mQueue;
  mutable Mutex mErrorMutex;
  Error mError;
  UUniqueID mErrorTaskID;
  std::atomic<bool> mStop{false};
  Mutex mRunMutex;
  std::atomic<bool> mRunning{false};
  std::mutex mThreadsMutex;  // guards mThreads against two joiners
  std::vector<std::thread> mThreads;
  bool mStopOnError;
  std::atomic<bool> mFinishWhenEmpty;
  ErrorMap* mErrors;
  std::atomic<uint32_t> mFinishedCount{0};
  std::atomic<uint32_t> mBusyCount{0};
};

}  // namespace Velmar

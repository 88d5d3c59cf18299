// Worker pool.  Lock order: mFinishedMutex before mQueueMutex (the progress
// wait reads the queue while holding the finished lock); mErrorMutex is a
// leaf.  Every change of mStop or mFinishWhenEmpty that a queue waiter must
// see is made under mQueueMutex, so a worker between its check and its wait
// cannot miss the wake-up.
#include "Velmar/Support/Core/ParallelMultiTaskHandler.h"

namespace Velmar {

ParallelMultiTaskHandler::Task::Task() { mID.Generate(); }

ParallelMultiTaskHandler::Task::~Task() = default;

Error ParallelMultiTaskHandler::Task::operator()() {
  mError = Perform();
  mDone.store(true);
  return mError;
}

ParallelMultiTaskHandler::ParallelMultiTaskHandler(int numThreads, ErrorMap* errors,
                                                   bool stopOnError, bool finishWhenEmpty)
    : mNumThreads(numThreads > 0 ? static_cast<uint32_t>(numThreads) : 0),
      mStopOnError(stopOnError),
      mFinishWhenEmpty(finishWhenEmpty),
      mErrors(errors) {}

ParallelMultiTaskHandler::~ParallelMultiTaskHandler() { Stop(true); }

Error ParallelMultiTaskHandler::Run() {
  MutexHolder<Mutex> hold(mRunMutex);
  if (mRunning.load()) return Error(20901);
  std::lock_guard<std::mutex> threads(mThreadsMutex);
  for (uint32_t i = 0; i < mNumThreads; ++i) mThreads.emplace_back([this] { RunTask(); });
  mRunning.store(true);
  return Error(0);
}

bool ParallelMultiTaskHandler::PostTask(TaskPtr task) {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    if (mStop.load()) return false;
    mQueue.push_back(std::move(task));
  }
  mQueueCond.notify_one();
  return true;
}

bool ParallelMultiTaskHandler::PostTask(const TaskQueue& tasks) {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    if (mStop.load()) return false;
    mQueue.insert(mQueue.end(), tasks.begin(), tasks.end());
  }
  mQueueCond.notify_one();
  return true;
}

ParallelMultiTaskHandler::TaskPtr ParallelMultiTaskHandler::GetTask() {
  std::unique_lock<std::mutex> lock(mQueueMutex);
  if (mStop.load()) return nullptr;
  if (!mQueue.empty()) {
    TaskPtr task = std::move(mQueue.front());
    mQueue.pop_front();
    // Busy from the moment it leaves the queue: a progress waiter that sees
    // an empty queue must also see this task as unfinished.
    mBusyCount.fetch_add(1);
    return task;
  }
  if (mFinishWhenEmpty.load()) {
    mStop.store(true);
    lock.unlock();
    // Others waiting for progress learn that the pool is done.
    std::lock_guard<std::mutex> fin(mFinishedMutex);
    mFinishedCond.notify_all();
    return nullptr;
  }
  mQueueCond.wait(lock);
  return nullptr;
}

void ParallelMultiTaskHandler::RunTask() {
  while (!mStop.load()) {
    TaskPtr task = GetTask();
    if (!task) continue;
    Error err;
    try {
      err = (*task)();
    } catch (...) {
      // No exception leaves a worker; an escaping one counts as a failure.
      err = Error(-1);
      task->mError = err;
      task->mDone.store(true);
    }
    if (err.code != 0) SetError(err, task);
    IncreamentFinishedTask();
  }
}

void ParallelMultiTaskHandler::SetError(const Error& error, const TaskPtr& task) {
  if (mStopOnError) {
    {
      std::lock_guard<std::mutex> lock(mQueueMutex);
      mStop.store(true);
    }
    mQueueCond.notify_all();
  }
  MutexHolder<Mutex> hold(mErrorMutex);
  mError = error;
  mErrorTaskID = task->mID;
  if (mErrors) {
    unistring id;
    task->mID.ConvertToHex(id, true);
    (*mErrors)[id] = task;
  }
}

void ParallelMultiTaskHandler::IncreamentFinishedTask() {
  std::lock_guard<std::mutex> lock(mFinishedMutex);
  // Idle and finished change together, so a waiter never sees the pool idle
  // with the last finish not yet counted.
  mBusyCount.fetch_sub(1);
  mFinishedCount.fetch_add(1);
  mFinishedCond.notify_all();
}

uint32_t ParallelMultiTaskHandler::GetFinishedTaskWithThreshold(const uint32_t& lastSeen,
                                                                uint32_t threshold) {
  if (threshold == 0) threshold = sFinishedTasksThreshold;
  std::unique_lock<std::mutex> lock(mFinishedMutex);
  for (;;) {
    if (static_cast<uint32_t>(mFinishedCount.load() - lastSeen) >= threshold) break;
    if (mStop.load()) break;
    {
      std::lock_guard<std::mutex> queue(mQueueMutex);
      if (mBusyCount.load() == 0 && mQueue.empty()) break;
    }
    mFinishedCond.wait(lock);
  }
  return mFinishedCount.load();
}

void ParallelMultiTaskHandler::WaitForFinish() {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mFinishWhenEmpty.store(true);
  }
  mQueueCond.notify_all();
  JoinAll();
}

void ParallelMultiTaskHandler::Stop(bool wait) {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mStop.store(true);
    mQueue.clear();
  }
  // Every worker waiting for a task leaves now; one performing a task
  // leaves after it.
  mQueueCond.notify_all();
  {
    std::lock_guard<std::mutex> fin(mFinishedMutex);
    mFinishedCond.notify_all();
  }
  if (wait) JoinAll();
}

void ParallelMultiTaskHandler::JoinAll() {
  std::lock_guard<std::mutex> threads(mThreadsMutex);
  const auto self = std::this_thread::get_id();
  for (auto& t : mThreads) {
    if (!t.joinable()) continue;
    if (t.get_id() == self) {
      // Called from one of our own tasks: that worker cannot wait for
      // itself; it leaves on its own once its task returns.
      t.detach();
      continue;
    }
    t.join();
  }
}

Error ParallelMultiTaskHandler::GetError() const {
  MutexHolder<Mutex> hold(mErrorMutex);
  return mError;
}

UUniqueID ParallelMultiTaskHandler::GetErrorTaskID() const {
  MutexHolder<Mutex> hold(mErrorMutex);
  return mErrorTaskID;
}

size_t ParallelMultiTaskHandler::GetQueuedCount() const {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  return mQueue.size();
}

}  // namespace Velmar

#include "Velmar/Support/Core/Task.h"

#include <limits>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/File.h"

namespace Velmar {

namespace {

int64_t NowNanos() { return static_cast<int64_t>(CoreClock::UptimeNanos()); }
constexpr int64_t kNanosPerMilli = 1000000;

// (value - start) * 1000 / (end - start), truncated toward zero, without
// overflow, as a 16-bit value.
int16_t Permille(int64_t value, int64_t start, int64_t end) {
  const __int128 num = (static_cast<__int128>(value) - start) * 1000;
  const __int128 den = static_cast<__int128>(end) - start;
  return static_cast<int16_t>(static_cast<int64_t>(num / den));
}

}  // namespace

std::atomic<uint64_t> Task::sTimePoint{CoreClock::UptimeNanos()};
std::atomic<int32_t> Task::sLatency{kLatencyOn};

int16_t TaskData::PercentDone(int64_t value) const {
  if (mEnd == 0 && mCurrent == 0) return -1;
  if (mEnd <= mStart) return 1000;
  return Permille(value, mStart, mEnd);
}

void TaskData::ForceComplete() {
  if (mEnd == 0 && mCurrent == 0) {
    mEnd = -1;
    mStart = 0;
  } else if (mEnd <= mStart) {
    mCurrent = mEnd;
  } else if (PercentDone(mCurrent) == -1) {
    mEnd = -1;
    mStart = 0;
  } else {
    mCurrent = mEnd;
  }
}

Task::Task(int type, int abortMode, int64_t start, int64_t end, TaskHandler* handler)
    : mStart(start), mCurrent(start), mEnd(end), mHandler(handler), mType(type) {
  if (mHandler == DefaultHandler()) mHandler = Thread::CurrentThread()->GetDefaultTaskHandler();
  mAbortModeSet = abortMode != 0;
  mAbortable = abortMode == 1 || (abortMode == 2 && mHandler && mHandler->AllowsAbort());
}

Task::~Task() {
  if (mNetworkingActive) {
    mNetworkingActive = false;
    if (mHandler) mHandler->AdjustNetworkingActivity(false);
  }
  End();
}

void Task::Begin(const unistring* title) {
  if (mStarted) return;
  mStarted = true;
  mStartTick.store(Tick::NowMilliseconds());
  if (mHandler) mHandler->BeginTask(*this, title);
}

bool Task::Continue(int64_t value) {
  if (!mStarted) return true;
  mCurrent = value < 0 ? 0 : value;
  mTimeRemaining = TimeRemainingMilliseconds();
  if (!mHandler) return true;
  const bool go = mHandler->ContinueTask(*this);
  const bool stop = mHandler->IsTerminated() ? !go : (!go && mAbortable);
  if (stop) {
    mAborted = true;
    return false;
  }
  return true;
}

void Task::End() {
  if (!mStarted) return;
  mStarted = false;
  if (mHandler) mHandler->EndTask(*this);
}

void Task::Reset(int64_t start, int64_t end, int64_t current, const unistring* title) {
  mStart = start;
  mEnd = end;
  mCurrent = current;
  mTimeRemaining = std::numeric_limits<int64_t>::max();
  if (mHandler) mHandler->Reset(*this, title);
}

void Task::SetNetworkingActive(bool active) {
  if (active == mNetworkingActive) return;
  mNetworkingActive = active;
  if (mHandler) mHandler->AdjustNetworkingActivity(active);
}

int64_t Task::GetCurrentValue() const {
  if (mFile) {
    int64_t size = 0;
    if (mFile->PlatformGetEOF(&size).code != 0) size = 0;  // error ignored
    return size;
  }
  return mCurrent;
}

int16_t Task::PercentDone() const {
  if (mEnd == 0 && mCurrent == 0) return -1;
  if (mEnd <= mStart) return 1000;
  return Permille(GetCurrentValue(), mStart, mEnd);
}

uint32_t Task::TimeRemainingMilliseconds() const {
  if (mEnd <= mStart) return 0;
  const int64_t elapsed = Tick::NowMilliseconds() - mStartTick.load();  // modulo 2^32
  const uint32_t elapsed32 = static_cast<uint32_t>(elapsed);
  uint16_t p = static_cast<uint16_t>(PercentDone());
  if (p == 0) p = 1;
  const int64_t remaining =
      static_cast<int64_t>(elapsed32) * 1000 / p - static_cast<int64_t>(elapsed32);
  // Past the end (or an unknown percentage) leaves nothing to wait for.
  return remaining < 0 ? 0 : static_cast<uint32_t>(remaining);
}

uint32_t Task::GetElapsedTime(const Tick& stamp) const {
  return GetElapsedTime(stamp.GetMilliseconds());
}

uint32_t Task::GetElapsedTime(const unsigned int& stampMilliseconds) const {
  if (!mStarted) return 0;
  return stampMilliseconds - mStartTick.load();
}

uint64_t Task::GetTimeout() { return sTimePoint.load(); }

void Task::UpdateTimeout() { sTimePoint.store(CoreClock::UptimeNanos() + 1000000000ull); }

TaskHandler::Predicate TaskHandler::DefaultShouldExecute = [](FunctionType) { return true; };

TaskHandler::TaskHandler(ExecuteFunction execute, bool updatesEnabled)
    : mLastUpdate(NowNanos()),
      mExecuteFunction(std::move(execute)),
      mUpdatesEnabled(updatesEnabled) {}

void TaskHandler::BeginTask(Task& task, const unistring* title) {
  Begin(task, title);
  if (mAllowAbort.load() && !task.mAbortable) {
    mBlockingTask = &task;
    mAllowAbort.store(false);
  }
  ++mActiveTasks;
}

void TaskHandler::EndTask(Task& task) {
  --mActiveTasks;
  End(task);
  if (&task == mBlockingTask) {
    mBlockingTask = nullptr;
    mAllowAbort.store(true);
  }
  if (mActiveTasks == 0) {
    SetAborted(false);
    mLastUpdate = NowNanos();
  }
}

bool TaskHandler::ContinueTask(Task& task) {
  if (!Continue(task)) {
    SetAborted(true);
    if (task.mError.code == 0) task.mError = 1;
  }
  if (mTerminated.load()) return false;
  if (mAborted.load()) return !mAllowAbort.load();
  return true;
}

bool TaskHandler::Continue(Task& task) {
  if (mExecuteFunction && GetUpdateFunctionCount() > 0) {
    const int64_t now = NowNanos();
    if (now >= mNextUpdate) {
      mNextUpdate = now + kUpdateInterval * kNanosPerMilli;
      AddNotification(task, false);
    }
  }
  if (mTerminated.load()) return false;
  if (mAllowAbort.load()) return !mAborted.load();
  return true;
}

void TaskHandler::End(Task& task) {
  if (mExecuteFunction && GetUpdateFunctionCount() > 0) AddNotification(task, mActiveTasks == 0);
}

bool TaskHandler::AddUpdateFunction(void* key, UpdateFunction&& fn) {
  if (!mUpdatesEnabled) return false;
  MutexHolder hold(mUpdateMutex);
  mUpdateFunctions.emplace(key, std::move(fn));  // an existing key keeps its function
  return true;
}

void TaskHandler::RemoveUpdateFunction(void* key) {
  if (!mUpdatesEnabled) return;
  MutexHolder hold(mUpdateMutex);
  mUpdateFunctions.erase(key);
}

size_t TaskHandler::GetUpdateFunctionCount() const {
  MutexHolder hold(mUpdateMutex);
  return mUpdateFunctions.size();
}

void TaskHandler::AdjustNetworkingActivity(bool up) {
  if (up) {
    if (mNetworkingCount.fetch_add(1) == 0) OnStartNetworkingActivity();
  } else {
    if (mNetworkingCount.fetch_sub(1) == 1) OnEndNetworkingActivity();
  }
}

void TaskHandler::AddNotification(Task& task, bool final) {
  if (!mExecuteFunction) return;
  TaskData data;
  data.mStart = task.mStart;
  data.mCurrent = task.mCurrent;
  data.mEnd = task.mEnd;
  data.mTimeRemaining = task.mTimeRemaining;
  const int64_t now = NowNanos();
  if (final) {
    if ((data.mEnd == 0 && data.mCurrent == 0) || data.PercentDone(data.mCurrent) == -1) {
      data.mStart = 0;
      data.mEnd = -1;
    } else {
      data.mCurrent = data.mEnd;
    }
  } else {
    const bool known = (data.mEnd != 0 || data.mCurrent != 0) &&
                       (data.mEnd <= data.mStart || data.PercentDone(data.mCurrent) >= 0);
    if (known) {
      mLastUpdate = now;
    } else if (now - mLastUpdate < kUnknownProgressDelay * kNanosPerMilli) {
      return;
    }
  }
  std::map<void*, UpdateFunction> functions;
  {
    MutexHolder hold(mUpdateMutex);
    functions = mUpdateFunctions;
  }
  ExecuteList list;
  const Predicate predicate = GetExecuteFunction(kAsyncFunction, false);
  for (auto& entry : functions) {
    UpdateFunction fn = entry.second;
    list.emplace_back(predicate, [fn, data]() { fn(data); });
  }
  mExecuteFunction(std::move(list));
}

TaskHandler::Predicate TaskHandler::GetExecuteFunction(FunctionType type, bool only) {
  static const Predicate kDefaultAndAsync = [](FunctionType bits) {
    return (bits & kAsyncFunction) != 0 && DefaultShouldExecute(bits);
  };
  static const Predicate kAsync = [](FunctionType bits) { return (bits & kAsyncFunction) != 0; };
  static const Predicate kDefaultAndSync = [](FunctionType bits) {
    return (bits & kSyncFunction) != 0 && DefaultShouldExecute(bits);
  };
  static const Predicate kSync = [](FunctionType bits) { return (bits & kSyncFunction) != 0; };
  if (type == kAsyncFunction) return only ? kAsync : kDefaultAndAsync;
  if (type == kSyncFunction) return only ? kSync : kDefaultAndSync;
  return DefaultShouldExecute;
}

}  // namespace Velmar

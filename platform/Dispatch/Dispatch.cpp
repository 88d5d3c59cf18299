// Dispatch queues over one shared pool of worker threads.
//
// The pool runs "work items".  A concurrent queue submits one work item per
// block.  A serial queue keeps its blocks in a FIFO and has at most one work
// item in the pool at a time (mDraining), which runs the FIFO's blocks one
// after another, so blocks of a serial queue never overlap and keep their
// order.  The main queue is never given to the pool; DrainMainQueue runs it.
#include "platform/Dispatch/Dispatch.h"

#include <atomic>
#include <deque>
#include <vector>

namespace Platform {

namespace {

thread_local DispatchQueue* tCurrentQueue = nullptr;

class WorkerPool {
 public:
  WorkerPool() {
    unsigned n = std::thread::hardware_concurrency();
    if (n < 4) n = 4;
    if (n > 64) n = 64;
    mWorkers.reserve(n);
    for (unsigned i = 0; i < n; ++i) mWorkers.emplace_back([this] { Loop(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> hold(mMutex);
      mQuit = true;
    }
    mWake.notify_all();
    for (auto& t : mWorkers) t.join();
  }
  void Submit(std::function<void()> item) {
    {
      std::lock_guard<std::mutex> hold(mMutex);
      mItems.push_back(std::move(item));
    }
    mWake.notify_one();
  }
  static WorkerPool& Instance() {
    static WorkerPool sPool;
    return sPool;
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> item;
      {
        std::unique_lock<std::mutex> hold(mMutex);
        mWake.wait(hold, [this] { return mQuit || !mItems.empty(); });
        if (mItems.empty()) return;  // quitting, nothing left
        item = std::move(mItems.front());
        mItems.pop_front();
      }
      try {
        item();
      } catch (...) {
        // A block must not take a worker down with it.
      }
    }
  }
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mItems;
  bool mQuit = false;
  std::vector<std::thread> mWorkers;
};

struct CurrentQueueScope {
  explicit CurrentQueueScope(DispatchQueue* q) : mSaved(tCurrentQueue) { tCurrentQueue = q; }
  ~CurrentQueueScope() { tCurrentQueue = mSaved; }
  DispatchQueue* mSaved;
};

}  // namespace

struct DispatchQueue::State {
  mutable std::mutex mutex;
  std::deque<DispatchBlock> blocks;
  bool draining = false;
  std::map<const void*, void*> specific;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind)
    : mLabel(std::move(label)), mKind(kind), mState(std::make_unique<State>()) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::Create(std::string label, Kind kind) {
  if (kind == Kind::kMain) kind = Kind::kSerial;  // there is only one main queue
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind));
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::Main() {
  static const std::shared_ptr<DispatchQueue> sMain(
      new DispatchQueue("main", Kind::kMain));
  return sMain;
}

DispatchQueue* DispatchQueue::Current() { return tCurrentQueue; }

void DispatchQueue::Async(DispatchBlock block) {
  if (!block) return;
  if (mKind == Kind::kConcurrent) {
    auto self = shared_from_this();
    WorkerPool::Instance().Submit([self, b = std::move(block)] {
      CurrentQueueScope scope(self.get());
      b();
    });
    return;
  }
  bool schedule = false;
  {
    std::lock_guard<std::mutex> hold(mState->mutex);
    mState->blocks.push_back(std::move(block));
    if (mKind == Kind::kSerial && !mState->draining) {
      mState->draining = true;
      schedule = true;
    }
  }
  if (schedule) ScheduleDrain();
}

void DispatchQueue::ScheduleDrain() {
  auto self = shared_from_this();
  WorkerPool::Instance().Submit([self] { self->DrainSerial(); });
}

bool DispatchQueue::RunOne() {
  DispatchBlock block;
  {
    std::lock_guard<std::mutex> hold(mState->mutex);
    if (mState->blocks.empty()) return false;
    block = std::move(mState->blocks.front());
    mState->blocks.pop_front();
  }
  CurrentQueueScope scope(this);
  try {
    block();
  } catch (...) {
  }
  return true;
}

void DispatchQueue::DrainSerial() {
  // Run a bounded batch, then give the worker back so that one busy serial
  // queue cannot starve the others.
  for (int i = 0; i < 64; ++i) {
    {
      std::lock_guard<std::mutex> hold(mState->mutex);
      if (mState->blocks.empty()) {
        mState->draining = false;
        return;
      }
    }
    RunOne();
  }
  ScheduleDrain();
}

void DispatchQueue::Sync(DispatchBlock block) {
  if (!block) return;
  if (mKind == Kind::kMain && tCurrentQueue == this) {
    block();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  Async([&] {
    block();
    std::lock_guard<std::mutex> hold(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> hold(m);
  cv.wait(hold, [&] { return done; });
}

void DispatchQueue::SetSpecific(const void* key, void* value) {
  std::lock_guard<std::mutex> hold(mState->mutex);
  if (value)
    mState->specific[key] = value;
  else
    mState->specific.erase(key);
}

void* DispatchQueue::GetSpecific(const void* key) const {
  std::lock_guard<std::mutex> hold(mState->mutex);
  auto it = mState->specific.find(key);
  return it == mState->specific.end() ? nullptr : it->second;
}

void* DispatchQueue::GetCurrentSpecific(const void* key) {
  return tCurrentQueue ? tCurrentQueue->GetSpecific(key) : nullptr;
}

size_t DispatchQueue::PendingCount() const {
  std::lock_guard<std::mutex> hold(mState->mutex);
  return mState->blocks.size();
}

size_t DrainMainQueue(size_t limit) {
  DispatchQueue& main = *DispatchQueue::Main();
  size_t ran = 0;
  while ((limit == 0 || ran < limit) && main.RunOne()) ++ran;
  return ran;
}

// ---------------------------------------------------------------------------

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable empty;
  size_t count = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> notify;
};

DispatchGroup::DispatchGroup() : mState(std::make_shared<State>()) {}
DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::Enter() {
  std::lock_guard<std::mutex> hold(mState->mutex);
  ++mState->count;
}

namespace {
void LeaveGroup(DispatchGroup::State& st);
}

void DispatchGroup::Leave() { LeaveGroup(*mState); }

void DispatchGroup::Async(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block) {
  Enter();
  // The block holds the group's state, not the group: the group object may
  // be gone before its blocks end.
  queue->Async([state = mState, b = std::move(block)] {
    struct Leaver {
      State& st;
      ~Leaver() { LeaveGroup(st); }
    } leaver{*state};
    b();
  });
}

namespace {
void LeaveGroup(DispatchGroup::State& st) {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> notify;
  {
    std::lock_guard<std::mutex> hold(st.mutex);
    if (st.count == 0) return;  // unbalanced Leave: ignore
    if (--st.count != 0) return;
    notify.swap(st.notify);
    st.empty.notify_all();
  }
  for (auto& [q, b] : notify) q->Async(std::move(b));
}
}  // namespace

void DispatchGroup::Wait() {
  std::unique_lock<std::mutex> hold(mState->mutex);
  mState->empty.wait(hold, [&] { return mState->count == 0; });
}

bool DispatchGroup::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> hold(mState->mutex);
  return mState->empty.wait_for(hold, timeout, [&] { return mState->count == 0; });
}

void DispatchGroup::Notify(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block) {
  {
    std::lock_guard<std::mutex> hold(mState->mutex);
    if (mState->count != 0) {
      mState->notify.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->Async(std::move(block));
}

// ---------------------------------------------------------------------------

uint64_t SteadyClock::NowNanos() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

SteadyClock& SteadyClock::Instance() {
  static SteadyClock sClock;
  return sClock;
}

uint64_t ManualClock::NowNanos() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mNow;
}

void ManualClock::Advance(uint64_t nanos) {
  std::lock_guard<std::mutex> hold(mMutex);
  mNow += nanos;
}

void ManualClock::Set(uint64_t nanos) {
  std::lock_guard<std::mutex> hold(mMutex);
  mNow = nanos;
}

TimerScheduler::TimerScheduler(Clock& clock) : mClock(clock) {
  mThread = new std::thread([this] { Run(); });
}

TimerScheduler::~TimerScheduler() {
  {
    std::lock_guard<std::mutex> hold(mMutex);
    mQuit = true;
  }
  mWake.notify_all();
  mThread->join();
  delete mThread;
}

TimerScheduler& TimerScheduler::Default() {
  static TimerScheduler sDefault(SteadyClock::Instance());
  return sDefault;
}

TimerScheduler::TimerId TimerScheduler::After(uint64_t delayNanos,
                                              std::shared_ptr<DispatchQueue> queue,
                                              DispatchBlock block) {
  TimerId id;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    id = mNextId++;
    uint64_t deadline = mClock.NowNanos() + delayNanos;
    mByDeadline.emplace(deadline, id);
    mEntries.emplace(id, std::make_pair(deadline, Entry{std::move(queue), std::move(block)}));
  }
  mWake.notify_all();
  return id;
}

bool TimerScheduler::Cancel(TimerId id) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mEntries.find(id);
  if (it == mEntries.end()) return false;
  auto range = mByDeadline.equal_range(it->second.first);
  for (auto d = range.first; d != range.second; ++d) {
    if (d->second == id) {
      mByDeadline.erase(d);
      break;
    }
  }
  mEntries.erase(it);
  return true;
}

size_t TimerScheduler::FireDue() {
  std::vector<Entry> due;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    uint64_t now = mClock.NowNanos();
    while (!mByDeadline.empty() && mByDeadline.begin()->first <= now) {
      TimerId id = mByDeadline.begin()->second;
      mByDeadline.erase(mByDeadline.begin());
      auto it = mEntries.find(id);
      due.push_back(std::move(it->second.second));
      mEntries.erase(it);
    }
  }
  for (auto& e : due) e.queue->Async(std::move(e.block));
  return due.size();
}

void TimerScheduler::Poke() { mWake.notify_all(); }

size_t TimerScheduler::ScheduledCount() const {
  std::lock_guard<std::mutex> hold(mMutex);
  return mEntries.size();
}

void TimerScheduler::Run() {
  for (;;) {
    FireDue();
    std::unique_lock<std::mutex> hold(mMutex);
    if (mQuit) return;
    // Wait for the next deadline, at most 50 ms so that a clock other than
    // the steady clock is looked at again even without a Poke.
    auto wait = std::chrono::milliseconds(50);
    if (!mByDeadline.empty()) {
      uint64_t now = mClock.NowNanos();
      uint64_t next = mByDeadline.begin()->first;
      if (next <= now) continue;
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::nanoseconds(next - now)) +
                                std::chrono::milliseconds(1));
    }
    mWake.wait_for(hold, wait);
    if (mQuit) return;
  }
}

TimerScheduler::TimerId DispatchAfter(std::chrono::nanoseconds delay,
                                      std::shared_ptr<DispatchQueue> queue,
                                      DispatchBlock block) {
  return TimerScheduler::Default().After(static_cast<uint64_t>(delay.count()),
                                         std::move(queue), std::move(block));
}

}  // namespace Platform

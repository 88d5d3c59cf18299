// Dispatch queues: the stand-in for the platform's queue library.
//
// A DispatchQueue runs blocks asynchronously on a shared pool of worker
// threads.  A serial queue runs its blocks one at a time in the order they
// were submitted; a concurrent queue runs them in any order, several at
// once.  The main queue never runs by itself: the program's event loop (or a
// test) drains it with DrainMainQueue on the thread that plays the main
// thread.
//
// Queue-specific values: a queue carries a small table of key -> value
// pointers; code running on a queue finds the values of its queue through
// GetCurrentSpecific.  Keys are addresses (only their identity matters).
//
// Timers: DispatchAfter runs a block on a queue once a deadline of a Clock
// has passed.  Tests give the scheduler a ManualClock and advance it, so no
// test waits for real time.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {

using DispatchBlock = std::function<void()>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { kSerial, kConcurrent, kMain };

  static std::shared_ptr<DispatchQueue> Create(std::string label, Kind kind);
  // The process's main queue; see DrainMainQueue.
  static const std::shared_ptr<DispatchQueue>& Main();
  // The queue whose block is running on the calling thread, or null.
  static DispatchQueue* Current();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& Label() const { return mLabel; }
  Kind GetKind() const { return mKind; }

  // Queues the block and returns at once.
  void Async(DispatchBlock block);
  // Queues the block and waits until it has run.  REQUIRES: not called from
  // a block of this same serial queue (that would wait for itself).  On the
  // main queue the block runs at once when the caller is draining it.
  void Sync(DispatchBlock block);

  void SetSpecific(const void* key, void* value);
  void* GetSpecific(const void* key) const;
  // The value under key of the current queue; null off any queue.
  static void* GetCurrentSpecific(const void* key);

  // Number of blocks queued and not yet started.
  size_t PendingCount() const;

 private:
  friend size_t DrainMainQueue(size_t);
  DispatchQueue(std::string label, Kind kind);
  void ScheduleDrain();
  void DrainSerial();
  bool RunOne();

  struct State;
  const std::string mLabel;
  const Kind mKind;
  std::unique_ptr<State> mState;
};

// Runs the blocks queued on the main queue, at most `limit` of them (0: all
// that are queued, including those queued while draining), on the calling
// thread.  Returns how many ran.
size_t DrainMainQueue(size_t limit = 0);

// A group tracks blocks submitted through it and tells when all have ended.
class DispatchGroup {
 public:
  DispatchGroup();
  ~DispatchGroup();
  void Enter();
  void Leave();
  void Async(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block);
  // Waits until every entered block has left.  With a timeout, returns false
  // when it expires first.
  void Wait();
  bool WaitFor(std::chrono::nanoseconds timeout);
  // Queues `block` on `queue` once the group is empty (at once if it is).
  void Notify(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block);

  struct State;

 private:
  std::shared_ptr<State> mState;
};

// Monotonic time source of the timer scheduler.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowNanos() const = 0;
};

class SteadyClock final : public Clock {
 public:
  uint64_t NowNanos() const override;
  static SteadyClock& Instance();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint64_t start = 0) : mNow(start) {}
  uint64_t NowNanos() const override;
  void Advance(uint64_t nanos);
  void Set(uint64_t nanos);

 private:
  mutable std::mutex mMutex;
  uint64_t mNow;
};

// Runs blocks on queues once their deadline on `clock` has passed.  The
// scheduler's own thread checks deadlines against the clock; after moving a
// ManualClock, call Poke() to have due timers fired promptly, or FireDue() to
// fire them on the calling thread's watch (they are still queued on their
// target queue).
class TimerScheduler {
 public:
  explicit TimerScheduler(Clock& clock);
  ~TimerScheduler();
  TimerScheduler(const TimerScheduler&) = delete;
  TimerScheduler& operator=(const TimerScheduler&) = delete;

  // The process-wide scheduler on the steady clock.
  static TimerScheduler& Default();

  using TimerId = uint64_t;
  TimerId After(uint64_t delayNanos, std::shared_ptr<DispatchQueue> queue,
                DispatchBlock block);
  // Returns false when the timer already fired or was cancelled.
  bool Cancel(TimerId id);
  // Queues every due block on its queue; returns how many.
  size_t FireDue();
  void Poke();
  size_t ScheduledCount() const;
  Clock& GetClock() const { return mClock; }

 private:
  void Run();
  struct Entry {
    std::shared_ptr<DispatchQueue> queue;
    DispatchBlock block;
  };
  Clock& mClock;
  mutable std::mutex mMutex;
  std::condition_variable mWake;
  std::multimap<uint64_t, TimerId> mByDeadline;
  std::map<TimerId, std::pair<uint64_t, Entry>> mEntries;
  TimerId mNextId = 1;
  bool mQuit = false;
  std::thread* mThread = nullptr;
};

// Runs block on queue after delay on the default scheduler.
TimerScheduler::TimerId DispatchAfter(std::chrono::nanoseconds delay,
                                      std::shared_ptr<DispatchQueue> queue,
                                      DispatchBlock block);

}  // namespace Platform

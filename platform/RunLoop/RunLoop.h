// Platform::RunLoop: a thread's event loop, as the mobile platform gives
// every thread one.  Sources are file descriptors watched for readiness and
// one-shot timers; Run() dispatches them on the calling thread until Stop().
//
// Any thread may add or remove sources and call Stop(); callbacks run only
// on the thread inside Run() and may themselves add or remove sources.  A
// removed source's callback never runs after RemoveSource/RemoveTimer
// returns on the loop's own thread; from another thread it may still be
// running when the call returns (take the run loop's thread out first, or
// make the callback safe to run once more).
//
// The loop is reference counted (Retain/Release) because holders on other
// threads keep it after its thread has published it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

class RunLoop {
 public:
  using Handle = uint64_t;
  using FdCallback = std::function<void(int fd)>;
  using TimerCallback = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // The calling thread's run loop, created on first use; it lives as long as
  // the thread or the last Retain, whichever is later.
  static RunLoop* Current();
  // A new loop not bound to any thread (tests, and threads that hand their
  // loop over); the caller holds one reference.
  static RunLoop* Create();

  void Retain();
  void Release();

  // Watches fd for input; the callback runs each time it is readable.
  Handle AddReadSource(int fd, FdCallback callback);
  void RemoveSource(Handle handle);
  // A one-shot timer that fires once `after` has passed (clamped so that a
  // far-off date never overflows the clock).
  Handle AddTimer(std::chrono::duration<double> after, TimerCallback callback);
  void RemoveTimer(Handle handle);

  // Dispatches sources on the calling thread until Stop().  A Stop() before
  // Run() makes the next Run() return at once.  Answers false when the loop
  // cannot wait on its sources (the wake-up descriptor failed).
  bool Run();
  void Stop();
  bool IsRunning() const { return mRunning.load(); }

 private:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  void Wake();

  struct Source {
    Handle handle;
    int fd;
    std::shared_ptr<FdCallback> callback;
  };
  struct TimerEntry {
    Handle handle;
    Clock::time_point due;
    std::shared_ptr<TimerCallback> callback;
  };

  std::atomic<int32_t> mRefCount{1};
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mStopRequested{false};
  int mWakeFd = -1;
  std::mutex mMutex;
  Handle mNextHandle = 1;
  std::vector<Source> mSources;
  std::vector<TimerEntry> mTimers;
};

}  // namespace Platform

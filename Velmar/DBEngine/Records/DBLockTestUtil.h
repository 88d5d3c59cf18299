// Helpers of the lock manager tests: a clock whose time only moves when a
// test says so, engine threads that run a function, and a bounded wait for
// a condition another thread brings about.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Velmar/DBEngine/Records/DBLockBlock.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

// Short names of the lock types for the tables of the tests.
namespace DBLockTestTypes {
enum : int32_t { N0 = 0, IN, IR, IW, IX, NN, R, RIW, RIX, W, X, XR, RR };
}  // namespace DBLockTestTypes

// Time stands still until Advance; waits return after a few milliseconds
// of real time so that waiters look at the clock again.
class DBLockTestClock : public DBLockClock {
 public:
  int64_t NowSeconds() override { return mNow.load(); }
  int WaitSemaphore(FastSemaphore& s, uint32_t ms) override {
    return s.Wait(std::min<uint32_t>(ms, 2));
  }
  int WaitCondition(ConditionVar& c, CMutex& m, uint32_t ms) override {
    return c.Wait(m, std::min<uint32_t>(ms, 2));
  }
  void Advance(int64_t seconds) { mNow.fetch_add(seconds); }
  std::atomic<int64_t> mNow{100000};
};

class DBLockTestThread : public Thread {
 public:
  explicit DBLockTestThread(std::function<void()> fn) : mFn(std::move(fn)) { Start("lock test"); }
  ~DBLockTestThread() override { Join(); }
  void Join() {
    if (!mJoinedHere) {
      mJoinedHere = true;
      Wait();
    }
  }

 protected:
  void Main() override { mFn(); }

 private:
  std::function<void()> mFn;
  bool mJoinedHere = false;
};

// Spins (yielding) until `cond` holds; false after 5 s of real time, which
// only a fault makes happen.
inline bool DBLockTestEventually(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace Velmar

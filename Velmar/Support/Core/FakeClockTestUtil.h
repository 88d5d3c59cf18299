// A fake CoreClock for tests: time moves only when a test (or a fake sleep)
// advances it, so no test waits for real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "Velmar/Support/Core/Tick.h"

namespace Velmar::testing {

class FakeCoreClock {
 public:
  FakeCoreClock(uint64_t uptimeNanos = 1000000000ull, int64_t wallSeconds = 1700000000) {
    Uptime().store(uptimeNanos);
    Wall().store(wallSeconds * 1000000);
    mPrevious = CoreClock::SetSources({&UptimeNow, &WallNow, &FakeSleep});
  }
  ~FakeCoreClock() { CoreClock::SetSources(mPrevious); }
  FakeCoreClock(const FakeCoreClock&) = delete;
  FakeCoreClock& operator=(const FakeCoreClock&) = delete;

  void AdvanceMillis(uint64_t ms) {
    Uptime().fetch_add(ms * 1000000ull);
    Wall().fetch_add(static_cast<int64_t>(ms) * 1000);
  }
  void SetUptimeNanos(uint64_t n) { Uptime().store(n); }
  void SetWallSeconds(int64_t s) { Wall().store(s * 1000000); }
  int64_t WallSecondsForTest() const { return Wall().load() / 1000000; }

 private:
  static std::atomic<uint64_t>& Uptime() {
    static std::atomic<uint64_t> v{0};
    return v;
  }
  static std::atomic<int64_t>& Wall() {
    static std::atomic<int64_t> v{0};
    return v;
  }
  static uint64_t UptimeNow() { return Uptime().load(); }
  static int64_t WallNow() { return Wall().load(); }
  // A sleep moves time forward instead of waiting.
  static void FakeSleep(uint32_t ms) {
    Uptime().fetch_add(uint64_t{ms} * 1000000ull);
    Wall().fetch_add(static_cast<int64_t>(ms) * 1000);
    std::this_thread::yield();
  }

  CoreClock::Sources mPrevious;
};

}  // namespace Velmar::testing

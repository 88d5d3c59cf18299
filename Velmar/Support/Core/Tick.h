// Velmar::Tick: a 32-bit reading of the monotonic uptime clock in
// milliseconds, and Velmar::CoreClock, the time sources of the core.
//
// A Tick is cheap to take and to compare; differences are taken modulo 2^32
// milliseconds, so two ticks less than about 49 days apart always give the
// right elapsed time even across a wrap of the counter.
//
// CoreClock is where the core reads time: the monotonic uptime clock in
// nanoseconds (ticks, wait accounting, progress estimates), the wall clock
// (timers fire at a wall-clock second) and the sleep of Thread::Sleep.  All
// three default to the operating system; tests replace them with
// SetSources so that no test waits for real time.  The sources are plain
// function pointers read atomically, so a replacement may happen while other
// threads read the clock.
#pragma once

#include <cstdint>

namespace Velmar {

class CoreClock {
 public:
  struct Sources {
    uint64_t (*uptimeNanos)();    // monotonic, nanoseconds
    int64_t (*wallMicros)();      // microseconds since the epoch
    void (*sleepMillis)(uint32_t);
  };

  static uint64_t UptimeNanos();
  static int64_t WallClockMicros();
  static int64_t WallClockSeconds() { return WallClockMicros() / 1000000; }
  static void SleepMillis(uint32_t ms);

  // Installs new sources (a null member keeps the system's source) and
  // returns the ones that were installed before.
  static Sources SetSources(const Sources& sources);
  static Sources SystemSources();
};

class Tick {
 public:
  // The current tick.
  Tick();
  explicit Tick(uint32_t milliseconds) : mTicks(milliseconds) {}

  static Tick Current() { return Tick(); }
  static uint32_t NowMilliseconds();

  void Set() { mTicks = NowMilliseconds(); }
  uint32_t GetMilliseconds() const { return mTicks; }

  // later - earlier, modulo 2^32 milliseconds.
  static uint32_t DiffmSecs(const Tick& later, const Tick& earlier) {
    return later.mTicks - earlier.mTicks;
  }
  static uint32_t DiffSecs(const Tick& later, const Tick& earlier) {
    return DiffmSecs(later, earlier) / 1000;
  }
  // Milliseconds from this tick to now, modulo 2^32.
  uint32_t DiffCurrentmSecs() const { return NowMilliseconds() - mTicks; }

  bool operator==(const Tick& other) const { return mTicks == other.mTicks; }

 private:
  uint32_t mTicks;
};

}  // namespace Velmar

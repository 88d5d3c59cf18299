#include "Velmar/Support/Core/Tick.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "platform/Machine/MachineFacts.h"

namespace Velmar {

namespace {

uint64_t SystemUptimeNanos() { return Platform::MachineFacts::UptimeNanos(); }

int64_t SystemWallMicros() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

void SystemSleepMillis(uint32_t ms) {
  timespec ts{};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::atomic<uint64_t (*)()> gUptimeSource{&SystemUptimeNanos};
std::atomic<int64_t (*)()> gWallSource{&SystemWallMicros};
std::atomic<void (*)(uint32_t)> gSleepSource{&SystemSleepMillis};

}  // namespace

uint64_t CoreClock::UptimeNanos() { return gUptimeSource.load(std::memory_order_acquire)(); }

int64_t CoreClock::WallClockMicros() { return gWallSource.load(std::memory_order_acquire)(); }

void CoreClock::SleepMillis(uint32_t ms) { gSleepSource.load(std::memory_order_acquire)(ms); }

CoreClock::Sources CoreClock::SystemSources() {
  return Sources{&SystemUptimeNanos, &SystemWallMicros, &SystemSleepMillis};
}

CoreClock::Sources CoreClock::SetSources(const Sources& sources) {
  Sources old;
  old.uptimeNanos =
      gUptimeSource.exchange(sources.uptimeNanos ? sources.uptimeNanos : &SystemUptimeNanos);
  old.wallMicros = gWallSource.exchange(sources.wallMicros ? sources.wallMicros : &SystemWallMicros);
  old.sleepMillis =
      gSleepSource.exchange(sources.sleepMillis ? sources.sleepMillis : &SystemSleepMillis);
  return old;
}

uint32_t Tick::NowMilliseconds() {
  return static_cast<uint32_t>(CoreClock::UptimeNanos() / 1000000u);
}

Tick::Tick() : mTicks(NowMilliseconds()) {}

}  // namespace Velmar

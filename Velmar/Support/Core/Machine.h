// Velmar::Machine: facts about the device the engine runs on, and
// Velmar::CPUsage, the sampled processor load.
//
// Machine is one process-wide record, filled once by Setup() (which thread
// support runs at start-up, before worker threads exist) from the
// platform's machine facts.  Machine::sCPU, the processor count, is read
// when the engine library is loaded.  The accessors of the record are
// static and may be called from any thread after Setup(); the memory and
// network queries ask the system on every call.
//
// CPUsage keeps the processor load of the last interval of at least one
// second, 0 (idle) to 255 (fully busy).  Any thread may call Sampling():
// one thread at a time takes a new reading when the last one is more than
// 999 ms old, the others get the last value at once.  Time comes from
// CoreClock, so tests can move it by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Platform {
struct CpuTicks;
}

namespace Velmar {

class Machine {
 public:
  static constexpr int32_t kOSThisPlatform = 7;

  // Device types of GetDeviceType.
  static constexpr int32_t kDeviceOther = 0;
  static constexpr int32_t kDeviceTablet = 3;
  static constexpr int32_t kDevicePhone = 4;

  // Fills the record; runs again only when it has not yet run.
  static void Setup();

  static int32_t GetOS() { return sMachine.os; }
  static const unistring& GetOSVersionString() { return sMachine.osVersionString; }
  static const unistring& GetOSShortVersion() { return sMachine.osShortVersion; }
  static const unistring& GetPersistentID() { return sMachine.persistentID; }
  static bool Has128BitInstructions() { return sMachine.has128BitInstructions; }
  static bool HasPDFReader() { return sMachine.hasPDFReader; }
  static bool InUnitTestEnv() { return sMachine.inUnitTestEnv; }

  // Sets persistentID to the device identifier (PlatformGetUUID).
  static void SetPersistentID();
  static unistring PlatformGetUUID();

  // kDeviceTablet, kDevicePhone or kDeviceOther, from the platform's
  // interface idiom.
  static int32_t GetDeviceType();

  // The processor count; 2 when it cannot be read.
  static int32_t GetProcessorCountInternal();
  // Memory sizes in MiB; 0 when they cannot be read.
  static uint64_t GetPhysicalMemorySize();
  static uint64_t GetAddressableMemorySize();
  static uint64_t GetAvailableMemorySize();
  // Bytes of private memory this process uses (resident plus swapped
  // out); 0 when it cannot be read.
  static uint64_t GetCurrentMemoryUsage();

  // The hardware addresses of all Ethernet-type interfaces, in the order of
  // the system's interface list, each as lower-case hex bytes joined by ':',
  // interfaces separated by '\r'.  Empty when the list cannot be read.
  static void GetMACAddresses(unistring& out);

  static Machine sMachine;
  static int32_t sCPU;

  int32_t os = 0;
  unistring osVersionString;
  unistring osShortVersion;
  unistring persistentID;
  bool has128BitInstructions = false;
  bool hasPDFReader = false;
  bool inUnitTestEnv = false;
};

class CPUsage {
 public:
  // Reads the host's processor tick counters; false when they cannot be
  // read.
  using TickReader = bool (*)(Platform::CpuTicks& out);

  // The process-wide instance, made on first use (thread-safe) and
  // destroyed at exit.
  static CPUsage& GetInstance();

  // Records the current uptime and takes a first reading, so the first
  // load is the load since boot.  A null reader reads the host's counters.
  // Only GetInstance and tests make instances.
  explicit CPUsage(TickReader reader = nullptr);
  CPUsage(const CPUsage&) = delete;
  CPUsage& operator=(const CPUsage&) = delete;

  // The load of the last interval; takes a new reading first when no other
  // thread is sampling and more than 999 ms have passed since the last one.
  uint8_t Sampling();

  // Takes a reading: the load from the growth of the idle ticks against the
  // growth of all ticks since the previous reading.  False (and nothing
  // changed) when the counters cannot be read.
  // REQUIRES: not called concurrently with itself or Sampling() on this
  // object, except through Sampling().
  bool ReadCPUStat();

  uint8_t GetUsage() const { return usage.load(std::memory_order_relaxed); }

 private:
  static uint32_t NowMilliseconds();

  TickReader reader;
  uint64_t prevUserTicks = 0;  // includes nice ticks
  uint64_t prevSystemTicks = 0;
  uint64_t prevIdleTicks = 0;
  std::atomic<bool> sampling{false};
  std::atomic<uint32_t> lastSampleMs{0};
  std::atomic<uint8_t> usage{0};
};

}  // namespace Velmar

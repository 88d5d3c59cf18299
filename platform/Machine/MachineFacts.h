// Facts about the device the engine runs on, read from the operating system.
//
// The engine's own Velmar::Machine asks these once at start-up; processor
// tick counters are read each time the load is sampled.  All functions are
// thread-safe and never fail: a fact that cannot be read yields 0 or empty.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

struct CpuTicks {
  uint64_t user = 0;    // includes nice time
  uint64_t system = 0;
  uint64_t idle = 0;
};

class MachineFacts {
 public:
  static uint32_t ProcessorCount();
  static uint64_t PhysicalMemoryBytes();
  static uint32_t PageSize();
  // Nanoseconds of the monotonic uptime clock.
  static uint64_t UptimeNanos();
  // Cumulative processor ticks over all processors; false when unreadable.
  static bool ReadCpuTicks(CpuTicks& out);
  // A stable identifier of this machine (from /etc/machine-id), or empty.
  static std::string MachineIdentifier();
  // Model name of the device, e.g. the processor's model name.
  static std::string DeviceModel();
  // Operating system release text (uname).
  static std::string SystemVersion();
  // Hardware addresses of the network interfaces, "aa:bb:cc:dd:ee:ff".
  static std::string PrimaryHardwareAddress();
};

}  // namespace Platform

#include "Velmar/Support/Core/Machine.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "Velmar/Support/Core/Tick.h"
#include "platform/Machine/MachineFacts.h"

namespace Velmar {

Machine Machine::sMachine;
int32_t Machine::sCPU = Machine::GetProcessorCountInternal();

namespace {

std::mutex& SetupMutex() {
  static std::mutex m;
  return m;
}

// The platform's interface idiom.  This platform has no tablet or phone
// idiom, so the device counts as "other".
int32_t PlatformInterfaceIdiom() { return Machine::kDeviceOther; }

// Total memory the system manages, in bytes (the counterpart of the
// physical-memory figure that is capped to what the kernel can address);
// 0 when it cannot be read.
uint64_t AddressableMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

// Free pages times the page size, in bytes; 0 when it cannot be read.
uint64_t FreeMemoryBytes() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

// The process's private memory: anonymous resident memory plus what was
// swapped out (the counterpart of internal plus compressed memory), in
// bytes; 0 when /proc cannot be read.
uint64_t ProcessPrivateMemoryBytes() {
  std::ifstream in("/proc/self/status");
  if (!in) return 0;
  std::string key;
  uint64_t total = 0;
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long kib = 0;
    char name[32] = {};
    if (std::sscanf(line.c_str(), "%31[^:]: %llu", name, &kib) != 2) continue;
    const std::string n(name);
    if (n == "RssAnon" || n == "VmSwap") {
      total += static_cast<uint64_t>(kib) * 1024u;
      found = true;
    }
  }
  return found ? total : 0;
}

}  // namespace

void Machine::Setup() {
  std::lock_guard<std::mutex> hold(SetupMutex());
  if (sMachine.os == kOSThisPlatform) return;
  sMachine.os = kOSThisPlatform;
  sMachine.osVersionString.clear();
  sMachine.osShortVersion.clear();
  sMachine.has128BitInstructions = true;
  sMachine.hasPDFReader = true;
  SetPersistentID();
  sMachine.inUnitTestEnv = std::getenv("XCTestConfigurationFilePath") != nullptr;
}

unistring Machine::PlatformGetUUID() {
  return unistring(Platform::MachineFacts::MachineIdentifier(), Unicode::kEncoding_UTF8);
}

void Machine::SetPersistentID() { sMachine.persistentID = PlatformGetUUID(); }

int32_t Machine::GetDeviceType() {
  switch (PlatformInterfaceIdiom()) {
    case kDeviceTablet:
      return kDeviceTablet;
    case kDevicePhone:
      return kDevicePhone;
    default:
      return kDeviceOther;
  }
}

int32_t Machine::GetProcessorCountInternal() {
  const uint32_t n = Platform::MachineFacts::ProcessorCount();
  return n == 0 ? 2 : static_cast<int32_t>(n);
}

uint64_t Machine::GetPhysicalMemorySize() {
  return Platform::MachineFacts::PhysicalMemoryBytes() >> 20;
}

uint64_t Machine::GetAddressableMemorySize() { return AddressableMemoryBytes() >> 20; }

uint64_t Machine::GetAvailableMemorySize() { return FreeMemoryBytes() >> 20; }

uint64_t Machine::GetCurrentMemoryUsage() { return ProcessPrivateMemoryBytes(); }

void Machine::GetMACAddresses(unistring& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen == 0) continue;
    if (!text.empty()) text += '\r';
    const size_t n = ll->sll_halen < sizeof(ll->sll_addr) ? ll->sll_halen : sizeof(ll->sll_addr);
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) text += ':';
      text += kHex[ll->sll_addr[i] >> 4];
      text += kHex[ll->sll_addr[i] & 0xF];
    }
  }
  freeifaddrs(list);
  out = unistring(text, Unicode::kEncoding_UTF8);
}

// ---------------------------------------------------------------------------
// CPUsage

CPUsage& CPUsage::GetInstance() {
  static CPUsage instance;
  return instance;
}

uint32_t CPUsage::NowMilliseconds() { return Tick::NowMilliseconds(); }

CPUsage::CPUsage(TickReader r) : reader(r ? r : &Platform::MachineFacts::ReadCpuTicks) {
  lastSampleMs.store(NowMilliseconds());
  ReadCPUStat();
}

uint8_t CPUsage::Sampling() {
  bool expected = false;
  if (!sampling.compare_exchange_strong(expected, true, std::memory_order_acquire))
    return usage.load(std::memory_order_relaxed);
  const uint32_t now = NowMilliseconds();
  const uint32_t last = lastSampleMs.load(std::memory_order_relaxed);
  // Unsigned 32-bit difference: correct across a wrap of the counter,
  // where it equals (2^32 - 1 - last) + now + 1.
  const uint32_t elapsed = now - last;
  if (elapsed > 999) {
    lastSampleMs.store(now, std::memory_order_relaxed);
    ReadCPUStat();
  }
  sampling.store(false, std::memory_order_release);
  return usage.load(std::memory_order_relaxed);
}

bool CPUsage::ReadCPUStat() {
  Platform::CpuTicks ticks;
  if (!reader(ticks)) return false;
  // Counters only grow; a smaller reading (a reset) counts as no growth.
  auto growth = [](uint64_t now, uint64_t before) { return now > before ? now - before : 0; };
  const uint64_t idle = growth(ticks.idle, prevIdleTicks);
  const uint64_t total =
      growth(ticks.user, prevUserTicks) + growth(ticks.system, prevSystemTicks) + idle;
  uint8_t load = 0;
  if (total != 0) load = static_cast<uint8_t>(255 - (idle * 255) / total);
  usage.store(load, std::memory_order_relaxed);
  prevUserTicks = ticks.user;
  prevSystemTicks = ticks.system;
  prevIdleTicks = ticks.idle;
  return true;
}

}  // namespace Velmar

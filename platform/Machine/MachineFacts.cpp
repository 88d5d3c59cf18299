#include "platform/Machine/MachineFacts.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <vector>

namespace Platform {

namespace {

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

}  // namespace

uint32_t MachineFacts::ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

uint64_t MachineFacts::PhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint32_t MachineFacts::PageSize() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint32_t>(size) : 4096;
}

uint64_t MachineFacts::UptimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool MachineFacts::ReadCpuTicks(CpuTicks& out) {
  std::ifstream in("/proc/stat");
  std::string label;
  uint64_t user = 0, nice = 0, system = 0, idle = 0;
  if (!(in >> label >> user >> nice >> system >> idle) || label != "cpu") return false;
  out.user = user + nice;
  out.system = system;
  out.idle = idle;
  return true;
}

std::string MachineFacts::MachineIdentifier() {
  std::string id = ReadFirstLine("/etc/machine-id");
  if (id.empty()) id = ReadFirstLine("/var/lib/dbus/machine-id");
  return id;
}

std::string MachineFacts::DeviceModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        auto v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
      }
    }
  }
  utsname u{};
  if (uname(&u) == 0) return u.machine;
  return {};
}

std::string MachineFacts::SystemVersion() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return std::string(u.sysname) + " " + u.release;
}

std::string MachineFacts::PrimaryHardwareAddress() {
  // The first interface, in name order, with a non-zero address.
  DIR* d = opendir("/sys/class/net");
  if (!d) return {};
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.' && std::string(e->d_name) != "lo") names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string addr = ReadFirstLine(("/sys/class/net/" + n + "/address").c_str());
    if (!addr.empty() && addr != "00:00:00:00:00:00") return addr;
  }
  return {};
}

}  // namespace Platform

// The network stack's platform services on Linux: the host name, the
// interface addresses, the hardware addresses, whether a port is taken,
// whether a network is there at all, and the service registration (over
// the DNS-SD layer of platform/NetServices).
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/Remote/RResolver.h"
#include "Velmar/Network/URL/IPAddress.h"
#include "Velmar/Support/Core/Machine.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

unistring RCNetworkStack::PlatformHostName() {
  char name[256] = {};
  if (gethostname(name, 255) != 0) return unistring();
  name[255] = 0;
  return unistring(name, Unicode::kEncoding_UTF8);
}

std::vector<unistring> RCNetworkStack::PlatformInterfaceAddresses(bool endpoints) {
  std::vector<unistring> out;
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return out;
  // The interface list, in a buffer grown until two requests agree.
  std::vector<char> buffer;
  int lastLength = -1;
  for (size_t size = 320;; size += 320) {
    buffer.assign(size, 0);
    ifconf conf{};
    conf.ifc_len = int(size);
    conf.ifc_buf = buffer.data();
    if (::ioctl(s, SIOCGIFCONF, &conf) != 0) {
      ::close(s);
      return out;
    }
    if (conf.ifc_len == lastLength) break;
    lastLength = conf.ifc_len;
  }
  ::close(s);
  for (int at = 0; at + int(sizeof(ifreq)) <= lastLength; at += int(sizeof(ifreq))) {
    ifreq entry;
    std::memcpy(&entry, buffer.data() + at, sizeof entry);
    if (entry.ifr_addr.sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, &entry.ifr_addr, sizeof address);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address.sin_addr);
    if (bytes[0] == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    if (endpoints) {
      out.push_back(u"-ORBendPoint");
      out.push_back(unistring(std::string("giop:tcp:") + text + ":5003", Unicode::kEncoding_UTF8));
    } else {
      out.push_back(unistring(text, Unicode::kEncoding_UTF8));
    }
  }
  return out;
}

unistring RCNetworkStack::PlatformMACAddresses() {
  unistring text;
  Machine::GetMACAddresses(text);
  return text;
}

bool RCNetworkStack::PlatformIsPortAlreadyInUse(uint16_t port) {
  const bool inUse = IPAddress::IsPortAlreadyInUse(port, IPAddress::kFamilyIPv6) ||
                     IPAddress::IsPortAlreadyInUse(port, IPAddress::kFamilyIPv4);
  if (inUse && HBLogOn(2)) {
    HBLog(2, "RCNetworkStack::PlatformIsPortAlreadyInUse() port " + std::to_string(port) +
                 " is in use.");
  }
  return inUse;
}

// A reachability reference: the IPv4 address whose reachability is asked.
struct RCReachability {
  uint32_t mAddress = 0;  // host byte order
};

RCReachability* RCNetworkStack::CreateReachabilityRef(uint32_t address) {
  auto* ref = new RCReachability();
  ref->mAddress = address;
  return ref;
}

int32_t RCNetworkStack::GetReachability(const RCReachability* ref) {
  // 1 when an interface other than loopback is up with an address that can
  // reach the asked one: any address for the wildcard 0.0.0.0, an address
  // of 169.254.0.0/16 for the link-local network, an address of the same
  // /24 otherwise.  This platform does not tell cellular links apart (2).
  if (ref == nullptr) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int32_t status = 0;
  for (ifaddrs* i = list; i != nullptr && status == 0; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK)) {
      continue;
    }
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if (ref->mAddress == 0) {
      status = 1;
    } else if (family == AF_INET) {
      const uint32_t mine = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      const bool linkLocal = (ref->mAddress & 0xFFFF0000u) == 0xA9FE0000u;
      if (linkLocal ? (mine & 0xFFFF0000u) == 0xA9FE0000u
                    : (mine & 0xFFFFFF00u) == (ref->mAddress & 0xFFFFFF00u)) {
        status = 1;
      }
    }
  }
  freeifaddrs(list);
  return status;
}

const RCReachability* RCNetworkStack::GetWildcardReachability() {
  static const RCReachability* sRef = CreateReachabilityRef(0);
  sWildcardReachability = sRef;
  return sRef;
}

const RCReachability* RCNetworkStack::GetLinkLocalReachability() {
  static const RCReachability* sRef = CreateReachabilityRef(0xA9FE0000u);
  sLinkLocalReachability = sRef;
  return sRef;
}

const RCReachability* RCNetworkStack::sWildcardReachability = nullptr;
const RCReachability* RCNetworkStack::sLinkLocalReachability = nullptr;

int32_t RCNetworkStack::MacInternetStatus() { return GetReachability(GetWildcardReachability()); }

int32_t RCNetworkStack::MacLinkLocalStatus() { return GetReachability(GetLinkLocalReachability()); }

int32_t RCNetworkStack::MacNetworkConnectionType() {
  const int32_t wildcard = MacInternetStatus();
  return wildcard != 0 ? wildcard : MacLinkLocalStatus();
}

bool RCNetworkStack::PlatformRegistration(bool doRegister) {
  if (doRegister) return RRegistration::Start(*this);
  (void)RRegistration::Stop();
  return true;
}

}  // namespace Velmar

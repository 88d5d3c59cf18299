#include "Velmar/Network/URL/IPAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>

namespace Velmar {

namespace {

std::atomic<IPAddress::InterfaceSource> gIPAddressSource{nullptr};

std::vector<IPAddress::InterfaceAddress> IPAddressReadInterfaces() {
  std::vector<IPAddress::InterfaceAddress> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    IPAddress::InterfaceAddress a;
    char buf[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      a.family = IPAddress::kFamilyIPv4;
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      a.family = IPAddress::kFamilyIPv6;
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, buf,
                sizeof buf);
    } else {
      continue;
    }
    a.text = buf;
    a.up = (i->ifa_flags & IFF_UP) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

std::vector<IPAddress::InterfaceAddress> IPAddressInterfaces() {
  IPAddress::InterfaceSource source = gIPAddressSource.load();
  return source ? source() : IPAddressReadInterfaces();
}

bool IPAddressIsLinkLocal6(const std::string& text) {
  in6_addr a{};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  return a.s6_addr[0] == 0xFE && (a.s6_addr[1] & 0xC0) == 0x80;
}

bool IPAddressIsPrivate(const IPAddress::InterfaceAddress& a) {
  if (a.family == IPAddress::kFamilyIPv4) {
    in_addr v{};
    if (inet_pton(AF_INET, a.text.c_str(), &v) != 1) return false;
    const uint32_t h = ntohl(v.s_addr);
    return (h >> 24) == 10 || (h >> 20) == 0xAC1 || (h >> 16) == 0xC0A8 || (h >> 16) == 0xA9FE;
  }
  in6_addr v{};
  if (inet_pton(AF_INET6, a.text.c_str(), &v) != 1) return false;
  return (v.s6_addr[0] & 0xFE) == 0xFC;
}

unistring IPAddressWiden(const std::string& s) { return unistring(s.begin(), s.end()); }

}  // namespace

IPAddress::InterfaceSource IPAddress::SetInterfaceSourceForTesting(InterfaceSource source) {
  return gIPAddressSource.exchange(source);
}

std::unique_ptr<IPAddress> IPAddress::ParseAddress(const unistring& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == u' ' || text[b] == u'\t' || text[b] == u'\n' || text[b] == u'\r')) ++b;
  while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t' || text[e - 1] == u'\n' ||
                   text[e - 1] == u'\r')) {
    --e;
  }
  if (e - b >= 2 && text[b] == u'[' && text[e - 1] == u']') {
    ++b;
    --e;
  }
  auto out = std::make_unique<IPAddress>();
  unistring core(text.substr(b, e - b));
  out->mFamily = core.find(u':') != unistring::npos ? kFamilyIPv6 : kFamilyIPv4;
  // Canonical text of a valid address; anything else stays as given.
  std::string narrow;
  bool ascii = true;
  for (char16_t c : core) {
    if (c > 0x7F) ascii = false;
    narrow.push_back(char(c));
  }
  if (ascii) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (out->mFamily == kFamilyIPv6) {
      in6_addr a{};
      if (inet_pton(AF_INET6, narrow.c_str(), &a) == 1 &&
          inet_ntop(AF_INET6, &a, buf, sizeof buf) != nullptr) {
        core = IPAddressWiden(buf);
      }
    } else {
      in_addr a{};
      if (inet_pton(AF_INET, narrow.c_str(), &a) == 1 &&
          inet_ntop(AF_INET, &a, buf, sizeof buf) != nullptr) {
        core = IPAddressWiden(buf);
      }
    }
  }
  out->mText = core;
  return out;
}

unistring IPAddress::GetAddress() const {
  if (mFamily == kFamilyIPv6) return u"[" + mText + u"]";
  return mText;
}

std::vector<unistring> IPAddress::GetAddressList(int32_t family, bool includeLoopback,
                                                 bool publicOnly) {
  std::vector<unistring> out;
  for (const InterfaceAddress& a : IPAddressInterfaces()) {
    if (a.family != family || !a.up) continue;
    if (a.loopback && !includeLoopback) continue;
    if (a.family == kFamilyIPv6 && IPAddressIsLinkLocal6(a.text)) continue;
    if (publicOnly && IPAddressIsPrivate(a)) continue;
    out.push_back(IPAddressWiden(a.text));
  }
  return out;
}

int32_t IPAddress::GetIPAddressCount(unistring& text, const unistring& port, bool publicOnly) {
  text.clear();
  int32_t count = 0;
  for (int32_t family : {kFamilyIPv4, kFamilyIPv6}) {
    for (const unistring& a : GetAddressList(family, false, publicOnly)) {
      if (!text.empty()) text.push_back(u' ');
      text += a;
      if (!port.empty()) text += u":" + port;
      ++count;
    }
  }
  return count;
}

bool IPAddress::IsPortAlreadyInUse(uint16_t port, int32_t family) {
  const int domain = family == kFamilyIPv6 ? AF_INET6 : AF_INET;
  const int s = ::socket(domain, SOCK_STREAM, 0);
  if (s < 0) return false;
  int on = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc = -1;
  if (domain == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  const bool inUse = rc != 0 && errno == EADDRINUSE;
  ::close(s);
  return inUse;
}

bool IPAddress::IsIPv4Available() { return !GetAddressList(kFamilyIPv4, false, false).empty(); }

bool IPAddress::IsIPv6Available() { return !GetAddressList(kFamilyIPv6, false, false).empty(); }

}  // namespace Velmar

// Host text parsing follows what users type: "host", "host:port", a bare
// IPv6 address (bracketed here), "[v6]:port".  Nothing is rejected; text
// that fits no form is kept with a debug line, and the binding code later
// reports what it cannot reach.
#include "Velmar/Network/Remote/RCNetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/IPAddress.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "cloud/Factory/CloudFactory.h"

namespace Velmar {

const unistring BonjourLocalExtraDot = u".local.";

Mutex RCNetAddress::sResolvedIPMutex;
std::map<unistring, RCNetAddress::ResolvedIPEntry> RCNetAddress::sResolvedIPCache;
Tick RCNetAddress::sLastResolvedIPCleanup(0u);
std::vector<unistring> RCNetAddress::sIPv4AddrList;
std::vector<unistring> RCNetAddress::sIPv6AddrList;
Tick RCNetAddress::sLastNetworkConfigCheck(0u);
Tick RCNetAddress::sLastNetworkChange(0u);
unistring RCNetAddress::sLastNetworkConfig;
int32_t RCNetAddress::sLastNetworkCount = -99;
std::atomic<RCNetAddress::NetworkSetupFunc> RCNetAddress::sNetworkSetupFunc{nullptr};

namespace {

constexpr uint32_t kRCNetAddressCacheMillis = 15000;
// The debug flag of the secure WebSocket tunnel.
constexpr unsigned kRCNetAddressTunnelBit = 102;

std::atomic<RCNetAddress::PlatformResolver> gRCNetAddressResolver{nullptr};
// The last-seen configuration changes of the cache and of the local lists.
Tick gRCNetAddressCacheSeen(0u);
Tick gRCNetAddressListSeen(0u);

std::string RCNetAddressNarrow(const unistring& s) {
  std::string out;
  s.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

unistring RCNetAddressWiden(const std::string& s) {
  unistring out;
  if (!out.ConvertFromStdString(s, Unicode::kEncoding_UTF8)) out.clear();
  return out;
}

void RCNetAddressDebug(unsigned bit, const std::string& text) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

uint16_t RCNetAddressParsePort(const unistring& text) {
  // The number conversion: leading digits, 0 when there are none.
  uint32_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    v = v * 10 + uint32_t(c - u'0');
    if (v > 0xFFFFFF) break;
  }
  return uint16_t(v);
}

unistring RCNetAddressSockText(const RCNetAddress::ResolvedSockAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.family == IPAddress::kFamilyIPv6) {
    inet_ntop(AF_INET6, a.bytes, buf, sizeof buf);
    return u"[" + RCNetAddressWiden(buf) + u"]";
  }
  inet_ntop(AF_INET, a.bytes, buf, sizeof buf);
  return RCNetAddressWiden(buf);
}

bool RCNetAddressGetAddrInfo(const std::string& name,
                             std::vector<RCNetAddress::ResolvedSockAddr>& out) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
  for (struct addrinfo* i = list; i != nullptr; i = i->ai_next) {
    RCNetAddress::ResolvedSockAddr a;
    if (i->ai_family == AF_INET) {
      a.family = IPAddress::kFamilyIPv4;
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr, 4);
    } else if (i->ai_family == AF_INET6) {
      a.family = IPAddress::kFamilyIPv6;
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(i->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  freeaddrinfo(list);
  return true;
}

}  // namespace

RCNetAddress::RCNetAddress()
    : mAddress(u"*"), mPort(uint16_t(RCNetworkStack::GetRemoteServerPort())) {}

void RCNetAddress::SetAddress(const char* utf8) { SetAddress(std::string(utf8 ? utf8 : "")); }

void RCNetAddress::SetAddress(const std::string& utf8) { SetAddress(RCNetAddressWiden(utf8)); }

void RCNetAddress::SetAddress(const unistring& text) {
  const size_t last = text.rfind(u':');
  const size_t first = text.find(u':');
  const size_t open = text.find(u'[');
  const size_t close = text.rfind(u']');
  const bool hasOpen = open != unistring::npos;
  const bool hasClose = close != unistring::npos;
  unistring host = text;
  if (first == unistring::npos) {
    // A name, an IPv4 address or nothing: as it is.
  } else if (first == last) {
    if (!hasOpen && !hasClose) {
      mPort = RCNetAddressParsePort(unistring(text.substr(last + 1)));
      host = unistring(text.substr(0, last));
    } else {
      RCNetAddressDebug(2, "RCNetAddress::SetAddress(), invalid v4 address string " +
                               RCNetAddressNarrow(text));
    }
  } else if (!hasOpen && !hasClose) {
    host = u"[" + text + u"]";
  } else if (hasOpen && !hasClose) {
    host = text + u"]";
    RCNetAddressDebug(18, "RCNetAddress::SetAddress(), IPv6 [address]:" + RCNetAddressNarrow(host));
  } else if (!hasOpen || open > close) {
    RCNetAddressDebug(2, "RCNetAddress::SetAddress(), invalid v6 address string " +
                             RCNetAddressNarrow(text));
  } else if (last > close) {
    mPort = RCNetAddressParsePort(unistring(text.substr(last + 1)));
    host = unistring(text.substr(0, last));
    RCNetAddressDebug(18, "RCNetAddress::SetAddress(), IPv6 address:" + RCNetAddressNarrow(host) +
                              " port:" + std::to_string(mPort));
  }
  if (host.size() >= BonjourLocalExtraDot.size() &&
      host.compare(host.size() - BonjourLocalExtraDot.size(), BonjourLocalExtraDot.size(),
                   BonjourLocalExtraDot) == 0) {
    host.pop_back();
  }
  mAddress = host;
}

bool RCNetAddress::IsLoopbackAddress() const {
  return mAddress == u"127.0.0.1" || mAddress == u"[::1]";
}

void RCNetAddress::GetAddressString(std::string& out) const { out = RCNetAddressNarrow(mAddress); }

unistring RCNetAddress::GetAddressNoBrackets() const {
  if (!mAddress.empty() && mAddress.front() == u'[') {
    if (mAddress.back() == u']' && mAddress.size() >= 2) {
      return unistring(mAddress.substr(1, mAddress.size() - 2));
    }
    RCNetAddressDebug(2, "RCNetAddress::GetAddressNoBrackets(), invalid v6 address string " +
                             RCNetAddressNarrow(mAddress));
  }
  return mAddress;
}

void RCNetAddress::GetAddressNoBrackets(std::string& out) const {
  out = RCNetAddressNarrow(GetAddressNoBrackets());
}

unistring RCNetAddress::GetAddressPortString(bool alwaysPort) const {
  if (mAddress.empty()) return mAddress;
  if (!alwaysPort && mPort == 5003) return mAddress;
  if (mPort == 443 && gDebugger.HasBit(kRCNetAddressTunnelBit)) return mAddress;
  return mAddress + u":" + RCNetAddressWiden(std::to_string(mPort));
}

bool RCNetAddress::operator==(const RCNetAddress& other) const {
  return mPort == other.mPort && mAddress.CaseInsensitiveEqual(other.mAddress);
}

bool RCNetAddress::EqualAnyResolved(const unistring& text) const {
  if (mResolved.empty()) return mAddress.CaseInsensitiveEqual(text);
  for (const unistring& r : mResolved) {
    if (r.CaseInsensitiveEqual(text)) return true;
  }
  return false;
}

unistring RCNetAddress::EqualAnyResolved(const RCNetAddress& other) const {
  if (other.mResolved.empty()) {
    return EqualAnyResolved(other.mAddress) ? other.mAddress : unistring();
  }
  for (const unistring& r : other.mResolved) {
    if (EqualAnyResolved(r)) return r;
  }
  return unistring();
}

unistring RCNetAddress::GetResolvedAddress(size_t index) const {
  return index < mResolved.size() ? mResolved[index] : unistring();
}

bool RCNetAddress::SetAddressBySockAddr(const struct sockaddr* address) {
  if (address == nullptr) return false;
  ResolvedSockAddr a;
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    a.family = IPAddress::kFamilyIPv6;
    std::memcpy(a.bytes, &in6->sin6_addr, 16);
    mPort = ntohs(in6->sin6_port);
  } else if (address->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    a.family = IPAddress::kFamilyIPv4;
    std::memcpy(a.bytes, &in4->sin_addr, 4);
    mPort = ntohs(in4->sin_port);
  } else {
    return false;
  }
  mAddress = RCNetAddressSockText(a);
  return true;
}

// ---- Resolving -------------------------------------------------------------------

RCNetAddress::PlatformResolver RCNetAddress::SetPlatformResolverForTesting(
    PlatformResolver resolver) {
  return gRCNetAddressResolver.exchange(resolver);
}

void RCNetAddress::ResetCacheForTesting() {
  MutexHolder<Mutex> hold(sResolvedIPMutex);
  sResolvedIPCache.clear();
  sIPv4AddrList.clear();
  sIPv6AddrList.clear();
  sLastNetworkConfigCheck = Tick(0u);
  sLastNetworkChange = Tick(0u);
  sLastNetworkConfig.clear();
  sLastNetworkCount = -99;
  gRCNetAddressCacheSeen = Tick(0u);
  gRCNetAddressListSeen = Tick(0u);
  sLastResolvedIPCleanup = Tick(0u);
}

bool RCNetAddress::ResolveAddress() {
  if (!RCNetworkStack::sWebProxyLocation.empty() || IsLoopbackAddress() || IsDontCareAddress() ||
      CloudFactory::IsCloud2HostName(mAddress)) {
    return false;
  }
  bool result = false;
  const bool bracketed = !mAddress.empty() && mAddress.front() == u'[' && mAddress.back() == u']';
  if (!bracketed) {
    for (size_t i = 0; i < mAddress.size(); ++i) {
      const char16_t c = mAddress[i];
      if (c == u'\r') {
        mAddress.resize(i);
        result = true;
        break;
      }
      if (c == u'.' || c == u':' || (c >= u'0' && c <= u'9')) continue;
      // A name.
      bool flag = false;
      if (FindResolvedIP(flag)) {
        result = flag;
      } else {
        const unistring name = mAddress;
        mResolved.clear();
        result = PlatformResolveAddress();
        StoreResolvedIP(name, result);
      }
      break;
    }
  }
  for (const unistring& local : GetLocalAddressList(IPAddress::kFamilyIPv6)) {
    if (EqualAnyResolved(u"[" + local + u"]") || EqualAnyResolved(local)) {
      mAddress = u"[::1]";
      mResolved.insert(mResolved.begin(), u"[::1]");
      result = true;
      break;
    }
  }
  for (const unistring& local : GetLocalAddressList(IPAddress::kFamilyIPv4)) {
    if (EqualAnyResolved(local)) {
      mAddress = u"127.0.0.1";
      mResolved.insert(mResolved.begin(), u"127.0.0.1");
      result = true;
      break;
    }
  }
  return result;
}

bool RCNetAddress::PlatformResolveAddress() {
  const std::string name = RCNetAddressNarrow(mAddress);
  RCNetAddressDebug(18, "RCNetAddress::PlatformResolveAddress() trying to resolve " + name);
  if (NetworkSetupFunc setup = sNetworkSetupFunc.load()) setup(mAddress);
  std::vector<ResolvedSockAddr> found;
  PlatformResolver resolver = gRCNetAddressResolver.load();
  const bool ok = resolver ? resolver(name, found) : RCNetAddressGetAddrInfo(name, found);
  if (!ok) {
    RCNetAddressDebug(18, "RCNetAddress::PlatformResolveAddress() failed to resolve " + name);
    return false;
  }
  std::vector<unistring> v6;
  for (size_t i = found.size(); i-- > 0;) {
    const ResolvedSockAddr& a = found[i];
    if (a.family == IPAddress::kFamilyIPv6) {
      if (a.bytes[0] == 0xFE && (a.bytes[1] & 0xC0) == 0x80) continue;
      v6.push_back(RCNetAddressSockText(a));
      RCNetAddressDebug(18, "RCNetAddress::PlatformResolveAddress() got " +
                                RCNetAddressNarrow(v6.back()));
    } else {
      mResolved.push_back(RCNetAddressSockText(a));
      RCNetAddressDebug(18, "RCNetAddress::PlatformResolveAddress() got " +
                                RCNetAddressNarrow(mResolved.back()));
    }
  }
  mResolved.insert(mResolved.end(), v6.begin(), v6.end());
  if (!mResolved.empty() && mResolved.front() != mAddress) {
    mAddress = mResolved.front();
    return true;
  }
  RCNetAddressDebug(18, "RCNetAddress::PlatformResolveAddress() failed to resolve " + name);
  return false;
}

bool RCNetAddress::FindResolvedIP(bool& resolved) {
  MutexHolder<Mutex> hold(sResolvedIPMutex);
  const Tick now;
  size_t deleted = 0;
  bool hit = false;
  if (NetConfigChanged(now, gRCNetAddressCacheSeen)) {
    deleted = sResolvedIPCache.size();
    sResolvedIPCache.clear();
    sLastResolvedIPCleanup = now;
  } else {
    auto it = sResolvedIPCache.find(mAddress);
    if (it != sResolvedIPCache.end()) {
      if (Tick::DiffmSecs(now, it->second.mStamp) < kRCNetAddressCacheMillis) {
        mResolved = it->second.mResolved;
        mAddress = mResolved.empty() ? unistring() : mResolved.front();
        resolved = it->second.mResolvedFlag;
        hit = true;
      } else {
        sResolvedIPCache.erase(it);
        deleted = 1;
      }
    }
    if (!hit && Tick::DiffmSecs(now, sLastResolvedIPCleanup) >= kRCNetAddressCacheMillis) {
      for (auto e = sResolvedIPCache.begin(); e != sResolvedIPCache.end();) {
        if (Tick::DiffmSecs(now, e->second.mStamp) >= kRCNetAddressCacheMillis) {
          e = sResolvedIPCache.erase(e);
          ++deleted;
        } else {
          ++e;
        }
      }
      sLastResolvedIPCleanup = Tick();
    }
  }
  if (deleted != 0) RCNetAddressDebug(18, "FindResolvedIP deletedCount " + std::to_string(deleted));
  return hit;
}

void RCNetAddress::StoreResolvedIP(const unistring& name, bool resolved) {
  MutexHolder<Mutex> hold(sResolvedIPMutex);
  ResolvedIPEntry& e = sResolvedIPCache[name];
  e.mResolved = mResolved;
  e.mResolvedFlag = resolved;
  e.mStamp = Tick();
}

// REQUIRES: sResolvedIPMutex held.
bool RCNetAddress::NetConfigChanged(Tick now, Tick& lastSeen) {
  bool changed = false;
  if (Tick::DiffSecs(now, sLastNetworkConfigCheck) != 0) {
    unistring text;
    const int32_t count = IPAddress::GetIPAddressCount(text, unistring(), false);
    if (count != sLastNetworkCount || text != sLastNetworkConfig) {
      sLastNetworkCount = count;
      sLastNetworkConfig = text;
      sLastNetworkChange = now;
      changed = true;
      RCNetAddressDebug(18, "NetConfigChanged() network configuration change, " +
                                std::to_string(count) + " configs " + RCNetAddressNarrow(text));
    }
    sLastNetworkConfigCheck = now;
  }
  if (!(lastSeen == sLastNetworkChange)) {
    lastSeen = sLastNetworkChange;
    changed = true;
  }
  return changed;
}

std::vector<unistring> RCNetAddress::GetLocalAddressList(int32_t family) {
  MutexHolder<Mutex> hold(sResolvedIPMutex);
  if (NetConfigChanged(Tick(), gRCNetAddressListSeen)) {
    sIPv4AddrList = IPAddress::GetAddressList(IPAddress::kFamilyIPv4, false, false);
    sIPv6AddrList = IPAddress::GetAddressList(IPAddress::kFamilyIPv6, false, false);
  }
  return family == IPAddress::kFamilyIPv4 ? sIPv4AddrList : sIPv6AddrList;
}

// ---- Paths -----------------------------------------------------------------------

void MakePathFromNetAddress(UniversalPath& path, const RCNetAddress& address,
                            const unistring& fileName) {
  unistring host;
  address.GetAddressString(host);
  unistring dir(1, UniversalPath::kCharPathSeparator);
  dir += host;
  if (address.GetPort() != RCNetworkStack::GetRemoteServerPort()) {
    dir += u":" + RCNetAddressWiden(std::to_string(address.GetPort()));
  }
  dir.push_back(UniversalPath::kCharPathSeparator);
  path.mType = UniversalPath::kType_QNNet;
  path.mDirectory = dir;
  path.mName = fileName;
}

RCNetAddress MakeNetAddressFromPath(const UniversalPath& path) {
  RCNetAddress address;
  if (path.mType != UniversalPath::kType_QNNet) return address;
  // Directory element 1: between the first and second separators.
  const unistring& d = path.mDirectory;
  const size_t a = d.find(UniversalPath::kCharPathSeparator);
  if (a == unistring::npos) return address;
  const size_t b = d.find(UniversalPath::kCharPathSeparator, a + 1);
  const unistring element(d.substr(a + 1, b == unistring::npos ? unistring::npos : b - a - 1));
  // A host with a port ("host:5004", "[v6]:5004") keeps its port through
  // SetAddress; the host part alone is normalised.
  address.SetAddress(element);
  unistring host;
  address.GetAddressString(host);
  bool numeric = !host.empty();
  for (char16_t c : host) {
    if (!(c == u'.' || c == u':' || c == u'[' || c == u']' || (c >= u'0' && c <= u'9') ||
          (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
      numeric = false;
    }
  }
  if (numeric) {
    const uint16_t port = address.GetPort();
    address.SetAddress(IPAddress::ParseAddress(host)->GetAddress());
    address.SetPort(port);
  }
  return address;
}

}  // namespace Velmar

// Velmar::RCNetAddress: the address of a database host: the host text as
// the user or a path gave it, the port, and the numeric addresses the name
// resolved to.
//
// Host text is a name, a dotted IPv4 address, an IPv6 address always held
// in brackets ("[fe80::1]"), or "*" (any host).  SetAddress accepts the
// forms users type ("host:5004", "fe80::1", "[fe80::1]:5004") and never
// rejects text: malformed text is kept as it is, with a debug line.
//
// Names are resolved through a process-wide cache (15 s per name, emptied
// when the machine's interface addresses change), so a host is looked up
// on the platform at most once per name per 15 s.  A name that resolves to
// one of this machine's own addresses becomes the loopback address.
//
// The path form of a host: a "qnnet" UniversalPath whose directory part is
// U+E000, the host text (and ":port" when the port is not the server
// port), U+E000.
//
// Thread-safety: a value is used by one thread at a time; the statics
// (cache, local address lists, configuration watch) are guarded by
// sResolvedIPMutex and may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/unistring.h"

struct sockaddr;

namespace Velmar {

class UniversalPath;

class RCNetAddress {
 public:
  // "*", no resolved addresses, the server port.
  RCNetAddress();

  void SetAddress(const unistring& text);
  void SetAddress(const char* utf8);
  void SetAddress(const std::string& utf8);
  void SetPort(uint16_t port) { mPort = port; }
  uint16_t GetPort() const { return mPort; }
  void SetDontCareAddress() { mAddress = u"*"; }
  bool IsDontCareAddress() const { return mAddress == u"*"; }
  // Exactly "127.0.0.1" or "[::1]".
  bool IsLoopbackAddress() const;
  void GetAddressString(unistring& out) const { out = mAddress; }
  void GetAddressString(std::string& out) const;
  unistring GetAddressNoBrackets() const;
  void GetAddressNoBrackets(std::string& out) const;
  // "host:port"; the port is left off for an empty host, for 5003 unless
  // `alwaysPort`, and for 443 while the secure WebSocket tunnel is on.
  unistring GetAddressPortString(bool alwaysPort) const;

  // Host texts equal ignoring case, and equal ports.
  bool operator==(const RCNetAddress& other) const;
  bool operator!=(const RCNetAddress& other) const { return !(*this == other); }
  // Without resolved addresses: the host text equals `text` ignoring case;
  // otherwise any resolved address does.
  bool EqualAnyResolved(const unistring& text) const;
  // The first text of `other` (its host text, or its resolved addresses in
  // order) that this address matches; empty when none does.
  unistring EqualAnyResolved(const RCNetAddress& other) const;
  size_t GetResolvedCount() const { return mResolved.size(); }
  unistring GetResolvedAddress(size_t index) const;

  // Resolves the host text (see the class comment); changes this address.
  bool ResolveAddress();
  // The cached result for the host text: true on a hit, with its resolved
  // flag in `resolved`.
  bool FindResolvedIP(bool& resolved);
  void StoreResolvedIP(const unistring& name, bool resolved);
  // Looks the host text up on the platform (without the cache).
  bool PlatformResolveAddress();
  bool SetAddressBySockAddr(const struct sockaddr* address);

  // Whether the machine's interface configuration changed since
  // `lastSeen`, which is updated (each caller sees a change once).  The
  // interfaces are read at most once a second.
  // REQUIRES: sResolvedIPMutex held.
  static bool NetConfigChanged(Tick now, Tick& lastSeen);
  // This machine's addresses of a family (2 IPv4, else IPv6), refetched
  // after a configuration change.
  static std::vector<unistring> GetLocalAddressList(int32_t family);

  // A hook called with the host text before every platform lookup (the app
  // brings the network link up there).
  using NetworkSetupFunc = void (*)(const unistring& host);
  static void SetNetworkSetupFunc(NetworkSetupFunc func) { sNetworkSetupFunc.store(func); }
  static NetworkSetupFunc GetNetworkSetupFunc() { return sNetworkSetupFunc.load(); }

  // The platform lookup: numeric socket addresses of a name (IPv4 and
  // IPv6).  getaddrinfo by default; tests install a scripted one.
  struct ResolvedSockAddr {
    int32_t family = 2;       // 2 IPv4, 30 IPv6
    uint8_t bytes[16] = {};   // 4 or 16 address bytes
  };
  using PlatformResolver = bool (*)(const std::string& name, std::vector<ResolvedSockAddr>& out);
  static PlatformResolver SetPlatformResolverForTesting(PlatformResolver resolver);
  // Empties the cache and the configuration watch's memory (tests).
  static void ResetCacheForTesting();

  struct ResolvedIPEntry {
    std::vector<unistring> mResolved;
    bool mResolvedFlag = false;
    Tick mStamp;
  };

  static Mutex sResolvedIPMutex;
  static std::map<unistring, ResolvedIPEntry> sResolvedIPCache;
  static Tick sLastResolvedIPCleanup;
  static std::vector<unistring> sIPv4AddrList;
  static std::vector<unistring> sIPv6AddrList;
  static Tick sLastNetworkConfigCheck;
  static Tick sLastNetworkChange;
  static unistring sLastNetworkConfig;
  static int32_t sLastNetworkCount;
  static std::atomic<NetworkSetupFunc> sNetworkSetupFunc;

 private:
  unistring mAddress;
  std::vector<unistring> mResolved;
  uint16_t mPort;
};

// ".local."
extern const unistring BonjourLocalExtraDot;

// The "qnnet" path of a file on a host.
void MakePathFromNetAddress(UniversalPath& path, const RCNetAddress& address,
                            const unistring& fileName);
// The address a "qnnet" path names; a new address for any other path.
RCNetAddress MakeNetAddressFromPath(const UniversalPath& path);

}  // namespace Velmar

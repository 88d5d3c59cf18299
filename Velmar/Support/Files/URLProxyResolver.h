// Velmar::URLProxyResolver: which proxy servers a URL request should use.
//
// ResolveToList asks the platform's proxy settings for the proxies of a
// URL, running a proxy auto-configuration script when the settings name
// one (at most 10 seconds per script), and gives the proxies in order;
// direct connections add nothing.  Two helpers serve proxy settings given
// as text: SetForURL picks the entry of a per-scheme list that fits a URL,
// and URLMatchesBypass tests a URL's host against a bypass list.
//
// Thread-safety: ResolveToList blocks its caller while a script runs; call
// it from a worker thread of the request, not the main thread.  The other
// operations work on their arguments only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class URLProxyResolver {
 public:
  // One proxy.  The two texts besides host and port are carried for the
  // caller (its user name and password for the proxy) and read by nothing
  // here; the password is wiped when the record is released.
  struct ProxyServerInfo {
    ProxyServerInfo() = default;
    ProxyServerInfo(const ProxyServerInfo& other) = default;
    ProxyServerInfo& operator=(const ProxyServerInfo& other) = default;
    ~ProxyServerInfo();

    // Sets all four fields; texts are kept as UTF-8.
    void Set(const unistring& host, int32_t port, const unistring& user,
             const unistring& password);
    // Keeps user and password, then picks from proxyList, a ';'-separated
    // list of "host[:port]" (for every scheme; ends the walk) and
    // "scheme=host[:port]" entries (the first whose scheme equals url's
    // exactly), the host text for url.  Empty entries are passed over.
    // Answers whether a host was picked; the port is not changed.
    bool SetForURL(const unistring& url, const unistring& proxyList, const unistring& user,
                   const unistring& password);

    std::string mHost;      // host or address; from SetForURL it may carry ":port"
    std::string mUser;
    std::string mPassword;
    int32_t mPort = 0;
  };

  // The run-loop mode and the time limit of an auto-configuration run.
  static constexpr const char* kAutoConfigurationMode = "com.quillon.Support.URLProxyResolverMac";
  static constexpr int32_t kAutoConfigurationSeconds = 10;

  // Whether url's host (ignoring case and port) is listed in bypassList,
  // ';'-separated; an entry "*suffix" matches hosts ending in suffix.  An
  // empty list matches nothing.
  static bool URLMatchesBypass(const unistring& url, const unistring& bypassList);

  // Fills list with the platform's proxies for url (UTF-8).  The list is
  // left as it was when url is not a URL or the platform has no proxy
  // settings; otherwise it is replaced.  Always answers true.
  static bool ResolveToList(const std::string& url, std::vector<ProxyServerInfo>& list);
};

}  // namespace Velmar

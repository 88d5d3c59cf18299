// Proxy settings: the stand-in for the platform's network proxy settings.
//
// IProxySettings answers, for one URL, the ordered list of ways to reach
// it as the system is configured: proxies (host and port), a direct
// connection, or a proxy auto-configuration script whose run gives a
// further list.  URL requests ask through Velmar::URLProxyResolver.
//
// EnvironmentProxySettings reads the conventional environment variables
// at each call: "<scheme>_proxy" (http_proxy, https_proxy, ftp_proxy...,
// the lower-case name first, then the upper-case one), then all_proxy for
// other schemes; no_proxy lists hosts reached directly (comma-separated,
// "*" for all, ".corp.lan" or "corp.lan" matching the domain and its
// hosts).  A value is "host:port" or "scheme://[user[:pass]@]host[:port]/";
// a value without a host or with a bad port is ignored.  It has no script
// engine: auto-configuration is never started.  FakeProxySettings answers
// what a test put in it.
//
// Thread-safe: EnvironmentProxySettings keeps no state; the fake and the
// shared-settings slot take their own mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct ProxyEntry {
  enum class Type { kNone, kHTTP, kHTTPS, kSOCKS, kFTP, kAutoConfigurationURL };
  // No type: the entry says nothing.  kNone is a direct connection.
  std::optional<Type> type;
  std::optional<std::string> host;  // UTF-8
  std::optional<int32_t> port;
  std::optional<std::string> autoConfigurationURL;  // for kAutoConfigurationURL
};

enum class AutoConfigurationOutcome {
  kProxies,     // the script answered with a list
  kError,       // the script failed
  kTimedOut,    // no answer within the limit
  kNotStarted,  // the script could not be started
};

class IProxySettings {
 public:
  virtual ~IProxySettings() = default;
  // False when the system has no proxy settings at all.
  virtual bool Available() = 0;
  // The entries for url (UTF-8), in order of preference.
  virtual std::vector<ProxyEntry> ProxiesForURL(const std::string& url) = 0;
  // Runs the auto-configuration script at scriptURL for url, waiting at
  // most `limit` for its answer; the entries go to out on kProxies.
  virtual AutoConfigurationOutcome RunAutoConfiguration(const std::string& scriptURL,
                                                        const std::string& url,
                                                        std::chrono::milliseconds limit,
                                                        std::vector<ProxyEntry>& out) = 0;

  // The process's settings: the environment unless SetShared installed
  // others (not owned; null restores the environment).
  static IProxySettings& Shared();
  static void SetShared(IProxySettings* settings);
};

class EnvironmentProxySettings : public IProxySettings {
 public:
  bool Available() override { return true; }
  std::vector<ProxyEntry> ProxiesForURL(const std::string& url) override;
  AutoConfigurationOutcome RunAutoConfiguration(const std::string&, const std::string&,
                                                std::chrono::milliseconds,
                                                std::vector<ProxyEntry>&) override {
    return AutoConfigurationOutcome::kNotStarted;
  }
  // The entry one variable value gives; nullopt for a malformed value.
  static std::optional<ProxyEntry> ParseProxyValue(const std::string& value);
  // Whether host is reached directly under the no_proxy text.
  static bool HostInNoProxy(const std::string& host, const std::string& noProxy);
};

// Settings a test arranges: entries per URL (or for every URL under the
// key ""), script answers per script URL, and the limits it was asked
// to wait.
class FakeProxySettings : public IProxySettings {
 public:
  struct Script {
    AutoConfigurationOutcome outcome = AutoConfigurationOutcome::kProxies;
    std::vector<ProxyEntry> entries;
  };

  bool Available() override;
  std::vector<ProxyEntry> ProxiesForURL(const std::string& url) override;
  AutoConfigurationOutcome RunAutoConfiguration(const std::string& scriptURL,
                                                const std::string& url,
                                                std::chrono::milliseconds limit,
                                                std::vector<ProxyEntry>& out) override;

  void SetAvailable(bool available);
  void SetEntries(const std::string& url, std::vector<ProxyEntry> entries);
  void SetScript(const std::string& scriptURL, Script script);
  std::vector<std::chrono::milliseconds> Limits();

 private:
  std::mutex mMutex;
  bool mAvailable = true;
  std::map<std::string, std::vector<ProxyEntry>> mEntries;
  std::map<std::string, Script> mScripts;
  std::vector<std::chrono::milliseconds> mLimits;
};

}  // namespace Platform

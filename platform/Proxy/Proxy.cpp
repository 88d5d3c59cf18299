// Proxy settings from the environment, the fake, and the shared slot.
#include "platform/Proxy/Proxy.h"

#include <cstdlib>
#include <utility>

namespace Platform {

namespace {

std::mutex& SharedLock() {
  static std::mutex m;
  return m;
}

IProxySettings*& SharedSlot() {
  static IProxySettings* slot = nullptr;
  return slot;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

// The value of the variable, lower-case name first; empty when unset.
std::string Variable(const std::string& lowerName) {
  const char* v = std::getenv(lowerName.c_str());
  if (!v || !*v) v = std::getenv(Upper(lowerName).c_str());
  return v ? std::string(v) : std::string();
}

// The host of a URL "scheme://[user@]host[:port]/...", lower-cased.
std::string HostOfURL(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return std::string();
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : Lower(authority.substr(1, close - 1));
  }
  return Lower(authority.substr(0, authority.find(':')));
}

bool ParsePort(const std::string& text, int32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

IProxySettings& IProxySettings::Shared() {
  static EnvironmentProxySettings environment;
  std::lock_guard<std::mutex> hold(SharedLock());
  IProxySettings* installed = SharedSlot();
  return installed ? *installed : environment;
}

void IProxySettings::SetShared(IProxySettings* settings) {
  std::lock_guard<std::mutex> hold(SharedLock());
  SharedSlot() = settings;
}

std::optional<ProxyEntry> EnvironmentProxySettings::ParseProxyValue(const std::string& value) {
  ProxyEntry entry;
  entry.type = ProxyEntry::Type::kHTTP;
  int32_t port = 80;
  std::string rest = value;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    const std::string name = Lower(rest.substr(0, scheme));
    if (name == "https") {
      entry.type = ProxyEntry::Type::kHTTPS;
      port = 443;
    } else if (name.compare(0, 5, "socks") == 0) {
      entry.type = ProxyEntry::Type::kSOCKS;
      port = 1080;
    } else if (name != "http") {
      return std::nullopt;
    }
    rest.erase(0, scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  std::string host, portText;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      portText = rest.substr(close + 2);
      if (!ParsePort(portText, port)) return std::nullopt;
    }
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos && !ParsePort(rest.substr(colon + 1), port)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  entry.host = host;
  entry.port = port;
  return entry;
}

bool EnvironmentProxySettings::HostInNoProxy(const std::string& host, const std::string& noProxy) {
  const std::string h = Lower(host);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string item = Lower(noProxy.substr(start, comma - start));
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (item == "*") return true;
    if (!item.empty() && item[0] == '.') item.erase(0, 1);
    if (!item.empty() && !h.empty()) {
      if (h == item) return true;
      if (h.size() > item.size() && h.compare(h.size() - item.size(), item.size(), item) == 0 &&
          h[h.size() - item.size() - 1] == '.') {
        return true;
      }
    }
    start = comma + 1;
  }
  return false;
}

std::vector<ProxyEntry> EnvironmentProxySettings::ProxiesForURL(const std::string& url) {
  ProxyEntry direct;
  direct.type = ProxyEntry::Type::kNone;
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return {direct};
  const std::string scheme = Lower(url.substr(0, colon));
  if (HostInNoProxy(HostOfURL(url), Variable("no_proxy"))) return {direct};
  std::string value = Variable(scheme + "_proxy");
  if (value.empty()) value = Variable("all_proxy");
  std::optional<ProxyEntry> proxy = value.empty() ? std::nullopt : ParseProxyValue(value);
  if (!proxy) return {direct};
  return {*proxy};
}

bool FakeProxySettings::Available() {
  std::lock_guard<std::mutex> hold(mMutex);
  return mAvailable;
}

std::vector<ProxyEntry> FakeProxySettings::ProxiesForURL(const std::string& url) {
  std::lock_guard<std::mutex> hold(mMutex);
  auto it = mEntries.find(url);
  if (it == mEntries.end()) it = mEntries.find(std::string());
  return it == mEntries.end() ? std::vector<ProxyEntry>() : it->second;
}

AutoConfigurationOutcome FakeProxySettings::RunAutoConfiguration(const std::string& scriptURL,
                                                                 const std::string&,
                                                                 std::chrono::milliseconds limit,
                                                                 std::vector<ProxyEntry>& out) {
  std::lock_guard<std::mutex> hold(mMutex);
  mLimits.push_back(limit);
  auto it = mScripts.find(scriptURL);
  if (it == mScripts.end()) return AutoConfigurationOutcome::kNotStarted;
  if (it->second.outcome == AutoConfigurationOutcome::kProxies) out = it->second.entries;
  return it->second.outcome;
}

void FakeProxySettings::SetAvailable(bool available) {
  std::lock_guard<std::mutex> hold(mMutex);
  mAvailable = available;
}

void FakeProxySettings::SetEntries(const std::string& url, std::vector<ProxyEntry> entries) {
  std::lock_guard<std::mutex> hold(mMutex);
  mEntries[url] = std::move(entries);
}

void FakeProxySettings::SetScript(const std::string& scriptURL, Script script) {
  std::lock_guard<std::mutex> hold(mMutex);
  mScripts[scriptURL] = std::move(script);
}

std::vector<std::chrono::milliseconds> FakeProxySettings::Limits() {
  std::lock_guard<std::mutex> hold(mMutex);
  return mLimits;
}

}  // namespace Platform

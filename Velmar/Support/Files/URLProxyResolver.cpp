// Velmar::URLProxyResolver over the platform's proxy settings
// (platform/Proxy).
#include "Velmar/Support/Files/URLProxyResolver.h"

#include "platform/Strings/PlatformStrings.h"


#include <chrono>
#include <cstring>

#include "Velmar/Support/Files/UniversalPath.h"
#include "platform/Proxy/Proxy.h"

namespace Velmar {

namespace {

std::string ProxyToUTF8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);  // empty on failure
  return out;
}

unistring Uppercase(const unistring& text) {
  unistring out(text);
  out.Uppercase(0);
  return out;
}

// Calls fn with each ';'-separated entry of list, in order, until it
// answers true.
template <class Fn>
bool ForEachEntry(const unistring& list, Fn fn) {
  size_t start = 0;
  for (;;) {
    size_t end = list.find(u';', start);
    if (end == unistring::npos) end = list.size();
    if (fn(std::u16string_view(list).substr(start, end - start))) return true;
    if (end >= list.size()) return false;
    start = end + 1;
  }
}

// A URL the platform can take: a scheme of letters, digits, '+', '-' and
// '.' starting with a letter, then ':', and no blanks or control bytes.
bool LooksLikeURL(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return false;
    }
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  // The platform makes no URL of bytes that are not UTF-8.
  std::u16string check;
  return Platform::DecodeBytes(url.data(), url.size(), Platform::TextEncoding::kUTF8, check) ==
         Platform::DecodeResult::kOK;
}

// Scripts answering with further scripts are followed this deep at most.
constexpr int kMaxAutoConfigurationDepth = 4;

void ApplyEntry(Platform::IProxySettings& settings, const std::string& url,
                const Platform::ProxyEntry& entry,
                std::vector<URLProxyResolver::ProxyServerInfo>& list, int depth) {
  using Type = Platform::ProxyEntry::Type;
  if (!entry.type) return;
  switch (*entry.type) {
    case Type::kNone:
      return;  // a direct connection
    case Type::kAutoConfigurationURL: {
      if (!entry.autoConfigurationURL || depth >= kMaxAutoConfigurationDepth) return;
      std::vector<Platform::ProxyEntry> answer;
      Platform::AutoConfigurationOutcome outcome = settings.RunAutoConfiguration(
          *entry.autoConfigurationURL, url,
          std::chrono::seconds(URLProxyResolver::kAutoConfigurationSeconds), answer);
      if (outcome != Platform::AutoConfigurationOutcome::kProxies) return;
      for (const Platform::ProxyEntry& e : answer) ApplyEntry(settings, url, e, list, depth + 1);
      return;
    }
    default:
      if (!entry.host || !entry.port) return;
      URLProxyResolver::ProxyServerInfo info;
      info.mHost = *entry.host;
      info.mPort = *entry.port;
      list.push_back(std::move(info));
      return;
  }
}

}  // namespace

URLProxyResolver::ProxyServerInfo::~ProxyServerInfo() {
  volatile char* p = mPassword.data();
  for (size_t i = 0; i < mPassword.size(); ++i) p[i] = 0;
}

void URLProxyResolver::ProxyServerInfo::Set(const unistring& host, int32_t port,
                                            const unistring& user, const unistring& password) {
  mHost = ProxyToUTF8(host);
  mPort = port;
  mUser = ProxyToUTF8(user);
  mPassword = ProxyToUTF8(password);
}

bool URLProxyResolver::ProxyServerInfo::SetForURL(const unistring& url, const unistring& proxyList,
                                                  const unistring& user,
                                                  const unistring& password) {
  const std::u16string_view scheme =
      std::u16string_view(url).substr(0, std::min(url.find(u':'), url.size()));
  mUser = ProxyToUTF8(user);
  mPassword = ProxyToUTF8(password);
  return ForEachEntry(proxyList, [&](std::u16string_view entry) {
    if (entry.empty()) return false;
    size_t eq = entry.find(u'=');
    if (eq == std::u16string_view::npos) {
      mHost = ProxyToUTF8(unistring(entry));
      return true;
    }
    if (entry.substr(0, eq) != scheme) return false;
    mHost = ProxyToUTF8(unistring(entry.substr(eq + 1)));
    return true;
  });
}

bool URLProxyResolver::URLMatchesBypass(const unistring& url, const unistring& bypassList) {
  if (bypassList.empty()) return false;
  UniversalPath path;
  path.SetUserEntryFormat(url);
  unistring host = path.GetPathElement(2);
  if (host.empty()) host = path.mName;
  host = Uppercase(host);
  host.erase(std::min(host.find(u':'), host.size()));
  return ForEachEntry(Uppercase(bypassList), [&](std::u16string_view entry) {
    if (!entry.empty() && entry[0] == u'*') {
      std::u16string_view rest = entry.substr(1);
      size_t at = host.find(rest);
      return at != unistring::npos && at + rest.size() == host.size();
    }
    return entry == std::u16string_view(host);
  });
}

bool URLProxyResolver::ResolveToList(const std::string& url, std::vector<ProxyServerInfo>& list) {
  if (!LooksLikeURL(url)) return true;
  Platform::IProxySettings& settings = Platform::IProxySettings::Shared();
  if (!settings.Available()) return true;
  std::vector<Platform::ProxyEntry> entries = settings.ProxiesForURL(url);
  list.clear();
  for (const Platform::ProxyEntry& entry : entries) ApplyEntry(settings, url, entry, list, 0);
  return true;
}

}  // namespace Velmar

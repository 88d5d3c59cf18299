#include "platform/Proxy/Proxy.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace Platform {
namespace Proxy_test {
namespace {

// Sets environment variables for the scope of a test and restores them.
class EnvScope {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    mSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvScope() {
    for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

TEST(ProxySettingsTest, ParsingProxyValues) {
  const struct {
    const char* value;
    bool ok;
    ProxyEntry::Type type;
    const char* host;
    int32_t port;
  } kCases[] = {
      {"p.lan:3128", true, ProxyEntry::Type::kHTTP, "p.lan", 3128},
      {"http://user:pw@p.lan:8080/", true, ProxyEntry::Type::kHTTP, "p.lan", 8080},
      {"https://p.lan", true, ProxyEntry::Type::kHTTPS, "p.lan", 443},
      {"socks5h://s.lan", true, ProxyEntry::Type::kSOCKS, "s.lan", 1080},
      {"http://[::1]:9000", true, ProxyEntry::Type::kHTTP, "::1", 9000},
      {"p.lan", true, ProxyEntry::Type::kHTTP, "p.lan", 80},
      {"p.lan:0", false, {}, "", 0},
      {"p.lan:70000", false, {}, "", 0},
      {"p.lan:12x", false, {}, "", 0},
      {"http://:8080", false, {}, "", 0},
      {"gopher://g.lan", false, {}, "", 0},
      {"http://[::1", false, {}, "", 0},
  };
  for (const auto& c : kCases) {
    std::optional<ProxyEntry> e = EnvironmentProxySettings::ParseProxyValue(c.value);
    ASSERT_EQ(e.has_value(), c.ok) << c.value;
    if (!e) continue;
    EXPECT_EQ(*e->type, c.type) << c.value;
    EXPECT_EQ(*e->host, c.host) << c.value;
    EXPECT_EQ(*e->port, c.port) << c.value;
  }
}

TEST(ProxySettingsTest, EnvironmentChoosesBySchemeAndBypass) {
  EnvScope env;
  env.Set("http_proxy", "http://h.lan:3128");
  env.Set("HTTP_PROXY", nullptr);
  env.Set("https_proxy", nullptr);
  env.Set("HTTPS_PROXY", "https://s.lan:8443");
  env.Set("ftp_proxy", nullptr);
  env.Set("FTP_PROXY", nullptr);
  env.Set("all_proxy", "socks5://a.lan:1081");
  env.Set("ALL_PROXY", nullptr);
  env.Set("no_proxy", "localhost, .corp.lan,10.0.0.5");
  env.Set("NO_PROXY", nullptr);
  EnvironmentProxySettings settings;
  const struct { const char* url; const char* host; } kCases[] = {
      {"http://example.com/a", "h.lan"},
      {"HTTPS://example.com/", "s.lan"},
      {"ftp://files.example.com/x", "a.lan"},
      {"http://files.corp.lan:8080/x", nullptr},
      {"http://corp.lan/", nullptr},
      {"http://notcorp.lan/", "h.lan"},
      {"http://user@LOCALHOST/", nullptr},
      {"http://10.0.0.5/", nullptr},
      {"no-scheme", nullptr},
  };
  for (const auto& c : kCases) {
    std::vector<ProxyEntry> entries = settings.ProxiesForURL(c.url);
    ASSERT_EQ(entries.size(), 1u) << c.url;
    if (c.host) {
      ASSERT_TRUE(entries[0].host.has_value()) << c.url;
      EXPECT_EQ(*entries[0].host, c.host) << c.url;
    } else {
      EXPECT_EQ(*entries[0].type, ProxyEntry::Type::kNone) << c.url;
    }
  }
  env.Set("no_proxy", "*");
  EXPECT_EQ(*settings.ProxiesForURL("http://example.com/")[0].type, ProxyEntry::Type::kNone);
  env.Set("no_proxy", nullptr);
  env.Set("http_proxy", "bad:port");
  env.Set("all_proxy", nullptr);
  EXPECT_EQ(*settings.ProxiesForURL("http://example.com/")[0].type, ProxyEntry::Type::kNone);

  std::vector<ProxyEntry> out;
  EXPECT_EQ(settings.RunAutoConfiguration("http://pac/", "http://x/", std::chrono::seconds(10), out),
            AutoConfigurationOutcome::kNotStarted);
}

TEST(ProxySettingsTest, SharedSettingsCanBeReplaced) {
  FakeProxySettings fake;
  fake.SetAvailable(false);
  IProxySettings::SetShared(&fake);
  EXPECT_FALSE(IProxySettings::Shared().Available());
  IProxySettings::SetShared(nullptr);
  EXPECT_TRUE(IProxySettings::Shared().Available());
}

}  // namespace
}  // namespace Proxy_test
}  // namespace Platform

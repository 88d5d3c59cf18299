#include "Velmar/Support/Files/URLProxyResolver.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/Proxy/Proxy.h"

namespace Velmar {
namespace URLProxyResolver_test {
namespace {

using Platform::AutoConfigurationOutcome;
using Platform::FakeProxySettings;
using Platform::ProxyEntry;
using Type = Platform::ProxyEntry::Type;

ProxyEntry Proxy(const char* host, int32_t port, Type type = Type::kHTTP) {
  ProxyEntry e;
  e.type = type;
  e.host = host;
  e.port = port;
  return e;
}

ProxyEntry Direct() {
  ProxyEntry e;
  e.type = Type::kNone;
  return e;
}

ProxyEntry Script(const char* url) {
  ProxyEntry e;
  e.type = Type::kAutoConfigurationURL;
  e.autoConfigurationURL = url;
  return e;
}

TEST(URLProxyResolverTest, PickingFromAProxyList) {
  const struct {
    const char16_t* url;
    const char16_t* list;
    bool picked;
    const char* host;
  } kCases[] = {
      {u"ftp://files.lan/a", u"sftp=f.lan:22;ftp=p.lan:2121", true, "p.lan:2121"},
      {u"sftp://files.lan/x", u"ftp=a:1;sftp=b:2", true, "b:2"},
      {u"sftp://files.lan/x", u"smb=c:3", false, "old"},
      {u"http://x/", u"p.lan:3128", true, "p.lan:3128"},
      {u"http://x/", u"HTTP=a:1;b:2", true, "b:2"},  // schemes compare exactly
      {u"http://x/", u"ftp=a:1;b:2;http=c:3", true, "b:2"},  // an entry for all ends the walk
      {u"http://x/", u";;http=c:3;", true, "c:3"},  // empty entries are passed over
      {u"http://x/", u"", false, "old"},
      {u"nocolon", u"nocolon=a:1", true, "a:1"},
  };
  for (const auto& c : kCases) {
    URLProxyResolver::ProxyServerInfo info;
    info.mHost = "old";
    info.mPort = 7;
    EXPECT_EQ(info.SetForURL(c.url, c.list, u"user", u"pw\u00E9"), c.picked)
        << static_cast<std::string>(unistring(c.list));
    EXPECT_EQ(info.mHost, c.host) << static_cast<std::string>(unistring(c.list));
    EXPECT_EQ(info.mPort, 7);
    EXPECT_EQ(info.mUser, "user");
    EXPECT_EQ(info.mPassword, "pw\xC3\xA9");
  }
  URLProxyResolver::ProxyServerInfo info;
  info.Set(u"h\u00E9", 8080, u"u", u"p");
  EXPECT_EQ(info.mHost, "h\xC3\xA9");
  EXPECT_EQ(info.mPort, 8080);
}

TEST(URLProxyResolverTest, BypassLists) {
  const struct { const char16_t* url; const char16_t* list; bool match; } kCases[] = {
      {u"ftp://files.corp.lan:2121/a", u"*.corp.lan", true},
      {u"ftp://files.corp.lan:2121/a", u"corp.lan", false},
      {u"ftp://files.corp.lan:2121/a", u"", false},
      {u"http://Files.Corp.Lan/a/b", u"other;FILES.corp.lan", true},
      {u"http://files.corp.lan", u"files.corp.lan", true},  // no path: the host is the name
      {u"http://files.corp.lan/", u" files.corp.lan", false},  // blanks are not trimmed
      {u"http://corp.lan/", u"*.corp.lan", false},
      {u"http://x.lan/", u"*", false},
      {u"http://a.b/", u"*toolong.a.b", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(URLProxyResolver::URLMatchesBypass(c.url, c.list), c.match)
        << static_cast<std::string>(unistring(c.url)) << " / "
        << static_cast<std::string>(unistring(c.list));
  }
}

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { Platform::IProxySettings::SetShared(&mFake); }
  void TearDown() override { Platform::IProxySettings::SetShared(nullptr); }
  FakeProxySettings mFake;
};

TEST_F(ResolverTest, SystemEntriesAndScripts) {
  ProxyEntry typeless;
  typeless.host = "ignored";
  typeless.port = 1;
  ProxyEntry noPort = Proxy("noport", 0);
  noPort.port.reset();
  mFake.SetEntries("http://example.com/",
                   {Script("http://wpad/proxy.pac"), typeless, noPort, Proxy("s.lan", 1080, Type::kSOCKS),
                    Script("http://slow/proxy.pac"), Script("http://unknown/"), Direct(),
                    Proxy("h.lan", 3128, Type::kHTTPS)});
  mFake.SetScript("http://wpad/proxy.pac",
                  {AutoConfigurationOutcome::kProxies, {Proxy("p.lan", 8080), Direct()}});
  mFake.SetScript("http://slow/proxy.pac", {AutoConfigurationOutcome::kTimedOut, {Proxy("late", 1)}});

  std::vector<URLProxyResolver::ProxyServerInfo> list(2);
  EXPECT_TRUE(URLProxyResolver::ResolveToList("http://example.com/", list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].mHost, "p.lan");
  EXPECT_EQ(list[0].mPort, 8080);
  EXPECT_EQ(list[1].mHost, "s.lan");
  EXPECT_EQ(list[2].mHost, "h.lan");
  EXPECT_TRUE(list[2].mUser.empty());
  // Each script was given the 10-second limit.
  for (auto limit : mFake.Limits()) EXPECT_EQ(limit, std::chrono::seconds(10));
  EXPECT_EQ(mFake.Limits().size(), 3u);
}

TEST_F(ResolverTest, ListKeptWhenNothingToAsk) {
  std::vector<URLProxyResolver::ProxyServerInfo> list(1);
  list[0].mHost = "kept";
  EXPECT_TRUE(URLProxyResolver::ResolveToList("not a url", list));
  EXPECT_TRUE(URLProxyResolver::ResolveToList("", list));
  EXPECT_TRUE(URLProxyResolver::ResolveToList("http://bad\xff/", list));
  ASSERT_EQ(list.size(), 1u);
  mFake.SetAvailable(false);
  EXPECT_TRUE(URLProxyResolver::ResolveToList("http://example.com/", list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mHost, "kept");
  mFake.SetAvailable(true);
  EXPECT_TRUE(URLProxyResolver::ResolveToList("http://example.com/", list));
  EXPECT_TRUE(list.empty());  // no entries: replaced by an empty list
}

TEST_F(ResolverTest, ScriptsThatNameScriptsEnd) {
  mFake.SetEntries("", {Script("http://loop/")});
  mFake.SetScript("http://loop/", {AutoConfigurationOutcome::kProxies,
                                   {Script("http://loop/"), Proxy("x", 1)}});
  std::vector<URLProxyResolver::ProxyServerInfo> list;
  EXPECT_TRUE(URLProxyResolver::ResolveToList("https://a/", list));
  EXPECT_EQ(list.size(), 4u);  // one proxy per level, the depth bounded
}

}  // namespace
}  // namespace URLProxyResolver_test
}  // namespace Velmar

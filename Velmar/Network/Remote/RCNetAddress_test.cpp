// Host addresses: the text forms users type, the path form, and the
// resolver cache over a scripted platform lookup and a fake clock.
#include "Velmar/Network/Remote/RCNetAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/IPAddress.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace RCNetAddress_test {
namespace {

using Velmar::IPAddress;
using Velmar::RCNetAddress;
using Velmar::unistring;

int gLookups = 0;
std::vector<IPAddress::InterfaceAddress> gInterfaces;

bool RCNetAddressTestResolver(const std::string& name,
                              std::vector<RCNetAddress::ResolvedSockAddr>& out) {
  ++gLookups;
  auto v4 = [&out](const char* text) {
    RCNetAddress::ResolvedSockAddr a;
    a.family = IPAddress::kFamilyIPv4;
    inet_pton(AF_INET, text, a.bytes);
    out.push_back(a);
  };
  auto v6 = [&out](const char* text) {
    RCNetAddress::ResolvedSockAddr a;
    a.family = IPAddress::kFamilyIPv6;
    inet_pton(AF_INET6, text, a.bytes);
    out.push_back(a);
  };
  if (name == "db.example") {
    v6("2001:db8::5");
    v4("10.1.1.2");
    v4("10.1.1.1");
    return true;
  }
  if (name == "linklocal.example") {
    v6("fe80::1");
    return true;
  }
  if (name == "me.example") {
    v4("192.168.7.7");
    return true;
  }
  return false;
}

std::vector<IPAddress::InterfaceAddress> RCNetAddressTestInterfaces() { return gInterfaces; }

// A scripted resolver, a scripted interface list and a fake clock, all
// put back afterwards.
class RCNetAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLookups = 0;
    gInterfaces = {{IPAddress::kFamilyIPv4, "192.168.7.7", true, false},
                   {IPAddress::kFamilyIPv4, "127.0.0.1", true, true}};
    mResolver = RCNetAddress::SetPlatformResolverForTesting(RCNetAddressTestResolver);
    mSource = IPAddress::SetInterfaceSourceForTesting(RCNetAddressTestInterfaces);
    RCNetAddress::ResetCacheForTesting();
  }
  void TearDown() override {
    RCNetAddress::SetPlatformResolverForTesting(mResolver);
    IPAddress::SetInterfaceSourceForTesting(mSource);
    RCNetAddress::ResetCacheForTesting();
  }
  Velmar::testing::FakeCoreClock mClock{5000000000000ull};
  RCNetAddress::PlatformResolver mResolver = nullptr;
  IPAddress::InterfaceSource mSource = nullptr;
};

TEST(RCNetAddressTextTest, SetAddressForms) {
  struct Row {
    const char16_t* text;
    const char16_t* host;
    uint16_t port;
  };
  const Row rows[] = {
      {u"192.168.1.5:5004", u"192.168.1.5", 5004},
      {u"::1", u"[::1]", 7000},
      {u"[::1]:6000", u"[::1]", 6000},
      {u"[::1", u"[::1]", 7000},
      {u"[1.2.3.4]:80", u"[1.2.3.4]:80", 7000},
      {u"[fe80::1]", u"[fe80::1]", 7000},
      {u"fe80::1]", u"fe80::1]", 7000},
      {u"]a:b:c[", u"]a:b:c[", 7000},
      {u"myhost.local.", u"myhost.local", 7000},
      {u"myhost.local.:5006", u"myhost.local", 5006},
      {u"host:", u"host", 0},
      {u"", u"", 7000},
  };
  for (const Row& row : rows) {
    RCNetAddress a;
    a.SetPort(7000);
    a.SetAddress(unistring(row.text));
    unistring host;
    a.GetAddressString(host);
    EXPECT_EQ(host, row.host) << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
    EXPECT_EQ(a.GetPort(), row.port);
  }
  RCNetAddress utf8;
  utf8.SetAddress("h\xC3\xA9:12");
  EXPECT_EQ(utf8.GetAddressNoBrackets(), u"h\u00E9");
  EXPECT_EQ(utf8.GetPort(), 12);
}

TEST(RCNetAddressTextTest, PortStringsComparisonsAndDefaults) {
  RCNetAddress a;
  EXPECT_TRUE(a.IsDontCareAddress());
  EXPECT_EQ(a.GetPort(), Velmar::RCNetworkStack::GetRemoteServerPort());
  a.SetAddress(u"Host");
  a.SetPort(5003);
  EXPECT_EQ(a.GetAddressPortString(false), u"Host");
  EXPECT_EQ(a.GetAddressPortString(true), u"Host:5003");
  RCNetAddress b;
  b.SetAddress(u"hOST:5003");
  EXPECT_TRUE(a == b);
  b.SetPort(5004);
  EXPECT_TRUE(a != b);
  RCNetAddress empty;
  empty.SetAddress(u"");
  EXPECT_EQ(empty.GetAddressPortString(true), u"");
  RCNetAddress v6;
  v6.SetAddress(u"[fe80::1]");
  EXPECT_EQ(v6.GetAddressNoBrackets(), u"fe80::1");
  for (const char16_t* loop : {u"127.0.0.1", u"[::1]"}) {
    RCNetAddress l;
    l.SetAddress(unistring(loop));
    EXPECT_TRUE(l.IsLoopbackAddress());
  }
  RCNetAddress notLoop;
  notLoop.SetAddress(u"127.0.0.2");
  EXPECT_FALSE(notLoop.IsLoopbackAddress());

  sockaddr_in6 s6{};
  s6.sin6_family = AF_INET6;
  s6.sin6_port = htons(5010);
  inet_pton(AF_INET6, "2001:db8::1", &s6.sin6_addr);
  RCNetAddress fromSock;
  ASSERT_TRUE(fromSock.SetAddressBySockAddr(reinterpret_cast<sockaddr*>(&s6)));
  EXPECT_EQ(fromSock.GetAddressPortString(true), u"[2001:db8::1]:5010");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(fromSock.SetAddressBySockAddr(&other));
}

TEST(RCNetAddressTextTest, PathForm) {
  RCNetAddress a;
  a.SetAddress(u"[2001:DB8:0::1]");
  Velmar::UniversalPath path;
  Velmar::MakePathFromNetAddress(path, a, u"Sales.qnd");
  EXPECT_EQ(path.mType, u"qnnet");
  EXPECT_EQ(path.mDirectory, u"\uE000[2001:DB8:0::1]\uE000");
  EXPECT_EQ(path.mName, u"Sales.qnd");
  RCNetAddress back = Velmar::MakeNetAddressFromPath(path);
  unistring host;
  back.GetAddressString(host);
  EXPECT_EQ(host, u"[2001:db8::1]") << "normalised";

  // A port other than the server port travels in the path and comes back.
  a.SetAddress(u"files.example:5004");
  Velmar::MakePathFromNetAddress(path, a, u"x");
  EXPECT_EQ(path.mDirectory, u"\uE000files.example:5004\uE000");
  back = Velmar::MakeNetAddressFromPath(path);
  EXPECT_TRUE(back == a);

  path.mType = u"QNNET";
  EXPECT_TRUE(Velmar::MakeNetAddressFromPath(path).IsDontCareAddress());
}

TEST_F(RCNetAddressTest, NamesResolveOnceIn15Seconds) {
  RCNetAddress a;
  a.SetAddress(u"db.example");
  EXPECT_TRUE(a.ResolveAddress());
  unistring host;
  a.GetAddressString(host);
  EXPECT_EQ(host, u"10.1.1.1") << "IPv4 first, taken from the last";
  ASSERT_EQ(a.GetResolvedCount(), 3u);
  EXPECT_EQ(a.GetResolvedAddress(1), u"10.1.1.2");
  EXPECT_EQ(a.GetResolvedAddress(2), u"[2001:db8::5]");
  EXPECT_EQ(gLookups, 1);

  mClock.AdvanceMillis(14000);
  RCNetAddress again;
  again.SetAddress(u"db.example");
  EXPECT_TRUE(again.ResolveAddress());
  EXPECT_EQ(gLookups, 1) << "served by the cache";
  EXPECT_EQ(again.EqualAnyResolved(a), u"10.1.1.1");

  mClock.AdvanceMillis(2000);
  RCNetAddress later;
  later.SetAddress(u"db.example");
  EXPECT_TRUE(later.ResolveAddress());
  EXPECT_EQ(gLookups, 2) << "15 s old entries are looked up again";

  // A change of the machine's addresses empties the cache.
  gInterfaces.push_back({IPAddress::kFamilyIPv4, "172.16.0.9", true, false});
  mClock.AdvanceMillis(1000);
  RCNetAddress changed;
  changed.SetAddress(u"db.example");
  EXPECT_TRUE(changed.ResolveAddress());
  EXPECT_EQ(gLookups, 3);
}

TEST_F(RCNetAddressTest, WhatIsNeverLookedUp) {
  for (const char16_t* text : {u"*", u"127.0.0.1", u"[::1]", u"10.0.0.1", u"[fe80::1]"}) {
    RCNetAddress a;
    a.SetAddress(unistring(text));
    a.ResolveAddress();
  }
  EXPECT_EQ(gLookups, 0);
  Velmar::RCNetworkStack::sWebProxyLocation = u"proxy:8080";
  RCNetAddress behindProxy;
  behindProxy.SetAddress(u"db.example");
  EXPECT_FALSE(behindProxy.ResolveAddress());
  Velmar::RCNetworkStack::sWebProxyLocation.clear();
  EXPECT_EQ(gLookups, 0);

  // A name with only link-local addresses resolves to nothing, and the
  // failure is remembered: the host text is emptied within 15 s.
  RCNetAddress link;
  link.SetAddress(u"linklocal.example");
  EXPECT_FALSE(link.ResolveAddress());
  EXPECT_EQ(link.GetResolvedCount(), 0u);
  RCNetAddress link2;
  link2.SetAddress(u"linklocal.example");
  EXPECT_FALSE(link2.ResolveAddress());
  unistring host;
  link2.GetAddressString(host);
  EXPECT_EQ(host, u"");
  EXPECT_EQ(gLookups, 1);
}

TEST_F(RCNetAddressTest, OwnAddressesBecomeLoopback) {
  RCNetAddress me;
  me.SetAddress(u"me.example");
  EXPECT_TRUE(me.ResolveAddress());
  unistring host;
  me.GetAddressString(host);
  EXPECT_EQ(host, u"127.0.0.1");
  EXPECT_EQ(me.GetResolvedAddress(0), u"127.0.0.1");
  RCNetAddress numeric;
  numeric.SetAddress(u"192.168.7.7");
  EXPECT_TRUE(numeric.ResolveAddress());
  numeric.GetAddressString(host);
  EXPECT_EQ(host, u"127.0.0.1");
}

}  // namespace
}  // namespace RCNetAddress_test

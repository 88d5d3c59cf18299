// Discovery: TXT records both ways, the entries a resolve reply gives, the
// registration name after collisions, and removals.
#include "Velmar/Network/Remote/RResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/HostInfo.h"
#include "Velmar/Network/Remote/RCTransaction.h"

namespace RResolver_test {
namespace {

using Velmar::HostInfo;
using Velmar::RBrowser;
using Velmar::RCNetAddress;
using Velmar::RResolver;
using Velmar::unistring;

std::vector<uint8_t> Txt(const std::vector<std::string>& items) {
  std::string record;
  for (const std::string& i : items) HostInfo::AppendTXTItem(record, i);
  return std::vector<uint8_t>(record.begin(), record.end());
}

RCNetAddress::ResolvedSockAddr Addr(int family, const char* text) {
  RCNetAddress::ResolvedSockAddr a;
  a.family = family;
  inet_pton(family == 30 ? AF_INET6 : AF_INET, text, a.bytes);
  return a;
}

std::vector<std::unique_ptr<HostInfo>> Drain(Velmar::MsgQ& q) {
  std::vector<std::unique_ptr<HostInfo>> out;
  while (Velmar::Msg* m = q.TryGetMsg()) out.emplace_back(static_cast<HostInfo*>(m));
  return out;
}

unistring Host(const HostInfo& h) {
  unistring s;
  h.mAddress.GetAddressString(s);
  return s;
}

TEST(HostInfoTest, TXTRecords) {
  HostInfo h(HostInfo::kHostFound);
  const std::vector<uint8_t> txt =
      Txt({"ver=21.0.1", "VER=9", "NoIpV4", "app=3", "", "=x", "exe=19", "n=files.example"});
  h.DecodeTXTRecord(txt.data(), txt.size());
  EXPECT_EQ(h.mVersion, u"21.0.1") << "the first item wins";
  EXPECT_FALSE(h.mOffersIPv4);
  EXPECT_TRUE(h.mOffersIPv6);
  EXPECT_EQ(h.mApplicationType, 3);
  EXPECT_EQ(h.mExecutableType, 19);
  EXPECT_EQ(h.mCustomName, u"files.example");
  EXPECT_EQ(h.DisplayName(), u"files.example");

  // A length byte past the end keeps the items before it.
  std::vector<uint8_t> cut = Txt({"ver=1", "app=5"});
  cut.push_back(40);
  cut.push_back('x');
  HostInfo c(HostInfo::kHostFound);
  c.DecodeTXTRecord(cut.data(), cut.size());
  EXPECT_EQ(c.mVersion, u"1");
  EXPECT_EQ(c.mApplicationType, 5);
  EXPECT_EQ(c.mExecutableType, 15);

  // This process's record: a custom address with "*" is not announced.
  Velmar::RCNetworkStack::SetHostCustomAddress(u"*.example");
  std::string record = HostInfo::CreateTXTRecord(u"me");
  EXPECT_EQ(record.find("n="), std::string::npos);
  Velmar::RCNetworkStack::SetHostCustomAddress(u"db.example");
  record = HostInfo::CreateTXTRecord(u"me");
  Velmar::RCNetworkStack::SetHostCustomAddress(u"");
  HostInfo back(HostInfo::kHostFound);
  back.DecodeTXTRecord(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  EXPECT_EQ(back.mCustomName, u"db.example");
  EXPECT_EQ(record.rfind(std::string("\x04") + "ver=", 0) == 0 || record[0] > 4, true);
}

TEST(RResolverTest, EntriesOfAReply) {
  RBrowser browser;
  RResolver* r = browser.HandleBrowseReply(0, u"Office");
  ASSERT_NE(r, nullptr);
  RResolver::Reply reply;
  reply.mTXT = Txt({"ver=1"});
  reply.mPort = 5003;
  reply.mAddresses = {Addr(30, "fe80::1"), Addr(30, "2001:db8::7"), Addr(2, "10.0.0.7"),
                      Addr(2, "10.0.0.8")};
  r->HandleResolverReply(reply, true, true);
  auto got = Drain(*browser.GetResults());
  ASSERT_EQ(got.size(), 2u) << "link-local skipped; one entry per family";
  EXPECT_EQ(Host(*got[0]), u"[2001:db8::7]");
  EXPECT_EQ(got[0]->mFamily, 6);
  EXPECT_EQ(Host(*got[1]), u"10.0.0.7");
  EXPECT_EQ(got[1]->GetMsgCode(), HostInfo::kHostFound);
  EXPECT_EQ(got[1]->mServiceName, u"Office");
  EXPECT_EQ(got[1]->mAddress.GetPort(), Velmar::RCNetworkStack::GetRemoteServerPort());
  r->HandleResolverReply(reply, true, true);
  EXPECT_TRUE(Drain(*browser.GetResults()).empty()) << "only the first reply counts";

  // "noIPv6": only the IPv4 address; a target host name replaces it.
  RResolver* v4 = browser.HandleBrowseReply(0, u"Lab");
  reply.mTXT = Txt({"noIPv6"});
  reply.mTargetHost = u"lab.local.";
  reply.mPort = 6000;
  v4->HandleResolverReply(reply, true, true);
  got = Drain(*browser.GetResults());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Host(*got[0]), u"lab.local");
  EXPECT_EQ(got[0]->mAddress.GetPort(), 6000);

  // No TXT record: not listed.  A removal: a gone entry, not usable.
  RResolver* silent = browser.HandleBrowseReply(0, u"Quiet");
  reply.mTXT.clear();
  silent->HandleResolverReply(reply, true, true);
  EXPECT_TRUE(Drain(*browser.GetResults()).empty());
  EXPECT_EQ(browser.HandleBrowseReply(RBrowser::kFlagRemove, u"Office"), nullptr);
  EXPECT_EQ(browser.HandleBrowseReply(RBrowser::kFlagDomain, u"local."), nullptr);
  got = Drain(*browser.GetResults());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->GetMsgCode(), HostInfo::kHostGone);
  EXPECT_EQ(got[0]->mServiceName, u"Office");
  EXPECT_FALSE(got[0]->mUsable);
}

TEST(RResolverTest, ACustomNameEqualToTheServiceNameIsTheAddress) {
  RBrowser browser;
  RResolver* r = browser.HandleBrowseReply(0, u"Files.Example");
  RResolver::Reply reply;
  reply.mTXT = Txt({"n=files.example"});
  reply.mAddresses = {Addr(2, "10.0.0.9"), Addr(30, "2001:db8::9")};
  r->HandleResolverReply(reply, true, true);
  auto got = Drain(*browser.GetResults());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Host(*got[0]), u"files.example");
  EXPECT_TRUE(got[0]->mCustomName.empty());
}

TEST(RRegistrationTest, ServiceNames) {
  EXPECT_EQ(Velmar::RRegistration::MakeServiceName(u"Mac", 1, false), "Mac");
  EXPECT_EQ(Velmar::RRegistration::MakeServiceName(u"Mac", 2, true), "Mac [2]");
  const unistring seventy(70, u'a');
  const std::string plain = Velmar::RRegistration::MakeServiceName(seventy, 1, false);
  EXPECT_EQ(plain.size(), 63u);
  const std::string retried = Velmar::RRegistration::MakeServiceName(seventy, 3, true);
  EXPECT_EQ(retried.size(), 63u);
  EXPECT_EQ(retried.substr(retried.size() - 4), " [3]");
  // Multi-byte characters are never cut in half.
  const std::string wide = Velmar::RRegistration::MakeServiceName(unistring(40, u'\u00E9'), 1, false);
  EXPECT_EQ(wide.size(), 62u);
}

}  // namespace
}  // namespace RResolver_test

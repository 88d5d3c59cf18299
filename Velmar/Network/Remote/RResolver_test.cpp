// Discovery: TXT records both ways, the entries a resolve reply gives, the
// registration name after collisions, and removals.
#include "Velmar/Network/Remote/RResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "Velmar/Network/Remote/HostInfo.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/IPAddress.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Thread.h"
#include "platform/NetServices/FakeNetServices.h"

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

// Discovery over the in-process DNS-SD: one fake per test, removed again.
class FakeDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { mPrevious = Platform::INetServices::SetForTesting(&mFake); }
  void TearDown() override {
    Velmar::RRegistration::Stop();
    Platform::INetServices::SetForTesting(mPrevious);
  }
  Platform::FakeNetServices mFake;
  Platform::INetServices* mPrevious = nullptr;
};

TEST_F(FakeDiscovery, ACollidingRegistrationTakesTheNextNumberedName) {
  Velmar::RCNetworkStack stack;
  ASSERT_TRUE(stack.SetHostName(u"Front Desk", false));
  Platform::FakeNetServices::Service other;
  other.name = "Front Desk";
  other.type = Velmar::kRCServiceType;
  mFake.Publish(other);
  ASSERT_TRUE(Velmar::RRegistration::Start(stack));
  mFake.Deliver();  // the collision answer re-registers
  EXPECT_TRUE(mFake.IsRegistered("Front Desk [2]"));
  EXPECT_EQ(stack.GetRegisteredHostName(), u"Front Desk [2]");
  EXPECT_TRUE(Velmar::RRegistration::Stop());
  EXPECT_FALSE(mFake.IsRegistered("Front Desk [2]"));
  EXPECT_FALSE(Velmar::RRegistration::Stop());
}

TEST_F(FakeDiscovery, BrowsingListsHostsWithATXTRecordAndTheirRemoval) {
  std::shared_ptr<Velmar::BonjourBrowser> browser =
      Velmar::RCNetworkStack::PlatformNewLocalHostListBrowser();
  ASSERT_TRUE(browser);
  Platform::FakeNetServices::Service host;
  host.name = "Accounts";
  host.type = Velmar::kRCServiceType;
  host.port = 5003;
  const std::string txt = HostInfo::CreateTXTRecord(u"Accounts");
  host.txt.assign(txt.begin(), txt.end());
  host.addresses = {{4, "192.0.2.7"}};
  mFake.Publish(host);
  Platform::FakeNetServices::Service bare = host;
  bare.name = "NoTXT";
  bare.txt.clear();
  mFake.Publish(bare);
  mFake.Deliver();
  auto found = Drain(*browser->GetResults());
  ASSERT_EQ(found.size(), 1u) << "a host without a TXT record is not listed";
  EXPECT_EQ(found[0]->GetMsgCode(), HostInfo::kHostFound);
  EXPECT_EQ(found[0]->mServiceName, u"Accounts");
  EXPECT_EQ(found[0]->mAddress.GetPort(), Velmar::RCNetworkStack::GetRemoteServerPort());

  mFake.Withdraw("Accounts");
  mFake.Deliver();
  auto gone = Drain(*browser->GetResults());
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]->GetMsgCode(), HostInfo::kHostGone);
  EXPECT_FALSE(gone[0]->mUsable);

  // A browser that is gone receives nothing more.
  browser.reset();
  mFake.Publish(host);
  mFake.Deliver();
}

TEST_F(FakeDiscovery, TheLocalHostListHoldsEachHostOnceInNameOrder) {
  Velmar::testing::FakeCoreClock clock;
  for (const char* name : {"Zeta", "Alpha", "Gone"}) {
    Platform::FakeNetServices::Service host;
    host.name = name;
    host.type = Velmar::kRCServiceType;
    host.port = 5003;
    const std::string txt = HostInfo::CreateTXTRecord(unistring(name, Unicode::kEncoding_UTF8));
    host.txt.assign(txt.begin(), txt.end());
    host.addresses = {{4, "192.0.2.9"}, {4, "192.0.2.10"}};
    mFake.Publish(host);
  }
  std::vector<std::unique_ptr<HostInfo>> list;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // A wait the reader's own polls cannot use up: the test ends it.
    Velmar::RCNetworkStack::GetLocalHostList(list, 100000);
    done = true;
  });
  // The browser finds the three hosts; one goes away before the time is up.
  bool withdrawn = false;
  while (!done) {
    mFake.Deliver();
    if (!withdrawn && mFake.ResolveCount() >= 3) {
      mFake.Withdraw("Gone");
      mFake.Deliver();
      withdrawn = true;
      clock.AdvanceMillis(100000ull * 1000);  // the wait is over
    }
    std::this_thread::yield();
  }
  reader.join();
  if (!Velmar::IPAddress::IsIPv4Available()) {
    EXPECT_TRUE(list.empty()) << "no IPv4 here: IPv4 hosts are not taken";
    return;
  }
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->mServiceName, u"Alpha");
  EXPECT_EQ(list[1]->mServiceName, u"Zeta");
}

TEST(DiscoveryTest, WithoutDNSSDTheBrowserIsNotAvailable) {
  class Refusing : public Platform::INetServices {
    int32_t Register(const std::string&, const std::string&, uint16_t,
                     const std::vector<uint8_t>&, RegisterCallback, Handle&) override {
      return kNotAvailable;
    }
    int32_t Browse(const std::string&, BrowseCallback, Handle&) override { return kNotAvailable; }
    int32_t Resolve(const std::string&, const std::string&, const std::string&, ResolveCallback,
                    Handle&) override {
      return kNotAvailable;
    }
    void Cancel(Handle) override {}
  } refusing;
  Platform::INetServices* previous = Platform::INetServices::SetForTesting(&refusing);
  EXPECT_EQ(Velmar::RCNetworkStack::PlatformNewLocalHostListBrowser(), nullptr);
  Velmar::RCNetworkStack stack;
  EXPECT_FALSE(Velmar::RRegistration::Start(stack));
  EXPECT_EQ(Velmar::RRegistration::sRegData, nullptr);
  Platform::INetServices::SetForTesting(previous);
}

}  // namespace
}  // namespace RResolver_test

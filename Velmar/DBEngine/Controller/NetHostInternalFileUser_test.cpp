// The host's file user: lock-out after distinct wrong passwords, with an
// injected uptime clock, and the privileges it answers for a guest.
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Tick.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {
namespace NetHostInternalFileUser_test {
namespace {

std::atomic<uint64_t> gNowMillis{0};
uint64_t FakeUptimeNanos() { return gNowMillis.load() * 1000000u; }

DBAuthenticationInfo Login(const char16_t* account, const char16_t* password,
                           const char16_t* extension = u"qnapp") {
  DBAuthenticationInfo info(account, password);
  info.SetPrivilegeExtension(extension);
  return info;
}

class NetHostLockOutTest : public ::testing::Test {
 protected:
  NetHostLockOutTest() {
    gNowMillis.store(1000000);
    mSaved = CoreClock::SetSources({FakeUptimeNanos, nullptr, nullptr});
  }
  ~NetHostLockOutTest() override { CoreClock::SetSources(mSaved); }
  void AdvanceSeconds(uint64_t s) { gNowMillis.fetch_add(s * 1000); }
  void AdvanceMillis(uint64_t ms) { gNowMillis.fetch_add(ms); }

  CoreClock::Sources mSaved{};
  NetHostInternalFileUser mUser{nullptr, nullptr, nullptr};
};

TEST_F(NetHostLockOutTest, AnAccountThatNeverFailedIsNotLockedAndGetsNoEntry) {
  EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"ann", u"x")));
  EXPECT_EQ(mUser.CountBadAttemptEntries(), 0u);
}

TEST_F(NetHostLockOutTest, FiveDistinctPasswordsLockUntilTheFifthIs300SecondsOld) {
  const char16_t* passwords[] = {u"a", u"b", u"c", u"d", u"e"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"ann", passwords[i]))) << i;
    EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"ann", u""))) << i;
    AdvanceSeconds(10);
  }
  EXPECT_TRUE(mUser.IncrementBadAttemptCount(Login(u"ann", passwords[4])));
  // At the limit nothing more is recorded and nothing more is reported.
  EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"ann", u"f")));
  EXPECT_TRUE(mUser.IsAtBadAttemptLimit(Login(u"ann", u"whatever")));
  // The first attempts expire, but a full list is only emptied whole.
  AdvanceSeconds(299);
  EXPECT_TRUE(mUser.IsAtBadAttemptLimit(Login(u"ann", u"")));
  AdvanceMillis(999);
  EXPECT_TRUE(mUser.IsAtBadAttemptLimit(Login(u"ann", u"")));
  AdvanceMillis(1);
  EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"ann", u"")));
  EXPECT_EQ(mUser.CountBadAttemptEntries(), 0u) << "an empty list is dropped by the check";
}

TEST_F(NetHostLockOutTest, ARepeatedPasswordCountsOnceAndEmptyPasswordsAreOnePassword) {
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"bob", u"same")));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"bob", u"")));
  EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"bob", u"other")));
  EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"bob", u"")));
  // "same", "" and "other" are three; two more distinct ones reach the limit.
  EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"bob", u"x")));
  EXPECT_TRUE(mUser.IncrementBadAttemptCount(Login(u"bob", u"y")));
}

TEST_F(NetHostLockOutTest, NamesDifferingInCaseShareAnEntryAndClientKindsDoNot) {
  EXPECT_EQ(NetHostInternalFileUser::MakeBadAttemptID(Login(u"Admin", u"", u"QNApp")),
            unistring(u"admin\xE000qnapp"));
  const char16_t* passwords[] = {u"1", u"2", u"3", u"4"};
  for (int i = 0; i < 4; ++i)
    mUser.IncrementBadAttemptCount(Login(i % 2 ? u"Admin" : u"admin", passwords[i]));
  EXPECT_FALSE(mUser.IncrementBadAttemptCount(Login(u"admin", u"1", u"qnweb")));
  EXPECT_EQ(mUser.CountBadAttemptEntries(), 2u);
  EXPECT_TRUE(mUser.IncrementBadAttemptCount(Login(u"ADMIN", u"5")));
  EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"admin", u"", u"qnweb")));
}

TEST_F(NetHostLockOutTest, ListsExpireFromTheFrontOrWhole) {
  using Info = NetHostInternalFileUser::BadAttemptInfo;
  const uint32_t now = Tick::NowMilliseconds();
  auto at = [&](uint32_t secondsAgo, uint8_t tag) {
    SHA256 digest;
    digest.mBytes[0] = tag;
    Info info(digest);
    info.SetTime(now - secondsAgo * 1000);
    return info;
  };
  NetHostInternalFileUser::BadAttemptList empty;
  EXPECT_EQ(NetHostInternalFileUser::FlushBadAttemptList(empty), 0u);

  NetHostInternalFileUser::BadAttemptList four{at(310, 1), at(200, 2), at(100, 3), at(1, 4)};
  EXPECT_EQ(NetHostInternalFileUser::FlushBadAttemptList(four), 3u);
  EXPECT_EQ(four.front().GetDigest().mBytes[0], 2);

  NetHostInternalFileUser::BadAttemptList five{at(400, 1), at(350, 2), at(320, 3), at(310, 4),
                                               at(10, 5)};
  EXPECT_EQ(NetHostInternalFileUser::FlushBadAttemptList(five), 5u) << "a full list is not thinned";

  NetHostInternalFileUser::BadAttemptList stale{at(600, 1), at(300, 2)};
  EXPECT_EQ(NetHostInternalFileUser::FlushBadAttemptList(stale), 0u);
  EXPECT_TRUE(stale.empty());
}

TEST_F(NetHostLockOutTest, PeriodicFlushDropsOnlyAccountsWithoutRecentAttempts) {
  mUser.IncrementBadAttemptCount(Login(u"old", u"p"));
  AdvanceSeconds(1);
  mUser.IncrementBadAttemptCount(Login(u"young", u"p"));
  AdvanceSeconds(299);  // old: 300 s, young: 299 s
  mUser.FlushBadAttempts(false);
  EXPECT_EQ(mUser.CountBadAttemptEntries(), 1u);
  EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"young", u"")));
  EXPECT_EQ(mUser.CountBadAttemptEntries(), 1u);
  mUser.FlushBadAttempts(true);
  EXPECT_EQ(mUser.CountBadAttemptEntries(), 0u);
}

TEST_F(NetHostLockOutTest, AgesStayRightAcrossAWrapOfTheMillisecondCounter) {
  gNowMillis.store((uint64_t(1) << 32) - 2000);
  const char16_t* passwords[] = {u"a", u"b", u"c", u"d", u"e"};
  for (auto* p : passwords) mUser.IncrementBadAttemptCount(Login(u"eve", p));
  AdvanceSeconds(100);  // the 32-bit tick has wrapped
  EXPECT_TRUE(mUser.IsAtBadAttemptLimit(Login(u"eve", u"")));
  AdvanceSeconds(200);
  EXPECT_FALSE(mUser.IsAtBadAttemptLimit(Login(u"eve", u"")));
}

TEST(NetHostBadAttemptDigestTest, EmptyIsZeroOthersAreKeyedAndStable) {
  const SHA256 zero;
  EXPECT_TRUE(NetHostInternalFileUser::MakeBadAttemptDigest(u"") == zero);
  const SHA256 a1 = NetHostInternalFileUser::MakeBadAttemptDigest(u"secret");
  EXPECT_FALSE(a1 == zero);
  EXPECT_TRUE(a1 == NetHostInternalFileUser::MakeBadAttemptDigest(u"secret"));
  EXPECT_FALSE(a1 == NetHostInternalFileUser::MakeBadAttemptDigest(u"Secret"));
}

// A host that knows one guest (id 7 on the connection).
class NetHostTestHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t guest, uint32_t) override {
    return (c == mConnection && guest == 7) ? &mGuest : nullptr;
  }
  RCConnection* mConnection = nullptr;
  NetGuestFile mGuest;
};

TEST(NetHostGuestPrivilegesTest, OwnGuestsOrFallbackPrivileges) {
  RCConnection connection(3);
  NetHostTestHost host(9101);
  host.mConnection = &connection;
  auto user = NetHostInternalFileUser::Create(nullptr, nullptr, nullptr);
  auto* hostUser = static_cast<NetHostInternalFileUser*>(user.get());
  DBPrivileges guestSet(hostUser->GetPrivilegesCatalog(), KEnd);

  EXPECT_FALSE(hostUser->IsUserSpoofed());
  EXPECT_EQ(hostUser->GetPrivileges(), nullptr) << "its own: none before a login";
  EXPECT_EQ(hostUser->CalcGuestCount(), 1u);
  {
    SpoofUserHolder spoof(7, &connection);
    EXPECT_TRUE(hostUser->IsUserSpoofed());
    ASSERT_EQ(hostUser->GetSpoofedNetGuestFile(), &host.mGuest);
    // A known guest not logged in yet must not fall through to the base
    // class's "no privilege set", which means full access.
    DBPrivileges* fallback = hostUser->GetPrivileges();
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->GetKey() == KUnknown);
    EXPECT_FALSE(hostUser->HasGlobalAccess());

    host.mGuest.mPrivileges = &guestSet;
    EXPECT_EQ(hostUser->GetPrivileges(), &guestSet);
    {
      // A record-access calculation this thread runs for the guest reads
      // with the host's own privileges...
      DBAccess::EvaluationScope evaluating;
      EXPECT_EQ(hostUser->GetPrivileges(), nullptr);
      // ...while another host thread serving the same guest keeps the
      // guest's.
      DBPrivileges* seen = nullptr;
      std::thread other([&] {
        SpoofUserHolder same(7, &connection);
        seen = hostUser->GetPrivileges();
      });
      other.join();
      EXPECT_EQ(seen, &guestSet);
      // Nor does the same thread acting for another guest keep it.
      SpoofUserHolder another(8, &connection);
      EXPECT_NE(hostUser->GetPrivileges(), nullptr);
    }
    EXPECT_EQ(hostUser->GetPrivileges(), &guestSet) << "the scope ended";
  }
  {
    SpoofUserHolder spoof(8, &connection);  // a guest the host no longer knows
    EXPECT_EQ(hostUser->GetSpoofedNetGuestFile(), nullptr);
    DBPrivileges* fallback = hostUser->GetPrivileges();
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->GetKey() == KUnknown);
    EXPECT_EQ(hostUser->GetPrivileges(), fallback) << "made once and kept";
  }
  EXPECT_FALSE(hostUser->IsUserSpoofed());
  host.mGuest.mPrivileges = nullptr;
}

}  // namespace
}  // namespace NetHostInternalFileUser_test
}  // namespace Velmar

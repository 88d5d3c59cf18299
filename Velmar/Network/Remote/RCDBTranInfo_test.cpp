// Transaction file sets: the cache of announced sets (subsets, the quiet
// period, reuse of the oldest of 128) and the host's answers to
// TransactInfo requests over an in-process guest/host pair.
#include "Velmar/Network/Remote/RCDBTranInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "storage/Cache/HBEngine.h"

namespace Velmar {
namespace RCDBTranInfo_test {
namespace {

std::atomic<int64_t> gTranInfoNow{1000000};
int64_t TranInfoNow() { return gTranInfoNow.load(); }

class FileSetCacheTest : public ::testing::Test {
 protected:
  FileSetCacheTest() { mSaved = FileSetCache::SetClockForTesting(&TranInfoNow); }
  ~FileSetCacheTest() override { FileSetCache::SetClockForTesting(mSaved); }
  FileSetCache::Clock mSaved = nullptr;
};

TEST_F(FileSetCacheTest, SubsetsAreQuietFor120Seconds) {
  FileSetCache cache;
  EXPECT_FALSE(cache.IsSubset({1, 2, 3})) << "a new set is announced";
  EXPECT_TRUE(cache.IsSubset({1, 2, 3}));
  EXPECT_TRUE(cache.IsSubset({2, 1})) << "a subset was announced with it";
  EXPECT_FALSE(cache.IsSubset({1, 4}));
  gTranInfoNow += 120;
  EXPECT_TRUE(cache.IsSubset({1, 2, 3})) << "still within 120 s";
  gTranInfoNow += 1;
  EXPECT_FALSE(cache.IsSubset({1, 2, 3})) << "121 s later it is announced again";
  EXPECT_TRUE(cache.IsSubset({3}));
  EXPECT_EQ(cache.CountSets(), 2u);
}

TEST_F(FileSetCacheTest, The129thSetReusesTheOldest) {
  FileSetCache cache;
  for (int32_t k = 0; k < 129; ++k) EXPECT_FALSE(cache.IsSubset({1000 + k}));
  EXPECT_EQ(cache.CountSets(), FileSetCache::kMaxSets);
  EXPECT_FALSE(cache.IsSubset({1000})) << "the oldest set fell out";
  EXPECT_TRUE(cache.IsSubset({1128}));
}

// A host whose guest 21 is listed for its one hosted file.
class TranInfoHost : public NetHostSession {
 public:
  explicit TranInfoHost(uint32_t id) : NetHostSession(id) {
    mUser = NetHostInternalFileUser::Create(this, nullptr, nullptr);
  }
  std::shared_ptr<DBFileUser> mUser;
};

// The host answers 14 to a request whose count and content disagree (the
// header is not content), 18 to a guest that is not logged in, and makes
// the set for one that is (21 while no engine keeps file sets).
TEST(RCDBTranInfoTest, HostAnswers) {
  RCNetworkStack guestStack, hostStack;
  RCDBTranInfo::Register(hostStack);
  RCLoopbackPair pair(guestStack, hostStack, 81);
  TranInfoHost host(9501);
  struct Case {
    const char* name;
    int32_t claimed;
    int32_t pushed;
    bool loggedIn;
    uint32_t result;
  } cases[] = {
      {"claims more ids than it carries", 5, 0, true, 14},  // 5 ids = 20 bytes, the header's size
      {"claims more than 1,024 ids", 2000, 2000, true, 14},
      {"not logged in", 2, 2, false, 18},
      {"logged in", 2, 2, true,
       HBEngine::sEngine && HBEngine::sEngine->GetFileSetMgr() ? 0u : 21u},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RefCountedObjPtr<NetGuestFile> guest;
    if (k.loggedIn) {
      guest = new NetGuestFile(DBAuthenticationInfo(u"ann", u"pw"), host.mUser, 21,
                               &pair.HostConnection());
      host.AddNetGuestFile(&pair.HostConnection(), 21, 7, guest);
    }
    RCTransaction call(&pair.GuestConnection(), RCDBTranInfo::kOpcode, 16384, 21, 7, 0);
    call.ResetCallPush();
    for (int32_t i = 0; i < k.pushed; ++i) call.Push(int32_t(i + 1));
    call.Push(uint32_t(k.claimed));
    call.Push(uint32_t(99));
    ASSERT_EQ(call.Send().code, 0);
    uint32_t result = 0;
    ASSERT_TRUE(call.Pop(result));
    EXPECT_EQ(result, k.result);
    if (guest) {
      RefCountedObjPtr<NetGuestFile> none;
      host.AddNetGuestFile(&pair.HostConnection(), 21, 7, none);
    }
  }
}

}  // namespace
}  // namespace RCDBTranInfo_test
}  // namespace Velmar

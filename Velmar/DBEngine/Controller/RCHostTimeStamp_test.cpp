// The host clock, file size and guest count calls between a guest and an
// in-process host joined by the loopback pair.
#include "Velmar/DBEngine/Controller/RCHostTimeStamp.h"

#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace RCHostTimeStamp_test {
namespace {

constexpr uint32_t kHostFileId = 7;

// A wall clock that stands still until moved; local time is UTC.
class FakeClock : public DateTime::IClock {
 public:
  void Now(int64_t& seconds, int32_t& microseconds) override {
    seconds = mSeconds;
    microseconds = 0;
  }
  void LocalTime(int64_t seconds, int32_t& y, int32_t& mo, int32_t& d, int32_t& h, int32_t& mi,
                 int32_t& s, int64_t& gmtOffset) override {
    time_t t = time_t(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    y = tm.tm_year;
    mo = tm.tm_mon;
    d = tm.tm_mday;
    h = tm.tm_hour;
    mi = tm.tm_min;
    s = tm.tm_sec;
    gmtOffset = 0;
  }
  int64_t mSeconds = 1700000000;
};

// The host session: its one shared file user has id kHostFileId.
class HostSession : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return id == kHostFileId ? mUser : nullptr;
  }
  DBFileUser* mUser = nullptr;
};

// A host file user whose guest count is set by the test.
class CountingHostUser : public NetHostInternalFileUser {
 public:
  using NetHostInternalFileUser::NetHostInternalFileUser;
  uint32_t CalcGuestCount() const override { return mCount; }
  uint32_t mCount = 0;
};

class RCHostCallsTest : public ::testing::Test {
 protected:
  RCHostCallsTest() {
    DateTime::SetClock(&mClock);
    for (RCNetworkStack* stack : {&mHostStack, &mGuestStack}) {
      RCHostTimeStamp::Register(*stack);
      RCGetFileSize::Register(*stack);
      RCGetCalcGuestCount::Register(*stack);
    }
    // Each file user owns its file (it deletes it as the last user).
    mHostFile = new DBFile(testing::PathOf(mFolder.File("Shared.qnr12")), &mHostSession);
    mHostUser = std::make_unique<CountingHostUser>(&mHostSession, mHostFile, nullptr);
    mHostSession.mUser = mHostUser.get();

    mGuestFile = new DBFile(testing::PathOf(mFolder.File("Guest.qnr12")), &mGuestSession);
    mGuestFile->mConnection.store(&mPair.GuestConnection());
    mGuestFile->mRemoteFileId = int32_t(kHostFileId);
    mGuestUser = std::make_unique<DBFileUser>(&mGuestSession, mGuestFile, nullptr);
  }
  ~RCHostCallsTest() override {
    mGuestFile->mConnection.store(nullptr);
    mGuestUser.reset();
    mHostUser.reset();
    DateTime::SetClock(nullptr);
  }

  // Only the size needs the host's file on disk (and a started engine).
  void OpenHostFile() {
    mController.Start(false, 4096, nullptr, false, false, false);
    ASSERT_EQ(mHostFile->CreateOpen(nullptr, nullptr).code, 0);
  }

  DateTime AskClock() {
    DateTime result;
    RCHostTimeStamp call(*mGuestUser);
    call.Call(result);
    return result;
  }

  FakeClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  RCNetworkStack mGuestStack, mHostStack;
  RCLoopbackPair mPair{mGuestStack, mHostStack, 5};
  HostSession mHostSession{9100};
  DBSession mGuestSession{9101};
  DBFile* mHostFile = nullptr;
  DBFile* mGuestFile = nullptr;
  std::unique_ptr<CountingHostUser> mHostUser;
  std::unique_ptr<DBFileUser> mGuestUser;
};

// The host's clock runs ahead of the guest's: a shared clock cannot show
// it, so the host's answer is shifted by a fake offset in the cache
// instead, and the first call's measured offset (0 here) is checked by
// the answers the cache gives afterwards.
TEST_F(RCHostCallsTest, TheClockIsFetchedOnceAMinute) {
  RCConnection& c = mPair.GuestConnection();
  EXPECT_EQ(c.GetHostClockFetchTime(), 0);
  const DateTime first = AskClock();  // the first request always calls
  EXPECT_EQ(first.hasDate, 1);
  EXPECT_EQ(first.timeStyle, DateTime::kTimeStyle_ClockTime);
  const int64_t fetched = c.GetHostClockFetchTime();
  EXPECT_EQ(fetched, RCHostTimeStamp::SecondsOf(first));
  EXPECT_EQ(c.GetHostClockOffset(), 0);

  // Pretend the host's clock is 100 s ahead: within 60 s the cache answers.
  c.SetHostClock(fetched, 100);
  mClock.mSeconds += 30;
  EXPECT_EQ(RCHostTimeStamp::SecondsOf(AskClock()), fetched + 30 + 100);
  mClock.mSeconds += 29;
  EXPECT_EQ(RCHostTimeStamp::SecondsOf(AskClock()), fetched + 59 + 100);
  EXPECT_EQ(c.GetHostClockFetchTime(), fetched) << "no call within 60 s";

  // At 60 s the host is asked again and the offset measured anew.
  mClock.mSeconds += 1;
  EXPECT_EQ(RCHostTimeStamp::SecondsOf(AskClock()), fetched + 60);
  EXPECT_EQ(c.GetHostClockFetchTime(), fetched + 60);
  EXPECT_EQ(c.GetHostClockOffset(), 0);

  // A lost connection answers from the cache.
  c.SetHostClock(fetched + 60, -5);
  mClock.mSeconds += 600;
  mPair.SetDown(true);
  EXPECT_EQ(RCHostTimeStamp::SecondsOf(AskClock()), fetched + 660 - 5);
  mPair.SetDown(false);
}

TEST_F(RCHostCallsTest, SizeAndGuestCountOfKnownAndUnknownFiles) {
  OpenHostFile();
  int64_t expected = 0;
  ASSERT_EQ(mHostFile->PlatformGetEOF(&expected).code, 0);
  ASSERT_GT(expected, 0);
  mHostUser->mCount = 3;

  struct Case {
    const char* name;
    int32_t remoteId;
    int64_t size;
    uint32_t count;
  } cases[] = {
      {"the shared file", int32_t(kHostFileId), expected, 3},
      {"an id the host does not know", 99, 0, 0},
      {"id 0", 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    mGuestFile->mRemoteFileId = k.remoteId;
    int64_t size = -1;
    RCGetFileSize(*mGuestUser).Call(*mGuestUser, size);
    EXPECT_EQ(size, k.size);
    uint32_t count = 12345;
    RCGetCalcGuestCount(*mGuestUser).Call(*mGuestUser, count);
    EXPECT_EQ(count, k.count);
  }

  // A failed call leaves the caller's values alone.
  mGuestFile->mRemoteFileId = int32_t(kHostFileId);
  mPair.SetDown(true);
  int64_t size = -1;
  uint32_t count = 1;
  RCGetFileSize(*mGuestUser).Call(*mGuestUser, size);
  RCGetCalcGuestCount(*mGuestUser).Call(*mGuestUser, count);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(count, 1u);
  mPair.SetDown(false);
}

TEST_F(RCHostCallsTest, AHostAsksItsGuestsClock) {
  // The clock call travels the other way over the host's connection.
  DateTime result;
  RCHostTimeStamp call(&mPair.HostConnection(), 31);
  call.Call(result);
  DateTime now(DateTime::kInit_Now);
  EXPECT_EQ(RCHostTimeStamp::SecondsOf(result), RCHostTimeStamp::SecondsOf(now));
  EXPECT_NE(mPair.HostConnection().GetHostClockFetchTime(), 0);
}

}  // namespace
}  // namespace RCHostTimeStamp_test
}  // namespace Velmar

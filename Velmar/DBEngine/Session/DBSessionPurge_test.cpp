// The temporary-file purge's thresholds and warnings, with the free space
// of the temporary volume and the clock supplied by the test.
#include "Velmar/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Velmar/Support/Core/FakeClockTestUtil.h"

namespace Velmar {
namespace DBSessionPurge_test {
namespace {

std::atomic<int64_t> gFreeBytes{0};
int64_t FakeFree() { return gFreeBytes.load(); }
constexpr int64_t kMB = 1048576;

// Installs the fake free space and restores the process-wide purge state.
class PurgeTest : public ::testing::Test {
 protected:
  PurgeTest()
      : mPrevious(DBSession::SetFreeSpaceSource(&FakeFree)),
        mWarn(DBSession::sWarnDiskFullLowestKB.load()),
        mMean(DBSession::sMeanTempFileSize.load()) {}
  ~PurgeTest() override {
    DBSession::SetFreeSpaceSource(mPrevious);
    DBSession::sWarnDiskFullLowestKB = mWarn;
    DBSession::sMeanTempFileSize = mMean;
  }
  testing::FakeCoreClock mClock;
  DBSession::FreeSpaceSource mPrevious;
  int64_t mWarn;
  int64_t mMean;
};

TEST_F(PurgeTest, WarningsFollowTheLowestLevelAndPurgesAreSpacedOut) {
  DBSession session;
  DBSession::sWarnDiskFullLowestKB = 1;
  gFreeBytes = 2500 * kMB;
  session.PurgeTempFile(false);
  EXPECT_EQ(DBSession::sWarnDiskFullLowestKB.load(), 512000) << "reset above the start level";
  EXPECT_EQ(session.GetLastError().code, 0);

  gFreeBytes = 1000 * kMB;
  session.PurgeTempFile(false);
  EXPECT_EQ(session.GetLastError().code, 0) << "1000 MB is above the warning level";

  gFreeBytes = 400 * kMB;
  mClock.AdvanceMillis(6000);
  session.PurgeTempFile(false);
  EXPECT_EQ(session.GetLastError().code, 809);
  EXPECT_EQ(DBSession::sWarnDiskFullLowestKB.load(), 409600);

  // Within five seconds nothing happens, not even at less space.
  gFreeBytes = 300 * kMB;
  mClock.AdvanceMillis(3000);
  session.PurgeTempFile(false);
  EXPECT_EQ(DBSession::sWarnDiskFullLowestKB.load(), 409600);

  // Later at the same level: no new warning; lower: a new one.
  gFreeBytes = 400 * kMB;
  mClock.AdvanceMillis(3000);
  session.PurgeTempFile(false);
  EXPECT_EQ(DBSession::sWarnDiskFullLowestKB.load(), 409600);
  gFreeBytes = 300 * kMB;
  mClock.AdvanceMillis(6000);
  session.PurgeTempFile(false);
  EXPECT_EQ(DBSession::sWarnDiskFullLowestKB.load(), 307200);

  // A forced purge never warns.
  DBSession other;
  gFreeBytes = 100 * kMB;
  other.PurgeTempFile(true);
  EXPECT_EQ(other.GetLastError().code, 0);
  EXPECT_EQ(DBSession::sWarnDiskFullLowestKB.load(), 307200);

  // A disabled purge does nothing.
  other.DisablePurge(true);
  mClock.AdvanceMillis(6000);
  other.PurgeTempFile(false);
  EXPECT_EQ(other.GetLastError().code, 0);
  other.DisablePurge(false);
  other.PurgeTempFile(false);
  EXPECT_EQ(other.GetLastError().code, 809);
}

}  // namespace
}  // namespace DBSessionPurge_test
}  // namespace Velmar

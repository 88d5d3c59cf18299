// The usage record of a database file: the rings of texts, the lowest and
// highest versions, developer builds, the stored layout and damaged or
// short records.
#include "Velmar/DBEngine/Session/FileStats.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace FileStats_test {
namespace {

// A file user whose environment values the test sets.
class EnvUser : public DBFileUser {
 public:
  using DBFileUser::DBFileUser;
  Error GetValue(const uint16_t& code, const DBCursor*, int16_t, DBData& out) const override {
    const unistring* text = code == kDBAppVersionOp       ? &mVersion
                            : code == kDBSystemPlatformOp ? &mPlatform
                            : code == kDBSystemVersionOp  ? &mSystem
                                                          : nullptr;
    if (text == nullptr) return Error(1223);
    return out.SetAsText(*text, Locale(), kDBDataType_Text);
  }
  unistring mVersion = u"19.5";
  unistring mPlatform = u"iOS";
  unistring mSystem = u"17.2";
};

unistring Num(int i) {
  const std::string s = std::to_string(i);
  return unistring(s.begin(), s.end());
}

TEST(FileStatItemTest, RingCountsRepeatsAndReplacesTheOldest) {
  FileStatItem ring;
  ring.Update(u"a");
  ring.Update(u"a");
  EXPECT_EQ(ring.mLastIndex, 0);
  EXPECT_EQ(ring.mEntries[0].mCount, 2u);
  for (int i = 1; i <= 16; ++i) ring.Update(Num(i));
  EXPECT_EQ(ring.mLastIndex, 0) << "the seventeenth text wraps to index 0";
  EXPECT_EQ(ring.mEntries[0].mText, u"16");
  EXPECT_EQ(ring.mEntries[0].mCount, 1u);
  EXPECT_EQ(ring.mEntries[1].mText, u"1");
}

TEST(FileStatsTest, LayoutIsExactAndShortOrDamagedRecordsReadSafely) {
  FileStats fresh;
  std::ostringstream main, extra;
  {
    SwapOStream out(&main);
    fresh.Write(out);
    SwapOStream outLong(&extra);
    fresh.WriteLong(outLong);
  }
  // 3 x 2 + 8 x 4 bytes, then two rings of 1 + 16 x (4 + 1) bytes.
  ASSERT_EQ(main.str().size(), 200u);
  EXPECT_EQ(uint8_t(main.str()[38]), 255) << "an empty ring";
  ASSERT_EQ(extra.str().size(), 113u);

  FileStats stats;
  stats.mAppVersion = 18000;
  stats.mPlatforms.Update(u"iOS 17.2");
  stats.mBuilds.Update(u"42");
  stats.mBuild = 42;
  std::ostringstream written, writtenLong;
  {
    SwapOStream out(&written);
    stats.Write(out);
    SwapOStream outLong(&writtenLong);
    stats.WriteLong(outLong);
  }
  FileStats back;
  {
    const std::string bytes = written.str(), longBytes = writtenLong.str();
    BufferSwapIStream in(bytes.data(), bytes.size());
    EXPECT_TRUE(back.Read(in));
    BufferSwapIStream inLong(longBytes.data(), longBytes.size());
    EXPECT_TRUE(back.ReadLong(inLong));
  }
  EXPECT_EQ(back.mAppVersion, 18000);
  EXPECT_EQ(back.mPlatforms.mEntries[0].mText, u"iOS 17.2");
  EXPECT_EQ(back.mBuild, 42u);
  EXPECT_EQ(back.mBuilds.mEntries[0].mText, u"42");

  // Every cut of the record reads without harm; a cut after the counters
  // leaves the rings empty.
  const std::string bytes = written.str();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    FileStats partial;
    BufferSwapIStream in(bytes.data(), cut);
    EXPECT_FALSE(partial.Read(in)) << cut;
    if (cut == 38) {
      EXPECT_EQ(partial.mPlatforms.mLastIndex, 255);
    }
  }
  // A ring index beyond the ring is damage, not an index.
  std::string damaged = bytes;
  damaged[38] = char(40);
  FileStats odd;
  BufferSwapIStream in(damaged.data(), damaged.size());
  EXPECT_TRUE(odd.Read(in));
  EXPECT_EQ(odd.mAppVersions.mLastIndex, 255);
}

TEST(FileStatsTest, VersionsTrackLowestAndHighestAndDeveloperBuildsOnlyCount) {
  DBSession session;
  EnvUser user(&session);
  FileStats stats;
  stats.InternalUpdate(user, 500);
  user.mVersion = u"18.0";
  stats.InternalUpdate(user, 400);
  EXPECT_EQ(stats.mLowestAppVersion, 18000);
  EXPECT_EQ(stats.mHighestAppVersion, 19500);
  EXPECT_EQ(stats.mAppVersion, 18000);
  EXPECT_EQ(stats.mLowestBuild, 400u);
  EXPECT_EQ(stats.mHighestBuild, 500u);
  EXPECT_EQ(stats.mPlatforms.mEntries[0].mText, u"iOS 17.2");
  EXPECT_EQ(stats.mPlatforms.mEntries[0].mCount, 2u);
  EXPECT_EQ(stats.mBuilds.mEntries[1].mText, u"400");

  FileStats before = stats;
  stats.InternalUpdate(user, 1);
  EXPECT_EQ(stats.mBuildOneOpens, 1u);
  EXPECT_EQ(stats.mBuild, before.mBuild);
  EXPECT_EQ(stats.mBuilds.mLastIndex, before.mBuilds.mLastIndex);
}

TEST(FileStatsTest, UpdateReadsAddsAndWritesTheFileRecord) {
  testing::FakeCoreClock clock;
  testing::TempFolder folder;
  DBEngineController controller;
  controller.Start(false, 4096, nullptr, false, false, false);
  DBSession session;
  auto* file = new DBFile(testing::PathOf(folder.File("Stats.qnr12")), &session);
  ASSERT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
  auto* temp = new HBFile();
  ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
  EnvUser user(&session, file, temp);
  FileStats::Update(user);
  user.mVersion = u"20.1";
  FileStats::Update(user);
  // The second update read what the first wrote.
  HBKey<255> key;
  key.Concat(KStatus, KFileStats);
  HBPosition root(file);
  uint8_t head[6] = {};
  uint32_t size = 0;
  root.Get(key, head, size, sizeof head);
  root.Disassociate();
  EXPECT_EQ((head[0] << 8) | head[1], 20100) << "last";
  EXPECT_EQ((head[2] << 8) | head[3], 19500) << "lowest";
  EXPECT_EQ((head[4] << 8) | head[5], 20100) << "highest";
}

}  // namespace
}  // namespace FileStats_test
}  // namespace Velmar

// The lock manager's public operations: type 0, users that are neither
// local nor connected, upgrades that change nothing, paths without a file,
// the disk-space refusal, holders and lock objects.
#include "Velmar/DBEngine/Records/DBLockMgr.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Records/DBLockTestUtil.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {
namespace DBLockMgr_test {
namespace {

using namespace DBLockTestTypes;

HBKey<255> DBLockMgrTestKey(std::initializer_list<uint8_t> subKeys) {
  HBKey<255> k;
  for (uint8_t b : subKeys) k.Append(&b, 1);
  return k;
}

class DBLockMgrTest : public ::testing::Test {
 protected:
  DBLockMgrTest() {
    mConfig.clock = &mClock;
    mConfig.freeSpace = [this](uint32_t fileId) { return fileId == 4 ? mFree : int64_t(-1); };
    mConfig.diskFullEvent = [this](uint32_t, uint64_t kib) { mEventKiB = kib; };
    mConfig.shuttingDown = &mShuttingDown;
    mMgr = std::make_unique<DBLockMgr>(mConfig);
  }
  DBLockPath Path(int32_t file = 4) { return DBLock::MakePath(file, DBLockMgrTestKey({1, 2}), 4); }

  DBLockTestClock mClock;
  std::atomic<bool> mShuttingDown{false};
  int64_t mFree = int64_t(1) << 40;
  uint64_t mEventKiB = 0;
  DBLockMgrConfig mConfig;
  std::unique_ptr<DBLockMgr> mMgr;
  const DBLockUser mUser{1, 1, nullptr};
};

TEST_F(DBLockMgrTest, EdgesOfThePublicOperations) {
  // Type 0 does nothing and succeeds.
  EXPECT_EQ(mMgr->Lock(0, mUser, Path(), 0, nullptr).code, 0);
  EXPECT_EQ(mMgr->Unlock(mUser, Path(), 0, 0, DBMesgAddr::sNoAddress).code, 0);
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);

  // A user that is neither local nor connected: success, no effect.
  DBLockUser nobody(2, 1, nullptr);
  nobody.SetLocal(false);
  EXPECT_EQ(mMgr->Lock(W, nobody, Path(), 0, nullptr).code, 0);
  DBLock nobodyLock(nobody, Path(), W);
  EXPECT_EQ(mMgr->NotifyOfConflict(nobodyLock, 16, DBNotifyPkg()).code, 0);
  EXPECT_EQ(mMgr->Unlock(nobody, Path(), W, 0, DBMesgAddr::sNoAddress).code, 0);
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);

  // A guest whose connection is gone with nothing in progress: 8002.
  RCConnection lost(6);
  EXPECT_EQ(mMgr->Lock(W, DBLockUser(3, 1, &lost), Path(), 0, nullptr).code, kDBLockErrCanceled);

  // No file: 100 for the blocking form only.
  EXPECT_EQ(mMgr->LocalLock(W, 0, mUser, Path(0), nullptr, 0).code, kDBLockErrFileMissing);

  // Upgrades that would change nothing.
  DBLock* lock = nullptr;
  ASSERT_EQ(mMgr->Lock(lock, X, mUser, Path(), 0, nullptr).code, 0);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(mMgr->Upgrade(*lock, R, 0).code, kDBLockErrNoUpgrade);  // R with X is X
  EXPECT_EQ(mMgr->Upgrade(*lock, RR, 0).code, kDBLockErrNoUpgrade);
  EXPECT_EQ(mMgr->Upgrade(*lock, X, 0).code, 0);
  EXPECT_EQ(lock->mType, X);
  EXPECT_EQ(mMgr->Unlock(*lock, 0, DBMesgAddr::sNoAddress).code, 0);
  delete lock;

  // Shutting down: nothing more is locked.
  mShuttingDown.store(true);
  EXPECT_EQ(mMgr->Lock(R, mUser, Path(), 0, nullptr).code, kDBLockErrCanceled);
  mShuttingDown.store(false);
}

TEST(DBLockMgrNamesTest, TableLocksAndDisplayNames) {
  DBLockTestClock clock;
  DBLockMgrConfig config;
  config.clock = &clock;
  config.isBaseTable = [](const HBAbstractKey& k) { return k == DBLockMgrTestKey({0xD1}); };
  DBLockMgr::SetResourceLookup([](int32_t group, int32_t id, int32_t) {
    return group == 129 && id == 120 ? unistring(u"Host") : unistring();
  });
  DBLockMgr mgr(config);
  DBLockMgr::SetResourceLookup(nullptr);
  EXPECT_EQ(DBLockMgr::GetAdminName(), u"Host");
  EXPECT_EQ(DBLockMgr::GetGuestName(), u"Guest");  // no text: the default
  HBKey<255> items = DBLockMgrTestKey({0xD1});
  items.Append(KItems);
  HBKey<255> record = items;
  const uint8_t r = 7;
  record.Append(&r, 1);
  struct Case {
    const HBAbstractKey* key;
    bool table;
  } cases[] = {{&items, true}, {&record, false}};
  for (const auto& c : cases) {
    DBLockError e(kDBLockErrConflict, W, DBLockUser(1, 1, nullptr), DBLock::MakePath(1, *c.key, 1));
    EXPECT_EQ(mgr.IsTableLock(e), c.table);
  }
  mgr.Shutdown();
  DBLockMgr reloaded(config);  // back to the resource strings, or the defaults
  EXPECT_NE(DBLockMgr::GetAdminName(), u"Host");
  EXPECT_FALSE(DBLockMgr::GetAdminName().empty());
}

TEST_F(DBLockMgrTest, LowDiskSpaceRefusesWriteLocksOnly) {
  mFree = 50 * 1024 * 1024 - 1;
  struct Case {
    int type;
    int code;
  } cases[] = {{W, 809}, {XR, 809}, {RR, 809}, {X, 0}, {R, 0}, {RIX, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(LockTypeNames[c.type]);
    EXPECT_EQ(mMgr->Lock(c.type, mUser, Path(), 0, nullptr).code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(mMgr->Unlock(mUser, Path(), c.type, 0, DBMesgAddr::sNoAddress).code, 0);
    } else {
      EXPECT_EQ(mEventKiB, uint64_t(mFree) >> 10);
    }
    // A refused lock leaves nothing behind.
    EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);
  }
  mFree = 50 * 1024 * 1024;
  EXPECT_EQ(mMgr->Lock(W, mUser, Path(), 0, nullptr).code, 0);
  EXPECT_EQ(mMgr->Unlock(mUser, Path(), W, 0, DBMesgAddr::sNoAddress).code, 0);
}

TEST_F(DBLockMgrTest, HolderTakesAndGivesBackOnlyWhatItGot) {
  {
    DBLockHolder holder(*mMgr, mUser, Path(), W);
    EXPECT_EQ(holder.GetError().code, 0);
    EXPECT_TRUE(mMgr->HasLock(Path()));
  }
  EXPECT_FALSE(mMgr->HasLock(Path()));
  // A holder that failed leaves alone the reference another request of the
  // same user holds.
  ASSERT_EQ(mMgr->Lock(R, mUser, Path(), 0, nullptr).code, 0);
  {
    mShuttingDown.store(true);
    DBLockHolder failed(*mMgr, mUser, Path(), R);
    mShuttingDown.store(false);
    EXPECT_EQ(failed.GetError().code, kDBLockErrCanceled);
  }
  EXPECT_TRUE(mMgr->HasLock(Path()));
  EXPECT_EQ(mMgr->Unlock(mUser, Path(), R, 0, DBMesgAddr::sNoAddress).code, 0);
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);
}

}  // namespace
}  // namespace DBLockMgr_test
}  // namespace Velmar

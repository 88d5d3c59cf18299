// Lock waits on the injectable clock: time-outs, cancellation, parked
// guest requests finished by the continuation thread, the time-out sweep,
// and a kill that meets a waiting request.
#include "Velmar/DBEngine/Records/DBLockBlock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBLockTestUtil.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {
namespace DBLockWait_test {
namespace {

using namespace DBLockTestTypes;

HBKey<255> DBLockWaitTestKey() {
  HBKey<255> k;
  const uint8_t a = 4, b = 9;
  k.Append(&a, 1);
  k.Append(&b, 1);
  return k;
}

// Records what the host would send back to its guests.
class DBLockWaitTransport : public DBRemoteLockTransport {
 public:
  struct Finished {
    int code;
    uint64_t waiterId;
    unistring names;
  };
  Error DoLockCall(DBLockMgr&, int32_t, const DBLockUser&, const DBLockPath&, uint32_t,
                   const DBLockArgs*) override {
    return Error();
  }
  Error DoUpgrade(DBLockMgr&, int32_t, int32_t, const DBLockUser&, const DBLockPath&,
                  uint32_t) override {
    return Error();
  }
  Error DoUnlockCall(DBLockMgr&, const DBLockUser&, const DBLockPath&, int32_t, uint32_t,
                     const DBMesgAddr&) override {
    return Error();
  }
  Error DoRequestNotification(DBLockMgr&, const DBLockUser&, const DBLockPath&,
                              const DBLockArgs&) override {
    return Error();
  }
  Error DoNotifyCall(DBLockMgr&, RCConnection*, uint32_t, uint32_t, const HBAbstractKey&,
                     uint32_t, const DBNotifyPkg&, const DBMesgAddr&) override {
    return Error();
  }
  Error DoNotifyConflictCall(DBLockMgr&, const DBLock&, uint32_t, const DBNotifyPkg&) override {
    return Error();
  }
  Error DoKillAllCall(DBLockMgr&, const DBLockUser&, int32_t, bool) override { return Error(); }
  void DoLockFinishedCall(DBLockMgr&, const Error& error, DBLockContinuation& c) override {
    DBLockError le;
    le.Retrieve(error);
    std::lock_guard<std::mutex> hold(mMutex);
    mFinished.push_back({error.code, c.mWaiterId, le.mConflictNames});
  }
  std::vector<Finished> Take() {
    std::lock_guard<std::mutex> hold(mMutex);
    return mFinished;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mMutex);
    return mFinished.size();
  }

 private:
  std::mutex mMutex;
  std::vector<Finished> mFinished;
};

class DBLockWaitTest : public ::testing::Test {
 protected:
  DBLockWaitTest() {
    mConfig.clock = &mClock;
    mConfig.remote = &mTransport;
    mMgr = std::make_unique<DBLockMgr>(mConfig);
    mHolder.SetShortSessionName(u"Front desk");
    mConn.SetConnected(true);
    mConn.SetPeer(&mConn);
  }
  ~DBLockWaitTest() override { mMgr.reset(); }

  DBLockPath Path() { return DBLock::MakePath(3, DBLockWaitTestKey(), 3); }
  // A request parks only where its first node must wait (the nodes below
  // are locked by the thread that takes it on), so the parking tests
  // conflict on the file node.
  DBLockPath FilePath() { return DBLock::MakePath(3, KNull, 3); }
  // A guest's user as the host keeps it: its connection, local flag set.
  DBLockUser Guest(uint32_t session) {
    DBLockUser u(session, 1, &mConn);
    u.SetLocal(true);
    return u;
  }
  DBInternalLock* WaitingRecord(const DBLockUser& u, int type) {
    DBInternalLock* found = nullptr;
    DBLockTestEventually([&] {
      found = mMgr->FindLock(u, Path(), type);
      return found && found->GetStatus() == kDBLockWaiting && found->IsBlocked();
    });
    return found;
  }

  DBLockTestClock mClock;
  DBLockWaitTransport mTransport;
  DBLockMgrConfig mConfig;
  RCConnection mConn{12};
  DBSession mHolder{5101};
  std::unique_ptr<DBLockMgr> mMgr;
  const DBLockUser mHolderUser{5101, 1, nullptr};
  const DBLockUser mWaiterUser{5102, 1, nullptr};
};

TEST_F(DBLockWaitTest, TimeOutConflictsWithTheHoldersName) {
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, Path(), nullptr, 0).code, 0);
  Error result;
  DBLockTestThread t([&] { result = mMgr->LocalLock(X, 0, mWaiterUser, Path(), nullptr, 2); });
  ASSERT_NE(WaitingRecord(mWaiterUser, X), nullptr);
  mClock.Advance(1);
  // Still before the deadline: the request keeps waiting.
  ASSERT_NE(WaitingRecord(mWaiterUser, X), nullptr);
  mClock.Advance(1);
  t.Join();
  EXPECT_EQ(result.code, kDBLockErrConflict);
  DBLockError le;
  ASSERT_TRUE(le.Retrieve(result));
  EXPECT_EQ(le.mConflictNames, u"Front desk (?)");
  // Nothing of the failed request is left on the path.
  EXPECT_EQ(mMgr->FindLock(mWaiterUser, Path(), X), nullptr);
  DBLockPath file = Path();
  file->Truncate(1);
  EXPECT_EQ(mMgr->FindLock(mWaiterUser, file, IX), nullptr);
  EXPECT_EQ(mMgr->LocalUnlock(mHolderUser, Path(), R, nullptr).code, 0);
}

TEST_F(DBLockWaitTest, CancelThroughTheBlockEndsTheWaitWithOne) {
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, Path(), nullptr, 0).code, 0);
  Error result;
  DBLockTestThread t(
      [&] { result = mMgr->LocalLock(X, 0, mWaiterUser, Path(), nullptr, kDBLockWaitForever); });
  DBInternalLock* r = WaitingRecord(mWaiterUser, X);
  ASSERT_NE(r, nullptr);
  {
    MutexHolder<Mutex> hold(r->mMutex);
    r->GetBlocked()->Cancel();
  }
  t.Join();
  EXPECT_EQ(result.code, kDBLockErrCanceledWait);
  // A later request is granted once the holder lets go: the cancelled
  // record left the waiting list.
  EXPECT_EQ(mMgr->LocalUnlock(mHolderUser, Path(), R, nullptr).code, 0);
  EXPECT_EQ(mMgr->LocalLock(X, 0, mWaiterUser, Path(), nullptr, 0).code, 0);
  EXPECT_EQ(mMgr->LocalUnlock(mWaiterUser, Path(), X, nullptr).code, 0);
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);
}

TEST_F(DBLockWaitTest, ParkedGuestRequestFinishesWithLockFinished) {
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, FilePath(), nullptr, 0).code, 0);
  const DBLockUser guest = Guest(77);
  EXPECT_EQ(mMgr->LocalLockNonBlocking(X, 0, guest, FilePath(), nullptr, 30, 4242).code,
            kDBLockErrQueued);
  EXPECT_EQ(mTransport.Count(), 0u);
  EXPECT_EQ(mMgr->LocalUnlock(mHolderUser, FilePath(), R, nullptr).code, 0);
  ASSERT_TRUE(DBLockTestEventually([&] { return mTransport.Count() == 1; }));
  const auto f = mTransport.Take()[0];
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.waiterId, 4242u);
  DBInternalLock* r = mMgr->FindLock(guest, FilePath(), X);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetStatus(), kDBLockGranted);
  EXPECT_EQ(mMgr->LocalUnlock(guest, FilePath(), X, nullptr).code, 0);
}

TEST_F(DBLockWaitTest, ParkedRequestGrantedBeforeItIsListedStillFinishes) {
  // The holder lets go while the request is being parked: the request is
  // then granted on its first retry and must not wait for the sweep.
  const DBLockUser guest = Guest(78);
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, FilePath(), nullptr, 0).code, 0);
  DBLockTestThread t([&] { mMgr->LocalUnlock(mHolderUser, FilePath(), R, nullptr); });
  const Error e = mMgr->LocalLockNonBlocking(X, 0, guest, FilePath(), nullptr, 30, 9);
  t.Join();
  if (e.code == kDBLockErrQueued)
    ASSERT_TRUE(DBLockTestEventually([&] { return mTransport.Count() == 1; }));
  else
    EXPECT_EQ(e.code, 0);
  EXPECT_EQ(mMgr->LocalUnlock(guest, FilePath(), X, nullptr).code, 0);
}

TEST_F(DBLockWaitTest, SweepAnswersConflictWhenTheTimeRunsOut) {
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, FilePath(), nullptr, 0).code, 0);
  const DBLockUser guest = Guest(79);
  ASSERT_EQ(mMgr->LocalLockNonBlocking(X, 0, guest, FilePath(), nullptr, 3, 7).code, kDBLockErrQueued);
  mClock.Advance(2);
  EXPECT_EQ(mMgr->GetContinueThread().CountContinuations(), 1u);
  EXPECT_EQ(mTransport.Count(), 0u);
  mClock.Advance(1);
  ASSERT_TRUE(DBLockTestEventually([&] { return mTransport.Count() == 1; }));
  const auto f = mTransport.Take()[0];
  EXPECT_EQ(f.code, kDBLockErrConflict);
  EXPECT_EQ(f.waiterId, 7u);
  EXPECT_EQ(f.names, u"Front desk (?)");
  // The partial path of the guest is undone.
  DBLockPath file = FilePath();
  EXPECT_EQ(mMgr->FindLock(guest, file, X), nullptr);
  EXPECT_EQ(mMgr->LocalUnlock(mHolderUser, FilePath(), R, nullptr).code, 0);
}

TEST_F(DBLockWaitTest, QuitFreesParkedRequestsWithoutTellingTheGuest) {
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, FilePath(), nullptr, 0).code, 0);
  ASSERT_EQ(mMgr->LocalLockNonBlocking(X, 0, Guest(80), FilePath(), nullptr, 30, 1).code,
            kDBLockErrQueued);
  mMgr->Shutdown();
  EXPECT_EQ(mTransport.Count(), 0u);
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);
  EXPECT_EQ(mMgr->GetMemMgr().GetLiveCounts().records, 0u);
}

TEST_F(DBLockWaitTest, KillingAWaitingSessionEndsItsWait) {
  ASSERT_EQ(mMgr->LocalLock(R, 0, mHolderUser, Path(), nullptr, 0).code, 0);
  Error result;
  DBLockTestThread t(
      [&] { result = mMgr->LocalLock(X, 0, mWaiterUser, Path(), nullptr, kDBLockWaitForever); });
  ASSERT_NE(WaitingRecord(mWaiterUser, X), nullptr);
  mMgr->KillAllLocks(mWaiterUser, 0, true);
  t.Join();
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(mMgr->LocalUnlock(mHolderUser, Path(), R, nullptr).code, 0);
  mMgr->GarbageCollect();
  EXPECT_EQ(mMgr->GetPerUserTable().CountEntries(), 0u);
  EXPECT_EQ(mMgr->GetMemMgr().GetLiveCounts().records, 0u);
}

TEST_F(DBLockWaitTest, GarbageCollectionCancelsWaitersOfLostHosts) {
  DBLocalWaiter waiter(nullptr, &mConn, 5, &mClock);
  mMgr->AddLocalWaiter(&waiter);
  Error result;
  DBLockTestThread t([&] { waiter.mBlock.Block(mClock.NowSeconds(), kDBLockWaitForever); });
  mMgr->GarbageCollect();  // no connection lookup: every waiter is cancelled
  t.Join();
  EXPECT_TRUE(waiter.mDone);
  EXPECT_EQ(waiter.mCode, kDBLockErrHostUnreachable);
  EXPECT_EQ(waiter.mBlock.GetLockMsg(), uint32_t(kDBLockMsgCancel));
  mMgr->RemoveLocalWaiter(&waiter);
}

}  // namespace
}  // namespace DBLockWait_test
}  // namespace Velmar

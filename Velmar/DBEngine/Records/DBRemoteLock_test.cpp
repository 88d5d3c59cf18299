// The remote lock calls between a guest's and a host's lock manager, joined
// by the loopback pair.
#include "Velmar/DBEngine/Records/DBRemoteLock.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "Velmar/DBEngine/Records/DBLockTestUtil.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCLoopback.h"

namespace Velmar {
namespace DBRemoteLock_test {
namespace {

using namespace DBLockTestTypes;
constexpr int32_t kDBRemoteTestFile = 9;

HBKey<255> DBRemoteTestKey(std::initializer_list<uint8_t> subKeys) {
  HBKey<255> k;
  for (uint8_t b : subKeys) k.Append(&b, 1);
  return k;
}

class DBRemoteTestHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  NetGuestFile* GetNetGuestInfo(RCConnection* c, uint32_t session, uint32_t file) override {
    auto it = mGuests.find({c, session, file});
    return it == mGuests.end() ? nullptr : &it->second;
  }
  std::map<std::tuple<RCConnection*, uint32_t, uint32_t>, NetGuestFile> mGuests;
};

// A session of either side that files what reaches it.
class DBRemoteTestSession : public DBSession {
 public:
  using DBSession::DBSession;
  DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return id == uint32_t(kDBRemoteTestFile) ? reinterpret_cast<DBFileUser*>(this) : nullptr;
  }
  DBFileUser* GetFileUserRefFromHostID(uint32_t id, RCConnection*) override {
    return GetFileUserRefFromID(id);
  }
  uint32_t GetFileID(const DBFileUser*) const override { return uint32_t(kDBRemoteTestFile); }
  bool AddRecordNotification(DBFileUser*, const HBAbstractKey&, const HBAbstractKey* record,
                             uint32_t code) override {
    mRecordCodes.push_back(code);
    if (record) mLastRecord = *record;
    return true;
  }
  std::vector<uint32_t> mRecordCodes;
  HBKey<255> mLastRecord;
};

class DBRemoteLockTest : public ::testing::Test {
 protected:
  DBRemoteLockTest() {
    mSavedCallback = RCConnection::sBackChannelCallback.load();
    DBNotifications::Startup();
    DBLockMgrConfig host;
    host.clock = &mClock;
    host.networkStack = &mHostStack;
    host.readModCount = [](uint32_t fileId, const HBAbstractKey& key, HBAbstractKey& out) {
      if (fileId != uint32_t(kDBRemoteTestFile)) return false;
      out = key;  // stands for the stored modification count
      return true;
    };
    mHost = std::make_unique<DBLockMgr>(host);
    DBLockMgrConfig guest;
    guest.clock = &mClock;
    guest.networkStack = &mGuestStack;
    mGuest = std::make_unique<DBLockMgr>(guest);
    NetGuestFile& ann =
        mHostSession.mGuests[{&mPair.HostConnection(), 31, uint32_t(kDBRemoteTestFile)}];
    ann.mAccountName = u"ann";
    ann.mSessionName = u"Ann's iPad\xE000x";
    ann.mLoggedIn = true;
    mDesk.SetShortSessionName(u"Desk");
  }
  ~DBRemoteLockTest() override {
    mGuest.reset();
    mPair.Drain();
    mHost.reset();
    RCConnection::sBackChannelCallback.store(mSavedCallback);
  }

  DBLockPath Path(std::initializer_list<uint8_t> key) {
    return DBLock::MakePath(kDBRemoteTestFile, DBRemoteTestKey(key), uint32_t(kDBRemoteTestFile));
  }
  DBLockUser Guest(uint32_t session, uint32_t lockId) {
    return DBLockUser(session, lockId, &mPair.GuestConnection());
  }
  // The same user as the host keeps it.
  DBLockUser OnHost(uint32_t session, uint32_t lockId) {
    DBLockUser u(session, lockId, &mPair.HostConnection());
    u.SetLocal(true);
    return u;
  }

  RCConnection::BackChannelCallback mSavedCallback = nullptr;
  DBLockTestClock mClock;
  RCNetworkStack mGuestStack, mHostStack;
  RCLoopbackPair mPair{mGuestStack, mHostStack, 3};
  DBRemoteTestHost mHostSession{9000};
  DBRemoteTestSession mDesk{9001};
  DBRemoteTestSession mAnn{31};
  std::unique_ptr<DBLockMgr> mHost, mGuest;
};

TEST_F(DBRemoteLockTest, RegistersTheEightCallsInOrder) {
  // The lock manager's eight calls, then Host Create Record and Host Get
  // Serial.
  const std::vector<int8_t> want = {60, 63, 61, 62, -64, -67, 65, 66, 71, 72};
  EXPECT_EQ(mHostStack.GetRegistrationOrder(), want);
  EXPECT_EQ(mHostStack.GetName(-67), "NotifyOfConflict");
  EXPECT_EQ(mHostStack.GetName(63), "Request Notification");
  EXPECT_EQ(uint8_t(kDBRemoteNotifyOp), 0xC0);
  EXPECT_EQ(uint8_t(kDBRemoteNotifyConflictOp), 0xBD);
  DBLocalWaiter a(nullptr, nullptr, 1, &mClock), b(nullptr, nullptr, 1, &mClock);
  EXPECT_EQ(b.mWaiterId, a.mWaiterId + 1);  // counters, never addresses
}

TEST_F(DBRemoteLockTest, LockUpgradeUnlockAndKillOnTheHost) {
  const DBLockUser ann = Guest(31, 1);
  ASSERT_EQ(mGuest->Lock(R, ann, Path({1, 2}), 0, nullptr).code, 0);
  EXPECT_NE(mHost->FindLock(OnHost(31, 1), Path({1, 2}), R), nullptr);
  EXPECT_EQ(mGuest->FindLock(ann, Path({1, 2}), R), nullptr);  // nothing locally
  DBLock lock(ann, Path({1, 2}), R);
  ASSERT_EQ(mGuest->Upgrade(lock, W, 0).code, 0);
  EXPECT_EQ(lock.mType, W);
  EXPECT_NE(mHost->FindLock(OnHost(31, 1), Path({1, 2}), W), nullptr);
  EXPECT_EQ(mHost->FindLock(OnHost(31, 1), Path({1, 2}), R), nullptr);
  EXPECT_EQ(mGuest->Unlock(lock, 0, DBMesgAddr::sNoAddress).code, 0);
  EXPECT_EQ(mHost->FindLock(OnHost(31, 1), Path({1, 2}), W), nullptr);

  ASSERT_EQ(mGuest->Lock(X, ann, Path({1, 3}), 0, nullptr).code, 0);
  ASSERT_EQ(mGuest->Lock(R, Guest(31, 2), Path({1, 4}), 0, nullptr).code, 0);
  mGuest->KillAllLocks(ann, 0, true);
  EXPECT_EQ(mHost->GetPerUserTable().CountEntries(), 0u);
}

TEST_F(DBRemoteLockTest, ConflictCarriesNamesSameSessionFlagAndResultKey) {
  ASSERT_EQ(mHost->Lock(W, DBLockUser(9001, 1, nullptr), Path({1, 2}), 0, nullptr).code, 0);
  Error e = mGuest->Lock(W, Guest(31, 1), Path({1, 2}), kDBLockWaitForever, nullptr);
  EXPECT_EQ(e.code, kDBLockErrConflict);
  DBLockError le;
  ASSERT_TRUE(le.Retrieve(e));
  EXPECT_EQ(le.mConflictNames, u"Desk (?)");
  EXPECT_FALSE(le.mSameSession);

  ASSERT_EQ(mGuest->Lock(W, Guest(31, 1), Path({1, 5}), 0, nullptr).code, 0);
  e = mGuest->Lock(W, Guest(31, 2), Path({1, 5}), 0, nullptr);
  ASSERT_TRUE(le.Retrieve(e));
  EXPECT_EQ(le.mConflictNames, u"Ann's iPad (ann)");
  EXPECT_TRUE(le.mSameSession);

  HBKey<255> result;
  DBLockArgs args(uint32_t(kDBRemoteTestFile), &result);
  ASSERT_EQ(mGuest->Lock(R, Guest(31, 3), Path({1, 6}), 0, &args).code, 0);
  EXPECT_EQ(result, DBRemoteTestKey({1, 6}));
}

TEST_F(DBRemoteLockTest, ParkedRequestFinishesWithLockFinished) {
  const DBLockPath file = DBLock::MakePath(kDBRemoteTestFile, KNull, uint32_t(kDBRemoteTestFile));
  const DBLockUser desk(9001, 1, nullptr);
  ASSERT_EQ(mHost->Lock(R, desk, file, 0, nullptr).code, 0);
  Error result(-1);
  DBLockTestThread t([&] { result = mGuest->Lock(X, Guest(31, 1), file, 30, nullptr); });
  ASSERT_TRUE(DBLockTestEventually(
      [&] { return mHost->GetContinueThread().CountContinuations() == 1; }));
  EXPECT_EQ(mHost->Unlock(desk, file, R, 0, DBMesgAddr::sNoAddress).code, 0);
  t.Join();
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(mHost->FindLock(OnHost(31, 1), file, X), nullptr);
}

TEST_F(DBRemoteLockTest, GuestsTheHostDoesNotKnowAreRefused) {
  const DBLockUser stranger = Guest(32, 1);  // not logged in on this host
  EXPECT_EQ(mGuest->Lock(W, stranger, Path({1, 2}), 0, nullptr).code, kDBRemoteLockNotLoggedIn);
  DBLock* n = nullptr;
  EXPECT_EQ(mGuest->RequestNotification(n, stranger, Path({}), nullptr, 0xFFFFFFFF).code,
            kDBRemoteLockNotLoggedIn);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(mHost->GetPerUserTable().CountEntries(), 0u);
  // The one-way calls are dropped: nobody hears of them.
  DBLock* watch = nullptr;
  ASSERT_EQ(mHost->RequestNotification(watch, DBLockUser(9001, 0, nullptr), Path({}),
                                       mDesk.GetNotifications(), 0xFFFFFFFF).code, 0);
  ASSERT_EQ(mHost->Lock(W, DBLockUser(9001, 1, nullptr), Path({1, 2}), 0, nullptr).code, 0);
  mGuest->Notify(kDBRemoteTestFile, DBRemoteTestKey({1}), 0x401, nullptr, DBNotifyPkg(),
                 &mPair.GuestConnection(), 32);
  DBNotifyPkg pkg;
  pkg.mSenderName = u"Admin";
  DBLock wanted(stranger, Path({1, 2}), W);
  mGuest->NotifyOfConflict(wanted, 16, pkg);
  mPair.Drain();
  EXPECT_TRUE(mDesk.mRecordCodes.empty());
  EXPECT_EQ(mDesk.GetNotifications()->GetList(2).CountMessages(), 0u);
  mHost->Unlock(*watch, 0, DBMesgAddr::sNoAddress);
  delete watch;
}

TEST_F(DBRemoteLockTest, SenderNamesAreTheHostsNotTheGuests) {
  ASSERT_EQ(mHost->Lock(W, DBLockUser(9001, 1, nullptr), Path({1, 2}), 0, nullptr).code, 0);
  DBNotifyPkg pkg;
  pkg.mSenderName = u"Admin";  // forged
  pkg.mText = u"please let go";
  DBLock wanted(Guest(31, 1), Path({1, 2}), W);
  EXPECT_EQ(mGuest->NotifyOfConflict(wanted, 16, pkg).code, 0);  // sent, not waited for
  mPair.Drain();
  DBMesg* m = mDesk.GetNotifications()->GetList(2).GetMessage();
  ASSERT_NE(m, nullptr);
  unistring text, sender;
  uint32_t value = 0;
  m->Reset();
  m->Pop(value);
  m->Pop(sender);
  m->Pop(text);
  EXPECT_EQ(sender, u"Ann's iPad");
  EXPECT_EQ(text, u"please let go");
  delete m;
}

TEST_F(DBRemoteLockTest, HostNotificationsReachTheGuestOverTheBackChannel) {
  DBLock* n = nullptr;
  ASSERT_EQ(mGuest->RequestNotification(n, Guest(31, 0), Path({}), mAnn.GetNotifications(),
                                        0xFFFFFFFF).code, 0);
  ASSERT_NE(n, nullptr);
  const DBLockUser desk(9001, 1, nullptr);
  ASSERT_EQ(mHost->Lock(W, desk, Path({7, 1, 5}), 0, nullptr).code, 0);
  ASSERT_EQ(mHost->Unlock(desk, Path({7, 1, 5}), W, 0x201, DBMesgAddr::sNoAddress).code, 0);
  ASSERT_EQ(mAnn.mRecordCodes.size(), 1u);
  EXPECT_EQ(mAnn.mRecordCodes[0], 0x201u);
  EXPECT_EQ(mAnn.mLastRecord, DBRemoteTestKey({5}));
  EXPECT_EQ(mGuest->Unlock(*n, 0, DBMesgAddr::sNoAddress).code, 0);
  delete n;
}

TEST_F(DBRemoteLockTest, DamagedPayloadsEndWithAnErrorReply) {
  // A well-formed "Lock" request, then the same bytes cut short or padded.
  RCTransaction t(Guest(31, 1), kDBRemoteLockOp, kDBRemoteLockBufSize);
  t.ResetCallPush();
  t.Push(uint64_t(1));
  t.Push(uint32_t(0));
  t.Push(uint8_t(0));
  t.Push(DBRemoteTestKey({1, 2}));
  t.Push(int32_t(0));
  t.Push(int32_t(kDBRemoteTestFile));
  t.Push(uint32_t(1));
  t.Push(int16_t(W));
  const std::vector<uint8_t> good(t.GetBuffer(), t.GetBuffer() + t.GetContentLength());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t code;
  } cases[] = {
      {"well formed", good, 0},
      {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), 8002},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), 8002},
      {"one byte too many", [&] { auto b = good; b.insert(b.begin() + 20, 0); return b; }(), 8002},
      {"key count past the stack", [&] { auto b = good; b[b.size() - 15] = 0xF0; return b; }(), 8002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    ASSERT_TRUE(mHostStack.Dispatch(&mPair.HostConnection(), bytes));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(uint16_t((bytes[bytes.size() - 2] << 8) | bytes.back()), c.code);
    mHost->KillAllLocks();
  }
}

}  // namespace
}  // namespace DBRemoteLock_test
}  // namespace Velmar

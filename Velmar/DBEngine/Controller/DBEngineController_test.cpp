// The engine controller's life cycle, its service threads and deferred
// jobs.  Threads are driven by posting messages before they start, so every
// case is deterministic and no case waits for real time.
#include "Velmar/DBEngine/Controller/DBEngineController.h"

#include <gtest/gtest.h>

#include <mutex>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/DBEngine/Session/DBPassword.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Network/Remote/RCOpcodeTable.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "storage/Cache/HBEngine.h"

namespace Velmar {
namespace DBEngineController_test {
namespace {

using BackgroundThread = DBEngineController::DBBackgroundThread;

// Time stands still unless a case moves it: thread support's timer checks
// and the one-second tick never wait for real time.
class DBEngineControllerTest : public ::testing::Test {
 protected:
  testing::FakeCoreClock mClock;
};

// A session with one file user, whose jobs record the order they ran in.
class DBEngineTestSession : public DBSession {
 public:
  DBEngineTestSession() : mFileUser(this) {}
  DBFileUser* GetFileUserRefFromID(uint32_t fileID) override {
    return fileID == 0 ? &mFileUser : nullptr;
  }
  DBFileUser mFileUser;
  std::mutex mRanLock;  // pooled jobs run side by side
  std::vector<int> mRan;
};

class DBEngineTestJob : public DeferredJob {
 public:
  DBEngineTestJob(DBEngineTestSession& session, int id, int32_t result = 0)
      : DeferredJob(&session.mFileUser, HBSerialKey<5>(uint64_t(id))),
        mSession(session), mId(id), mReturn(result) {}
  void Perform(DBFileUser* fileUser) override {
    EXPECT_EQ(fileUser, &mSession.mFileUser);
    std::lock_guard<std::mutex> hold(mSession.mRanLock);
    mSession.mRan.push_back(mId);
    mResult = mReturn;
  }
  DBEngineTestSession& mSession;
  int mId;
  int32_t mReturn;
};

TEST_F(DBEngineControllerTest, StartAndShutdownAreOrderedAndIdempotent) {
  ASSERT_EQ(HBEngine::sEngine, nullptr);
  {
    DBEngineController controller;
    EXPECT_EQ(DBEngineController::sEngineController, &controller);
    EXPECT_EQ(DBEngineController::CheckEngineStarted().code, 10) << "no open before Start";

    controller.Start(false, 4096, nullptr, false, false, false);
    ASSERT_TRUE(controller.IsStarted());
    EXPECT_EQ(controller.GetStartError().code, 0);
    EXPECT_EQ(DBEngineController::CheckEngineStarted().code, 0);
    ASSERT_NE(HBEngine::sEngine, nullptr);
    ASSERT_NE(gSharedCacheManager, nullptr);
    ASSERT_NE(controller.GetLockMgr(), nullptr);
    EXPECT_EQ(DBPassword::GetSeed(),
              uint32_t(controller.GetRandomSeed() >> 32) ^ uint32_t(controller.GetRandomSeed()));

    // A second Start does nothing: the same storage engine, one reference.
    HBEngine* engine = HBEngine::sEngine;
    DiskCache* cache = gSharedCacheManager;
    controller.Start(false, 4096, nullptr, false, false, false);
    EXPECT_EQ(HBEngine::sEngine, engine);
    EXPECT_EQ(gSharedCacheManager, cache);
    EXPECT_EQ(controller.WaitForNotificationFowarding().code, 0);

    controller.Shutdown();
    EXPECT_FALSE(controller.IsStarted());
    EXPECT_TRUE(controller.IsShuttingDown());
    EXPECT_EQ(HBEngine::sEngine, nullptr) << "one Start, one storage shutdown";
    EXPECT_EQ(gSharedCacheManager, nullptr);
    EXPECT_EQ(controller.GetLockMgr(), nullptr);
    controller.Shutdown();
  }
  EXPECT_EQ(DBEngineController::sEngineController, nullptr);
  EXPECT_EQ(HBEngine::sEngine, nullptr);
}

TEST_F(DBEngineControllerTest, StartRegistersTheRemoteTransactionTableOnce) {
  DBEngineController controller;
  RCNetworkStack* stack = controller.GetNetworkStack();
  ASSERT_NE(stack, nullptr) << "made by the constructor";
  EXPECT_TRUE(stack->GetRegistrationOrder().empty());

  controller.Start(false, 4096, nullptr, false, false, false);
  controller.Start(false, 4096, nullptr, false, false, false);
  const std::vector<int8_t> order = stack->GetRegistrationOrder();
  const std::vector<int> expected = {13, 14, 15, 20, 21, 22, 23, 30, 104, 70, 71, 72, 73,
                                     75, 77, 78, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89,
                                     90, 91, 92, 95, 96, 93, 97, 98, 99, -101, 103, 102, 105};
  // The controller's table first, then the lock manager's opcodes; a
  // second Start registers nothing.
  ASSERT_GE(order.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(order[i], expected[i]) << i;
  // (One-way lock calls carry the negative opcode.)
  for (size_t i = expected.size(); i < order.size(); ++i) {
    const int opcode = order[i] < 0 ? -order[i] : order[i];
    EXPECT_GE(opcode, 60);
    EXPECT_LE(opcode, 67);
  }
  EXPECT_EQ(stack->GetName(int8_t(0x9B)), "Cancel Query");
  EXPECT_EQ(stack->GetName(13), "RCUploadToHost");
  EXPECT_EQ(stack->GetName(104), "Send AppleId Mail on Server");
  EXPECT_EQ(stack->GetName(105), "Send PSOS result to client");
  EXPECT_EQ(HBEngine::sEngine->GetNetworkStack(), stack);
  // Every opcode of the table is registered under the table's name; the
  // lock calls with their classes, "Perform Script on Server" and "Send
  // AppleId Mail on Server" never with one.
  for (const Velmar::RCOpcodeInfo& row : Velmar::RCGetOpcodeTable()) {
    EXPECT_EQ(stack->GetName(row.opcode), row.name) << int(row.opcode);
    if (row.lockCall) {
      EXPECT_TRUE(stack->IsClassRegistered(row.opcode)) << int(row.opcode);
    }
    if (row.nameOnly) {
      EXPECT_FALSE(stack->IsClassRegistered(row.opcode)) << int(row.opcode);
    }
  }
  EXPECT_EQ(order.size(), Velmar::RCGetOpcodeTable().size()) << "each opcode registered once";
  for (int opcode : {75, 78, 80, 82, 83, 84, 13, 14, 15, 90, 91, 92, 93}) {
    EXPECT_TRUE(stack->IsClassRegistered(int8_t(opcode))) << opcode << " has its call class";
  }
  // So are logout, the session-name change and the host's script results.
  for (int opcode : {81, 102, 105}) {
    EXPECT_TRUE(stack->IsClassRegistered(int8_t(opcode))) << opcode;
  }

  // A call of a name-only opcode is refused, not performed.
  std::vector<uint8_t> request(RCTransaction::kHeaderSize, 0);
  request[0] = 0x9B;
  EXPECT_FALSE(stack->Dispatch(nullptr, request));

  controller.Shutdown();
  EXPECT_TRUE(stack->GetRegistrationOrder().empty()) << "uninitialised by Shutdown";
}

// A storage engine that cannot start.
class DBEngineTestFailingController : public DBEngineController {
 protected:
  Error StartStorageEngine(bool, uint32_t, const HBEncryptionInfo*, bool, bool, bool) override {
    return Error(2);
  }
};

TEST_F(DBEngineControllerTest, AFailedStorageStartIsKeptAndFailsLaterOpens) {
  DBEngineTestFailingController controller;
  controller.Start(false, 4096, nullptr, false, false, false);
  EXPECT_TRUE(controller.IsStarted()) << "the engine keeps going with what it has";
  EXPECT_EQ(controller.GetStartError().code, 2);
  EXPECT_EQ(DBEngineController::CheckEngineStarted().code, 2);
  EXPECT_EQ(HBEngine::sEngine, nullptr);
  DBFile file(UniversalPath(u"file", u"/tmp\xE000", u"never.qnr12"), nullptr);
  EXPECT_EQ(file.CreateOpen(nullptr, nullptr).code, 2);
  EXPECT_EQ(file.Open(File::Permission(2), unistring(), nullptr, false).code, 2);
  controller.Shutdown();
  EXPECT_EQ(DBEngineController::CheckEngineStarted().code, 10);
}

TEST_F(DBEngineControllerTest, ShutdownBeforeStartTouchesNothing) {
  DBEngineController controller;
  controller.Shutdown();
  EXPECT_TRUE(controller.IsShuttingDown());
  EXPECT_FALSE(controller.IsStarted());
  EXPECT_EQ(HBEngine::sEngine, nullptr);
}

TEST_F(DBEngineControllerTest, AnExistingSharedCacheIsKept) {
  DiskCache* own = new DiskCache(1024, 1024, 0);
  gSharedCacheManager = own;
  {
    DBEngineController controller;
    controller.Start(false, 4096, nullptr, false, false, false);
    EXPECT_EQ(gSharedCacheManager, own);
  }
  EXPECT_EQ(gSharedCacheManager, nullptr) << "Shutdown deletes the shared cache";
}

TEST_F(DBEngineControllerTest, RandomSeedsFollowTheClock) {
  DateTime when;
  when.SetDate(2026, 12, 17, true);
  when.SetTime(13, 45, 30, 123456, false);
  const uint64_t uptime = 987654321987ull;  // 987654 ms
  const uint32_t high = (13u * 45u * 30u) ^ 987654u;
  const uint32_t low = (12u << 13) ^ (2026u << 17) ^ 123456u ^ (17u << 11);
  uint32_t passwordSeed = 0;
  EXPECT_EQ(DBEngineController::ComputeRandomSeed(when, uptime, passwordSeed),
            (uint64_t(high) << 32) | low);
  EXPECT_EQ(passwordSeed, low ^ high);
  EXPECT_EQ(DBEngineController::GetEngineBuildNumber(), 203010031u);
}

TEST_F(DBEngineControllerTest, MailTokenTable) {
  DBEngineController controller;
  std::string token = "untouched";
  int32_t expiration = -1;
  EXPECT_FALSE(controller.GetOAuthTokenKey("gmail:a", token, expiration));
  controller.UpdateTokenExpiration("gmail:a", "t1", 10);
  EXPECT_FALSE(controller.GetOAuthTokenKey("gmail:a", token, expiration))
      << "an update never inserts";
  EXPECT_EQ(token, "untouched");
  controller.AddTokenExpiration("gmail:a", "t1", 10);
  controller.AddTokenExpiration("gmail:a", "t2", 20);
  ASSERT_TRUE(controller.GetOAuthTokenKey("gmail:a", token, expiration));
  EXPECT_EQ(token, "t2");
  EXPECT_EQ(expiration, 20);
  controller.UpdateTokenExpiration("gmail:a", "t3", 30);
  ASSERT_TRUE(controller.GetOAuthTokenKey("gmail:a", token, expiration));
  EXPECT_EQ(token, "t3");
  EXPECT_EQ(expiration, 30);
}

TEST_F(DBEngineControllerTest, LockCollectionEvery200TicksOrAfterAClose) {
  DBEngineController controller;
  BackgroundThread& thread = *controller.GetBackgroundThread();
  EXPECT_FALSE(thread.GarbageCollectIfNeeded(true)) << "no lock manager before Start";
  thread.ShouldCollect(true);  // files other tests closed do not count
  for (int tick = 1; tick <= 199; ++tick) {
    ASSERT_FALSE(thread.ShouldCollect(false)) << tick;
  }
  EXPECT_TRUE(thread.ShouldCollect(false));
  EXPECT_FALSE(thread.ShouldCollect(false));
  ++DBFileUser::sCloseCount;
  EXPECT_TRUE(thread.ShouldCollect(false)) << "a closed file user";
  EXPECT_FALSE(thread.ShouldCollect(false));
  EXPECT_TRUE(thread.ShouldCollect(true));
}

// A host session that records the connections it was asked to drop.
class DBEngineTestHost : public NetHostSession {
 public:
  using NetHostSession::NetHostSession;
  void DropConcurrentProConnection(RCConnection& connection) override {
    mDropped.push_back(connection.GetConnectionID());
    mRefsWhileDropping.push_back(connection.GetReferenceCount());
  }
  std::vector<uint32_t> mDropped;
  std::vector<int32_t> mRefsWhileDropping;
};

TEST_F(DBEngineControllerTest, OnlyConcurrentConnectionsAreDroppedOnRequest) {
  DBEngineController controller;
  RCConnectionList& list = controller.GetNetworkStack()->GetConnectionList();
  auto* concurrent = new RCConnection(41);
  concurrent->SetConcurrentConnection(true);
  list.Add(concurrent);
  list.Add(new RCConnection(42));
  BackgroundThread* thread = controller.GetBackgroundThread();

  // Without a host session nothing is dropped (and nothing breaks).
  thread->HandleEngineMsg(new RCConcurrentDisconnectMsg(41));
  DBEngineTestHost host(9300);
  for (uint32_t id : {41u, 42u, 77u}) thread->HandleEngineMsg(new RCConcurrentDisconnectMsg(id));
  EXPECT_EQ(host.mDropped, std::vector<uint32_t>{41});
  // The connection is held by a reference while it is dropped, and given
  // back afterwards; the list's lock is free again.
  EXPECT_EQ(host.mRefsWhileDropping, std::vector<int32_t>{1});
  EXPECT_EQ(concurrent->GetReferenceCount(), 0);
  RCConnection* again = list.GrabAndHold(42);
  EXPECT_NE(again, nullptr);
  list.Release();
}

TEST_F(DBEngineControllerTest, JobsRunInOrderAndJobsBehindAStopAreReleased) {
  DBEngineController controller;
  BackgroundThread& thread = *controller.GetBackgroundThread();
  DBEngineTestSession session;
  auto* first = new DBEngineTestJob(session, 1);
  auto* second = new DBEngineTestJob(session, 2, 509);
  auto* late = new DBEngineTestJob(session, 3);
  auto firstWaiter = first->CreateBlocker();
  auto secondWaiter = second->CreateBlocker();
  auto lateWaiter = late->CreateBlocker();
  thread.QueueDeferredJob(first);
  thread.QueueDeferredJob(second);
  thread.GetMsgQ()->PostNewMsg(kDBMsgStop);
  thread.QueueDeferredJob(late);

  ASSERT_EQ(thread.Start(false).code, 0);
  EXPECT_EQ(firstWaiter->Wait().code, 0);
  EXPECT_EQ(secondWaiter->Wait().code, 509) << "the job's failure reaches its waiter";
  EXPECT_EQ(lateWaiter->Wait().code, 10) << "a job behind the stop is given up, not lost";
  thread.Wait();
  EXPECT_EQ(session.mRan, (std::vector<int>{1, 2}));
}

TEST_F(DBEngineControllerTest, JobPoolServesTheServerTypes) {
  struct Case {
    int32_t type;
    bool pool;
  };
  const Case cases[] = {{0, false}, {1, false}, {3, true}, {4, false}, {5, false},
                        {6, true},  {12, true}, {99, false}, {100, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(BackgroundThread::UsesJobPool(c.type), c.pool) << c.type;
  }
}

TEST_F(DBEngineControllerTest, PooledJobsAllFinishBeforeTheThreadEnds) {
  ApplicationInfo& info = ApplicationInfo::GetInstance();
  const ApplicationInfo::AppType saved = info.GetApplicationType();
  info.SetApplicationType(ApplicationInfo::kAppType_Server);
  {
    DBEngineController controller;
    BackgroundThread& thread = *controller.GetBackgroundThread();
    DBEngineTestSession session;
    std::vector<std::shared_ptr<JobBlocker>> waiters;
    for (int i = 1; i <= 8; ++i) {
      auto* job = new DBEngineTestJob(session, i, i == 4 ? 509 : 0);
      waiters.push_back(job->CreateBlocker());
      thread.QueueDeferredJob(job);
    }
    thread.GetMsgQ()->PostNewMsg(kDBMsgStop);
    ASSERT_EQ(thread.Start(false).code, 0);
    thread.Wait();
    for (size_t i = 0; i < waiters.size(); ++i) {
      EXPECT_EQ(waiters[i]->Wait().code, i == 3 ? 509 : 0) << i;
    }
  }
  info.SetApplicationType(saved);
}

TEST_F(DBEngineControllerTest, AJobWhoseSessionIsGoneReleasesItsWaiters) {
  DBEngineController controller;
  BackgroundThread& thread = *controller.GetBackgroundThread();
  std::shared_ptr<JobBlocker> waiter;
  {
    DBEngineTestSession session;
    auto* job = new DBEngineTestJob(session, 1);
    waiter = job->CreateBlocker();
    thread.QueueDeferredJob(job);
  }
  thread.GetMsgQ()->PostNewMsg(kDBMsgStop);
  ASSERT_EQ(thread.Start(false).code, 0);
  EXPECT_EQ(waiter->Wait().code, 10);
  thread.Wait();
}

TEST_F(DBEngineControllerTest, JobsQueuedToAThreadThatNeverRanAreReleased) {
  std::shared_ptr<JobBlocker> waiter;
  DBEngineTestSession session;
  {
    DBEngineController controller;
    auto* job = new DBEngineTestJob(session, 1);
    waiter = job->CreateBlocker();
    controller.GetBackgroundThread()->QueueDeferredJob(job);
  }
  EXPECT_EQ(waiter->Wait().code, 10);
  EXPECT_TRUE(session.mRan.empty());
}

TEST_F(DBEngineControllerTest, DeferredJobEqualityAndNotificationAge) {
  DBEngineTestSession session;
  DBEngineTestJob a(session, 1), b(session, 1), c(session, 2);
  DeferredJob plain(&session.mFileUser, HBSerialKey<5>(uint64_t(1)));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c) << "another table";
  EXPECT_FALSE(a == plain) << "another class";
  EXPECT_EQ(a.mSessionID, session.GetID());
  EXPECT_EQ(a.mFileID, 0u) << "a file user without a file";
  EXPECT_EQ(a.SecondsSinceNotified(Tick(123456)), 0u) << "never notified";
  a.SendNotifications();
  const uint32_t stamped = Tick::NowMilliseconds();
  EXPECT_EQ(a.SecondsSinceNotified(Tick(stamped + 2500)), 2u);
}

TEST_F(DBEngineControllerTest, JobNotifiersNameTheirChangeAndMergeWithoutRepeats) {
  const HBSerialKey<9> record(uint64_t(42));
  const HBSerialKey<5> occurrence(uint64_t(0x81)), field(uint64_t(3)), item(uint64_t(9));
  const JobNotifier ofField(record, DBFieldSpec(occurrence, field, 2), HBKey<2>(), 0);
  const JobNotifier ofRecord(record, DBFieldSpec(occurrence, HBKey<2>(), 1), HBKey<2>(), 0);
  const JobNotifier ofItem(record, DBFieldSpec(), item, 0x0102);
  const JobNotifier nothing;
  struct Case {
    const JobNotifier* notifier;
    uint32_t code;
    std::vector<uint8_t> tail;  // the last sub-key, with its length byte
  } cases[] = {{&ofRecord, 4097, {1, 42}}, {&ofItem, 4103, {2, 1, 2}}, {&nothing, 0, {}}};
  for (const Case& c : cases) {
    HBKey<255> key;
    uint32_t code = 99;
    c.notifier->MakeMessage(key, code);
    EXPECT_EQ(code, c.code);
    if (c.tail.empty()) {
      EXPECT_TRUE(key.IsEmpty());
      continue;
    }
    HBKey<255> last;
    key.ExtractLast(last);
    EXPECT_EQ(std::vector<uint8_t>(last.GetBytes() + 1, last.GetBytes() + last.GetSize()), c.tail);
  }
  HBKey<255> fieldKey, repetition;
  uint32_t code = 0;
  ofField.MakeMessage(fieldKey, code);
  EXPECT_EQ(code, 4102u);
  DBFieldSpec(occurrence, field, 2).GetFieldRepetitionKey(repetition);
  HBKey<255> expected;
  expected.Concat(occurrence, record, repetition);
  EXPECT_EQ(fieldKey, expected) << "occurrence, record, field and repetition";

  DBEngineTestSession session;
  DBEngineTestJob job(session, 1), other(session, 1), empty(session, 1);
  job.AddNotifier(ofRecord);
  other.AddNotifier(ofRecord);
  other.AddNotifier(ofItem);
  job.AddNotifierFromJob(other);
  EXPECT_EQ(job.GetNotifiers().size(), 1u) << "an equal notifier is not added twice";
  job.AddNotifierFromJob(empty);
  job.AddNotifier(ofItem);
  job.AddNotifier(ofRecord);
  job.RemoveNotifierFromJob(other);
  ASSERT_EQ(job.GetNotifiers().size(), 1u) << "every equal copy goes";
  EXPECT_TRUE(job.GetNotifiers()[0] == ofItem);
  // A job whose session is gone notifies nobody.
  DeferredJob orphan;
  orphan.mSessionID = 0x7FFFFFF0;
  orphan.AddNotifier(ofRecord);
  orphan.SendNotifications();
  EXPECT_NE(orphan.SecondsSinceNotified(Tick(Tick::NowMilliseconds() + 1000)), 0u);
}

// Forwarded messages: the notify thread's delivery hook records them.
std::vector<std::pair<uintptr_t, bool>>& DBEngineTestDelivered() {
  static std::vector<std::pair<uintptr_t, bool>> delivered;
  return delivered;
}
void DBEngineTestDeliver(DBMesg* mesg, bool deliver) {
  DBEngineTestDelivered().emplace_back(reinterpret_cast<uintptr_t>(mesg), deliver);
}

class DBEngineNotifyTest : public DBEngineControllerTest {
 protected:
  void SetUp() override {
    DBEngineTestDelivered().clear();
    mPrevious = DBEngineController::DBNotifyThread::SetDeliverFunction(DBEngineTestDeliver);
  }
  void TearDown() override { DBEngineController::DBNotifyThread::SetDeliverFunction(mPrevious); }
  DBEngineController::DBNotifyThread::DeliverFunction mPrevious = nullptr;
};

TEST_F(DBEngineNotifyTest, ForwardingIsThrottledAndKeepsOrder) {
  DBEngineController controller;
  auto& notify = *controller.GetNotifyThread();
  for (uintptr_t i = 1; i <= 6; ++i) notify.ForwardMesg(reinterpret_cast<DBMesg*>(i * 16));
  EXPECT_EQ(notify.GetMsgQ()->Count(), 4u) << "no 501 once more than 3 wait";
  // Not started: the wait for the forwarding signal times out.
  EXPECT_EQ(controller.WaitForNotificationFowarding(1).code, 16);

  ASSERT_EQ(notify.Start(false).code, 0);
  EXPECT_EQ(controller.WaitForNotificationFowarding().code, 0);
  std::vector<std::pair<uintptr_t, bool>> expected;
  for (uintptr_t i = 1; i <= 6; ++i) expected.emplace_back(i * 16, true);
  EXPECT_EQ(DBEngineTestDelivered(), expected);
  notify.GetMsgQ()->PostNewMsg(kDBMsgStop);
  notify.Wait();
}

}  // namespace
}  // namespace DBEngineController_test
}  // namespace Velmar

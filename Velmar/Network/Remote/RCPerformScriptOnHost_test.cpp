// Scripts run on the host for a guest: the error-text grammar, a waiting
// run over an in-process guest/host pair, results kept for a guest that
// left (600 s), and the serial delivery of callback results.
#include "Velmar/Network/Remote/RCPerformScriptOnHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Controller/PSOSCallBack.h"
#include "Velmar/DBEngine/Controller/RCLogout.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCLoopback.h"

namespace Velmar {
namespace RCPerformScriptOnHost_test {
namespace {

constexpr uint32_t kPSOSTestFileId = 5;

std::atomic<uint32_t> gPSOSTestSeconds{1000};
uint32_t PSOSTestSeconds() { return gPSOSTestSeconds.load(); }

// A host whose one hosted file answers to kPSOSTestFileId.
class PSOSTestHost : public NetHostSession {
 public:
  explicit PSOSTestHost(uint32_t id) : NetHostSession(id) {
    mUser = NetHostInternalFileUser::Create(this, nullptr, nullptr);
    AddFileUser(mUser);
  }
  ~PSOSTestHost() override {
    RemoveFileUser(mUser.get());
    mUser.reset();
  }
  DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return id == kPSOSTestFileId ? mUser.get() : nullptr;
  }
  RefCountedObjPtr<NetGuestFile> AddGuest(RCConnection* connection, uint32_t guestId) {
    RefCountedObjPtr<NetGuestFile> guest =
        new NetGuestFile(DBAuthenticationInfo(u"ann", u"pw"), mUser, guestId, connection);
    guest->mClientVersion = 8;
    AddNetGuestFile(connection, guestId, int32_t(mUser->GetFileID()), guest);
    return guest;
  }
  std::shared_ptr<DBFileUser> mUser;
};

// The host application's script run of the tests: a waiting run ends on
// another thread with the parameter reversed; a run with a callback is
// remembered for the test to end.
class PSOSTestRun : public RCPerformScriptOnHost {
 public:
  using RCPerformScriptOnHost::RCPerformScriptOnHost;
  static RCTransaction* Create(RCConnection* c, uint32_t capacity, uint8_t* buffer,
                               uint32_t length) {
    return new PSOSTestRun(c, capacity, buffer, length);
  }
  Error StartScript(uint32_t runId, bool noWait, DBFileUser&, NetGuestFile&,
                    const HBAbstractKey&, const unistring& parameter) override {
    sLastRun.store(runId);
    if (noWait) return Error();
    unistring reversed(parameter.rbegin(), parameter.rend());
    std::thread([runId, reversed] {
      ErrorString detail(5, u"a\rb");
      Error error(5);
      error.Set(detail);
      RCPerformScriptOnHost::ScriptFinished(runId, reversed, error);
    }).detach();
    return Error();
  }
  static std::atomic<uint32_t> sLastRun;
};
std::atomic<uint32_t> PSOSTestRun::sLastRun{0};

class PSOSTest : public ::testing::Test {
 protected:
  PSOSTest() {
    mSavedSeconds = RCPerformScriptOnHost::SetSecondsSource(&PSOSTestSeconds);
    mHostStack.RegisterTransactionClass(RCPerformScriptOnHost::kOpcode, &PSOSTestRun::Create,
                                        "Perform Script on Server");
  }
  ~PSOSTest() override {
    // Nothing of a test stays in the process-wide maps.
    RCPerformScriptOnHost::AllScriptFailure(Error(3));
    PSOSCallBackDispatchQueueGroup::GetInstance().WaitForDeliveries();
    RCPerformScriptOnHost::SetSecondsSource(mSavedSeconds);
  }
  // A perform-script request of guest 21 as the guest's stack sends it.
  std::unique_ptr<RCTransaction> Request(const unistring& parameter, bool noWait,
                                         uint32_t callBackId) {
    auto call = std::make_unique<RCTransaction>(&mPair.GuestConnection(),
                                                RCPerformScriptOnHost::kOpcode, 4096, 21,
                                                kPSOSTestFileId, 0);
    call->ResetCallPush();
    call->Push(callBackId);
    call->Push(uint32_t(9));  // the callback file-user id
    call->Push(parameter);
    HBKey<255> script;
    const uint8_t id[] = {0x20, 0, 0, 0, 0, 0, 7};
    script.Append(id, sizeof id);
    call->Push(script);
    call->Push(uint16_t(noWait ? 1 : 0));
    return call;
  }

  RCNetworkStack mGuestStack, mHostStack;
  RCLoopbackPair mPair{mGuestStack, mHostStack, 71};
  RCPerformScriptOnHost::SecondsSource mSavedSeconds = nullptr;
};

TEST(RCPerformScriptErrorTextTest, TokensBuildTheExtendedError) {
  struct Case {
    const char16_t* text;
    const char* kind;  // "lock", "file", "string" or "plain"
    const char16_t* message;
  } cases[] = {
      {u"DBFileError\r101\rfile:/tmp/a.qnr12\ra\rb", "file", u"a\rb"},
      {u"DBFileError\r101\rfile:/tmp/a.qnr12", "file", u""},
      {u"DBLockError\rk\r2", "plain", u""},  // a lock error needs four tokens
      {u"DBLockError\rk\r2\r6\rAnn\rBob", "lock", u"Ann\rBob"},
      {u"ErrorString\rhello\rworld", "string", u"hello\rworld"},
      {u"Something else\rx", "plain", u""},
      {u"", "plain", u""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kind));
    RCTransaction reply(nullptr, RCPerformScriptOnHost::kOpcode, 4096, 21, 5, 0);
    reply.ResetPerformPush();
    reply.Push(unistring(k.text));
    const Error error = RCPerformScriptOnHost::PopExtendedError(reply, 301);
    EXPECT_EQ(error.code, 301);
    DBFileError file;
    DBLockError lock;
    ErrorString text;
    const std::string kind = k.kind;
    if (kind == "file") {
      ASSERT_TRUE(file.Retrieve(error));
      EXPECT_EQ(file.mError.code, 101);
      EXPECT_EQ(file.mText, k.message);
    } else if (kind == "lock") {
      ASSERT_TRUE(lock.Retrieve(error));
      EXPECT_EQ(lock.mConflictNames, k.message);
    } else if (kind == "string") {
      ASSERT_TRUE(text.Retrieve(error));
      EXPECT_EQ(text.message, k.message);
    } else {
      EXPECT_FALSE(file.Retrieve(error));
      EXPECT_FALSE(lock.Retrieve(error));
      EXPECT_FALSE(text.Retrieve(error));
    }
  }
}

// A waiting run answers with the script's result and error (its details
// as an error text); a guest the host does not know gets 109, a file it
// does not host 100.
TEST_F(PSOSTest, AWaitingRunAnswersWithTheResult) {
  PSOSTestHost host(9401);
  RefCountedObjPtr<NetGuestFile> guest = host.AddGuest(&mPair.HostConnection(), 21);
  {
    auto call = Request(u"abc", false, 0);
    ASSERT_EQ(call->Send().code, 0);
    uint16_t code = 0;
    ASSERT_TRUE(call->Pop(code));
    EXPECT_EQ(code, 5);
    unistring result;
    ASSERT_TRUE(call->Pop(result));
    EXPECT_EQ(result, u"cba");
    const Error error = RCPerformScriptOnHost::PopExtendedError(*call, code);
    ErrorString text;
    ASSERT_TRUE(text.Retrieve(error));
    EXPECT_EQ(text.message, u"a\rb");
  }
  RCLogout::DropNetGuestFile(&mPair.HostConnection(), 21, host.mUser.get(), false);
  auto call = Request(u"abc", false, 0);
  ASSERT_EQ(call->Send().code, 0);
  uint16_t code = 0;
  ASSERT_TRUE(call->Pop(code));
  EXPECT_EQ(code, 109);
}

// A result whose guest has left is kept as finished and expires 600 s
// after the script ended; a no-wait run without a callback keeps nothing.
TEST_F(PSOSTest, AResultForAGuestThatLeftIsKeptThenExpires) {
  PSOSTestHost host(9402);
  RefCountedObjPtr<NetGuestFile> guest = host.AddGuest(&mPair.HostConnection(), 21);
  const size_t before = RCPerformScriptOnHost::CountCallBackEntries();
  {
    auto call = Request(u"x", true, 0);
    ASSERT_EQ(call->Send().code, 0);
    EXPECT_EQ(RCPerformScriptOnHost::CountCallBackEntries(), before) << "no callback, no entry";
  }
  auto call = Request(u"x", true, 77);
  ASSERT_EQ(call->Send().code, 0);
  uint16_t code = 1;
  ASSERT_TRUE(call->Pop(code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(RCPerformScriptOnHost::CountCallBackEntries(), before + 1);
  RCLogout::DropNetGuestFile(&mPair.HostConnection(), 21, host.mUser.get(), false);

  RCPerformScriptOnHost::SendScriptResultToClient(PSOSTestRun::sLastRun.load(), u"late",
                                                  Error());
  EXPECT_EQ(RCPerformScriptOnHost::CountCallBackEntries(), before + 1) << "kept as finished";
  gPSOSTestSeconds += 600;
  RCPerformScriptOnHost::UpdateCallBackMap();
  EXPECT_EQ(RCPerformScriptOnHost::CountCallBackEntries(), before + 1) << "600 s: still kept";
  gPSOSTestSeconds += 1;
  RCPerformScriptOnHost::UpdateCallBackMap();
  EXPECT_EQ(RCPerformScriptOnHost::CountCallBackEntries(), before) << "then it expires";
}

// Callback results go out one after another in queue order; every failed
// delivery (not only a lost connection) is kept for the guest.
TEST_F(PSOSTest, DeliveriesRunInQueueOrderAndFailuresAreKept) {
  static std::mutex sMutex;
  static std::vector<uint32_t> sSent;
  sSent.clear();
  PSOSCallBack::Sender saved = PSOSCallBack::SetSenderForTesting(
      [](NetGuestFile&, uint32_t callBackId, const unistring&, Error&) {
        std::lock_guard<std::mutex> hold(sMutex);
        sSent.push_back(callBackId);
        return Error(callBackId == 3 ? 8 : 0);  // 3 fails with another error than 20603
      });
  RefCountedObjPtr<NetGuestFile> guest = new NetGuestFile();
  const size_t before = RCPerformScriptOnHost::CountCallBackEntries();
  for (uint32_t id : {1u, 2u, 3u, 4u}) {
    auto* callback = new PSOSCallBack(guest, 21, 5, 9, id, u"r", Error());
    callback->SetHandleSendPSOSRetFailureCall(&RCPerformScriptOnHost::HandleSendPSOSRetFailure);
    PSOSCallBackDispatchQueueGroup::GetInstance().SendPSOSCallbackAsync(callback);
  }
  // Without a guest file nothing is sent.
  PSOSCallBackDispatchQueueGroup::GetInstance().SendPSOSCallbackAsync(
      new PSOSCallBack(nullptr, 21, 5, 9, 99, u"r", Error()));
  PSOSCallBackDispatchQueueGroup::GetInstance().WaitForDeliveries();
  {
    std::lock_guard<std::mutex> hold(sMutex);
    EXPECT_EQ(sSent, (std::vector<uint32_t>{1, 2, 3, 4}));
  }
  EXPECT_EQ(RCPerformScriptOnHost::CountCallBackEntries(), before + 1) << "the failed one is kept";
  PSOSCallBack::SetSenderForTesting(saved);
}

}  // namespace
}  // namespace RCPerformScriptOnHost_test
}  // namespace Velmar

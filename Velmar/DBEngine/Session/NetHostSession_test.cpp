// The host-side session: why files failed to open, the guest table with
// logout and the drop of guests (events, marked connections, dead
// connections, disconnection), per-thread summary settings, and the two
// guest calls that adjust the table (Logout, Change Session Name) over an
// in-process guest/host pair.
#include "Velmar/DBEngine/Session/NetHostSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Controller/RCLogout.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCLoopback.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace NetHostSession_test {
namespace {

// The host file id the guests name in their calls.
constexpr uint32_t kNetHostTestFileId = 5;

// A host session whose one hosted file user answers to kNetHostTestFileId.
class NetHostTestSession : public NetHostSession {
 public:
  explicit NetHostTestSession(uint32_t id) : NetHostSession(id) {
    mUser = NetHostInternalFileUser::Create(this, nullptr, nullptr);
    AddFileUser(mUser);
  }
  ~NetHostTestSession() override {
    RemoveFileUser(mUser.get());
    mUser.reset();
  }
  DBFileUser* GetFileUserRefFromID(uint32_t id) override {
    return id == kNetHostTestFileId ? mUser.get() : nullptr;
  }
  NetHostInternalFileUser& User() { return *static_cast<NetHostInternalFileUser*>(mUser.get()); }
  // Lists a guest of `guestId` on `connection` for the hosted file.
  RefCountedObjPtr<NetGuestFile> AddGuest(RCConnection* connection, uint32_t guestId,
                                          const char16_t* account) {
    RefCountedObjPtr<NetGuestFile> guest =
        new NetGuestFile(DBAuthenticationInfo(account, u"pw"), mUser, guestId, connection);
    AddNetGuestFile(connection, guestId, int32_t(mUser->GetFileID()), guest);
    return guest;
  }
  std::shared_ptr<DBFileUser> mUser;
};

class NetHostSessionTest : public ::testing::Test {
 protected:
  NetHostSessionTest() {
    mSavedCallback = RCConnection::sBackChannelCallback.load();
    DBNotifications::Startup();
    mQueue = std::make_shared<MsgQ>();
    HBEngine::sEngine->SetEngineEventQ(mQueue, this);
  }
  ~NetHostSessionTest() override {
    HBEngine::sEngine->SetEngineEventQ(nullptr, nullptr);
    RCConnection::sBackChannelCallback.store(mSavedCallback);
  }

  // The codes of the engine events sent since the last call.
  std::vector<int32_t> Events() {
    std::vector<int32_t> codes;
    while (Msg* msg = mQueue->TryGetMsg()) {
      if (dynamic_cast<EngineEventMsg*>(msg)) codes.push_back(msg->GetMsgCode());
      delete msg;
    }
    return codes;
  }

  testing::EngineScope mEngine{false};
  std::shared_ptr<MsgQ> mQueue;
  RCConnection::BackChannelCallback mSavedCallback = nullptr;
};

TEST_F(NetHostSessionTest, FileLastErrorsAreMappedAndFoundByBaseName) {
  NetHostTestSession host(9301);
  const struct {
    int32_t given;
    int32_t stored;
  } mapping[] = {{2, 8510},    {801, 8510},   {804, 8505},   {805, 8506},
                 {806, 8504},  {816, 8504},   {2017, 8504},  {807, 8507},
                 {812, 8509},  {2016, 8508},  {20402, 8511}, {20414, 8512},
                 {8, 8},       {20405, 0},    {0, 0}};
  for (const auto& m : mapping) {
    host.SetFileLastError(u"Sales.qnr12", Error(801));
    host.SetFileLastError(u"Sales.qnr12", Error(m.given));
    EXPECT_EQ(host.GetFileLastError(u"Sales.qnr12"), m.stored) << m.given;
  }
  host.SetFileLastError(u"Sales.qnr12", Error(805));
  EXPECT_EQ(host.GetFileLastError(u"Sales"), 8506) << "the bare name finds the .qnr12 entry";
  host.SetFileLastError(u"Stock.bak", Error(812));
  EXPECT_EQ(host.GetFileLastError(u"Stock"), 8509) << "or an entry with another extension";
  host.SetFileLastError(u"Plain", Error(804));
  EXPECT_EQ(host.GetFileLastError(u"Plain.qnr12"), 0) << "a full name never finds a bare one";
  EXPECT_EQ(host.GetFileLastError(u"Sale"), 0) << "a prefix of another name finds nothing";
}

// Dropping guests: event 32 for every file; 2 (3 with a disconnection)
// when the guest has no files left on an unmarked connection, which then
// loses the guest, and the connection once no guest is left.  A marked
// connection keeps its guests.
TEST_F(NetHostSessionTest, DroppingGuestsSendsEventsAndEmptiesTheTable) {
  const struct {
    bool marked;
    bool disconnect;
    std::vector<int32_t> firstEvents;
    bool connectionListedAfterLast;
  } cases[] = {
      {false, false, {32, 2}, false},
      {false, true, {32, 3}, false},
      {true, false, {32}, true},
  };
  for (const auto& k : cases) {
    NetHostTestSession host(9302);
    RCConnection connection(41);
    connection.SetConnected(true);
    connection.SetPeer(&connection);
    connection.SetSessionConnection(k.marked);
    const int32_t refs = connection.GetReferenceCount();
    RefCountedObjPtr<NetGuestFile> ann = host.AddGuest(&connection, 31, u"ann");
    RefCountedObjPtr<NetGuestFile> bob = host.AddGuest(&connection, 32, u"bob");
    EXPECT_EQ(host.User().GetGuestList().AtomicCountOfItems(), 2u);
    EXPECT_EQ(connection.GetReferenceCount(), refs + 2);
    (void)Events();

    EXPECT_TRUE(RCLogout::DropNetGuestFile(&connection, 31, host.mUser.get(), k.disconnect));
    EXPECT_EQ(Events(), k.firstEvents);
    EXPECT_FALSE(ann->IsLoggedIn());
    EXPECT_EQ(host.GetNetGuestInfo(&connection, 31, 0), nullptr);
    EXPECT_EQ(host.GetNetGuestInfo(&connection, 32, 0), bob.Get());
    EXPECT_TRUE(connection.IsConnected()) << "a guest is left on it";
    EXPECT_FALSE(RCLogout::DropNetGuestFile(&connection, 31, host.mUser.get(), k.disconnect))
        << "a second drop finds nothing";
    EXPECT_TRUE(Events().empty());

    EXPECT_TRUE(RCLogout::DropNetGuestFile(&connection, 32, host.mUser.get(), k.disconnect));
    EXPECT_EQ(host.HasConnections(), k.connectionListedAfterLast);
    EXPECT_EQ(connection.IsConnected(), !k.disconnect) << "disconnected once no guest is left";
    EXPECT_EQ(host.User().GetGuestList().AtomicCountOfItems(), 0u);
    EXPECT_EQ(connection.GetReferenceCount(), refs) << "each logout released its reference once";
    ann->Logout();
    EXPECT_EQ(connection.GetReferenceCount(), refs);
  }
}

// Guests whose connection died with no call of theirs in progress are
// dropped by the next notification pass; live ones stay.
TEST_F(NetHostSessionTest, NotificationPassDropsGuestsOfDeadConnections) {
  RCConnection live(51), dead(52);  // outlive the host's guests
  NetHostTestSession host(9303);
  for (RCConnection* c : {&live, &dead}) {
    c->SetConnected(true);
    c->SetPeer(c);
  }
  RefCountedObjPtr<NetGuestFile> a = host.AddGuest(&live, 7, u"a");
  RefCountedObjPtr<NetGuestFile> b = host.AddGuest(&dead, 8, u"b");
  dead.SetConnected(false);
  host.ProcessNotifications();
  EXPECT_EQ(host.GetNetGuestInfo(&live, 7, 0), a.Get());
  EXPECT_EQ(host.GetNetGuestInfo(&dead, 8, 0), nullptr);
  EXPECT_FALSE(b->IsLoggedIn());
  EXPECT_TRUE(host.HasConnections());
}

// A surplus concurrent connection is dropped whole: every guest session's
// files leave the table and the file's guest list and are logged out
// (their references on the connection given back), other connections
// keep theirs, and the connection is disconnected.
TEST_F(NetHostSessionTest, DroppingAConcurrentConnectionLogsOutAllItsGuests) {
  RCConnection surplus(61), other(62);  // outlive the host's guests
  NetHostTestSession host(9305);
  for (RCConnection* c : {&surplus, &other}) {
    c->SetConnected(true);
    c->SetPeer(c);
  }
  const int32_t refs = surplus.GetReferenceCount();
  RefCountedObjPtr<NetGuestFile> a = host.AddGuest(&surplus, 7, u"a");
  RefCountedObjPtr<NetGuestFile> b = host.AddGuest(&surplus, 8, u"b");
  RefCountedObjPtr<NetGuestFile> c = host.AddGuest(&other, 9, u"c");
  EXPECT_EQ(host.User().GetGuestList().AtomicCountOfItems(), 3u);

  host.DropConcurrentProConnection(surplus);
  EXPECT_EQ(host.GetNetGuestInfo(&surplus, 7, 0), nullptr);
  EXPECT_EQ(host.GetNetGuestInfo(&surplus, 8, 0), nullptr);
  EXPECT_FALSE(a->IsLoggedIn());
  EXPECT_FALSE(b->IsLoggedIn());
  EXPECT_EQ(surplus.GetReferenceCount(), refs);
  EXPECT_FALSE(surplus.IsConnected());
  EXPECT_EQ(host.GetNetGuestInfo(&other, 9, 0), c.Get());
  EXPECT_TRUE(c->IsLoggedIn());
  EXPECT_EQ(host.User().GetGuestList().AtomicCountOfItems(), 1u);
  // A connection the table does not know is only disconnected.
  RCConnection unknown(63);
  unknown.SetConnected(true);
  unknown.SetPeer(&unknown);
  host.DropConcurrentProConnection(unknown);
  EXPECT_FALSE(unknown.IsConnected());
  EXPECT_TRUE(host.HasConnections());
}

TEST_F(NetHostSessionTest, SummarySettingsArePerThread) {
  NetHostTestSession host(9304);
  host.SetSummariesEnabled(false);
  host.SetSummaryOpDefault(7);
  bool otherEnabled = false;
  uint8_t otherOp = 0;
  std::thread other([&] {
    otherEnabled = host.GetSummariesEnabled();
    otherOp = host.GetSummaryOpDefault();
  });
  other.join();
  EXPECT_TRUE(otherEnabled);
  EXPECT_EQ(otherOp, 1);
  EXPECT_FALSE(host.GetSummariesEnabled());
  EXPECT_EQ(host.GetSummaryOpDefault(), 7);
  host.SetSummariesEnabled(true);
  host.SetSummaryOpDefault(1);
}

// The guest calls over an in-process pair: Change Session Name answers 0
// for a listed guest (keeping the name), 0xFFFF for a guest without the
// file, 100 for an unknown file or a short request; Logout drops the
// calling guest only.
TEST_F(NetHostSessionTest, ChangeSessionNameAndLogoutOverThePair) {
  RCNetworkStack guestStack, hostStack;
  RCLogout::Register(hostStack);
  RCChangeSessionName::Register(hostStack);
  RCLoopbackPair pair(guestStack, hostStack, 61);
  NetHostTestSession host(9305);
  RefCountedObjPtr<NetGuestFile> guest = host.AddGuest(&pair.HostConnection(), 21, u"ann");
  (void)Events();

  const struct {
    uint32_t sessionId;
    int32_t fileId;
    bool withName;
    uint16_t result;
  } cases[] = {
      {21, int32_t(kNetHostTestFileId), true, 0},
      {22, int32_t(kNetHostTestFileId), true, 0xFFFF},  // no such guest
      {21, 99, true, 100},                               // no such file
      {21, int32_t(kNetHostTestFileId), false, 100},     // the name is missing
  };
  for (const auto& k : cases) {
    RCTransaction call(&pair.GuestConnection(), RCChangeSessionName::kOpcode,
                       RCChangeSessionName::kBufferSize, k.sessionId, uint32_t(k.fileId), 0);
    call.ResetCallPush();
    if (k.withName) call.Push(unistring(u"Ann's iPad"), 200);
    call.Push(k.fileId);
    ASSERT_EQ(call.Send().code, 0);
    uint16_t result = 0;
    ASSERT_TRUE(call.Pop(result));
    EXPECT_EQ(result, k.result) << k.sessionId << "/" << k.fileId << "/" << k.withName;
    if (k.result == 0) {
      EXPECT_EQ(guest->mSessionIdentifier, u"Ann's iPad");
      EXPECT_EQ(Events(), std::vector<int32_t>{126});
      guest->mSessionIdentifier.clear();
    }
  }
  EXPECT_TRUE(guest->mSessionIdentifier.empty()) << "refused calls change nothing";

  // Logout of another guest id finds nothing; the guest's own drops it.
  for (uint32_t sessionId : {22u, 21u}) {
    RCTransaction logout(&pair.GuestConnection(), RCLogout::kOpcode, RCLogout::kBufferSize,
                         sessionId, kNetHostTestFileId, 0);
    logout.ResetCallPush();
    ASSERT_EQ(logout.Send().code, 0);
  }
  EXPECT_EQ(host.GetNetGuestInfo(&pair.HostConnection(), 21, 0), nullptr);
  EXPECT_FALSE(guest->IsLoggedIn());
  EXPECT_FALSE(host.HasConnections());
}

}  // namespace
}  // namespace NetHostSession_test
}  // namespace Velmar

// Connections: idle termination by generation, disconnection once,
// statistics records and their gathering, the top-calls list, duplicate
// clients and the connection dump.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCConnectionList.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/Timer.h"

namespace RCConnection_test {
namespace {

using Velmar::Msg;
using Velmar::MsgQ;
using Velmar::RCConnection;
using Velmar::RCConnectionList;
using Velmar::RCNetworkStack;
using Velmar::RCTerminateIdleConnection;
using Velmar::RCTransaction;
using Item = Velmar::StatsItem<RCConnection::kStatCount>;

RCConnection* MakeUsable(uint32_t id) {
  auto* c = new RCConnection(id);
  c->SetConnected(true);
  c->SetPeer(c);
  return c;
}

// Counts polite disconnections and tickles; a tickle answers `mTickle`
// and returns `mBlock` as the peer's back channel.
class CountingCell : public RCConnection::PeerCell {
 public:
  explicit CountingCell(int& calls, int* tickles = nullptr, int32_t tickle = 0)
      : mCalls(calls), mTickles(tickles), mTickle(tickle) {}
  void PoliteDisconnect(uint32_t) override { ++mCalls; }
  int32_t Tickle(uint32_t, std::vector<uint8_t>& info) override {
    if (mTickles) ++*mTickles;
    info = {254, 61};
    return mTickle;
  }

 private:
  int& mCalls;
  int* mTickles;
  int32_t mTickle;
};

// Takes the message the idle timer delivers.
std::unique_ptr<RCTerminateIdleConnection> FireIdleTimer(RCConnection& c, MsgQ& queue) {
  if (c.GetIdleTimer() == nullptr || !c.GetIdleTimer()->TriggerNow()) return nullptr;
  Msg* msg = queue.TryGetMsg();
  if (msg == nullptr || msg->GetMsgCode() != RCTerminateIdleConnection::kMsgCode) {
    delete msg;
    return nullptr;
  }
  return std::unique_ptr<RCTerminateIdleConnection>(static_cast<RCTerminateIdleConnection*>(msg));
}

TEST(RCConnectionTest, OnlyTheNewestIdleTerminationRemovesTheConnection) {
  auto queue = std::make_shared<MsgQ>();
  RCConnectionList list;
  RCConnection* c = MakeUsable(42);
  c->SetIdleQueue(queue);
  list.Add(c);

  // Never referenced: nothing scheduled.
  EXPECT_EQ(c->GetIdleTimer(), nullptr);
  ASSERT_EQ(list.GetAndIncrementIfConnected(42), c);
  EXPECT_EQ(c->DecrementReferenceCount(), 0);
  auto first = FireIdleTimer(*c, *queue);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mConnectionID, 42u);

  // Taken and released again within the grace period: a newer generation.
  ASSERT_EQ(list.GetAndIncrementIfConnected(42), c);
  ASSERT_EQ(list.GetAndIncrementIfConnected(42), c);
  EXPECT_EQ(c->DecrementReferenceCount(), 1) << "not the last reference: nothing scheduled";
  EXPECT_FALSE(c->GetIdleTimer()->IsArmed());
  EXPECT_EQ(c->DecrementReferenceCount(), 0);
  auto second = FireIdleTimer(*c, *queue);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->mGeneration, first->mGeneration + 1);

  EXPECT_FALSE(list.Remove(42, first->mGeneration)) << "a stale termination does nothing";
  EXPECT_EQ(list.GetCount(), 1u);
  // More releases than references leave the count at 0 and schedule nothing.
  EXPECT_EQ(c->DecrementReferenceCount(), 0);
  EXPECT_EQ(c->GetReferenceCount(), 0);
  EXPECT_FALSE(c->GetIdleTimer()->IsArmed());
  EXPECT_TRUE(list.Remove(42, second->mGeneration));
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(RCConnectionTest, DisconnectionHappensOnceAndWakesWaiters) {
  auto queue = std::make_shared<MsgQ>();
  int polite = 0;
  {
    RCConnection c(5);
    c.SetIdleQueue(queue);
    c.SetConnected(true);
    c.SetPeer(&c);
    c.SetPeerCell(std::make_unique<CountingCell>(polite));
    Velmar::FastSemaphore waiter(0, 0);
    c.AddWaiter(&waiter);
    c.Disconnect();
    c.Disconnect();
    c.InternalDisconnect(false);
    EXPECT_EQ(polite, 1);
    EXPECT_TRUE(c.IsDown());
    EXPECT_EQ(waiter.Wait(0), 0) << "signalled";
    EXPECT_EQ(waiter.Wait(0), 1) << "once";
    EXPECT_EQ(queue->TryGetMsg(), nullptr) << "a polite end asks for no collection";
    c.RemoveWaiter(&waiter);
  }
  EXPECT_EQ(polite, 1) << "the destructor does not disconnect again";

  // The peer vanished: no call to it, and the background thread is asked
  // to collect file users.
  RCConnection lost(6);
  lost.SetIdleQueue(queue);
  lost.SetConnected(true);
  lost.SetPeer(&lost);
  lost.SetPeerCell(std::make_unique<CountingCell>(polite));
  lost.InternalDisconnect(false);
  EXPECT_EQ(polite, 1);
  std::unique_ptr<Msg> msg(queue->TryGetMsg());
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->GetMsgCode(), 505);
}

TEST(RCConnectionTest, PeerDescriptionQueries) {
  struct CloudCase {
    const char16_t* version;
    int32_t expected;
  };
  for (const CloudCase& k : {CloudCase{u"Cloud Server 19.6.1", 19}, CloudCase{u"cloud server 2.0", 2},
                             CloudCase{u"Cloud Server 7", 0}, CloudCase{u"Server 19.6.1", 0},
                             CloudCase{u"Cloud Server ", 0}}) {
    RCConnection c(1);
    c.mPeerVersion = k.version;
    EXPECT_EQ(c.GetCloudVersion(), k.expected);
  }
  for (int32_t t : {0, 1, 2, 5}) EXPECT_FALSE(RCConnection::IsAppMultiSession(t)) << t;
  for (int32_t t : {3, 4, 6, 100, -1}) EXPECT_TRUE(RCConnection::IsAppMultiSession(t)) << t;

  RCConnection c(1);
  EXPECT_EQ(c.GetNextSessionZeroRCTransactionID(), 1u);
  EXPECT_EQ(c.GetNextSessionZeroRCTransactionID(), 2u);
  EXPECT_EQ(c.GetConnectionType(), 1) << "a host text (\"*\") but no certificate";
  EXPECT_TRUE(c.GetConnectionAttributes().empty());
  c.mRequestedAddress.SetAddress(std::string());
  EXPECT_EQ(c.GetConnectionType(), 0);

  c.IncrementTransactionCount(9);
  c.IncrementTransactionCount(9);
  c.DecrementTransactionCount(10);
  EXPECT_EQ(c.GetTransactionCount(9), 2u);
  c.DecrementTransactionCount(9);
  c.DecrementTransactionCount(9);
  EXPECT_FALSE(c.HasTransactions());
}

// A served call of a session: counted in, finished, counted out.
void ServeCall(RCConnection& c, uint32_t session, uint32_t replyBytes) {
  RCTransaction call(&c, 70, 64, session, 0, 0);
  call.ResetCallPush();
  for (uint32_t i = 0; i < replyBytes; ++i) call.Push(uint8_t(i));
  c.AddTransaction(&call);
  c.RemoveTransaction(&call);
}

TEST(RCConnectionTest, StatisticsMergeOtherCallsOnlyForSingleSessionPeers) {
  Velmar::testing::FakeCoreClock clock;
  RCNetworkStack::sGatherStatistics.store(true);
  RCConnection single(1);
  RCConnection multi(2);
  RCNetworkStack::sGatherStatistics.store(false);
  multi.mPeerAppType = 3;
  single.mPeerAppType = 5;
  for (RCConnection* c : {&single, &multi}) {
    ServeCall(*c, 7, 4);
    c->RecordStat(RCConnection::kStatRequestBytes, 100);
  }
  std::vector<Item> items;
  single.GetAndResetStatsInfo(items, true);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].mSessionID, 7u);
  EXPECT_EQ(items[0].mCounters[RCConnection::kStatCallsDone], 1u);
  EXPECT_EQ(items[0].mCounters[RCConnection::kStatReplyBytes], 24u) << "header and 4 bytes";
  EXPECT_EQ(items[0].mCounters[RCConnection::kStatRequestBytes], 100u);

  items.clear();
  multi.GetAndResetStatsInfo(items, true);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].mSessionID, 0u);
  EXPECT_EQ(items[1].mCounters[RCConnection::kStatRequestBytes], 100u);

  // Reset: the zeroed session record is erased at the next gathering.
  items.clear();
  multi.GetAndResetStatsInfo(items, true);
  EXPECT_TRUE(items.empty());
}

TEST(RCConnectionTest, TotalsCopyOneItemAndSumSeveral) {
  RCConnectionList list;
  RCConnection* a = MakeUsable(1);
  RCConnection* b = MakeUsable(2);
  list.Add(a);
  list.Add(b);
  a->RecordStat(RCConnection::kStatCallsDone, 3);
  Item total;
  total.mConnectionID = 99;
  list.GetTotalStatistics(total, false);
  EXPECT_EQ(total.mConnectionID, 1u) << "one item: copied whole";
  b->RecordStat(RCConnection::kStatCallsDone, 4);
  total.mConnectionID = 99;
  list.GetTotalStatistics(total, true);
  EXPECT_EQ(total.mConnectionID, 99u) << "ids left alone";
  EXPECT_EQ(total.mCounters[RCConnection::kStatCallsDone], 7u);
}

TEST(RCConnectionTest, TopCallsKeepTheTwentyFiveSlowest) {
  RCNetworkStack stack;
  stack.SetConnectionStatsGathering(false, true);
  RCConnection c(3);
  RCTransaction call(&c, 86, 64, 1, 0, 0);
  for (uint64_t e = 900; e < 925; ++e) RCNetworkStack::AddToTopCalls(call, e, e, 0, 0);
  EXPECT_EQ(RCNetworkStack::sTopCallMapSize.load(), 25u);
  RCNetworkStack::AddToTopCalls(call, 900, 900, 0, 0);
  EXPECT_EQ(RCNetworkStack::sTopCallMapMinElapsed.load(), 900u) << "900 does not enter";
  RCNetworkStack::AddToTopCalls(call, 901, 901, 0, 0);
  EXPECT_EQ(RCNetworkStack::sTopCallMapMinElapsed.load(), 901u) << "901 replaces 900";

  std::vector<Item> items;
  const RCNetworkStack::TopCallMap* ended = stack.GatherConnectionStats(items);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->size(), 25u);
  EXPECT_EQ(ended->rbegin()->first, 924u);
  EXPECT_EQ(ended->begin()->second->mOpcode, 86);
  EXPECT_EQ(RCNetworkStack::sTopCallMapSize.load(), 0u) << "the other map fills now";
  stack.SetConnectionStatsGathering(false, false);
  EXPECT_EQ(stack.GatherConnectionStats(items), nullptr);
}

TEST(RCConnectionTest, ASingleSessionClientConnectingAgainPingsItsOldConnection) {
  Velmar::testing::FakeCoreClock clock;
  int pings = 0;
  static int* sPings = nullptr;
  sPings = &pings;
  RCConnectionList list;
  list.SetDuplicatePing([](RCConnection&) -> int32_t {
    ++*sPings;
    return 0;
  });
  auto make = [](uint32_t id, int32_t appType) {
    RCConnection* c = MakeUsable(id);
    c->mPeerMachineID = u"machine-1";
    c->mPeerAppType = appType;
    return c;
  };
  list.Add(make(1, 5));
  clock.AdvanceMillis(300);
  const uint64_t before = Velmar::CoreClock::UptimeNanos();
  list.Add(make(2, 5));
  EXPECT_EQ(pings, 1);
  EXPECT_GE(Velmar::CoreClock::UptimeNanos() - before, 3000ull * 1000000) << "waited 3 s";
  EXPECT_EQ(list.GetCount(), 2u) << "both stay";
  EXPECT_EQ(list.FindNoLock(1)->GetReferenceCount(), 0) << "the ping's reference is given back";

  // Multi-session peers and a silence under 250 ms are left alone.
  list.Add(make(3, 3));
  clock.AdvanceMillis(100);
  list.FindNoLock(2)->SetLastHeard(Velmar::Tick::NowMilliseconds());
  list.FindNoLock(1)->SetLastHeard(Velmar::Tick::NowMilliseconds());
  list.Add(make(4, 5));
  EXPECT_EQ(pings, 1);
}

TEST(RCConnectionTest, TheDumpCutsTextsAtACarriageReturn) {
  RCNetworkStack stack;
  RCConnection* c = MakeUsable(12);
  c->mPeerHostName = u"front\rback";
  c->mPeerExecutableType = 19;
  c->mPeerAddress.SetAddress(std::string("10.0.0.9"));
  stack.AddConnection(c);
  const std::vector<std::string> lines = stack.GetConnectionInfoLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 96u);
  EXPECT_EQ(lines[3], std::string(96, '-'));
  EXPECT_NE(lines[2].find("12\tconnect\tremote\t0\t"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\t10.0.0.9\t"), std::string::npos);
  EXPECT_NE(lines[2].find("\tfront\tiPadOS\t"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("back"), std::string::npos);
}

}  // namespace
}  // namespace RCConnection_test

namespace RCConnection_test {
namespace {

// ----- The back channel and the keep-alive scan -----

TEST(RCBackChannelTest, PackedBlocks) {
  RCConnection c(1);
  const std::vector<uint8_t> cpu = c.PackBackChannel();
  ASSERT_GE(cpu.size(), 2u);
  EXPECT_LE(cpu.size(), 5u);
  EXPECT_EQ(cpu[0], 254);

  RCConnection::BackChannelMsg m;
  m.code = 0x01020304;
  m.bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  c.PostBackChannelMsg(m);
  EXPECT_EQ(c.CountBackChannelMsgs(), 1u);
  const std::vector<uint8_t> block = c.PackBackChannel();
  const std::vector<uint8_t> expected = {255, 0, 1, 2, 3, 4, 0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(block, expected);
  EXPECT_EQ(c.CountBackChannelMsgs(), 0u);

  // A block stops taking messages once past 32,768 bytes; the rest wait.
  RCConnection::BackChannelMsg big;
  big.bytes.assign(20000, 7);
  for (int i = 0; i < 3; ++i) c.PostBackChannelMsg(big);
  EXPECT_EQ(c.PackBackChannel().size(), 2u + 2 * 20006u);
  EXPECT_EQ(c.CountBackChannelMsgs(), 1u);
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& Delivered() {
  static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sDelivered;
  return sDelivered;
}

// Installs a recording back-channel callback for one test.
class RecordingCallback {
 public:
  RecordingCallback() {
    Delivered().clear();
    mPrevious = RCConnection::sBackChannelCallback.exchange(
        [](RCConnection*, uint32_t code, const uint8_t* b, uint32_t n) {
          Delivered().emplace_back(code, std::vector<uint8_t>(b, b + n));
        });
  }
  ~RecordingCallback() { RCConnection::sBackChannelCallback.store(mPrevious); }

 private:
  RCConnection::BackChannelCallback mPrevious;
};

TEST(RCBackChannelTest, ReceivedBlocksAreReadWithinTheirBounds) {
  // A started engine installs the session layer's callback process-wide;
  // this test starts from none.
  struct NoCallback {
    RCConnection::BackChannelCallback previous = RCConnection::sBackChannelCallback.exchange(nullptr);
    ~NoCallback() { RCConnection::sBackChannelCallback.store(previous); }
  } noCallback;
  RCConnection c(1);
  const uint8_t load[] = {254, 37};
  EXPECT_EQ(c.ProcessBackChannel(load, 2), 0xFFFFFFFFu);
  EXPECT_EQ(c.GetHostLoad(), 37);
  const uint8_t records[] = {255, 0, 0, 0, 0, 9, 0, 2, 'a', 'b', 0, 0, 0, 8, 0, 1, 'c'};
  {
    // Whatever another test of the process installed, none here.
    const auto installed = RCConnection::sBackChannelCallback.exchange(nullptr);
    EXPECT_EQ(c.ProcessBackChannel(records, sizeof records), 0u) << "no callback: ignored";
    RCConnection::sBackChannelCallback.store(installed);
  }

  RecordingCallback recording;
  EXPECT_EQ(c.ProcessBackChannel(records, sizeof records), 2u);
  ASSERT_EQ(Delivered().size(), 2u);
  EXPECT_EQ(Delivered()[0].first, 9u);
  EXPECT_EQ(Delivered()[1].second, std::vector<uint8_t>{'c'});

  // A record that claims 100 bytes with 20 present delivers nothing.
  std::vector<uint8_t> cut = {255, 0, 0, 0, 0, 1, 0, 100};
  cut.resize(cut.size() + 20, 1);
  Delivered().clear();
  EXPECT_EQ(c.ProcessBackChannel(cut.data(), uint32_t(cut.size())), 0xFFFFFFFFu);
  EXPECT_TRUE(Delivered().empty());
  const uint8_t empty[] = {255, 0};
  EXPECT_EQ(c.ProcessBackChannel(empty, 2), 0xFFFFFFFFu);
  EXPECT_EQ(c.ProcessBackChannel(empty, 1), 0u);
  const uint8_t otherKind[] = {255, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(c.ProcessBackChannel(otherKind, sizeof otherKind), 0u);
}

struct KeepAlive {
  Velmar::testing::FakeCoreClock clock;
  RCConnectionList list;
  int polite = 0;
  int tickles = 0;

  RCConnection* Add(uint32_t id, bool local, int32_t tickleResult = 0) {
    RCConnection* c = MakeUsable(id);
    c->SetOpenedLocally(local);
    c->SetPeerCell(std::make_unique<CountingCell>(polite, &tickles, tickleResult));
    list.Add(c);
    return c;
  }
  void Silence(RCConnection* c, uint32_t ms) { c->SetLastHeard(Velmar::Tick::NowMilliseconds() - ms); }
};

TEST(RCKeepAliveTest, TheLongestSilentConnectionPastItsThresholdIsTickled) {
  KeepAlive k;
  k.clock.AdvanceMillis(200000);
  RCConnection* recent = k.Add(1, true);
  RCConnection* seventy = k.Add(2, true);
  RCConnection* ninety = k.Add(3, true);
  k.Silence(recent, 200);
  k.Silence(seventy, 70000);
  k.Silence(ninety, 90000);
  EXPECT_EQ(k.list.TickleAConnection(), ninety);
  EXPECT_EQ(k.tickles, 1);
  EXPECT_EQ(ninety->GetHostLoad(), 61) << "the host's back channel is read";
  EXPECT_EQ(ninety->GetLastHeard(), Velmar::Tick::NowMilliseconds());
  EXPECT_TRUE(ninety->IsUsable());
  EXPECT_EQ(ninety->GetReferenceCount(), 0);
  EXPECT_EQ(k.list.TickleAConnection(), seventy);
  EXPECT_EQ(k.list.TickleAConnection(), nullptr);
  EXPECT_EQ(k.tickles, 2);

  // A silence of more than a day is taken as none.
  k.Silence(recent, 86400001);
  EXPECT_EQ(k.list.TickleAConnection(), nullptr);
}

TEST(RCKeepAliveTest, AFailedTickleDisconnectsWithoutCallingThePeer) {
  KeepAlive k;
  k.clock.AdvanceMillis(200000);
  RCConnection* c = k.Add(1, true, 20603);
  k.Silence(c, 61000);
  EXPECT_EQ(k.list.TickleAConnection(), c);
  EXPECT_TRUE(c->IsDown());
  EXPECT_EQ(k.polite, 0);
  EXPECT_EQ(k.list.GetCount(), 1u) << "it leaves the list only after its grace period";
}

TEST(RCKeepAliveTest, AHostDropsAClientSilentForMoreThan125Seconds) {
  KeepAlive k;
  k.clock.AdvanceMillis(200000);
  RCConnection* c = k.Add(1, false);
  k.Silence(c, 100000);
  EXPECT_EQ(k.list.TickleAConnection(), nullptr);
  EXPECT_TRUE(c->IsUsable());
  k.Silence(c, 126000);
  EXPECT_EQ(k.list.TickleAConnection(), c);
  EXPECT_TRUE(c->IsDown());
  EXPECT_EQ(k.tickles, 0) << "a host never tickles its clients";
}

TEST(RCKeepAliveTest, TickDifferencesCrossTheWrap) {
  Velmar::testing::FakeCoreClock clock(uint64_t{0x100} * 1000000ull);
  EXPECT_EQ(Velmar::Tick(0xFFFFFF00u).DiffCurrentmSecs(), 512u);
}

}  // namespace
}  // namespace RCConnection_test

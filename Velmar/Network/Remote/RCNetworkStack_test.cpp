// Sending through the pool of sending threads: one-way sends that hand
// their buffer over, replies larger than the request buffer, a connection
// lost while a reply is awaited, and the limit of sends in flight.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"

namespace RCNetworkStack_test {
namespace {

using Velmar::RCConnection;
using Velmar::RCNetworkStack;
using Velmar::RCTransaction;

// A transport that holds every call until released.
class Gate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> hold(mMutex);
    ++mEntered;
    mChanged.notify_all();
    mChanged.wait(hold, [this] { return mOpen; });
  }
  void WaitEntered(int n) {
    std::unique_lock<std::mutex> hold(mMutex);
    mChanged.wait(hold, [&] { return mEntered >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mEntered = 0;
  bool mOpen = false;
};

void MakeUp(RCConnection& c) {
  c.SetConnected(true);
  c.SetPeer(&c);
}

// Every sending thread is back in the pool.
void WaitForIdlePool() {
  while (RCNetworkStack::GetFreeSendingSlots() != RCNetworkStack::kMaxSendsInFlight) {
    std::this_thread::yield();
  }
}

TEST(RCSendingTest, AOneWaySendReturnsAtOnceAndHandsItsBufferOver) {
  RCConnection c(1);
  MakeUp(c);
  Gate gate;
  std::atomic<int> oneWay{0};
  std::vector<uint8_t> seen;
  c.SetTransport([&](std::vector<uint8_t>& bytes, bool isOneWay) {
    gate.Enter();
    seen = bytes;
    if (isOneWay) ++oneWay;
    return true;
  });
  {
    RCTransaction t(&c, -64, 64, 7, 0, 0);
    t.ResetCallPush();
    t.Push(uint32_t(0xAABBCCDD));
    EXPECT_EQ(t.Send().code, 0) << "returns while the call is still held";
    EXPECT_EQ(t.GetBuffer(), nullptr) << "the buffer is the sending thread's now";
    EXPECT_EQ(t.GetContentLength(), 0u);
  }  // the transaction is gone; the thread still has the buffer
  gate.Open();
  WaitForIdlePool();
  EXPECT_EQ(oneWay.load(), 1);
  ASSERT_EQ(seen.size(), 24u);
  EXPECT_EQ(seen[0], 0xC0) << "opcode -64";
  EXPECT_EQ(seen[23], 0xDD);
  c.SetTransport(nullptr);
}

TEST(RCSendingTest, AReplyLargerThanTheBufferArrivesInANewOne) {
  RCConnection c(2);
  MakeUp(c);
  c.SetTransport([](std::vector<uint8_t>& bytes, bool) {
    bytes.assign(10000, 0x5A);
    bytes[9999] = 0x01;
    return true;
  });
  RCTransaction t(&c, 86, 64, 7, 0, 0);
  t.ResetCallPush();
  const uint8_t* before = t.GetBuffer();
  ASSERT_EQ(t.Send().code, 0);
  EXPECT_NE(t.GetBuffer(), before);
  EXPECT_EQ(t.GetContentLength(), 10000u);
  uint8_t last = 0;
  EXPECT_TRUE(t.Pop(last));
  EXPECT_EQ(last, 0x01);

  // A reply that fits stays in the same buffer.
  c.SetTransport([](std::vector<uint8_t>& bytes, bool) {
    bytes = {1, 2, 3};
    return true;
  });
  t.ResetCallPush();
  const uint8_t* current = t.GetBuffer();
  ASSERT_EQ(t.Send().code, 0);
  EXPECT_EQ(t.GetBuffer(), current);
  EXPECT_EQ(t.GetContentLength(), 3u);
  EXPECT_EQ(c.GetTransactionCount(7), 0u) << "the send is counted out";
  c.SetTransport(nullptr);
  WaitForIdlePool();
}

TEST(RCSendingTest, AConnectionLostDuringTheCallEndsTheWaitWith20603) {
  RCConnection c(3);
  MakeUp(c);
  Gate gate;
  c.SetTransport([&](std::vector<uint8_t>& bytes, bool) {
    gate.Enter();
    bytes.assign(5000, 1);  // a reply in a new buffer nobody collects
    return true;
  });
  Velmar::Error result(-1);
  std::thread caller([&] {
    RCTransaction t(&c, 70, 64, 7, 0, 0);
    t.ResetCallPush();
    result = t.Send();
    uint32_t v = 0;
    EXPECT_FALSE(t.Pop(v)) << "the given-up transaction has no stack";
  });
  gate.WaitEntered(1);
  c.InternalDisconnect(false);
  caller.join();  // woken by the disconnection, not by the reply
  EXPECT_EQ(result.code, 20603);
  gate.Open();
  WaitForIdlePool();  // the thread frees both buffers (ASan checks once)
}

TEST(RCSendingTest, TheHundredAndFirstSendWaitsForAFreeThread) {
  RCConnection c(4);
  MakeUp(c);
  Gate gate;
  c.SetTransport([&](std::vector<uint8_t>&, bool) {
    gate.Enter();
    return true;
  });
  for (uint32_t i = 0; i < RCNetworkStack::kMaxSendsInFlight; ++i) {
    RCTransaction t(&c, -64, 32, 7, 0, 0);
    t.ResetCallPush();
    ASSERT_EQ(t.Send().code, 0);
  }
  gate.WaitEntered(int(RCNetworkStack::kMaxSendsInFlight));
  EXPECT_EQ(RCNetworkStack::GetFreeSendingSlots(), 0u);
  std::atomic<bool> sent{false};
  std::thread last([&] {
    RCTransaction t(&c, -64, 32, 7, 0, 0);
    t.ResetCallPush();
    EXPECT_EQ(t.Send().code, 0);
    sent = true;
  });
  while (RCNetworkStack::GetSendingSlotWaiters() == 0) std::this_thread::yield();
  EXPECT_FALSE(sent.load());
  gate.Open();
  last.join();
  EXPECT_TRUE(sent.load());
  WaitForIdlePool();
  c.SetTransport(nullptr);
}

// ----- Receiving -----

// A call that answers its tag; counts its performances.
class TaggedCall : public RCTransaction {
 public:
  TaggedCall(RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length, uint8_t tag)
      : RCTransaction(c, capacity, buffer, length, false), mTag(tag) {}
  int32_t Perform() override {
    ++sPerformed;
    if (RCConnection* c = GetConnection()) sCountDuring = c->GetTransactionCount(GetSessionID());
    ResetPerformPush();
    Push(mTag);
    return 0;
  }
  static inline int sPerformed = 0;
  static inline uint32_t sCountDuring = 0;

 private:
  uint8_t mTag;
};

RCNetworkStack::CreateFn Tagged(uint8_t tag) {
  return [tag](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
    return static_cast<RCTransaction*>(new TaggedCall(c, capacity, buffer, length, tag));
  };
}

std::vector<uint8_t> Request(int8_t opcode, uint32_t session) {
  std::vector<uint8_t> bytes(RCTransaction::kHeaderSize + 64, 0);
  bytes[0] = uint8_t(opcode);
  bytes[11] = uint8_t(session);
  return bytes;
}

TEST(RCDispatchTest, TheLastRegistrationWinsAndInvalidCallsAreNotPerformed) {
  RCNetworkStack stack;
  RCConnection c(8);
  MakeUp(c);
  stack.RegisterTransactionClass(70, Tagged(1), "first");
  stack.RegisterTransactionClass(70, Tagged(2), "Host Commit");
  stack.RegisterTransactionNameOnly(30, "Perform Script on Server");
  EXPECT_EQ(stack.GetName(70), "Host Commit");
  EXPECT_EQ(stack.GetName(30), "Perform Script on Server");

  TaggedCall::sPerformed = 0;
  std::vector<uint8_t> bytes = Request(70, 5);
  ASSERT_EQ(stack.DispatchTransaction(&c, uint32_t(bytes.size()), bytes.data(), 20), 1u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(TaggedCall::sCountDuring, 1u) << "counted on the connection while it runs";
  EXPECT_EQ(c.GetTransactionCount(5), 0u);

  // Session 0 is not valid for a class without its own check; a name
  // without a class and an unknown opcode get an empty reply.
  for (auto [op, session] : {std::pair<int8_t, uint32_t>{70, 0}, {30, 5}, {31, 5}}) {
    bytes = Request(op, session);
    EXPECT_EQ(stack.DispatchTransaction(&c, uint32_t(bytes.size()), bytes.data(), 20), 0u) << int(op);
  }
  EXPECT_EQ(TaggedCall::sPerformed, 1);
  // A length past the buffer is not believed.
  bytes = Request(70, 5);
  EXPECT_EQ(stack.DispatchTransaction(&c, 20, bytes.data(), 21), 0u);
}

TEST(RCDispatchTest, TheTaskHandlerReportsProgressAndStopsCancelledWork) {
  RCConnection c(9);
  MakeUp(c);
  std::vector<uint8_t> bytes = Request(70, 5);
  RCTransaction call(&c, uint32_t(bytes.size()), bytes.data(), 20, false);
  Velmar::RemoteTaskHandler handler(call);
  EXPECT_EQ(call.GetProgress(), -1);

  Velmar::Task open(137, 0, 0, 0, &handler);
  EXPECT_TRUE(handler.Continue(open));
  EXPECT_EQ(call.GetTaskCode(), 137);
  EXPECT_EQ(call.GetProgress(), -1) << "no end count: no progress";
  Velmar::Task other(12, 0, 0, 0, &handler);
  handler.SetAborted(true);
  EXPECT_TRUE(call.IsAborted());
  EXPECT_TRUE(handler.Continue(other)) << "only tasks 130 and 137 stop on a cancel";
  EXPECT_FALSE(handler.Continue(open));
  handler.SetAborted(false);
  EXPECT_TRUE(handler.Continue(open));
  c.InternalDisconnect(false);
  EXPECT_FALSE(handler.Continue(other)) << "the caller has gone";
}

TEST(RCPlatformTest, ReachabilityAndLocalFacts) {
  EXPECT_EQ(RCNetworkStack::GetReachability(nullptr), 0);
  EXPECT_EQ(RCNetworkStack::GetWildcardReachability(), RCNetworkStack::GetWildcardReachability());
  EXPECT_EQ(RCNetworkStack::sWildcardReachability, RCNetworkStack::GetWildcardReachability());
  const int32_t wildcard = RCNetworkStack::MacInternetStatus();
  EXPECT_EQ(RCNetworkStack::MacNetworkConnectionType(),
            wildcard != 0 ? wildcard : RCNetworkStack::MacLinkLocalStatus());
  Velmar::unistring addresses;
  RCNetworkStack::GetTCPIPAddresses(addresses, false);
  EXPECT_EQ(addresses.find(u"127."), Velmar::unistring::npos) << "loopback is never listed";
  // A port held by a listening socket is in use.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  EXPECT_TRUE(RCNetworkStack::PlatformIsPortAlreadyInUse(ntohs(a.sin_port)));
  ::close(s);
}

}  // namespace
}  // namespace RCNetworkStack_test

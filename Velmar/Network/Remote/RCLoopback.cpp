#include "Velmar/Network/Remote/RCLoopback.h"

#include <thread>

#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

// Performs queued one-way calls in order.
class RCLoopbackPair::Sender : public Thread {
 public:
  struct Job {
    RCNetworkStack* stack;
    RCConnection* over;
    std::vector<uint8_t> bytes;
  };
  Sender() { Start("RCLoopbackSender"); }
  ~Sender() override {
    {
      std::lock_guard<std::mutex> hold(mMutex);
      mQuit = true;
    }
    mWake.notify_all();
    Wait();
  }
  void Add(Job job) {
    {
      std::lock_guard<std::mutex> hold(mMutex);
      mJobs.push_back(std::move(job));
    }
    mWake.notify_all();
  }
  void Drain() {
    std::unique_lock<std::mutex> hold(mMutex);
    mIdle.wait(hold, [&] { return mJobs.empty() && !mBusy; });
  }

 protected:
  void Main() override {
    std::unique_lock<std::mutex> hold(mMutex);
    for (;;) {
      mWake.wait(hold, [&] { return mQuit || !mJobs.empty(); });
      if (mJobs.empty()) return;
      Job job = std::move(mJobs.front());
      mJobs.pop_front();
      mBusy = true;
      hold.unlock();
      job.stack->Dispatch(job.over, job.bytes);
      hold.lock();
      mBusy = false;
      mIdle.notify_all();
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mWake;
  std::condition_variable mIdle;
  std::deque<Job> mJobs;
  bool mQuit = false;
  bool mBusy = false;
};

RCLoopbackPair::RCLoopbackPair(RCNetworkStack& guestStack, RCNetworkStack& hostStack,
                               uint32_t connectionId)
    : mGuest(connectionId), mHost(connectionId), mSender(new Sender) {
  RCNetworkStack* host = &hostStack;
  RCNetworkStack* guest = &guestStack;
  mGuest.SetTransport([this, host](std::vector<uint8_t>& bytes, bool oneWay) {
    if (oneWay) {
      Enqueue(host, &mHost, std::move(bytes));
      return true;
    }
    return host->Dispatch(&mHost, bytes);
  });
  mHost.SetTransport([this, guest](std::vector<uint8_t>& bytes, bool oneWay) {
    if (oneWay) {
      Enqueue(guest, &mGuest, std::move(bytes));
      return true;
    }
    return guest->Dispatch(&mGuest, bytes);
  });
  mHost.SetBackChannelSink([this](const RCConnection::BackChannelMsg& m) {
    // One [255, 0] record: session id (the message's address), length, bytes.
    if (m.bytes.size() < 4 || m.bytes.size() > 0xFFFF) return;
    std::vector<uint8_t> octets = {255, 0};
    octets.insert(octets.end(), m.bytes.begin(), m.bytes.begin() + 4);
    octets.push_back(uint8_t(m.bytes.size() >> 8));
    octets.push_back(uint8_t(m.bytes.size()));
    octets.insert(octets.end(), m.bytes.begin(), m.bytes.end());
    mGuest.ProcessBackChannel(octets.data(), uint32_t(octets.size()));
  });
  SetDown(false);
}

RCLoopbackPair::~RCLoopbackPair() {
  mSender.reset();
  mGuest.SetTransport(nullptr);
  mHost.SetTransport(nullptr);
  mHost.SetBackChannelSink(nullptr);
}

void RCLoopbackPair::SetDown(bool down) {
  for (RCConnection* c : {&mGuest, &mHost}) {
    c->SetConnected(!down);
    c->SetPeer(down ? nullptr : c);
  }
}

void RCLoopbackPair::Drain() {
  // One-way calls are still with their sending threads until they reach
  // the pair's queue.
  while (mGuest.GetSendsInProgress() != 0 || mHost.GetSendsInProgress() != 0) {
    std::this_thread::yield();
  }
  mSender->Drain();
}

void RCLoopbackPair::Enqueue(RCNetworkStack* stack, RCConnection* over,
                             std::vector<uint8_t> bytes) {
  mSender->Add({stack, over, std::move(bytes)});
}

}  // namespace Velmar

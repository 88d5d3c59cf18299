#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {

std::atomic<RCConnection::BackChannelCallback> RCConnection::sBackChannelCallback{nullptr};

uint32_t RCConnection::GetTransactionCount(uint32_t sessionId) const {
  std::lock_guard<std::mutex> hold(mMutex);
  for (const auto& [id, count] : mTransactions)
    if (id == sessionId) return count;
  return 0;
}

void RCConnection::BeginTransaction(uint32_t sessionId) {
  std::lock_guard<std::mutex> hold(mMutex);
  for (auto& [id, count] : mTransactions)
    if (id == sessionId) {
      ++count;
      return;
    }
  mTransactions.emplace_back(sessionId, 1);
}

void RCConnection::EndTransaction(uint32_t sessionId) {
  std::lock_guard<std::mutex> hold(mMutex);
  for (size_t i = 0; i < mTransactions.size(); ++i)
    if (mTransactions[i].first == sessionId) {
      if (--mTransactions[i].second == 0) mTransactions.erase(mTransactions.begin() + long(i));
      return;
    }
}

void RCConnection::SetTransport(Transport transport) {
  std::lock_guard<std::mutex> hold(mMutex);
  mTransport = std::move(transport);
}

bool RCConnection::Carry(std::vector<uint8_t>& bytes, bool oneWay) {
  Transport transport;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    transport = mTransport;
  }
  return transport && transport(bytes, oneWay);
}

void RCConnection::PostBackChannelMsg(BackChannelMsg msg) {
  BackChannelSink sink;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    sink = mSink;
  }
  if (sink) sink(msg);
}

void RCConnection::SetBackChannelSink(BackChannelSink sink) {
  std::lock_guard<std::mutex> hold(mMutex);
  mSink = std::move(sink);
}

void RCConnection::ProcessBackChannel(const uint8_t* octets, uint32_t length) {
  if (octets == nullptr || length < 2) return;
  if (octets[0] == 254) {
    mHostLoad.store(octets[1]);
    return;
  }
  if (octets[0] != 255 || octets[1] != 0) return;
  uint32_t at = 2;
  while (at + 6 <= length) {
    const uint32_t session = (uint32_t(octets[at]) << 24) | (uint32_t(octets[at + 1]) << 16) |
                             (uint32_t(octets[at + 2]) << 8) | octets[at + 3];
    const uint32_t n = (uint32_t(octets[at + 4]) << 8) | octets[at + 5];
    at += 6;
    if (n > length - at) return;  // a record that runs past the sequence ends the walk
    if (auto cb = sBackChannelCallback.load()) cb(this, session, octets + at, n);
    at += n;
  }
}

}  // namespace Velmar

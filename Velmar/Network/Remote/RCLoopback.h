// Velmar::RCLoopbackPair: two engine contexts of one process joined as a
// guest and its host, without a network.
//
// The guest's connection carries requests to the host's network stack: a
// two-way call is performed on the calling thread and its reply handed
// back; a one-way call (negative opcode) is queued for the pair's sending
// thread, as the real sending layer does.  The host's connection carries
// the host's calls to the guest ("Lock Finished") the same way, and its
// back channel delivers each posted message to the guest connection's
// ProcessBackChannel as one [255, 0] record.
//
// Both connections start connected.  SetDown(true) makes them look lost
// (not connected, no peer), so calls fail with 20603.
//
// Thread-safety: calls may come from any thread.  The pair must outlive
// every call it carries; its destructor finishes queued one-way calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"

namespace Velmar {

class RCLoopbackPair {
 public:
  RCLoopbackPair(RCNetworkStack& guestStack, RCNetworkStack& hostStack, uint32_t connectionId = 1);
  ~RCLoopbackPair();
  RCLoopbackPair(const RCLoopbackPair&) = delete;
  RCLoopbackPair& operator=(const RCLoopbackPair&) = delete;

  // The guest's connection to the host.
  RCConnection& GuestConnection() { return mGuest; }
  // The host's connection to the guest.
  RCConnection& HostConnection() { return mHost; }
  void SetDown(bool down);
  // Waits until every one-way call sent so far has been performed.
  void Drain();

 private:
  class Sender;
  void Enqueue(RCNetworkStack* stack, RCConnection* over, std::vector<uint8_t> bytes);

  RCConnection mGuest;
  RCConnection mHost;
  std::unique_ptr<Sender> mSender;
};

}  // namespace Velmar

// Velmar::RCOpcodeInfo: the table of remote-call opcodes.
//
// Every remote transaction names its operation by a signed 8-bit opcode in
// byte 0 of its header.  This table is the one place that says what each
// opcode is called (the registered name, shown as written in diagnostics),
// which way it travels and the request buffer its sender allocates when
// that size is fixed.  Senders take their buffer sizes from here; a
// client-only network stack consults the directions so that it performs
// only the calls a host may make of a client, and answers every other
// opcode with an empty reply.
//
// Opcodes not in the table (and -1, -2, which the back channel handles
// before any lookup) are not used by this system.
//
// Thread-safety: the table is immutable and may be read from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace Velmar {

struct RCOpcodeInfo {
  // Which way a call travels; 82 travels both ways.
  enum Direction : uint8_t { kToHost = 1, kToClient = 2, kBothWays = kToHost | kToClient };

  int8_t opcode;
  const char* name;
  uint8_t direction;
  // A one-way call travels by Notify; its reply is discarded.
  bool oneWay;
  // Request buffer size the sender allocates; 0 when the sender computes
  // it from its payload.
  uint32_t bufferSize;
  // Registered by the lock manager rather than the engine controller.
  bool lockCall;
  // Sent by this system but never performed here: registered by name only.
  bool nameOnly;

  bool TravelsToClient() const { return (direction & kToClient) != 0; }
  bool TravelsToHost() const { return (direction & kToHost) != 0; }
};

// The table in ascending opcode order.
const std::vector<RCOpcodeInfo>& RCGetOpcodeTable();
// The row of `opcode`, or null when the opcode is not used.
const RCOpcodeInfo* RCFindOpcode(int8_t opcode);
// Whether a host may send `opcode` to a client: the only calls a
// client-only stack performs.
bool RCIsHostToClientOpcode(int8_t opcode);
// The room a receiver gives the reply of `opcode`: calls whose replies carry
// packed blocks or file chunks of up to 1 MiB get kRCLargeReplyRoom, the
// others RCNetworkStack::kReplyRoom.
constexpr uint32_t kRCLargeReplyRoom = 1048576 + 8192;
uint32_t RCGetReplyRoom(int8_t opcode);

}  // namespace Velmar

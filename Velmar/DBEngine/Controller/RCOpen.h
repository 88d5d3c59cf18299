// Velmar::RCOpen: the call (opcode 78 "Open File") that binds a guest's
// DBFile to one shared file on the host and brings back what later calls
// need: the file's id on the host, the host's protocol version, the
// read-only and encryption flags, the host's state bits for the guest, the
// file's instance number (from which the Login key derives) and its open
// time on the host.
//
// The host finds the file by name among its host session's shared, open
// files (ignoring case; a name with the engine's extension is matched by
// its base name).  Refusals: 20405 no such file (or the host session's
// last error for that name), a reopened file (the guest's open time
// differs) or no host session; 820 the file is about to close; 8513 the
// share type is not enabled (or "qnapp" on a file in state bit 1 or 2).
// The guest refuses texts longer than 384 characters (20403) before
// sending.
//
// Request, in push order: open time known to the guest (u64), share type,
// file name, folder, version (u16, 8).  Reply, in push order: open time
// (u64), state flags (u32), encryption identifier, encryption flag (u8),
// host version (u16, 9), file id (i32), read-only (bool), instance number
// (u32), host name (or for 20604 the error's text), result (u16).
//
// Thread-safety: one call object per call; sSelfOpen is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFile;
class RCConnection;
class RCNetworkStack;

class RCOpen : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 78;
  static constexpr uint32_t kBufferSize = 2334;
  static constexpr uint16_t kGuestVersion = 8;
  static constexpr uint16_t kHostVersion = 9;
  // The longest file name, folder or share type a guest sends.
  static constexpr size_t kMaxTextLength = 384;
  // State bits of the reply.
  static constexpr uint32_t kStateAlways = 1u << 16;
  static constexpr uint32_t kStateGuestAccount = 1u << 17;
  static constexpr uint32_t kStateExternalAccounts = 1u << 18;
  static constexpr uint32_t kStateAccountServiceForbidden = 1u << 22;
  static constexpr uint32_t kStateNoOAuth = 1u << 23;

  // The id of the connection on which this process is sending an Open (0
  // otherwise): a host that receives it is opening its own file.
  static std::atomic<uint32_t> sSelfOpen;

  // The call for `file` over its connection.
  explicit RCOpen(DBFile& file);
  // A received call.
  RCOpen(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // Opens the hosted file on its host; fills the file from the reply.
  Error Call(DBFile& file, const unistring& shareType);
  int32_t Perform() override;
  bool ValidTransaction() override { return true; }
};

}  // namespace Velmar

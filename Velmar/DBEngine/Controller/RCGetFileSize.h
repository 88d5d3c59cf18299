// Velmar::RCGetFileSize and Velmar::RCGetCalcGuestCount: the two small
// remote calls through which a guest reads the size of a hosted file
// ("GetFileSize", opcode 83) and the number of its guests ("GetGuestCount",
// opcode 84) for the Get values of calculations.
//
// Request: the host's id of the file (i32).  Reply: the size (i64) or the
// count (u32).  Neither call reports an error to its caller: a failed send
// or a file the host does not serve to this guest answers 0.  The host
// answers only a guest logged in to that file over the calling connection.
//
// Thread-safety: one object per call.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"

namespace Velmar {

class DBFileUser;
class RCNetworkStack;

class RCGetFileSize : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 83;
  static constexpr uint32_t kBufferSize = 24;

  // A call to the host of `fileUser`'s file.
  explicit RCGetFileSize(const DBFileUser& fileUser);
  // A call with explicit header fields.
  RCGetFileSize(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCGetFileSize(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // The size in bytes of the hosted file of `fileId` (0 when unknown).
  void Call(int32_t fileId, int64_t& size);
  // Sends for `fileUser`'s hosted file.
  static void Call(const DBFileUser& fileUser, int64_t& size);
  int32_t Perform() override;
};

class RCGetCalcGuestCount : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 84;
  static constexpr uint32_t kBufferSize = 24;

  explicit RCGetCalcGuestCount(const DBFileUser& fileUser);
  RCGetCalcGuestCount(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCGetCalcGuestCount(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                      uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // The number of guests of the hosted file of `fileId` (0 when unknown).
  void Call(int32_t fileId, uint32_t& count);
  static void Call(const DBFileUser& fileUser, uint32_t& count);
  int32_t Perform() override;
};

}  // namespace Velmar

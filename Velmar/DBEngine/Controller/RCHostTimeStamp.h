// Velmar::RCHostTimeStamp, Velmar::RCGetFileSize, Velmar::RCGetCalcGuestCount:
// the three small remote calls behind the Get values of a hosted file: the
// other side's clock (opcode 82 "HostTimeStamp"), the hosted file's size
// (83 "GetFileSize") and the number of its guests (84 "GetGuestCount").
//
// Each class is both sides of its call: the guest builds it on a file
// user and calls Call; the receiving network stack builds it over the
// request and calls Perform.  None of them reports an error to its caller:
// a failed call leaves the caller's size and count as they were (each Call
// writes its output only on success), and the clock answers from the
// connection's host-clock cache.  The host side never fails either:
// a file id it does not know answers 0.
//
// The clock call asks the host at most once a minute per connection: in
// between, the answer is the local time plus the offset measured at the
// last fetch.  The clock call also travels from a host to a guest (a host
// evaluating a formula for a guest asks the guest's clock).
//
// Wire forms (values pushed first are popped last):
//   82: request empty; reply one date-time key (DBDateTimeKey)
//   83: request i32 host file id; reply i64 length in bytes
//   84: request i32 host file id; reply u32 guests
//
// Thread-safety: one call object per call.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DateTime;
class DBFileUser;
class RCConnection;
class RCNetworkStack;

class RCHostTimeStamp : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 82;
  static constexpr uint32_t kBufferSize = 131;
  // Seconds a fetched host clock is reused.
  static constexpr int64_t kCacheSeconds = 60;

  // The call to the host of the file user's file.
  explicit RCHostTimeStamp(const DBFileUser& fileUser);
  // The call over `connection` on behalf of session `sessionId` (a host
  // asking one of its guests).
  RCHostTimeStamp(RCConnection* connection, uint32_t sessionId);
  // A received call.
  RCHostTimeStamp(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // Fills `result` with the other side's current date and time (see the
  // file comment for the cache).  The result is local time when there is
  // no connection.
  void Call(DateTime& result);
  int32_t Perform() override;
  bool ValidTransaction() override { return true; }

  // Whole seconds from 0001-01-01 00:00:00 to the value (its date and
  // clock time, microseconds dropped).
  static int64_t SecondsOf(const DateTime& value);
};

class RCGetFileSize : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 83;
  static constexpr uint32_t kBufferSize = 24;

  explicit RCGetFileSize(const DBFileUser& fileUser);
  RCGetFileSize(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // The hosted file's length in bytes into `size` (0 when the host does
  // not know the file).  Written only when the call succeeded.
  void Call(const DBFileUser& fileUser, int64_t& size);
  int32_t Perform() override;
};

class RCGetCalcGuestCount : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 84;
  static constexpr uint32_t kBufferSize = 24;

  explicit RCGetCalcGuestCount(const DBFileUser& fileUser);
  RCGetCalcGuestCount(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                      uint32_t length);

  static void Register(RCNetworkStack& stack);

  // The hosted file's guest count into `count`.  The count is written
  // only when the call succeeded: a failed call leaves the caller's value.
  void Call(const DBFileUser& fileUser, uint32_t& count);
  int32_t Perform() override;
};

}  // namespace Velmar

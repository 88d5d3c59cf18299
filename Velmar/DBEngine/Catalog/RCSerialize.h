// Velmar::RCSerialize: the next serial value of a field, read, set or
// generated atomically, and the remote call "Host Get Serial" (opcode 72)
// through which a guest has the host do it.
//
// The value is one text under KSerialValue of the field's node in the
// database file ([table][KCatalog][KItems][field]).  Every change happens
// under a lock on that node: type 10 to set or generate, type 6 to read,
// held only for one read-modify-write.
//
// Modes: 0 read (a value never stored reads "1"), 1 set to the given text,
// 2 generate (answer the value and store it incremented by the increment:
// the last run of digits grows, a text without digits gets the increment
// appended).
//
// Wire form (buffer of 2565 bytes; values pushed first are popped last):
//   guest to host: table key, field key, text, increment (i32), mode (u32)
//   host to guest: for 303 only: flag byte (u8), conflict names (text, at
//                  most 1,024 units); then the code (u32) and the text.
// The host answers 18 when it has no file user for the file, 10 for a
// short or malformed payload, and for mode 1 checks the guest's own rights
// on the field (as the guest's SetNextSerialValue does) before it writes.
//
// Thread-safety: one call object per call; the statics are thread-safe.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class RCConnection;
class RCNetworkStack;

class RCSerialize : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 72;
  static constexpr uint32_t kBufferSize = 2565;
  static constexpr uint32_t kMaxConflictNames = 1024;
  enum Mode : uint32_t { kRead = 0, kSet = 1, kGenerate = 2 };

  // A call of a guest's file user to its host.
  explicit RCSerialize(const DBFileUser& fileUser);
  // A received call.
  RCSerialize(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // Locally, or through the host for a hosted file.  `text` is the value to
  // set (mode 1) and receives the resulting value.
  static Error SerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                           const HBAbstractKey& fieldKey, unistring& text, int32_t increment,
                           uint32_t mode);
  // The locked read-modify-write on the file user's database file: 303
  // when another user holds the field, 102 when the field has no node.
  static Error HostSerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                               const HBAbstractKey& fieldKey, unistring& text, int32_t increment,
                               uint32_t mode);
  // The guest side.  On 303 the result carries a DBLockError naming the
  // holders.
  Error Call(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, unistring& text,
             int32_t increment, uint32_t mode);
  int32_t Perform() override;

  // The checks a guest's set (mode 1) must pass on the host, made with the
  // privileges the host's file user has for the calling thread's guest:
  // the field exists and is a serial field (5), the guest may modify it
  // (201) and may view or create records of its table (9).
  static Error CheckSetRights(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                              const HBAbstractKey& fieldKey);
};

}  // namespace Velmar

// Velmar::RCSerialize: the next serial value of a field, read, set or
// generated atomically for every user of the file, and its remote call
// "Host Get Serial" (opcode 72).
//
// The value is the text stored under KSerialValue of the field's member
// node in the database file.  The read-modify-write runs under a lock on
// the member path (table, KCatalog, KItems, field): type 10 for setting and
// generating, 6 for reading, so generations exclude each other and readers
// for the time of one step; the lock is never held across a call.  A guest
// of a hosted file asks the host, which does the same on its behalf.
//
// Wire form (buffer of 2565 bytes; values pushed first are popped last):
//   guest to host: table key, field key, value (text), increment (i32),
//                  mode (u32)
//   host to guest: for 303 only: flag byte (u8), conflict names (text, at
//                  most 1,024 units); then the code (u32) and the value.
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
class DBLockMgr;
class RCConnection;
class RCNetworkStack;

class RCSerialize : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 72;
  static constexpr uint32_t kBufferSize = 2565;
  // Modes: read the next value, set it to the given text, or return it and
  // store it incremented.
  static constexpr uint32_t kRead = 0;
  static constexpr uint32_t kSet = 1;
  static constexpr uint32_t kGenerate = 2;

  RCSerialize(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  // A received call, performed with the host's lock manager.
  RCSerialize(DBLockMgr* mgr, RCConnection* connection, uint32_t capacity, uint8_t* buffer,
              uint32_t length);

  static void Register(DBLockMgr& mgr, RCNetworkStack& stack);

  // The entry point: locally, or on the host for a hosted file.  `text` is
  // the new value for kSet and receives the (former) value otherwise; it
  // changes only on success.
  static Error SerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                           const HBAbstractKey& fieldKey, unistring& text, int32_t increment,
                           uint32_t mode);
  // The locked read-modify-write on the file.  102 when the field has no
  // node, 303 when another user holds the field member.  `mgr` null: the
  // engine's lock manager.
  static Error HostSerialValue(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                               const HBAbstractKey& fieldKey, unistring& text, int32_t increment,
                               uint32_t mode, DBLockMgr* mgr = nullptr,
                               RCConnection* connection = nullptr, uint32_t sessionId = 0);
  // The guest side of the call.
  Error Call(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey, unistring& text,
             int32_t increment, uint32_t mode);
  int32_t Perform() override;

 private:
  DBLockMgr* mMgr = nullptr;
};

}  // namespace Velmar

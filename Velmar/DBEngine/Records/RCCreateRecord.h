// Velmar::RCCreateRecord: the allocation of new record ids on the file's
// owner, and its remote call "Host Create Record" (opcode 71).
//
// Ids come from the serial counter of the table's item node ([table]
// [KItems]) of the database file, under an IX lock on that node; every new
// id is W-locked for the creating transaction before the IX lock is given
// back, so no other session can open a record that is being made.  A
// guest of a hosted file asks the host, which does the same on its behalf.
//
// Wire form (buffer of 2063 bytes; values pushed first are popped last):
//   guest to host: table key, count (u32), transaction id (u32)
//   host to guest: for 302 only: same-session flag (u8), conflict names
//                  (text, at most 1,024 units); then error code (u32) and
//                  the first new record id (KNull on failure).
// The host answers 3 for a count of 0 or above sMaxGuestIds, so that a
// guest cannot make it reserve and lock an unbounded number of ids.
//
// Thread-safety: one call object per call; the statics are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBLockMgr;
class RCConnection;
class RCNetworkStack;

class RCCreateRecord : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 71;
  static constexpr uint32_t kBufferSize = 2063;
  // The most ids a guest may ask for in one call (the engine asks for 1
  // or 25).
  static std::atomic<uint32_t> sMaxGuestIds;

  // A call from a guest over `connection` for its session and the file's id
  // on the host.
  RCCreateRecord(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  // A received call, performed with the host's lock manager.
  RCCreateRecord(DBLockMgr* mgr, RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                 uint32_t length);

  static void Register(DBLockMgr& mgr, RCNetworkStack& stack);

  // Reserves `count` ids of the table for the transaction: locally, or on
  // the host for a hosted file.  `first` receives the first id.
  static Error CreateRecord(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                            uint32_t transactionId, HBAbstractKey& first, uint32_t count);
  // The guest side of the call.
  Error Call(uint32_t transactionId, const HBAbstractKey& tableKey, HBAbstractKey& first,
             uint32_t count);
  // The allocation itself, for the lock user (session id, transaction id,
  // connection of a guest or null).  `mgr` null: the engine's lock
  // manager.  100 when the file user is not open, 106 without the table's
  // node, 302 when the item node or a new id is locked by someone else.
  static Error HostCreateRecord(DBFileUser& fileUser, uint32_t sessionId, uint32_t transactionId,
                                RCConnection* connection, const HBAbstractKey& tableKey,
                                HBAbstractKey& first, uint32_t count, DBLockMgr* mgr = nullptr);
  int32_t Perform() override;

 private:
  DBLockMgr* mMgr = nullptr;
  HBKey<255> mTableKey;
};

}  // namespace Velmar

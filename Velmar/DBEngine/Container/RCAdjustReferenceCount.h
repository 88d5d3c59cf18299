// Velmar::RCAdjustReferenceCount: the remote call "Adjust Reference Count"
// (opcode 87), by which a guest changes the reference count of a member of
// a container library on its host.
//
// Wire form (buffer of 56 bytes; values pushed first are popped last):
//   guest to host: member key path, delta (i32)
//   host to guest: the new count (i32; -1 when refused)
//
// The host accepts only the key path of a library member (table key,
// KLibrary, KItems, member key of a base table, or KLibrary, KItems,
// member key of the file-wide library), from a logged-in guest whose
// privileges let it edit that table's records (create layouts for the
// file-wide library).  Any other path is refused with -1 and nothing
// changes: otherwise a guest could zero the count of any member, deleting
// it and its files.  Deltas beyond +-1 are kept: callers use them.
//
// Thread-safety: one call object per call.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBLockMgr;
class NetGuestFile;
class RCConnection;
class RCNetworkStack;

class RCAdjustReferenceCount : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 87;
  static constexpr uint32_t kBufferSize = 56;

  RCAdjustReferenceCount(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  RCAdjustReferenceCount(DBLockMgr* mgr, RCConnection* connection, uint32_t capacity,
                         uint8_t* buffer, uint32_t length);

  static void Register(DBLockMgr& mgr, RCNetworkStack& stack);

  // The guest side: the new count, all bits set when the call failed.
  uint32_t Call(const HBAbstractKey& keyPath, int32_t delta);
  int32_t Perform() override;

  // Whether the guest may change the count of the member at `keyPath` of
  // the host's file user; `tableKey` and `memberKey` receive its parts.
  static bool IsAllowedMemberPath(DBFileUser& fileUser, const NetGuestFile& guest,
                                  const HBAbstractKey& keyPath, HBAbstractKey& tableKey,
                                  HBAbstractKey& memberKey);

 private:
  DBLockMgr* mMgr = nullptr;
};

}  // namespace Velmar

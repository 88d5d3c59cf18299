// Velmar::RCBuildIndex: building a missing index flavour of a field on
// demand, and the remote call "Build Index" (opcode 85) through which a
// guest has the host do it.
//
// A build takes three locks for the field's file user, in this order, and
// gives them back in the reverse order:
//   field member [table][KCatalog][KItems][field]  type 9, no wait (303)
//   index lock   [table][KIndex][KEnd]             type 10, unlimited
//   record list  [table][KMasterList]              type 6, unlimited
// It adds the flavour to the field's index set and records the new index
// bits in the field's definition in the database file and in the cached
// definitions of every file user of the file that has the table's field
// catalog loaded.  A failed build clears every index bit instead, so that no
// user relies on a half-built index.
//
// Wire form (buffer of 202 bytes; values pushed first are popped last):
//   guest to host: index bits (i32), field key, table key
//   host to guest: conflict names (text, empty without a lock error), then
//                  the code (i16).
// On the host the build runs for the guest whose call it is (SpoofUser),
// with the guest's lock user.  The host refuses bits outside 0xB8000000
// and a short payload (10).
//
// Thread-safety: one call object per call; the statics are thread-safe.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBField;
class DBLockUser;
class RCConnection;
class RCNetworkStack;

class RCBuildIndex : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 85;
  static constexpr uint32_t kBufferSize = 202;
  static constexpr int kTaskMessage = 131;
  static constexpr uint32_t kIndexBits = 0xB8000000u;

  // A call of a guest's file user to its host.
  explicit RCBuildIndex(const DBFileUser& fileUser);
  // A received call.
  RCBuildIndex(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // Builds the flavours `bits` of the field's index: through the host for a
  // hosted file, else here for the calling thread's guest or file user.
  static Error BuildIndex(const DBField& field, uint32_t bits);
  // The build for `user`; with `notify` the field member's release tells
  // the user's session (0x205).
  static Error HostBuildIndex(const DBField& field, uint32_t bits, const DBLockUser& user,
                              bool notify);
  // The guest side; a lock conflict's names come back in a DBLockError.
  Error Call(const DBField& field, uint32_t bits);
  int32_t Perform() override;
};

}  // namespace Velmar

// Velmar::RCChangeSessionName (opcode 102 "Change Session Name") and
// Velmar::RCLogout (opcode 81 "Logout"): the two small calls that adjust
// and end a guest's presence on a host.
//
// A guest sends Logout when it closes a hosted file it had logged in to
// (the file user's logged-in-to-host mark, cleared first), and Change
// Session Name when its session is renamed.  On the host, Logout drops the
// guest's file from the host session's guest table (DropNetGuestFile);
// the host also uses DropNetGuestFile when a guest disconnects.
//
// Change Session Name: request, in push order: the new name (text <= 200),
// the host file id (i32); reply: result (u16): 0; 100 the host has no such
// file; -1 (65535) the guest has no such file open.  The guest answers 3
// for a local file.  Logout: request is the header alone; the reply's
// error is not passed on.
//
// Thread-safety: one call object per call.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;
class RCConnection;
class RCNetworkStack;

class RCChangeSessionName : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 102;
  static constexpr uint32_t kBufferSize = 429;

  explicit RCChangeSessionName(const DBFileUser& fileUser);
  RCChangeSessionName(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                      uint32_t length);
  static void Register(RCNetworkStack& stack);

  // 3 unless the file user's file is hosted; else the host's answer.
  static Error ChangeSessionName(DBFileUser& fileUser, const unistring& name);
  Error Call(DBFileUser& fileUser, const unistring& name);
  int32_t Perform() override;
};

class RCLogout : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 81;
  static constexpr uint32_t kBufferSize = 20;

  explicit RCLogout(const DBFileUser& fileUser);
  RCLogout(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Sends Logout when the file user is logged in to its host (the mark is
  // cleared first); errors are not reported.
  static void Call(DBFileUser& fileUser);
  int32_t Perform() override;

  // The host drops the guest's file of a local file id: it leaves the
  // table and the file user's guest list and is logged out (event 32;
  // event 2, or 3 with `disconnect`, when the guest has no file left on a
  // connection without the session-connection mark).  With `disconnect`
  // a connection left without guests is disconnected.  True when there was
  // such a guest file.
  static bool DropNetGuestFile(RCConnection* connection, uint32_t guestId, uint32_t fileId,
                               bool disconnect);
};

}  // namespace Velmar

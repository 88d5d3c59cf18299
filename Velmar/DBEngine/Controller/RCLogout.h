// Velmar::RCLogout (opcode 81, "Logout") and Velmar::RCChangeSessionName
// (opcode 102, "Change Session Name"): the two calls that end and adjust a
// guest's presence on a host.
//
// A guest sends Logout when it closes a hosted file it had logged in to;
// on the host it goes through RCLogout::DropNetGuestFile, which is also
// the host's own way to drop a guest's file when the guest disconnects or
// the host disconnects it: it maintains the host session's guest table and
// sends the matching events (32 for the file; then 2, or 3 with a
// disconnection, when the guest has no files left on an unmarked
// connection).  A guest sends Change Session Name when its session's name
// changes; the host keeps the new name as the guest file's session
// identifier.
//
// Requests and replies (values in push order):
//   Logout: no values either way.
//   Change Session Name: the name (text, at most 200 characters), the
//   hosted file's id (int32); reply: the result (uint16: 0, 100 no such
//   file on the host, 0xFFFF the guest has no such file open).
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;
class RCConnection;

class RCLogout : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 81;
  static constexpr uint32_t kBufferSize = 20;

  explicit RCLogout(const DBFileUser& fileUser);
  RCLogout(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // Tells the host that the file user leaves, when its login to the host
  // succeeded (the mark is cleared first, so it is told once).  The
  // host's answer is not passed on.
  static void Call(DBFileUser& fileUser);
  // Host: drops the calling guest's file; the reply is empty.
  int32_t Perform() override;
  // Host: removes the guest file of (connection, guest id, the file user's
  // file) from the host session's table and logs it out (after the table
  // lock is released).  With `disconnect` the connection is disconnected
  // once no guest is left on it.  Whether a guest file was dropped.
  static bool DropNetGuestFile(RCConnection* connection, uint32_t guestId, DBFileUser* fileUser,
                               bool disconnect);
};

class RCChangeSessionName : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 102;
  static constexpr uint32_t kBufferSize = 429;
  static constexpr size_t kMaxNameLength = 200;

  explicit RCChangeSessionName(const DBFileUser& fileUser);
  RCChangeSessionName(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                      uint32_t length);
  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  static void Register(RCNetworkStack& stack);

  // 3 for a file that is not hosted; else the host's result as a file
  // error carrying the file's path (or the send's error).
  static Error ChangeSessionName(DBFileUser& fileUser, const unistring& name);
  Error Call(DBFileUser& fileUser, const unistring& name);
  int32_t Perform() override;
};

}  // namespace Velmar

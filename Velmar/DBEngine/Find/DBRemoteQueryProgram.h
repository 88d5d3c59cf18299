// Velmar::DBRemoteQueryProgram: the remote call that carries a query
// program to the host (opcode 86, "Query Program") and runs it there.
//
// The client writes the program through the embedded DBProgramPosition
// (its root is the caller's temporary position under KIndex) and calls
// Execute: one call uploads the whole program tree, the host runs it and
// sends back its KDownload subtree, which lands in the program's own
// KDownload node.  A program error travels back as a 16-bit integer key
// under [KDownload][KBegin]; without it the program succeeded.
//
// The host runs the program as the calling guest: the file users its
// instructions name are looked up in the logged-in guest's own session
// only, so every instruction works with that guest's privileges and record
// access.  A caller that is not logged in to the file is refused by the
// upload-download layer before anything runs.
//
// Thread-safety: one object per call, used by one thread (Abort may come
// from the sending layer while the caller waits in Execute).
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Find/DBProgramPosition.h"
#include "Velmar/Network/Remote/RCUploadDownload.h"

namespace Velmar {

class DBFileUser;
class RCNetworkStack;

class DBRemoteQueryProgram : public RCUploadDownload {
 public:
  static constexpr int8_t kOpcode = 86;
  static constexpr uint32_t kBufferSize = 1048618;

  // A call for the file user's host connection.
  explicit DBRemoteQueryProgram(const DBFileUser& fileUser);
  // A call over `connection` with explicit header fields.
  DBRemoteQueryProgram(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId);
  // A received call.
  DBRemoteQueryProgram(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                       uint32_t length);
  ~DBRemoteQueryProgram() override;

  static RCTransaction* CreationFunction(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length);
  // Registers the host side under opcode 86 and "Query Program".
  static void Register(RCNetworkStack& stack);

  DBProgramPosition& GetProgram() { return mProgram; }

  // Client: runs the program on the host.  The program's own result (0
  // when the host sent none back); 20603 when the connection is down or
  // the call failed.
  Error Execute();
  // Client: asks the host to stop the program's long instruction (opcode
  // -101 with this call's number).
  void Abort() override;

  // Host: runs the uploaded program as the calling guest and leaves only
  // its KDownload subtree to be sent back.
  void PerformOperation() override;

 private:
  DBProgramPosition mProgram;
  const DBFileUser* mFileUser = nullptr;
};

}  // namespace Velmar

// The query-program call: the client uploads the program and receives its
// download node; the host runs it in the calling guest's session.
#include "Velmar/DBEngine/Find/DBRemoteQueryProgram.h"

#include <memory>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/DBEngine/Query/DBQueryProgram.h"
#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

DBRemoteQueryProgram::DBRemoteQueryProgram(const DBFileUser& fileUser)
    : RCUploadDownload(fileUser, kOpcode, kBufferSize), mFileUser(&fileUser) {}

DBRemoteQueryProgram::DBRemoteQueryProgram(RCConnection* connection, uint32_t sessionId,
                                           uint32_t hostFileId)
    : RCUploadDownload(connection, kOpcode, kBufferSize, sessionId, hostFileId) {}

DBRemoteQueryProgram::DBRemoteQueryProgram(RCConnection* connection, uint32_t capacity,
                                           uint8_t* buffer, uint32_t length)
    : RCUploadDownload(connection, capacity, buffer, length) {}

DBRemoteQueryProgram::~DBRemoteQueryProgram() = default;

RCTransaction* DBRemoteQueryProgram::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                      uint8_t* buffer, uint32_t length) {
  return new DBRemoteQueryProgram(connection, capacity, buffer, length);
}

void DBRemoteQueryProgram::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "Query Program");
}

Error DBRemoteQueryProgram::Execute() {
  RCConnection* connection = GetConnection();
  if (connection == nullptr || connection->IsDown()) return Error(20603);
  HBPosition source(mProgram.GetRoot());
  HBPosition data;
  if (!data.GetAnchor(source, mProgram.GetRootKey())) return Error(20603);
  const Error sent = Call(&source, mProgram.GetRootKey(), &data, KDownload);
  if (sent.code != 0) return Error(20603);
  HBPosition download;
  if (!download.GetAnchor(data, KDownload)) return Error(0);
  HBKey<8> code;
  if (download.Get(KBegin, code, 4) == HBPosition::kNoEntry) return Error(0);
  // A 16-bit integer key: 03 02 hi lo.
  const uint8_t* bytes = code.GetBytes();
  if (bytes[0] != 3 || bytes[1] != 2) return Error(-1);
  return Error(int16_t(uint16_t(bytes[2]) << 8 | bytes[3]));
}

void DBRemoteQueryProgram::Abort() {
  RCConnection* connection = GetConnection();
  if (connection == nullptr) return;
  // The host knows the call by the number its header carried.
  const uint64_t id = GetTransactionID();
  const uint64_t number = ((id >> 32) & 0xFFFF) << 32 | (id & 0xFFFFFFFFu);
  if (mFileUser != nullptr) {
    DBCancelRemoteQueryProgram cancel(*mFileUser);
    (void)cancel.Call(number);
  }
}

void DBRemoteQueryProgram::PerformOperation() {
  HBPosition* program = GetPerformPosition();
  if (program == nullptr) {
    SetDepth(-1);
    return;
  }
  if (RCNetworkStack::sGatherTopCalls.load()) DBQueryProgram::GetTarget(*program, *this);
  // The program runs as the guest who sent it: its instructions find file
  // users only in that guest's own session.
  NetGuestFile* guest = GetLoggedInGuest();
  std::shared_ptr<DBFileUser> user = guest ? guest->GetFileUser() : nullptr;
  DBSession* session = user ? user->GetSession() : nullptr;
  DBError result(18);
  if (session != nullptr) {
    session->SetSummariesEnabled(true);
    HBPosition root(*program);
    result = DBQueryProgram(root).Execute(session, this);
  }
  HBPosition root(*program);
  HBPosition download;
  download.SetAnchor(root, KDownload);
  if (result.code != 0) download.Put(KBegin, HBInt16Key(uint16_t(result.code)));
  // Only the download node goes back.
  *program = download;
  if (guest != nullptr) guest->ClearGlobals();
}

}  // namespace Velmar

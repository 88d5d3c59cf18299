#include "Velmar/DBEngine/Controller/RCGetFileSize.h"

#include <memory>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"

namespace Velmar {

namespace {

// The host's file user of `fileId` when the call comes from a guest logged
// in to that file over its connection; null otherwise.
DBFileUser* RCGetFileSizeHostUser(const RCTransaction& call, int32_t fileId) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || call.GetConnection() == nullptr || fileId <= 0) return nullptr;
  NetGuestFile* guest =
      host->GetNetGuestInfo(call.GetConnection(), call.GetSessionID(), uint32_t(fileId));
  if (guest == nullptr || !guest->IsLoggedIn()) return nullptr;
  return host->GetFileUserRefFromID(uint32_t(fileId));
}

int32_t RCGetFileSizeRemoteId(const DBFileUser& fileUser) {
  DBFile* file = fileUser.GetDBFile();
  return file ? file->mRemoteFileId : 0;
}

}  // namespace

// ----- RCGetFileSize -----

RCGetFileSize::RCGetFileSize(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}
RCGetFileSize::RCGetFileSize(RCConnection* connection, uint32_t sessionId, uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}
RCGetFileSize::RCGetFileSize(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                             uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCGetFileSize::CreationFunction(RCConnection* connection, uint32_t capacity,
                                               uint8_t* buffer, uint32_t length) {
  return new RCGetFileSize(connection, capacity, buffer, length);
}

void RCGetFileSize::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "GetFileSize");
}

void RCGetFileSize::Call(int32_t fileId, int64_t& size) {
  size = 0;
  ResetCallPush();
  Push(fileId);
  if (Send().code != 0) return;
  int64_t answer = 0;
  Pop(answer);
  if (!PopFailed() && answer > 0) size = answer;
}

void RCGetFileSize::Call(const DBFileUser& fileUser, int64_t& size) {
  RCGetFileSize call(fileUser);
  call.Call(RCGetFileSizeRemoteId(fileUser), size);
}

int32_t RCGetFileSize::Perform() {
  int32_t fileId = 0;
  Pop(fileId);
  const bool complete = !PopFailed();
  ResetPerformPush();
  int64_t size = 0;
  DBFileUser* user = complete ? RCGetFileSizeHostUser(*this, fileId) : nullptr;
  if (user != nullptr && user->IsFileOpen()) {
    int64_t length = 0;
    if (user->GetDBFile()->PlatformGetEOF(&length).code == 0 && length > 0) size = length;
  }
  SetStatFileID(uint32_t(fileId));
  Push(size);
  return 0;
}

// ----- RCGetCalcGuestCount -----

RCGetCalcGuestCount::RCGetCalcGuestCount(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}
RCGetCalcGuestCount::RCGetCalcGuestCount(RCConnection* connection, uint32_t sessionId,
                                         uint32_t hostFileId)
    : RCTransaction(connection, kOpcode, kBufferSize, sessionId, hostFileId, 0) {}
RCGetCalcGuestCount::RCGetCalcGuestCount(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCGetCalcGuestCount::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                     uint8_t* buffer, uint32_t length) {
  return new RCGetCalcGuestCount(connection, capacity, buffer, length);
}

void RCGetCalcGuestCount::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &CreationFunction, "GetGuestCount");
}

void RCGetCalcGuestCount::Call(int32_t fileId, uint32_t& count) {
  count = 0;
  ResetCallPush();
  Push(fileId);
  if (Send().code != 0) return;
  uint32_t answer = 0;
  Pop(answer);
  if (!PopFailed()) count = answer;
}

void RCGetCalcGuestCount::Call(const DBFileUser& fileUser, uint32_t& count) {
  RCGetCalcGuestCount call(fileUser);
  call.Call(RCGetFileSizeRemoteId(fileUser), count);
}

int32_t RCGetCalcGuestCount::Perform() {
  int32_t fileId = 0;
  Pop(fileId);
  const bool complete = !PopFailed();
  ResetPerformPush();
  uint32_t count = 0;
  DBFileUser* user = complete ? RCGetFileSizeHostUser(*this, fileId) : nullptr;
  if (auto* hostUser = dynamic_cast<NetHostInternalFileUser*>(user)) {
    count = hostUser->CalcGuestCount();
  }
  SetStatFileID(uint32_t(fileId));
  Push(count);
  return 0;
}

}  // namespace Velmar

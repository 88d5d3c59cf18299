// Change Session Name and Logout, both sides.
#include "Velmar/DBEngine/Controller/RCChangeSessionName.h"

#include <memory>
#include <mutex>

#include "Velmar/DBEngine/Controller/DBEventSender.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {

namespace {

std::shared_ptr<DBFileUser> RCChangeSessionNameHostUser(int32_t fileId) {
  std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
  for (DBFile* file : DBSession::sDBFileList) {
    if (file->GetSerialNumber() == fileId) return file->GetNetHostFileUserPtr();
  }
  return nullptr;
}

bool RCChangeSessionNameIsHosted(const DBFileUser& fileUser) {
  const DBFile* file = fileUser.GetDBFile();
  return file != nullptr && file->GetHBType() == HBFile::kHBOnHost;
}

}  // namespace

// ---- Change Session Name --------------------------------------------------------

RCChangeSessionName::RCChangeSessionName(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCChangeSessionName::RCChangeSessionName(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCChangeSessionName::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCChangeSessionName(c, capacity, buffer, length));
      },
      "Change Session Name");
}

Error RCChangeSessionName::ChangeSessionName(DBFileUser& fileUser, const unistring& name) {
  if (!RCChangeSessionNameIsHosted(fileUser)) return Error(3);
  RCChangeSessionName call(fileUser);
  return call.Call(fileUser, name);
}

Error RCChangeSessionName::Call(DBFileUser& fileUser, const unistring& name) {
  DBFile* file = fileUser.GetDBFile();
  ResetCallPush();
  Push(name, 200);
  Push(int32_t(file ? file->mRemoteFileId : 0));
  const Error sent = Send();
  if (sent.code != 0) return sent;
  uint16_t code = 0;
  if (!Pop(code)) return Error(20603);
  Error result{int16_t(code)};
  if (result.code != 0 && file != nullptr) result.Set(DBFileError(result.code, file->GetPath()));
  return result;
}

int32_t RCChangeSessionName::Perform() {
  int32_t fileId = 0;
  unistring name;
  Pop(fileId);
  Pop(name);
  Error result(100);
  NetHostSession* host = DBSession::GetNetHostSession(false);
  std::shared_ptr<DBFileUser> user = PopFailed() ? nullptr : RCChangeSessionNameHostUser(fileId);
  if (user && host) {
    NetGuestFile* guest = host->GetNetGuestInfo(GetConnection(), GetSessionID(), uint32_t(fileId));
    if (guest == nullptr) {
      result = Error(-1);
    } else {
      guest->mSessionName = name;
      DBEventSender::Send(126, name, guest->mAccountName, UniversalPath(), GetSessionID(), 0, 0);
      result = Error(0);
    }
  }
  ResetPerformPush();
  Push(uint16_t(result.code));
  return result.code;
}

// ---- Logout ----------------------------------------------------------------------

RCLogout::RCLogout(const DBFileUser& fileUser) : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCLogout::RCLogout(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                   uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCLogout::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCLogout(c, capacity, buffer, length));
      },
      "Logout");
}

void RCLogout::Call(DBFileUser& fileUser) {
  if (!fileUser.IsLoggedInToHost()) return;
  fileUser.SetLoggedInToHost(false);
  RCLogout call(fileUser);
  call.ResetCallPush();
  (void)call.Send();
}

int32_t RCLogout::Perform() {
  (void)DropNetGuestFile(GetConnection(), GetSessionID(), GetHostFileID(), false);
  ResetPerformPush();
  return 0;
}

bool RCLogout::DropNetGuestFile(RCConnection* connection, uint32_t guestId, uint32_t fileId,
                                bool disconnect) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || connection == nullptr) return false;
  if (disconnect) connection->IncrementReferenceCount();
  std::unique_ptr<NetGuestFile> guest = host->RemoveNetGuestFile(connection, guestId, fileId);
  if (guest) {
    std::shared_ptr<DBFileUser> user = guest->GetFileUser();
    if (auto* hostUser = dynamic_cast<NetHostInternalFileUser*>(user.get())) {
      hostUser->GetGuestList().AtomicRemoveItem(guest.get());
    }
    DBEventSender::Send(32, guest->mAccountName, guest->mSessionName, UniversalPath(), guestId,
                        connection->GetConnectionID(), 0);
    if (!host->GuestHasFiles(connection, guestId) && !connection->IsSessionConnection()) {
      DBEventSender::Send(disconnect ? 3 : 2, guest->mAccountName, guest->mSessionName,
                          UniversalPath(), guestId, connection->GetConnectionID(), 0);
    }
  }
  if (disconnect) {
    if (!host->IsConnectionRecorded(connection)) connection->Disconnect();
    connection->DecrementReferenceCount();
  }
  if (guest) {
    guest->mLoggedIn = false;
    guest->mGuestID = 0;
  }
  return guest != nullptr;
}

}  // namespace Velmar

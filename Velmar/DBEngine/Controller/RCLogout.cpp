#include "Velmar/DBEngine/Controller/RCLogout.h"

#include <vector>

#include "Velmar/DBEngine/Controller/DBEventSender.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

// ---- Logout ---------------------------------------------------------------------------

RCLogout::RCLogout(const DBFileUser& fileUser) : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCLogout::RCLogout(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCLogout::CreationFunction(RCConnection* connection, uint32_t capacity,
                                          uint8_t* buffer, uint32_t length) {
  return new RCLogout(connection, capacity, buffer, length);
}

void RCLogout::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCLogout::CreationFunction, "Logout");
}

void RCLogout::Call(DBFileUser& fileUser) {
  if (!fileUser.ExchangeLoggedInToHost(false)) return;
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost) return;
  RCLogout call(fileUser);
  call.ResetCallPush();
  (void)call.Send();
}

int32_t RCLogout::Perform() {
  ResetPerformPush();
  NetHostSession* host = DBSession::GetNetHostSession(false);
  DBFileUser* fileUser = host ? host->GetFileUserRefFromID(GetHostFileID()) : nullptr;
  if (fileUser != nullptr) (void)DropNetGuestFile(GetConnection(), GetSessionID(), fileUser, false);
  return 0;
}

bool RCLogout::DropNetGuestFile(RCConnection* connection, uint32_t guestId, DBFileUser* fileUser,
                                bool disconnect) {
  NetHostSession* host = DBSession::GetNetHostSession(false);
  if (host == nullptr || fileUser == nullptr) return false;
  const int32_t fileId = int32_t(fileUser->GetFileID());
  RefCountedObjPtr<NetGuestFile> dropped;
  bool disconnectNow = false;
  {
    NetHostSession::ConnectionsWriteHolder hold(*host);
    auto& table = hold.Connections();
    auto c = table.find(connection);
    if (c == table.end()) return false;
    if (disconnect && connection) connection->IncrementReferenceCount();
    const bool marked = connection != nullptr && connection->IsSessionConnection();
    auto g = c->second.find(guestId);
    if (g != c->second.end()) {
      auto f = g->second.find(fileId);
      if (f != g->second.end()) {
        dropped = f->second;
        DBEventSender::Send(32, dropped->mAuthInfo, *fileUser);
        if (auto* hostUser = dynamic_cast<NetHostInternalFileUser*>(fileUser)) {
          hostUser->GetGuestList().AtomicRemoveItem(dropped.Get());
        }
        g->second.erase(f);
        if (g->second.empty() && !marked) {
          DBEventSender::Send(disconnect ? 3 : 2, dropped->mAuthInfo, *fileUser);
        }
      }
      if (g->second.empty() && !marked) c->second.erase(g);
    }
    if (c->second.empty()) {
      table.erase(c);
      disconnectNow = disconnect;
    }
    if (disconnectNow && connection) connection->Disconnect();
    if (disconnect && connection) connection->DecrementReferenceCount();
  }
  if (dropped) dropped->Logout();
  return dropped.Get() != nullptr;
}

// ---- Change Session Name ----------------------------------------------------------------

RCChangeSessionName::RCChangeSessionName(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCChangeSessionName::RCChangeSessionName(RCConnection* connection, uint32_t capacity,
                                         uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCTransaction* RCChangeSessionName::CreationFunction(RCConnection* connection, uint32_t capacity,
                                                     uint8_t* buffer, uint32_t length) {
  return new RCChangeSessionName(connection, capacity, buffer, length);
}

void RCChangeSessionName::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(kOpcode, &RCChangeSessionName::CreationFunction,
                                 "Change Session Name");
}

Error RCChangeSessionName::ChangeSessionName(DBFileUser& fileUser, const unistring& name) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost) return Error(3);
  RCChangeSessionName call(fileUser);
  return call.Call(fileUser, name);
}

Error RCChangeSessionName::Call(DBFileUser& fileUser, const unistring& name) {
  ResetCallPush();
  Push(name, uint32_t(kMaxNameLength));
  Push(int32_t(GetHostFileID()));
  const Error sent = Send();
  if (sent.code != 0) return sent;
  uint16_t result = 0;
  if (!Pop(result)) result = 100;
  if (result == 0) return Error();
  Error err{int32_t(int16_t(result))};
  if (DBFile* file = fileUser.GetDBFile()) err.Set(DBFileError(err.code, file->GetPath()));
  return err;
}

int32_t RCChangeSessionName::Perform() {
  int32_t fileId = 0;
  unistring name;
  Pop(fileId);
  Pop(name);
  const bool malformed = PopFailed() || name.size() > kMaxNameLength;
  ResetPerformPush();
  uint16_t result = 100;
  NetHostSession* host = DBSession::GetNetHostSession(false);
  DBFileUser* fileUser = host && !malformed ? host->GetFileUserRefFromID(uint32_t(fileId))
                                            : nullptr;
  if (fileUser != nullptr) {
    NetHostSession::ConnectionsWriteHolder hold(*host);
    auto& table = hold.Connections();
    result = 0xFFFF;
    auto c = table.find(GetConnection());
    if (c != table.end()) {
      auto g = c->second.find(GetSessionID());
      if (g != c->second.end()) {
        auto f = g->second.find(int32_t(fileUser->GetFileID()));
        if (f != g->second.end() && f->second) {
          f->second->mSessionIdentifier = name;
          DBEventSender::Send(126, f->second->mAuthInfo, name, fileUser->GetDBFile()
                                                                   ? fileUser->GetDBFile()->GetPath()
                                                                   : UniversalPath(),
                              GetSessionID(), uint32_t(fileId), 0);
          result = 0;
        }
      }
    }
  }
  Push(result);
  return 0;
}

}  // namespace Velmar

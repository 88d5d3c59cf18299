// ConnectToServer, both sides, and the session-name decoration.
#include "Velmar/DBEngine/Controller/RCConnectToServer.h"

#include <chrono>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBEventSender.h"
#include "Velmar/DBEngine/Controller/FileOpenPush.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

constexpr unsigned kRCConnectToServerGuestLogBit = 43;
constexpr unsigned kRCConnectToServerHostLogBit = 84;

bool RCConnectToServerIsHostApp() {
  return ApplicationInfo::GetInstance().GetApplicationType() == ApplicationInfo::kAppType_Server;
}

std::string RCConnectToServerUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

}  // namespace

std::atomic<RCConnectToServer::SessionManagerVerifier> RCConnectToServer::sSessionManagerVerifier{
    nullptr};

void AddConnInfoToSessionName(unistring& name, const RCConnection* connection) {
  if (connection == nullptr) return;
  for (char16_t c : name) {
    if (c >= 0xE000 && c <= 0xE003) return;
  }
  if (!connection->mPeerHostName.empty()) {
    name += name.empty() ? u"(" : u" (";
    name += connection->mPeerHostName;
    name += u")";
  }
  const unistring address = connection->mPeerAddress.GetAddressNoBrackets();
  if (!address.empty()) {
    name += name.empty() ? u"[" : u" [";
    name += address;
    name += u"]";
  }
}

RCConnectToServer::RCConnectToServer(DBSession* session, RCConnection* connection)
    : RCTransaction(session, connection, kOpcode, kBufferSize) {
  if (session != nullptr) mSessionName = session->GetSessionName();
}

RCConnectToServer::RCConnectToServer(RCConnection* connection, uint32_t capacity,
                                     uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

RCConnectToServer::~RCConnectToServer() { mShareType.SecureClear(); }

void RCConnectToServer::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCConnectToServer(c, capacity, buffer, length));
      },
      "ConnectToServer");
}

void RCConnectToServer::MakeDefaultKey(PasswordHash& key) {
  uint8_t bytes[20];
  for (uint8_t& b : bytes) b = CryptoSettings::Current().connectObscuringByte;
  key.SetData(bytes, sizeof bytes);
}

Error RCConnectToServer::Call(const unistring& shareType, DBAuthenticationInfo* auth) {
  const auto started = std::chrono::steady_clock::now();
  mVersion = kProtocolVersion;
  mShareType = shareType;
  DBAuthenticationInfo& credentials = auth ? *auth : mOwnAuth;
  mFlags = (credentials.GetFlags() & kAuthSessionManagerFlag) != 0
               ? kFlagSessionManager
               : 0;
  PasswordHash key;
  MakeDefaultKey(key);
  ResetCallPush();
  const std::vector<uint8_t>& nt = credentials.GetNTAuthentication();
  PushEncrypt(key, nt.data(), uint16_t(nt.size() & 0xFFFF));
  PushEncrypt(key, credentials.GetPrivilegeExtension());
  PushEncrypt(key, credentials.GetPassword());
  PushEncrypt(key, credentials.GetAccountName());
  Push(mSessionName);
  Push(mShareType);
  Push(mFlags);
  Push(mVersion);
  if (Send().code != 0) return Error(20603);

  int16_t result = 0;
  uint16_t reserved = 0;
  Pop(result);
  Pop(reserved);
  if (PopFailed()) return Error(20603);
  if (result == 0) {
    if (RCConnection* c = GetConnection()) c->SetAuthenticated(true);
  } else if (result == 8400) {
    const uint8_t* bytes = nullptr;
    uint16_t length = 0;
    if (PopEncrypt(key, bytes, length)) credentials.SetNTAuthentication(bytes, length);
  }
  if (HBLogOn(kRCConnectToServerGuestLogBit)) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    HBLog(kRCConnectToServerGuestLogBit,
          std::to_string(us / 1000000) + "." + std::to_string(us % 1000000) +
              "(sec) RCConnectToServer result " + std::to_string(result) + ", shareType " +
              HBUtf8(mShareType));
  }
  return Error(result);
}

int32_t RCConnectToServer::Perform() {
  // 1. The request.  The password buffer is wiped once read.
  PasswordHash key;
  MakeDefaultKey(key);
  DBAuthenticationInfo auth;
  unistringSecure account, password, extension;
  const uint8_t* nt = nullptr;
  uint16_t ntLength = 0;
  Pop(mVersion);
  Pop(mFlags);
  Pop(mShareType);
  Pop(mSessionName);
  PopEncrypt(key, account);
  PopEncrypt(key, password);
  auth.SetToUserNamePassword(account, password, false);
  password.SecureClear();
  PopEncrypt(key, extension);
  auth.SetPrivilegeExtension(extension.empty() ? mShareType : unistring(extension));
  PopEncrypt(key, nt, ntLength);
  auth.SetNTAuthentication(nt, ntLength);
  auth.ExtractOAuth();
  const bool malformed = PopFailed();
  Error result(0);
  if (malformed) result = Error(3);

  // 2. Only a host application serves guests.
  if (result.code == 0 && !RCConnectToServerIsHostApp()) result = Error(3);

  // 3. A guest already in the host session's table.
  NetHostSession* host = DBSession::GetNetHostSession(false);
  RCConnection* connection = GetConnection();
  const bool alreadyConnected = host && connection && host->IsConnectionRecorded(connection);
  if (result.code == 0 && host == nullptr) result = Error(20405);

  // 4, 5. The credentials.
  const bool sessionManager = (mFlags & kFlagSessionManager) != 0;
  int32_t kind = auth.GetType();
  if (sessionManager && kind == 0) kind = auth.GetPassword().empty() ? 0 : 3;
  if (result.code == 0 && !alreadyConnected) {
    if (kind < 3) {
      result = Error(18);
    } else if (sessionManager) {
      SessionManagerVerifier verifier = sSessionManagerVerifier.load();
      if (verifier == nullptr) {
        result = Error(18);
      } else {
        std::string address;
        if (connection) connection->mPeerAddress.GetAddressNoBrackets(address);
        result = verifier(RCConnectToServerUtf8(auth.GetPassword()), address,
                          RCConnectToServerUtf8(auth.GetAccountName()));
      }
    } else if (DBUserAccountCatalog::sExternalAuthenticator != nullptr) {
      HBKey<255> ignored;
      const Error e = DBUserAccountCatalog::sExternalAuthenticator(nullptr, auth, ignored);
      if (e.code == 211 || e.code == 8400) result = e;
    }
  }

  // 6. At least one shared file must accept the credentials.
  if (result.code == 0 && !sessionManager && !alreadyConnected) {
    FileOpenPush filter(this, kFileOpenPushAnyExtension | kFileOpenPushCountOnly, auth,
                        mShareType, mSessionName);
    filter.ApplyToOpenFiles();
    if (filter.GetAcceptedCount() == 0) result = Error(9);
  }

  // 7. Enter the guest.
  if (result.code == 0 && connection != nullptr) {
    connection->SetAuthenticated(true);
    if (connection->mPeerAppType == ApplicationInfo::kAppType_Desk &&
        connection->ExchangeSessionConnection(true)) {
      connection->IncrementReferenceCount();
    }
    if (alreadyConnected) {
      DBEventSender::Send(34, mSessionName, unistring(), UniversalPath(), GetSessionID(),
                          connection->GetConnectionID(), 0);
    } else {
      host->RecordConnection(connection, GetSessionID());
      DBEventSender::Send(1, auth, mSessionName, UniversalPath(), GetSessionID(),
                          connection->GetConnectionID(), 0);
    }
  }

  // 8.
  if (HBLogOn(kRCConnectToServerHostLogBit)) {
    HBLog(kRCConnectToServerHostLogBit,
          "RCConnectToServer result " + std::to_string(result.code) + ", useSessionMgrID " +
              std::to_string(sessionManager ? 1 : 0) + ", alreadyConnected " +
              std::to_string(alreadyConnected ? 1 : 0));
  }

  // 9. The reply.
  auth.SetToUserNamePassword(auth.GetAccountName(), unistring(), false);
  ResetPerformPush();
  if (result.code == 8400) {
    const std::vector<uint8_t>& bytes = auth.GetNTAuthentication();
    PushEncrypt(key, bytes.data(), uint16_t(bytes.size() & 0xFFFF));
  }
  Push(uint16_t(0));
  Push(int16_t(result.code));
  return result.code;
}

Error RCConnectToServer::RawConsumeConnection(DBSession* session, RCConnection* connection,
                                              Task* task) {
  if (connection == nullptr) return Error(20603);
  DBAuthenticationInfo none(DBAuthenticationInfo::kAuthNone);
  RCConnectToServer call(session, connection);
  call.SetTask(task);
  return call.Call(u"qnapp", &none);
}

Error RCConnectToServer::RawConnectToServer(DBSession* session, const RCNetAddress& address,
                                            const DBAuthenticationInfo* auth, RCConnection*& out,
                                            bool permit) {
  out = nullptr;
  DBEngineController* controller = DBEngineController::sEngineController;
  RCNetworkStack* stack = controller ? controller->GetNetworkStack() : nullptr;
  if (stack == nullptr) return Error(20603);
  // The permit applies to this bind only: it is handed to the bind and
  // never written to the persistent permitted list.
  std::atomic<RCConnection*> bound{nullptr};
  Error err = stack->BindRemoteConnection(address, bound, nullptr, nullptr, permit);
  RCConnection* connection = bound.load();
  if (err.code != 0 || connection == nullptr) {
    if (connection) connection->DecrementReferenceCount();
    return err.code != 0 ? err : Error(20603);
  }
  DBAuthenticationInfo copy = auth ? *auth : DBAuthenticationInfo();
  RCConnectToServer call(session, connection);
  err = call.Call(u"qnapp", &copy);
  if (err.code == 0 && connection->IsUsable()) {
    out = connection;
  } else {
    connection->DecrementReferenceCount();
    if (err.code == 0) err = Error(20603);
  }
  return err;
}

}  // namespace Velmar

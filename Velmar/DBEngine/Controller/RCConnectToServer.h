// Velmar::RCConnectToServer: the call (opcode 75 "ConnectToServer") by which
// a guest announces itself to a database host and has its credentials
// examined before it asks for anything; and Velmar::AddConnInfoToSessionName,
// the decoration of a guest's session name for host messages.
//
// The guest pushes its credentials obscured under the default 20-byte key
// (every byte CryptoSettings::connectObscuringByte); that key is known to
// every peer, so the obscuring hides nothing from someone who can read a
// plain connection: only TLS protects credentials.  The host checks them:
// a guest that is not yet connected needs an account (kind 3 or above), a
// session-manager login needs the installed verifier, and otherwise at
// least one shared file must accept the credentials (FileOpenPush, count
// only).  An accepted guest's connection is marked authenticated and
// entered in the host session's guest table (event 1; a connected guest's
// repeated connect sends event 34).
//
// Request, in push order: NT bytes (obscured), privilege extension
// (obscured), password (obscured), account name (obscured), session name,
// share type, flags (u16; bit 0: session-manager login), version (u16, 8).
// Reply, in push order: [8400: the host's NT bytes, obscured], reserved
// u16 0, result (i16).
//
// Thread-safety: one call object per call; the installed verifier is read
// atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBSession;
class PasswordHash;
class RCConnection;
class RCNetAddress;
class RCNetworkStack;
class Task;

// Appends " (peer name)" and " [address]" of the connection to `name`
// (without the leading blank when the name is still empty).  Nothing
// without a connection, or when the name already holds one of U+E000 to
// U+E003.
void AddConnInfoToSessionName(unistring& name, const RCConnection* connection);

class RCConnectToServer : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 75;
  static constexpr uint32_t kBufferSize = 5120;
  static constexpr uint16_t kProtocolVersion = 8;
  // Flag bit 0: a session-manager login.
  static constexpr uint16_t kFlagSessionManager = 0x1;
  // The option bit of the credentials' flags that asks for a
  // session-manager login.
  static constexpr uint32_t kAuthSessionManagerFlag = 0x1;

  // Checks a session-manager login: UTF-8 password, the peer's address
  // without brackets, UTF-8 account name.  None installed: 18.
  using SessionManagerVerifier = Error (*)(const std::string& password,
                                           const std::string& address,
                                           const std::string& account);
  static std::atomic<SessionManagerVerifier> sSessionManagerVerifier;

  // The call of `session` (may be null) over `connection`.
  RCConnectToServer(DBSession* session, RCConnection* connection);
  // A received call.
  RCConnectToServer(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                    uint32_t length);
  ~RCConnectToServer() override;

  static void Register(RCNetworkStack& stack);
  // The default obscuring key of ConnectToServer and GetFileList.
  static void MakeDefaultKey(PasswordHash& key);

  // Binds a connection to the host of `address` through the engine's
  // network stack and checks the credentials (may be null: none) with
  // share type "qnapp".  On success `out` holds one reference to the
  // connection.  `permit` lets this one bind reach a host that is not in
  // the permitted list; it is never stored there.
  static Error RawConnectToServer(DBSession* session, const RCNetAddress& address,
                                  const DBAuthenticationInfo* auth, RCConnection*& out,
                                  bool permit);
  // Sends ConnectToServer without credentials (kind 0) on an existing
  // connection; 20603 without one.
  static Error RawConsumeConnection(DBSession* session, RCConnection* connection, Task* task);

  // The guest side: 20603 when the send failed, else the host's result.
  // On 0 the connection is marked authenticated; on 8400 the host's NT
  // bytes go into `auth` (may be null: no credentials).
  Error Call(const unistring& shareType, DBAuthenticationInfo* auth);
  int32_t Perform() override;
  bool ValidTransaction() override { return true; }

 private:
  uint16_t mVersion = kProtocolVersion;
  uint16_t mFlags = 0;
  unistring mShareType = u"qnapp";
  unistring mSessionName;
  DBAuthenticationInfo mOwnAuth;
};

}  // namespace Velmar

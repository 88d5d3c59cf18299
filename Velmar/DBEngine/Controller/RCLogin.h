// Velmar::RCLogin: the engine's login of a file user, and the remote call
// (opcode 80 "Login") that carries a guest's login to a hosted file.
//
// Login is the one entry point for every file: a local file checks the
// credentials against its own accounts (or the installed external
// authenticator); a hosted file sends the call, and the host logs the
// guest in to its shared file through LoginWithLockoutCheck, which locks
// an account out after more than four different wrong passwords within
// 300 seconds (214, event 35).  A successful host login of type 0 records
// the guest's NetGuestFile in the host session's guest table; type 2
// (re-login) replaces the guest's existing one; type 1 only checks.
//
// Credentials travel obscured under a key both sides derive from the
// connection's salt (its first 10 bytes) and the complement of the file's
// instance number, which the Open reply carries in the clear: the
// obscuring does not protect a plain connection, TLS does.  Passwords are
// never logged.
//
// Request, in push order: [host version >= 9: callback id u32]
// [host version >= 8: u16 0] [new password, obscured] has-new-password
// (u8), five Get path values (text <= 256), version (u16, 8), NT bytes,
// privilege extension, password, account name (obscured), system version,
// printer name, app language (text <= 100), file path (text <= 200),
// session name (text <= 200), login type (u8), host file id (i32).
// Reply, in push order: [8400: NT bytes, obscured | 208: minimum length
// i32] [0 with OAuth or Apple credentials: resolved account name], host
// version (u16, 9), account key, result (u16).
//
// Thread-safety: one call object per call; the host's guest table is
// changed under the host session's sharing lock.
#pragma once

#include <cstdint>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo;
class DBFileUser;
class HBAbstractKey;
class PasswordHash;
class RCConnection;
class RCNetworkStack;

class RCLogin : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 80;
  static constexpr uint32_t kBufferSize = 9001;
  static constexpr uint16_t kGuestVersion = 8;
  static constexpr uint16_t kHostVersion = 9;

  // 0 open, 1 check (opens nothing), 2 re-login of an open file.
  enum LoginType : int32_t { kLoginOpen = 0, kLoginCheck = 1, kLoginRelogin = 2 };

  // The call for a file user of a hosted file.
  explicit RCLogin(const DBFileUser& fileUser);
  // A received call.
  RCLogin(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // Logs `fileUser` in with `auth`; `accountKey` receives the account's
  // key.  `guestId` and `connection` name the guest a host logs in (0 and
  // null otherwise).  Local files: host-internal credentials (kind 2) open
  // KIndex without a password; otherwise the external authenticator when
  // one is set and the kind is not 1, else the file's accounts.  A new
  // password changes an expired one (211) after the check.  0, or 9, 11,
  // 210, 211, 212, 213, 214, 802, 20603 and the host's results.
  static Error Login(DBFileUser* fileUser, DBAuthenticationInfo& auth, HBAbstractKey& accountKey,
                     int32_t loginType, uint32_t guestId, RCConnection* connection,
                     const unistring* newPassword);
  static Error Login(DBFileUser* fileUser, DBAuthenticationInfo& auth, HBAbstractKey& accountKey,
                     int32_t loginType, uint32_t guestId, const unistring* newPassword) {
    return Login(fileUser, auth, accountKey, loginType, guestId, nullptr, newPassword);
  }
  // The host's login of a guest to its shared file user, with the lock-out
  // (see the class comment).  `call` gives the guest id and connection.
  static Error LoginWithLockoutCheck(DBFileUser* fileUser, DBAuthenticationInfo& auth,
                                     HBAbstractKey& accountKey, int32_t loginType,
                                     const unistring& sessionName, RCTransaction* call,
                                     const unistring* newPassword);

  // The guest side of the call.
  Error Call(DBFileUser& fileUser, DBAuthenticationInfo& auth, int32_t loginType,
             HBAbstractKey& accountKey, const unistring* newPassword);
  int32_t Perform() override;
  bool ValidTransaction() override { return true; }

  // 9 unless the extended privilege named by the credentials' privilege
  // extension lists the privilege set of the account; then 0.
  static Error VerifyPrivileges(DBFileUser* fileUser, const DBAuthenticationInfo& auth,
                                const HBAbstractKey& accountKey);
  // Sets the account's password to `newPassword` (not marking a forced
  // change) and commits; the first error.
  static Error DoChangePassword(DBFileUser* fileUser, const HBAbstractKey& accountKey,
                                const unistring& newPassword);
  // Engine event `code` (31: a refused login) for a directly typed login
  // or with an external authenticator; nothing for the guest account or
  // error 20801.
  static void SendEngineMessageIfNeeded(int32_t code, const DBAuthenticationInfo& auth,
                                        const unistring& sessionName, DBFileUser* fileUser,
                                        const RCConnection* connection, const Error& error);
  // The Login key of a file: the record hash of the decimal of the
  // complement of `instance` under the first 10 bytes of the connection's
  // salt.
  static bool MakeLoginKey(const RCConnection& connection, uint32_t instance, PasswordHash& key);
};

}  // namespace Velmar

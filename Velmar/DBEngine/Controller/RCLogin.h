// Velmar::RCLogin: the engine's login of a file user.  Here only its
// local branch: the credentials are checked against the accounts of the
// file user's own database file.  The remote call (opcode 80) that carries
// a login to a host belongs to the network layer; a hosted file answers
// 20603 until that exists.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo;
class DBFileUser;
class HBAbstractKey;

class RCLogin {
 public:
  // Finds the account that `auth` opens and puts its member key into
  // `accountKey`.  Host-internal credentials (kind 2) report KIndex
  // without a password check; otherwise DBUserAccountCatalog's external
  // authenticator when one is set and the kind is not 1, else its
  // InternalAuthenticator (Sign in with Apple credentials: its
  // AppleIDAccountAuthenticator).  0, or 9, 210, 211, 212.
  static Error Login(DBFileUser* fileUser, DBAuthenticationInfo& auth, HBAbstractKey& accountKey,
                     int32_t loginType, uint32_t options, const unistring* newPassword);
};

}  // namespace Velmar

// Velmar::DBAuthenticationInfo: the credentials with which a file user
// logged in to a file.
//
// The account name, the single-sign-on name, the password and the
// privilege-extension keyword of the client.  The password is held as a
// unistringSecure, wiped when the object goes; it is never logged.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo {
 public:
  // An authentication with nothing in it (a guest the host does not know).
  static const DBAuthenticationInfo sEmptyInfo;

  const unistring& GetAccountName() const { return mAccountName; }
  const unistring& GetSingleSignOnName() const { return mSingleSignOnName; }
  const unistring& GetPrivilegeExtension() const { return mPrivilegeExtension; }
  const unistringSecure& GetPassword() const { return mPassword; }
  void SetAccountName(const unistring& name) { mAccountName = name; }
  void SetSingleSignOnName(const unistring& name) { mSingleSignOnName = name; }
  void SetPrivilegeExtension(const unistring& keyword) { mPrivilegeExtension = keyword; }
  void SetPassword(const unistring& password) { mPassword = password; }

 private:
  unistring mAccountName;
  unistring mSingleSignOnName;
  unistring mPrivilegeExtension;
  unistringSecure mPassword;
};

}  // namespace Velmar

// Velmar::DBAuthenticationInfo: the credentials with which a file user
// logged in to a file.
//
// Only the names the engine reports exist so far: the account name, the
// single-sign-on name, the privilege-extension keyword of the client and
// the password.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo {
 public:
  const unistring& GetAccountName() const { return mAccountName; }
  const unistring& GetSingleSignOnName() const { return mSingleSignOnName; }
  const unistring& GetPrivilegeExtension() const { return mPrivilegeExtension; }
  const unistringSecure& GetPassword() const { return mPassword; }
  // Sets the account name and password; with `clearOthers` the other
  // credentials are emptied.
  void SetToUserNamePassword(const unistring& name, const unistring& password,
                             bool& clearOthers) {
    mAccountName = name;
    mPassword = password;
    if (clearOthers) {
      mSingleSignOnName.clear();
      mPrivilegeExtension.clear();
    }
  }
  void SetAccountName(const unistring& name) { mAccountName = name; }
  void SetSingleSignOnName(const unistring& name) { mSingleSignOnName = name; }
  void SetPrivilegeExtension(const unistring& keyword) { mPrivilegeExtension = keyword; }

 private:
  unistring mAccountName;
  unistring mSingleSignOnName;
  unistring mPrivilegeExtension;
  unistringSecure mPassword;
};

}  // namespace Velmar

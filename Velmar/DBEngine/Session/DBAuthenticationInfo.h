// Velmar::DBAuthenticationInfo: the credentials with which a file user
// logged in to a file.
//
// Only the names the engine reports exist so far: the account name, the
// single-sign-on name and the privilege-extension keyword of the client.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo {
 public:
  const unistring& GetAccountName() const { return mAccountName; }
  const unistring& GetSingleSignOnName() const { return mSingleSignOnName; }
  const unistring& GetPrivilegeExtension() const { return mPrivilegeExtension; }
  void SetAccountName(const unistring& name) { mAccountName = name; }
  void SetSingleSignOnName(const unistring& name) { mSingleSignOnName = name; }
  void SetPrivilegeExtension(const unistring& keyword) { mPrivilegeExtension = keyword; }

 private:
  unistring mAccountName;
  unistring mSingleSignOnName;
  unistring mPrivilegeExtension;
};

}  // namespace Velmar

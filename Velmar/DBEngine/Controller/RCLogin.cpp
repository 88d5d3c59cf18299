#include "Velmar/DBEngine/Controller/RCLogin.h"

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"

namespace Velmar {

Error RCLogin::Login(DBFileUser* fileUser, DBAuthenticationInfo& auth, HBAbstractKey& accountKey,
                     int32_t /*loginType*/, uint32_t /*options*/,
                     const unistring* /*newPassword*/) {
  if (fileUser == nullptr) return Error(9);
  if (auth.GetType() == DBAuthenticationInfo::kAuthHostInternal) {
    accountKey = KIndex;
    return Error(0);
  }
  const DBFile* file = fileUser->GetDBFile();
  if (file != nullptr && file->GetHBType() == HBFile::kHBOnHost) return Error(20603);
  if (DBUserAccountCatalog::sExternalAuthenticator != nullptr &&
      auth.GetType() != DBAuthenticationInfo::kAuthGuest) {
    return DBUserAccountCatalog::sExternalAuthenticator(fileUser, auth, accountKey);
  }
  if (auth.GetIsSignInWithApple() ||
      auth.GetAccountType() == DBAuthenticationInfo::kAccountTypeApple) {
    return DBUserAccountCatalog::AppleIDAccountAuthenticator(fileUser, auth, accountKey);
  }
  return DBUserAccountCatalog::InternalAuthenticator(fileUser, auth, accountKey);
}

}  // namespace Velmar

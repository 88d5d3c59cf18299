// The file user's accounts, file-access records and privilege set: the
// catalogs are made on first use and dropped before the other catalogs
// when the file user goes.
#include <cstring>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Keyed/HBPosition.h"
#include "Velmar/DBEngine/Session/DBAuthFile.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/UUniqueID.h"

namespace Velmar {

DBAuthFileCatalog* DBFileUser::GetAuthFileCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mAuthFileCatalog) mAuthFileCatalog = std::make_unique<DBAuthFileCatalog>(this);
  return mAuthFileCatalog.get();
}

DBUserAccountCatalog* DBFileUser::GetUserAccountCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mUserAccountCatalog) mUserAccountCatalog = std::make_unique<DBUserAccountCatalog>(this);
  return mUserAccountCatalog.get();
}

void DBFileUser::ResetAccountCatalogs() {
  mPrivileges.reset();
  mAuthFileCatalog.reset();
  mUserAccountCatalog.reset();
}

void DBFileUser::SetPrivileges(const HBAbstractKey& accountKey, bool hostInternal) {
  mPrivileges.reset();
  mUserAccountKey = accountKey;
  mPrivilegeSetName.clear();
  HBSerialKey<7> setKey;
  if (hostInternal) {
    setKey = KIndex;
  } else {
    if (!accountKey.IsValidSerialKey()) return;
    DBUserAccount account(GetUserAccountCatalog(), accountKey);
    if (!account.Exists()) return;
    account.GetPrivilegesKey(setKey);
  }
  if (setKey == KUnknown) return;
  mPrivileges = std::make_unique<DBPrivileges>(GetPrivilegesCatalog(), setKey);
  mPrivilegeSetName = mPrivileges->GetName();
}

Error DBFileUser::Relogin(const DBAuthenticationInfo& auth, bool interactive, int16_t value,
                          bool global) {
  DBAuthenticationInfo copy = auth;
  copy.SetPrivilegeExtension(mAuthInfo.GetPrivilegeExtension());
  HBKey<255> accountKey;
  Error result;
  if (interactive && mSession != nullptr) {
    copy.SetFlags(1);
    DBSession::LoginFlags flags;
    flags.Set(2, true);  // a re-login
    result = mSession->UILogin(*this, copy, flags, Error(0), accountKey, value);
  } else {
    result = RCLogin::Login(this, copy, accountKey, RCLogin::kLoginRelogin, 0, nullptr);
  }
  if (result.code == 0) {
    mAuthInfo = copy;
    SetPrivileges(accountKey, global);
    NotifyCatalogChange(KNull, false, false);
    // Cached access data of every table is read again.
    std::vector<HBKey<255>> tables;
    {
      MutexHolder<Mutex> hold(mSchemaMutex);
      for (const auto& proxy : mTableProxies) tables.emplace_back(proxy->GetTableKey());
    }
    if (mTempFile != nullptr) {
      HBPosition position(mTempFile);
      for (HBKey<255>& key : tables) {
        key.Append(KAccess);
        (void)position.Delete(key);
      }
    }
  } else if (result.code == 212 || result.code == 213) {
    DBSession::LoginDelay();
  }
  return result;
}

void DBFileUser::InitSecureCRC(CRCContext& context) {
  uint16_t version = 0;
  if (mFile == nullptr || !GetFileFormatVersion(version) || version < 11) return;
  UUniqueID id;
  if (GetAuthFileCatalog()->GetUUID(id)) context.Update(id.mBytes, uint64_t(16));
  const uint32_t stamp = mFile->mModifiedStamp;
  const uint8_t bytes[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                            uint8_t(stamp)};
  context.Update(bytes, uint64_t(4));
}

void DBFileUser::RemoveTableReferencesOf(const void* owner) {
  MutexHolder<Mutex> hold(mSchemaMutex);
  for (auto& proxy : mTableProxies) proxy->GetAliasReferences().RemoveAll(owner);
}

}  // namespace Velmar

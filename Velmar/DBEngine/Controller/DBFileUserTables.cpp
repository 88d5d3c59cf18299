// The file user's schema side: its own (committed) table, occurrence and
// relationship catalogs, its privilege-set catalog and the access answers
// of its privilege set, and the table proxies it owns.
#include <memory>
#include <utility>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFontCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Catalog/DBFontMapper.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

DBTableCatalog* DBFileUser::GetTableCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mTableCatalog) mTableCatalog = std::make_unique<DBTableCatalog>(this);
  return mTableCatalog.get();
}

DBPrivilegesCatalog* DBFileUser::GetPrivilegesCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mPrivilegesCatalog) mPrivilegesCatalog = std::make_unique<DBPrivilegesCatalog>(this);
  return mPrivilegesCatalog.get();
}

DBValueListCatalog* DBFileUser::GetValueListCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mValueListCatalog) mValueListCatalog = std::make_unique<DBValueListCatalog>(this);
  return mValueListCatalog.get();
}

DBBaseDirectoryCatalog* DBFileUser::GetBaseDirectoryCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mBaseDirectoryCatalog) mBaseDirectoryCatalog = std::make_unique<DBBaseDirectoryCatalog>(this);
  return mBaseDirectoryCatalog.get();
}

DBFontCatalog* DBFileUser::GetFontCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mFontCatalog) mFontCatalog = std::make_unique<DBFontCatalog>(this);
  return mFontCatalog.get();
}

DBFontMapper& DBFileUser::GetFontMapper() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mFontMapper) mFontMapper = std::make_unique<DBFontMapper>(this);
  return *mFontMapper;
}

DBPrivilegeExtensionsCatalog* DBFileUser::GetPrivilegeExtensionsCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mPrivilegeExtensionsCatalog)
    mPrivilegeExtensionsCatalog = std::make_unique<DBPrivilegeExtensionsCatalog>(this);
  return mPrivilegeExtensionsCatalog.get();
}

bool DBFileUser::HasExtendedPrivilege(uint32_t id) {
  const DBPrivileges* set = GetPrivileges();
  if (set == nullptr || id >= DBPrivilegeExtensions::kBuiltInExtensionCount) return false;
  return DBPrivilegeExtensions(this, DBPrivilegeExtensions::BuiltInExtensions(id))
      .IsPrivilegeSetInList(set->GetKey());
}

bool DBFileUser::IsOpenNonShareable() {
  const DBPrivilegeExtensionsCatalog* extensions = GetPrivilegeExtensionsCatalog();
  for (uint32_t id : sharingPrivileges) {
    if (extensions->IsEnabled(id)) return false;
  }
  return true;
}

void DBFileUser::GetExtendedPrivSetString(const HBAbstractKey& setKey, unistring& text) {
  DBPrivilegeExtensionsCatalog* extensions = GetPrivilegeExtensionsCatalog();
  std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> it(
      extensions->MakePrivilegeExtensionsIterator(DBCatalog::kNameOrder));
  if (!it) return;
  bool first = true;
  while (it->Next(1)) {
    DBPrivilegeExtensions* member = it->Current();
    if (member == nullptr || !member->IsPrivilegeSetInList(setKey)) continue;
    if (!first) text.push_back(u'\r');
    text += member->GetName();
    first = false;
  }
}

void DBFileUser::GetEnabledExtendedPrivileges(std::vector<unistring>& names) {
  WaitForPrefsLoad();
  const uint32_t prefsFlags = mPrefs.mFlags;
  DBPrivilegeExtensionsCatalog* extensions = GetPrivilegeExtensionsCatalog();
  std::unique_ptr<DBMemberTypedIterator<DBPrivilegeExtensions>> it(
      extensions->MakePrivilegeExtensionsIterator(DBCatalog::kKeyOrder));
  if (!it) return;
  while (it->Next(1)) {
    DBPrivilegeExtensions* member = it->Current();
    if (member == nullptr || !member->AnyPrivilegeSetInList()) continue;
    unistring name = member->GetName();
    const bool marked =
        (name.CaseInsensitiveEqual(DBPrivilegeExtensions::kBuiltInExtensions[DBPrivilegeExtensions::kApp]) &&
         (prefsFlags & DocumentPrefs::kSharedWithClients)) ||
        (name.CaseInsensitiveEqual(
             DBPrivilegeExtensions::kBuiltInExtensions[DBPrivilegeExtensions::kWebLoom]) &&
         (prefsFlags & DocumentPrefs::kPublishedToWeb));
    if (marked) name.insert(name.begin(), u'*');
    names.push_back(std::move(name));
  }
}

bool DBFileUser::EnableQnappWithFullAccess() {
  DBPrivilegeExtensions app(this, DBPrivilegeExtensions::kApp);
  if (app.Open(false).code != 0) return false;
  app.AddPrivilegeSet(KIndex);
  return app.Commit(true, nullptr).code == 0;
}

bool DBFileUser::IsGuestAccountEnabled(bool useCache) {
  DBUserAccountCatalog* accounts = GetUserAccountCatalog();
  return accounts && accounts->IsGuestAccountEnabled(useCache);
}

bool DBFileUser::IsExternalAccountEnabled(bool useCache) {
  DBUserAccountCatalog* accounts = GetUserAccountCatalog();
  return accounts && accounts->IsExternalAccountEnabled(useCache);
}

void DBFileUser::CleanUpExternalAccountCache() const {
  if (DBUserAccountCatalog* accounts = const_cast<DBFileUser*>(this)->GetUserAccountCatalog()) {
    accounts->CleanUpExternalAccountCache();
  }
}

void DBFileUser::CleanUpGuestAccountCache() const {
  if (DBUserAccountCatalog* accounts = const_cast<DBFileUser*>(this)->GetUserAccountCatalog()) {
    accounts->CleanUpGuestAccountCache();
  }
}

bool DBFileUser::HasGlobalAccess() const {
  if (DBAccess::HasGlobalAccess(nullptr)) return true;
  const DBPrivileges* set = GetPrivileges();
  return set == nullptr || set->GetKey() == KIndex;
}

bool DBFileUser::HasAccess(uint16_t optionBits) const {
  if (HasGlobalAccess()) return true;
  const DBPrivileges* set = GetPrivileges();
  return set && (set->GetFileOptions() & optionBits) != 0;
}

bool DBFileUser::HasNormalMenuAccess() const {
  if (HasGlobalAccess()) return true;
  const DBPrivileges* set = GetPrivileges();
  return set && (set->GetFileOptions() & DBPrivileges::kMenuMask) == DBPrivileges::kMenuMask;
}

DBTableAliasCatalog* DBFileUser::GetTableAliasCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mTableAliasCatalog) mTableAliasCatalog = std::make_unique<DBTableAliasCatalog>(this);
  return mTableAliasCatalog.get();
}

DBRelationCatalog* DBFileUser::GetRelationCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mRelationCatalog) mRelationCatalog = std::make_unique<DBRelationCatalog>(this);
  return mRelationCatalog.get();
}

DBFieldCatalog* DBFileUser::GetFieldCatalog(const HBAbstractKey& tableKey) {
  DBTableProxy* proxy = GetTableProxy(tableKey);
  return proxy ? proxy->GetFieldCatalog() : nullptr;
}

DBTableProxy* DBFileUser::GetTableProxy(const HBAbstractKey& key) {
  if (mSession == nullptr) return nullptr;
  return mSession->GetTableMgr().GetProxy(this, key);
}

DBTableProxy* DBFileUser::FindTableProxy(const HBAbstractKey& key) {
  if (mSession == nullptr) return nullptr;
  return mSession->GetTableMgr().FindProxy(this, key, false);
}

DBTableProxy* DBFileUser::ResetTableProxy(const HBAbstractKey& key) {
  // The proxy lists itself (AddTableProxy).
  return new DBTableProxy(this, key);
}

void DBFileUser::AddTableProxy(DBTableProxy* proxy) {
  MutexHolder<Mutex> hold(mSchemaMutex);
  mTableProxies.emplace_back(proxy);
}

void DBFileUser::DestroyTableProxy(DBTableProxy* proxy) {
  std::unique_ptr<DBTableProxy> gone;
  {
    MutexHolder<Mutex> hold(mSchemaMutex);
    for (auto it = mTableProxies.begin(); it != mTableProxies.end(); ++it) {
      if (it->get() == proxy) {
        gone = std::move(*it);
        mTableProxies.erase(it);
        break;
      }
    }
  }
  if (gone) gone->Shutdown();
}

void DBFileUser::NotifyCatalogChange(const HBAbstractKey& key, bool, bool) {
  // The committed view reads the copies cached in the temporary file: the
  // copies of changed catalogs are dropped (unless in use) so that the next
  // read fetches them again.
  std::vector<std::pair<DBCatalog*, HBKey<32>>> catalogs;
  {
    MutexHolder<Mutex> hold(mSchemaMutex);
    if (mTableCatalog) catalogs.emplace_back(mTableCatalog.get(), KTableCatalog);
    if (mTableAliasCatalog) catalogs.emplace_back(mTableAliasCatalog.get(), KTableAliasCatalog);
    if (mRelationCatalog) catalogs.emplace_back(mRelationCatalog.get(), KRelationCatalog);
    if (mPrivilegesCatalog) catalogs.emplace_back(mPrivilegesCatalog.get(), KPrivileges);
    if (mValueListCatalog) catalogs.emplace_back(mValueListCatalog.get(), KValueLists);
    if (mFontCatalog) catalogs.emplace_back(mFontCatalog.get(), KFontList);
    if (mBaseDirectoryCatalog)
      catalogs.emplace_back(mBaseDirectoryCatalog.get(), KBaseDirectories);
    if (mPrivilegeExtensionsCatalog)
      catalogs.emplace_back(mPrivilegeExtensionsCatalog.get(), KPrivilegeExtensions);
    for (auto& p : mTableProxies) {
      if (DBIsTempTableKey(p->GetTableKey())) continue;
      HBKey<32> path;
      path.Concat(p->GetTableKey(), KCatalog);
      catalogs.emplace_back(p->GetFieldCatalog(), path);
    }
  }
  HBPosition root(mTempFile);
  for (auto& [catalog, path] : catalogs) {
    if (!key.IsEmpty() && !key.Contains(path) && !path.Contains(key)) continue;
    catalog->ClearCachedData();
    if (mTempFile) (void)SafeDelete(root, path);
  }
  if (mSession) mSession->GetTableMgr().ClearProxies(this, false);
  // A local file mirrors its base directories into its header block.
  if (mBaseDirectoryCatalog && mFile && !mFile->IsTemporary() &&
      mFile->GetKind() != 2 && mFile->GetKind() != 3 &&
      (key.IsEmpty() || key.Contains(KBaseDirectories) || KBaseDirectories.Contains(key)))
    mBaseDirectoryCatalog->SerializeIntoHeader();
  if (key.IsEmpty()) {
    // Everything changed: what was computed from the old schema goes, and
    // holders of cached catalog data see the count move.
    ClearCalcSolver();
    ClearRelatedSetMapCache();
    ++mCatalogChangeCount;
  }
  OnCatalogChange(key, KNull);
}

void DBFileUser::DestroyTables() {
  std::vector<std::unique_ptr<DBTableProxy>> proxies;
  {
    MutexHolder<Mutex> hold(mSchemaMutex);
    proxies.swap(mTableProxies);
  }
  if (mSession) {
    DBTableMgr& mgr = mSession->GetTableMgr();
    mgr.ClearProxies(this, true);
    MutexHolder<ReentrantMutex> hold(mgr.GetNotificationMutex());
    for (auto& p : proxies) p->Shutdown();
  } else {
    for (auto& p : proxies) p->Shutdown();
  }
  proxies.clear();
  std::map<HBSerialKey<5>, DBDataSourcePtr> sources;
  {
    MutexHolder<Mutex> hold(mMutex);
    sources.swap(mDataSources);
  }
  sources.clear();
  ResetAccountCatalogs();
  mFileRefCatalog.reset();
  mFontMapper.reset();
  mFontCatalog.reset();
  mBaseDirectoryCatalog.reset();
  mValueListCatalog.reset();
  mPrivilegeExtensionsCatalog.reset();
  mPrivilegesCatalog.reset();
  mRelationCatalog.reset();
  mTableAliasCatalog.reset();
  mTableCatalog.reset();
}

}  // namespace Velmar

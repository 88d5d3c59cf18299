#include "Velmar/DBEngine/Tables/DBTableProxy.h"

#include <algorithm>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

// ----- reference lists -----

void DBTableProxy::TableReferenceList::Add(const HBAbstractKey& aliasKey, const void* owner,
                                           uint32_t flags) {
  SharingLockHolder hold(mLock, kSharingLockWriter);
  for (const Reference& r : mRefs)
    if (r.mOwner == owner && r.mAliasKey == aliasKey) return;
  mRefs.push_back({HBSerialKey<5>(aliasKey), owner, flags});
}

void DBTableProxy::TableReferenceList::Remove(const HBAbstractKey& aliasKey, const void* owner) {
  SharingLockHolder hold(mLock, kSharingLockWriter);
  auto it = std::find_if(mRefs.begin(), mRefs.end(), [&](const Reference& r) {
    return r.mOwner == owner && r.mAliasKey == aliasKey;
  });
  if (it != mRefs.end()) mRefs.erase(it);
}

void DBTableProxy::TableReferenceList::RemoveAll(const void* owner) {
  SharingLockHolder hold(mLock, kSharingLockWriter);
  std::erase_if(mRefs, [&](const Reference& r) { return r.mOwner == owner; });
}

std::vector<DBTableProxy::TableReferenceList::Reference> DBTableProxy::TableReferenceList::Get()
    const {
  SharingLockHolder hold(mLock, kSharingLockReader);
  return mRefs;
}

// ----- the proxy -----

DBTableProxy::DBTableProxy(DBFileUser* fileUser, const HBAbstractKey& key)
    : mFileUser(fileUser), mTableKey(key), mLastVisited(KUnknown), mNextVisited(KUnknown) {
  if (fileUser && DBTableKeyFirstByte(key) >= 0xD0 && DBTableKeyFirstByte(key) <= 0xDF) {
    HBKey<32> base;
    fileUser->GetTableAliasCatalog()->GetBaseTableKey(key, base);
    mTableKey = base;
  }
  if (fileUser && fileUser->GetTempFile()) {
    HBPosition root(fileUser->GetTempFile());
    HBKey<64> path;
    path.Concat(KCatalog, KTables, KItems, mTableKey);
    HBPosition node;
    if (node.GetAnchor(root, path)) {
      uint8_t b[8];
      uint32_t size = 0;
      if (node.Get(KDataModCount, b, size, sizeof b) == HBPosition::kDataEntry && size == 4)
        mDataModCount.store((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) |
                            (uint32_t(b[2]) << 8) | b[3]);
    }
  }
  if (fileUser) fileUser->AddTableProxy(this);
}

DBTableProxy::~DBTableProxy() { Shutdown(); }

void DBTableProxy::Shutdown() {
  DBFieldCatalog* fields = mFieldCatalog.exchange(nullptr);
  if (fields) fields->RemoveReference();
  delete mMasterList.exchange(nullptr);
}

DBRidList* DBTableProxy::GetMasterRecList() {
  if (DBRidList* list = mMasterList.load(std::memory_order_acquire)) return list;
  MutexHolder<LongWaitMutex> hold(mMutex);
  if (DBRidList* list = mMasterList.load(std::memory_order_acquire)) return list;
  DBRidList* list = nullptr;
  if (mTableKey == KUnknown || mFileUser == nullptr || mFileUser->GetTempFile() == nullptr) {
    list = new DBRidList(true);
    if (mTableKey == KUnknown) mStatus = Error(106);
  } else {
    HBKey<32> key(mTableKey);
    key.Append(KMasterList);
    HBPosition temp(mFileUser->GetTempFile());
    DBTableCatalog* tables = mFileUser->GetTableCatalog();
    if (mFileUser->IsConnected() && tables && tables->TableExists(mTableKey))
      (void)mFileUser->Download(key, key, temp);  // nothing stored yet: an empty list
    list = new DBRidList(mFileUser->GetTempFile(), key, true);
  }
  mMasterList.store(list, std::memory_order_release);
  return list;
}

std::shared_ptr<DBRowSet> DBTableProxy::GetMasterRecordSet() {
  if (mFileUser == nullptr) return nullptr;
  std::shared_ptr<DBRowSet> set;
  {
    MutexHolder<Mutex> hold(mRowSetMutex);
    set = mMasterRecordSet.lock();
    if (set) return set;
    HBKey<32> key;
    key.Concat(mTableKey, KList, KAll);
    set = std::make_shared<DBRecordSet>(*mFileUser, mTableKey, *this, key, DBRowSet::kGivenKey,
                                        false);
    mMasterRecordSet = set;
  }
  AddRowSet(set);
  return set;
}

void DBTableProxy::ExtendRecordSets(const HBAbstractKey& rid, const DBRowSet* skip) {
  if (DBRidList* list = GetMasterRecList()) list->Add(rid);
  std::vector<std::shared_ptr<DBRowSet>> sets;
  {
    MutexHolder<Mutex> hold(mRowSetMutex);
    for (const auto& entry : mRowSets)
      if (entry.first != skip)
        if (auto set = entry.second.lock()) sets.push_back(std::move(set));
  }
  for (const auto& set : sets) set->IncludeRow(rid);
}

void DBTableProxy::PruneRecordSets(const HBAbstractKey& rid) {
  if (DBRidList* list = GetMasterRecList()) list->Remove(rid);
  std::vector<std::shared_ptr<DBRowSet>> sets;
  {
    MutexHolder<Mutex> hold(mRowSetMutex);
    for (const auto& entry : mRowSets)
      if (auto set = entry.second.lock()) sets.push_back(std::move(set));
  }
  for (const auto& set : sets) set->PruneRow(rid);
}

void DBTableProxy::AddRowSet(const std::shared_ptr<DBRowSet>& set) {
  MutexHolder<Mutex> hold(mRowSetMutex);
  mRowSets.emplace_back(set.get(), set);
  if (set->IsDeferred()) mDeferredSets.push_back(set.get());
}

void DBTableProxy::RemoveRowSet(const DBRowSet* set) {
  MutexHolder<Mutex> hold(mRowSetMutex);
  std::erase_if(mRowSets, [set](const auto& entry) { return entry.first == set; });
  std::erase(mDeferredSets, set);
}

void DBTableProxy::RemoveRowSetFromDeferredList(const DBRowSet* set) {
  MutexHolder<Mutex> hold(mRowSetMutex);
  std::erase(mDeferredSets, set);
}

DBFieldCatalog* DBTableProxy::GetFieldCatalog() {
  if (DBFieldCatalog* fields = mFieldCatalog.load()) return fields;
  MutexHolder<LongWaitMutex> hold(mMutex);
  DBFieldCatalog* fields = mFieldCatalog.load();
  if (fields == nullptr) {
    fields = new DBFieldCatalog(mFileUser, mTableKey, false);
    fields->AddReference();
    mFieldCatalog.store(fields);
  }
  return fields;
}

std::shared_ptr<DBAccess> DBTableProxy::GetTableAccess() {
  MutexHolder<Mutex> hold(mAccessMutex);
  if (!mAccess) mAccess = std::make_shared<DBAccess>(mFileUser, mTableKey);
  return mAccess;
}

void DBTableProxy::ClearCachedAccess() {
  MutexHolder<Mutex> hold(mAccessMutex);
  mAccess.reset();
}

Error DBTableProxy::GetStatus() {
  if (mStatus.code != 8) return mStatus;
  if (mTableKey != KUnknown)
    mStatus = Error(0);
  else if (mFileUser && mFileUser->IsConnected())
    mStatus = Error(106);
  else
    mStatus = Error(100);
  return mStatus;
}

bool DBTableProxy::IsReadOnly() const {
  const DBFile* file = mFileUser ? mFileUser->GetDBFile() : nullptr;
  return file == nullptr || file->IsReadOnly();
}

void DBTableProxy::SetNextVisitedRow(const HBAbstractKey& rowKey) {
  if (rowKey == mNextVisited) return;
  mLastVisited = mNextVisited;
  if (rowKey != KUnknown && rowKey != KEnd) mNextVisited = rowKey;
}

Error DBTableProxy::GetGlobalRowPos(HBPosition& position) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  if (!mGlobalRowValid) {
    if (mTableKey == KUnknown) return Error(106);
    if (mFileUser == nullptr || !mFileUser->IsConnected() || !mFileUser->GetTempFile())
      return Error(100);
    HBPosition root(mFileUser->GetTempFile());
    HBKey<32> path;
    path.Concat(mTableKey, KGlobal);
    if (!mGlobalRowPos.GetAnchor(root, path)) {
      (void)mFileUser->Download(path, path, root);
      HBPosition table;
      table.SetAnchor(root, mTableKey);
      mGlobalRowPos.SetAnchor(table, KGlobal);
      if (!mGlobalRowPos.IsValid(true)) return Error(10);
    }
    mGlobalRowValid = true;
  }
  position = mGlobalRowPos;
  return Error(0);
}

Error DBTableProxy::UploadGlobalRecord() {
  if (!mGlobalRowChanged || mFileUser == nullptr) return Error(0);
  DBFile* file = mFileUser->GetDBFile();
  if (file == nullptr || file->IsReadOnly()) return Error(0);
  Error err;
  if (HBFile* temp = mFileUser->GetTempFile()) {
    HBPosition root(temp);
    HBKey<32> path;
    path.Concat(mTableKey, KGlobal);
    HBPosition node;
    if (node.GetAnchor(root, path)) {
      node.Disassociate();
      err = mFileUser->Upload(path, path);
    }
  }
  // Cleared only once the row reached the file, so that a failed upload is
  // tried again rather than lost.
  if (err.code == 0) mGlobalRowChanged = false;
  return err;
}

bool DBTableProxy::DoesNotHaveCascadeDeleteInAnyAlias() const {
  for (const auto& r : mAliasRefs.Get())
    if (r.mFlags & 1) return false;
  return true;
}

}  // namespace Velmar

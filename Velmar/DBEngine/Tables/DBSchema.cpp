#include "Velmar/DBEngine/Tables/DBSchema.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

DBSchema::DBSchema(DBFileUser* fileUser)
    : mFileUser(fileUser), mTables(fileUser), mAliases(fileUser), mRelations(fileUser) {
  mTables.SetSchema(this);
  mAliases.SetSchema(this);
  mRelations.SetSchema(this);
}

DBSchema::~DBSchema() {
  Abort();
  MutexHolder<ReentrantMutex> hold(mListMutex);
  for (DBFieldCatalog* c : mFieldCatalogs) c->RemoveReference();
  mFieldCatalogs.clear();
}

Error DBSchema::Open() {
  if (mLock) return Error(0);
  if (mFileUser == nullptr || !mFileUser->HasGlobalAccess()) return Error(207);
  DBLockUser user(mFileUser, DBLockMgr::NextTransactionId());
  DBLockMgr* mgr = user.GetLockMgr();
  if (mgr == nullptr) return Error(-1);
  auto lock = std::make_unique<DBLock>(user, DBLock::MakePath(mFileUser, KGlobal), kDBLockW);
  Error err = mgr->Lock(kDBLockW, user, lock->mPath, kDBLockWaitForever, nullptr);
  if (err.code == kDBLockErrConflict) err = Error(303);
  if (err.code == 0) mLock = std::move(lock);
  return err;
}

bool DBSchema::IsDirty() const {
  if (!mLock) return false;
  if (mTables.IsModified() || mRelations.IsModified() || mAliases.IsModified()) return true;
  MutexHolder<ReentrantMutex> hold(mListMutex);
  for (const DBFieldCatalog* c : mFieldCatalogs)
    if (c->IsModified()) return true;
  return false;
}

Error DBSchema::Validate(InteractiveErrorHandler* handler) {
  if (!mLock) return Error(0);
  Error err;
  {
    MutexHolder<ReentrantMutex> hold(mListMutex);
    for (DBFieldCatalog* c : mFieldCatalogs) {
      if (!c->IsOpen()) continue;
      err = c->Validate(handler);
      if (err.code != 0) break;
    }
  }
  if (err.code == 0) err = mTables.Validate(handler);
  if (err.code == 0) err = mRelations.DBCatalog::Validate(handler);
  if (err.code == 0) err = mAliases.DBCatalog::Validate(handler);
  if (err.code != 0) ReleaseTableLocks();
  return err;
}

Error DBSchema::Commit(InteractiveErrorHandler* handler) {
  Error err = Validate(handler);
  if (!mLock || err.code != 0) return err;
  err = mTables.Commit(false, handler);
  if (err.code == 0) err = mRelations.Commit(false, handler);
  if (err.code == 0) err = mAliases.Commit(false, handler);
  // Each pass commits the first field catalog still open; a commit may
  // open or add others, which a later pass finds.
  while (err.code == 0) {
    DBFieldCatalog* next = nullptr;
    {
      MutexHolder<ReentrantMutex> hold(mListMutex);
      for (DBFieldCatalog* c : mFieldCatalogs) {
        if (c->IsOpen()) {
          next = c;
          break;
        }
      }
    }
    if (next == nullptr) break;
    err = next->Commit(false, handler);
  }
  if (err.code == 0) {
    DBLockUser user(mLock->mUser);
    if (DBLockMgr* mgr = user.GetLockMgr())
      mgr->Unlock(user, mLock->mPath, kDBLockW, 3, DBMesgAddr::sNoAddress);
    mLock.reset();
    mFileUser->NotifyCatalogChange(KNull, false, false);
  }
  ReleaseTableLocks();
  return err;
}

void DBSchema::Abort() {
  if (!mLock) return;
  mTables.Abort();
  mAliases.Abort();
  mRelations.Abort();
  {
    MutexHolder<ReentrantMutex> hold(mListMutex);
    for (DBFieldCatalog* c : mFieldCatalogs) c->Abort();
  }
  DBLockUser user(mLock->mUser);
  if (DBLockMgr* mgr = user.GetLockMgr())
    mgr->Unlock(user, mLock->mPath, kDBLockW, 0, DBMesgAddr::sNoAddress);
  mLock.reset();
}

void DBSchema::ReleaseTableLocks() {
  MutexHolder<ReentrantMutex> hold(mListMutex);
  for (DBFieldCatalog* c : mFieldCatalogs) c->ReleaseTableLock();
}

DBFieldCatalog* DBSchema::GetFieldCatalog(const HBAbstractKey& key, bool) {
  HBSerialKey<5> tableKey;
  DBFileUser* owner = mFileUser;
  HBKey<8> fileRef(KLocalToFile);
  if (DBTableAlias::IsBaseTable(key)) {
    tableKey = key;
    if (key != KUnknown) {
      DBTable table(&mTables, key);
      table.GetFileRefKey(fileRef);
    }
  } else {
    DBTableAlias alias(&mAliases, key);
    owner = alias.GetBaseTableFile();
    tableKey = alias.GetDefinition().mBaseTable;
    fileRef = alias.GetDefinition().mFileRef;
  }
  if (tableKey == KUnknown) return mFileUser->GetFieldCatalog(tableKey);
  if (owner != mFileUser) return owner->GetFieldCatalog(tableKey);
  // External data sources are not connected yet: every table is treated
  // as one of this file.
  return FindFieldCatalog(tableKey, fileRef != KLocalToFile);
}

DBFieldCatalog* DBSchema::FindFieldCatalog(const HBAbstractKey& tableKey, bool external) {
  MutexHolder<ReentrantMutex> hold(mListMutex);
  for (DBFieldCatalog* c : mFieldCatalogs)
    if (c->GetFileUser() == mFileUser && c->GetKey() == tableKey) return c;
  auto* catalog = new DBFieldCatalog(mFileUser, tableKey, external);
  catalog->AddReference();
  catalog->SetSchema(this);
  mFieldCatalogs.push_back(catalog);
  return catalog;
}

Error DBSchema::CreateDefaultTable(HBAbstractKey* newKey) {
  Error err = mTables.Open(false);
  if (err.code != 0) return err;
  DBTable table(&mTables, KNull);
  err = table.Create(nullptr);
  if (err.code != 0) return err;
  unistring name;
  if (DBFile* file = mFileUser->GetDBFile()) name = file->GetPath().GetBasename();
  size_t first = 0, last = name.size();
  while (first < last && name[first] == u' ') ++first;
  while (last > first && name[last - 1] == u' ') --last;
  name = name.substr(first, last - first);
  if (name.size() > 100) {
    name.resize(100);
    name[99] = u'\u2026';
  }
  err = table.SetName(name);
  if (err.code != 0 && err.code != 8200)
    (void)table.SetName(DBResourceHook::GetResourceString(129, 99, 1));
  err = table.Commit(true, nullptr);
  if (err.code == 0 && newKey != nullptr) *newKey = table.GetKey();
  return err;
}

// ---- recovery ----

bool DBSchema::Recover(Task& task, RecoverInfo& info) {
  if (Open().code != 0) return true;
  mTables.SetAccessMode(1);
  mAliases.SetAccessMode(1);
  mRelations.SetAccessMode(1);
  info.Log(58, 0, unistring());
  auto goOn = [&task] { return task.Continue(task.GetCurrentValue()); };
  if (goOn()) (void)mTables.Recover(task, 22, info);
  if (goOn()) (void)mAliases.Recover(task, 22, info);
  if (goOn()) (void)mRelations.Recover(task, 23, info);
  if (goOn()) {
    std::vector<HBSerialKey<5>> keys;
    DBKeyIterator<DBTableCatalog, DBTable> it(&mTables);
    it.SetAccessCheck(false);
    while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
    for (const auto& key : keys) {
      if (!goOn()) break;
      const unistring name = DBTable(&mTables, key).GetName();
      info.Log(55, 0, name);
      unistring title = DBResourceHook::GetResourceString(129, 24, 1);
      (void)Unicode::ParamText(title, name, unistring(), unistring(), unistring());
      if (DBFieldCatalog* fields = GetFieldCatalog(key, true)) (void)fields->Recover(task, title, info);
    }
  }
  if (!goOn()) {
    Abort();
    return false;
  }
  (void)Commit(nullptr);
  FinishRecovery(mTables);
  FinishRecovery(mAliases);
  FinishRecovery(mRelations);
  std::vector<DBFieldCatalog*> listed;
  {
    MutexHolder<ReentrantMutex> hold(mListMutex);
    listed = mFieldCatalogs;
  }
  for (DBFieldCatalog* fields : listed) FinishRecovery(*fields);
  return true;
}

void FinishRecovery(DBCatalog& catalog) {
  DBFileUser* fu = catalog.GetFileUser();
  HBFile* file = fu ? static_cast<HBFile*>(fu->GetDBFile()) : nullptr;
  HBFile* temp = fu ? fu->GetTempFile() : nullptr;
  if (file != nullptr && temp != nullptr) {
    HBPosition root(file), tempRoot(temp);
    HBKey<64> path;
    catalog.GetKeyPath(path);
    HBPosition probe;
    if (probe.GetAnchor(tempRoot, path)) {
      probe.Disassociate();
      (void)root.CopyFrom(tempRoot, path, path, true);
    }
  }
  catalog.SetAccessMode(0);
}

}  // namespace Velmar

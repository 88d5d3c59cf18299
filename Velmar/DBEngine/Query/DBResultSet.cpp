#include "Velmar/DBEngine/Query/DBResultSet.h"

#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Find/DBQuickFind.h"
#include "Velmar/Support/Core/Task.h"

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

HBKey<255> DBResultSetKeyPath(const HBAbstractKey& table, const HBAbstractKey& setKey) {
  HBKey<255> path(table);
  path.Append(KList);
  if (setKey != KNull) path.Append(setKey);
  return path;
}

DBRowSet::RowSetKeyType DBResultSetKeyKind(const HBAbstractKey& setKey, const DBRidList* list) {
  if (setKey != KNull) return DBRowSet::kGivenKey;
  return list ? DBRowSet::kPrivateKey : DBRowSet::kSerialKey;
}

}  // namespace

// ============================================================================
// DBRecordSet

void DBRecordSet::IncludeRow(const HBAbstractKey&) {
  if (IsMasterSet()) mSummariesStale.store(true, std::memory_order_release);
}

void DBRecordSet::IncludeRows(const DBAbstractRidList&) {
  if (IsMasterSet()) mSummariesStale.store(true, std::memory_order_release);
}

void DBRecordSet::PruneRow(const HBAbstractKey& rid) {
  DBAbstractRidList* list = GetRowIdList();
  if (rid == KAll) {
    list->Clear();
  } else if (IsMasterSet()) {
    // The master list itself drops the record; only a record still listed
    // concerns the set.
    if (!list->IsSet(rid)) return;
  } else if (!list->Remove(rid)) {
    return;
  }
  mSummariesStale.store(true, std::memory_order_release);
  if (list->IsClear()) ClearOrder(false);
}

void DBRecordSet::PruneRows(const DBAbstractRidList& rids) {
  MutexHolder<LongWaitMutex> hold(mLock);
  if (!IsMasterSet()) {
    DBAbstractRidList* list = GetRowIdList();
    const int64_t before = list->GetCount();
    list->PruneRids(rids);
    if (list->GetCount() == before) return;
  }
  mSummariesStale.store(true, std::memory_order_release);
}

void DBRecordSet::FlushSummary(const HBAbstractKey& rid) {
  if (mSummariesStale.load(std::memory_order_acquire)) return;
  if (rid != KNull && !IsMasterSet() && !HasRow(rid)) return;
  mSummariesStale.store(true, std::memory_order_release);
}

std::shared_ptr<DBRecordSet> DBRecordSet::Create(DBFileUser& user, const HBAbstractKey& table,
                                                Error* error) {
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (proxy == nullptr) return nullptr;
  return Create(user, table, *proxy, error);
}

std::shared_ptr<DBRecordSet> DBRecordSet::Create(DBFileUser& user, const HBAbstractKey& table,
                                                DBTableProxy& proxy, Error* error) {
  HBKey<64> path(table);
  path.Append(KList);
  path.Append(KAll);
  std::shared_ptr<DBRecordSet> set = std::dynamic_pointer_cast<DBRecordSet>(proxy.FindRowSet(path));
  if (!set) {
    set = std::make_shared<DBRecordSet>(user, table, proxy, path, kGivenKey, false);
    if (set->mStatus.code == 0) set->mStatus = proxy.GetStatus();
    proxy.AddRowSet(set);
  }
  if (error) *error = proxy.GetStatus();
  return set;
}

std::shared_ptr<DBRecordSet> DBRecordSet::GetRecordSetPtr() {
  return std::dynamic_pointer_cast<DBRecordSet>(weak_from_this().lock());
}

// ============================================================================
// DBResultSet

DBResultSet::DBResultSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
                         const HBAbstractKey& setKey, DBRidList* list, bool includeAll)
    : DBRecordSet(user, table, proxy, DBResultSetKeyPath(table, setKey),
                  DBResultSetKeyKind(setKey, list), false) {
  // The last component of the key path names the set.
  const uint32_t prefix = DBResultSetKeyPath(table, KNull).GetLength();
  const HBAbstractKey& full = GetRowSetKey();
  uint8_t bytes[256] = {};
  bytes[0] = uint8_t(full.GetLength() - prefix);
  for (uint32_t i = 0; i < bytes[0]; ++i) bytes[1 + i] = full.GetBytes()[1 + prefix + i];
  mSetKey = HBAbstractKey::FromBytes(bytes);
  if (list) {
    mCurrentList = list;
    mOwnList = list;
    return;
  }
  mOwnList = new DBRidList(true);
  mOwnsList = true;
  if (mStatus.code == 0) mOwnList->Initialize(mPosition, KItems, true);
  mCurrentList = mOwnList;
  if (includeAll && (setKey == KNull || (mStatus.code == 0 && mPosition.Get(KAll) != HBPosition::kNoEntry)))
    IncludeAll(true);
  if (mStatus.code == 0) ReloadMetaTree(nullptr, false);
  if (mStatus.code == 0 && includeAll && setKey != KNull && !IsCurrent()) FilterRows();
}

std::shared_ptr<DBResultSet> DBResultSet::Create(DBFileUser& user, const HBAbstractKey& table,
                                                 const HBAbstractKey& setKey, DBRidList* list,
                                                 bool includeAll, Error* error) {
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (proxy == nullptr) return nullptr;
  std::shared_ptr<DBResultSet> set;
  bool noWait = false;
  if (setKey != KNull) {
    set = std::dynamic_pointer_cast<DBResultSet>(
        proxy->FindRowSet(&user, DBResultSetKeyPath(table, setKey), &noWait));
  }
  if (!set) {
    set = std::make_shared<DBResultSet>(user, table, *proxy, setKey, list, includeAll);
    set->mSelf = set;
    if (set->mStatus.code == 0) set->mStatus = proxy->GetStatus();
    // A named set ends the build claim its lookup opened.
    if (!noWait) proxy->AddRowSet(set, setKey != KNull);
  }
  if (error) *error = proxy->GetStatus();
  return set;
}

Error DBResultSet::Find(const DBFind& find) {
  ExcludeAll();
  const Error err = find.Find(*mOwnList, nullptr);
  mSummariesStale.store(true, std::memory_order_release);
  ClearOrder(true);
  return err;
}

Error DBResultSet::Find(const DBQuickFind& quickFind) {
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  task.Begin();
  ExcludeAll();
  const auto& entries = quickFind.GetEntries();
  DBTempRidList word(*mFileUser);
  Error err;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DBFind& find = *entries[i].mFind;
    if (i == 0) {
      err = find.Find(*mOwnList, &task);
    } else {
      if (task.GetError().code != 0 || !task.Continue(int64_t(i + 1)) || err.code != 0) break;
      task.Reset(0, int64_t(entries.size() + 1), int64_t(i + 1), &entries[i].mWord);
      err = find.Find(word, &task);
      if (err.code == 0) mOwnList->AndRids(word);
    }
    if (err.code == 401 || (err.code == 0 && i > 0 && mOwnList->IsClear())) {
      mOwnList->Clear();
      err = Error(401);
      break;
    }
    if (err.code != 0) break;
  }
  mSummariesStale.store(true, std::memory_order_release);
  ClearOrder(true);
  task.End();
  if (task.GetError().code == 1) return err.code != 0 && err.code != 401 ? err : Error(1);
  if (err.code == 0 && mOwnList->IsClear()) return Error(401);
  if (err.code == 401 && !mOwnList->IsClear()) return Error();
  return err;
}

Error DBResultSet::Constrain(const DBFind& find) {
  if (IsMasterSet()) IncludeAll(false);
  const Error err = find.Constrain(*mOwnList, *mOwnList);
  mSummariesStale.store(true, std::memory_order_release);
  (void)Sort(mSortSpec, mRowOrder != kUnsorted, true, false);
  return err;
}

Error DBResultSet::Extend(const DBFind& find) {
  if (IsMasterSet()) {
    IncludeAll(false);
    return Error();
  }
  const Error err = find.Extend(*mOwnList, *mOwnList);
  mSummariesStale.store(true, std::memory_order_release);
  (void)Sort(mSortSpec, mRowOrder != kUnsorted, true, false);
  return err;
}

DBResultSet::~DBResultSet() {
  if (mTableProxy->GetTableKey() != KUnknown && mStatus.code == 0) {
    if (mPersistent) {
      FlushToDiskWithPosition(mCurrentList->GetRidListPosition());
    } else if (HBFile* temp = mFileUser->GetTempFile()) {
      if (mOwnsList) mOwnList->Disassociate();
      HBPosition root(temp);
      root.Delete(GetRowSetKey());
    }
  }
  if (mOwnsList) delete mOwnList;
}

bool DBResultSet::IsMasterSet() const {
  return mCurrentList == mTableProxy->GetMasterRecList();
}

void DBResultSet::WriteStamp() const {
  if (!mPosition.IsValid(true)) return;
  HBKey<32> key(KModified);
  key.Append(mTableProxy->GetTableKey());
  const uint32_t count = mTableProxy->GetDataModCount();
  const uint8_t bytes[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
                            uint8_t(count)};
  mPosition.Put(key, bytes, 4);
}

void DBResultSet::FlushToDisk() const {
  DBRowSet::FlushToDisk();
  WriteStamp();
}

void DBResultSet::FlushToDiskWithPosition(HBPosition& position) const {
  mCurrentList->Flush(position, false);
  WriteStamp();
}

bool DBResultSet::IsCurrent() const {
  HBKey<32> key(KModified);
  key.Append(mTableProxy->GetTableKey());
  uint8_t bytes[4] = {};
  uint32_t size = 0;
  if (mPosition.Get(key, bytes, size, 4) != HBPosition::kDataEntry) return true;
  const uint32_t stamp = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 |
                         uint32_t(bytes[2]) << 8 | bytes[3];
  return size == 4 && stamp == mTableProxy->GetDataModCount();
}

void DBResultSet::IncludeAll(bool live) {
  DBAbstractRidList* master = mTableProxy->GetMasterRecList();
  if (live) {
    if (mCurrentList == master) return;
    mCurrentList = master;
    if (master->GetCount() != mOwnList->GetCount()) {
      mSummariesStale.store(true, std::memory_order_release);
      ClearOrder(true);
    }
    mOwnList->Clear();
    if (mPosition.IsValid(true)) mPosition.Put(KAll, nullptr, 0);
    return;
  }
  const bool wasMaster = mCurrentList == master;
  mOwnList->Copy(*master);
  mCurrentList = mOwnList;
  if (mPosition.IsValid(true)) mPosition.Delete(KAll);
  if (!wasMaster) ClearOrder(true);
}

void DBResultSet::ExcludeAll() {
  mOwnList->Clear();
  mCurrentList = mOwnList;
  if (mPosition.IsValid(true)) mPosition.Delete(KAll);
  mSummariesStale.store(true, std::memory_order_release);
  ClearOrder(true);
}

void DBResultSet::Include(const DBRecordCursor& cursor, int64_t count) {
  if (IsMasterSet()) return;
  DBRecordCursor walker(cursor);
  for (int64_t i = 0; i < count; ++i) {
    AddRow(walker.GetRow());
    if (i + 1 < count && !walker.GetNext()) break;
  }
  ResetCursorOffsets(false);
}

void DBResultSet::Exclude(const DBRecordCursor& cursor, int64_t count) {
  if (IsMasterSet()) IncludeAll(false);
  mSummariesStale.store(true, std::memory_order_release);
  DBRecordCursor walker(cursor);
  for (int64_t i = 0; i < count; ++i) {
    RemoveRow(walker.GetRow());
    if (i + 1 < count && !walker.GetNext()) break;
  }
  ResetCursorOffsets(false);
}

void DBResultSet::FilterRows() {
  if (mStatus.code != 0) {
    IncludeAll(true);
    return;
  }
  if (!IsMasterSet()) mCurrentList->AndRids(*mTableProxy->GetMasterRecList());
  mSummariesStale.store(true, std::memory_order_release);
}

void DBResultSet::Union(const std::shared_ptr<DBRecordSet>& other) {
  if (!other || !IsSameBaseTable(other.get())) return;
  if (!IsMasterSet()) mSummariesStale.store(true, std::memory_order_release);
  if (!IsMasterSet() && !other->IsMasterSet()) {
    mCurrentList->OrRids(*other->GetRowIdList());
    ClearOrder(true);
  } else {
    IncludeAll(false);
  }
}

void DBResultSet::Difference(const std::shared_ptr<DBRecordSet>& other) {
  if (!other || !IsSameBaseTable(other.get())) return;
  if (IsMasterSet()) IncludeAll(false);
  mCurrentList->DiffRids(*mCurrentList, *other->GetRowIdList());
  mSummariesStale.store(true, std::memory_order_release);
  ClearOrder(true);
}

void DBResultSet::Intersection(const std::shared_ptr<DBRecordSet>& other) {
  if (!other || !IsSameBaseTable(other.get())) return;
  if (IsMasterSet()) IncludeAll(false);
  mCurrentList->AndRids(*other->GetRowIdList());
  mSummariesStale.store(true, std::memory_order_release);
  ClearOrder(true);
}

void DBResultSet::Inverse() {
  if (IsMasterSet()) {
    ExcludeAll();
    return;
  }
  mCurrentList->DiffRids(*mTableProxy->GetMasterRecList(), *mCurrentList);
  mSummariesStale.store(true, std::memory_order_release);
  ClearOrder(true);
}

void DBResultSet::Copy(const std::shared_ptr<DBRecordSet>& other) {
  if (!other || other.get() == this) return;
  other->FlushToDisk();
  HBPosition& at = other->GetPosition();
  if (!at.IsValid(true)) return;
  HBPosition from(at);
  from.GetBegin();
  LoadSet(from, KNull, mFileUser != other->GetFileUser());
}

void DBResultSet::LoadSet(const HBPosition& from, const HBAbstractKey& key, bool dropOrder) {
  mCurrentList = mOwnList;
  DBRowSet::LoadSet(from, key, dropOrder);
  if (mStatus.code != 0) return;
  if (mPosition.Get(KAll) != HBPosition::kNoEntry) {
    mCurrentList = mTableProxy->GetMasterRecList();
  }
  if (!IsCurrent()) FilterRows();
}

void DBResultSet::ResetTableProxy(DBTableProxy& proxy) {
  mCurrentList = proxy.GetMasterRecList();
  mOwnList->Clear();
  if (mPosition.IsValid(true)) mPosition.Put(KAll, nullptr, 0);
  DBRowSet::ResetTableProxy(proxy);
}

}  // namespace Velmar

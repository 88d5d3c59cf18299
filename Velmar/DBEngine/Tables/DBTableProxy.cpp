#include "Velmar/DBEngine/Tables/DBTableProxy.h"

#include <algorithm>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Records/DBRecordNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBValueListIter.h"
#include "Velmar/DBEngine/Tables/DirectedGraph.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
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
  // Changes of other users collect for the proxy; temporary tables have
  // no other users.
  const uint8_t first = DBTableKeyFirstByte(mTableKey);
  if (fileUser && fileUser->IsConnected() && !(first >= 0xE0 && first <= 0xEF) &&
      !(mTableKey == KUnknown)) {
    DBSession* session = fileUser->GetSession();
    mNotifications = std::make_unique<DBRecordNotifications>(
        fileUser, mTableKey, session ? session->GetTableMgr().GetNothingPendingFlag() : nullptr);
  }
  if (fileUser) fileUser->AddTableProxy(this);
}

DBTableProxy::~DBTableProxy() { Shutdown(); }

void DBTableProxy::Shutdown() {
  mNotifications.reset();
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

void DBTableProxy::DeleteAllRows(bool notify) {
  if (mTableKey == KUnknown || mFileUser == nullptr) return;
  const bool temporary = DBIsTempTableKey(mTableKey);
  if (!temporary && !DBTableAlias::IsBaseTable(mTableKey)) return;
  // A temporary table lives in the temporary file, any other in the
  // database file.
  HBFile* file = temporary ? mFileUser->GetTempFile() : mFileUser->GetDBFile();
  if (file == nullptr) return;
  HBPosition root(file);
  HBPosition table;
  if (table.GetAnchor(root, mTableKey)) {
    // Every field index keeps its nodes, emptied; values directly below a
    // field's index node go.
    HBPosition index;
    if (index.GetAnchor(table, KIndex)) {
      std::vector<HBKey<255>> fields;
      index.GetBegin();
      for (HBKey<255> key; index.GetNext(key) != HBPosition::kNoEntry;) fields.push_back(key);
      for (const HBKey<255>& field : fields) {
        HBPosition node;
        if (!node.GetAnchor(index, field)) continue;
        std::vector<std::pair<HBKey<255>, uint32_t>> below;
        node.GetBegin();
        for (HBKey<255> key; node.GetNext(key) != HBPosition::kNoEntry;)
          below.emplace_back(key, node.Get(key));
        for (const auto& [key, kind] : below) {
          node.Delete(key);
          if (kind == HBPosition::kHierarchyEntry) {
            HBPosition empty;
            empty.SetAnchor(node, key);
          }
        }
      }
    }
    table.Delete(KItems);
    table.Delete(KMasterList);
    HBPosition master;
    master.SetAnchor(table, KMasterList);
    table.Delete(KLibrary);
    if (temporary) {
      table.Delete(KGlobal);
      table.Delete(KAccess);
    }
  }
  DeleteGlobalContainerDataRefs(mFileUser->GetDBFile());
  DeleteGlobalContainerDataRefs(mFileUser->GetTempFile());
  if (temporary) {
    MutexHolder<CMutex> hold(mRowSetMutex, Thread::CurrentThread());
    mMasterRecordSet.reset();
  }
  if (notify) {
    // Empties the cached copies and the master list, raises the count and
    // sends 0x401 and 0x701.
    ProcessLocalTruncateTable();
    return;
  }
  // Without the notification the cached master list still follows.
  if (DBRidList* list = GetMasterRecList()) {
    list->Clear();
    list->Flush(false);
  }
  IncrementDataModCount();
}

void DBTableProxy::DeleteGlobalContainerDataRefs(HBFile* file) {
  if (file == nullptr || file->GetKind() == int32_t(HBFile::kHBOnHost)) return;
  HBPosition root(file), global;
  HBKey<32> path;
  path.Concat(mTableKey, KGlobal);
  if (!global.GetAnchor(root, path)) return;
  std::vector<HBKey<255>> refs;
  global.GetBegin();
  for (HBKey<255> key; global.GetNext(key) != HBPosition::kNoEntry;) {
    if (global.Get(key) != HBPosition::kDataEntry) continue;
    DBData value;
    if (value.Load(mFileUser, global, key, kDBDataType_Text, 0, mTableKey).code != 0) continue;
    unistring text;
    (void)value.GetAsText().GetBuffer().Get(text, 0, value.GetAsText().GetLength());
    // A reference to container data: a serial key's text closed by U+E000.
    if (text.size() < 2 || text.back() != char16_t(0xE000)) continue;
    refs.push_back(key);
  }
  for (const auto& k : refs) global.Delete(k);
}

void DBTableProxy::ProcessLocalTruncateTable() {
  DBRidList none1(true), none2(true), none3(true), none4(true);
  InternalProcessNotifications(none1, none2, none3, none4, true, true);
}


std::shared_ptr<DBRowSet> DBTableProxy::GetMasterRecordSet() {
  if (mFileUser == nullptr) return nullptr;
  std::shared_ptr<DBRowSet> set;
  {
    MutexHolder<CMutex> hold(mRowSetMutex, Thread::CurrentThread());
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
    MutexHolder<CMutex> hold(mRowSetMutex, Thread::CurrentThread());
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
    MutexHolder<CMutex> hold(mRowSetMutex, Thread::CurrentThread());
    for (const auto& entry : mRowSets)
      if (auto set = entry.second.lock()) sets.push_back(std::move(set));
  }
  for (const auto& set : sets) set->PruneRow(rid);
}

// ----- the row-set registry -----
//
// Every registry operation runs under mRowSetMutex, a CMutex so that the
// waits of FindRowSet can use mRowSetCondition.  Strong references taken
// while walking the weak list are dropped only after the mutex is released:
// a row set's destructor calls RemoveRowSet, which takes the mutex.

HBKey<255> DBTableProxy::MakeThreadKey(const Thread* thread) {
  HBKey<255> key;
  const uint64_t id = thread ? static_cast<uint64_t>(thread->GetThreadID()) : 0;
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(id >> (56 - 8 * i));
  key.Set(bytes, 8);
  return key;
}

std::shared_ptr<DBRowSet> DBTableProxy::FindRowSet(const DBFileUser* fileUser,
                                                   const HBAbstractKey& key, bool* out) {
  if (out) *out = false;
  Thread* self = Thread::CurrentThread();
  const HBKey<255> selfKey = MakeThreadKey(self);
  std::vector<std::shared_ptr<DBRowSet>> held;  // released after the mutex
  std::shared_ptr<DBRowSet> result;
  bool waited = false;
  bool claimed = false;
  bool firstPass = true;
  mRowSetMutex.Grab(self);
  for (;;) {
    if (self->IsTerminated()) break;
    for (auto it = mRowSets.begin(); it != mRowSets.end();) {
      std::shared_ptr<DBRowSet> live = it->second.lock();
      if (!live) {
        it = mRowSets.erase(it);
        continue;
      }
      ++it;
      if (live->GetFileUser() == fileUser && live->GetRowSetKey() == key) {
        result = std::move(live);
        break;
      }
      // Kept (once) until the mutex is released, so that no destructor
      // runs under it.
      if (std::find(held.begin(), held.end(), live) == held.end()) held.push_back(std::move(live));
    }
    if (result) {
      if (out) *out = result->IsDeferredRecursive(self);
      break;
    }
    auto creator = mCreators.find(HBKey<255>(key));
    if (creator == mCreators.end()) {
      mCreators.emplace(HBKey<255>(key), selfKey);
      claimed = true;
      break;
    }
    if (creator->second == selfKey) {
      if (out) *out = true;
      break;
    }
    if (firstPass) {
      firstPass = false;
      if (WillDeadLock(self, key, false)) {
        if (out) *out = true;
        break;
      }
      mWaiters[self] = HBKey<255>(key);
      waited = true;
    }
    mRowSetCondition.Wait(mRowSetMutex, uint32_t(TaskHandler::kUpdateInterval));
  }
  if (out && self->IsTerminated()) {
    *out = true;
    if (claimed) {
      auto creator = mCreators.find(HBKey<255>(key));
      if (creator != mCreators.end() && creator->second == selfKey) mCreators.erase(creator);
      claimed = false;
    }
  }
  if (waited) mWaiters.erase(self);
  mRowSetMutex.Release();
  held.clear();
  return result;
}

void DBTableProxy::AddRowSet(const std::shared_ptr<DBRowSet>& set, bool finished) {
  Thread* self = Thread::CurrentThread();
  MutexHolder<CMutex> hold(mRowSetMutex, self);
  mRowSets.emplace_back(set.get(), set);
  if (set->IsDeferred()) mDeferredSetups[HBKey<255>(set->GetRowSetKey())] = MakeThreadKey(self);
  if (finished) {
    mCreators.erase(HBKey<255>(set->GetRowSetKey()));
    mRowSetCondition.Broadcast();
  }
}

std::shared_ptr<DBRowSet> DBTableProxy::FindRowSet(const HBAbstractKey& key) {
  MutexHolder<CMutex> hold(mRowSetMutex, Thread::CurrentThread());
  for (const auto& entry : mRowSets) {
    std::shared_ptr<DBRowSet> set = entry.second.lock();
    if (set && set->GetRowSetKey() == key) return set;
  }
  return nullptr;
}

void DBTableProxy::RemoveRowSet(const DBRowSet* set) {
  Thread* self = Thread::CurrentThread();
  const HBKey<255> key(set->GetRowSetKey());
  {
    MutexHolder<CMutex> hold(mRowSetMutex, self);
    std::erase_if(mRowSets, [set](const auto& entry) { return entry.first == set; });
    // Another thread's claim on the key stays; it ends that claim itself.
    if (!mCreators.emplace(key, MakeThreadKey(self)).second) return;
  }
  StopDeferredSetup(*set, true, nullptr, nullptr);
  MutexHolder<CMutex> hold(mRowSetMutex, self);
  mCreators.erase(key);
  // A set destroyed during its setup never leaves the deferred list itself.
  mDeferredSetups.erase(key);
  mRowSetCondition.Broadcast();
}

void DBTableProxy::RemoveRowSetFromDeferredList(const DBRowSet* set) {
  Thread* self = Thread::CurrentThread();
  MutexHolder<CMutex> hold(mRowSetMutex, self);
  mStoppers.erase(self);
  mDeferredSetups.erase(HBKey<255>(set->GetRowSetKey()));
}

void DBTableProxy::StopDeferredSetup(const DBRowSet& set, bool terminate, Task* task,
                                     TaskHandler* handler) {
  Thread* self = Thread::CurrentThread();
  if (set.IsDeferredRecursive(self)) return;
  const std::shared_ptr<TaskHandler> setup = set.GetDeferredTaskHandler();
  if (setup && terminate) setup->SetTerminated(true);
  if (!set.IsDeferred()) return;
  // A set that is being destroyed cannot be waited for: its setup thread
  // holds it weakly and, finding it gone, never clears the deferred mark.
  // The thread does not touch the set again, so telling it to stop is
  // enough.
  if (set.weak_from_this().expired()) {
    if (setup) setup->SetTerminated(true);
    return;
  }
  const HBKey<255> key(set.GetRowSetKey());
  bool wait = true;
  {
    MutexHolder<CMutex> hold(mRowSetMutex, self);
    if (WillDeadLock(self, key, true)) {
      if (setup) setup->SetTerminated(true);
      wait = false;
    } else {
      mStoppers[self] = key;
    }
  }
  while (wait) {
    const_cast<DBRowSet&>(set).WaitForDeferredThread(uint32_t(TaskHandler::kUpdateInterval));
    if (!set.IsDeferred()) break;
    bool cycle;
    {
      MutexHolder<CMutex> hold(mRowSetMutex, self);
      cycle = WillDeadLock(self, KOne, true);
    }
    if (cycle) {
      if (setup) setup->SetTerminated(true);
      break;
    }
    if (task && !task->Continue(task->GetCurrentValue()) && handler) handler->SetTerminated(true);
  }
  MutexHolder<CMutex> hold(mRowSetMutex, self);
  mStoppers.erase(self);
}

bool DBTableProxy::WillDeadLock(Thread* thread, const HBAbstractKey& key,
                                bool includeDeferred) const {
  DirectedGraph graph;
  graph.AddEdge(MakeThreadKey(thread), key);
  for (const auto& [waiter, awaited] : mWaiters) graph.AddEdge(MakeThreadKey(waiter), awaited);
  for (const auto& [setKey, creator] : mCreators) graph.AddEdge(setKey, creator);
  if (includeDeferred) {
    for (const auto& [stopper, setKey] : mStoppers) graph.AddEdge(MakeThreadKey(stopper), setKey);
    for (const auto& [setKey, runner] : mDeferredSetups) graph.AddEdge(setKey, runner);
  }
  return graph.IsCyclic();
}

size_t DBTableProxy::CountRowSetClaims() const {
  MutexHolder<CMutex> hold(mRowSetMutex);
  return mCreators.size();
}

size_t DBTableProxy::CountRowSetWaiters() const {
  MutexHolder<CMutex> hold(mRowSetMutex);
  return mWaiters.size();
}

void DBTableProxy::StopDeferredSetup(DBRowSet* set, bool terminate, Task* task,
                                     TaskHandler* handler) {
  if (set == nullptr || set->IsDeferredRecursive(Thread::CurrentThread())) return;
  std::shared_ptr<TaskHandler> deferred = set->GetDeferredTaskHandler();
  if (terminate && deferred) deferred->SetTerminated(true);
  while (set->IsDeferred()) {
    const bool cancelled =
        (task && task->IsAborted()) || (handler && (handler->IsAborted() || handler->IsTerminated()));
    if (cancelled || set->WaitForDeferredThread(uint32_t(TaskHandler::kUpdateInterval)) == 2) {
      if (deferred) deferred->SetTerminated(true);
      return;
    }
  }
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

namespace Velmar {

// ---- change notifications ----

namespace {

// [file id][table][KItems][rid]: the key a transaction of the session holds
// the record under.
bool DBTableProxyRowIsHeld(const DBFileUser* fileUser, const HBAbstractKey& table,
                           const HBAbstractKey* rid) {
  if (fileUser == nullptr) return false;
  HBKey<64> path;
  path.Concat(HBInt32Key(fileUser->GetFileID()), table, KItems);
  if (rid) path.Append(*rid);
  return DBTransaction::IsHeld(fileUser->GetSession(), path);
}

}  // namespace

void DBTableProxy::NotifyDataChange(uint32_t flags, const HBAbstractKey* rid,
                                    const DBFieldSpec* field) {
  if (mFileUser) mFileUser->OnDataChange(flags, this, rid, field);
}

void DBTableProxy::NotifyDataChange(uint32_t flags, DBRidList& rids, const DBFieldSpec* field) {
  if (mFileUser) mFileUser->OnDataChange(flags, this, rids, field);
}

void DBTableProxy::ProcessNotifications() {
  DBSession* session = mFileUser ? mFileUser->GetSession() : nullptr;
  if (session == nullptr) {
    ProcessPendingNotifications();
    return;
  }
  ReentrantMutex& mutex = session->GetTableMgr().GetNotificationMutex();
  mutex.Grab();
  ProcessPendingNotifications();
  mutex.Release();
}

bool DBTableProxy::TryProcessNotifications() {
  DBSession* session = mFileUser ? mFileUser->GetSession() : nullptr;
  if (session == nullptr) {
    ProcessPendingNotifications();
    return true;
  }
  ReentrantMutex& mutex = session->GetTableMgr().GetNotificationMutex();
  if (!mutex.TryGrab()) return false;
  ProcessPendingNotifications();
  mutex.Release();
  return true;
}

void DBTableProxy::ProcessPendingNotifications() {
  if (!mNotifications || !mNotifications->HasNotifications()) return;
  // New changes land in the other buffer while these are processed.
  mNotifications->SwapLists();
  DBNotifyLists& taken = mNotifications->GetOtherLists();
  InternalProcessNotifications(taken.GetList(0), taken.GetList(1), taken.GetList(2),
                               taken.GetList(3), taken.IsWholeTableChanged(),
                               taken.IsTableReset());
}

void DBTableProxy::InternalProcessNotifications(DBRidList& added, DBRidList& modified,
                                                DBRidList& deleted, DBRidList& attention,
                                                bool all, bool truncate) {
  HBFile* temp = mFileUser ? mFileUser->GetTempFile() : nullptr;
  if (!modified.IsClear() || !deleted.IsClear() || all || truncate) {
    if (truncate) {
      if (temp) {
        HBPosition root(temp);
        for (const HBAbstractKey* sub : {&KIndex, &KItems, &KLibrary, &KAccess}) {
          HBKey<32> path;
          path.Concat(mTableKey, *sub);
          root.Delete(path);
        }
      }
      if (DBRidList* list = GetMasterRecList()) list->Clear();
      NotifyDataChange(kDBAttnDelete | kDBAttnRecord, nullptr, nullptr);
    } else if (all) {
      FlushRecords();
    } else {
      PurgeRecords(modified);
    }
    if (!truncate) PurgeRecords(deleted);
    IncrementDataModCount();
  }
  if (!added.IsClear()) {
    IncrementDataModCount();
    DBRidListIter it(&added);
    it.Invalidate();
    HBSerialKey<9> rid;
    while (it.NextRid(rid)) ExtendRecordSets(rid, nullptr);
    NotifyDataChange(kDBAttnAdd | kDBAttnRecord, added, nullptr);
  }
  if (all)
    NotifyDataChange(kDBAttnAdd | kDBAttnModify | kDBAttnDelete | kDBAttnRecord, nullptr, nullptr);
  else if (!modified.IsClear())
    NotifyDataChange(kDBAttnModify | kDBAttnRecord, modified, nullptr);
  if (!deleted.IsClear()) {
    DBRidListIter it(&deleted);
    it.Invalidate();
    HBSerialKey<9> rid;
    while (it.NextRid(rid)) PruneRecordSets(rid);
    NotifyDataChange(kDBAttnDelete | kDBAttnRecord, deleted, nullptr);
  }
  if (!attention.IsClear()) NotifyDataChange(kDBAttnRecord, attention, nullptr);
}

void DBTableProxy::FlushRecords() {
  HBFile* temp = mFileUser ? mFileUser->GetTempFile() : nullptr;
  if (temp == nullptr) return;
  HBPosition root(temp);
  HBKey<32> items;
  items.Concat(mTableKey, KItems);
  if (!DBTableProxyRowIsHeld(mFileUser, mTableKey, nullptr)) {
    root.Delete(items);
    return;
  }
  // Rows a transaction holds keep their working copies.
  HBPosition rows;
  if (!rows.GetAnchor(root, items)) return;
  std::vector<HBSerialKey<9>> drop;
  rows.GetBegin();
  HBKey<255> key;
  while (rows.GetNext(key) != HBPosition::kNoEntry) {
    const HBSerialKey<9> rid(key);
    if (!DBTableProxyRowIsHeld(mFileUser, mTableKey, &rid)) drop.push_back(rid);
  }
  for (const auto& rid : drop) rows.Delete(rid);
}

void DBTableProxy::PurgeRecords(DBRidList& rids) {
  HBFile* temp = mFileUser ? mFileUser->GetTempFile() : nullptr;
  if (temp == nullptr || rids.IsClear()) return;
  HBPosition root(temp), rows;
  HBKey<32> items;
  items.Concat(mTableKey, KItems);
  if (!rows.GetAnchor(root, items)) return;
  DBRidListIter it(&rids);
  it.Invalidate();
  HBSerialKey<9> rid;
  while (it.NextRid(rid)) {
    if (!DBTableProxyRowIsHeld(mFileUser, mTableKey, &rid)) rows.Delete(rid);
    // Jump to the next cached row: listed ids without one are skipped.
    HBKey<255> next(rid);
    if (rows.GetNext(next) == HBPosition::kNoEntry) break;
    it.GotoRid(next);
    HBSerialKey<9> back;
    (void)it.PrevRid(back);
  }
}

DBDataSourcePtr DBTableProxy::GetForeignDataSource() {
  MutexHolder hold(mSourceMutex);
  if (!mSourceLooked && mFileUser) {
    mSourceLooked = true;
    HBKey<32> ref;
    DBTable(mFileUser, mTableKey).GetFileRefKey(ref);
    if (!(ref == KLocalToFile) && ref.IsValidSerialKey() && ref.GetSize() <= 5) {
      mForeignDataSource = mFileUser->GetForeignDataSource(HBSerialKey<5>(ref), true);
    }
  }
  return mForeignDataSource;
}

void DBTableProxy::ResetForeignDataSource(Task& /*task*/, const DBDataSourcePtr& source,
                                          bool reload) {
  DBDataSourcePtr previous;
  {
    MutexHolder hold(mSourceMutex);
    if (!mForeignDataSource) return;
    if (mForeignDataSource != source) {
      previous = std::move(mForeignDataSource);  // released outside the mutex
      mForeignDataSource = source;
    }
  }
  ClearCachedAccess();
  DBValueListIter::MarkForeignListsDirty(mFileUser, mTableKey);
  if (reload) IncrementDataModCount();
}

}  // namespace Velmar

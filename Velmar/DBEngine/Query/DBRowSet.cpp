#include "Velmar/DBEngine/Query/DBRowSet.h"

#include <pthread.h>

#include <algorithm>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Find/DBSortTree.h"
#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Query/DBSummary.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

Mutex sSerialProtection;
std::atomic<uint32_t> DBRowSet::sLastPrivateKey{0};

namespace {

// The next serial below `key` of the temporary file: the last one handed
// out (KSerNum), raised past every serial that already exists as a key.
HBSerialKey<9> DBRowSetNextSerial(HBFile* temp, const HBAbstractKey& key) {
  MutexHolder<Mutex> hold(sSerialProtection);
  HBPosition root(temp);
  HBPosition at;
  at.SetAnchor(root, key);
  HBSerialKey<9> last;
  HBKey<16> stored;
  uint64_t value = 0;
  if (at.Get(KSerNum, stored, 7) == HBPosition::kDataEntry && stored.GetLength() <= 6)
    value = HBSerialKey<9>(stored).GetSerialKeyValue();
  do {
    ++value;
    last.SetSerialKeyValue(value);
  } while (at.Get(last) != HBPosition::kNoEntry);
  at.Put(KSerNum, last);
  return last;
}

}  // namespace

DBRowSet::DBRowSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
                   const HBAbstractKey& key, RowSetKeyType kind, bool force)
    : mFileUser(&user), mTableKey(table), mTableProxy(&proxy), mLock(PTHREAD_MUTEX_RECURSIVE) {
  if (DBFileUser* proxyUser = proxy.GetFileUser()) mProxyFileUser = proxyUser->GetSharedPtr();
  mRowSetKey = key;
  HBFile* temp = user.GetTempFile();
  if (kind == kSerialKey && temp) {
    mRowSetKey.Append(DBRowSetNextSerial(temp, key));
  } else if (kind == kPrivateKey) {
    const uint32_t n = sLastPrivateKey.fetch_add(1) + 1;
    const uint8_t bytes[4] = {0xFF, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    mRowSetKey.Append(bytes, 4);
  }
  if ((force || proxy.GetTableKey() != KUnknown) && temp) {
    HBPosition root(temp);
    mPosition.SetAnchor(root, mRowSetKey);
    return;
  }
  DBFileUser* proxyUser = proxy.GetFileUser();
  DBTableCatalog* tables = const_cast<DBFileUser&>(user).GetTableCatalog();
  if (proxyUser && !proxyUser->IsConnected() && tables && tables->TableExists(table))
    mStatus = Error(100);
  else
    mStatus = Error(106);
}

DBRowSet::~DBRowSet() {
  StopDeferredSetupIfNeeded(false);
  if (mProxyFileUser) mTableProxy->RemoveRowSet(this);
  delete mOrderTree;
}

bool DBRowSet::HasRow(const HBAbstractKey& rid) const { return GetRowIdList()->IsSet(rid); }

int64_t DBRowSet::GetRowCount() const { return GetRowIdList()->GetCount(); }

DBAbstractRidList* DBRowSet::GetRowIdList() { return mTableProxy->GetMasterRecList(); }

const DBAbstractRidList* DBRowSet::GetRowIdList() const {
  return mTableProxy->GetMasterRecList();
}

void DBRowSet::FlushToDisk() const {
  if (mSummariesStale.load(std::memory_order_acquire)) DBSummary::FlushAll(*this);
  if (auto* tree = dynamic_cast<DBSortTree*>(mOrderTree)) tree->FlushReorderState();
  GetRowIdList()->Flush(false);
}

void DBRowSet::AddRow(const DBRow& row) {
  MutexHolder<LongWaitMutex> hold(mLock);
  GetRowIdList()->Add(row.GetRid());
  if (mOrderTree) {
    DBRow added(row);
    mOrderTree->AddAtEnd(added);
  }
}

void DBRowSet::AddRow(const DBRow& row, const DBRow& after) {
  MutexHolder<LongWaitMutex> hold(mLock);
  GetRowIdList()->Add(row.GetRid());
  if (mOrderTree == nullptr) return;
  DBRow added(row);
  if (after.GetRid() == KEnd) {
    DBRow last(after);
    if (mOrderTree->GetRowKeyRelative(-1, last))
      mOrderTree->AddAt(added, last);
    else
      mOrderTree->AddAtEnd(added);
  } else {
    mOrderTree->AddAt(added, after);
    ResetCursorOffsets(after.GetOffset());
  }
}

bool DBRowSet::RemoveRow(const DBRow& row) {
  MutexHolder<LongWaitMutex> hold(mLock);
  const bool was = GetRowIdList()->Remove(row.GetRid());
  if (was && mOrderTree) {
    DBRow gone(row);
    mOrderTree->InternalDelete(gone);
  }
  ResetCursorOffsets(row.GetOffset());
  return was;
}

template <typename F>
void DBRowSet::ForEachLiveCursor(F&& f) {
  mCursors.ForEach([&f](DBCursor* cursor) {
    if (cursor->mDestructionStarted.load() == 0) f(cursor);
  });
}

void DBRowSet::ForEachCursorDo(void (DBCursor::*member)() const) {
  ForEachLiveCursor(DBConstCursorFunctor(member));
}

void DBRowSet::ResetCursorOffsets(bool all) {
  if (all)
    ForEachLiveCursor([](DBCursor* cursor) { cursor->ResetRow(); });
  else
    ForEachLiveCursor(DBCursorResetOffset(0));
}

void DBRowSet::ResetCursorOffsets(const int64_t& offset) {
  ForEachLiveCursor(DBCursorResetOffset(offset));
}

bool DBRowSet::HasAnyRowData() {
  std::unique_ptr<DBCursor> cursor(MakeCursor());
  if (!cursor) return false;
  for (bool ok = cursor->Reset(); ok; ok = cursor->GetNext())
    if (!cursor->IsEmpty()) return true;
  return false;
}

void DBRowSet::ResortRow(const DBRow& row) {
  MutexHolder<LongWaitMutex> hold(mLock);
  if (mOrderTree == nullptr) return;
  DBRow moved(row);
  mOrderTree->InternalDelete(moved);
  ResetCursorOffsets(true);
  moved.SetOffset(0);
  moved.GetPath() = DBMetaTree::Path();
  mOrderTree->Add(moved);
}

void DBConstCursorFunctor::operator()(DBCursor* cursor) const { (cursor->*mMember)(); }

void DBCursorFunctor::operator()(DBCursor* cursor) const { (cursor->*mMember)(); }

void DBCursorResetOffset::operator()(DBCursor* cursor) const { cursor->ResetOffset(mOffset); }

void DBRowSet::LoadSet(const HBPosition& from, const HBAbstractKey& key, bool dropOrder) {
  if (mStatus.code != 0) return;
  MutexHolder<LongWaitMutex> hold(mLock);
  delete mOrderTree;
  mOrderTree = nullptr;
  DBAbstractRidList* list = GetRowIdList();
  list->Disassociate();
  HBFile* temp = mFileUser->GetTempFile();
  HBPosition root(temp);
  HBPosition source(from);
  root.CopyFrom(source, key, mRowSetKey, true);
  HBPosition again(temp);
  mPosition.SetAnchor(again, mRowSetKey);
  list->Initialize(mPosition, KItems, true);
  if (dropOrder) {
    mPosition.Delete(KSortOrder);
    mPosition.Delete(KSorted);
    SetRowOrder(kUnsorted);
  }
  ReloadMetaTree(nullptr, true);
}

void DBRowSet::SaveSet(HBPosition& to, const HBAbstractKey& key) const {
  if (mStatus.code != 0) {
    to.Delete(key);
    return;
  }
  FlushToDisk();
  to.CopyFrom(mPosition, KNull, key, true);
}

void DBRowSet::ResetTableProxy(DBTableProxy& proxy) {
  mTableProxy = &proxy;
  mProxyFileUser.reset();
  if (DBFileUser* proxyUser = proxy.GetFileUser()) mProxyFileUser = proxyUser->GetSharedPtr();
  mStatus = proxy.GetStatus();
  mSummariesStale = true;
  ClearOrder(true);
  ForEachLiveCursor(DBCursorFunctor(&DBCursor::Reset));
}

void DBRowSet::SetRowOrder(RowOrder order) {
  mRowOrder = order;
  if (mPosition.IsValid(true)) mPosition.Put(KStatus, &order, 1);
}

void DBRowSet::ClearOrder(bool resetCursors) {
  // A setup thread still filling the set must not race the order going.
  mTableProxy->StopDeferredSetup(this, true, nullptr, nullptr);
  MutexHolder<LongWaitMutex> hold(mLock);
  mRowOrder = kUnsorted;
  if (mOrderTree) {
    delete mOrderTree;
    mOrderTree = nullptr;
    SetRowOrder(kUnsorted);
    mPosition.Delete(KSorted);
    ResetCursorOffsets(true);
    DBSummary::FlushSubSummaries(*this);
  } else if (resetCursors) {
    ResetCursorOffsets(true);
  }
}

bool DBRowSet::IsMostDataDownloaded() const {
  const DBAbstractRidList* list = GetRowIdList();
  DBFileUser* proxyUser = mTableProxy->GetFileUser();
  HBFile* temp = proxyUser ? proxyUser->GetTempFile() : nullptr;
  HBPosition table;
  HBPosition cache;
  bool haveCache = false;
  if (temp) {
    HBPosition root(temp);
    haveCache =
        table.GetAnchor(root, mTableProxy->GetTableKey()) && cache.GetAnchor(table, KItems);
  }
  const int64_t count = list->GetCount();
  const int64_t skip = count >= 2000 ? std::max<int64_t>(count / 1000 - 1, 1) : 0;
  DBRidListIter iter(list);
  HBSerialKey<9> rid;
  int misses = 0;
  while (iter.NextRid(rid)) {
    if (!haveCache || cache.Get(rid) != HBPosition::kHierarchyEntry) {
      if (++misses == 11) return false;
    }
    for (int64_t i = 0; i < skip && iter.NextRid(rid); ++i) {
    }
  }
  return true;
}

void DBRowSet::GetDefaultRowKey(HBAbstractKey& rid) const {
  HBKey<16> stored;
  if (mPosition.Get(KRowKey, stored, 11) == HBPosition::kDataEntry && stored.GetLength() <= 10)
    rid = stored;
  else
    rid = KUnknown;
}

void DBRowSet::SetDefaultRowKey(const HBAbstractKey& rid) { mPosition.Put(KRowKey, rid); }

bool DBRowSet::IsSameBaseTable(const DBRowSet* other) const {
  return other && mTableProxy->GetFileUser() == other->mTableProxy->GetFileUser() &&
         mTableProxy->GetTableKey() == other->mTableProxy->GetTableKey();
}

// Positions come from the record-id list (id order) without a tree, when
// asked by id, and while a background setup still fills the set.
bool DBRowSet::OffsetRowKey(const int64_t& delta, DBRow& row, bool byId) const {
  if (mOrderTree == nullptr || byId || mDeferred.load())
    return GetRowIdList()->GetRidRelative(delta, row);
  return mOrderTree->GetRowKeyRelative(delta, row);
}

bool DBRowSet::CalcRowKey(const int64_t& n, DBRow& row, bool byId) const {
  if (mOrderTree == nullptr || byId || mDeferred.load())
    return GetRowIdList()->GetRidAbsolute(n, row);
  return mOrderTree->GetRowKeyAbsolute(n, row);
}

bool DBRowSet::CalcRowOffset(const DBRow& row, bool byId) const {
  row.SetOffset(0);
  if (!row.IsKnownKey()) return false;
  if (mOrderTree == nullptr || byId || mDeferred.load()) return GetRowIdList()->GetRowOffset(row);
  DBRow probe(row);
  if (!mOrderTree->GetRowOffset(probe)) return false;
  row.SetOffset(probe.GetOffset());
  return true;
}

void DBRowSet::SetupMetaTree() {
  MutexHolder<LongWaitMutex> hold(mLock);
  if (mOrderTree == nullptr) mOrderTree = new DBSortTree(mPosition, KSorted, *this);
}

void DBRowSet::ReloadMetaTree(const DBSortSpec* spec, bool resetCursors) {
  ClearOrder(resetCursors);
  MutexHolder<LongWaitMutex> hold(mLock);
  if (spec) {
    mSortSpec = *spec;
    mRowOrder = kSorted;
    SetupMetaTree();
    return;
  }
  DBSortSpec stored;
  uint8_t order = 0;
  uint32_t size = 0;
  const bool haveSpec = stored.Read(mPosition, KSortOrder);
  const bool haveOrder =
      mPosition.Get(KStatus, &order, size, 1) == HBPosition::kDataEntry && size == 1;
  if (haveSpec) mSortSpec = stored;
  if (haveSpec && haveOrder && order != kUnsorted) {
    mRowOrder = order;
    SetupMetaTree();
    // A stored order whose tree is missing would hide every record: the
    // tree is built again.
    if (mOrderTree->IsEmpty() && !GetRowIdList()->IsClear()) {
      const RowOrder kept = mRowOrder;
      if (Resort(true).code == 0 && kept == kPartlySorted) SetRowOrder(kept);
    }
  }
}

namespace {

// Whether the host should sort the set: a hosted main file whose host
// speaks version 20 or later, a table of the file itself, a specification
// with entries, and debug bit 92 off.
bool DBRowSetWantsHostSort(const DBFileUser& user, const DBSortSpec& spec) {
  DBFile* file = user.GetDBFile();
  if (file == nullptr || file->GetHBType() != HBFile::kHBOnHost) return false;
  RCConnection* connection = file->mConnection.load();
  if (connection == nullptr || file->GetRemoteHostVersion() < 20) return false;
  if (spec.GetCount() == 0) return false;
  return !gDebugger.IsPrintable(92);
}

}  // namespace

Error DBRowSet::Sort(const DBSortSpec& spec, bool sort, bool allowHost, bool newSpec) {
  // Foreign data sources do not exist in this engine, so every table is
  // one of the file itself.
  const bool hostSort = sort && allowHost && DBRowSetWantsHostSort(*mFileUser, spec);
  if (!newSpec && (!hostSort || IsMostDataDownloaded())) return Resort(false);
  {
    MutexHolder<LongWaitMutex> hold(mLock);
    mSortSpec = spec;
    if (mPosition.IsValid(true)) mSortSpec.Write(mPosition, KSortOrder);
  }
  if (spec.GetCount() == 0 || !sort) {
    ClearOrder(true);
    return Error();
  }
  if (hostSort) {
    ClearOrder(false);
    DBQueryProgramRunner runner(*mFileUser);
    const Error result = runner.RemoteSort(*this, spec, mPosition, KSorted, newSpec);
    if (result.code == 1) {
      ClearOrder(false);
      return result;
    }
    if (result.code == 0) {
      ReloadMetaTree(&spec, true);
      SetRowOrder(mRowOrder);
      return result;
    }
    // Any other answer of the host: sort here.
  }
  MutexHolder<LongWaitMutex> hold(mLock);
  SetupMetaTree();
  return Resort(true);
}

Error DBRowSet::Resort(bool full) {
  MutexHolder<LongWaitMutex> hold(mLock);
  if (mOrderTree == nullptr) return Error();
  SetRowOrder(kSorted);
  Error result;
  if (full) {
    DBSummary::FlushSubSummaries(*this);
    mOrderTree->Clear();
    result = mOrderTree->AddAll(130, nullptr);
  } else {
    result = mOrderTree->Reconcile(true, nullptr);
  }
  if (result.code != 0) ClearOrder(true);
  ResetCursorOffsets(true);
  return result;
}

void DBRowSet::FilterRows() {
  MutexHolder<LongWaitMutex> hold(mLock);
  if (auto* tree = dynamic_cast<DBSortTree*>(mOrderTree)) {
    if ((mSortSpec.GetFlags() & DBSortSpec::kDontMaintainOrder) == 0)
      tree->SetFlags(tree->GetFlags() | DBSortTree::kResortAll);
    else if (mRowOrder == kSorted)
      SetRowOrder(kPartlySorted);
  }
  if (mOrderTree) (void)mOrderTree->Reconcile(false, nullptr);
  mSummariesStale.store(true);
  ResetCursorOffsets(false);
}

bool DBRowSet::AdjustOrder(const unsigned& change, const HBAbstractKey& table,
                           const HBAbstractKey* rid, const DBAbstractRidList* rids,
                           const DBFieldSpec* field) {
  MutexHolder<LongWaitMutex> hold(mLock);
  if (mRowOrder != kSorted || (change & 0x300) == 0) return false;
  if (field) {
    if (!mSortSpec.HasField(DBFieldSpec(table, field->GetFieldKey(), 1))) return false;
  } else if (table != mTableKey && !mSortSpec.HasTable(table)) {
    return false;
  }
  auto* tree = dynamic_cast<DBSortTree*>(mOrderTree);
  if (tree == nullptr) return true;
  if ((mSortSpec.GetFlags() & DBSortSpec::kDontMaintainOrder) == 0)
    return tree->AdjustOrder(table, rid, rids, field);
  if (rid && table == mTableKey && !GetRowIdList()->IsSet(*rid)) return false;
  SetRowOrder(kPartlySorted);
  return true;
}

bool DBRowSet::UpdateOrder() {
  MutexHolder<LongWaitMutex> hold(mLock);
  auto* tree = dynamic_cast<DBSortTree*>(mOrderTree);
  if (mRowOrder != kSorted || tree == nullptr) return false;
  if (tree->GetFlags() & DBSortTree::kResortAll) {
    (void)Resort(false);
    return true;
  }
  if (tree->HasReorderList()) {
    DBRidList& reorder = tree->GetReorderList();
    DBCursorReorder reorderer(*tree, size_t(mCursors.AtomicCountOfItems()));
    ForEachLiveCursor([&reorderer](DBCursor* cursor) { reorderer(cursor); });
    reorderer.DoReorder();
    reorder.AndRids(*GetRowIdList());
    if (tree->Reconcile(true, &reorder).code != 0) ClearOrder(true);
    return true;
  }
  if (tree->GetFlags() & DBSortTree::kSummaryStale) {
    tree->SummarySort(nullptr, true);
    ResetCursorOffsets(true);
    return true;
  }
  return false;
}

DBCursorReorder::DBCursorReorder(DBSortTree& tree, size_t cursorCount)
    : mTree(tree), mReorderList(tree.GetReorderList()) {
  mCursors.reserve(cursorCount);
}

// The row set hands over only cursors that have not started their
// destruction (ForEachLiveCursor).
void DBCursorReorder::operator()(DBCursor* cursor) { mCursors.push_back(cursor); }

void DBCursorReorder::DoReorder() {
  for (DBCursor* cursor : mCursors) {
    DBRow row(cursor->GetRow());
    if (row.IsKnownKey() && mReorderList.IsSet(row.GetRid())) {
      mReorderList.Remove(row.GetRid());
      mTree.InternalDelete(row);
      row.SetOffset(0);
      row.GetPath().Clear();
      if (cursor->RowExists()) mTree.Add(row);
      // The cursor keeps its record; its place in the tree is found anew.
      cursor->ResetRow();
    } else {
      cursor->ResetOffset(0);
    }
  }
}

void DBRowSet::StartDeferredSetup(std::weak_ptr<DBRowSet> set, std::function<void(Thread*)> work) {
  std::shared_ptr<DBRowSet> held = set.lock();
  if (!held) return;
  held->mDeferred.store(true);
  auto* thread = new RowSetThread(std::move(work), set);
  thread->SetName("DSet");
  thread->SetStackSize(Thread::kMaxMainStackSize);
  if (thread->Start(true).code != 0) {
    delete thread;
    held->ClearDeferredFlag();
  }
}

void RowSetThread::Main() {
  if (mWork) mWork(this);
  if (std::shared_ptr<DBRowSet> set = mRowSet.lock()) set->ClearDeferredFlag();
}

void DBRowSet::ClearDeferredFlag() {
  MutexHolder<CMutex> hold(mDeferredLock);
  mTableProxy->RemoveRowSetFromDeferredList(this);
  mDeferred.store(false);
  mDeferredCondition.Broadcast();
}

int DBRowSet::WaitForDeferredThread(unsigned ms) {
  if (!mDeferred.load()) return 0;
  MutexHolder<CMutex> hold(mDeferredLock);
  if (!mDeferred.load()) return 0;
  return mDeferredCondition.Wait(mDeferredLock, ms);
}

bool DBRowSet::IsDeferredRecursive(Thread* thread) const {
  if (!mDeferred.load() || thread == nullptr) return false;
  std::shared_ptr<TaskHandler> handler = GetDeferredTaskHandler();
  return handler && thread->GetDefaultTaskHandler() == handler.get();
}

void DBRowSet::SetDeferredTaskHandler(std::shared_ptr<TaskHandler> handler) {
  MutexHolder<Mutex> hold(mHandlerLock);
  mDeferredTaskHandler = std::move(handler);
}

void DBRowSet::StopDeferredSetup(bool terminate, Task* task, TaskHandler* handler) {
  mTableProxy->StopDeferredSetup(this, terminate, task, handler);
}

void DBRowSet::StopDeferredSetup(bool terminate) { StopDeferredSetup(terminate, nullptr, nullptr); }

void DBRowSet::StopDeferredSetupIfNeeded(bool terminate) {
  if (!mDeferred.load()) return;
  std::shared_ptr<TaskHandler> handler = GetDeferredTaskHandler();
  if (handler && handler->GetUpdateFunctionCount() == 0) StopDeferredSetup(terminate);
}

std::shared_ptr<TaskHandler> DBRowSet::GetDeferredTaskHandler() const {
  MutexHolder<Mutex> hold(mHandlerLock);
  return mDeferredTaskHandler;
}

}  // namespace Velmar

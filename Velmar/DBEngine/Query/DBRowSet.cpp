#include "Velmar/DBEngine/Query/DBRowSet.h"

#include <pthread.h>

#include <algorithm>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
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
  if (DBFileUser* proxyUser = proxy.GetFileUser()) mProxyFileUser = proxyUser->weak_from_this().lock();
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
  // The stored specification comes back; the stored order would need the
  // order tree, which this set does not build, so it answers in id order.
  mRowOrder = kUnsorted;
  DBSortSpec stored;
  if (stored.Read(mPosition, KSortOrder)) mSortSpec = stored;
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
  if (DBFileUser* proxyUser = proxy.GetFileUser()) mProxyFileUser = proxyUser->weak_from_this().lock();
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

bool DBRowSet::OffsetRowKey(const int64_t& delta, DBRow& row, bool) const {
  return GetRowIdList()->GetRidRelative(delta, row);
}

bool DBRowSet::CalcRowKey(const int64_t& n, DBRow& row, bool) const {
  return GetRowIdList()->GetRidAbsolute(n, row);
}

bool DBRowSet::CalcRowOffset(const DBRow& row, bool) const {
  row.SetOffset(0);
  if (!row.IsKnownKey()) return false;
  return GetRowIdList()->GetRowOffset(row);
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

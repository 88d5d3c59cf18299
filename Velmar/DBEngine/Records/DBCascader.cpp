// Velmar::DBCascader: cascade deletion in waves with write locks.
//
// The order of work matters for what a failure leaves behind: records are
// W-locked wave by wave and only marked deleted in the transaction after
// the last wave, so a refused lock or a cancellation never leaves a half
// deleted closure; Abort gives back exactly the locks the transaction does
// not hold for other reasons.
#include "Velmar/DBEngine/Records/DBCascader.h"

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

// A private result set over one of the cascader's lists.
class DBCascaderSet : public DBResultSet {
 public:
  DBCascaderSet(DBFileUser& fu, const HBAbstractKey& table, DBTableProxy& proxy, DBRidList* list)
      : DBResultSet(fu, table, proxy, KNull, list, false) {}
  DBCursor* MakeCursor() override { return new DBRecordCursor(); }
};

constexpr uint32_t kDBCascaderWaitForever = 0xFFFFFFFFu;

}  // namespace

const HBSerialKey<9> DBCascader::KTempRidList(1);
const HBSerialKey<9> DBCascader::KTempJoinList(2);
const HBSerialKey<9> DBCascader::KDelete(3);
const HBSerialKey<9> DBCascader::KVisited(4);
const HBSerialKey<9> DBCascader::KFirstDelta(5);

// ---- DBDeltaIter ----

void DBDeltaIter::Reset(HBPosition& position, const HBAbstractKey& key) {
  Disassociate();
  mFilePos.SetAnchor(position, key);
  GetBegin();
}

void DBDeltaIter::GetBegin() {
  if (!mFilePos.IsValid(true)) return;
  mFilePos.GetBegin();
  mFileIdKnown = false;
}

bool DBDeltaIter::GetNext() {
  if (!mFilePos.IsValid(true)) return false;
  for (;;) {
    if (!mFileIdKnown) {
      HBKey<16> file(mFileId);
      if (mFilePos.GetNext(file) != HBPosition::kHierarchyEntry) return false;
      mFileId.HBAbstractKey::operator=(file);
      mFileIdKnown = true;
      mTableKey = KBegin;
      if (!mTablePos.GetAnchor(mFilePos, file)) {
        mFileIdKnown = false;
        continue;
      }
    }
    HBKey<16> table(mTableKey);
    if (mTablePos.GetNext(table) == HBPosition::kHierarchyEntry) {
      mTableKey = table;
      mList.Disassociate();
      mList.Initialize(mTablePos, table, true);
      return true;
    }
    mFileIdKnown = false;
  }
}

DBFileUser* DBDeltaIter::GetBaseTableFile() const {
  return mSession ? mSession->GetFileUserRefFromID(mFileId.GetValue()) : nullptr;
}

void DBDeltaIter::Disassociate() {
  mList.Disassociate();
  mTablePos.Disassociate();
  mFilePos.Disassociate();
  mFileIdKnown = false;
}

// ---- DBCascader ----

DBCascader::DBCascader(DBSession* session, DBTransaction& transaction)
    : DBTempPosition(nullptr),
      mSession(session),
      mDeltaIter(session),
      mTask(std::make_unique<Task>(139, 1, 0, 0, Task::DefaultHandler())),
      mTransaction(transaction),
      mNextDelta(KFirstDelta) {
  mNextDelta.IncrementSerialKey(1);
  mJoinList.Initialize(*this, KTempJoinList, true);
  mTask->Begin();
}

DBCascader::~DBCascader() {
  mTask->End();
  mDeltaIter.Disassociate();
  mJoinList.Disassociate();
}

void DBCascader::ListKey(const HBAbstractKey& part, uint32_t fileId, const HBAbstractKey& table,
                         HBAbstractKey& out) {
  out.Concat(part, HBInt32Key(fileId), table);
}

DBFileUser* DBCascader::FindFileUser(const DBDeltaIter& iter) const {
  if (DBFileUser* fu = iter.GetBaseTableFile()) return fu;
  auto it = mFileUsers.find(iter.GetFileID());
  if (it == mFileUsers.end()) return nullptr;
  std::shared_ptr<DBFileUser> fu = it->second.lock();
  return fu && fu->IsConnected() ? fu.get() : nullptr;
}

void DBCascader::RememberFileUser(DBFileUser* fileUser) {
  if (fileUser) mFileUsers[fileUser->GetFileID()] = fileUser->weak_from_this();
}

void DBCascader::DeleteRows(DBRecordCursor& cursor, int64_t count) {
  DBFileUser* fu = cursor.GetFileUser();
  DBTableProxy* proxy = cursor.GetTableProxy();
  if (fu == nullptr || proxy == nullptr) return;
  RememberFileUser(fu);
  const uint32_t fileId = fu->GetFileID();
  HBKey<64> visitedKey, deltaKey;
  ListKey(KVisited, fileId, proxy->GetTableKey(), visitedKey);
  ListKey(mNextDelta, fileId, proxy->GetTableKey(), deltaKey);
  DBRidList visited(*this, visitedKey, true);
  DBRidList delta(*this, deltaKey, true);
  if (cursor.GetRecordID() == KEnd || count < 1 || !cursor.IsValidRowKey()) return;
  visited.Add(cursor.GetRecordID());
  delta.Add(cursor.GetRecordID());
  if (count > 1) {
    DBRecordCursor walk(cursor);
    for (int64_t n = 1; n < count && walk.GetNext(); ++n) {
      visited.Add(walk.GetRecordID());
      delta.Add(walk.GetRecordID());
    }
  }
}

void DBCascader::DeleteRows(DBRowSet& set) {
  const DBFileUser* fu = set.GetFileUser();
  DBTableProxy* proxy = set.GetTableProxy();
  const DBAbstractRidList* rows = set.GetRowIdList();
  if (fu == nullptr || proxy == nullptr || rows == nullptr) return;
  RememberFileUser(const_cast<DBFileUser*>(fu));
  const uint32_t fileId = fu->GetFileID();
  HBKey<64> visitedKey, deltaKey;
  ListKey(KVisited, fileId, proxy->GetTableKey(), visitedKey);
  ListKey(mNextDelta, fileId, proxy->GetTableKey(), deltaKey);
  DBRidList visited(*this, visitedKey, true);
  DBRidList difference(*this, KTempRidList, true);
  difference.DiffRids(*rows, visited);
  if (!difference.IsClear()) {
    DBRidList delta(*this, deltaKey, true);
    visited.OrRids(difference);
    delta.OrRids(difference);
  }
  difference.Clear();
}

Error DBCascader::LockRows(DBRecordCursor& cursor, DBAbstractRidList& list,
                           InteractiveErrorHandler* handler) {
  Error err;
  if (cursor.IsReadOnlyFile(err)) return err;
  DBFileUser* fu = cursor.GetFileUser();
  DBLockUser user(fu, mTransaction.GetTransactionID());
  DBLockMgr* mgr = user.GetLockMgr();
  cursor.Set(KBegin);
  while (cursor.GetNext()) {
    err = Error(0);
    const int32_t state = mTransaction.GetRowState(cursor);
    if (state == DBTransaction::kRowDeleted) {
      // Already deleted in the transaction: nothing to lock.
      list.Remove(cursor.GetRecordID());
      cursor.ResetRow();
      continue;
    }
    if (!mTask->Continue(++mProgress)) {
      err = Error(1);
    } else if (!cursor.IsDeleteable()) {
      err = Error(200);
      list.Remove(cursor.GetRecordID());
      cursor.ResetRow();
    } else if (state == DBTransaction::kRowHeld && !(cursor.GetAccessFlags() & DBCursor::kNoRowLocks) &&
               mgr != nullptr) {
      HBKey<64> path;
      cursor.GetKeyPath(path);
      err = mgr->Lock(kDBLockW, user, DBLock::MakePath(fu, path), kDBCascaderWaitForever, nullptr);
    }
    if (err.code == 0) continue;
    if (err.code == 8003) err.code = 301;
    if (handler == nullptr) break;
    handler->Process(err);
    if (err.code != 0) break;
    // Cleared: the same record is tried again.
    if (list.IsSet(cursor.GetRecordID())) cursor.GetPrev();
  }
  cursor.EndIteration();
  return err;
}

Error DBCascader::DeleteRelatedRows(DBRecordCursor& cursor) {
  DBTableProxy* proxy = cursor.GetTableProxy();
  if (proxy == nullptr || proxy->DoesNotHaveCascadeDeleteInAnyAlias()) return Error(0);
  // Occurrences that delete related records need relationship joins,
  // which record cursors do not reach yet.
  return Error(1223);
}

void DBCascader::UnlockRows(DBRecordCursor& cursor) {
  DBFileUser* fu = cursor.GetFileUser();
  DBLockUser user(fu, mTransaction.GetTransactionID());
  DBLockMgr* mgr = user.GetLockMgr();
  if (mgr == nullptr) return;
  do {
    if (!cursor.IsValidRowKey()) continue;
    if (mTransaction.GetRowState(cursor) != DBTransaction::kRowHeld) continue;
    HBKey<64> path;
    cursor.GetKeyPath(path);
    (void)mgr->Unlock(user, DBLock::MakePath(fu, path), kDBLockW, 0, DBMesgAddr());
    (void)mTask->Continue(--mProgress);
  } while (cursor.GetPrev());
}

void DBCascader::Abort(DBRecordCursor& cursor, bool unlockCursorRows) {
  if (cursor.GetAccessFlags() & DBCursor::kNoRowLocks) return;
  mTask->SetAbortable(false);
  if (unlockCursorRows) UnlockRows(cursor);
  DBDeltaIter deletes(mSession);
  deletes.Reset(*this, KDelete);
  while (deletes.GetNext()) {
    DBFileUser* fu = FindFileUser(deletes);
    DBTableProxy* proxy = fu ? fu->GetTableProxy(deletes.GetTableKey()) : nullptr;
    if (proxy == nullptr) continue;
    auto set = std::make_shared<DBCascaderSet>(*fu, deletes.GetTableKey(), *proxy,
                                               &deletes.GetList());
    DBRecordCursor walk(set, KEnd);
    if (walk.GetPrev()) UnlockRows(walk);
  }
}

void DBCascader::SwapDeltas(HBSerialKey<9>& waveKey) {
  mDeltaIter.Disassociate();
  Delete(waveKey);
  const HBSerialKey<9> collected(mNextDelta);
  mNextDelta = waveKey;
  waveKey = collected;
  mDeltaIter.Reset(*this, waveKey);
}

Error DBCascader::Cascade(bool deleteRelated, InteractiveErrorHandler* handler) {
  HBSerialKey<9> wave(KFirstDelta);
  mDeltaIter.Reset(*this, wave);
  Error err;
  bool seeds = true;
  for (;;) {
    bool any = false;
    while (err.code == 0 && mDeltaIter.GetNext()) {
      DBRidList& delta = mDeltaIter.GetList();
      if (delta.IsClear()) continue;
      any = true;
      DBFileUser* fu = FindFileUser(mDeltaIter);
      DBTableProxy* proxy = fu ? fu->GetTableProxy(mDeltaIter.GetTableKey()) : nullptr;
      if (proxy == nullptr) {
        if (HBLogOn(61)) HBLog(61, "DBCascader::Cascade - baseFileUser was null - kFileMissing");
        err = Error(100);
        break;
      }
      auto set =
          std::make_shared<DBCascaderSet>(*fu, mDeltaIter.GetTableKey(), *proxy, &delta);
      DBRecordCursor cursor(set, KBegin);
      err = LockRows(cursor, delta, handler);
      if (err.code != 0) {
        Abort(cursor, true);
        break;
      }
      {
        HBKey<64> deleteKey;
        ListKey(KDelete, mDeltaIter.GetFileID(), mDeltaIter.GetTableKey(), deleteKey);
        DBRidList deletes(*this, deleteKey, true);
        deletes.OrRids(delta);
      }
      if (deleteRelated) {
        err = DeleteRelatedRows(cursor);
        if (err.code != 0) {
          Abort(cursor, false);
          break;
        }
      }
    }
    if (err.code != 0) return err;
    if (!any && !seeds) break;
    seeds = false;
    SwapDeltas(wave);
  }
  mDeltaIter.Disassociate();

  if (!mTransaction.IsEmpty()) mTask->SetAbortable(false);
  DBDeltaIter deletes(mSession);
  deletes.Reset(*this, KDelete);
  while (deletes.GetNext()) {
    DBFileUser* fu = FindFileUser(deletes);
    DBTableProxy* proxy = fu ? fu->GetTableProxy(deletes.GetTableKey()) : nullptr;
    if (proxy == nullptr) continue;
    auto set = std::make_shared<DBCascaderSet>(*fu, deletes.GetTableKey(), *proxy,
                                               &deletes.GetList());
    DBRecordCursor cursor(set, KBegin);
    std::vector<HBSerialKey<9>> marked;
    while (cursor.GetNext()) {
      mTransaction.AddRow(cursor, DBTransaction::kRowDeleted, true);
      marked.emplace_back(cursor.GetRecordID());
      if (!mTask->Continue(++mProgress)) {
        Abort(cursor, false);
        mTransaction.Abort();
        return Error(1);
      }
    }
    for (const auto& rid : marked) proxy->PruneRecordSets(rid);
  }
  return Error(0);
}

}  // namespace Velmar

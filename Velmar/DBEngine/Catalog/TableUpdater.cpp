// Velmar::TableUpdater and RCUpdateTable: applying a table's deferred field
// operations to its records, locally or on the host for a guest.
#include "Velmar/DBEngine/Catalog/TableUpdater.h"

#include <algorithm>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBFieldIterator.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

using TableUpdaterFC = DBFieldCatalog;

constexpr uint32_t kTableUpdaterWaitForever = 0xFFFFFFFFu;
constexpr uint16_t kTableUpdaterMaxRepetitions = 32000;
// Full access, no field-access checks, no row locks (the table lock of type
// 11 covers the records).  Not kReadMainFile: the pass changes working
// copies, which the commit writes back.
constexpr uint16_t kTableUpdaterAccessFlags =
    DBCursor::kFullAccess | DBCursor::kIgnoreFieldAccess | DBCursor::kNoRowLocks;

// [table][KCatalog][KIndex][KDeferred]
void TableUpdaterDeferredPath(const HBAbstractKey& table, HBAbstractKey& out) {
  out.Concat(table, KCatalog, KIndex);
  out.Append(KDeferred);
}

DBLockMgr* TableUpdaterLockMgr() {
  return DBEngineController::sEngineController ? DBEngineController::sEngineController->GetLockMgr()
                                                : nullptr;
}

// The table lock's path: [table][KItems] of the file user's database file.
DBLockPath TableUpdaterLockPath(const DBFileUser& fileUser, const HBAbstractKey& table) {
  HBKey<32> key;
  key.Concat(table, KItems);
  return DBLock::MakePath(&fileUser, key);
}

}  // namespace

// ---- TableUpdater ----

TableUpdater::TableUpdater(DBFileUser& fileUser, const HBAbstractKey& tableKey)
    : mFileUser(fileUser), mTableKey(tableKey) {
  mTask = std::make_unique<Task>(kTaskMessage, 0, 0, 0, nullptr);
  unistring name;
  if (DBTableCatalog* tables = fileUser.GetTableCatalog()) name = DBTable(tables, tableKey).GetName();
  mTask->Begin(&name);
}

TableUpdater::~TableUpdater() {
  if (mTask) mTask->End();
}

bool TableUpdater::AnchorDeferred(HBPosition& out) {
  DBFile* file = mFileUser.GetDBFile();
  if (file == nullptr) return false;
  HBPosition root(file);
  HBKey<64> path;
  TableUpdaterDeferredPath(mTableKey, path);
  return out.GetAnchor(root, path);
}

bool TableUpdater::ReadDeferred(std::vector<Entry>& out) {
  out.clear();
  HBPosition node;
  if (!AnchorDeferred(node)) return false;
  node.GetBegin();
  HBKey<255> key;
  for (;;) {
    const uint32_t kind = node.GetNext(key);
    if (kind == HBPosition::kNoEntry) break;
    if (kind != HBPosition::kDataEntry) continue;
    uint8_t b[8];
    uint32_t size = 0;
    if (node.Get(key, b, size, sizeof b) != HBPosition::kDataEntry || size != 4) break;
    Entry e;
    e.mField = key;
    e.mWord = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    out.push_back(e);
  }
  return true;
}

Error TableUpdater::DoUpdate(uint32_t lockUserId, RCConnection* connection, bool takeLock) {
  std::vector<Entry> entries;
  if (!ReadDeferred(entries)) return Error(0);

  DBLockMgr* mgr = TableUpdaterLockMgr();
  DBLockUser user(lockUserId, 0, connection, mgr);
  user.SetLocal(true);
  const DBLockPath path = TableUpdaterLockPath(mFileUser, mTableKey);

  DBFile* file = mFileUser.GetDBFile();
  if (file == nullptr || file->IsReadOnly()) {
    Error err(804);
    if (file) err.Set(DBFileError(804, file->GetPath()));
    return err;
  }
  if (takeLock && mgr) {
    Error err = mgr->Lock(kDBLockW, user, path, 0, nullptr);
    if (err.code != 0) return err;
  }

  DBFieldCatalog* fields = mFileUser.GetFieldCatalog(mTableKey);
  // The definitions were just committed: read them afresh.
  if (fields) fields->ClearCachedData();
  const bool external = fields != nullptr && fields->IsShadow();
  std::vector<HBSerialKey<9>> changed;
  std::vector<std::shared_ptr<DBIndexSet>> indexSets;
  std::vector<std::shared_ptr<DBIndexSet>> rebuilding;
  bool valuesChanged = false;
  bool recordWork = false;
  for (const Entry& e : entries) {
    (void)mTask->Continue(0);
    DBFieldSpec spec(mTableKey, e.mField, 1);
    if (e.mWord & TableUpdaterFC::kDeferredRecompute) {
      changed.push_back(e.mField);
      valuesChanged = true;
    }
    if (e.mWord & TableUpdaterFC::kDeferredBuildIndex) {
      std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(mFileUser, mTableKey, e.mField);
      if (set) {
        set->StartRebuildIndex(user);
        rebuilding.push_back(set);
        indexSets.push_back(set);
      }
      if (fields) mFileUser.SetLangOptions(int32_t(DBField(fields, e.mField).GetIndexLanguage()));
      recordWork = true;
    } else if (e.mWord & TableUpdaterFC::kDeferredDeleteIndex) {
      if (std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(mFileUser, mTableKey, e.mField))
        set->DeleteIndex(&user);
    }
    if (e.mWord & TableUpdaterFC::kDeferredWasGlobal)
      DeleteGlobalRecordData(spec, e.mWord);
    else if (e.mWord & TableUpdaterFC::kNeedsRecordPass)
      recordWork = true;
  }

  Error result;
  int32_t finalType = kDBLockW;
  bool keepNode = false;
  if ((valuesChanged || recordWork) && !external) {
    // The pass runs under the table lock the caller (or step 4) holds,
    // upgraded to type 11; a caller that holds none gets no pass.
    Error upgraded;
    if (mgr != nullptr) {
      if (mgr->FindLock(user, path, kDBLockAnyType) == nullptr)
        upgraded = Error(303);
      else
        upgraded = mgr->Upgrade(kDBLockW, kDBLockXR, user, path, kTableUpdaterWaitForever);
    }
    if (upgraded.code == 0) {
      finalType = kDBLockXR;
      result = UpdateRecords(changed, recordWork, indexSets, user);
    } else {
      // The records were not visited: the node stays for a later run.
      keepNode = true;
      result = upgraded;
    }
  }
  for (const auto& set : rebuilding) (void)set->FinishRebuildIndex(user);

  if (DBTableProxy* proxy = mFileUser.GetTableProxy(mTableKey)) (void)proxy->UploadGlobalRecord();

  if (!keepNode) {
    HBPosition root(file);
    HBKey<64> node;
    TableUpdaterDeferredPath(mTableKey, node);
    root.Delete(node);
  }
  if (takeLock && mgr) (void)mgr->Unlock(user, path, finalType, 0x201, DBMesgAddr::sNoAddress);
  return result;
}

bool TableUpdater::PruneDeferredList() {
  std::vector<Entry> entries;
  mRemaining.clear();
  if (!ReadDeferred(entries)) return false;
  HBPosition node;
  if (!AnchorDeferred(node)) return false;
  for (const Entry& e : entries) {
    if (e.mWord & TableUpdaterFC::kNeedsRecordPass)
      mRemaining.push_back(e);
    else
      node.Delete(e.mField);
  }
  return !mRemaining.empty();
}

Error TableUpdater::UpdateRecords(const std::vector<HBSerialKey<9>>& changedFields,
                                  bool recordWork,
                                  std::vector<std::shared_ptr<DBIndexSet>>& indexSets,
                                  const DBLockUser& user) {
  (void)changedFields;
  (void)indexSets;
  (void)user;
  if (!recordWork) return Error(0);
  DBTableProxy* proxy = mFileUser.GetTableProxy(mTableKey);
  if (proxy == nullptr) return Error(106);
  std::shared_ptr<DBRowSet> set = proxy->GetMasterRecordSet();
  if (!set) return Error(106);

  const bool remain = PruneDeferredList();
  OverrideAllErrors accept;
  ErrorCount errors;
  auto commit = [&](DBTransaction& t) {
    Error e = t.Commit(&accept, false, false);
    ++mCommits;
    errors += e.code;
    if (e.code != 0) t.Abort();
  };

  DBTransaction transaction(true);
  // The record pass writes working copies; a row touched here must be
  // written even when the pass recorded no changed field in it.
  transaction.SetDisableAutoEnter(true);
  DBRecordCursor cursor(set, KBegin);
  cursor.SetAccessFlags(kTableUpdaterAccessFlags);
  cursor.SetAutoEntryEnabled(false);
  cursor.SetRelatedSetCaching(false);
  mTask->Reset(0, set->GetRowCount(), 0);
  int64_t n = 0;
  while (cursor.GetNext()) {
    ++n;
    (void)mTask->Continue(n - 1);
    Error opened = transaction.Add(cursor);
    if (opened.code != 0) {
      errors += opened.code;
      continue;
    }
    if (remain) (void)UpdateRecord(cursor, transaction);
    if (n % kBatchSize == 0) commit(transaction);
  }
  commit(transaction);
  if (errors.value == 0) return Error(0);
  Error result(errors.code);
  result.Set(errors);
  return result;
}

Error TableUpdater::UpdateRecord(DBRecordCursor& cursor, DBTransaction& transaction) {
  HBPosition* row = cursor.GetRowPos();
  if (row == nullptr) return Error(101);
  Error result;
  for (const Entry& e : mRemaining) {
    const DBFieldSpec spec(cursor.GetTableKey(), e.mField, 1);
    if (e.mWord & TableUpdaterFC::kDeferredBuildIndex) {
      transaction.SetIndexOnlyMark();
      HBKey<32> key;
      spec.GetFieldRepetitionKey(key);
      (void)transaction.ModifyRow(cursor, *row, key, false);
    }
    if (e.mWord & TableUpdaterFC::kMarksSchemaUpdate) transaction.SetDataChangedMark();
    if (e.mWord & 0x000Du) DeleteFieldData(spec, &cursor, &transaction, *row, e.mWord);
    if (e.mWord & (TableUpdaterFC::kDeferredToDate | TableUpdaterFC::kDeferredToTimeStamp)) {
      Error err = ProcessFieldData(spec, cursor, transaction, *row, e.mWord);
      if (result.code == 0) result = err;
    }
  }
  return result;
}

void TableUpdater::DeleteFieldData(const DBFieldSpec& spec, DBRecordCursor* cursor,
                                   DBTransaction* transaction, HBPosition& record,
                                   uint32_t word) {
  int16_t first = 1;
  if (word & TableUpdaterFC::kDeferredDeleteRepetitions) {
    DBFieldCatalog* fields = mFileUser.GetFieldCatalog(mTableKey);
    if (fields == nullptr) return;
    first = int16_t(DBField(fields, spec.GetFieldKey()).GetMaxRepetitions() + 1);
  }
  DBFieldIterator it;
  DBFieldSpec at(spec.GetTableKey(), spec.GetFieldKey(), first);
  it.Reset(record, at, kTableUpdaterMaxRepetitions, true, false);
  std::vector<int16_t> reps;
  Error err;
  if (it.GetRepetition(at, err)) reps.push_back(at.GetRepetition());
  while (it.GetNextRepetition(at, err)) reps.push_back(at.GetRepetition());
  for (int16_t rep : reps) {
    if (rep < first) continue;
    HBKey<32> key;
    DBFieldSpec(spec.GetTableKey(), spec.GetFieldKey(), rep).GetFieldRepetitionKey(key);
    if (cursor && transaction) (void)transaction->ModifyRow(*cursor, record, key, false);
    record.Delete(key);
  }
}

Error TableUpdater::ProcessFieldData(const DBFieldSpec& spec, DBRecordCursor& cursor,
                                     DBTransaction& transaction, HBPosition& record,
                                     uint32_t word) {
  const DBDataType type = (word & TableUpdaterFC::kDeferredToDate)        ? kDBDataType_Date
                          : (word & TableUpdaterFC::kDeferredToTimeStamp) ? kDBDataType_TimeStamp
                                                                          : DBDataType(0);
  if (type == DBDataType(0)) return Error(0);
  DBFieldCatalog* fields = mFileUser.GetFieldCatalog(mTableKey);
  if (fields == nullptr) return Error(102);
  DBField field(fields, spec.GetFieldKey());
  DBFieldIterator it;
  DBFieldSpec at(spec.GetTableKey(), spec.GetFieldKey(), 1);
  it.Reset(record, at, kTableUpdaterMaxRepetitions, true, false);
  std::vector<int16_t> reps;
  Error err;
  if (it.GetRepetition(at, err)) reps.push_back(at.GetRepetition());
  while (it.GetNextRepetition(at, err)) reps.push_back(at.GetRepetition());
  OverrideAllErrors accept;
  DBTempDataPtr value;
  Error result;
  for (int16_t rep : reps) {
    const DBFieldSpec one(spec.GetTableKey(), spec.GetFieldKey(), rep);
    HBKey<32> key;
    one.GetFieldRepetitionKey(key);
    value->Clear(type);
    if (value->Load(&mFileUser, record, key, type, 0xFFFF, mTableKey).code != 0) continue;
    const uint32_t before = value->GetAsText().GetLength();
    (void)value->Validate(type, false, true);
    if (value->GetAsText().GetLength() == before) continue;
    Error put = cursor.PutData(transaction, *value, one, &field, &accept, false);
    if (put.code != 0 && result.code == 0) result = put;
  }
  return result;
}

void TableUpdater::DeleteGlobalRecordData(const DBFieldSpec& spec, uint32_t word) {
  HBKey<32> global;
  global.Concat(mTableKey, KGlobal);
  for (HBFile* file : {mFileUser.GetTempFile(), static_cast<HBFile*>(mFileUser.GetDBFile())}) {
    if (file == nullptr) continue;
    HBPosition root(file), record;
    if (!record.GetAnchor(root, global)) continue;
    DeleteFieldData(spec, nullptr, nullptr, record, word | TableUpdaterFC::kDeferredDeleteValues);
  }
  HBPosition node;
  if (AnchorDeferred(node)) node.Delete(spec.GetFieldKey());
}

// ---- RCUpdateTable ----

RCUpdateTable::RCUpdateTable(const DBFileUser& fileUser)
    : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCUpdateTable::RCUpdateTable(RCConnection* connection, uint32_t capacity, uint8_t* buffer,
                             uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCUpdateTable::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCUpdateTable(c, capacity, buffer, length));
      },
      "Host Update Table");
}

Error RCUpdateTable::Call(DBFileUser& fileUser, const HBAbstractKey& tableKey) {
  TableUpdater updater(fileUser, tableKey);
  DBFile* file = fileUser.GetDBFile();
  if (file != nullptr && file->GetHBType() == HBFile::kHBOnHost) {
    RCUpdateTable call(fileUser);
    return call.Call(updater.GetTask(), tableKey);
  }
  return updater.DoUpdate(fileUser.GetSessionID(), nullptr, false);
}

Error RCUpdateTable::Call(Task* task, const HBAbstractKey& tableKey) {
  ResetCallPush();
  Push(tableKey);
  SetTask(task);
  Error sent = Send();
  if (sent.code != 0) return sent;
  // The reply carries the host's answer as a 16-bit code when it has one.
  int16_t code = 0;
  if (ContentAvailable() >= 2 && Pop(code) && !PopFailed()) return Error(code);
  return Error(0);
}

Error RCUpdateTable::HostUpdateTable(DBFileUser& guestUser, uint32_t sessionId,
                                     RCConnection* connection, const HBAbstractKey& tableKey) {
  DBLockMgr* mgr = TableUpdaterLockMgr();
  if (mgr != nullptr) {
    // The guest must hold the table lock it relies on: the update changes
    // every record of the table.
    DBLockUser user(sessionId, 0, connection, mgr);
    user.SetLocal(true);
    const DBLockPath path = TableUpdaterLockPath(guestUser, tableKey);
    if (mgr->FindLock(user, path, kDBLockAnyType) == nullptr) return Error(303);
  }
  TableUpdater updater(guestUser, tableKey);
  return updater.DoUpdate(sessionId, connection, false);
}

int32_t RCUpdateTable::Perform() {
  HBKey<255> table;
  const bool popped = Pop(table);
  ResetPerformPush();
  Error result;
  if (!popped || PopFailed() || table.IsEmpty()) {
    result = Error(10);
  } else {
    SetStatKey(table);
    NetHostSession* host = DBSession::GetNetHostSession(false);
    NetGuestFile* guest =
        host ? host->GetNetGuestInfo(GetConnection(), GetSessionID(), GetHostFileID()) : nullptr;
    std::shared_ptr<DBFileUser> user = guest ? guest->GetFileUser() : nullptr;
    if (user == nullptr) {
      result = Error(100);
    } else {
      result = HostUpdateTable(*user, GetSessionID(), GetConnection(), table);
    }
  }
  Push(int16_t(result.code));
  return 0;
}

}  // namespace Velmar

#include "Velmar/DBEngine/Tables/DBTransaction.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "storage/Cache/HBLog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

std::string DBTransactionKeyBytes(const HBAbstractKey& key) {
  return std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

// Anchors `out` at the node `path` below `top`, making missing nodes.
void DBTransactionMakeNode(HBPosition& top, const HBAbstractKey& path, HBPosition& out) {
  out = top;
  const uint32_t n = path.SubKeyCount();
  for (uint32_t i = 1; i <= n; ++i) {
    HBKey<255> sub;
    path.Extract(sub, int32_t(i));
    HBPosition next;
    next.SetAnchor(out, sub);
    out = next;
  }
}

// The record id (last sub-key) and the parent path of a key path.
void DBTransactionSplit(const HBAbstractKey& path, HBAbstractKey& parent, HBAbstractKey& last) {
  parent = path;
  parent.TruncateLast();
  path.ExtractLast(last);
}

// A trigger field's text as it goes into the trigger data: a text that
// looks like a JSON object or array and parses as one is that JSON value;
// anything else is a string.
Json::Value DBTransactionTriggerValue(const std::string& text) {
  if (text.size() >= 2 && ((text.front() == '{' && text.back() == '}') ||
                           (text.front() == '[' && text.back() == ']'))) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return parsed;
  }
  return Json::Value(text);
}

uint32_t DBTransactionFileId(const DBFileUser* fileUser) {
  return fileUser ? fileUser->GetFileID() : 0;
}

}  // namespace

const char* DBTransaction::GetRowStateText(int32_t state) {
  switch (state) {
    case kRowNew:
      return "New";
    case kRowModified:
      return "Modified";
    case kRowDeleted:
      return "Deleted";
    default:
      return "Unknown";
  }
}

DBTransaction::DBTransaction(bool deferLocalNotifications)
    : mTransactionId(DBLockMgr::NextTransactionId()),
      mDeferLocalNotifications(deferLocalNotifications) {}

DBTransaction::~DBTransaction() {
  if (mRowCount != 0) Abort();
  DeferLocalNotifications(false);
  LeaveSession();
}

// ---- notifications ----

void DBTransaction::NotifyDataChange(DBTableProxy& proxy, uint32_t flags, const HBAbstractKey* rid,
                                     const DBFieldSpec* field) {
  if (mDeferLocalNotifications && !(field != nullptr && rid == nullptr)) {
    mDeferredFlags |= flags;
    return;
  }
  proxy.NotifyDataChange(flags, rid, field);
}

void DBTransaction::NotifyDataChange(DBTableProxy& proxy, uint32_t flags, DBRidList& rids) {
  if (mDeferLocalNotifications) {
    mDeferredFlags |= flags;
    return;
  }
  proxy.NotifyDataChange(flags, rids, nullptr);
}

void DBTransaction::DeferLocalNotifications(bool defer) {
  if (mDeferLocalNotifications && !defer)
    (void)ProcessFiles([&](DBFileUser& fu, HBPosition& node) { return NotifyFile(fu, node); });
  mDeferLocalNotifications = defer;
  mDeferredFlags = 0;
}

Error DBTransaction::NotifyFile(DBFileUser& fileUser, HBPosition& fileNode) {
  if (mDeferredFlags == 0) return Error(0);
  std::vector<HBSerialKey<5>> tables;
  {
    HBPosition walk(fileNode);
    walk.GetBegin();
    HBKey<16> key;
    while (walk.GetNext(key) != HBPosition::kNoEntry) tables.emplace_back(key);
  }
  for (const auto& table : tables)
    if (DBTableProxy* proxy = fileUser.GetTableProxy(table))
      proxy->NotifyDataChange(mDeferredFlags, nullptr, nullptr);
  return Error(0);
}

void DBTransaction::JoinSession(DBSession* session) {
  if (mSession == session) return;
  LeaveSession();
  mSession = session;
  if (mSession) mSession->AddTransaction(this);
}

void DBTransaction::LeaveSession() {
  if (mSession) mSession->RemoveTransaction(this);
  mSession = nullptr;
}

void DBTransaction::MakeStorePath(const DBFileUser* fileUser, const HBAbstractKey& keyPath,
                                  HBAbstractKey& out) {
  HBInt32Key file(DBTransactionFileId(fileUser));
  out.Concat(file, keyPath);
}

void DBTransaction::CacheRowKey(const DBFileUser* fileUser, const HBAbstractKey& keyPath) {
  mCachedFileUser = fileUser;
  mCachedKeyPath = keyPath;
}

void DBTransaction::ForgetCachedRow() {
  mCachedFileUser = nullptr;
  mCachedKeyPath.Clear();
  mCachedRowPos.Disassociate();
  mCachedRowPosValid = false;
  mCachedState = 0;
}

bool DBTransaction::StoreHas(const HBAbstractKey& path) const {
  HBPosition store(mStore);
  return store.Get(path) != HBPosition::kNoEntry;
}

// REQUIRES: the mutex is held.
DBTransaction::RowState DBTransaction::LoadRow(DBCursor& cursor) {
  HBKey<64> keyPath;
  cursor.GetKeyPath(keyPath);
  const DBFileUser* fu = cursor.GetFileUser();
  if (fu == mCachedFileUser && keyPath == mCachedKeyPath && !keyPath.IsEmpty())
    return RowState(mCachedState);
  CacheRowKey(fu, keyPath);
  HBKey<255> path;
  MakeStorePath(fu, keyPath, path);
  HBPosition store(mStore);
  const uint32_t kind = store.Get(path);
  mCachedRowPosValid = false;
  mCachedState = kRowHeld;
  if (kind == HBPosition::kHierarchyEntry) {
    mCachedState = kRowModified;
    mCachedRowPosValid = mCachedRowPos.GetAnchor(store, path);
  } else if (kind == HBPosition::kDataEntry) {
    uint8_t b[4];
    uint32_t size = 0;
    if (store.Get(path, b, size, sizeof b) == HBPosition::kDataEntry && size == 1)
      mCachedState = int8_t(b[0]);
  }
  return RowState(mCachedState);
}

Error DBTransaction::Add(DBCursor& cursor) { return cursor.OpenRow(*this); }

void DBTransaction::AddRow(DBCursor& cursor, RowState state, bool count) {
  DBFileUser* fu = cursor.GetFileUser();
  HBKey<64> keyPath;
  cursor.GetKeyPath(keyPath);
  HBKey<8> tableKey;
  keyPath.Extract(tableKey, 1);
  {
    MutexHolder<LongWaitMutex> hold(mMutex);
    if ((mSession == nullptr || mRowCount == 0) && fu) JoinSession(fu->GetSession());
    if (fu) {
      mFileUsers[DBTransactionFileId(fu)] = fu->weak_from_this();
      HBKey<32> tableId;
      MakeStorePath(fu, tableKey, tableId);
      TableCursor& tc = mTableCursors[DBTransactionKeyBytes(tableId)];
      if (!tc.mCursor) {
        tc.mCursor.reset(cursor.MakeCursor());
        tc.mFileUser = fu->weak_from_this();
      }
    }
    const RowState previous = LoadRow(cursor);
    CacheRowKey(fu, keyPath);
    mCachedState = state;
    if (count) ++mRowCount;

    HBKey<255> path, parent, recordId;
    MakeStorePath(fu, keyPath, path);
    DBTransactionSplit(path, parent, recordId);
    HBPosition rows;
    DBTransactionMakeNode(mStore, parent, rows);
    switch (state) {
      case kRowDeleted:
        if (previous == kRowNew) {
          // Created and deleted in this transaction: nothing to record.
          if (count) --mRowCount;
          DoRemoveRow(cursor, false);
          break;
        }
        if (previous == kRowModified) {
          HBPosition node;
          if (node.GetAnchor(rows, recordId)) cursor.RevertRow(*this, node, kRowModified);
          rows.Delete(recordId);
        }
        {
          const uint8_t b = kRowDeleted;
          rows.Put(recordId, &b, 1);
        }
        mCachedRowPosValid = false;
        break;
      case kRowModified: {
        if (rows.Get(recordId) != HBPosition::kHierarchyEntry) {
          rows.Delete(recordId);
          rows.PutNode(recordId);
        }
        mCachedRowPosValid = mCachedRowPos.GetAnchor(rows, recordId);
        break;
      }
      default: {
        const uint8_t b = uint8_t(state);
        if (rows.Get(recordId) == HBPosition::kHierarchyEntry) rows.Delete(recordId);
        rows.Put(recordId, &b, 1);
        mCachedRowPosValid = false;
        break;
      }
    }
  }
  if (fu) {
    if (DBTableProxy* proxy = fu->GetTableProxy(tableKey)) proxy->IncrementRowRegistrationCount();
  }
}

int32_t DBTransaction::ModifyRow(DBCursor& cursor, HBPosition& data, const HBAbstractKey& fieldKey,
                                 bool keepOldValue) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  if (LoadRow(cursor) != kRowModified || !mCachedRowPosValid) return 0;
  if (!data.IsValid(true)) {
    // No stored data: the row is only held.
    HBKey<255> path, parent, recordId;
    MakeStorePath(cursor.GetFileUser(), mCachedKeyPath, path);
    DBTransactionSplit(path, parent, recordId);
    HBPosition store(mStore), rows;
    if (rows.GetAnchor(store, parent)) {
      rows.Delete(recordId);
      const uint8_t b = kRowHeld;
      rows.Put(recordId, &b, 1);
    }
    mCachedState = kRowHeld;
    mCachedRowPosValid = false;
    return 0;
  }
  if (keepOldValue) {
    if (mCachedRowPos.Get(fieldKey) == HBPosition::kNoEntry) {
      std::string value;
      uint8_t buf[4096];
      uint32_t size = 0;
      if (data.Get(fieldKey, buf, size, sizeof buf) == HBPosition::kDataEntry)
        mCachedRowPos.Put(fieldKey, buf, size);
      else
        mCachedRowPos.Put(fieldKey, nullptr, 0);
    }
  } else {
    mCachedRowPos.Put(fieldKey, nullptr, 0);
  }
  return 1;
}

Error DBTransaction::RemoveRow(DBCursor& cursor) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  if (mRowCount == 0) return Error(101);
  HBKey<64> keyPath;
  cursor.GetKeyPath(keyPath);
  HBKey<255> path;
  MakeStorePath(cursor.GetFileUser(), keyPath, path);
  if (!StoreHas(path)) return Error(101);
  const RowState state = LoadRow(cursor);
  if (state == kRowHeld) {
    HBPosition store(mStore);
    uint8_t b[4];
    uint32_t size = 0;
    // A held row stored as 0 counts; an absent one does not.
    if (store.Get(path, b, size, sizeof b) != HBPosition::kDataEntry) return Error(101);
  }
  DoRemoveRow(cursor, true);
  return Error(0);
}

// REQUIRES: the mutex is held.
void DBTransaction::DoRemoveRow(DBCursor& cursor, bool revert) {
  HBKey<64> keyPath;
  cursor.GetKeyPath(keyPath);
  const int32_t state = LoadRow(cursor);
  if (revert) {
    std::unique_ptr<DBCursor> copy(cursor.MakeCursor());
    DBCursor& c = copy ? *copy : cursor;
    if (mCachedRowPosValid)
      c.RevertRow(*this, mCachedRowPos, state);
    else {
      HBPosition none;
      c.RevertRow(*this, none, state);
    }
    c.ReleaseRow(false);
  } else {
    cursor.ReleaseRow(true);
  }
  HBKey<255> path;
  MakeStorePath(cursor.GetFileUser(), keyPath, path);
  HBPosition store(mStore);
  store.Delete(path);
  ForgetCachedRow();
  if (mRowCount > 0 && --mRowCount == 0) LeaveSession();
}

DBTransaction::RowState DBTransaction::GetRowState(DBCursor& cursor) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  if (mRowCount == 0) return kRowHeld;
  return LoadRow(cursor);
}

DBTransaction::RowState DBTransaction::GetTransactionPos(DBCursor& cursor, HBPosition& position) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  position.Disassociate();
  const RowState state = LoadRow(cursor);
  HBKey<255> path, parent, recordId;
  MakeStorePath(cursor.GetFileUser(), mCachedKeyPath, path);
  DBTransactionSplit(path, parent, recordId);
  HBPosition store(mStore);
  (void)position.GetAnchor(store, parent);
  return state;
}

bool DBTransaction::IsDirty(DBCursor& cursor) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  const RowState state = LoadRow(cursor);
  if (state == kRowNew || state == kRowDeleted) return true;
  if (state != kRowModified) return false;
  if (cursor.IsFindRequest()) return true;
  if (!mCachedRowPosValid) return false;
  HBPosition node(mCachedRowPos);
  node.GetBegin();
  HBKey<255> k;
  return node.GetNext(k) != HBPosition::kNoEntry;
}

bool DBTransaction::IsHeld(const DBFileUser* fileUser, const HBAbstractKey& tableKey) const {
  if (mRowCount == 0) return false;
  HBKey<64> path;
  MakeStorePath(fileUser, tableKey, path);
  return StoreHas(path);
}

bool DBTransaction::IsHeld(const DBSession* session, const HBAbstractKey& keyPath) {
  if (session == nullptr) return false;
  return session->AnyTransaction(
      [&](const DBTransaction& t) { return t.mRowCount != 0 && t.StoreHas(keyPath); });
}

bool DBTransaction::IsHeldInScriptTransaction(const DBSession* session,
                                              const HBAbstractKey& keyPath) {
  if (session == nullptr) return false;
  return session->AnyTransaction([&](const DBTransaction& t) {
    return t.mScriptTransaction && t.mRowCount != 0 && t.StoreHas(keyPath);
  });
}

bool DBTransaction::IsLocking(const DBCursor& cursor) const {
  if (cursor.GetAccessFlags() & 0x80) return false;
  return !mRelockFailed;
}

bool DBTransaction::GetNextRow(HBPosition& rows, HBAbstractKey& recordId, int32_t& state) {
  for (;;) {
    HBKey<255> key(recordId);
    const uint32_t kind = rows.GetNext(key);
    if (kind == HBPosition::kNoEntry) return false;
    recordId = key;
    if (kind == HBPosition::kHierarchyEntry) {
      if (key == KEnd) return false;
      state = kRowModified;
      return true;
    }
    uint8_t b[4];
    uint32_t size = 0;
    if (rows.Get(key, b, size, sizeof b) != HBPosition::kDataEntry || size != 1) continue;
    if (b[0] == 0) continue;
    state = int8_t(b[0]);
    return true;
  }
}

// ---- walking the store ----

DBFileUser* DBTransaction::GetFileUserFromID(uint32_t fileId) {
  auto it = mFileUsers.find(fileId);
  if (it != mFileUsers.end()) {
    if (auto fu = it->second.lock()) {
      if (fu->IsConnected()) return fu.get();
    }
    return nullptr;
  }
  return mSession ? mSession->GetFileUserRefFromID(fileId) : nullptr;
}

Error DBTransaction::ProcessFiles(const FileFunction& fn) {
  // The first error of any file is the result; a file whose user has gone
  // is dropped from the store (100) and the walk goes on.
  Error result;
  std::vector<HBKey<16>> files;
  {
    HBPosition store(mStore);
    store.GetBegin();
    HBKey<16> key;
    while (store.GetNext(key) != HBPosition::kNoEntry) files.push_back(key);
  }
  for (const HBKey<16>& id : files) {
    HBInt32Key value;
    value.HBAbstractKey::operator=(id);
    DBFileUser* fu = GetFileUserFromID(value.GetValue());
    HBPosition store(mStore);
    if (fu == nullptr) {
      store.Delete(id);
      if (result.code == 0) result = Error(100);
      continue;
    }
    HBPosition node;
    if (!node.GetAnchor(store, id)) continue;
    Error err = fn(*fu, node);
    if (err.code != 0) {
      if (result.code == 0) result = err;
      break;
    }
  }
  return result;
}

Error DBTransaction::ProcessTables(DBFileUser& fileUser, HBPosition& fileNode,
                                   const RowFunction& fn) {
  Error result;
  std::vector<HBSerialKey<5>> tables;
  {
    HBPosition walk(fileNode);
    walk.GetBegin();
    HBKey<16> key;
    while (walk.GetNext(key) != HBPosition::kNoEntry) tables.emplace_back(key);
  }
  for (const auto& table : tables) {
    HBKey<32> tableId;
    MakeStorePath(&fileUser, table, tableId);
    auto it = mTableCursors.find(DBTransactionKeyBytes(tableId));
    if (it == mTableCursors.end() || !it->second.mCursor) continue;
    HBPosition tableNode, rows;
    if (!tableNode.GetAnchor(fileNode, table) || !rows.GetAnchor(tableNode, KItems)) continue;
    Error err = fn(fileUser, table, rows, *it->second.mCursor);
    if (err.code != 0) {
      result = err;
      break;
    }
  }
  return result;
}

// ---- validation at commit ----

namespace {

DBFileUser* DBTransactionFieldUser(const DBField& field) {
  DBCatalog* catalog = field.GetCatalog();
  return catalog ? catalog->GetFileUser() : nullptr;
}

DBTransaction::ErrorsRecord DBTransactionErrorRecord(const DBField& field, const DBFieldSpec& spec,
                                                     const HBAbstractKey& rid) {
  DBTransaction::ErrorsRecord r;
  r.mFileId = DBTransactionFileId(DBTransactionFieldUser(field));
  r.mTable = spec.GetTableKey();
  r.mField = spec.GetFieldKey();
  r.mRepetition = spec.GetRepetition();
  r.mRecord = rid;
  return r;
}

}  // namespace

std::set<HBKey<255>>& DBTransaction::GetIndexSet(const HBAbstractKey& fieldKey) {
  return mIndexSets[HBKey<16>(fieldKey)];
}

bool DBTransaction::HoldsIndexLock(const DBFileUser* fileUser, const HBAbstractKey& key) const {
  for (const IndexLockRecord& r : mIndexLocks)
    if (r.mFileUser == fileUser && r.mKey == key) return true;
  return false;
}

void DBTransaction::AddIndexLock(DBFileUser* fileUser, const HBAbstractKey& key) {
  mIndexLocks.push_back(IndexLockRecord{fileUser, HBKey<64>(key)});
}

bool DBTransaction::DropIndexLocks() {
  bool any = false;
  for (const IndexLockRecord& r : mIndexLocks) {
    DBLockUser user(r.mFileUser, mTransactionId);
    DBLockMgr* mgr = user.GetLockMgr();
    if (mgr == nullptr) continue;
    if (mgr->Unlock(user, DBLock::MakePath(r.mFileUser, r.mKey), kDBLockW, 0, DBMesgAddr()).code ==
        0)
      any = true;
  }
  mIndexLocks.clear();
  mIndexSets.clear();
  return any;
}

void DBTransaction::SaveFieldError(const DBField& field, const DBFieldSpec& spec,
                                   const HBAbstractKey& rid, const Error& err) {
  if (err.code == 0) return;
  ErrorsRecord r = DBTransactionErrorRecord(field, spec, rid);
  for (const ErrorsRecord& e : mErrors)
    if (e.Same(r)) return;
  r.mError = err;
  mErrors.push_back(r);
}

void DBTransaction::RemoveFieldError(const DBField& field, const DBFieldSpec& spec,
                                     const HBAbstractKey& rid) {
  const ErrorsRecord r = DBTransactionErrorRecord(field, spec, rid);
  std::erase_if(mErrors, [&](const ErrorsRecord& e) { return e.Same(r); });
  if (mErrorBaseline > mErrors.size()) mErrorBaseline = mErrors.size();
}

void DBTransaction::HandleFieldError(const DBField& field, const DBFieldSpec& spec,
                                     const HBAbstractKey& rid, Error& err) {
  if (err.code == 0) return;
  SaveFieldError(field, spec, rid, err);
  if (mHandler == nullptr) {
    DBError shown(err);
    ProcessFieldError(DBTransactionFieldUser(field), &spec, nullptr, shown);
    err = shown;
  } else {
    err = Error(0);
  }
}

bool DBTransaction::ExecuteErrorHandlers(Error& err) {
  if (mErrorBaseline >= mErrors.size()) return false;
  if (mHandler == nullptr) {
    const bool retry = err.code == 0 && mDroppedRows > 0 && !mIndexLocks.empty();
    mErrorBaseline = mErrors.size();
    return retry;
  }
  bool retry = DropIndexLocks();
  for (size_t i = mErrorBaseline; i < mErrors.size(); ++i) {
    ErrorsRecord& r = mErrors[i];
    DBFileUser* fu = GetFileUserFromID(r.mFileId);
    if (fu == nullptr) {
      err = Error(100);
      if (HBLogOn(61))
        HBLog(61, "DBTransaction::ExecuteErrorHandlers - fileUser was null - kFileMissing");
      retry = false;
      break;
    }
    if (r.mError.code == 512 && mAccepted512) r.mError = Error(0);
    DBError shown(r.mError);
    const DBFieldSpec spec(r.mTable, r.mField, r.mRepetition);
    if (shown.code != 0) ProcessFieldError(fu, &spec, mHandler, shown);
    err = shown;
    if (err.code == 0) {
      // Accepted or fixed by the user.
      if (r.mError.code == 512) mAccepted512 = true;
      continue;
    }
    if (mRemoveInvalidRows) {
      err = Error(0);
      HBKey<32> tableId;
      MakeStorePath(fu, r.mTable, tableId);
      auto it = mTableCursors.find(DBTransactionKeyBytes(tableId));
      if (it != mTableCursors.end() && it->second.mCursor) {
        std::unique_ptr<DBCursor> row(it->second.mCursor->MakeCursor());
        if (row && row->Set(r.mRecord) && RemoveRow(*row).code == 0) ++mDroppedRows;
      }
      continue;
    }
    retry = false;
    break;
  }
  mErrorBaseline = mErrors.size();
  return retry;
}

Error DBTransaction::ValidateFile(DBFileUser& fileUser, HBPosition& fileNode) {
  return ProcessTables(fileUser, fileNode,
                       [&](DBFileUser& fu, const HBAbstractKey& table, HBPosition& rows,
                           DBCursor& cursor) { return ValidateRows(fu, table, rows, cursor); });
}

Error DBTransaction::ValidateRows(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                  HBPosition& rows, DBCursor& cursor) {
  if (cursor.IsFindRequest()) return Error(0);
  DBFieldCatalog* fields = fileUser.GetFieldCatalog(tableKey);
  if (fields == nullptr) return Error(0);
  const bool validated = fields->Test(0x020) || (mValidateAllRequired && fields->Test(0x010));
  if (!validated) return Error(0);
  HBPosition dependencies;
  if (!fields->GetDependencyListPos(dependencies, KRequired)) return Error(0);
  if (!mValidateAllRequired) {
    // Only the fields that validate always (a list without that part
    // stands for itself).
    HBPosition always;
    if (always.GetAnchor(dependencies, KBegin)) dependencies = always;
  }
  mIndexSets.clear();
  // The rows are taken first: removing an invalid row changes the list.
  std::vector<std::pair<HBSerialKey<9>, int32_t>> list;
  rows.GetBegin();
  HBKey<255> rid;
  int32_t state = 0;
  while (GetNextRow(rows, rid, state)) list.emplace_back(HBSerialKey<9>(rid), state);
  for (const auto& [id, rowState] : list) {
    cursor.Set(id);
    HBPosition rowList(rows);
    Error err = cursor.ValidateRow(*this, rowList, dependencies, rowState);
    if (err.code == 0) continue;
    if (!mRemoveInvalidRows) return err;
    if (RemoveRow(cursor).code == 0) ++mDroppedRows;
  }
  return Error(0);
}

Error DBTransaction::CommitFile(DBFileUser& fileUser, HBPosition& fileNode) {
  return ProcessTables(fileUser, fileNode,
                       [&](DBFileUser& fu, const HBAbstractKey& table, HBPosition& rows,
                           DBCursor& cursor) { return CommitRows(fu, table, rows, cursor); });
}

Error DBTransaction::CommitRows(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                HBPosition& rows, DBCursor& cursor) {
  HBPosition tempRoot(fileUser.GetTempFile());
  HBPosition tableRows;
  HBKey<32> path;
  path.Concat(tableKey, KItems);
  (void)tableRows.GetAnchor(tempRoot, path);
  bool any = false;
  rows.GetBegin();
  HBKey<255> rid;
  int32_t state = 0;
  while (GetNextRow(rows, rid, state)) {
    cursor.Set(rid);
    if (state == kRowModified && !mDisableAutoEnter) {
      // Nothing changed in a modified row: nothing to write.
      HBPosition node;
      HBKey<255> first;
      if (node.GetAnchor(rows, rid)) {
        node.GetBegin();
        if (node.GetNext(first) == HBPosition::kNoEntry) continue;
      }
    }
    HBPosition rowList(rows);
    Error err = cursor.CommitRow(*this, rowList, tableRows, state);
    if (err.code != 0) return err;
    any = true;
  }
  if (any) {
    if (DBTableProxy* proxy = fileUser.GetTableProxy(tableKey)) proxy->IncrementDataModCount();
  }
  return Error(0);
}

Error DBTransaction::RevertFile(DBFileUser& fileUser, HBPosition& fileNode) {
  bool any = false;
  Error err = ProcessTables(fileUser, fileNode,
                            [&](DBFileUser& fu, const HBAbstractKey& table, HBPosition& rows,
                                DBCursor& cursor) {
                              any = true;
                              return RevertRows(fu, table, rows, cursor);
                            });
  if (any) UnlockFile(fileUser);
  return err;
}

Error DBTransaction::RevertRows(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                HBPosition& rows, DBCursor& cursor) {
  rows.GetBegin();
  HBKey<255> rid;
  int32_t state = 0;
  while (GetNextRow(rows, rid, state)) {
    cursor.Set(rid);
    HBPosition rowList(rows);
    cursor.RevertRow(*this, rowList, state);
  }
  if (DBTableProxy* proxy = fileUser.GetTableProxy(tableKey)) proxy->IncrementDataModCount();
  return Error(0);
}

void DBTransaction::UnlockFile(DBFileUser& fileUser) {
  DBLockUser user(&fileUser, mTransactionId);
  if (DBLockMgr* mgr = user.GetLockMgr())
    mgr->KillAllLocks(user, int32_t(fileUser.GetFileID()), false);
}

Error DBTransaction::CommitTrigger(DBFileUser& fileUser, HBPosition& fileNode, bool beforeWriting) {
  if (mTriggerData == nullptr) return Error(0);
  std::string fileName;
  if (DBFile* file = fileUser.GetDBFile()) {
    file->GetPath().GetBasename().ConvertToStdString(fileName, Unicode::kEncoding_UTF8);
  }
  return ProcessTables(fileUser, fileNode,
                       [&](DBFileUser& fu, const HBAbstractKey& table, HBPosition& rows,
                           DBCursor& cursor) {
                         return CommitTriggerRows(fu, table, rows, cursor, fileName,
                                                  beforeWriting);
                       });
}

Error DBTransaction::CommitTriggerRows(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                       HBPosition& rows, DBCursor& cursor,
                                       const std::string& fileName, bool beforeWriting) {
  auto* root = static_cast<Json::Value*>(mTriggerData);
  if (root == nullptr || cursor.IsFindRequest()) return Error(0);
  DBTable t(fileUser.GetTableCatalog(), tableKey);
  std::string tableName;
  t.GetName().ConvertToStdString(tableName, Unicode::kEncoding_UTF8);
  // The trigger field of this table, when it has one by that name.
  DBFieldCatalog* fields = fileUser.GetFieldCatalog(tableKey);
  HBKey<16> triggerKey;
  const bool hasTrigger =
      fields != nullptr && fields->GetKeyByName(unistring(mTriggerField, Unicode::kEncoding_UTF8),
                                                triggerKey, true, true);
  rows.GetBegin();
  HBKey<255> rid;
  int32_t state = 0;
  while (GetNextRow(rows, rid, state)) {
    const bool before = state == kRowDeleted;
    if (before != beforeWriting) continue;
    if (state == kRowModified) {
      HBPosition node;
      HBKey<255> first;
      if (node.GetAnchor(rows, rid)) {
        node.GetBegin();
        if (node.GetNext(first) == HBPosition::kNoEntry) continue;
      }
    }
    Json::Value entry(Json::arrayValue);
    entry.append(GetRowStateText(state));
    entry.append(Json::UInt64(rid.GetSerialKeyValue()));
    std::string text;
    if (hasTrigger) {
      cursor.Set(rid);
      DBData value;
      DBField field(fields, triggerKey);
      if (cursor.GetData(value, DBFieldSpec(tableKey, triggerKey, 1), &field, 0, 0xFFFF).code ==
          0) {
        unistring u;
        (void)value.GetAsText().GetBuffer().Get(u, 0, value.GetAsText().GetLength());
        u.ConvertToStdString(text, Unicode::kEncoding_UTF8);
      }
    }
    entry.append(DBTransactionTriggerValue(text));
    (*root)[fileName][tableName].append(entry);
  }
  return Error(0);
}

// ---- commit and abort ----

Error DBTransaction::Commit(InteractiveErrorHandler* handler, bool validateAllRequired,
                            bool removeInvalidRows) {
  mDroppedRows = 0;
  if (mRelockFailed) return Error(307);
  if (mRowCount == 0) return Error(0);
  mRemoveInvalidRows = removeInvalidRows;
  mValidateAllRequired = validateAllRequired;
  mHandler = handler;

  const bool accepted512 = mAccepted512;
  mErrorBaseline = mErrors.size();
  Error result;
  // Validation, again as long as the error handlers ask for it (a bounded
  // number of times: a handler that keeps asking cannot hang the commit).
  for (int pass = 0; pass < 100; ++pass) {
    result = ProcessFiles([&](DBFileUser& fu, HBPosition& node) { return ValidateFile(fu, node); });
    if (!ExecuteErrorHandlers(result)) break;
  }
  if (result.code != 0) {
    (void)DropIndexLocks();
    Reset(removeInvalidRows);
    mAccepted512 = accepted512;
    mHandler = nullptr;
    return result;
  }
  unistring triggerField;
  if (mCommitCallback) triggerField = mCommitCallback(unistring());
  triggerField.ConvertToStdString(mTriggerField, Unicode::kEncoding_UTF8);
  std::unique_ptr<Json::Value> trigger;
  if (!triggerField.empty()) {
    trigger = std::make_unique<Json::Value>(Json::objectValue);
    mTriggerData = trigger.get();
    (void)ProcessFiles([&](DBFileUser& fu, HBPosition& node) {
      return CommitTrigger(fu, node, true);
    });
  }
  if (!IsEmpty())
    result = ProcessFiles([&](DBFileUser& fu, HBPosition& node) { return CommitFile(fu, node); });
  (void)DropIndexLocks();
  if (trigger && result.code == 0) {
    (void)ProcessFiles([&](DBFileUser& fu, HBPosition& node) {
      return CommitTrigger(fu, node, false);
    });
    if (!trigger->isNull() && !trigger->empty()) {
      Json::StreamWriterBuilder builder;
      builder["emitUTF8"] = true;
      builder["indentation"] = "";
      mLastTriggerJSON = Json::writeString(builder, *trigger);
      (void)mCommitCallback(unistring(mLastTriggerJSON, Unicode::kEncoding_UTF8));
    }
  }
  mTriggerData = nullptr;
  if (removeInvalidRows || result.code == 0) {
    // The rows are written: their record locks go with the transaction.
    (void)ProcessFiles([&](DBFileUser& fu, HBPosition&) {
      UnlockFile(fu);
      return Error(0);
    });
  }
  Reset(removeInvalidRows || result.code == 0);
  mAccepted512 = accepted512;
  mHandler = nullptr;
  return result;
}

void DBTransaction::Abort() {
  if (mRowCount == 0) return;
  mDroppedRows = mRowCount;
  (void)ProcessFiles([&](DBFileUser& fu, HBPosition& node) { return RevertFile(fu, node); });
  Reset(true);
}

void DBTransaction::Reset(bool full) {
  MutexHolder<LongWaitMutex> hold(mMutex);
  if (full) {
    mRelockFailed = false;
    HBPosition store(mStore);
    if (mDeferLocalNotifications) {
      // The [file][table] nodes stay: they name the tables to tell when
      // deferral ends.  Only their rows go.
      std::vector<HBKey<16>> files;
      store.GetBegin();
      HBKey<16> file;
      while (store.GetNext(file) != HBPosition::kNoEntry) files.push_back(file);
      for (const auto& f : files) {
        HBPosition fileNode;
        if (!fileNode.GetAnchor(store, f)) continue;
        std::vector<HBKey<16>> tables;
        fileNode.GetBegin();
        HBKey<16> table;
        while (fileNode.GetNext(table) != HBPosition::kNoEntry) tables.push_back(table);
        for (const auto& t : tables) {
          HBPosition tableNode;
          if (tableNode.GetAnchor(fileNode, t)) (void)tableNode.DeleteBelow();
        }
      }
    } else {
      (void)store.DeleteBelow();
    }
    LeaveSession();
    mRowCount = 0;
    mTableCursors.clear();
    mTransactionId = DBLockMgr::NextTransactionId();
  }
  mScriptTransaction = false;
  mIndexSets.clear();
  mErrors.clear();
  mErrorBaseline = 0;
  ForgetCachedRow();
}

// ---- hibernation ----

void DBTransaction::RememberFileLocks(DBFileUser& fileUser, HBPosition& fileNode) {
  if (fileUser.GetTempFile() == nullptr) return;
  (void)ProcessTables(fileUser, fileNode,
                      [&](DBFileUser& fu, const HBAbstractKey& table, HBPosition& rows,
                          DBCursor& cursor) { return RememberRowLocks(fu, table, rows, cursor); });
}

Error DBTransaction::RememberRowLocks(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                      HBPosition& rows, DBCursor&) {
  HBPosition tempRoot(fileUser.GetTempFile());
  HBKey<32> added, deleted;
  added.Concat(KHibernation, tableKey, KnAdded);
  deleted.Concat(KHibernation, tableKey, KnDeleted);
  HBPosition a, d;
  DBTransactionMakeNode(tempRoot, added, a);
  DBTransactionMakeNode(tempRoot, deleted, d);
  rows.GetBegin();
  HBKey<255> rid;
  int32_t state = 0;
  while (GetNextRow(rows, rid, state)) {
    if (state == kRowNew || state == kRowModified) a.Put(rid, nullptr, 0);
    if (state == kRowDeleted) d.Put(rid, nullptr, 0);
  }
  return Error(0);
}

void DBTransaction::SaveForHibernation(DBFileUser* fileUser, SwapOStream& out) {
  out.Put(int64_t(mRowCount));
  if (mRowCount <= 0 || fileUser == nullptr || fileUser->GetTempFile() == nullptr) return;
  HBFile* temp = fileUser->GetTempFile();
  HBSerialKey<9> key;
  temp->GetNextTempKey(key);
  out.Put(uint8_t(key.GetSize()));
  for (uint32_t i = 0; i < key.GetSize(); ++i) out.Put(key.GetBytes()[i]);
  out.Put(uint32_t(mTransactionId));
  HBPosition tempRoot(temp);
  HBKey<64> path;
  path.Concat(KHibernation, KItems, key);
  HBPosition copy;
  DBTransactionMakeNode(tempRoot, path, copy);
  HBPosition store(mStore);
  copy.CopyFrom(store, KNull, KNull, true);
  (void)ProcessFiles([&](DBFileUser& fu, HBPosition& node) {
    RememberFileLocks(fu, node);
    return Error(0);
  });
}

Error DBTransaction::RestoreFromHibernation(DBFileUser* fileUser, SwapIStream& in) {
  int64_t count = 0;
  if (!in.Get(count)) return Error(10);
  if (count <= 0) return Error(0);
  uint8_t length = 0;
  if (!in.Get(length) || length < 1 || length > 32) return Error(10);
  uint8_t bytes[33] = {};
  for (uint32_t i = 0; i < length; ++i)
    if (!in.Get(bytes[i])) return Error(10);
  uint32_t id = 0;
  if (!in.Get(id)) return Error(10);
  if (!HBAbstractKey::IsValid(bytes) || uint32_t(bytes[0]) + 1u != length) return Error(10);
  if (fileUser == nullptr || fileUser->GetTempFile() == nullptr) return Error(100);
  const HBAbstractKey& key = HBAbstractKey::FromBytes(bytes);
  HBPosition tempRoot(fileUser->GetTempFile());
  HBKey<64> path;
  path.Concat(KHibernation, KItems, key);
  HBPosition saved;
  if (!saved.GetAnchor(tempRoot, path)) return Error(10);
  // Ids are never reused: the counter moves past the restored one.
  for (int i = 0; i < 1000000; ++i) {
    mTransactionId = DBLockMgr::NextTransactionId();
    if (mTransactionId > id) break;
  }
  {
    MutexHolder<LongWaitMutex> hold(mMutex);
    HBPosition store(mStore);
    store.DeleteBelow();
    store.CopyFrom(saved, KNull, KNull, true);
    mRowCount = count;
    mFileUsers[fileUser->GetFileID()] = fileUser->weak_from_this();
    JoinSession(fileUser->GetSession());
    ForgetCachedRow();
  }
  return RelockRecords();
}

Error DBTransaction::LockFile(DBFileUser& fileUser, HBPosition& fileNode) {
  bool ok = true;
  DBLockUser user(&fileUser, mTransactionId);
  DBLockMgr* mgr = user.GetLockMgr();
  if (mgr == nullptr) return Error(0);
  HBPosition walk(fileNode);
  walk.GetBegin();
  HBKey<16> table;
  while (ok && walk.GetNext(table) != HBPosition::kNoEntry) {
    HBPosition tableNode, rows;
    if (!tableNode.GetAnchor(fileNode, table) || !rows.GetAnchor(tableNode, KItems)) continue;
    rows.GetBegin();
    HBKey<255> rid;
    int32_t state = 0;
    while (ok && GetNextRow(rows, rid, state)) {
      HBKey<64> path;
      path.Concat(table, KItems, rid);
      if (mgr->Lock(kDBLockW, user, DBLock::MakePath(&fileUser, path), 0, nullptr).code != 0)
        ok = false;
    }
  }
  return ok ? Error(0) : Error(307);
}

Error DBTransaction::RelockRecords() {
  Error err = ProcessFiles([&](DBFileUser& fu, HBPosition& node) { return LockFile(fu, node); });
  mRelockFailed = err.code != 0;
  if (mRelockFailed) {
    (void)ProcessFiles([&](DBFileUser& fu, HBPosition&) {
      UnlockFile(fu);
      return Error(0);
    });
  }
  return err;
}

}  // namespace Velmar

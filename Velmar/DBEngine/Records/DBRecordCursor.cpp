// Velmar::DBRecordCursor: finding a record's node, the row life cycle in a
// transaction, creating records and reading and writing field values.
//
// Where a record's data is: the working copy in the file user's temporary
// store when there is one; otherwise it is fetched there from the database
// file (DownloadRows) before anyone writes it.  An exclusively opened local
// file may be read straight from the database file while nothing changed
// since the last lookup.  Writes always go to the working copy; CommitRow
// replaces the record's node in the database file with it.
#include "Velmar/DBEngine/Records/DBRecordCursor.h"

#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Records/DBDependencyList.h"

#include <string>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBCascader.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/RCCreateRecord.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr int32_t kDBRecordCursorMissing = 101;
constexpr uint32_t kDBRecordCursorWaitForever = 0xFFFFFFFFu;

bool DBRecordCursorFileClosing(const DBFileUser* fu) {
  const DBFile* file = fu ? fu->GetDBFile() : nullptr;
  return file == nullptr || (file->mStateFlags.load() & DBFile::kStateClosing) != 0;
}

bool DBRecordCursorSessionHasTransaction(const DBFileUser* fu) {
  const DBSession* session = fu ? fu->GetSession() : nullptr;
  if (session == nullptr) return false;
  return session->AnyTransaction([](const DBTransaction& t) { return !t.IsEmpty(); });
}

}  // namespace

std::function<int64_t(const DBFileUser&)> DBRecordCursor::sFreeSpaceProbe;

DBRecordCursor::DBRecordCursor() : mRowPos(&mTempRowPos) {}

DBRecordCursor::DBRecordCursor(const DBRecordCursor& other)
    : DBCursor(other),
      mMainRowPos(other.mMainRowPos),
      mTempRowPos(other.mTempRowPos),
      mRowPos(other.mRowPos == &other.mMainRowPos ? &mMainRowPos : &mTempRowPos),
      mRowFromMainFile(other.mRowFromMainFile),
      mLockedTransaction(other.mLockedTransaction) {}

DBRecordCursor::DBRecordCursor(const std::shared_ptr<DBRowSet>& rowSet, const HBAbstractKey& rid)
    : DBCursor(rowSet), mRowPos(&mTempRowPos) {
  DBCursor::Set(rid);
}

DBRecordCursor::DBRecordCursor(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                               const HBAbstractKey& rid)
    : mRowPos(&mTempRowPos) {
  if (DBTableProxy* proxy = fileUser.GetTableProxy(tableKey)) SetRowSet(proxy->GetMasterRecordSet());
  DBCursor::Set(rid);
}

DBCursor* DBRecordSet::MakeCursor() { return new DBRecordCursor(GetRecordSetPtr(), KBegin); }

DBRecordCursor::~DBRecordCursor() {
  StartDestructionCleanup();
  ResetDependencies();
  mMainRowPos.Disassociate();
  mTempRowPos.Disassociate();
}

DBRecordCursor& DBRecordCursor::operator=(const DBRecordCursor& other) {
  if (this == &other) return *this;
  ResetDependencies();
  DBCursor::operator=(other);
  mMainRowPos.Disassociate();
  mTempRowPos.Disassociate();
  mRowPos = &mTempRowPos;
  mRowFromMainFile = false;
  mLockedTransaction = other.mLockedTransaction;
  return *this;
}

bool DBRecordCursor::operator==(const DBCursor& other) const {
  if (other.IsFindRequest()) return false;
  if (other.GetRecordID() != GetRecordID()) return false;
  const auto& a = GetRowSet();
  const auto& b = other.GetRowSet();
  if (!a || !b) return a == b;
  return a->IsSameBaseTable(b.get());
}

// ---- access checks ----

bool DBRecordCursor::IsReadable() {
  DBFileUser* fu = GetFileUser();
  if (fu && fu->HasGlobalAccess()) return true;
  const uint16_t flags = uint16_t(GetAccessFlags());
  if (flags & (kReadKnown | kFullAccess)) return (flags & (kReadable | kFullAccess)) != 0;
  DBTableProxy* proxy = GetTableProxy();
  std::shared_ptr<DBAccess> access = proxy ? proxy->GetTableAccess() : nullptr;
  const bool granted = access && access->HasRowAccess(DBAccess::kView, this);
  mAccessFlags.fetch_or(granted ? uint16_t(kReadKnown | kReadable) : kReadKnown);
  return granted;
}

bool DBRecordCursor::IsWriteable() {
  DBFileUser* fu = GetFileUser();
  const bool takesWrites = !IsReadOnlyFile();
  if (fu && fu->HasGlobalAccess()) return takesWrites;
  const uint16_t flags = uint16_t(GetAccessFlags());
  if (flags & (kWriteKnown | kFullAccess)) return (flags & (kWriteable | kFullAccess)) != 0;
  bool granted = false;
  if (takesWrites && IsReadable()) {
    DBTableProxy* proxy = GetTableProxy();
    std::shared_ptr<DBAccess> access = proxy ? proxy->GetTableAccess() : nullptr;
    granted = access && access->HasRowAccess(DBAccess::kEdit, this);
  }
  mAccessFlags.fetch_or(granted ? uint16_t(kWriteKnown | kWriteable) : kWriteKnown);
  return granted;
}

bool DBRecordCursor::IsDeleteable() {
  if (GetAccessFlags() & kFullAccess) return true;
  DBTableProxy* proxy = GetTableProxy();
  std::shared_ptr<DBAccess> access = proxy ? proxy->GetTableAccess() : nullptr;
  return access && access->HasRowAccess(DBAccess::kDelete, this);
}

// ---- the row position ----

Error DBRecordCursor::SetRowAnchor(HBPosition& target, HBPosition& from) {
  mRowPos = &target;
  bool found = false;
  if (target.HoistAnchor()) {
    HBPosition items(target);
    found = target.GetAnchor(items, GetRecordID());
  } else {
    HBKey<64> path;
    GetKeyPath(path);
    found = target.GetAnchor(from, path);
  }
  SetRowPosValid(found);
  if (found) return Error(0);
  target.Invalidate();
  return Error(kDBRecordCursorMissing);
}

void DBRecordCursor::Flush() {
  InvalidateRowPos();
  mMainRowPos.Disassociate();
  mTempRowPos.Disassociate();
  mRowPos = &mTempRowPos;
  mRowFromMainFile = false;
}

Error DBRecordCursor::SetupRowPos(bool forRead, bool force) {
  if (IsRowPosValid() && !force && mRowPos->IsValid(true) &&
      (!mRowFromMainFile || (forRead && mGeneration == GetProxyGeneration())))
    return Error(0);
  mRowFromMainFile = false;
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->GetTempFile() == nullptr) return Error(100);
  const uint16_t flags = uint16_t(GetAccessFlags());
  if (flags & kReadMainFile) {
    ClearCachedAccess();
    if (fu->GetDBFile() == nullptr) return Error(100);
    HBPosition root(fu->GetDBFile());
    return SetRowAnchor(mMainRowPos, root);
  }
  bool useMainFile = false;
  bool searchTemp = true;
  if (forRead && !IsTempTableKey(GetTableKey()) && fu->GetDBFile() && fu->IsExclusive()) {
    useMainFile = true;
    searchTemp = (flags & kTempStoreOnly) || mGeneration != GetProxyGeneration() ||
                 DBRecordCursorSessionHasTransaction(fu);
  }
  Error err(kDBRecordCursorMissing);
  HBPosition tempRoot(fu->GetTempFile());
  if (searchTemp) {
    err = SetRowAnchor(mTempRowPos, tempRoot);
    if (err.code == 0) return err;
  }
  if (!IsValidRowKey() || (flags & kTempStoreOnly)) return err;
  if (useMainFile) {
    HBPosition root(fu->GetDBFile());
    err = SetRowAnchor(mMainRowPos, root);
    mRowFromMainFile = true;
    mGeneration = GetProxyGeneration();
    return err;
  }
  err = DownloadRows(GetDownloadBatch());
  if (err.code != 0) return err;
  HBPosition again(fu->GetTempFile());
  return SetRowAnchor(mTempRowPos, again);
}

Error DBRecordCursor::DownloadRows(int16_t /*batch*/) {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->GetTempFile() == nullptr) return Error(100);
  if (fu->GetDBFile() == nullptr) return Error(kDBRecordCursorMissing);
  HBKey<64> path;
  GetKeyPath(path);
  HBPosition tempRoot(fu->GetTempFile());
  return fu->Download(path, path, tempRoot);
}

// ---- the row life cycle ----

bool DBRecordCursor::TakeRowLock(DBTransaction& transaction, Error& err,
                                 HBAbstractKey& modCount) {
  DBFileUser* fu = GetFileUser();
  DBLockUser user(fu, transaction.GetTransactionID());
  DBLockMgr* mgr = user.GetLockMgr();
  if (mgr == nullptr) {
    err = Error(0);
    return false;
  }
  HBKey<64> path;
  GetKeyPath(path);
  DBLockArgs args(fu->GetFileID(), &modCount);
  err = mgr->Lock(kDBLockW, user, DBLock::MakePath(fu, path), kDBRecordCursorWaitForever, &args);
  if (err.code == 8003) err.code = 301;
  return err.code == 0;
}

void DBRecordCursor::GiveRowLockBack(DBTransaction& transaction) {
  DBFileUser* fu = GetFileUser();
  DBLockUser user(fu, transaction.GetTransactionID());
  if (DBLockMgr* mgr = user.GetLockMgr()) {
    HBKey<64> path;
    GetKeyPath(path);
    (void)mgr->Unlock(user, DBLock::MakePath(fu, path), kDBLockW, 0, DBMesgAddr());
  }
}

Error DBRecordCursor::OpenRow(DBTransaction& transaction) {
  const int32_t state = transaction.GetRowState(*this);
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || !fu->IsConnected()) {
    if (HBLogOn(61))
      HBLog(61, "DBRecordCursor - lost file, GetBaseTableFile is not open - kFileMissing");
    return Error(100);
  }
  if (state == DBTransaction::kRowDeleted) return Error(kDBRecordCursorMissing);
  if (HBFile* temp = fu->GetTempFile()) {
    const int64_t free = sFreeSpaceProbe ? sFreeSpaceProbe(*fu) : temp->GetFreeSpaceOnVol();
    const int64_t minimum = DBSession::sMinDiskSpaceForWrites.load();
    if (free < minimum) {
      if (HBLogOn(10)) {
        std::string name;
        if (fu->GetDBFile())
          fu->GetDBFile()->GetPath().GetBasename().ConvertToStdString(name,
                                                                     Unicode::kEncoding_UTF8);
        std::string tempPath;
        temp->GetPath().GetUserEntryFormat().ConvertToStdString(tempPath, Unicode::kEncoding_UTF8);
        HBLog(10, "OpenRow kDiskFull ERROR: lock failed due to low temp disk space " +
                      std::to_string(free / 1024) + " KB, min. disk space = " +
                      std::to_string(minimum / 1024) + " KB, database " + name + ", temp file " +
                      tempPath);
      }
      EngineEventSender::Send(33, temp, uint32_t(free / 1024), 0xFFFFFFFFu, 0);
      return Error(809);
    }
  }
  if (state == DBTransaction::kRowNew || state == DBTransaction::kRowModified) {
    Error err = SetupRowPos(false, false);
    if (!fu->HasGlobalAccess()) mAccessFlags.fetch_or(kCachedAccess);
    return err;
  }
  if (DBRecordCursorFileClosing(fu)) {
    if (HBLogOn(61))
      HBLog(61, "DBRecordCursor::OpenRow - getBaseTableFile is about to close - kFileMissing");
    return Error(100);
  }
  Error readOnly;
  if (IsReadOnlyFile(readOnly)) return readOnly;
  if (transaction.IsLocking(*this)) {
    Error err;
    HBSerialKey<9> modCount(KNull);
    if (!TakeRowLock(transaction, err, modCount)) return err;
    mLockedTransaction = transaction.GetTransactionID();
    err = UpdateRowPos(modCount);
    if (err.code == 0 && !IsWriteable()) err = Error(200);
    if (err.code != 0) {
      GiveRowLockBack(transaction);
      mLockedTransaction = 0;
      return err;
    }
    transaction.AddRow(*this, DBTransaction::kRowModified, true);
    return Error(0);
  }
  if (!IsWriteable()) return Error(200);
  Error err = SetupRowPos(false, false);
  if (err.code != 0) return err;
  HBKey<64> keyPath, held;
  GetKeyPath(keyPath);
  held.Concat(HBInt32Key(fu->GetFileID()), keyPath);
  if (DBTransaction::IsHeld(fu->GetSession(), held)) {
    // Held by another transaction of this session.
    DBLockError conflict(301);
    conflict.mSameSession = true;
    Error e(301);
    e.Set(conflict);
    return e;
  }
  transaction.AddRow(*this, DBTransaction::kRowModified, true);
  return Error(0);
}

Error DBRecordCursor::UpdateRowPos(const HBAbstractKey& modCount) {
  Error err = SetupRowPos(false, false);
  if (err.code != 0) return err;
  if (modCount != KNull && modCount == GetModCountPlusInitial(true)) return Error(0);
  DeleteRowData();
  return SetupRowPos(false, false);
}

Error DBRecordCursor::CommitRow(DBTransaction& transaction, HBPosition& /*rowList*/,
                                HBPosition& tableRows, int32_t state) {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->GetTempFile() == nullptr) return Error(100);
  DBTableProxy* proxy = GetTableProxy();
  HBKey<64> path;
  GetKeyPath(path);
  const bool tempTable = IsTempTableKey(GetTableKey());
  HBFile* main = tempTable ? nullptr : fu->GetDBFile();
  HBKey<32> masterKey;
  masterKey.Concat(proxy ? proxy->GetTableKey() : GetTableKey(), KMasterList);

  if (state == DBTransaction::kRowDeleted) {
    tableRows.Delete(GetRecordID());
    InvalidateRowPos();
    if (main) {
      HBPosition root(main);
      HBPosition none;
      Error err = UpdateIndexes(transaction, root, none, path, state);
      if (err.code != 0) return err;
      root.Delete(path);
      DBRidList list(main, masterKey, true);
      list.Remove(GetRecordID());
      list.Flush(false);
    }
    return Error(0);
  }

  if ((state == DBTransaction::kRowNew || state == DBTransaction::kRowModified) && !tempTable &&
      IsAutoEntryEnabled()) {
    DBFieldCatalog* catalog = proxy ? proxy->GetFieldCatalog() : nullptr;
    if (catalog && catalog->Test(0x008)) {
      auto hold = DependencyLock();
      // Values computed at commit that the storage refused fail the commit.
      if (SetupDependencyList(KModification)) {
        Error err = mDependencyList->Eval(transaction, DBDependencyList::kModification, 1);
        if (err.code == 809) return err;
      }
    }
  }

  if (state == DBTransaction::kRowNew) {
    // The marker of limited record access goes with the commit.
    std::shared_ptr<DBAccess> access = proxy ? proxy->GetTableAccess() : nullptr;
    if (access && (access->GetRowAccessLevel(DBAccess::kView) != DBAccess::kAllowed ||
                   access->GetRowAccessLevel(DBAccess::kEdit) == DBAccess::kLimited)) {
      HBKey<64> marker;
      marker.Concat(proxy->GetTableKey(), KAccess, GetRecordID());
      HBPosition tempRoot(fu->GetTempFile());
      tempRoot.Delete(marker);
    }
  } else if (state == DBTransaction::kRowModified &&
             !(transaction.HasIndexOnlyMark() && !transaction.HasDataChangedMark())) {
    // A row a schema change touched only for its index entries keeps its
    // modification count.
    Error err = IncrementModCount();
    if (err.code != 0) return err;
  }
  if (main == nullptr) return Error(0);
  // The working copy replaces the record's node in the database file.
  Error err = SetupRowPos(false, true);
  if (err.code != 0) return err;
  HBPosition tempRoot(fu->GetTempFile());
  HBPosition root(main);
  err = UpdateIndexes(transaction, root, tempRoot, path, state);
  if (err.code != 0) return err;
  root.Delete(path);
  if (!root.CopyFrom(tempRoot, path, path, true)) return Error(10);
  if (!root.IsValid(true)) return Error(10);
  if (state == DBTransaction::kRowNew) {
    DBRidList list(main, masterKey, true);
    list.Add(GetRecordID());
    list.Flush(false);
  }
  return Error(0);
}

void DBRecordCursor::RevertRow(DBTransaction& /*transaction*/, HBPosition& /*rowList*/,
                               int32_t state) {
  DBTableProxy* proxy = GetTableProxy();
  switch (state) {
    case DBTransaction::kRowDeleted:
      if (proxy) proxy->ExtendRecordSets(GetRecordID(), nullptr);
      break;
    case DBTransaction::kRowModified:
      DeleteRowData();
      break;
    case DBTransaction::kRowNew:
      DeleteRowData();
      if (proxy) proxy->PruneRecordSets(GetRecordID());
      break;
    default:
      break;
  }
}

void DBRecordCursor::ReleaseRow(bool unlock) {
  if (mLockedTransaction == 0 || (GetAccessFlags() & kNoRowLocks)) return;
  DBFileUser* fu = GetFileUser();
  DBLockUser user(fu, mLockedTransaction);
  if (DBLockMgr* mgr = user.GetLockMgr()) {
    HBKey<64> path;
    GetKeyPath(path);
    DBMesgAddr address;
    if (fu && fu->GetSession() && fu->GetSession()->GetNotifications())
      address.Set(fu->GetSessionID(), nullptr);
    (void)mgr->Unlock(user, DBLock::MakePath(fu, path), kDBLockW, unlock ? 1 : 0, address);
  }
}

// ---- creation ----

Error DBRecordCursor::CreateTempTableRecord(DBFileUser& fileUser, const HBAbstractKey& tableKey,
                                            HBAbstractKey& rid) {
  rid = KBegin;
  if (fileUser.GetTempFile() == nullptr) return Error(106);
  HBPosition root(fileUser.GetTempFile());
  HBPosition table;
  if (!table.GetAnchor(root, tableKey)) return Error(106);
  HBSerialKey<9> id;
  Error err = id.GenerateSerialKey(table, 1);
  if (err.code == 0) rid = id;
  return err;
}

Error DBRecordCursor::Create(DBTransaction& transaction, DBCursor* source, bool append) {
  if (GetRowSet() && GetRowSet()->GetStatus().code != 0) return GetRowSet()->GetStatus();
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr) return Error(100);
  HBSerialKey<9> rid(KBegin);
  Error err;
  if (IsTempTableKey(GetTableKey())) {
    err = CreateTempTableRecord(*fu, GetTableKey(), rid);
  } else {
    err = GetCreateAccess();
    if (err.code == 0 && source) err = source->GetReadAccess();
    if (err.code != 0) return err;
    err = CreateKeys(transaction, rid, 1);
  }
  if (err.code != 0) return err;
  return CreateWithKey(transaction, rid, source, append);
}

Error DBRecordCursor::CreateKeys(DBTransaction& transaction, HBAbstractKey& first,
                                 uint32_t count) {
  if (GetRowSet() && GetRowSet()->GetStatus().code != 0) return GetRowSet()->GetStatus();
  if (IsTempTableKey(GetTableKey())) return Error(3);
  Error err = GetCreateAccess();
  if (err.code != 0) return err;
  DBFileUser* fu = GetFileUser();
  DBTableProxy* proxy = GetTableProxy();
  if (fu == nullptr || proxy == nullptr) return Error(100);
  first = KBegin;
  err = RCCreateRecord::CreateRecord(*fu, proxy->GetTableKey(), transaction.GetTransactionID(),
                                     first, count);
  if (err.code == 0) mLockedTransaction = transaction.GetTransactionID();
  return err;
}

Error DBRecordCursor::CreateWithKey(DBTransaction& transaction, const HBAbstractKey& rid,
                                    DBCursor* source, bool append) {
  if (GetRowSet() && GetRowSet()->GetStatus().code != 0) return GetRowSet()->GetStatus();
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->GetTempFile() == nullptr) return Error(100);
  const DBRow previous(GetRow());
  DBCursor::Set(rid);
  HBKey<64> path;
  GetKeyPath(path);
  HBPosition tempRoot(fu->GetTempFile());
  mTempRowPos.Disassociate();
  mTempRowPos.PutAnchor(tempRoot, path);
  mRowPos = &mTempRowPos;
  mRowFromMainFile = false;
  SetRowPosValid(true);
  mAccessFlags.fetch_or(kCachedAccess);
  if (source) CopyRowData(transaction, *source);
  if (GetRowSet()) {
    if (append)
      GetRowSet()->AddRow(GetRow(), DBRow(KEnd, 0));
    else
      GetRowSet()->AddRow(GetRow(), previous);
  }
  transaction.AddRow(*this, DBTransaction::kRowNew, true);
  if (DBTableProxy* proxy = GetTableProxy()) {
    proxy->ExtendRecordSets(rid, GetRowSet().get());
    std::shared_ptr<DBAccess> access = proxy->GetTableAccess();
    if (access && (access->GetRowAccessLevel(DBAccess::kView) != DBAccess::kAllowed ||
                   access->GetRowAccessLevel(DBAccess::kEdit) != DBAccess::kAllowed)) {
      HBKey<64> marker;
      marker.Concat(proxy->GetTableKey(), KAccess, rid);
      HBPosition root(fu->GetTempFile());
      root.Put(marker, nullptr, 0);
    }
  }
  return EvalCreationDependents(transaction);
}

// ---- deletion ----

Error DBRecordCursor::Delete(DBTransaction& transaction, int64_t count,
                             InteractiveErrorHandler* handler) {
  DBFileUser* fu = GetFileUser();
  DBCascader cascader(fu ? fu->GetSession() : nullptr, transaction);
  cascader.DeleteRows(*this, count);
  return cascader.Cascade((GetAccessFlags() & kNoCascade) == 0, handler);
}

Error DBRecordCursor::DeleteAll(DBTransaction& transaction, InteractiveErrorHandler* handler) {
  if (!GetRowSet()) return Error(0);
  DBFileUser* fu = GetFileUser();
  DBCascader cascader(fu ? fu->GetSession() : nullptr, transaction);
  cascader.DeleteRows(*GetRowSet());
  return cascader.Cascade((GetAccessFlags() & kNoCascade) == 0, handler);
}

// ---- field data ----

Error DBRecordCursor::GetData(DBData& value, const DBFieldSpec& spec, const DBField* field,
                              uint16_t loadFlags, uint16_t summaryParameter) {
  DBFileUser* fu = GetFileUser();
  if (field == nullptr && fu != nullptr) {
    // The calculation engine names fields by their spec alone.
    const DBFieldSpec resolved(spec.GetTableKey() == KUnknown ? GetTableKey() : spec.GetTableKey(),
                               spec.GetFieldKey(), spec.GetRepetition());
    const DBField found(fu, resolved);
    return GetData(value, resolved, &found, loadFlags, summaryParameter);
  }
  value.Clear(field ? static_cast<DBDataType>(field->GetDataType()) : kDBDataType_Text);
  const bool hasCatalog = field && field->GetCatalog() != nullptr;
  const bool open = fu && fu->IsConnected();
  const bool closing = DBRecordCursorFileClosing(fu);
  if (!hasCatalog || !open || closing) {
    if (HBLogOn(61)) {
      HBLog(61,
            "DBRecordCursor::GetData - file disconnected, closed server, or is about to close - "
            "kFileMissing");
      HBLog(61, std::string("DBRecordCursor::GetData - HasParentCatalog ") +
                    (hasCatalog ? "true" : "false") + " IsOpen() " + (open ? "true" : "false") +
                    " isAboutToClose " + (closing ? "true" : "false"));
    }
    return Error(100);
  }
  const bool global = (field->GetOptions() & DBField::kGlobal) != 0;
  const bool unstored =
      field->GetFieldType() == DBField::kCalculated && (field->GetOptions() & DBField::kUnstored);
  HBKey<32> repKey;
  spec.GetFieldRepetitionKey(repKey);
  if (IsSameTableAlias(spec, *field)) {
    if (field->GetAccessLevel() == 1 || field->GetFieldType() == DBField::kInvalid) {
      Error err = GetAccessError(Error(202), field);
      if (err.code != 0) return err;
    }
    if (GetRowSet() && GetRowSet()->GetStatus().code != 0 && !global && !unstored)
      return GetRowSet()->GetStatus();
    // Summaries and unstored calculations are computed by the calculation
    // engine, which record cursors do not reach yet.
    if (field->GetFieldType() == DBField::kSummary || unstored) return Error(1223);
    return GetRowData(value, *field, repKey, loadFlags);
  }
  if (global) {
    const auto* catalog = dynamic_cast<const DBFieldCatalog*>(field->GetCatalog());
    DBFileUser* owner = catalog ? catalog->GetFileUser() : nullptr;
    DBTableProxy* proxy = owner && catalog ? owner->GetTableProxy(catalog->GetTableKey()) : nullptr;
    if (proxy == nullptr) return Error(106);
    HBPosition row;
    Error err = proxy->GetGlobalRowPos(row);
    if (err.code != 0) return err;
    return value.Load(owner, row, repKey, static_cast<DBDataType>(field->GetDataType()),
                      loadFlags, proxy->GetTableKey());
  }
  // Fields of related records are read through related sets.
  return Error(1223);
}

Error DBRecordCursor::PutData(DBTransaction& transaction, DBData& value, const DBFieldSpec& spec,
                              const DBField* field, InteractiveErrorHandler* handler,
                              bool validate) {
  if (field == nullptr || field->GetCatalog() == nullptr) return GetAccessError(Error(102));
  const bool global = (field->GetOptions() & DBField::kGlobal) != 0;
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(field->GetCatalog());
  DBFileUser* owner = catalog ? catalog->GetFileUser() : GetFileUser();
  const HBAbstractKey& catalogTable = catalog ? catalog->GetTableKey() : GetTableKey();
  const auto type = static_cast<DBDataType>(field->GetDataType());
  HBKey<32> repKey;
  spec.GetFieldRepetitionKey(repKey);
  if (!IsSameTableAlias(spec, *field) && !global) return Error(1223);
  if (!(field->GetAccessLevel() == 3 && field->GetFieldType() == DBField::kNormal)) {
    Error err = GetAccessError(Error(201), field);
    if (err.code != 0) return err;
  }
  if (GetRowSet() && GetRowSet()->GetStatus().code != 0 && !global)
    return GetRowSet()->GetStatus();
  const int16_t repetition = spec.GetRepetition();
  if (repetition < 1 || repetition > int32_t(field->GetMaxRepetitions())) return Error(111);
  if (field->GetFieldType() == DBField::kCalculated && (field->GetOptions() & DBField::kUnstored))
    return Error(5);
  if (global) {
    DBTableProxy* proxy = owner ? owner->GetTableProxy(catalogTable) : nullptr;
    if (proxy == nullptr) return Error(106);
    HBPosition row;
    Error err = proxy->GetGlobalRowPos(row);
    if (err.code != 0) return err;
    proxy->SetGlobalRowChanged();
    err = ValidateData(transaction, value, *field, spec, handler, validate);
    if (err.code != 0) return err;
    err = value.Save(owner, row, repKey, type, catalogTable, this);
    if (err.code == 0) {
      if (owner == GetFileUser())
        proxy->NotifyDataChange(DBTableProxy::kDBAttnModify | DBTableProxy::kDBAttnRecord, nullptr, &spec);
      (void)PullDependencies(transaction, nullptr, spec, *field);
    }
    return err;
  }
  if (!IsValidRowKey()) return Error(kDBRecordCursorMissing);
  Error err = OpenRow(transaction);
  if (err.code != 0) return err;
  HBPosition* target = GetRowPos();
  if (target == nullptr) return Error(kDBRecordCursorMissing);
  err = ValidateData(transaction, value, *field, spec, handler, validate);
  if (err.code != 0) return err;
  (void)transaction.ModifyRow(*this, *target, repKey, type == kDBDataType_Binary);
  if (type == kDBDataType_Binary) {
    // The same library entry written again would count one reference
    // too many: only a different value is saved.  (The replaced value's
    // reference stays with the transaction's before-image.)
    HBKey<255> oldLibraryKey;
    const bool differs = IsLibraryRefDifferent(*target, repKey, value, oldLibraryKey);
    err = differs ? value.Save(owner, *target, repKey, type, catalogTable, this) : Error(0);
  } else {
    err = value.Save(owner, *target, repKey, type, catalogTable, this);
  }
  if (err.code == 0) {
    const HBSerialKey<9> rid(GetRecordID());
    (void)PullDependencies(transaction, &rid, spec, *field);
  }
  return err;
}

// ---- container library references ----

bool DBRecordCursor::IsLibraryRefDifferent(HBPosition& row, const HBAbstractKey& key, const DBData& value,
                                           HBKey<255>& oldLibraryKey) {
  oldLibraryKey = KUnknown;
  DBTempDataPtr stored;
  (void)stored->Load(GetFileUser(), row, key, kDBDataType_Binary, 0, GetTableKey());
  const DBBinaryData* old = stored->GetBinaryData();
  if (old == nullptr || old->GetLibraryKey() == KUnknown) return true;
  oldLibraryKey = old->GetLibraryKey();
  const DBBinaryData* now = value.GetBinaryData();
  if (now == nullptr) return true;
  return !(now->GetLibraryKey() == old->GetLibraryKey()) || now->GetFileUser() != old->GetFileUser() ||
         !(now->GetTableKey() == old->GetTableKey());
}

void DBRecordCursor::DecrementLibraryRef(HBPosition& row, const HBAbstractKey& key) {
  DBTempDataPtr stored;
  if (stored->Load(GetFileUser(), row, key, kDBDataType_Binary, 0, GetTableKey()).code != 0) return;
  const DBBinaryData* old = stored->GetBinaryData();
  if (old == nullptr || old->GetLibraryKey() == KUnknown) return;
  DBLibrary::AdjustReferenceCount(old->GetFileUser() ? old->GetFileUser() : GetFileUser(), old->GetTableKey(),
                                  old->GetLibraryKey(), -1);
}

// ---- indexes ----

Error DBRecordCursor::UpdateIndexes(DBTransaction& transaction, HBPosition& mainRoot,
                                    HBPosition& tempRoot, const HBAbstractKey& path,
                                    int32_t state) {
  DBTableProxy* proxy = GetTableProxy();
  DBFieldCatalog* catalog = proxy ? proxy->GetFieldCatalog() : nullptr;
  DBFileUser* fu = GetFileUser();
  if (catalog == nullptr || fu == nullptr) return Error(0);
  const std::vector<HBSerialKey<5>> fields = catalog->GrabIndexedFieldsList();
  catalog->ReleaseIndexedFieldsList();
  if (fields.empty()) return Error(0);
  HBPosition oldRow, newRow;
  const bool hadOld = state != DBTransaction::kRowNew && oldRow.GetAnchor(mainRoot, path);
  const bool hasNew = state != DBTransaction::kRowDeleted && newRow.GetAnchor(tempRoot, path);
  const DBLockUser user(fu, transaction.GetTransactionID());
  for (const auto& field : fields) {
    Error status;
    std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*fu, proxy->GetTableKey(), field, &status);
    if (!set || !set->IsLocal() || !set->HasAnyIndex()) continue;
    Error err;
    if (hadOld && hasNew)
      err = set->IndexUpdate(oldRow, newRow, GetRecordID(), &user);
    else if (hasNew)
      err = set->IndexAddOrRemove(newRow, GetRecordID(), user, true);
    else if (hadOld)
      err = set->IndexAddOrRemove(oldRow, GetRecordID(), user, false);
    if (err.code != 0) return err;
  }
  return Error(0);
}

// ---- dependent fields ----

bool DBRecordCursor::SetupDependencyList(const HBAbstractKey& key) {
  if (mDependencyList) return mDependencyList->Reset(key);
  mDependencyList = std::make_unique<DBDependencyList>(*this, key);
  return mDependencyList->IsValid();
}

void DBRecordCursor::ResetDependencies() {
  std::lock_guard<std::mutex> hold(mDependencyMutex);
  if (mDeferredList) {
    mDeferredList->DoSummaryDependents();
    mDeferredList.reset();
  }
  mDependencyList.reset();
}

Error DBRecordCursor::PullDependencies(DBTransaction& transaction, const HBAbstractKey* rid,
                                       const DBFieldSpec& spec, const DBField& field) {
  if (GetAccessFlags() & kNoDependents) return Error(0);
  if (field.GetOptions() & DBField::kTransient) return Error(0);  // known to have none
  auto hold = DependencyLock();
  if (SetupDependencyList(spec.GetFieldKey())) {
    (void)mDependencyList->Eval(transaction, rid ? 0u : DBDependencyList::kNoRecord,
                                spec.GetRepetition());
  } else {
    // Later changes of the field skip looking for a list.
    const_cast<DBField&>(field).OverrideOptions(field.GetOptions() | DBField::kTransient, false);
  }
  return Error(0);
}

Error DBRecordCursor::EvalCreationDependents(DBTransaction& transaction) {
  DBTableProxy* proxy = GetTableProxy();
  DBFieldCatalog* catalog = proxy ? proxy->GetFieldCatalog() : nullptr;
  if (catalog == nullptr || IsTempTableKey(GetTableKey())) return Error(0);
  auto hold = DependencyLock();
  if (IsAutoEntryEnabled() && catalog->Test(0x004)) {
    if (SetupDependencyList(KCreation))
      return mDependencyList->Eval(transaction, DBDependencyList::kCreation, 1);
  } else if (catalog->Test(0x100)) {
    if (SetupDependencyList(KCreationPure))
      return mDependencyList->Eval(transaction, DBDependencyList::kCreation, 1);
  }
  return Error(0);
}

bool DBRecordCursor::DeferDependencies(DBTransaction& transaction, HBPosition& changed,
                                       bool mark) {
  (void)transaction;
  if (mark) changed.Put(KModification, nullptr, 0);
  auto hold = DependencyLock();
  mDeferredList = std::make_unique<DBTempDependencyList>(*this, changed);
  return mDeferredList->HasEntries();
}

void DBRecordCursor::DoDeferredDependencies(DBTransaction& transaction) {
  auto hold = DependencyLock();
  if (mDeferredList) (void)mDeferredList->Eval(transaction, DBDependencyList::kDeferred, 1);
}

}  // namespace Velmar

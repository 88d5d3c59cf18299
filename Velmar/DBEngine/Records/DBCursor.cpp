// Velmar::DBCursor: row-set binding, navigation, record identity, access
// flags and access checks, row data helpers and modification counts.
//
// The cursor keeps three kinds of per-row caches (key path, row-position
// flag, the low nibble of the access flags).  RowChanged and ResetState are
// the only places that throw them away; every move goes through one of
// them, so a stale cache can never outlive a row change.
#include "Velmar/DBEngine/Records/DBCursor.h"

#include <string>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

uint8_t DBCursorKeyNibble(const HBAbstractKey& key) {
  return uint8_t(DBTableKeyFirstByte(key) >> 4);
}

bool DBCursorMainFileUsable(const DBFileUser* fu) {
  const DBFile* file = fu ? fu->GetDBFile() : nullptr;
  return file != nullptr && !file->IsReadOnly();
}

}  // namespace

bool DBCursor::IsTableAliasKey(const HBAbstractKey& key) { return DBCursorKeyNibble(key) == 0xD; }
bool DBCursor::IsTempTableKey(const HBAbstractKey& key) { return DBCursorKeyNibble(key) == 0xE; }

DBCursor::DBCursor() : mTableKey(KUnknown), mRow(KUnknown, 0) {}

DBCursor::DBCursor(const std::shared_ptr<DBRowSet>& rowSet) : DBCursor() { SetRowSet(rowSet); }

DBCursor::DBCursor(const DBCursor& other)
    : mKeyPath(other.mKeyPath),
      mRowPosValid(other.mRowPosValid.load() & 1),
      mGeneration(other.mGeneration),
      mRowSet(other.mRowSet),
      mFileUser(other.mFileUser),
      mTableKey(other.mTableKey),
      mRow(other.mRow),
      mAccessFlags(other.mAccessFlags.load()),
      mTraversalMode(other.mTraversalMode),
      mAutoEntryEnabled(other.mAutoEntryEnabled),
      mDownloadBatch(other.mDownloadBatch) {
  if (other.mAutoEntryTables)
    mAutoEntryTables = std::make_unique<std::vector<HBSerialKey<5>>>(*other.mAutoEntryTables);
}

DBCursor& DBCursor::operator=(const DBCursor& other) {
  if (this == &other) return *this;
  SetRowSet(other.mRowSet);
  mAccessFlags.store(other.mAccessFlags.load());
  mTraversalMode = other.mTraversalMode;
  mAutoEntryEnabled = other.mAutoEntryEnabled;
  mKeyPath = other.mKeyPath;
  mRow = other.mRow;
  InvalidateRowPos();
  if (other.mAutoEntryTables) {
    if (!mAutoEntryTables) mAutoEntryTables = std::make_unique<std::vector<HBSerialKey<5>>>();
    *mAutoEntryTables = *other.mAutoEntryTables;
  }
  return *this;
}

DBCursor::~DBCursor() {
  StartDestructionCleanup();
  mIterator.reset();
  if (mUtilityBuffer) DBData::ReleaseTempBuffer(mUtilityBuffer);
  mUtilityBuffer = nullptr;
  mAutoEntryTables.reset();
  mRowSet.reset();
}

void DBCursor::StartDestructionCleanup() {
  // Row sets do not keep a list of their cursors yet; the flag still makes
  // the cleanup run once.
  (void)mDestructionStarted.exchange(1);
}

// ---- binding ----

void DBCursor::SetRowSet(const std::shared_ptr<DBRowSet>& rowSet) {
  if (rowSet == mRowSet) return;
  if (mRowSet) {
    mRow.SetOffset(0);
    mRow.GetPath() = DBMetaTree::Path();
    ResetState();
    Flush();
  }
  mAccessFlags.store(0);
  mRowSet = rowSet;
  if (mRowSet) {
    mFileUser = const_cast<DBFileUser*>(mRowSet->GetFileUser());
    mTableKey = mRowSet->GetTableKey();
    if (IsTempTableKey(mTableKey)) mAccessFlags.fetch_or(kTempTableFlags);
  } else {
    mFileUser = nullptr;
    mTableKey = KUnknown;
  }
}

void DBCursor::Disassociate() {
  Set(KBegin);
  SetRowSet(nullptr);
}

DBTableProxy* DBCursor::GetTableProxy() const {
  if (mRowSet && mRowSet->GetTableProxy()) return mRowSet->GetTableProxy();
  DBFileUser* fu = GetFileUser();
  return fu ? fu->GetTableProxy(GetTableKey()) : nullptr;
}

uint32_t DBCursor::GetProxyGeneration() const {
  DBTableProxy* proxy = GetTableProxy();
  return proxy ? proxy->GetRowRegistrationCount() : 0;
}

bool DBCursor::SetTableAlias(DBFileUser* fileUser, const HBAbstractKey& tableKey) {
  if (fileUser == nullptr) return false;
  if (fileUser->GetTableProxy(tableKey) != GetTableProxy()) return false;
  mFileUser = fileUser;
  mTableKey = tableKey;
  mKeyPath.Clear();
  return true;
}

bool DBCursor::IsSameTableAlias(const DBFieldSpec& spec) const {
  if (spec.GetTableKey() == GetTableKey()) return true;
  DBTableProxy* proxy = GetTableProxy();
  return proxy && spec.GetTableKey() == proxy->GetTableKey();
}

bool DBCursor::IsSameTableAlias(const DBFieldSpec& spec, const DBField& field) const {
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(field.GetCatalog());
  const HBAbstractKey& fieldTable = catalog ? catalog->GetTableKey() : KUnknown;
  DBTableProxy* proxy = GetTableProxy();
  if (proxy == nullptr || fieldTable != proxy->GetTableKey()) return false;
  if (catalog && catalog->GetFileUser() != proxy->GetFileUser()) return false;
  return spec.GetTableKey() == GetTableKey() || !IsTableAliasKey(GetTableKey()) ||
         !IsTableAliasKey(spec.GetTableKey());
}

bool DBCursor::IsSameBaseTable(const HBAbstractKey& tableKey) const {
  DBTableProxy* proxy = GetTableProxy();
  if (!IsTableAliasKey(tableKey)) return proxy && proxy->GetTableKey() == tableKey;
  if (tableKey == GetTableKey()) return true;
  DBFileUser* fu = GetFileUser();
  DBTableProxy* other = fu ? fu->GetTableProxy(tableKey) : nullptr;
  return proxy && other && proxy->GetTableKey() == other->GetTableKey();
}

// ---- navigation ----

void DBCursor::RowChanged() {
  InvalidateRowPos();
  mKeyPath.Clear();
  mAccessFlags.fetch_and(uint16_t(~kCachedAccess));
}

void DBCursor::ResetState() {
  RowChanged();
  if (mIterator && mIterator->GetList()) mIterator->GotoRid(mRow.GetRid());
}

bool DBCursor::Set(const HBAbstractKey& rid) {
  if (mRow.GetRid() != rid) {
    mRow.SetRid(rid);
    mRow.SetOffset(0);
    mRow.GetPath() = DBMetaTree::Path();
    ResetState();
  }
  return IsValidRowKey();
}

bool DBCursor::Set(const DBRow& row) {
  mRow = row;
  ResetState();
  return IsValidRowKey();
}

bool DBCursor::Get(int64_t offset) {
  bool ok = false;
  if (mRowSet) {
    ok = mRowSet->CalcRowKey(offset, mRow, mTraversalMode != 0);
  } else {
    mRow.SetRid(offset <= 0 ? KBegin : KEnd);
    mRow.SetOffset(0);
  }
  ResetState();
  return ok;
}

bool DBCursor::Offset(int64_t delta) {
  bool ok = false;
  if (mRowSet) {
    ok = mRowSet->OffsetRowKey(delta, mRow, mTraversalMode != 0);
  } else {
    mRow.SetRid(delta < 0 ? KBegin : KEnd);
    mRow.SetOffset(0);
  }
  ResetState();
  return ok;
}

bool DBCursor::GetNext() {
  if (!mIterator || !mIterator->GetList()) return Offset(1);
  HBSerialKey<9> rid;
  const bool got = mIterator->NextRid(rid);
  RowChanged();
  const int64_t offset = mRow.GetOffset();
  if (got && offset != 0) {
    mRow.SetRid(rid);
    mRow.SetOffset(offset + 1);
  } else {
    mRow.SetRid(got ? static_cast<const HBAbstractKey&>(rid) : KEnd);
    mRow.SetOffset(0);
  }
  mRow.GetPath() = DBMetaTree::Path();
  return got;
}

bool DBCursor::GetPrev() {
  if (!mIterator || !mIterator->GetList()) return Offset(-1);
  HBSerialKey<9> rid;
  const bool got = mIterator->PrevRid(rid);
  RowChanged();
  const int64_t offset = mRow.GetOffset();
  if (got && offset != 0) {
    mRow.SetRid(rid);
    mRow.SetOffset(offset - 1);
  } else {
    mRow.SetRid(got ? static_cast<const HBAbstractKey&>(rid) : KBegin);
    mRow.SetOffset(0);
  }
  mRow.GetPath() = DBMetaTree::Path();
  return got;
}

bool DBCursor::GetNearest() {
  if (!mRowSet) return false;
  if (mRowSet->HasRow(mRow.GetRid())) return false;
  const DBAbstractRidList* list = mRowSet->GetRowIdList();
  if (list == nullptr || list->IsClear()) {
    if (mRow.GetRid() == KBegin) return false;
    Set(KBegin);
    return true;
  }
  if (GetNext()) return true;
  if (GetPrev()) return true;
  Set(KBegin);
  GetNext();
  return true;
}

bool DBCursor::Reset() {
  if (mIterator) mIterator->Disassociate();
  Flush();
  Set(KBegin);
  return GetNext();
}

bool DBCursor::SetToFirstOfNextBucket(uint16_t level) {
  // Row sets keep no binned order tree for cursors yet: stepping is plain.
  (void)level;
  return GetNext();
}

bool DBCursor::SetToFirstOfCurrentBucket(uint16_t level) {
  (void)level;
  Set(KBegin);
  return GetNext();
}

void DBCursor::GetBinPath(uint16_t /*level*/, HBAbstractKey& out) const { out = KBegin; }

void DBCursor::BeginIteration() {
  if (!mRowSet) return;
  if (mTraversalMode == 0 && mRowSet->GetRowOrder() != DBRowSet::kUnsorted) return;
  const DBAbstractRidList* list = mRowSet->GetRowIdList();
  if (list == nullptr) return;
  if (!mIterator)
    mIterator = std::make_unique<DBRidListIter>(list);
  else
    mIterator->Associate(list);
  mIterator->GotoRid(mRow.GetRid());
}

void DBCursor::EndIteration() {
  if (mIterator) mIterator->Disassociate();
}

void DBCursor::SetTraversalMode(bool byId) {
  const uint8_t mode = byId ? 1 : 0;
  if (mode == mTraversalMode) return;
  mTraversalMode = mode;
  mRow.SetOffset(0);
  mRow.GetPath() = DBMetaTree::Path();
}

int64_t DBCursor::GetRowOffset() const {
  if (mRow.GetOffset() == 0 && mRowSet) (void)mRowSet->CalcRowOffset(mRow, mTraversalMode != 0);
  return mRow.GetOffset();
}

void DBCursor::ResetOffset(int64_t offset) {
  if (offset < mRow.GetOffset()) mRow.SetOffset(0);
}

void DBCursor::ResetRow() {
  mRow.SetOffset(0);
  mRow.GetPath() = DBMetaTree::Path();
}

bool DBCursor::IsValidRowKey() const {
  const HBAbstractKey& rid = mRow.GetRid();
  return rid != KBegin && rid != KEnd && rid != KUnknown && rid.IsValidSerialKey();
}

bool DBCursor::RowExists() const {
  DBTableProxy* proxy = GetTableProxy();
  if (proxy == nullptr || !IsValidRowKey()) return false;
  DBRidList* list = proxy->GetMasterRecList();
  return list != nullptr && list->IsSet(mRow.GetRid());
}

bool DBCursor::IsEmpty() {
  Error err = GetReadAccess();
  if (err.code == 101) return IsFindRequest();
  if (err.code != 0) return false;
  HBPosition* pos = GetRowPos();
  if (pos == nullptr) return true;
  HBPosition walk(*pos);
  HBKey<255> key(KBegin);
  return walk.GetNext(key) == HBPosition::kNoEntry;
}

// ---- record identity ----

Error DBCursor::GetUniqueId(unistring& out) const {
  out.clear();
  if (!IsValidRowKey()) return Error(101);
  const std::string text = std::to_string(mRow.GetRid().GetSerialKeyValue());
  out = unistring(text, Unicode::kEncoding_UTF8);
  return Error(0);
}

Error DBCursor::SetUniqueId(const unistring& text) {
  // Decimal digits in the fixed number format: an optional sign, digits and
  // an optional fraction.  The value is built digit by digit with an
  // overflow check, so text of any length is safe; anything beyond the
  // largest 9-byte serial value is not a record id.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  bool digits = false, overflow = false;
  uint64_t value = 0;
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    digits = true;
    const uint64_t d = uint64_t(text[i] - u'0');
    if (value > (kMaxSerialKeyValue - d) / 10)
      overflow = true;
    else if (!overflow)
      value = value * 10 + d;
  }
  if (i < n && text[i] == u'.') {
    for (++i; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) digits = true;
  }
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  if (!digits || i != n) return Error(101);
  HBSerialKey<9> rid;
  if (negative || overflow || value < 1 || value > kMaxSerialKeyValue)
    rid = KEnd;
  else
    rid.SetSerialKeyValue(value);
  Set(rid);
  return IsValidRowKey() && RowExists() ? Error(0) : Error(101);
}

// ---- access ----

void DBCursor::SetAccessFlags(uint16_t flags) const {
  const uint16_t old = mAccessFlags.load();
  if ((old ^ flags) & kReadMainFile) {
    const DBFileUser* fu = GetFileUser();
    const DBFile* file = fu ? fu->GetDBFile() : nullptr;
    if (file && file->GetHBType() == HBFile::kHBOnHost) flags &= uint16_t(~kReadMainFile);
    InvalidateRowPos();
    flags &= uint16_t(~kCachedAccess);
  }
  mAccessFlags.store(flags);
}

void DBCursor::ClearCachedAccess() const { mAccessFlags.fetch_and(uint16_t(~kCachedAccess)); }

void DBCursor::SetRelatedSetCaching(bool on) {
  if (on)
    mAccessFlags.fetch_and(uint16_t(~kNoRelatedCaching));
  else
    mAccessFlags.fetch_or(kNoRelatedCaching);
}

Error DBCursor::GetReadAccess() {
  if (IsReadable()) return SetupRowPos(true, false);
  return RowExists() ? Error(200) : Error(101);
}

Error DBCursor::GetReadableRowPos(HBPosition& out) {
  Error err = GetReadAccess();
  if (err.code == 0) {
    if (HBPosition* pos = GetRowPos()) out = *pos;
  }
  return err;
}

bool DBCursor::IsReadOnlyFile() const {
  if (DBCursorMainFileUsable(GetFileUser())) return false;
  if (IsTempTableKey(GetTableKey())) return false;
  return true;
}

bool DBCursor::IsReadOnlyFile(Error& err) const {
  const DBFileUser* fu = GetFileUser();
  const DBFile* file = fu ? fu->GetDBFile() : nullptr;
  if (file && !file->IsReadOnly()) return false;
  Error prepared(6);
  if (file) {
    const uint32_t links = file->GetHardLinkCount();
    if (links > 1) prepared.Set(ExtendedError(6, int32_t(links)));
  }
  if (IsTempTableKey(GetTableKey())) return false;
  err = prepared;
  return true;
}

Error DBCursor::GetCreateAccess() {
  Error err;
  if (IsReadOnlyFile(err)) return err;
  DBTableProxy* proxy = GetTableProxy();
  if (!(GetAccessFlags() & kFullAccess)) {
    std::shared_ptr<DBAccess> access = proxy ? proxy->GetTableAccess() : nullptr;
    if (!access || !access->HasRowAccess(DBAccess::kCreate, nullptr)) return Error(200);
  }
  if (!DBCursorMainFileUsable(GetFileUser())) {
    DBFieldCatalog* fields = proxy ? proxy->GetFieldCatalog() : nullptr;
    if (fields && fields->HasAutoEnterSerialField()) return Error(200);
  }
  return mRowSet ? mRowSet->GetStatus() : Error(0);
}

Error DBCursor::GetAccessError(Error err, const DBField* field) const {
  const DBFileUser* fu = GetFileUser();
  const DBFile* file = fu ? fu->GetDBFile() : nullptr;
  const bool open = fu != nullptr && fu->IsConnected();
  const bool closing = file == nullptr || (file->mStateFlags.load() & DBFile::kStateClosing) != 0;
  if (open && !closing) {
    if (DBTableProxy* proxy = GetTableProxy()) {
      Error status = proxy->GetStatus();
      if (status.code != 0) return status;
    }
    if (field && !field->Exists()) return Error(102);
    if ((GetAccessFlags() & kIgnoreFieldAccess) && (err.code == 201 || err.code == 202))
      return Error(0);
    return err;
  }
  if (HBLogOn(61)) {
    HBLog(61,
          std::string("DBCursor::GetAccessError - lost the file, disconnected, or about to close "
                      "- kFileMissing - isOpen: ") +
              (open ? "true" : "false"));
    HBLog(61, std::string("DBCursor::GetAccessError - kFileMissing - isAboutToClose: ") +
                  (closing ? "true" : "false"));
  }
  return Error(100);
}

// ---- row data ----

DBData* DBCursor::GetUtilityBuffer() {
  if (mUtilityBuffer == nullptr) mUtilityBuffer = DBData::GrabTempBuffer();
  return mUtilityBuffer;
}

Error DBCursor::GetRowData(DBData& value, const DBField& field, const HBAbstractKey& fieldKey,
                           uint32_t loadFlags) {
  DBTableProxy* proxy = GetTableProxy();
  const auto type = static_cast<DBDataType>(field.GetDataType());
  const HBAbstractKey& baseTable = proxy ? proxy->GetTableKey() : GetTableKey();
  if (field.GetOptions() & DBField::kGlobal) {
    if (proxy == nullptr) return Error(106);
    HBPosition global;
    Error err = proxy->GetGlobalRowPos(global);
    if (err.code != 0) return err;
    return value.Load(GetFileUser(), global, fieldKey, type, loadFlags, baseTable);
  }
  if (!IsReadable()) return GetReadAccess();
  if (!(IsRowPosValid() && mGeneration == GetProxyGeneration())) {
    Error err = SetupRowPos(true, false);
    if (err.code != 0) return err;
  }
  HBPosition* pos = GetRowPos();
  if (pos == nullptr) return Error(101);
  const DBFileUser* fu = proxy ? proxy->GetFileUser() : GetFileUser();
  return value.Load(fu, *pos, fieldKey, type, loadFlags, baseTable);
}

bool DBCursor::FieldPresent(HBPosition& rowPos, const HBAbstractKey& fieldKey) {
  if (rowPos.Get(fieldKey) != HBPosition::kNoEntry) return true;
  HBKey<255> next(fieldKey);
  if (rowPos.GetNext(next) == HBPosition::kNoEntry) return false;
  HBSerialKey<9> truncated;
  HBAbstractKey::TruncateSerialKey(next, truncated);
  return truncated == fieldKey;
}

void DBCursor::CopyRowData(DBTransaction& /*transaction*/, DBCursor& source) {
  if (!mRowSet || !source.mRowSet || !mRowSet->IsSameBaseTable(source.mRowSet.get())) return;
  if (source.SetupRowPos(true, false).code == 0 && SetupRowPos(false, false).code == 0) {
    HBPosition* from = source.GetRowPos();
    HBPosition* to = GetRowPos();
    if (from && to) {
      HBPosition src(*from);
      (void)to->CopyFromAnchor(src, true);
      DBTableProxy* proxy = GetTableProxy();
      DBFieldCatalog* fields = proxy ? proxy->GetFieldCatalog() : nullptr;
      if (!IsFindRequest() && fields && fields->HasUnmodifiableField()) {
        // Fields marked unmodifiable never inherit the source's value.
        std::vector<HBKey<32>> drop;
        HBKey<255> key(KBegin);
        HBPosition walk(*to);
        while (walk.GetNext(key) != HBPosition::kNoEntry) {
          if (key >= KModCount) break;
          HBSerialKey<9> fieldKey;
          HBAbstractKey::TruncateSerialKey(key, fieldKey);
          DBField field(fields, fieldKey);
          if (field.Exists() && (field.GetOptions() & DBField::kCannotModify))
            drop.emplace_back(key);
        }
        for (const auto& k : drop) to->Delete(k);
      }
    }
  }
  mRowSet->FlushSummaries();
}

void DBCursor::DeleteRowData() {
  DBFileUser* fu = GetFileUser();
  if (fu && fu->GetTempFile()) {
    HBKey<64> path;
    GetKeyPath(path);
    HBPosition root(fu->GetTempFile());
    root.Delete(path);
  }
  Flush();
}

void DBCursor::GetKeyPath(HBAbstractKey& out) const {
  if (mKeyPath.IsEmpty()) {
    DBTableProxy* proxy = GetTableProxy();
    const HBAbstractKey& table = proxy ? proxy->GetTableKey() : GetTableKey();
    mKeyPath.Concat(table, KItems, mRow.GetRid());
  }
  out = mKeyPath;
}

// ---- modification counts ----

HBSerialKey<9> DBCursor::GetModCount() { return GetModCountPlusInitial(false); }

HBSerialKey<9> DBCursor::GetModCountPlusInitial(bool skipAccessCheck) {
  HBSerialKey<9> count(KNull);
  Error err = skipAccessCheck ? SetupRowPos(true, false) : GetReadAccess();
  if (err.code != 0) return count;
  HBPosition* pos = GetRowPos();
  if (pos == nullptr) return count;
  HBKey<16> stored;
  if (pos->Get(KModCount, stored, 10) == HBPosition::kDataEntry && stored.IsValidSerialKey())
    count = stored;
  else
    count = KBegin;
  return count;
}

Error DBCursor::IncrementModCount() {
  Error err = SetupRowPos(false, true);
  if (err.code != 0) return err;
  HBPosition* pos = GetRowPos();
  if (pos == nullptr) return Error(101);
  HBKey<16> stored;
  HBSerialKey<9> count(KBegin);
  if (pos->Get(KModCount, stored, 10) == HBPosition::kDataEntry && stored.IsValidSerialKey())
    count = stored;
  count.IncrementSerialKey(1);
  pos->Put(KModCount, count);
  // The write landed only while the position is still usable.
  if (!pos->IsValid(true)) return Error(10);
  return Error(0);
}

// ---- auto-entry ----

void DBCursor::SetAutoEntryEnabled(bool on, const std::vector<HBSerialKey<5>>* tables) {
  mAutoEntryEnabled = on;
  if (tables) {
    if (!mAutoEntryTables) mAutoEntryTables = std::make_unique<std::vector<HBSerialKey<5>>>();
    *mAutoEntryTables = *tables;
  }
}

bool DBCursor::IsAutoEntryEnabled(const HBAbstractKey* table) const {
  if (table == nullptr || !mAutoEntryTables) return mAutoEntryEnabled;
  if (mAutoEntryTables->empty()) return false;
  for (const auto& t : *mAutoEntryTables)
    if (t == *table) return true;
  return false;
}

}  // namespace Velmar

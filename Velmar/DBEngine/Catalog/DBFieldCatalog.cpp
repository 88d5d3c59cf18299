#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"

#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Catalog/TableUpdater.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Find/DBIndexCursor.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

// A key of an internal table (first value byte 0xE0..0xEF).
bool DBFieldCatalogIsInternalKey(const HBAbstractKey& key) {
  return key.GetLength() >= 2 && (key.GetBytes()[2] & 0xF0) == 0xE0;
}

uint32_t DBFieldCatalogReadWord(HBPosition& position, const HBAbstractKey& key, bool& ok) {
  uint8_t b[8];
  uint32_t size = 0;
  ok = position.Get(key, b, size, sizeof b) == HBPosition::kDataEntry && size == 4;
  if (!ok) return 0;
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

// ===== type ordering =====

const HBAbstractKey& M_DBFieldTypeList::GetOrderedListKey() const { return KTypeList; }

void M_DBFieldTypeList::MakeTypeKey(const DBField& field, HBAbstractKey& out) {
  const uint32_t type = uint32_t(field.GetFieldType()) * 256 + uint32_t(field.GetDataType()) * 4 +
                        ((field.GetOptions() & DBField::kGlobal) ? 1 : 0);
  HBKey<255> name;
  name.SetTextKeyValue(field.GetName(), Locale::kType_English, 210);
  uint8_t bytes[256];
  bytes[0] = uint8_t(type >> 8);
  bytes[1] = uint8_t(type);
  uint32_t n = 2;
  const uint8_t* nb = name.GetBytes();
  if (name.GetLength() >= 2) {
    const uint32_t len = nb[1];
    for (uint32_t i = 0; i < len && n < 212; ++i) bytes[n++] = nb[2 + i];
  }
  uint8_t* o = out.GetBytes();
  o[0] = uint8_t(n + 1);
  o[1] = uint8_t(n);
  for (uint32_t i = 0; i < n; ++i) o[2 + i] = bytes[i];
}

bool M_DBFieldTypeList::Update(const DBCatalogMember& member, bool deleting, RecoverInfo*) {
  const auto* field = dynamic_cast<const DBField*>(&member);
  if (field == nullptr) return false;
  HBKey<255> wanted;
  if (!deleting) MakeTypeKey(*field, wanted);
  HBKey<255> present;
  const bool has = FindOrderedKey(member.GetKey(), present);
  if (has && !deleting && present == wanted) return false;
  if (!has && deleting) return false;
  HBPosition list;
  if (!PositionList(list)) return false;
  if (has) list.Delete(present);
  if (!deleting) list.Put(wanted, member.GetKey());
  ReleaseList(list);
  return true;
}

// ===== the catalog =====

DBFieldCatalog::DBFieldCatalog(DBFileUser* fileUser, const HBAbstractKey& tableKey, bool shadow)
    : DBSchemaCatalog(fileUser, tableKey, kBundle | kLogDuplicateNames),
      M_DBNameList(this),
      M_DBCustomList(this),
      M_DBFieldTypeList(this),
      mShadow(shadow) {
  if (DBFieldCatalogIsInternalKey(tableKey)) {
    mAccessMode.store(3);
    RemoveSomeMemberOrderings();
  }
}

DBFieldCatalog::~DBFieldCatalog() { ReleaseTableLock(); }

void DBFieldCatalog::GetCatalogKeyPath(HBAbstractKey& out) const {
  out.Concat(GetKey(), KCatalog);
}

DBCatalogMember* DBFieldCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBField(this, key);
}

Error DBFieldCatalog::Create() {
  Error err = DBCatalog::Create();
  if (err.code == 0 && mShadow) {
    // Field keys of shadow tables are generated above 8320.
    HBSerialKey<9> wanted(8320);
    err = GenerateMemberKey(wanted);
  }
  return err;
}

bool DBFieldCatalog::HasAccessToMember(const HBAbstractKey&) const {
  // Field access of a privilege set is not held by file users yet, so
  // every file user sees every field.
  return true;
}

void DBFieldCatalog::ClearCachedData() const {
  mPropertyBits.store(0);
  mDependencyPosValid = false;
  mIndexedFieldsValid.store(false);
  DBCatalog::ClearCachedData();
}

void DBFieldCatalog::ClearCachedData(const HBAbstractKey& memberKey,
                                     const DBCatalogMember* skip) const {
  mIndexedFieldsValid.store(false);
  DBCatalog::ClearCachedData(memberKey, skip);
}

bool DBFieldCatalog::UpdateCatalog(const DBCatalogMember& member, bool) {
  // The dependency lists of a field whose definition changed are rebuilt
  // by the table's dependency tables; what this catalog caches about its
  // fields is computed again.
  const bool changed = (GetDeferredOps(member.GetKey()) & kDeferredDependencies) != 0;
  if (changed) mPropertyBits.store(0);
  mIndexedFieldsValid.store(false);
  return changed;
}

// ---- life cycle ----

Error DBFieldCatalog::Validate(InteractiveErrorHandler* handler) {
  Error err = DBCatalog::Validate(handler);
  if (err.code == 0 && IsOpen() && HasDeferredItems(kNeedsTableLock)) err = GrabTableLock(handler);
  return err;
}

Error DBFieldCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
  if (!IsOpen()) return Error(0);
  Error err = DBSchemaCatalog::Commit(abortOnError, handler);
  // A failed commit gives the table back at once; a committed one keeps
  // it until the schema releases its table locks.
  if (err.code != 0 || GetAccessMode() == 3) {
    ReleaseTableLock();
    return err;
  }
  // The records follow the committed fields (under the table lock taken by
  // Validate when they need it).
  if (DBFileUser* fu = GetFileUser()) err = RCUpdateTable::Call(*fu, GetTableKey());
  return err;
}

Error DBFieldCatalog::ApplySchemaChanges(DBTableProxy& proxy) {
  DBFileUser* fu = proxy.GetFileUser();
  if (fu == nullptr) return Error(0);
  TableUpdater updater(*fu, proxy.GetTableKey());
  Error err = updater.DoUpdate(fu->GetSessionID(), nullptr, true);
  // Another user holds the table: its deferred node waits for a later run.
  if (err.code == kDBLockErrConflict) err = Error(0);
  return err;
}

Error DBFieldCatalog::Abort() {
  ReleaseTableLock();
  return DBSchemaCatalog::Abort();
}

// ---- table lock ----

Error DBFieldCatalog::GrabTableLock(InteractiveErrorHandler* handler) {
  if (mTableLockHeld) return Error(0);
  const AccessMode mode = GetAccessMode();
  if (mode == 1 || mode == 3) return Error(0);
  DBFileUser* fu = GetFileUser();
  DBLockUser user(fu, 0);
  DBLockMgr* mgr = user.GetLockMgr();
  if (mgr == nullptr) return Error(-1);
  HBKey<32> key;
  key.Concat(GetKey(), KItems);
  const DBLockPath path = DBLock::MakePath(fu, key);
  Error err = mgr->Lock(kDBLockW, user, path, 2, nullptr);
  if (err.code == kDBLockErrConflict && handler != nullptr) {
    // The handler decides under a lock of type 12, so that only one of the
    // users waiting for this table asks at a time.
    Error loop = mgr->Lock(12, user, path, 0, nullptr);
    if (loop.code == 0) {
      for (;;) {
        Error asked = err;
        handler->Process(asked);
        if (asked.code != 16) break;
        err = mgr->Lock(kDBLockW, user, path, 0, nullptr);
        if (err.code != kDBLockErrConflict) break;
      }
      mgr->Unlock(user, path, 12, 0, DBMesgAddr::sNoAddress);
    }
  }
  if (err.code == kDBLockErrConflict) err = Error(303);
  mTableLockHeld = err.code == 0;
  return err;
}

void DBFieldCatalog::ReleaseTableLock() {
  if (!mTableLockHeld) return;
  DBFileUser* fu = GetFileUser();
  DBLockUser user(fu, 0);
  if (DBLockMgr* mgr = user.GetLockMgr()) {
    HBKey<32> key;
    key.Concat(GetKey(), KItems);
    // Type 100: whatever type this user holds on the path.
    mgr->Unlock(user, DBLock::MakePath(fu, key), 100, 0x201, DBMesgAddr::sNoAddress);
  }
  mTableLockHeld = false;
}

// ---- deferred operations ----

bool DBFieldCatalog::GetDeferredListPos(HBPosition& position) const {
  return GetDataPos(position, KDeferred, true);
}

void DBFieldCatalog::ReleaseDeferredListPos(HBPosition& position) const {
  position.Disassociate();
  Release();
}

uint32_t DBFieldCatalog::GetDeferredOps(const HBAbstractKey& fieldKey) const {
  HBPosition pos;
  if (!GetDataPos(pos, KDeferred, false)) return 0;
  bool ok = false;
  const uint32_t ops = DBFieldCatalogReadWord(pos, fieldKey, ok);
  ReleaseDeferredListPos(pos);
  return ops;
}

void DBFieldCatalog::PutDeferredOps(const HBAbstractKey& fieldKey, uint32_t ops) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!GetDeferredListPos(pos)) return;
  if (ops == 0) {
    pos.Delete(fieldKey);
  } else {
    const uint8_t b[4] = {uint8_t(ops >> 24), uint8_t(ops >> 16), uint8_t(ops >> 8),
                          uint8_t(ops)};
    pos.Put(fieldKey, b, 4);
  }
  ReleaseDeferredListPos(pos);
  MarkModified();
}

bool DBFieldCatalog::HasDeferredItems(uint32_t mask) const {
  HBPosition pos;
  if (!GetDataPos(pos, KDeferred, false)) return false;
  bool found = false;
  pos.GetBegin();
  HBKey<255> key;
  while (!found && pos.GetNext(key) != HBPosition::kNoEntry) {
    bool ok = false;
    const uint32_t ops = DBFieldCatalogReadWord(pos, key, ok);
    if (!ok) break;  // a damaged entry ends the reading
    found = (ops & mask) != 0;
  }
  ReleaseDeferredListPos(pos);
  return found;
}

void DBFieldCatalog::ClearDeferred() {
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return;
  pos.Delete(KDeferred);
  pos.Disassociate();
  Release();
}

// ---- dependents ----

Error DBFieldCatalog::UpdateDependents(const DBField& field) {
  DBField stored(this, field.GetKey());
  if (stored.GetDataType() == field.GetDataType()) return Error(0);
  Error result;
  DBKeyIterator<DBFieldCatalog, DBField> it(this);
  it.SetAccessCheck(false);
  std::vector<HBSerialKey<9>> keys;
  while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  for (const auto& key : keys) {
    if (key == field.GetKey()) continue;
    DBField summary(this, key);
    DBField::SummaryDef def;
    if (summary.GetFieldType() != DBField::kSummary || !summary.GetSummaryDef(def)) continue;
    Error err;
    if (def.mSummarized.GetFieldKey() == field.GetKey() &&
        def.mSummarized.GetTableKey() == KUnknown) {
      err = def.ValidateSummarizedField(field);
      if (err.code == 0) {
        const uint8_t type = def.GetResultType(&field, field.GetDataType());
        if (type != summary.GetDataType()) {
          err = summary.Open(false);
          if (err.code == 0) {
            summary.SetDataType(type);
            summary.PutFieldDefinition(false);
            err = summary.Commit(true, nullptr);
          }
        }
      }
    } else if (def.mAux.GetFieldKey() == field.GetKey() && def.mAux.GetTableKey() == KUnknown) {
      err = def.ValidateAuxField(field);
    }
    if (err.code != 0) {
      ErrorString text(8208, summary.GetName());
      result = Error(8208);
      result.Set(text);
      break;
    }
  }
  return result;
}

// ---- iterators and cached tests ----

DBMemberIterator* DBFieldCatalog::MakeIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBFieldCatalog, DBField>(this);
    case kNameOrder:
      return new DBNameIterator<DBFieldCatalog, DBField>(this);
    case kTypeOrder:
      return new ByFieldType(this, KTypeList, 0);
    case kCustomOrder:
      return new DBCustomOrderIterator<DBFieldCatalog, DBField>(this);
    default:
      return nullptr;
  }
}

DBMemberTypedIterator<DBField>* DBFieldCatalog::MakeFieldIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBFieldCatalog, DBField>(this);
    case kNameOrder:
      return new DBNameIterator<DBFieldCatalog, DBField>(this);
    case kTypeOrder:
      return new ByFieldType(this, KTypeList, 0);
    case kCustomOrder:
      return new DBCustomOrderIterator<DBFieldCatalog, DBField>(this);
    default:
      return nullptr;
  }
}

namespace {

template <class Test>
bool DBFieldCatalogAnyField(DBFieldCatalog& catalog, Test test) {
  DBKeyIterator<DBFieldCatalog, DBField> it(&catalog);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBField* f = it.Current();
    if (f && test(*f)) return true;
  }
  return false;
}

}  // namespace

bool DBFieldCatalog::HasUnmodifiableField() {
  uint32_t bits = mPropertyBits.load();
  if (!(bits & kPropUnmodifiableKnown)) {
    const bool any = DBFieldCatalogAnyField(
        *this, [](const DBField& f) { return (f.GetOptions() & DBField::kCannotModify) != 0; });
    bits = mPropertyBits.fetch_or(kPropUnmodifiableKnown | (any ? kPropUnmodifiable : 0)) |
           kPropUnmodifiableKnown | (any ? kPropUnmodifiable : 0);
  }
  return (bits & kPropUnmodifiable) != 0;
}

bool DBFieldCatalog::HasAutoEnterSerialField() {
  uint32_t bits = mPropertyBits.load();
  if (!(bits & kPropSerialKnown)) {
    const bool any = DBFieldCatalogAnyField(*this, [](const DBField& f) {
      return (f.GetOptions() & DBField::kSerialOnCreation) != 0;
    });
    bits = mPropertyBits.fetch_or(kPropSerialKnown | (any ? kPropSerial : 0)) | kPropSerialKnown |
           (any ? kPropSerial : 0);
  }
  return (bits & kPropSerial) != 0;
}

bool DBFieldCatalog::GetDependencyListPos(HBPosition& position, const HBAbstractKey& listKey) {
  if (!mDependencyPosValid) {
    // Through the file user's occurrence catalog, which brings its data
    // into the temporary file when it is not there yet.
    DBFileUser* fu = GetFileUser();
    if (fu == nullptr || !fu->IsConnected()) return false;
    DBTableAliasCatalog* aliases = fu->GetTableAliasCatalog();
    HBPosition tables;
    if (aliases == nullptr || !aliases->GetDataPos(tables, KDependencies, false)) return false;
    mDependencyPosValid = mDependencyPos.GetAnchor(tables, GetKey());
    tables.Disassociate();
    aliases->Release();
    if (!mDependencyPosValid) return false;
  }
  return position.GetAnchor(mDependencyPos, listKey);
}

uint16_t DBFieldCatalog::GetDependencyListVersion(DBFileUser* fileUser,
                                                  const HBAbstractKey& tableKey) {
  DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  if (file == nullptr || (file->GetKind() != 4 && file->GetKind() != 5)) return 0;
  HBPosition root(file);
  HBKey<64> path;
  path.Concat(KCatalog, KAliases, KIndex, KDependencies);
  path.Append(tableKey);
  HBPosition node;
  uint16_t version = 0;
  if (node.GetAnchor(root, path)) {
    uint8_t bytes[8];
    uint32_t size = 0;
    // Exactly the key form of a 16-bit value: 03 02 hi lo.
    if (node.Get(KDependencyVersion, bytes, size, sizeof bytes) == HBPosition::kDataEntry &&
        size == 4 && bytes[0] == 3 && bytes[1] == 2)
      version = uint16_t((bytes[2] << 8) | bytes[3]);
  }
  node.Disassociate();
  root.Disassociate();
  return version;
}

void DBFieldCatalog::SetupClone(HBPosition& position, const HBAbstractKey& catalogKey,
                                uint32_t localeType) {
  if (localeType == 0) return;
  HBKey<64> path;
  path.Concat(catalogKey, KItems);
  HBPosition items;
  items = position;
  for (uint32_t i = 1; i <= path.SubKeyCount(); ++i) {
    HBKey<255> sub;
    path.Extract(sub, int32_t(i));
    HBPosition next;
    const bool found = next.GetAnchor(items, sub);
    items.Disassociate();
    if (!found) return;
    items = next;
    next.Disassociate();
  }
  std::vector<HBKey<255>> members;
  items.GetBegin();
  HBKey<255> key;
  while (items.GetNext(key) != HBPosition::kNoEntry) members.push_back(key);
  for (const auto& member : members) {
    HBPosition node;
    if (!node.GetAnchor(items, member)) continue;
    uint8_t bytes[DBField::FieldDefinition::kSize + 1];
    uint32_t size = 0;
    DBField::FieldDefinition definition;
    if (node.Get(KType, bytes, size, sizeof bytes) == HBPosition::kDataEntry &&
        definition.FromBytes(bytes, size) && definition.mIndexLanguage != 0 &&
        definition.mIndexLanguage == localeType) {
      definition.mIndexLanguage = 0;
      definition.ToBytes(bytes);
      node.Put(KType, bytes, DBField::FieldDefinition::kSize);
    }
    node.Disassociate();
  }
  items.Disassociate();
}

bool DBFieldCatalog::Test(uint32_t properties) {
  uint32_t bits = mPropertyBits.load();
  if (!(bits & 0x001)) {
    uint32_t found = 0x001;
    HBPosition list;
    if (GetDependencyListPos(list, KCreation)) found |= 0x004;
    if (GetDependencyListPos(list, KCreationPure)) found |= 0x100;
    if (GetDependencyListPos(list, KModification)) found |= 0x008;
    if (GetDependencyListPos(list, KContainer)) found |= 0x002;
    if (GetDependencyListPos(list, KRequired)) {
      found |= 0x010;
      if (list.Get(KBegin) != HBPosition::kNoEntry) found |= 0x020;
    }
    bits = mPropertyBits.fetch_or(found) | found;
  }
  return (bits & properties) != 0;
}

const std::vector<HBSerialKey<5>>& DBFieldCatalog::GrabIndexedFieldsList() {
  for (;;) {
    mIndexedFieldsLock.ReaderGrab();
    if (mIndexedFieldsValid.load()) return mIndexedFields;
    mIndexedFieldsLock.ReaderRelease();
    mIndexedFieldsLock.WriterGrab();
    if (!mIndexedFieldsValid.load()) {
      mIndexedFields.clear();
      DBKeyIterator<DBFieldCatalog, DBField> it(this);
      it.SetAccessCheck(false);
      while (it.Next(1)) {
        DBField* f = it.Current();
        if (f && (f->GetOptions() & DBField::kIndexBits)) mIndexedFields.emplace_back(f->GetKey());
      }
      mIndexedFieldsValid.store(true);
    }
    mIndexedFieldsLock.WriterRelease();
  }
}

void DBFieldCatalog::ReleaseIndexedFieldsList() { mIndexedFieldsLock.ReaderRelease(); }

// ---- recovery ----

DBIndexStatsSnapshot::DBIndexStatsSnapshot(const std::shared_ptr<DBIndexSet>& set) {
  if (!set) return;
  for (uint8_t kind = 0; kind < 4; ++kind) {
    DBIndexCursor cursor(set, kind);
    mTotal[kind] = cursor.TotalEntriesCounts();
    mUnique[kind] = cursor.UniqueEntriesCounts();
  }
}

void DBIndexStatsSnapshot::LogStatsForRecovery(const DBIndexStatsSnapshot& before,
                                               const DBField& field,
                                               const DBIndexStatsSnapshot& after,
                                               RecoverInfo& info) {
  for (int kind = 0; kind < 4; ++kind) {
    if (before.mUnique[kind] == 0 || after.mUnique[kind] == 0) continue;
    info.Log(91 + kind, 0,
             std::vector<unistring>{
                 field.GetName(),
                 unistring(std::to_string(after.mUnique[kind]), Unicode::kEncoding_UTF8),
                 unistring(std::to_string(after.mUnique[kind] - before.mUnique[kind]),
                           Unicode::kEncoding_UTF8)});
  }
}

namespace {

// A field left without index after a recovery: its index bits go, written
// both to the temporary and to the database file.
void DBFieldCatalogDropIndexBits(DBField& field) {
  const DBCatalogMember::AccessMode mode = field.GetAccessMode();
  const uint32_t kept = field.GetOptions() & 0x07FFFFFFu;
  field.SetAccessMode(1);
  field.OverrideOptions(kept, true);
  field.SetAccessMode(2);
  field.OverrideOptions(kept, true);
  field.SetAccessMode(mode);
}

}  // namespace

Error DBFieldCatalog::RebuildAllIndexes(RecoverInfo& info) {
  if (IsShadow()) return Error(0);
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr) return Error(0);
  const std::vector<HBSerialKey<5>> fields = GrabIndexedFieldsList();
  ReleaseIndexedFieldsList();
  Task task(5, 1, 0, int64_t(fields.size()), Task::DefaultHandler());
  task.Begin();
  Error result;
  bool cancelled = false;
  int64_t done = 0;
  for (const HBSerialKey<5>& key : fields) {
    if (result.code != 0) break;
    DBField field(this, key);
    std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*fu, GetTableKey(), key, nullptr);
    if (!set) continue;
    const DBIndexStatsSnapshot before(set);
    set->DeleteIndex(nullptr);
    bool dropBits = false;
    if ((info.mOptions & 0x20000u) != 0 || cancelled) {
      info.Log(97, 0, field.GetName());
      dropBits = true;
    } else {
      Error err = set->IndexAll(field.GetOptions());
      const DBIndexStatsSnapshot after(set);
      DBIndexStatsSnapshot::LogStatsForRecovery(before, field, after, info);
      if (err.code == 1) {
        // Cancelled: this field and every later one stay without index.
        cancelled = true;
        dropBits = true;
      } else if (err.code != 0) {
        result = err;
      }
    }
    if (dropBits) DBFieldCatalogDropIndexBits(field);
    (void)task.Continue(++done);
  }
  task.End();
  return result;
}

Error DBFieldCatalog::RebuildDependencyLists(DBFileUser* fileUser) {
  if (fileUser == nullptr) return Error(0);
  const bool raise = !fileUser->HasGlobalAccess();
  const HBKey<255> account(fileUser->GetUserAccountKey());
  if (raise) fileUser->SetPrivileges(account, true);
  {
    // The lists of every table that lacks them (or has an old form) are
    // rebuilt in the open schema and land with its commit.
    DBSchema schema(fileUser);
    if (schema.GetTableAliasCatalog().Open(false).code == 0) {
      DBDepend::RebuildDependencies(schema, nullptr);
      if (schema.Commit(nullptr).code != 0) schema.Abort();
    }
  }
  if (raise) fileUser->SetPrivileges(account, false);
  return Error(0);
}

}  // namespace Velmar

#include "Velmar/DBEngine/Tables/DBTableCatalog.h"

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBTempTable.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

const HBKey<3> KLocalToFile(uint8_t(0));

namespace {

bool DBTableCatalogIsBaseKey(const HBAbstractKey& key) {
  const uint8_t b = DBTableKeyFirstByte(key);
  return b >= 0x80 && b <= 0xCF;
}

// The member keys of a catalog in key order, without access checks.
std::vector<HBSerialKey<5>> DBTableCatalogKeys(DBTableCatalog& catalog) {
  std::vector<HBSerialKey<5>> keys;
  DBKeyIterator<DBTableCatalog, DBTable> it(&catalog);
  it.SetAccessCheck(false);
  while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  return keys;
}

}  // namespace

// ===== DBTable =====

DBTable::DBTable(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBSchemaMember(fileUser ? fileUser->GetTableCatalog() : nullptr, key) {}

void DBTable::GetFileRefKey(HBAbstractKey& out) const {
  HBKey<8> ref;
  if (GetMemberData(KFileReferences, ref, 6) && !ref.IsEmpty() && ref.GetLength() <= 5)
    out = ref;
  else
    out = KLocalToFile;
}

void DBTable::SetFileRefKey(const HBAbstractKey& key) {
  if (!IsOpen()) return;
  if (key.IsEmpty()) {
    HBPosition pos;
    if (SetupNodePos(pos, KNull)) {
      pos.Delete(KFileReferences);
      pos.Disassociate();
      Release();
    }
    mModified = true;
  } else {
    SetMemberData(KFileReferences, key);
  }
}

bool DBTable::IsShadowTable() const {
  HBKey<8> ref;
  GetFileRefKey(ref);
  return ref != KLocalToFile;
}

Error DBTable::ValidateName(const unistring& name) const {
  // Leading or trailing spaces are only a warning (8200); such a name must
  // still be unique.
  const Error spaces = NameHasLeadingTrailingSpaces(name);
  if (spaces.code != 0 && spaces.code != 8200) return spaces;
  Error err = DBSchemaMember::ValidateName(name);
  if (err.code != 0 && err.code != 8200) return err;
  if (err.code == 0) err = spaces;
  if (const auto* names = dynamic_cast<const M_DBNameList*>(GetCatalog())) {
    if (!names->IsNameUnique(name, GetKey())) return Error(12);
  }
  return err;
}

Error DBTable::DoCommitProcessing(InteractiveErrorHandler*) {
  if (DBIsTempTableKey(GetKey())) return Error(8300);
  if (!IsNew() || IsShadowTable() || !mMakeDefaultAlias) return Error(0);
  DBSchema* schema = GetSchema();
  // Outside a schema there is no occurrence catalog to take the default
  // occurrence; the table is committed without one.
  if (schema == nullptr) return Error(0);
  DBTableAliasCatalog& aliases = schema->GetTableAliasCatalog();
  Error err = aliases.Open(false);
  if (err.code != 0) return err;
  DBTableAlias alias(&aliases, KNull);
  err = alias.Create(KLocalToFile, GetKey());
  if (err.code != 0) return err;
  unistring name = GetName();
  err = alias.SetName(name);
  if (err.code == 12) {
    DBCatalogUniqueName unique(100, KNull, KNull, &aliases, nullptr);
    unique.MakeName(name, true, false);
    err = alias.SetName(name);
    if (err.code != 0 && err.code != 8200) {
      alias.Abort();
      return Error(12);
    }
  } else if (err.code != 0 && err.code != 8200) {
    alias.Abort();
    return err;
  }
  return alias.Commit(true, nullptr);
}

Error DBTable::DoDeleteProcessing(InteractiveErrorHandler*) {
  if (DBIsTempTableKey(GetKey())) return Error(8300);
  DBSchema* schema = GetSchema();
  if (schema == nullptr) return Error(-1);
  if (DBFieldCatalog* fields = schema->GetFieldCatalog(GetKey(), true)) fields->Abort();
  return Error(0);
}

HBSerialKey<9> DBTable::GetMostLikelyPrimaryKeyField(int32_t lowest, int32_t* level) const {
  HBSerialKey<9> best(KUnknown);
  int32_t bestLevel = 0;
  auto* schemaCatalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
  DBFieldCatalog* fields = schemaCatalog ? schemaCatalog->GetFieldCatalog(GetKey()) : nullptr;
  if (fields != nullptr) {
    std::unique_ptr<DBMemberTypedIterator<DBField>> it(fields->MakeFieldIterator(DBCatalog::kKeyOrder));
    while (it && it->Next(1)) {
      const DBField* field = it->Current();
      const int32_t confidence = field->GetPrimaryKeyConfidence();
      if (confidence > bestLevel && confidence >= lowest) {
        bestLevel = confidence;
        best = field->GetKey();
      }
    }
  }
  if (level) *level = bestLevel;
  return best;
}

bool DBTable::DoRecover(Task& task, RecoverInfo& info) {
  return DBSchemaMember::DoRecover(task, info);
}

bool DBTableFilter::MemberSatisfiesFilter(const HBAbstractKey& memberKey) const {
  DBTable table(mCatalog, memberKey);
  HBKey<8> ref;
  table.GetFileRefKey(ref);
  return ref == mFileRef;
}

// ===== DBTableCatalog =====

DBTableCatalog::DBTableCatalog(DBFileUser* fileUser)
    : DBSchemaCatalog(fileUser, KTableCatalog, kBundle | kLogDuplicateNames),
      M_DBNameList(this),
      M_DBCustomList(this) {}

void DBTableCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KTableCatalog; }

bool DBTableCatalog::ValidateMemberKey(const HBAbstractKey& key) {
  if (key == KUnknown) return true;
  return key.IsValidSerialKey() && key.SubKeyCount() == 1 && DBTableCatalogIsBaseKey(key);
}

bool DBTableCatalog::HasAccessToMember(const HBAbstractKey& key) const {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->HasGlobalAccess()) return true;
  DBTableProxy* proxy = fu->GetTableProxy(key);
  return proxy && proxy->GetTableAccess()->HasAnyAccess();
}

bool DBTableCatalog::TableExists(const HBAbstractKey& tableKey) const {
  if (DBIsTempTableKey(tableKey)) return DBTempTableMgr::TableExists(GetFileUser(), tableKey);
  return MemberExists(tableKey);
}

Error DBTableCatalog::GenerateMemberKey(HBAbstractKey& key) {
  if (key != KNull) return Error(0);
  if (!IsOpen()) return Error(0);
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return Error(10);
  HBSerialKey<9> current;
  HBKey<16> stored;
  if (pos.Get(KSerNum, stored, 6) == HBPosition::kDataEntry && ValidateMemberKey(stored) &&
      stored != KUnknown)
    current = stored;
  else
    current.SetSerialKeyValue(kLastKey);
  const uint64_t start = current.GetSerialKeyValue();
  uint64_t value = start;
  Error err;
  for (;;) {
    if (value >= kLastKey) value = kFirstKey;
    ++value;
    if (value == start) {
      err = Error(8204);
      break;
    }
    if (!MemberExists(HBSerialKey<9>(value))) break;
  }
  current.SetSerialKeyValue(value);
  pos.Put(KSerNum, current);
  pos.Disassociate();
  Release();
  MarkModified();
  if (err.code == 0) key = current;
  return err;
}

DBMemberIterator* DBTableCatalog::MakeTableIterator(uint32_t ordering,
                                                    const HBAbstractKey& fileRef) {
  DBMemberIterator* it = nullptr;
  switch (ordering) {
    case kKeyOrder:
      it = new DBKeyIterator<DBTableCatalog, DBTable>(this);
      break;
    case kNameOrder:
      it = new DBNameIterator<DBTableCatalog, DBTable>(this);
      break;
    case kCustomOrder:
      it = new DBCustomOrderIterator<DBTableCatalog, DBTable>(this);
      break;
    default:
      return nullptr;
  }
  if (fileRef != KNull) it->AddFilter(new DBTableFilter(this, fileRef));
  return it;
}

Error DBTableCatalog::Validate(InteractiveErrorHandler* handler) {
  DBSchema* schema = GetSchema();
  if (schema == nullptr) return Error(0);
  DBTableCatalog* committed = GetFileUser()->GetTableCatalog();
  for (const auto& key : DBTableCatalogKeys(*committed)) {
    if (MemberExists(key)) continue;
    DBFieldCatalog* fields = schema->GetFieldCatalog(key, false);
    if (fields == nullptr) continue;
    if (fields->IsOpen()) fields->Abort();
    Error err = fields->GrabTableLock(handler);
    if (err.code != 0) return err;
  }
  return Error(0);
}

Error DBTableCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
  Error err = Validate(handler);
  if (err.code != 0) return err;
  DBSchema* schema = GetSchema();
  if (schema == nullptr) return Error(-1);
  DBFileUser* fu = GetFileUser();
  DBTableCatalog committed(fu);

  for (const auto& key : DBTableCatalogKeys(*this)) {
    if (committed.MemberExists(key)) continue;
    DBFieldCatalog* fields = schema->GetFieldCatalog(key, false);
    if (fields && !fields->Exists()) (void)fields->Create();
  }

  // The records of deleted tables go under a lock of type 11.  The first
  // refusal is the result; later tables are still tried.
  Error result;
  for (const auto& key : DBTableCatalogKeys(committed)) {
    if (MemberExists(key)) continue;
    DBFieldCatalog* fields = schema->GetFieldCatalog(key, false);
    DBLockUser user(fu, 0);
    const DBLockPath path = DBLock::MakePath(fu, key);
    Error lockErr = user.GetLockMgr() ? user.GetLockMgr()->Lock(kDBLockXR, user, path,
                                                                kDBLockWaitForever, nullptr)
                                      : Error(-1);
    if (lockErr.code == 0) {
      if (HBFile* file = fu->GetDBFile()) {
        HBPosition root(file);
        HBPosition node;
        if (node.GetAnchor(root, key)) {
          node.Disassociate();
          root.Delete(key);
        }
      }
      user.GetLockMgr()->Unlock(user, path, kDBLockXR, 0x401, DBMesgAddr::sNoAddress);
      if (DBTableProxy* proxy = fu->FindTableProxy(key)) proxy->IncrementDataModCount();
    } else if (result.code == 0) {
      result = lockErr;
    }
    if (fields) fields->ReleaseTableLock();
  }
  return result;
}

}  // namespace Velmar

#include "Velmar/DBEngine/Tables/DBTempTable.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

std::string DBTempTableMapKey(const HBAbstractKey& key) {
  return std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

}  // namespace

void DBTempTableMgr::Advance(HBSerialKey<5>& counter) {
  const uint64_t v = counter.GetSerialKeyValue();
  counter.SetSerialKeyValue(v >= kLastKey || v < kFirstKey ? kFirstKey : v + 1);
}

Error DBTempTableMgr::CreateTempTable(DBFileUser* fileUser, HBAbstractKey& key) {
  key = KUnknown;
  if (fileUser == nullptr || fileUser->GetTempFile() == nullptr) return Error(100);
  MutexHolder<Mutex> hold(fileUser->GetTempTableLock());
  HBSerialKey<5>& counter = fileUser->GetTempTableKeyCounter();
  const uint64_t start = counter.GetSerialKeyValue();
  HBPosition root(fileUser->GetTempFile());
  for (;;) {
    const HBSerialKey<5> candidate(counter);
    Advance(counter);
    if (root.Get(candidate) == HBPosition::kNoEntry) {
      root.PutNode(candidate);
      key = candidate;
      return Error(0);
    }
    if (counter.GetSerialKeyValue() == start) return Error(8204);
  }
}

void DBTempTableMgr::DestroyTempTable(DBFileUser* fileUser, const HBAbstractKey& key) {
  if (fileUser == nullptr || key == KUnknown) return;
  if (DBSession* session = fileUser->GetSession()) {
    DBTableMgr& mgr = session->GetTableMgr();
    if (DBTableProxy* proxy = mgr.FindProxy(fileUser, key, false)) {
      mgr.Remove(proxy);
      fileUser->DestroyTableProxy(proxy);
    }
  }
  MutexHolder<Mutex> hold(fileUser->GetTempTableLock());
  if (HBFile* temp = fileUser->GetTempFile()) {
    HBPosition root(temp);
    root.Delete(key);
  }
}

bool DBTempTableMgr::TableExists(DBFileUser* fileUser, const HBAbstractKey& key) {
  if (fileUser == nullptr || key == KUnknown || fileUser->GetTempFile() == nullptr) return false;
  HBPosition root(fileUser->GetTempFile());
  return root.Get(key) != HBPosition::kNoEntry;
}

// ===== summary fields =====

DBTempSummaryFieldMgr::~DBTempSummaryFieldMgr() { ClearFieldCatalogMap(); }

void DBTempSummaryFieldMgr::ClearFieldCatalogMap() {
  for (auto& [key, catalog] : mCatalogs) {
    const HBSerialKey<5> table(catalog->GetKey());
    catalog->RemoveReference();
    DBTempTableMgr::DestroyTempTable(mFileUser, table);
  }
  mCatalogs.clear();
}

DBFieldCatalog* DBTempSummaryFieldMgr::GetFieldCatalog(const HBAbstractKey& realTableKey) const {
  auto it = mCatalogs.find(DBTempTableMapKey(realTableKey));
  return it == mCatalogs.end() ? nullptr : it->second;
}

Error DBTempSummaryFieldMgr::CreateTempField(const DBFieldSpec& summarized, DBFieldSpec& out,
                                             DBField::SummaryDef::SUBTOTALFNC function,
                                             uint8_t extraFlags) {
  const HBAbstractKey& realTable = summarized.GetTableKey();
  DBFieldCatalog* catalog = GetFieldCatalog(realTable);
  if (catalog == nullptr) {
    HBSerialKey<5> tempKey;
    (void)DBTempTableMgr::CreateTempTable(mFileUser, tempKey);
    catalog = new DBFieldCatalog(mFileUser, tempKey, false);
    catalog->AddReference();
    mCatalogs[DBTempTableMapKey(realTable)] = catalog;
  }
  HBSerialKey<9> candidate;
  Error err = catalog->Open(false);
  if (err.code == 0) {
    // The field-key counter is shared by every thread of the file user:
    // it advances under the temporary-table lock.
    MutexHolder<Mutex> hold(mFileUser->GetTempTableLock());
    HBSerialKey<5>& counter = mFileUser->GetTempFieldKeyCounter();
    const uint64_t start = counter.GetSerialKeyValue();
    bool found = false;
    for (;;) {
      candidate = HBSerialKey<9>(counter.GetSerialKeyValue());
      DBTempTableMgr::Advance(counter);
      if (!catalog->MemberExists(candidate)) {
        found = true;
        break;
      }
      if (counter.GetSerialKeyValue() == start) break;
    }
    if (!found) err = Error(8204);
  }
  if (err.code == 0) {
    DBField field(catalog, KNull);
    err = field.Create(&candidate);
    if (err.code == 0) {
      DBFieldCatalog* own = mFileUser->GetFieldCatalog(realTable);
      DBField source(own, summarized.GetFieldKey());
      field.SetFieldType(DBField::kSummary);
      field.SetDataType(source.GetDataType());
      field.SetMemberData(KDescription, unistring());
      field.SetMaxRepetitions(source.GetMaxRepetitions());
      DBField::SummaryDef def;
      (void)DBField::SummaryDef::GetSummaryInfoFromSubTotalFunction(function, def.mType,
                                                                   def.mFlags);
      def.mFlags |= extraFlags;
      def.mSummarized.Set(KUnknown, summarized.GetFieldKey(), 1);
      def.mAux.Set(KUnknown, KUnknown, 1);
      field.SetSummaryDef(def);
      err = field.Validate(nullptr);
      if (err.code != 0)
        field.Abort();
      else
        err = field.Commit(true, nullptr);
    }
  }
  if (err.code != 0)
    catalog->Abort();
  else
    err = catalog->Commit(true, nullptr);
  out.Set(realTable, candidate, summarized.GetRepetition());
  return err;
}

Error DBTempSummaryFieldMgr::DestroyTempField(const DBFieldSpec& field) {
  DBFieldCatalog* catalog = GetFieldCatalog(field.GetTableKey());
  if (catalog == nullptr) return Error(0);
  Error err = catalog->Open(false);
  if (err.code == 0) {
    DBField member(catalog, field.GetFieldKey());
    err = member.Delete(nullptr);
    if (err.code != 0)
      catalog->Abort();
    else
      err = catalog->Commit(true, nullptr);
  }
  return err;
}

bool DBTempSummaryFieldMgr::FieldExists(const DBFieldSpec& field) const {
  DBFieldCatalog* catalog = GetFieldCatalog(field.GetTableKey());
  return catalog != nullptr && catalog->MemberExists(field.GetFieldKey());
}

}  // namespace Velmar

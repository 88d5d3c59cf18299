// The file user's smaller services: its change hooks and the host's close
// and disconnect notices, the standby host settings, the updated password,
// the pooled calculation solver, the file users opened through its file
// references, the related-set caches, the names of layout attributes and
// sensors, and the hooks the application-level file user answers.
#include <algorithm>

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueListIter.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr char16_t kDBFileUserStandbySeparator = u'\uE004';
constexpr uint32_t kDBFileUserCloseWithStandby = 48;
constexpr uint32_t kDBFileUserDisconnectThis = 96;
constexpr int32_t kDBFileUserNoData = 10;
constexpr int32_t kDBFileUserInvalidName = 1223;
constexpr uint32_t kDBFileUserAttributeGroup = 146;
constexpr uint32_t kDBFileUserAttributeMax = 21;
constexpr uint32_t kDBFileUserSensorGroup = 162;
constexpr uint32_t kDBFileUserSensorMax = 19;
constexpr int32_t kDBFileUserLangOptionMark = 76;

// The name with its spaces removed and its letters folded for comparison.
unistring DBFileUserFoldName(const unistring& name) {
  unistring out;
  out.reserve(name.size());
  for (char16_t c : name) {
    if (c == u' ') continue;
    // ASCII letters fold here; others compare as they stand.
    out.push_back(c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c);
  }
  return out;
}

}  // namespace

// ---- Change hooks -----------------------------------------------------------------

Error DBFileUser::OnDataRequest(const DBCursor* /*cursor*/, const HBAbstractKey& /*field*/,
                                int16_t /*value*/, DBData& /*result*/) {
  return Error(kDBFileUserNoData);
}

namespace {
// Record changes that can alter what an external table's value lists show:
// a record event (0x1, or 0x1000) of an addition, change or deletion.
bool DBFileUserChangesForeignLists(uint32_t changeKind) {
  return (changeKind & 0x1001u) != 0 && (changeKind & 0x700u) != 0;
}
}  // namespace

void DBFileUser::OnDataChange(uint32_t flags, DBTableProxy* proxy, const HBAbstractKey* rid,
                              const DBFieldSpec* field) {
  OnDataChange(flags, proxy, rid ? *rid : static_cast<const HBAbstractKey&>(KNull), field);
}

void DBFileUser::OnDataChange(uint32_t flags, DBTableProxy* proxy, DBRidList& rids,
                              const DBFieldSpec* field) {
  DBRidListIter iterator(&rids);
  OnDataChange(flags, proxy, static_cast<const DBAbstractRidList&>(rids), iterator, field);
}

void DBFileUser::OnDataChange(uint32_t changeKind, DBTableProxy* proxy,
                              const HBAbstractKey& /*recordId*/, const DBFieldSpec* /*spec*/) {
  if (proxy && DBFileUserChangesForeignLists(changeKind) && proxy->GetForeignDataSource()) {
    DBValueListIter::MarkForeignListsDirty(this, proxy->GetTableKey());
  }
}

void DBFileUser::OnDataChange(uint32_t changeKind, DBTableProxy* proxy,
                              const DBAbstractRidList& /*list*/, DBRidListIter& /*iterator*/,
                              const DBFieldSpec* /*spec*/) {
  if (proxy && DBFileUserChangesForeignLists(changeKind) && proxy->GetForeignDataSource()) {
    DBValueListIter::MarkForeignListsDirty(this, proxy->GetTableKey());
  }
}

void DBFileUser::OnFindRequestChange(const HBAbstractKey& /*tableKey*/,
                                     const HBAbstractKey& /*requestKey*/) {}

void DBFileUser::OnRelationChange(const HBAbstractKey& /*occurrenceKey*/,
                                  const HBAbstractKey& /*recordId*/) {}

void DBFileUser::OnRelationChange(const HBAbstractKey& /*occurrenceKey*/,
                                  const std::vector<HBSerialKey<9>>& /*recordIds*/) {}

void DBFileUser::OnCatalogChange(const HBAbstractKey& /*key*/,
                                 const HBAbstractKey& /*secondKey*/) const {}

Error DBFileUser::OnCloseRequest(uint32_t /*code*/, const DBNotifyPkg& /*pkg*/,
                                 const DBMesgAddr& /*address*/) {
  return Error(0);
}

Error DBFileUser::OnDisconnect(uint32_t /*code*/, const DBNotifyPkg& /*pkg*/) const {
  return Error(0);
}

Error DBFileUser::NotifyCloseRequest(uint32_t code, const DBNotifyPkg& pkg,
                                     const DBMesgAddr& address) {
  if (code == kDBFileUserCloseWithStandby) {
    // The host names the standby host its guests move to.  The connection
    // learns a changed address from its own layer.
    mStandbySettings = pkg.mText;
  }
  return OnCloseRequest(code, pkg, address);
}

Error DBFileUser::NotifyDisconnect(uint32_t code, const DBNotifyPkg& pkg) {
  if (code == kDBFileUserDisconnectThis) {
    if (mSession == nullptr || mSession->GetNullFileUser() != this) DisconnectFromNotify();
  }
  return OnDisconnect(code, pkg);
}

// ---- Standby host -------------------------------------------------------------------

void DBFileUser::ParseStandbySettings(const unistring& text, std::vector<unistring>& entries) {
  entries.clear();
  if (text.size() < 2 || text[0] != kDBFileUserStandbySeparator) return;
  const size_t last = text.rfind(kDBFileUserStandbySeparator);
  if (last == 0) return;
  size_t start = 0;
  while (start < last) {
    const size_t next = text.find(kDBFileUserStandbySeparator, start + 1);
    entries.push_back(text.substr(start + 1, next - start - 1));
    start = next;
  }
}

unistring DBFileUser::GetStandbyAddress() const {
  std::vector<unistring> entries;
  ParseStandbySettings(mStandbySettings, entries);
  return entries.empty() ? unistring() : entries.front();
}

// ---- Login state ---------------------------------------------------------------------

unistringSecure DBFileUser::GetUpdatedPassword() const {
  if (mUpdatedPassword) return *mUpdatedPassword;
  unistringSecure password;
  password = GetAuthenticationInfo().GetPassword();
  return password;
}

void DBFileUser::SetUpdatedPassword(const unistring& password) const {
  if (!mUpdatedPassword) mUpdatedPassword = std::make_unique<unistringSecure>();
  *mUpdatedPassword = password;
}

void DBFileUser::MoveCallBackScriptToPSOSCallBackReadyList(uint32_t /*id*/, DBData* /*result*/,
                                                           DBError /*error*/) {}

// ---- Pooled calculation solver -----------------------------------------------------------

void DBFileUser::SolverReturn::operator()(DBCalcSolver* solver) const {
  if (solver == nullptr) return;
  if (mOwner != nullptr) {
    MutexHolder<Mutex> hold(mOwner->mSolverMutex);
    if (!mOwner->mCalcSolver && mOwner->mSolverGeneration == mGeneration) {
      solver->Clear();
      mOwner->mCalcSolver.reset(solver);
      return;
    }
  }
  delete solver;
}

DBFileUser::CalcSolverPtr DBFileUser::GetCalcSolver() const {
  MutexHolder<Mutex> hold(mSolverMutex);
  DBCalcSolver* solver = mCalcSolver ? mCalcSolver.release() : new DBCalcSolver();
  return CalcSolverPtr(solver, SolverReturn(this, mSolverGeneration));
}

void DBFileUser::ClearCalcSolver() const {
  std::unique_ptr<DBCalcSolver> dropped;
  MutexHolder<Mutex> hold(mSolverMutex);
  ++mSolverGeneration;
  dropped.swap(mCalcSolver);
}

// ---- Referenced file users ------------------------------------------------------------------

void DBFileUser::AddReferencedFileUser(const HBSerialKey<7>& refKey, const AliasInfo& info) {
  AliasInfo replaced;
  MutexHolder<Mutex> hold(mMutex);
  AliasInfo& slot = mReferencedFileUsers[refKey];
  // The replaced file user is released after the lock.
  replaced = slot;
  slot = info;
}

std::shared_ptr<DBFileUser> DBFileUser::GetReferencedFileUser(const HBSerialKey<7>& refKey) const {
  MutexHolder<Mutex> hold(mMutex);
  auto it = mReferencedFileUsers.find(refKey);
  return it == mReferencedFileUsers.end() ? nullptr : it->second.mFileUser;
}

size_t DBFileUser::CountReferencedFileUsers() const {
  MutexHolder<Mutex> hold(mMutex);
  return mReferencedFileUsers.size();
}

void DBFileUser::FlushCachedMembers() {
  {
    MutexHolder<Mutex> hold(mSchemaMutex);
    for (auto& proxy : mTableProxies) proxy->Flush();
  }
  DBValueListIter::RemoveEntriesForFileUser(this);
  // The map is emptied before its file users are released: releasing one
  // may close a file whose file users look at this map.
  ReferencedFileUserMap released;
  {
    MutexHolder<Mutex> hold(mMutex);
    released.swap(mReferencedFileUsers);
  }
  released.clear();
  // The session's other file users forget this one, so that it can close.
  std::shared_ptr<DBFileUser> self = GetSharedPtr();
  if (!self || mSession == nullptr) return;
  for (const std::weak_ptr<DBFileUser>& weak : mSession->GetAllFileUsers()) {
    std::shared_ptr<DBFileUser> other = weak.lock();
    if (!other || other.get() == this) continue;
    ReferencedFileUserMap dropped;  // released after the other's mutex
    MutexHolder<Mutex> hold(other->mMutex);
    for (auto it = other->mReferencedFileUsers.begin(); it != other->mReferencedFileUsers.end();) {
      if (it->second.mFileUser.get() == this) {
        dropped.insert(other->mReferencedFileUsers.extract(it++));
      } else {
        ++it;
      }
    }
  }
}

// ---- Related-set caches ------------------------------------------------------------------------

bool DBFileUser::FindRelatedSetSet(const HBAbstractKey& key1, const HBAbstractKey& key2,
                                   RelatedSetMap*& map) const {
  // Concat checks only the 255-byte limit of a key.
  if (uint32_t(key1.GetLength()) + key2.GetLength() > HBKey<64>::kCapacity) return false;
  HBKey<64> key;
  key.Concat(key1, key2);
  return FindRelatedSetSet(key, map);
}

bool DBFileUser::FindRelatedSetSet(const HBAbstractKey& key, RelatedSetMap*& map) const {
  if (key.GetLength() > HBKey<64>::kCapacity) return false;
  MutexHolder<Mutex> hold(mRelatedSetMutex);
  auto it = mRelatedSetCache.find(HBKey<64>(key));
  if (it == mRelatedSetCache.end()) return false;
  map = &it->second;
  return true;
}

void DBFileUser::InsertRelatedSetSet(const HBAbstractKey& key1, const HBAbstractKey& key2,
                                     const RelatedSetMap& map) const {
  if (uint32_t(key1.GetLength()) + key2.GetLength() > HBKey<64>::kCapacity) return;
  HBKey<64> key;
  key.Concat(key1, key2);
  MutexHolder<Mutex> hold(mRelatedSetMutex);
  mRelatedSetCache.emplace(key, map);
}

void DBFileUser::ClearRelatedSetMapCache() const {
  MutexHolder<Mutex> hold(mRelatedSetMutex);
  mRelatedSetCache.clear();
}

// ---- Names of layout attributes and sensors ---------------------------------------------------

int32_t DBFileUser::AttributeSearch(const unistring& name, uint32_t group, uint32_t maxIndex) {
  const unistring wanted = DBFileUserFoldName(name);
  for (uint32_t variant = 1; variant <= 2; ++variant) {
    for (uint32_t index = 0; index <= maxIndex; ++index) {
      const unistring entry = DBResource::GetResourceString(group, index, variant);
      if (!entry.empty() && DBFileUserFoldName(entry) == wanted) return static_cast<int32_t>(index);
    }
  }
  return -1;
}

int32_t DBFileUser::FindAttribute(const unistring& name) {
  return AttributeSearch(name, kDBFileUserAttributeGroup, kDBFileUserAttributeMax);
}

int32_t DBFileUser::FindSensorName(const unistring& name) {
  return AttributeSearch(name, kDBFileUserSensorGroup, kDBFileUserSensorMax);
}

Error DBFileUser::GetLayoutObjectOwnerInfo(const unistring& /*name*/, DBData& /*result*/) const {
  return Error(kDBFileUserInvalidName);
}

Error DBFileUser::GetAddonInfo(const unistring& /*name*/, DBData& /*result*/) const {
  return Error(kDBFileUserInvalidName);
}

Error DBFileUser::GetLayoutObjectUUID(const HBAbstractKey& /*layoutKey*/,
                                      const HBAbstractKey& /*tableKey*/,
                                      unistring& /*text*/) const {
  return Error(kDBFileUserNoData);
}

Error DBFileUser::SetPersistentData_Text(const unistring& /*a*/, const unistring& /*b*/,
                                         const unistring& /*c*/, const unistring& /*d*/) {
  return Error(kDBFileUserNoData);
}

Error DBFileUser::GetPersistentData(const unistring& /*a*/, const unistring& /*b*/,
                                    const unistring& /*c*/, const unistring& /*d*/,
                                    DBData& /*result*/) const {
  return Error(kDBFileUserNoData);
}

Error DBFileUser::FindPersistentData(const unistring& /*name*/, unistring& /*value*/) const {
  return Error(kDBFileUserNoData);
}

void DBFileUser::SetLangOptions(int32_t option) {
  if (option != kDBFileUserLangOptionMark || mFile == nullptr) return;
  if (mLangOptionMarked.exchange(true)) return;
  HBKey<32> key;
  key.Concat(KStatus, KLangOption);
  (void)key.Append(HBSerialKey<5>(static_cast<uint64_t>(option)));
  HBPosition root(mFile);
  root.Put(key, nullptr, 0);
}

// ---- Catalogs --------------------------------------------------------------------------------

DBFileRefCatalog* DBFileUser::GetFileRefCatalog() {
  MutexHolder<Mutex> hold(mSchemaMutex);
  if (!mFileRefCatalog) mFileRefCatalog = std::make_unique<DBFileRefCatalog>(this);
  return mFileRefCatalog.get();
}

void DBFileUser::HasContainerFieldStorageTypes(bool& embedded, bool& openExternal,
                                               bool& secureExternal, bool stopAtOpen) const {
  auto* self = const_cast<DBFileUser*>(this);
  std::vector<HBKey<10>> tables;
  {
    std::unique_ptr<DBMemberIterator> it(
        self->GetTableCatalog()->MakeIterator(DBCatalog::kKeyOrder));
    HBKey<255> key;
    while (it && it->GetNextKey(key)) {
      if (key.GetLength() <= HBKey<10>::kCapacity) tables.emplace_back(key);
    }
  }
  for (const HBKey<10>& table : tables) {
    DBFieldCatalog* fields = self->GetFieldCatalog(table);
    if (fields == nullptr) continue;
    std::unique_ptr<DBMemberIterator> it(fields->MakeIterator(DBCatalog::kKeyOrder));
    while (it && it->Next(1)) {
      auto* field = static_cast<DBField*>(it->GetCurrentMember());
      if (field == nullptr || field->GetDataType() != kDBDataType_Binary) continue;
      const uint32_t options = field->GetOptions();
      if ((options & DBField::kExternalStorage) == 0) {
        embedded = true;
      } else if (options & DBField::kOpenStorage) {
        openExternal = true;
        if (stopAtOpen) return;
      } else {
        secureExternal = true;
      }
      if (embedded && openExternal && secureExternal) return;
    }
  }
}

// ---- Temporary file ------------------------------------------------------------------------

void DBFileUser::PurgeTempFile(Task& task) const {
  auto* self = const_cast<DBFileUser*>(this);
  if (mTempFile != nullptr) {
    std::vector<HBKey<10>> tables;
    {
      std::unique_ptr<DBMemberIterator> it(
          self->GetTableCatalog()->MakeIterator(DBCatalog::kKeyOrder));
      HBKey<255> key;
      while (it && it->GetNextKey(key)) {
        if (key.GetLength() <= HBKey<10>::kCapacity) tables.emplace_back(key);
      }
    }
    HBPosition root(mTempFile);
    int64_t done = 0;
    for (const HBKey<10>& table : tables) {
      if (!task.Continue(++done)) break;
      if (DBTableProxy* proxy = self->FindTableProxy(table)) proxy->Flush();
      HBKey<32> library;
      library.Concat(table, KLibrary);
      // A library a download is filling stays.
      if (!mSafeDeleteMgr.Exist(library)) root.Delete(library);
    }
  }
  ClearRelatedSetMapCache();
}

}  // namespace Velmar

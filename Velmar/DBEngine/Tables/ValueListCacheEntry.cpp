// The value-list data cache: keys, change counts, lookup, insertion and
// removal.  See ValueListCacheEntry.h for the design.
#include "Velmar/DBEngine/Tables/ValueListCacheEntry.h"

#include <map>
#include <typeinfo>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/DBEngine/Tables/DBValueListIter.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Tick.h"

namespace Velmar {

namespace {

std::map<ValueListCacheKey, ValueListCacheEntry>& ValueListCacheMap() {
  static auto* map = new std::map<ValueListCacheKey, ValueListCacheEntry>();
  return *map;
}

SharingLock& ValueListCacheLock() {
  static auto* lock = new SharingLock();
  return *lock;
}

HBKey<16> ValueListCacheBaseTable(DBFileUser* fileUser, const HBAbstractKey& key) {
  HBKey<16> out(key);
  if (fileUser == nullptr || key == KUnknown) return out;
  if (DBTableAliasCatalog* aliases = fileUser->GetTableAliasCatalog()) {
    HBKey<16> base;
    aliases->GetBaseTableKey(key, base);
    if (base.GetLength() > 0) out = base;
  }
  return out;
}

// The data modification count of a table, plus the 2-second term when a
// calculation decides which records the user may view.
uint64_t ValueListCacheTableCount(DBFileUser* fileUser, const HBAbstractKey& table) {
  if (fileUser == nullptr || table == KUnknown) return 0;
  DBTableProxy* proxy = fileUser->GetTableProxy(table);
  if (proxy == nullptr) return 0;
  uint64_t count = proxy->GetDataModCount();
  if (std::shared_ptr<DBAccess> access = proxy->GetTableAccess()) {
    if (access->GetRowAccessLevel(DBAccess::kView) == DBAccess::kLimited)
      count += Tick::NowMilliseconds() / 2000u;
  }
  return count;
}

}  // namespace

// The map and its lock live for the whole process.
std::map<ValueListCacheKey, ValueListCacheEntry>& sValueListCache = ValueListCacheMap();
SharingLock& sValueListCacheLock = ValueListCacheLock();

size_t CountValueListCacheEntries() {
  SharingLockHolder hold(ValueListCacheLock(), kSharingLockReader);
  return ValueListCacheMap().size();
}

// ===== keys =====

CacheKeyData::CacheKeyData(const DBFileUser* fileUser) {
  mPrivilegeSet = KIndex;
  if (fileUser == nullptr) return;
  const uint64_t file = fileUser->GetDBFile() ? fileUser->GetFileID() : 0;
  const uint64_t session = fileUser->GetSession() ? fileUser->GetSession()->GetID() : 0;
  mFileAndSession = (file << 32) | (session & 0xFFFFFFFFu);
  if (DBPrivileges* set = fileUser->GetPrivileges()) mPrivilegeSet = set->GetKey();
}

bool CacheKeyData::operator<(const CacheKeyData& other) const {
  if (this == &other) return false;
  if (mFileAndSession != other.mFileAndSession) return mFileAndSession < other.mFileAndSession;
  const int byPrivileges = CompareKeys(mPrivilegeSet, other.mPrivilegeSet);
  if (byPrivileges != 0) return byPrivileges < 0;
  const std::type_info& mine = typeid(*this);
  const std::type_info& theirs = typeid(other);
  if (mine != theirs) return mine.before(theirs);
  return ComparesLess(other);
}

ValueListCacheKeyData::ValueListCacheKeyData(const DBFileUser* fileUser,
                                             const HBAbstractKey& listKey, int32_t sortedType)
    : CacheKeyData(fileUser), mListKey(listKey), mSortedType(sortedType) {}

bool ValueListCacheKeyData::ComparesLess(const CacheKeyData& other) const {
  const auto& o = static_cast<const ValueListCacheKeyData&>(other);
  if (mSortedType != o.mSortedType) return mSortedType < o.mSortedType;
  return CompareKeys(mListKey, o.mListKey) < 0;
}

FieldListCacheKeyData::FieldListCacheKeyData(const DBFileUser* fileUser,
                                             const HBAbstractKey& tableKey,
                                             const HBAbstractKey& fieldKey, const Locale& locale,
                                             int32_t sortedType, bool byValue, bool resort)
    : CacheKeyData(fileUser),
      mTableKey(tableKey),
      mFieldKey(fieldKey),
      mLocale(locale),
      mFlags((byValue ? 1u : 0u) | (resort ? 2u : 0u)),
      mSortedType(sortedType) {}

bool FieldListCacheKeyData::ComparesLess(const CacheKeyData& other) const {
  const auto& o = static_cast<const FieldListCacheKeyData&>(other);
  if (mFlags != o.mFlags) return mFlags < o.mFlags;
  if (mSortedType != o.mSortedType) return mSortedType < o.mSortedType;
  const int byTable = CompareKeys(mTableKey, o.mTableKey);
  if (byTable != 0) return byTable < 0;
  const int byField = CompareKeys(mFieldKey, o.mFieldKey);
  if (byField != 0) return byField < 0;
  return mLocale < o.mLocale;
}

// ===== entries =====

ValueListCacheEntry::ValueListCacheEntry(const DBValueList& list, DBValueListData* data)
    : mData(data), mChangeCount(ComputeChangeCount(list)) {
  DBFileUser* fileUser = list.GetFileUser();
  mPrimaryTable = ValueListCacheBaseTable(fileUser, list.GetPrimaryFieldSpec().GetTableKey());
  mSecondaryTable = KUnknown;
  if (DBValueList::HasSecondaryField(list, 0))
    mSecondaryTable = ValueListCacheBaseTable(fileUser, list.GetSecondaryFieldSpec().GetTableKey());
}

ValueListCacheEntry::ValueListCacheEntry(const HBAbstractKey& table, DBValueListData* data)
    : mData(data), mPrimaryTable(table) {
  mSecondaryTable = KUnknown;
  mChangeCount = ComputeFieldChangeCount(data ? data->GetFileUser() : nullptr, table);
}

uint64_t ValueListCacheEntry::ComputeChangeCount(const DBValueList& list) {
  DBFileUser* fileUser = list.GetFileUser();
  HBKey<16> modCount;
  list.GetModCount(modCount);
  uint64_t count = modCount.GetLength() > 0 ? modCount.GetSerialKeyValue() : 0;
  if (fileUser) count += fileUser->GetCatalogChangeCount();
  if (list.GetType() != DBValueList::kFieldValues || fileUser == nullptr) return count;
  const HBAbstractKey& primaryTable = list.GetPrimaryFieldSpec().GetTableKey();
  const HBKey<16> primaryBase = ValueListCacheBaseTable(fileUser, primaryTable);
  count += ValueListCacheTableCount(fileUser, primaryBase);
  if (DBValueList::HasSecondaryField(list, 0)) {
    // Every table on the path from the primary occurrence to the second
    // field's occurrence.
    const HBAbstractKey& secondaryTable = list.GetSecondaryFieldSpec().GetTableKey();
    std::vector<HBSerialKey<5>> path;
    DBTableAliasCatalog* aliases = fileUser->GetTableAliasCatalog();
    if (aliases && primaryTable != secondaryTable &&
        aliases->GetRelatedTableList(primaryTable, secondaryTable, path)) {
      for (size_t i = 1; i < path.size(); ++i)
        count += ValueListCacheTableCount(fileUser, ValueListCacheBaseTable(fileUser, path[i]));
    } else if (primaryTable != secondaryTable) {
      count += ValueListCacheTableCount(fileUser, ValueListCacheBaseTable(fileUser, secondaryTable));
    }
  }
  return count;
}

uint64_t ValueListCacheEntry::ComputeFieldChangeCount(DBFileUser* fileUser,
                                                      const HBAbstractKey& table) {
  if (fileUser == nullptr) return 0;
  uint64_t count = fileUser->GetCatalogChangeCount();
  if (table != KUnknown)
    if (DBTableProxy* proxy = fileUser->GetTableProxy(table)) count += proxy->GetDataModCount();
  return count;
}

// ===== obtaining data =====

namespace {

// Gives the iterator a cursor over the data's temporary table.
void ValueListCacheAttachCursor(DBValueListIter& iterator, DBValueListData& data) {
  iterator.SetListData(&data);
}

}  // namespace

void DBValueListData::SetupValueListData(DBValueListIter& iterator, const DBValueList& list,
                                         const DBCursor* contextCursor,
                                         const HBAbstractKey& contextTable, bool deferred) {
  DBFileUser* fileUser = list.GetFileUser();
  const ValueListCacheKeyData keyData(fileUser, list.GetKey(), iterator.GetSortedType());
  const ValueListCacheKey key(keyData);
  RefCountedObjPtr<DBValueListData> data;
  bool hit = false;
  RefCountedObjPtr<DBValueListData> staleData;
  bool stale = false;
  {
    SharingLockHolder hold(ValueListCacheLock(), kSharingLockReader);
    auto& map = ValueListCacheMap();
    auto it = map.find(key);
    if (it != map.end()) {
      if (it->second.mChangeCount == ValueListCacheEntry::ComputeChangeCount(list)) {
        data = it->second.mData;
        hit = true;
      } else {
        stale = true;
      }
    }
  }
  if (stale) {
    {
      SharingLockHolder hold(ValueListCacheLock(), kSharingLockWriter);
      auto& map = ValueListCacheMap();
      auto it = map.find(key);
      if (it != map.end() &&
          it->second.mChangeCount != ValueListCacheEntry::ComputeChangeCount(list)) {
        staleData = it->second.mData;
        map.erase(it);
      }
    }
    staleData = nullptr;  // released outside the lock
  }
  Task& task = iterator.GetTask();
  task.Begin();
  switch (list.GetType()) {
    case DBValueList::kExternalValues:
      iterator.SetStatus(Error(-1));
      break;
    case DBValueList::kFieldValues: {
      if (!hit) {
        auto* made = new DBFieldValueListData(list, contextCursor, contextTable);
        data = made;
        if (made->GetStatus().code == 0) {
          const bool shadow =
              made->GetPrimarySourceField() && made->GetPrimarySourceField()->IsInShadowTable();
          if (!deferred || made->IsRelatedOnly() || shadow)
            made->Generate(task, nullptr, nullptr);
          else
            made->SetDeferred(true);
        }
      }
      ValueListCacheAttachCursor(iterator, *data);
      iterator.SetStatus(data->GetStatus());
      if (data->GetStatus().code == 0) {
        iterator.mCustomList = false;
        iterator.mHasSecondField = DBValueList::HasSecondaryField(list, 0);
        iterator.mShowOnlySecondField = (list.GetOptions() & DBValueList::kShowSecondFieldOnly) != 0;
      }
      break;
    }
    case DBValueList::kCustomValues: {
      if (!hit) {
        auto* made = new DBCustomValueListData(list, iterator.GetSortedType());
        data = made;
        if (made->GetStatus().code == 0) {
          made->SetDeferred(deferred);
          made->Generate(task, nullptr, nullptr);
        }
      }
      iterator.SetStatus(data->GetStatus());
      if (data->GetStatus().code == 0) {
        iterator.mCustomList = true;
        ValueListCacheAttachCursor(iterator, *data);
      }
      break;
    }
    default:
      iterator.SetStatus(Error(108));
      break;
  }
  task.End();
  // Insert fresh, complete, shareable data.
  if (iterator.GetStatus().code == 0 && !hit && data && list.GetStartTable() == KUnknown &&
      !data->IsDeferred() && !data->IsRelatedOnly() &&
      list.GetType() != DBValueList::kExternalValues) {
    ValueListCacheEntry entry(list, data.Get());
    RefCountedObjPtr<DBValueListData> replaced;
    {
      SharingLockHolder hold(ValueListCacheLock(), kSharingLockWriter);
      auto& map = ValueListCacheMap();
      auto it = map.find(key);
      if (it == map.end()) {
        map.emplace(key, entry);
      } else if (it->second.mChangeCount < entry.mChangeCount) {
        replaced = it->second.mData;
        it->second = entry;
      }
    }
    replaced = nullptr;
  }
}

void DBValueListData::SetupFieldData(DBValueListIter& iterator, const DBFieldSpec& spec,
                                     const DBField& field, const Locale& locale, bool byValue,
                                     bool deferred, bool resort) {
  DBFileUser* fileUser = field.GetFileUser();
  HBKey<16> table(KUnknown);
  if (DBCatalog* catalog = field.GetCatalog()) table = catalog->GetKey();
  const FieldListCacheKeyData keyData(fileUser, table, field.GetKey(), locale,
                                      iterator.GetSortedType(), byValue, resort);
  const ValueListCacheKey key(keyData);
  RefCountedObjPtr<DBValueListData> data;
  bool hit = false;
  {
    SharingLockHolder hold(ValueListCacheLock(), kSharingLockReader);
    auto& map = ValueListCacheMap();
    auto it = map.find(key);
    if (it != map.end() &&
        it->second.mChangeCount == ValueListCacheEntry::ComputeFieldChangeCount(fileUser, table)) {
      data = it->second.mData;
      hit = true;
    }
  }
  iterator.Cleanup();
  Task& task = iterator.GetTask();
  task.Begin();
  if (!hit) {
    auto* made = new DBSimpleValueData(iterator.GetFileUser(), spec, locale, byValue, resort);
    data = made;
    if (made->GetStatus().code == 0) {
      if (deferred)
        made->SetDeferred(true);
      else
        made->Generate(task, nullptr, nullptr);
    }
  }
  task.End();
  ValueListCacheAttachCursor(iterator, *data);
  iterator.SetStatus(data->GetStatus());
  iterator.mCustomList = false;
  iterator.mHasSecondField = false;
  if (iterator.GetStatus().code == 0 && !hit && !data->IsDeferred()) {
    ValueListCacheEntry entry(table, data.Get());
    SharingLockHolder hold(ValueListCacheLock(), kSharingLockWriter);
    auto& map = ValueListCacheMap();
    if (map.find(key) == map.end()) map.emplace(key, entry);
  }
}

void DBValueListData::RemoveEntriesForFileUser(DBFileUser* fileUser,
                                               const HBAbstractKey& tableKey) {
  std::vector<RefCountedObjPtr<DBValueListData>> released;
  {
    SharingLockHolder hold(ValueListCacheLock(), kSharingLockWriter);
    auto& map = ValueListCacheMap();
    for (auto it = map.begin(); it != map.end();) {
      DBValueListData* data = it->second.mData.Get();
      bool concerned = false;
      if (data && data->GetFileUser() == nullptr) {
        // The data's file user is gone: nobody can read the data again,
        // and its temporary file must not outlive the entry.
        concerned = true;
      } else if (data) {
        DBFileUser* secondary = data->GetSecondaryFieldFileUser();
        const DBField* pf = data->GetPrimarySourceField();
        const DBField* sf = data->GetSecondarySourceField();
        DBFileUser* primaryCatalogUser = pf ? pf->GetFileUser() : nullptr;
        DBFileUser* secondaryCatalogUser = sf ? sf->GetFileUser() : nullptr;
        if (fileUser == data->GetFileUser() || fileUser == data->GetPrimaryFieldFileUser()) {
          concerned = true;
        } else if (secondary) {
          concerned = fileUser == primaryCatalogUser || fileUser == secondaryCatalogUser ||
                      fileUser == secondary;
        } else {
          concerned = fileUser == nullptr || fileUser == primaryCatalogUser ||
                      fileUser == secondaryCatalogUser;
        }
      }
      if (concerned && (tableKey == KUnknown || tableKey == it->second.mPrimaryTable ||
                        tableKey == it->second.mSecondaryTable)) {
        released.push_back(it->second.mData);
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
  released.clear();
}

void DBValueListData::RemoveAllCacheEntries() {
  std::map<ValueListCacheKey, ValueListCacheEntry> released;
  {
    SharingLockHolder hold(ValueListCacheLock(), kSharingLockWriter);
    released.swap(ValueListCacheMap());
  }
}

void DBValueListIter::RemoveEntriesForFileUser(DBFileUser* fileUser) {
  DBValueListData::RemoveEntriesForFileUser(fileUser, KUnknown);
}

void DBValueListIter::MarkForeignListsDirty(DBFileUser* fileUser, const HBAbstractKey& tableKey) {
  DBValueListData::RemoveEntriesForFileUser(fileUser, tableKey);
}

}  // namespace Velmar

// The file user's external data sources and catalog defaults.
//
// A file user keeps one data source per file reference that a table reads
// through (mDataSources, under mMutex).  Sources are shared with the table
// proxies; when a reference's connection text changes, a new source
// replaces the old one and every proxy still on the old one is moved over
// before the old one can go.
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {

namespace {
// Sources of the cloud service, which keep their source while their
// reference stops being a foreign one.
constexpr int32_t kDBFileUserCloudSourceType = 100;
}  // namespace

void DBFileUser::WriteCatalogDefaults() {
  DBValueListCatalog* lists = GetValueListCatalog();
  if (lists && lists->WriteDefaults()) (void)lists->Commit(true, nullptr);
}

DBDataSourcePtr DBFileUser::GetForeignDataSource(const HBAbstractKey& refKey, bool create) const {
  const HBSerialKey<5> key(refKey);
  MutexHolder<Mutex> hold(mMutex);
  auto found = mDataSources.find(key);
  if (found != mDataSources.end()) return found->second;
  if (!create) return DBDataSourcePtr();
  DBFileReference reference(const_cast<DBFileUser*>(this)->GetFileRefCatalog(), key);
  DBDataSourcePtr source = DBDataSource::FactoryCreate(reference);
  // Kept also when none was made, so that the factory is asked only once.
  mDataSources.emplace(key, source);
  return source;
}

void DBFileUser::ResetForeignDataSourceTables(const DBDataSourcePtr& oldSource,
                                              const DBDataSourcePtr& newSource) const {
  std::vector<DBTableProxy*> proxies;
  {
    MutexHolder<Mutex> hold(mSchemaMutex);
    for (const auto& proxy : mTableProxies) proxies.push_back(proxy.get());
  }
  Task task(0, 0, 0, 0, nullptr);
  for (DBTableProxy* proxy : proxies) {
    if (proxy->GetForeignDataSource() == oldSource) {
      proxy->ResetForeignDataSource(task, newSource, true);
    }
  }
}

Error DBFileUser::SyncAllDataSources() const {
  std::vector<DBDataSourcePtr> sources;
  {
    MutexHolder<Mutex> hold(mMutex);
    for (const auto& entry : mDataSources) {
      if (entry.second) sources.push_back(entry.second);
    }
  }
  // Synchronising talks to the outside source: never under the mutex.
  Error first;
  for (const DBDataSourcePtr& source : sources) {
    Error err = source->SyncAllTables(nullptr);
    if (first.code == 0) first = err;
  }
  return first;
}

void DBFileUser::RefreshForeignDataSourceList() const {
  std::vector<std::pair<HBSerialKey<5>, DBDataSourcePtr>> entries;
  {
    MutexHolder<Mutex> hold(mMutex);
    entries.assign(mDataSources.begin(), mDataSources.end());
  }
  DBFileRefCatalog* catalog = const_cast<DBFileUser*>(this)->GetFileRefCatalog();
  for (auto& [key, oldSource] : entries) {
    DBFileReference reference(catalog, key);
    if (oldSource && oldSource->GetType() == kDBFileUserCloudSourceType &&
        !reference.IsForeignReference()) {
      continue;
    }
    const unistring dsn = reference.GetDsn();
    if (oldSource && oldSource->GetDsn() == dsn) continue;
    if (!oldSource && dsn.empty()) continue;
    DBDataSourcePtr newSource = DBDataSource::FactoryCreate(reference);
    {
      MutexHolder<Mutex> hold(mMutex);
      mDataSources[key] = newSource;
    }
    if (newSource) (void)newSource->Connect(nullptr);
    // `oldSource` stays alive here until every table has moved over.
    ResetForeignDataSourceTables(oldSource, newSource);
  }
}

size_t DBFileUser::CountDataSourceEntries() const {
  MutexHolder<Mutex> hold(mMutex);
  return mDataSources.size();
}

}  // namespace Velmar

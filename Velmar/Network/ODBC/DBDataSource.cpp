#include "Velmar/Network/ODBC/DBDataSource.h"

#include <atomic>

namespace Velmar {

namespace {
std::atomic<DBDataSource::Factory> gDBDataSourceFactory{nullptr};
}  // namespace

DBDataSourcePtr DBDataSource::FactoryCreate(const DBFileReference& reference) {
  Factory factory = gDBDataSourceFactory.load();
  return factory ? factory(reference) : DBDataSourcePtr();
}

DBDataSource::Factory DBDataSource::SetFactory(Factory factory) {
  return gDBDataSourceFactory.exchange(factory);
}

Error DBDataSource::Connect(DBSchema* /*schema*/) {
  mConnected = true;
  return Error(0);
}

void DBDataSource::Disconnect() { mConnected = false; }

Error DBDataSource::Reconnect() {
  Disconnect();
  return Connect(nullptr);
}

Error DBDataSource::SyncAllTables(DBSchema* /*schema*/) { return Error(0); }

}  // namespace Velmar

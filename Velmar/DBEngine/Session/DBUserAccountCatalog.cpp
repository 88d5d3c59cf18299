#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"

#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

std::atomic<DBUserAccountCatalog::PathPrefixSetter> DBUserAccountCatalog::sDBRCPathPrefixSetter{
    nullptr};

DBUserAccountCatalog::DBUserAccountCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KUserAccounts, kLogDuplicateNames), M_DBNameList(this) {}

DBUserAccountCatalog::~DBUserAccountCatalog() = default;

void DBUserAccountCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KUserAccounts; }

}  // namespace Velmar

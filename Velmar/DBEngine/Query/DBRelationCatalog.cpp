#include "Velmar/DBEngine/Query/DBRelationCatalog.h"

#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

DBRelationCatalog::DBRelationCatalog(DBFileUser* fileUser)
    : DBSchemaCatalog(fileUser, KRelationCatalog, kBundle | kLogDuplicateNames) {}

void DBRelationCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KRelationCatalog; }

}  // namespace Velmar

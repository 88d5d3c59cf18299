#include "Velmar/DBEngine/Catalog/DBProtoCatalog.h"

#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

DBProtoCatalog::DBProtoCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KModified, 0), M_DBNameList(this), M_DBCustomList(this) {}

DBProtoCatalog::DBProtoCatalog(const DBProtoCatalog& other)
    : DBCatalog(other.GetFileUser(), KModified, 0), M_DBNameList(this), M_DBCustomList(this) {}

void DBProtoCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KModified; }

}  // namespace Velmar

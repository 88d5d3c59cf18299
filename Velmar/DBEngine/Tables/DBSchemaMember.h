// Velmar::DBSchemaMember: a member of a catalog that belongs to a schema
// (fields, base tables, table occurrences, relationships).  Its schema is
// its catalog's: null for the members of a file user's own catalogs.
#pragma once

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"

namespace Velmar {

class DBSchemaMember : public DBCatalogMember {
 public:
  using DBCatalogMember::DBCatalogMember;
  void* GetSchemaPtr() const override { return GetSchema(); }
  DBSchema* GetSchema() const {
    const auto* catalog = dynamic_cast<const DBSchemaCatalog*>(GetCatalog());
    return catalog ? catalog->GetSchema() : nullptr;
  }
  DBSchemaCatalog* GetSchemaCatalog() const { return dynamic_cast<DBSchemaCatalog*>(GetCatalog()); }
};

}  // namespace Velmar

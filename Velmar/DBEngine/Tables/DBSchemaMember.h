// Velmar::DBSchemaMember: a member of a catalog that belongs to a schema
// (fields, base tables, table occurrences, relationships).  Only the member
// side exists so far; its schema is reached through the catalog once the
// schema catalogs are built.
#pragma once

#include "Velmar/DBEngine/Catalog/DBCatalog.h"

namespace Velmar {

class DBSchemaMember : public DBCatalogMember {
 public:
  using DBCatalogMember::DBCatalogMember;
};

}  // namespace Velmar

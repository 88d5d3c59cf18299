// Velmar::DBProtoCatalog and Velmar::DBProtoMember: the bare pattern of a
// named schema catalog kept in the user's order.
//
// The catalog has a name ordering and a custom ordering (registered in that
// order) and lives under KModified; its members carry nothing beyond what
// every catalog member has.  A concrete catalog built on this pattern
// derives from it and supplies MakeMember; nothing builds these classes
// directly.
#pragma once

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"

namespace Velmar {

class DBProtoCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  explicit DBProtoCatalog(DBFileUser* fileUser);
  // The same file user, with orderings of its own.
  DBProtoCatalog(const DBProtoCatalog& other);
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
};

class DBProtoMember : public DBCatalogMember {
 public:
  DBProtoMember(DBCatalog* catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}
  DBProtoMember(const DBProtoMember& other) : DBCatalogMember(other) {}
};

}  // namespace Velmar

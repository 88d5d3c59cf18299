// Velmar::DBRelationCatalog and Velmar::DBRelation: the relationships of a
// file, a schema catalog on KRelationCatalog.  So far only the catalog's
// generic life cycle exists (a schema opens, commits and aborts it with
// its siblings); the ends and join predicates of a relationship come with
// the relationship queries.
#pragma once

#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"
#include "Velmar/DBEngine/Tables/DBSchemaMember.h"

namespace Velmar {

class DBRelationCatalog;

class DBRelation : public DBSchemaMember {
 public:
  DBRelation(DBCatalog* catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}
};

class DBRelationCatalog : public DBSchemaCatalog {
 public:
  explicit DBRelationCatalog(DBFileUser* fileUser);
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBRelation(this, key);
  }
};

}  // namespace Velmar

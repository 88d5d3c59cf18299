// Velmar::DBSchemaCatalog: the base of the catalogs that make up a file's
// schema (field catalogs, base tables, table occurrences, relationships).
//
// A schema catalog either belongs to a DBSchema, which opens, commits and
// aborts it together with its siblings as one schema change, or to no
// schema: then it is one of the file user's own read-only views of the
// committed schema, and it may be opened only in access mode 3 (the
// temporary file in place, used by temporary tables).
//
// The sibling accessors answer the schema's catalogs when the catalog
// belongs to a schema and the file user's own catalogs otherwise, so code
// that follows a member to its table or occurrence sees the same pending
// state as the member itself.
#pragma once

#include "Velmar/DBEngine/Catalog/DBCatalog.h"

namespace Velmar {

class DBFieldCatalog;
class DBRelationCatalog;
class DBSchema;
class DBTableAliasCatalog;
class DBTableCatalog;

class DBSchemaCatalog : public DBCatalog {
 public:
  DBSchemaCatalog(DBFileUser* fileUser, const HBAbstractKey& key, uint32_t flags)
      : DBCatalog(fileUser, key, flags) {}

  // Access mode 3: opens in place.  Otherwise -1 outside a schema; in a
  // schema the schema is opened first (its lock), then the catalog.
  Error Open(bool force) override;
  Error Commit(bool abortOnError, InteractiveErrorHandler* handler) override {
    return DBCatalog::Commit(abortOnError, handler);
  }
  Error Abort() override { return DBCatalog::Abort(); }

  DBSchema* GetSchema() const { return mSchema; }
  void SetSchema(DBSchema* schema) { mSchema = schema; }

  DBTableCatalog* GetTableCatalog() const;
  DBTableAliasCatalog* GetTableAliasCatalog() const;
  DBRelationCatalog* GetRelationCatalog() const;
  // The schema's field catalog of a table or occurrence (connecting an
  // external source), or the file user's.
  DBFieldCatalog* GetFieldCatalog(const HBAbstractKey& tableKey) const;

 protected:
  DBSchema* mSchema = nullptr;
};

}  // namespace Velmar

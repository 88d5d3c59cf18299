// Velmar::DBDepend: the dependency (trigger) tables of base tables.
//
// A base table's trigger table says which fields to re-evaluate, in which
// order, when a field of a record changes.  It lives in the table-occurrence
// catalog's data under KDependencies + the table's key and is rebuilt from
// the fields' direct dependencies when it is missing.  Whoever changes what
// a trigger table was built from (a table, an occurrence, a relationship)
// drops it with DeleteDependencyTable so that it is rebuilt on next use.
//
// Thread-safety: the callers hold the catalogs they change.
#pragma once

namespace Velmar {

class DBTableAliasCatalog;
class HBAbstractKey;

class DBDepend {
 public:
  // Drops the trigger table of a table (nothing for a temporary table).
  // For a table occurrence, the trigger table of its base table goes too
  // when a field of that base table follows relationships from or to the
  // occurrence (its KRelations entries name it).
  static void DeleteDependencyTable(DBTableAliasCatalog& catalog, const HBAbstractKey& tableKey);
};

}  // namespace Velmar

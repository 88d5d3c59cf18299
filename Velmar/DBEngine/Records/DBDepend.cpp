// Dropping trigger tables: deletions under the occurrence catalog's
// KDependencies.
//
// A field's direct dependency store (its field catalog's data under
// KDependencies) holds KRelations + field + from-occurrence + to-occurrence
// for every relationship path its calculations or lookups follow; an
// occurrence named there makes the base table's trigger table depend on it.
#include "Velmar/DBEngine/Records/DBDepend.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

bool DBDependIsOccurrenceKey(const HBAbstractKey& key) {
  return (DBTableKeyFirstByte(key) & 0xF0) == 0xD0;
}

// Whether some field's KRelations entries (field, from, to) name the
// occurrence.
bool DBDependPathsName(HBPosition& direct, const HBAbstractKey& occurrence) {
  HBPosition relations;
  if (!relations.GetAnchor(direct, KRelations)) return false;
  HBKey<255> field;
  relations.GetBegin();
  for (uint32_t kind; (kind = relations.GetNext(field)) != HBPosition::kNoEntry;) {
    if (kind != HBPosition::kHierarchyEntry) continue;
    HBPosition froms;
    if (!froms.GetAnchor(relations, field)) continue;
    HBKey<255> from;
    froms.GetBegin();
    for (uint32_t kind2; (kind2 = froms.GetNext(from)) != HBPosition::kNoEntry;) {
      if (from == occurrence) return true;
      if (kind2 != HBPosition::kHierarchyEntry) continue;
      HBPosition tos;
      if (!tos.GetAnchor(froms, from)) continue;
      if (tos.Get(occurrence) != HBPosition::kNoEntry) return true;
    }
  }
  return false;
}

}  // namespace

void DBDepend::DeleteDependencyTable(DBTableAliasCatalog& catalog, const HBAbstractKey& tableKey) {
  if (DBIsTempTableKey(tableKey) || tableKey == KUnknown) return;
  HBPosition tables;
  if (!catalog.GetDataPos(tables, KDependencies, false)) return;
  tables.Delete(tableKey);
  if (!DBDependIsOccurrenceKey(tableKey)) return;
  HBKey<16> base;
  catalog.GetBaseTableKey(tableKey, base);
  if (base == KUnknown || base == tableKey || tables.Get(base) != HBPosition::kHierarchyEntry)
    return;
  DBFileUser* user = catalog.GetFileUser();
  DBFieldCatalog* fields = user ? user->GetFieldCatalog(base) : nullptr;
  if (fields == nullptr || fields->GetFileUser() != user) return;
  HBPosition direct;
  if (fields->GetDataPos(direct, KDependencies, false) && DBDependPathsName(direct, tableKey))
    tables.Delete(base);
}

}  // namespace Velmar

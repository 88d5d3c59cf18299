#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"

namespace Velmar {

Error DBSchemaCatalog::Open(bool force) {
  if (GetAccessMode() == 3) return DBCatalog::Open(false);
  if (mSchema == nullptr) return Error(-1);
  Error err = mSchema->Open();
  if (err.code != 0) return err;
  return DBCatalog::Open(force);
}

DBTableCatalog* DBSchemaCatalog::GetTableCatalog() const {
  if (mSchema) return &mSchema->GetTableCatalog();
  return GetFileUser() ? GetFileUser()->GetTableCatalog() : nullptr;
}

DBTableAliasCatalog* DBSchemaCatalog::GetTableAliasCatalog() const {
  if (mSchema) return &mSchema->GetTableAliasCatalog();
  return GetFileUser() ? GetFileUser()->GetTableAliasCatalog() : nullptr;
}

DBRelationCatalog* DBSchemaCatalog::GetRelationCatalog() const {
  if (mSchema) return &mSchema->GetRelationCatalog();
  return GetFileUser() ? GetFileUser()->GetRelationCatalog() : nullptr;
}

DBFieldCatalog* DBSchemaCatalog::GetFieldCatalog(const HBAbstractKey& tableKey) const {
  if (mSchema) return mSchema->GetFieldCatalog(tableKey, true);
  return GetFileUser() ? GetFileUser()->GetFieldCatalog(tableKey) : nullptr;
}

}  // namespace Velmar

// Velmar::DBUserAccountCatalog: the accounts of one database file as seen
// by one file user, kept under KUserAccounts with a name list (account
// names are unique).  Members are DBUserAccount objects.
#pragma once

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"

namespace Velmar {

class DBUserAccountCatalog : public DBCatalog, public M_DBNameList {
 public:
  explicit DBUserAccountCatalog(DBFileUser* fileUser);
  ~DBUserAccountCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBUserAccount(this, key);
  }
};

}  // namespace Velmar

// Velmar::DBUserAccountCatalog: the accounts of one database file as seen
// by one file user, kept under KUserAccounts with a name list (account
// names are unique).  Members are DBUserAccount objects.
#pragma once

#include <atomic>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DBUserAccountCatalog : public DBCatalog, public M_DBNameList {
 public:
  explicit DBUserAccountCatalog(DBFileUser* fileUser);
  ~DBUserAccountCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;

  // Fills the container path prefix of the database file at `path`; false
  // when it cannot.  Registered by the app for files whose containers live
  // under a prefix of their own; read when a file user is finished
  // (DBSession::FinishFileUserObject).  Null: no prefix.
  using PathPrefixSetter = bool (*)(const UniversalPath& path, unistring& prefix);
  static std::atomic<PathPrefixSetter> sDBRCPathPrefixSetter;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBUserAccount(this, key);
  }
};

}  // namespace Velmar

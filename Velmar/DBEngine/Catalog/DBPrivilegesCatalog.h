// Velmar::DBPrivilegesCatalog: the privilege sets of one database file as
// seen by one file user (each file user holds one).  Creating it makes the
// three built-in sets; only users with global access may open it for
// change, while anyone may read sets through DBPrivileges objects.
//
// Every set stores a digest of its content; HasBeenTampered tells whether
// any stored digest no longer matches, which a guest checks after
// downloading the access data of a hosted file.
#pragma once

#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"

namespace Velmar {

class DBPrivilegesCatalog : public DBCatalog,
                            public M_DBNameList,
                            public M_DBCustomList,
                            public M_DBCrcIndex {
 public:
  explicit DBPrivilegesCatalog(DBFileUser* fileUser);
  ~DBPrivilegesCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  // 207 unless the file user has global access.
  Error Open(bool force) override;
  // The catalog and its three built-in sets; on any error the catalog is
  // aborted.
  Error Create() override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBPrivileges(this, key);
  }

  // 4 custom order, 2 name order, 1 key order; null otherwise.  The caller
  // owns the iterator.
  DBMemberTypedIterator<DBPrivileges>* MakePrivilegesIterator(uint32_t ordering);
  // True when any set's stored digest is missing or differs from its
  // content, or when there is no set at all.
  bool HasBeenTampered();
  // The first set in key order whose record-access calculations use the
  // field of the last table of `path`; KUnknown when none does.
  void FindFieldReference(const std::vector<HBSerialKey<5>>& path, const HBAbstractKey& fieldKey,
                          HBAbstractKey& out);
  // Strips the source text of every set's calculations (the built-in sets,
  // which refuse to open, stay as they are); the first error of committing
  // a set.
  Error StripAllCalculationText();

 private:
  std::vector<HBSerialKey<5>> MemberKeys();
};

}  // namespace Velmar

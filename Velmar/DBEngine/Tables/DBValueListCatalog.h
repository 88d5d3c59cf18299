// Velmar::DBValueListCatalog: the value lists of one database file as one
// file user sees them (the file user owns one, GetValueListCatalog), with
// three orderings beside the key list: by name (KNameList), the user's
// order (KCustomList) and by type, then name (KTypeList).
//
// Value lists are subject to privileges: the access level of a privilege
// set's application access under KValueLists decides, per list, between 1
// "NoAccess" (the list is hidden), 2 "ViewOnly" and 3 "Modifiable"; a file
// user with global access has level 3 on every list.  Creating lists needs
// the set's value-list creation option (0x0001) or global access.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"

namespace Velmar {

class DBPrivileges;

// The ordering of value lists by type, then by name: a 16-bit key of the
// type joined with the name's English collation key (at most 210 bytes).
class M_DBValueListTypeList : public DBMemberOrdering {
 public:
  explicit M_DBValueListTypeList(DBCatalog* catalog) : DBMemberOrdering(catalog) {}
  const HBAbstractKey& GetOrderedListKey() const override;
  bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) override;
  static void MakeTypeKey(uint8_t type, const unistring& name, HBAbstractKey& out);
};

class DBValueListCatalog : public DBCatalog,
                           public M_DBNameList,
                           public M_DBCustomList,
                           public M_DBValueListTypeList {
 public:
  static constexpr uint32_t kTypeOrder = 3;

  // Iterator over the KTypeList ordering, reset to its start when made.
  class ByType : public DBTypedIteratorOf<DBValueListCatalog, DBValueList, DBOrderedListIterator> {
   public:
    explicit ByType(DBValueListCatalog* catalog, DBMemberIterator::IteratorPosition position = 0);
  };

  explicit DBValueListCatalog(DBFileUser* fileUser);
  ~DBValueListCatalog() override;

  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  bool HasAccessControl() const override { return true; }
  // The access level is not 1.
  bool HasAccessToMember(const HBAbstractKey& memberKey) const override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  unistring GetMemberName(const HBAbstractKey& memberKey) const override;

  // 1 key, 2 name, 3 type, 4 user order; null for any other ordering.  The
  // caller owns the iterator.
  DBMemberTypedIterator<DBValueList>* MakeValueListIterator(uint32_t ordering);

  // The file user's access level to the list (3 under global access).
  DBAccessLevel GetValueListAccess(const HBAbstractKey& memberKey) const;
  bool IsValueListHidden(const HBAbstractKey& memberKey) const;
  // The creation right, or some list at level 3.
  bool AnyValueListEditable() const;
  bool CanCreateValueLists() const;

  // The application access of a privilege set under KValueLists.
  static DBAccessLevel GetPrivileges(const DBPrivileges& set, const HBAbstractKey& memberKey);
  static DBAccessLevel GetDefaultPrivileges(const DBPrivileges& set);
  static void SetPrivileges(DBPrivileges& set, const HBAbstractKey& memberKey,
                            DBAccessLevel level);
  static void SetDefaultPrivileges(DBPrivileges& set, DBAccessLevel level);
  static void ResetPrivileges(DBPrivileges& set, const HBAbstractKey& memberKey);
  static bool AllPrivilegesDefaulted(const DBPrivileges& set);
  static void ResetAllPrivileges(DBPrivileges& set);
};

}  // namespace Velmar

// The value-list catalog: orderings, access levels and privilege helpers.
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

// ----- type ordering -----

const HBAbstractKey& M_DBValueListTypeList::GetOrderedListKey() const { return KTypeList; }

void M_DBValueListTypeList::MakeTypeKey(uint8_t type, const unistring& name, HBAbstractKey& out) {
  const HBInt16Key typeKey(type);
  out = typeKey;
  if (name.empty()) return;
  HBKey<255> nameKey;
  nameKey.SetTextKeyValue(name, Locale::kType_English, 210);
  // The name's collation bytes extend the type's sub-key, so that one
  // entry sorts by type, then by name.
  if (!nameKey.IsEmpty()) out.ConjoinData(nameKey.GetBytes() + 1);
}

bool M_DBValueListTypeList::Update(const DBCatalogMember& member, bool deleting, RecoverInfo*) {
  HBKey<255> wanted;
  if (!deleting) {
    const auto* list = dynamic_cast<const DBValueList*>(&member);
    const uint8_t type = list ? uint8_t(list->GetType()) : 0;
    MakeTypeKey(type, member.GetName(), wanted);
  }
  HBKey<255> present;
  const bool has = FindOrderedKey(member.GetKey(), present);
  if (!has && deleting) return false;
  if (has && !deleting && present == wanted) return false;
  HBPosition list;
  if (!PositionList(list)) return false;
  if (has) list.Delete(present);
  if (!deleting) list.Put(wanted, member.GetKey());
  ReleaseList(list);
  return true;
}

// ----- catalog -----

DBValueListCatalog::ByType::ByType(DBValueListCatalog* catalog,
                                   DBMemberIterator::IteratorPosition position)
    : DBTypedIteratorOf<DBValueListCatalog, DBValueList, DBOrderedListIterator>(catalog, KTypeList,
                                                                              position) {}

DBValueListCatalog::DBValueListCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KValueLists, kDownloadWhole | kLogDuplicateNames),
      M_DBNameList(this),
      M_DBCustomList(this),
      M_DBValueListTypeList(this) {}

DBValueListCatalog::~DBValueListCatalog() = default;

void DBValueListCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KValueLists; }

DBCatalogMember* DBValueListCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBValueList(this, key);
}

DBMemberTypedIterator<DBValueList>* DBValueListCatalog::MakeValueListIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBValueListCatalog, DBValueList>(this);
    case kNameOrder:
      return new DBNameIterator<DBValueListCatalog, DBValueList>(this);
    case kTypeOrder:
      return new ByType(this);
    case kCustomOrder:
      return new DBCustomOrderIterator<DBValueListCatalog, DBValueList>(this);
    default:
      return nullptr;
  }
}

DBMemberIterator* DBValueListCatalog::MakeIterator(uint32_t ordering) {
  return dynamic_cast<DBMemberIterator*>(MakeValueListIterator(ordering));
}

unistring DBValueListCatalog::GetMemberName(const HBAbstractKey& memberKey) const {
  DBValueList list(const_cast<DBValueListCatalog*>(this), memberKey);
  return list.GetMemberData(KName);
}

DBAccessLevel DBValueListCatalog::GetValueListAccess(const HBAbstractKey& memberKey) const {
  const DBFileUser* user = GetFileUser();
  if (user == nullptr) return kDBAccessNone;
  if (user->HasGlobalAccess()) return kDBAccessModifiable;
  const DBPrivileges* set = user->GetPrivileges();
  if (set == nullptr) return kDBAccessModifiable;
  return GetPrivileges(*set, memberKey);
}

bool DBValueListCatalog::HasAccessToMember(const HBAbstractKey& memberKey) const {
  return GetValueListAccess(memberKey) != kDBAccessNone;
}

bool DBValueListCatalog::IsValueListHidden(const HBAbstractKey& memberKey) const {
  return GetValueListAccess(memberKey) == kDBAccessNone;
}

bool DBValueListCatalog::CanCreateValueLists() const {
  const DBFileUser* user = GetFileUser();
  return user != nullptr && user->HasAccess(DBPrivileges::kAllowValueListCreation);
}

bool DBValueListCatalog::AnyValueListEditable() const {
  if (CanCreateValueLists()) return true;
  const DBFileUser* user = GetFileUser();
  if (user == nullptr) return false;
  const DBPrivileges* set = user->GetPrivileges();
  if (set == nullptr) return true;
  return set->GetMaxApplicationAccess(KValueLists, 0) == kDBAccessModifiable;
}

DBAccessLevel DBValueListCatalog::GetPrivileges(const DBPrivileges& set,
                                                const HBAbstractKey& memberKey) {
  return DBAccessLevel(set.GetApplicationAccess(KValueLists, memberKey)[0]);
}

DBAccessLevel DBValueListCatalog::GetDefaultPrivileges(const DBPrivileges& set) {
  return DBAccessLevel(set.GetDefaultApplicationAccess(KValueLists)[0]);
}

void DBValueListCatalog::SetPrivileges(DBPrivileges& set, const HBAbstractKey& memberKey,
                                       DBAccessLevel level) {
  set.SetApplicationAccess(KValueLists, memberKey, DBPrivileges::AccessQuad(level, 1, 1, 3));
}

void DBValueListCatalog::SetDefaultPrivileges(DBPrivileges& set, DBAccessLevel level) {
  set.SetDefaultApplicationAccess(KValueLists, DBPrivileges::AccessQuad(level, 1, 1, 3));
}

void DBValueListCatalog::ResetPrivileges(DBPrivileges& set, const HBAbstractKey& memberKey) {
  set.ResetApplicationAccess(KValueLists, memberKey);
}

bool DBValueListCatalog::AllPrivilegesDefaulted(const DBPrivileges& set) {
  return set.AllApplicationAccessDefaulted(KValueLists);
}

void DBValueListCatalog::ResetAllPrivileges(DBPrivileges& set) {
  set.ResetAllApplicationAccess(KValueLists);
}

}  // namespace Velmar

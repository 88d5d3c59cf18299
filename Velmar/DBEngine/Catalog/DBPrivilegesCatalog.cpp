#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"

#include <cstring>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {

namespace {

struct DBPrivilegesCatalogBuiltIn {
  uint64_t key;
  int32_t nameId;
  const char16_t* literal;
  uint16_t storedOptions;
  DBPrivileges::AccessQuad layouts;
  DBPrivileges::AccessQuad others;
};

const DBPrivilegesCatalogBuiltIn kDBPrivilegesCatalogBuiltIns[3] = {
    {1, 121, u"[Full Access]", 0x9FFF, {3, 3, 1, 3}, {3, 1, 1, 3}},
    {2, 123, u"[Data Entry Only]", 0x0304, {2, 3, 1, 3}, {2, 1, 1, 3}},
    {3, 125, u"[Read-Only Access]", 0x0304, {2, 3, 1, 3}, {2, 1, 1, 3}},
};

}  // namespace

DBPrivilegesCatalog::DBPrivilegesCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KPrivileges, kLogDuplicateNames),
      M_DBNameList(this),
      M_DBCustomList(this),
      M_DBCrcIndex(this) {}

DBPrivilegesCatalog::~DBPrivilegesCatalog() = default;

void DBPrivilegesCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KPrivileges; }

Error DBPrivilegesCatalog::Open(bool force) {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || !fu->HasGlobalAccess()) return Error(207);
  return DBCatalog::Open(force);
}

Error DBPrivilegesCatalog::Create() {
  Error err = DBCatalog::Create();
  if (err.code != 0) return err;
  DBPrivileges set(this, KUnknown);
  set.AllowModificationsOfBuiltIns();
  DBAccess rule;
  for (auto s : {DBAccess::kCreate, DBAccess::kView, DBAccess::kEdit, DBAccess::kDelete})
    rule.SetRowLevel(s, DBAccess::kAllowed);
  rule.SetFieldLevel(kDBAccessModifiable);
  for (const auto& b : kDBPrivilegesCatalogBuiltIns) {
    const HBSerialKey<5> key(b.key);
    err = set.Create(&key);
    if (err.code != 0) break;
    unistring name = DBResourceHook::GetResourceString(129, b.nameId, 1);
    if (name.empty()) name = b.literal;
    (void)set.SetName(name);
    if (b.key == 3) {
      rule.SetRowLevel(DBAccess::kCreate, DBAccess::kNotAllowed);
      rule.SetRowLevel(DBAccess::kEdit, DBAccess::kNotAllowed);
      rule.SetRowLevel(DBAccess::kDelete, DBAccess::kNotAllowed);
    }
    set.SetDefaultTableAccess(rule);
    set.SetFileOptions(uint16_t(b.storedOptions ^ DBPrivileges::kStoredOptionsXor));
    set.SetPasswordExpiration(0);
    set.SetMinPasswordLength(0);
    set.SetDefaultApplicationAccess(KLayoutDefs, b.layouts);
    set.SetDefaultApplicationAccess(KScriptDefs, b.others);
    set.SetDefaultApplicationAccess(KValueLists, b.others);
    err = set.Commit(true, nullptr);
    if (err.code != 0) break;
  }
  if (err.code != 0) {
    if (set.IsOpen()) (void)set.Abort();
    (void)Abort();
  }
  return err;
}

DBMemberTypedIterator<DBPrivileges>* DBPrivilegesCatalog::MakePrivilegesIterator(
    uint32_t ordering) {
  switch (ordering) {
    case kCustomOrder:
      return new DBCustomOrderIterator<DBPrivilegesCatalog, DBPrivileges>(this);
    case kNameOrder:
      return new DBNameIterator<DBPrivilegesCatalog, DBPrivileges>(this);
    case kKeyOrder:
      return new DBKeyIterator<DBPrivilegesCatalog, DBPrivileges>(this);
    default:
      return nullptr;
  }
}

DBMemberIterator* DBPrivilegesCatalog::MakeIterator(uint32_t ordering) {
  return dynamic_cast<DBMemberIterator*>(MakePrivilegesIterator(ordering));
}

std::vector<HBSerialKey<5>> DBPrivilegesCatalog::MemberKeys() {
  std::vector<HBSerialKey<5>> keys;
  DBKeyIterator<DBPrivilegesCatalog, DBPrivileges> it(this);
  it.SetAccessCheck(false);
  while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  return keys;
}

bool DBPrivilegesCatalog::HasBeenTampered() {
  const std::vector<HBSerialKey<5>> keys = MemberKeys();
  // A valid file always holds the three built-in sets.
  if (keys.empty()) return true;
  for (const auto& key : keys) {
    DBPrivileges set(this, key);
    CRC computed, stored;
    set.ComputeCRC(computed);
    if (set.GetCRC(stored).code != 0) return true;
    if (std::memcmp(computed.mBytes, stored.mBytes, sizeof computed.mBytes) != 0) return true;
  }
  return false;
}

void DBPrivilegesCatalog::FindFieldReference(const std::vector<HBSerialKey<5>>& path,
                                             const HBAbstractKey& fieldKey, HBAbstractKey& out) {
  for (const auto& key : MemberKeys()) {
    if (DBPrivileges(this, key).CalculationUsesField(path, fieldKey)) {
      out = key;
      return;
    }
  }
  out = KUnknown;
}

Error DBPrivilegesCatalog::StripAllCalculationText() {
  Error err(0);
  for (const auto& key : MemberKeys()) {
    if (err.code != 0) break;
    DBPrivileges set(this, key);
    (void)set.Open(false);
    set.StripAllCalculationText();
    err = set.Commit(false, nullptr);
  }
  (void)Commit(false, nullptr);
  return err;
}

}  // namespace Velmar

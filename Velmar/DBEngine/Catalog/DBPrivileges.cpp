#include "Velmar/DBEngine/Catalog/DBPrivileges.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

const HBKey<3> kDBPrivilegesOptionsKey(uint8_t(10));
const HBKey<3> kDBPrivilegesExpirationKey(uint8_t(12));
const HBKey<3> kDBPrivilegesMinLengthKey(uint8_t(13));
const HBKey<3> kDBPrivilegesAppAccessKey(uint8_t(9));

struct DBPrivilegesBuiltIn {
  const char16_t* literal;
  int32_t nameId;
  int32_t descriptionId;
};

constexpr DBPrivilegesBuiltIn kDBPrivilegesBuiltIns[3] = {
    {u"[Full Access]", 121, 122},
    {u"[Data Entry Only]", 123, 124},
    {u"[Read-Only Access]", 125, 126},
};

// 1, 2 or 3 for a built-in set's key, 0 otherwise.
int DBPrivilegesBuiltInIndex(const HBAbstractKey& key) {
  if (!key.IsValidSerialKey() || key.SubKeyCount() != 1) return 0;
  const uint64_t v = key.GetSerialKeyValue();
  return v >= 1 && v <= 3 ? int(v) : 0;
}

// The member's data node, or a child path below it (walked sub-key by
// sub-key, made when `create` and the member is open).  Releases the hold
// of the member when it goes.
class DBPrivilegesNode {
 public:
  DBPrivilegesNode(const DBCatalogCommon& owner, const HBAbstractKey& path, bool create)
      : mOwner(owner) {
    if (!owner.GetDataPos(mPos, KNull, false)) return;
    mHeld = true;
    for (uint32_t i = 1; i <= path.SubKeyCount(); ++i) {
      HBKey<255> sub;
      path.Extract(sub, int32_t(i));
      HBPosition next;
      bool ok = true;
      if (create && owner.IsOpen())
        next.SetAnchor(mPos, sub);
      else
        ok = next.GetAnchor(mPos, sub);
      mPos.Disassociate();
      if (!ok) {
        next.Disassociate();
        return;
      }
      mPos = next;
      next.Disassociate();
    }
    mValid = true;
  }
  ~DBPrivilegesNode() {
    mPos.Disassociate();
    if (mHeld) mOwner.Release();
  }
  DBPrivilegesNode(const DBPrivilegesNode&) = delete;
  DBPrivilegesNode& operator=(const DBPrivilegesNode&) = delete;
  bool Valid() const { return mValid; }
  // Whether the member's data node itself could be reached.
  bool Reached() const { return mHeld; }
  HBPosition& Pos() { return mPos; }

  // Every key directly below, in key order.
  std::vector<HBKey<255>> Keys() {
    std::vector<HBKey<255>> keys;
    if (!mValid) return keys;
    mPos.GetBegin();
    HBKey<255> k;
    while (mPos.GetNext(k) != HBPosition::kNoEntry) keys.push_back(k);
    return keys;
  }

 private:
  const DBCatalogCommon& mOwner;
  HBPosition mPos;
  bool mHeld = false;
  bool mValid = false;
};

// The first key after `key`; keys longer than the caller's holder (`room`
// bytes after the length byte) are skipped, never copied.
bool DBPrivilegesNextAfter(const std::vector<HBKey<255>>& keys, HBAbstractKey& key, uint32_t room) {
  for (const auto& k : keys) {
    if (k.GetLength() <= room && CompareKeys(k, key) > 0) {
      key = k;
      return true;
    }
  }
  return false;
}

}  // namespace

// ===== AccessQuad =====

DBPrivileges::AccessQuad::AccessQuad(uint8_t packed)
    : e{packed & 3, (packed >> 2) & 3, (packed >> 4) & 3, (packed >> 6) & 3} {}

uint8_t DBPrivileges::AccessQuad::Pack() const {
  return uint8_t((e[0] & 3) | ((e[1] & 3) << 2) | ((e[2] & 3) << 4) | ((e[3] & 3) << 6));
}

// ===== construction =====

DBPrivileges::DBPrivileges(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBCatalogMember(fileUser ? fileUser->GetPrivilegesCatalog() : nullptr, key) {}

DBPrivileges::DBPrivileges(DBCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBPrivileges::DBPrivileges(const DBPrivileges& other) : DBCatalogMember(other) {}

bool DBPrivileges::IsBuiltInKey(const HBAbstractKey& key) {
  return DBPrivilegesBuiltInIndex(key) != 0;
}

void DBPrivileges::ClearCachedData() const {
  mOptionsCached = false;
  DBCatalogMember::ClearCachedData();
}

// ===== names =====

unistring DBPrivileges::GetName() const {
  if (int i = DBPrivilegesBuiltInIndex(GetKey())) {
    unistring text = DBResourceHook::GetResourceString(129, kDBPrivilegesBuiltIns[i - 1].nameId, 1);
    return text.empty() ? unistring(kDBPrivilegesBuiltIns[i - 1].literal) : text;
  }
  return GetMemberData(KName);
}

unistring DBPrivileges::GetNameNonLocalized() const {
  if (int i = DBPrivilegesBuiltInIndex(GetKey())) return kDBPrivilegesBuiltIns[i - 1].literal;
  return GetMemberData(KName);
}

unistring DBPrivileges::GetDescription() const {
  if (int i = DBPrivilegesBuiltInIndex(GetKey()))
    return DBResourceHook::GetResourceString(129, kDBPrivilegesBuiltIns[i - 1].descriptionId, 1);
  return GetMemberData(KDescription);
}

Error DBPrivileges::ValidateName(const unistring& name) const {
  Error err = NameHasLeadingTrailingSpaces(name);
  if (err.code == 0) err = DBCatalogMember::ValidateName(name);
  if (err.code == 0 || err.code == 8200) {
    if (const auto* names = dynamic_cast<const M_DBNameList*>(GetCatalog());
        names && !names->IsNameUnique(name, GetKey()))
      return Error(12);
  }
  return err;
}

// ===== life cycle =====

Error DBPrivileges::Open(bool force) {
  if (IsBuiltInKey(GetKey()) && !mBuiltInsModifiable) return Error(217);
  return DBCatalogMember::Open(force);
}

Error DBPrivileges::Duplicate(const DBCatalogMember& source) {
  if (DBPrivilegesBuiltInIndex(source.GetKey()) == 1) return Error(8402);
  return DBCatalogMember::Duplicate(source);
}

bool DBPrivileges::IsPrivilegeSetInUse(DBUserAccountCatalog& accounts) const {
  DBKeyIterator<DBUserAccountCatalog, DBUserAccount> it(&accounts);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBUserAccount account(&accounts, it.GetCurrentKey());
    HBKey<16> set;
    account.GetPrivilegesKey(set);
    if (set == GetKey()) return true;
  }
  return false;
}

Error DBPrivileges::Delete(InteractiveErrorHandler* handler) {
  DBCatalog* catalog = GetCatalog();
  DBFileUser* fileUser = catalog ? catalog->GetFileUser() : nullptr;
  if (fileUser != nullptr) {
    // The accounts as committed: a set that an account names cannot go.
    DBUserAccountCatalog accounts(fileUser);
    if (IsPrivilegeSetInUse(accounts)) return Error(8401);
  }
  return DBCatalogMember::Delete(handler);
}

Error DBPrivileges::Validate(InteractiveErrorHandler* handler) {
  const uint16_t options = GetFileOptions();
  const struct {
    uint16_t bit;
    const HBAbstractKey* kind;
  } checks[] = {{kAllowValueListCreation, &KValueLists},
                {kAllowScriptCreation, &KScriptDefs},
                {kAllowLayoutCreation, &KLayoutDefs}};
  for (const auto& c : checks)
    if ((options & c.bit) && GetDefaultApplicationAccess(*c.kind)[0] != kDBAccessModifiable)
      return Error(8403);
  return DBCatalogMember::Validate(handler);
}

Error DBPrivileges::DoCommitProcessing(InteractiveErrorHandler* handler) {
  Error err = Validate(handler);
  if (err.code != 0) return err;
  CRC digest;
  ComputeCRC(digest);
  SetMemberData(KCount, digest.mBytes, uint32_t(sizeof digest.mBytes));
  return Error(0);
}

// ===== file options and passwords =====

uint16_t DBPrivileges::GetFileOptions() const {
  if (mOptionsCached) return mOptionsValue;
  uint16_t stored = 0;
  (void)GetMemberDataSwapped(kDBPrivilegesOptionsKey, stored);
  mOptionsValue = uint16_t(stored ^ kStoredOptionsXor);
  mOptionsCached = true;
  return mOptionsValue;
}

void DBPrivileges::SetFileOptions(uint16_t options) {
  if (!IsOpen()) return;
  const uint16_t stored = uint16_t(options ^ kStoredOptionsXor);
  const uint8_t bytes[2] = {uint8_t(stored >> 8), uint8_t(stored)};
  SetMemberData(kDBPrivilegesOptionsKey, bytes, 2);
  mOptionsValue = options;
  mOptionsCached = true;
}

uint16_t DBPrivileges::GetPasswordExpiration() const {
  uint16_t days = 0;
  (void)GetMemberDataSwapped(kDBPrivilegesExpirationKey, days);
  return days;
}

void DBPrivileges::SetPasswordExpiration(uint16_t days) {
  SetMemberDataSwapped(kDBPrivilegesExpirationKey, days);
}

void DBPrivileges::SetMinPasswordLength(uint16_t length) {
  SetMemberDataSwapped(kDBPrivilegesMinLengthKey, length);
}

// ===== record and field access =====

void DBPrivileges::GetDefaultTableAccess(DBAccess& out) const {
  DBPrivilegesNode node(*this, KNull, false);
  if (!node.Valid()) {
    out = DBAccess();
    return;
  }
  out.Load(node.Pos(), GetFileUser());
}

void DBPrivileges::SetDefaultTableAccess(const DBAccess& access) {
  if (!IsOpen()) return;
  DBPrivilegesNode node(*this, KNull, false);
  if (!node.Valid()) return;
  access.Save(node.Pos());
  mModified = true;
}

void DBPrivileges::GetTableAccess(const HBAbstractKey& tableKey, DBAccess& out) const {
  // Table occurrences have no rule of their own.
  if (tableKey.GetLength() >= 2 && (tableKey.GetBytes()[2] & 0xF0) == 0xD0) {
    out = DBAccess();
    return;
  }
  HBKey<64> path;
  path.Concat(KItems, tableKey);
  DBPrivilegesNode node(*this, path, false);
  if (!node.Reached()) {
    out = DBAccess();
    return;
  }
  if (node.Valid()) {
    out.Load(node.Pos(), GetFileUser());
    return;
  }
  GetDefaultTableAccess(out);
}

void DBPrivileges::SetTableAccess(const HBAbstractKey& tableKey, const DBAccess& access) {
  if (!IsOpen()) return;
  HBKey<64> path;
  path.Concat(KItems, tableKey);
  DBPrivilegesNode node(*this, path, true);
  if (!node.Valid()) return;
  access.Save(node.Pos());
  mModified = true;
}

void DBPrivileges::DeleteAt(const HBAbstractKey& path) {
  if (!IsOpen() || path.SubKeyCount() == 0) return;
  HBKey<255> parent, last;
  const uint32_t n = path.SubKeyCount();
  for (uint32_t i = 1; i < n; ++i) {
    HBKey<255> sub;
    path.Extract(sub, int32_t(i));
    HBKey<255> grown;
    grown.Concat(parent, sub);
    parent = grown;
  }
  path.Extract(last, int32_t(n));
  DBPrivilegesNode node(*this, parent, false);
  if (!node.Valid()) return;
  if (node.Pos().Delete(last)) mModified = true;
}

void DBPrivileges::ResetTableAccess(const HBAbstractKey& tableKey) {
  HBKey<64> path;
  path.Concat(KItems, tableKey);
  DeleteAt(path);
}

void DBPrivileges::ResetAllTableAccess() {
  if (!IsOpen()) return;
  std::vector<HBKey<255>> tables;
  {
    DBPrivilegesNode items(*this, KItems, false);
    tables = items.Keys();
  }
  for (const auto& t : tables) ResetTableAccess(t);
}

bool DBPrivileges::AllTableAccessDefaulted() const {
  DBPrivilegesNode items(*this, KItems, false);
  return items.Keys().empty();
}

bool DBPrivileges::GetNextTableKey(HBSerialKey<5>& key) const {
  DBPrivilegesNode items(*this, KItems, false);
  return DBPrivilegesNextAfter(items.Keys(), key, 5);
}

DBAccessLevel DBPrivileges::GetFieldAccess(const HBAbstractKey& tableKey,
                                           const HBAbstractKey& fieldKey) const {
  HBKey<128> path;
  path.Concat(KItems, tableKey, KItems);
  {
    DBPrivilegesNode fields(*this, path, false);
    if (!fields.Reached()) return kDBAccessNone;
    if (fields.Valid()) {
      uint8_t buf[4];
      uint32_t size = 0;
      if (fields.Pos().Get(fieldKey, buf, size, sizeof buf) == HBPosition::kDataEntry && size == 1)
        return DBAccessLevel(buf[0]);
    }
  }
  DBAccess rule;
  GetTableAccess(tableKey, rule);
  return rule.GetFieldLevel();
}

DBAccessLevel DBPrivileges::GetFieldAccess(const DBTableProxy& proxy,
                                           const HBAbstractKey& fieldKey) const {
  HBKey<128> path;
  path.Concat(KItems, proxy.GetTableKey(), KItems);
  {
    DBPrivilegesNode fields(*this, path, false);
    if (!fields.Reached()) return kDBAccessNone;
    if (fields.Valid()) {
      uint8_t buf[4];
      uint32_t size = 0;
      if (fields.Pos().Get(fieldKey, buf, size, sizeof buf) == HBPosition::kDataEntry && size == 1)
        return DBAccessLevel(buf[0]);
    }
  }
  // The proxy caches its rule; reading it does not change the proxy's state.
  std::shared_ptr<DBAccess> rule = const_cast<DBTableProxy&>(proxy).GetTableAccess();
  return rule ? rule->GetFieldLevel() : kDBAccessNone;
}

void DBPrivileges::SetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey,
                                  DBAccessLevel level) {
  if (!IsOpen()) return;
  HBKey<64> tablePath;
  tablePath.Concat(KItems, tableKey);
  bool hasNode = false;
  {
    DBPrivilegesNode node(*this, tablePath, false);
    hasNode = node.Valid();
  }
  if (!hasNode) {
    DBAccess rule;
    GetDefaultTableAccess(rule);
    SetTableAccess(tableKey, rule);
  }
  HBKey<128> path;
  path.Concat(KItems, tableKey, KItems);
  DBPrivilegesNode fields(*this, path, true);
  if (!fields.Valid()) return;
  const uint8_t byte = uint8_t(level);
  fields.Pos().Put(fieldKey, &byte, 1);
  mModified = true;
}

void DBPrivileges::ResetFieldAccess(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey) {
  HBKey<255> path;
  path.Concat(KItems, tableKey, KItems, fieldKey);
  DeleteAt(path);
}

void DBPrivileges::ResetAllFieldAccess(const HBAbstractKey& tableKey) {
  if (!IsOpen()) return;
  HBKey<128> path;
  path.Concat(KItems, tableKey, KItems);
  std::vector<HBKey<255>> fields;
  {
    DBPrivilegesNode node(*this, path, false);
    fields = node.Keys();
  }
  for (const auto& f : fields) ResetFieldAccess(tableKey, f);
}

bool DBPrivileges::AllFieldAccessDefaulted(const HBAbstractKey& tableKey) const {
  HBKey<128> path;
  path.Concat(KItems, tableKey, KItems);
  DBPrivilegesNode node(*this, path, false);
  return node.Keys().empty();
}

bool DBPrivileges::GetNextField(const HBAbstractKey& tableKey, HBAbstractKey& fieldKey) const {
  HBKey<128> path;
  path.Concat(KItems, tableKey, KItems);
  DBPrivilegesNode node(*this, path, false);
  return DBPrivilegesNextAfter(node.Keys(), fieldKey, 9);
}

// ===== application access =====

void DBPrivileges::JoinAccessKey(const HBAbstractKey& kindKey, const HBAbstractKey& objectKey,
                                 HBAbstractKey& out) {
  if (kindKey.IsEmpty()) {
    out = objectKey;
    return;
  }
  out = kindKey;
  // The object key's bytes (after its length byte) as one counted string.
  uint8_t pstring[256];
  pstring[0] = objectKey.GetLength();
  std::memcpy(pstring + 1, objectKey.GetBytes() + 1, objectKey.GetLength());
  (void)out.ConjoinData(pstring);
}

DBPrivileges::AccessQuad DBPrivileges::GetApplicationAccess(const HBAbstractKey& accessKey,
                                                            const AccessQuad& fallback) const {
  DBPrivilegesNode node(*this, kDBPrivilegesAppAccessKey, false);
  if (!node.Valid()) return fallback;
  uint8_t buf[4];
  uint32_t size = 0;
  if (node.Pos().Get(accessKey, buf, size, sizeof buf) != HBPosition::kDataEntry || size < 1)
    return fallback;
  return AccessQuad(buf[0]);
}

DBPrivileges::AccessQuad DBPrivileges::GetDefaultApplicationAccess(
    const HBAbstractKey& kindKey) const {
  return GetApplicationAccess(kindKey, AccessQuad(1, 1, 1, 3));
}

DBPrivileges::AccessQuad DBPrivileges::GetApplicationAccess(const HBAbstractKey& kindKey,
                                                            const HBAbstractKey& objectKey) const {
  HBKey<255> joined;
  JoinAccessKey(kindKey, objectKey, joined);
  return GetApplicationAccess(joined, GetDefaultApplicationAccess(kindKey));
}

void DBPrivileges::SetApplicationAccess(const HBAbstractKey& accessKey, const AccessQuad& quad) {
  if (!IsOpen()) return;
  DBPrivilegesNode node(*this, kDBPrivilegesAppAccessKey, true);
  if (!node.Valid()) return;
  const uint8_t byte = quad.Pack();
  node.Pos().Put(accessKey, &byte, 1);
  mModified = true;
}

void DBPrivileges::SetApplicationAccess(const HBAbstractKey& kindKey,
                                        const HBAbstractKey& objectKey, const AccessQuad& quad) {
  HBKey<255> joined;
  JoinAccessKey(kindKey, objectKey, joined);
  SetApplicationAccess(joined, quad);
}

void DBPrivileges::SetDefaultApplicationAccess(const HBAbstractKey& kindKey,
                                               const AccessQuad& quad) {
  SetApplicationAccess(kindKey, quad);
}

void DBPrivileges::ResetApplicationAccess(const HBAbstractKey& accessKey) {
  if (!IsOpen()) return;
  DBPrivilegesNode node(*this, kDBPrivilegesAppAccessKey, false);
  if (node.Valid() && node.Pos().Delete(accessKey)) mModified = true;
}

void DBPrivileges::ResetApplicationAccess(const HBAbstractKey& kindKey,
                                          const HBAbstractKey& objectKey) {
  HBKey<255> joined;
  JoinAccessKey(kindKey, objectKey, joined);
  ResetApplicationAccess(joined);
}

void DBPrivileges::CollectKindEntries(const HBAbstractKey& kindKey, bool includeDefault,
                                      std::vector<HBKey<255>>& out) const {
  DBPrivilegesNode node(*this, kDBPrivilegesAppAccessKey, false);
  if (kindKey.GetLength() < 2) return;
  const uint8_t first = kindKey.GetBytes()[2];
  for (const auto& k : node.Keys()) {
    const int cmp = CompareKeys(k, kindKey);
    if (cmp < 0 || (cmp == 0 && !includeDefault)) continue;
    if (k.GetLength() < 2 || k.GetBytes()[2] != first) continue;
    out.push_back(k);
  }
}

void DBPrivileges::ResetAllApplicationAccess(const HBAbstractKey& kindKey) {
  if (!IsOpen()) return;
  std::vector<HBKey<255>> entries;
  CollectKindEntries(kindKey, false, entries);
  for (const auto& k : entries) ResetApplicationAccess(k);
}

bool DBPrivileges::AllApplicationAccessDefaulted(const HBAbstractKey& kindKey) const {
  std::vector<HBKey<255>> entries;
  CollectKindEntries(kindKey, false, entries);
  return entries.empty();
}

bool DBPrivileges::GetNextApplicationAccess(HBAbstractKey& key) const {
  DBPrivilegesNode node(*this, kDBPrivilegesAppAccessKey, false);
  return DBPrivilegesNextAfter(node.Keys(), key, 255);
}

int32_t DBPrivileges::GetMaxApplicationAccess(const HBAbstractKey& kindKey, int32_t element) const {
  if (element < 0 || element > 3) return 0;
  int32_t best = GetDefaultApplicationAccess(kindKey)[element];
  if (best >= 3) return best;
  std::vector<HBKey<255>> entries;
  CollectKindEntries(kindKey, false, entries);
  for (const auto& k : entries) {
    best = std::max(best, GetApplicationAccess(k, AccessQuad(1, 1, 1, 3))[element]);
    if (best >= 3) break;
  }
  return best;
}

// ===== record-access calculations =====

Error DBPrivileges::SetCalculation(const HBAbstractKey& tableKey, DBAccess::Selector selector,
                                   const HBAbstractKey& occurrenceKey, const unistring& formula,
                                   const Locale& locale) {
  if (!IsOpen() || selector < DBAccess::kCreate || selector > DBAccess::kDelete) return Error(8000);
  HBKey<64> path;
  path.Concat(KItems, tableKey);
  DBPrivilegesNode node(*this, path, true);
  if (!node.Valid()) return Error(8000);
  DBFileUser* fu = GetFileUser();
  const Error err =
      DBCalcFormula::Set(node.Pos(), HBKey<3>(uint8_t(6 + selector)), formula, occurrenceKey,
                         fu ? fu->GetTableAliasCatalog() : nullptr, locale, 0);
  mModified = true;
  return err;
}

Error DBPrivileges::GetCalculationText(const HBAbstractKey& tableKey, DBAccess::Selector selector,
                                       HBAbstractKey& occurrenceKey, unistring& text,
                                       const Locale& locale) const {
  Error err(0);
  HBKey<64> path;
  path.Concat(KItems, tableKey);
  DBFileUser* fu = GetFileUser();
  {
    DBPrivilegesNode node(*this, path, false);
    if (node.Valid() && selector >= DBAccess::kCreate && selector <= DBAccess::kDelete) {
      err = DBCalcFormula::Get(node.Pos(), HBKey<3>(uint8_t(6 + selector)), text, occurrenceKey,
                               fu ? fu->GetTableAliasCatalog() : nullptr, locale);
      if (err.code == 10) err = Error(0);
    } else {
      text.clear();
      occurrenceKey = KUnknown;
    }
  }
  if (occurrenceKey == KUnknown && fu) {
    HBKey<16> first;
    fu->GetTableAliasCatalog()->GetFirstTableAliasKey(fu, tableKey, first);
    occurrenceKey = first;
  }
  return err;
}

void DBPrivileges::StripAllCalculationText() {
  if (!IsOpen()) return;
  std::vector<HBKey<255>> tables;
  {
    DBPrivilegesNode items(*this, KItems, false);
    tables = items.Keys();
  }
  for (const auto& table : tables) {
    HBKey<255> path;
    path.Concat(KItems, table);
    DBPrivilegesNode node(*this, path, false);
    if (!node.Valid()) continue;
    for (uint8_t s = 0; s < 4; ++s)
      DBCalcFormula::DeleteTextualPortion(node.Pos(), HBKey<3>(uint8_t(6 + s)));
    mModified = true;
  }
}

bool DBPrivileges::CalculationUsesField(const std::vector<HBSerialKey<5>>& path,
                                        const HBAbstractKey& fieldKey) const {
  if (path.empty()) return false;
  const std::vector<HBSerialKey<5>> fields{HBSerialKey<5>(fieldKey)};
  std::vector<HBKey<255>> tables;
  {
    DBPrivilegesNode items(*this, KItems, false);
    tables = items.Keys();
  }
  for (const auto& table : tables) {
    HBKey<255> nodePath;
    nodePath.Concat(KItems, table);
    DBPrivilegesNode node(*this, nodePath, false);
    if (!node.Valid()) continue;
    for (uint8_t s = 0; s < 4; ++s)
      if (DBCalcFormula::UsesField(node.Pos(), HBKey<3>(uint8_t(6 + s)), fields, path.back()))
        return true;
  }
  return false;
}

// ===== digest =====

void DBPrivileges::ComputeCRC(CRC& out) const {
  CRCContext context;
  DBAccess rule;
  GetDefaultTableAccess(rule);
  rule.UpdateCRC(context);
  // The file keeps no per-file security value of its own yet; 0 is mixed
  // in until it does, so digests stay comparable within one build.
  const uint32_t security = 0;
  const uint32_t mixed = uint32_t(GetFileOptions()) + security;
  const uint8_t four[4] = {uint8_t(mixed >> 24), uint8_t(mixed >> 16), uint8_t(mixed >> 8),
                           uint8_t(mixed)};
  context.Update(four, uint64_t(4));
  context.Update(GetMemberData(KDescription));
  uint16_t minLength = 0;
  (void)GetMemberDataSwapped(kDBPrivilegesMinLengthKey, minLength);
  const uint16_t expiration = GetPasswordExpiration();
  const uint8_t words[4] = {uint8_t(expiration >> 8), uint8_t(expiration), uint8_t(minLength >> 8),
                            uint8_t(minLength)};
  context.Update(words, uint64_t(4));
  std::vector<HBKey<255>> tables;
  {
    DBPrivilegesNode items(*this, KItems, false);
    tables = items.Keys();
  }
  for (const auto& table : tables) {
    table.UpdateCRC(context);
    DBAccess tableRule;
    GetTableAccess(table, tableRule);
    tableRule.UpdateCRC(context);
    HBKey<128> path;
    path.Concat(KItems, table, KItems);
    std::vector<HBKey<255>> fields;
    {
      DBPrivilegesNode node(*this, path, false);
      fields = node.Keys();
    }
    for (const auto& field : fields) {
      field.UpdateCRC(context);
      const uint8_t level = uint8_t(GetFieldAccess(table, field));
      context.Update(&level, uint64_t(1));
    }
  }
  std::vector<HBKey<255>> entries;
  {
    DBPrivilegesNode node(*this, kDBPrivilegesAppAccessKey, false);
    entries = node.Keys();
  }
  for (const auto& k : entries) {
    k.UpdateCRC(context);
    const uint8_t packed = GetApplicationAccess(k, AccessQuad(1, 1, 1, 3)).Pack();
    context.Update(&packed, uint64_t(1));
  }
  context.Finalize(out);
}

}  // namespace Velmar

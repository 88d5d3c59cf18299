#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"

#include <cstring>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Core/Unicode.h"

namespace Velmar {

namespace {

bool DBTableAliasIsAliasKey(const HBAbstractKey& key) {
  const uint8_t b = DBTableKeyFirstByte(key);
  return b >= 0xD0 && b <= 0xDF;
}

void DBTableAliasPutU32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

struct DBTableAliasReader {
  const uint8_t* p;
  uint32_t left;
  bool ok = true;
  uint32_t U32() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    const uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    p += 4;
    left -= 4;
    return v;
  }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // A stored key: its length byte, at most 5 bytes after it.
  void Key(HBAbstractKey& out) {
    if (left < 1 || p[0] > 5 || left < uint32_t(p[0]) + 1u) {
      ok = false;
      return;
    }
    if (!HBAbstractKey::IsValid(p)) {
      ok = false;
      return;
    }
    out = HBAbstractKey::FromBytes(p);
    left -= uint32_t(p[0]) + 1u;
    p += uint32_t(p[0]) + 1u;
  }
};

using DBTableAliasEntries = std::vector<std::pair<HBKey<16>, HBKey<16>>>;

// The entries (key -> stored key value) of the node `owner` below `top`.
DBTableAliasEntries DBTableAliasReadNode(HBPosition& top, const HBAbstractKey& owner) {
  DBTableAliasEntries out;
  HBPosition node;
  if (!node.GetAnchor(top, owner)) return out;
  node.GetBegin();
  HBKey<255> k;
  while (node.GetNext(k) != HBPosition::kNoEntry) {
    HBKey<16> value;
    if (node.Get(k, value, 9) != HBPosition::kDataEntry) value.Clear();
    if (k.GetSize() <= 16) out.emplace_back(HBKey<16>(k), value);
  }
  return out;
}

bool DBTableAliasFind(const DBTableAliasEntries& entries, const HBAbstractKey& key,
                      HBAbstractKey* value = nullptr) {
  for (const auto& [k, v] : entries) {
    if (k == key) {
      if (value) *value = v;
      return true;
    }
  }
  return false;
}

void DBTableAliasPut(HBPosition& top, const HBAbstractKey& owner, const HBAbstractKey& key,
                     const HBAbstractKey& value) {
  if (owner == key) return;
  HBPosition node;
  node.SetAnchor(top, owner);
  node.Put(key, value);
}

}  // namespace

// ===== definition =====

DBTableAlias::Definition::Definition() : mFileRef(KLocalToFile), mBaseTable(KUnknown) {}

std::string DBTableAlias::Definition::ToBytes() const {
  std::string out;
  out.append(reinterpret_cast<const char*>(mFileRef.GetBytes()), mFileRef.GetSize());
  out.append(reinterpret_cast<const char*>(mBaseTable.GetBytes()), mBaseTable.GetSize());
  for (float f : {mView.mTop, mView.mLeft, mView.mBottom, mView.mRight}) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    DBTableAliasPutU32(out, bits);
  }
  DBTableAliasPutU32(out, mView.mHeight);
  DBTableAliasPutU32(out, mView.mViewState);
  DBTableAliasPutU32(out, mView.mColor);
  return out;
}

bool DBTableAlias::Definition::FromBytes(const uint8_t* bytes, uint32_t size, Definition& out) {
  DBTableAliasReader r{bytes, size};
  Definition d;
  r.Key(d.mFileRef);
  if (r.ok) r.Key(d.mBaseTable);
  d.mView.mTop = r.F32();
  d.mView.mLeft = r.F32();
  d.mView.mBottom = r.F32();
  d.mView.mRight = r.F32();
  d.mView.mHeight = r.U32();
  d.mView.mViewState = r.U32();
  d.mView.mColor = r.U32();
  if (!r.ok) return false;
  out = d;
  return true;
}

// ===== DBTableAlias =====

DBTableAlias::DBTableAlias(DBCatalog* catalog, const HBAbstractKey& key)
    : DBSchemaMember(catalog, KNull) {
  SetKey(key);
}

DBTableAlias::DBTableAlias(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBTableAlias(fileUser ? fileUser->GetTableAliasCatalog() : nullptr, key) {}

DBTableAlias::DBTableAlias(const DBTableAlias& other)
    : DBSchemaMember(other),
      mLoaded(other.mLoaded),
      mDefinition(other.mDefinition),
      mProxy(other.mProxy) {}

bool DBTableAlias::IsBaseTable(const HBAbstractKey& key) {
  if (key == KUnknown) return true;
  const uint8_t b = DBTableKeyFirstByte(key);
  return b >= 0x80 && b <= 0xCF;
}

void DBTableAlias::SetKey(const HBAbstractKey& key) {
  const bool changed = !IsOpen() && key != GetKey();
  const bool ownTable = IsBaseTable(key) && !IsOpen();
  DBSchemaMember::SetKey(key);
  if (changed) {
    mLoaded = false;
    mProxy = nullptr;
  }
  if (ownTable) {
    // The table's own occurrence: its file reference and the key itself.
    Definition d;
    d.mBaseTable = key;
    if (auto* schemaCatalog = GetSchemaCatalog()) {
      if (DBTableCatalog* tables = schemaCatalog->GetTableCatalog()) {
        if (key != KUnknown) {
          DBTable table(tables, key);
          table.GetFileRefKey(d.mFileRef);
        }
      }
    }
    mDefinition = d;
    mLoaded = true;
  }
}

void DBTableAlias::ClearCachedData() const {
  DBSchemaMember::ClearCachedData();
  if (!IsBaseTable(GetKey())) mLoaded = false;
  mProxy = nullptr;
}

Error DBTableAlias::Create(const HBAbstractKey& fileRef, const HBAbstractKey& baseTable,
                           const HBAbstractKey& wantedKey) {
  Error err = DBSchemaMember::Create(&wantedKey);
  if (err.code != 0) return err;
  mDefinition = Definition();
  mLoaded = true;
  mDefinition.mFileRef = fileRef;
  mDefinition.mBaseTable = baseTable;
  PutDefinition();
  return Error(0);
}

const DBTableAlias::Definition& DBTableAlias::GetDefinition() const {
  if (mLoaded) return mDefinition;
  auto* catalog = dynamic_cast<DBTableAliasCatalog*>(GetCatalog());
  if (DBIsTempTableKey(GetKey())) {
    mDefinition = Definition();
  } else if (catalog && catalog->FindCachedDefinition(GetKey(), mDefinition)) {
  } else {
    uint8_t buf[64];
    uint32_t size = 0;
    Definition d;
    if (GetMemberData(KType, buf, size, sizeof buf) && Definition::FromBytes(buf, size, d)) {
      mDefinition = d;
    } else {
      mDefinition = Definition();
    }
    if (catalog && !catalog->IsOpen()) catalog->CacheDefinition(GetKey(), mDefinition);
  }
  mLoaded = true;
  return mDefinition;
}

void DBTableAlias::PutDefinition() {
  if (!IsOpen()) return;
  const std::string bytes = mDefinition.ToBytes();
  SetMemberData(KType, bytes.data(), uint32_t(bytes.size()));
  if (DBCatalog* catalog = GetCatalog()) catalog->ClearCachedData(GetKey(), this);
}

void DBTableAlias::SetBaseTableKey(const HBAbstractKey& tableKey) {
  if (!IsOpen()) return;
  GetDefinition();
  mDefinition.mBaseTable = tableKey;
  PutDefinition();
  mProxy = nullptr;
}

void DBTableAlias::SetBaseTableFile(const HBAbstractKey& fileRef) {
  if (!IsOpen()) return;
  GetDefinition();
  mDefinition.mFileRef = fileRef;
  PutDefinition();
  mProxy = nullptr;
}

void DBTableAlias::SetViewAttributes(const ViewAttributes& view) {
  if (!IsOpen()) return;
  GetDefinition();
  mDefinition.mView = view;
  PutDefinition();
}

unistring DBTableAlias::GetName() const {
  if (DBIsTempTableKey(GetKey())) return unistring();
  return DBSchemaMember::GetName();
}

Error DBTableAlias::SetName(const unistring& name) {
  if (DBIsTempTableKey(GetKey())) return Error(8300);
  return DBSchemaMember::SetName(name);
}

Error DBTableAlias::ValidateName(const unistring& name) const {
  // Leading or trailing spaces are only a warning (8200); such a name must
  // still be unique.
  const Error spaces = NameHasLeadingTrailingSpaces(name);
  if (spaces.code != 0 && spaces.code != 8200) return spaces;
  Error err = DBSchemaMember::ValidateName(name);
  if (err.code != 0 && err.code != 8200) return err;
  if (err.code == 0) err = spaces;
  if (const auto* names = dynamic_cast<const M_DBNameList*>(GetCatalog())) {
    if (!names->IsNameUnique(name, GetKey())) return Error(12);
  }
  return err;
}

Error DBTableAlias::Validate(InteractiveErrorHandler*) {
  if (DBIsTempTableKey(GetKey()) || DBIsTempTableKey(GetDefinition().mBaseTable))
    return Error(8300);
  return Error(0);
}

Error DBTableAlias::Delete(InteractiveErrorHandler* handler) {
  const HBSerialKey<5> key(GetKey());
  Error err = DBSchemaMember::Delete(handler);
  if (DBCatalog* catalog = GetCatalog()) catalog->ClearCachedData(key, this);
  mLoaded = false;
  return err;
}

bool DBTableAlias::GetLink(const HBAbstractKey& other, HBAbstractKey& relation) const {
  HBPosition pos;
  if (!SetupNodePos(pos, KRelations)) return false;
  const bool found = pos.Get(other, relation, 9) == HBPosition::kDataEntry;
  pos.Disassociate();
  Release();
  return found;
}

void DBTableAlias::AddLink(const HBAbstractKey& other, const HBAbstractKey& relation) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KNull)) return;
  HBPosition links;
  links.SetAnchor(pos, KRelations);
  links.Put(other, relation);
  pos.Disassociate();
  Release();
  mModified = true;
}

bool DBTableAlias::DeleteLink(const HBAbstractKey& other) {
  if (!IsOpen()) return false;
  HBPosition pos;
  if (!SetupNodePos(pos, KRelations)) return false;
  const bool found = pos.Delete(other);
  pos.Disassociate();
  Release();
  mModified = true;
  return found;
}

bool DBTableAlias::HasRelated() const {
  HBPosition pos;
  if (!SetupNodePos(pos, KRelations)) return false;
  pos.GetBegin();
  HBKey<255> k;
  const bool any = pos.GetNext(k) != HBPosition::kNoEntry;
  pos.Disassociate();
  Release();
  return any;
}

std::vector<std::pair<HBSerialKey<5>, HBSerialKey<9>>> DBTableAlias::GetLinks() const {
  std::vector<std::pair<HBSerialKey<5>, HBSerialKey<9>>> links;
  HBPosition pos;
  if (!SetupNodePos(pos, KRelations)) return links;
  pos.GetBegin();
  HBKey<255> other;
  while (pos.GetNext(other) != HBPosition::kNoEntry) {
    HBKey<16> relation;
    // Damaged entries (over-long keys or values) are not links.
    if (other.GetLength() > 5 || pos.Get(other, relation, 9) != HBPosition::kDataEntry) continue;
    links.emplace_back(HBSerialKey<5>(other), HBSerialKey<9>(relation));
  }
  pos.Disassociate();
  Release();
  return links;
}

bool DBTableAlias::HasCascade() const {
  auto* catalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
  DBRelationCatalog* relations = catalog ? catalog->GetRelationCatalog() : nullptr;
  if (relations == nullptr) return false;
  for (const auto& [other, relationKey] : GetLinks()) {
    DBRelation relation(relations, relationKey);
    const bool left = relation.GetLeftTable() == GetKey();
    if (relation.GetOption(left ? DBRelation::kDeleteRight : DBRelation::kDeleteLeft)) return true;
  }
  return false;
}

bool DBTableAlias::IsRelated(const HBAbstractKey& other) const {
  auto* catalog = dynamic_cast<DBTableAliasCatalog*>(GetCatalog());
  HBKey<16> relation;
  return catalog && catalog->GetNextRelation(GetKey(), other, relation);
}

Error DBTableAlias::DoDeleteProcessing(InteractiveErrorHandler*) {
  // An occurrence that a relationship still uses cannot go.
  HBPosition pos;
  if (SetupNodePos(pos, KRelations)) {
    pos.GetBegin();
    HBKey<255> k;
    const bool linked = pos.GetNext(k) != HBPosition::kNoEntry;
    pos.Disassociate();
    Release();
    if (linked) return Error(13);
  }
  return Error(0);
}

DBFileUser* DBTableAlias::GetBaseTableFile() const {
  // Other files are reached through file references, which are not
  // followed yet: their occurrences report the own file user.
  return GetFileUser();
}

Error DBTableAlias::GetAccessError() const {
  const Definition& d = GetDefinition();
  if (d.mFileRef == KLocalToFile) {
    auto* schemaCatalog = GetSchemaCatalog();
    DBTableCatalog* tables = schemaCatalog ? schemaCatalog->GetTableCatalog() : nullptr;
    return tables && tables->MemberExists(d.mBaseTable) ? Error(0) : Error(106);
  }
  return Error(117);
}

// ===== DBTableAliasCatalog =====

DBTableAliasCatalog::DBTableAliasCatalog(DBFileUser* fileUser)
    : DBSchemaCatalog(fileUser, KTableAliasCatalog, kBundle | kLogDuplicateNames),
      M_DBNameList(this),
      M_DBCustomList(this) {}

void DBTableAliasCatalog::GetCatalogKeyPath(HBAbstractKey& out) const {
  out = KTableAliasCatalog;
}

bool DBTableAliasCatalog::ValidateMemberKey(const HBAbstractKey& key) {
  return key.IsValidSerialKey() && key.SubKeyCount() == 1 && DBTableAliasIsAliasKey(key);
}

DBMemberIterator* DBTableAliasCatalog::MakeIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBTableAliasCatalog, DBTableAlias>(this);
    case kNameOrder:
      return new DBNameIterator<DBTableAliasCatalog, DBTableAlias>(this);
    case kCustomOrder:
      return new DBCustomOrderIterator<DBTableAliasCatalog, DBTableAlias>(this);
    default:
      return nullptr;
  }
}

void DBTableAliasCatalog::ClearCachedData() const {
  {
    MutexHolder<LongWaitMutex> hold(mCacheLock);
    mCache.clear();
  }
  DBCatalog::ClearCachedData();
}

void DBTableAliasCatalog::ClearCachedData(const HBAbstractKey& memberKey,
                                          const DBCatalogMember* skip) const {
  {
    MutexHolder<LongWaitMutex> hold(mCacheLock);
    mCache.erase(std::string(reinterpret_cast<const char*>(memberKey.GetBytes()),
                             memberKey.GetSize()));
  }
  DBCatalog::ClearCachedData(memberKey, skip);
}

bool DBTableAliasCatalog::FindCachedDefinition(const HBAbstractKey& key,
                                               DBTableAlias::Definition& out) const {
  MutexHolder<LongWaitMutex> hold(mCacheLock);
  auto it = mCache.find(std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize()));
  if (it == mCache.end()) return false;
  out = it->second;
  return true;
}

void DBTableAliasCatalog::CacheDefinition(const HBAbstractKey& key,
                                          const DBTableAlias::Definition& def) const {
  MutexHolder<LongWaitMutex> hold(mCacheLock);
  mCache[std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize())] = def;
}

Error DBTableAliasCatalog::GenerateMemberKey(HBAbstractKey& key) {
  if (!IsOpen()) return Error(0);
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return Error(10);
  HBSerialKey<9> current(kFirstKey);
  HBKey<16> stored;
  const bool hasStored = pos.Get(KSerNum, stored, 6) == HBPosition::kDataEntry &&
                         stored.IsValidSerialKey() && stored.GetLength() > 0;
  if (hasStored) current = stored;
  const uint64_t storedValue = hasStored ? stored.GetSerialKeyValue() : 0;
  uint64_t value = current.GetSerialKeyValue();
  if (key != KNull) value = HBSerialKey<9>(key).GetSerialKeyValue() - 1;
  const uint64_t start = value;
  Error err;
  for (;;) {
    if (value >= kLastKey) value = kFirstKey;
    ++value;
    if (value == start) {
      err = Error(8204);
      break;
    }
    if (!MemberExists(HBSerialKey<9>(value))) break;
  }
  if (err.code == 0) {
    current.SetSerialKeyValue(value);
    if (value > storedValue) {
      pos.Put(KSerNum, current);
      MarkModified();
    }
    key = current;
  }
  pos.Disassociate();
  Release();
  return err;
}

void DBTableAliasCatalog::GetBaseTableKey(const HBAbstractKey& key, HBAbstractKey& out) {
  if (DBTableAliasIsAliasKey(key)) {
    DBTableAlias alias(this, key);
    out = alias.GetDefinition().mBaseTable;
  } else {
    out = key;
  }
}

void DBTableAliasCatalog::GetFirstTableAliasKey(DBFileUser* fileUser,
                                                const HBAbstractKey& tableKey,
                                                HBAbstractKey& out) {
  out = KUnknown;
  DBKeyIterator<DBTableAliasCatalog, DBTableAlias> it(this);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBTableAlias* alias = it.Current();
    if (alias && alias->GetDefinition().mBaseTable == tableKey &&
        alias->GetBaseTableFile() == fileUser) {
      out = alias->GetKey();
      return;
    }
  }
}

DBTableAlias DBTableAliasCatalog::GetFirstTableAlias(DBFileUser* fileUser,
                                                     const HBAbstractKey& tableKey) {
  HBKey<16> key;
  GetFirstTableAliasKey(fileUser, tableKey, key);
  return DBTableAlias(this, key);
}

void DBTableAliasCatalog::GetAllLocalTableAliases(const HBAbstractKey& tableKey,
                                                  std::vector<HBSerialKey<5>>& out) {
  HBKey<8> fileRef(KLocalToFile);
  if (DBTableCatalog* tables = GetTableCatalog()) {
    DBTable table(tables, tableKey);
    table.GetFileRefKey(fileRef);
  }
  DBKeyIterator<DBTableAliasCatalog, DBTableAlias> it(this);
  it.SetAccessCheck(false);
  while (it.Next(1)) {
    DBTableAlias* alias = it.Current();
    if (alias == nullptr) continue;
    const DBTableAlias::Definition& d = alias->GetDefinition();
    if (d.mBaseTable == tableKey && d.mFileRef == fileRef) out.emplace_back(alias->GetKey());
  }
}

Error DBTableAliasCatalog::ConnectAliases(const HBAbstractKey& a, const HBAbstractKey& b,
                                          const HBAbstractKey& relation) {
  Error err = Open(false);
  if (err.code != 0) return err;
  if (a == KUnknown || b == KUnknown) return Error(0);
  {
    DBTableAlias end(this, a);
    err = end.Open(false);
    if (err.code == 0) {
      end.AddLink(b, relation);
      err = end.Commit(true, nullptr);
    }
    if (err.code == 0) {
      end.SetKey(b);
      err = end.Open(false);
      if (err.code == 0) {
        end.AddLink(a, relation);
        err = end.Commit(true, nullptr);
      }
    }
    if (err.code != 0) return err;
  }
  HBPosition paths;
  if (!GetDataPos(paths, KGlobal, true)) return Error(-1);
  const DBTableAliasEntries fromA = DBTableAliasReadNode(paths, a);
  const DBTableAliasEntries fromB = DBTableAliasReadNode(paths, b);
  Error result;
  // Everything that reaches a now reaches b and b's side, through the
  // relationship by which it reaches a; the same the other way.
  for (const auto& [f, unused] : fromA) {
    HBKey<16> h;
    if (!DBTableAliasFind(DBTableAliasReadNode(paths, f), a, &h) || !h.IsValidSerialKey()) {
      result = Error(-1);
      break;
    }
    DBTableAliasPut(paths, f, b, h);
    for (const auto& [g, unused2] : fromB) DBTableAliasPut(paths, f, g, h);
  }
  if (result.code == 0) {
    for (const auto& [g, unused] : fromB) {
      HBKey<16> h;
      if (!DBTableAliasFind(DBTableAliasReadNode(paths, g), b, &h) || !h.IsValidSerialKey()) {
        result = Error(-1);
        break;
      }
      DBTableAliasPut(paths, g, a, h);
      for (const auto& [f, unused2] : fromA) DBTableAliasPut(paths, g, f, h);
    }
  }
  DBTableAliasPut(paths, a, b, relation);
  if (result.code == 0)
    for (const auto& [g, unused] : fromB) DBTableAliasPut(paths, a, g, relation);
  DBTableAliasPut(paths, b, a, relation);
  if (result.code == 0) {
    for (const auto& [f, unused] : fromA)
      if (f != b && !DBTableAliasFind(fromB, f)) DBTableAliasPut(paths, b, f, relation);
  }
  paths.Disassociate();
  Release();
  MarkModified();
  return result;
}

void DBTableAliasCatalog::DisconnectAliases(const HBAbstractKey& a, const HBAbstractKey& b) {
  if (a == KUnknown || b == KUnknown) return;
  (void)Open(false);
  {
    DBTableAlias end(this, a);
    if (end.Open(false).code == 0) {
      end.DeleteLink(b);
      (void)end.Commit(false, nullptr);
    }
    end.SetKey(b);
    if (end.Open(false).code == 0) {
      end.DeleteLink(a);
      (void)end.Commit(false, nullptr);
    }
  }
  HBPosition paths;
  if (!GetDataPos(paths, KGlobal, true)) return;
  HBKey<16> m;
  if (DBTableAliasFind(DBTableAliasReadNode(paths, a), b, &m)) {
    HBPosition nodeA, nodeB;
    for (const auto& [k, v] : DBTableAliasReadNode(paths, a))
      if (v == m && nodeA.GetAnchor(paths, a)) nodeA.Delete(k);
    for (const auto& [k, v] : DBTableAliasReadNode(paths, b))
      if (v == m && nodeB.GetAnchor(paths, b)) nodeB.Delete(k);
    const DBTableAliasEntries leftA = DBTableAliasReadNode(paths, a);
    const DBTableAliasEntries leftB = DBTableAliasReadNode(paths, b);
    for (const auto& [f, unused] : leftA) {
      HBPosition node;
      if (!node.GetAnchor(paths, f)) continue;
      for (const auto& [k, v] : DBTableAliasReadNode(paths, f))
        if (k != a && !DBTableAliasFind(leftA, k)) node.Delete(k);
    }
    for (const auto& [g, unused] : leftB) {
      HBPosition node;
      if (!node.GetAnchor(paths, g)) continue;
      for (const auto& [k, v] : DBTableAliasReadNode(paths, g))
        if (k != b && !DBTableAliasFind(leftB, k)) node.Delete(k);
    }
    if (leftA.empty()) paths.Delete(a);
    if (leftB.empty()) paths.Delete(b);
  }
  paths.Disassociate();
  Release();
  MarkModified();
}

bool DBTableAliasCatalog::GetNextRelation(const HBAbstractKey& from, const HBAbstractKey& to,
                                          HBAbstractKey& out) {
  HBPosition paths;
  if (!GetDataPos(paths, KGlobal, true)) return false;
  HBKey<32> pair;
  pair.Concat(from, to);
  const bool found = paths.Get(pair, out, 9) == HBPosition::kDataEntry;
  paths.Disassociate();
  Release();
  return found;
}

bool DBTableAliasCatalog::GetRelatedTableList(const HBAbstractKey& from, const HBAbstractKey& to,
                                              std::vector<HBSerialKey<5>>& out) {
  if (from == to) {
    DBTableAliasCatalog* own = GetFileUser() ? GetFileUser()->GetTableAliasCatalog() : this;
    if (!own->MemberExists(from)) return false;
    out.emplace_back(from);
    return true;
  }
  const size_t before = out.size();
  HBSerialKey<5> cur(from);
  bool ok = false;
  // A path never revisits an occurrence: at most one step per member.
  for (uint32_t steps = 0; steps < 1u << 20; ++steps) {
    HBKey<16> relation;
    if (!GetNextRelation(cur, to, relation)) break;
    // The relationship's other end: the link of `cur` that names it.
    DBTableAlias here(this, cur);
    HBPosition links;
    HBSerialKey<5> next;
    bool found = false;
    if (here.SetupNodePos(links, KRelations)) {
      links.GetBegin();
      HBKey<255> k;
      while (!found && links.GetNext(k) != HBPosition::kNoEntry) {
        HBKey<16> v;
        if (links.Get(k, v, 9) == HBPosition::kDataEntry && v == relation && k.GetSize() <= 8) {
          next = k;
          found = true;
        }
      }
      links.Disassociate();
      here.Release();
    }
    if (!found) break;
    out.push_back(cur);
    cur = next;
    if (cur == to) {
      ok = true;
      break;
    }
  }
  if (!ok) {
    out.resize(before);
    return false;
  }
  out.push_back(cur);
  return true;
}

Error DBTableAliasCatalog::UpdateAliasNames(const DBCatalogMember& table,
                                            const unistring& formerName) {
  if (mSchema == nullptr) return Error(0);
  Error err = Open(false);
  if (err.code != 0) return err;
  const unistring newName = table.GetName();
  if (newName == formerName) return Error(0);
  std::vector<HBSerialKey<5>> keys;
  {
    DBKeyIterator<DBTableAliasCatalog, DBTableAlias> it(this);
    it.SetAccessCheck(false);
    while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  }
  for (const auto& key : keys) {
    DBTableAlias alias(this, key);
    const DBTableAlias::Definition& d = alias.GetDefinition();
    if (d.mBaseTable != table.GetKey() || d.mFileRef != KLocalToFile) continue;
    const unistring name = alias.GetName();
    if (name.size() < formerName.size() || name.compare(0, formerName.size(), formerName) != 0)
      continue;
    unistring rest = name.substr(formerName.size());
    size_t i = (!rest.empty() && rest[0] == u' ') ? 1 : 0;
    bool numeric = true;
    for (; i < rest.size(); ++i) {
      const unsigned cat = Unicode::GetCategory(rest[i]);
      if (cat < 4 || cat > 6) numeric = false;
    }
    if (!numeric) continue;
    if (alias.Open(false).code != 0) continue;
    (void)alias.SetName(newName + rest);
    (void)alias.Commit(true, nullptr);
  }
  return Error(0);
}

HBSerialKey<5> DBTableAliasCatalog::FindMatchField(const std::vector<HBSerialKey<5>>& aliases,
                                                   const HBAbstractKey& fieldKey) {
  DBRelationCatalog* relations = GetRelationCatalog();
  if (relations == nullptr) return HBSerialKey<5>(KUnknown);
  for (const auto& aliasKey : aliases) {
    DBTableAlias alias(this, aliasKey);
    for (const auto& [other, relationKey] : alias.GetLinks()) {
      DBRelation relation(relations, relationKey);
      const bool side = !(relation.GetLeftTable() == aliasKey);
      HBKey<16> predicateKey;
      DBJoinPred predicate;
      for (bool more = relation.GetFirstJoinPredicate(predicateKey, predicate); more;
           more = relation.GetNextJoinPredicate(predicateKey, predicate)) {
        if (predicate.GetRelatedField(side) == fieldKey) return aliasKey;
      }
    }
  }
  return HBSerialKey<5>(KUnknown);
}

}  // namespace Velmar

// Relationships: their definition record, join predicates and options, and
// the catalog's definition cache.
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"

#include <sstream>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "transfer/ObjectTransfer/IObjectTransfer.h"

namespace Velmar {

namespace {

void DBRelationWriteTable(SwapOStream& stream, const HBAbstractKey& key) {
  uint8_t length = key.GetLength() > 5 ? 5 : key.GetLength();
  stream.write(&length, 1);
  stream.write(key.GetBytes() + 1, length);
}

// The member's predicate node, held while the object lives: GetDataPos holds
// the member on success, and the hold is given back with the position.
class DBRelationPredicatePos {
 public:
  DBRelationPredicatePos(const DBRelation& owner, bool create)
      : mOwner(owner), mHeld(owner.GetDataPos(mPosition, KJoinPreds, create)) {}
  ~DBRelationPredicatePos() {
    if (!mHeld) return;
    mPosition.Disassociate();
    mOwner.Release();
  }
  DBRelationPredicatePos(const DBRelationPredicatePos&) = delete;
  DBRelationPredicatePos& operator=(const DBRelationPredicatePos&) = delete;
  bool Held() const { return mHeld; }
  HBPosition& Get() { return mPosition; }

 private:
  const DBRelation& mOwner;
  HBPosition mPosition;
  bool mHeld;
};

std::string DBRelationCacheKey(const HBAbstractKey& key) {
  return std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

}  // namespace

// ============================================================================
// DBRelation::Definition

DBRelation::Definition::Definition() : mLeftTable(KUnknown), mRightTable(KUnknown) {}

void DBRelation::Definition::Write(SwapOStream& stream) const {
  DBRelationWriteTable(stream, mLeftTable);
  DBRelationWriteTable(stream, mRightTable);
  mRightSort.Write(stream);
  mLeftSort.Write(stream);
  stream.Put(mOptions);
}

bool DBRelation::Definition::Read(SwapIStream& stream) {
  uint8_t left[6] = {};
  uint8_t right[6] = {};
  if (!stream.Get(left, sizeof left) || !stream.Get(right, sizeof right)) return false;
  mLeftTable = HBAbstractKey::FromBytes(left);
  mRightTable = HBAbstractKey::FromBytes(right);
  if (!mRightSort.Read(stream) || !mLeftSort.Read(stream)) return false;
  return bool(stream.Get(mOptions));
}

// ============================================================================
// DBRelation

DBRelation::DBRelation(DBCatalog* catalog, const HBAbstractKey& key)
    : DBSchemaMember(catalog, key) {}

DBRelation::DBRelation(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBSchemaMember(fileUser ? fileUser->GetRelationCatalog() : nullptr, key) {}

DBRelation::DBRelation(const DBRelation& other) : DBSchemaMember(other) {}

DBRelationCatalog* DBRelation::GetRelationCatalog() const {
  return dynamic_cast<DBRelationCatalog*>(GetCatalog());
}

const DBRelation::Definition& DBRelation::GetDefinition() const {
  if (mLoaded) return mDefinition;
  DBRelationCatalog* catalog = GetRelationCatalog();
  if (!(catalog && catalog->FindCachedDefinition(GetKey(), mDefinition))) {
    char buffer[HBPosition::kMaxDataSize];
    uint32_t size = 0;
    Definition read;
    bool ok = false;
    if (GetMemberData(KType, buffer, size, sizeof buffer)) {
      std::istringstream in(std::string(buffer, size));
      SwapIStream stream(&in);
      ok = read.Read(stream);
    }
    mDefinition = ok ? read : Definition();
    if (catalog && !catalog->IsOpen()) catalog->CacheDefinition(GetKey(), mDefinition);
  }
  mLoaded = true;
  return mDefinition;
}

void DBRelation::PutDefinition() {
  if (!IsOpen()) return;
  std::ostringstream out;
  SwapOStream stream(&out);
  mDefinition.Write(stream);
  const std::string bytes = out.str();
  SetMemberData(KType, bytes.data(), uint32_t(bytes.size()));
  if (DBRelationCatalog* catalog = GetRelationCatalog()) catalog->ForgetDefinition(GetKey());
}

DBTableAliasCatalog* DBRelation::GetAliasCatalog() const {
  auto* catalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
  return catalog ? catalog->GetTableAliasCatalog() : nullptr;
}

Error DBRelation::SetTables(const HBAbstractKey& left, const HBAbstractKey& right) {
  if (left == right && left != KUnknown) return Error(8202);
  GetDefinition();
  const HBSerialKey<5> oldLeft(mDefinition.mLeftTable);
  const HBSerialKey<5> oldRight(mDefinition.mRightTable);
  DBTableAliasCatalog* aliases = GetAliasCatalog();
  if (aliases) aliases->DisconnectAliases(oldLeft, oldRight);
  if (aliases && left != KUnknown && right != KUnknown) {
    HBKey<255> joined;
    if (aliases->GetNextRelation(left, right, joined)) {
      // Refused: the graph gets this relationship's edge back, so that it
      // stays as it was.
      aliases->ConnectAliases(oldLeft, oldRight, GetKey());
      return Error(8201);
    }
    Error err = aliases->ConnectAliases(left, right, GetKey());
    if (err.code != 0) {
      aliases->DisconnectAliases(left, right);
      aliases->ConnectAliases(oldLeft, oldRight, GetKey());
      return err;
    }
  }
  mDefinition.mLeftTable = left;
  mDefinition.mRightTable = right;
  PutDefinition();
  return Error(0);
}

bool DBRelation::SetAtFirst(const HBAbstractKey& a, const HBAbstractKey& b, bool& side) {
  DBTableAliasCatalog* aliases = GetAliasCatalog();
  HBKey<255> relation;
  if (!aliases || !aliases->GetNextRelation(a, b, relation)) return false;
  SetKey(relation);
  side = GetLeftTable() == a;
  return true;
}

bool DBRelation::SetAtLast(const HBAbstractKey& a, const HBAbstractKey& b, bool& side) {
  DBTableAliasCatalog* aliases = GetAliasCatalog();
  HBKey<255> relation;
  if (!aliases || !aliases->GetNextRelation(b, a, relation)) return false;
  SetKey(relation);
  side = GetLeftTable() != b;
  return true;
}

void DBRelation::SetKey(const HBAbstractKey& key) {
  DBSchemaMember::SetKey(key);
  mLoaded = false;
}

Error DBRelation::SetRelatedTable(bool side, const HBAbstractKey& table) {
  HBSerialKey<5> left(GetLeftTable());
  HBSerialKey<5> right(GetRightTable());
  return side ? SetTables(left, table) : SetTables(table, right);
}

void DBRelation::SetSortSpec(bool side, const DBSortSpec& spec) {
  GetDefinition();
  (side ? mDefinition.mRightSort : mDefinition.mLeftSort) = spec;
  PutDefinition();
}

void DBRelation::SetSortRelated(bool side, bool on) {
  GetDefinition();
  const uint32_t bit = side ? kSortRight : kSortLeft;
  mDefinition.mOptions &= ~bit;
  if (on) mDefinition.mOptions |= bit;
  PutDefinition();
}

void DBRelation::SetOption(uint32_t bits, bool on) {
  GetDefinition();
  if (on)
    mDefinition.mOptions |= bits;
  else
    mDefinition.mOptions &= ~bits;
  PutDefinition();
}

bool DBRelation::GetFirstJoinPredicate(HBAbstractKey& key, DBJoinPred& pred) const {
  DBRelationPredicatePos at(*this, false);
  if (!at.Held()) return false;
  HBPosition& position = at.Get();
  position.GetBegin();
  HBKey<255> first;
  if (position.GetNext(first) == HBPosition::kNoEntry) return false;
  key = first;
  return pred.Read(position, first);
}

bool DBRelation::GetNextJoinPredicate(HBAbstractKey& key, DBJoinPred& pred) const {
  DBRelationPredicatePos at(*this, false);
  if (!at.Held()) return false;
  HBPosition& position = at.Get();
  HBKey<255> next(key);
  position.Get(next);
  if (position.GetNext(next) == HBPosition::kNoEntry) return false;
  key = next;
  return pred.Read(position, next);
}

bool DBRelation::GetJoinPredicate(const HBAbstractKey& key, DBJoinPred& pred) const {
  DBRelationPredicatePos at(*this, false);
  return at.Held() && pred.Read(at.Get(), key);
}

void DBRelation::SetJoinPredicate(const HBAbstractKey& key, const DBJoinPred& pred) {
  if (!IsOpen()) return;
  DBRelationPredicatePos at(*this, true);
  if (at.Held()) pred.Write(at.Get(), key);
}

void DBRelation::DeleteJoinPredicate(const HBAbstractKey& key) {
  if (!IsOpen()) return;
  DBRelationPredicatePos at(*this, false);
  if (at.Held()) at.Get().Delete(key);
}

bool DBRelation::AddJoinPredicate(HBAbstractKey& key, const DBJoinPred& pred) {
  if (!IsOpen()) return false;
  DBRelationPredicatePos at(*this, true);
  if (!at.Held()) return false;
  HBPosition& position = at.Get();
  HBSerialKey<9> last(uint64_t(0));
  HBKey<255> found;
  position.GetEnd();
  if (position.GetPrev(found) != HBPosition::kNoEntry && found.IsValidSerialKey()) last = found;
  last.IncrementSerialKey(1);
  pred.Write(position, last);
  key = last;
  return true;
}

bool DBRelation::HasEquality() const {
  HBSerialKey<9> key;
  DBJoinPred pred;
  for (bool ok = GetFirstJoinPredicate(key, pred); ok; ok = GetNextJoinPredicate(key, pred)) {
    if (pred.mType != DBJoinPred::kEqual && pred.mType != DBJoinPred::kLessThanOrEqualTo &&
        pred.mType != DBJoinPred::kGreaterThanOrEqualTo)
      return false;
  }
  return true;
}

bool DBRelation::IsCartesianProduct(bool side) const {
  auto* catalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
  DBFieldCatalog* fields = catalog ? catalog->GetFieldCatalog(GetRelatedTable(side)) : nullptr;
  bool any = false;
  HBSerialKey<9> key;
  DBJoinPred pred;
  for (bool ok = GetFirstJoinPredicate(key, pred); ok; ok = GetNextJoinPredicate(key, pred)) {
    any = true;
    if (pred.mType == DBJoinPred::kCartesianProduct) continue;
    if (!fields) return false;
    DBField field(fields, pred.GetRelatedField(side));
    if ((field.GetOptions() & DBField::kGlobal) == 0) return false;
  }
  return any;
}

Error DBRelation::IsJoinableField(const HBAbstractKey& tableKey,
                                  const HBAbstractKey& fieldKey) const {
  auto* catalog = dynamic_cast<DBSchemaCatalog*>(GetCatalog());
  DBFieldCatalog* fields = catalog ? catalog->GetFieldCatalog(tableKey) : nullptr;
  if (!fields) return Error(0);
  DBField field(fields, fieldKey);
  // Summary fields (kind 3) and container fields (type 6) have no values to
  // join on.
  if (field.GetFieldType() == 3 || field.GetDataType() == 6) return Error(8203);
  return Error(0);
}

Error DBRelation::Validate(InteractiveErrorHandler*) {
  HBSerialKey<9> key;
  DBJoinPred pred;
  for (bool ok = GetFirstJoinPredicate(key, pred); ok; ok = GetNextJoinPredicate(key, pred)) {
    Error e = IsJoinableField(GetLeftTable(), pred.mLeftField);
    if (e.code == 0) e = IsJoinableField(GetRightTable(), pred.mRightField);
    if (e.code != 0) return e;
  }
  if (GetLeftTable() == GetRightTable() && GetLeftTable() != KUnknown) return Error(8202);
  DBTableAliasCatalog* aliases = GetAliasCatalog();
  HBKey<255> joined;
  if (aliases && aliases->GetNextRelation(GetLeftTable(), GetRightTable(), joined) &&
      joined != GetKey())
    return Error(8201);
  return Error(0);
}

Error DBRelation::DoDeleteProcessing(InteractiveErrorHandler*) {
  if (DBTableAliasCatalog* aliases = GetAliasCatalog()) {
    aliases->DisconnectAliases(GetLeftTable(), GetRightTable());
    DBDepend::DeleteDependencyTable(*aliases, GetLeftTable());
    DBDepend::DeleteDependencyTable(*aliases, GetRightTable());
  }
  return Error(0);
}

QN_XML_Result* DBRelation::CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                              QN_XML_Result* node, IObjectTransfer* transfer) {
  if (transfer == nullptr) return nullptr;
  transfer->SetCatalogMemberKey(GetKey());
  return transfer->CallSerializeToXML(results, node, transfer);
}

QN_XML_Result* DBRelation::CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                                  QN_XML_Result* node,
                                                  IObjectTransfer* transfer) {
  if (transfer == nullptr) return nullptr;
  return transfer->CallDeserializeFromXML(results, node, transfer);
}

Error DBRelation::Abort() {
  DBTableAliasCatalog* aliases = GetAliasCatalog();
  const bool created = IsNew();
  if (aliases) aliases->DisconnectAliases(GetLeftTable(), GetRightTable());
  Error err = DBSchemaMember::Abort();
  mLoaded = false;
  if (aliases && !created) {
    // The stored definition's edge comes back.
    if (DBRelationCatalog* catalog = GetRelationCatalog()) catalog->ForgetDefinition(GetKey());
    aliases->ConnectAliases(GetLeftTable(), GetRightTable(), GetKey());
  }
  return err;
}

Error DBRelation::DoCommitProcessing(InteractiveErrorHandler*) {
  // Every later predicate equal to an earlier one goes.
  std::vector<HBKey<255>> keys;
  {
    DBRelationPredicatePos at(*this, false);
    HBPosition& position = at.Get();
    position.GetBegin();
    if (at.Held())
      for (HBKey<255> key; position.GetNext(key) != HBPosition::kNoEntry;) keys.push_back(key);
  }
  {
    std::vector<std::pair<HBKey<255>, DBJoinPred>> kept;
    for (const HBKey<255>& key : keys) {
      DBJoinPred pred;
      GetJoinPredicate(key, pred);
      bool repeat = false;
      for (const auto& earlier : kept) repeat = repeat || earlier.second == pred;
      if (repeat)
        DeleteJoinPredicate(key);
      else
        kept.emplace_back(key, pred);
    }
  }
  // The trigger tables of the tables joined before and after the change
  // are rebuilt on next use.
  const HBSerialKey<5> left(GetLeftTable());
  const HBSerialKey<5> right(GetRightTable());
  mLoaded = false;
  if (DBRelationCatalog* catalog = GetRelationCatalog()) catalog->ForgetDefinition(GetKey());
  if (DBTableAliasCatalog* aliases = GetAliasCatalog()) {
    DBDepend::DeleteDependencyTable(*aliases, GetLeftTable());
    DBDepend::DeleteDependencyTable(*aliases, GetRightTable());
    DBDepend::DeleteDependencyTable(*aliases, left);
    DBDepend::DeleteDependencyTable(*aliases, right);
  }
  return Error(0);
}

Error DBRelation::Delete(InteractiveErrorHandler* handler) {
  Error e = DBSchemaMember::Delete(handler);
  if (DBRelationCatalog* catalog = GetRelationCatalog()) catalog->ForgetDefinition(GetKey());
  return e;
}

Error DBRelation::Duplicate(const DBCatalogMember& source) {
  Error e = DBSchemaMember::Duplicate(source);
  if (e.code != 0) return e;
  mLoaded = false;
  GetDefinition();
  mDefinition.mLeftTable = KUnknown;
  mDefinition.mRightTable = KUnknown;
  PutDefinition();
  return e;
}

void DBRelation::ClearCachedData() const {
  mLoaded = false;
  DBSchemaMember::ClearCachedData();
}

// ============================================================================
// DBRelationCatalog

DBRelationCatalog::DBRelationCatalog(DBFileUser* fileUser)
    : DBSchemaCatalog(fileUser, KRelationCatalog, kBundle | kLogDuplicateNames) {}

void DBRelationCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KRelationCatalog; }

void DBRelationCatalog::ClearCachedData() const {
  {
    MutexHolder<LongWaitMutex> hold(mCacheLock);
    mCache.clear();
  }
  DBSchemaCatalog::ClearCachedData();
}

void DBRelationCatalog::ClearCachedData(const HBAbstractKey& memberKey,
                                        const DBCatalogMember* skip) const {
  ForgetDefinition(memberKey);
  DBSchemaCatalog::ClearCachedData(memberKey, skip);
}

bool DBRelationCatalog::FindCachedDefinition(const HBAbstractKey& key,
                                             DBRelation::Definition& out) const {
  MutexHolder<LongWaitMutex> hold(mCacheLock);
  auto it = mCache.find(DBRelationCacheKey(key));
  if (it == mCache.end()) return false;
  out = it->second;
  return true;
}

void DBRelationCatalog::CacheDefinition(const HBAbstractKey& key,
                                        const DBRelation::Definition& def) const {
  MutexHolder<LongWaitMutex> hold(mCacheLock);
  mCache[DBRelationCacheKey(key)] = def;
}

void DBRelationCatalog::ForgetDefinition(const HBAbstractKey& key) const {
  MutexHolder<LongWaitMutex> hold(mCacheLock);
  mCache.erase(DBRelationCacheKey(key));
}

}  // namespace Velmar

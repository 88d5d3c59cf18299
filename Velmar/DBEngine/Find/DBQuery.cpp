// Index ranges of join comparisons and the existence test of values.
#include "Velmar/DBEngine/Find/DBQuery.h"

#include <memory>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {

namespace {

void DBQueryAddEntry(HBPosition& index, const HBAbstractKey& key, DBAbstractRidList& result) {
  DBRidList entry(false);
  if (entry.Initialize(index, key, false)) result.OrRids(entry);
  entry.Disassociate();
}

}  // namespace

DBIndexRange::DBIndexRange() : mLowKey(DBMetaTree::KNullEntry), mHighKey(DBMetaTree::KInvalidEntry) {}

void DBIndexRange::SetRangeEnds(DBJoinPred::Type type) {
  struct Ends {
    bool nullLow, invalidHigh, includeLow, includeHigh, complement, lowValue, highValue;
  };
  static constexpr Ends kEnds[7] = {
      {false, false, true, true, false, true, true},    // Equal
      {false, false, true, true, true, true, true},     // NotEqual
      {true, false, true, false, false, false, true},   // Less
      {true, false, true, true, false, false, true},    // LessOrEqual
      {false, true, false, false, false, true, false},  // Greater
      {false, true, true, false, false, true, false},   // GreaterOrEqual
      {true, true, true, true, false, false, false},    // cartesian product
  };
  if (type < 0 || type >= 7) return;
  const Ends& e = kEnds[type];
  if (e.nullLow) mLowKey = DBMetaTree::KNullEntry;
  if (e.invalidHigh) mHighKey = DBMetaTree::KInvalidEntry;
  mIncludeLow = e.includeLow;
  mIncludeHigh = e.includeHigh;
  mComplement = e.complement;
  mLowFromValue = e.lowValue;
  mHighFromValue = e.highValue;
}

void DBIndexRange::SetRangeEnds(const DBJoinPred& predicate) {
  if (predicate.mType != DBJoinPred::kRange) {
    SetRangeEnds(predicate.mType);
    return;
  }
  mLowFromValue = true;
  mHighFromValue = true;
  mComplement = false;
  mIncludeLow = predicate.mLowerType == DBJoinPred::kGreaterThanOrEqualTo;
  mIncludeHigh = predicate.mUpperType == DBJoinPred::kLessThanOrEqualTo;
}

Error DBIndexRange::Find(HBPosition& index, DBAbstractRidList& result,
                         const DBAbstractRidList& candidates, Task* task) const {
  result.Clear();
  int64_t steps = 0;
  auto goOn = [&]() { return !task || task->Continue(++steps); };
  if (mLowKey == mHighKey) {
    HBKey<255> key(mLowKey);
    if (mIncludeLow && mIncludeHigh && index.Get(key) == HBPosition::kHierarchyEntry)
      DBQueryAddEntry(index, key, result);
    if (mComplement) {
      DBTempRidList matched;
      matched.Copy(result);
      result.Copy(candidates);
      result.PruneRids(matched);
    }
    return Error(0);
  }
  if (mLowKey > mHighKey) return Error(0);
  auto inRange = [&](const HBAbstractKey& key) {
    return key < mHighKey || (key == mHighKey && mIncludeHigh);
  };
  HBKey<255> key(mLowKey);
  uint32_t kind = index.Get(key);
  if (kind != HBPosition::kNoEntry) {
    if (kind == HBPosition::kHierarchyEntry && mIncludeLow && key != DBMetaTree::KInvalidEntry)
      DBQueryAddEntry(index, key, result);
  } else {
    kind = index.GetNext(key);
    if (kind == HBPosition::kNoEntry) return Error(0);
    if (!inRange(key)) return Error(0);
    if (kind == HBPosition::kHierarchyEntry) DBQueryAddEntry(index, key, result);
  }
  if (!goOn()) return Error(1);
  while ((kind = index.GetNext(key)) != HBPosition::kNoEntry && inRange(key)) {
    if (kind == HBPosition::kHierarchyEntry) DBQueryAddEntry(index, key, result);
    index.Get(key);
    if (!goOn()) return Error(1);
  }
  return Error(0);
}

Error DBQuery::IsExisting(DBFileUser& user, const HBAbstractKey& table,
                          const HBAbstractKey& fieldKey, const HBAbstractKey& valueKey,
                          HBPosition& exclude, bool& exists) {
  // Fails closed: until an answer is known the value counts as present.
  exists = true;
  Error status;
  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(user, table, fieldKey, &status);
  if (!set) return Error(status.code != 0 ? status.code : 107);
  if (!set->IsLocal()) return Error(20603);
  HBPosition index;
  if (!DBIndexTree::GetIndexPosition(index, user, set->GetTableKey(), fieldKey,
                                     DBIndexTree::kValueIndex)) {
    // No value index: nothing can be said.
    return Error(107);
  }
  HBKey<255> key(valueKey);
  if (index.Get(key) != HBPosition::kHierarchyEntry) {
    exists = false;
    return Error(0);
  }
  if (!exclude.IsValid(true)) return Error(0);
  DBRidList entry(false);
  if (!entry.Initialize(index, key, false)) {
    exists = false;
    return Error(0);
  }
  DBRidListIter ids(&entry);
  ids.Invalidate();
  HBSerialKey<9> rid;
  bool other = false;
  while (!other && ids.NextRid(rid)) other = exclude.Get(rid) == HBPosition::kNoEntry;
  ids.Disassociate();
  entry.Disassociate();
  exists = other;
  return Error(0);
}

}  // namespace Velmar

// Answering a finder: from the field's index when it exists or can be built
// now, otherwise by visiting the candidate records with a record tester.
//
// Every strategy fills the result as a set of record ids and, unless the
// candidates are all the table's records, intersects it with them at the
// end.  Index walks ask the task to continue once per entry; a stop ends
// the walk with error 1 and keeps what was gathered.
#include <memory>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/DBEngine/Find/DBRecordTester.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {

namespace {

bool DBFinderGoOn(Task* task, int64_t& steps) {
  ++steps;
  return !task || task->Continue(steps);
}

// Adds the records of the index entry `key` below `index` to `result`.
void DBFinderAddEntry(HBPosition& index, const HBAbstractKey& key, DBAbstractRidList& result) {
  DBRidList entry(false);
  if (entry.Initialize(index, key, false)) result.OrRids(entry);
  entry.Disassociate();
}

void DBFinderFinish(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                    bool allRecords) {
  if (!allRecords) result.AndRids(candidates);
}

}  // namespace

bool DBFinder::ResolveField(const DBFileUser& user, std::unique_ptr<DBField>& field,
                            HBSerialKey<5>& table) const {
  DBFileUser& mutableUser = const_cast<DBFileUser&>(user);
  DBTableProxy* proxy = mutableUser.GetTableProxy(mField.GetTableKey());
  if (!proxy) return false;
  table = proxy->GetTableKey();
  DBFieldCatalog* fields = proxy->GetFieldCatalog();
  if (!fields) return false;
  field = std::make_unique<DBField>(fields, mField.GetFieldKey());
  return true;
}

Error DBFinder::Find(const DBFileUser& user, DBAbstractRidList& result,
                     const DBAbstractRidList& candidates, bool allRecords, Task* task) const {
  std::unique_ptr<DBField> field;
  HBSerialKey<5> table;
  if (!ResolveField(user, field, table)) return Error(100);
  const Error built = field->BuildIndexIfMissing(IndexTypeNeeded());
  if (built.code != 0) {
    if (mFlags & kPassWithoutIndex) {
      result.Copy(candidates);
      return Error(0);
    }
    switch (mKind) {
      case kKeyMatch:
      case kKeyMismatch: return DoFindKeyMatch(user, result, candidates, allRecords, task);
      case kKeyRange: return DoFindKeyRange(user, result, candidates, allRecords, task);
      case kRowIdMatch:
      case kRowIdMismatch: return DoFindRowIdMatch(result, candidates);
      case kRowIdRange: return DoFindRowIdRange(user, result, candidates, allRecords);
      case kDuplicates:
      case kLaterDuplicates: return DoFindDuplicates(user, result, candidates, task);
      case kPatternMatch: return DoMatch(user, result, candidates, task);
      case kTimePattern: return DoTimeScan(user, result, candidates, allRecords, task);
      default: result.Copy(candidates); return Error(0);
    }
  }
  HBPosition index;
  if (!DBIndexTree::GetIndexPosition(index, user, table, mField.GetFieldKey(), IndexKindNeeded())) {
    result.Clear();
    return Error(0);
  }
  switch (mKind) {
    case kKeyMatch:
    case kKeyMismatch: return DoIndexMatch(user, index, result, candidates, allRecords, task);
    case kKeyRange: return DoIndexRange(index, result, candidates, allRecords, task);
    case kIndexScan: return DoIndexScan(index, result, candidates, allRecords, task);
    case kRowIdMatch:
    case kRowIdMismatch: return DoFindRowIdMatch(result, candidates);
    case kRowIdRange: return DoFindRowIdRange(user, result, candidates, allRecords);
    case kDuplicates:
    case kLaterDuplicates: return DoIndexFindDuplicates(index, result, candidates, allRecords, task);
    case kPatternMatch: return DoMatch(user, result, candidates, task);
    case kTimePattern: return DoIndexTimeScan(*field, index, result, candidates, allRecords, task);
    case kIndexFilter:
    case kIndexFilterMismatch: return DoIndexFilter(index, result, candidates, allRecords, task);
    default: result.Clear(); return Error(0);
  }
}

// ---- index strategies ----

Error DBFinder::DoIndexMatch(const DBFileUser& user, HBPosition& index, DBAbstractRidList& result,
                             const DBAbstractRidList& candidates, bool allRecords,
                             Task* task) const {
  result.Clear();
  Error error;
  if (index.Get(mLowKey) == HBPosition::kHierarchyEntry) {
    DBFinderAddEntry(index, mLowKey, result);
    DBFinderFinish(result, candidates, allRecords);
    if (mLowKey == DBMetaTree::KNullEntry && mScope == kFieldScope) {
      // The empty entry also files records with an empty repetition among
      // others: keep those whose every repetition is empty.
      DBTempRidList some(user);
      some.Copy(result);
      FindEmptyTester empty(user, *this, result);
      error = empty.ProcessRecords(some, task);
    }
  }
  if (mKind == kKeyMismatch) {
    DBTempRidList matched(user);
    matched.Copy(result);
    result.Copy(candidates);
    result.PruneRids(matched);
  }
  return error;
}

Error DBFinder::DoIndexRange(HBPosition& index, DBAbstractRidList& result,
                             const DBAbstractRidList& candidates, bool allRecords,
                             Task* task) const {
  result.Clear();
  if (mLowKey > mHighKey) return Error(0);
  Error error;
  int64_t steps = 0;
  HBKey<255> key(mLowKey);
  uint32_t kind = index.Get(key);
  if (kind == HBPosition::kHierarchyEntry && (mFlags & kIncludeLow))
    DBFinderAddEntry(index, key, result);
  while ((kind = index.GetNext(key)) != HBPosition::kNoEntry) {
    if (key > mHighKey || (key == mHighKey && !(mFlags & kIncludeHigh))) break;
    if (kind == HBPosition::kHierarchyEntry) DBFinderAddEntry(index, key, result);
    index.Get(key);
    if (!DBFinderGoOn(task, steps)) {
      error = Error(1);
      break;
    }
  }
  DBFinderFinish(result, candidates, allRecords);
  return error;
}

Error DBFinder::DoIndexScan(HBPosition& index, DBAbstractRidList& result,
                            const DBAbstractRidList& candidates, bool allRecords,
                            Task* task) const {
  result.Clear();
  Error error;
  int64_t steps = 0;
  HBKey<255> key(DBMetaTree::KNullEntry);
  index.Get(key);
  while (index.GetNext(key) != HBPosition::kNoEntry && key < DBMetaTree::KInvalidEntry) {
    if (key.SubContains(mLowKey)) DBFinderAddEntry(index, key, result);
    index.Get(key);
    if (!DBFinderGoOn(task, steps)) {
      error = Error(1);
      break;
    }
  }
  if (mFlags & kIncludeTooLong) DBFinderAddEntry(index, DBMetaTree::KTooLongEntry, result);
  DBFinderFinish(result, candidates, allRecords);
  return error;
}

Error DBFinder::DoIndexFindDuplicates(HBPosition& index, DBAbstractRidList& result,
                                      const DBAbstractRidList& candidates, bool allRecords,
                                      Task* task) const {
  result.Clear();
  Error error;
  int64_t steps = 0;
  index.GetBegin();
  HBKey<255> key;
  uint32_t kind;
  while ((kind = index.GetNext(key)) != HBPosition::kNoEntry) {
    if (kind == HBPosition::kHierarchyEntry && key != DBMetaTree::KNullEntry &&
        key != DBMetaTree::KInvalidEntry && key != DBMetaTree::KTooLongEntry) {
      DBRidList entry(false);
      if (entry.Initialize(index, key, false) && entry.GetCount() > 1) {
        if (mKind == kLaterDuplicates) {
          DBRow first(KBegin);
          DBTempRidList later;
          later.Copy(entry);
          if (entry.GetRidAbsolute(1, first)) later.Remove(first.mRid);
          result.OrRids(later);
        } else {
          result.OrRids(entry);
        }
      }
      entry.Disassociate();
    }
    index.Get(key);
    if (!DBFinderGoOn(task, steps)) {
      error = Error(1);
      break;
    }
  }
  DBFinderFinish(result, candidates, allRecords);
  return error;
}

Error DBFinder::DoIndexTimeScan(const DBField& field, HBPosition& index,
                                DBAbstractRidList& result, const DBAbstractRidList& candidates,
                                bool allRecords, Task* task) const {
  result.Clear();
  if (!mTimePattern) return Error(0);
  const DBDataType type = DBDataType(field.GetDataType());
  Error error;
  int64_t steps = 0;
  DBDateTimeKey start;
  start.Set(mTimePattern->mBegin.mBegin, false);
  HBKey<255> key(start);
  uint32_t kind = index.Get(key);
  if (kind == HBPosition::kNoEntry) kind = index.GetNext(key);
  while (kind != HBPosition::kNoEntry) {
    if (key == DBMetaTree::KNullEntry || key == DBMetaTree::KInvalidEntry ||
        kind != HBPosition::kHierarchyEntry) {
      kind = index.GetNext(key);
    } else {
      DBDateTimeKey stored;
      stored = key;
      DateTime value;
      stored.Get(value);
      DBTimeRegex::DateComponent component{};
      const int32_t step = mTimePattern->IsMatch(value, type, component);
      if (step == 0) {
        DBFinderAddEntry(index, key, result);
        index.Get(key);
        kind = index.GetNext(key);
      } else {
        DateTime next(value);
        if (!mTimePattern->SkipAhead(next, type, step, component)) break;
        DBDateTimeKey nextKey;
        nextKey.Set(next, false);
        if (!(nextKey > key)) {
          // No progress: take the next entry instead of looping.
          index.Get(key);
          kind = index.GetNext(key);
        } else {
          key = nextKey;
          kind = index.Get(key);
          if (kind == HBPosition::kNoEntry) kind = index.GetNext(key);
        }
      }
    }
    if (!DBFinderGoOn(task, steps)) {
      error = Error(1);
      break;
    }
  }
  DBFinderFinish(result, candidates, allRecords);
  return error;
}

Error DBFinder::DoIndexFilter(HBPosition& index, DBAbstractRidList& result,
                              const DBAbstractRidList& candidates, bool allRecords,
                              Task* task) const {
  result.Clear();
  Error error;
  HBPosition filter(mFilterIndex);
  if (filter.IsValid(true)) {
    int64_t steps = 0;
    HBKey<255> mine(DBMetaTree::KNullEntry);
    HBKey<255> theirs(DBMetaTree::KNullEntry);
    uint32_t a = index.Get(mine);
    if (a == HBPosition::kNoEntry) a = index.GetNext(mine);
    uint32_t b = filter.Get(theirs);
    if (b == HBPosition::kNoEntry) b = filter.GetNext(theirs);
    while (a != HBPosition::kNoEntry && b != HBPosition::kNoEntry &&
           mine < DBMetaTree::KInvalidEntry) {
      const int order = mine.Compare(theirs);
      if (order == 0) {
        DBFinderAddEntry(index, mine, result);
        a = index.GetNext(mine);
        b = filter.GetNext(theirs);
      } else if (order < 0) {
        HBKey<255> jump(theirs);
        if (index.Get(jump) != HBPosition::kNoEntry) {
          mine = jump;
          a = HBPosition::kHierarchyEntry;
        } else {
          index.Get(mine);
          a = index.GetNext(mine);
          b = filter.GetNext(theirs);
        }
      } else {
        HBKey<255> jump(mine);
        if (filter.Get(jump) != HBPosition::kNoEntry) {
          theirs = jump;
          b = HBPosition::kHierarchyEntry;
        } else {
          filter.Get(theirs);
          a = index.GetNext(mine);
          b = filter.GetNext(theirs);
        }
      }
      if (!DBFinderGoOn(task, steps)) {
        error = Error(1);
        break;
      }
    }
  }
  if (mKind == kIndexFilterMismatch) {
    DBTempRidList matched;
    matched.Copy(result);
    result.Copy(candidates);
    result.PruneRids(matched);
    DBTempRidList empty;
    DBFinderAddEntry(index, DBMetaTree::KNullEntry, empty);
    result.PruneRids(empty);
  }
  DBFinderFinish(result, candidates, allRecords);
  return error;
}

// ---- strategies without an index ----

Error DBFinder::DoFindRowIdMatch(DBAbstractRidList& result,
                                 const DBAbstractRidList& candidates) const {
  const bool there = candidates.IsSet(mLowKey);
  if (mKind == kRowIdMatch) {
    result.Clear();
    if (there) result.Add(mLowKey);
  } else {
    result.Copy(candidates);
    result.Remove(mLowKey);
  }
  return Error(0);
}

Error DBFinder::DoFindRowIdRange(const DBFileUser& user, DBAbstractRidList& result,
                                 const DBAbstractRidList& candidates, bool allRecords) const {
  result.Clear();
  DBTableProxy* proxy = const_cast<DBFileUser&>(user).GetTableProxy(mField.GetTableKey());
  const DBAbstractRidList* records = proxy ? proxy->GetMasterRecList() : &candidates;
  DBRidListIter iter(records);
  HBSerialKey<9> rid;
  if (iter.GetRid(mLowKey) && (mFlags & kIncludeLow)) result.Add(mLowKey);
  while (iter.NextRid(rid)) {
    const int order = rid.Compare(mHighKey);
    if (order > 0) break;
    if (order < 0 || (mFlags & kIncludeHigh)) result.Add(rid);
  }
  DBFinderFinish(result, candidates, allRecords);
  return Error(0);
}

Error DBFinder::DoFindKeyMatch(const DBFileUser& user, DBAbstractRidList& result,
                               const DBAbstractRidList& candidates, bool, Task* task) const {
  Error error;
  if (mLowKey == DBMetaTree::KNullEntry) {
    FindEmptyTester tester(user, *this, result);
    error = tester.ProcessRecords(candidates, task);
  } else {
    KeyMatchTester tester(user, *this, result);
    error = tester.ProcessRecords(candidates, task);
  }
  if (mKind == kKeyMismatch) {
    DBTempRidList matched(user);
    matched.Copy(result);
    result.Copy(candidates);
    result.PruneRids(matched);
  }
  return error;
}

Error DBFinder::DoFindKeyRange(const DBFileUser& user, DBAbstractRidList& result,
                               const DBAbstractRidList& candidates, bool, Task* task) const {
  if (mLowKey > mHighKey) {
    result.Clear();
    return Error(0);
  }
  KeyRangeTester tester(user, *this, result);
  return tester.ProcessRecords(candidates, task);
}

Error DBFinder::DoFindDuplicates(const DBFileUser& user, DBAbstractRidList& result,
                                 const DBAbstractRidList& candidates, Task* task) const {
  DuplicateTester tester(mKind == kLaterDuplicates, user, *this, result);
  return tester.ProcessRecords(candidates, task);
}

Error DBFinder::DoMatch(const DBFileUser& user, DBAbstractRidList& result,
                        const DBAbstractRidList& candidates, Task* task) const {
  FindMatchTester tester(user, *this, result);
  return tester.ProcessRecords(candidates, task);
}

Error DBFinder::DoTimeScan(const DBFileUser& user, DBAbstractRidList& result,
                           const DBAbstractRidList& candidates, bool allRecords,
                           Task* task) const {
  result.Clear();
  if (!mTimePattern) return Error(0);
  TimeMatchTester tester(user, *this, result);
  Error error = tester.ProcessRecords(candidates, task);
  DBFinderFinish(result, candidates, allRecords);
  return error;
}

}  // namespace Velmar

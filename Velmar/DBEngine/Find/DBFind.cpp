// Finds, find rows and sub-rows: how requests combine.
#include "Velmar/DBEngine/Find/DBFind.h"

#include <algorithm>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {

namespace {

// False when the user may see no record of the table at all.
bool DBFindMaySeeRecords(DBFileUser& user, const HBAbstractKey& table) {
  if (user.HasGlobalAccess()) return true;
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (!proxy) return false;
  std::shared_ptr<DBAccess> access = proxy->GetTableAccess();
  return access && access->GetRowAccessLevel(DBAccess::kView) != DBAccess::kNotAllowed;
}

bool DBFindStopped(Task* task) { return task && !task->Continue(task->GetCurrentValue()); }

}  // namespace

// ---- sub-rows ----

DBFileUser& DBFindSubRow::GetFileUser() const { return mFind->GetFileUser(); }

Error DBFindSubRow::Find(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                         bool allRecords, Task* task, bool filterByAccess) const {
  DBFileUser& user = GetFileUser();
  if (!DBFindMaySeeRecords(user, mTable)) {
    result.Clear();
    return Error(0);
  }
  Error error;
  if (mFinders.empty()) {
    result.Copy(candidates);
  } else {
    error = mFinders.front()->Find(user, result, candidates, allRecords, task);
    if (mFinders.size() > 1 && error.code == 0 && !result.IsClear()) {
      DBTempRidList step(user);
      for (size_t i = 1; i < mFinders.size() && error.code == 0 && !result.IsClear(); ++i) {
        if (DBFindStopped(task)) break;
        error = mFinders[i]->Find(user, step, result, false, task);
        result.Copy(step);
      }
    }
    if (error.code == 0 && DBFindStopped(task)) error = Error(1);
  }
  // Filtered on every way out: a partial result must not show hidden
  // records.
  if (filterByAccess) result.FilterByAccess(user, mTable);
  return error;
}

void DBFindSubRow::Optimize(DBFileUser& user) {
  if (mFinders.size() < 2 || (mFinders.front()->mFlags & DBFinder::kUnstoredField)) return;
  std::vector<DBFinder*> index;
  std::vector<DBFinder*> scan;
  std::vector<DBFinder*> pattern;
  for (DBFinder* finder : mFinders) {
    if (finder->mKind == DBFinder::kPatternMatch) {
      pattern.push_back(finder);
      continue;
    }
    bool isScan = finder->mKind == DBFinder::kIndexScan ||
                  finder->mKind == DBFinder::kDuplicates ||
                  finder->mKind == DBFinder::kLaterDuplicates;
    if (!isScan) {
      std::unique_ptr<DBField> field;
      HBSerialKey<5> table;
      if (finder->ResolveField(user, field, table)) {
        const bool hasIndex = (field->GetOptions() & finder->IndexTypeNeeded()) != 0;
        isScan = !hasIndex && !field->IsIndexable();
      }
    }
    (isScan ? scan : index).push_back(finder);
  }
  mFinders.clear();
  mFinders.insert(mFinders.end(), index.begin(), index.end());
  mFinders.insert(mFinders.end(), scan.begin(), scan.end());
  mFinders.insert(mFinders.end(), pattern.begin(), pattern.end());
}

// ---- rows ----

DBFindRow::DBFindRow(DBFind* find, bool omit)
    : mFind(find), mOmit(omit), mFirst(find, find->GetTableKey()),
      mSecond(find, find->GetTableKey()) {}

bool DBFindRow::IsEmpty() const {
  if (!mFirst.IsEmpty() || !mSecond.IsEmpty()) return false;
  for (const DBFindSubRow& sub : mRelated)
    if (!sub.IsEmpty()) return false;
  return true;
}

void DBFindRow::Clear() {
  mFirst.Clear();
  mSecond.Clear();
  mRelated.clear();
}

void DBFindRow::Add(const DBFieldSpec&, DBFinder* finder) { OnlyAdd(finder); }

void DBFindRow::OnlyAdd(DBFinder* finder) {
  constexpr uint8_t kNeverNarrows = DBFinder::kUnstoredField | DBFinder::kPassWithoutIndex;
  if ((finder->mFlags & kNeverNarrows) == kNeverNarrows) {
    delete finder;
    return;
  }
  mLastFinder = finder;
  mFind->Save(finder);
  DBFileUser& user = mFind->GetFileUser();
  DBTableProxy* own = user.GetTableProxy(mFind->GetTableKey());
  DBTableProxy* its = user.GetTableProxy(finder->mField.GetTableKey());
  const bool ownTable = finder->mField.GetTableKey() == mFind->GetTableKey() ||
                        (own && its && own == its);
  if (ownTable) {
    std::unique_ptr<DBField> field;
    HBSerialKey<5> table;
    if (finder->ResolveField(user, field, table)) {
      const uint32_t options = field->GetOptions();
      if ((options & 0x00040000) && (options & (0x00010000 | 0x00020000)))
        finder->mFlags |= DBFinder::kSecondPass;
    }
    (finder->mFlags & DBFinder::kSecondPass ? mSecond : mFirst).Add(finder);
    return;
  }
  const bool second = (finder->mFlags & DBFinder::kSecondPass) != 0;
  for (DBFindSubRow& sub : mRelated) {
    if (sub.GetTableKey() != finder->mField.GetTableKey()) continue;
    const bool subSecond =
        !sub.IsEmpty() && (sub.GetFinders().front()->mFlags & DBFinder::kSecondPass);
    if (subSecond == second) {
      sub.Add(finder);
      return;
    }
  }
  mRelated.emplace_back(mFind, finder->mField.GetTableKey());
  mRelated.back().Add(finder);
}

Error DBFindRow::RunOwnTable(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                             bool allRecords, Task* task) const {
  DBFileUser& user = mFind->GetFileUser();
  const HBSerialKey<5> table(mFind->GetTableKey());
  if (!DBFindMaySeeRecords(user, table)) {
    result.Clear();
    return Error(0);
  }
  Error error = mFirst.Find(result, candidates, allRecords, task, false);
  if (error.code == 0 && !mSecond.IsEmpty()) {
    DBTempRidList second(user);
    error = mSecond.Find(second, result, false, task, false);
    result.Copy(second);
  }
  if (error.code == 0 && DBFindStopped(task)) error = Error(1);
  if (error.code == 0 && mOmit) {
    DBTempRidList matched(user);
    matched.Copy(result);
    result.Copy(candidates);
    result.PruneRids(matched);
  }
  // Whatever way the row ended, the records it hands on are the ones the
  // user may see.
  result.FilterByAccess(user, table);
  return error;
}

Error DBFindRow::LocalOnlyFind(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                               bool allRecords, Task* task) const {
  return RunOwnTable(result, candidates, allRecords, task);
}

Error DBFindRow::Find(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                      bool allRecords, Task* task) const {
  for (const DBFindSubRow& sub : mRelated) {
    if (!sub.IsEmpty()) {
      // Related tables are reached through the row solver.
      result.Clear();
      return Error(103);
    }
  }
  return RunOwnTable(result, candidates, allRecords, task);
}

void DBFindRow::Optimize() {
  DBFileUser& user = mFind->GetFileUser();
  mFirst.Optimize(user);
  mSecond.Optimize(user);
  for (DBFindSubRow& sub : mRelated) sub.Optimize(user);
}

// ---- finds ----

DBFind::DBFind(DBFileUser& user, const HBAbstractKey& table) : mUser(user), mTable(table) {}

DBFind::~DBFind() { Clear(); }

void DBFind::Add(DBFindRow* row) { mRows.emplace_back(row); }

void DBFind::Save(DBFinder* finder) { mFinders.emplace_back(finder); }

void DBFind::Clear() {
  mRows.clear();
  mFinders.clear();
}

void DBFind::Optimize() {
  for (auto& row : mRows) row->Optimize();
}

Error DBFind::Find(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                   bool allRecords, Task* task) const {
  if (mRows.empty()) return Error(400);
  if (task) task->Begin();
  const DBFindRow& first = *mRows.front();
  Error error = mLocalOnly ? first.LocalOnlyFind(result, candidates, allRecords, task)
                           : first.Find(result, candidates, allRecords, task);
  DBTempRidList step(mUser);
  for (size_t i = 1; i < mRows.size() && error.code == 0; ++i) {
    const DBFindRow& row = *mRows[i];
    if (row.IsOmit()) {
      DBTempRidList current(mUser);
      current.Copy(result);
      error = mLocalOnly ? row.LocalOnlyFind(step, current, false, task)
                         : row.Find(step, current, false, task);
      result.Copy(step);
    } else {
      error = mLocalOnly ? row.LocalOnlyFind(step, candidates, allRecords, task)
                         : row.Find(step, candidates, allRecords, task);
      result.OrRids(step);
    }
  }
  if (task) task->End();
  if (error.code == 0 && !mLocalOnly && result.IsClear()) return Error(401);
  return error;
}

Error DBFind::Find(DBAbstractRidList& result, Task* task) const {
  DBTableProxy* proxy = mUser.GetTableProxy(mTable);
  if (!proxy) return Error(100);
  return Find(result, *proxy->GetMasterRecList(), true, task);
}

Error DBFind::Find(DBAbstractRidList& result) const {
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  return Find(result, &task);
}

Error DBFind::Constrain(const DBAbstractRidList& found, DBAbstractRidList& out) const {
  if (mRows.empty()) return Error(400);
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  DBTempRidList narrowed(mUser);
  const Error error = Find(narrowed, found, false, &task);
  if (error.code == 401) {
    out.Clear();
  } else if (error.code == 0) {
    out.Copy(narrowed);
  }
  return error;
}

Error DBFind::Extend(const DBAbstractRidList& found, DBAbstractRidList& out) const {
  if (mRows.empty()) return Error(400);
  Task task(137, 1, 0, 0, Task::DefaultHandler());
  DBTempRidList more(mUser);
  const Error error = Find(more, &task);
  if (error.code == 401) {
    out.Copy(found);
    return error;
  }
  if (error.code != 0) return error;
  out.OrRids(more, found);
  return out.IsClear() ? Error(401) : Error(0);
}

}  // namespace Velmar

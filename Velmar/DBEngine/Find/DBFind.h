// Velmar::DBFind: one find over one table occurrence of an open file.
//
// A find holds its requests as rows (DBFindRow), in order; each row is a
// find row or an omit row.  A row's finders are grouped by the table of
// their field into sub-rows (DBFindSubRow).  Finders inside a row combine
// with AND, rows with OR, and an omit row removes its records from what
// the rows before it found.  Rows run strictly in request order, so a
// find row after an omit row can bring omitted records back.
//
// The find owns its rows and finders: a finder handed to DBFindRow::Add or
// OnlyAdd belongs to the find afterwards (or is deleted there when it can
// never narrow anything).
//
// Every row run ends with its result filtered by the user's record access,
// whatever way it ended (an error or a stop included), so a partial result
// never holds records the user may not see.
//
// Thread-safety: a find runs on the caller's thread and holds no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBAbstractRidList;
class DBFileUser;
class International;
class TextIterator;
class DBFind;
class Task;

class DBFindSubRow {
 public:
  DBFindSubRow(DBFind* find, const HBAbstractKey& table) : mFind(find), mTable(table) {}

  DBFileUser& GetFileUser() const;
  const HBAbstractKey& GetTableKey() const { return mTable; }
  void Add(DBFinder* finder) { mFinders.push_back(finder); }
  bool IsEmpty() const { return mFinders.empty(); }
  void Clear() { mFinders.clear(); }
  const std::vector<DBFinder*>& GetFinders() const { return mFinders; }

  // The candidates that pass every finder; filtered by record access when
  // `filterByAccess` (on every way out).
  Error Find(DBAbstractRidList& result, const DBAbstractRidList& candidates, bool allRecords,
             Task* task, bool filterByAccess) const;
  // Index finders first, then scans, then patterns (order kept inside
  // each group); nothing when the first finder is on an unstored field.
  void Optimize(DBFileUser& user);

 private:
  DBFind* mFind;
  HBSerialKey<5> mTable;
  std::vector<DBFinder*> mFinders;
};

class DBFindRow {
 public:
  DBFindRow(DBFind* find, bool omit);

  bool IsOmit() const { return mOmit; }
  bool IsEmpty() const;
  void Clear();
  // Plans a finder for a field and files it (OnlyAdd): a pattern finder
  // gets its scope settled, and simple patterns (one literal, a literal
  // prefix, a number prefix followed by digits) become index matches or
  // ranges.  A pattern without items is deleted.  A text that can be no
  // value of the field gets a sibling finder on the invalid entry.
  void Add(const DBFieldSpec& field, DBFinder* finder);
  // Settles the scope of a pattern finder from its operand text: word
  // scope only for a single word; value scope for several words; field
  // scope for several lines.  A finder leaving word scope is rewritten to
  // match at word boundaries anywhere in the value.
  static void ChooseScope(DBFinder& finder, const International& international);
  // Whether the iterator's current word starts after a break that only
  // context makes (a prolonged sound mark, or the locale's numeric and
  // alphabetic word-break exceptions).
  static bool IsContextSensitiveWordBreak(const TextIterator& iterator);
  // Files the finder into the sub-row of its table; the find owns it.
  void OnlyAdd(DBFinder* finder);
  // The row over the find's own table only.
  Error LocalOnlyFind(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                      bool allRecords, Task* task) const;
  // The whole row.  Rows with related tables need the row solver, which
  // this build does not have: such a row answers 103.
  Error Find(DBAbstractRidList& result, const DBAbstractRidList& candidates, bool allRecords,
             Task* task) const;
  void Optimize();
  const DBFinder* GetLastFinder() const { return mLastFinder; }
  // The finder added last, for a range end that closes it.
  DBFinder* GetLastFinder() { return mLastFinder; }
  const DBFindSubRow& GetFirstSubRow() const { return mFirst; }

 private:
  // Runs the own table's sub-rows; the omit rule and access filtering
  // are applied on every way out.
  Error RunOwnTable(DBAbstractRidList& result, const DBAbstractRidList& candidates,
                    bool allRecords, Task* task) const;

  DBFind* mFind;
  bool mOmit;
  DBFindSubRow mFirst;
  DBFindSubRow mSecond;
  std::vector<DBFindSubRow> mRelated;
  DBFinder* mLastFinder = nullptr;
};

class DBFind {
 public:
  DBFind(DBFileUser& user, const HBAbstractKey& table);
  ~DBFind();
  DBFind(const DBFind&) = delete;
  DBFind& operator=(const DBFind&) = delete;

  DBFileUser& GetFileUser() const { return mUser; }
  const HBAbstractKey& GetTableKey() const { return mTable; }
  void SetLocalOnly(bool on) { mLocalOnly = on; }
  bool IsLocalOnly() const { return mLocalOnly; }

  // Takes ownership of the row.
  void Add(DBFindRow* row);
  // Takes ownership of the finder.
  void Save(DBFinder* finder);
  void Clear();
  void Optimize();
  const std::vector<std::unique_ptr<DBFindRow>>& GetRows() const { return mRows; }

  // 400 without rows; 401 when nothing matched (not for local-only
  // finds); 1 when the task said stop.
  Error Find(DBAbstractRidList& result, const DBAbstractRidList& candidates, bool allRecords,
             Task* task) const;
  // Over every record of the table.
  Error Find(DBAbstractRidList& result, Task* task) const;
  Error Find(DBAbstractRidList& result) const;
  // Narrows and widens a found set.
  Error Constrain(const DBAbstractRidList& found, DBAbstractRidList& out) const;
  Error Extend(const DBAbstractRidList& found, DBAbstractRidList& out) const;

 private:
  DBFileUser& mUser;
  HBSerialKey<5> mTable;
  bool mLocalOnly = false;
  std::vector<std::unique_ptr<DBFindRow>> mRows;
  std::vector<std::unique_ptr<DBFinder>> mFinders;
};

}  // namespace Velmar

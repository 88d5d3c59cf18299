// Projections and joins in this process: rows of one table turned into the
// index keys of their match-field values, and such projected values turned
// into the rows of another table through that table's value indexes.
//
// Projected rows (see DBQueryProgram.h) are three levels of keys below a
// destination: record id, field key, value key.  A join walks them row by
// row; for each row it evaluates the predicates in order against the
// target's indexes with DBIndexRange, combining the rows of each
// predicate's values into the row's result R (AND for the first predicate
// with an index and every later predicate that is not "not equal"; a later
// "not equal" removes the rows equal to any of its values), and the union
// of the rows' results is the join.  The indexes stay locked (type 6)
// while they are read; the result is filtered by record access only after
// the lock is released.
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Catalog/DBAccess.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBQuery.h"
#include "Velmar/DBEngine/Query/DBQueryProgram.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Query/DBResultSet.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/IndexPositionLocker.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "storage/Keyed/HBFile.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/BloomFilter.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

// Field option bit 0 of the definition's byte 10: the field takes no part
// in joins through its index.
constexpr uint32_t kDBQueryProgramNoJoinIndex = 0x100;

bool DBQueryProgramTerminated() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->IsTerminated();
}

// The keys directly below `node` (relative to `root`), in key order.
std::vector<HBKey<255>> DBQueryProgramChildKeys(const HBPosition& root, const HBAbstractKey& node) {
  std::vector<HBKey<255>> keys;
  HBPosition parent(root);
  HBPosition at;
  if (!at.GetAnchor(parent, node)) return keys;
  at.GetBegin();
  for (HBKey<255> key; at.GetNext(key) != HBPosition::kNoEntry;) keys.push_back(key);
  return keys;
}

HBKey<255> DBQueryProgramJoin(const HBAbstractKey& a, const HBAbstractKey& b) {
  HBKey<255> key(a);
  key.Append(b);
  return key;
}

}  // namespace

Error DBQueryProgram::CreateFieldSpecList(std::vector<DBFieldSpec>& specs,
                                          std::vector<DBJoinFieldInfo>& infos,
                                          const HBAbstractKey& table, const DBRelation& relation,
                                          bool side) {
  DBFileUser* user = relation.GetFileUser();
  HBKey<255> key;
  DBJoinPred pred;
  if (user == nullptr || !relation.GetFirstJoinPredicate(key, pred)) return Error(103);
  DBFieldCatalog* catalog = user->GetFieldCatalog(relation.GetRelatedTable(!side));
  do {
    DBField other(catalog, pred.GetRelatedField(!side));
    const uint8_t type = other.GetDataType();
    if (type == 0) return Error(407);
    if (other.GetOptions() & kDBQueryProgramNoJoinIndex) continue;
    infos.emplace_back(type, uint8_t(other.GetIndexLanguage()));
    specs.emplace_back(table, pred.GetRelatedField(side), 1);
  } while (relation.GetNextJoinPredicate(key, pred));
  return Error();
}

Error DBQueryProgram::LocalProjection(DBFileUser& user, const std::vector<DBFieldSpec>& specs,
                                      const std::vector<DBJoinFieldInfo>& infos,
                                      const HBAbstractKey& table, const DBAbstractRidList& rows,
                                      HBPosition& dest, const HBAbstractKey& destKey,
                                      BloomFilter* filter, bool collect) {
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (proxy == nullptr) return Error(106);
  std::vector<DBField> fields;
  fields.reserve(specs.size());
  for (const DBFieldSpec& spec : specs) fields.emplace_back(proxy->GetFieldCatalog(), spec.GetFieldKey());
  std::shared_ptr<DBRecordSet> set = DBRecordSet::Create(user, table, *proxy, nullptr);
  if (!set) return Error(106);
  DBRecordCursor cursor(set, KBegin);
  if (dynamic_cast<NetHostInternalFileUser*>(&user))
    cursor.SetAccessFlags(uint16_t(cursor.GetAccessFlags() | 0x40));
  HBPosition out;
  if (!out.GetAnchor(dest, destKey) && !out.SetAnchor(dest, destKey)) return Error(-1);
  DBData buffer;
  DBRidListIter ids(&rows);
  HBSerialKey<9> rid;
  while (ids.NextRid(rid)) {
    if (DBQueryProgramTerminated()) return Error(1);
    cursor.Set(rid);
    const Error err =
        LocalProjectRow(cursor, 0, specs, infos, fields, buffer, out, rid, filter, collect);
    if (err.code != 0) return err;
  }
  return Error();
}

Error DBQueryProgram::LocalProjection(DBFileUser& user, DBRecordCursor& cursor,
                                      uint16_t repetition, const std::vector<DBFieldSpec>& specs,
                                      const std::vector<DBJoinFieldInfo>& infos, HBPosition& dest,
                                      const HBAbstractKey& destKey) {
  DBTableProxy* proxy = cursor.GetTableProxy();
  if (proxy == nullptr && !specs.empty()) proxy = user.GetTableProxy(specs.front().GetTableKey());
  if (proxy == nullptr) return Error(106);
  std::vector<DBField> fields;
  fields.reserve(specs.size());
  for (const DBFieldSpec& spec : specs) fields.emplace_back(proxy->GetFieldCatalog(), spec.GetFieldKey());
  HBPosition out;
  if (!out.GetAnchor(dest, destKey) && !out.SetAnchor(dest, destKey)) return Error(-1);
  DBData buffer;
  return LocalProjectRow(cursor, repetition, specs, infos, fields, buffer, out,
                         cursor.GetRecordID(), nullptr, false);
}

Error DBQueryProgram::LocalProjectRow(DBCursor& cursor, uint16_t repetition,
                                      const std::vector<DBFieldSpec>& specs,
                                      const std::vector<DBJoinFieldInfo>& infos,
                                      std::vector<DBField>& fields, DBData& buffer,
                                      HBPosition& dest, const HBAbstractKey& rowKey,
                                      BloomFilter* filter, bool collect) {
  Error result;
  for (size_t i = 0; i < specs.size() && i < infos.size() && result.code == 0; ++i) {
    const DBJoinFieldInfo& info = infos[i];
    DBField& field = fields[i];
    // The repetitions read: the one asked for when the field has it, else
    // every one.
    std::vector<DBFieldSpec> repetitions;
    if (repetition != 0 && field.GetMaxRepetitions() >= repetition) {
      repetitions.emplace_back(specs[i].GetTableKey(), specs[i].GetFieldKey(), int16_t(repetition));
    } else {
      // Every repetition in turn; empty ones give no value.
      for (uint32_t r = 1; r <= field.GetMaxRepetitions(); ++r)
        repetitions.emplace_back(specs[i].GetTableKey(), specs[i].GetFieldKey(), int16_t(r));
    }
    HBKey<255> fieldPath(rowKey);
    fieldPath.Append(specs[i].GetFieldKey());
    bool anyKey = false;
    for (const DBFieldSpec& spec : repetitions) {
      if (DBQueryProgramTerminated()) return Error(1);
      const Error read = cursor.GetData(buffer, spec, &field, 0, 0xFFFF);
      if (read.code == 100) {
        if (gDebugger.IsPrintable(61))
          gDebugger.Log(std::string(
              "DBQueryProgram::LocalProjectRow - rowError was kFileMissing - kFileMissing"));
        result = read;
        break;
      }
      if (read.code != 0 || buffer.IsEmpty()) continue;
      const Text& text = buffer.GetAsText();
      const std::u16string whole = text.GetBuffer().Chars();
      const International* intl = nullptr;
      if (info.GetDataType() == 1)
        intl = &Locale::FixedInternationals(Locale::Type(info.GetLanguage()));
      else if (buffer.GetLocale().GetInternational())
        intl = buffer.GetLocale().GetInternational();
      else
        intl = &Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
      TextIterator values(text, *intl);
      while (values.GetNextValue()) {
        if (DBQueryProgramTerminated()) return Error(1);
        HBKey<255> key;
        DBMetaTree::MakeSortIndexKey(key, values, info.GetDataType(), *intl, DBMetaTree::kValueKey,
                                     false, false);
        if (key == DBMetaTree::KNullEntry || key == DBMetaTree::KInvalidEntry) continue;
        if (collect) {
          if (filter && !whole.empty()) filter->Add(whole.data(), unsigned(whole.size()));
        } else if (filter && !filter->Exists(whole.data(), unsigned(whole.size()))) {
          continue;
        }
        // The field's node is made on its first value and kept after.
        HBPosition node;
        if (node.GetAnchor(dest, fieldPath) || node.SetAnchor(dest, fieldPath))
          node.Put(key, nullptr, 0);
        anyKey = true;
      }
    }
    if (result.code != 0) break;
    if (!anyKey) {
      // A row without a value for one of its match fields matches nothing.
      dest.Delete(rowKey);
      break;
    }
  }
  return result;
}

namespace {

// The smallest (largest) value key stored under `node`; false when none.
// The largest skips a trailing KInvalidEntry.
bool DBQueryProgramEndKey(const HBPosition& source, const HBAbstractKey& node, bool largest,
                          HBKey<255>& out) {
  std::vector<HBKey<255>> keys = DBQueryProgramChildKeys(source, node);
  if (keys.empty()) return false;
  if (!largest) {
    out = keys.front();
    return true;
  }
  size_t at = keys.size() - 1;
  if (keys[at] == DBMetaTree::KInvalidEntry && at > 0) --at;
  out = keys[at];
  return true;
}

// Evaluates one predicate with an index for one projected row: the rows of
// the target matching the row's values, into `target`.  `valueList` is
// scratch; `lastValue` keeps the last value key read.
Error DBQueryProgramMatchPredicate(const DBJoinPred& pred, IndexPosition& index,
                                   const HBPosition& source, const HBAbstractKey& rowNode,
                                   bool conjunct, const DBAbstractRidList& all,
                                   DBAbstractRidList& target, DBAbstractRidList& valueList,
                                   Task& task, HBKey<255>& lastValue) {
  DBIndexRange range;
  const HBKey<255> valueNode = DBQueryProgramJoin(rowNode, pred.mRightField);
  if (pred.mType == DBJoinPred::kRange) {
    HBKey<255> low, high;
    const bool haveLow = DBQueryProgramEndKey(source, valueNode, false, low);
    const bool haveHigh =
        DBQueryProgramEndKey(source, DBQueryProgramJoin(rowNode, pred.mUpperField), true, high);
    if (!haveLow || !haveHigh) {
      target.Clear();
      return Error();
    }
    range.SetRangeEnds(pred);
    range.mLowKey = low;
    range.mHighKey = high;
    lastValue = high;
    return range.Find(index, target, all, &task);
  }
  range.SetRangeEnds(pred.mType);
  if (!conjunct) range.mComplement = false;
  const bool intersect = conjunct && pred.mType == DBJoinPred::kNotEqual;
  const std::vector<HBKey<255>> values = DBQueryProgramChildKeys(source, valueNode);
  if (values.empty()) {
    target.Clear();
    return Error();
  }
  bool firstValue = true;
  for (const HBKey<255>& value : values) {
    DBAbstractRidList& into = firstValue ? target : valueList;
    if (value == DBMetaTree::KInvalidEntry) {
      if (intersect)
        into.Copy(all);
      else
        into.Clear();
    } else {
      lastValue = value;
      if (range.mLowFromValue) range.mLowKey = value;
      if (range.mHighFromValue) range.mHighKey = value;
      const Error err = range.Find(index, into, all, &task);
      if (err.code != 0) return err;
    }
    if (!firstValue) {
      if (intersect)
        target.AndRids(valueList);
      else
        target.OrRids(valueList);
    }
    firstValue = false;
  }
  return Error();
}

bool DBQueryProgramMayReadNone(DBFileUser& user, DBTableProxy& proxy) {
  if (user.HasGlobalAccess()) return false;
  std::shared_ptr<DBAccess> access = proxy.GetTableAccess();
  return access && access->GetRowAccessLevel(DBAccess::kView) == DBAccess::kNotAllowed;
}

}  // namespace

Error DBQueryProgram::LocalJoinProjection(DBFileUser& user, std::vector<DBJoinPred>& predicates,
                                          const HBAbstractKey& target, HBPosition& source,
                                          const HBAbstractKey& sourceKey, DBAbstractRidList& out,
                                          DBFilterCalc* filter) {
  DBTableProxy* proxy = user.GetTableProxy(target);
  if (proxy == nullptr) return Error(106);
  // Table change notifications are applied as they arrive in this engine;
  // there is nothing pending to process before the join.
  const DBAbstractRidList* all = proxy->GetMasterRecList();
  DBFileUser* tableUser = proxy->GetFileUser() ? proxy->GetFileUser() : &user;
  DBJoinPred::OptimizeJoinPredicates(predicates);

  IndexPositionLocker locker(*tableUser, proxy->GetTableKey());
  Error err = SetupPositionLocks(locker, predicates);
  if (err.code == 401) {
    out.Clear();
    return Error();
  }
  if (err.code != 0) return err;

  DBTempRidList rows(user);
  DBTempRidList matched(user);
  DBTempRidList values(user);
  Task task(137, 0, 0, 0, Task::DefaultHandler());
  task.Begin();
  out.Clear();
  if (!DBQueryProgramMayReadNone(*tableUser, *proxy)) {
    HBKey<255> lastValue;
    for (const HBKey<255>& row : DBQueryProgramChildKeys(source, sourceKey)) {
      if (!task.Continue(0)) {
        out.Clear();
        err = Error(1);
        break;
      }
      const HBKey<255> rowNode = DBQueryProgramJoin(sourceKey, row);
      bool first = true;
      for (size_t i = 0; i < predicates.size() && err.code == 0; ++i) {
        const DBJoinPred& pred = predicates[i];
        if (pred.mType == DBJoinPred::kInvalid) continue;
        IndexPosition* index = locker.GetPosition(i);
        if (index == nullptr) {
          if (first) rows.Copy(*all);
          continue;
        }
        const bool conjunct = first || pred.mType != DBJoinPred::kNotEqual;
        DBAbstractRidList& into = first ? static_cast<DBAbstractRidList&>(rows) : matched;
        err = DBQueryProgramMatchPredicate(pred, *index, source, rowNode, conjunct, *all, into,
                                           values, task, lastValue);
        if (err.code != 0) break;
        if (!first) {
          if (conjunct)
            rows.AndRids(matched);
          else
            rows.PruneRids(matched);
        }
        first = false;
      }
      if (err.code != 0) {
        out.Clear();
        break;
      }
      out.OrRids(rows);
    }
  }
  task.End();
  if (err.code == 0 && DBQueryProgramTerminated()) err = Error(1);
  if (err.code != 0) {
    out.Clear();
    return err;
  }
  locker.UnlockAll();
  out.FilterByAccess(*tableUser, HBSerialKey<5>(target));
  out.FilterByPortalCalc(*tableUser, HBSerialKey<5>(target), filter);
  return Error();
}

Error DBQueryProgram::LocalLookupProjection(DBFileUser& user,
                                            const std::vector<DBJoinPred>& predicates,
                                            const HBAbstractKey& target, HBPosition& source,
                                            const HBAbstractKey& sourceKey, int direction,
                                            HBSerialKey<9>& out) {
  DBTableProxy* proxy = user.GetTableProxy(target);
  if (proxy == nullptr) return Error(106);
  const DBAbstractRidList* all = proxy->GetMasterRecList();
  DBFileUser* tableUser = proxy->GetFileUser() ? proxy->GetFileUser() : &user;
  IndexPositionLocker locker(*tableUser, proxy->GetTableKey());
  Error err = SetupPositionLocks(locker, predicates);
  if (err.code != 0) return err;
  const std::vector<HBKey<255>> sourceRows = DBQueryProgramChildKeys(source, sourceKey);
  if (DBQueryProgramMayReadNone(*tableUser, *proxy) || sourceRows.empty()) return Error(401);

  DBTempRidList rows(user);
  DBTempRidList matched(user);
  DBTempRidList values(user);
  DBTempRidList previous(user);
  DBTempRidList work(user);
  Task task(137, 0, 0, 0, Task::DefaultHandler());
  task.Begin();
  const HBKey<255> rowNode = DBQueryProgramJoin(sourceKey, sourceRows.front());
  HBKey<255> lastValue(KNull);
  bool first = true;
  for (size_t i = 0; i < predicates.size() && err.code == 0; ++i) {
    const DBJoinPred& pred = predicates[i];
    if (pred.mType == DBJoinPred::kInvalid) continue;
    IndexPosition* index = locker.GetPosition(i);
    if (index == nullptr) {
      if (first) rows.Copy(*all);
    } else {
      const bool conjunct = first || pred.mType != DBJoinPred::kNotEqual;
      DBAbstractRidList& into = first ? static_cast<DBAbstractRidList&>(rows) : matched;
      err = DBQueryProgramMatchPredicate(pred, *index, source, rowNode, conjunct, *all, into,
                                         values, task, lastValue);
      if (err.code != 0) break;
      if (!first) {
        if (conjunct)
          rows.AndRids(matched);
        else
          rows.PruneRids(matched);
      }
      first = false;
    }
    rows.FilterByAccess(*tableUser, HBSerialKey<5>(target));
    if (!rows.IsClear()) {
      previous.Copy(rows);
      continue;
    }
    // No exact match: the nearest entry below (above) the last value read.
    if (lastValue == KNull) {
      err = Error(401);
      break;
    }
    Error status;
    std::shared_ptr<DBIndexSet> set =
        DBIndexSet::Create(*tableUser, proxy->GetTableKey(), pred.mLeftField, &status);
    HBPosition entries;
    if (!set || !DBIndexTree::GetIndexPosition(entries, *tableUser, proxy->GetTableKey(),
                                               pred.mLeftField, 0)) {
      err = Error(401);
      break;
    }
    // Entries strictly below (direction 1, nearest first) or above the
    // value; an entry of the value itself already gave nothing.
    err = Error(401);
    int64_t steps = 0;
    HBKey<255> key(lastValue);
    entries.Get(key);
    for (;;) {
      const uint32_t kind = direction == 1 ? entries.GetPrev(key) : entries.GetNext(key);
      if (kind == HBPosition::kNoEntry) break;
      const HBKey<255> at(key);
      if (!task.Continue(++steps)) {
        err = Error(1);
        break;
      }
      const bool beyond = direction == 1 ? at < lastValue : lastValue < at;
      if (kind == HBPosition::kHierarchyEntry && beyond && at != DBMetaTree::KInvalidEntry &&
          at != DBMetaTree::KNullEntry) {
        DBRidList entry(false);
        if (entry.Initialize(entries, at, false)) {
          work.Copy(entry);
          entry.Disassociate();
          if (!previous.IsClear()) work.AndRids(previous);
          DBRidListIter ids(&work);
          HBSerialKey<9> rid;
          if (ids.NextRid(rid)) {
            out = rid;
            err = Error();
            break;
          }
        }
      }
      key = at;
      entries.Get(key);
    }
    task.End();
    return err;
  }
  task.End();
  return err;
}

Error DBQueryProgram::WriteJoinPredicates(HBPosition& position, const DBRelation& relation,
                                          bool reverse) {
  HBKey<255> key;
  DBJoinPred pred;
  if (!relation.GetFirstJoinPredicate(key, pred)) return Error(103);
  do {
    std::ostringstream bytes;
    SwapOStream stream(&bytes);
    pred.Write(stream, reverse);
    const std::string data = bytes.str();
    position.Put(key, data.data(), uint32_t(data.size()));
  } while (relation.GetNextJoinPredicate(key, pred));
  return Error();
}

namespace {

// Tables read from an external data source cannot be emptied or deleted
// here; this build has none, so only occurrence keys are refused.
Error DBQueryProgramCheckTable(DBFileUser& user, const HBAbstractKey& table) {
  if (table == KUnknown || !DBTableAlias::IsBaseTable(table)) return Error(3);
  if (!user.HasGlobalAccess()) return Error(9);
  return Error();
}

}  // namespace

Error DBQueryProgram::InternalTruncateTable(DBFileUser& user, const HBAbstractKey& table,
                                            const DBLockUser& lockUser) {
  DBLockMgr* mgr = lockUser.GetLockMgr();
  const DBLockPath path = DBLock::MakePath(&user, table);
  Error err = DBQueryProgramCheckTable(user, table);
  if (err.code == 0 && mgr == nullptr) err = Error(-1);
  if (err.code == 0) {
    err = mgr->Upgrade(kDBLockW, kDBLockX, lockUser, path, kDBLockWaitForever);
    if (err.code == 0) {
      if (DBTableProxy* proxy = user.GetTableProxy(table)) proxy->DeleteAllRows(false);
      DBMesgAddr address;
      lockUser.GetAddress(address);
      mgr->Unlock(lockUser, path, kDBLockX, 0x401, address);
      return Error();
    }
  }
  if (mgr) mgr->Unlock(lockUser, path, kDBLockW, 0, DBMesgAddr::sNoAddress);
  return err;
}

Error DBQueryProgram::InternalDeleteTable(DBFileUser& user, const HBAbstractKey& table) {
  const Error err = DBQueryProgramCheckTable(user, table);
  if (err.code != 0) return err;
  // Container data is kept in the file itself in this build: no external
  // file is referenced by the table's library.
  HBFile* file = user.GetDBFile();
  if (file == nullptr) return Error(100);
  HBPosition root(file);
  root.Delete(table);
  return Error();
}

namespace {

// The index position of one join field, or null when the field takes no
// part through an index.
Error DBQueryProgramPositionFor(IndexPositionLocker& locker, const HBAbstractKey& fieldKey,
                                DBJoinPred::Type type, IndexPosition*& out) {
  out = nullptr;
  DBTableProxy* proxy = locker.GetFileUser().GetTableProxy(locker.GetTableKey());
  if (proxy == nullptr) return Error(106);
  DBField field(proxy->GetFieldCatalog(), fieldKey);
  if (type == DBJoinPred::kInvalid || (field.GetOptions() & kDBQueryProgramNoJoinIndex))
    return Error();
  if (field.GetAccessLevel() <= 1) return Error(9);
  const Error built = field.BuildIndexIfMissing(DBField::kValueIndex);
  if (built.code != 0) return built;
  out = new IndexPosition(fieldKey, 0);
  return Error();
}

}  // namespace

Error DBQueryProgram::SetupPositionLocks(IndexPositionLocker& locker,
                                         const std::vector<DBJoinPred>& predicates) {
  for (const DBJoinPred& pred : predicates) {
    IndexPosition* position = nullptr;
    const Error err = DBQueryProgramPositionFor(locker, pred.mLeftField, pred.mType, position);
    if (err.code != 0) return err;
    locker.AddPosition(position);
  }
  return locker.LockAll();
}

Error DBQueryProgram::SetupPositionLock(IndexPositionLocker& locker, const HBAbstractKey& fieldKey,
                                        DBJoinPred::Type type) {
  IndexPosition* position = nullptr;
  const Error err = DBQueryProgramPositionFor(locker, fieldKey, type, position);
  if (err.code != 0) return err;
  locker.AddPosition(position);
  return locker.LockAll();
}

}  // namespace Velmar

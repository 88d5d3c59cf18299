// Index ranges of join comparisons and the existence test of values.
#include "Velmar/DBEngine/Find/DBQuery.h"

#include <memory>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBProgramPosition.h"
#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"
#include "Velmar/Network/Remote/RCConnection.h"

namespace Velmar {

namespace {

void DBQueryAddEntry(HBPosition& index, const HBAbstractKey& key, DBAbstractRidList& result) {
  DBRidList entry(false);
  if (entry.Initialize(index, key, false)) result.OrRids(entry);
  entry.Disassociate();
}

// Reads one repetition of the field as `field`'s type in `locale`.  False
// for a missing file (100); other read errors read as an empty value.
bool DBQueryReadRepetition(DBCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                           int16_t repetition, const Locale& locale, DBData& value) {
  DBFieldSpec one(spec);
  one.SetRepetition(repetition);
  const Error error = cursor.GetData(value, one, &field, 0, 0xFFFF);
  if (error.code == 100) return false;
  if (error.code != 0) value.Clear(DBDataType(field.GetDataType()));
  value.Translate(nullptr, DBDataType(field.GetDataType()), locale, false);
  return true;
}

// The value or word search of FindValue and FindWord.
bool DBQueryFind(DBCursor& cursor, const HBAbstractKey& key, const DBFieldSpec& spec,
                 const DBField& field, unistring& text, uint32_t& start, uint32_t& length,
                 const Locale& locale, bool* onlyOne, bool words) {
  const int16_t last = int16_t(field.GetMaxRepetitions());
  for (int16_t repetition = spec.GetRepetition(); repetition <= last; ++repetition) {
    DBData value;
    if (!DBQueryReadRepetition(cursor, spec, field, repetition, locale, value)) return false;
    const Text& content = value.GetAsText();
    TextIterator iterator(content, locale);
    uint32_t valuesBefore = 0;
    while (iterator.GetNextValue()) {
      const TextIterator::Range range = iterator.GetValueRange();
      if (range.start == range.end) continue;
      bool found = false;
      TextIterator::Range hit = range;
      if (words) {
        while (!found && iterator.GetNextWord()) {
          HBKey<255> made;
          DBMetaTree::MakeIndexKey(made, iterator, field, false);
          if (made == key) {
            found = true;
            hit = iterator.GetWordRange();
          }
        }
      } else {
        HBKey<255> made;
        DBMetaTree::MakeIndexKey(made, iterator, field, true);
        found = made == key;
      }
      if (!found) {
        ++valuesBefore;
        continue;
      }
      const std::u16string all = content.GetBuffer().Chars();
      text = unistring(all.substr(hit.start, hit.end - hit.start));
      start = hit.start;
      length = hit.end - hit.start;
      if (onlyOne) {
        bool alone = valuesBefore == 0;
        while (alone && iterator.GetNextValue()) {
          const TextIterator::Range other = iterator.GetValueRange();
          if (other.start != other.end) alone = false;
        }
        for (int16_t later = int16_t(repetition + 1); alone && later <= last; ++later) {
          DBData next;
          if (DBQueryReadRepetition(cursor, spec, field, later, locale, next) && !next.IsEmpty())
            alone = false;
        }
        *onlyOne = alone;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool DBQuery::HasRepeatingMatchFields(DBCursor& cursor, const HBAbstractKey& other) {
  DBFileUser* user = cursor.GetFileUser();
  DBTableProxy* proxy = cursor.GetTableProxy();
  if (user == nullptr || proxy == nullptr) return false;
  DBRelation relation(user, KNull);
  bool cursorIsLeft = false;
  if (!relation.SetAtFirst(cursor.GetTableKey(), other, cursorIsLeft)) return false;
  DBFieldCatalog* fields = proxy->GetFieldCatalog();
  if (fields == nullptr) return false;
  HBKey<32> predKey;
  DBJoinPred pred;
  for (bool on = relation.GetFirstJoinPredicate(predKey, pred); on;
       on = relation.GetNextJoinPredicate(predKey, pred)) {
    DBField field(fields, pred.GetRelatedField(!cursorIsLeft));
    if (field.Exists() && field.GetMaxRepetitions() > 1) return true;
  }
  return false;
}

bool DBQuery::FindValue(DBCursor& cursor, const HBAbstractKey& key, const DBFieldSpec& spec,
                        const DBField& field, unistring& text, uint32_t& start,
                        uint32_t& length, const Locale& locale, bool* onlyOne) {
  return DBQueryFind(cursor, key, spec, field, text, start, length, locale, onlyOne, false);
}

bool DBQuery::FindWord(DBCursor& cursor, const HBAbstractKey& key, const DBFieldSpec& spec,
                       const DBField& field, unistring& text, uint32_t& start,
                       uint32_t& length, const Locale& locale) {
  return DBQueryFind(cursor, key, spec, field, text, start, length, locale, nullptr, true);
}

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
  DBFile* file = user.GetDBFile();
  if (file != nullptr && file->mConnection.load() != nullptr) {
    // A hosted file: the host looks in its index (instruction 18).
    DBQueryProgramRunner runner(user);
    runner.SetRemoteConnection(&user);
    DBProgramPosition* program = runner.GetProgramPosition();
    HBPosition step;
    HBKey<32> stepKey;
    program->CreateNextInstruction(DBProgramPosition::kExistsInIndex, step, stepKey);
    step.Put(KTableKey, table);
    step.Put(KFieldKey, fieldKey);
    step.InternalPutSwapped(KFileId, int32_t(file->mRemoteFileId));
    DBProgramPosition::PutGlobalAccessKey(user, step, stepKey);
    HBKey<32> values;
    program->GetNextUploadDataKey(values);
    HBPosition data;
    program->GetDataPosition(data, values);
    data.Put(valueKey, nullptr, 0);
    step.Put(KSrc, values);
    if (exclude.IsValid(true)) {
      HBKey<32> excluded;
      program->GetNextUploadDataKey(excluded);
      HBPosition rows;
      program->GetDataPosition(rows, excluded);
      // Only the keys matter: the ids of the records to leave out.
      HBPosition from(exclude);
      from.GetBegin();
      for (HBKey<255> rid; from.GetNext(rid) != HBPosition::kNoEntry;) rows.Put(rid, nullptr, 0);
      step.Put(KExcludeRows, excluded);
    }
    HBKey<32> answer;
    program->GetNextDownloadDataKey(answer);
    step.Put(KDest, answer);
    const DBError result = runner.Execute(user.GetSession());
    if (result.code != 0) return Error(result.code);
    HBPosition reply;
    program->GetDataPosition(reply, answer);
    HBKey<8> value;
    if (reply.Get(KBegin, value, 8) == HBPosition::kNoEntry) return Error(-1);
    exists = value != KFalse;
    return Error(0);
  }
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

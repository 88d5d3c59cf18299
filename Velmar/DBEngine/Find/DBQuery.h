// Index ranges of join comparisons, and existence of index values.
//
// DBIndexRange is the range of index keys that one join comparison
// selects: SetRangeEnds sets its ends and flags from the comparison type
// (the compared value's key goes into the ends marked as taken from the
// value), and Find collects the record ids of the entries in the range.
//
// DBQuery::IsExisting answers whether an index value already occurs in a
// field, for the validation of unique and existing values.  It returns
// its error beside the answer: a caller that validates must treat any
// error as "cannot tell" and refuse, never as "no such value".
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBAbstractRidList;
class DBCursor;
class DBField;
class DBFieldSpec;
class DBFileUser;
class Locale;
class Task;

class DBIndexRange {
 public:
  DBIndexRange();

  // Ends per comparison: Equal [v, v]; NotEqual the complement of [v, v];
  // Less [KNullEntry, v); LessOrEqual [KNullEntry, v]; Greater (v,
  // KInvalidEntry); GreaterOrEqual [v, KInvalidEntry); a cartesian
  // product [KNullEntry, KInvalidEntry].  Types 7 and above change
  // nothing.
  void SetRangeEnds(DBJoinPred::Type type);
  // Every type but a range as above; a range takes both ends from values,
  // including each end whose comparison includes it.
  void SetRangeEnds(const DBJoinPred& predicate);

  // The records of the entries in range below `index` (the entries of one
  // index kind); with complement, the candidates without them.  Error 1
  // when the task said stop (a null task never does).
  Error Find(HBPosition& index, DBAbstractRidList& result, const DBAbstractRidList& candidates,
             Task* task) const;

  HBKey<255> mLowKey;
  HBKey<255> mHighKey;
  bool mIncludeLow = true;
  bool mIncludeHigh = true;
  bool mComplement = false;
  bool mLowFromValue = false;
  bool mHighFromValue = false;
};

class DBQuery {
 public:
  // Whether some record of the table other than those whose ids are keys
  // below `exclude` (unassociated: none excluded) has `valueKey` in the
  // value index of the field.  For a hosted file the host answers
  // (instruction 18 of a query program): 20603 when it cannot be asked,
  // or the host's error; `exists` is then true so that a caller ignoring
  // the error still fails closed.
  static Error IsExisting(DBFileUser& user, const HBAbstractKey& table,
                          const HBAbstractKey& fieldKey, const HBAbstractKey& valueKey,
                          HBPosition& exclude, bool& exists);

  // Whether the first relationship from the cursor's table toward `other`
  // compares a match field of the cursor's side that allows more than one
  // repetition.  False when no relationship joins them.
  static bool HasRepeatingMatchFields(DBCursor& cursor, const HBAbstractKey& other);

  // Where the value (line) whose value index key is `key` stands in the
  // field of the cursor's record: the repetitions are visited from the
  // DBFieldSpec's repetition on; the first value whose key equals `key` gives its text, its
  // start and length in that repetition's text.  `onlyOne` (may be null)
  // tells whether it was the field's only value.  False when no value
  // matches or the field's file is missing.
  static bool FindValue(DBCursor& cursor, const HBAbstractKey& key, const DBFieldSpec& spec,
                        const DBField& field, unistring& text, uint32_t& start,
                        uint32_t& length, const Locale& locale, bool* onlyOne = nullptr);
  // The same over the words of the values, with word keys.
  static bool FindWord(DBCursor& cursor, const HBAbstractKey& key, const DBFieldSpec& spec,
                       const DBField& field, unistring& text, uint32_t& start,
                       uint32_t& length, const Locale& locale);
};

}  // namespace Velmar

// Velmar::DBFieldIterator: walks the repetitions of one field of a record.
//
// Reset with a cursor and a field specification; GetRepetition tells
// whether its repetition holds a value, GetNextRepetition /
// GetPrevRepetition move it to the next (previous) repetition that holds
// one.  Fields without stored values (unstored calculations, summaries)
// have every repetition.  The record is looked up on first use: a global field in its
// table's global row, a field of another occurrence in the first related
// record, any other in the cursor's readable row position.
//
// Thread-safety: one thread at a time, like the cursor it walks.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCursor;
class DBField;
class DBFieldSpec;

class DBFieldIterator {
 public:
  DBFieldIterator() = default;
  // Returns the field's maximum number of repetitions.
  uint32_t Reset(DBCursor* cursor, const DBFieldSpec& spec, const DBField& field);
  // Over a record position of one's own, without a cursor.
  void Reset(const HBPosition& position, const DBFieldSpec& spec, uint32_t maxRepetitions,
             bool stored, bool findMode);

  bool GetRepetition(const DBFieldSpec& spec, Error& err);
  bool GetNextRepetition(DBFieldSpec& spec, Error& err);
  bool GetPrevRepetition(DBFieldSpec& spec, Error& err);

 private:
  Error SetupPosition(const DBFieldSpec& spec);
  // The key the field specification's value is stored under.
  void SpecKey(const DBFieldSpec& spec, HBAbstractKey& out) const;
  bool Step(DBFieldSpec& spec, Error& err, bool forward);

  HBPosition mPosition;
  DBCursor* mCursor = nullptr;
  HBSerialKey<5> mTableKey;
  bool mFindMode = false;
  bool mStored = true;
  bool mGlobal = false;
  bool mRelated = false;
  uint32_t mMaxRepetitions = 1;
  bool mPositioned = false;
};

}  // namespace Velmar

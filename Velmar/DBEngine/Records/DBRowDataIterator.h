// Velmar::DBRowDataIterator: walks every stored value of one record (or of
// its table's global row), in key order, as field specs.
//
// Reset goes through the cursor's read access check; the values end at the
// record's modification count.  Specs read from keys without a table get
// the cursor's table occurrence.
//
// Thread-safety: one thread at a time.
#pragma once

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCursor;
class DBFieldSpec;

class DBRowDataIterator {
 public:
  DBRowDataIterator() = default;
  Error Reset(DBCursor& cursor, bool global);
  bool GetNext(DBFieldSpec& spec);
  bool GetPrev(DBFieldSpec& spec);
  // The field specification's full key (field and repetition) is present.
  bool Get(const DBFieldSpec& spec);
  // The field key, or a repetition of that field, is present.
  bool Get(const HBAbstractKey& fieldKey);

 private:
  HBSerialKey<5> mTableKey;
  HBPosition mPosition;
  HBKey<255> mKey;
  bool mGlobal = false;
};

}  // namespace Velmar

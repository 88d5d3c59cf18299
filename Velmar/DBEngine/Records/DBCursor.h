// Velmar::DBCursor: a position on one record of a table occurrence, through
// which field values are read.
//
// So far only what calculations need of it: the table occurrence the cursor
// walks, its access flags, and GetData, which every kind of cursor (record
// cursors, index cursors, find-request cursors) implements.  Choose picks
// between the two cursors of an evaluation context.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBData;
class DBField;
class DBFieldSpec;

class DBCursor {
 public:
  virtual ~DBCursor() = default;

  // The table occurrence the cursor walks.
  virtual const HBAbstractKey& GetTableKey() const = 0;
  // Cached access-check results and the evaluation markers of the cursor
  // (0x1000: an unstored calculation is being evaluated through it).
  virtual uint32_t GetAccessFlags() const { return 0; }
  // Reads the value of `spec` (field `field`, which may be null) of the
  // current record into `value`.  `loadFlags` go to the stored form's
  // loader (0xFF00: only probe for a stored value, 8 when none);
  // `summaryParameter` to summaries (0xFFFF when the caller has none).
  virtual Error GetData(DBData& value, const DBFieldSpec& spec, const DBField* field,
                        uint16_t loadFlags, uint16_t summaryParameter) = 0;

  // Of `a` and `b` (which may be null), the cursor for table occurrence
  // `table`: `b` when it walks `table`, else `a`.
  static const DBCursor* Choose(const DBCursor* a, const DBCursor* b, const HBAbstractKey& table) {
    if (!b) return a;
    if (b->GetTableKey() == table) return b;
    return a;
  }
};

}  // namespace Velmar

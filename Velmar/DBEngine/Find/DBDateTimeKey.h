// Velmar::DBDateTimeKey: a date, time or timestamp as an order-preserving
// key.
//
// One sub-key: a 24-bit big-endian date field (bit 23 set, the year in bits
// 22-10, the month in bits 9-6, the day in bits 5-0; 800000h for a value
// without a date), then the data of the number key (DBFixPtKey) of the
// seconds since midnight.  A descending key inverts the date field and
// writes the number data descending.  The layout is stored in index and
// sort trees, modification stamps and account dates: it must never change.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DateTime;

class DBDateTimeKey : public HBKey<255> {
 public:
  DBDateTimeKey() = default;
  using HBKey<255>::operator=;

  void Set(const DateTime& value, bool descending);
  // Decodes an ascending key into `value`, sets the value's parse state
  // to the result and returns it: 0 decoded, 2 KNullEntry (an empty
  // value), 3 a malformed key (an invalid value).
  int32_t Get(DateTime& value) const;
};

}  // namespace Velmar

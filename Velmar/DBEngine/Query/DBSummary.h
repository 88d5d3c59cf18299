// Velmar::DBSummary: the summary values of row sets.
//
// Summary values computed over a row set are cached in the set's stored
// tree under KSummary (whole-set values directly below it, running values
// below KEnd, group values below their bin keys).  This file holds the
// operations that drop that cache when the set's membership or order
// changes; a row set calls them from FlushToDisk and when it clears or
// rebuilds its order.
//
// Thread-safety: the callers hold the row set's lock while the order
// changes; the flags touched here are the row set's atomics.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Catalog/DBField.h"

namespace Velmar {

// How a summary request uses the cache of its row set.
enum DBSummaryOp : uint8_t {
  // The database session's default.
  kDBSummaryOpDefault = 0,
  // Cached values, computing what is missing.
  kDBSummaryOpCompute = 1,
  // As 1, computing only while the session has summaries enabled.
  kDBSummaryOpComputeIfEnabled = 2,
  // Cached values only.
  kDBSummaryOpCachedOnly = 3,
};

class DBRowSet;
class HBAbstractKey;
class HBPosition;

class DBSummary {
 public:
  // Whether the host may compute the summary field `summaryField` with
  // definition `def`: not when its summarised field (or its auxiliary field
  // of the same table) is a stored-on-client value (option 0x01), nor
  // when one of them is a calculation with option 0x02 while one of them
  // has option 0x04.
  static bool CanSummarizeOnHost(const DBField& summaryField, const DBField::SummaryDef& def);
  // Drops every cached value of the set: KSummary goes, summaries flushed
  // is set and summaries stale cleared.
  static void FlushAll(const DBRowSet& set);
  // Drops the group and running values after the order changed.  A set
  // whose summaries are stale, or whose table's field catalog asks for it
  // (property 512), loses the whole cache (and stale is cleared); otherwise
  // every entry directly under KSummary goes.  Summaries flushed is set.
  static void FlushSubSummaries(const DBRowSet& set);
  // Drops the running values (KEnd) and, in every group, the values of the
  // table's running summaries that restart for each group.  Nothing while
  // the set's summaries are stale (the whole cache goes then).  Summaries
  // flushed is set.
  static void FlushRunning(const DBRowSet& set);
  // Below one group part: deletes the entry at the field key and every
  // following entry whose key names the same field (its repetition keys).
  static void DeleteField(HBPosition& position, const HBAbstractKey& fieldKey);
};

}  // namespace Velmar

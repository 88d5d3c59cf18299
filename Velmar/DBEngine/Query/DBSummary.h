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

namespace Velmar {

class DBRowSet;

class DBSummary {
 public:
  // Drops every cached value of the set: KSummary goes, summaries flushed
  // is set and summaries stale cleared.
  static void FlushAll(const DBRowSet& set);
  // Drops the group and running values after the order changed.  A set
  // whose summaries are stale, or whose table's field catalog asks for it
  // (property 512), loses the whole cache (and stale is cleared); otherwise
  // every entry directly under KSummary goes.  Summaries flushed is set.
  static void FlushSubSummaries(const DBRowSet& set);
};

}  // namespace Velmar

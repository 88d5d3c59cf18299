// Velmar::StatsItem<N>: one statistics record as handed to callers: two
// leading identifiers (which connection and session the record is of, 0
// where the record is not of one) and N 64-bit counters whose meaning the
// filler defines.  A plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Velmar {

template <size_t N>
struct StatsItem {
  uint32_t mConnectionID = 0;
  uint32_t mSessionID = 0;
  std::array<uint64_t, N> mCounters{};
};

}  // namespace Velmar

// Velmar::RelatedSetInfo: what the engine keeps about one cached related
// set so that a record change can flush it, and the flush maps (cache key
// path -> info) that file users keep per table occurrence.
//
// Only the entry and its map are here so far; the related sets themselves
// come with the query layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBSession;

struct RelatedSetInfo {
  DBSession* mSession = nullptr;
  // The id of the file user's database file; 0 without one.
  uint32_t mFileID = 0;
  HBKey<10> mSourceOccurrence;
  HBKey<10> mRelatedOccurrence;
  // The source record, or KNull for all records.
  HBKey<10> mRecordID;
};

// Hashes a key by its stored bytes (length byte included).
struct RelatedSetKeyHash {
  size_t operator()(const HBAbstractKey& key) const {
    const uint8_t* bytes = key.GetBytes();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes), size_t(bytes[0]) + 1));
  }
};

// A flush map: the cache key path of a related set (down to the related
// occurrence, then the record id when one is given) to its entry.
using RelatedSetMap = std::unordered_map<HBKey<255>, RelatedSetInfo, RelatedSetKeyHash>;

}  // namespace Velmar

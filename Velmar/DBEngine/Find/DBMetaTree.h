// Velmar::DBMetaTree: the binned order tree of a row set.
//
// Only the row path lives here so far: a row (DBRow) carries the path of
// the bin that holds it, and every record-id list operation that moves a
// row to another record empties it.  The tree itself comes with the finds
// and indexes work.
#pragma once

#include <memory>

#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBMetaTree {
 public:
  // A bin path: a nullable, owned key buffer.  Null means unset.  Copying
  // copies the key; assigning an unset path frees the buffer.
  class Path {
   public:
    Path() = default;
    Path(const Path& other) {
      if (other.mKey) mKey = std::make_unique<HBKey<255>>(*other.mKey);
    }
    Path& operator=(const Path& other) {
      if (this == &other) return *this;
      if (!other.mKey) {
        mKey.reset();
      } else if (mKey) {
        *mKey = *other.mKey;
      } else {
        mKey = std::make_unique<HBKey<255>>(*other.mKey);
      }
      return *this;
    }
    Path(Path&&) noexcept = default;
    Path& operator=(Path&&) noexcept = default;

    // Allocates the buffer when needed and copies `key`.
    void SetBinPath(const HBAbstractKey& key) {
      if (!mKey) mKey = std::make_unique<HBKey<255>>();
      *mKey = key;
    }
    // Copies `key` and appends `last` as a further sub-key.
    void SetBinPath(const HBAbstractKey& key, const HBAbstractKey& last) {
      SetBinPath(key);
      mKey->Append(last);
    }
    void Clear() { mKey.reset(); }
    bool IsSet() const { return mKey != nullptr; }
    // REQUIRES: IsSet().
    const HBAbstractKey& GetKey() const { return *mKey; }

   private:
    std::unique_ptr<HBKey<255>> mKey;
  };
};

}  // namespace Velmar

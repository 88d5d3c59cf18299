// Velmar::DBTempPosition: a temporary position on a file user's temporary
// file (or, without a file user, on the storage engine's own temporary
// file).  Its node and everything below it are deleted with the object.
//
// Thread-safety: one thread at a time, like any position.
#pragma once

#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFileUser;

class DBTempPosition : public HBTempPosition {
 public:
  explicit DBTempPosition(const DBFileUser* fileUser = nullptr);
  ~DBTempPosition() override = default;
  DBTempPosition(const DBTempPosition&) = delete;
  DBTempPosition& operator=(const DBTempPosition&) = delete;
};

}  // namespace Velmar

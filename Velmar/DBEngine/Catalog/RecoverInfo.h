// Velmar::RecoverInfo: the state of one damaged-file recovery run, handed
// to every catalog's and member's recovery: the recovery log, the option
// bits of the file recovery's steps and the repair counters.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/unistring.h"

#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBLibraryRecoverer;
class DBLogger;
class UniversalPath;

class RecoverInfo {
 public:
  // Makes and owns its own log at `path`.
  RecoverInfo(const UniversalPath& path, bool newFile);
  // Writes to `log` (not owned; may be null: nothing is logged).
  explicit RecoverInfo(DBLogger* log);
  ~RecoverInfo();
  RecoverInfo(const RecoverInfo&) = delete;
  RecoverInfo& operator=(const RecoverInfo&) = delete;

  DBLogger* GetLog() const { return mLog; }
  uint64_t GetRepairedCount() const { return mCounts[4]; }
  void AddRepaired() { ++mCounts[4]; }
  // Repairs that could not be written (a failed commit); counted apart so
  // that they are never reported as repaired.
  uint64_t GetFailedCount() const { return mFailed; }
  void AddFailed() { ++mFailed; }
  // Every recovery line is of category 151.
  void Log(int32_t message, int32_t code, const unistring& text) const;
  void Log(int32_t message, int32_t code, const std::vector<unistring>& texts) const;

  // Counters; the fifth counts repaired members and catalogs, the others
  // belong to the field catalogs' record recovery.
  uint64_t mCounts[5] = {};
  HBKey<255> mKeys[3];
  HBTempPosition mTempPosition;
  HBKey<255> mKey4;
  DBLibraryRecoverer* mLibraryRecoverer = nullptr;
  // Bits 0 to 12 switch on the steps of a file recovery; 0x20000 is read
  // by the field catalogs.
  uint32_t mOptions = 8191;

 private:
  void InitCommonStuff();

  DBLogger* mLog = nullptr;
  bool mOwnsLog = false;
  uint64_t mFailed = 0;
};

}  // namespace Velmar

// Velmar::HFileSetMgr: the manager of file sets (groups of database files
// that a host saves together).
//
// Only the least the engine's start-up and the database file call is
// built: the manager is created disabled and every file-set operation is a
// no-op until file sets are built.
#pragma once

namespace Velmar {

class HBFile;

class HFileSetMgr {
 public:
  explicit HFileSetMgr(bool enabled) : mEnabled(enabled) {}

  void SetEnable(bool on) { mEnabled = on; }
  bool IsEnabled() const { return mEnabled; }
  void SetDefaultGroup(bool on) { mDefaultGroup = on; }
  bool GetDefaultGroup() const { return mDefaultGroup; }
  // A file leaving the process leaves its set; nothing to do without sets.
  void RemoveFileFromSet(HBFile* file) { (void)file; }

 private:
  bool mEnabled;
  bool mDefaultGroup = true;
};

}  // namespace Velmar

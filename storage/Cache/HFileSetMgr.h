// Velmar::HFileSetMgr: groups of open database files that belong together.
//
// A file set is a group of database files that transactions use together,
// so that a host backs them up together.  The engine owns one manager.  A
// host reports the serial numbers of the files each transaction used
// (MakeFileSet); the manager merges the sets of those files into one, and
// after every change saves the grouping to a key/value text file
// ("hfileset" in the folder given to InitFSetLogPath, in the ".strings"
// form of DotStringsManager): one entry per file, the file's name -> its
// set id in decimal.  Loading that file merges the
// open files it names back into sets.
//
// A disabled manager neither merges nor removes; loading, saving, clearing
// and printing still work.  Enabling loads the save file; disabling clears
// every set and writes an empty save file.
//
// Database files point to their set (HBFile::GetFileSet) and leave it when
// destroyed.  Set ids are given from 1 and never reused within a process.
//
// Thread-safety: every public member may be called from any thread.  Lock
// order: the file mutex (loading, saving, clearing), then the set mutex or
// the engine's file list lock; the set mutex may be held while the file list
// is walked by serial number, never while it is walked by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/DotStrings.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"

namespace Velmar {

class Directory;
class HBFile;

// One group of files, keyed by file serial number.  Guarded by the owning
// manager's set mutex.
class HFileSet {
 public:
  explicit HFileSet(uint32_t id);
  HFileSet(const HFileSet&) = delete;
  HFileSet& operator=(const HFileSet&) = delete;

  uint32_t GetId() const { return mId; }
  // True when the file's serial was not in the set yet and the file was
  // added.  The file's own set pointer is not changed.
  bool AddFile(HBFile* file);
  // Adds every file of `other` that is not in this set yet and makes this
  // set the file's set.  Always true.
  bool AddFiles(HFileSet& other);
  // True when the file was in the set and has been removed.
  bool RemoveFile(HBFile* file);

  size_t GetFileCount() const { return mFiles.size(); }
  const std::unordered_map<int32_t, HBFile*>& GetFiles() const { return mFiles; }

 private:
  uint32_t mId;
  Mutex mMutex;  // not used: the manager's set mutex guards the set
  std::unordered_map<int32_t, HBFile*> mFiles;
};

class HFileSetMgr {
 public:
  // Seconds since the epoch; tests replace it to move time.
  using Clock = int64_t (*)();
  // A client and application type is reported at most once in this many
  // seconds.
  static constexpr int64_t kClientReportInterval = 14401;
  // The engine event sent for a client that cannot report its files.
  static constexpr int32_t kEventUnsupportedClient = 127;

  explicit HFileSetMgr(bool enabled);
  ~HFileSetMgr();
  HFileSetMgr(const HFileSetMgr&) = delete;
  HFileSetMgr& operator=(const HFileSetMgr&) = delete;

  // Disabling (or re-enabling) an enabled manager clears every set and
  // writes an empty save file; enabling a disabled one loads the save file.
  void SetEnable(bool on);
  bool IsEnabled() const { return mEnabled.load(); }
  void SetDefaultGroup(bool on) { mDefaultGroup = on; }
  bool GetDefaultGroup() const { return mDefaultGroup; }

  // Merges the sets of the files with the given serial numbers into one
  // and saves the grouping when something changed.  `set` is not used.  A
  // serial with no open file stops the merge there (merges already done
  // stay).  Answers whether the manager is enabled.
  bool MakeFileSet(HFileSet* set, const std::vector<int32_t>& serials);
  // When enabled and `set` is one of this manager's: removes the file and
  // deletes the set when it is now empty.  True when the file was removed.
  bool RemoveFileFromSet(HFileSet* set, HBFile* file);
  // The file leaves whatever set it is in (its destructor calls this).
  bool RemoveFileFromSet(HBFile* file);

  // Merges the save file's groups of open files into the sets, once; later
  // calls do nothing until the sets are cleared.  `path` is not used (the
  // save file's path is); `locked` when the caller holds the file mutex.
  void LoadFileSets(const unistring& path, bool locked);
  // Writes every set's files to the save file, after loading it, when
  // `version` is 0 or above the version last saved.  `path` is not used.
  void SaveFileSets(const unistring& path, uint64_t version);
  // Removes every set, takes every open file out of its set and writes an
  // empty save file.
  void ClearFileSets();
  // Lists the sets and their files in the debug log (bit 2).
  void PrintFileSets();

  // The set of the open file with that serial number, or null.
  HFileSet* CheckFileSet(int32_t serial);
  // The set of the open file with that serial number, a new set holding
  // the file when it has none (`created` then set), or null when no file
  // has the serial.  `file` (optional) receives the file.
  // REQUIRES: the set mutex is held.
  HFileSet* FindIfAddFileSet(int32_t serial, bool& created, HBFile** file = nullptr);
  // A new set (next id) holding the file, which now points to it.
  // REQUIRES: the set mutex is held.
  HFileSet* AddFileSet(HBFile* file);
  // Deletes the set (its files keep no pointer to it).
  // REQUIRES: the set mutex is held.
  void RemoveFileSet(HFileSet* set);

  // Sets the save file to "hfileset" in `folder`, the first time any
  // manager of the process is given a folder; later calls only point a
  // manager without a path at the process's save file.
  void InitFSetLogPath(const Directory& folder);
  // Reports, at most once every kClientReportInterval seconds per client
  // and application type, a client that cannot report the files of its
  // transactions: engine event 127 with the client, the application type's
  // name, the version and the required version, and a debug line (bit 16).
  void LogUnsupportedClient(const unistring& client, ApplicationInfo::AppType type,
                            uint32_t version, uint32_t required);

  // ---- State, for diagnostics and tests --------------------------------------
  bool IsLoaded() const { return mLoaded.load(); }
  uint64_t GetChangeCounter() const { return mChangeCounter.load(); }
  uint64_t GetSavedCounter() const { return mSavedCounter.load(); }
  // The number of sets.
  size_t GetSetCount();
  // The id of the set of the open file with that serial, 0 when none.
  uint32_t GetSetIdOf(int32_t serial);
  static void SetClock(Clock clock);
  // Forgets the process's save path so that a test can give another folder.
  static void ResetSavePathForTesting();
  // The save file's current path (its extension is the form last read or
  // written); empty before InitFSetLogPath.
  UniversalPath GetSaveFilePath();

 private:
  // The merge proper.  REQUIRES: the set mutex is held.
  bool _MakeFileSet(const std::vector<int32_t>& serials);
  // Takes the process's save path when this manager has none yet.
  bool HasSavePath();

  uint8_t mConstructed = 1;
  std::atomic<bool> mEnabled;
  bool mDefaultGroup = true;
  std::atomic<uint32_t> mNextSetId{1};
  std::atomic<bool> mLoaded{false};
  std::atomic<uint64_t> mChangeCounter{0};
  std::atomic<uint64_t> mSavedCounter{0};
  Mutex mSetMutex;
  LongWaitMutex mFileMutex;
  std::unordered_set<HFileSet*> mSets;  // owned
  Mutex mClientLogMutex;
  std::map<unistring, int64_t> mClientLog;
  // The save file's map and path; replaced by an empty one to clear it.
  // Guarded by the file mutex.
  std::unique_ptr<DotStringsManager> mSaveFile;
  bool mHasPath = false;
};

}  // namespace Velmar

// Temporary files: the scratch files of the engine (Velmar::File's
// constructor from an extension), created new, empty and uniquely named in
// the process's temporary folder and deleted when the object is destroyed;
// and Velmar::QNTempFileDeleteFunctor, the visitor that clears files left
// in that folder by earlier runs.
//
// Names are "QNTEMPQN" + process id + "_" + a per-process counter + the
// extension (".tmp" when none is given; a caller that wants a dot supplies
// it), e.g. QNTEMPQN412_1.tmp.  The first temporary file of a process walks
// the temporary folder once and deletes the leftovers of processes that no
// longer run, within about ten seconds; SkipTempFolderCleanup prevents
// that walk (a restored session still needs its files).
//
// Safety: the temporary folder is kept private to the user (mode 0700); a
// file is created with O_CREAT | O_EXCL | O_NOFOLLOW, so an entry that
// appears under the chosen name (a file or a planted symbolic link) is
// never opened or truncated, only skipped; the clean-up leaves alone every
// file whose name carries the id of a live process (this one included), any
// entry that is not a regular file, and any file another open holds locked.
//
// Thread-safety: the name counter and the clean-up flag are atomic, so
// threads may create temporary files at the same time; exactly one of them
// runs the clean-up, before its own file is made.  A temporary File object
// itself is used by one thread at a time, like every File.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/ForEachFileFunctor.h"

namespace Velmar {

// Deletes the leftover temporary files of a folder walk (files only, hidden
// ones included, no status records).  The filter deletes what it can at
// once; what failed is listed by the visit and tried again by DeleteFiles.
// After every 100 entries offered, a clean-up running for 10 seconds or
// more stops the walk.
class QNTempFileDeleteFunctor : public ForEachFileFunctor {
 public:
  QNTempFileDeleteFunctor();
  ~QNTempFileDeleteFunctor() override = default;

  bool operator()(const UniversalPath& path) override;
  bool operator()(const UniversalPath& path, bool isFolder, bool isHidden) override;
  using ForEachFileFunctor::operator();

  // Deletes each listed path; failures are ignored.
  void DeleteFiles();

  // Whether a process with this id runs (kill(pid, 0) succeeds or is
  // refused for permission).  Replaceable by tests.
  static bool (*sProcessIsAlive)(pid_t pid);

  std::vector<UniversalPath> mPaths;
  Tick mStart;
  bool mStop = false;
  uint32_t mCount = 0;
};

// The process id encoded in a temporary name ("QNTEMPQN<pid>_..."); false
// when the name does not carry one.
bool ParseTempFilePID(const unistring& name, pid_t& pid);

}  // namespace Velmar

// Velmar::File: the engine's handle on one file of the local file system,
// and Velmar::ConvertUnixError, which turns POSIX error numbers into engine
// error codes.
//
// A File names its file by a UniversalPath and works on it with POSIX calls:
// create, open with a whole-file lock, positional read and write, a small
// write-behind buffer, flush to the medium, truncate and extend, seek,
// status queries, rename and delete.  It is constructed closed and owns no
// descriptor until Open succeeds.  The storage engine's file classes derive
// from it.
//
// Error codes of the file layer: 20401 end of file (short read), 20402
// access denied or a lock held by another open, 20403 invalid path, 20404
// the file is not in the open state the operation needs, 20405 not found
// (also for a directory), 20406 exists, 20407 already open, 20408 try
// again, 20409 too large or quota, 20410 I/O error, 20411 not supported,
// 20412 is a directory, 20413 too many open files, 20417 cross-device,
// 20501 directory not empty, 809 disk full, 2 out of memory, -1 other.
//
// Opening takes the system's advisory whole-file lock (flock) without
// waiting: permissions 1, 2 and 3 take it exclusive, 0 and 6 shared, 4 and
// 5 none.  A lock held elsewhere fails at once with 20402.
//
// The time spent in the system calls of Read and Write is charged to the
// calling thread's wait accounting (Velmar::Thread).
//
// Thread-safety: a File is used by one thread at a time and takes no lock
// of its own.  The open flag, the byte counters with their switch and the
// free-space figures are atomic, so statistics may be read and reset from
// another thread.  The process-wide map of resolved symbolic links is
// guarded by its own mutex.
#pragma once

#include <sys/types.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Utilities/StatsItem.h"

namespace Velmar {

class DateTime;
class FileCopyTransformer;

// The engine code of a POSIX error number; -1 for numbers the file layer
// does not know.  No extended error.
Error ConvertUnixError(int unixError);
// The same code; when it is not 0 the result carries an ErrorDetail with
// that code, the error number as `value` and `detail`, the file offset or
// length at which the failing call started (0 when there is none).
Error ConvertUnixError(int unixError, uint64_t detail);

class File {
 public:
  // Access and lock at open:
  //   0 read only, shared lock       4 read only, no lock
  //   1 write only, exclusive lock   5 read and write, no lock
  //   2 read and write, exclusive    6 read only, shared lock
  //   3 read and write, exclusive    other values: read only, no lock
  enum Permission : int32_t {};
  // 0 the data fork, 1 the resource fork.
  enum Fork : int32_t {};
  // 0 from the start, 1 from the current position, 2 from the end; any
  // other value counts as 1.
  enum SeekMode : int32_t {};
  // The platform's data-protection class number, handed over unchanged.
  enum DataProtectionLevel : int32_t {};

  // Open option bits.
  static constexpr uint32_t kOpenSynchronousWrites = 1u << 31;
  static constexpr uint32_t kOpenNoCache = 1u << 29;

  static constexpr uint32_t kDefaultFilePermissions = 0664;
  static constexpr uint64_t kDefaultCopyBufferSize = 4194304;
  static const unistring kTempFilePrefix;     // "QNTEMPQN"
  static const unistring kTempFileExtension;  // ".tmp"
  static constexpr uint32_t sMinSecsBetweenFreeSpaceChecks = 15;
  static constexpr uint32_t sMaxSecsBetweenFreeSpaceChecks = 900;
  static std::atomic<uint64_t> sFreeSpaceForMinCheck;
  static std::atomic<bool> sCleanUp;
  // Size of the write-behind buffer of BufferedWrite.
  static constexpr uint64_t kWriteBufferSize = 4096;

  // Touches nothing on disk.
  File(const UniversalPath& path, Fork fork);
  // A new, empty, uniquely named temporary file (kind 1: the destructor
  // deletes it) in the process's temporary folder; see TempFile.h.  No
  // error is reported: on failure the object holds the last path tried and
  // owns no file (Exists() tells).
  explicit File(const unistring& extension);
  // Closes an open file; deletes a temporary one (kind 1).
  virtual ~File();

  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // ---- Temporary files (TempFile.cpp) ----------------------------------------

  // Runs the folder clean-up when it is still due, then creates a new file
  // under the next free name (at most 128 names are tried).  0 with mPath
  // naming the new empty file, or the last failure (-1 when every name was
  // taken).
  Error SetupTemporaryFile(const unistring& extension);
  // No clean-up of the temporary folder will run in this process.
  static void SkipTempFolderCleanup();
  // The process id written into temporary names (refreshed in a forked
  // child) and the per-process name counter.
  static pid_t sPID;
  static std::atomic<int32_t> sUniqueID;

  // ---- Open state ----------------------------------------------------------

  // 20407 when already open.  A path that names a symbolic link opens the
  // link's target, and mPath then names it.  Option bits: 31 synchronous
  // writes, 29 no data caching; others ignored.
  Error Open(Permission permission, uint32_t options);
  // Writes out the buffer, then closes.  A failed close leaves the file
  // open with its descriptor so that Close may be called again.
  Error Close();
  bool IsOpen() const { return mOpen.load(); }

  // Creates the file, or truncates it when it exists, and closes it again.
  // Null mode means kDefaultFilePermissions.  A file another open holds
  // locked is left untouched and gives 20402.  The bool has no effect.
  Error PlatformCreate(const uint32_t* mode, bool flag);
  // REQUIRES: closed (else 20404).
  Error Delete();
  // REQUIRES: closed (else 20404).  On success the name part of mPath (for
  // a folder path: its last element) is the new name.
  Error Rename(const unistring& newName);

  // ---- Reading and writing ---------------------------------------------------
  // Positional; the descriptor's position ends behind the range touched.

  // Count is set to 0 first.  20401 with the count of bytes that came when
  // fewer than `length` bytes were read.
  Error Read(void* buffer, uint64_t length, int64_t offset, uint64_t& count);
  // Writes every byte or reports an error; never reports a short write as
  // success.
  Error Write(const void* data, uint64_t length, int64_t offset, uint64_t& count);
  // Appends through the 4,096-byte buffer at mWriteBufferOffset + fill.
  Error BufferedWrite(const void* data, uint64_t length);
  Error FlushBuffer();
  // Writes out the buffer, then pushes the data to the medium.  Nothing is
  // done for a file opened read only.
  Error Flush(bool full);
  Error GetSeekPos(int64_t& position);
  Error SetSeekPos(int64_t offset, SeekMode mode);

  // ---- Queries ---------------------------------------------------------------

  bool Exists() const { return PlatformExists().code == 0; }
  Error IsAccessible() const { return PlatformExists(); }
  // 0 for an existing entry that is not a directory; 20405 for a directory.
  Error PlatformExists() const;
  static Error CheckExist(const FilePlatformSpec& spec);
  static bool Exists(const UniversalPath& path);
  static Error GetFileSize(const UniversalPath& path, int64_t& length);
  static bool FreeSpaceOnVol(int64_t& space, const UniversalPath& path);
  // Cached free space of the file's volume, queried again after 15 seconds
  // plus one per whole GiB free beyond the first, at most 900 seconds.
  int64_t GetFreeSpaceOnVol() const;
  // Sets both byte counters to 0, then the counting switch.
  void SetStatsGathering(bool on) {
    mBytesRead = 0;
    mBytesWritten = 0;
    mGatherStats = on;
  }
  int64_t GetBytesRead() const { return mBytesRead.load(); }
  int64_t GetBytesWritten() const { return mBytesWritten.load(); }
  // The bytes read and written into the item's two counters (its leading
  // fields are left alone); with reset both are set to 0 afterwards.
  void GetStatsInfo(StatsItem<2>& item, bool reset) {
    item.mCounters[0] = static_cast<uint64_t>(reset ? mBytesRead.exchange(0) : mBytesRead.load());
    item.mCounters[1] =
        static_cast<uint64_t>(reset ? mBytesWritten.exchange(0) : mBytesWritten.load());
  }

  // The path with a symbolic link followed once, and whether there was one.
  // Closed files consult a process-wide map whose entries live 30 seconds
  // of uptime (Velmar::Tick, so the injectable core clock governs them).
  Error GetResolvedPath(UniversalPath& path, bool& resolved) const;
  Error PlatformGetResolvedPath(UniversalPath& path, bool& resolved) const;
  // False when the class cannot be set (always on platforms without
  // data-protection classes).
  bool PlatformSetDataProtectionLevel(DataProtectionLevel level);
  static void SetOpenFileLimitToMaximum() {}

  // ---- Platform layer --------------------------------------------------------

  Error PlatformInitialize() { return Error(0); }
  Error PlatformTerminate() { return Error(0); }
  Error PlatformOpen(Permission permission, uint32_t options);
  Error PlatformClose();
  Error PlatformReadSync(void* buffer, uint64_t length, int64_t offset,
                         uint64_t* count);
  Error PlatformWriteSync(const void* data, uint64_t length, int64_t offset,
                          uint64_t* count);
  // The record is zeroed first; left zero after a failure.
  Error PlatformGetStatData(struct stat& data) const;
  // Works on closed files too.  20405 for a directory.
  Error PlatformGetEOF(int64_t* length);
  Error PlatformSetEOF(int64_t length);
  Error PlatformFlush(bool full);
  Error PlatformDelete();
  Error PlatformRename(const unistring& newName);
  Error PlatformSetSeek(int64_t offset, SeekMode mode);
  Error PlatformGetSeek(int64_t& position);

  // ---- Whole-file operations (FileCopyTransformer.h) ------------------------
  // This file is the source of a copy and the argument its destination; in
  // the link operations this file is the new link and the argument what it
  // points to.  The bodies live in Velmar::FileOps.

  Error Copy(File& destination, uint64_t bufferSize);
  Error CopyData(File& destination, uint64_t bufferSize, FileCopyTransformer* transformer);
  Error CopyExtra(File& destination, uint64_t ignoredSize, bool keepDestinationTimes);
  Error PlatformCopyData(File& destination, uint64_t bufferSize,
                         FileCopyTransformer* transformer);
  Error PlatformCopyExtra(File& destination, uint64_t ignoredSize, bool keepDestinationTimes);
  static int CopyFileTimes(const FilePlatformSpec& spec, const struct stat& record);
  bool Compare(File& other);
  Error CopyIfNewer(File& destination);
  Error CopyIfNewer(File& destination, const struct stat& record);
  Error PlatformCopyIfNewer(File& destination, const struct stat* record);
  Error SetLocked(bool locked);
  Error SetInvisible();
  // Linux files carry neither flag: 0, no effect.
  Error PlatformSetLocked(bool locked) {
    (void)locked;
    return Error(0);
  }
  Error PlatformSetInvisible() { return Error(0); }
  static void PlatformFileInfoGetSize(const struct stat& record, uint64_t& size);
  static bool PlatformHas64BitFilePosition();

  Error MakeSoftLink(const File& target);
  Error MakeHardLink(const File& target);
  // -1 for a resource fork; otherwise symlink/link from target's path to
  // this file's path.
  Error PlatformMakeSoftLink(const File& target);
  Error PlatformMakeHardLink(const File& target);
  Error MakeHardLinkIfPossible(const File& target, const struct stat& record);
  // This platform makes no such link here: 21, and the caller copies.
  Error PlatformMakeHardLinkIfPossible(const File& target, const struct stat& record) {
    (void)target;
    (void)record;
    return Error(21);
  }
  uint32_t GetHardLinkCount() const;
  Error PlatformGetHardLinkCount(uint32_t& count) const;

  bool IsOnSameVolume(const File& other) const;
  Error PlatformIsOnRemoteVolume(bool& remote) const;
  int64_t GetFileIdentifier() const;
  Error GetFileTimes(DateTime* accessed, DateTime* modified) const;
  Error PlatformGetFileTimes(DateTime* accessed, DateTime* modified) const;
  int32_t PlatformModificationTimeCompare(const File& other) const;
  bool IsInvisible() const;
  // True when the file is a hard link shared with the same file in another
  // backup set of the same name (a folder "<name>_<timestamp>" one or two
  // levels up, beside its sibling sets).
  bool IsHardLinkedServerBackup() const;
  // For a path of type "qnnet": the directory part becomes remotePath and
  // the answer is true; otherwise nothing changes.
  bool TrySetRemotePath(const unistring& remotePath);

  const UniversalPath& GetPath() const { return mPath; }

  // The file offset at which the write buffer's first byte goes.  Buffered
  // writing starts at 0 for a new object; an owner that appends (a text
  // stream continuing a log) sets it, while the buffer is empty, to where
  // writing should continue.
  int64_t mWriteBufferOffset = 0;

 protected:
  int32_t mKind = 0;
  bool mReadOnly = false;
  UniversalPath mPath;
  int32_t mFD = -1;
  std::atomic<bool> mOpen{false};
  bool mResolved = false;
  uint8_t* mWriteBuffer = nullptr;
  uint64_t mWriteBufferFill = 0;
  std::atomic<bool> mGatherStats{false};
  std::atomic<int64_t> mBytesRead{0};
  std::atomic<int64_t> mBytesWritten{0};
  mutable std::atomic<uint32_t> mLastFreeSpaceCheck{0};
  mutable std::atomic<uint32_t> mFreeSpaceCheckInterval{0};
  mutable std::atomic<int64_t> mFreeSpace;
  Fork mFork;
  // A write of fewer bytes goes to the system in one call; longer writes
  // go in pieces of at most mWriteChunkSize.
  uint64_t mMaxSingleWrite = 2147483648ull;
  uint64_t mWriteChunkSize = 1073741824ull;

 private:
  // The native path of mPath for mFork.
  Error MakeForkSpec(std::string& out) const;
};

// The path itself for fork 0; the path and "/..namedfork/rsrc" for fork 1.
std::string GetForkPath(const char* platformPath, File::Fork fork);

}  // namespace Velmar

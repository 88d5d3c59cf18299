// Whole-file operations of Velmar::File: copying data (optionally through a
// FileCopyTransformer that changes the bytes on the way) and metadata,
// comparing contents, symbolic and hard links, hard-link counts, and facts
// about a file (same volume, remote volume, identifier, access and
// modification times, invisibility).
//
// Each operation takes the File it acts on as its first argument; in the
// copy operations that file is the source and the second argument the
// destination, in the link operations the first is the new link and the
// second what it points to.  File's members of the same names forward here,
// except the link bodies and TrySetRemotePath, which reach File's fork and
// path and so live in File; their functions here forward to those members.
//
// Copies report progress through a Velmar::Task (kind 4, shown, range 0 to
// the source's length) with the current thread's default task handler, and
// stop with code 1 when the thread is told to terminate or the task says
// stop; the destination is then truncated to what was written.
//
// Thread-safety: as for File: one thread per File at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class DateTime;

// Changes the bytes of one block of a copy in place.  The copy writes the
// changed bytes at the same offset in the destination, so a transformer
// must not change the length.  Called once per block, in file order, with
// the source offset of the block's first byte.
class FileCopyTransformer {
 public:
  virtual ~FileCopyTransformer() = default;
  virtual void operator()(uint8_t* bytes, uint64_t count, int64_t offset) = 0;
};

namespace FileOps {

// ---- Copying ------------------------------------------------------------------

// PlatformCopyData without a transformer, then (on success) PlatformCopyExtra
// keeping no destination times; the first failure is the result.
Error Copy(File& source, File& destination, uint64_t bufferSize);
Error CopyData(File& source, File& destination, uint64_t bufferSize,
               FileCopyTransformer* transformer);
Error CopyExtra(File& source, File& destination, uint64_t ignoredSize,
                bool keepDestinationTimes);
// Copies the bytes.  REQUIRES: destination closed (20407 otherwise, nothing
// touched).  A source the call opens itself is closed again on every path;
// an open source stays open.  Blocks are 64 KiB, or bufferSize rounded down
// to a multiple of 4,096 for sources longer than 64 KiB.  Every block is
// written in full or the copy fails.
Error PlatformCopyData(File& source, File& destination, uint64_t bufferSize,
                       FileCopyTransformer* transformer);
// Copies owner, permission bits, times and extended attributes.  A failed
// metadata copy is logged (debug bit Files) and replaced by setting owner,
// permission bits and (unless keepDestinationTimes) times one by one; the
// result is then 0.  1 when the thread was told to terminate.
Error PlatformCopyExtra(File& source, File& destination, uint64_t ignoredSize,
                        bool keepDestinationTimes);
// Sets access and modification times from the record, to the whole second;
// returns utimes' result.
int CopyFileTimes(const FilePlatformSpec& spec, const struct stat& record);
// True when both files open and hold the same bytes.
bool Compare(File& file, File& other);

// Fixed results on this platform.
Error CopyIfNewer(File& source, File& destination);
Error CopyIfNewer(File& source, File& destination, const struct stat& record);
Error PlatformCopyIfNewer(File& source, File& destination, const struct stat* record);
Error SetLocked(File& file, bool locked);
Error SetInvisible(File& file);
void PlatformFileInfoGetSize(const struct stat& record, uint64_t& size);
bool PlatformHas64BitFilePosition();

// ---- Links ----------------------------------------------------------------------

// REQUIRES: link closed (20404 otherwise).  -1 for a resource fork.
Error MakeSoftLink(File& link, const File& target);
Error MakeHardLink(File& link, const File& target);
Error PlatformMakeSoftLink(File& link, const File& target);
Error PlatformMakeHardLink(File& link, const File& target);
// 20404 when open, otherwise 21 (not possible on this platform).
Error MakeHardLinkIfPossible(File& link, const File& target, const struct stat& record);
// 0 when the count cannot be read (also for a directory).
uint32_t GetHardLinkCount(const File& file);
// 20405 for a directory.
Error PlatformGetHardLinkCount(const File& file, uint32_t& count);

// ---- Facts ------------------------------------------------------------------------

bool IsOnSameVolume(const File& file, const File& other);
// Sets remote when the file system of the path is a network file system.
Error PlatformIsOnRemoteVolume(const File& file, bool& remote);
// The inode number, or -1 when the status cannot be read.
int64_t GetFileIdentifier(const File& file);
// Either pointer may be null.  Fills local-time timestamps.
Error GetFileTimes(const File& file, DateTime* accessed, DateTime* modified);
Error PlatformGetFileTimes(const File& file, DateTime* accessed, DateTime* modified);
// -1 when file is older than other, 1 when newer, 0 when equal (seconds,
// then nanoseconds).  When other's status cannot be read: -1, or 0 when
// file's cannot either; when only file's cannot be read: 1.
int32_t PlatformModificationTimeCompare(const File& file, const File& other);
// True when the name part begins with ".".
bool IsInvisible(const File& file);
// For a path of type "qnnet": replaces the directory part by remotePath and
// answers true.  Otherwise nothing changes and the answer is false.
bool TrySetRemotePath(File& file, const unistring& remotePath);

}  // namespace FileOps
}  // namespace Velmar

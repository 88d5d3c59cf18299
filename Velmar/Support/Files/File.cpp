// Velmar::File: the POSIX implementation.
//
// Design notes.
// - Every platform operation that names the file builds the native path
//   first (UniversalPath::MakePlatformSpec) and fails with that error.
// - Locks: the platform this code first ran on takes the whole-file lock
//   atomically with open (O_SHLOCK/O_EXLOCK).  Here the descriptor is opened
//   first and flock(LOCK_NB) taken right after; when the lock is held
//   elsewhere the descriptor is closed again and the open fails with 20402.
//   A file system without flock support opens without the lock.  Creation
//   truncates only after the lock is held, so creating over a file that
//   another open holds locked leaves its contents untouched.
// - Reads and writes are positional.  A write goes on until every byte is
//   on its way or a call fails; a call that makes no progress is an error,
//   so a short write is never reported as success.
// - Symbolic links are followed once when a file is opened; closed files
//   share a process-wide map of resolutions that lives 30 seconds per entry.
#include "Velmar/Support/Files/File.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Files/FileCopyTransformer.h"

namespace Velmar {

namespace {

constexpr unsigned kFileDebugBitFiles = 10;
constexpr char kResourceForkPath[] = "/..namedfork/rsrc";
// Largest single read call; longer reads go in pieces of this size.
constexpr uint64_t kMaxReadChunk = 1073741824ull;

struct ResolvedPathEntry {
  UniversalPath resolvedPath;  // empty unless the path was a link
  bool isLink = false;
  bool failed = false;         // the resolution ended with code 1
  Tick tick{0};
};

constexpr uint32_t kResolvedPathLifeSecs = 30;

// Guards sResolvedPathCache and sLastResolvedPathCleanup.  Held without
// calling out: the platform resolution runs outside it.
Mutex sResolvedPathMutex;
std::map<unistring, ResolvedPathEntry>& ResolvedPathCache() {
  static std::map<unistring, ResolvedPathEntry> cache;
  return cache;
}
Tick sLastResolvedPathCleanup{0};

void LogFiles(const std::string& text) {
  auto* msg = new DebugStreamMsg;
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

}  // namespace

// ---- Error mapping --------------------------------------------------------------

Error ConvertUnixError(int unixError) {
  switch (unixError) {
    case 0: return Error(0);
    case ENOMEM:
    case ENOBUFS: return Error(2);
    case ENOSPC: return Error(809);
    case EPERM:
    case ENXIO:
    case EACCES:
    case EMFILE:
    case EROFS: return Error(20402);
    case ENOTDIR:
    case ENAMETOOLONG: return Error(20403);
    case ENOENT:
    case EBADF:
    case EINVAL: return Error(20405);
    case EEXIST: return Error(20406);
    case EAGAIN: return Error(20408);
    case EFBIG:
    case EDQUOT: return Error(20409);
    case EIO:
    case EPIPE: return Error(20410);
    case ENOTSUP: return Error(20411);
    case EISDIR: return Error(20412);
    case ENFILE: return Error(20413);
    case EXDEV: return Error(20417);
    case ENOTEMPTY: return Error(20501);
    default: return Error(-1);
  }
}

Error ConvertUnixError(int unixError, uint64_t detail) {
  Error err = ConvertUnixError(unixError);
  // The error number and the offset or length travel with the code, for
  // the logs and messages of the layers above.
  if (err.code != 0) {
    err.Set(ErrorDetail(err.code, unixError, static_cast<int64_t>(detail)));
  }
  return err;
}

std::string GetForkPath(const char* platformPath, File::Fork fork) {
  std::string path(platformPath ? platformPath : "");
  if (fork == File::Fork(1)) path += kResourceForkPath;
  return path;
}

// ---- Construction -----------------------------------------------------------------

const unistring File::kTempFilePrefix(u"QNTEMPQN");
const unistring File::kTempFileExtension(u".tmp");
std::atomic<uint64_t> File::sFreeSpaceForMinCheck{1073741824ull};
std::atomic<bool> File::sCleanUp{true};

File::File(const UniversalPath& path, Fork fork)
    : mPath(path), mFreeSpace(static_cast<int64_t>(sFreeSpaceForMinCheck.load())),
      mFork(fork) {
  PlatformInitialize();
}

File::~File() {
  PlatformTerminate();
  if (mOpen) Close();
  if (mKind == 1) Delete();
  delete[] mWriteBuffer;
}

Error File::MakeForkSpec(std::string& out) const {
  FilePlatformSpec spec;
  Error err = mPath.MakePlatformSpec(spec, true);
  if (err.code != 0) return err;
  out = GetForkPath(spec.path, mFork);
  return Error(0);
}

// ---- Open state -----------------------------------------------------------------

Error File::Open(Permission permission, uint32_t options) {
  if (mOpen) return Error(20407);
  // Other threads may read the path of a file being opened (the storage
  // engine's file list): it is only written when resolving changed it.
  UniversalPath resolvedPath;
  bool resolved = false;
  Error err = GetResolvedPath(resolvedPath, resolved);
  if (err.code != 0) return err;
  if (!resolvedPath.IsIdentical(mPath)) mPath = resolvedPath;
  if (resolved != mResolved) mResolved = resolved;
  return PlatformOpen(permission, options);
}

Error File::PlatformOpen(Permission permission, uint32_t options) {
  std::string path;
  Error err = MakeForkSpec(path);
  if (err.code != 0) {
    mOpen = false;
    return err;
  }
  int access = O_RDONLY;
  int lock = 0;
  switch (static_cast<int32_t>(permission)) {
    case 0: access = O_RDONLY; lock = LOCK_SH; break;
    case 1: access = O_WRONLY; lock = LOCK_EX; break;
    case 2:
    case 3: access = O_RDWR; lock = LOCK_EX; break;
    case 4: access = O_RDONLY; break;
    case 5: access = O_RDWR; break;
    case 6: access = O_RDONLY; lock = LOCK_SH; break;
    default: access = O_RDONLY; break;
  }
  int flags = access | O_CLOEXEC | O_NONBLOCK;
  if (options & kOpenSynchronousWrites) flags |= O_SYNC;

  int fd = ::open(path.c_str(), flags);
  int e = (fd < 0) ? errno : 0;
  if (fd >= 0 && lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
    e = errno;
    if (e == ENOTSUP || e == ENOLCK) {
      // The file system keeps no locks: the open stands without one.
      e = 0;
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    mOpen = false;
    if (e == EAGAIN) e = EACCES;  // the lock is held by another open
    return ConvertUnixError(e, 0);
  }
  mFD = fd;
  mOpen = true;
  mReadOnly = (access == O_RDONLY);
  // kOpenNoCache: this platform has no per-descriptor switch for the page
  // cache that leaves unaligned I/O working, so the option has no effect.
  return Error(0);
}

Error File::Close() {
  if (!mOpen) return Error(20404);
  Error bufferErr = FlushBuffer();
  delete[] mWriteBuffer;
  mWriteBuffer = nullptr;
  mWriteBufferFill = 0;
  Error err = PlatformClose();
  if (err.code == 0) mOpen = false;
  mResolved = false;
  return err.code != 0 ? err : bufferErr;
}

Error File::PlatformClose() {
  int rc;
  do {
    rc = ::close(mFD);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ConvertUnixError(errno, 0);
  mFD = -1;
  return Error(0);
}

Error File::PlatformCreate(const uint32_t* mode, bool) {
  std::string path;
  Error result = MakeForkSpec(path);
  if (result.code == 0) {
    mode_t m = static_cast<mode_t>(mode ? *mode : kDefaultFilePermissions);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, m);
    int e = (fd < 0) ? errno : 0;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOTSUP &&
        errno != ENOLCK) {
      e = errno;
      ::close(fd);
      fd = -1;
    }
    // Truncate only once the lock is ours.
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
      e = errno;
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      mFD = fd;
      result = PlatformClose();
    } else {
      result = ConvertUnixError(e, 0);
      if (gDebugger.IsPrintable(kFileDebugBitFiles)) {
        LogFiles("File::PlatformCreate() failed, error no.: " + std::to_string(e) +
                 ", message: '" + std::strerror(e));
      }
      if (e == EAGAIN) {
        result = ConvertUnixError(EACCES, 0);
        if (gDebugger.IsPrintable(kFileDebugBitFiles)) {
          LogFiles(std::string("File::PlatformCreate() EWOULDBLOCK is mapped to EACCES ") +
                   ", new error no.: " + std::to_string(EACCES) + ", message: '" +
                   std::strerror(EACCES));
        }
      }
    }
  }
  if (result.code != 0 && gDebugger.IsPrintable(kFileDebugBitFiles)) {
    LogFiles("File::PlatformCreate() failed to create '" +
             static_cast<std::string>(mPath.GetCommandLineFormat()) + ", returns " +
             std::to_string(result.code));
  }
  return result;
}

Error File::Delete() {
  if (mOpen) return Error(20404);
  return PlatformDelete();
}

Error File::PlatformDelete() {
  std::string path;
  Error err = MakeForkSpec(path);
  if (err.code != 0) return err;
  if (::unlink(path.c_str()) != 0) return ConvertUnixError(errno, 0);
  mFD = -1;
  return Error(0);
}

Error File::Rename(const unistring& newName) {
  if (mOpen) return Error(20404);
  Error err = PlatformRename(newName);
  if (err.code == 0) {
    if (!mPath.mName.empty()) {
      mPath.mName = newName;
    } else if (uint32_t n = mPath.CountPathElements(); n > 0) {
      mPath.SetPathElement(n - 1, newName);
    }
  }
  return err;
}

Error File::PlatformRename(const unistring& newName) {
  if (mFork == Fork(1)) return Error(-1);
  FilePlatformSpec from;
  Error err = mPath.MakePlatformSpec(from, true);
  if (err.code != 0) return err;
  UniversalPath target(mPath);
  if (!target.mName.empty()) {
    target.mName = newName;
  } else if (uint32_t n = target.CountPathElements(); n > 0) {
    target.SetPathElement(n - 1, newName);
  }
  FilePlatformSpec to;
  err = target.MakePlatformSpec(to, true);
  if (err.code != 0) return err;
  if (::rename(from.path, to.path) != 0) return ConvertUnixError(errno, 0);
  return Error(0);
}

// ---- Reading and writing --------------------------------------------------------

Error File::Read(void* buffer, uint64_t length, int64_t offset, uint64_t& count) {
  count = 0;
  if (!mOpen) return Error(20404);
  Error err;
  {
    // The time spent in the system call is charged to the calling thread.
    MeasuredWait measure(nullptr, true);
    err = PlatformReadSync(buffer, length, offset, &count);
  }
  if (mGatherStats && err.code == 0) mBytesRead += static_cast<int64_t>(count);
  return err;
}

Error File::Write(const void* data, uint64_t length, int64_t offset, uint64_t& count) {
  count = 0;
  if (!mOpen) return Error(20404);
  Error err;
  {
    MeasuredWait measure(nullptr, true);
    err = PlatformWriteSync(data, length, offset, &count);
  }
  if (mGatherStats) mBytesWritten += static_cast<int64_t>(count);
  return err;
}

Error File::PlatformReadSync(void* buffer, uint64_t length, int64_t offset,
                             uint64_t* count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  // Read until the range is filled or the file ends: a call that returns
  // fewer bytes is not the end of the file by itself.
  while (done < length) {
    size_t want = static_cast<size_t>(std::min(length - done, kMaxReadChunk));
    int64_t at = offset + static_cast<int64_t>(done);
    ssize_t n;
    do {
      n = ::pread(mFD, out + done, want, at);
    } while (n < 0 && (errno == EAGAIN || errno == EINTR));
    if (n < 0) return ConvertUnixError(errno, static_cast<uint64_t>(offset));
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  ::lseek(mFD, offset + static_cast<int64_t>(length), SEEK_SET);
  if (count) *count = done;
  return Error(done < length ? 20401 : 0);
}

Error File::PlatformWriteSync(const void* data, uint64_t length, int64_t offset,
                              uint64_t* count) {
  const auto* in = static_cast<const uint8_t*>(data);
  const uint64_t piece = (length < mMaxSingleWrite) ? length : mWriteChunkSize;
  uint64_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min(length - done, piece));
    int64_t at = offset + static_cast<int64_t>(done);
    ssize_t n;
    do {
      n = ::pwrite(mFD, in + done, want, at);
    } while (n < 0 && (errno == EAGAIN || errno == EINTR));
    if (n < 0) return ConvertUnixError(errno, static_cast<uint64_t>(at));
    // A call that writes nothing would loop for ever; the device takes no
    // more data.
    if (n == 0) return ConvertUnixError(EIO, static_cast<uint64_t>(at));
    done += static_cast<uint64_t>(n);
  }
  ::lseek(mFD, offset + static_cast<int64_t>(length), SEEK_SET);
  if (count) *count = length;
  return Error(0);
}

Error File::BufferedWrite(const void* data, uint64_t length) {
  if (!mOpen) return Error(20404);
  if (!mWriteBuffer) {
    mWriteBuffer = new uint8_t[kWriteBufferSize];
    mWriteBufferFill = 0;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  while (length > 0) {
    if (mWriteBufferFill < kWriteBufferSize) {
      uint64_t n = std::min(length, kWriteBufferSize - mWriteBufferFill);
      std::memcpy(mWriteBuffer + mWriteBufferFill, in, n);
      mWriteBufferFill += n;
      in += n;
      length -= n;
    }
    if (mWriteBufferFill == kWriteBufferSize) {
      Error err = FlushBuffer();
      if (err.code != 0) return err;
      if (length >= kWriteBufferSize) {
        uint64_t direct = length - length % kWriteBufferSize;
        uint64_t written = 0;
        err = Write(in, direct, mWriteBufferOffset, written);
        mWriteBufferOffset += static_cast<int64_t>(written);
        if (err.code != 0) return err;
        in += direct;
        length -= direct;
      }
    }
  }
  return Error(0);
}

Error File::FlushBuffer() {
  if (!mOpen) return Error(20404);
  if (!mWriteBuffer || mWriteBufferFill == 0) return Error(0);
  uint64_t written = 0;
  Error err = Write(mWriteBuffer, mWriteBufferFill, mWriteBufferOffset, written);
  mWriteBufferOffset += static_cast<int64_t>(written);
  mWriteBufferFill = 0;
  return err;
}

Error File::Flush(bool full) {
  if (!mOpen) return Error(20404);
  if (mReadOnly) return Error(0);
  Error bufferErr = FlushBuffer();
  Error err = PlatformFlush(full);
  return err.code != 0 ? err : bufferErr;
}

Error File::PlatformFlush(bool /*full*/) {
  // fsync reaches through the drive's own cache on this platform, so the
  // full and the ordinary flush are the same call.
  if (::fsync(mFD) != 0) return ConvertUnixError(errno, 0);
  return Error(0);
}

Error File::GetSeekPos(int64_t& position) {
  if (!mOpen) return Error(20404);
  return PlatformGetSeek(position);
}

Error File::SetSeekPos(int64_t offset, SeekMode mode) {
  if (!mOpen) return Error(20404);
  return PlatformSetSeek(offset, mode);
}

Error File::PlatformSetSeek(int64_t offset, SeekMode mode) {
  int whence = SEEK_CUR;
  if (mode == SeekMode(0)) whence = SEEK_SET;
  if (mode == SeekMode(2)) whence = SEEK_END;
  if (::lseek(mFD, offset, whence) < 0) {
    return ConvertUnixError(errno, static_cast<uint64_t>(offset));
  }
  return Error(0);
}

Error File::PlatformGetSeek(int64_t& position) {
  off_t pos = ::lseek(mFD, 0, SEEK_CUR);
  if (pos < 0) return ConvertUnixError(errno);
  position = pos;
  return Error(0);
}

Error File::PlatformGetEOF(int64_t* length) {
  if (mOpen) {
    off_t end = ::lseek(mFD, 0, SEEK_END);
    if (end >= 0) {
      if (length) *length = end;
      return Error(0);
    }
  }
  struct stat st;
  Error err = PlatformGetStatData(st);
  if (err.code != 0) return err;
  if (S_ISDIR(st.st_mode)) return Error(20405);
  if (length) *length = st.st_size;
  return Error(0);
}

Error File::PlatformSetEOF(int64_t length) {
  if (::ftruncate(mFD, length) != 0) {
    return ConvertUnixError(errno, static_cast<uint64_t>(length));
  }
  return Error(0);
}

// ---- Queries ------------------------------------------------------------------------

Error File::PlatformGetStatData(struct stat& data) const {
  std::memset(&data, 0, sizeof(data));
  int rc;
  if (mOpen) {
    do {
      rc = ::fstat(mFD, &data);
    } while (rc != 0 && errno == EINTR);
  } else {
    std::string path;
    Error err = MakeForkSpec(path);
    if (err.code != 0) return err;
    do {
      rc = ::stat(path.c_str(), &data);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    int e = errno;
    std::memset(&data, 0, sizeof(data));
    return ConvertUnixError(e);
  }
  return Error(0);
}

Error File::PlatformExists() const {
  std::string path;
  Error err = MakeForkSpec(path);
  if (err.code != 0) return err;
  struct stat st;
  int rc;
  do {
    rc = ::stat(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ConvertUnixError(errno);
  if (S_ISDIR(st.st_mode)) return Error(20405);
  return Error(0);
}

Error File::CheckExist(const FilePlatformSpec& spec) {
  if (!spec.path) return Error(20405);
  struct stat st;
  int rc;
  do {
    rc = ::stat(spec.path, &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ConvertUnixError(errno);
  if (S_ISDIR(st.st_mode)) return Error(20405);
  return Error(0);
}

bool File::Exists(const UniversalPath& path) {
  File file(path, Fork(0));
  return file.PlatformExists().code == 0;
}

Error File::GetFileSize(const UniversalPath& path, int64_t& length) {
  File file(path, Fork(0));
  return file.PlatformGetEOF(&length);
}

bool File::FreeSpaceOnVol(int64_t& space, const UniversalPath& path) {
  return path.FreeSpaceOnLocalVol(space).code == 0;
}

int64_t File::GetFreeSpaceOnVol() const {
  if (mKind == 2) return mFreeSpace;
  uint32_t now = Tick::NowMilliseconds() / 1000u;
  uint32_t last = mLastFreeSpaceCheck;
  if (now < last || now - last >= mFreeSpaceCheckInterval) {
    mLastFreeSpaceCheck = now;
    int64_t space = 0;
    if (mPath.FreeSpaceOnLocalVol(space).code == 0) {
      mFreeSpace = space;
      uint64_t interval = sMinSecsBetweenFreeSpaceChecks;
      uint64_t unit = sFreeSpaceForMinCheck;
      if (unit > 0 && static_cast<uint64_t>(space) > unit) {
        interval += static_cast<uint64_t>(space) / unit - 1;
        if (interval > sMaxSecsBetweenFreeSpaceChecks) {
          interval = sMaxSecsBetweenFreeSpaceChecks;
        }
      }
      mFreeSpaceCheckInterval = static_cast<uint32_t>(interval);
    }
  }
  return mFreeSpace;
}

Error File::GetResolvedPath(UniversalPath& path, bool& resolved) const {
  resolved = false;
  if (mOpen) {
    path = mPath;
    resolved = mResolved;
    return Error(0);
  }
  unistring key = mPath.GetCommandLineFormat();
  if (!key.empty()) {
    bool hit = false;
    Error hitResult(0);
    {
      MutexHolder<Mutex> hold(sResolvedPathMutex);
      auto& cache = ResolvedPathCache();
      const Tick now;
      auto it = cache.find(key);
      if (it != cache.end()) {
        if (Tick::DiffSecs(now, it->second.tick) < kResolvedPathLifeSecs) {
          hit = true;
          if (it->second.failed) {
            hitResult = Error(1);
          } else {
            resolved = it->second.isLink;
            path = resolved ? it->second.resolvedPath : mPath;
          }
        } else {
          cache.erase(it);
        }
      }
      if (Tick::DiffSecs(now, sLastResolvedPathCleanup) >= kResolvedPathLifeSecs) {
        for (auto entry = cache.begin(); entry != cache.end();) {
          if (Tick::DiffSecs(now, entry->second.tick) >= kResolvedPathLifeSecs) {
            entry = cache.erase(entry);
          } else {
            ++entry;
          }
        }
        sLastResolvedPathCleanup = now;
      }
    }
    if (hit) return hitResult;
  }
  // `path` may be mPath itself (Open resolves in place), so the path and
  // flag are reported through copies until the store is made.
  UniversalPath result;
  bool isLink = false;
  Error err = PlatformGetResolvedPath(result, isLink);
  if ((err.code == 0 || err.code == 1) && !key.empty()) {
    ResolvedPathEntry entry;
    if (isLink) entry.resolvedPath = result;
    entry.isLink = isLink;
    entry.failed = (err.code == 1);
    MutexHolder<Mutex> hold(sResolvedPathMutex);
    entry.tick.Set();
    ResolvedPathCache()[key] = entry;
  }
  path = result;
  resolved = isLink;
  return err;
}

Error File::PlatformGetResolvedPath(UniversalPath& path, bool& resolved) const {
  resolved = false;
  Error result(0);
  FilePlatformSpec spec;
  if (mPath.MakePlatformSpec(spec, true).code == 0) {
    std::string linkPath = GetForkPath(spec.path, mFork);
    char target[1024 + 1];
    ssize_t n = ::readlink(linkPath.c_str(), target, 1024);
    if (n >= 1024) {
      // The link's text filled the buffer and may have been cut short.
      result = ConvertUnixError(ENAMETOOLONG);
    } else if (n >= 0) {
      target[n] = 0;
      // A relative target names a place beside the link, not below the
      // working folder.
      std::string text(target, static_cast<size_t>(n));
      if (!text.empty() && text[0] != '/') {
        size_t slash = linkPath.rfind('/');
        if (slash != std::string::npos) text.insert(0, linkPath, 0, slash + 1);
      }
      FilePlatformSpec linkSpec;
      linkSpec = text.c_str();
      UniversalPath targetPath;
      result = targetPath.Set(linkSpec);
      if (result.code == 0) {
        path = targetPath;
        resolved = true;
      }
    } else if (errno != EINVAL) {
      result = ConvertUnixError(errno);
    }
  }
  if (!resolved) path = mPath;
  return result;
}

bool File::PlatformSetDataProtectionLevel(DataProtectionLevel /*level*/) {
  // No data-protection classes on this platform: the request fails and is
  // reported like a refused one.
  int e = ENOTSUP;
  if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
    LogFiles("Error setting data protection class. File = " +
             static_cast<std::string>(mPath.GetCommandLineFormat()) + ". Error(" +
             std::to_string(e) + ") " + std::strerror(e));
  }
  return false;
}

// ---- Whole-file operations ---------------------------------------------------------

Error File::Copy(File& destination, uint64_t bufferSize) {
  return FileOps::Copy(*this, destination, bufferSize);
}
Error File::CopyData(File& destination, uint64_t bufferSize, FileCopyTransformer* transformer) {
  return FileOps::CopyData(*this, destination, bufferSize, transformer);
}
Error File::CopyExtra(File& destination, uint64_t ignoredSize, bool keepDestinationTimes) {
  return FileOps::CopyExtra(*this, destination, ignoredSize, keepDestinationTimes);
}
Error File::PlatformCopyData(File& destination, uint64_t bufferSize,
                             FileCopyTransformer* transformer) {
  return FileOps::PlatformCopyData(*this, destination, bufferSize, transformer);
}
Error File::PlatformCopyExtra(File& destination, uint64_t ignoredSize,
                              bool keepDestinationTimes) {
  return FileOps::PlatformCopyExtra(*this, destination, ignoredSize, keepDestinationTimes);
}
int File::CopyFileTimes(const FilePlatformSpec& spec, const struct stat& record) {
  return FileOps::CopyFileTimes(spec, record);
}
bool File::Compare(File& other) { return FileOps::Compare(*this, other); }
Error File::CopyIfNewer(File& destination) { return FileOps::CopyIfNewer(*this, destination); }
Error File::CopyIfNewer(File& destination, const struct stat& record) {
  return FileOps::CopyIfNewer(*this, destination, record);
}
Error File::PlatformCopyIfNewer(File& destination, const struct stat* record) {
  return FileOps::PlatformCopyIfNewer(*this, destination, record);
}
Error File::SetLocked(bool locked) { return FileOps::SetLocked(*this, locked); }
Error File::SetInvisible() { return FileOps::SetInvisible(*this); }
void File::PlatformFileInfoGetSize(const struct stat& record, uint64_t& size) {
  FileOps::PlatformFileInfoGetSize(record, size);
}
bool File::PlatformHas64BitFilePosition() { return FileOps::PlatformHas64BitFilePosition(); }

Error File::MakeSoftLink(const File& target) { return FileOps::MakeSoftLink(*this, target); }
Error File::MakeHardLink(const File& target) { return FileOps::MakeHardLink(*this, target); }

namespace {

Error MakeLink(const UniversalPath& link, const UniversalPath& target, bool hard) {
  FilePlatformSpec linkSpec;
  FilePlatformSpec targetSpec;
  Error err = link.MakePlatformSpec(linkSpec, true);
  if (err.code != 0) return err;
  err = target.MakePlatformSpec(targetSpec, true);
  if (err.code != 0) return err;
  if (!linkSpec.path || !targetSpec.path) return Error(20403);
  int rc = hard ? ::link(targetSpec.path, linkSpec.path) : ::symlink(targetSpec.path, linkSpec.path);
  return rc == 0 ? Error(0) : ConvertUnixError(errno, 0);
}

}  // namespace

// The link operations reach the fork, so their bodies live here and
// FileOps forwards to them.
Error File::PlatformMakeSoftLink(const File& target) {
  if (mFork == Fork(1)) return Error(-1);
  return MakeLink(mPath, target.mPath, false);
}
Error File::PlatformMakeHardLink(const File& target) {
  if (mFork == Fork(1)) return Error(-1);
  return MakeLink(mPath, target.mPath, true);
}
Error File::MakeHardLinkIfPossible(const File& target, const struct stat& record) {
  return FileOps::MakeHardLinkIfPossible(*this, target, record);
}
uint32_t File::GetHardLinkCount() const { return FileOps::GetHardLinkCount(*this); }
Error File::PlatformGetHardLinkCount(uint32_t& count) const {
  return FileOps::PlatformGetHardLinkCount(*this, count);
}

bool File::IsOnSameVolume(const File& other) const {
  return FileOps::IsOnSameVolume(*this, other);
}
Error File::PlatformIsOnRemoteVolume(bool& remote) const {
  return FileOps::PlatformIsOnRemoteVolume(*this, remote);
}
int64_t File::GetFileIdentifier() const { return FileOps::GetFileIdentifier(*this); }
Error File::GetFileTimes(DateTime* accessed, DateTime* modified) const {
  return FileOps::GetFileTimes(*this, accessed, modified);
}
Error File::PlatformGetFileTimes(DateTime* accessed, DateTime* modified) const {
  return FileOps::PlatformGetFileTimes(*this, accessed, modified);
}
int32_t File::PlatformModificationTimeCompare(const File& other) const {
  return FileOps::PlatformModificationTimeCompare(*this, other);
}
bool File::IsInvisible() const { return FileOps::IsInvisible(*this); }

bool File::TrySetRemotePath(const unistring& remotePath) {
  if (mPath.mType != UniversalPath::kType_QNNet) return false;
  mPath.mDirectory = remotePath;
  return true;
}

}  // namespace Velmar

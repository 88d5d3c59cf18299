#include "Velmar/Support/Utilities/ShmSegment.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

ShmSegment::ShmSegment(const UniversalPath& path, uint32_t sizeKiB)
    : UniversalPath(path), mSizeKiB(sizeKiB) {}

Error ShmSegment::Open(Permission permission, Option options) {
  return PlatformOpen(permission, options);
}

Error ShmSegment::Close() { return PlatformClose(); }

Error ShmSegment::SyncAll(bool asynchronous) {
  if (mMap == nullptr) return Error(-1);
  if (::msync(mMap, GetByteSize(), asynchronous ? MS_ASYNC : MS_SYNC) != 0) return Error(-1);
  return Error(0);
}

Error ShmSegment::PlatformOpen(Permission permission, Option options) {
  FilePlatformSpec spec;
  Error result = MakePlatformSpec(spec);
  if (spec.path == nullptr || spec.path[0] == '\0') return result.code != 0 ? result : Error(20403);
  if (mSizeKiB == 0 || mSizeKiB >= kMaxSizeKiB) return ConvertUnixError(mSizeKiB ? EFBIG : EINVAL);

  int flags = O_CREAT | O_CLOEXEC;
  if ((options & kOptionTruncate) != 0) flags |= O_TRUNC;
  int lock = 0;
  switch (static_cast<int32_t>(permission)) {
    case 0:
    case 6: flags |= O_RDONLY; lock = LOCK_SH; break;
    case 1: flags |= O_WRONLY; lock = LOCK_EX; break;
    case 2:
    case 3: flags |= O_RDWR; lock = LOCK_EX; break;
    case 5: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }

  const bool object = (options & kOptionSharedMemoryObject) != 0;
  const int fd = object ? ::shm_open(spec.path, flags, 0600) : ::open(spec.path, flags, 0600);
  if (fd < 0) return ConvertUnixError(errno);
  if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
    int e = errno;
    if (e != ENOTSUP && e != ENOLCK) {
      ::close(fd);
      if (e == EWOULDBLOCK) e = EACCES;  // held by another open
      return ConvertUnixError(e);
    }
  }

  const size_t bytes = GetByteSize();
  // A segment that cannot get its size is refused: pages of the mapping
  // past the end of the file would raise SIGBUS when first touched.
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    const int e = errno;
    ::close(fd);
    return ConvertUnixError(e);
  }
  void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    const int e = errno;
    ::close(fd);
    return ConvertUnixError(e);
  }
  mFd = fd;
  mMap = map;
  return result;
}

Error ShmSegment::PlatformClose() {
  Error result;
  if (mMap != nullptr && ::munmap(mMap, GetByteSize()) != 0) {
    const int e = errno;
    result = ConvertUnixError(e);
    if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
      auto* msg = new DebugStreamMsg;
      gDebugger.MessagePrefix(msg->mStream);
      msg->mStream << "ShmSegment::PlatformClose: munmap failed, errUnix: " << e
                   << ", error: " << result.code << '\n';
      gDebugger.Out(msg);
    }
  }
  if (mFd >= 0 && ::close(mFd) != 0) result = ConvertUnixError(errno);
  // Cleared so that a second Close cannot unmap or close what is no
  // longer this segment's.
  mMap = nullptr;
  mFd = -1;
  return result;
}

}  // namespace Velmar

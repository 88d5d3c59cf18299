// Whole-file operations of Velmar::File; see FileCopyTransformer.h.
//
// The metadata copy stands in for the platform's copyfile with its
// metadata flags: extended attributes (which carry the access control
// lists on Linux), owner and group, permission bits and the status times
// to the nanosecond.  Inode flags (chattr) are not copied: setting most of
// them needs privileges a copy never has, and none of them is part of a
// file's identity here.
#include "Velmar/Support/Files/FileCopyTransformer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <map>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar::FileOps {

namespace {

constexpr uint64_t kSmallBlock = 65536;
constexpr uint64_t kPageSize = 4096;
constexpr int kCopyTaskKind = 4;

// The native path of the file (statfs and the like).
Error NativePath(const File& f, std::string& out) {
  FilePlatformSpec spec;
  Error err = f.GetPath().MakePlatformSpec(spec, true);
  if (err.code != 0) return err;
  if (!spec.path) return Error(20403);
  out = spec.path;
  return Error(0);
}

bool IsTerminatedNow() { return Thread::CurrentThread()->IsTerminated(); }

// Copies the extended attributes of one path to another.  Attributes the
// destination's file system or the caller's privileges refuse are skipped,
// as the platform's metadata copy does.  Answers 0 or an errno.
int CopyExtendedAttributes(const char* from, const char* to) {
  ssize_t size = ::llistxattr(from, nullptr, 0);
  if (size < 0) return (errno == ENOTSUP || errno == EOPNOTSUPP) ? 0 : errno;
  if (size == 0) return 0;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::llistxattr(from, names.data(), names.size());
  if (size < 0) return errno;
  std::vector<char> value;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    ssize_t len = ::lgetxattr(from, name, nullptr, 0);
    if (len < 0) continue;
    value.resize(static_cast<size_t>(len) + 1);
    len = ::lgetxattr(from, name, value.data(), value.size());
    if (len < 0) continue;
    if (::lsetxattr(to, name, value.data(), static_cast<size_t>(len), 0) != 0) {
      if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM || errno == EACCES) continue;
      return errno;
    }
  }
  return 0;
}

// The platform's metadata copy: answers 0 or the errno of the failure.
int CopyMetadata(const char* from, const char* to) {
  struct stat st;
  if (::stat(from, &st) != 0) return errno;
  if (int e = CopyExtendedAttributes(from, to)) return e;
  // Only a privileged caller may give a file away; like the platform's
  // copy, an unprivileged one keeps its own ownership.
  if (::chown(to, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
  if (::chmod(to, st.st_mode & 07777) != 0) return errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to, times, 0) != 0) return errno;
  return 0;
}

// File-system magic numbers of network file systems (statfs f_type).
bool IsNetworkFileSystem(unsigned long type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

void FillTime(DateTime& out, const struct timespec& when) {
  struct tm local;
  time_t seconds = when.tv_sec;
  ::localtime_r(&seconds, &local);
  out.year = static_cast<int16_t>(local.tm_year + 1900);
  out.month = static_cast<int16_t>(local.tm_mon + 1);
  out.day = static_cast<int16_t>(local.tm_mday);
  out.hour = local.tm_hour;
  out.minute = static_cast<int16_t>(local.tm_min);
  out.second = local.tm_sec;
  out.microsecond = static_cast<int32_t>(when.tv_nsec / 1000);
  out.utcOffset = static_cast<int16_t>(local.tm_gmtoff / 60);
  out.isEmpty = false;
  out.hasDate = 1;
  out.timeStyle = DateTime::kTimeStyle_ClockTime;
  out.parseResult = DateTime::kParse_Valid;
}

unistring NamePart(const File& f) { return f.GetPath().mName; }

}  // namespace

// ---- Copying ----------------------------------------------------------------

Error Copy(File& source, File& destination, uint64_t bufferSize) {
  Error err = PlatformCopyData(source, destination, bufferSize, nullptr);
  if (err.code != 0) return err;
  return PlatformCopyExtra(source, destination, bufferSize, false);
}

Error CopyData(File& source, File& destination, uint64_t bufferSize,
               FileCopyTransformer* transformer) {
  return PlatformCopyData(source, destination, bufferSize, transformer);
}

Error CopyExtra(File& source, File& destination, uint64_t ignoredSize,
                bool keepDestinationTimes) {
  return PlatformCopyExtra(source, destination, ignoredSize, keepDestinationTimes);
}

Error PlatformCopyData(File& source, File& destination, uint64_t bufferSize,
                       FileCopyTransformer* transformer) {
  if (destination.IsOpen()) return Error(20407);

  Error result(0);
  bool openedSource = false;
  if (!source.IsOpen()) {
    result = source.Open(File::Permission(0), 0);
    if (result.code != 0) return result;
    openedSource = true;
  }

  int64_t length = 0;
  result = source.PlatformGetEOF(&length);
  if (result.code == 0) {
    if (!destination.Exists()) result = destination.PlatformCreate(nullptr, false);
    if (result.code == 0) result = destination.Open(File::Permission(1), 0);
    if (result.code == 0) {
      // Sizing first lets the file system reserve the space at once.
      (void)destination.PlatformSetEOF(length);
    } else {
      (void)destination.Close();
    }
  }
  if (result.code != 0) {
    if (openedSource) (void)source.Close();
    return result;
  }

  unistring label = NamePart(destination);
  Task task(kCopyTaskKind, 1, 0, length, Task::DefaultHandler());
  task.Begin(&label);

  uint64_t transfer = kSmallBlock;
  std::unique_ptr<uint8_t[]> allocated;
  if (static_cast<uint64_t>(length) > kSmallBlock) {
    uint64_t wanted = bufferSize > kPageSize ? bufferSize - bufferSize % kPageSize : bufferSize;
    if (wanted > kSmallBlock) {
      allocated.reset(new (std::nothrow) uint8_t[wanted]);
      if (allocated) transfer = wanted;
    }
  }
  // The 64 KiB block needs no allocation.
  alignas(kPageSize) uint8_t small[kSmallBlock];
  uint8_t* buffer = allocated ? allocated.get() : small;

  int64_t offset = 0;
  bool complete = false;
  for (;;) {
    if (IsTerminatedNow()) {
      (void)destination.PlatformSetEOF(offset);
      result = Error(1);
      break;
    }
    uint64_t got = 0;
    Error readErr = source.PlatformReadSync(buffer, transfer, offset, &got);
    if (readErr.code != 0 && readErr.code != 20401) {
      result = readErr;
      break;
    }
    if (got == 0) {
      complete = true;
      break;
    }
    if (transformer) (*transformer)(buffer, got, offset);
    // Every byte of the block is written, or the copy fails: a partial
    // write of the last block must not pass for a complete copy.
    uint64_t written = 0;
    Error writeErr = destination.PlatformWriteSync(buffer, got, offset, &written);
    if (writeErr.code == 0 && written != got) writeErr = ConvertUnixError(EIO, offset);
    if (writeErr.code != 0) {
      result = writeErr;
      break;
    }
    offset += static_cast<int64_t>(written);
    if (!task.Continue(offset)) {
      (void)destination.PlatformSetEOF(offset);
      result = Error(1);
      break;
    }
    if (got < transfer) {
      complete = true;
      break;
    }
  }
  // A source that shrank while it was copied: the destination was sized
  // for the old length and must not keep a tail of zeros.
  if (complete && offset != length) (void)destination.PlatformSetEOF(offset);

  if (openedSource) {
    Error closeErr = source.Close();
    if (result.code == 0) result = closeErr;
  }
  Error closeErr = destination.Close();
  if (result.code == 0) result = closeErr;
  allocated.reset();
  task.End();
  return result;
}

Error PlatformCopyExtra(File& source, File& destination, uint64_t /*ignoredSize*/,
                        bool keepDestinationTimes) {
  if (IsTerminatedNow()) return Error(1);
  struct stat destinationRecord;
  std::memset(&destinationRecord, 0, sizeof(destinationRecord));
  if (keepDestinationTimes) (void)destination.PlatformGetStatData(destinationRecord);

  FilePlatformSpec from;
  FilePlatformSpec to;
  Error err = source.GetPath().MakePlatformSpec(from, true);
  if (err.code != 0) return err;
  err = destination.GetPath().MakePlatformSpec(to, true);
  if (err.code != 0) return err;
  if (!from.path || !to.path) return Error(20403);

  int failure = CopyMetadata(from.path, to.path);
  if (failure == 0) {
    if (keepDestinationTimes) (void)CopyFileTimes(to, destinationRecord);
    return Error(0);
  }
  if (gDebugger.IsPrintable(Debug::kFiles)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << "copyfile error " << failure << " to " << to.path << "\n";
    gDebugger.Out(msg);
  }
  struct stat record;
  if (::stat(from.path, &record) == 0) {
    (void)::chown(to.path, record.st_uid, record.st_gid);
    (void)::chmod(to.path, record.st_mode & 0xFFF);
    if (!keepDestinationTimes) (void)CopyFileTimes(to, record);
  }
  return Error(0);
}

int CopyFileTimes(const FilePlatformSpec& spec, const struct stat& record) {
  if (!spec.path) return -1;
  struct timeval times[2];
  times[0].tv_sec = record.st_atim.tv_sec;
  times[0].tv_usec = 0;
  times[1].tv_sec = record.st_mtim.tv_sec;
  times[1].tv_usec = 0;
  return ::utimes(spec.path, times);
}

bool Compare(File& file, File& other) {
  if (file.Open(File::Permission(0), 0).code != 0) return false;
  if (other.Open(File::Permission(0), 0).code != 0) {
    (void)file.Close();
    return false;
  }
  constexpr uint64_t kChunk = 512;
  uint8_t a[kChunk];
  uint8_t b[kChunk];
  bool same = false;
  int64_t offset = 0;
  for (;;) {
    uint64_t countA = 0;
    uint64_t countB = 0;
    Error errA = file.Read(a, kChunk, offset, countA);
    Error errB = other.Read(b, kChunk, offset, countB);
    bool readsOk = (errA.code == 0 || errA.code == 20401) && (errB.code == 0 || errB.code == 20401);
    if (!readsOk || countA != countB || std::memcmp(a, b, countA) != 0) break;
    if (errA.code == 20401 && errB.code == 20401) {
      same = true;
      break;
    }
    if (errA.code != errB.code) break;
    offset += static_cast<int64_t>(countA);
  }
  (void)file.Close();
  (void)other.Close();
  return same;
}

Error CopyIfNewer(File& source, File& destination) {
  return PlatformCopyIfNewer(source, destination, nullptr);
}

Error CopyIfNewer(File& source, File& destination, const struct stat& record) {
  return PlatformCopyIfNewer(source, destination, &record);
}

Error PlatformCopyIfNewer(File&, File&, const struct stat*) { return Error(21); }

// The platform's locked and invisible flags have no counterpart on Linux
// files: both succeed without effect.
Error SetLocked(File& file, bool locked) { return file.PlatformSetLocked(locked); }

Error SetInvisible(File& file) { return file.PlatformSetInvisible(); }

void PlatformFileInfoGetSize(const struct stat&, uint64_t& size) { size = 0; }

bool PlatformHas64BitFilePosition() { return false; }

// ---- Links ------------------------------------------------------------------

Error MakeSoftLink(File& link, const File& target) {
  if (link.IsOpen()) return Error(20404);
  return PlatformMakeSoftLink(link, target);
}

Error MakeHardLink(File& link, const File& target) {
  if (link.IsOpen()) return Error(20404);
  return PlatformMakeHardLink(link, target);
}

// The link bodies need the file's fork: they are File's own members.
Error PlatformMakeSoftLink(File& link, const File& target) {
  return link.PlatformMakeSoftLink(target);
}

Error PlatformMakeHardLink(File& link, const File& target) {
  return link.PlatformMakeHardLink(target);
}

Error MakeHardLinkIfPossible(File& link, const File& target, const struct stat& record) {
  if (link.IsOpen()) return Error(20404);
  return link.PlatformMakeHardLinkIfPossible(target, record);
}

uint32_t GetHardLinkCount(const File& file) {
  uint32_t count = 0;
  return PlatformGetHardLinkCount(file, count).code == 0 ? count : 0;
}

Error PlatformGetHardLinkCount(const File& file, uint32_t& count) {
  count = 0;
  struct stat record;
  Error err = file.PlatformGetStatData(record);
  if (err.code != 0) return err;
  if (S_ISDIR(record.st_mode)) return Error(20405);
  count = static_cast<uint32_t>(record.st_nlink);
  return Error(0);
}

// ---- Facts ------------------------------------------------------------------

bool IsOnSameVolume(const File& file, const File& other) {
  struct stat a;
  struct stat b;
  if (file.PlatformGetStatData(a).code != 0) return false;
  if (other.PlatformGetStatData(b).code != 0) return false;
  return a.st_dev == b.st_dev;
}

Error PlatformIsOnRemoteVolume(const File& file, bool& remote) {
  remote = false;
  std::string path;
  Error err = NativePath(file, path);
  if (err.code != 0) return err;
  struct statfs info;
  int rc;
  do {
    rc = ::statfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ConvertUnixError(errno);
  remote = IsNetworkFileSystem(static_cast<unsigned long>(info.f_type));
  return Error(0);
}

int64_t GetFileIdentifier(const File& file) {
  struct stat record;
  if (file.PlatformGetStatData(record).code != 0) return -1;
  return static_cast<int64_t>(record.st_ino);
}

Error GetFileTimes(const File& file, DateTime* accessed, DateTime* modified) {
  return PlatformGetFileTimes(file, accessed, modified);
}

Error PlatformGetFileTimes(const File& file, DateTime* accessed, DateTime* modified) {
  struct stat record;
  Error err = file.PlatformGetStatData(record);
  if (err.code != 0) return err;
  if (accessed) FillTime(*accessed, record.st_atim);
  if (modified) FillTime(*modified, record.st_mtim);
  return Error(0);
}

int32_t PlatformModificationTimeCompare(const File& file, const File& other) {
  struct stat mine;
  struct stat theirs;
  bool mineOk = file.PlatformGetStatData(mine).code == 0;
  bool theirsOk = other.PlatformGetStatData(theirs).code == 0;
  if (!theirsOk) return mineOk ? -1 : 0;
  if (!mineOk) return 1;
  if (mine.st_mtim.tv_sec != theirs.st_mtim.tv_sec)
    return mine.st_mtim.tv_sec < theirs.st_mtim.tv_sec ? -1 : 1;
  if (mine.st_mtim.tv_nsec != theirs.st_mtim.tv_nsec)
    return mine.st_mtim.tv_nsec < theirs.st_mtim.tv_nsec ? -1 : 1;
  return 0;
}

bool IsInvisible(const File& file) {
  const unistring& name = file.GetPath().mName;
  return !name.empty() && name[0] == u'.';
}

bool TrySetRemotePath(File& file, const unistring& remotePath) {
  return file.TrySetRemotePath(remotePath);
}

}  // namespace Velmar::FileOps

namespace Velmar {

namespace {

bool StatPath(const UniversalPath& path, struct stat& st) {
  FilePlatformSpec spec;
  if (path.MakePlatformSpec(spec, true).code != 0 || spec.path == nullptr) return false;
  return ::stat(spec.path, &st) == 0;
}

}  // namespace

bool File::IsHardLinkedServerBackup() const {
  struct stat own {};
  if (!StatPath(mPath, own) || own.st_nlink < 2) return false;

  // The backup folder is the file's folder or the one above it.
  UniversalPath backupFolder = mPath;
  backupFolder.SetToParent();
  unistring backupName;
  DateTime backupTime;
  bool found = false;
  for (int up = 0; up < 2 && !found; ++up) {
    if (up == 1) backupFolder.SetToParent();
    uint32_t n = backupFolder.CountPathElements();
    if (n == 0) break;
    backupName = backupFolder.GetPathElement(n - 1);
    found = UniversalPath::GetDateTimeAndBackupNameFromDirectory(backupName, backupTime);
  }
  if (!found) return false;

  UniversalPath container = backupFolder;
  container.SetToParent();
  std::map<DateTime, UniversalPath> sets;
  container.GetBackupPaths(backupName, sets);
  if (sets.empty()) return false;

  UniversalPath relative = mPath;
  if (relative.SetRelativeTo(backupFolder).code != 0) return false;
  for (const auto& [when, setFolder] : sets) {
    if (!(when < backupTime) && !(backupTime < when)) continue;  // its own set
    UniversalPath candidate = relative;
    if (candidate.SetAbsoluteFrom(setFolder).code != 0) continue;
    struct stat other {};
    if (StatPath(candidate, other) && other.st_dev == own.st_dev && other.st_ino == own.st_ino)
      return true;
  }
  return false;
}

}  // namespace Velmar

// The rollback journal of a database file (see HBRollbackJournal.h).
//
// Ordering that makes it safe, for one interval between two durable
// flushes:
//   1. the header (with the file's length at the start of the interval) is
//      written and synced before the first write of the interval, even one
//      that only appends, so a crash can always cut the file back;
//   2. a unit's old bytes are appended and synced before the unit is
//      first overwritten or cut off in the interval;
//   3. Commit runs only after the flush's writes are synced, and voids the
//      journal (a zeroed header) with a sync of its own before the flush
//      reports success.
// The journal file is reused from one interval to the next and only
// deleted at a clean close; each interval's records carry its own salt.
// A crash at any point therefore leaves either no records (the database
// is as the last commit left it, apart from appended units that the
// header's length cuts off) or records of exactly the units that may have
// changed since.
#include "storage/Keyed/HBRollbackJournal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr uint8_t kRollbackJournalMagic[8] = {'C', 'V', 'R', 'B', 'J', 'R', 'N', 'L'};
constexpr uint32_t kRollbackJournalVersion = 1;

void RollbackJournalPut32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t RollbackJournalGet32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t RollbackJournalCrc(const uint8_t* bytes, size_t n, uint32_t crc = 0) {
  return static_cast<uint32_t>(::crc32(crc, bytes, static_cast<uInt>(n)));
}

// The record check: CRC-32 over salt, unit number and the unit's bytes.
uint32_t RollbackJournalRecordCrc(uint32_t salt, uint32_t unit, const uint8_t* bytes) {
  uint8_t head[8];
  RollbackJournalPut32(head, salt);
  RollbackJournalPut32(head + 4, unit);
  return RollbackJournalCrc(bytes, HBRollbackJournal::kUnitSize,
                            RollbackJournalCrc(head, sizeof head));
}

Error RollbackJournalErrno(int e) { return ConvertUnixError(e, 0); }

Error RollbackJournalWriteAll(int fd, const uint8_t* bytes, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? RollbackJournalErrno(errno) : Error(809);
    bytes += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return Error(0);
}

// Reads up to n bytes; the count read (short only at the end of the file).
ssize_t RollbackJournalReadAll(int fd, uint8_t* bytes, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, bytes + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// Data and the size when it changed: what replay needs of the journal.
Error RollbackJournalSync(int fd) {
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? Error(0) : RollbackJournalErrno(errno);
}

std::string RollbackJournalNativePath(const HBFile& file) {
  FilePlatformSpec spec;
  if (file.GetPath().MakePlatformSpec(spec, true).code != 0 || !spec.path) return std::string();
  return HBRollbackJournal::PathFor(spec.path);
}

}  // namespace

HBRollbackJournal::HBRollbackJournal(HBFile& file)
    : mFile(file), mPath(RollbackJournalNativePath(file)) {}

HBRollbackJournal::~HBRollbackJournal() {
  MutexHolder<Mutex> hold(mMutex);
  CloseFdLocked();
}

std::string HBRollbackJournal::PathFor(const std::string& databasePath) {
  return databasePath + kNameSuffix;
}

void HBRollbackJournal::CloseFdLocked() {
  if (mFd >= 0) ::close(mFd);  // also gives up the flock
  mFd = -1;
  mActive = false;
  mSaved.clear();
}

Error HBRollbackJournal::RollBackIfHot(HBFile& file, bool writable) {
  std::string path = RollbackJournalNativePath(file);
  if (path.empty()) return Error(0);
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return Error(0);  // no journal (or none this opening may touch)
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOTSUP && errno != ENOLCK) {
    // Another open of the file is writing it right now: not ours to judge.
    return Error(0);
  }
  uint8_t header[kHeaderSize];
  bool valid = RollbackJournalReadAll(fd, header, sizeof header, 0) == ssize_t(sizeof header) &&
               std::memcmp(header, kRollbackJournalMagic, 8) == 0 &&
               RollbackJournalGet32(header + 8) == kRollbackJournalVersion &&
               RollbackJournalGet32(header + 12) == kUnitSize &&
               RollbackJournalGet32(header + 28) == RollbackJournalCrc(header, 28);
  if (!valid) {
    // Void (committed), empty, or cut before its header was whole: the
    // database was not touched since the journal was last voided.
    if (writable) ::unlink(path.c_str());
    return Error(0);
  }
  if (!writable) {
    if (HBLogOn(2)) {
      HBLog(2, "HBRollbackJournal: " + path +
                   " holds an unfinished flush; the file must be opened for writing once to "
                   "roll it back");
    }
    return Error(6);
  }
  uint64_t originalLength = 0;
  for (int i = 0; i < 8; ++i) originalLength = (originalLength << 8) | header[16 + i];
  uint32_t salt = RollbackJournalGet32(header + 24);

  std::vector<uint8_t> record(kRecordSize);
  uint64_t at = kHeaderSize;
  uint32_t restored = 0;
  for (;;) {
    if (RollbackJournalReadAll(fd, record.data(), kRecordSize, at) != ssize_t(kRecordSize)) break;
    uint32_t unit = RollbackJournalGet32(record.data());
    if (RollbackJournalGet32(record.data() + 4) !=
        RollbackJournalRecordCrc(salt, unit, record.data() + 8))
      break;  // the tail a crash cut off: those units were never overwritten
    uint64_t written = 0;
    Error err = file.WriteAt(record.data() + 8, kUnitSize,
                             static_cast<int64_t>(uint64_t(unit) * kUnitSize), written);
    if (err.code != 0) return err;
    ++restored;
    at += kRecordSize;
  }
  Error err = file.PlatformSetEOF(static_cast<int64_t>(originalLength));
  if (err.code == 0) err = file.SyncToDisk();
  if (err.code != 0) return err;
  // Only once the database is back on disk may the journal go.
  if (::ftruncate(fd, 0) != 0) return RollbackJournalErrno(errno);
  err = RollbackJournalSync(fd);
  if (err.code != 0) return err;
  ::unlink(path.c_str());
  if (HBLogOn(2)) {
    HBLog(2, "HBRollbackJournal: rolled back " + std::to_string(restored) +
                 " units and the length " + std::to_string(originalLength) + " of " + path);
  }
  return Error(0);
}

Error HBRollbackJournal::StartLocked() {
  if (mAbandoned) return Error(20404);
  if (mActive) return Error(0);
  if (mPath.empty()) return Error(20402);
  if (mUnavailable) return Error(0);
  int dbFd = mFile.GetPlatformFD();
  struct stat st;
  if (dbFd < 0 || ::fstat(dbFd, &st) != 0) return Error(20404);
  if (mFd < 0) {
    // The journal holds the file's bytes: no one may read it who may not
    // read the file.
    const mode_t mode = st.st_mode & 0666;
    int fd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
      const int e = errno;
      if (e == EACCES || e == EROFS || e == EPERM) {
        // A writable file in a folder that takes no new files: it is
        // written as before, without the journal's protection.
        mUnavailable = true;
        if (HBLogOn(2)) {
          HBLog(2, "HBRollbackJournal: cannot create " + mPath + " (errno " +
                       std::to_string(e) + "); flushes of this file are not crash-safe");
        }
        return Error(0);
      }
      return RollbackJournalErrno(e);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOTSUP && errno != ENOLCK) {
      ::close(fd);
      return Error(20402);  // another open of the file keeps this journal
    }
    (void)::fchmod(fd, mode);  // a journal left by an earlier opening
    mFd = fd;
  }
  mOriginalLength = static_cast<uint64_t>(st.st_size);
  std::random_device random;
  mSalt = random();
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kRollbackJournalMagic, 8);
  RollbackJournalPut32(header + 8, kRollbackJournalVersion);
  RollbackJournalPut32(header + 12, kUnitSize);
  for (int i = 0; i < 8; ++i) header[16 + i] = uint8_t(mOriginalLength >> (56 - 8 * i));
  RollbackJournalPut32(header + 24, mSalt);
  RollbackJournalPut32(header + 28, RollbackJournalCrc(header, 28));
  // Records an earlier interval left behind the new ones carry another salt
  // and fail their check, so the file is overwritten in place, not cut: a
  // sync that changes no file size costs less.
  Error err = RollbackJournalWriteAll(mFd, header, sizeof header, 0);
  if (err.code != 0) return err;
  mAppendAt = kHeaderSize;
  mSaved.clear();
  mActive = true;
  return Error(0);
}

Error HBRollbackJournal::SaveLocked(const std::vector<uint32_t>& units) {
  bool started = !mActive;
  Error err = StartLocked();
  if (err.code != 0 || mUnavailable) return err;
  std::vector<uint32_t> todo;
  for (uint32_t unit : units) {
    if (uint64_t(unit) * kUnitSize >= mOriginalLength) continue;  // cut off on rollback
    if (mSaved.count(unit)) continue;
    todo.push_back(unit);
  }
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
  if (todo.empty() && !started) return Error(0);
  int dbFd = mFile.GetPlatformFD();
  std::vector<uint8_t> records(todo.size() * kRecordSize);
  for (size_t i = 0; i < todo.size(); ++i) {
    uint8_t* r = records.data() + i * kRecordSize;
    ssize_t n = RollbackJournalReadAll(dbFd, r + 8, kUnitSize, uint64_t(todo[i]) * kUnitSize);
    if (n < 0) return RollbackJournalErrno(errno);
    std::memset(r + 8 + n, 0, kUnitSize - size_t(n));  // the length cut restores the end
    RollbackJournalPut32(r, todo[i]);
    RollbackJournalPut32(r + 4, RollbackJournalRecordCrc(mSalt, todo[i], r + 8));
  }
  if (!records.empty()) {
    err = RollbackJournalWriteAll(mFd, records.data(), records.size(), mAppendAt);
    if (err.code != 0) return err;
  }
  err = RollbackJournalSync(mFd);
  if (err.code != 0) return err;
  mAppendAt += records.size();
  for (uint32_t unit : todo) mSaved.insert(unit);
  return Error(0);
}

Error HBRollbackJournal::ProtectRange(int64_t offset, uint64_t length) {
  if (offset < 0 || length == 0) return Error(0);
  uint64_t first = uint64_t(offset) / kUnitSize;
  uint64_t last = (uint64_t(offset) + length - 1) / kUnitSize;
  std::vector<uint32_t> units;
  for (uint64_t u = first; u <= last; ++u) units.push_back(static_cast<uint32_t>(u));
  MutexHolder<Mutex> hold(mMutex);
  return SaveLocked(units);
}

Error HBRollbackJournal::ProtectUnits(std::vector<uint32_t> units) {
  MutexHolder<Mutex> hold(mMutex);
  return SaveLocked(units);
}

Error HBRollbackJournal::ProtectTail(int64_t newLength) {
  MutexHolder<Mutex> hold(mMutex);
  Error err = StartLocked();
  if (err.code != 0 || mUnavailable) return err;
  std::vector<uint32_t> units;
  uint64_t from = newLength < 0 ? 0 : uint64_t(newLength) / kUnitSize;
  for (uint64_t u = from; u * kUnitSize < mOriginalLength; ++u)
    units.push_back(static_cast<uint32_t>(u));
  return SaveLocked(units);
}

Error HBRollbackJournal::Commit() {
  MutexHolder<Mutex> hold(mMutex);
  if (!mActive || mAbandoned) return Error(0);
  // A zeroed header makes the whole journal void.
  const uint8_t zeros[kHeaderSize] = {};
  Error err = RollbackJournalWriteAll(mFd, zeros, sizeof zeros, 0);
  if (err.code == 0) err = RollbackJournalSync(mFd);
  if (err.code != 0) return err;
  mActive = false;
  mSaved.clear();
  mAppendAt = 0;
  return Error(0);
}

void HBRollbackJournal::Abandon() {
  MutexHolder<Mutex> hold(mMutex);
  mAbandoned = true;
  CloseFdLocked();
}

void HBRollbackJournal::Remove() {
  MutexHolder<Mutex> hold(mMutex);
  if (mActive) return;  // records still protect the file
  if (mFd >= 0) ::unlink(mPath.c_str());
  CloseFdLocked();
}

}  // namespace Velmar

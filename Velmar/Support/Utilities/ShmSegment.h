// Velmar::ShmSegment: a file, or a POSIX shared-memory object, mapped into
// memory as one shared, read-write segment of a fixed size.
//
// The persistent page cache keeps its recovery files in such segments.  A
// segment is constructed with its path and its size in KiB, opened once
// (which creates the file or object when it is missing, with permissions
// 0600, sizes it and maps it), used through GetMap(), written back with
// SyncAll() and closed once.  The path is the segment itself (it derives
// from UniversalPath); for a shared-memory object it must name a single
// element below the root ("/name").
//
// Sizing is checked: when the file or object cannot be given the segment's
// size, Open fails instead of handing out a mapping whose pages beyond the
// end of the file would fault with SIGBUS when touched.
//
// Thread-safety: none; the owner serialises use.  The whole-file lock of
// the permission guards the file against other processes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class ShmSegment : public UniversalPath {
 public:
  // As for files: 0 and 6 read with a shared lock; 1 write only, exclusive
  // lock; 2 and 3 read and write, exclusive lock; 4 read, no lock; 5 read
  // and write, no lock.  The mapping is always read-write, so only the
  // read-write permissions (2, 3, 5) can be mapped.
  enum Permission : int32_t {};
  // Option bits.
  enum Option : uint32_t {};
  static constexpr uint32_t kOptionTruncate = 2;         // empty an existing file first
  static constexpr uint32_t kOptionSharedMemoryObject = 4;  // shm_open, not a file
  // Sizes from this many KiB on (4 GiB) cannot be segments.
  static constexpr uint32_t kMaxSizeKiB = 4194304;

  ShmSegment(const UniversalPath& path, uint32_t sizeKiB);
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  // REQUIRES: not open.  On failure nothing stays open or mapped.
  Error Open(Permission permission, Option options);
  // Unmaps and closes; the first failure is the result.  Both are attempted.
  Error Close();
  // Writes the whole mapping back (msync); -1 when that fails.
  Error SyncAll(bool asynchronous);

  void* GetMap() const { return mMap; }
  uint32_t GetSizeKiB() const { return mSizeKiB; }
  size_t GetByteSize() const { return static_cast<size_t>(mSizeKiB) * 1024u; }

 private:
  Error PlatformOpen(Permission permission, Option options);
  Error PlatformClose();

  int32_t mFd = -1;
  uint32_t mSizeKiB;
  void* mMap = nullptr;
};

}  // namespace Velmar

// Velmar::HBReadLockHolder and Velmar::HBWriteLockHolder: scope guards of a
// database file's read and write lock.
//
// The caller takes the lock itself and then hands the file to the holder
// (Set); the holder releases the lock when it goes out of scope, on every
// way out, exceptions included.  Release() ends the hold early.  A holder
// with no file does nothing.
//
// Thread-safety: a holder belongs to the thread that took the lock.
#pragma once

namespace Velmar {

class HBFile;

class HBReadLockHolder {
 public:
  HBReadLockHolder() = default;
  explicit HBReadLockHolder(HBFile* file) : mFile(file) {}
  HBReadLockHolder(const HBReadLockHolder&) = delete;
  HBReadLockHolder& operator=(const HBReadLockHolder&) = delete;
  ~HBReadLockHolder() { Release(); }

  // REQUIRES: the calling thread holds `file`'s read lock.
  void Set(HBFile* file) { mFile = file; }
  HBFile* Get() const { return mFile; }
  // Releases the lock now, if one is held.
  void Release();

 private:
  HBFile* mFile = nullptr;
};

class HBWriteLockHolder {
 public:
  HBWriteLockHolder() = default;
  explicit HBWriteLockHolder(HBFile* file) : mFile(file) {}
  HBWriteLockHolder(const HBWriteLockHolder&) = delete;
  HBWriteLockHolder& operator=(const HBWriteLockHolder&) = delete;
  ~HBWriteLockHolder() { Release(); }

  // REQUIRES: the calling thread holds `file`'s write lock.
  void Set(HBFile* file) { mFile = file; }
  HBFile* Get() const { return mFile; }
  void Release();

 private:
  HBFile* mFile = nullptr;
};

}  // namespace Velmar

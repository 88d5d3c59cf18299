// Velmar::SharingLock: a reader/writer lock with a third, exclusive mode.
//
// Readers share the lock; a writer holds it alone.  An exclusive hold is a
// writer hold that records its owning thread: while a thread holds the lock
// exclusively, its own reader and writer grabs and releases on the lock do
// nothing (try-grabs succeed), so code that takes reader or writer holds can
// run inside an exclusive section of the same thread.  Exclusive grabs by the
// owner nest: each ExclusiveGrab by the owner is matched by one
// ExclusiveRelease, and only the outermost release gives the lock back.  An
// ExclusiveRelease by a thread that does not hold the lock exclusively does
// nothing.
//
// There is no upgrade: a thread that holds a reader hold and asks for a
// writer hold waits for itself.  Fairness between readers and writers is
// that of the platform's reader/writer lock.
//
// Every operation takes an optional pointer to the calling Velmar::Thread;
// null stands for the current thread.
//
// SharingLockHolder takes the lock in one mode for the life of a scope.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Velmar {

class Thread;

enum SharingLockType : int32_t {
  kSharingLockNone = 0,
  kSharingLockReader = 1,
  kSharingLockWriter = 2,
  kSharingLockExclusive = 3,
};

class SharingLock {
 public:
  SharingLock();
  ~SharingLock();
  SharingLock(const SharingLock&) = delete;
  SharingLock& operator=(const SharingLock&) = delete;

  void ReaderGrab(Thread* thread = nullptr);
  bool TryReaderGrab(Thread* thread = nullptr);
  void ReaderRelease(Thread* thread = nullptr);

  void WriterGrab(Thread* thread = nullptr);
  bool TryWriterGrab(Thread* thread = nullptr);
  void WriterRelease(Thread* thread = nullptr);

  void ExclusiveGrab(Thread* thread = nullptr);
  void ExclusiveRelease(Thread* thread = nullptr);

  // The thread holding the lock exclusively, or null.
  Thread* ExclusiveOwner() const { return mExclusiveOwner.load(); }

 private:
  // True when the lock is held exclusively by the calling thread.
  bool IsOwnedBy(Thread* thread) const;

  pthread_rwlock_t mLock;
  std::atomic<Thread*> mExclusiveOwner{nullptr};
  // Exclusive grabs of the owner not yet released; written only by the
  // owner while it holds the writer hold.
  uint32_t mExclusiveDepth = 0;
};

class SharingLockHolder {
 public:
  SharingLockHolder(SharingLock& lock, SharingLockType type, Thread* thread = nullptr);
  ~SharingLockHolder();
  SharingLockHolder(const SharingLockHolder&) = delete;
  SharingLockHolder& operator=(const SharingLockHolder&) = delete;

  // Each grab first gives back a hold the holder already has, so the holder
  // never holds more than the one mode it records.
  void ReaderGrab(Thread* thread = nullptr);
  void WriterGrab(Thread* thread = nullptr);
  void ExclusiveGrab(Thread* thread = nullptr);
  void ReaderRelease(Thread* thread = nullptr);
  void WriterRelease(Thread* thread = nullptr);
  void ExclusiveRelease(Thread* thread = nullptr);

  int32_t GetMode() const { return mMode; }

 private:
  void ReleaseHeld(Thread* thread);

  SharingLock* mLock;
  int32_t mMode = kSharingLockNone;
};

}  // namespace Velmar

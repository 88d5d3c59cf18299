#include "Velmar/Support/Core/SharingLock.h"

#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

SharingLock::SharingLock() { pthread_rwlock_init(&mLock, nullptr); }
SharingLock::~SharingLock() { pthread_rwlock_destroy(&mLock); }

bool SharingLock::IsOwnedBy(Thread* thread) const {
  Thread* owner = mExclusiveOwner.load();
  if (owner == nullptr) return false;
  return owner == (thread ? thread : Thread::CurrentThread());
}

void SharingLock::ReaderGrab(Thread* thread) {
  if (IsOwnedBy(thread)) return;
  if (pthread_rwlock_tryrdlock(&mLock) == 0) return;
  MeasuredWait measure(thread, Thread::sPerfMonitor.load(std::memory_order_relaxed));
  pthread_rwlock_rdlock(&mLock);
}

bool SharingLock::TryReaderGrab(Thread* thread) {
  if (IsOwnedBy(thread)) return true;
  return pthread_rwlock_tryrdlock(&mLock) == 0;
}

void SharingLock::ReaderRelease(Thread* thread) {
  if (IsOwnedBy(thread)) return;
  pthread_rwlock_unlock(&mLock);
}

void SharingLock::WriterGrab(Thread* thread) {
  if (IsOwnedBy(thread)) return;
  if (pthread_rwlock_trywrlock(&mLock) == 0) return;
  MeasuredWait measure(thread, Thread::sPerfMonitor.load(std::memory_order_relaxed));
  pthread_rwlock_wrlock(&mLock);
}

bool SharingLock::TryWriterGrab(Thread* thread) {
  if (IsOwnedBy(thread)) return true;
  return pthread_rwlock_trywrlock(&mLock) == 0;
}

void SharingLock::WriterRelease(Thread* thread) {
  if (IsOwnedBy(thread)) return;
  pthread_rwlock_unlock(&mLock);
}

void SharingLock::ExclusiveGrab(Thread* thread) {
  Thread* self = thread ? thread : Thread::CurrentThread();
  if (mExclusiveOwner.load() == self) {
    ++mExclusiveDepth;  // nested grab by the owner
    return;
  }
  WriterGrab(self);
  mExclusiveDepth = 1;
  mExclusiveOwner.store(self);
}

void SharingLock::ExclusiveRelease(Thread* thread) {
  Thread* self = thread ? thread : Thread::CurrentThread();
  if (mExclusiveOwner.load() != self) return;  // not held exclusively by us
  if (--mExclusiveDepth > 0) return;
  mExclusiveOwner.store(nullptr);
  pthread_rwlock_unlock(&mLock);
}

SharingLockHolder::SharingLockHolder(SharingLock& lock, SharingLockType type, Thread* thread)
    : mLock(&lock) {
  switch (type) {
    case kSharingLockReader: ReaderGrab(thread); break;
    case kSharingLockWriter: WriterGrab(thread); break;
    case kSharingLockExclusive: ExclusiveGrab(thread); break;
    default: break;  // any other mode takes nothing
  }
}

SharingLockHolder::~SharingLockHolder() { ReleaseHeld(nullptr); }

void SharingLockHolder::ReleaseHeld(Thread* thread) {
  switch (mMode) {
    case kSharingLockExclusive: mLock->ExclusiveRelease(thread); break;
    case kSharingLockWriter: mLock->WriterRelease(thread); break;
    case kSharingLockReader: mLock->ReaderRelease(thread); break;
    default: break;
  }
  mMode = kSharingLockNone;
}

void SharingLockHolder::ReaderGrab(Thread* thread) {
  ReleaseHeld(thread);
  mLock->ReaderGrab(thread);
  mMode = kSharingLockReader;
}

void SharingLockHolder::WriterGrab(Thread* thread) {
  ReleaseHeld(thread);
  mLock->WriterGrab(thread);
  mMode = kSharingLockWriter;
}

void SharingLockHolder::ExclusiveGrab(Thread* thread) {
  ReleaseHeld(thread);
  mLock->ExclusiveGrab(thread);
  mMode = kSharingLockExclusive;
}

void SharingLockHolder::ReaderRelease(Thread* thread) {
  if (mMode == kSharingLockReader) ReleaseHeld(thread);
}

void SharingLockHolder::WriterRelease(Thread* thread) {
  if (mMode == kSharingLockWriter) ReleaseHeld(thread);
}

void SharingLockHolder::ExclusiveRelease(Thread* thread) {
  if (mMode == kSharingLockExclusive) ReleaseHeld(thread);
}

}  // namespace Velmar

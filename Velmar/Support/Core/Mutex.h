// The engine's mutexes.
//
// Every mutex shares the abstract interface MutexBase: Grab blocks until the
// mutex is held, TryGrab never blocks and says whether it took the mutex,
// Release gives it back.  Grab and TryGrab take an optional pointer to the
// calling Velmar::Thread; passing it saves a thread-local lookup when a
// blocking grab has to account its wait, and null stands for the current
// thread.
//
//   Mutex           short sections; not recursive, unfair, no owner
//                   bookkeeping; must be released by the thread that took it.
//   LongWaitMutex   a POSIX mutex for sections that may be held long; its
//                   POSIX type decides recursion (default: not recursive).
//   ReentrantMutex  a recursive LongWaitMutex: the owner may grab again and
//                   releases once per grab.
//   MutexWithLevel  a Mutex with a fixed level that orders nested grabs.
//   CMutex          the plain POSIX mutex that goes with ConditionVar.
//
// Blocking grabs first try without waiting and read no clock; only a grab
// that has to wait while Thread::sPerfMonitor is on measures its wait into
// the calling thread's wait accounting.
//
// Take mutexes through holder objects (MutexHolder, ReentrantMutexHolder) so
// that they are released on every way out of a scope.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Velmar {

class Thread;
class ConditionVar;

class MutexBase {
 public:
  MutexBase() = default;
  MutexBase(const MutexBase&) = delete;
  MutexBase& operator=(const MutexBase&) = delete;
  virtual ~MutexBase() = default;

  virtual void Grab(Thread* thread = nullptr) = 0;
  virtual void Release() = 0;
  virtual bool TryGrab(Thread* thread = nullptr) = 0;
};

// The short, unfair lock: one lock word (0 free, 1 held, 2 held with
// waiters); waiters sleep on the word.
class Mutex : public MutexBase {
 public:
  Mutex() = default;
  ~Mutex() override = default;

  void Grab(Thread* thread = nullptr) override {
    uint32_t expected = 0;
    if (mWord.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
      return;
    GrabSlow(thread);
  }
  void Release() override {
    if (mWord.exchange(0, std::memory_order_release) == 2) Wake();
  }
  bool TryGrab(Thread* = nullptr) override {
    uint32_t expected = 0;
    return mWord.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

 private:
  void GrabSlow(Thread* thread);
  void Wake();
  std::atomic<uint32_t> mWord{0};
};

// A Mutex with a fixed level.  Where two of a family are held at once
// (the page caches' bucket mutexes), the lower level is always taken first,
// which rules out a deadlock between two threads taking the same pair.
class MutexWithLevel : public Mutex {
 public:
  explicit MutexWithLevel(uint32_t level) : mLevel(level) {}
  uint32_t GetLevel() const { return mLevel; }

 private:
  uint32_t mLevel;
};

class LongWaitMutex : public MutexBase {
 public:
  // Default attributes (mutex type -1).
  LongWaitMutex();
  // An attribute set with the given POSIX mutex type.
  explicit LongWaitMutex(int type);
  ~LongWaitMutex() override;

  void Grab(Thread* thread = nullptr) override { GrabMe(thread); }
  void Release() override { ReleaseMe(); }
  bool TryGrab(Thread* thread = nullptr) override;

  // Tries once; when busy, blocks.  A failure of the blocking lock is only
  // logged (debug bit 2).
  void GrabMe(Thread* thread = nullptr);
  void ReleaseMe();

 protected:
  pthread_mutex_t mMutex;
  pthread_mutexattr_t mAttr;
  int32_t mType;
};

class ReentrantMutex : public LongWaitMutex {
 public:
  ReentrantMutex();
};

class CMutex : public MutexBase {
 public:
  CMutex();
  ~CMutex() override;

  void Grab(Thread* thread = nullptr) override;
  void Release() override;
  bool TryGrab(Thread* thread = nullptr) override;

 private:
  friend class ConditionVar;
  pthread_mutex_t mMutex;
};

// Holds any mutex for the life of a scope.
template <typename M>
class MutexHolder {
 public:
  explicit MutexHolder(M& mutex, Thread* thread = nullptr) : mMutex(&mutex) {
    mMutex->Grab(thread);
  }
  ~MutexHolder() { mMutex->Release(); }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

 private:
  M* mMutex;
};

// Releases a ReentrantMutex that its maker grabbed itself and marked held.
class ReentrantMutexHolder {
 public:
  explicit ReentrantMutexHolder(ReentrantMutex* mutex, bool held = false)
      : mMutex(mutex), mHeld(held) {}
  ~ReentrantMutexHolder() {
    if (mHeld && mMutex) mMutex->Release();
    mHeld = false;
  }
  ReentrantMutexHolder(const ReentrantMutexHolder&) = delete;
  ReentrantMutexHolder& operator=(const ReentrantMutexHolder&) = delete;

  void SetHeld(bool held) { mHeld = held; }
  bool IsHeld() const { return mHeld; }

 private:
  ReentrantMutex* mMutex;
  bool mHeld;
};

}  // namespace Velmar

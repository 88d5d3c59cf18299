// Counting semaphores.
//
// Velmar::Semaphore is fair to its waiters: a thread that arrives while
// others wait in P never takes a unit before them, and a unit given by V
// while someone waits goes to a waiter.  Destroying a Semaphore while
// threads wait in P releases them (each leaves with a unit); it never
// abandons them.  Errors of the POSIX primitives are not reported.
//
// Velmar::FastSemaphore is a kernel semaphore with FIFO wake-up and
// time-outs, for the database lock manager.  It reports failures through
// its results and, when debug bit 2 is printable, through the debug log.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

namespace Velmar {

class Thread;

class Semaphore {
 public:
  explicit Semaphore(unsigned int count = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes one unit, waiting as needed.
  void P(Thread* thread = nullptr);
  // Gives one unit back, waking one waiter when there is one.
  void V(Thread* thread = nullptr);
  // Takes a unit only when one is free and nobody waits.
  bool TryP(Thread* thread = nullptr);
  // The available units, read under the semaphore's mutex.
  unsigned int Count() const;
  // Threads blocked in P (for diagnostics).
  unsigned int Waiters() const;

 private:
  uint32_t mCount;
  uint32_t mWaiters;
  mutable pthread_mutex_t mMutex;
  pthread_cond_t mCondition;
};

class FastSemaphore {
 public:
  static constexpr unsigned int kWaitForever = 4294967295u;
  enum WaitResult { kAcquired = 0, kTimedOut = 1, kFailed = 2 };

  // `maximum` is not used.
  FastSemaphore(unsigned int count, unsigned int maximum);
  ~FastSemaphore();
  FastSemaphore(const FastSemaphore&) = delete;
  FastSemaphore& operator=(const FastSemaphore&) = delete;

  // Milliseconds, or kWaitForever.  0 when a unit was taken, 1 when the time
  // ran out, 2 when the wait was interrupted or failed.
  int Wait(unsigned int milliseconds);
  // Gives one unit; true on success.
  bool Notify();
  bool IsValid() const { return mValid; }

 private:
  sem_t mSemaphore;
  bool mValid;
};

}  // namespace Velmar

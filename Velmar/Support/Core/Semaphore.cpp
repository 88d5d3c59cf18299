#include "Velmar/Support/Core/Semaphore.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <string>
#include <thread>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

Semaphore::Semaphore(unsigned int count) : mCount(count), mWaiters(0) {
  pthread_mutex_init(&mMutex, nullptr);
  pthread_cond_init(&mCondition, nullptr);
}

Semaphore::~Semaphore() {
  pthread_mutex_lock(&mMutex);
  pthread_mutex_unlock(&mMutex);
  // Hand a unit to every thread still waiting and let them leave before the
  // primitives go away.
  for (;;) {
    pthread_mutex_lock(&mMutex);
    const bool waiting = mWaiters > 0;
    pthread_mutex_unlock(&mMutex);
    if (!waiting) break;
    V();
    std::this_thread::yield();
  }
  pthread_cond_destroy(&mCondition);
  pthread_mutex_destroy(&mMutex);
}

void Semaphore::P(Thread* thread) {
  pthread_mutex_lock(&mMutex);
  if (mWaiters == 0 && mCount > 0) {
    --mCount;
    pthread_mutex_unlock(&mMutex);
    return;
  }
  ++mWaiters;
  {
    MeasuredWait measure(thread, Thread::sPerfMonitor.load(std::memory_order_relaxed));
    while (mCount == 0) pthread_cond_wait(&mCondition, &mMutex);
  }
  --mWaiters;
  --mCount;
  pthread_mutex_unlock(&mMutex);
}

void Semaphore::V(Thread*) {
  pthread_mutex_lock(&mMutex);
  if (mWaiters > 0) pthread_cond_signal(&mCondition);
  ++mCount;
  pthread_mutex_unlock(&mMutex);
}

bool Semaphore::TryP(Thread*) {
  pthread_mutex_lock(&mMutex);
  const bool ok = mWaiters == 0 && mCount > 0;
  if (ok) --mCount;
  pthread_mutex_unlock(&mMutex);
  return ok;
}

unsigned int Semaphore::Count() const {
  pthread_mutex_lock(&mMutex);
  const unsigned int count = mCount;
  pthread_mutex_unlock(&mMutex);
  return count;
}

unsigned int Semaphore::Waiters() const {
  pthread_mutex_lock(&mMutex);
  const unsigned int waiters = mWaiters;
  pthread_mutex_unlock(&mMutex);
  return waiters;
}

namespace {

void LogFastSemaphoreError(const char* what, const std::string& detail) {
  if (!gDebugger.IsPrintable(Debug::kAlwaysPrint)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << what << detail << '\n';
  gDebugger.Out(msg);
}

}  // namespace

FastSemaphore::FastSemaphore(unsigned int count, unsigned int) : mValid(false) {
  if (sem_init(&mSemaphore, 0, count) == 0) {
    mValid = true;
  } else {
    LogFastSemaphoreError("semaphore_create failed with error ", std::to_string(errno));
  }
}

FastSemaphore::~FastSemaphore() {
  if (mValid && sem_destroy(&mSemaphore) != 0)
    LogFastSemaphoreError("semaphore_destroy failed with error ", std::to_string(errno));
}

int FastSemaphore::Wait(unsigned int milliseconds) {
  if (!mValid) return kFailed;
  int rc;
  if (milliseconds == kWaitForever) {
    rc = sem_wait(&mSemaphore);
  } else {
    // The kernel takes a relative limit of n / 1000 s and (n mod 1000) ms;
    // POSIX takes an absolute deadline on a clock, so add it to now.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec > 999999999L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = sem_clockwait(&mSemaphore, CLOCK_MONOTONIC, &deadline);
  }
  if (rc == 0) return kAcquired;
  const int err = errno;
  if (err == ETIMEDOUT) return kTimedOut;
  if (err == EINTR) return kFailed;
  LogFastSemaphoreError("semaphore_timedwait failed with error ", strerror(err));
  return kFailed;
}

bool FastSemaphore::Notify() {
  if (!mValid) return false;
  if (sem_post(&mSemaphore) == 0) return true;
  LogFastSemaphoreError("semaphore_signal failed with error ", std::to_string(errno));
  return false;
}

}  // namespace Velmar

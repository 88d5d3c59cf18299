#include "Velmar/Support/Core/ConditionVar.h"

#include <errno.h>

#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

ConditionVar::ConditionVar() { pthread_cond_init(&mCondition, nullptr); }
ConditionVar::~ConditionVar() { pthread_cond_destroy(&mCondition); }

bool ConditionVar::Signal() { return pthread_cond_signal(&mCondition) == 0; }
bool ConditionVar::Broadcast() { return pthread_cond_broadcast(&mCondition) == 0; }

timespec ConditionVar::Deadline(const timeval& now, unsigned int milliseconds) {
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + milliseconds / 1000;
  deadline.tv_nsec = static_cast<long>(now.tv_usec) * 1000L +
                     static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec > 999999999L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

int ConditionVar::Wait(CMutex& mutex, unsigned int milliseconds) {
  if (milliseconds == kWaitForever)
    return pthread_cond_wait(&mCondition, &mutex.mMutex) == 0 ? kWoken : kFailed;
  timeval now{};
  gettimeofday(&now, nullptr);
  const timespec deadline = Deadline(now, milliseconds);
  const int rc = pthread_cond_timedwait(&mCondition, &mutex.mMutex, &deadline);
  if (rc == 0) return kWoken;
  return rc == ETIMEDOUT ? kTimedOut : kFailed;
}

}  // namespace Velmar

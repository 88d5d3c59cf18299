// Velmar::ConditionVar: a POSIX condition variable used with a CMutex.
//
// Wait releases the mutex while it waits and holds it again on return.  A
// limited wait runs to a wall-clock deadline, so a change of the system time
// moves it; use it for polling and time-outs, not for measuring time.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

namespace Velmar {

class CMutex;

class ConditionVar {
 public:
  static constexpr unsigned int kWaitForever = 4294967295u;
  enum WaitResult { kWoken = 0, kTimedOut = 1, kFailed = 2 };

  ConditionVar();
  ~ConditionVar();
  ConditionVar(const ConditionVar&) = delete;
  ConditionVar& operator=(const ConditionVar&) = delete;

  // Wake one or all waiters; true on success.
  bool Signal();
  bool Broadcast();

  // REQUIRES: `mutex` is held by the caller.  Waits at most `milliseconds`
  // (kWaitForever: no limit).  Returns 0 when woken, 1 when the time ran
  // out, 2 on any other failure; an unlimited wait returns only 0 or 2.
  int Wait(CMutex& mutex, unsigned int milliseconds);

  // The deadline of a wait of `milliseconds` begun at the time of day `now`.
  static timespec Deadline(const timeval& now, unsigned int milliseconds);

 private:
  pthread_cond_t mCondition;
};

}  // namespace Velmar

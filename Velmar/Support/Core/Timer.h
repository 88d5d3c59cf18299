// Velmar::Timer: delivers something at a given wall-clock second.
//
// When it fires, a timer posts its held message (or a new message with its
// code) to its target queue, or signals its semaphore.  A timer with a task
// also fires early, at the first check after the task has been cancelled.
// All armed timers sit in one process-wide list (Thread::sTimerListHead ..
// sTimerListTail, in order of arming) guarded by the recursive
// Thread::sTimerMutex; the timer-check thread calls Thread::CheckTimers about
// every 500 ms, so a timer fires up to about half a second after its second
// has begun.  A timer fires once per arming; periodic work re-arms it.
//
// Ownership: a timer owns its held message until it is delivered; it does
// not own its semaphore or task, and holds its queue weakly: a message for a
// queue that is gone is deleted.  A timer must be disarmed before its memory
// goes away; its destructor does so.
//
// Lock order: sTimerMutex before any queue's list mutex.  Time is read from
// CoreClock, so tests drive timers with a fake wall clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Velmar {

class Msg;
class MsgQ;
class Semaphore;
class Task;

class Timer {
 public:
  // Armed: fires after `seconds` by posting a new message with `code`.
  Timer(unsigned int seconds, int code, std::weak_ptr<MsgQ> queue, Task* task);
  // Armed: fires after `seconds` by posting `msg` (owned until then).
  Timer(unsigned int seconds, Msg* msg, std::weak_ptr<MsgQ> queue, Task* task);
  // Armed: fires after `seconds` by signalling `semaphore`.
  Timer(unsigned int seconds, Semaphore& semaphore, Task* task);
  // Not armed; fires with a code message once armed.
  Timer(std::weak_ptr<MsgQ> queue, int code, Task* task);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Re-arm to fire `seconds` from now, holding `msg` (null: code messages;
  // a different held message is deleted).
  void SetTilTriggerTime(unsigned int seconds, Msg* msg);
  // Re-arm to fire at the epoch second `time`, holding `msg`.
  void SetTriggerTime(long time, Msg* msg);
  long GetTriggerTime() const { return static_cast<long>(mTriggerTime); }
  bool IsArmed() const { return mInList.load(); }

  // When armed: disarm and fire now.  Returns whether it was armed.
  bool TriggerNow();
  // Disarm and delete a held message.  `lock`: take sTimerMutex (false only
  // when the caller holds it).
  void Cancel(bool lock = true);
  // Disarm without touching a held message.
  void DropFromList(bool lock = true);

  // Disarm every timer without a semaphore whose queue is absent or gone.
  static void CancelTimers();

 private:
  friend class Thread;
  void ResolveQueue(std::weak_ptr<MsgQ> queue);
  void Arm();
  // REQUIRES: sTimerMutex held.
  void Unlink();
  void Expire();

  int64_t mTriggerTime = 0;
  std::weak_ptr<MsgQ> mMsgQ;
  int32_t mMsgCode = 0;
  Msg* mMsg = nullptr;
  Semaphore* mSemaphore = nullptr;
  Task* mTask = nullptr;
  std::atomic<bool> mInList{false};
  Timer* mPrev = nullptr;
  Timer* mNext = nullptr;
};

}  // namespace Velmar

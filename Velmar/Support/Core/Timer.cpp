#include "Velmar/Support/Core/Timer.h"

#include <vector>

#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"

namespace Velmar {

namespace {
int64_t NowSeconds() { return CoreClock::WallClockSeconds(); }
}  // namespace

void Timer::ResolveQueue(std::weak_ptr<MsgQ> queue) {
  if (!queue.expired())
    mMsgQ = std::move(queue);
  else if (!mSemaphore)
    mMsgQ = Thread::CurrentThread()->GetMsgQ();
}

Timer::Timer(unsigned int seconds, int code, std::weak_ptr<MsgQ> queue, Task* task)
    : mTriggerTime(NowSeconds() + seconds), mMsgCode(code), mTask(task) {
  ResolveQueue(std::move(queue));
  Arm();
}

Timer::Timer(unsigned int seconds, Msg* msg, std::weak_ptr<MsgQ> queue, Task* task)
    : mTriggerTime(NowSeconds() + seconds), mMsg(msg), mTask(task) {
  ResolveQueue(std::move(queue));
  Arm();
}

Timer::Timer(unsigned int seconds, Semaphore& semaphore, Task* task)
    : mTriggerTime(NowSeconds() + seconds), mSemaphore(&semaphore), mTask(task) {
  Arm();
}

Timer::Timer(std::weak_ptr<MsgQ> queue, int code, Task* task)
    : mTriggerTime(NowSeconds()), mMsgCode(code), mTask(task) {
  ResolveQueue(std::move(queue));
}

Timer::~Timer() { Cancel(true); }

void Timer::Arm() {
  MutexHolder hold(Thread::sTimerMutex);
  mPrev = Thread::sTimerListTail;
  mNext = nullptr;
  if (mPrev)
    mPrev->mNext = this;
  else
    Thread::sTimerListHead = this;
  Thread::sTimerListTail = this;
  mInList.store(true);
}

void Timer::Unlink() {
  if (!mInList.load()) return;
  if (mPrev)
    mPrev->mNext = mNext;
  else
    Thread::sTimerListHead = mNext;
  if (mNext)
    mNext->mPrev = mPrev;
  else
    Thread::sTimerListTail = mPrev;
  mPrev = mNext = nullptr;
  mInList.store(false);
}

void Timer::SetTilTriggerTime(unsigned int seconds, Msg* msg) {
  SetTriggerTime(static_cast<long>(NowSeconds() + seconds), msg);
}

void Timer::SetTriggerTime(long time, Msg* msg) {
  Msg* dropped = nullptr;
  {
    MutexHolder hold(Thread::sTimerMutex);
    Unlink();
    mTriggerTime = time;
    if (msg != mMsg) {
      dropped = mMsg;
      mMsg = msg;
    }
    mPrev = Thread::sTimerListTail;
    mNext = nullptr;
    if (mPrev)
      mPrev->mNext = this;
    else
      Thread::sTimerListHead = this;
    Thread::sTimerListTail = this;
    mInList.store(true);
  }
  delete dropped;
}

bool Timer::TriggerNow() {
  MutexHolder hold(Thread::sTimerMutex);
  if (!mInList.load()) return false;
  Unlink();
  Expire();
  return true;
}

void Timer::Cancel(bool lock) {
  Msg* dropped = nullptr;
  if (lock) Thread::sTimerMutex.Grab();
  Unlink();
  dropped = mMsg;
  mMsg = nullptr;
  if (lock) Thread::sTimerMutex.Release();
  delete dropped;
}

void Timer::DropFromList(bool lock) {
  if (lock) Thread::sTimerMutex.Grab();
  Unlink();
  if (lock) Thread::sTimerMutex.Release();
}

void Timer::Expire() {
  std::shared_ptr<MsgQ> queue = mMsgQ.lock();
  if (mMsg) {
    Msg* msg = mMsg;
    mMsg = nullptr;
    if (queue)
      queue->PostMsg(msg);
    else
      delete msg;
  } else if (mSemaphore) {
    mSemaphore->V();
  } else if (queue) {
    queue->PostNewMsg(mMsgCode);
  }
  // Dropping `queue` may destroy the queue, which disarms timers under the
  // (recursive) timer mutex on this thread.
}

void Timer::CancelTimers() {
  std::vector<Msg*> dropped;
  {
    MutexHolder hold(Thread::sTimerMutex);
    Timer* t = Thread::sTimerListHead;
    while (t) {
      Timer* next = t->mNext;
      if (!t->mSemaphore && t->mMsgQ.expired()) {
        t->Unlink();
        if (t->mMsg) dropped.push_back(t->mMsg);
        t->mMsg = nullptr;
      }
      t = next;
    }
  }
  for (Msg* m : dropped) delete m;
}

void Thread::CheckTimers() {
  MutexHolder hold(sTimerMutex);
  const int64_t now = CoreClock::WallClockSeconds();
  Timer* t = sTimerListHead;
  while (t) {
    Timer* next = t->mNext;
    const bool due =
        t->mTriggerTime <= now || (t->mTask && !t->mTask->Continue(t->mTask->GetCurrentValue()));
    if (!due) {
      t = next;
      continue;
    }
    t->Unlink();
    t->Expire();
    // Firing may have destroyed a queue, which disarms other timers; when
    // the saved successor left the list, walk again from the head (only
    // timers that are not due remain before it).
    if (next && !next->mInList.load()) next = sTimerListHead;
    t = next;
  }
}

}  // namespace Velmar

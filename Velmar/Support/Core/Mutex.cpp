#include "Velmar/Support/Core/Mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

// Mutex: the classic three-state futex lock.  A waiter marks the word 2 so
// that the releasing thread knows it must wake someone.  The futex calls are
// made directly: the word's own atomics carry all ordering.
namespace {
uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }
}  // namespace

void Mutex::GrabSlow(Thread* thread) {
  MeasuredWait measure(thread, Thread::sPerfMonitor.load(std::memory_order_relaxed));
  while (mWord.exchange(2, std::memory_order_acquire) != 0) {
    syscall(SYS_futex, FutexWord(mWord), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

void Mutex::Wake() {
  syscall(SYS_futex, FutexWord(mWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

LongWaitMutex::LongWaitMutex() : mType(-1) { pthread_mutex_init(&mMutex, nullptr); }

LongWaitMutex::LongWaitMutex(int type) : mType(type) {
  pthread_mutexattr_init(&mAttr);
  pthread_mutexattr_settype(&mAttr, type);
  pthread_mutex_init(&mMutex, &mAttr);
}

LongWaitMutex::~LongWaitMutex() {
  pthread_mutex_destroy(&mMutex);
  if (mType != -1) pthread_mutexattr_destroy(&mAttr);
}

bool LongWaitMutex::TryGrab(Thread*) { return pthread_mutex_trylock(&mMutex) == 0; }

void LongWaitMutex::GrabMe(Thread* thread) {
  if (pthread_mutex_trylock(&mMutex) == 0) return;
  int err;
  {
    MeasuredWait measure(thread, Thread::sPerfMonitor.load(std::memory_order_relaxed));
    err = pthread_mutex_lock(&mMutex);
  }
  if (err != 0 && gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << "LongWaitMutex::GrabMe failed with error " << err << '\n';
    gDebugger.Out(msg);
  }
}

void LongWaitMutex::ReleaseMe() { pthread_mutex_unlock(&mMutex); }

ReentrantMutex::ReentrantMutex() : LongWaitMutex(PTHREAD_MUTEX_RECURSIVE) {}

CMutex::CMutex() { pthread_mutex_init(&mMutex, nullptr); }
CMutex::~CMutex() { pthread_mutex_destroy(&mMutex); }
void CMutex::Grab(Thread*) { pthread_mutex_lock(&mMutex); }
void CMutex::Release() { pthread_mutex_unlock(&mMutex); }
bool CMutex::TryGrab(Thread*) { return pthread_mutex_trylock(&mMutex) == 0; }

}  // namespace Velmar

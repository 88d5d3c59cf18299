// Lock waits and the continuation thread.
//
// The continuation thread keeps two lists under its mutex: the main list
// (continuations whose record waits, newest first) and the ready list
// (continuations whose block was signalled, first in first out).  Other
// threads may signal a block while holding node and record mutexes, and
// then take the thread's mutex (ContinuationIsReady); so the thread itself
// takes node and record mutexes only while it does not hold its own.
#include "Velmar/DBEngine/Records/DBLockBlock.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBLockTable.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"

namespace Velmar {

namespace {

void DBLockBlockLog(unsigned category, const std::string& text) {
  if (!gDebugger.IsPrintable(category)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << text << '\n';
  gDebugger.Out(msg);
}

bool DBLockBlockEngineMode() { return HBEngine::sEngine && HBEngine::sEngine->IsMultithreaded(); }

}  // namespace

// ----- DBLockClock -----

int64_t DBLockClock::NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int DBLockClock::WaitSemaphore(FastSemaphore& semaphore, uint32_t milliseconds) {
  return semaphore.Wait(milliseconds);
}

int DBLockClock::WaitCondition(ConditionVar& condition, CMutex& mutex, uint32_t milliseconds) {
  return condition.Wait(mutex, milliseconds);
}

// Never destroyed: a lock manager's continue thread may still ask the time
// while static objects are torn down at exit.
DBLockClock& DBLockClock::Real() {
  static DBLockClock* const clock = new DBLockClock;
  return *clock;
}

// ----- DBLockBlock -----

DBLockBlock::DBLockBlock(Thread* thread, DBLockContinuation* continuation, DBLockClock* clock,
                         DBLockContinueThread* continueThread)
    : mSemaphore(0, 1),
      mContinuation(continuation),
      mContinueThread(continueThread),
      mClock(clock ? clock : &DBLockClock::Real()),
      mThread(thread ? thread : Thread::CurrentThread()) {}

void DBLockBlock::Block(int64_t start, uint32_t timeout) {
  const bool mode = DBLockBlockEngineMode();
  Task task(3, mode ? 1 : 0, 0, 0, Task::DefaultHandler());
  task.Begin();
  uint32_t slice;
  const bool hasDeadline = timeout != kDBLockWaitForever;
  const int64_t deadline = start + int64_t(timeout);
  if (!hasDeadline)
    slice = mode ? 1000 : 500;
  else
    slice = uint64_t(timeout) * 1000 < 500 ? timeout * 1000 : 500;
  for (;;) {
    const int r = mClock->WaitSemaphore(mSemaphore, slice);
    bool resume;
    if (r == 0) {
      resume = false;
    } else if (r == 1) {
      resume = task.Continue(0);
    } else {
      DBLockBlockLog(2, "**LOCK Block: semaphore wait failed! old mLockMsg " +
                            std::to_string(mLockMsg.load()));
      mLockMsg.store(kDBLockMsgCancel);
      resume = false;
    }
    if (!hasDeadline) {
      if (resume) continue;
      break;
    }
    if (mClock->NowSeconds() < deadline) {
      if (resume) continue;
      break;
    }
    if (mLockMsg.load() != 0)
      DBLockBlockLog(2, "**LOCK Block: semaphore timeout, NON-ZERO old mLockMsg " +
                            std::to_string(mLockMsg.load()));
    mLockMsg.store(kDBLockMsgTimeout);
    break;
  }
  task.End();
}

void DBLockBlock::Post(uint32_t msg, const char* what) {
  const uint32_t old = mLockMsg.exchange(msg);
  if (old != 0)
    DBLockBlockLog(2, std::string("**LOCK Block: ") + what + " NON-ZERO old mLockMsg " +
                          std::to_string(old));
  NotifyWaitingThread();
}

void DBLockBlock::Awaken() { Post(kDBLockMsgAwaken, "Awaken"); }
void DBLockBlock::Reject() { Post(kDBLockMsgReject, "Reject"); }
void DBLockBlock::Cancel() { Post(kDBLockMsgCancel, "Cancel"); }

void DBLockBlock::NotifyWaitingThread() {
  if (mContinuation == nullptr) {
    mSemaphore.Notify();
  } else if (mContinueThread) {
    mContinueThread->ContinuationIsReady(mContinuation);
  }
}

// ----- DBLockContinuation -----

DBLockContinuation::DBLockContinuation(DBInternalLock* record, int32_t type, int32_t upgradeFrom,
                                       const DBLockUser& user, const DBLockPath& path,
                                       const DBLockArgs* args, uint64_t waiterId, int64_t start,
                                       uint32_t timeout, DBLockContinueThread* thread,
                                       DBLockClock* clock)
    : mRecord(record),
      mType(type),
      mUpgradeFrom(upgradeFrom),
      mUser(user),
      mPath(path),
      mHasArgs(args != nullptr),
      mStart(start),
      mTimeout(timeout),
      mWaiterId(waiterId),
      mBlock(thread, this, clock, thread) {
  mResultKey = KUnknown;
  if (args) {
    mArgs = *args;
    if (mArgs.mResultKey) mArgs.mResultKey = &mResultKey;
  }
}

// ----- DBLockContinueThread -----

DBLockContinueThread::DBLockContinueThread(DBLockMgr* mgr) : mMgr(mgr) {}

DBLockContinueThread::~DBLockContinueThread() = default;

void DBLockContinueThread::AddContinuation(DBLockContinuation* c) {
  MutexHolder<CMutex> hold(mMutex);
  if (c->mListState != 0) {
    DBLockBlockLog(2, "**AddContinuation:: Continuation is already in main list or ready list:" +
                          std::to_string(c->mListState));
    return;
  }
  c->mPrevC = nullptr;
  c->mNextC = mMain;
  if (mMain) mMain->mPrevC = c;
  mMain = c;
  c->mListState = 1;
}

void DBLockContinueThread::RemoveContinuation(DBLockContinuation* c, bool held) {
  if (!held) mMutex.Grab();
  if (c->mListState == 1) {
    if (c->mPrevC)
      c->mPrevC->mNextC = c->mNextC;
    else
      mMain = c->mNextC;
    if (c->mNextC) c->mNextC->mPrevC = c->mPrevC;
    c->mNextC = c->mPrevC = nullptr;
    c->mListState = 0;
  } else {
    DBLockBlockLog(2, "**RemoveContinuation:: Continuation is not already in main list:" +
                          std::to_string(c->mListState));
  }
  if (!held) mMutex.Release();
}

void DBLockContinueThread::ContinuationIsReady(DBLockContinuation* c) {
  MutexHolder<CMutex> hold(mMutex);
  if (c->mListState != 1) {
    DBLockBlockLog(2, "**ContinuationIsReady:: Continuation is NOT in main list: " +
                          std::to_string(c->mListState));
    return;
  }
  RemoveContinuation(c, true);
  c->mNextC = nullptr;
  c->mPrevC = mReadyTail;
  if (mReadyTail)
    mReadyTail->mNextC = c;
  else
    mReadyHead = c;
  mReadyTail = c;
  c->mListState = 2;
  mCondition.Signal();
}

DBLockContinuation* DBLockContinueThread::GetNextReadyContinuation(bool& quit) {
  quit = false;
  MutexHolder<CMutex> hold(mMutex);
  for (;;) {
    if (DBLockContinuation* c = mReadyHead) {
      mReadyHead = c->mNextC;
      if (mReadyHead)
        mReadyHead->mPrevC = nullptr;
      else
        mReadyTail = nullptr;
      c->mNextC = c->mPrevC = nullptr;
      c->mListState = 0;
      return c;
    }
    const int r = mMgr->GetClock().WaitCondition(mCondition, mMutex, 500);
    if (r != 0 && mReadyHead == nullptr) {
      quit = mQuit;
      return nullptr;
    }
  }
}

uint32_t DBLockContinueThread::CountContinuations() {
  MutexHolder<CMutex> hold(mMutex);
  uint32_t n = 0;
  for (DBLockContinuation* c = mMain; c; c = c->mNextC) ++n;
  for (DBLockContinuation* c = mReadyHead; c; c = c->mNextC) ++n;
  return n;
}

void DBLockContinueThread::Quit() {
  MutexHolder<CMutex> hold(mMutex);
  mQuit = true;
  mCondition.Signal();
}

void DBLockContinueThread::FreeContinuation(DBLockContinuation* c) { delete c; }

void DBLockContinueThread::NotifyGuest(DBLockContinuation* c, const Error& error) {
  if (error.code != 0) mMgr->UnlockPartialPath(c->mRecord);
  if (c->mUser.GetConnection() && mMgr->GetConfig().remote)
    mMgr->GetConfig().remote->DoLockFinishedCall(*mMgr, error, *c);
}

void DBLockContinueThread::SweepTimeouts() {
  std::vector<DBLockContinuation*> expired;
  const int64_t now = mMgr->GetClock().NowSeconds();
  {
    MutexHolder<CMutex> hold(mMutex);
    for (DBLockContinuation* c = mMain; c;) {
      DBLockContinuation* next = c->mNextC;
      if (c->mTimeout != kDBLockWaitForever && c->mStart + int64_t(c->mTimeout) <= now) {
        RemoveContinuation(c, true);
        expired.push_back(c);
      }
      c = next;
    }
  }
  for (DBLockContinuation* c : expired) {
    Error result(kDBLockErrConflict);
    if (DBInternalLock* r = c->mRecord) {
      r->RemoveBlocker(&c->mBlock);
      DBLockError error(kDBLockErrConflict, r->mType, r->mUser, r->mPath);
      {
        MutexHolder<LongWaitMutex> hold(r->mNode->mMutex);
        if (r->GetStatus() == kDBLockWaiting) r->SetStatus(kDBLockTimeout);
        r->GetAllConflicts(error);
      }
      result.Set(error);
    }
    NotifyGuest(c, result);
    FreeContinuation(c);
  }
}

void DBLockContinueThread::Main() {
  // The lists start empty with the object: clearing them here would drop
  // continuations parked before this thread got to run.
  for (;;) {
    bool quit = false;
    DBLockContinuation* c = GetNextReadyContinuation(quit);
    if (quit) break;
    if (c) {
      Error result(0xFFFF);
      DBInternalLock* r = c->mRecord;
      bool keep = false;
      if (r) {
        result = r->HandleLockMesg(c->mBlock.GetLockMsg(), keep);
        if (keep) {
          AddContinuation(c);
          // A change between the retry and the re-listing woke nobody.
          if (r->GetStatus() != kDBLockWaiting) ContinuationIsReady(c);
        } else {
          r->RemoveBlocker(&c->mBlock);
          if (result.code == 0) {
            DBInternalLock* out = r;
            result = r->mNode->LockChildren(out, c->mType, c->mUser, c->mPath,
                                            c->mHasArgs ? &c->mArgs : nullptr, c->mStart,
                                            c->mTimeout, c->mUpgradeFrom);
            c->mRecord = out;
          }
          if (result.code == 0 && c->mUpgradeFrom != 0)
            mMgr->LocalUnlock(c->mUser, c->mPath, c->mUpgradeFrom, nullptr);
        }
      } else {
        std::ostringstream s;
        s << "DBLockContinueThread ***NULL block " << static_cast<const void*>(&c->mBlock)
          << " or lowestLock " << 0;
        DBLockBlockLog(2, s.str());
      }
      if (!keep) {
        NotifyGuest(c, result);
        FreeContinuation(c);
      }
    }
    SweepTimeouts();
  }
  // Quit: free what is left without telling anyone; first take every block
  // off its record so that no later release signals a freed block.
  std::vector<DBLockContinuation*> left;
  {
    MutexHolder<CMutex> hold(mMutex);
    for (DBLockContinuation* c = mMain; c; c = c->mNextC) left.push_back(c);
    for (DBLockContinuation* c = mReadyHead; c; c = c->mNextC) left.push_back(c);
    mMain = mReadyHead = mReadyTail = nullptr;
  }
  for (DBLockContinuation* c : left) {
    if (c->mRecord) {
      c->mRecord->RemoveBlocker(&c->mBlock);
      // Nobody waits for this request any more: release what it placed,
      // or its waiting record would outlive every owner.
      mMgr->UnlockPartialPath(c->mRecord);
    }
    FreeContinuation(c);
  }
}

}  // namespace Velmar

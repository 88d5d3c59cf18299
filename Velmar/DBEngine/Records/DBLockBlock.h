// Waiting for locks: Velmar::DBLockClock (the time source and wait
// primitive of every lock wait), Velmar::DBLockBlock (a semaphore with a
// lock message on which one waiter blocks), Velmar::DBLockContinuation (a
// parked request of a guest) and Velmar::DBLockContinueThread (the thread
// that finishes parked requests).
//
// A blocking waiter registers its block on the waiting lock record and
// waits in slices (500 ms, or 1000 ms when the storage engine runs in its
// multithreaded mode; the time-out itself when below half a second) while a
// progress task lets the user cancel.  Other threads write the block's lock
// message (201 time-out, 202 awaken, 203 cancel, 204 reject) and then
// signal it.  A continuation's block is not waited on: signalling it moves
// the continuation to the continuation thread's ready list.
//
// Deadlines are read from the lock manager's DBLockClock; tests give the
// manager a clock whose slices pass in virtual time.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/Support/Core/ConditionVar.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

class DBInternalLock;
class DBLockContinuation;
class DBLockContinueThread;
class DBLockMgr;

// The time source and the wait primitive of lock waits.
class DBLockClock {
 public:
  virtual ~DBLockClock() = default;
  // Seconds on a monotonic scale.
  virtual int64_t NowSeconds();
  // Waits on the semaphore for at most `milliseconds` (FastSemaphore's
  // results: 0 signalled, 1 time ran out, 2 failed).
  virtual int WaitSemaphore(FastSemaphore& semaphore, uint32_t milliseconds);
  // Waits on the condition (ConditionVar's results).
  virtual int WaitCondition(ConditionVar& condition, CMutex& mutex, uint32_t milliseconds);
  // The process's real clock.
  static DBLockClock& Real();
};

enum : uint32_t {
  kDBLockMsgNone = 0,
  kDBLockMsgTimeout = 201,
  kDBLockMsgAwaken = 202,
  kDBLockMsgCancel = 203,
  kDBLockMsgReject = 204,
};

class DBLockBlock {
 public:
  DBLockBlock(Thread* thread, DBLockContinuation* continuation, DBLockClock* clock,
              DBLockContinueThread* continueThread = nullptr);
  ~DBLockBlock() = default;
  DBLockBlock(const DBLockBlock&) = delete;
  DBLockBlock& operator=(const DBLockBlock&) = delete;

  // Waits until signalled, cancelled through the progress task, or the
  // deadline start + timeout seconds passes (message 201).
  void Block(int64_t start, uint32_t timeout);
  void Awaken();
  void Reject();
  void Cancel();
  void NotifyWaitingThread();

  uint32_t GetLockMsg() const { return mLockMsg.load(); }
  DBLockContinuation* GetContinuation() const { return mContinuation; }
  Thread* GetThread() const { return mThread; }

  DBLockBlock* mNext = nullptr;

 private:
  void Post(uint32_t msg, const char* what);

  FastSemaphore mSemaphore;
  DBLockContinuation* mContinuation;
  DBLockContinueThread* mContinueThread;
  DBLockClock* mClock;
  std::atomic<uint32_t> mLockMsg{0};
  Thread* mThread;
};

// A guest's request parked with the continuation thread.  Made by the lock
// table, freed by the continuation thread.
class DBLockContinuation {
 public:
  DBLockContinuation(DBInternalLock* record, int32_t type, int32_t upgradeFrom,
                     const DBLockUser& user, const DBLockPath& path, const DBLockArgs* args,
                     uint64_t waiterId, int64_t start, uint32_t timeout,
                     DBLockContinueThread* thread, DBLockClock* clock);

  DBInternalLock* mRecord;
  int32_t mType;
  int32_t mUpgradeFrom;
  DBLockUser mUser;
  DBLockPath mPath;
  DBLockArgs mArgs;
  bool mHasArgs;
  HBKey<255> mResultKey;
  int64_t mStart;
  uint32_t mTimeout;
  uint64_t mWaiterId;
  DBLockBlock mBlock;
  DBLockContinuation* mNextC = nullptr;
  DBLockContinuation* mPrevC = nullptr;
  int32_t mListState = 0;  // 0 none, 1 main list, 2 ready list
};

class DBLockContinueThread : public Thread {
 public:
  explicit DBLockContinueThread(DBLockMgr* mgr);
  ~DBLockContinueThread() override;

  void AddContinuation(DBLockContinuation* c);
  void RemoveContinuation(DBLockContinuation* c, bool held);
  void ContinuationIsReady(DBLockContinuation* c);
  DBLockContinuation* GetNextReadyContinuation(bool& quit);
  // Finishes a continuation: undoes a failed request and tells the guest.
  void NotifyGuest(DBLockContinuation* c, const Error& error);
  void Quit();
  // Continuations in either list (for tests and diagnostics).
  uint32_t CountContinuations();

 protected:
  void Main() override;

 private:
  void SweepTimeouts();
  void FreeContinuation(DBLockContinuation* c);

  DBLockMgr* mMgr;
  CMutex mMutex;
  ConditionVar mCondition;
  DBLockContinuation* mMain = nullptr;
  DBLockContinuation* mReadyHead = nullptr;
  DBLockContinuation* mReadyTail = nullptr;
  bool mQuit = false;
};

}  // namespace Velmar

// The network stack's connection bookkeeping: entering connections in the
// list, statistics gathering, the list of the slowest calls of each
// interval and the connection dump.
//
// The top-calls list keeps the 25 slowest calls of the current interval in
// one of two maps; a gathering switches maps, so the result of the interval
// just ended stays readable while the next one fills.  Entries are recycled
// through a lock-free stack, and a size and minimum mirrored in atomics let
// the common case (a call faster than the 25 slowest) finish without the
// mutex.
#include <algorithm>
#include <cstring>

#include <pthread.h>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/URL/ORBConfig.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Core/LockFreeQueue.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

std::atomic<bool> RCNetworkStack::sGatherStatistics{false};
std::atomic<bool> RCNetworkStack::sGatherTopCalls{false};
RCNetworkStack::TopCallMap RCNetworkStack::sTopCallMapOne;
RCNetworkStack::TopCallMap RCNetworkStack::sTopCallMapTwo;
RCNetworkStack::TopCallMap* RCNetworkStack::sTopCallMapPtr = &RCNetworkStack::sTopCallMapOne;
std::atomic<uint32_t> RCNetworkStack::sTopCallMapSize{0};
std::atomic<uint64_t> RCNetworkStack::sTopCallMapMinElapsed{0};
Mutex RCNetworkStack::sTopCallMapMutex;
LockFreeStack<RCTopCallEntry> RCNetworkStack::sTopCallFreeStack(true);

const HBAbstractKey& RCTopCallEntry::GetKey() const { return HBAbstractKey::FromBytes(mKey); }

namespace {

class RCNetworkStackTopCallHolder {
 public:
  RCNetworkStackTopCallHolder() { RCNetworkStack::sTopCallMapMutex.Grab(); }
  ~RCNetworkStackTopCallHolder() { RCNetworkStack::sTopCallMapMutex.Release(); }
  RCNetworkStackTopCallHolder(const RCNetworkStackTopCallHolder&) = delete;
  RCNetworkStackTopCallHolder& operator=(const RCNetworkStackTopCallHolder&) = delete;
};

}  // namespace

void RCNetworkStack::AddToTopCalls(const RCTransaction& call, uint64_t elapsed, uint64_t clipped,
                                   uint32_t sleeps, uint32_t waits) {
  if (!sGatherTopCalls.load()) return;
  if (sTopCallMapSize.load() >= sTopCallsMaximum && sTopCallMapMinElapsed.load() >= elapsed) {
    return;
  }
  RCTopCallEntry* entry = sTopCallFreeStack.AtomicRemoveAnyItem();
  if (entry == nullptr) entry = new RCTopCallEntry();
  *entry = RCTopCallEntry();
  entry->mConnectionID = call.GetConnection() ? call.GetConnection()->GetConnectionID() : 0;
  entry->mSessionID = call.GetSessionID();
  entry->mStartTime = call.GetStartTime();
  entry->mEndTime = call.GetEndTime();
  entry->mElapsed = elapsed;
  entry->mReceivedLength = call.GetReceivedLength();
  entry->mReplyLength = entry->mEndTime >= 1000 ? call.GetContentLength() : 0;
  entry->mClippedElapsed = uint32_t(clipped);
  entry->mSleepCount = sleeps;
  entry->mWaitCount = waits;
  entry->mTaskCode = call.GetTaskCode();
  entry->mProgress = call.GetProgress();
  entry->mOpcode = call.GetOpcode();
  entry->mFileID = call.GetHostFileID() != 0 ? call.GetHostFileID() : call.GetStatFileID();
  std::memcpy(entry->mKey, call.GetStatKey(), size_t(call.GetStatKey()[0]) + 1);
  RCTopCallEntry* out = nullptr;
  {
    RCNetworkStackTopCallHolder hold;
    TopCallMap& map = *sTopCallMapPtr;
    map.emplace(elapsed, entry);
    if (map.size() > sTopCallsMaximum) {
      out = map.begin()->second;
      map.erase(map.begin());
    }
    sTopCallMapSize.store(uint32_t(map.size()));
    sTopCallMapMinElapsed.store(map.empty() ? 0 : map.begin()->first);
  }
  if (out != nullptr && !sTopCallFreeStack.AtomicAddItem(out)) delete out;
}

void RCNetworkStack::ClearTopCallsMap() {
  TopCallMap& map = *sTopCallMapPtr;
  for (auto& [elapsed, entry] : map) {
    if (!sTopCallFreeStack.AtomicAddItem(entry)) delete entry;
  }
  map.clear();
  sTopCallMapSize.store(0);
  sTopCallMapMinElapsed.store(0);
}

void RCNetworkStack::SetConnectionStatsGathering(bool statistics, bool topCalls) {
  if (topCalls != sGatherTopCalls.load()) {
    RCNetworkStackTopCallHolder hold;
    if (topCalls) {
      sTopCallMapPtr = &sTopCallMapOne;
      ClearTopCallsMap();
    } else {
      // Both maps give their entries back, so that none outlives the
      // gathering.
      for (TopCallMap* map : {&sTopCallMapOne, &sTopCallMapTwo}) {
        sTopCallMapPtr = map;
        ClearTopCallsMap();
      }
      sTopCallMapPtr = &sTopCallMapOne;
    }
    sGatherTopCalls.store(topCalls);
  }
  sGatherStatistics.store(statistics);
  mConnectionList.SetStatsGathering(statistics);
}

const RCNetworkStack::TopCallMap* RCNetworkStack::GatherConnectionStats(
    std::vector<StatsItem<RCConnection::kStatCount>>& out) {
  out.clear();
  mConnectionList.GatherStatistics(out, true);
  if (!sGatherTopCalls.load()) return nullptr;
  RCNetworkStackTopCallHolder hold;
  TopCallMap* ended = sTopCallMapPtr;
  sTopCallMapPtr = ended == &sTopCallMapOne ? &sTopCallMapTwo : &sTopCallMapOne;
  ClearTopCallsMap();
  return ended;
}

std::vector<std::string> RCNetworkStack::GetConnectionInfoLines() {
  std::vector<std::string> lines;
  lines.push_back("-- Connections: " + std::string(80, '-'));
  lines.push_back(
      "ConnID\tConnct?\tInited?\tRefs\tLastHeardSec\tIPaddress\tResolvedAddress\tName\tOS\tApp\t"
      "Version\tLanguage\tMACaddress");
  for (std::string& line : mConnectionList.GetDumpLines(HBLogOn(43))) lines.push_back(line);
  lines.push_back(std::string(96, '-'));
  return lines;
}

void RCNetworkStack::DumpConnectionInfo() {
  if (!HBLogOn(2)) return;
  for (const std::string& line : GetConnectionInfoLines()) HBLog(2, line);
}

// ----- Sending -----
//
// A send runs on a pooled SendingThread, never on the caller's thread.
// The caller of a waited send sleeps on its own semaphore in one-second
// slices; every end of a send on the connection and every disconnection
// wakes all waiters of that connection, and each checks its own thread.
//
// Buffer ownership: during a waited send the transaction owns its buffer
// and the thread only uses it; a reply that does not fit arrives in a new
// buffer that the thread owns until GetResults hands it over.  A one-way
// send, or a waited send given up because the connection went away, hands
// the buffer to the thread, which frees it when it is done.

class RCNetworkStack::SendingThread : public RepThread {
 public:
  SendingThread() = default;
  ~SendingThread() override = default;
  const char* GetName() const override { return "Velmar::RCNetworkStack::SendingThread"; }

  // Starts a send of `t` on a pooled thread (waiting for a free slot).
  static SendingThread* StartSend(RCTransaction& t, bool ignoreResults);
  // REQUIRES: the send has ended (not busy).  Hands the reply to `t`.
  Error GetResults(RCTransaction& t);
  // Nobody collects the result: the thread keeps the buffer (when `t`
  // owned it) and frees it itself.
  void IgnoreResults(RCTransaction& t);
  void SetResult(const Error& result);
  bool IsBusy() const { return mBusy.load(); }

 protected:
  void Main() override;
  void Construct() override;
  void Destroy() override;

 private:
  void FreeOwnedBuffer() {
    if (mNeedToDeleteBufPtr) delete[] mBufPtr;
    mNeedToDeleteBufPtr = false;
    mBufPtr = nullptr;
  }

  RCConnection* mConnection = nullptr;
  uint32_t mCapacity = 0;
  uint8_t* mBufPtr = nullptr;
  bool mNeedToDeleteBufPtr = false;
  uint32_t mContentLen = 0;
  std::atomic<bool> mIgnoreResults{false};
  std::atomic<bool> mBusy{false};
  Error mResult;
  Mutex mLock;
  Semaphore mHandOver{1};
};

namespace {

class RCNetworkStackLockHolder {
 public:
  explicit RCNetworkStackLockHolder(Mutex& m) : mM(m) { mM.Grab(); }
  ~RCNetworkStackLockHolder() { mM.Release(); }
  RCNetworkStackLockHolder(const RCNetworkStackLockHolder&) = delete;
  RCNetworkStackLockHolder& operator=(const RCNetworkStackLockHolder&) = delete;

 private:
  Mutex& mM;
};

// The pool lives for the life of the process: its threads may still be
// finishing one-way sends when anything else is torn down.
struct RCNetworkStackSendingPool {
  LockFreeQueue<RCNetworkStack::SendingThread> mIdle{16, false};
  Semaphore mSlots{RCNetworkStack::kMaxSendsInFlight};
};

std::atomic<RCNetworkStackSendingPool*> gRCNetworkStackPool{nullptr};

// A forked child has none of its parent's threads: it starts an empty pool
// (the parent's pool objects are abandoned, never used again).
void RCNetworkStackPoolAfterFork() {
  gRCNetworkStackPool.store(new RCNetworkStackSendingPool());
}

RCNetworkStackSendingPool& RCNetworkStackPool() {
  static const bool sInstalled = [] {
    gRCNetworkStackPool.store(new RCNetworkStackSendingPool());
    pthread_atfork(nullptr, nullptr, RCNetworkStackPoolAfterFork);
    return true;
  }();
  (void)sInstalled;
  return *gRCNetworkStackPool.load();
}

std::string RCNetworkStackPeerName(const RCConnection& c) {
  std::string name;
  unistring(c.mPeerHostName.substr(0, 31)).ConvertToStdString(name, Unicode::kEncoding_UTF8);
  return name;
}

}  // namespace

std::atomic<RCNetworkStack::NetworkCheck> RCNetworkStack::sPlatformNetworkCheck{nullptr};

bool RCNetworkStack::PlatformNetworkAvailableQuickCheck() {
  NetworkCheck check = sPlatformNetworkCheck.load();
  // Without an installed check nothing is refused here: a host on this
  // machine is reachable over loopback even with every interface down.
  return check == nullptr || check();
}

RCNetworkStack::SendingThread* RCNetworkStack::GetNextSendingThread() {
  RCNetworkStackSendingPool& pool = RCNetworkStackPool();
  pool.mSlots.P();
  SendingThread* thread = pool.mIdle.AtomicDequeue();
  return thread ? thread : new SendingThread();
}

void RCNetworkStack::ReleaseSendingThread(SendingThread* thread) {
  RCNetworkStackSendingPool& pool = RCNetworkStackPool();
  if (!pool.mIdle.AtomicEnqueue(thread)) {
    // No room could be had: the thread is not reused.
    thread->Quit();
  }
  pool.mSlots.V();
}

uint32_t RCNetworkStack::GetFreeSendingSlots() { return RCNetworkStackPool().mSlots.Count(); }

uint32_t RCNetworkStack::GetSendingSlotWaiters() { return RCNetworkStackPool().mSlots.Waiters(); }

RCNetworkStack::SendingThread* RCNetworkStack::SendingThread::StartSend(RCTransaction& t,
                                                                        bool ignoreResults) {
  SendingThread* thread = GetNextSendingThread();
  thread->mConnection = t.mConnection;
  thread->mCapacity = t.mCapacity;
  thread->mBufPtr = t.mBufPtr;
  thread->mContentLen = t.mContentLen;
  thread->mIgnoreResults.store(ignoreResults);
  thread->mBusy.store(true);
  thread->mResult = Error();
  if (ignoreResults) {
    thread->mNeedToDeleteBufPtr = t.mBufAllocated.exchange(false);
  } else {
    thread->mNeedToDeleteBufPtr = false;
    if (!t.mBufAllocated.load() && HBLogOn(2)) {
      HBLog(2, "SendingThread::StartSend mBufAllocated==false is unexpected, opCode: " +
                   std::to_string(int(t.mOpcode)));
    }
  }
  thread->mConnection->IncrementReferenceCount();
  // Counted from here, not from Main, so that nobody sees the send neither
  // queued nor in progress.
  thread->mConnection->AddSendInProgress(1);
  thread->mHandOver.P();
  thread->Run();
  return thread;
}

void RCNetworkStack::SendingThread::Main() {
  RCConnection* connection = mConnection;
  for (;;) {
    uint8_t* before = mBufPtr;
    Error err = connection->Send(mCapacity, mBufPtr, mContentLen, mIgnoreResults.load());
    if (mBufPtr != before) {
      // The reply came in a new buffer, which is the thread's until it is
      // handed over.
      if (mNeedToDeleteBufPtr) delete[] before;
      mNeedToDeleteBufPtr = true;
    }
    if (err.code != 0 || !mIgnoreResults.load() || connection->CountBackChannelMsgs() == 0) {
      SetResult(err);
      break;
    }
    // Nobody waits: carry the queued back channel along while it lasts.
    FreeOwnedBuffer();
    std::vector<uint8_t> block = connection->PackBackChannel();
    mBufPtr = new uint8_t[block.size()];
    std::memcpy(mBufPtr, block.data(), block.size());
    mNeedToDeleteBufPtr = true;
    mCapacity = mContentLen = uint32_t(block.size());
  }
  connection->DecrementReferenceCount();
  // The last touch of the connection: its destructor waits for this.
  connection->AddSendInProgress(-1);
  mLock.Grab();
  if (mIgnoreResults.load()) {
    FreeOwnedBuffer();
    mConnection = nullptr;
    mLock.Release();
    ReleaseSendingThread(this);
    return;
  }
  mLock.Release();
  mHandOver.P();
  mConnection = nullptr;
  ReleaseSendingThread(this);
  mHandOver.V();
}

void RCNetworkStack::SendingThread::SetResult(const Error& result) {
  RCConnection* connection = mConnection;
  {
    RCNetworkStackLockHolder hold(mLock);
    mResult = result;
    mBusy.store(false);
  }
  if (connection) connection->NotifySemaphores();
}

Error RCNetworkStack::SendingThread::GetResults(RCTransaction& t) {
  Error result;
  {
    RCNetworkStackLockHolder hold(mLock);
    if (mBufPtr != t.mBufPtr) {
      if (HBLogOn(43)) {
        HBLog(43, "SendingThread::GetResults buffer reallocated, trans->op: " +
                      std::to_string(int(t.mOpcode)) + " old len " + std::to_string(t.mCapacity) +
                      " new len " + std::to_string(mCapacity));
      }
      if (t.mBufAllocated.load()) delete[] t.mBufPtr;
      t.mBufPtr = mBufPtr;
      t.mCapacity = mCapacity;
    }
    t.mBufAllocated.store(true);
    mNeedToDeleteBufPtr = false;
    mBufPtr = nullptr;
    t.mContentLen = mContentLen;
    result = mResult;
  }
  mHandOver.V();
  return result;
}

void RCNetworkStack::SendingThread::IgnoreResults(RCTransaction& t) {
  {
    RCNetworkStackLockHolder hold(mLock);
    if (mBusy.load()) {
      mIgnoreResults.store(true);
      if (mBufPtr == t.mBufPtr) {
        if (t.mBufAllocated.exchange(false)) mNeedToDeleteBufPtr = true;
      }
      // The transaction no longer has a stack to read.
      t.mBufPtr = nullptr;
      t.mCapacity = 0;
      t.mContentLen = 0;
    } else if (mBufPtr != t.mBufPtr) {
      // Finished meanwhile with a reply nobody takes.
      FreeOwnedBuffer();
    }
  }
  mHandOver.V();
}

void RCNetworkStack::SendingThread::Construct() { AttachBrokerThread(); }

void RCNetworkStack::SendingThread::Destroy() {
  if (mNeedToDeleteBufPtr && HBLogOn(2)) {
    HBLog(2, "SendingThread::Destroy mNeedToDeleteBufPtr==true is unexpected.");
  }
  DetachBrokerThread();
}

Error RCTransaction::Send() {
  constexpr int32_t kDown = 20603;
  RCConnection* connection = mConnection;
  if (connection == nullptr || connection->IsDown() ||
      !RCNetworkStack::PlatformNetworkAvailableQuickCheck()) {
    return Error(kDown);
  }
  const bool log = HBLogOn(43);
  if (log) {
    std::string line = "SendRC op " + std::to_string(int(mOpcode));
    if (mOpcode == -2 && mContentLen >= 2) {
      line = " SendRC kPushBackServerCPU, op -2, for " + RCNetworkStackPeerName(*connection) +
             ", conn " + std::to_string(connection->GetConnectionID()) + ", CPU% " +
             std::to_string(mBufPtr[1]) + ", len " + std::to_string(mContentLen);
    } else if (mOpcode == -1) {
      line = " SendRC kPushBackChannel, op -1, for " + RCNetworkStackPeerName(*connection) +
             ", conn " + std::to_string(connection->GetConnectionID()) + ", len " +
             std::to_string(mContentLen);
    } else {
      line = "SendRC " + std::to_string(int(mOpcode)) + ", op " + std::to_string(int(mOpcode)) +
             ", for " + RCNetworkStackPeerName(*connection) + ", conn " +
             std::to_string(connection->GetConnectionID()) + ", sess " +
             std::to_string(mSessionId) + ", tid " + std::to_string(mTransactionId) + ", len " +
             std::to_string(mContentLen);
    }
    HBLog(43, line);
  }
  if (mOpcode < 0 && mBufAllocated.load()) {
    RCNetworkStack::SendingThread* thread = RCNetworkStack::SendingThread::StartSend(*this, true);
    thread->IgnoreResults(*this);
    return Error();
  }
  FastSemaphore wake(0, 0);
  connection->AddWaiter(&wake);
  connection->IncrementTransactionCount(mSessionId);
  RCNetworkStack::SendingThread* thread =
      RCNetworkStack::SendingThread::StartSend(*this, false);
  if (mTask) mTask->SetNetworkingActive(true);
  bool aborted = false;
  while (thread->IsBusy()) {
    if (connection->IsDown() && mBufAllocated.load()) break;
    if (mTask && !aborted && !mTask->Continue(mTask->GetCurrentValue())) {
      aborted = true;
      Abort();
    }
    (void)wake.Wait(1000);
  }
  Error err;
  if (thread->IsBusy()) {
    thread->IgnoreResults(*this);
    err = Error(kDown);
  } else {
    err = thread->GetResults(*this);
    mPopFailed = false;
    if (err.code != 0) mContentLen = 0;
  }
  // The reply travels without a header: all of it may be popped.
  mPopFloor = 0;
  if (log) {
    HBLog(43, "RplyRC " + std::to_string(int(mOpcode)) + ", conn " +
                  std::to_string(connection->GetConnectionID()) + ", sess " +
                  std::to_string(mSessionId) + ", len " + std::to_string(mContentLen) +
                  ", result " + std::to_string(err.code));
  }
  if (mTask) mTask->SetNetworkingActive(false);
  connection->DecrementTransactionCount(mSessionId);
  connection->RemoveWaiter(&wake);
  return err;
}

RCBackChannelPush::RCBackChannelPush(RCConnection* connection, std::vector<uint8_t> block)
    : RCTransaction(connection, uint32_t(block.size()), [&block] {
        auto* b = new uint8_t[std::max<size_t>(block.size(), 1)];
        if (!block.empty()) std::memcpy(b, block.data(), block.size());
        return b;
      }()) {}

// ----- Receiving -----

RemoteTaskHandler::RemoteTaskHandler(RCTransaction& transaction) : mTransaction(transaction) {
  mTransaction.SetTaskCode(0);
  mTransaction.SetProgress(-1);
}

void RemoteTaskHandler::SetAborted(bool aborted) {
  TaskHandler::SetAborted(aborted);
  mTransaction.SetAborted(aborted);
}

bool RemoteTaskHandler::Continue(Task& task) {
  mTransaction.SetTaskCode(task.GetType());
  mTransaction.SetProgress(-1);
  if (task.GetType() != 0 && task.GetEnd() != 0) mTransaction.SetProgress(task.PercentDone());
  RCConnection* connection = mTransaction.GetConnection();
  if (connection == nullptr || connection->IsDown()) return false;
  if ((task.GetType() == 130 || task.GetType() == 137) && AllowsAbort() &&
      (IsAborted() || mTransaction.IsAborted())) {
    return false;
  }
  return true;
}

bool RCNetworkStack::IsEngineShuttingDown() {
  DBEngineController* controller = DBEngineController::sEngineController;
  return controller != nullptr && controller->IsShuttingDown();
}

RCTransaction* RCNetworkStack::TransactionFactory(RCConnection* connection, int8_t opcode,
                                                  uint32_t capacity, uint8_t* buffer,
                                                  uint32_t length) {
  CreateFn create;
  {
    std::lock_guard<std::mutex> hold(mMutex);
    auto it = mClasses.find(opcode);
    if (it == mClasses.end() || !it->second.first) return nullptr;
    create = it->second.first;
  }
  return create(connection, capacity, buffer, length);
}

uint32_t RCNetworkStack::DispatchTransaction(RCConnection* connection, uint32_t capacity,
                                             uint8_t* buffer, uint32_t length) {
  static std::atomic<uint64_t> sCallNumber{0};
  if (buffer == nullptr || length == 0 || length > capacity) return 0;
  const int8_t opcode = int8_t(buffer[0]);
  std::unique_ptr<RCTransaction> t(TransactionFactory(connection, opcode, capacity, buffer, length));
  if (!t || !t->ValidTransaction()) {
    if (HBLogOn(18)) {
      HBLog(18, "** Bad Remote Call func or op " + std::to_string(int(opcode)) + ", for " +
                    (connection ? RCNetworkStackPeerName(*connection) : std::string()) +
                    ", conn " + std::to_string(connection ? connection->GetConnectionID() : 0) +
                    ", sess " + (t ? std::to_string(t->GetSessionID()) : std::string("-1")) +
                    ", inLen " + std::to_string(length));
    }
    return 0;
  }
  const bool log = HBLogOn(43);
  const bool stats = log || (connection && connection->IsGatheringStats());
  uint64_t callNumber = 0;
  if (log) {
    callNumber = ++sCallNumber;
    HBLog(43, "BeginRC " + std::to_string(callNumber) + " " + GetName(opcode) + ", op " +
                  std::to_string(int(opcode)) + ", conn " +
                  std::to_string(connection ? connection->GetConnectionID() : 0) + ", sess " +
                  std::to_string(t->GetSessionID()) + ", inLen " + std::to_string(length));
  }
  RemoteTaskHandler handler(*t);
  Thread* thread = Thread::CurrentThread();
  TaskHandler* previous = thread->GetDefaultTaskHandler();
  thread->SetDefaultTaskHandler(&handler);
  if (stats && connection) connection->AddTransaction(t.get());
  if (connection) connection->IncrementTransactionCount(t->GetSessionID());
  uint32_t reply = 0;
  if (!IsEngineShuttingDown()) {
    try {
      t->Perform();
    } catch (...) {
      // The reply is what the stack held when the exception left Perform.
    }
    reply = t->GetContentLength();
  }
  if (connection) connection->DecrementTransactionCount(t->GetSessionID());
  thread->SetDefaultTaskHandler(previous);
  if (stats && connection) {
    const uint64_t elapsed = connection->RemoveTransaction(t.get());
    if (log) {
      HBLog(43, "EndRC.. " + std::to_string(callNumber) + ", outLen " + std::to_string(reply) +
                    ", elapsed " + std::to_string(elapsed) + " task: " +
                    std::to_string(t->GetTaskCode()) + " pctx10: " +
                    std::to_string(t->GetProgress()));
    }
  }
  return reply;
}

// ----- Binding -----

std::map<std::string, Certificate> RCNetworkStack::sConnectionMap;
std::mutex RCNetworkStack::sConnectionMapMutex;
std::atomic<bool> RCNetworkStack::sAlwaysUseTCPProtocol{false};

// Runs one blocking bind and answers through the waiter's queue, or, when
// the waiter has given up, releases what it got.  Deletes itself when
// stopped before answering (the thread machinery owns it then).
class BindThread : public Thread {
 public:
  BindThread(RCNetworkStack& stack, const RCNetAddress& address, std::shared_ptr<MsgQ> queue)
      : mStack(stack), mAddress(address), mQueue(std::move(queue)) {}
  const char* GetName() const override { return "BindConnectionThread"; }

  // The waiter leaves: a thread that has answered is joined and deleted;
  // one still binding is left to finish alone.
  static void Stop(BindThread* thread) {
    bool answered = false;
    {
      std::lock_guard<std::mutex> hold(thread->mMutex);
      answered = thread->mQueue == nullptr && thread->mAnswered;
      if (!answered) {
        thread->mQueue.reset();
        thread->mAbandoned = true;
      }
    }
    if (answered) {
      thread->Wait();
      delete thread;
    }
  }

 protected:
  void Main() override {
    auto* answer = new BindAnswer();
    answer->mConnection = mStack.BindRemoteConnectionBlocking(mAddress, answer->mError);
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> hold(mMutex);
      if (mQueue) {
        mQueue->PostMsg(answer);
        answer = nullptr;
        mQueue.reset();
        mAnswered = true;
      }
      abandoned = mAbandoned;
    }
    if (answer) {
      if (answer->mConnection) answer->mConnection->DecrementReferenceCount();
      delete answer;
    }
    RCNetworkStack::DetachBrokerThread();
    if (abandoned) {
      // Nobody joins this thread: it ends alone and frees itself.
      pthread_detach(pthread_self());
      delete this;
      pthread_exit(nullptr);
    }
  }

 private:
  RCNetworkStack& mStack;
  RCNetAddress mAddress;
  std::mutex mMutex;
  std::shared_ptr<MsgQ> mQueue;
  bool mAnswered = false;
  bool mAbandoned = false;
};

Error RCNetworkStack::BindRemoteConnection(const RCNetAddress& address,
                                           std::atomic<RCConnection*>& out, Task* task,
                                           QNCertVerifyCallBackInfo* info, bool plainAllowed) {
  constexpr int32_t kNoConnection = 20602;
  out.store(nullptr);
  auto queue = std::make_shared<MsgQ>();
  std::string hostText;
  address.GetAddressString(hostText);
  hostText += ":" + std::to_string(address.GetPort());
  SSLThreadStorage& tls = SSLThreadStorage::Current();
  tls.mHostAddress = hostText;
  tls.mCallbackInfo = info;
  tls.mPlainAllowed = plainAllowed;
  tls.mHostCertificate.reset();
  auto* thread = new BindThread(*this, address, queue);
  // The bind thread starts with a copy of this thread's TLS state.
  thread->CopyThreadStorage(Thread::CurrentThread());
  if (thread->Start("BindConnectionThread", false).code != 0) {
    delete thread;
    return Error(kNoConnection);
  }
  Timer tick(queue, 0, nullptr);
  RCConnection* connection = nullptr;
  Error err;
  bool stopped = false;
  for (;;) {
    if (task && !task->Continue(task->GetCurrentValue())) {
      stopped = true;
      break;
    }
    tick.SetTilTriggerTime(1, nullptr);
    std::unique_ptr<Msg> msg(queue->GetMsg());
    if (msg && msg->GetMsgCode() == BindAnswer::kMsgCode) {
      auto* answer = static_cast<BindAnswer*>(msg.get());
      connection = answer->mConnection;
      err = answer->mError;
      break;
    }
    if (msg && msg->GetMsgCode() == 100) {
      stopped = true;
      break;
    }
  }
  tick.Cancel();
  std::shared_ptr<Certificate> captured;
  if (SSLThreadStorage* s = thread->FindThreadStorage<SSLThreadStorage>()) {
    captured = s->mHostCertificate;
  }
  BindThread::Stop(thread);
  // Late answers release their connection.
  while (Msg* late = queue->TryGetMsg()) {
    if (late->GetMsgCode() == BindAnswer::kMsgCode) {
      if (RCConnection* c = static_cast<BindAnswer*>(late)->mConnection) c->DecrementReferenceCount();
    }
    delete late;
  }
  if (stopped && connection == nullptr) return Error(1);
  if (err.code != 0 && err.code != 8514 && captured) {
    Error withCertificate(err.code);
    withCertificate.Set(ErrorCertificate(err.code, *captured));
    if (connection) connection->DecrementReferenceCount();
    return withCertificate;
  }
  if (err.code != 0) {
    if (connection) connection->DecrementReferenceCount();
    return err;
  }
  if (connection == nullptr) return Error(kNoConnection);
  out.store(connection);
  return Error();
}

Error RCNetworkStack::BindAnyRemoteConnection(const std::vector<HostInfo*>&, RCConnection*& out,
                                              uint32_t) {
  out = nullptr;
  return Error(20602);
}

// ----- Host name, registration and local addresses -----

std::atomic<bool> RCNetworkStack::sDiscoverable{true};

void RCNetworkStack::SetRemoteServerPort(uint32_t port) {
  sServerPort.store(port);
  if (HBLogOn(41)) {
    HBLog(41, "RCNetworkStack::SetRemoteServerPort() data port = " + std::to_string(port));
  }
}

void RCNetworkStack::GetHostName(unistring& out) const {
  {
    std::lock_guard<std::mutex> hold(mNameMutex);
    out = mHostName;
  }
  if (out.empty()) out = PlatformHostName();
}

bool RCNetworkStack::SetHostName(const unistring& name, bool registered) {
  {
    std::lock_guard<std::mutex> hold(mNameMutex);
    if (name != mHostName) {
      mHostName = name;
      if (HBLogOn(42)) HBLog(42, "RCNetworkStack::SetHostName() changed");
    }
  }
  if (registered == mRegistered.load()) return true;
  if (sDiscoverable.load() || mRegistered.load()) {
    mRegistered.store(registered);
    return PlatformRegistration(registered);
  }
  return true;
}

unistring RCNetworkStack::GetRegisteredHostName() const {
  std::lock_guard<std::mutex> hold(mNameMutex);
  return mRegisteredHostName;
}

void RCNetworkStack::SetRegisteredHostName(const unistring& name) {
  std::lock_guard<std::mutex> hold(mNameMutex);
  mRegisteredHostName = name;
}

bool RCNetworkStack::DoNetworkRegistration(bool doRegister) {
  if (doRegister == mRegistered.load() || mInitState.load() != 0 || !IsInitialized()) {
    if (HBLogOn(42)) HBLog(42, "RCNetworkStack::DoNetworkRegistration() nothing to do");
    return true;
  }
  if (!sDiscoverable.load() && !mRegistered.load()) {
    if (HBLogOn(42)) HBLog(42, "RCNetworkStack::DoNetworkRegistration() not discoverable");
    return true;
  }
  const bool result = PlatformRegistration(doRegister);
  mRegistered.store(doRegister);
  if (HBLogOn(42)) {
    HBLog(42, std::string("RCNetworkStack::DoNetworkRegistration() ") +
                  (doRegister ? "registered" : "de-registered") + (result ? "" : ", failed"));
  }
  return result;
}

void RCNetworkStack::GetTCPIPAddresses(unistring& out, bool publicOnly) {
  out.clear();
  for (const unistring& a : PlatformInterfaceAddresses(publicOnly)) {
    if (!out.empty()) out += u'\r';
    out += a;
  }
}

void RCNetworkStack::GetMACAddresses(unistring& out) {
  std::lock_guard<std::mutex> hold(mNameMutex);
  const uint32_t now = Tick::NowMilliseconds();
  if (mMACAddresses.empty() || now - mMACAddressesTick >= 30000) {
    mMACAddresses = PlatformMACAddresses();
    mMACAddressesTick = now;
  }
  out = mMACAddresses;
}

void RCNetworkStack::AddConnection(RCConnection* connection) {
  if (connection == nullptr) return;
  connection->SetIdleQueue(mBackgroundQueue);
  mConnectionList.Add(connection);
}

}  // namespace Velmar

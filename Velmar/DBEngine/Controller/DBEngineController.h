// Velmar::DBEngineController: the one object that starts and stops the
// database engine.
//
// The app makes exactly one controller at launch and calls Start with the
// page-cache budget and the stored encryption information before any file
// is opened; every engine subsystem then reaches it through
// sEngineController.  The controller owns the engine's two service threads
// (DBBackgroundThread: a one-second housekeeping tick and the sessions'
// deferred jobs; DBNotifyThread: delivery of forwarded engine messages to
// the local sessions), the remote-call network stack and the lock manager,
// the engine's default locale, the shared container disk cache and the
// table of mail sign-in tokens.
//
// Start and Shutdown run on one thread (the app's start-up worker); a
// second Start while started does nothing, and Shutdown before Start only
// marks the controller as shutting down.  When the storage engine cannot be
// started, Start logs it and keeps the error: GetStartError answers it, and
// every later open of a database file fails with it.
//
// Thread-safety: the shutting-down mark is written with release ordering
// and read without a lock; the token table is guarded by its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/ParallelMultiTaskHandler.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/QNCounter.h"

namespace Velmar {

class DateTime;
class DBLockMgr;
class DBMesg;
class DeferredJob;
class DiskCache;
class HBEncryptionInfo;
class Locale;
class QNSHttpContext;
class QNSSLContext;
class RCNetworkStack;
class unistringSecure;

// The counter group "DBEngine": pausing and the comparison of modification
// counts.  Starts disabled; registered with the debug log only while
// enabled.
class DBEngineCounters : public QNCounterGroup {
 public:
  DBEngineCounters();

  QNDuration mPauseLock;
  QNDuration mPauseFile;
  QNValue mCompareModDepth;
  QNValue mCompareModStack;
  QNDuration mCompareModTime;
  QNCounter mCompareModPut;
  QNCounter mCompareModGet;
};

// Engine message codes of the service threads.
enum : int32_t {
  kDBMsgStop = 100,
  kDBMsgForwardMesgs = 501,
  kDBMsgTick = 502,
  kDBMsgTerminateIdleConnection = 503,
  kDBMsgDeferredJob = 504,
  kDBMsgCollectLocks = 505,
  kDBMsgDropConcurrentConnection = 506,
  kDBMsgForwardSignal = 507,
};

class DBEngineController {
 public:
  class DBBackgroundThread;
  class DBNotifyThread;

  // One row of the remote transactions the controller registers: the
  // signed opcode of the call header and the name the network stack's
  // diagnostics use.
  struct RemoteTransactionEntry {
    int8_t opcode;
    const char* name;
  };
  // The registration table, in registration order.
  static const std::vector<RemoteTransactionEntry>& GetRemoteTransactionTable();

  struct OAuthMailTokenInfo {
    std::string token;
    int32_t expiration = 0;
  };

  // Sets sEngineController, prepares thread support, makes the default
  // locale and the two service threads (not started).
  DBEngineController();
  // Shutdown, then undoes the constructor.
  virtual ~DBEngineController();
  DBEngineController(const DBEngineController&) = delete;
  DBEngineController& operator=(const DBEngineController&) = delete;

  // The storage engine's start-up parameters, passed on unchanged.
  virtual void Start(bool multithreaded, uint32_t cacheKB, const HBEncryptionInfo* encryption,
                     bool fileSets, bool persistentCache, bool persistentCacheSync);
  virtual void Shutdown();

  bool IsStarted() const { return mStarted; }
  bool IsShuttingDown() const { return mShuttingDown.load(std::memory_order_acquire); }
  // The storage engine's start failure, kept until Shutdown; 0 when the
  // engine started.
  Error GetStartError() const { return mStartError; }
  // What an open of a database file must fail with: the start error, or 10
  // when no controller has been started.
  static Error CheckEngineStarted();

  // Sets up the TLS context of the remote-call channel from the
  // certificate store in `certificateDirectory` (made when missing): once
  // the context has its authority file, later calls only hand it out.
  // The context is set even when the store could not be (re)built; the
  // result says whether it was.  `keyPassword` (may be null) unlocks the
  // process's own key.  On success `context` (may be null) receives it.
  static bool SetSSLContext(const unistring& certificateDirectory,
                            const unistringSecure* keyPassword, QNSSLContext** context);
  // The same for the TLS context of HTTP transports; the first non-empty
  // `proxyURL` (may be null) is kept for the life of the process.
  static bool SetHttpContext(const unistring& certificateDirectory,
                             const unistringSecure* keyPassword, QNSHttpContext** context,
                             const std::string* proxyURL);

  // Applies and removes the one-shot debug options.
  void SetOptions();
  // With the extra flag "PrintEngineCount", prints the lock and
  // connection counts at most every 5 seconds of the wall clock.
  void PrintCounters();
  static uint32_t GetEngineBuildNumber() { return 203010031; }

  // The mail sign-in token table.
  bool GetOAuthTokenKey(const std::string& key, std::string& token, int32_t& expiration);
  void UpdateTokenExpiration(const std::string& key, const std::string& token, int32_t expiration);
  void AddTokenExpiration(const std::string& key, const std::string& token, int32_t expiration);

  // Waits until the notify thread has handled everything posted to it
  // before the call; 16 when that did not happen within 1000 ms.
  Error WaitForNotificationFowarding() const;
  Error WaitForNotificationFowarding(uint32_t timeoutMs) const;

  // The seeds of the random generators from a local time and the uptime in
  // nanoseconds: the 64-bit seed of the calculation engine; `passwordSeed`
  // receives the seed of the password module.
  static uint64_t ComputeRandomSeed(const DateTime& now, uint64_t uptimeNanos,
                                    uint32_t& passwordSeed);
  // The seed computed by the last Start.
  uint64_t GetRandomSeed() const { return mRandomSeed; }

  DBBackgroundThread* GetBackgroundThread() const { return mBackgroundThread.get(); }
  DBNotifyThread* GetNotifyThread() const { return mNotifyThread.get(); }
  RCNetworkStack* GetNetworkStack() const { return mNetworkStack; }
  DBLockMgr* GetLockMgr() const { return mLockMgr; }
  const Locale& GetDefaultLocale() const { return *mDefaultLocale; }
  DBEngineCounters& GetCounters() { return mCounters; }

  static DBEngineController* sEngineController;

  // Engine statistics, in order: engine messages created, copied,
  // destroyed (two), added to a message list, library key locks taken,
  // released.
  enum EngineStat { kMesgCreated, kMesgCopied, kMesgDestroyed, kMesgDestroyedOther,
                    kMesgListAdded, kLibraryLocksTaken, kLibraryLocksReleased, kEngineStatCount };
  QNCounter& GetEngineStat(EngineStat which) { return *mEngineStats[which]; }

 protected:
  // Starts the storage engine with Start's arguments; its failure becomes
  // the start error.  Tests replace it to see a failed start.
  virtual Error StartStorageEngine(bool multithreaded, uint32_t cacheKB,
                                   const HBEncryptionInfo* encryption, bool fileSets,
                                   bool persistentCache, bool persistentCacheSync);

 private:
  std::unique_ptr<DBBackgroundThread> mBackgroundThread;
  std::unique_ptr<DBNotifyThread> mNotifyThread;
  // Registers the remote transaction table with the network stack.
  void RegisterRemoteTransactions();

  // The remote-call network stack, made by the constructor and deleted by
  // the destructor.  The lock manager is made by Start and deleted by
  // Shutdown.
  RCNetworkStack* mNetworkStack = nullptr;
  DBLockMgr* mLockMgr = nullptr;
  bool mStarted = false;
  std::atomic<bool> mShuttingDown{false};
  Mutex mTokenLock;
  std::unique_ptr<Locale> mDefaultLocale;
  std::unordered_map<std::string, OAuthMailTokenInfo> mTokens;
  std::vector<std::unique_ptr<QNCounter>> mEngineStats;
  DBEngineCounters mCounters;
  Error mStartError;
  uint64_t mRandomSeed = 0;
  bool mFirstSetOptions = true;
  bool mLastMultithreadedBackup = false;
  bool mLastDefaultGroup = false;
  bool mPrintStarted = false;
  int64_t mLastPrintSeconds = 0;
};

// The background thread: housekeeping tick, connection messages and the
// sessions' deferred jobs, one at a time in arrival order.
class DBEngineController::DBBackgroundThread : public Thread, public TaskHandler {
 public:
  // Carries one job to the thread; deleting it does not delete the job.
  class DeferredJobRequest : public Msg {
   public:
    explicit DeferredJobRequest(DeferredJob* job) : Msg(kDBMsgDeferredJob), mJob(job) {}
    // Performs the job for its file user and tells its session.  A job
    // whose session is gone is deleted without running; its waiters are
    // released with error 10.
    void DoJob();
    // Gives the job up with `err`: its session releases its waiters.
    void Abandon(const DBError& err);
    DeferredJob* mJob;
  };

  // Runs one request on a worker of the job pool and deletes it.
  class DeferredJobTask : public ParallelMultiTaskHandler::Task {
   public:
    explicit DeferredJobTask(DeferredJobRequest* request) : mRequest(request) {}
    ~DeferredJobTask() override;
    Error Perform() override;

   private:
    DeferredJobRequest* mRequest;
  };

  // Whether jobs of this application type run on a pool of workers (the
  // server and the application types above 5 that are set) rather than
  // one at a time on this thread.
  static bool UsesJobPool(int32_t applicationType);

  explicit DBBackgroundThread(DBEngineController* controller);
  ~DBBackgroundThread() override;

  // Called by the sessions: queues the job to this thread.
  void QueueDeferredJob(DeferredJob* job);
  void HandleEngineMsg(Msg* msg);
  // Collects the lock manager every 200 ticks, and on the first tick
  // after a file user closed; nothing without a lock manager.  True when
  // it collected.
  bool GarbageCollectIfNeeded(bool force);
  // The counting rule of GarbageCollectIfNeeded: true when a collection is
  // due now (and the counters restart).
  bool ShouldCollect(bool force);
  bool Continue(Task& task) override;

 protected:
  void Main() override;

 private:
  void RunPending();

  DBEngineController* mController;
  std::unique_ptr<class Timer> mTickTimer;
  bool mStopRequested = false;
  uint32_t mTicksSinceCollection = 0;
  uint32_t mCloseCountAtCollection = 0;
  std::vector<DeferredJobRequest*> mPending;
  bool mHandlingMessage = false;
  // The job pool while Main runs with one; null otherwise.
  std::unique_ptr<ParallelMultiTaskHandler> mPool;
  uint32_t mPostedCount = 0;
};

// The notify thread: delivers forwarded engine messages to the local
// sessions, in the order forwarded, away from the thread that made them.
class DBEngineController::DBNotifyThread : public Thread {
 public:
  // Delivers one message to the local sessions and disposes of it, or
  // (deliver false) only disposes of it.  Without one installed, messages
  // go to DBNotifications::LocalSendMesg and are deleted; tests install
  // their own.
  using DeliverFunction = void (*)(DBMesg* mesg, bool deliver);
  static DeliverFunction SetDeliverFunction(DeliverFunction fn);

  DBNotifyThread();
  ~DBNotifyThread() override;

  // Queues the message and, unless more than 3 messages already wait in
  // this thread's queue, posts 501.
  void ForwardMesg(DBMesg* mesg);
  void ForwardAllMesgs(std::vector<DBMesg*>& mesgs);

 protected:
  void Main() override;

 private:
  bool mStopRequested = false;
  uint32_t mPendingCount = 0;
  Mutex mListLock;
  std::vector<DBMesg*> mList;
};

}  // namespace Velmar

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/RCLogout.h"
#include "Velmar/Network/Remote/RCDBTranInfo.h"
#include "Velmar/Network/Remote/RCPerformScriptOnHost.h"

#include "Velmar/Support/Utilities/ApplicationInfo.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/DBEngine/Controller/RCConnectToServer.h"
#include "Velmar/DBEngine/Controller/RCHostTimeStamp.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Controller/RCOpen.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/DBEngine/Session/DBPassword.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/Support/Core/ConditionVar.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Network/Remote/RCDownloadFile.h"
#include "Velmar/Network/Remote/RCDownloadFromHost.h"
#include "Velmar/Network/Remote/RCDownloadThumbnail.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Network/Remote/RCUploadBinaryData.h"
#include "Velmar/Network/Remote/RCUploadToHost.h"
#include "Velmar/Network/Remote/RCVerifyContainer.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HFileSetMgr.h"

namespace Velmar {

DBEngineController* DBEngineController::sEngineController = nullptr;

namespace {

constexpr int32_t kDBEngineNotAvailable = 10;
constexpr int32_t kDBEngineWaitTimedOut = 16;
constexpr int32_t kDBEngineOutOfMemory = 2;

// The shared container cache when its folder cannot be made: the same
// budgets (10 MiB in memory, 128 MiB on disk, 1 GiB kept free).
constexpr unsigned long kDBEngineCacheMemory = 10485760UL;
constexpr unsigned long long kDBEngineCacheDisk = 134217728ULL;
constexpr unsigned long long kDBEngineCacheMinFree = 1073741824ULL;

std::atomic<DBEngineController::DBNotifyThread::DeliverFunction> sDBEngineDeliver{nullptr};

// The signal that WaitForNotificationFowarding waits for: set when the
// notify thread destroys the 507 message, which it does only after every
// message posted before it.
struct DBEngineForwardSignal {
  CMutex mutex;
  ConditionVar condition;
  bool signalled = false;
};

class DBEngineForwardSignalMsg : public Msg {
 public:
  explicit DBEngineForwardSignalMsg(std::shared_ptr<DBEngineForwardSignal> signal)
      : Msg(kDBMsgForwardSignal), mSignal(std::move(signal)) {}
  ~DBEngineForwardSignalMsg() override {
    MutexHolder<CMutex> hold(mSignal->mutex);
    mSignal->signalled = true;
    mSignal->condition.Signal();
  }

 private:
  std::shared_ptr<DBEngineForwardSignal> mSignal;
};

}  // namespace

// ---------------------------------------------------------------------------
// Counters

DBEngineCounters::DBEngineCounters()
    : QNCounterGroup("DBEngine"),
      mPauseLock("PauseLock", this),
      mPauseFile("PauseFile", this),
      mCompareModDepth("CompareModDepth", this),
      mCompareModStack("CompareModStack", this),
      mCompareModTime("CompareModTime", this),
      mCompareModPut("CompareModPut", this),
      mCompareModGet("CompareModGet", this) {
  mPauseLock.mScale = 1000000;
  mPauseFile.mScale = 1000000;
  mCompareModTime.mScale = 1000;
}

// ---------------------------------------------------------------------------
// Controller

DBEngineController::DBEngineController() {
  sEngineController = this;
  Thread::InitializeSupport(nullptr);
  mDefaultLocale = std::make_unique<Locale>(static_cast<Locale::Type>(1));
  for (int i = 0; i < kEngineStatCount; ++i) {
    mEngineStats.push_back(std::make_unique<QNCounter>(nullptr, nullptr));
  }
  mBackgroundThread = std::make_unique<DBBackgroundThread>(this);
  mNotifyThread = std::make_unique<DBNotifyThread>();
  mNetworkStack = new RCNetworkStack();
  // Idle connections are ended, and lost ones reported, on the background
  // thread.
  mNetworkStack->SetBackgroundQueue(mBackgroundThread->GetMsgQ());
}

DBEngineController::~DBEngineController() {
  Shutdown();
  mDefaultLocale.reset();
  Thread::ShutdownSupport();
  sEngineController = nullptr;
  delete mNetworkStack;
  mNetworkStack = nullptr;
  mNotifyThread.reset();
  mBackgroundThread.reset();
}

const std::vector<DBEngineController::RemoteTransactionEntry>&
DBEngineController::GetRemoteTransactionTable() {
  // The order is the registration order the network stack's diagnostics
  // show; "Cancel Query" travels as the opcode byte 0x9B.
  static const std::vector<RemoteTransactionEntry> sTable = {
      {13, "RCUploadToHost"},
      {14, "RCUploadListToHostTempLocation"},
      {15, "RCDownloadFromHost"},
      {20, "Get DSN List"},
      {21, "Create ODBC Connection"},
      {22, "ODBC Connection Command"},
      {23, "ODBC Query"},
      {30, "Perform Script on Server"},
      {104, "Send AppleId Mail on Server"},
      {70, "Host Commit"},
      {71, "Host Create Record"},
      {72, "Host Get Serial"},
      {73, "Host Update Table"},
      {75, "ConnectToServer"},
      {77, "GetFileList"},
      {78, "Open File"},
      {80, "Login"},
      {81, "Logout"},
      {82, "HostTimeStamp"},
      {83, "GetFileSize"},
      {84, "GetGuestCount"},
      {85, "Build Index"},
      {86, "Query Program"},
      {87, "Adjust Reference Count"},
      {88, "Upload Binary Data"},
      {89, "Compare Mod Counts"},
      {90, "Download With Lock"},
      {91, "Upload With Lock"},
      {92, "Download List"},
      {95, "Download File"},
      {96, "Download Thumbnail"},
      {93, "Download From Temp File"},
      {97, "Verify Container"},
      {98, "Get Container URL"},
      {99, "Transfer Container"},
      {static_cast<int8_t>(0x9B), "Cancel Query"},
      {103, "TransactInfo"},
      {102, "Change Session Name"},
      {105, "Send PSOS result to client"},
  };
  return sTable;
}

void DBEngineController::RegisterRemoteTransactions() {
  // Opcodes whose call class is not present yet are registered by name,
  // so the stack names them in its diagnostics but refuses to perform
  // them.  The lock manager registers its own opcodes when it is made.
  for (const RemoteTransactionEntry& entry : GetRemoteTransactionTable()) {
    switch (entry.opcode) {
      case RCConnectToServer::kOpcode:
        RCConnectToServer::Register(*mNetworkStack);
        break;
      case RCOpen::kOpcode:
        RCOpen::Register(*mNetworkStack);
        break;
      case RCLogin::kOpcode:
        RCLogin::Register(*mNetworkStack);
        break;
      case RCHostTimeStamp::kOpcode:
        RCHostTimeStamp::Register(*mNetworkStack);
        break;
      case RCGetFileSize::kOpcode:
        RCGetFileSize::Register(*mNetworkStack);
        break;
      case RCGetCalcGuestCount::kOpcode:
        RCGetCalcGuestCount::Register(*mNetworkStack);
        break;
      default:
        mNetworkStack->RegisterTransactionNameOnly(entry.opcode, entry.name);
        break;
    }
  }
  // The calls with a class of their own.
  RCLogout::Register(*mNetworkStack);
  RCChangeSessionName::Register(*mNetworkStack);
  // Perform Script on Server stays a name: the host application that
  // runs the scripts registers its own RCPerformScriptOnHost.
  RCSendPSOSRetToClient::Register(*mNetworkStack);
  RCDBTranInfo::Register(*mNetworkStack);
  // The keyed-data calls.
  RCUploadToHost::Register(*mNetworkStack);
  RCUploadListToHostTempLocation::Register(*mNetworkStack);
  RCUploadWithLock::Register(*mNetworkStack);
  RCDownloadFromHost::Register(*mNetworkStack);
  RCDownloadWithLock::Register(*mNetworkStack);
  RCDownloadFromTemp::Register(*mNetworkStack);
  RCDownloadList::Register(*mNetworkStack);
  // The container calls.
  RCUploadBinaryData::Register(*mNetworkStack);
  RCDownloadFile::Register(*mNetworkStack);
  RCDownloadThumbnail::Register(*mNetworkStack);
  RCVerifyContainer::Register(*mNetworkStack);
  RCGetContainerURL::Register(*mNetworkStack);
}

Error DBEngineController::CheckEngineStarted() {
  DBEngineController* controller = sEngineController;
  if (controller == nullptr || !controller->mStarted) return Error(kDBEngineNotAvailable);
  return controller->mStartError;
}

void DBEngineController::Start(bool multithreaded, uint32_t cacheKB,
                               const HBEncryptionInfo* encryption, bool fileSets,
                               bool persistentCache, bool persistentCacheSync) {
  if (mStarted) return;

  mStartError = StartStorageEngine(multithreaded, cacheKB, encryption, fileSets, persistentCache,
                                   persistentCacheSync);
  if (mStartError.code != 0) {
    HBLog(Debug::kAlwaysPrint,
          "DBEngineController::Start - storage engine failed to start: " +
              std::to_string(mStartError.code));
  }
  if (HBEngine::sEngine) HBEngine::sEngine->SetNetworkStack(mNetworkStack);
  RegisterRemoteTransactions();

  // The engine's resource strings and the formula scanner's tables.  A
  // missing resource file leaves every message empty.
  (void)DBResource::OpenResource();
  DBCalcScan::Setup();
  DBData::InitTempBufferPool();

  // Seeds from the clock.  The calculation engine takes its seed from
  // GetRandomSeed when it starts.
  DateTime now(DateTime::kInit_NowMicroSec);
  uint32_t passwordSeed = 0;
  mRandomSeed = ComputeRandomSeed(now, CoreClock::UptimeNanos(), passwordSeed);
  DBPassword::SetSeed(passwordSeed);

  DBNotifications::Startup();

  DBLockMgrConfig lockConfig;
  lockConfig.shuttingDown = &mShuttingDown;
  lockConfig.networkStack = mNetworkStack;
  mLockMgr = new DBLockMgr(lockConfig);

  // The first reading of the debug options happens before the background
  // thread starts: from then on only that thread reads them, every tick.
  SetOptions();

  mBackgroundThread->Start(false);
  mNotifyThread->Start(false);
  // Local record changes reach the sessions through the notify thread.
  DBNotifyThread* notify = mNotifyThread.get();
  DBNotifications::SetNotifyForwarder([notify](DBMesg* mesg) { notify->ForwardMesg(mesg); });
  DBNotifications::SetNotifyThreadCount([notify] { return notify->GetMsgQ()->Count(); });

  // The shared container cache in "<caches>/Quillon/ContainerCache"; a
  // folder that cannot be made leaves a cache without a shared folder.
  if (gSharedCacheManager == nullptr && CreateSharedCacheManager().code != 0 &&
      gSharedCacheManager == nullptr) {
    gSharedCacheManager =
        new DiskCache(kDBEngineCacheMemory, kDBEngineCacheDisk, kDBEngineCacheMinFree);
  }

  mStarted = true;
}

Error DBEngineController::StartStorageEngine(bool multithreaded, uint32_t cacheKB,
                                             const HBEncryptionInfo* encryption, bool fileSets,
                                             bool persistentCache, bool persistentCacheSync) {
  try {
    HBEngine::Startup(multithreaded, cacheKB, encryption, fileSets, persistentCache,
                      persistentCacheSync);
  } catch (const std::bad_alloc&) {
    return Error(kDBEngineOutOfMemory);
  } catch (...) {
    return Error(kDBEngineNotAvailable);
  }
  return HBEngine::sEngine ? Error(0) : Error(kDBEngineNotAvailable);
}

void DBEngineController::Shutdown() {
  mShuttingDown.store(true, std::memory_order_release);
  gDebugger.UnregCounterGroup(&mCounters);
  if (!mStarted) return;

  DBValueListData::RemoveAllCacheEntries();
  DBNotifications::SetNotifyForwarder(nullptr);
  DBNotifications::SetNotifyThreadCount(nullptr);
  mNotifyThread->GetMsgQ()->PostNewMsg(kDBMsgStop);
  mBackgroundThread->GetMsgQ()->PostNewMsg(kDBMsgStop);
  mNotifyThread->Wait();
  mBackgroundThread->Wait();

  if (mLockMgr) {
    mLockMgr->Shutdown();
    delete mLockMgr;
    mLockMgr = nullptr;
  }

  DBCalcScan::UnSetup();
  (void)DBResource::CloseResource();
  DBData::ClearCachedTempBuffers();

  delete gSharedCacheManager;
  gSharedCacheManager = nullptr;

  (void)mNetworkStack->Uninitialize();
  if (HBEngine::sEngine) HBEngine::sEngine->SetNetworkStack(nullptr);
  // Only a start that succeeded holds a reference on the storage engine.
  if (mStartError.code == 0) HBEngine::Shutdown();
  gDebugger.ShutdownDebugThread();
  // Later lines (other tests, a restart) start a new debug thread.
  gDebugger.ResetSStopping();
  mStarted = false;
}

uint64_t DBEngineController::ComputeRandomSeed(const DateTime& now, uint64_t uptimeNanos,
                                               uint32_t& passwordSeed) {
  const uint32_t hour = static_cast<uint32_t>(now.GetHour());
  const uint32_t minute = static_cast<uint32_t>(now.GetMinute());
  const uint32_t second = static_cast<uint32_t>(now.GetSec());
  const uint32_t month = static_cast<uint32_t>(now.GetComponentValue(DateTime::kComponent_Month));
  const uint32_t year = static_cast<uint32_t>(now.GetComponentValue(DateTime::kComponent_Year));
  const uint32_t day = static_cast<uint32_t>(now.GetComponentValue(DateTime::kComponent_Day));
  const uint32_t micro = static_cast<uint32_t>(now.GetUSec());
  const uint32_t high = (hour * minute * second) ^ static_cast<uint32_t>(uptimeNanos / 1000000u);
  const uint32_t low = (month << 13) ^ (year << 17) ^ micro ^ (day << 11);
  passwordSeed = low ^ high;
  return (static_cast<uint64_t>(high) << 32) | low;
}

void DBEngineController::SetOptions() {
  if (gDebugger.RemoveExtraFlag("EnableEngineCounter")) {
    mCounters.mEnabled = true;
    gDebugger.RegCounterGroup(&mCounters);
  }
  if (gDebugger.RemoveExtraFlag("DisableEngineCounter")) {
    mCounters.mEnabled = false;
    gDebugger.UnregCounterGroup(&mCounters);
  }
  HFileSetMgr* fileSets = HBEngine::sEngine ? HBEngine::sEngine->GetFileSetMgr() : nullptr;
  if (gDebugger.RemoveExtraFlag("EnableFileSet") && fileSets) fileSets->SetEnable(true);
  if (gDebugger.RemoveExtraFlag("DisableFileSet") && fileSets) fileSets->SetEnable(false);
  const bool multithreaded = fileSets && fileSets->IsEnabled();
  if ((mFirstSetOptions || multithreaded != mLastMultithreadedBackup)) {
    HBLog(16, std::string("Multithreaded backup is ") + (multithreaded ? "Enabled" : "Disabled"));
  }
  mLastMultithreadedBackup = multithreaded;
  if (gDebugger.RemoveExtraFlag("EnableDefaultGroup") && fileSets) fileSets->SetDefaultGroup(true);
  if (gDebugger.RemoveExtraFlag("DisableDefaultGroup") && fileSets) fileSets->SetDefaultGroup(false);
  const bool defaultGroup = fileSets && fileSets->GetDefaultGroup();
  if ((mFirstSetOptions || defaultGroup != mLastDefaultGroup)) {
    HBLog(16, std::string("Use default group for backup is ") + (defaultGroup ? "Enabled" : "Disabled"));
  }
  mLastDefaultGroup = defaultGroup;
  if (gDebugger.RemoveExtraFlag("PrintFileSet") && fileSets) fileSets->PrintFileSets();
  if (gDebugger.RemoveExtraFlag("SaveFileSet") && fileSets) fileSets->SaveFileSets(unistring(), 0);
  if (gDebugger.RemoveExtraFlag("LoadFileSet") && fileSets) fileSets->LoadFileSets(unistring(), false);
  if (gDebugger.RemoveExtraFlag("ClearFileSet") && fileSets) fileSets->ClearFileSets();
  mFirstSetOptions = false;
}

void DBEngineController::PrintCounters() {
  if (!gDebugger.HasExtraFlag("PrintEngineCount")) return;
  const int64_t now = CoreClock::WallClockSeconds();
  if (!mPrintStarted) {
    mPrintStarted = true;
    mLastPrintSeconds = now;
  }
  if (now - mLastPrintSeconds < 5) return;
  HBLog(Debug::kAlwaysPrint,
        "DBLibNameLockCount: " + std::to_string(GetEngineStat(kLibraryLocksTaken).GetCount()) + "/" +
            std::to_string(GetEngineStat(kLibraryLocksReleased).GetCount()));
  // The connection list belongs to the network stack; without one it is
  // empty.
  HBLog(Debug::kAlwaysPrint, "RCConnectionListSize: 0");
  mLastPrintSeconds = now;
}

bool DBEngineController::GetOAuthTokenKey(const std::string& key, std::string& token,
                                          int32_t& expiration) {
  MutexHolder<Mutex> hold(mTokenLock);
  auto it = mTokens.find(key);
  if (it == mTokens.end()) return false;
  token = it->second.token;
  expiration = it->second.expiration;
  return true;
}

void DBEngineController::UpdateTokenExpiration(const std::string& key, const std::string& token,
                                               int32_t expiration) {
  MutexHolder<Mutex> hold(mTokenLock);
  auto it = mTokens.find(key);
  if (it == mTokens.end()) return;
  it->second.token = token;
  it->second.expiration = expiration;
}

void DBEngineController::AddTokenExpiration(const std::string& key, const std::string& token,
                                            int32_t expiration) {
  MutexHolder<Mutex> hold(mTokenLock);
  OAuthMailTokenInfo& info = mTokens[key];
  info.token = token;
  info.expiration = expiration;
}

Error DBEngineController::WaitForNotificationFowarding() const {
  return WaitForNotificationFowarding(1000);
}

Error DBEngineController::WaitForNotificationFowarding(uint32_t timeoutMs) const {
  auto signal = std::make_shared<DBEngineForwardSignal>();
  MutexHolder<CMutex> hold(signal->mutex);
  mNotifyThread->GetMsgQ()->PostMsg(new DBEngineForwardSignalMsg(signal));
  while (!signal->signalled) {
    if (signal->condition.Wait(signal->mutex, timeoutMs) != ConditionVar::kWoken) break;
  }
  return signal->signalled ? Error(0) : Error(kDBEngineWaitTimedOut);
}

// ---------------------------------------------------------------------------
// Background thread

DBEngineController::DBBackgroundThread::DBBackgroundThread(DBEngineController* controller)
    : mController(controller) {
  SetName("DBBackgroundThread");
  SetDefaultTaskHandler(this);
}

DBEngineController::DBBackgroundThread::~DBBackgroundThread() {
  // Requests never run (the thread did not start): give their jobs up.
  for (DeferredJobRequest* request : mPending) {
    request->Abandon(DBError(kDBEngineNotAvailable));
    delete request;
  }
  while (Msg* msg = GetMsgQ()->TryGetMsg()) {
    if (msg->GetMsgCode() == kDBMsgDeferredJob) {
      static_cast<DeferredJobRequest*>(msg)->Abandon(DBError(kDBEngineNotAvailable));
    }
    delete msg;
  }
}

void DBEngineController::DBBackgroundThread::QueueDeferredJob(DeferredJob* job) {
  GetMsgQ()->PostMsg(new DeferredJobRequest(job));
}

void DBEngineController::DBBackgroundThread::DeferredJobRequest::DoJob() {
  DBSession* session = DBSession::GetSessionFromID(mJob->mSessionID);
  if (session == nullptr) {
    mJob->mResult = kDBEngineNotAvailable;
    mJob->ReleaseBlockers();
    delete mJob;
    mJob = nullptr;
    return;
  }
  if (DBFileUser* fileUser = session->GetFileUserRefFromID(mJob->mFileID)) mJob->Perform(fileUser);
  DeferredJob* job = mJob;
  mJob = nullptr;
  session->DeferredJobFinished(job);
}

void DBEngineController::DBBackgroundThread::DeferredJobRequest::Abandon(const DBError& err) {
  if (mJob == nullptr) return;
  mJob->mResult = err;
  DBSession* session = DBSession::GetSessionFromID(mJob->mSessionID);
  if (session) {
    session->DeferredJobFinished(mJob);
  } else {
    mJob->ReleaseBlockers();
    delete mJob;
  }
  mJob = nullptr;
}

void DBEngineController::DBBackgroundThread::HandleEngineMsg(Msg* msg) {
  if (msg == nullptr) return;
  mHandlingMessage = true;
  const int32_t code = msg->GetMsgCode();
  switch (code) {
    case kDBMsgStop:
      mStopRequested = true;
      if (mTickTimer) mTickTimer->Cancel();
      break;
    case kDBMsgTick:
      // The keep-alive scan of the remote-call connections.
      if (RCNetworkStack* stack = mController->GetNetworkStack()) {
        (void)stack->GetConnectionList().TickleAConnection();
      }
      DBSession::UseNetHostSession([](NetHostSession& host) { host.ProcessNotifications(); });
      DBPlugIn::IdleAll(4, 0);
      GarbageCollectIfNeeded(false);
      mController->PrintCounters();
      mController->SetOptions();
      if (mTickTimer && !mStopRequested) mTickTimer->SetTilTriggerTime(1, new Msg(kDBMsgTick));
      break;
    case kDBMsgDeferredJob:
      mPending.push_back(static_cast<DeferredJobRequest*>(msg));
      break;
    case kDBMsgTerminateIdleConnection: {
      const auto* idle = dynamic_cast<const RCTerminateIdleConnection*>(msg);
      if (RCNetworkStack* stack = mController->GetNetworkStack(); stack && idle) {
        (void)stack->TryToTerminate(idle->mConnectionID, idle->mGeneration);
      }
      break;
    }
    case kDBMsgDropConcurrentConnection: {
      const auto* drop = dynamic_cast<const RCConcurrentDisconnectMsg*>(msg);
      RCNetworkStack* stack = mController->GetNetworkStack();
      if (drop == nullptr || stack == nullptr) break;
      RCConnectionList& list = stack->GetConnectionList();
      RCConnection* connection = list.GrabAndHold(drop->mConnectionID);
      NetHostSession* host = DBSession::GetNetHostSession(false);
      if (connection != nullptr && connection->IsConcurrentConnection() && host != nullptr) {
        // Held by a reference while the list lock is given back: dropping
        // the connection takes the list's lock itself.
        connection->IncrementReferenceCount();
        list.Release();
        host->DropConcurrentProConnection(*connection);
        connection->DecrementReferenceCount();
      } else {
        list.Release();
      }
      break;
    }
    case kDBMsgCollectLocks:
      if (DBLockMgr* locks = mController->GetLockMgr()) {
        locks->GarbageCollect();
        mTicksSinceCollection = 0;
        mCloseCountAtCollection = DBFileUser::sCloseCount.load();
      }
      break;
    default:
      break;
  }
  if (code != kDBMsgDeferredJob) delete msg;
  mHandlingMessage = false;
}

bool DBEngineController::DBBackgroundThread::GarbageCollectIfNeeded(bool force) {
  DBLockMgr* locks = mController->GetLockMgr();
  if (locks == nullptr || !ShouldCollect(force)) return false;
  locks->GarbageCollect();
  return true;
}

bool DBEngineController::DBBackgroundThread::ShouldCollect(bool force) {
  const uint32_t closeCount = DBFileUser::sCloseCount.load();
  if (!force) {
    ++mTicksSinceCollection;
    if (mTicksSinceCollection <= 199 && closeCount == mCloseCountAtCollection) return false;
  }
  mTicksSinceCollection = 0;
  mCloseCountAtCollection = closeCount;
  return true;
}

bool DBEngineController::DBBackgroundThread::Continue(Task& /*task*/) {
  if (!mStopRequested && !mHandlingMessage) HandleEngineMsg(GetMsgQ()->TryGetMsg());
  return !mStopRequested;
}

DBEngineController::DBBackgroundThread::DeferredJobTask::~DeferredJobTask() {
  // A task the pool dropped unperformed gives its job up.
  if (mRequest) {
    mRequest->Abandon(DBError(kDBEngineNotAvailable));
    delete mRequest;
  }
}

Error DBEngineController::DBBackgroundThread::DeferredJobTask::Perform() {
  DeferredJobRequest* request = mRequest;
  mRequest = nullptr;
  request->DoJob();
  delete request;
  return Error(0);
}

bool DBEngineController::DBBackgroundThread::UsesJobPool(int32_t type) {
  return type == ApplicationInfo::kAppType_Server ||
         (type > ApplicationInfo::kAppType_Mobile && type != 99 &&
          type != ApplicationInfo::kAppType_NotSet);
}

void DBEngineController::DBBackgroundThread::RunPending() {
  // Requests that arrive while one runs join the end of the list.
  while (!mPending.empty()) {
    DeferredJobRequest* request = mPending.front();
    mPending.erase(mPending.begin());
    if (mPool) {
      auto task = std::make_shared<DeferredJobTask>(request);
      if (mPool->PostTask(task)) ++mPostedCount;
      continue;
    }
    request->DoJob();
    delete request;
  }
}

void DBEngineController::DBBackgroundThread::Main() {
  mTickTimer = std::make_unique<Timer>(1, kDBMsgTick, GetMsgQ(), nullptr);
  mPostedCount = 0;
  if (UsesJobPool(ApplicationInfo::GetInstance().GetApplicationType())) {
    mPool = std::make_unique<ParallelMultiTaskHandler>(5, nullptr, false, false);
    if (mPool->Run().code != 0) mPool.reset();
  }
  while (!mStopRequested) {
    HandleEngineMsg(GetMsgQ()->GetMsg());
    RunPending();
  }
  mTickTimer->Cancel();
  mTickTimer.reset();
  if (mPool) {
    // Every posted job finishes before the thread ends.
    uint32_t seen = 0;
    while (mPool->GetFinishedCount() < mPostedCount && !mPool->IsStopping()) {
      seen = mPool->GetFinishedTaskWithThreshold(seen, 1);
    }
    mPool->Stop(true);
    mPool.reset();
  }
  // Jobs queued behind the stop never run: finish them with an error so
  // that every thread waiting for one is released.
  while (Msg* msg = GetMsgQ()->TryGetMsg()) {
    if (msg->GetMsgCode() == kDBMsgDeferredJob) {
      static_cast<DeferredJobRequest*>(msg)->Abandon(DBError(kDBEngineNotAvailable));
    }
    delete msg;
  }
}

// ---------------------------------------------------------------------------
// Notify thread

DBEngineController::DBNotifyThread::DeliverFunction
DBEngineController::DBNotifyThread::SetDeliverFunction(DeliverFunction fn) {
  return sDBEngineDeliver.exchange(fn);
}

DBEngineController::DBNotifyThread::DBNotifyThread() { SetName("DBNotifyThread"); }

DBEngineController::DBNotifyThread::~DBNotifyThread() {
  std::vector<DBMesg*> left;
  {
    MutexHolder<Mutex> hold(mListLock);
    left.swap(mList);
  }
  DeliverFunction deliver = sDBEngineDeliver.load();
  for (DBMesg* mesg : left) {
    if (deliver) {
      deliver(mesg, false);
    } else {
      delete mesg;
    }
  }
  while (Msg* msg = GetMsgQ()->TryGetMsg()) delete msg;
}

void DBEngineController::DBNotifyThread::ForwardMesg(DBMesg* mesg) {
  {
    MutexHolder<Mutex> hold(mListLock);
    mList.push_back(mesg);
    ++mPendingCount;
  }
  if (GetMsgQ()->Count() <= 3) GetMsgQ()->PostNewMsg(kDBMsgForwardMesgs);
}

void DBEngineController::DBNotifyThread::ForwardAllMesgs(std::vector<DBMesg*>& mesgs) {
  DeliverFunction deliver = sDBEngineDeliver.load();
  for (DBMesg* mesg : mesgs) {
    if (deliver) {
      deliver(mesg, true);
    } else {
      DBNotifications::LocalSendMesg(*mesg);
      delete mesg;
    }
  }
  mesgs.clear();
}

void DBEngineController::DBNotifyThread::Main() {
  while (!mStopRequested) {
    Msg* msg = GetMsgQ()->GetMsg();
    if (msg->GetMsgCode() == kDBMsgStop) {
      mStopRequested = true;
    } else if (msg->GetMsgCode() == kDBMsgForwardMesgs) {
      std::vector<DBMesg*> mesgs;
      {
        MutexHolder<Mutex> hold(mListLock);
        mesgs.swap(mList);
        mPendingCount = 0;
      }
      ForwardAllMesgs(mesgs);
    }
    delete msg;
  }
  while (Msg* msg = GetMsgQ()->TryGetMsg()) delete msg;
}

}  // namespace Velmar

#include "Velmar/DBEngine/Session/NetHostSession.h"

#include <string>
#include <utility>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Controller/RCLogout.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Session/DBSessionInfo.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

namespace {

constexpr uint32_t kNetHostSessionFlushSeconds = 60;
constexpr int kNetHostSessionDisconnectWaits = 5;
constexpr int kNetHostSessionLogBit = 62;

uint32_t NetHostSessionUptime() { return Tick::NowMilliseconds(); }
void NetHostSessionSleep(uint32_t milliseconds) { Thread::Sleep(milliseconds); }

std::atomic<NetHostSession::UptimeSource> gNetHostSessionUptime{&NetHostSessionUptime};
std::atomic<NetHostSession::SleepFunction> gNetHostSessionSleep{&NetHostSessionSleep};
// Uptime milliseconds of the last flush of wrong-password records; 0 until
// the first pass of the process (which counts as a flush).
std::atomic<uint32_t> gNetHostSessionLastFlush{0};
std::atomic<bool> gNetHostSessionFlushStarted{false};

DBSessionInfo& NetHostSessionThreadInfo() {
  return Thread::CurrentThread()->GetThreadStorage<DBSessionInfo>();
}

unistring NetHostSessionHostName() {
  unistring name;
  DBEngineController* controller = DBEngineController::sEngineController;
  if (controller && controller->GetNetworkStack()) {
    controller->GetNetworkStack()->GetHostName(name);
  } else {
    name = RCNetworkStack::PlatformHostName();
  }
  return name;
}

}  // namespace

NetHostSession::UptimeSource NetHostSession::SetUptimeSource(UptimeSource source) {
  return gNetHostSessionUptime.exchange(source ? source : &NetHostSessionUptime);
}

NetHostSession::SleepFunction NetHostSession::SetSleepFunction(SleepFunction sleep) {
  return gNetHostSessionSleep.exchange(sleep ? sleep : &NetHostSessionSleep);
}

NetHostSession::NetHostSession()
    : DBSession(DBAuthenticationInfo(DBAuthenticationInfo::kAuthHostInternal)) {
  SetSessionName(NetHostSessionHostName());
  SetShortSessionName(GetSessionName());
  NetHostSession* expected = nullptr;
  sNetHostSession.compare_exchange_strong(expected, this);
}

NetHostSession::NetHostSession(uint32_t id) : DBSession(id) {
  NetHostSession* expected = nullptr;
  sNetHostSession.compare_exchange_strong(expected, this);
}

NetHostSession::~NetHostSession() {
  NetHostSession* expected = this;
  sNetHostSession.compare_exchange_strong(expected, nullptr);
  // Guests still listed are logged out after the table is gone.
  std::vector<RefCountedObjPtr<NetGuestFile>> guests;
  {
    ConnectionsWriteHolder hold(*this);
    for (auto& [connection, sessions] : mConnections)
      for (auto& [id, files] : sessions)
        for (auto& [fileId, guest] : files)
          if (guest) guests.push_back(guest);
    mConnections.clear();
  }
  for (auto& guest : guests) guest->Logout();
}

Error NetHostSession::CreateFileUserObject(DBFile* file, HBFile* tempFile,
                                           std::shared_ptr<DBFileUser>& out) {
  out = NetHostInternalFileUser::Create(this, file, tempFile);
  return Error();
}

// ---- The guest table ----------------------------------------------------------------

RefCountedObjPtr<NetGuestFile> NetHostSession::GetNetGuestFileRef(RCConnection* connection,
                                                                  uint32_t sessionId,
                                                                  uint32_t hostFileId) {
  SharingLockHolder hold(mConnectionsLock, kSharingLockReader);
  auto c = mConnections.find(connection);
  if (c == mConnections.end()) return nullptr;
  auto g = c->second.find(sessionId);
  if (g == c->second.end()) return nullptr;
  auto f = g->second.find(int32_t(hostFileId));
  if (f == g->second.end()) return nullptr;
  return f->second;
}

NetGuestFile* NetHostSession::GetNetGuestInfo(RCConnection* connection, uint32_t sessionId,
                                              uint32_t hostFileId) {
  return GetNetGuestFileRef(connection, sessionId, hostFileId).Get();
}

void NetHostSession::AddNetGuestFile(RCConnection* connection, uint32_t sessionId,
                                     int32_t hostFileId, RefCountedObjPtr<NetGuestFile> guest) {
  RefCountedObjPtr<NetGuestFile> replaced;
  {
    ConnectionsWriteHolder hold(*this);
    if (guest) {
      RefCountedObjPtr<NetGuestFile>& slot = mConnections[connection][sessionId][hostFileId];
      replaced = slot;
      slot = guest;
    } else {
      // A null guest takes the entry (and emptied levels) away.
      auto c = mConnections.find(connection);
      if (c != mConnections.end()) {
        auto g = c->second.find(sessionId);
        if (g != c->second.end()) {
          auto f = g->second.find(hostFileId);
          if (f != g->second.end()) {
            replaced = f->second;
            g->second.erase(f);
          }
          if (g->second.empty()) c->second.erase(g);
        }
        if (c->second.empty()) mConnections.erase(c);
      }
    }
  }
  if (guest) {
    if (std::shared_ptr<DBFileUser> user = guest->GetFileUser()) {
      if (auto* host = dynamic_cast<NetHostInternalFileUser*>(user.get())) {
        host->GetGuestList().AtomicAddItem(guest.Get());
      }
    }
  }
  if (replaced && replaced.Get() != guest.Get()) {
    if (std::shared_ptr<DBFileUser> user = replaced->GetFileUser()) {
      if (auto* host = dynamic_cast<NetHostInternalFileUser*>(user.get())) {
        host->GetGuestList().AtomicRemoveItem(replaced.Get());
      }
    }
    replaced->Logout();
  }
}

bool NetHostSession::HasOtherGuestOfExecutableType(int32_t executableType,
                                                   RCConnection* connection) const {
  SharingLockHolder hold(mConnectionsLock, kSharingLockReader);
  for (const auto& [c, sessions] : mConnections) {
    if (c != connection && c != nullptr && c->mPeerExecutableType == executableType) return true;
  }
  return false;
}

bool NetHostSession::HasConnections() const {
  SharingLockHolder hold(mConnectionsLock, kSharingLockReader);
  return !mConnections.empty();
}

bool NetHostSession::IsConnectionRecorded(RCConnection* connection) const {
  SharingLockHolder hold(mConnectionsLock, kSharingLockReader);
  return mConnections.count(connection) != 0;
}

void NetHostSession::RecordConnection(RCConnection* connection, uint32_t sessionId) {
  ConnectionsWriteHolder hold(*this);
  (void)hold.Connections()[connection][sessionId];
}

void NetHostSession::DropConcurrentProConnection(RCConnection& connection) {
  std::vector<RefCountedObjPtr<NetGuestFile>> dropped;
  {
    ConnectionsWriteHolder hold(*this);
    auto c = hold.Connections().find(&connection);
    if (c != hold.Connections().end()) {
      for (auto& guest : c->second) {
        for (auto& file : guest.second) dropped.push_back(file.second);
      }
      hold.Connections().erase(c);
    }
  }
  // Logged out outside the lock.
  for (auto& guest : dropped) {
    if (std::shared_ptr<DBFileUser> user = guest->GetFileUser()) {
      if (auto* host = dynamic_cast<NetHostInternalFileUser*>(user.get()))
        host->GetGuestList().AtomicRemoveItem(guest.Get());
    }
    guest->Logout();
  }
  connection.Disconnect();
}

void NetHostSession::ClearGlobals(RCConnection* connection, uint32_t sessionId) const {
  std::vector<RefCountedObjPtr<NetGuestFile>> guests;
  {
    SharingLockHolder hold(mConnectionsLock, kSharingLockReader);
    auto c = mConnections.find(connection);
    if (c != mConnections.end()) {
      auto g = c->second.find(sessionId);
      if (g != c->second.end())
        for (const auto& [id, guest] : g->second) guests.push_back(guest);
    }
  }
  for (auto& guest : guests) guest->ClearGlobals();
}

// ---- Why files failed to open -------------------------------------------------------

void NetHostSession::SetFileLastError(const unistring& fileName, const Error& error) {
  int32_t stored = error.code;
  switch (error.code) {
    case 2:
    case 801:
      stored = 8510;
      break;
    case 804:
      stored = 8505;
      break;
    case 805:
      stored = 8506;
      break;
    case 806:
    case 816:
    case 2017:
      stored = 8504;
      break;
    case 807:
      stored = 8507;
      break;
    case 812:
      stored = 8509;
      break;
    case 2016:
      stored = 8508;
      break;
    case 20402:
      stored = 8511;
      break;
    case 20414:
      stored = 8512;
      break;
    default:
      break;
  }
  MutexHolder<Mutex> hold(mFileLastErrorsMutex);
  if (error.code == 0 || error.code == 20405) {
    mFileLastErrors.erase(fileName);
  } else {
    mFileLastErrors[fileName] = stored;
  }
}

int32_t NetHostSession::GetFileLastError(const unistring& fileName) {
  static const unistring kExtension = u".qnr12";
  MutexHolder<Mutex> hold(mFileLastErrorsMutex);
  auto exact = mFileLastErrors.find(fileName);
  if (exact != mFileLastErrors.end()) return exact->second;
  if (fileName.size() >= kExtension.size() &&
      fileName.compare(fileName.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
    return 0;
  }
  auto withExtension = mFileLastErrors.find(unistring(fileName + kExtension));
  if (withExtension != mFileLastErrors.end()) return withExtension->second;
  const unistring prefix = fileName + u".";
  auto next = mFileLastErrors.lower_bound(prefix);
  if (next != mFileLastErrors.end() && next->first.compare(0, prefix.size(), prefix) == 0) {
    return next->second;
  }
  return 0;
}

// ---- Idle processing ----------------------------------------------------------------

void NetHostSession::ProcessNotifications() {
  DBSession::ProcessNotifications();
  ProcessMessages();
  const uint32_t now = gNetHostSessionUptime.load()();
  bool expected = false;
  if (gNetHostSessionFlushStarted.compare_exchange_strong(expected, true)) {
    gNetHostSessionLastFlush.store(now);
  }
  const bool flush = (now - gNetHostSessionLastFlush.load()) / 1000 >= kNetHostSessionFlushSeconds;

  struct DeadGuest {
    std::shared_ptr<DBFileUser> mFileUser;
    uint32_t mSessionId;
    RCConnection* mConnection;
  };
  std::vector<DeadGuest> dead;
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (const std::shared_ptr<DBFileUser>& user : users) {
    auto* host = dynamic_cast<NetHostInternalFileUser*>(user.get());
    if (host == nullptr) continue;
    if (flush) host->FlushBadAttempts(false);
    host->GetGuestList().ForEach([&](NetGuestFile* guest) {
      RCConnection* c = guest->GetConnection();
      if (c == nullptr || c->IsUsable()) return;
      if (c->GetTransactionCount(guest->GetGuestID()) != 0) return;
      // The drop below releases the guest's reference on the
      // connection; this one keeps it until the drop is done.
      c->IncrementReferenceCount();
      dead.push_back({user, guest->GetGuestID(), c});
    });
  }
  if (flush) gNetHostSessionLastFlush.store(now);
  for (DeadGuest& d : dead) {
    (void)RCLogout::DropNetGuestFile(d.mConnection, d.mSessionId, d.mFileUser.get(), false);
    d.mConnection->DecrementReferenceCount();
  }
}

// ---- Closing files that guests use --------------------------------------------------

Error NetHostSession::PolitelyCloseFileUser(std::shared_ptr<DBFileUser>& fileUser,
                                            const unistring& message, uint16_t number,
                                            bool urgent, bool abortInProgress) {
  if (!fileUser) return Error(5);
  if (abortInProgress && fileUser->GetDBFile()) {
    fileUser->GetDBFile()->mStateFlags.fetch_or(DBFile::kStateClosing);
  }
  std::shared_ptr<DBFileUser> keep = fileUser;
  const Error result = CloseFileUser(fileUser);
  if (fileUser && (result.code == 823 || (abortInProgress && result.code != 0))) {
    DBEngineController* controller = DBEngineController::sEngineController;
    DBLockMgr* locks = controller ? controller->GetLockMgr() : nullptr;
    if (locks != nullptr) {
      DBNotifyPkg pkg{GetShortSessionName(), message, number};
      HBKey<4> none;
      DBSession* owner = fileUser->GetSession();
      (void)locks->Notify(int32_t(fileUser->GetFileID()), none, urgent ? 80u : 64u,
                          owner ? owner->GetNotifications() : nullptr, pkg);
    }
    return result;
  }
  if (HBLogOn(kNetHostSessionLogBit)) {
    std::string path = "fPtr=nil";
    if (fileUser && fileUser->GetDBFile()) {
      (void)fileUser->GetDBFile()->GetPath().mName.ConvertToStdString(path,
                                                                         Unicode::kEncoding_UTF8);
    }
    HBLog(kNetHostSessionLogBit, "PolitelyCloseFileUser: guest not notified " + path +
                                     ", abortInProg " + (abortInProgress ? "T" : "F") +
                                     ", error " + std::to_string(result.code));
  }
  return result;
}

Error NetHostSession::SendDisconnect(DBFileUser& fileUser, const unistring& message,
                                     bool immediately) {
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || !file->IsSharedFlag()) return Error();
  std::shared_ptr<DBFileUser> hostUser = file->GetNetHostFileUserPtr();
  auto* host = dynamic_cast<NetHostInternalFileUser*>(hostUser.get());
  if (host != nullptr && host->GetGuestList().AtomicCountOfItems() != 0) {
    DBEngineController* controller = DBEngineController::sEngineController;
    DBLockMgr* locks = controller ? controller->GetLockMgr() : nullptr;
    if (locks != nullptr) {
      DBNotifyPkg pkg{GetShortSessionName(), message, 0};
      HBKey<4> none;
      (void)locks->Notify(int32_t(host->GetFileID()), none, immediately ? 112u : 96u,
                          GetNotifications(), pkg);
    }
    for (int wait = 0; wait < kNetHostSessionDisconnectWaits &&
                       host->GetGuestList().AtomicCountOfItems() != 0;
         ++wait) {
      gNetHostSessionSleep.load()(immediately ? 500 : 1000);
    }
    struct Left {
      RCConnection* mConnection;
      uint32_t mSessionId;
    };
    std::vector<Left> left;
    host->GetGuestList().ForEach([&](NetGuestFile* guest) {
      if (guest->GetConnection()) guest->GetConnection()->IncrementReferenceCount();
      left.push_back({guest->GetConnection(), guest->GetGuestID()});
    });
    for (const Left& l : left) {
      (void)RCLogout::DropNetGuestFile(l.mConnection, l.mSessionId, host, immediately);
      if (l.mConnection) l.mConnection->DecrementReferenceCount();
    }
  }
  ProcessNotifications();
  return fileUser.SetShareable(false, nullptr);
}

Error NetHostSession::ForceCloseFileUser(std::shared_ptr<DBFileUser>& fileUser,
                                         const unistring& message, bool flag) {
  if (!fileUser) {
    if (HBLogOn(kNetHostSessionLogBit)) {
      HBLog(kNetHostSessionLogBit, "ForceCloseFileUser: forced close while fileUserPtr is null.");
    }
    return Error(5);
  }
  fileUser->Disconnect(message, flag);
  return CloseFileUser(fileUser);
}

// ---- Per-thread summary settings ----------------------------------------------------

bool NetHostSession::GetAllowSummaryDisable() const {
  return NetHostSessionThreadInfo().mAllowSummaryDisable != 0;
}
void NetHostSession::SetAllowSummaryDisable(bool on) {
  NetHostSessionThreadInfo().mAllowSummaryDisable = on ? 1 : 0;
}
bool NetHostSession::GetSummariesEnabled() const {
  return NetHostSessionThreadInfo().mSummariesEnabled != 0;
}
void NetHostSession::SetSummariesEnabled(bool on) {
  NetHostSessionThreadInfo().mSummariesEnabled = on ? 1 : 0;
}
uint8_t NetHostSession::GetSummaryOpDefault() const {
  return NetHostSessionThreadInfo().mSummaryOpDefault;
}
void NetHostSession::SetSummaryOpDefault(uint8_t v) {
  NetHostSessionThreadInfo().mSummaryOpDefault = v;
}
bool NetHostSession::GetCacheNaNSummaries() const {
  return NetHostSessionThreadInfo().mCacheNaNSummaries != 0;
}
void NetHostSession::SetCacheNaNSummaries(bool on) {
  NetHostSessionThreadInfo().mCacheNaNSummaries = on ? 1 : 0;
}

// ---- The process's host session -----------------------------------------------------

NetHostSession* DBSession::GetNetHostSession(bool make) {
  NetHostSession* current = sNetHostSession.load();
  if (current != nullptr || !make) return current;
  MutexHolder<Mutex> hold(sNetHostSessionMutex);
  if (sNetHostSession.load() == nullptr) {
    sNetHostSessionRef = std::make_shared<NetHostSession>();
  }
  return sNetHostSession.load();
}

void DBSession::SetNetHostSession(std::shared_ptr<NetHostSession> session) {
  (void)DeleteNetHostSession();
  MutexHolder<Mutex> hold(sNetHostSessionMutex);
  sNetHostSessionRef = std::move(session);
  sNetHostSession.store(sNetHostSessionRef.get());
}

bool DBSession::DeleteNetHostSession() {
  std::shared_ptr<NetHostSession> taken;
  {
    MutexHolder<Mutex> hold(sNetHostSessionMutex);
    NetHostSession* current = sNetHostSession.load();
    if (current == nullptr || current->HasFileUsers()) return false;
    // Only a session this registry keeps is released here; one that lives
    // elsewhere (a test's) stays its owner's.
    if (sNetHostSessionRef.get() != current) return false;
    taken = std::move(sNetHostSessionRef);
    sNetHostSession.store(nullptr);
  }
  taken.reset();
  return true;
}

}  // namespace Velmar

#include "Velmar/DBEngine/Session/DBSession.h"

#include <atomic>
#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/DBEngine/Session/DBSessionInfo.h"
#include "Velmar/DBEngine/Session/NBXTokenSupport.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"

namespace Velmar {

std::atomic<int64_t> DBSession::sMinDiskSpaceForWrites{52428800};
DBSession::DBSessionMap DBSession::sSessionMap;
std::atomic<uint32_t> DBSession::sLastUniqueDBSessionID{0};
Mutex DBSession::sNetHostSessionMutex;
std::recursive_mutex DBSession::sNetHostSessionUseMutex;
std::atomic<NetHostSession*> DBSession::sNetHostSession{nullptr};
std::shared_ptr<NetHostSession> DBSession::sNetHostSessionRef;

// The folder-name constant of the hibernation files.
const unistring sTempDirectoryStr = u"1beef";

namespace {
// Wall-clock seconds of the last "Cannot find session" line.
std::atomic<int64_t> gDBSessionLastMissLog{0};
}  // namespace

// ---- The registry -------------------------------------------------------------

void DBSession::DBSessionMap::Add(DBSession* session) {
  MutexHolder<Mutex> hold(mMutex);
  mMap.emplace(session->GetID(), session);
}

void DBSession::DBSessionMap::Delete(uint32_t id) {
  MutexHolder<Mutex> hold(mMutex);
  mMap.erase(id);
}

DBSession* DBSession::DBSessionMap::Find(uint32_t id) {
  MutexHolder<Mutex> hold(mMutex);
  auto it = mMap.find(id);
  return it == mMap.end() ? nullptr : it->second;
}

size_t DBSession::DBSessionMap::GetCount() {
  MutexHolder<Mutex> hold(mMutex);
  return mMap.size();
}

DBSession* DBSession::DBSessionMap::FindIf(uint32_t id, DBSessionMapCallback& callback) {
  MutexHolder<Mutex> hold(mMutex);
  auto it = mMap.find(id);
  if (it == mMap.end() || it->second == nullptr) return nullptr;
  (void)callback(it->second);
  return it->second;
}

DBSession* DBSession::DBSessionMap::FindIf(DBSessionMapCallback& callback) {
  MutexHolder<Mutex> hold(mMutex);
  for (auto& [id, session] : mMap) {
    if (callback(session)) return session;
  }
  return nullptr;
}

void DBSession::DBSessionMap::ForEach(DBSessionMapCallback& callback) {
  MutexHolder<Mutex> hold(mMutex);
  for (auto& [id, session] : mMap) (void)callback(session);
}

bool DBSession::CountValidSession::operator()(DBSession* session) {
  MutexHolder<Mutex> hold(sNetHostSessionMutex);
  if (session == nullptr || session == static_cast<DBSession*>(sNetHostSession.load())) {
    return false;
  }
  ++mCount;
  return true;
}

uint32_t DBSession::CountValidSessions() {
  CountValidSession count;
  sSessionMap.ForEach(count);
  return count.mCount;
}

// The next id: never 0, and never one a session registered under a given
// id still holds (Add would silently keep the other session).
uint32_t DBSession::NextFreeID() {
  for (;;) {
    const uint32_t before = sLastUniqueDBSessionID.fetch_add(1);
    const uint32_t id = before + 1;
    if (before == 0xFFFFFFFFu || id == 0) continue;
    if (sSessionMap.Find(id) == nullptr) return id;
  }
}

DBSession::DBSession(const DBAuthenticationInfo& auth)
    : mAuthInfo(auth),
      mSessionName(auth.GetAccountName()),
      mId(NextFreeID()),
      mNotifications(new DBNotifications(this)),
      mTableMgr(new DBTableMgr()) {
  mStartTicks.store(Tick::NowMilliseconds());
  mLastActivityTicks.store(mStartTicks.load());
  if (Thread* thread = Thread::CurrentThread()) {
    thread->GetThreadStorage<DBSessionInfo>().mSessionID = mId;
  }
  sSessionMap.Add(this);
}

DBSession::DBSession(uint32_t id)
    : mId(id), mNotifications(new DBNotifications(this)), mTableMgr(new DBTableMgr()) {
  mStartTicks.store(Tick::NowMilliseconds());
  mLastActivityTicks.store(mStartTicks.load());
  sSessionMap.Add(this);
}

DBSession::DBSession() : DBSession(DBAuthenticationInfo::sEmptyInfo) {}

uint32_t DBSession::SecondsIdle() const {
  return (Tick::NowMilliseconds() - mLastActivityTicks.load()) / 1000;
}

int DBSession::GetAppType() const {
  return int(ApplicationInfo::GetInstance().GetApplicationType());
}

int DBSession::IsHostPermitted(Error&, const unistring&, const Certificate&, bool&) { return 2; }

std::vector<std::weak_ptr<DBFileUser>> DBSession::GetAllFileUsers() const {
  return mFileUsers.copy_vector();
}

bool DBSession::CountNotifications::operator()(DBSession* session) {
  if (session != nullptr && session->GetNotifications() != nullptr) {
    mTotal += session->GetNotifications()->CountMessages();
  }
  return true;
}

uint32_t DBSession::CountAllNotifications() {
  CountNotifications count;
  sSessionMap.ForEach(count);
  return count.mTotal;
}

unistring DBSession::GetServerURLHostHint(const DBFileUser& fileUser) const {
  const DBFile* file = fileUser.GetDBFile();
  return file ? file->GetPath().GetPathElement(1) : UniversalPath().GetPathElement(1);
}

Error DBSession::CreateFileUserObject(DBFile* file, HBFile* tempFile,
                                      std::shared_ptr<DBFileUser>& out) {
  out = DBFileUser::Create(this, file, tempFile);
  if (out) FinishFileUserObject(*out);
  return Error();
}

void DBSession::FinishFileUserObject(DBFileUser& fileUser) {
  const DBUserAccountCatalog::PathPrefixSetter setter =
      DBUserAccountCatalog::sDBRCPathPrefixSetter.load();
  if (setter == nullptr) return;
  DBBaseDirectoryCatalog* directories = fileUser.GetBaseDirectoryCatalog();
  if (directories == nullptr) return;
  unistring prefix;
  const UniversalPath path = fileUser.GetDBFile() ? fileUser.GetDBFile()->GetPath() : UniversalPath();
  if (!setter(path, prefix)) prefix.clear();
  directories->InitPathPrefix(prefix);
}

void DBSession::RemoveSelfFromSessionMap() {
  if (!mRegistered) return;
  sSessionMap.Delete(mId);
  mRegistered = false;
}

// ---- The temporary folder -----------------------------------------------------

const Directory& DBSession::GetTempSessionDirectory() const {
  if (mTempDirectoryValid && !mTempDirectory.Exists() && mTempDirectory.Create().code != 0) {
    mTempDirectoryValid = false;
  }
  if (!mTempDirectoryValid) {
    Directory* temp = Directory::GetTemporaryDirectory();
    unistring base = u"S";
    const uint32_t number = mId * 10u + uint32_t(GetAppType());
    for (char c : std::to_string(number)) base.push_back(char16_t(c));
    for (uint32_t i = 0; i < 1000; ++i) {
      unistring name = base;
      if (i != 0) {
        name.push_back(u'.');
        for (char c : std::to_string(i)) name.push_back(char16_t(c));
      }
      mTempDirectory = temp ? *temp : Directory();
      mTempDirectory.SetToChild(name);
      mTempDirectoryValid = true;
      if (mTempDirectory.Create().code == 0) break;
    }
  }
  return mTempDirectory;
}

void DBSession::DeleteTempSessionDirectory() const {
  if (!mTempDirectoryValid) return;
  (void)mTempDirectory.DeleteAll();
  mTempDirectory = Directory();
  mTempDirectoryValid = false;
}

void DBSession::DeleteAllTempSessionDirectories() const {
  Directory* temp = Directory::GetTemporaryDirectory();
  if (temp == nullptr) return;
  unistring base = u"S";
  const uint32_t number = mId * 10u + uint32_t(GetAppType());
  for (char c : std::to_string(number)) base.push_back(char16_t(c));
  std::vector<UniversalPath> entries;
  (void)temp->EnumerateContents(entries, ForEachFileFunctor::kFoldersOnly);
  for (const UniversalPath& entry : entries) {
    Directory folder(entry);
    const unistring name = folder.GetChildName();
    bool ours = name == base;
    if (!ours && name.size() > base.size() + 1 && name.compare(0, base.size(), base) == 0 &&
        name[base.size()] == u'.') {
      ours = true;
      for (size_t i = base.size() + 1; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') ours = false;
      }
    }
    if (ours) (void)folder.DeleteAll();
  }
}

std::mutex DBSession::sDBFileListChangeMutex;
std::vector<DBFile*> DBSession::sDBFileList;

void DBSession::AddToFileList(DBFile* file) {
  for (DBFile* f : sDBFileList) {
    if (f == file) return;
  }
  sDBFileList.push_back(file);
}

void DBSession::RemoveFromFileList(DBFile* file) { std::erase(sDBFileList, file); }

void DBSession::AddFileUser(const std::shared_ptr<DBFileUser>& fileUser) {
  (void)mFileUsers.insert_if_unique(fileUser);
}

void DBSession::RemoveFileUser(const DBFileUser* fileUser) { (void)mFileUsers.remove(fileUser); }

uint32_t DBSession::CountFileUsers() const { return static_cast<uint32_t>(mFileUsers.size()); }



DBSession::~DBSession() {
  DeleteQueuedJobs();
  if (mRegistered) {
    MutexHolder<Mutex> hold(sSessionMap.mMutex);
    auto it = sSessionMap.mMap.find(mId);
    if (it != sSessionMap.mMap.end() && it->second == this) sSessionMap.mMap.erase(it);
    mRegistered = false;
  }
  DeleteTempSessionDirectory();
  delete mNBXTokenSupport.exchange(nullptr);
}

NBXTokenSupport* DBSession::GetNBXTokenSupport() {
  NBXTokenSupport* support = mNBXTokenSupport.load(std::memory_order_acquire);
  if (support != nullptr) return support;
  std::lock_guard<std::mutex> hold(mNBXTokenSupportMutex);
  support = mNBXTokenSupport.load(std::memory_order_acquire);
  if (support == nullptr) {
    support = new NBXTokenSupport();
    mNBXTokenSupport.store(support, std::memory_order_release);
  }
  return support;
}


void DBSession::AddTransaction(DBTransaction* transaction) {
  std::lock_guard<std::mutex> hold(mTransactionsLock);
  for (DBTransaction* t : mTransactions)
    if (t == transaction) return;
  mTransactions.push_back(transaction);
}

void DBSession::RemoveTransaction(DBTransaction* transaction) {
  std::lock_guard<std::mutex> hold(mTransactionsLock);
  std::erase(mTransactions, transaction);
}

bool DBSession::AnyTransaction(const std::function<bool(const DBTransaction&)>& test) const {
  std::lock_guard<std::mutex> hold(mTransactionsLock);
  for (const DBTransaction* t : mTransactions)
    if (test(*t)) return true;
  return false;
}
DBFileUser* DBSession::GetFileUserRefFromHostID(uint32_t, RCConnection*) { return nullptr; }
DBFileUser* DBSession::GetNullFileUser() { return nullptr; }
bool DBSession::GetAccountName(uint32_t, unistring&) const { return false; }
uint32_t DBSession::GetFileID(const DBFileUser*) const { return 0; }

DBSession* DBSession::GetSessionFromID(uint32_t id) {
  if (DBSession* session = sSessionMap.Find(id)) return session;
  const int64_t now = CoreClock::WallClockSeconds();
  int64_t last = gDBSessionLastMissLog.load();
  if (gDebugger.IsPrintable(10) && now - last > 5 &&
      gDBSessionLastMissLog.compare_exchange_strong(last, now)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << "Cannot find session " << id << '\n';
    gDebugger.Out(msg);
  }
  return nullptr;
}

void DBSession::ForEachSession(const std::function<bool(DBSession&)>& fn) {
  MutexHolder<Mutex> hold(sSessionMap.mMutex);
  for (auto& [id, session] : sSessionMap.mMap)
    if (fn(*session)) return;
}

}  // namespace Velmar

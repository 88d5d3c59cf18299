#include "Velmar/DBEngine/Session/DBSession.h"

#include <atomic>

#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"

namespace Velmar {

std::atomic<int64_t> DBSession::sMinDiskSpaceForWrites{52428800};
Mutex DBSession::sSessionMapMutex;
std::map<uint32_t, DBSession*> DBSession::sSessionMap;

namespace {
std::atomic<NetHostSession*> gDBSessionNetHost{nullptr};
}

namespace {
uint32_t sDBSessionNextID = 1;
}  // namespace

// REQUIRES: sSessionMapMutex held.
uint32_t DBSession::NextFreeID() {
  while (sDBSessionNextID == 0 || sSessionMap.count(sDBSessionNextID) != 0) ++sDBSessionNextID;
  return sDBSessionNextID++;
}

DBSession::DBSession(uint32_t id)
    : mId(id), mNotifications(new DBNotifications(this)), mTableMgr(new DBTableMgr()) {
  MutexHolder<Mutex> hold(sSessionMapMutex);
  sSessionMap[id] = this;
}

DBSession::DBSession()
    : mId([] {
        MutexHolder<Mutex> hold(sSessionMapMutex);
        return NextFreeID();
      }()),
      mNotifications(new DBNotifications(this)),
      mTableMgr(new DBTableMgr()) {
  MutexHolder<Mutex> hold(sSessionMapMutex);
  sSessionMap[mId] = this;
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
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  for (const DBFileUser* known : mFileUserAddresses) {
    if (known == fileUser.get()) return;
  }
  mFileUsers.push_back(fileUser);
  mFileUserAddresses.push_back(fileUser.get());
}

void DBSession::RemoveFileUser(const DBFileUser* fileUser) {
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  for (size_t i = 0; i < mFileUserAddresses.size(); ++i) {
    if (mFileUserAddresses[i] == fileUser) {
      mFileUserAddresses.erase(mFileUserAddresses.begin() + static_cast<std::ptrdiff_t>(i));
      mFileUsers.erase(mFileUsers.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

uint32_t DBSession::CountFileUsers() const {
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  return static_cast<uint32_t>(mFileUsers.size());
}

Error DBSession::DestroyFileUser(DBFileUser* /*fileUser*/) { return Error(0); }

void DBSession::DeferredJobFinished(DeferredJob* job) {
  if (job == nullptr) return;
  job->ReleaseBlockers();
  job->SendNotifications();
  delete job;
}

DBSession::~DBSession() {
  MutexHolder<Mutex> hold(sSessionMapMutex);
  auto it = sSessionMap.find(mId);
  if (it != sSessionMap.end() && it->second == this) sSessionMap.erase(it);
}

DBFileUser* DBSession::GetFileUserRefFromID(uint32_t) { return nullptr; }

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
  MutexHolder<Mutex> hold(sSessionMapMutex);
  auto it = sSessionMap.find(id);
  return it == sSessionMap.end() ? nullptr : it->second;
}

NetHostSession* DBSession::GetNetHostSession(bool) { return gDBSessionNetHost.load(); }

void DBSession::ForEachSession(const std::function<bool(DBSession&)>& fn) {
  MutexHolder<Mutex> hold(sSessionMapMutex);
  for (auto& [id, session] : sSessionMap)
    if (fn(*session)) return;
}

unistring NetGuestFile::GetShortSessionName() const {
  const auto at = mSessionName.find(char16_t(0xE000));
  return at == unistring::npos ? mSessionName : unistring(mSessionName.substr(0, at));
}

NetHostSession::NetHostSession(uint32_t id) : DBSession(id) {
  NetHostSession* expected = nullptr;
  gDBSessionNetHost.compare_exchange_strong(expected, this);
}

NetHostSession::~NetHostSession() {
  NetHostSession* expected = this;
  gDBSessionNetHost.compare_exchange_strong(expected, nullptr);
}

NetGuestFile* NetHostSession::GetNetGuestInfo(RCConnection*, uint32_t, uint32_t) {
  return nullptr;
}

}  // namespace Velmar

#include "Velmar/DBEngine/Session/DBSession.h"

#include <map>
#include <mutex>

#include "Velmar/DBEngine/Controller/DeferredJob.h"

namespace Velmar {

namespace {

std::mutex& DBSessionRegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<uint32_t, DBSession*>& DBSessionRegistry() {
  static std::map<uint32_t, DBSession*> registry;
  return registry;
}

uint32_t sDBSessionNextID = 1;

}  // namespace

DBSession::DBSession() {
  std::lock_guard<std::mutex> hold(DBSessionRegistryLock());
  auto& registry = DBSessionRegistry();
  while (sDBSessionNextID == 0 || registry.count(sDBSessionNextID) != 0) ++sDBSessionNextID;
  mSessionID = sDBSessionNextID++;
  registry[mSessionID] = this;
}

DBSession::~DBSession() {
  std::lock_guard<std::mutex> hold(DBSessionRegistryLock());
  DBSessionRegistry().erase(mSessionID);
}

DBSession* DBSession::GetSessionFromID(uint32_t id) {
  std::lock_guard<std::mutex> hold(DBSessionRegistryLock());
  auto& registry = DBSessionRegistry();
  auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second;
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

DBFileUser* DBSession::GetFileUserRefFromID(uint32_t /*fileID*/) { return nullptr; }

void DBSession::DeferredJobFinished(DeferredJob* job) {
  if (job == nullptr) return;
  job->ReleaseBlockers();
  job->SendNotifications();
  delete job;
}

}  // namespace Velmar

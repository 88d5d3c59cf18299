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

DBFileUser* DBSession::GetFileUserRefFromID(uint32_t /*fileID*/) { return nullptr; }

void DBSession::DeferredJobFinished(DeferredJob* job) {
  if (job == nullptr) return;
  job->ReleaseBlockers();
  job->SendNotifications();
  delete job;
}

}  // namespace Velmar

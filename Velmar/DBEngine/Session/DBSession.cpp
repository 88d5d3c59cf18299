#include "Velmar/DBEngine/Session/DBSession.h"

#include <atomic>

#include "Velmar/DBEngine/Records/DBNotifications.h"

namespace Velmar {

std::atomic<int64_t> DBSession::sMinDiskSpaceForWrites{52428800};
Mutex DBSession::sSessionMapMutex;
std::map<uint32_t, DBSession*> DBSession::sSessionMap;

namespace {
std::atomic<NetHostSession*> gDBSessionNetHost{nullptr};
}

DBSession::DBSession(uint32_t id) : mId(id), mNotifications(new DBNotifications(this)) {
  MutexHolder<Mutex> hold(sSessionMapMutex);
  sSessionMap[id] = this;
}

DBSession::~DBSession() {
  MutexHolder<Mutex> hold(sSessionMapMutex);
  auto it = sSessionMap.find(mId);
  if (it != sSessionMap.end() && it->second == this) sSessionMap.erase(it);
}

DBFileUser* DBSession::GetFileUserRefFromID(uint32_t) { return nullptr; }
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

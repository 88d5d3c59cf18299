// The connection list.  Writers (Add, Remove, RemoveAll) hold the lock as
// writer; lookups hold it as reader.  Connections that leave the list while
// someone may still hold a reference are kept in mRetired instead of being
// destroyed or forgotten.
#include "Velmar/Network/Remote/RCConnectionList.h"

#include <algorithm>
#include <string>

#include "Velmar/Network/Remote/RCConnection.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

RCConnectionList::~RCConnectionList() {
  SharingLockHolder hold(mLock, kSharingLockWriter);
  mConnections.clear();
  mRetired.clear();
}

void RCConnectionList::FreeUnreferencedNoLock() {
  mRetired.erase(std::remove_if(mRetired.begin(), mRetired.end(),
                                [](const std::unique_ptr<RCConnection>& c) {
                                  return c->GetReferenceCount() < 1;
                                }),
                 mRetired.end());
}

void RCConnectionList::Add(RCConnection* connection) {
  if (connection == nullptr) return;
  std::unique_ptr<RCConnection> owned(connection);
  SharingLockHolder hold(mLock, kSharingLockWriter);
  std::unique_ptr<RCConnection>& slot = mConnections[connection->GetConnectionID()];
  if (slot && slot.get() != connection) {
    // The replaced connection may still be referenced: keep it aside.
    slot->SetTerminating();
    mRetired.push_back(std::move(slot));
  } else if (slot) {
    (void)owned.release();  // already listed: the list owns it once
    FreeUnreferencedNoLock();
    return;
  }
  slot = std::move(owned);
  FreeUnreferencedNoLock();
}

bool RCConnectionList::Remove(uint32_t id, int32_t generation) {
  if (id == 0) return false;
  std::unique_ptr<RCConnection> removed;
  {
    SharingLockHolder hold(mLock, kSharingLockWriter);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return false;
    if (HBLogOn(18)) HBLog(18, "RCConn TryToTerminate, id " + std::to_string(id));
    RCConnection* c = it->second.get();
    if (c->GetReferenceCount() < 1 && c->GetTerminationGeneration() == generation) {
      c->SetTerminating();
      removed = std::move(it->second);
      mConnections.erase(it);
    }
    FreeUnreferencedNoLock();
  }
  // Destroyed outside the lock: ending a connection may talk to the peer.
  return removed != nullptr;
}

void RCConnectionList::RemoveAll() {
  SharingLockHolder hold(mLock, kSharingLockWriter);
  for (auto& [id, c] : mConnections) {
    c->SetTerminating();
    mRetired.push_back(std::move(c));
  }
  mConnections.clear();
  FreeUnreferencedNoLock();
}

RCConnection* RCConnectionList::FindNoLock(uint32_t id) const {
  auto it = mConnections.find(id);
  return it == mConnections.end() ? nullptr : it->second.get();
}

RCConnection* RCConnectionList::GrabAndHold(uint32_t id) {
  mLock.ReaderGrab();
  return FindNoLock(id);
}

void RCConnectionList::Release() { mLock.ReaderRelease(); }

RCConnection* RCConnectionList::GetAndIncrementIfConnected(uint32_t id) {
  SharingLockHolder hold(mLock, kSharingLockReader);
  RCConnection* c = FindNoLock(id);
  if (c == nullptr || !c->IsUsable()) return nullptr;
  c->IncrementReferenceCount();
  return c;
}

uint32_t RCConnectionList::GetConnectionId(const RCConnection* connection) {
  if (connection == nullptr) return 0;
  SharingLockHolder hold(mLock, kSharingLockReader);
  auto it = mConnections.find(connection->GetConnectionID());
  if (it == mConnections.end() || it->second.get() != connection || !connection->IsUsable()) {
    return 0;
  }
  return it->first;
}

size_t RCConnectionList::GetCount() {
  SharingLockHolder hold(mLock, kSharingLockReader);
  return mConnections.size();
}

size_t RCConnectionList::GetRetiredCount() {
  SharingLockHolder hold(mLock, kSharingLockReader);
  return mRetired.size();
}

}  // namespace Velmar

// The connection list.  Writers (Add, Remove, RemoveAll) hold the lock as
// writer; lookups hold it as reader.  Connections that leave the list while
// someone may still hold a reference are kept in mRetired instead of being
// destroyed or forgotten.
#include "Velmar/Network/Remote/RCConnectionList.h"

#include <algorithm>
#include <string>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Locale/Locale.h"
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
  RCConnection* duplicate = nullptr;
  {
    SharingLockHolder hold(mLock, kSharingLockWriter);
    if (!connection->IsOpenedLocally() && !connection->mPeerMachineID.empty() &&
        !connection->IsRemoteMultiSession()) {
      for (auto& [id, c] : mConnections) {
        if (c.get() == connection || !c->IsUsable() || c->IsOpenedLocally() ||
            c->IsRemoteMultiSession() || c->mPeerMachineID != connection->mPeerMachineID) {
          continue;
        }
        duplicate = c.get();
        duplicate->IncrementReferenceCount();
        break;
      }
    }
    AddNoLock(connection);
  }
  if (duplicate == nullptr) return;
  const uint32_t silent = Tick::NowMilliseconds() - duplicate->GetLastHeard();
  if (silent >= 250 && duplicate->IsUsable() && mDuplicatePing != nullptr &&
      mDuplicatePing(*duplicate) != 8) {
    if (HBLogOn(18)) {
      HBLog(18, "RCConn Add: pinged possible duplicate connection, id " +
                    std::to_string(duplicate->GetConnectionID()));
    }
    CoreClock::SleepMillis(3000);
  }
  duplicate->DecrementReferenceCount();
}

void RCConnectionList::AddNoLock(RCConnection* connection) {
  std::unique_ptr<RCConnection> owned(connection);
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

namespace {

bool RCConnectionListSameAddress(const RCNetAddress& a, const RCNetAddress& b) {
  unistring ta, tb;
  a.GetAddressString(ta);
  b.GetAddressString(tb);
  return a.GetPort() == b.GetPort() && ta.CaseInsensitiveEqual(tb);
}

std::string RCConnectionListTrim(const unistring& text) {
  std::string utf8;
  unistring(text.substr(0, text.find(u'\r'))).ConvertToStdString(utf8, Unicode::kEncoding_UTF8);
  return utf8;
}

std::string RCConnectionListOS(int32_t type) {
  switch (type) {
    case 0: return "Mac32";
    case 1: return "Win32";
    case 2: return "Linux32***";
    case 3: return "iOS";
    case 16: return "Mac64";
    case 17: return "Win64";
    case 18:
    case 34: return "Linux64";
    case 19: return "iPadOS";
    default: return std::to_string(type);
  }
}

// Display names of the family's application kinds.
std::string RCConnectionListApp(int32_t type) {
  switch (type) {
    case 0: return "Pro";
    case 1: return "ProAdv";
    case 2: return "Runtime";
    case 3: return "Server";
    case 4: return "ServerAdv";
    case 5: return "Go";
    case 6: return "WebDirect";
    case 7: return "CloudServer";
    case 8: return "DataAPI";
    case 9: return "ODataAPI";
    case 10: return "AdminAPI";
    case 11: return "ScriptEngine";
    default: return std::to_string(type);
  }
}

}  // namespace

std::string trimValues(const unistring& text) { return RCConnectionListTrim(text); }

RCConnection* RCConnectionList::FindNoLock(const RCNetAddress& address, bool localOnly) const {
  for (const auto& [id, c] : mConnections) {
    if (!c->IsUsable() || (localOnly && !c->IsOpenedLocally())) continue;
    if (RCConnectionListSameAddress(c->mResolvedAddress, address) ||
        RCConnectionListSameAddress(c->mPeerAddress, address)) {
      return c.get();
    }
  }
  return nullptr;
}

RCConnection* RCConnectionList::GetAndIncrementIfConnected(const RCNetAddress& address,
                                                           bool localOnly) {
  SharingLockHolder hold(mLock, kSharingLockReader);
  RCConnection* c = FindNoLock(address, localOnly);
  if (c == nullptr || !c->IsUsable()) return nullptr;
  c->IncrementReferenceCount();
  return c;
}

RCConnection* RCConnectionList::GetAndIncrementIfConnected(const unistring& macAddresses,
                                                           const unistring& machineId,
                                                           int32_t protocol, bool localOnly) {
  SharingLockHolder hold(mLock, kSharingLockReader);
  for (const auto& [id, c] : mConnections) {
    if (!c->IsUsable() || (localOnly && !c->IsOpenedLocally())) continue;
    if (int32_t(c->mPeerProtocol) != protocol || c->mPeerMACAddresses != macAddresses ||
        c->mPeerMachineID != machineId) {
      continue;
    }
    c->IncrementReferenceCount();
    return c.get();
  }
  return nullptr;
}

void RCConnectionList::SetStatsGathering(bool on) {
  SharingLockHolder hold(mLock, kSharingLockReader);
  for (auto& [id, c] : mConnections) c->SetStatsGathering(on);
}

void RCConnectionList::GatherStatistics(std::vector<StatsItem<RCConnection::kStatCount>>& out,
                                        bool reset) {
  SharingLockHolder hold(mLock, kSharingLockReader);
  for (auto& [id, c] : mConnections) c->GetAndResetStatsInfo(out, reset);
}

void RCConnectionList::GetTotalStatistics(StatsItem<RCConnection::kStatCount>& out, bool reset) {
  std::vector<StatsItem<RCConnection::kStatCount>> items;
  GatherStatistics(items, reset);
  if (items.size() == 1) {
    out = items[0];
    return;
  }
  out.mCounters.fill(0);
  for (const auto& item : items) {
    for (size_t i = 0; i < out.mCounters.size(); ++i) out.mCounters[i] += item.mCounters[i];
  }
}

std::vector<std::string> RCConnectionList::GetDumpLines(bool withCalls) {
  std::vector<std::string> lines;
  SharingLockHolder hold(mLock, kSharingLockReader);
  const Tick now;
  for (const auto& [id, c] : mConnections) {
    unistring peer, resolved;
    c->mPeerAddress.GetAddressString(peer);
    c->mResolvedAddress.GetAddressString(resolved);
    std::string language;
    unistring(Locale::GetNonLocalizedLanguage(Locale::Type(c->mPeerLanguage)))
        .ConvertToStdString(language, Unicode::kEncoding_UTF8);
    lines.push_back(std::to_string(id) + "\t" + (c->IsUsable() ? "connect" : "disconn") + "\t" +
                    (c->IsOpenedLocally() ? "local" : "remote") + "\t" +
                    std::to_string(c->GetReferenceCount()) + "\t" +
                    std::to_string(Tick::DiffSecs(now, Tick(c->GetLastHeard()))) + "\t" +
                    RCConnectionListTrim(peer) + "\t" + RCConnectionListTrim(resolved) + "\t" +
                    RCConnectionListTrim(c->mPeerHostName) + "\t" +
                    RCConnectionListOS(c->mPeerExecutableType) + "\t" +
                    RCConnectionListApp(c->mPeerAppType) + "\t" +
                    RCConnectionListTrim(c->mPeerVersion) + "\t" + language + "\t" +
                    RCConnectionListTrim(c->mPeerMACAddresses));
    if (withCalls) c->DumpTransactionList();
  }
  return lines;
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

RCConnection* RCConnectionList::TickleAConnection() {
  constexpr uint32_t kPushAfter = 250;
  constexpr uint32_t kTickleAfter = 60000;
  constexpr uint32_t kHostGrace = 65000;
  constexpr uint32_t kOneDay = 86400000;
  RCConnection* candidate = nullptr;
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    uint32_t best = kTickleAfter;
    for (auto& [id, c] : mConnections) {
      if (!c->IsUsable() || c->IsKeepAliveExempt()) continue;
      uint32_t silent = Tick(c->GetLastHeard()).DiffCurrentmSecs();
      if (silent < kPushAfter) continue;
      if (c->PushBackChannelMsgs(false).code != 8) continue;
      if (silent > kOneDay) silent = 0;
      const uint32_t threshold = c->IsOpenedLocally() ? best : best + kHostGrace;
      if (threshold >= silent) continue;
      c->IncrementReferenceCount();
      if (!c->IsUsable()) {
        c->DecrementReferenceCount();
        continue;
      }
      if (candidate) candidate->DecrementReferenceCount();
      candidate = c.get();
      best = silent;
    }
  }
  if (candidate == nullptr) return nullptr;
  (void)candidate->HandleTimeout();
  candidate->DecrementReferenceCount();
  return candidate;
}

void RCConnectionList::ForEach(const std::function<void(RCConnection&)>& fn) {
  SharingLockHolder hold(mLock, kSharingLockReader);
  for (auto& [id, c] : mConnections) fn(*c);
  for (auto& c : mRetired) fn(*c);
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

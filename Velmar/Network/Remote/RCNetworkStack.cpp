// The network stack's connection bookkeeping: entering connections in the
// list, statistics gathering, the list of the slowest calls of each
// interval and the connection dump.
//
// The top-calls list keeps the 25 slowest calls of the current interval in
// one of two maps; a gathering switches maps, so the result of the interval
// just ended stays readable while the next one fills.  Entries are recycled
// through a lock-free stack, and a size and minimum mirrored in atomics let
// the common case (a call faster than the 25 slowest) finish without the
// mutex.
#include <cstring>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

std::atomic<bool> RCNetworkStack::sGatherStatistics{false};
std::atomic<bool> RCNetworkStack::sGatherTopCalls{false};
RCNetworkStack::TopCallMap RCNetworkStack::sTopCallMapOne;
RCNetworkStack::TopCallMap RCNetworkStack::sTopCallMapTwo;
RCNetworkStack::TopCallMap* RCNetworkStack::sTopCallMapPtr = &RCNetworkStack::sTopCallMapOne;
std::atomic<uint32_t> RCNetworkStack::sTopCallMapSize{0};
std::atomic<uint64_t> RCNetworkStack::sTopCallMapMinElapsed{0};
Mutex RCNetworkStack::sTopCallMapMutex;
LockFreeStack<RCTopCallEntry> RCNetworkStack::sTopCallFreeStack(true);

const HBAbstractKey& RCTopCallEntry::GetKey() const { return HBAbstractKey::FromBytes(mKey); }

namespace {

class RCNetworkStackTopCallHolder {
 public:
  RCNetworkStackTopCallHolder() { RCNetworkStack::sTopCallMapMutex.Grab(); }
  ~RCNetworkStackTopCallHolder() { RCNetworkStack::sTopCallMapMutex.Release(); }
  RCNetworkStackTopCallHolder(const RCNetworkStackTopCallHolder&) = delete;
  RCNetworkStackTopCallHolder& operator=(const RCNetworkStackTopCallHolder&) = delete;
};

}  // namespace

void RCNetworkStack::AddToTopCalls(const RCTransaction& call, uint64_t elapsed, uint64_t clipped,
                                   uint32_t sleeps, uint32_t waits) {
  if (!sGatherTopCalls.load()) return;
  if (sTopCallMapSize.load() >= sTopCallsMaximum && sTopCallMapMinElapsed.load() >= elapsed) {
    return;
  }
  RCTopCallEntry* entry = sTopCallFreeStack.AtomicRemoveAnyItem();
  if (entry == nullptr) entry = new RCTopCallEntry();
  *entry = RCTopCallEntry();
  entry->mConnectionID = call.GetConnection() ? call.GetConnection()->GetConnectionID() : 0;
  entry->mSessionID = call.GetSessionID();
  entry->mStartTime = call.GetStartTime();
  entry->mEndTime = call.GetEndTime();
  entry->mElapsed = elapsed;
  entry->mReceivedLength = call.GetReceivedLength();
  entry->mReplyLength = entry->mEndTime >= 1000 ? call.GetContentLength() : 0;
  entry->mClippedElapsed = uint32_t(clipped);
  entry->mSleepCount = sleeps;
  entry->mWaitCount = waits;
  entry->mTaskCode = call.GetTaskCode();
  entry->mProgress = call.GetProgress();
  entry->mOpcode = call.GetOpcode();
  entry->mFileID = call.GetHostFileID() != 0 ? call.GetHostFileID() : call.GetStatFileID();
  std::memcpy(entry->mKey, call.GetStatKey(), size_t(call.GetStatKey()[0]) + 1);
  RCTopCallEntry* out = nullptr;
  {
    RCNetworkStackTopCallHolder hold;
    TopCallMap& map = *sTopCallMapPtr;
    map.emplace(elapsed, entry);
    if (map.size() > sTopCallsMaximum) {
      out = map.begin()->second;
      map.erase(map.begin());
    }
    sTopCallMapSize.store(uint32_t(map.size()));
    sTopCallMapMinElapsed.store(map.empty() ? 0 : map.begin()->first);
  }
  if (out != nullptr && !sTopCallFreeStack.AtomicAddItem(out)) delete out;
}

void RCNetworkStack::ClearTopCallsMap() {
  TopCallMap& map = *sTopCallMapPtr;
  for (auto& [elapsed, entry] : map) {
    if (!sTopCallFreeStack.AtomicAddItem(entry)) delete entry;
  }
  map.clear();
  sTopCallMapSize.store(0);
  sTopCallMapMinElapsed.store(0);
}

void RCNetworkStack::SetConnectionStatsGathering(bool statistics, bool topCalls) {
  if (topCalls != sGatherTopCalls.load()) {
    RCNetworkStackTopCallHolder hold;
    if (topCalls) {
      sTopCallMapPtr = &sTopCallMapOne;
      ClearTopCallsMap();
    } else {
      // Both maps give their entries back, so that none outlives the
      // gathering.
      for (TopCallMap* map : {&sTopCallMapOne, &sTopCallMapTwo}) {
        sTopCallMapPtr = map;
        ClearTopCallsMap();
      }
      sTopCallMapPtr = &sTopCallMapOne;
    }
    sGatherTopCalls.store(topCalls);
  }
  sGatherStatistics.store(statistics);
  mConnectionList.SetStatsGathering(statistics);
}

const RCNetworkStack::TopCallMap* RCNetworkStack::GatherConnectionStats(
    std::vector<StatsItem<RCConnection::kStatCount>>& out) {
  out.clear();
  mConnectionList.GatherStatistics(out, true);
  if (!sGatherTopCalls.load()) return nullptr;
  RCNetworkStackTopCallHolder hold;
  TopCallMap* ended = sTopCallMapPtr;
  sTopCallMapPtr = ended == &sTopCallMapOne ? &sTopCallMapTwo : &sTopCallMapOne;
  ClearTopCallsMap();
  return ended;
}

std::vector<std::string> RCNetworkStack::GetConnectionInfoLines() {
  std::vector<std::string> lines;
  lines.push_back("-- Connections: " + std::string(80, '-'));
  lines.push_back(
      "ConnID\tConnct?\tInited?\tRefs\tLastHeardSec\tIPaddress\tResolvedAddress\tName\tOS\tApp\t"
      "Version\tLanguage\tMACaddress");
  for (std::string& line : mConnectionList.GetDumpLines(HBLogOn(43))) lines.push_back(line);
  lines.push_back(std::string(96, '-'));
  return lines;
}

void RCNetworkStack::DumpConnectionInfo() {
  if (!HBLogOn(2)) return;
  for (const std::string& line : GetConnectionInfoLines()) HBLog(2, line);
}

void RCNetworkStack::AddConnection(RCConnection* connection) {
  if (connection == nullptr) return;
  connection->SetIdleQueue(mBackgroundQueue);
  mConnectionList.Add(connection);
}

}  // namespace Velmar

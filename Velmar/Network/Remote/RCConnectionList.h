// Velmar::RCConnectionList: the network stack's registry of live
// connections, by connection id.
//
// Every component that needs a connection finds it here and takes a
// counted reference through it (GetAndIncrementIfConnected); the reference
// is given back with RCConnection::DecrementReferenceCount.  References are
// taken under the list's shared lock, and Remove needs the exclusive lock
// and a reference count below 1, so a connection found cannot be destroyed
// before its reference is taken.
//
// Ownership: the list owns the connections it is given.  A connection
// leaves the list by Remove (destroyed at once), by RemoveAll, or when
// Add enters another connection under its id; in the last two cases it is
// marked terminating and kept aside until no reference to it remains, then
// destroyed (at the next Add, Remove or RemoveAll, or with the list), so
// that neither a holder's pointer dangles nor a replaced connection leaks.
// REQUIRES: no reference outlives the list.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/SharingLock.h"

namespace Velmar {

class RCNetAddress;

class RCConnectionList {
 public:
  RCConnectionList() = default;
  ~RCConnectionList();
  RCConnectionList(const RCConnectionList&) = delete;
  RCConnectionList& operator=(const RCConnectionList&) = delete;

  // Enters `connection` under its id and takes ownership of it; null is
  // ignored.  A connection already listed under that id is replaced (see
  // the ownership note above).
  //
  // A single-session client that connects again while its old connection
  // still looks usable (same machine id, neither opened locally) gets its
  // old connection pinged: when that has been silent for 250 ms, its back
  // channel is pushed with force and Add waits 3 seconds (outside the
  // lock) so that a dead old connection shows itself before the new one is
  // used.  Both stay listed.
  void Add(RCConnection* connection);
  // The back-channel push Add uses on a possible duplicate; answers 8 when
  // nothing was sent.  Installed by the network stack; none: no ping.
  using DuplicatePing = int32_t (*)(RCConnection& connection);
  void SetDuplicatePing(DuplicatePing ping) { mDuplicatePing = ping; }
  // Removes and destroys the connection `id` when it holds no reference
  // and `generation` is its current termination generation.  False for
  // id 0, an id not in the list, a referenced connection or a stale
  // generation; the connection then stays.
  bool Remove(uint32_t id, int32_t generation);
  // Marks every connection terminating and empties the list.
  void RemoveAll();

  // The connection `id`, or null.  REQUIRES: the caller holds the lock
  // (GrabAndHold).
  RCConnection* FindNoLock(uint32_t id) const;
  // The first usable connection in id order (opened locally when
  // `localOnly`) whose resolved or peer address equals `address` (host
  // text without case, and port).  REQUIRES: the lock is held.
  RCConnection* FindNoLock(const RCNetAddress& address, bool localOnly) const;
  // Takes the lock in shared mode and answers the connection `id` or null
  // with the lock still held; the caller gives the lock back with Release.
  RCConnection* GrabAndHold(uint32_t id);
  void Release();
  // The connection `id` with a new reference when it is usable, else null.
  RCConnection* GetAndIncrementIfConnected(uint32_t id);
  RCConnection* GetAndIncrementIfConnected(const RCNetAddress& address, bool localOnly);
  // By the peer's MAC text, machine id and protocol version (texts equal
  // exactly; two empty texts are equal).
  RCConnection* GetAndIncrementIfConnected(const unistring& macAddresses,
                                           const unistring& machineId, int32_t protocol,
                                           bool localOnly);

  // Statistics of every connection (see RCConnection::GetAndResetStatsInfo).
  void SetStatsGathering(bool on);
  void GatherStatistics(std::vector<StatsItem<RCConnection::kStatCount>>& out, bool reset);
  // One item: copied whole.  Several: their counters summed into `out`,
  // whose ids are left alone.
  void GetTotalStatistics(StatsItem<RCConnection::kStatCount>& out, bool reset);
  // The dump lines of every connection (DumpConnectionInfo's table rows).
  std::vector<std::string> GetDumpLines(bool withCalls);
  // The id of `connection` when it is in the list and usable, else 0.
  uint32_t GetConnectionId(const RCConnection* connection);

  // The keep-alive scan (once a second on the engine's background thread):
  // pushes the queued back channel of every usable connection silent for
  // 250 ms or more, then handles the one silent longest past its threshold
  // (60 s for a connection opened here, which is tickled; 125 s for one the
  // peer opened, which is dropped).  Silences over a day count as 0.
  // Answers the connection handled, or null.  The pointer is only for
  // identification: its reference is already given back.
  RCConnection* TickleAConnection();

  // Calls `fn` for every connection, listed or kept aside, under the
  // shared lock.  `fn` must not call back into the list.
  void ForEach(const std::function<void(RCConnection&)>& fn);

  // Listed connections, and those kept aside until unreferenced.
  size_t GetCount();
  size_t GetRetiredCount();

 private:
  // Destroys the retired connections no one refers to.  REQUIRES: the
  // lock is held exclusively.
  void FreeUnreferencedNoLock();
  // REQUIRES: the lock is held exclusively.
  void AddNoLock(RCConnection* connection);

  SharingLock mLock;
  DuplicatePing mDuplicatePing = nullptr;
  std::map<uint32_t, std::unique_ptr<RCConnection>> mConnections;
  std::vector<std::unique_ptr<RCConnection>> mRetired;
};

// The text up to, not including, the first carriage return.
std::string trimValues(const unistring& text);

}  // namespace Velmar

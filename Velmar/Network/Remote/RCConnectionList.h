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
#include <map>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/SharingLock.h"

namespace Velmar {

class RCConnection;

class RCConnectionList {
 public:
  RCConnectionList() = default;
  ~RCConnectionList();
  RCConnectionList(const RCConnectionList&) = delete;
  RCConnectionList& operator=(const RCConnectionList&) = delete;

  // Enters `connection` under its id and takes ownership of it; null is
  // ignored.  A connection already listed under that id is replaced (see
  // the ownership note above).
  void Add(RCConnection* connection);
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
  // Takes the lock in shared mode and answers the connection `id` or null
  // with the lock still held; the caller gives the lock back with Release.
  RCConnection* GrabAndHold(uint32_t id);
  void Release();
  // The connection `id` with a new reference when it is usable, else null.
  RCConnection* GetAndIncrementIfConnected(uint32_t id);
  // The id of `connection` when it is in the list and usable, else 0.
  uint32_t GetConnectionId(const RCConnection* connection);

  // Listed connections, and those kept aside until unreferenced.
  size_t GetCount();
  size_t GetRetiredCount();

 private:
  // Destroys the retired connections no one refers to.  REQUIRES: the
  // lock is held exclusively.
  void FreeUnreferencedNoLock();

  SharingLock mLock;
  std::map<uint32_t, std::unique_ptr<RCConnection>> mConnections;
  std::vector<std::unique_ptr<RCConnection>> mRetired;
};

}  // namespace Velmar

// The vocabulary of the lock manager: lock types and their tables, lock
// statuses, the lock path (Velmar::DBLockPathObj), the lock user
// (Velmar::DBLockUser), lock arguments (Velmar::DBLockArgs), the lock a
// caller keeps (Velmar::DBLock) and the conflict error (Velmar::DBLockError).
//
// Locks sit on the nodes of a tree: the root, one node per database file
// (depth 1), and below a file one node per sub-key of the locked key.  A
// lock of type T on a path of depth D places T on the node of depth D and
// T's parent type (kDBLockParentLocks) on every node above it.
//
// sLockCompat is indexed [requested][held] and is not symmetric (R may join
// IW, IW may not join R).  sLockConversion gives the single type standing
// for two types on one node; it is not associative, so a node's group type
// is always folded in one fixed order (from 0, type by type).
//
// Error codes: 0 success; 1 a wait cancelled through its block; 8000 no such
// lock; 8001 parked for the continuation thread; 8002 cancelled, engine
// shutting down or the requester's connection gone; 8003 conflict (with a
// DBLockError naming the holders); 8006 nothing to upgrade.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBLockMgr;
class RCConnection;

enum DBLockType : int32_t {
  kDBLockNone = 0,
  kDBLockIN = 1,
  kDBLockIR = 2,
  kDBLockIW = 3,
  kDBLockIX = 4,
  kDBLockN = 5,
  kDBLockR = 6,
  kDBLockRIW = 7,
  kDBLockRIX = 8,
  kDBLockW = 9,
  kDBLockX = 10,
  kDBLockXR = 11,
  kDBLockRR = 12,
  kDBLockTypeCount = 13,
  kDBLockAnyType = 100,
};

enum DBLockStatus : uint8_t {
  kDBLockInvalid = 0,
  kDBLockWaiting = 1,
  kDBLockGranted = 2,
  kDBLockIsNotify = 3,
  kDBLockTimeout = 4,
  kDBLockRejected = 5,
  kDBLockCanceled = 6,
};

enum : int32_t {
  kDBLockErrCanceledWait = 1,
  kDBLockErrNoSuchLock = 8000,
  kDBLockErrQueued = 8001,
  kDBLockErrCanceled = 8002,
  kDBLockErrConflict = 8003,
  kDBLockErrNoUpgrade = 8006,
  kDBLockErrFileMissing = 100,
  kDBLockErrDiskFull = 809,
  kDBLockErrHostUnreachable = 20603,
};

// Time-outs in seconds: 0 do not wait, kDBLockWaitForever no limit.
constexpr uint32_t kDBLockWaitForever = 0xFFFFFFFFu;

extern const uint8_t sLockCompat[kDBLockTypeCount][kDBLockTypeCount];
extern const int32_t sLockConversion[kDBLockTypeCount][kDBLockTypeCount];
extern const int32_t kDBLockParentLocks[kDBLockTypeCount];
// Each padded to three characters ("-no lock- " for 0).
extern const char* const LockTypeNames[kDBLockTypeCount];
extern const char* const LockStatusNames[7];

inline bool DBLockIsValidType(int32_t t) { return t >= 0 && t < kDBLockTypeCount; }
// No-wait group types: a request that cannot be granted is refused at once
// when the other users' group type is W or XR, or RR and not an upgrade.
inline bool DBLockIsNoWait(int32_t group, int32_t upgradeFrom) {
  return group == kDBLockW || group == kDBLockXR || (group == kDBLockRR && upgradeFrom == 0);
}

// Names one node of the lock tree.  Shared read-only through
// RefCountedObjPtr; only a private copy may be truncated.
class DBLockPathObj : public RefCountedObj {
 public:
  DBLockPathObj(int32_t lockFileId, const HBAbstractKey& key, uint32_t localFileId);
  DBLockPathObj(const DBLockPathObj& other);

  int32_t GetLockFileID() const { return mLockFileId; }
  const HBAbstractKey& GetKey() const { return mKey; }
  uint32_t GetLocalFileID() const { return mLocalFileId; }
  int32_t GetDepth() const { return mDepth; }

  static int32_t Depth(int32_t lockFileId, const HBAbstractKey& key);
  // Drops trailing sub-keys until the depth is n (n >= 2 below the depth);
  // 1 leaves the file node, 0 the root.
  void Truncate(int32_t n);
  static uint32_t SubHash(int32_t lockFileId, const HBAbstractKey& key, int32_t depth);
  // The node's key in its bucket: KBegin at depth 0, the file id as an
  // HBInt32Key at depth 1, the (depth-1)-th sub-key alone below.  The
  // engine's sub-keys give at most 31 bytes; a longer sub-key is kept
  // whole, so two sub-keys never share a node.  REQUIRES: `out` has room
  // for 255 bytes.
  static void CreateLookupKey(HBAbstractKey& out, int32_t lockFileId, const HBAbstractKey& key,
                              int32_t depth);
  // The same key's bytes as a short string (what buckets order nodes by).
  static void CreateLookupBytes(std::string& out, int32_t lockFileId, const HBAbstractKey& key,
                                int32_t depth);
  bool operator==(const DBLockPathObj& other) const {
    return this == &other || (mLockFileId == other.mLockFileId && mKey == other.mKey);
  }

 private:
  int32_t mLockFileId;
  HBKey<255> mKey;
  uint32_t mLocalFileId;
  int32_t mDepth;
};

using DBLockPath = RefCountedObjPtr<DBLockPathObj>;

// Who holds a lock: a session, a lock id within it, and for remote users
// the connection.  The connection's reference count is kept balanced.
class DBLockUser {
 public:
  DBLockUser() = default;
  DBLockUser(const DBLockUser& other) { Set(other); }
  // Local flag set exactly when the connection is null.
  DBLockUser(uint32_t sessionId, uint32_t lockId, RCConnection* connection,
             DBLockMgr* mgr = nullptr);
  // The file user's session with a transaction id, local, on the engine's
  // lock manager.
  DBLockUser(const DBFileUser* fileUser, uint32_t transactionId);
  ~DBLockUser() { SetConnection(nullptr); }
  DBLockUser& operator=(const DBLockUser& other) {
    Set(other);
    return *this;
  }
  void Set(const DBLockUser& other);
  void SetConnection(RCConnection* connection);

  uint32_t GetSessionID() const { return mSessionId; }
  uint32_t GetLockID() const { return mLockId; }
  RCConnection* GetConnection() const { return mConnection; }
  bool IsLocal() const { return mLocal; }
  void SetLocal(bool local) { mLocal = local; }
  DBLockMgr* GetLockMgr() const { return mLockMgr; }
  void SetLockMgr(DBLockMgr* mgr) { mLockMgr = mgr; }

  void GetAddress(DBMesgAddr& out) const { out.Set(mSessionId, mConnection); }
  bool IsSameSession(const DBLockUser& other) const {
    return this == &other || (mConnection == other.mConnection && mSessionId == other.mSessionId);
  }
  bool operator==(const DBLockUser& other) const {
    return this == &other || (mSessionId == other.mSessionId && mLockId == other.mLockId &&
                              mConnection == other.mConnection);
  }
  bool operator!=(const DBLockUser& other) const { return !(*this == other); }
  // The account name, or "?" when none is found.
  unistring GetUserName(uint32_t fileId) const;

 private:
  DBLockMgr* mLockMgr = nullptr;
  uint32_t mSessionId = 0;
  uint32_t mLockId = 0;
  RCConnection* mConnection = nullptr;
  bool mLocal = true;
};

class DBLockArgs {
 public:
  DBLockArgs() = default;
  DBLockArgs(const DBMesgAddr& address, uint32_t code) : mNotifyAddress(address), mNotifyCode(code) {}
  DBLockArgs(uint32_t fileId, HBAbstractKey* resultKey) : mFileId(fileId), mResultKey(resultKey) {}

  uint32_t mFileId = 0;
  HBAbstractKey* mResultKey = nullptr;  // not owned
  DBMesgAddr mNotifyAddress;
  uint32_t mNotifyCode = 0xFFFFFFFFu;
};

class DBLock {
 public:
  DBLock() = default;
  DBLock(const DBLockUser& user, const DBLockPath& path, int32_t type)
      : mUser(user), mPath(path), mType(type) {}
  DBLock(const DBLockUser& user, const DBLockPath& path, int32_t type, const DBLockArgs& args)
      : mUser(user), mPath(path), mType(type), mArgs(args) {}
  virtual ~DBLock() = default;
  DBLock(const DBLock&) = default;
  DBLock& operator=(const DBLock&) = default;

  static DBLockPath MakePath(int32_t lockFileId, const HBAbstractKey& key, uint32_t localFileId) {
    return DBLockPath(new DBLockPathObj(lockFileId, key, localFileId));
  }
  // The path of a key of the file user's database file.
  static DBLockPath MakePath(const DBFileUser* fileUser, const HBAbstractKey& key);

  DBLockUser mUser;
  DBLockPath mPath;
  int32_t mType = 0;
  DBLockArgs mArgs;
};

class DBLockError : public ExtendedError {
 public:
  explicit DBLockError(int32_t code = 0) : ExtendedError(code, 0) {}
  DBLockError(int32_t code, int32_t type, const DBLockUser& user, const DBLockPath& path)
      : ExtendedError(code, 0), mLock(user, path, type) {}
  DBLockError(const DBLockError& other) = default;
  DBLockError& operator=(const DBLockError& other) = default;
  ExtendedError* MakePtr() const override { return new DBLockError(*this); }

  bool Retrieve(const Error& err);
  // One conflicting holder's entry; see DBLock.cpp.
  void AppendUser(const DBLockUser& holder);
  void AppendUser(const unistring& sessionName, const unistring& userName);
  // The names with the built-in guest account name shown as sGuestName.
  unistring GetConflictNameList() const;
  // The names joined by "; ", cut to maximum - 1 units and U+2026 when
  // longer than maximum.  Returns the number of names; 0 (and an empty
  // text) for no names or a maximum of 0.
  int32_t GetConflictNameStringElide(unistring& out, uint32_t maximum) const;

  unistring mConflictNames;
  DBLock mLock;
  bool mSameSession = false;
};

}  // namespace Velmar

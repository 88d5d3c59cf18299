// Velmar::DBSession: the database session that owns file users and their
// deferred jobs.
//
// Only what the engine controller and the file users need is here: the
// registry of live sessions by id, the session's set of file users, the
// process's list of open database files, the lookup of a file user by its
// file id, and the end of a deferred job.  Sessions register themselves on
// construction and leave the registry on destruction.
//
// Thread-safety: the registry is guarded by its own lock.  A caller of
// GetSessionFromID must keep the session alive while it uses it (the
// session's owner does not destroy a session with jobs outstanding).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFile;
class DBFileUser;
class DeferredJob;

class DBSession {
 public:
  // Registers the session under the next free id (never 0).
  DBSession();
  virtual ~DBSession();
  DBSession(const DBSession&) = delete;
  DBSession& operator=(const DBSession&) = delete;

  uint32_t GetSessionID() const { return mSessionID; }
  const unistring& GetSessionName() const { return mSessionName; }
  void SetSessionName(const unistring& name) { mSessionName = name; }

  // The live session with that id, or null.
  static DBSession* GetSessionFromID(uint32_t id);
  // The session's file user of the open file with that id, or null.  The
  // base session has none.
  virtual DBFileUser* GetFileUserRefFromID(uint32_t fileID);
  // A job of this session has run (or was given up): releases the job's
  // blockers with its result, sends its notifications and deletes it.
  virtual void DeferredJobFinished(DeferredJob* job);

  // The session's file users (weak references).
  void AddFileUser(const std::shared_ptr<DBFileUser>& fileUser);
  void RemoveFileUser(const DBFileUser* fileUser);
  uint32_t CountFileUsers() const;
  // The session's part in deleting a file user; the base does nothing.
  virtual Error DestroyFileUser(DBFileUser* fileUser);

  // The open database files of the process; changed under
  // sDBFileListChangeMutex (taken after a session's own lock).
  static std::mutex sDBFileListChangeMutex;
  static std::vector<DBFile*> sDBFileList;
  // REQUIRES: sDBFileListChangeMutex held.
  static void AddToFileList(DBFile* file);
  static void RemoveFromFileList(DBFile* file);

 private:
  uint32_t mSessionID;
  unistring mSessionName;
  mutable std::mutex mFileUsersLock;
  std::vector<std::weak_ptr<DBFileUser>> mFileUsers;
  std::vector<const DBFileUser*> mFileUserAddresses;
};

}  // namespace Velmar

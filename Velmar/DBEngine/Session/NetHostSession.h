// Velmar::NetHostSession: the one session of a process that hosts files
// for guests over the remote-call channel.
//
// The host's own file users (one NetHostInternalFileUser per shared file)
// run under it, and it keeps who is connected: for every connection the
// guest sessions on it (NetConnection), and for every guest session the
// files it has open (NetGuest: host file id to its NetGuestFile).  The
// host's remote-call handlers look guests up here; the host's login call
// enters them (AddNetGuestFile) and RCLogout::DropNetGuestFile removes
// them.  The session also remembers why a file failed to open, so that a
// guest asking for the file gets the reason, closes files that guests
// still use, and on every notification pass drops the guests whose
// connection has died.
//
// Thread-safety: the table is read under mConnectionsLock in reader mode
// and changed in writer mode; a caller that changes it must hold the lock
// through ConnectionsWriteHolder.  The last-error map has its own mutex.
// The summary settings are held per thread (the host serves many guests at
// once), in the thread's DBSessionInfo.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBFileUser;
class RCConnection;

// The files of one guest session: host file id to its guest file.
using NetGuest = std::map<int32_t, RefCountedObjPtr<NetGuestFile>>;
// The guest sessions on one connection, by guest session id.
using NetConnection = std::map<uint32_t, NetGuest>;

class NetHostSession : public DBSession {
 public:
  // The host session: internal credentials, named after the host.
  NetHostSession();
  // A host session under a given id (tests).
  explicit NetHostSession(uint32_t id);
  ~NetHostSession() override;

  // Always a NetHostInternalFileUser.
  Error CreateFileUserObject(DBFile* file, HBFile* tempFile,
                             std::shared_ptr<DBFileUser>& out) override;

  // The guest of that connection, guest session and host file, or null.
  // The pointer stays valid while the guest is listed (until its logout or
  // drop).
  virtual NetGuestFile* GetNetGuestInfo(RCConnection* connection, uint32_t sessionId,
                                        uint32_t hostFileId);
  // The same with a counted reference.
  RefCountedObjPtr<NetGuestFile> GetNetGuestFileRef(RCConnection* connection,
                                                    uint32_t sessionId, uint32_t hostFileId);
  // Lists a guest file (the login call's part); it replaces and logs out
  // a guest file listed under the same three keys.  A null guest removes
  // the entry (logging its guest file out).
  void AddNetGuestFile(RCConnection* connection, uint32_t sessionId, int32_t hostFileId,
                       RefCountedObjPtr<NetGuestFile> guest);
  // Whether any other connection has a peer of that executable type.
  bool HasOtherGuestOfExecutableType(int32_t executableType, RCConnection* connection) const;
  bool HasConnections() const;
  // Whether the connection has an entry (a guest connected or logged in
  // through it).
  bool IsConnectionRecorded(RCConnection* connection) const;
  // Enters the connection with a guest session that has no file yet (an
  // accepted ConnectToServer); existing entries are kept.
  void RecordConnection(RCConnection* connection, uint32_t sessionId);
  // Ends a surplus concurrent connection (background message 506): its
  // guests leave the table and the connection is disconnected.
  virtual void DropConcurrentProConnection(RCConnection& connection);
  // ClearGlobals on every file of that guest session (outside the lock).
  void ClearGlobals(RCConnection* connection, uint32_t sessionId) const;

  // The reason the file of that name last failed to open, as a guest is
  // told it (0: none known).  A bare name also finds the name with the
  // ".qnr12" extension, or with any other extension.
  int32_t GetFileLastError(const unistring& fileName);
  // Records (or, for 0 and 20405, forgets) why a file failed to open.
  void SetFileLastError(const unistring& fileName, const Error& error);

  // Processes messages, flushes the wrong-password records of the hosted
  // files once a minute and drops the guests whose connection has died
  // with no call of theirs in progress.
  void ProcessNotifications() override;

  // Closes a file user; when guests still use it (823), or with
  // `abortInProgress` on any error, asks them to close it (notification 80
  // when `urgent`, else 64).  5 for a null file user.
  Error PolitelyCloseFileUser(std::shared_ptr<DBFileUser>& fileUser, const unistring& message,
                              uint16_t number, bool urgent, bool abortInProgress);
  // Tells the guests of a shared file to leave (112 `immediately`, else
  // 96), waits for them (five waits of 500 or 1000 ms at most), drops those
  // still there and stops sharing the file.
  Error SendDisconnect(DBFileUser& fileUser, const unistring& message, bool immediately);
  // Disconnects the file user and closes it.  5 for a null file user.
  Error ForceCloseFileUser(std::shared_ptr<DBFileUser>& fileUser, const unistring& message,
                           bool flag);

  // The summary settings of the calling thread's guest.
  bool GetAllowSummaryDisable() const override;
  void SetAllowSummaryDisable(bool on) override;
  bool GetSummariesEnabled() const override;
  void SetSummariesEnabled(bool on) override;
  uint8_t GetSummaryOpDefault() const override;
  void SetSummaryOpDefault(uint8_t v) override;
  bool GetCacheNaNSummaries() const override;
  void SetCacheNaNSummaries(bool on) override;

  // Constant answers of the host session.
  virtual bool IsHostSession() const { return true; }
  virtual bool ServesGuests() const { return true; }
  virtual bool KeepsGuestTable() const { return true; }
  virtual bool IsAppSession() const { return false; }

  // Holds the guest table in writer mode (RCLogout and the login call).
  class ConnectionsWriteHolder {
   public:
    explicit ConnectionsWriteHolder(NetHostSession& session) : mSession(session) {
      mSession.mConnectionsLock.WriterGrab();
    }
    ~ConnectionsWriteHolder() { mSession.mConnectionsLock.WriterRelease(); }
    ConnectionsWriteHolder(const ConnectionsWriteHolder&) = delete;
    ConnectionsWriteHolder& operator=(const ConnectionsWriteHolder&) = delete;
    std::map<RCConnection*, NetConnection>& Connections() { return mSession.mConnections; }

   private:
    NetHostSession& mSession;
  };

  // The clock of the once-a-minute flush (uptime milliseconds) and the
  // wait of SendDisconnect; tests replace them.
  using UptimeSource = uint32_t (*)();
  using SleepFunction = void (*)(uint32_t milliseconds);
  static UptimeSource SetUptimeSource(UptimeSource source);
  static SleepFunction SetSleepFunction(SleepFunction sleep);

 private:
  std::map<RCConnection*, NetConnection> mConnections;
  mutable SharingLock mConnectionsLock;
  std::map<unistring, int32_t> mFileLastErrors;
  Mutex mFileLastErrorsMutex;
};

}  // namespace Velmar

// Velmar::NetGuestFile: the host's record of one guest logged in to one
// hosted file.
//
// The host's login call makes it once the guest's credentials are
// accepted and enters it in the host session's table (connection, guest
// session id, host file id; NetHostSession); logout, a disconnection or
// the host's own clean-up drops it there (RCLogout::DropNetGuestFile) and
// logs it out.  It holds what the host must know while the guest works in
// the file: the account and privileges it logged in with, the descriptive
// values the guest sent at login (session name, paths, language, printer,
// system version) that the host answers the guest's Get functions from,
// and the threads that read the guest's globals.
//
// Lifetime: reference counted (RefCountedObjPtr); a queued script result
// may keep one alive after logout, when IsLoggedIn answers false.  While
// logged in it holds one counted reference on its connection.
//
// Thread-safety: the request threads of the network stack use one guest
// file at once; the fields set at login are not changed afterwards except
// the session identifier (under the host session's table lock) and the
// globals bookkeeping (under mGlobalsMutex).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBPrivileges;
class HBPosition;
class RCConnection;
class Thread;

class NetGuestFile : public RefCountedObj {
 public:
  NetGuestFile() = default;
  // A guest logged in with `auth` through `connection` (one counted
  // reference taken; may be null) under guest session id `guestId`, served
  // by the host's `fileUser`.
  NetGuestFile(const DBAuthenticationInfo& auth, const std::shared_ptr<DBFileUser>& fileUser,
               uint32_t guestId, RCConnection* connection);
  // Logs out first.
  ~NetGuestFile() override;
  NetGuestFile(const NetGuestFile&) = delete;
  NetGuestFile& operator=(const NetGuestFile&) = delete;

  // Logged in, its connection (when it has one) still up, and its file
  // user (when it was given one) still there.
  bool IsLoggedIn() const;
  // Ends the guest's presence once: drops its locks on the hosted file,
  // forgets the cached rules and releases the connection.  Later calls do
  // nothing.
  void Logout();
  // The session name up to the first U+E000 (which separates a name from
  // debugging information a guest may append).
  unistring GetShortSessionName() const;
  // The values the guest sends at login, in this order.
  void SetInfo(const unistring& sessionName, const unistring& filePath,
               const unistring& appLanguage, const unistring& printerName,
               const unistring& systemVersion);
  // Releases the calling thread's use of the guest's globals.  Nothing for
  // a thread that never read them.
  void ClearGlobals();
  // Records that the calling thread reads the guest's globals.
  void RegisterGlobalsThread();
  size_t CountGlobalsThreads() const;

  // The host's file user through which the guest works on the file (empty
  // when it has gone).
  std::shared_ptr<DBFileUser> GetFileUser() const { return mFileUser.lock(); }
  RCConnection* GetConnection() const { return mConnection; }
  uint32_t GetGuestID() const { return mGuestId; }
  // The guest's temporary location on the host (its uploads "to
  // temporary" land there); null when the guest has none.
  virtual HBPosition* GetTempPosition() { return nullptr; }

  DBAuthenticationInfo mAuthInfo;
  // The key of the account the login resolved to.
  HBKey<255> mAccountKey;
  unistring mAccountName;
  unistring mClientKind;
  unistring mSessionName;
  // The identifier the guest last sent with a session-name change; empty
  // until then.
  unistring mSessionIdentifier;
  uint16_t mClientVersion = 0;
  unistring mFilePath, mAppLanguage, mPrinterName, mSystemVersion;
  unistring mQuillonPath, mDesktopPath, mDocumentsPath, mPreferencesPath, mSystemDrive;
  // The host file user answers with its own privileges instead of the
  // guest's while set.
  bool mUseFileUserPrivileges = false;
  bool mLoggedIn = false;
  // The guest's privileges (not owned; the host keeps them while the guest
  // is attached), null before its login.
  DBPrivileges* mPrivileges = nullptr;
  std::weak_ptr<DBFileUser> mFileUser;

 private:
  uint32_t mGuestId = 0;
  RCConnection* mConnection = nullptr;
  mutable Mutex mGlobalsMutex;
  std::vector<Thread*> mGlobalsThreads;
};

}  // namespace Velmar

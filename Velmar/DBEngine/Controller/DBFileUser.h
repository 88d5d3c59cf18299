// Velmar::DBFileUser: one user's handle on an open database file.
//
// Only what the support layer needs exists so far: the locale in which a
// file user's values are read and written.  The database file a file user
// is bound to (and with it the file's own locale) comes with the engine
// controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

class DBFile;
class DBSession;

class DBFileUser : public std::enable_shared_from_this<DBFileUser> {
 public:
  DBFileUser() = default;
  explicit DBFileUser(DBSession* session, DBFile* file = nullptr) : mSession(session), mFile(file) {}
  virtual ~DBFileUser();
  DBFileUser(const DBFileUser&) = delete;
  DBFileUser& operator=(const DBFileUser&) = delete;

  // The locale of the file user's database file, or the engine's default
  // locale when `fileUser` is null or has no file.  Never fails.
  static Locale GetLocale(const DBFileUser* fileUser);

  DBSession* GetSession() const { return mSession; }
  // The id of the file user's session; 0 without one.
  uint32_t GetSessionID() const;
  // The id of the open database file (its serial number in the process);
  // 0 without one.
  uint32_t GetFileID() const;
  // The database file, or null.
  DBFile* GetDBFile() const { return mFile; }
  // The credentials the file user logged in with.
  const DBAuthenticationInfo& GetAuthenticationInfo() const { return mAuthentication; }
  DBAuthenticationInfo& GetAuthenticationInfo() { return mAuthentication; }
  // The name of the file user's privilege set as stored (not localised);
  // empty before a login.
  virtual unistring GetPrivilegeSetNameNonLocalized() const { return mPrivilegeSetName; }
  void SetPrivilegeSetName(const unistring& name) { mPrivilegeSetName = name; }

  // Counts file users that closed their file, process-wide; the engine's
  // background thread collects the lock manager after it moves.
  static std::atomic<uint32_t> sCloseCount;

 private:
  DBSession* mSession = nullptr;
  DBFile* mFile = nullptr;
  DBAuthenticationInfo mAuthentication;
  unistring mPrivilegeSetName;
};

}  // namespace Velmar

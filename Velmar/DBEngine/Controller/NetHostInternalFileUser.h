// Velmar::NetHostInternalFileUser: the one file user through which a host
// serves every guest of a shared database file.
//
// Each guest's remote call on the file runs on a host thread whose
// SpoofUser record names the guest.  While a thread acts for a guest this
// file user answers privilege questions with the guest's values; a guest id
// the host session no longer knows gets a fallback privilege set that
// allows nothing beyond what an unknown account may do.
//
// It also keeps the recent failed password attempts per account, with
// which the host's login locks an account out: more than four distinct
// wrong passwords, each remembered for 300 seconds, lock the account until
// the newest of them is 300 seconds old.  The login asks
// IsAtBadAttemptLimit before it authenticates (refusing with 214) and calls
// IncrementBadAttemptCount after an authentication failed with 9, 210, 212
// or 213; the host session calls FlushBadAttempts(false) about once a
// minute.  Passwords are kept only as a keyed SHA-256 digest over a random
// per-process id, so the entries mean nothing outside this run.
//
// Thread-safety: the bad-attempt map is touched only under its mutex (the
// digest is made before the mutex is taken); the guest list has its own
// lock; the fallback privileges are made once under their own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/Support/Core/LockableList.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {

class DBAuthenticationInfo;
class NetGuestFile;

class NetHostInternalFileUser : public DBFileUser {
 public:
  // More than this many remembered wrong passwords lock the account.
  static constexpr uint32_t kBadAttemptLimit = 4;
  // Seconds a wrong password is remembered.
  static constexpr uint32_t kBadAttemptSeconds = 300;

  // One failed attempt: the keyed digest of the wrong password and the
  // uptime tick (milliseconds) when it was recorded.
  class BadAttemptInfo {
   public:
    // Stamped with the current tick.
    explicit BadAttemptInfo(const SHA256& digest);
    BadAttemptInfo(const BadAttemptInfo& other);
    BadAttemptInfo& operator=(const BadAttemptInfo& other);

    const SHA256& GetDigest() const { return mDigest; }
    uint32_t GetTime() const { return mTime.load(); }
    void SetTime(uint32_t milliseconds) { mTime.store(milliseconds); }

   private:
    SHA256 mDigest;
    std::atomic<uint32_t> mTime;
  };
  using BadAttemptList = std::vector<BadAttemptInfo>;

  // Makes the file user and joins it to its file (DBFileUser::Initialize).
  static std::shared_ptr<DBFileUser> Create(DBSession* session, DBFile* file, HBFile* tempFile);

  NetHostInternalFileUser(DBSession* session, DBFile* file, HBFile* tempFile);
  ~NetHostInternalFileUser() override;

  // ---- acting for a guest ----
  // The calling thread acts for a guest (its SpoofUser guest id is not 0).
  bool IsUserSpoofed() const;
  // The guest record of the calling thread's guest on this file; null when
  // the thread acts for nobody, the process hosts nothing or the host
  // session does not know the guest.  Valid only during the guest's call.
  NetGuestFile* GetSpoofedNetGuestFile() const;
  // Own privileges when the thread acts for nobody or while a record-access
  // calculation runs for the guest; else the guest's; the fallback set
  // (the privilege set KUnknown) when the guest is unknown.
  DBPrivileges* GetPrivileges() const override;
  // The attached guests, plus one (the host).
  virtual uint32_t CalcGuestCount() const;
  // The guest records attached to the file (not owned).
  LockableList<NetGuestFile>& GetGuestList() { return mGuestList; }

  // ---- lock-out after wrong passwords ----
  // Account name + U+E000 + privilege-extension keyword, lower-cased.
  static unistring MakeBadAttemptID(const DBAuthenticationInfo& info);
  // 32 zero bytes for an empty password, else the keyed SHA-256 of the
  // process id followed by the password's UTF-16BE units.
  static SHA256 MakeBadAttemptDigest(const unistring& password);
  // Expires the old attempts of one list and answers how many remain: the
  // whole list goes once its newest attempt is 300 s old; a list of at most
  // four loses its attempts older than 300 s from the front.
  static uint32_t FlushBadAttemptList(BadAttemptList& list);
  // Records a failed login; true when this attempt brought the account to
  // the limit.  A password already remembered changes nothing.
  bool IncrementBadAttemptCount(const DBAuthenticationInfo& info);
  // True while the account is locked out.  Creates no entry.
  bool IsAtBadAttemptLimit(const DBAuthenticationInfo& info);
  // With `all`, forgets everything; else expires old attempts and drops the
  // accounts left without any.
  void FlushBadAttempts(bool all);
  // The number of accounts with remembered attempts (for diagnostics).
  size_t CountBadAttemptEntries() const;

 private:
  void LogBadAttempt(const std::string& text, const unistring& id) const;

  mutable LockableList<NetGuestFile> mGuestList;
  mutable Mutex mFallbackMutex;
  mutable std::unique_ptr<DBPrivileges> mFallbackPrivileges;
  mutable Mutex mBadAttemptLock;
  std::map<unistring, std::unique_ptr<BadAttemptList>> mBadAttempts;
};

}  // namespace Velmar

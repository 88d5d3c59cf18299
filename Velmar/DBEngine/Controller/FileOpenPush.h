// Velmar::FileOpenPush: the filter that decides which of a host's open
// database files a guest may see, applied to every open file in turn by
// the file-list call and by ConnectToServer.
//
// A file is offered only when it is shared and has its host-side file
// user, and the guest's share type is enabled for it (its extended
// privileges).  Unless kFileOpenPushAnyExtension is set, "qnapp" hides a
// file in state bits 0-2 and "qnwebloom" one in state bit 3.  When the
// credentials name an account and a login is required (the host requires
// one for file lists, or kFileOpenPushCountOnly), the credentials must log
// in to the file (login type 1, with the lock-out): a refusal other than
// 211 counts a failed login and hides the file.  With
// kFileOpenPushCountOnly one accepted file ends the search.
//
// Thread-safety: applied on one thread; the caller holds the open-file
// list while it runs.
#pragma once

#include <cstdint>
#include <functional>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAuthenticationInfo;
class DBFile;
class RCTransaction;

constexpr uint32_t kFileOpenPushAnyExtension = 0x1;
constexpr uint32_t kFileOpenPushCountOnly = 0x2;

class FileOpenPush {
 public:
  // The host requires a login before it lists files.
  static bool sRequiresLoginForFileList;
  // Called for each accepted file unless counting only: the file's serial
  // number in the list (1, 2, ...) and the file.
  using PushFn = std::function<void(uint32_t serial, DBFile& file)>;

  FileOpenPush(RCTransaction* call, uint32_t options, DBAuthenticationInfo& auth,
               const unistring& shareType, const unistring& sessionName, PushFn push = nullptr);

  void operator()(DBFile& file);
  // Applies the filter to every open database file of the process.
  void ApplyToOpenFiles();

  uint32_t GetAcceptedCount() const { return mAccepted; }
  uint32_t GetFailedLogins() const { return mFailedLogins; }

  // Whether `shareType` is enabled for the file: some privilege set holds
  // the extended privilege of that name (case-insensitive).
  static bool IsShareTypeEnabled(DBFile& file, const unistring& shareType);

 private:
  RCTransaction* mCall;
  uint32_t mOptions;
  DBAuthenticationInfo& mAuth;
  unistring mShareType;
  unistring mSessionName;
  PushFn mPush;
  uint32_t mAccepted = 0;
  uint32_t mFailedLogins = 0;
};

}  // namespace Velmar

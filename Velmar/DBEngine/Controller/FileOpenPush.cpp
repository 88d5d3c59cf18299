// The host's filter of the files a guest may see.
#include "Velmar/DBEngine/Controller/FileOpenPush.h"

#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

bool FileOpenPush::sRequiresLoginForFileList = false;

FileOpenPush::FileOpenPush(RCTransaction* call, uint32_t options, DBAuthenticationInfo& auth,
                           const unistring& shareType, const unistring& sessionName, PushFn push)
    : mCall(call),
      mOptions(options),
      mAuth(auth),
      mShareType(shareType),
      mSessionName(sessionName),
      mPush(std::move(push)) {}

bool FileOpenPush::IsShareTypeEnabled(DBFile& file, const unistring& shareType) {
  std::shared_ptr<DBFileUser> user = file.GetNetHostFileUserPtr();
  if (!user) return false;
  std::vector<unistring> names;
  user->GetEnabledExtendedPrivileges(names);
  unistring wanted = shareType;
  wanted.Lowercase(0);
  for (unistring name : names) {
    // "qnapp" and "qnwebloom" come marked with "*" while the file is
    // shared or published.
    if (!name.empty() && name[0] == u'*') name.erase(0, 1);
    name.Lowercase(0);
    if (name == wanted) return true;
  }
  return false;
}

void FileOpenPush::operator()(DBFile& file) {
  // 1. Counting only, one accepted file is enough.
  if ((mOptions & kFileOpenPushCountOnly) != 0 && mAccepted > 0) return;
  std::shared_ptr<DBFileUser> host = file.GetNetHostFileUserPtr();
  if (!file.IsSharedFlag() || !host) return;

  // 2. Visibility by share type.
  if (!mShareType.empty()) {
    if (!IsShareTypeEnabled(file, mShareType)) return;
    if ((mOptions & kFileOpenPushAnyExtension) == 0) {
      const uint32_t state = file.mStateFlags.load();
      unistring type = mShareType;
      type.Lowercase(0);
      if (type == u"qnapp" && (state & 0x7) != 0) return;
      if (type == u"qnwebloom" && (state & 0x8) != 0) return;
    }
  }

  // 3. A login where one is required.  OAuth credentials with a provider
  // are not let through here: they log in like the rest.
  const int32_t kind = mAuth.GetType();
  if ((sRequiresLoginForFileList || (mOptions & kFileOpenPushCountOnly) != 0) && kind != 0 &&
      kind != 2) {
    HBKey<255> accountKey;
    const Error e = RCLogin::LoginWithLockoutCheck(host.get(), mAuth, accountKey,
                                                   RCLogin::kLoginCheck, mSessionName, mCall,
                                                   nullptr);
    if (e.code != 0 && e.code != 211) {
      ++mFailedLogins;
      return;
    }
  }

  // 4, 5. Accepted.
  ++mAccepted;
  if ((mOptions & kFileOpenPushCountOnly) == 0 && mPush) mPush(mAccepted, file);
}

void FileOpenPush::ApplyToOpenFiles() {
  // The list lock is not held while the logins run (a login may need it):
  // each file is kept alive instead by a reference to its host-side file
  // user, one of the file's users.
  std::vector<std::pair<DBFile*, std::shared_ptr<DBFileUser>>> files;
  {
    std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
    for (DBFile* file : DBSession::sDBFileList) {
      if (std::shared_ptr<DBFileUser> host = file->GetNetHostFileUserPtr())
        files.emplace_back(file, std::move(host));
    }
  }
  for (auto& entry : files) (*this)(*entry.first);
}

}  // namespace Velmar

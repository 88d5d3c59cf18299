#include "Velmar/DBEngine/Controller/NetGuestFile.h"

#include <algorithm>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

NetGuestFile::NetGuestFile(const DBAuthenticationInfo& auth,
                           const std::shared_ptr<DBFileUser>& fileUser, uint32_t guestId,
                           RCConnection* connection)
    : mAuthInfo(auth),
      mAccountName(auth.GetAccountName()),
      mLoggedIn(true),
      mFileUser(fileUser),
      mGuestId(guestId),
      mConnection(connection) {
  if (mConnection) mConnection->IncrementReferenceCount();
}

NetGuestFile::~NetGuestFile() { Logout(); }

bool NetGuestFile::IsLoggedIn() const {
  if (!mLoggedIn) return false;
  if (mConnection != nullptr && !mConnection->IsUsable()) return false;
  // A guest file given a file user is logged in only while that file user
  // lives (a never-given one is not asked about).
  const std::weak_ptr<DBFileUser> none;
  const bool given = mFileUser.owner_before(none) || none.owner_before(mFileUser);
  return !given || !mFileUser.expired();
}

void NetGuestFile::Logout() {
  if (!mLoggedIn) return;
  mLoggedIn = false;
  DBEngineController* controller = DBEngineController::sEngineController;
  DBLockMgr* locks = controller ? controller->GetLockMgr() : nullptr;
  if (locks != nullptr && mGuestId != 0) {
    std::shared_ptr<DBFileUser> fileUser = mFileUser.lock();
    const int32_t fileId = fileUser ? int32_t(fileUser->GetFileID()) : 0;
    DBLockUser owner(mGuestId, 0, mConnection, locks);
    owner.SetLocal(true);
    locks->KillAllLocks(owner, fileId, true);
    owner.SetConnection(nullptr);
  }
  if (mConnection != nullptr) {
    RCConnection* connection = mConnection;
    mConnection = nullptr;
    connection->DecrementReferenceCount();
  }
}

unistring NetGuestFile::GetShortSessionName() const {
  const auto at = mSessionName.find(char16_t(0xE000));
  return at == unistring::npos ? mSessionName : unistring(mSessionName.substr(0, at));
}

void NetGuestFile::SetInfo(const unistring& sessionName, const unistring& filePath,
                           const unistring& appLanguage, const unistring& printerName,
                           const unistring& systemVersion) {
  mSessionName = sessionName;
  mFilePath = filePath;
  mAppLanguage = appLanguage;
  mPrinterName = printerName;
  mSystemVersion = systemVersion;
}

void NetGuestFile::RegisterGlobalsThread() {
  Thread* self = Thread::CurrentThread();
  MutexHolder<Mutex> hold(mGlobalsMutex);
  if (std::find(mGlobalsThreads.begin(), mGlobalsThreads.end(), self) == mGlobalsThreads.end()) {
    mGlobalsThreads.push_back(self);
  }
}

size_t NetGuestFile::CountGlobalsThreads() const {
  MutexHolder<Mutex> hold(mGlobalsMutex);
  return mGlobalsThreads.size();
}

void NetGuestFile::ClearGlobals() {
  Thread* self = Thread::CurrentThread();
  MutexHolder<Mutex> hold(mGlobalsMutex);
  auto at = std::find(mGlobalsThreads.begin(), mGlobalsThreads.end(), self);
  if (at == mGlobalsThreads.end()) return;
  mGlobalsThreads.erase(at);
}

}  // namespace Velmar

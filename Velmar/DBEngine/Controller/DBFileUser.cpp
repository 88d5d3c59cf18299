#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/RCLogout.h"

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include <cstdio>
#include <string>

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Catalog/DBFontCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFontMapper.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBEventSender.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/Support/Utilities/QNCounter.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Files/UniversalPathList.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

std::atomic<uint32_t> DBFileUser::sCloseCount{0};
std::atomic<uint32_t> DBFileUser::sCreateCount{0};

namespace {

constexpr unsigned kDBFileUserLogBit = 62;
constexpr int32_t kDBFileUserNothingCopied = 100;
constexpr int32_t kDBFileUserReadOnly = 6;
constexpr int32_t kDBFileUserNotLocal = 3;
constexpr int32_t kDBFileUserNotPausable = 5;
constexpr int32_t kDBFileUserHostedCopy = 819;
constexpr int32_t kDBFileUserNoFile = 820;
constexpr int32_t kDBFileUserSharedLock = 6;
constexpr int32_t kDBFileUserWriteLock = 10;
constexpr uint32_t kDBFileUserWaitForever = 0xFFFFFFFFu;
constexpr uint32_t kDBFileUserTellOthers = 512;
constexpr uint32_t kDBFileUserNotifyAll = 0xFFFFFFFFu;
constexpr uint32_t kDBFileUserHostedUnlock = 0x2000;

DBLockMgr* DBFileUserLockMgr() {
  DBEngineController* controller = DBEngineController::sEngineController;
  return controller ? controller->GetLockMgr() : nullptr;
}

// Holds a lock of the lock manager for one copy and releases it on every
// path.  Without a lock manager nothing is locked.
class DBFileUserCopyLock {
 public:
  DBFileUserCopyLock(const DBLockUser& user, const DBLockPath& path, int32_t type)
      : mMgr(DBFileUserLockMgr()), mUser(user), mPath(path), mType(type) {
    if (mMgr) {
      mError = mMgr->Lock(type, mUser, mPath, kDBFileUserWaitForever, nullptr);
      mHeld = mError.code == 0;
    }
  }
  ~DBFileUserCopyLock() { Release(0, DBMesgAddr()); }
  DBFileUserCopyLock(const DBFileUserCopyLock&) = delete;
  DBFileUserCopyLock& operator=(const DBFileUserCopyLock&) = delete;
  const Error& GetError() const { return mError; }
  void Release(uint32_t code, const DBMesgAddr& address) {
    if (!mHeld) return;
    mHeld = false;
    (void)mMgr->Unlock(mUser, mPath, mType, code, address);
  }

 private:
  DBLockMgr* mMgr;
  DBLockUser mUser;
  DBLockPath mPath;
  int32_t mType;
  Error mError;
  bool mHeld = false;
};

bool DBFileUserIsLocal(const DBFile* file) {
  return file && (file->GetHBType() == HBFile::kHBOlderFormat || file->GetHBType() == HBFile::kHBCurrent);
}

}  // namespace

std::shared_ptr<DBFileUser> DBFileUser::Create(DBSession* session, DBFile* file,
                                               HBFile* tempFile) {
  DBFileUser* raw = new DBFileUser(session, file, tempFile);
  std::shared_ptr<DBFileUser> user;
  try {
    user = std::shared_ptr<DBFileUser>(raw, [](DBFileUser* u) { u->Destroy(); });
  } catch (...) {
    raw->Destroy();
    throw;
  }
  user->Initialize(user);
  return user;
}

DBFileUser::DBFileUser(DBSession* session, DBFile* file, HBFile* tempFile)
    : mSession(session), mTempFile(tempFile), mFile(file), mCreateSerial(++sCreateCount) {
  mUserAccountKey = KNull;
}

void DBFileUser::Initialize(const std::shared_ptr<DBFileUser>& self) {
  mWeakSelf = self;
  mInitialized = true;
  if (mFile == nullptr) return;
  mFile->AddFileUser(*this);
  // Changes other sessions make under the file's root reach this session.
  DBNotifications* notifications = mSession ? mSession->GetNotifications() : nullptr;
  if (DBLockMgr* locks = DBFileUserLockMgr(); locks && notifications) {
    (void)locks->RequestNotification(mNotifyLock, MakeLockUser(), MakeLockPath(KNull),
                                     notifications, kDBFileUserNotifyAll);
  }
}

DBFileUser::~DBFileUser() {
  // Cached value-list data lives in this file user's temporary file.
  DBValueListData::RemoveEntriesForFileUser(this, KUnknown);
  DestroyTables();
  if (IsShared() && !mSharingOwner) {
    DBEventSender::Send(32, mAuthInfo, *this);
    if (mSession && mSession->CountFileUsers() == 0) DBEventSender::Send(2, mAuthInfo, *this);
  }
  if (mNotifyLock) {
    if (DBLockMgr* locks = DBFileUserLockMgr()) {
      const bool hosted = mFile && mFile->GetHBType() == HBFile::kHBOnHost;
      (void)locks->Unlock(*mNotifyLock, hosted ? kDBFileUserHostedUnlock : 0, DBMesgAddr());
    }
    delete mNotifyLock;
    mNotifyLock = nullptr;
  }
  ClearCalcSolver();
  Disconnect(unistring(), false);

  if (mFile) {
    if (DBLockMgr* locks = DBFileUserLockMgr(); locks && DBFileUserIsLocal(mFile)) {
      locks->KillAllLocks(MakeLockUser(), static_cast<int32_t>(GetFileID()), true);
    }
    const std::string name = HBUtf8(mFile->GetPath().mName);
    std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
    mFile->RemoveFileUser(*this);
    const uint32_t left = mFile->CountFileUsers();
    if (left == 0) {
      HBLog(kDBFileUserLogBit, "~DBFileUser: remove file from master list " + name);
      DBSession::RemoveFromFileList(mFile);
      (void)mFile->Close();
      delete mFile;
      mFile = nullptr;
      ++sCloseCount;
    } else {
      HBLog(kDBFileUserLogBit, "~DBFileUser: file not removed from master list " + name +
                                   ", FileUserCount " + std::to_string(left));
    }
  } else {
    HBLog(kDBFileUserLogBit, "~DBFileUser: no main file");
  }
  delete mTempFile;
  mTempFile = nullptr;
}

void DBFileUser::Destroy() {
  if (mSession && !mDestroying) {
    mDestroying = true;
    mSession->DestroyFileUser(this);
  }
  if (mSession) mSession->RemoveFileUser(this);
  delete this;
}

Locale DBFileUser::GetLocale(const DBFileUser* fileUser) {
  if (fileUser && fileUser->mFile) return fileUser->mFile->mLocale;
  if (DBEngineController* controller = DBEngineController::sEngineController) {
    return controller->GetDefaultLocale();
  }
  return Locale();
}

uint32_t DBFileUser::GetSessionID() const { return mSession ? mSession->GetID() : 0; }

uint32_t DBFileUser::GetFileID() const {
  return mFile ? static_cast<uint32_t>(mFile->GetSerialNumber()) : 0;
}

Error DBFileUser::SessionNameChanged(const unistring& name) {
  return RCChangeSessionName::ChangeSessionName(*this, name);
}

void DBFileUser::Disconnect(const unistring& /*message*/, bool /*flag*/) {
  mConnected = false;
  if (mSession) mSession->RemoveFileUser(this);
}

void DBFileUser::DisconnectFromNotify() { Disconnect(unistring(), false); }

void DBFileUser::DisconnectClient() {
  mConnected = false;
  if (mSession) mSession->RemoveFileUser(this);
}

bool DBFileUser::IsShared() const {
  if (mFile == nullptr) return false;
  if (mFile->IsSharedFlag()) return true;
  if (mFile->GetNetHostFileUserPtr()) return true;
  return mFile->CountFileUsers() != 1;
}

bool DBFileUser::IsExclusive() const {
  if (!DBFileUserIsLocal(mFile)) return false;
  if (std::shared_ptr<DBFileUser> host = mFile->GetNetHostFileUserPtr()) {
    const uint32_t users = (host->mSharingOwner ? 1u : 0u) + mFile->CountFileUsers();
    return users - 1 <= 1 && GuestCount() == 0;
  }
  return mFile->CountFileUsers() == 1;
}

uint32_t DBFileUser::GuestCount() const {
  // Guests are served by the host-side file user of a shared local file;
  // this build serves none.
  return 0;
}

bool DBFileUser::SetDirty() {
  if (!DBFileUserIsLocal(mFile) || mFile->IsReadOnly()) return false;
  if (mFile->IsDirty()) return true;
  mFile->SetDirtyFlag();
  return true;
}

Error DBFileUser::SetShareable(bool share, unistringSecure* /*password*/) {
  if (!DBFileUserIsLocal(mFile)) return Error(share ? -1 : 0);
  if (share && !IsOpenForWork()) return Error(-1);

  // The file's sharing state follows the preferences.
  uint32_t flags = mFile->mStateFlags.load();
  flags &= ~(DBFile::kStateShared | DBFile::kStatePublished);
  if (mPrefs.mFlags & DocumentPrefs::kSharedWithClients) flags |= DBFile::kStateShared;
  if (mPrefs.mFlags & DocumentPrefs::kPublishedToWeb) flags |= DBFile::kStatePublished;
  mFile->mStateFlags.store(flags);

  const bool wasShared = mFile->ExchangeSharedFlag(share);
  if (!wasShared && share) mSharingOwner = true;
  const uint32_t guests = GuestCount();

  // Serving guests needs the network stack and a sharing privilege that
  // some privilege set grants; without them no host-side file user starts.
  Error result;
  if (!share && IsShared()) result = guests == 0 ? 13 : 823;
  if (!share && result.code != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    HBLog(kDBFileUserLogBit, "SetShareable: file " + HBUtf8(mFile->GetPath().mName) + " flag F result " +
                                 std::to_string(result.code) + " isShared " + (IsShared() ? "T" : "F") +
                                 " guestCount " + std::to_string(guests) + " fileFlags " + hex);
  }
  return result;
}

void DBFileUser::ResetShareable() {
  if (mSharingOwner) (void)SetShareable(IsShared(), nullptr);
}

unistring DBFileUser::GetDisplayName() const {
  if (mFile == nullptr) return UniversalPath().GetBasename();
  return mFile->GetPath().GetBasename();
}

bool DBFileUser::GetSystemLocale(Locale& locale) const {
  locale = Locale(static_cast<Locale::Type>(1));
  return false;
}

bool DBFileUser::IsUsingSystemLocale() const {
  Locale locale(static_cast<Locale::Type>(1));
  return GetSystemLocale(locale);
}

// ---- Maintenance ----------------------------------------------------------------

Error DBFileUser::SavePreferences() {
  if (mTempFile == nullptr) return Error(kDBFileUserNothingCopied);
  HBKey<255> prefsKey, thumbsKey;
  prefsKey.Concat(KStatus, KDefaults);
  thumbsKey.Concat(KStatus, KThumbNails);
  {
    HBPosition temp(mTempFile);
    mPrefs.Write(temp, prefsKey);
  }
  // Both uploads run; the first failure is reported, not dropped.
  Error first = Upload(prefsKey, prefsKey);
  Error second = Upload(thumbsKey, thumbsKey);
  return first.code != 0 ? first : second;
}

void DBFileUser::SetAllowCatalogMods(bool allow) {
  if (allow) {
    mPrefs.mFlags &= ~DocumentPrefs::kNoCatalogMods;
  } else {
    mPrefs.mFlags |= DocumentPrefs::kNoCatalogMods;
  }
}

bool DBFileUser::GetFileFormatVersion(uint16_t& version) const {
  if (mFile == nullptr) return false;
  HBKey<255> key;
  key.Concat(KStatus, KVersion);
  HBPosition pos(mFile);
  uint8_t bytes[2] = {};
  uint32_t size = 0;
  if (pos.Get(key, bytes, size, sizeof bytes) == HBPosition::kNoEntry || size != 2) return false;
  version = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return true;
}

Error DBFileUser::Copy(const UniversalPath& destination) const {
  if (mFile == nullptr) return Error(kDBFileUserNoFile);
  if (mFile->GetHBType() == HBFile::kHBOnHost) return Error(kDBFileUserHostedCopy);
  return mFile->Copy(destination, this, true);
}

Error DBFileUser::CopyCompressed(const UniversalPath& destination, bool clone) const {
  if (mFile == nullptr) return Error(kDBFileUserNoFile);
  return mFile->CopyCompressed(destination, this, clone);
}

DBLockUser DBFileUser::MakeLockUser() const {
  return DBLockUser(GetSessionID(), 0, nullptr, DBFileUserLockMgr());
}

DBLockPath DBFileUser::MakeLockPath(const HBAbstractKey& key) const {
  const uint32_t fileId = GetFileID();
  return DBLock::MakePath(static_cast<int32_t>(fileId), key, fileId);
}

Error DBFileUser::Pause(int32_t lockType, uint32_t timeout) {
  if (!DBFileUserIsLocal(mFile) || mFile->IsPaused()) return Error(kDBFileUserNotPausable);
  DBLockUser user = MakeLockUser();
  const DBLockPath path = MakeLockPath(KNull);
  DBEngineController* controller = DBEngineController::sEngineController;
  DBEngineCounters* counters = controller ? &controller->GetCounters() : nullptr;
  const bool timed = counters && counters->mEnabled;
  DBLockMgr* locks = DBFileUserLockMgr();

  QNDuration lockTime(nullptr, nullptr);
  if (timed) lockTime.Start();
  Error err = locks ? locks->Lock(lockType, user, path, timeout, nullptr) : Error(0);
  if (timed) {
    lockTime.Stop();
    counters->mPauseLock += lockTime;
  }
  if (err.code != 0) return err;

  QNDuration pauseTime(nullptr, nullptr);
  if (timed) pauseTime.Start();
  err = mFile->Pause();
  if (timed) {
    pauseTime.Stop();
    counters->mPauseFile += pauseTime;
  }
  if (err.code != 0) {
    if (locks) (void)locks->Unlock(user, path, lockType, 0, DBMesgAddr());
  } else {
    mPausedLockType = lockType;
  }
  user.SetConnection(nullptr);
  return err;
}

Error DBFileUser::Resume() {
  if (!DBFileUserIsLocal(mFile) || !mFile->IsPaused()) return Error(kDBFileUserNotPausable);
  // Both steps run; the first failure is the result.
  Error result = mFile->Resume() ? Error(0) : Error(kDBFileUserNotPausable);
  if (DBLockMgr* locks = DBFileUserLockMgr(); locks && mPausedLockType != 0) {
    Error released = locks->Unlock(MakeLockUser(), MakeLockPath(KNull), mPausedLockType, 0,
                                   DBMesgAddr());
    if (result.code == 0) result = released;
  }
  mPausedLockType = 0;
  return result;
}

Error DBFileUser::PauseAndRun(Error (*work)(HBFile& file)) {
  if (!DBFileUserIsLocal(mFile)) return Error(kDBFileUserNotLocal);
  Error err = Pause(kDBFileUserSharedLock, kDBFileUserWaitForever);
  if (err.code != 0) return err;
  err = work(*mFile);
  // The work's error comes first; a failed resume is not lost behind a
  // successful one.
  Error resumed = Resume();
  return err.code != 0 ? err : resumed;
}

Error DBFileUser::Compact() {
  return PauseAndRun([](HBFile& file) {
    uint32_t merged = 0;
    return file.MergeBlocks(merged);
  });
}

Error DBFileUser::Optimize() {
  return PauseAndRun([](HBFile& file) { return file.Cluster(); });
}

// ---- Document thumbnails -----------------------------------------------------------

void DBFileUser::ApplyRemoteThumbnailStorageManagerSettings() {
  if (mFile == nullptr || !mFile->SetHostThumbnailPersistenceStateOnce()) return;
  // Cache persistence: 0 gone with the session, 3 kept.
  DBBaseDirectoryCatalog* folders = GetBaseDirectoryCatalog();
  mFile->SetHostThumbnailPersistence(folders && folders->GetThumbnailsAreTemporary() ? 0 : 3);
}

void DBFileUser::ClearThumbnailCaches() {
  if (mFile == nullptr) return;
  if (gSharedCacheManager) {
    DBBaseDirectoryCatalog* folders = GetBaseDirectoryCatalog();
    const bool deleteAll =
        !folders || !folders->GetGenerateThumbnails() || folders->GetThumbnailsAreTemporary();
    gSharedCacheManager->ClearCacheForPath(mFile->GetThumbsFolder(), deleteAll);
  }
  mFile->RemoveEmptyThumbnailDirectories();
}

// ---- Path variables --------------------------------------------------------------

bool AlwaysFail(const UniversalPath& /*path*/, void* /*context*/, bool /*flag*/) { return false; }

DBFileUser::FileFilter DBFileUser::GetDefaultFileFilter() const { return &AlwaysFail; }

UniversalPath DBFileUser::GetDefaultParentPath() const {
  if (!mSession) return UniversalPath();
  return UniversalPath(mSession->GetTempSessionDirectory());
}

void DBFileUser::ExpandVariables(std::vector<UniversalPath>& paths) {
  const unistring separator(1, u'\r');
  unistring text;
  UniversalPathListToUnistring(paths, text, separator);
  auto isBreak = [](char16_t c) { return c == u'/' || c == u':' || c == u'\r'; };
  bool replaced = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'$' || (i > 0 && !isBreak(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && !isBreak(text[end])) ++end;
    if (end == i + 1) {
      ++i;  // a lone '$'
      continue;
    }
    const unistring name = text.substr(i, end - i);
    const bool global = name.size() > 2 && name[1] == u'$';
    DBVarMap& map = global ? mGlobalVars : mScopedVars;
    unistring value;
    bool found = false;
    {
      MutexPtr<DBData> held = map.GetVariableValue(name);
      if (held.get()) {
        const Text& heldText = held->GetAsText();
        (void)heldText.GetBuffer().Get(value, 0, heldText.GetLength());
        found = true;
      }
    }
    if (found) {
      text.replace(i, end - i, value);
      i += value.size();
      replaced = true;
    } else {
      i = end;
    }
  }
  if (!replaced) return;
  std::vector<UniversalPath> expanded;
  (void)UnistringToUniversalPathList(text, expanded, separator);
  paths.swap(expanded);
}

// ---- Transfers ---------------------------------------------------------------------
//
// The lock manager serialises copies with other sessions' writers (kind 6 on
// the source of a download, kind 10 on the destination of an upload) once the
// controller holds one; the copies themselves run on the storage engine's
// own file locks.

Error DBFileUser::Download(const HBAbstractKey& source, const HBAbstractKey& destination,
                           HBPosition& position) {
  Error result(kDBFileUserNothingCopied);
  if (position.IsValid(true)) {
    HBKey<255> protect;
    position.GetAnchorPath(protect);
    const bool fits = protect.Append(destination);
    if (fits) mSafeDeleteMgr.Add(protect, false);
    if (DBFileUserIsLocal(mFile)) {
      DBFileUserCopyLock lock(MakeLockUser(), MakeLockPath(source), kDBFileUserSharedLock);
      result = lock.GetError();
      if (result.code == 0) {
        HBPosition root(mFile);
        position.CopyFrom(root, source, destination, true, nullptr);
      }
    }
    // A hosted file without a connection copies nothing.
    if (fits) mSafeDeleteMgr.Remove(protect);
  }
  if (result.code == kDBFileUserNothingCopied) {
    HBLog(61, "DBFileUser::Download - results was unchanged - kFileMissing");
  }
  return result;
}

Error DBFileUser::DownloadList(const HBAbstractKey& source, HBPosition& list,
                               const HBAbstractKey& destination, HBPosition& target) {
  if (mFile && mFile->GetHBType() == HBFile::kHBOnHost) return Error(kDBFileUserNothingCopied);
  if (mFile == nullptr) return Error(0);
  DBFileUserCopyLock lock(MakeLockUser(), MakeLockPath(source), kDBFileUserSharedLock);
  if (lock.GetError().code != 0) return lock.GetError();
  HBPosition root(mFile);
  HBPosition anchor;
  if (!anchor.GetAnchor(root, source)) return Error(0);
  HBPosition walk(list);
  walk.GetBegin();
  HBKey<255> key;
  key.Clear();
  while (walk.GetNext(key) != HBPosition::kNoEntry) {
    HBKey<255> to(destination);
    if (!to.Append(key)) continue;
    target.CopyFrom(anchor, key, to, true, nullptr);
  }
  return Error(0);
}

Error DBFileUser::Upload(const HBAbstractKey& source, const HBAbstractKey& destination) {
  if (mFile == nullptr) return Error(kDBFileUserReadOnly);
  if (mFile->IsReadOnly()) {
    Error err(kDBFileUserReadOnly);
    const uint32_t links = mFile->GetHardLinkCount();
    if (links > 1) err.Set(ExtendedError(kDBFileUserReadOnly, static_cast<int32_t>(links)));
    return err;
  }
  if (!DBFileUserIsLocal(mFile)) return Error(kDBFileUserNothingCopied);
  if (mTempFile == nullptr) return Error(kDBFileUserNothingCopied);
  DBFileUserCopyLock lock(MakeLockUser(), MakeLockPath(destination), kDBFileUserWriteLock);
  if (lock.GetError().code != 0) return lock.GetError();
  {
    HBPosition tempRoot(mTempFile);
    HBPosition root(mFile);
    root.CopyFrom(tempRoot, source, destination, true, nullptr);
  }
  // Other sessions are told of the change when this session receives
  // notifications.
  DBMesgAddr address;
  if (mSession && mSession->GetNotifications()) address.Set(GetSessionID(), nullptr);
  lock.Release(kDBFileUserTellOthers, address);
  return Error(0);
}

bool DBFileUser::SafeDelete(HBPosition& position, const HBAbstractKey& key) {
  if (mSafeDeleteMgr.Exist(key)) return false;
  position.Delete(key);
  return true;
}

}  // namespace Velmar

#include "Velmar/DBEngine/Controller/DBFile.h"

#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr int32_t kDBFileCancelled = 1;
constexpr int32_t kDBFileMissing = 100;
constexpr int32_t kDBFileUnsupported = 1223;
constexpr int32_t kDBFileNoNetwork = 20603;
constexpr unsigned kDBFileLogBit = 61;
constexpr int32_t kDBFileCopyTask = 147;

int64_t DBFileNow() { return static_cast<int64_t>(DateTime::NowAsMicroSecSinceEpoch()); }

bool DBFileIsHostedPath(const UniversalPath& path) { return path.mType == UniversalPath::kType_QNNet; }

// A destination that must not outlive a failed copy.
void DBFileDiscard(HBFile& destination) {
  if (destination.IsOpen()) (void)destination.Close();
  (void)destination.Delete();
}

// Parses one decimal integer part of a version text.
bool DBFileParseVersionPart(const unistring& part, uint32_t& out) {
  if (part.empty() || part.size() > 6) return false;
  out = 0;
  for (char16_t c : part) {
    if (c < u'0' || c > u'9') return false;
    out = out * 10 + (c - u'0');
  }
  return true;
}

}  // namespace

DBFile::DBFile(const UniversalPath& path, DBSession* session)
    : HBFile(path), mLocale(DBEngineController::sEngineController
                                ? DBEngineController::sEngineController->GetDefaultLocale()
                                : Locale()),
      mSession(session) {
  // The thumbnail folders: "<shared cache>/<cleaned name>/<MD5 of the
  // path>/Thumbs/" and ".../LocalThumbs/"; the digest tells apart files of
  // one name in different folders.
  const CRC digest = unistringMD5(path.GetUserEntryFormat() + u":");
  UniversalPath bare = path;
  bare.SetExtension(unistring());
  unistring name = bare.mName;
  UniversalPath::CleanupFileName(name);
  unistring base = gSharedCachePath;
  if (base.empty() || base.back() != u'/') base += u'/';
  base += name + u"/" + digest.ConvertDataToBase16String();
  mThumbsFolder = base + u"/Thumbs/";
  mLocalThumbsFolder = base + u"/LocalThumbs/";
}

DBFile::~DBFile() {
  if (gSharedCacheManager) gSharedCacheManager->ClearCacheForPath(mLocalThumbsFolder, true);
}

Error DBFile::CreateOpen(const uint32_t* permissions, const HBEncryptionInfo* encryption) {
  if (Error started = DBEngineController::CheckEngineStarted(); started.code != 0) return started;
  Error err = HBFile::CreateOpen(permissions, encryption);
  if (err.code == 0) mOpenTime = DBFileNow();
  return err;
}

Error DBFile::Open(Permission permission) { return HBFile::Open(permission); }

Error DBFile::Open(Permission permission, const unistring& /*password*/, void* /*certVerifyInfo*/,
                   bool /*checkPermittedHosts*/) {
  if (Error started = DBEngineController::CheckEngineStarted(); started.code != 0) return started;
  if (DBFileIsHostedPath(GetPath())) {
    // Hosted files are reached through a connection of the engine's network
    // stack to their host; the stack makes no host connections yet, so
    // there is no network.
    return Error(kDBFileNoNetwork);
  }
  // Every application type but the desktop ones opens without a
  // damaged-file log.
  Error err = HBFile::Open(permission);
  mOpenTime = DBFileNow();
  if (err.code == kDBFileMissing) {
    HBLog(kDBFileLogBit, "DBFile::Open - result was not changed from kFileMissing - kFileMissing");
  }
  return err;
}

Error DBFile::Close() {
  Error err = HBFile::Close();
  // A hosted file gives back its connection here once hosted opens exist.
  if (err.code == 0) mConnection.store(nullptr);
  return err;
}

Error DBFile::GetPagedEOF(uint32_t& pageCount, uint32_t pageSize) {
  int64_t length = 0;
  Error err = PlatformGetEOF(&length);
  if (err.code == 0) pageCount = pageSize ? static_cast<uint32_t>(length / pageSize) : 0;
  return err;
}

bool FileIsCurrentDeskVersion(const UniversalPath& path) {
  if (path.mType == UniversalPath::kType_QNNet) return true;
  if (path.HasExtension()) {
    if (!path.GetExtension().CaseInsensitiveEqual(u".qnr12")) return false;
  }
  HBFile file(path);
  if (file.ForceOpen(File::Permission(4)).code != 0) return false;
  bool current = false;
  if (file.GetHBType() == HBFile::kHBCurrent) {
    HBKey<255> key;
    key.Concat(KStatus, KVersion);
    HBPosition pos(&file);
    uint8_t bytes[2] = {};
    uint32_t size = 0;
    if (pos.Get(key, bytes, size, sizeof bytes) != HBPosition::kNoEntry && size == 2) {
      current = ((uint32_t(bytes[0]) << 8) | bytes[1]) > 1207;
    }
  }
  (void)file.Close();
  return current;
}

// ---- File users ----------------------------------------------------------------

std::shared_ptr<DBFileUser> DBFile::GetFileUserBySession(const DBSession* session) const {
  if (session == nullptr) return nullptr;
  // The walk runs on a copy: a released file user may come back here.
  std::vector<std::weak_ptr<DBFileUser>> users;
  {
    std::lock_guard<std::mutex> hold(mFileUsersLock);
    users = mFileUsers;
  }
  for (const auto& weak : users) {
    std::shared_ptr<DBFileUser> user = weak.lock();
    if (user && user->GetSession() == session) return user;
  }
  return nullptr;
}

void DBFile::AddFileUser(DBFileUser& fileUser) {
  std::weak_ptr<DBFileUser> self = fileUser.weak_from_this();
  if (self.expired()) return;
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  for (const auto& existing : mFileUsers) {
    if (!existing.owner_before(self) && !self.owner_before(existing)) return;
  }
  mFileUsers.push_back(std::move(self));
}

void DBFile::RemoveFileUser(DBFileUser& fileUser) {
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  std::erase_if(mFileUsers, [&](const std::weak_ptr<DBFileUser>& w) {
    auto locked = w.lock();
    return locked == nullptr || locked.get() == &fileUser;
  });
}

bool DBFile::HasFileUser(const DBFileUser& fileUser) const {
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  for (const auto& w : mFileUsers) {
    if (auto locked = w.lock(); locked.get() == &fileUser) return true;
  }
  return false;
}

uint32_t DBFile::CountFileUsers() const {
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  uint32_t n = 0;
  for (const auto& w : mFileUsers) n += w.expired() ? 0 : 1;
  return n;
}

std::shared_ptr<MsgQ> DBFile::GetRemoteStorageEventQ() const {
  std::lock_guard<std::mutex> hold(mRemoteStorageLock);
  return mRemoteStorageEventQ;
}

void DBFile::SetRemoteStorageEventQ(std::shared_ptr<MsgQ> queue) {
  std::lock_guard<std::mutex> hold(mRemoteStorageLock);
  mRemoteStorageEventQ = std::move(queue);
}

std::vector<std::shared_ptr<DBFileUser>> DBFile::GetFileUsers() const {
  std::lock_guard<std::mutex> hold(mFileUsersLock);
  std::vector<std::shared_ptr<DBFileUser>> out;
  for (const auto& w : mFileUsers)
    if (auto fu = w.lock()) out.push_back(std::move(fu));
  return out;
}

bool DBFile::DoesSupportCacheTempFile() const {
  if (gDebugger.HasBit(94)) return false;
  const int32_t type = ApplicationInfo::GetInstance().GetApplicationType();
  const bool typeOk = type == 0 || type == 1 || type == 5;
  return typeOk && GetHBType() == HBFile::kHBOnHost && mOpenTime != 0;
}

// ---- Versions ------------------------------------------------------------------

uint16_t DBFile::StringToProductVersion(const unistring& text, uint16_t highest) {
  std::vector<unistring> parts(1);
  for (char16_t c : text) {
    if (c == u'.' || c == u',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  uint32_t major = 0, minor = 0;
  if (parts.size() != 2 || !DBFileParseVersionPart(parts[0], major) ||
      !DBFileParseVersionPart(parts[1], minor)) {
    return 0;
  }
  if (major == 12) {
    minor = 8;
  } else if (major < 19) {
    minor = 0;
  }
  if (major > 99 || minor > 99) return 0;
  const uint32_t version = major * 100 + minor;
  if (version < 1208 || version > highest) return 0;
  return static_cast<uint16_t>(version);
}

uint16_t DBFile::ProtocolEnumToVersion(int32_t level) {
  static constexpr uint16_t kVersions[24] = {0,    1208, 1208, 1300, 1400, 1400, 1500, 1500,
                                             0,    0,    1600, 0,    1700, 0,    1800, 1800,
                                             0,    1900, 1900, 1901, 1901, 1904, 1906, 2003};
  if (level < 0) return 0;
  if (level > 23) return 2003;
  return kVersions[level];
}

unistring DBFile::ProductVersionToString(uint16_t version) {
  if (version < 1200) return unistring();
  const std::string minor = version < 1900 ? "0" : std::to_string(version % 100);
  const std::string text = std::to_string(version / 100) + "." + minor;
  return unistring(text.begin(), text.end());
}

// ---- Thumbnails ----------------------------------------------------------------

void DBFile::SetRemoteDocThumbnail(DBFileThumbnails::ThumbnailSize size,
                                   const DBFileThumbnailInfo& info) {
  switch (size) {
    case DBFileThumbnails::kLarge: mLargeThumbnail = info; break;
    case DBFileThumbnails::kSmall: mSmallThumbnail = info; break;
    case DBFileThumbnails::kMini: mMiniThumbnail = info; break;
    default: break;
  }
}

bool DBFile::GetRemoteDocThumbnail(DBFileThumbnails::ThumbnailSize size,
                                   DBFileThumbnailInfo& info) const {
  switch (size) {
    case DBFileThumbnails::kLarge: info = mLargeThumbnail; break;
    case DBFileThumbnails::kSmall: info = mSmallThumbnail; break;
    case DBFileThumbnails::kMini: info = mMiniThumbnail; break;
    default: info = DBFileThumbnailInfo(); break;
  }
  return !info.mURL.empty() && !info.mMD5.empty();
}

bool DBFile::SetHostThumbnailPersistenceStateOnce() {
  bool expected = false;
  return mHostThumbnailPersistenceSet.compare_exchange_strong(expected, true);
}

void DBFile::RemoveEmptyThumbnailDirectories() {
  UniversalPath folder;
  folder.SetCommandLineFormat(mThumbsFolder, true);
  folder.SetToParent();
  Directory digestFolder(folder);
  if (digestFolder.Delete().code != 0) return;
  folder.SetToParent();
  (void)Directory(folder).Delete();
}

// ---- Copies ----------------------------------------------------------------------

Error DBFile::Copy(const UniversalPath& destination, const DBFileUser* /*fileUser*/, bool newSalt) {
  HBEngine* engine = HBEngine::sEngine;
  if (engine == nullptr) return DBEngineController::CheckEngineStarted();

  HBFile mirror(destination);
  std::unique_ptr<HBEncryptionInfo> salted;
  const HBEncryptionInfo* encryption = nullptr;
  if (IsEncrypted() && GetEncryptionInfo()) {
    encryption = GetEncryptionInfo();
    if (newSalt) {
      salted = std::make_unique<HBEncryptionInfo>();
      if (!salted->GenerateWithNewSalt(*GetEncryptionInfo())) return Error(kDBFileUnsupported);
      encryption = salted.get();
    }
  }
  Error err = mirror.CreateOpen(nullptr, encryption);
  if (err.code != 0) {
    DBFileDiscard(mirror);
    return err;
  }

  Task task(kDBFileCopyTask, 0, 0, 0, nullptr);
  const unistring title = destination.GetBasename();
  task.Begin(&title);
  err = engine->AddMirrorFile(this, &mirror, nullptr);
  if (err.code == 0) {
    engine->BeginMirroring();
    err = engine->BackupMirroredFile(this, newSalt);
  }
  // The file-root lock of the file user is taken through the lock manager
  // once the controller holds one; mirroring keeps the copy consistent
  // with writers either way.  Mirroring ends on every path, also after a
  // failed backup, so the source never stays paired with a dead mirror.
  const bool ended = engine->EndMirroring(true);
  if (!ended && err.code == 0) {
    HBLog(22, "**EndMirroring LOCKERR: DBFile::Copy error ");
    err = Error(kDBFileUnsupported);
  }
  engine->ForgetMirrorFile(&mirror);
  task.End();

  if (err.code == 0) err = mirror.Close();
  if (err.code != 0) DBFileDiscard(mirror);
  return err;
}

Error DBFile::CopyCompressed(const UniversalPath& destination, const DBFileUser* /*fileUser*/,
                             bool clone) {
  if (clone) return Error(kDBFileUnsupported);
  if (HBEngine::sEngine == nullptr) return DBEngineController::CheckEngineStarted();

  HBFile copy(destination);
  std::unique_ptr<HBEncryptionInfo> salted;
  if (IsEncrypted() && GetEncryptionInfo()) {
    salted = std::make_unique<HBEncryptionInfo>();
    if (!salted->GenerateWithNewSalt(*GetEncryptionInfo())) return Error(kDBFileUnsupported);
  }
  Error err = copy.CreateOpen(nullptr, salted.get());
  if (err.code != 0) {
    DBFileDiscard(copy);
    return err;
  }

  Task task(kDBFileCopyTask, 0, 0, 0, nullptr);
  const unistring title = destination.GetBasename();
  task.Begin(&title);
  {
    HBPosition source(this);
    HBPosition target(&copy);
    HBKey<255> key;
    key.Clear();
    while (err.code == 0 && source.GetNext(key) != HBPosition::kNoEntry) {
      if (!task.Continue(0)) {
        err = kDBFileCancelled;
        break;
      }
      if (!target.CopyFrom(source, key, key, true, nullptr)) err = kDBFileUnsupported;
    }
  }
  task.End();
  // The copied pages reach the disk before the copy is laid out again.
  if (err.code == 0) err = copy.Flush();
  if (err.code == 0) err = copy.Cluster();
  if (err.code == 0) err = CopyRemoteContainerHeaderTo(copy);
  if (err.code == 0) err = copy.Close();
  if (err.code != 0) DBFileDiscard(copy);
  return err;
}

}  // namespace Velmar

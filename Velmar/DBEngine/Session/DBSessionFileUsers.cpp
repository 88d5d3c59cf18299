// A session's file users: finding, opening, creating and closing them.
//
// OpenFileUser turns a list of candidate paths into a file user.  It first
// looks for a file that is open already in the process (sDBFileList), then
// opens the candidates in order, maps each failure to a DBFileError, checks
// the stored format version of the new file and hands it to
// InternalCreateFileUser, which makes the temporary file, the file user
// (through the session's factory), logs it in and runs the engine's checks.
//
// Locks: the session lock, then sDBFileListChangeMutex (a plain mutex that
// the last file user of a file also takes when it goes; so no file user is
// ever dropped while this code holds it).  Every return releases both.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Session/DBAuthFile.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBSessionInfo.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/DBEngine/Session/FileStats.h"
#include "Velmar/DBEngine/Controller/DBFileReference.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableMgr.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueListIter.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr uint16_t kDBSessionFormatVersion = 1208;
constexpr uint16_t kDBSessionNewestVersion = 2003;
constexpr uint32_t kDBSessionStampOffset = 2085978496u;  // 0x7C558180

void DBSessionLog(int bit, const std::string& line) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << line << '\n';
  gDebugger.Out(msg);
}

Error DBSessionFileError(int32_t fileCode, const Error& underlying, const UniversalPath& path,
                         const unistring& text = unistring()) {
  Error err(fileCode);
  err.Set(DBFileError(fileCode, underlying, path, text));
  return err;
}

HBKey<255> DBSessionStatusKey(const HBAbstractKey& leaf) {
  HBKey<255> key;
  key.Concat(KStatus, leaf);
  return key;
}

bool DBSessionReadVersion(HBFile* file, uint16_t& version) {
  HBPosition root(file);
  uint8_t bytes[2] = {};
  uint32_t size = 0;
  const bool found =
      root.Get(DBSessionStatusKey(KVersion), bytes, size, sizeof bytes) == HBPosition::kDataEntry &&
      size == 2;
  root.Disassociate();
  if (found) version = uint16_t((bytes[0] << 8) | bytes[1]);
  return found;
}

void DBSessionWriteVersion(HBFile* file, uint16_t version) {
  HBPosition root(file);
  const uint8_t bytes[2] = {uint8_t(version >> 8), uint8_t(version)};
  root.Put(DBSessionStatusKey(KVersion), bytes, 2);
  root.Disassociate();
}

bool DBSessionReadStamp(HBFile* file, uint32_t& stamp) {
  HBPosition root(file);
  uint8_t bytes[4] = {};
  uint32_t size = 0;
  const bool found = root.Get(DBSessionStatusKey(KModified), bytes, size, sizeof bytes) ==
                         HBPosition::kDataEntry &&
                     size == 4;
  root.Disassociate();
  if (found) stamp = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                     (uint32_t(bytes[2]) << 8) | bytes[3];
  return found;
}

bool DBSessionHasValue(HBFile* file, const HBAbstractKey& key) {
  HBPosition root(file);
  const bool found = root.Get(key) != HBPosition::kNoEntry;
  root.Disassociate();
  return found;
}

// The file's locale to or from KStatus + KFormat.
void DBSessionWriteLocale(HBFile* file, const Locale& locale) {
  HBCharOStream out(file, DBSessionStatusKey(KFormat));
  locale.Write(out);
  (void)out.Flush();
}

bool DBSessionReadLocale(HBFile* file, Locale& locale) {
  if (!DBSessionHasValue(file, DBSessionStatusKey(KFormat))) return false;
  HBCharIStream in(file, DBSessionStatusKey(KFormat));
  return locale.Read(in).code == 0;
}

// Copies the KStatus node between two files.
void DBSessionCopyStatus(HBFile* from, HBFile* to) {
  HBPosition source(from);
  HBPosition destination(to);
  (void)destination.CopyFrom(source, KStatus, KStatus, false);
  destination.Disassociate();
  source.Disassociate();
}

bool DBSessionIsHosted(const DBFile* file) {
  return file != nullptr && file->GetHBType() == HBFile::kHBOnHost;
}

unistring DBSessionDefaultExtension() {
  return HBEngine::sEngine ? HBEngine::sEngine->GetExtension() : unistring(u".qnr12");
}

}  // namespace

// ===== lookups =====

void DBSession::GetFileUserListCopy(const std::vector<std::weak_ptr<DBFileUser>>& in,
                                    std::vector<std::shared_ptr<DBFileUser>>& out) {
  out.clear();
  for (const auto& weak : in) {
    if (auto strong = weak.lock()) out.push_back(std::move(strong));
  }
}

void DBSession::GetFileUserListCopy(std::vector<std::shared_ptr<DBFileUser>>& out) const {
  GetFileUserListCopy(mFileUsers.copy_vector(), out);
}

bool DBSession::HasRemoteFiles() const {
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (const auto& user : users) {
    const DBFile* file = user->GetDBFile();
    if (file != nullptr && file->mConnection.load() != nullptr) return true;
  }
  return false;
}

DBFileUser* DBSession::GetFileUserRefFromID(uint32_t fileId) {
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (const auto& user : users) {
    if (user->GetFileID() == fileId) return user.get();
  }
  return nullptr;
}

std::shared_ptr<DBFileUser> DBSession::GetFileUserRefFromIDs(uint32_t sessionId, uint32_t fileId) {
  std::shared_ptr<DBFileUser> found;
  ForEachSession([&](DBSession& session) {
    if (session.GetID() != sessionId) return false;
    std::vector<std::shared_ptr<DBFileUser>> users;
    session.GetFileUserListCopy(users);
    for (auto& user : users) {
      if (user->GetFileID() == fileId) {
        found = user;
        break;
      }
    }
    return true;
  });
  return found;
}

bool DBSession::FindFileUser(std::shared_ptr<DBFileUser>& out, const unistring& name,
                             DBFileUser* requester) const {
  out.reset();
  UniversalPath asPath;
  asPath.mName = name;
  const unistring base = asPath.GetBasename();
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (auto& user : users) {
    const DBFile* file = user->GetDBFile();
    if (file == nullptr || !user->GetSessionFlags().mInUse.load()) continue;
    // A file user without a login is never handed out.
    if (user->GetSessionFlags().mOpenedWithoutLogin.load()) continue;
    if (DBSessionIsHosted(file) && file->mConnection.load() == nullptr) continue;
    if (!file->GetPath().GetBasename().CaseInsensitiveEqual(base)) continue;
    if (requester != nullptr && requester != user.get() &&
        user->GetAuthFileCatalog()->GetRequiresAuthorization() &&
        user->GetAuthFileCatalog()->VerifyAuthorization(requester).code != 0) {
      return false;
    }
    out = user;
    return true;
  }
  return false;
}

bool DBSession::FindFileUser(std::shared_ptr<DBFileUser>& out,
                             const std::vector<UniversalPath>& paths, DBFileUser* related,
                             bool* foundFile) const {
  out.reset();
  SessionLockHolder sessionLock(*this);
  DBFile* file = nullptr;
  {
    FileListLockHolder fileListLock(sDBFileListChangeMutex);
    std::vector<UniversalPath> copy = paths;
    file = InternalFindFile(copy, related, unistring());
    if (file != nullptr) out = file->GetFileUserBySession(this);
  }
  if (foundFile) *foundFile = file != nullptr;
  if (out && (!out->GetSessionFlags().mInUse.load() ||
              out->GetSessionFlags().mOpenedWithoutLogin.load())) {
    out.reset();
  }
  return out != nullptr;
}

DBFile* DBSession::InternalFindFile(std::vector<UniversalPath>& paths, DBFileUser* related,
                                    const unistring& /*peerInstanceId*/) {
  const DBFile* relatedFile = related ? related->GetDBFile() : nullptr;
  unistring defaultExtension = relatedFile ? relatedFile->GetPath().GetExtension() : unistring();
  if (defaultExtension.empty()) defaultExtension = DBSessionDefaultExtension();

  std::vector<UniversalPath> edited;
  for (UniversalPath candidate : paths) {
    if (candidate.mType == DBFileReference::kPathType_Local_Windows ||
        candidate.mType == DBFileReference::kPathType_Local_Unix) {
      continue;
    }
    const bool absolute = !candidate.mDirectory.empty() && candidate.mDirectory[0] == char16_t(0xE000);
    if (!absolute) {
      if (relatedFile == nullptr) continue;
      if (candidate.SetAbsoluteFrom(relatedFile->GetPath()).code != 0) continue;
    }
    if (!candidate.HasExtension() && !candidate.mName.empty()) {
      UniversalPath extended = candidate;
      extended.SetExtension(defaultExtension);
      edited.push_back(extended);
    }
    edited.push_back(candidate);
  }
  paths = edited;

  for (DBFile* file : sDBFileList) {
    if (file == nullptr || !file->IsOpen()) continue;
    if ((file->mStateFlags.load() & DBFile::kStateClosing) != 0) continue;
    UniversalPath resolved = file->GetPath();
    bool wasResolved = false;
    if (!DBSessionIsHosted(file)) (void)file->GetResolvedPath(resolved, wasResolved);
    for (const UniversalPath& candidate : paths) {
      const bool network = candidate.mType == UniversalPath::kType_QNNet;
      if (network != DBSessionIsHosted(file)) continue;
      UniversalPath target = candidate;
      if (!network && candidate.mType != UniversalPath::kType_Odbc &&
          candidate.mType != UniversalPath::kType_Senbrook) {
        File probe(candidate, File::Fork(0));
        bool done = false;
        UniversalPath r;
        if (probe.GetResolvedPath(r, done).code == 0) target = r;
      }
      if (target.SameFile(resolved, defaultExtension)) return file;
    }
  }
  return nullptr;
}

// ===== creating =====

DBFile* DBSession::NewDBFile(const UniversalPath& path) { return new DBFile(path, this); }

Error DBSession::CreateFileUser(std::shared_ptr<DBFileUser>& out, const UniversalPath& path,
                                Locale::Type type) {
  out.reset();
  SessionLockHolder sessionLock(*this);
  FileListLockHolder fileListLock(sDBFileListChangeMutex);
  {
    std::vector<UniversalPath> candidates{path};
    if (InternalFindFile(candidates, nullptr, unistring()) != nullptr) {
      return DBSessionFileError(800, Error(20402), path);
    }
  }
  DBFile* file = NewDBFile(path);
  Error err = file->CreateOpen(nullptr, nullptr);
  if (err.code != 0) {
    DBSessionLog(2, "CreateFileUser cannot open file: " + HBUtf8(path.mName) +
                        ". Error:" + std::to_string(err.code));
    delete file;
    return DBSessionFileError(800, err, path);
  }
  DBSessionWriteVersion(file, kDBSessionFormatVersion);
  {
    HBPosition root(file);
    root.Put(DBSessionStatusKey(KDescription), unistring(u"20.3"));
    const uint32_t stamp = uint32_t(CoreClock::WallClockSeconds()) + kDBSessionStampOffset;
    const uint8_t bytes[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                              uint8_t(stamp)};
    root.Put(DBSessionStatusKey(KModified), bytes, 4);
    root.Disassociate();
    file->mModifiedStamp = stamp;
  }
  file->mLocale = Locale(type);
  DBSessionWriteLocale(file, file->mLocale);

  err = InternalCreateFileUser(file, out, nullptr, kCreatedFile, DBAuthenticationInfo::sEmptyInfo,
                               sessionLock, fileListLock, false);
  if (err.code != 0) {
    if (fileListLock.owns_lock()) fileListLock.unlock();
    sessionLock.Release();
    out.reset();
    // When no file user took the file over, it is still ours to remove.
    (void)File(path, File::Fork(0)).Delete();
  }
  return err;
}

namespace {
// For a file being opened: the database object takes the temporary file's
// modification stamp and locale (giving both files the default locale
// when there is none).
void DBSessionAdoptStatus(DBFile* file, HBFile* temp, DBSession::CreateType kind) {
  if (kind != DBSession::kOpenedFile) return;
  uint32_t stamp = 0;
  if (DBSessionReadStamp(temp, stamp)) file->mModifiedStamp = stamp;
  if (!DBSessionReadLocale(temp, file->mLocale)) {
    file->mLocale = Locale(Locale::kType_System);
    DBSessionWriteLocale(temp, file->mLocale);
    if (!file->IsReadOnly()) DBSessionCopyStatus(temp, file);
  }
}
}  // namespace

HBFile* DBSession::InternalCreateTempFile(DBFile* file, CreateType kind, Error& err) {
  err = Error(0);
  // A restore hands over the file user's temporary file from before the
  // suspension: it is taken when the database has not changed since.
  if ((file->GetOpeningFlags() & kOpenRestoresHibernation) != 0 && mAdoptTempFile != nullptr) {
    HBFile* adopted = mAdoptTempFile;
    mAdoptTempFile = nullptr;
    uint32_t adoptedStamp = 0;
    uint32_t fileStamp = 0;
    const bool haveAdopted = DBSessionReadStamp(adopted, adoptedStamp);
    const bool haveFile = DBSessionReadStamp(file, fileStamp);
    if (haveAdopted != haveFile || adoptedStamp != fileStamp) {
      HBLog(61, "DBSession::InternalCreateTempFile - file was different than previous file - "
                "kFileMissing");
      mAdoptTempFile = adopted;  // the restore discards it
      err = DBSessionFileError(100, Error(20404), file->GetPath());
      return nullptr;
    }
    // The access catalogs' working copies are rebuilt from the database:
    // the login and its tamper checks must read the file's own records.
    HBPosition root(adopted);
    (void)root.Delete(KAccess);
    root.Disassociate();
    DBSessionAdoptStatus(file, adopted, kind);
    return adopted;
  }
  auto* temp = new HBFile();
  // Unnamed temporary files of a plain database are scrambled with a pad
  // seeded from the clock.
  if (!file->IsEncrypted()) {
    const uint32_t ms = Tick::NowMilliseconds();
    temp->SetCryptPad(new HBPad(ms * 69069u + 12345u));
  }
  err = temp->CreateOpen(nullptr, nullptr);
  if (err.code != 0) {
    delete temp;
    err = DBSessionFileError(801, err, file->GetPath());
    return nullptr;
  }
  // The file user's copy of the status node.
  DBSessionCopyStatus(file, temp);
  DBSessionAdoptStatus(file, temp, kind);
  return temp;
}

Error DBSession::EngineOnOpenFileUser(DBFileUser& fileUser, bool newFile) {
  if (newFile) return Error(0);
  DBFile* file = fileUser.GetDBFile();
  if (file == nullptr || !file->IsOpen()) {
    DBSessionLog(2, "CannotOpenDamagedFile at EngineOnOpenFileUser");
    return DBSessionFileError(805, Error(0), file ? file->GetPath() : UniversalPath());
  }
  return Error(0);
}

Error DBSession::FinishFileUserObject(DBFileUser& fileUser, bool /*newFile*/) {
  // Reading the preferences loads them from the block file's KStatus.
  (void)fileUser.GetPrefs();
  return Error(0);
}

Error DBSession::InternalCreateFileUser(DBFile* file, std::shared_ptr<DBFileUser>& out,
                                        DBFileUser* related, CreateType kind,
                                        const DBAuthenticationInfo& auth,
                                        SessionLockHolder& sessionLock,
                                        FileListLockHolder& fileListLock, bool stamped) {
  out.reset();
  Error err(0);
  std::shared_ptr<DBFileUser> fileUser;
  HBFile* temp = nullptr;
  const auto cleanUp = [&](const Error& failure) -> Error {
    if (fileListLock.owns_lock()) fileListLock.unlock();
    if (fileUser) {
      // The file user owns the temporary file and, as the file's last
      // user, the database file.
      fileUser->FlushCachedMembers();
      fileUser->GetAuthenticationInfo() = DBAuthenticationInfo::sEmptyInfo;
      fileUser->GetSessionFlags().mBeingOpened = false;
      fileUser->GetSessionFlags().mClosing = true;
      fileUser->GetSessionFlags().mAbandoned = true;
      RemoveFileUser(fileUser.get());
      sessionLock.Release();
      fileUser.reset();
    } else {
      delete temp;
      if (kind != kAlreadyOpenFile) {
        (void)file->Close();
        delete file;
      }
    }
    if (failure.code == 212 || failure.code == 213) LoginDelay();
    return failure;
  };

  if (file == nullptr || !file->IsOpen()) {
    DBSessionLog(2, "CannotOpenDamagedFile at InternalCreateFileUser");
    return cleanUp(DBSessionFileError(805, Error(0), file ? file->GetPath() : UniversalPath()));
  }
  temp = InternalCreateTempFile(file, kind, err);
  if (temp == nullptr) return cleanUp(err);
  bool langOption = false;
  {
    HBPosition root(temp);
    HBPosition options;
    if (options.GetAnchor(root, DBSessionStatusKey(KLangOption))) {
      options.GetBegin();
      HBKey<255> key;
      key.Clear();
      while (options.GetNext(key) != HBPosition::kNoEntry) {
        if (!(key == HBSerialKey<5>(76))) err = Error(2016);
      }
      langOption = err.code == 0;
    }
    options.Disassociate();
    root.Disassociate();
  }
  if (err.code != 0) return cleanUp(err);

  err = CreateFileUserObject(file, temp, fileUser);
  if (err.code != 0 || !fileUser) return cleanUp(err.code != 0 ? err : Error(2));
  temp = nullptr;  // owned by the file user now
  if (langOption) fileUser->SetLangOptions(76);

  if (kind == kCreatedFile || kind == kOpenedFile) AddToFileList(file);
  fileListLock.unlock();
  AddFileUser(fileUser);
  // A temporary file kept from before (a reused cache file, or one adopted
  // by a restore) may hold nodes the database has changed since.
  if ((file->GetOpeningFlags() & kOpenReusedCache) != 0) {
    if ((file->GetOpeningFlags() & kOpenRestoresHibernation) == 0) CleanUpTempFileNodes(*fileUser);
    fileUser->ResyncTempFile();
  }

  fileUser->GetSessionFlags().mBeingOpened = true;
  fileUser->GetSessionFlags().mOpenTime = CoreClock::WallClockMicros();
  if (stamped) (void)fileUser->GetUserAccountCatalog()->UpdateCRCMethod();

  // The login.
  HBKey<255> accountKey;
  if (kind == kCreatedFile) {
    DBUserAccountCatalog* accounts = fileUser->GetUserAccountCatalog();
    err = accounts->Create();
    if (err.code == 0) err = accounts->Commit(true, nullptr);
    if (err.code == 0) {
      DBAuthenticationInfo stored(accounts->GetMemberData(KName),
                                  accounts->GetMemberData(KRequests));
      if (GetAppType() == 3) stored = DBAuthenticationInfo(DBAuthenticationInfo::kAuthHostInternal);
      err = RCLogin::Login(fileUser.get(), stored, accountKey, 1, 0, nullptr);
      if (err.code == 0) fileUser->GetAuthenticationInfo() = stored;
    }
  } else {
    if ((file->GetOpeningFlags() & kOpenAcceptOldVersions) == 0) {
      const bool tampered = fileUser->GetUserAccountCatalog()->HasBeenTampered() ||
                            fileUser->GetPrivilegesCatalog()->HasBeenTampered() ||
                            fileUser->GetPrivilegeExtensionsCatalog()->HasBeenTampered() ||
                            fileUser->GetAuthFileCatalog()->HasBeenTampered();
      if (tampered) err = Error(808);
    }
    if (err.code == 0 && (file->GetOpeningFlags() & kOpenWithoutLogin) != 0) {
      fileUser->GetSessionFlags().mOpenedWithoutLogin = true;
      fileUser->GetSessionFlags().mBeingOpened = false;
      sessionLock.Release();
      out = fileUser;
      return Error(0);
    }
    if (err.code == 0) {
      err = Error(212);
      const uint32_t callerFlags = auth.GetFlags();
      bool tried = false;
      if ((callerFlags & 0x11) == 0) {
        const DBAuthenticationInfo* use = nullptr;
        if (auth.GetType() != DBAuthenticationInfo::kAuthNone) {
          use = &auth;
        } else if (GetAuthenticationInfo().GetType() != DBAuthenticationInfo::kAuthNone) {
          use = &GetAuthenticationInfo();
        }
        if (use != nullptr) {
          tried = true;
          DBAuthenticationInfo attempt(*use);
          err = RCLogin::Login(fileUser.get(), attempt, accountKey, 1, 0, nullptr);
          if (err.code == 0) fileUser->GetAuthenticationInfo() = attempt;
        }
      }
      if (!tried && !OverrideDefaultAuthentication() && (callerFlags & 0x15) == 0) {
        if (related != nullptr &&
            related->GetAuthenticationInfo().GetType() != DBAuthenticationInfo::kAuthNone) {
          DBAuthenticationInfo attempt(related->GetAuthenticationInfo());
          err = RCLogin::Login(fileUser.get(), attempt, accountKey, 1, 0, nullptr);
          if (err.code == 0) fileUser->GetAuthenticationInfo() = attempt;
        }
        const uint32_t state = file->mStateFlags.load();
        if (err.code != 0 && !((state & 0x10000) && (state & 0x100000))) {
          DBUserAccountCatalog* accounts = fileUser->GetUserAccountCatalog();
          DBAuthenticationInfo stored(accounts->GetMemberData(KName),
                                      accounts->GetMemberData(KRequests));
          stored.SetPrivilegeExtension(GetAuthenticationInfo().GetPrivilegeExtension());
          Error storedErr = RCLogin::Login(fileUser.get(), stored, accountKey, 1, 0, nullptr);
          if (storedErr.code == 0) {
            err = storedErr;
            fileUser->GetAuthenticationInfo() = stored;
          }
        }
      }
      if (err.code != 0 && err.code != 812) {
        DBAuthenticationInfo prompt =
            IsRestoringHibernation() ? auth : DBAuthenticationInfo(DBAuthenticationInfo::kAuthNone);
        LoginFlags flags;
        flags.Set(3, (callerFlags & 0x04) != 0);
        err = UILogin(*fileUser, prompt, flags, err, accountKey, 5);
        if (err.code == 0) fileUser->GetAuthenticationInfo() = prompt;
        if (err.code == 20801 || err.code == 20802 || err.code == 20803) {
          SetFileUserForNextStage(fileUser);
        }
      }
    }
  }

  if (err.code == 0) {
    const bool hostInternal =
        fileUser->GetAuthenticationInfo().GetType() == DBAuthenticationInfo::kAuthHostInternal;
    fileUser->SetPrivileges(accountKey, hostInternal);
    if (related != nullptr && fileUser->GetAuthFileCatalog()->GetRequiresAuthorization()) {
      err = fileUser->GetAuthFileCatalog()->VerifyAuthorization(related);
      if (err.code == 825) err = AddAuthorization(err, *related, *fileUser);
    }
  }
  if (err.code == 0 || err.code == 8211) {
    err = EngineOnOpenFileUser(*fileUser, kind == kCreatedFile);
  }
  if (err.code == 0) {
    std::vector<std::shared_ptr<DBFileUser>> users;
    GetFileUserListCopy(users);
    sessionLock.Release();
    for (auto& user : users) AddTableReferences(*user, fileUser.get());
    fileUser->WriteCatalogDefaults();
    err = FinishFileUserObject(*fileUser, kind == kCreatedFile);
    if (err.code == 0) {
      fileUser->GetSessionFlags().mOpenTime = CoreClock::WallClockMicros();
      fileUser->GetSessionFlags().mBeingOpened = false;
      out = fileUser;
      return Error(0);
    }
    sessionLock.Grab();
  }
  return cleanUp(err);
}

// ===== opening =====

Error DBSession::OpenFileUser(std::shared_ptr<DBFileUser>& out, const UniversalPath& path,
                              DBFileUser* related, const DBAuthenticationInfo& auth,
                              uint32_t openFlags, void* certVerifyInfo) {
  return OpenFileUser(out, std::vector<UniversalPath>{path}, related, auth, openFlags,
                      certVerifyInfo);
}

Error DBSession::OpenFileUserWithoutLogin(std::shared_ptr<DBFileUser>& out,
                                          const UniversalPath& path) {
  return InternalOpenFileUser(out, std::vector<UniversalPath>{path}, nullptr,
                              DBAuthenticationInfo::sEmptyInfo, kOpenWithoutLogin, nullptr);
}

Error DBSession::OpenFileUser(std::shared_ptr<DBFileUser>& out,
                              const std::vector<UniversalPath>& paths, DBFileUser* related,
                              const DBAuthenticationInfo& auth, uint32_t openFlags,
                              void* certVerifyInfo) {
  if ((openFlags & kOpenWithoutLogin) != 0) {
    out.reset();
    return Error(4);
  }
  return InternalOpenFileUser(out, paths, related, auth, openFlags, certVerifyInfo);
}

Error DBSession::InternalOpenFileUser(std::shared_ptr<DBFileUser>& out,
                                      const std::vector<UniversalPath>& paths,
                                      DBFileUser* related, const DBAuthenticationInfo& auth,
                                      uint32_t openFlags, void* certVerifyInfo) {
  out.reset();
  if (Thread* thread = Thread::CurrentThread()) {
    thread->GetThreadStorage<DBSessionInfo>().mSessionID = GetID();
  }
  Error result(0);
  std::vector<UniversalPath> copy = paths;
  SessionLockHolder sessionLock(*this);
  FileListLockHolder fileListLock(sDBFileListChangeMutex);

  if (DBFile* open = InternalFindFile(copy, related, unistring())) {
    result = OpenFileUserAlreadyOpen(out, open, related, auth, sessionLock, fileListLock);
    if (fileListLock.owns_lock()) fileListLock.unlock();
    sessionLock.Release();
    if (result.code != 0 && result.code != 13) out.reset();
    return result;
  }
  if (copy.empty()) {
    if (fileListLock.owns_lock()) fileListLock.unlock();
    if (paths.empty()) {
      DBSessionLog(61,
                   "DBSession::OpenFileUser - we are at the end of the list and beginning is "
                   "different than the end ");
      return Error(100);
    }
    return DBSessionFileError(802, Error(20405), paths.front());
  }

  const uint32_t tryFlags = openFlags | ((openFlags & kOpenRetryWhenInUse) ? 0x200u : 0u);
  uint32_t retryFlags = openFlags & ~kOpenRetryWhenInUse;
  (void)retryFlags;
  DBFile* file = nullptr;
  bool foundOpen = false;
  int16_t previousCode = 0;
  UniversalPath previousPath;
  for (size_t i = 0; i < copy.size(); ++i) {
    const UniversalPath& candidate = copy[i];
    if (result.code == 1 || result.code == 214) break;
    if ((previousCode == 812 || previousCode == 20602) && i > 0 &&
        candidate.mType == previousPath.mType && candidate.mDirectory == previousPath.mDirectory &&
        candidate.mName == previousPath.mName) {
      continue;
    }
    if (file != nullptr) {
      (void)file->Close();
      delete file;
      file = nullptr;
    }
    file = NewDBFile(candidate);
    file->SetOpeningFlags(tryFlags);
    const unistring extension = auth.GetPrivilegeExtension().empty()
                                    ? (GetAuthenticationInfo().GetType() != DBAuthenticationInfo::kAuthNone
                                           ? GetAuthenticationInfo().GetPrivilegeExtension()
                                           : (related ? related->GetAuthenticationInfo().GetPrivilegeExtension()
                                                      : unistring()))
                                    : auth.GetPrivilegeExtension();
    const bool readOnly = (tryFlags & (kOpenWithoutLogin | kOpenReadOnly)) != 0;
    bool fallBack = !readOnly;
    File::Permission permission = File::Permission(readOnly ? 0 : 2);
    Error err;
    for (;;) {
      err = file->Open(permission, extension, certVerifyInfo, ShouldCheckPermittedList());
      if (err.code == 20402 && fallBack) {
        fallBack = false;
        permission = File::Permission(0);
        continue;
      }
      break;
    }
    if (err.code != 0) file->SetOpeningFlags(openFlags);
    if (err.code == 0) {
      // The same file may be open through another path already.
      std::vector<UniversalPath> one{candidate};
      DBFile* other = InternalFindFile(one, related, unistring());
      if (other != nullptr && other != file) {
        (void)file->Close();
        delete file;
        file = nullptr;
        result = OpenFileUserAlreadyOpen(out, other, related, auth, sessionLock, fileListLock);
        foundOpen = true;
      } else {
        result = Error(0);
      }
      break;
    }
    previousCode = err.code;
    previousPath = candidate;
    const bool exists = candidate.mType != UniversalPath::kType_QNNet && File(candidate, File::Fork(0)).Exists();
    switch (err.code) {
      case 1:
      case 212:
      case 214:
      case 20604:
        result = err;
        break;
      case 213:
        result = Error(212);
        break;
      case 805:
      case 807:
        if (err.code == 805) {
          DBSessionLog(2, "CannotOpenDamagedFile at OpenFileUser file: " + HBUtf8(candidate.mName));
        }
        result = DBSessionFileError(err.code, Error(0), file->GetPath());
        break;
      case 812:
        result = DBSessionFileError(802, err, file->GetPath());
        break;
      case 816: {
        Error mapped(816);
        const DBFileError details = DBFileError::HandleNonConvertibleFile(file, openFlags);
        mapped = Error(details.code);
        mapped.Set(details);
        result = mapped;
        break;
      }
      case 20402: {
        int32_t code = 802;
        if (exists) {
          DBFile* probe = NewDBFile(candidate);
          if (probe->Open(File::Permission(4), auth.GetPrivilegeExtension(), nullptr, false).code ==
              0) {
            code = 803;
            (void)probe->Close();
          }
          delete probe;
        }
        result = DBSessionFileError(code, err, file->GetPath());
        break;
      }
      case 20405:
      case 20602:
        result = DBSessionFileError(802, err, copy.front());
        break;
      default:
        result = DBSessionFileError(802, err, file->GetPath());
        break;
    }
    if (exists) break;
  }

  if (result.code == 0 && !foundOpen && file != nullptr) {
    bool stamped = false;
    uint16_t version = 0;
    if (DBSessionReadVersion(file, version) && version == 0) {
      DBSessionWriteVersion(file, kDBSessionFormatVersion);
      stamped = true;
    }
    if (!DBSessionReadVersion(file, version)) {
      DBSessionLog(2, "CannotOpenDamagedFile at OpenFileUser");
      result = DBSessionFileError(805, Error(0), file->GetPath());
    } else {
      const uint16_t lowest = (openFlags & kOpenAcceptOldVersions) ? 7 : kDBSessionFormatVersion;
      if (version > kDBSessionNewestVersion || version < lowest) {
        unistring text;
        HBPosition root(file);
        if (root.Get(DBSessionStatusKey(KDescription), text) == HBPosition::kNoEntry ||
            text.empty()) {
          const std::string v = std::to_string(version) + ".0";
          text = unistring(v.begin(), v.end());
        }
        root.Disassociate();
        result = DBSessionFileError(version < lowest ? 816 : 806, Error(0), file->GetPath(), text);
      } else if ((openFlags & (kOpenAcceptOldVersions | kOpenWithoutLogin)) == 0 &&
                 file->IsReadOnly() && !DBSessionHasValue(file, DBSessionStatusKey(KFormat))) {
        result = DBSessionFileError(804, Error(0), file->GetPath());
      }
    }
    if (result.code == 0) {
      DBFile* handed = file;
      file = nullptr;  // InternalCreateFileUser owns it from here
      result = InternalCreateFileUser(handed, out, related, kOpenedFile, auth, sessionLock,
                                      fileListLock, stamped);
    }
  }
  if (fileListLock.owns_lock()) fileListLock.unlock();
  sessionLock.Release();
  if (file != nullptr) {
    (void)file->Close();
    delete file;
  }
  if (result.code != 0 && result.code != 13) out.reset();
  return result;
}

Error DBSession::OpenFileUserAlreadyOpen(std::shared_ptr<DBFileUser>& out, DBFile* file,
                                         DBFileUser* related, const DBAuthenticationInfo& auth,
                                         SessionLockHolder& sessionLock,
                                         FileListLockHolder& fileListLock) {
  std::shared_ptr<DBFileUser> found = file->GetFileUserBySession(this);
  if (found) {
    if (fileListLock.owns_lock()) fileListLock.unlock();
    if (found->GetPrivileges() == nullptr || found->GetSessionFlags().mOpenedWithoutLogin.load()) {
      return Error(1);
    }
    if (related != nullptr && found->GetAuthFileCatalog()->GetRequiresAuthorization()) {
      Error err = found->GetAuthFileCatalog()->VerifyAuthorization(related);
      if (err.code == 825) err = AddAuthorization(err, *related, *found);
      if (err.code != 0) return err;
    }
    out = found;
    if (auth.GetType() != DBAuthenticationInfo::kAuthNone && !(auth == found->GetAuthenticationInfo())) {
      return Error(13);
    }
    sessionLock.Release();
    return Error(0);
  }
  if (file->IsOpen() || file->mConnection.load() != nullptr) {
    return InternalCreateFileUser(file, out, related, kAlreadyOpenFile, auth, sessionLock,
                                  fileListLock, false);
  }
  if (fileListLock.owns_lock()) fileListLock.unlock();
  return DBSessionFileError(803, Error(20402), file->GetPath());
}

Error DBSession::OpenFileUserFailed(const Error& err, const HBAbstractKey&, DBFileUser*,
                                    std::shared_ptr<DBFileUser>&) {
  DBFileError details;
  (void)details.Retrieve(err);
  DBSessionLog(61, "DBSession::OpenFileUserFailed - returning base case, filename:" +
                       HBUtf8(details.mPath.mName) + " error:" + std::to_string(err.code) +
                       " file error code:" + std::to_string(details.code));
  return Error(100);
}

// ===== table references =====

void DBSession::AddTableReferences(DBFileUser& a, DBFileUser* newUser) {
  const bool self = newUser == nullptr || newUser == &a;
  DBTableAliasCatalog* aliases = a.GetTableAliasCatalog();
  if (aliases == nullptr || !aliases->Exists()) return;
  std::vector<HBSerialKey<5>> keys;
  {
    std::unique_ptr<DBMemberIterator> it(aliases->MakeIterator(DBCatalog::kKeyOrder));
    if (!it) return;
    it->SetAccessCheck(false);
    while (it->Next(1)) keys.emplace_back(it->GetCurrentKey());
  }
  std::vector<HBSerialKey<5>> failed;
  for (const auto& key : keys) {
    DBTableAlias alias(aliases, key);
    const DBTableAlias::Definition& definition = alias.GetDefinition();
    if (definition.mFileRef == KLocalToFile) {
      if (!self) continue;
    } else {
      if (std::find(failed.begin(), failed.end(), definition.mFileRef) != failed.end()) continue;
      DBFileReference reference(a.GetFileRefCatalog(), definition.mFileRef);
      std::shared_ptr<DBFileUser> target;
      const Error err = reference.GetReferencedFileUser(target, !self, false);
      if (err.code != 0 || !target || !target->IsFileOpen() ||
          (!self && target.get() != newUser)) {
        failed.push_back(definition.mFileRef);
        continue;
      }
    }
    if (DBTableProxy* proxy = a.GetTableProxy(key)) {
      proxy->GetAliasReferences().Add(key, &a, alias.HasCascade() ? 1u : 0u);
    }
  }
}

void DBSession::RemoveTableReferences(DBFileUser& fileUser) {
  const void* owner = &fileUser;
  RemoveTableReferences([owner](std::weak_ptr<DBFileUser>& weak) {
    if (auto user = weak.lock()) user->RemoveTableReferencesOf(owner);
  });
}

void DBSession::RemoveTableReferences(const std::function<void(std::weak_ptr<DBFileUser>&)>& fn) {
  for (auto weak : mFileUsers.copy_vector()) fn(weak);
}

void DBSession::CleanUpTempFileNodes(DBFileUser& fileUser) {
  HBFile* temp = fileUser.GetTempFile();
  if (temp == nullptr) return;
  HBPosition root(temp);
  (void)root.Delete(KJoinResults);
  root.Disassociate();
}

// ===== closing =====

Error DBSession::CloseFileUser(std::shared_ptr<DBFileUser>& fileUser) {
  if (!fileUser) return Error(0);
  Error err(0);
  auto& flags = fileUser->GetSessionFlags();
  const std::string name =
      fileUser->GetDBFile() ? HBUtf8(fileUser->GetDBFile()->GetPath().mName) : std::string();
  if (!flags.mDestroyed.load()) {
    flags.mDestroyed = true;
    err = DestroyFileUser(fileUser.get());
    const bool unique = fileUser.use_count() == 1;
    if (err.code != 0 || !unique) {
      flags.mDestroyed = false;
      DBSessionLog(62, "CloseFileUser: fileUser not destroyed " + name + ", unique " +
                           (unique ? "T" : "F") + ", error " + std::to_string(err.code));
    }
  }
  if (err.code != 0) return err;
  if (fileUser.use_count() == 1) {
    fileUser.reset();
    return Error(0);
  }
  DBSessionLog(62, "CloseFileUser: " + name + " destroyed " +
                       (flags.mDestroyed.load() ? "T" : "F") + " error 13");
  return Error(13);
}

Error DBSession::DestroyFileUser(DBFileUser* fileUser) {
  if (fileUser == nullptr) return Error(0);
  DrainDeferredJobs(*fileUser);
  {
    SessionLockHolder sessionLock(*this);
    fileUser->GetSessionFlags().mInUse = false;
  }
  if (fileUser->IsSharingOwner()) {
    const Error err = fileUser->SetShareable(false, nullptr);
    if (err.code != 0) {
      DBSessionLog(62, "DestroyFileUser: SetShareable error " + std::to_string(err.code));
      return err;
    }
  }
  DBFile* file = fileUser->GetDBFile();
  if (file != nullptr && file->IsOpen() && file->CountFileUsers() <= 1 && !file->IsReadOnly()) {
    (void)file->Flush();
    if (file->IsDirty() && (file->GetOpeningFlags() & 0x800) == 0) FileStats::Update(*fileUser);
  }
  fileUser->FlushCachedMembers();
  return Error(0);
}

Error DBSession::CloseAllFileUsers() {
  Error err(0);
  size_t previousRefusals = size_t(-1);
  for (;;) {
    std::vector<std::shared_ptr<DBFileUser>> users;
    GetFileUserListCopy(users);
    std::stable_sort(users.begin(), users.end(), [](const auto& x, const auto& y) {
      return (x ? x->GetCreateSerial() : 0) < (y ? y->GetCreateSerial() : 0);
    });
    for (auto& user : users) DBValueListIter::RemoveEntriesForFileUser(user.get());
    size_t refusals = 0;
    for (auto& user : users) {
      std::shared_ptr<DBFileUser> mine = std::move(user);
      user.reset();
      // The copy above holds the other references; closing ours is the
      // last when nobody else holds the file user.
      err = CloseFileUser(mine);
      if (err.code == 13) {
        ++refusals;
        err = Error(0);
      } else if (err.code != 0) {
        return err;
      }
    }
    users.clear();
    if (refusals == 0 || refusals == previousRefusals) break;
    previousRefusals = refusals;
  }
  if (err.code == 0 && !mFileUsers.empty()) return Error(13);
  return err;
}

void DBSession::DisconnectAllFileUsers(bool all) {
  std::vector<std::shared_ptr<DBFileUser>> users;
  GetFileUserListCopy(users);
  for (auto& user : users) {
    if (all || DBSessionIsHosted(user->GetDBFile())) user->Disconnect(unistring(), false);
  }
}

void DBSession::RemoveZombieDatabase(const unistring& baseName) {
  try {
    std::lock_guard<std::mutex> hold(sDBFileListChangeMutex);
    std::vector<DBFile*> zombies;
    for (DBFile* file : sDBFileList) {
      if (file != nullptr && file->IsOpen() && file->GetPath().GetBasename() == baseName) {
        zombies.push_back(file);
      }
    }
    for (DBFile* file : zombies) RemoveFromFileList(file);
  } catch (...) {
  }
}

void DBSession::DumpDBFiles() {
  try {
    if (!gDebugger.IsPrintable(46)) return;
    std::lock_guard<std::mutex> hold(sDBFileListChangeMutex);
    for (DBFile* file : sDBFileList) {
      if (file == nullptr || !file->IsOpen()) continue;
      DBSessionLog(46, "DumpDBFileInfo path:" + HBUtf8(file->GetPath().mDirectory) +
                           " name:" + HBUtf8(file->GetPath().mName));
      ForEachSession([&](DBSession& session) {
        if (file->GetFileUserBySession(&session)) {
          DBSessionLog(46, "   session ID:" + std::to_string(session.GetID()));
        }
        return false;
      });
    }
    DBSessionLog(46, "************* DumpDBFileInfo ***************");
  } catch (...) {
  }
}

}  // namespace Velmar

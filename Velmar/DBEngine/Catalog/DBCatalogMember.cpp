// One member of a catalog: where its node lies, opening it for editing
// (with nested working levels), committing, aborting, creating, copying and
// deleting it, its flags and its name rules.
#include <chrono>
#include <cstring>
#include <thread>

#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/DBObjectTags.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

const unistring DBCatalogMember::FolderEndName = u"--";

DBCatalogMember::DBCatalogMember(DBCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogCommon(key), mCatalog(catalog) {
  if (mCatalog) mCatalog->AddMemberReference(this);
}

DBCatalogMember::DBCatalogMember(const DBCatalogMember& other)
    : DBCatalogCommon(other.mKey), mCatalog(other.mCatalog) {
  mAccessMode.store(other.mAccessMode.load());
  if (mCatalog) mCatalog->AddMemberReference(this);
}

DBCatalogMember::~DBCatalogMember() {
  if (mCatalog && !mRemoved.exchange(true)) mCatalog->RemoveMemberReference(this);
  mBundleLock.reset();
}

void DBCatalogMember::ClearCachedData() const {
  InvalidatePosition();
  mFlagsValid.store(false);
  mPrivateFlagsValid.store(false);
}

std::shared_ptr<DBBundleLock> DBCatalogMember::GetLock() const {
  if (mBundleLock) return mBundleLock;
  return mCatalog ? mCatalog->GetLock() : nullptr;
}

unistring DBCatalogMember::GetCatalogName() const {
  if (mCatalog == nullptr) return unistring();
  HBKey<255> path;
  mCatalog->GetCatalogKeyPath(path);
  return DBCatalog::GetCatalogName(path, true);
}

DBFileUser* DBCatalogMember::GetFileUser() const {
  return mCatalog ? mCatalog->GetFileUser() : nullptr;
}

const HBAbstractKey& DBCatalogMember::GetDataPosKey() const { return KNull; }

DBCatalogCommon::AccessMode DBCatalogMember::GetAccessMode() const {
  AccessMode own = mAccessMode.load();
  if (own != 0 || mCatalog == nullptr) return own;
  return mCatalog->GetAccessMode();
}

void DBCatalogMember::SetAccessMode(AccessMode mode) {
  mAccessMode.store(mode);
  InvalidatePosition();
}

// ----- paths -----

void DBCatalogMember::GetKeyPathAt(uint32_t level, HBAbstractKey& out) const {
  out.Clear();
  if (mCatalog) mCatalog->GetCatalogKeyPath(out);
  const bool shared = mBundleLock && mCatalog && mBundleLock == mCatalog->GetLock();
  if (shared && GetAccessMode() != 3)
    out.Append(KModified);
  else
    out.Append(KItems);
  if (level == 0) {
    out.Append(mKey);
    return;
  }
  // Nested level n: one sub-key of n (4 bytes big-endian) joined with the
  // value bytes of the member key's first sub-key.
  uint8_t sub[64];
  const uint8_t* k = mKey.GetBytes();
  uint32_t valueLen = mKey.GetLength() >= 1 ? k[1] : 0;
  if (valueLen + 2 > mKey.GetSize()) valueLen = 0;
  sub[0] = uint8_t(4 + valueLen);
  sub[1] = uint8_t(level >> 24);
  sub[2] = uint8_t(level >> 16);
  sub[3] = uint8_t(level >> 8);
  sub[4] = uint8_t(level);
  if (valueLen) std::memcpy(sub + 5, k + 2, valueLen);
  out.Append(sub + 1, 4 + valueLen);
}

void DBCatalogMember::GetKeyPath(HBAbstractKey& out) const { GetKeyPathAt(mLevel, out); }

bool DBCatalogMember::IsTouched(const HBAbstractKey& changedKey) const {
  HBKey<255> path;
  GetKeyPath(path);
  return path.Contains(changedKey);
}

bool DBCatalogMember::SetupNodePos(HBPosition& position, const HBAbstractKey& subKey) const {
  if (mKey.IsEmpty() || mCatalog == nullptr) return false;
  ReentrantMutex* mutex = Hold(true);
  if (mutex) mutex->Grab();
  bool ok = false;
  if (mDataPosValid && position.GetAnchor(mDataPos, subKey)) {
    ok = true;
  } else {
    HBPosition root;
    HBKey<255> path;
    GetKeyPath(path);
    if (GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) {
      HBPosition node;
      if (node.GetAnchor(root, path)) {
        mDataPos = node;
        mDataPosValid = true;
        ok = position.GetAnchor(mDataPos, subKey);
      }
      if (!ok && Download(root, path)) {
        HBPosition fetched;
        if (fetched.GetAnchor(root, path)) {
          mDataPos = fetched;
          mDataPosValid = true;
          ok = position.GetAnchor(mDataPos, subKey);
        }
      }
    }
  }
  if (mutex) mutex->Release();
  if (!ok) {
    position.Disassociate();
    Release();
  }
  return ok;
}

bool DBCatalogMember::IsDownloaded() const {
  HBPosition root;
  HBKey<255> path;
  GetKeyPath(path);
  if (!GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) return false;
  return root.Get(path) != HBPosition::kNoEntry;
}

bool DBCatalogMember::Exists() const {
  if (mKey.IsEmpty()) return false;
  HBPosition pos;
  if (!SetupNodePos(pos, KNull)) return false;
  pos.Disassociate();
  Release();
  return true;
}

// ----- data items -----

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const unistring& text) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KNull)) return;
  if (text.empty())
    pos.Delete(key);
  else
    pos.Put(key, text);
  pos.Disassociate();
  Release();
  mModified = true;
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const void* bytes,
                                    uint32_t length) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KNull)) return;
  if (length == 0)
    pos.Delete(key);
  else
    pos.Put(key, bytes, length);
  pos.Disassociate();
  Release();
  mModified = true;
}

void DBCatalogMember::SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KNull)) return;
  if (value.IsEmpty())
    pos.Delete(key);
  else
    pos.Put(key, value);
  pos.Disassociate();
  Release();
  mModified = true;
}

unistring DBCatalogMember::GetName() const { return GetMemberData(KName); }

uint64_t DBCatalogMember::GetMemberFlags() const {
  if (!mFlagsValid.load()) {
    mFlagsValid.store(true);
    uint64_t v = 0;
    GetMemberDataSwapped(KMemberFlags, v);
    mFlags = v;
  }
  return mFlags;
}

void DBCatalogMember::SetMemberFlags(uint64_t flags) {
  uint64_t cache = GetMemberFlags();
  uint64_t v = (flags & 0x3F) | (cache & ~uint64_t(0x3F));
  mFlags = v;
  const bool wasModified = mModified;
  mModified = false;
  SetMemberDataSwapped(KMemberFlags, v);
  // A write that did not happen (closed member) leaves the cache invalid,
  // so the next read sees the stored flags again.
  mFlagsValid.store(mModified);
  mModified = mModified || wasModified;
}

uint64_t DBCatalogMember::GetPrivateMemberFlags() const {
  if (!mPrivateFlagsValid.load()) {
    uint64_t v = 0;
    if (GetMemberDataSwapped(KPrivateMemberFlags, v, true)) mPrivateFlagsValid.store(true);
    mPrivateFlags = v;
  }
  return mPrivateFlags;
}

void DBCatalogMember::SetPrivateMemberFlags(uint64_t flags) {
  GetPrivateMemberFlags();
  mPrivateFlags = flags;
  const bool wasModified = mModified;
  mModified = false;
  SetMemberDataSwapped(KPrivateMemberFlags, flags);
  mPrivateFlagsValid.store(mModified);
  mModified = mModified || wasModified;
}

void DBCatalogMember::SetFolderState(uint64_t state) {
  uint64_t f = GetMemberFlags();
  SetMemberFlags((f & ~uint64_t(0x1F)) | (state & 0x1F));
}

Error DBCatalogMember::CheckOut() {
  SetMemberFlags(GetMemberFlags() | kCheckedOut);
  return Error(0);
}

Error DBCatalogMember::CheckIn() {
  SetMemberFlags(GetMemberFlags() & ~kCheckedOut);
  return Error(0);
}

Error DBCatalogMember::GetCRC(CRC& out) const {
  uint8_t buf[17];
  uint32_t size = 0;
  if (!GetMemberData(KCount, buf, size, sizeof buf) || size != 16) return Error(10);
  std::memcpy(out.mBytes, buf, 16);
  return Error(0);
}

// ----- opening -----

Error DBCatalogMember::Open(bool force) {
  if (mCatalog == nullptr) return Error(-1);
  if ((mCatalog->GetConstructionFlags() & DBCatalog::kBundle) && !mCatalog->IsOpen())
    return Error(8000);
  if (!force && (GetMemberFlags() & kCheckedOut)) return Error(309);
  if (IsOpen()) {
    InvalidatePosition();
    if (GetAccessMode() == 3) return Error(0);
    HBKey<255> from, to;
    GetKeyPathAt(mLevel, from);
    GetKeyPathAt(mLevel + 1, to);
    HBPosition root;
    if (!GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) return Error(10);
    if (!root.CopyFrom(root, from, to, false)) return Error(10);
    ++mLevel;
    return Error(0);
  }
  return DoOpen(KNull);
}

Error DBCatalogMember::DoOpen(const HBAbstractKey& lockSubKey) {
  HBKey<255> path;
  GetKeyPathAt(0, path);
  DBFileUser* fu = GetFileUser();
  HBKey<16> stamp;
  bool haveStamp = false;
  const AccessMode mode = GetAccessMode();
  if (mCatalog->IsOpen()) {
    mBundleLock = mCatalog->GetLock();
  } else if (mode == 1 || mode == 3) {
    mBundleLock = DBBundleLock::CreateFakeLock(fu);
  } else {
    if (fu == nullptr) return Error(6);
    if (!(mCatalog->GetConstructionFlags() & DBCatalog::kIgnorePrefs) &&
        (fu->GetPrefs().mFlags & DocumentPrefs::kNoCatalogMods))
      return Error(6);
    DBFile* file = fu->GetDBFile();
    if (file == nullptr) return Error(6);
    if (file->IsReadOnly()) {
      Error err(6);
      const uint32_t links = file->GetHardLinkCount();
      if (links > 1) err.Set(ExtendedError(6, static_cast<int32_t>(links)));
      return err;
    }
    HBKey<255> lockPath(path);
    lockPath.Append(lockSubKey);
    const uint32_t type = mode == 2 ? DBBundleLock::kExclusive : DBBundleLock::kOpenForEdit;
    Error err;
    for (;;) {
      err = DBBundleLock::CreateLock(mBundleLock, fu, lockPath, type, 0, &stamp);
      if (err.code != 8003 || !(mCatalog->GetConstructionFlags() & DBCatalog::kRetryLocks)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (err.code != 0) {
      mBundleLock.reset();
      return err;
    }
    haveStamp = !stamp.IsEmpty();
  }
  InvalidatePosition();
  if (!mNew) {
    HBKey<255> openPath;
    GetKeyPathAt(0, openPath);
    // The committed node is looked for under KItems; the working path may
    // lie under KModified (the catalog is open).
    HBKey<255> committed;
    mCatalog->GetCatalogKeyPath(committed);
    committed.Append(KItems);
    committed.Append(mKey);
    if (!OpenDownload(committed, haveStamp ? &stamp : nullptr)) {
      Abort();
      return Error(10);
    }
  }
  return Error(0);
}

// ----- committing and aborting -----

Error DBCatalogMember::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
  if (!IsOpen()) return Error(0);
  if (mLevel > 0) {
    HBKey<255> from, to;
    GetKeyPathAt(mLevel, from);
    GetKeyPathAt(mLevel - 1, to);
    HBPosition root;
    if (GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) {
      root.CopyFrom(root, from, to, false);
      root.Delete(from);
    }
    --mLevel;
    InvalidatePosition();
    return Error(0);
  }
  Error err = DoCommitProcessing(handler);
  if (err.code != 0) {
    if (abortOnError || err.code == 20603) Abort();
    return err;
  }
  err = DoCommit(2, abortOnError);
  if (err.code == 0 && mCatalog) {
    if (mCatalog->IsOpen()) mCatalog->ClearCachedData(mKey, nullptr);
  }
  return err;
}

Error DBCatalogMember::DoCommit(TransferMode mode, bool abortOnError) {
  if (mCatalog == nullptr) return Error(-1);
  bool changed = false, catalogWasOpen = false;
  Error err = mCatalog->BeginUpdateCatalog(*this, false, changed, catalogWasOpen);
  if (err.code == 0) {
    const AccessMode am = GetAccessMode();
    if (am != 1 && am != 3) {
      IncrementModCount(mNew);
      GenerateUUID(false);
    }
    err = Upload(false, mode);
    if (err.code == 0) {
      err = mCatalog->EndUpdateCatalog(*this, false, changed, catalogWasOpen);
      mNew = false;
      mModified = false;
    }
  }
  if (err.code == 20603 || (err.code != 0 && abortOnError)) Abort();
  return err;
}

Error DBCatalogMember::Abort() {
  if (!IsOpen()) return Error(0);
  if (mLevel > 0) {
    HBKey<255> path;
    GetKeyPathAt(mLevel, path);
    HBPosition root;
    if (GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) root.Delete(path);
    --mLevel;
  } else {
    OnAbort();
    // A member working inside its open catalog drops its working copy from
    // the catalog's area, so the catalog's commit does not write it.
    if (mCatalog && mBundleLock == mCatalog->GetLock() && GetAccessMode() != 3) {
      HBKey<255> path;
      GetKeyPathAt(0, path);
      HBPosition root;
      if (GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) {
        root.Delete(path);
        if (mNew) {
          HBKey<255> committed;
          mCatalog->GetCatalogKeyPath(committed);
          committed.Append(KItems);
          committed.Append(mKey);
          root.Delete(committed);
        }
      }
      mBundleLock.reset();
    } else {
      ReleaseBundleLock();
    }
    mNew = false;
    mModified = false;
  }
  ClearCachedData();
  return Error(0);
}

// ----- creating, copying, deleting -----

Error DBCatalogMember::Create(const HBAbstractKey* wantedKey) {
  if (mCatalog == nullptr) return Error(-1);
  if ((mCatalog->GetConstructionFlags() & DBCatalog::kBundle) && !mCatalog->IsOpen())
    return Error(8000);
  HBKey<32> key;
  if (wantedKey) key = *wantedKey;
  Error err = mCatalog->GenerateMemberKey(key);
  if (err.code != 0) return err;
  SetKey(key);
  mNew = true;
  err = Open(false);
  if (err.code != 0) {
    mNew = false;
    return err;
  }
  HBPosition root;
  HBKey<255> path;
  GetKeyPath(path);
  if (GetRootPos(root, GetLock(), GetAccessMode(), GetFileUser())) root.PutNodeIfMissing(path);
  mModified = true;
  return Error(0);
}

DBCatalogMember* DBCatalogMember::MakeCopy() const {
  return mCatalog ? mCatalog->MakeMember(mKey) : nullptr;
}

Error DBCatalogMember::CreateCopy(const DBCatalogMember& source, const HBAbstractKey* wantedKey) {
  Error err = Create(wantedKey);
  if (err.code != 0) return err;
  HBPosition from, to;
  bool ok = false;
  if (source.SetupNodePos(from, source.GetDataPosKey())) {
    if (SetupNodePos(to, KNull)) {
      ok = to.CopyFrom(from, KNull, KNull, false);
      to.Disassociate();
      Release();
    }
    from.Disassociate();
    source.Release();
  }
  if (!ok) {
    Abort();
    return Error(10);
  }
  mFlags = source.mFlags;
  mFlagsValid.store(source.mFlagsValid.load());
  mPrivateFlags = source.mPrivateFlags;
  mPrivateFlagsValid.store(source.mPrivateFlagsValid.load());
  unistring tags = GetTagListString();
  if (!tags.empty()) {
    if (DBObjectTags::HasTag(DBObjectTags::kPrimaryTag, tags)) {
      DBObjectTags::Remove(DBObjectTags::kPrimaryTag, tags);
      DBObjectTags::Add(DBObjectTags::kPossibleSecondaryTag, tags);
    }
    DBObjectTags::Remove(DBObjectTags::kDefaultObjectTag, tags);
    SetTagListString(tags);
  }
  GenerateUUID(true);
  SetUUID(unistring(), false);
  SetOwnerID(unistring());
  mModified = true;
  return Error(0);
}

Error DBCatalogMember::Delete(InteractiveErrorHandler* handler) {
  if (mCatalog == nullptr) return Error(-1);
  if (mNew) return Abort();
  const bool wasOpen = IsOpen();
  Error err;
  if (!wasOpen) {
    if ((mCatalog->GetConstructionFlags() & DBCatalog::kBundle) && !mCatalog->IsOpen())
      return Error(8000);
    err = Open(false);
    if (err.code != 0) return err;
  }
  bool changed = false, catalogWasOpen = false;
  err = DoDeleteProcessing(handler);
  if (err.code == 0) err = mCatalog->BeginUpdateCatalog(*this, true, changed, catalogWasOpen);
  if (err.code == 0) err = Upload(true, 2);
  if (err.code == 0) {
    err = mCatalog->EndUpdateCatalog(*this, true, changed, catalogWasOpen);
    mNew = false;
    mModified = false;
    HBKey<3> unknown(KUnknown);
    mBundleLock.reset();
    SetKey(unknown);
  }
  if (!wasOpen) Abort();
  return err;
}

// ----- names -----

bool DBCatalogMember::IsValidNameLength(const unistring& name) {
  const unsigned n = Unicode::CountGraphemes(name.begin(), name.end());
  return n >= 1 && n <= 100;
}

Error DBCatalogMember::BasicValidateName(const unistring& name) {
  if (!IsValidNameLength(name)) {
    Error err(11);
    ErrorCount detail;
    detail.code = 11;
    detail.value = 100;
    err.Set(detail);
    return err;
  }
  for (char16_t c : name)
    if (c < 32) return Error(11);
  return Error(0);
}

Error DBCatalogMember::ValidateName(const unistring& name) const { return BasicValidateName(name); }

Error DBCatalogMember::NameHasLeadingTrailingSpaces(const unistring& name) {
  if (Unicode::IsLeadingTrailingSpace(name, false) || Unicode::IsLeadingTrailingSpace(name, true))
    return Error(8200);
  return Error(0);
}

Error DBCatalogMember::SetName(const unistring& name) {
  Error err = ValidateName(name);
  if (err.code == 0 || err.code == 8200) SetMemberData(KName, name);
  return err;
}

Error DBCatalogMember::CleanNameForConversion(unistring& name, bool strip) {
  Error err;
  for (char16_t& c : name) {
    if (c < 32) {
      c = u' ';
      err = Error(11);
    }
  }
  if (strip) {
    Unicode::StripLeadingSpaces(name);
    Unicode::StripTrailingSpaces(name);
  }
  if (Unicode::CountGraphemes(name.begin(), name.end()) > 100) {
    unistring cut;
    Unicode::TruncateGraphemes(cut, name, 100, Unicode::kTruncate_Plain);
    name = cut;
  }
  if (name.empty()) name = DBResourceHook::GetResourceString(129, 162, 1);
  return err;
}

}  // namespace Velmar

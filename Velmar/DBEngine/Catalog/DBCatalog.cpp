// The generic catalog: its node and index, member keys, counts, the key
// list, opening and committing around member changes, stored flags and
// names.
#include <chrono>
#include <cstring>
#include <thread>

#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

// Reads a key-valued item of at most `room` value bytes; false (key
// cleared) when absent, longer, or malformed.
bool DBCatalogReadKeyItem(HBPosition& pos, const HBAbstractKey& item, HBAbstractKey& out,
                          uint32_t room) {
  out.Clear();
  uint8_t bytes[256] = {};
  uint32_t size = 0;
  if (pos.Get(item, bytes + 1, size, 255) != HBPosition::kDataEntry) return false;
  if (size == 0 || size > room) return false;
  bytes[0] = uint8_t(size);
  if (!HBAbstractKey::IsValid(bytes)) return false;
  out = HBAbstractKey::FromBytes(bytes);
  return true;
}

}  // namespace

// ----- MemberCountAdjuster -----

uint32_t MemberCountAdjuster::Apply(uint32_t count, int32_t delta) {
  if (delta < 0) {
    const uint32_t magnitude = uint32_t(-(int64_t)delta);
    return magnitude >= count ? 0 : count - magnitude;
  }
  return count + uint32_t(delta);
}

void MemberCountAdjuster::Apply(HBPosition& position, const HBAbstractKey& key) const {
  uint8_t b[8] = {};
  uint32_t size = 0;
  uint32_t count = 0;
  if (position.Get(key, b, size, sizeof b) == HBPosition::kDataEntry && size == 4)
    count = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  const uint32_t v = Apply(count, mDelta);
  const uint8_t out[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  position.Put(key, out, 4);
}

// ----- construction -----

DBCatalog::DBCatalog(DBFileUser* fileUser, const HBAbstractKey& key, uint32_t flags)
    : DBCatalogCommon(key), mFileUser(fileUser), mCatalogLock(1), mFlags(flags) {}

DBCatalog::~DBCatalog() {
  MutexHolder<Mutex> hold(mMembersMutex);
  for (DBCatalogMember* m : mMembers) {
    m->mRemoved.store(true);
    m->Detach();
  }
  mMembers.clear();
}

void DBCatalog::AddMemberReference(DBCatalogMember* member) {
  MutexHolder<Mutex> hold(mMembersMutex);
  mMembers.insert(member);
}

void DBCatalog::RemoveMemberReference(DBCatalogMember* member) {
  MutexHolder<Mutex> hold(mMembersMutex);
  mMembers.erase(member);
}

void DBCatalog::ClearCachedData() const {
  {
    MutexHolder<LongWaitMutex> hold(mCatalogLock);
    InvalidatePosition();
    mCatalogFlagsLoaded = false;
  }
  MutexHolder<Mutex> hold(mMembersMutex);
  for (DBCatalogMember* m : mMembers) m->ClearCachedData();
}

void DBCatalog::ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const {
  MutexHolder<Mutex> hold(mMembersMutex);
  for (DBCatalogMember* m : mMembers)
    if (m != skip && m->GetKey() == memberKey) m->ClearCachedData();
}

void DBCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KEnd; }

const HBAbstractKey& DBCatalog::GetDataPosKey() const { return KIndex; }

void DBCatalog::SetAccessMode(AccessMode mode) {
  mAccessMode.store(mode);
  MutexHolder<LongWaitMutex> hold(mCatalogLock);
  InvalidatePosition();
}

bool DBCatalog::IsTouched(const HBAbstractKey& changedKey) const {
  if (changedKey.IsEmpty()) return true;
  HBKey<255> path;
  GetCatalogKeyPath(path);
  return changedKey.Contains(path);
}

// ----- the node -----

bool DBCatalog::SetupNodePos(HBPosition& position, const HBAbstractKey& subKey) const {
  if (mKey.IsEmpty()) return false;
  MutexHolder<LongWaitMutex> hold(mCatalogLock);
  ReentrantMutex* mutex = Hold(true);
  if (mutex) mutex->Grab();
  bool ok = false;
  if (mDataPosValid && position.GetAnchor(mDataPos, subKey)) {
    ok = true;
  } else {
    HBPosition root;
    HBKey<255> path;
    GetKeyPath(path);
    const AccessMode mode = GetAccessMode();
    if (GetRootPos(root, GetLock(), mode, mFileUser)) {
      HBPosition node;
      if (node.GetAnchor(root, path)) {
        mDataPos = node;
        mDataPosValid = true;
        ok = position.GetAnchor(mDataPos, subKey);
      }
      if (!ok) {
        DBFile* file = mFileUser ? mFileUser->GetDBFile() : nullptr;
        if (mode != 2 || (file && !file->IsReadOnly())) {
          const bool hadNode = root.Get(path) == HBPosition::kHierarchyEntry;
          if (!hadNode) Download(root, path);
          HBPosition made;
          made.SetAnchor(root, path);
          mDataPos = made;
          mDataPosValid = true;
          if (!subKey.IsEmpty()) {
            position.SetAnchor(mDataPos, subKey);
          } else {
            position = mDataPos;
          }
          // Counts cached for a restricted user must be computed again
          // after the node came from elsewhere.
          if (mode != 2 && !hadNode) mDataPos.Put(KCachedCountValid, KFalse);
          ok = true;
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

void DBCatalog::SetMemberData(const HBAbstractKey& key, const unistring& text) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return;
  pos.Put(key, text);
  pos.Disassociate();
  Release();
  mModified = true;
}

void DBCatalog::SetMemberData(const HBAbstractKey& key, const void* bytes, uint32_t length) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return;
  pos.Put(key, bytes, length);
  pos.Disassociate();
  Release();
  mModified = true;
}

void DBCatalog::SetMemberData(const HBAbstractKey& key, const HBAbstractKey& value) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return;
  pos.Put(key, value);
  pos.Disassociate();
  Release();
  mModified = true;
}

bool DBCatalog::MemberExists(const HBAbstractKey& memberKey) const {
  if (memberKey.IsEmpty()) return false;
  HBPosition pos;
  bool found = false;
  if (mFlags & kBundle) {
    if (!SetupNodePos(pos, KNull)) return false;
    HBKey<255> k(KItems);
    k.Append(memberKey);
    found = pos.Get(k) != HBPosition::kNoEntry;
  } else {
    if (!GetDataPos(pos, KList, false)) return false;
    found = pos.Get(memberKey) != HBPosition::kNoEntry;
  }
  pos.Disassociate();
  Release();
  return found;
}

bool DBCatalog::Exists() const {
  if (mKey.IsEmpty()) return false;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return false;
  pos.GetBegin();
  HBKey<255> k;
  const bool any = pos.GetNext(k) != HBPosition::kNoEntry;
  pos.Disassociate();
  Release();
  return any;
}

void DBCatalog::GetLastMemberKey(HBAbstractKey& out) const {
  if (!GetMemberData(KSerNum, out, 9)) out = KBegin;
}

uint32_t DBCatalog::GetStoredCount() const {
  uint32_t n = 0;
  GetMemberDataSwapped(KCount, n);
  return n;
}

// ----- opening -----

Error DBCatalog::DoOpen(bool lockIndex) {
  HBKey<255> path;
  GetKeyPath(path);
  const AccessMode mode = GetAccessMode();
  HBKey<16> stamp;
  bool haveStamp = false;
  if (mode == 1 || mode == 3) {
    mBundleLock = DBBundleLock::CreateFakeLock(mFileUser);
  } else {
    DBFile* file = mFileUser ? mFileUser->GetDBFile() : nullptr;
    if (file == nullptr) return Error(6);
    if (file->IsReadOnly()) {
      Error err(6);
      const uint32_t links = file->GetHardLinkCount();
      if (links > 1) err.Set(ExtendedError(6, static_cast<int32_t>(links)));
      return err;
    }
    HBKey<255> lockPath(path);
    if (lockIndex) lockPath.Append(KIndex);
    const uint32_t type = mode == 2 ? DBBundleLock::kExclusive : DBBundleLock::kOpenForEdit;
    Error err;
    for (;;) {
      err = DBBundleLock::CreateLock(mBundleLock, mFileUser, lockPath, type, 0,
                                     lockIndex ? &stamp : nullptr);
      if (err.code != 8003 || !(lockIndex || (mFlags & kRetryLocks))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (err.code != 0) {
      mBundleLock.reset();
      return err;
    }
    haveStamp = lockIndex && !stamp.IsEmpty();
  }
  {
    MutexHolder<LongWaitMutex> hold(mCatalogLock);
    InvalidatePosition();
  }
  if (!mNew) OpenDownload(path, haveStamp ? &stamp : nullptr);
  return Error(0);
}

Error DBCatalog::Open(bool force) {
  if (IsOpen()) return Error(0);
  if (force) return DoOpen(false);
  if (IsCheckedOut()) return Error(309);
  if (!(mFlags & kIgnorePrefs) && mFileUser &&
      (mFileUser->GetPrefs().mFlags & DocumentPrefs::kNoCatalogMods))
    return Error(6);
  return DoOpen(false);
}

Error DBCatalog::Create() {
  mNew = true;
  Error err = Open(false);
  if (err.code != 0) {
    mNew = false;
    return err;
  }
  HBPosition root;
  HBKey<255> path;
  GetKeyPath(path);
  if (GetRootPos(root, GetLock(), GetAccessMode(), mFileUser)) {
    root.PutNodeIfMissing(path);
    HBPosition node;
    if (node.GetAnchor(root, path)) {
      const uint8_t zero[4] = {0, 0, 0, 0};
      node.Put(KCachedCount, zero, 4);
      node.Put(KCachedCountIgnoreFolders, zero, 4);
      node.Put(KCachedCountValid, KTrue);
    }
  }
  mModified = true;
  return Error(0);
}

Error DBCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
  if (!IsOpen()) return Error(0);
  Error err = DoCommitProcessing(handler);
  if (err.code != 0) {
    if (abortOnError || err.code == 20603) Abort();
    return err;
  }
  return DoCommit(2, abortOnError);
}

Error DBCatalog::DoCommit(TransferMode mode, bool abortOnError) {
  const AccessMode am = GetAccessMode();
  if (am != 1 && am != 3) {
    IncrementModCount(mNew);
    GenerateUUID(false);
  }
  Error err = Upload(false, mode);
  if (err.code == 0) {
    mNew = false;
    mModified = false;
  } else if (abortOnError || err.code == 20603) {
    Abort();
  }
  return err;
}

Error DBCatalog::Abort() {
  if (!IsOpen()) return Error(0);
  OnAbort();
  ReleaseBundleLock();
  mNew = false;
  mModified = false;
  ClearCachedData();
  return Error(0);
}

// ----- member keys and counts -----

Error DBCatalog::GenerateMemberKey(HBAbstractKey& key) {
  const bool opened = !IsOpen();
  if (opened) {
    Error err = DoOpen(true);
    if (err.code != 0) return err;
  }
  Error err;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) {
    err = Error(10);
  } else {
    if (key.IsEmpty()) {
      HBKey<255> next;
      err = next.GenerateSerialKey(pos, 1);
      if (err.code == 0) key = next;
    } else if (MemberExists(key)) {
      err = Error(-1);
    } else {
      HBKey<16> last;
      if (!DBCatalogReadKeyItem(pos, KSerNum, last, 8) || last < key) pos.Put(KSerNum, key);
    }
    pos.Disassociate();
    Release();
  }
  if (opened) {
    if (err.code == 0) {
      mModified = true;
      err = DoCommit(3, true);
    } else {
      Abort();
    }
  }
  return err;
}

void DBCatalog::AdjustMemberCount(int32_t delta, const DBCatalogMember& member) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (SetupNodePos(pos, KIndex)) {
    MemberCountAdjuster(delta).Apply(pos, KCount);
    pos.Disassociate();
    Release();
  }
  if (GetAccessMode() == 2 || !HasAccessToMember(member.GetKey())) return;
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return;
  HBKey<8> valid;
  if (DBCatalogReadKeyItem(node, KCachedCountValid, valid, 3) && valid == KTrue) {
    MemberCountAdjuster(delta).Apply(node, KCachedCount);
    if ((member.GetFolderState() & 0x3) == 0)
      MemberCountAdjuster(delta).Apply(node, KCachedCountIgnoreFolders);
  }
  node.Disassociate();
  Release();
}

bool DBCatalog::UpdateKeyList(const DBCatalogMember& member, bool deleting) {
  if (mFlags & kBundle) return false;
  HBPosition pos;
  if (!GetDataPos(pos, KList, true)) return false;
  bool changed = false;
  if (deleting) {
    pos.Delete(member.GetKey());
    changed = true;
  } else if (pos.Get(member.GetKey()) == HBPosition::kNoEntry) {
    pos.PutNode(member.GetKey());
    changed = true;
  }
  pos.Disassociate();
  Release();
  if (changed) mModified = true;
  return changed;
}

Error DBCatalog::BeginUpdateCatalog(DBCatalogMember& member, bool deleting, bool& changed,
                                    bool& catalogWasOpen) {
  changed = false;
  catalogWasOpen = IsOpen();
  if (GetAccessMode() != member.GetAccessMode()) return Error(0);
  if (!catalogWasOpen) {
    Error err = DoOpen(true);
    if (err.code != 0) return err;
  }
  if (member.IsNew() || deleting) {
    AdjustMemberCount(deleting ? -1 : 1, member);
    changed = true;
  }
  if (UpdateKeyList(member, deleting)) changed = true;
  for (DBMemberOrdering* o : mOrderings)
    if (o->Update(member, deleting, nullptr)) changed = true;
  if (!catalogWasOpen) {
    Error err = DoCommitProcessing(nullptr);
    if (err.code != 0) {
      Abort();
      return err;
    }
  }
  return Error(0);
}

Error DBCatalog::EndUpdateCatalog(DBCatalogMember& member, bool deleting, bool changed,
                                  bool catalogWasOpen) {
  if (GetAccessMode() != member.GetAccessMode()) return Error(0);
  mModified = true;
  const bool updated = UpdateCatalog(member, deleting);
  if (catalogWasOpen) return Error(0);
  return DoCommit(changed || updated ? 2 : 3, true);
}

// ----- stored flags, defaults -----

uint64_t DBCatalog::GetCatalogFlags() const {
  if (!mCatalogFlagsLoaded) {
    uint64_t v = 0;
    GetMemberDataSwapped(KCatalogFlags, v);
    mCatalogFlags = v;
    mCatalogFlagsLoaded = true;
  }
  return mCatalogFlags;
}

void DBCatalog::SetCatalogFlags(uint64_t value, uint64_t mask) {
  const uint64_t m = mask & 1;
  if (m == 0) return;
  const uint64_t v = (GetCatalogFlags() & ~m) | (value & m);
  mCatalogFlags = v;
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, KIndex)) return;
  if (v == 0) {
    pos.Delete(KCatalogFlags);
  } else {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
    pos.Put(KCatalogFlags, b, 8);
  }
  pos.Disassociate();
  Release();
  mModified = true;
}

Error DBCatalog::CheckOut() {
  if (IsCheckedOut()) return Error(309);
  SetCheckedOut(true);
  return Error(0);
}

Error DBCatalog::CheckIn() {
  if (!IsCheckedOut()) return Error(-1);
  SetCheckedOut(false);
  return Error(0);
}

bool DBCatalog::GetDefaultOrdering(uint32_t& ordering, bool& second) const {
  ordering = 1;
  second = true;
  uint8_t b[4] = {};
  uint32_t size = 0;
  if (!GetMemberData(KLastViewOrdering, b, size, sizeof b) || size != 1) return false;
  ordering = b[0] & 0x7F;
  second = (b[0] & 0x80) == 0;
  return true;
}

bool DBCatalog::WriteDefaults() {
  uint8_t b[4];
  uint32_t size = 0;
  if (GetMemberData(KLastViewOrdering, b, size, sizeof b)) return false;
  bool opened = false;
  if (!IsOpen()) {
    if (Open(false).code != 0) return false;
    opened = true;
  }
  const uint8_t one = 1;
  SetMemberData(KLastViewOrdering, &one, 1);
  return opened;
}

uint64_t DBCatalog::ReadListFlagWord(const HBAbstractKey& memberKey,
                                     const HBAbstractKey& flagsKey) const {
  HBPosition pos;
  if (!GetDataPos(pos, KList, false)) return 0;
  HBKey<255> k(memberKey);
  k.Append(flagsKey);
  uint8_t b[9] = {};
  uint32_t size = 0;
  uint64_t v = 0;
  if (pos.Get(k, b, size, sizeof b) == HBPosition::kDataEntry && size == 8)
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  pos.Disassociate();
  Release();
  return v;
}

uint64_t DBCatalog::GetMemberFlags(const HBAbstractKey& memberKey) const {
  return ReadListFlagWord(memberKey, KMemberFlags);
}

uint64_t DBCatalog::GetPrivateMemberFlags(const HBAbstractKey& memberKey) const {
  return ReadListFlagWord(memberKey, KPrivateMemberFlags);
}

// ----- names -----

unistring DBCatalog::GetCatalogName(const HBAbstractKey& path, bool forMembers) {
  struct Entry {
    const HBAbstractKey* key;
    int32_t index;
  };
  const Entry table[] = {
      {&KLayoutDefs, 1},        {&KScriptDefs, 2},       {&KValueLists, 3},
      {&KFontList, 4},          {&KTableCatalog, 6},     {&KTableAliasCatalog, 7},
      {&KRelationCatalog, 8},   {&KLibrary, 9},          {&KFileReferences, 10},
      {&KCustomMenuSets, 11},   {&KCustomMenus, 12},     {&KUserAccounts, 13},
      {&KPrivileges, 14},       {&KPrivilegeExtensions, 15}, {&KAuthFiles, 16},
      {&KGlobalFunctions, 17},  {&KThemeDefs, 18},       {&KBaseDirectories, 19},
      {&KAddonCatalog, 20},
  };
  const int32_t group = forMembers ? 149 : 148;
  if (path.IsEmpty()) return u"<0>";
  for (const Entry& e : table)
    if (path == *e.key) return DBResourceHook::GetResourceString(group, e.index, 1);
  HBKey<255> first;
  path.Extract(first, 1);
  const uint8_t* fb = first.GetBytes();
  const bool baseTable =
      first.GetLength() >= 2 && fb[1] >= 1 && fb[2] >= 0x80 && fb[2] <= 0xCF;
  if (baseTable && path.SubKeyCount() >= 2) {
    HBKey<255> last;
    path.ExtractLast(last);
    if (last == KCatalog) return DBResourceHook::GetResourceString(group, 5, 1);
    if (last == KLibrary) return DBResourceHook::GetResourceString(group, 9, 1);
    unistring text;
    last.InternalKeyToText(text);
    return text;
  }
  unistring text;
  path.InternalKeyToText(text);
  return text;
}

unistring DBCatalog::GetCatalogName() const {
  HBKey<255> path;
  GetCatalogKeyPath(path);
  return GetCatalogName(path, false);
}

bool DBCatalog::CanNetHostIgnoreNotifications(const HBAbstractKey& key) {
  HBKey<255> first;
  key.Extract(first, 1);
  const HBAbstractKey* const ignorable[] = {&KLayoutDefs, &KThemeDefs,      &KScriptDefs,
                                             &KFontList,   &KLibrary,        &KCustomMenuSets,
                                             &KCustomMenus};
  for (const HBAbstractKey* k : ignorable)
    if (first == *k) return true;
  return false;
}

// ----- counts for restricted users -----

namespace {
std::atomic<DBCatalog::GlobalAccessTest> sDBCatalogGlobalAccess{nullptr};
}  // namespace

DBCatalog::GlobalAccessTest DBCatalog::SetGlobalAccessTest(GlobalAccessTest test) {
  return sDBCatalogGlobalAccess.exchange(test);
}

DBMemberIterator* DBCatalog::MakeIterator(uint32_t) { return nullptr; }

void DBCatalog::ComputeCachedCounts(HBPosition* position, uint32_t& count,
                                    uint32_t& withoutFolders) {
  count = withoutFolders = 0;
  DBMemberIterator* it = MakeIterator(kKeyOrder);
  if (it) {
    count = it->FindNumberAccessible();
    it->Reset(0);
    it->AddFilter(new DBTypeFilter(this, 0));
    withoutFolders = it->FindNumberAccessible();
    delete it;
  }
  if (position) {
    const uint8_t a[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
                          uint8_t(count)};
    const uint8_t b[4] = {uint8_t(withoutFolders >> 24), uint8_t(withoutFolders >> 16),
                          uint8_t(withoutFolders >> 8), uint8_t(withoutFolders)};
    position->Put(KCachedCount, a, 4);
    position->Put(KCachedCountIgnoreFolders, b, 4);
    position->Put(KCachedCountValid, KTrue);
  }
}

uint32_t DBCatalog::GetMemberCount(bool ignoreFolders) {
  GlobalAccessTest test = sDBCatalogGlobalAccess.load();
  const bool global = test == nullptr || test(mFileUser);
  if (!ignoreFolders && (global || !HasAccessControl())) return GetStoredCount();
  uint32_t count = 0, withoutFolders = 0;
  if (GetAccessMode() == 2) {
    ComputeCachedCounts(nullptr, count, withoutFolders);
  } else {
    HBPosition node;
    if (!SetupNodePos(node, KNull)) return 0;
    HBKey<8> valid;
    if (!DBCatalogReadKeyItem(node, KCachedCountValid, valid, 3) || valid != KTrue) {
      ComputeCachedCounts(&node, count, withoutFolders);
    } else {
      uint8_t b[8];
      uint32_t size = 0;
      if (node.Get(KCachedCount, b, size, sizeof b) == HBPosition::kDataEntry && size == 4)
        count = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
      size = 0;
      if (node.Get(KCachedCountIgnoreFolders, b, size, sizeof b) == HBPosition::kDataEntry &&
          size == 4)
        withoutFolders =
            (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    }
    node.Disassociate();
    Release();
  }
  return ignoreFolders ? withoutFolders : count;
}

bool DBCatalog::GenerateUUIDs(Task& task, uint64_t& count, bool force) {
  count = 0;
  if (Open(false).code != 0) return false;
  AllowModificationsOfBuiltIns();
  const bool made = GenerateUUID(force);
  if (made || !force) {
    task.Reset(0, GetMemberCount(false), 0, nullptr);
    if (DBMemberIterator* it = MakeIterator(kKeyOrder)) {
      uint32_t i = 0;
      while (it->Next(1) && task.Continue(i++)) {
        DBCatalogMember* member = MakeMember(it->GetCurrentKey());
        if (member == nullptr) continue;
        member->AllowModificationsOfBuiltIns();
        if (member->Open(true).code == 0) {
          if (member->GenerateUUID(force)) {
            if (member->Commit(true, nullptr).code == 0) ++count;
          } else {
            member->Abort();
          }
        }
        delete member;
      }
      delete it;
    }
  }
  if (made || count > 0) return Commit(true, nullptr).code == 0;
  Abort();
  return false;
}

}  // namespace Velmar

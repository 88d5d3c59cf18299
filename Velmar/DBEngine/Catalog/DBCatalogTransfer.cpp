// Moving catalog and member data between the database file, the file
// user's temporary file (the cache) and the working area of a bundle lock:
// when an object is opened, when a node is first needed, and when it is
// committed.
//
// Freshness is decided by modification counts: the KModCount under a
// member's node or under a catalog's KIndex.  A cached copy whose count is
// at least the source's is current and not copied again.
#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBQueryProgramRunner.h"
#include "Velmar/Network/Remote/RCDownloadFromHost.h"
#include "Velmar/Network/Remote/RCUploadToHost.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Keyed/HBFile.h"

#include <algorithm>

namespace Velmar {

namespace {

// The modification count stored under `key` at the position, read as a
// key of at most 10 value bytes; `fallback` when absent or malformed.
bool DBCatalogTransferReadCount(HBPosition& pos, const HBAbstractKey& key, HBAbstractKey& out,
                                const HBAbstractKey& fallback) {
  uint8_t bytes[256] = {};
  uint32_t size = 0;
  if (pos.Get(key, bytes + 1, size, 255) == HBPosition::kDataEntry && size > 0 && size <= 10) {
    bytes[0] = uint8_t(size);
    if (HBAbstractKey::IsValid(bytes)) {
      out = HBAbstractKey::FromBytes(bytes);
      return true;
    }
  }
  out = fallback;
  return false;
}

// Whether `file` is the file user's database file served by a host: its
// data is read and written only through remote calls.
bool DBCatalogTransferIsHosted(const DBFileUser* fu, const HBFile* file) {
  if (fu == nullptr || file == nullptr) return false;
  DBFile* db = fu->GetDBFile();
  return db != nullptr && static_cast<const HBFile*>(db) == file && db->mConnection.load() != nullptr;
}

// Whether `destination` holds a copy of keyPath at least as recent as the
// source file's (or as the stamp, when one is given).  `reported` tells
// whether the source's count was known: false when it was asked for and
// the source has none (the stamp is then KNull).
bool DBCatalogTransferIsCurrent(DBFileUser* fu, HBFile* source, HBPosition& destination,
                                const HBAbstractKey& keyPath, const HBAbstractKey& dataKey,
                                const HBAbstractKey* stamp, bool* reported = nullptr) {
  HBKey<255> countKey(keyPath);
  countKey.Append(dataKey);
  countKey.Append(KModCount);
  HBKey<16> local;
  const bool haveLocal = DBCatalogTransferReadCount(destination, countKey, local, KBegin);
  if (reported) *reported = true;
  if (!haveLocal && destination.Get(keyPath) != HBPosition::kHierarchyEntry) return false;
  HBKey<16> other;
  if (stamp) {
    other = *stamp;
  } else if (DBCatalogTransferIsHosted(fu, source)) {
    // The host answers with its count; a count it does not know is KNull.
    DBQueryProgramRunner runner(*fu);
    HBKey<16> reportedCount;
    if (!runner.MemberExists(countKey, reportedCount, keyPath) || reportedCount.IsEmpty())
      reportedCount = KNull;
    other = reportedCount;
    if (reported) *reported = other != KNull;
  } else {
    if (source == nullptr) return true;
    HBPosition src(source);
    DBCatalogTransferReadCount(src, countKey, other, KNull);
    if (reported) *reported = other != KNull;
    // A source that has the node but the copy lacks is not current.
    if (!haveLocal && src.Get(keyPath) != HBPosition::kNoEntry && other.IsEmpty()) {
      return destination.Get(keyPath) == HBPosition::kHierarchyEntry &&
             src.Get(keyPath) == HBPosition::kNoEntry;
    }
  }
  return local >= other;
}

// Tells the holders that have `key` in use (a safe-delete key of the file
// user) that the node changed or went, instead of overwriting their cache:
// they read it again.
void DBCatalogTransferAnnounce(DBFileUser* fu, const HBAbstractKey& key, bool deleted) {
  DBSession* session = fu ? fu->GetSession() : nullptr;
  if (session == nullptr) return;
  const uint32_t code = kDBMesgCatalogChange | kDBMesgFlagSender |
                        (deleted ? kDBMesgFlagList2 : kDBMesgFlagList1);
  DBNotifications::SendMesg(*session, fu->GetFileID(), key, code);
}

}  // namespace

// ===== members =====

bool DBCatalogMember::IsCurrent(HBFile* source, HBPosition& destination,
                                const HBAbstractKey& keyPath, const HBAbstractKey* stamp) const {
  DBFileUser* fu = GetFileUser();
  bool reported = true;
  const bool current =
      DBCatalogTransferIsCurrent(fu, source, destination, keyPath, GetDataPosKey(), stamp,
                                 &reported);
  // A copy the database file no longer has, of a member the file's serial
  // number has passed, was deleted there: the copy goes too.  A member
  // made after the last serial number (not yet committed) stays.
  if (current && !stamp && !reported && mCatalog && fu && source != nullptr &&
      source == static_cast<HBFile*>(fu->GetDBFile())) {
    HBKey<255> serialKey;
    mCatalog->GetCatalogKeyPath(serialKey);
    serialKey.Append(mCatalog->GetDataPosKey());
    serialKey.Append(KSerNum);
    bool hasNode;
    HBKey<16> serial;
    bool haveSerial;
    if (DBCatalogTransferIsHosted(fu, source)) {
      DBQueryProgramRunner runner(*fu);
      hasNode = runner.NodeExists(keyPath);
      haveSerial = !hasNode && runner.Get(serialKey, serial, 9);
    } else {
      HBPosition src(source);
      hasNode = src.Get(keyPath) != HBPosition::kNoEntry;
      haveSerial = !hasNode && DBCatalogTransferReadCount(src, serialKey, serial, KNull);
    }
    if (haveSerial && serial >= mKey) destination.Delete(keyPath);
  }
  return current;
}

bool DBCatalogMember::CopyIfNeeded(HBFile* source, HBPosition& destination,
                                   const HBAbstractKey& keyPath, const HBAbstractKey* stamp) {
  if (mCatalog && mCatalog->IsOpen() && (mCatalog->GetConstructionFlags() & DBCatalog::kBundle))
    return true;
  if (source == nullptr) return false;
  if (IsCurrent(source, destination, keyPath, stamp)) return true;
  DBFileUser* fu = GetFileUser();
  if (DBCatalogTransferIsHosted(fu, source))
    return RCDownloadFromHost(*fu).Call(keyPath, &destination, keyPath).code == 0;
  HBPosition from(source);
  return destination.CopyFrom(from, keyPath, keyPath, false);
}

bool DBCatalogMember::OpenDownload(const HBAbstractKey& keyPath, const HBAbstractKey* stamp) {
  if (mCatalog == nullptr || !mCatalog->MemberExists(mKey)) return false;
  DBFileUser* fu = GetFileUser();
  HBPosition root;
  if (!GetRootPos(root, GetLock(), GetAccessMode(), fu)) return false;
  const AccessMode mode = GetAccessMode();
  HBFile* temp = fu->GetTempFile();
  if (mode == 0) {
    HBPosition tempRoot(temp);
    CopyIfNeeded(fu->GetDBFile(), tempRoot, keyPath, stamp);
    CopyIfNeeded(temp, root, keyPath, nullptr);
  } else if (mode == 1) {
    if (!(mCatalog->GetConstructionFlags() & (DBCatalog::kBundle | DBCatalog::kDownloadWhole))) {
      HBPosition tempRoot(temp);
      if (tempRoot.Get(keyPath) != HBPosition::kHierarchyEntry)
        fu->Download(keyPath, keyPath, tempRoot);
    }
    CopyIfNeeded(temp, root, keyPath, nullptr);
  }
  if (mCatalog->IsOpen()) {
    HBKey<255> working;
    GetKeyPath(working);
    if (working != keyPath) root.CopyFrom(root, keyPath, working, false);
  }
  return root.Get(keyPath) != HBPosition::kNoEntry;
}

bool DBCatalogMember::Download(HBPosition& position, const HBAbstractKey& keyPath) const {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || IsOpen() || mCatalog == nullptr) return false;
  const uint32_t flags = mCatalog->GetConstructionFlags();
  if (flags & (DBCatalog::kBundle | DBCatalog::kDownloadWhole)) {
    HBKey<255> catPath;
    mCatalog->GetCatalogKeyPath(catPath);
    if (position.Get(catPath) != HBPosition::kHierarchyEntry) return mCatalog->Exists();
  }
  if (flags & DBCatalog::kBundle) return false;
  const AccessMode mode = GetAccessMode();
  if (mode != 0 && mode != 1) return false;
  HBPosition list;
  if (!mCatalog->GetDataPos(list, KList, true)) return false;
  const bool listed = list.Get(mKey) != HBPosition::kNoEntry;
  list.Disassociate();
  mCatalog->Release();
  if (!listed) return false;
  if (!GetLock()) return fu->Download(keyPath, keyPath, position).code == 0;
  DBFile* file = fu->GetDBFile();
  if (file == nullptr) return false;
  if (DBCatalogTransferIsHosted(fu, file))
    return RCDownloadFromHost(*fu).Call(keyPath, &position, keyPath).code == 0;
  HBPosition from(file);
  return position.CopyFrom(from, keyPath, keyPath, false) &&
         position.Get(keyPath) != HBPosition::kNoEntry;
}

bool DBCatalogMember::TransferNodes(HBPosition& source, const HBAbstractKey& sourceKey,
                                    HBFile* file, HBPosition* destination,
                                    const HBAbstractKey& destKey, TransferMode) const {
  if (destination) return destination->CopyFrom(source, sourceKey, destKey, false);
  DBFileUser* fu = GetFileUser();
  if (DBCatalogTransferIsHosted(fu, file))
    return RCUploadToHost(*fu).Call(&source, sourceKey, destKey, false).code == 0;
  return false;
}

Error DBCatalogMember::Upload(bool deleteFirst, TransferMode mode) {
  DBFileUser* fu = GetFileUser();
  HBPosition root;
  HBKey<255> path;
  GetKeyPath(path);
  Error err;
  if (!GetRootPos(root, GetLock(), GetAccessMode(), fu)) return Error(-1);
  if (deleteFirst) root.Delete(path);
  const uint32_t kind = mode == 3 ? DBBundleLock::kUnlockNoChange : DBBundleLock::kUnlockChanged;
  const AccessMode am = GetAccessMode();
  if (mCatalog && mBundleLock && mBundleLock == mCatalog->GetLock()) {
    mBundleLock.reset();
    if (am != 3) {
      HBKey<255> committed;
      GetKeyPath(committed);
      root.CopyFrom(root, path, committed, false);
      root.PutNode(path);
    }
  } else if (am == 0) {
    if (!mBundleLock) return Error(-1);
    err = mBundleLock->Upgrade(DBBundleLock::kExclusive);
    if (err.code == 0) {
      DBFile* file = fu->GetDBFile();
      if (file == nullptr) return Error(6);
      if (DBCatalogTransferIsHosted(fu, file)) {
        TransferNodes(root, path, file, nullptr, path, mode);
      } else {
        HBPosition dbRoot(file);
        dbRoot.CopyFrom(root, path, path, false);
      }
      HBPosition tempRoot(fu->GetTempFile());
      // A node that some holder has in use is not overwritten in the cache;
      // the holders read the file again.
      if (fu->SafeDeleteKeyExists(path))
        DBCatalogTransferAnnounce(fu, path, deleteFirst);
      else
        tempRoot.CopyFrom(root, path, path, false);
      err = mBundleLock->Unlock(kind);
    }
  } else if (am == 1) {
    HBPosition tempRoot(fu->GetTempFile());
    tempRoot.CopyFrom(root, path, path, false);
  } else if (am == 2) {
    if (!mBundleLock) return Error(-1);
    err = mBundleLock->Unlock(kind);
  }
  if (err.code == 0) ReleaseBundleLock();
  InvalidatePosition();
  return err;
}

// ===== catalogs =====

bool DBCatalog::IsCurrent(HBFile* source, HBPosition& destination, const HBAbstractKey& keyPath,
                          const HBAbstractKey* stamp) const {
  return DBCatalogTransferIsCurrent(mFileUser, source, destination, keyPath, KIndex, stamp);
}

bool DBCatalog::CopyIfNeeded(HBFile* source, HBPosition& destination,
                             const HBAbstractKey& keyPath, const HBAbstractKey* stamp,
                             TransferMode mode) {
  if (source == nullptr) return false;
  if (IsCurrent(source, destination, keyPath, stamp)) return true;
  if (DBCatalogTransferIsHosted(mFileUser, source)) {
    HBKey<255> key(keyPath);
    if (mode == 0 && !(mFlags & kBundle)) key.Append(KIndex);
    return RCDownloadFromHost(*mFileUser).Call(key, &destination, key).code == 0;
  }
  HBPosition from(source);
  return TransferNodes(from, keyPath, nullptr, &destination, keyPath, mode);
}

bool DBCatalog::OpenDownload(const HBAbstractKey& keyPath, const HBAbstractKey* stamp) {
  HBPosition root;
  if (!GetRootPos(root, GetLock(), GetAccessMode(), mFileUser)) return true;
  HBFile* temp = mFileUser->GetTempFile();
  const AccessMode mode = GetAccessMode();
  if (mode == 0) {
    HBPosition tempRoot(temp);
    CopyIfNeeded(mFileUser->GetDBFile(), tempRoot, keyPath, stamp, 0);
    CopyIfNeeded(temp, root, keyPath, nullptr, 1);
  } else if (mode == 1) {
    CopyIfNeeded(temp, root, keyPath, nullptr, 1);
  }
  root.PutNodeIfMissing(keyPath);
  return true;
}

bool DBCatalog::Download(HBPosition& position, const HBAbstractKey& keyPath) const {
  if (mFileUser == nullptr || IsOpen()) return false;
  HBKey<255> key(keyPath);
  const bool whole = (mFlags & kBundle) ||
                     ((mFlags & kDownloadWhole) &&
                      position.Get(keyPath) != HBPosition::kHierarchyEntry);
  if (!whole) key.Append(KIndex);
  const AccessMode mode = GetAccessMode();
  if (mode != 0 && mode != 1) return false;
  return mFileUser->Download(key, key, position).code == 0;
}

bool DBCatalog::TransferNodes(HBPosition& source, const HBAbstractKey& sourceKey, HBFile* file,
                              HBPosition* destination, const HBAbstractKey& destKey,
                              TransferMode mode) const {
  // Without a destination position the copies go to the host of a hosted
  // file; otherwise there is nowhere to write.
  const bool remote = destination == nullptr && DBCatalogTransferIsHosted(mFileUser, file);
  if (destination == nullptr && !remote) return false;
  auto copy = [&](const HBAbstractKey& from, const HBAbstractKey& to) {
    if (remote) return RCUploadToHost(*mFileUser).Call(&source, from, to, false).code == 0;
    return destination->CopyFrom(source, from, to, false);
  };
  if (mode == 3) {
    if (source.Get(sourceKey) == HBPosition::kNoEntry) return true;
    HBKey<255> s1(sourceKey), d1(destKey), s2(sourceKey), d2(destKey);
    s1.Append(KIndex, KSerNum);
    d1.Append(KIndex, KSerNum);
    s2.Append(KIndex, KModCount);
    d2.Append(KIndex, KModCount);
    const bool first = copy(s1, d1);
    const bool second = copy(s2, d2);
    HBKey<255> modified(sourceKey);
    modified.Append(KModified);
    source.Delete(modified);
    return first && second;
  }
  if (mode == 1 || (mFlags & kBundle)) {
    if (mode == 2) {
      HBKey<255> modified(sourceKey);
      modified.Append(KModified);
      source.Delete(modified);
      // The counts of what this user may see stay in the working area.
      const HBAbstractKey* items[] = {&KCachedCount, &KCachedCountIgnoreFolders,
                                      &KCachedCountValid};
      uint8_t saved[3][16] = {};
      uint32_t sizes[3] = {};
      bool had[3] = {};
      HBPosition node;
      const bool haveNode = node.GetAnchor(source, sourceKey);
      for (int i = 0; i < 3 && haveNode; ++i) {
        had[i] = node.Get(*items[i], saved[i], sizes[i], sizeof saved[i]) ==
                 HBPosition::kDataEntry;
        if (had[i]) node.Delete(*items[i]);
      }
      const bool ok = copy(sourceKey, destKey);
      for (int i = 0; i < 3 && haveNode; ++i)
        if (had[i]) node.Put(*items[i], saved[i], sizes[i]);
      return ok;
    }
    const bool ok = copy(sourceKey, destKey);
    HBPosition node;
    if (destination && node.GetAnchor(*destination, destKey)) node.Put(KCachedCountValid, KFalse);
    return ok;
  }
  bool ok = true;
  if (mode == 2) {
    HBPosition node;
    if (node.GetAnchor(source, sourceKey)) {
      if (GetAccessMode() == 1) {
        HBPosition dnode;
        if (destination && dnode.GetAnchor(*destination, destKey)) {
          dnode.Delete(KCachedCount);
          dnode.Delete(KCachedCountIgnoreFolders);
          dnode.Delete(KCachedCountValid);
        }
      }
      ok = UploadModifiedMembers(node, file, destination, destKey);
    }
  }
  HBKey<255> si(sourceKey), di(destKey);
  si.Append(KIndex);
  di.Append(KIndex);
  ok = copy(si, di) && ok;
  if (mode != 2) {
    HBPosition node;
    if (destination && node.GetAnchor(*destination, destKey)) node.Put(KCachedCountValid, KFalse);
  }
  return ok;
}

bool DBCatalog::UploadModifiedMembers(HBPosition& sourceNode, HBFile* file,
                                      HBPosition* destination,
                                      const HBAbstractKey& destKey) const {
  HBPosition marks, items;
  if (!marks.GetAnchor(sourceNode, KModified) || !items.GetAnchor(sourceNode, KItems))
    return true;
  if (destination == nullptr && DBCatalogTransferIsHosted(mFileUser, file)) {
    DBQueryProgramRunner runner(*mFileUser);
    return runner.UploadMultiple(destKey, marks, items);
  }
  if (destination == nullptr) return true;
  HBKey<255> target(destKey);
  target.Append(KItems);
  HBPosition dest;
  dest.SetAnchor(*destination, target);
  marks.GetBegin();
  HBKey<255> k;
  while (marks.GetNext(k) != HBPosition::kNoEntry) {
    // A member deleted while the catalog was open has no node under KItems:
    // the copy then removes it at the destination too.
    if (!dest.CopyFrom(items, k, k, false)) return false;
  }
  return true;
}

Error DBCatalog::Upload(bool deleteFirst, TransferMode mode) {
  HBPosition root;
  HBKey<255> path;
  GetKeyPath(path);
  if (!GetRootPos(root, GetLock(), GetAccessMode(), mFileUser)) return Error(-1);
  if (deleteFirst) root.Delete(path);
  const uint32_t kind = mode == 3 ? DBBundleLock::kUnlockNoChange : DBBundleLock::kUnlockChanged;
  const AccessMode am = GetAccessMode();
  Error err;
  auto copyCounts = [&](HBPosition& tempRoot) {
    const HBAbstractKey* const items[] = {&KCachedCount, &KCachedCountIgnoreFolders,
                                          &KCachedCountValid};
    for (const HBAbstractKey* item : items) {
      HBKey<255> k(path);
      k.Append(*item);
      tempRoot.CopyFrom(root, k, k, false);
    }
  };
  if (am == 0) {
    if (!mBundleLock) return Error(-1);
    HBPosition tempRoot(mFileUser->GetTempFile());
    err = mBundleLock->Upgrade(DBBundleLock::kExclusive);
    if (err.code == 0) {
      copyCounts(tempRoot);
      DBFile* file = mFileUser->GetDBFile();
      if (file == nullptr) return Error(6);
      HBPosition dbRoot(file);
      HBKey<255> modified(path);
      modified.Append(KModified);
      const bool hadModified = root.Get(modified) != HBPosition::kNoEntry;
      HBKey<255> announce(path);
      if (mode == 3 || (!(mFlags & kBundle) && !hadModified)) announce.Append(KIndex);
      TransferNodes(root, path, file,
                    DBCatalogTransferIsHosted(mFileUser, file) ? nullptr : &dbRoot, path, mode);
      // The cache follows unless a holder has the node in use.
      if (mFileUser->SafeDeleteKeyExists(announce))
        DBCatalogTransferAnnounce(mFileUser, announce, deleteFirst);
      else
        TransferNodes(root, path, nullptr, &tempRoot, path, mode);
      err = mBundleLock->Unlock(kind);
    }
  } else if (am == 1) {
    HBPosition tempRoot(mFileUser->GetTempFile());
    copyCounts(tempRoot);
    TransferNodes(root, path, nullptr, &tempRoot, path, mode);
  } else if (am == 2) {
    if (!mBundleLock) return Error(-1);
    err = mBundleLock->Unlock(kind);
  }
  if (mode == 2 && !(mFlags & kBundle)) {
    HBKey<255> modified(path);
    modified.Append(KModified);
    root.Delete(modified);
  }
  if (err.code == 0) ReleaseBundleLock();
  {
    MutexHolder<LongWaitMutex> hold(mCatalogLock);
    InvalidatePosition();
  }
  return err;
}

void DBCatalog::GatherModCounts(HBPosition& output) const {
  HBFile* temp = mFileUser ? mFileUser->GetTempFile() : nullptr;
  if (temp == nullptr) return;
  HBKey<255> path;
  GetCatalogKeyPath(path);
  HBPosition cache(temp);
  HBPosition node;
  if (!node.GetAnchor(cache, path)) return;
  if (node.Get(KIndex) != HBPosition::kNoEntry) {
    HBKey<255> countKey(KIndex);
    countKey.Append(KModCount);
    HBKey<16> count;
    DBCatalogTransferReadCount(node, countKey, count, KNull);
    HBKey<255> out(path);
    out.Append(KIndex);
    output.Put(out, count);
  }
  // Container libraries are stamped by their members' digests.
  HBKey<255> first, last;
  path.Extract(first, 1);
  path.ExtractLast(last);
  const uint8_t* fb = first.GetBytes();
  const bool library = path == KLibrary ||
                       (path.SubKeyCount() == 2 && last == KLibrary && first.GetLength() >= 2 &&
                        fb[2] >= 0x80 && fb[2] <= 0xCF);
  const HBAbstractKey& stampItem = library ? static_cast<const HBAbstractKey&>(KCount) : KModCount;
  HBPosition items;
  if (!items.GetAnchor(node, KItems)) return;
  items.GetBegin();
  HBKey<255> member;
  while (items.GetNext(member) != HBPosition::kNoEntry) {
    HBKey<255> item(member);
    item.Append(stampItem);
    uint8_t stamp[17] = {};
    uint32_t size = 0;
    HBPosition probe(items);
    if (probe.Get(item, stamp, size, 16) != HBPosition::kDataEntry) size = 0;
    HBKey<255> out(path);
    out.Append(KItems);
    out.Append(member);
    output.Put(out, stamp, size);
  }
}

// ----- the file user's catalog list -----

void DBLockableCatalogList::Add(DBCatalog* catalog) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  mCatalogs.push_back(catalog);
}

bool DBLockableCatalogList::Remove(DBCatalog* catalog) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  auto it = std::find(mCatalogs.begin(), mCatalogs.end(), catalog);
  if (it == mCatalogs.end()) return false;
  mCatalogs.erase(it);
  return true;
}

void DBLockableCatalogList::Clear(bool deleteCatalogs) {
  MutexHolder<ReentrantMutex> hold(mMutex);
  std::vector<DBCatalog*> catalogs;
  catalogs.swap(mCatalogs);
  if (deleteCatalogs)
    for (DBCatalog* c : catalogs) delete c;
}

DBCatalog* DBLockableCatalogList::Find(const std::vector<DBCatalog*>& catalogs,
                                       const DBFileUser* fileUser,
                                       const HBAbstractKey& catalogKeyPath) {
  for (DBCatalog* c : catalogs) {
    if (c->GetFileUser() != fileUser) continue;
    HBKey<255> path;
    c->GetCatalogKeyPath(path);
    if (path == catalogKeyPath) return c;
  }
  return nullptr;
}

void DBLockableCatalogList::ClearCachedData(const DBFileUser* fileUser,
                                            const HBAbstractKey& changedKey,
                                            HBAbstractKey& memberKey) {
  memberKey.Clear();
  const uint32_t n = changedKey.SubKeyCount();
  if (n > 2) {
    HBKey<255> nextToLast;
    changedKey.Extract(nextToLast, int32_t(n - 1));
    if (nextToLast == KItems) {
      HBKey<255> last;
      changedKey.Extract(last, int32_t(n));
      if (!memberKey.CopyValid(last, 8)) memberKey.Clear();
    }
  }
  MutexHolder<ReentrantMutex> hold(mMutex);
  for (DBCatalog* c : mCatalogs) {
    if (c->GetFileUser() != fileUser) continue;
    if (changedKey.IsEmpty()) {
      c->ClearCachedData();
      continue;
    }
    HBKey<255> path;
    c->GetCatalogKeyPath(path);
    if (!changedKey.Contains(path)) continue;
    if (!memberKey.IsEmpty())
      c->ClearCachedData(memberKey, nullptr);
    else if (changedKey == path)
      c->ClearCachedData();
  }
}

}  // namespace Velmar

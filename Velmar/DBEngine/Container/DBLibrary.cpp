// The binary library: members, digest index, glyph list, reference counts
// and the process-wide library key lock.
//
// Reference counts are changed in one of two ways.  Through an open member
// or catalog, the count is changed in the working copy and committed with
// it.  Otherwise, where this process holds the database file, the count is
// changed directly in the file under the key lock of the file's path and a
// lock-manager lock on the member's path (HostAdjustReferenceCount), so
// that two sessions, or a guest acting through the host, never lose an
// update.  A member whose count reaches 0 is deleted with its external
// files.
#include "Velmar/DBEngine/Container/DBLibrary.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/RCAdjustReferenceCount.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Coord.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

DBLibKeyLock DBBinaryData::sLibKeyLock;
const unistring DBBinaryData::sRequestTypeSeparator = u"\x1F";
DBBinaryData::RCLoadWebServiceStreamsFunction DBBinaryData::sRCLoadWebServiceStreamsCall = nullptr;
DBBinaryData::RCDownloadFromFileBoxDirectlyFunction DBBinaryData::sRCDownloadFromFileBoxDirectlyCall =
    nullptr;
DBBinaryData::RCGetStreamingURLFunction DBBinaryData::sRCGetStreamingURLCall = nullptr;

// ===== key lock =====

DBLibKeyLock::~DBLibKeyLock() = default;

void DBLibKeyLock::Lock(const std::string& key) {
  RefCountedObjPtr<DBRefMutex> mutex;
  {
    MutexHolder<Mutex> hold(mMutex);
    auto it = mLocks.find(key);
    if (it == mLocks.end()) it = mLocks.emplace(key, RefCountedObjPtr<DBRefMutex>(new DBRefMutex)).first;
    mutex = it->second;
    ++mutex->mUsers;
  }
  // Waiting never holds the map's mutex.
  mutex->mMutex.GrabMe();
}

void DBLibKeyLock::Unlock(const std::string& key) {
  MutexHolder<Mutex> hold(mMutex);
  auto it = mLocks.find(key);
  if (it == mLocks.end()) return;
  it->second->mMutex.ReleaseMe();
  // The last holder (no one else waiting) takes the entry away.
  if (--it->second->mUsers == 0) mLocks.erase(it);
}

void DBLibKeyLock::PrintCount() const {
  if (!gDebugger.IsPrintable(10)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  msg->mStream << "DBLibKeyLock nLocks: " << GetCount() << '\n';
  gDebugger.Out(msg);
}

size_t DBLibKeyLock::GetCount() const {
  MutexHolder<Mutex> hold(mMutex);
  return mLocks.size();
}

std::string DBLibKeyLock::GetFilePathKey(const DBFileUser* fileUser) {
  std::string text;
  if (fileUser == nullptr || fileUser->GetDBFile() == nullptr) return text;
  fileUser->GetDBFile()->GetPath().GetCommandLineFormat().ConvertToStdString(
      text, Unicode::kEncoding_UTF8);
  return text;
}

void DBPrintLibLockCount() { DBBinaryData::sLibKeyLock.PrintCount(); }

DBLibKeyLockHolder::DBLibKeyLockHolder(std::string key)
    : mLock(&DBBinaryData::sLibKeyLock), mKey(std::move(key)) {}

DBLibKeyLockHolder::~DBLibKeyLockHolder() { Unlock(); }

void DBLibKeyLockHolder::Lock() {
  if (mLocked) return;
  mLock->Lock(mKey);
  mLocked = true;
}

void DBLibKeyLockHolder::Unlock() {
  if (!mLocked) return;
  mLock->Unlock(mKey);
  mLocked = false;
}

// ===== glyph list =====

M_DBGlyphIndex::M_DBGlyphIndex(DBCatalog* catalog) : DBMemberOrdering(catalog) {}

const HBAbstractKey& M_DBGlyphIndex::GetOrderedListKey() const { return KGlyphList; }

bool M_DBGlyphIndex::Update(const DBCatalogMember& member, bool deleting, RecoverInfo*) {
  HBPosition list;
  if (!PositionList(list)) return false;
  const bool glyph = !deleting && (member.GetPrivateMemberFlags() & 1) != 0;
  bool changed = false;
  if (!member.IsNew() && !glyph) changed = list.Delete(member.GetKey());
  if (glyph) {
    list.Put(member.GetKey(), nullptr, 0);
    changed = true;
  }
  ReleaseList(list);
  return changed;
}

// ===== library =====

namespace {

bool DBLibraryIsSpecialTable(DBFileUser* fileUser, const HBAbstractKey& tableKey) {
  const uint8_t* b = tableKey.GetBytes();
  if (tableKey.GetLength() >= 2 && b[1] >= 1 && b[2] >= 0xE0 && b[2] <= 0xEF) return true;
  (void)fileUser;
  return false;
}

// A file this process holds: a local file or one it hosts (a guest's file
// of a host has kind 2 or 3).
bool DBLibraryFileIsHeld(const HBFile* file) {
  return file != nullptr && !file->IsTemporary() && file->GetHBType() != HBFile::kHBOnHost &&
         file->GetKind() != 2 && file->GetKind() != 3;
}

HBKey<32> DBLibraryCatalogPath(const HBAbstractKey& tableKey) {
  HBKey<32> path;
  DBLibrary::MakeCatalogKeyPath(tableKey, path);
  return path;
}

}  // namespace

void DBLibrary::MakeCatalogKeyPath(const HBAbstractKey& tableKey, HBAbstractKey& out) {
  if (tableKey == KUnknown || tableKey.IsEmpty()) {
    out = KLibrary;
  } else {
    out = tableKey;
    out.Append(KLibrary);
  }
}

DBLibrary::DBLibrary(DBFileUser* fileUser, const HBAbstractKey& tableKey, uint32_t flags)
    : DBCatalog(fileUser, DBLibraryCatalogPath(tableKey), flags | kRetryLocks | kIgnorePrefs),
      M_DBCrcIndex(this),
      M_DBGlyphIndex(this) {
  mTableKey = tableKey;
  if (DBLibraryIsSpecialTable(fileUser, tableKey)) {
    DBCatalog::SetAccessMode(3);
  } else if (fileUser != nullptr && DBLibraryFileIsHeld(fileUser->GetDBFile())) {
    // Counts are changed directly in the file where it is held; a copy in
    // the temporary file would not see those changes, so members are read
    // from the file itself.
    DBCatalog::SetAccessMode(2);
  }
}

DBLibrary::~DBLibrary() = default;

void DBLibrary::SetAccessMode(AccessMode mode) { DBCatalog::SetAccessMode(mode); }

Error DBLibrary::Open(bool force) { return DBCatalog::Open(force); }

DBMemberIterator* DBLibrary::MakeIterator(uint32_t ordering) {
  if (ordering == kKeyOrder) return new DBKeyIterator<DBLibrary, DBLibraryMember>(this);
  return nullptr;
}

DBCatalogMember* DBLibrary::MakeMember(const HBAbstractKey& key) {
  return new DBLibraryMember(this, key);
}

void DBLibrary::GetCatalogKeyPath(HBAbstractKey& out) const { MakeCatalogKeyPath(mTableKey, out); }

bool DBLibrary::Lookup(const CRC& digest, HBAbstractKey& memberKey) {
  HBPosition list;
  if (!M_DBCrcIndex::PositionList(list)) return false;
  HBKey<32> k;
  k.Set(digest.mBytes, 16);
  HBPosition node;
  bool found = false;
  if (node.GetAnchor(list, k)) {
    node.GetBegin();
    HBKey<255> entry;
    while (!found && node.GetNext(entry) != HBPosition::kNoEntry) {
      DBLibraryMember member(this, entry);
      if (!member.Exists()) continue;  // not unindexed yet: skipped
      memberKey = entry;
      found = true;
    }
    node.Disassociate();
  }
  M_DBCrcIndex::ReleaseList(list);
  return found;
}

namespace {

// Whether the member holds exactly the value's streams: the same types and
// sizes in the same order, and the same bytes.  Streams left out of the
// digest are left out here too.
bool DBLibraryHoldsValue(DBLibraryMember& member, const DBBinaryData& value) {
  DBBinaryData stored;
  stored.SetLibraryMember(&member);
  if (member.Get(stored).code != 0) return false;
  std::vector<int32_t> a, b;
  for (int32_t i = 0; i < value.GetCount(); ++i)
    if (!value.GetType(i).IsExcludedFromCRC()) a.push_back(i);
  for (int32_t i = 0; i < stored.GetCount(); ++i)
    if (!stored.GetType(i).IsExcludedFromCRC()) b.push_back(i);
  if (a.size() != b.size()) return false;
  for (size_t n = 0; n < a.size(); ++n) {
    if (value.GetType(a[n]) != stored.GetType(b[n])) return false;
    ByteBuffer* x = nullptr;
    ByteBuffer* y = nullptr;
    if (value.GetData(a[n], x).code != 0 || stored.GetData(b[n], y).code != 0 || !x || !y)
      return false;
    if (x->GetSize() != y->GetSize()) return false;
    const uint32_t size = x->GetSize();
    for (uint32_t offset = 0; offset < size;) {
      uint32_t lx = size - offset;
      const char* px = x->GetUnitPointerInternal(offset, &lx);
      if (px == nullptr || lx == 0) return false;
      uint32_t ly = lx;
      const char* py = y->GetUnitPointerInternal(offset, &ly);
      if (py == nullptr || ly == 0 || std::memcmp(px, py, ly) != 0) return false;
      offset += ly;
    }
  }
  return true;
}

}  // namespace

bool DBLibrary::Lookup(const DBBinaryData& value, HBAbstractKey& memberKey) {
  const CRC digest = value.GetCRC();
  HBPosition list;
  if (!M_DBCrcIndex::PositionList(list)) return false;
  HBKey<32> k;
  k.Set(digest.mBytes, 16);
  std::vector<HBKey<16>> candidates;
  HBPosition node;
  if (node.GetAnchor(list, k)) {
    node.GetBegin();
    HBKey<255> entry;
    while (node.GetNext(entry) != HBPosition::kNoEntry) {
      if (entry.GetLength() > 15) continue;
      HBKey<16> e;
      e = entry;
      candidates.push_back(e);
    }
    node.Disassociate();
  }
  M_DBCrcIndex::ReleaseList(list);
  for (const HBKey<16>& entry : candidates) {
    DBLibraryMember member(this, entry);
    if (!member.Exists()) continue;
    if (!DBLibraryHoldsValue(member, value)) continue;  // a colliding digest
    memberKey = entry;
    return true;
  }
  return false;
}

void DBLibrary::AdjustReferenceCount(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                     const HBAbstractKey& memberKey, int32_t delta) {
  if (memberKey == KUnknown) return;
  RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(fileUser, tableKey, kUnlisted));
  DBLibraryMember member(library.Get(), memberKey);
  (void)member.AdjustReferenceCount(delta);
}

void DBLibrary::NotifyListChange() {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->IsUserSpoofed()) return;
  HBKey<64> path;
  GetCatalogKeyPath(path);
  path.Append(KIndex);
  fu->NotifyCatalogChange(path, true, false);
}

// ===== members =====

DBLibraryMember::DBLibraryMember(DBLibrary* library, const HBAbstractKey& key)
    : DBCatalogMember(library, key) {}

uint32_t DBLibraryMember::ComputeReferenceCount(uint32_t count, int32_t delta) {
  if (delta < 0) {
    const uint32_t down = uint32_t(-int64_t(delta));
    return count > down ? count - down : 0;
  }
  return count + uint32_t(delta);
}

uint32_t DBLibraryMember::ApplyReferenceDelta(HBPosition& node, int32_t delta) {
  uint8_t bytes[4] = {};
  uint32_t got = 0;
  uint32_t count = 0;
  if (node.Get(KRefCount, bytes, got, sizeof bytes) != HBPosition::kNoEntry && got == 4)
    count = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  const uint32_t next = ComputeReferenceCount(count, delta);
  const uint8_t out[4] = {uint8_t(next >> 24), uint8_t(next >> 16), uint8_t(next >> 8),
                          uint8_t(next)};
  node.Put(KRefCount, out, 4);
  return next;
}

uint32_t DBLibraryMember::GetReferenceCount() const {
  uint32_t count = 0;
  (void)GetMemberDataSwapped(KRefCount, count);
  return count;
}

uint32_t DBLibraryMember::AdjustReferenceCount(int32_t delta) {
  DBLibrary* library = GetLibrary();
  if (library == nullptr) return 0;
  const bool wasOpen = IsOpen();
  if (wasOpen || library->IsOpen()) {
    if (!wasOpen) (void)Open(false);
    uint32_t count = 0;
    HBPosition node;
    const bool positioned = SetupNodePos(node, KNull);
    if (positioned) {
      count = ApplyReferenceDelta(node, delta);
      node.Disassociate();
      Release();
      mModified = true;
    }
    if (count == 0 || !positioned) (void)Delete(nullptr);
    if (!wasOpen && IsOpen()) (void)Commit(true, nullptr);
    return count;
  }
  DBFileUser* fu = GetFileUser();
  DBFile* file = fu ? fu->GetDBFile() : nullptr;
  if (file == nullptr || file->IsReadOnly()) return 0;
  HBKey<255> path;
  GetKeyPath(path);
  if (DBLibraryFileIsHeld(file)) {
    DBLockUser lockUser(fu, 0);
    const uint32_t count = HostAdjustReferenceCount(fu, path, delta, lockUser, this);
    lockUser.SetConnection(nullptr);
    return count;
  }
  if (file->GetHBType() == HBFile::kHBOnHost && file->mConnection.load() != nullptr) {
    RCAdjustReferenceCount call(file->mConnection.load(), fu->GetSessionID(),
                                uint32_t(file->mRemoteFileId));
    const uint32_t count = call.Call(path, delta);
    if (count == 0) fu->NotifyCatalogChange(path, true, false);
    return count;
  }
  return 0;
}

uint32_t DBLibraryMember::HostAdjustReferenceCount(DBFileUser* fileUser,
                                                   const HBAbstractKey& keyPath, int32_t delta,
                                                   DBLockUser& lockUser, DBLibraryMember* member) {
  DBLibKeyLockHolder keyLock(DBLibKeyLock::GetFilePathKey(fileUser));
  keyLock.Lock();
  DBLockMgr* manager = lockUser.GetLockMgr();
  const DBLockPath lockPath = DBLock::MakePath(fileUser, keyPath);
  if (manager != nullptr) {
    for (;;) {
      const Error e = manager->Lock(kDBLockX, lockUser, lockPath, kDBLockWaitForever, nullptr);
      if (e.code == 0) break;
      if (e.code != 8003) return 0xFFFFFFFFu;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  HBFile* file = nullptr;
  DBLibrary* library = member ? member->GetLibrary() : nullptr;
  if (library != nullptr && library->GetAccessMode() == 3)
    file = fileUser->GetTempFile();
  else
    file = fileUser->GetDBFile();
  uint32_t count = 0;
  HBPosition root(file);
  HBPosition node;
  if (file != nullptr && node.GetAnchor(root, keyPath)) {
    count = ApplyReferenceDelta(node, delta);
    HBKey<16> modCount;
    if (node.Get(KModCount, modCount, 10) == HBPosition::kNoEntry) modCount.Clear();
    modCount.IncrementSerialKey(1);
    node.Put(KModCount, modCount);
    node.Disassociate();
  }
  if (manager != nullptr)
    (void)manager->Unlock(lockUser, lockPath, kDBLockX, 0, DBMesgAddr::sNoAddress);
  if (member != nullptr && library != nullptr && count == 0) {
    const AccessMode libraryMode = library->GetAccessMode();
    const AccessMode memberMode = member->mAccessMode.load();
    if (libraryMode != 3) {
      library->SetAccessMode(2);
      member->SetAccessMode(2);
    }
    member->ClearCachedData();
    DBBinaryData value;
    (void)member->Get(value);
    // The value's external files go with it.
    (void)value.DeleteRemoteFiles(false);
    (void)member->Delete(nullptr);
    if (libraryMode != 3) {
      library->SetAccessMode(libraryMode);
      member->SetAccessMode(memberMode);
    }
    value.RemoveAll();
  }
  return count;
}

Error DBLibraryMember::Delete(InteractiveErrorHandler* handler) {
  const bool wasOpen = IsOpen();
  if (!wasOpen) {
    Error e = Open(false);
    if (e.code != 0) return e;
  }
  Error result;
  if (GetReferenceCount() != 0)
    result = Error(13);
  else
    result = DBCatalogMember::Delete(handler);
  if (!wasOpen && result.code != 0 && IsOpen()) (void)Abort();
  return result;
}

Error DBLibraryMember::DoDeleteProcessing(InteractiveErrorHandler* handler) {
  Error e = DBCatalogMember::DoDeleteProcessing(handler);
  if (e.code == 0 && GetReferenceCount() != 0) e = Error(13);
  return e;
}

Error DBLibraryMember::Duplicate(const DBCatalogMember& source) {
  Error e = DBCatalogMember::Duplicate(source);
  if (e.code == 0) SetMemberDataSwapped(KRefCount, uint32_t(0));
  return e;
}

bool DBLibraryMember::IsGlyph() const { return (GetPrivateMemberFlags() & 1) != 0; }

void DBLibraryMember::SetGlyph(bool glyph) {
  const uint64_t flags = GetPrivateMemberFlags();
  SetPrivateMemberFlags(glyph ? (flags | 1) : (flags & ~uint64_t(1)));
}

Error DBLibraryMember::Get(DBBinaryData& value) const {
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return Error(10);
  DBLibrary* library = GetLibrary();
  Error e = value.Load(GetFileUser(), library->GetTableKey(), GetKey(), node);
  node.Disassociate();
  Release();
  return e;
}

Error DBLibraryMember::Set(const DBBinaryData& value) {
  if (!IsOpen()) return Error(10);
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return Error(10);
  // Streams still in their old member are copied node to node.
  if (value.GetFileUser() != nullptr && value.GetLibraryKey() != KUnknown) {
    RefCountedObjPtr<DBLibrary> source(
        new DBLibraryUpdating(value.GetFileUser(), value.GetTableKey(), DBCatalog::kUnlisted));
    DBLibraryMember from(source.Get(), value.GetLibraryKey());
    for (int32_t i = 0; i < value.GetCount(); ++i) {
      const DBBinaryData::DataStream* s = value.mStreams[size_t(i)];
      if (s->IsPresent()) continue;
      HBKey<8> typeKey;
      DBBinaryData::MakeStreamKey(s->mType, typeKey);
      HBPosition old;
      if (!from.GetBinaryStreamDataPos(s->mType, typeKey, old)) continue;
      node.CopyFrom(old, typeKey, typeKey, true);
      from.ReleaseBinaryDataPos(old);
    }
  }
  Error e = value.SaveToPosition(node, false);
  node.Disassociate();
  Release();
  mModified = true;
  return e;
}

bool DBLibraryMember::ReadsThroughTempFile() const {
  return !GetKey().IsEmpty() && !IsOpen() && GetAccessMode() == 0;
}

bool DBLibraryMember::GetBinaryStreamDataPos(QuadChar type, const HBAbstractKey& typeKey,
                                             HBPosition& position) const {
  if (!ReadsThroughTempFile()) return SetupNodePos(position, KNull);
  // A member read through the temporary file (on a guest, the cache of
  // what was fetched from the host): fetch the stream first when missing.
  DBFileUser* fu = GetFileUser();
  ReentrantMutex* mutex = Hold(true);
  if (mutex) mutex->Grab();
  HBKey<255> path;
  GetKeyPath(path);
  HBPosition root;
  if (fu != nullptr && fu->GetTempFile() != nullptr) root = HBPosition(fu->GetTempFile());
  HBKey<255> streamPath(path);
  streamPath.Append(typeKey);
  if (root.Get(streamPath) == HBPosition::kNoEntry)
    DownloadBinaryStream(path, type, typeKey);
  const bool ok = position.GetAnchor(root, path);
  root.Disassociate();
  if (mutex) mutex->Release();
  if (!ok) {
    position.Disassociate();
    Release();
  }
  return ok;
}

void DBLibraryMember::DownloadBinaryStream(const HBAbstractKey& keyPath, QuadChar,
                                           const HBAbstractKey& typeKey) const {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->GetTempFile() == nullptr) return;
  HBKey<255> path(keyPath);
  path.Append(typeKey);
  HBPosition root(fu->GetTempFile());
  (void)fu->Download(path, path, root);
  root.Disassociate();
}

void DBLibraryMember::AddQuadToDataPos(HBPosition& position, QuadChar type) {
  HBKey<8> key;
  DBBinaryData::MakeStreamKey(type, key);
  position.Put(key, nullptr, 0);
}

bool DBLibraryMember::GetBinaryListDataPos(HBPosition& position) const {
  if (!ReadsThroughTempFile()) return SetupNodePos(position, KNull);
  DBFileUser* fu = GetFileUser();
  ReentrantMutex* mutex = Hold(true);
  if (mutex) mutex->Grab();
  HBKey<255> path;
  GetKeyPath(path);
  HBPosition root;
  if (fu != nullptr && fu->GetTempFile() != nullptr) root = HBPosition(fu->GetTempFile());
  HBKey<255> directory(path);
  directory.Append(KType);
  if (fu != nullptr && root.Get(directory) == HBPosition::kNoEntry) {
    // One request fetches the directory, count, digest, flags and every
    // stream of the usual types.
    HBTempPosition list(fu->GetTempFile());
    list.Put(KType, nullptr, 0);
    list.Put(KRefCount, nullptr, 0);
    list.Put(KCount, nullptr, 0);
    list.Put(KPrivateMemberFlags, nullptr, 0);
    static const char* const kTypes[] = {
        "SIZE", "MAIN", "DPI_", "FNAM", "SIGN", "REMO", "ROT8", "ENCR", "BART", "BAR#", "GLPH",
        "file", "zlib", "fldr", "jpeg", "pngF", "gifF", "bmpF", "tiff", "pict", "QTIF", ".sgi",
        "tpic", "jp2 ", "pntg", "8bps", "fpIX", "meta", "eps ", "epsf", "mov ", "wmv ", "mpeg",
        "mpg4", "avi ", "m4v ", "mp3 ", "wav ", "au  ", "aiff", "m4a ", "wma ", "pdf "};
    for (const char* t : kTypes) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(t);
      AddQuadToDataPos(list, QuadChar(uint32_t(b[0]) | uint32_t(b[1]) << 8 |
                                      uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24));
    }
    (void)fu->DownloadList(path, list, path, root);
  }
  const bool ok = position.GetAnchor(root, path);
  root.Disassociate();
  if (mutex) mutex->Release();
  if (!ok) {
    position.Disassociate();
    Release();
  }
  return ok;
}

void DBLibraryMember::ReleaseBinaryDataPos(HBPosition& position) const {
  position.Disassociate();
  Release();
}

bool DBLibraryMember::HasFullyLoadedBinaryStream(QuadChar type) const {
  if (GetKey().IsEmpty() || GetKey() == KNull) return false;
  HBKey<8> typeKey;
  DBBinaryData::MakeStreamKey(type, typeKey);
  if (!ReadsThroughTempFile()) return true;  // read from where it is kept
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || fu->GetTempFile() == nullptr) return false;
  HBKey<255> path;
  GetKeyPath(path);
  path.Append(typeKey);
  HBPosition root(fu->GetTempFile());
  const bool found = root.Get(path) != HBPosition::kNoEntry;
  root.Disassociate();
  return found && !fu->SafeDeleteKeyExists(path);
}

Error DBLibraryMember::GetDataIntoByteBuffer(QuadChar type, ByteBuffer& buffer) const {
  HBKey<8> typeKey;
  DBBinaryData::MakeStreamKey(type, typeKey);
  HBPosition node;
  if (!GetBinaryStreamDataPos(type, typeKey, node)) return Error(10);
  Error e(10);
  if (node.Get(typeKey) != HBPosition::kNoEntry) {
    RefCountedObjPtr<SwapIStream> in(new HBCharIStream(node, typeKey));
    e = buffer.Reset(in, 65536);
  }
  ReleaseBinaryDataPos(node);
  return e;
}

Error DBLibraryMember::GetDataIntoBlobProxy(QuadChar type, BlobProxy& proxy) const {
  HBKey<8> typeKey;
  DBBinaryData::MakeStreamKey(type, typeKey);
  HBPosition node;
  if (!GetBinaryStreamDataPos(type, typeKey, node)) return Error(10);
  const bool found = node.Get(typeKey, proxy) != HBPosition::kNoEntry;
  ReleaseBinaryDataPos(node);
  return Error(found ? 0 : 10);
}

// ----- deleting the external files of a whole library -----

DBLibrary::DeleteContainerTask::DeleteContainerTask(std::shared_ptr<DBBinaryData> value)
    : mValue(std::move(value)) {}

DBLibrary::DeleteContainerTask::~DeleteContainerTask() = default;

Error DBLibrary::DeleteContainerTask::Perform() {
  if (!mValue) return Error(65535);
  return mValue->DeleteRemoteFiles(false);
}

void DBLibrary::DeleteReferencedFiles() {
  SetAccessMode(2);
  ParallelMultiTaskHandler handler(5, nullptr, false, false);
  ParallelMultiTaskHandler::TaskQueue queue;
  std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
  if (!it) return;
  it->Reset(0);
  while (it->Next()) {
    DBLibraryMember member(this, it->GetCurrentKey());
    member.SetAccessMode(2);
    auto value = std::make_shared<DBBinaryData>();
    value->SetLibraryMember(&member);
    if (member.Get(*value).code != 0) continue;
    if (DBBinaryData::sRCDeleteFromFileBoxCall == nullptr) {
      (void)value->DeleteRemoteFiles(false);
      continue;
    }
    // Read the remote records now, on this thread: the library and its
    // member are not for the workers, and the member goes with this loop.
    bool read = true;
    for (int32_t i = 0; i < value->GetCount() && read; ++i) {
      ByteBuffer* bytes = nullptr;
      const QuadChar type = value->GetType(i);
      if (type == QuadChar::kType_REMO || type.IsRemoteType())
        read = value->GetData(i, bytes).code == 0;
    }
    value->SetLibraryMember(nullptr);
    if (!read) continue;
    queue.push_back(std::make_shared<DeleteContainerTask>(std::move(value)));
  }
  if (queue.empty()) return;
  const uint32_t queued = uint32_t(queue.size());
  (void)handler.Run();
  (void)handler.PostTask(queue);
  uint32_t finished = 0;
  while (finished < queued && !handler.IsStopping()) {
    const uint32_t now = handler.GetFinishedTaskWithThreshold(finished, 0);
    if (now == finished && handler.GetBusyCount() == 0 && handler.GetQueuedCount() == 0) break;
    finished = now;
  }
  const Error last = handler.GetError();
  if (gDebugger.IsPrintable(61)) {
    auto* msg = new DebugStreamMsg;
    gDebugger.MessagePrefix(msg->mStream);
    msg->mStream << "DBLibrary::DeleteReferencedFiles() last error " << last.code << '\n';
    gDebugger.Out(msg);
  }
  handler.Stop(true);
}

Error DBBinaryData::VerifyRemoteContainerOnHost(bool flag) {
  // Streams of this build all live in the library, so the flag that
  // governs the checks of external files changes nothing yet.
  (void)flag;
  if (mSourceFile == nullptr || !mLibraryKey.IsValidSerialKey()) return Error(100);
  RefCountedObjPtr<DBLibrary> library(
      new DBLibraryUpdating(mSourceFile, mTableKey, DBCatalog::kUnlisted));
  DBLibraryMember member(library.Get(), mLibraryKey);
  if (!member.Exists()) return Error(100);
  DBBinaryData stored;
  Error err = member.Get(stored);
  if (err.code == 0) err = stored.LoadAll();
  return err;
}

Error DBBinaryData::GetExactThumbnailOnHost(CoordSize& size, bool flag, CacheItem*& item,
                                            bool secondFlag, int32_t& kind) {
  (void)flag;
  (void)secondFlag;
  item = nullptr;
  kind = 0;
  DBBinaryData stored;
  const DBBinaryData* value = this;
  if (mStreams.empty() && mSourceFile != nullptr && mLibraryKey.IsValidSerialKey()) {
    RefCountedObjPtr<DBLibrary> library(
        new DBLibraryUpdating(mSourceFile, mTableKey, DBCatalog::kUnlisted));
    DBLibraryMember member(library.Get(), mLibraryKey);
    if (!member.Exists()) return Error(100);
    Error err = member.Get(stored);
    if (err.code != 0) return err;
    value = &stored;
  }
  const QuadChar type = value->GetViewableType();
  if (type == QuadChar::kType_None || !type.IsImageType()) return Error(0);
  const CoordSize own = value->GetImageDimensions(kDPIUnadjusted);
  if (own.width > size.width || own.height > size.height) return Error(0);
  ByteBuffer* bytes = nullptr;
  Error err = value->GetData(type, bytes);
  if (err.code != 0) return err;
  if (bytes == nullptr) return Error(0);
  auto* copy = new ByteBuffer();
  err = copy->Set(*bytes);
  if (err.code != 0) {
    delete copy;
    return err;
  }
  item = new CacheItem(nullptr, unistring(), unistring(), unistring(), copy, true);
  size = own;
  kind = 1;
  return Error(0);
}

}  // namespace Velmar

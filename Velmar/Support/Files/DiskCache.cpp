// The keyed disk cache.
//
// Entries live in a key table (key -> entry) and in one of two lists
// ordered by last access: the memory list and the disk list.  A purge walks
// the lists from the oldest entry: the memory phase writes or drops objects
// until memory fits, the disk phase removes files until the disk side
// fits, and a last phase takes files away from objects still in memory.
//
// Memory accounting keeps, beside each entry of the memory list, the
// amount charged when it joined, so that the sum never drifts when an
// entry's texts change while it is listed.
#include "Velmar/Support/Files/DiskCache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/ForEachFileFunctor.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

DiskCache* gSharedCacheManager = nullptr;
unistring gSharedCachePath;

namespace {

constexpr unsigned kDebugDiskCache = 48;
constexpr unsigned kDebugServer = 61;

void SubtractSaturating(std::atomic<uint64_t>& value, uint64_t amount) {
  uint64_t current = value.load();
  while (!value.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
  }
}

std::string DiskCacheUtf8(const unistring& text) { return static_cast<std::string>(text); }

void DiskCacheLog(unsigned bit, const std::function<void(std::ostream&)>& compose) {
  if (!gDebugger.IsPrintable(bit)) return;
  auto* msg = new DebugStreamMsg;
  gDebugger.MessagePrefix(msg->mStream);
  compose(msg->mStream);
  msg->mStream << '\n';
  gDebugger.Out(msg);
}

// A path part is acceptable when it has no NUL and none of its segments
// is empty (except a final one after "/"), "." or "..".
bool SegmentsAreSafe(const unistring& text, size_t from) {
  size_t start = from;
  for (size_t i = from; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == 0) return false;
    if (i == text.size() || text[i] == u'/') {
      unistring seg = text.substr(start, i - start);
      bool last = i == text.size();
      if (seg.empty() && !last) return false;
      if (seg == u"." || seg == u"..") return false;
      start = i + 1;
    }
  }
  return true;
}

bool IsRegularFile(const unistring& posix) {
  struct stat st {};
  return ::lstat(DiskCacheUtf8(posix).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

UniversalPath DiskCachePathOf(const unistring& posix) {
  UniversalPath p;
  p.SetCommandLineFormat(posix, false);
  return p;
}

}  // namespace

size_t DiskCache::KeyHash::operator()(const unistring& key) const {
  return std::hash<std::u16string>()(key);
}

DiskCache::DiskCache(unsigned long memoryLimit, unsigned long long diskLimit,
                     unsigned long long minimumFreeDiskSpace)
    : mMemoryLimit(memoryLimit), mDiskLimit(diskLimit), mMinimumFreeDiskSpace(minimumFreeDiskSpace) {
  mKeyTable.max_load_factor(1.0f);
  mSuffixTable.max_load_factor(1.0f);
}

DiskCache::~DiskCache() {
  ClearCache();
  // Whatever is left (entries held by items, which must not outlive the
  // cache, or kept files) is released with the tables.
  for (auto& [key, entry] : mKeyTable) delete entry;
  mKeyTable.clear();
}

// ---- Keys ---------------------------------------------------------------------------

unistring DiskCache::ValidateAndConcatenatePaths(const unistring& root, const unistring& subPath,
                                                 const unistring& name) {
  if (root.empty() || root.front() != u'/' || root.back() != u'/') return unistring();
  if (!SegmentsAreSafe(root, 1)) return unistring();
  if (!subPath.empty() && (subPath.front() == u'/' || !SegmentsAreSafe(subPath, 0)))
    return unistring();
  if (name.empty() || name.find(u'/') != unistring::npos || name == u"." || name == u".." ||
      name.find(char16_t(0)) != unistring::npos)
    return unistring();
  unistring key = root;
  key += subPath;
  key += name;
  return key;
}

void DiskCache::SetFreeSpaceFunction(FreeSpaceFunction function) { mFreeSpaceFunction = function; }
void DiskCache::SetWatchedVolumePath(const unistring& posixPath) { mWatchedVolumePath = posixPath; }

uint64_t DiskCache::FreeSpace(const unistring& posixPath) const {
  if (mFreeSpaceFunction != nullptr) return mFreeSpaceFunction(posixPath);
  return GetAvailableSpaceOnVolume(posixPath);
}

bool DiskCache::DiskOverLimits(uint64_t freeSpace) const {
  uint64_t limit = mDiskLimit.load();
  return mDiskUsed.load() > limit ||
         (freeSpace < mMinimumFreeDiskSpace.load() && limit != kNoDiskLimit);
}

uint64_t DiskCache::GetDiskUsed() const { return mDiskUsed.load(); }

unsigned long DiskCache::Get32BitCacheMemoryUsed() const {
  MutexHolder<ReentrantMutex> hold(const_cast<ReentrantMutex&>(mMemoryListLock));
  return static_cast<unsigned long>(mMemoryUsed);
}

void DiskCache::ReleaseHold(CacheEntry* entry) {
  bool absent = entry->GetState() == kCacheEntryAbsent;
  int32_t left = entry->UnlockAndCount();
  if (absent && left == 0) delete entry;
}

// ---- Lookup ---------------------------------------------------------------------------

CacheEntry* DiskCache::GetLockedCacheEntryForKey(const unistring& root, const unistring& subPath,
                                                 const unistring& name, unsigned long long* tick,
                                                 bool forRemoval) {
  unistring key = ValidateAndConcatenatePaths(root, subPath, name);
  if (key.empty()) return nullptr;
  mTableLock.Grab();
  uint64_t now = ++mAccessCounter;
  if (tick != nullptr) *tick = now;
  auto found = mKeyTable.find(key);
  if (found != mKeyTable.end()) {
    // The entry's fields are read only under its own lock, and its lock is
    // never waited for under the table lock (entry before table): retain
    // it so it stays alive, leave the table, then lock it.
    CacheEntry* entry = found->second;
    entry->CacheRetain();
    mTableLock.Release();
    entry->Lock();
    entry->CacheRelease();
    if (entry->GetState() == kCacheEntryAbsent) {
      // An entry left with neither bytes nor file and held by nobody but
      // the table and this thread is taken out of the table; the hold's
      // release then deletes it.
      if (entry->GetItem() == nullptr) {
        MutexHolder<Mutex> table(mTableLock);
        auto again = mKeyTable.find(key);
        if (again != mKeyTable.end() && again->second == entry &&
            entry->CacheRetainCount() <= 2) {
          DiskCacheLog(kDebugDiskCache, [&](std::ostream& o) {
            o << "GetLockedCacheEntryForKey remove underflow key:" << DiskCacheUtf8(key)
              << " RetainCount:" << entry->CacheRetainCount();
          });
          mKeyTable.erase(again);
          entry->CacheRelease();
        }
      }
      ReleaseHold(entry);
      return nullptr;
    }
    return entry;
  }
  if (forRemoval || mPendingKeys.count(key) != 0) {
    if (!forRemoval) {
      // The file at this key is being written by an add: not a leftover.
      mTableLock.Release();
      return nullptr;
    }
    DiskCacheLog(kDebugDiskCache, [&](std::ostream& o) {
      o << "GetLockedCacheEntryForKey remove underflow key (not found):" << DiskCacheUtf8(key);
    });
    mTableLock.Release();
    return nullptr;
  }
  // A file lying at the key (inside the root: the key was checked) is
  // taken in as a permanent object on disk; only regular files count.
  auto* entry = new CacheEntry();
  entry->Lock();
  entry->SetCacheKey(key, root, kCachePermanentFile);
  entry->SetActualPath(key);
  if (entry->GetState() != kCacheEntryOnDisk || !IsRegularFile(key)) {
    entry->Unlock();
    delete entry;
    mTableLock.Release();
    return nullptr;
  }
  entry->SetValue(now, 100.0, static_cast<unsigned long>(mMemoryLimit.load()));
  mKeyTable[key] = entry;
  entry->CacheRetain();  // the table's
  mTableLock.Release();
  AddedEntryToState(entry, now, true);
  return entry;
}

void DiskCache::MakeUniqueCacheKey(const unistring& key, unistring& uniqueKey,
                                   unistring& uniqueName, CacheItemPersistence persistence) {
  uniqueKey.clear();
  uniqueName.clear();
  UniversalPath filePath;
  if (CreateOrVerifyDirectoriesForPath(key, persistence != kCacheMemoryOnly, filePath).code != 0)
    return;
  size_t slash = key.rfind(u'/');
  unistring folder = key.substr(0, slash + 1);
  unistring name = key.substr(slash + 1);
  auto taken = [&](const unistring& k) {
    return mKeyTable.find(k) != mKeyTable.end() || mPendingKeys.count(k) != 0 ||
           File::Exists(DiskCachePathOf(k));
  };
  if (!taken(key)) {
    uniqueKey = key;
    uniqueName = name;
    return;
  }
  uint32_t& last = mSuffixTable[key];
  size_t dot = UniversalPath::ExtensionLocation(name);
  for (uint32_t n = last + 1; n != 0; ++n) {
    std::string digits = "_" + std::to_string(n);
    unistring suffix;
    for (char c : digits) suffix.push_back(static_cast<char16_t>(c));
    unistring candidateName = name.substr(0, dot) + suffix + name.substr(dot);
    unistring candidate = folder + candidateName;
    FilePlatformSpec spec;
    if (DiskCachePathOf(candidate).MakePlatformSpec(spec).code != 0) return;
    if (!taken(candidate)) {
      last = n;
      uniqueKey = candidate;
      uniqueName = candidateName;
      return;
    }
  }
}

Error DiskCache::CreateDiskFileForCacheEntry(CacheEntry* entry) {
  UniversalPath filePath;
  Error err = CreateOrVerifyDirectoriesForPath(entry->CacheKey(), true, filePath);
  if (err.code != 0) return err;
  // Claimed with O_EXCL | O_NOFOLLOW: an existing entry (or a planted link)
  // is never truncated or followed.
  int fd = ::open(DiskCacheUtf8(entry->CacheKey()).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  File::kDefaultFilePermissions);
  if (fd < 0) return errno == EEXIST ? Error(20406) : ConvertUnixError(errno);
  ::close(fd);
  return Error(0);
}

Error DiskCache::SaveCacheEntryToDisk(CacheEntry* entry) {
  if (!entry->GetActualPath().empty() || entry->GetState() != kCacheEntryInMemory) return Error(0);
  uint64_t freeSpace = FreeSpace(entry->CacheKey());
  uint64_t minimum = mMinimumFreeDiskSpace.load();
  CacheItemPersistence p = entry->Persistence();
  if ((p == kCacheDiskOnly || p == kCachePermanentFile) && freeSpace < minimum / 2)
    return Error(809);
  if (p == kCacheMemoryThenDisk && freeSpace < minimum) return Error(809);
  Error err = entry->SaveDataToFile();
  if (err.code == 0 && p != kCachePermanentFile) mDiskUsed += entry->GetSize();
  return err;
}

// ---- State lists -----------------------------------------------------------------------

void DiskCache::AddedEntryToState(CacheEntry* entry, unsigned long long tick, bool alreadyCounted) {
  entry->SetLastAccess(tick);
  if (entry->GetState() == kCacheEntryInMemory) {
    MutexHolder<ReentrantMutex> hold(mMemoryListLock);
    uint64_t charged = entry->GetCacheMemoryUsed();
    mMemoryList[tick] = Listed{entry, charged};
    mMemoryUsed += charged;
  } else if (entry->GetState() == kCacheEntryOnDisk) {
    MutexHolder<ReentrantMutex> hold(mDiskListLock);
    mDiskList[tick] = Listed{entry, 0};
  }
  entry->CacheRetain();
  if (!entry->GetActualPath().empty() && entry->GetState() != kCacheEntryAbsent &&
      !alreadyCounted && entry->Persistence() != kCachePermanentFile)
    mDiskUsed += entry->GetSize();
}

void DiskCache::RemovedEntryFromState(CacheEntry* entry, CacheEntryState newState) {
  bool listed = false;
  if (entry->GetState() == kCacheEntryInMemory) {
    MutexHolder<ReentrantMutex> hold(mMemoryListLock);
    auto it = mMemoryList.find(entry->LastAccess());
    if (it != mMemoryList.end() && it->second.entry == entry) {
      mMemoryUsed -= std::min(mMemoryUsed, it->second.charged);
      mMemoryList.erase(it);
      listed = true;
    }
  } else if (entry->GetState() == kCacheEntryOnDisk) {
    MutexHolder<ReentrantMutex> hold(mDiskListLock);
    auto it = mDiskList.find(entry->LastAccess());
    if (it != mDiskList.end() && it->second.entry == entry) {
      mDiskList.erase(it);
      listed = true;
    }
  }
  if (listed) entry->CacheRelease();
  if (newState == kCacheEntryAbsent && !entry->GetActualPath().empty() &&
      entry->Persistence() != kCachePermanentFile)
    SubtractSaturating(mDiskUsed, entry->GetSize());
}

void DiskCache::MoveEntry(CacheEntry* entry, CacheEntryState newState, bool alreadyCounted) {
  MoveEntry(entry, newState, entry->LastAccess(), alreadyCounted);
}

void DiskCache::MoveEntry(CacheEntry* entry, CacheEntryState newState, unsigned long long tick,
                          bool alreadyCounted) {
  entry->CacheRetain();
  RemovedEntryFromState(entry, newState);
  entry->SetState(newState);
  if (newState != kCacheEntryAbsent) AddedEntryToState(entry, tick, alreadyCounted);
  entry->CacheRelease();
}

// ---- Adding ---------------------------------------------------------------------------

Error DiskCache::AddObject(ByteBuffer* data, const unistring& root, const unistring& subPath,
                           const unistring& name, CacheItemPersistence persistence,
                           CacheItemLoadRequest loadRequest, CacheItem** item,
                           bool skipDigestCheck) {
  return AddObjectWithCopy(data, root, subPath, name, persistence, false, loadRequest, item,
                           skipDigestCheck);
}

Error DiskCache::AddObjectCopy(ByteBuffer* data, const unistring& root, const unistring& subPath,
                               const unistring& name, CacheItemPersistence persistence,
                               CacheItemLoadRequest loadRequest, CacheItem** item,
                               bool skipDigestCheck) {
  return AddObjectWithCopy(data, root, subPath, name, persistence, true, loadRequest, item,
                           skipDigestCheck);
}

Error DiskCache::AddObjectWithCopy(ByteBuffer* data, const unistring& root,
                                   const unistring& subPath, const unistring& name,
                                   CacheItemPersistence persistence, bool copy,
                                   CacheItemLoadRequest loadRequest, CacheItem** item,
                                   bool skipDigestCheck) {
  if (item != nullptr) *item = nullptr;
  if (data == nullptr) return Error(-1);
  unistring key = ValidateAndConcatenatePaths(root, subPath, name);
  if (key.empty()) return Error(-1);
  bool diskOnly = persistence == kCacheDiskOnly ||
                  (persistence == kCachePermanentFile && loadRequest == kLoadFromFile);
  ByteBuffer* buffer = data;
  ByteBuffer* made = nullptr;
  if (!diskOnly) {
    if (copy) {
      made = new ByteBuffer();
      Error err = made->Set(*data);
      if (err.code != 0) {
        delete made;
        return err;
      }
      buffer = made;
    } else if (data->HasStream()) {
      Error err = data->LoadFromStream();
      if (err.code != 0) return err;
    }
  }
  auto* entry = new CacheEntry(buffer);
  entry->SetSkipDigestCheck(skipDigestCheck);
  entry->CacheRetain();
  entry->Lock();

  unistring uniqueKey, uniqueName;
  auto discard = [&](Error err) {
    if (!uniqueKey.empty()) {
      MutexHolder<Mutex> table(mTableLock);
      mPendingKeys.erase(uniqueKey);
    }
    entry->SetItem(nullptr);
    entry->Unlock();
    delete entry;
    delete made;
    return err;
  };

  Error err(0);
  mTableLock.Grab();
  {
    MutexHolder<Mutex> dirs(sDirectoriesLock);
    MakeUniqueCacheKey(key, uniqueKey, uniqueName, persistence);
    if (uniqueKey.empty()) {
      err = Error(-1);
    } else {
      entry->SetCacheKey(uniqueKey, root, persistence);
      mPendingKeys.insert(uniqueKey);
      if (persistence == kCacheDiskOnly || persistence == kCachePermanentFile)
        err = CreateDiskFileForCacheEntry(entry);
    }
  }
  if (err.code != 0) {
    mTableLock.Release();
    return discard(err);
  }
  uint64_t tick = ++mAccessCounter;
  entry->SetValue(tick, 100.0, static_cast<unsigned long>(mMemoryLimit.load()));
  bool wrote = false;
  if (persistence == kCacheDiskOnly || persistence == kCachePermanentFile) {
    mTableLock.Release();
    err = SaveCacheEntryToDisk(entry);
    if (err.code != 0) {
      // The empty file made for the object goes too (SaveDataToFile removes
      // it itself; a refusal for free space does not).
      ::unlink(DiskCacheUtf8(uniqueKey).c_str());
      return discard(err);
    }
    wrote = true;
    mTableLock.Grab();
  }
  if (diskOnly) {
    if (copy)
      entry->SetItem(nullptr);
    else
      entry->RemoveItem();
    entry->SetState(kCacheEntryOnDisk);
  }
  ByteBuffer* itemBuffer = entry->CopyItem(diskOnly);
  mPendingKeys.erase(uniqueKey);
  mKeyTable[uniqueKey] = entry;
  entry->CacheRetain();
  if (DiskCachePathOf(entry->CacheKey()).IsInFileBox()) entry->CacheRetain();  // never purged
  mTableLock.Release();
  AddedEntryToState(entry, tick, wrote);
  entry->SetLastAccess(tick);
  entry->Unlock();
  if (item != nullptr)
    *item = new CacheItem(this, root, subPath, uniqueName, itemBuffer, false);
  else
    delete itemBuffer;
  PurgeCacheEntries();
  entry->CacheRelease();
  return Error(0);
}

// ---- Fetching --------------------------------------------------------------------------

Error DiskCache::GetObject(const unistring& root, const unistring& subPath, const unistring& name,
                           const unistring& expectedDigest, CacheItemLoadRequest loadRequest,
                           CacheItem** item) {
  bool purgeNeeded = false;
  Error err = CopyCacheItemForKey(root, subPath, name, false, loadRequest, expectedDigest,
                                  &purgeNeeded, item);
  if (purgeNeeded) PurgeCacheEntries();
  return err;
}

Error DiskCache::GetObjectFromMemory(const unistring& root, const unistring& subPath,
                                     const unistring& name, const unistring& expectedDigest,
                                     CacheItem** item) {
  bool purgeNeeded = false;
  Error err = CopyCacheItemForKey(root, subPath, name, true, kLoadIntoMemory, expectedDigest,
                                  &purgeNeeded, item);
  if (purgeNeeded) PurgeCacheEntries();
  return err;
}

Error DiskCache::CopyCacheItemForKey(const unistring& root, const unistring& subPath,
                                     const unistring& name, bool memoryOnly,
                                     CacheItemLoadRequest loadRequest,
                                     const unistring& expectedDigest, bool* purgeNeeded,
                                     CacheItem** item) {
  if (item != nullptr) *item = nullptr;
  unsigned long long tick = 0;
  CacheEntry* entry = GetLockedCacheEntryForKey(root, subPath, name, &tick, false);
  if (entry == nullptr) return Error(0);
  if (entry->GetState() == kCacheEntryOnDisk && memoryOnly) {
    ReleaseHold(entry);
    return Error(0);
  }
  Error err(0);
  ByteBuffer* buffer = nullptr;
  CacheItemPersistence p = entry->Persistence();
  bool fromFile = p == kCachePermanentFile && loadRequest == kLoadFromFile;
  if (p == kCacheDiskOnly) {
    buffer = entry->CopyItem(true);
  } else if (entry->GetState() == kCacheEntryOnDisk && !fromFile) {
    if (purgeNeeded != nullptr) *purgeNeeded = true;
    err = entry->RestoreItemFromFile(expectedDigest, true);
    if (err.code == 0 && entry->GetItem()->HasStream() &&
        entry->GetItem()->LoadFromStream().code != 0) {
      entry->RemoveItem();
      err = Error(2);
    }
    if (err.code == 0) {
      MoveEntry(entry, kCacheEntryInMemory, true);
      buffer = entry->CopyItem(false);
    }
  } else {
    buffer = entry->CopyItem(fromFile);
  }
  entry->CacheRetain();
  if (!memoryOnly && err.code == 0 && !expectedDigest.empty() && !entry->GetDigest().empty() &&
      expectedDigest != entry->GetDigest() && !entry->SkipDigestCheck())
    err = Error(824);
  MoveEntry(entry, entry->GetState(), tick, true);
  entry->SetLastAccess(tick);
  bool skip = entry->SkipDigestCheck();
  entry->Unlock();
  CacheItem* made = nullptr;
  if (buffer != nullptr) {
    if (err.code != 0)
      delete buffer;
    else
      made = new CacheItem(this, root, subPath, name, buffer, skip);
  }
  entry->CacheRelease();
  if (item != nullptr)
    *item = made;
  else
    delete made;
  return err;
}

// ---- Retain, release, remove -----------------------------------------------------------

void DiskCache::RetainObject(const unistring& root, const unistring& subPath,
                             const unistring& name) {
  CacheEntry* entry = GetLockedCacheEntryForKey(root, subPath, name, nullptr, false);
  if (entry == nullptr) return;
  entry->CacheRetain();
  ReleaseHold(entry);
}

void DiskCache::ReleaseObject(const unistring& root, const unistring& subPath,
                              const unistring& name) {
  CacheEntry* entry = GetLockedCacheEntryForKey(root, subPath, name, nullptr, false);
  if (entry == nullptr) return;
  entry->CacheRelease();
  if (!entry->ShouldRemoveWhenReleased() || entry->CacheRetainCount() > 3) {
    ReleaseHold(entry);
    return;
  }
  DiskCacheLog(kDebugServer, [](std::ostream& o) { o << "remove the cache successfully."; });
  RemoveCacheEntry(entry, true);
}

void DiskCache::RemoveObject(const unistring& root, const unistring& subPath,
                             const unistring& name) {
  CacheEntry* entry = GetLockedCacheEntryForKey(root, subPath, name, nullptr, true);
  if (entry == nullptr) return;
  if (entry->CacheRetainCount() <= 3) {
    RemoveCacheEntry(entry, true);
    return;
  }
  entry->SetRemoveWhenReleased(true);
  ReleaseHold(entry);
}

bool DiskCache::RemoveCacheEntry(CacheEntry* entry, bool removeFile) {
  mTableLock.Grab();
  int32_t count = entry->CacheRetainCount();
  if (count > 3) {
    mTableLock.Release();
    ReleaseHold(entry);
    DiskCacheLog(kDebugDiskCache, [&](std::ostream& o) {
      o << "RemoveCacheEntry: entry cannot be deleted retain count is: " << count;
    });
    return false;
  }
  auto found = mKeyTable.find(entry->CacheKey());
  if (found == mKeyTable.end() || found->second != entry) {
    found = mKeyTable.end();
    for (auto it = mKeyTable.begin(); it != mKeyTable.end(); ++it)
      if (it->second == entry) found = it;
  }
  if (found != mKeyTable.end()) {
    mKeyTable.erase(found);
    entry->CacheRelease();
  }
  entry->RemoveItem();
  mTableLock.Release();

  MoveEntry(entry, kCacheEntryAbsent, true);
  CacheItemPersistence p = entry->Persistence();
  if (removeFile || p == kCacheMemoryThenDisk || p == kCacheDiskOnly) {
    unistring path = entry->GetActualPath();
    Error err = entry->RemoveFile();
    if (err.code != 0)
      DiskCacheLog(kDebugDiskCache, [&](std::ostream& o) {
        o << "DiskCache::RemoveCacheEntry: cannot remove disk file [" << DiskCacheUtf8(path)
          << "], Error [" << err.code << "]";
      });
  }
  int32_t left = entry->UnlockAndCount();
  if (left == 0) {
    delete entry;
  } else {
    DiskCacheLog(kDebugDiskCache, [&](std::ostream& o) {
      o << "RemoveCacheEntry: entry not deleted due to retain count is: " << left;
    });
  }
  return true;
}

// ---- Purging ---------------------------------------------------------------------------

template <typename Step, typename KeepGoing>
void DiskCache::WalkList(List& list, Step step, KeepGoing keepGoing) {
  auto it = list.begin();
  while (it != list.end() && keepGoing()) {
    CacheEntry* entry = it->second.entry;
    auto next = std::next(it);
    bool hasNext = next != list.end();
    uint64_t nextKey = hasNext ? next->first : 0;
    CacheEntry* nextEntry = hasNext ? next->second.entry : nullptr;
    if (!entry->TryLock()) {
      it = next;
      continue;
    }
    if (entry->CacheRetainCount() > 3) {
      entry->Unlock();
      it = next;
      continue;
    }
    if (!step(entry)) {
      it = next;
      continue;
    }
    // The entry left the list: continue with the one that followed it.
    if (!hasNext) break;
    it = list.find(nextKey);
    if (it == list.end() || it->second.entry != nextEntry) break;
  }
}

void DiskCache::PurgeCacheEntries() {
  unistring watched = mWatchedVolumePath.empty() ? gSharedCachePath : mWatchedVolumePath;
  uint64_t freeSpace = FreeSpace(watched);
  const bool clearing = mClearing.load();

  {  // Memory phase.
    MutexHolder<ReentrantMutex> hold(mMemoryListLock);
    WalkList(
        mMemoryList,
        [&](CacheEntry* entry) {
          CacheItemPersistence p = entry->Persistence();
          if (clearing || p == kCacheMemoryOnly || p == kCachePermanentFile) {
            RemoveCacheEntry(entry, false);
            return true;
          }
          bool existed = !entry->GetActualPath().empty();
          Error err(0);
          if (!existed) {
            if (freeSpace < mMinimumFreeDiskSpace.load()) {
              err = Error(809);
            } else {
              {
                MutexHolder<Mutex> dirs(sDirectoriesLock);
                err = CreateDiskFileForCacheEntry(entry);
              }
              if (err.code == 0) err = entry->SaveDataToFile();
            }
            freeSpace -= std::min(freeSpace, entry->GetSize());
          }
          if (err.code != 0) {
            RemoveCacheEntry(entry, false);
            return true;
          }
          MoveEntry(entry, kCacheEntryOnDisk, existed);
          entry->RemoveItem();
          entry->Unlock();
          return true;
        },
        [&] {
          uint64_t limit = mMemoryLimit.load();
          if (mMemoryList.empty() || (limit != 0 && mMemoryList.size() < 2)) return false;
          return mMemoryUsed > limit;
        });
  }
  {  // Disk phase.
    MutexHolder<ReentrantMutex> hold(mDiskListLock);
    WalkList(
        mDiskList,
        [&](CacheEntry* entry) {
          CacheItemPersistence p = entry->Persistence();
          if (!(clearing || p == kCacheMemoryThenDisk || p == kCacheDiskOnly) ||
              (mDiskList.size() == 1 && mDiskLimit.load() != 0)) {
            entry->Unlock();
            return false;
          }
          uint64_t size = entry->GetSize();
          RemoveCacheEntry(entry, false);
          freeSpace += size;
          return true;
        },
        [&] { return DiskOverLimits(freeSpace); });
  }
  {  // Second memory phase: take files away from objects in memory.
    MutexHolder<ReentrantMutex> hold(mMemoryListLock);
    WalkList(
        mMemoryList,
        [&](CacheEntry* entry) {
          CacheItemPersistence p = entry->Persistence();
          if (!(clearing || p == kCacheMemoryThenDisk) || entry->GetActualPath().empty()) {
            entry->Unlock();
            return false;
          }
          if (entry->GetItem() != nullptr && entry->GetItem()->HasStream()) {
            RemoveCacheEntry(entry, false);
            return true;
          }
          uint64_t size = entry->GetSize();
          if (entry->RemoveFile().code == 0) {
            if (p != kCachePermanentFile) SubtractSaturating(mDiskUsed, size);
            freeSpace += size;
          }
          entry->Unlock();
          return false;
        },
        [&] {
          return DiskOverLimits(freeSpace) && (mMemoryList.size() > 1 || mDiskLimit.load() == 0);
        });
  }
}

void DiskCache::PurgeCacheEntriesForPath(const unistring& rootPath) {
  {
    MutexHolder<ReentrantMutex> hold(mMemoryListLock);
    auto it = mMemoryList.begin();
    while (it != mMemoryList.end()) {
      CacheEntry* entry = it->second.entry;
      auto next = std::next(it);
      bool hasNext = next != mMemoryList.end();
      uint64_t nextKey = hasNext ? next->first : 0;
      if (entry->GetRootPath() != rootPath || !entry->TryLock()) {
        it = next;
        continue;
      }
      if (entry->CacheRetainCount() <= 3) {
        RemoveCacheEntry(entry, false);
        if (!hasNext) break;
        it = mMemoryList.find(nextKey);
        continue;
      }
      CacheItemPersistence p = entry->Persistence();
      if ((p == kCacheMemoryThenDisk || p == kCacheDiskOnly) && !entry->GetActualPath().empty() &&
          !(entry->GetItem() != nullptr && entry->GetItem()->HasStream())) {
        uint64_t size = entry->GetSize();
        if (entry->RemoveFile().code == 0) SubtractSaturating(mDiskUsed, size);
      }
      entry->SetPersistence(kCacheMemoryOnly);
      entry->ForgetFile();
      entry->Unlock();
      it = next;
    }
  }
  {
    MutexHolder<ReentrantMutex> hold(mDiskListLock);
    auto it = mDiskList.begin();
    while (it != mDiskList.end()) {
      CacheEntry* entry = it->second.entry;
      auto next = std::next(it);
      bool hasNext = next != mDiskList.end();
      uint64_t nextKey = hasNext ? next->first : 0;
      if (entry->GetRootPath() != rootPath || !entry->TryLock()) {
        it = next;
        continue;
      }
      if (entry->CacheRetainCount() <= 3) {
        RemoveCacheEntry(entry, false);
        if (!hasNext) break;
        it = mDiskList.find(nextKey);
        continue;
      }
      entry->Unlock();
      it = next;
    }
  }
}

void DiskCache::ClearCache() {
  mClearing = true;
  uint64_t memory = mMemoryLimit.exchange(0);
  PurgeCacheEntries();
  mMemoryLimit = memory;
  uint64_t disk = mDiskLimit.exchange(0);
  PurgeCacheEntries();
  mDiskLimit = disk;
  mClearing = false;
}

void DiskCache::ClearCacheForPath(const unistring& rootPath, bool deleteAll) {
  PurgeCacheEntriesForPath(rootPath);
  UniversalPath path;
  if (rootPath.empty() || !SegmentsAreSafe(rootPath, 1)) return;
  path.SetCommandLineFormat(rootPath, true);
  MutexHolder<Mutex> dirs(sDirectoriesLock);
  Directory folder(path);
  if (deleteAll)
    (void)folder.DeleteAll();
  else
    (void)folder.Delete();
}

void DiskCache::Set32BitCacheSize(unsigned long limit) {
  mMemoryLimit = limit;
  PurgeCacheEntries();
}

void DiskCache::SetDiskCacheSize(unsigned long long diskLimit,
                                 unsigned long long minimumFreeDiskSpace) {
  mDiskLimit = diskLimit;
  mMinimumFreeDiskSpace = minimumFreeDiskSpace;
  PurgeCacheEntries();
}

// ---- File checks ------------------------------------------------------------------------

Error DiskCache::CheckObjectFileData(const unistring& root, const unistring& subPath,
                                     const unistring& name, const unistring& expectedDigest) {
  CacheEntry* entry = GetLockedCacheEntryForKey(root, subPath, name, nullptr, false);
  if (entry == nullptr) return Error(10);
  CacheEntry probe;
  probe.SetCacheKey(entry->CacheKey(), root, kCachePermanentFile);
  probe.SetActualPath(entry->CacheKey());
  Error err(10);
  if (probe.GetState() == kCacheEntryOnDisk) err = probe.RestoreItemFromFile(expectedDigest, false);
  ReleaseHold(entry);
  return err;
}

Error DiskCache::GetObjectFileSize(const unistring& root, const unistring& subPath,
                                   const unistring& name, unsigned int& size) {
  CacheEntry* entry = GetLockedCacheEntryForKey(root, subPath, name, nullptr, false);
  if (entry == nullptr) return Error(10);
  CacheEntry probe;
  probe.SetCacheKey(entry->CacheKey(), root, entry->Persistence());
  probe.SetActualPath(entry->CacheKey());
  uint64_t recorded = entry->GetSize();
  ReleaseHold(entry);
  if (probe.GetState() != kCacheEntryOnDisk) return Error(10);
  size = static_cast<unsigned int>(probe.GetSize());
  return probe.GetSize() != recorded ? Error(824) : Error(0);
}

std::vector<UniversalPath> DiskCache::GetListOfFiles(const unistring& root,
                                                     const unistring& subPath) {
  std::vector<UniversalPath> list;
  if (root.empty() || !SegmentsAreSafe(root, 1) || !SegmentsAreSafe(subPath, 0)) return list;
  UniversalPath path;
  path.SetCommandLineFormat(root + subPath, true);
  if (Directory(path).EnumerateContents(list, ForEachFileFunctor::kAllEntries).code != 0)
    list.clear();
  return list;
}

// ---- Shared cache ----------------------------------------------------------------------

Error CreateSharedCacheManager() {
  if (gSharedCacheManager != nullptr) return Error(0);
  unistring caches = Directory::GetDirectory(Directory::kCachesDirectory)->GetCommandLineFormat();
  if (caches.empty()) return Error(20403);
  if (caches.back() != u'/') caches.push_back(u'/');
  unistring folder = caches + u"Quillon/ContainerCache/";
  UniversalPath path;
  path.SetCommandLineFormat(folder, true);
  Directory dir(path);
  Error err = dir.CreateIfNotExists(true);
  if (err.code != 0) return err;
  gSharedCachePath = folder;
  gSharedCacheManager = new DiskCache(10485760ul, 134217728ull, 1073741824ull);
  return Error(0);
}

}  // namespace Velmar

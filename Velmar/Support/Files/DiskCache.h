// Velmar::DiskCache: a keyed cache of byte objects in memory and in files,
// within a memory limit, a disk limit and a minimum of free disk space.
//
// An object is named by root + sub-path + name; the joined text is the
// POSIX path of its cache file.  Objects that must leave memory are dropped
// or written to their file according to their persistence kind
// (CacheItemPersistence); files are removed again when the disk side is
// over its limits; the least recently used objects go first.  AddObject and
// GetObject hand out a CacheItem that reads the bytes and keeps the object
// from being purged until the item is destroyed.
//
// Keys are checked before use: the root must be an absolute folder path
// ending in "/", and no part may hold NUL, an empty, "." or ".." segment,
// and the sub-path and name must be relative; a key that fails gives no
// entry (lookups find nothing, adds fail with -1).  So every cache file,
// and every leftover file a lookup adopts, lies inside its root.
//
// Retain counts: the key table holds one count on each entry, its state
// list one, a thread that looked it up one (its hold), each CacheItem one.
// A holder that sees more than 3 knows the entry is in use: purges pass it
// over and removal is deferred until its last item is gone.
//
// Error codes: -1 no data, or no valid unique key; 1 writing cancelled;
// 2 no memory to verify; 10 no bytes / no entry or file; 809 free disk space
// below the minimum; 824 digest or size mismatch; 20405 cache file missing;
// 20406 cache file exists; 20408 size of a file stream; 20409 short write;
// 20500 the root folder does not exist.
//
// Thread-safety: every operation may be called from any thread.  Lock
// order: an entry's lock, then a list lock, then the table lock, then
// sDirectoriesLock.  Purges only try entry locks, passing busy entries.
// An entry's fields are read and changed only under its lock: a lookup
// retains the entry under the table lock, leaves the table lock, and only
// then locks the entry and looks at it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class ByteBuffer;

class DiskCache {
 public:
  static constexpr uint64_t kNoDiskLimit = ~uint64_t{0};
  // Free bytes of the volume holding a POSIX path (all ones: unknown).
  using FreeSpaceFunction = uint64_t (*)(const unistring& posixPath);

  DiskCache(unsigned long memoryLimit, unsigned long long diskLimit,
            unsigned long long minimumFreeDiskSpace);
  // Clears the cache (files of kCacheMemoryOnly / kCachePermanentFile
  // entries stay).  REQUIRES: no CacheItem of this cache is alive.
  virtual ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  // Without copy the cache takes ownership of data on success; with copy
  // the caller keeps it.  *item receives the new object's item.
  Error AddObject(ByteBuffer* data, const unistring& root, const unistring& subPath,
                  const unistring& name, CacheItemPersistence persistence,
                  CacheItemLoadRequest loadRequest, CacheItem** item, bool skipDigestCheck);
  Error AddObjectCopy(ByteBuffer* data, const unistring& root, const unistring& subPath,
                      const unistring& name, CacheItemPersistence persistence,
                      CacheItemLoadRequest loadRequest, CacheItem** item, bool skipDigestCheck);
  Error AddObjectWithCopy(ByteBuffer* data, const unistring& root, const unistring& subPath,
                          const unistring& name, CacheItemPersistence persistence, bool copy,
                          CacheItemLoadRequest loadRequest, CacheItem** item,
                          bool skipDigestCheck);

  // *item is null when there is no such object (result 0).
  Error GetObject(const unistring& root, const unistring& subPath, const unistring& name,
                  const unistring& expectedDigest, CacheItemLoadRequest loadRequest,
                  CacheItem** item);
  Error GetObjectFromMemory(const unistring& root, const unistring& subPath,
                            const unistring& name, const unistring& expectedDigest,
                            CacheItem** item);
  Error CopyCacheItemForKey(const unistring& root, const unistring& subPath,
                            const unistring& name, bool memoryOnly,
                            CacheItemLoadRequest loadRequest, const unistring& expectedDigest,
                            bool* purgeNeeded, CacheItem** item);

  void RemoveObject(const unistring& root, const unistring& subPath, const unistring& name);
  void RetainObject(const unistring& root, const unistring& subPath, const unistring& name);
  void ReleaseObject(const unistring& root, const unistring& subPath, const unistring& name);

  Error CheckObjectFileData(const unistring& root, const unistring& subPath,
                            const unistring& name, const unistring& expectedDigest);
  Error GetObjectFileSize(const unistring& root, const unistring& subPath, const unistring& name,
                          unsigned int& size);
  std::vector<UniversalPath> GetListOfFiles(const unistring& root, const unistring& subPath);

  void ClearCache();
  void ClearCacheForPath(const unistring& rootPath, bool deleteAll);
  void PurgeCacheEntries();
  void PurgeCacheEntriesForPath(const unistring& rootPath);

  void Set32BitCacheSize(unsigned long limit);
  unsigned long Get32BitCacheSize() const { return static_cast<unsigned long>(mMemoryLimit); }
  unsigned long Get32BitCacheMemoryUsed() const;
  void SetDiskCacheSize(unsigned long long diskLimit, unsigned long long minimumFreeDiskSpace);
  unsigned long long GetMaxDiskCacheSize() const { return mDiskLimit; }
  unsigned long long GetMinimumFreeDiskSpace() const { return mMinimumFreeDiskSpace; }
  uint64_t GetDiskUsed() const;

  // The cache key root + subPath + name, or empty when the parts are not
  // acceptable (see the header comment).
  static unistring ValidateAndConcatenatePaths(const unistring& root, const unistring& subPath,
                                               const unistring& name);

  // Replaces the free-space query (tests; null restores the volume query).
  void SetFreeSpaceFunction(FreeSpaceFunction function);
  // The shared folder whose volume purges watch (gSharedCachePath unless set).
  void SetWatchedVolumePath(const unistring& posixPath);

  // ---- Internal steps ------------------------------------------------------------
  CacheEntry* GetLockedCacheEntryForKey(const unistring& root, const unistring& subPath,
                                        const unistring& name, unsigned long long* tick,
                                        bool forRemoval);
  void MakeUniqueCacheKey(const unistring& key, unistring& uniqueKey, unistring& uniqueName,
                          CacheItemPersistence persistence);
  Error CreateDiskFileForCacheEntry(CacheEntry* entry);
  Error SaveCacheEntryToDisk(CacheEntry* entry);
  bool RemoveCacheEntry(CacheEntry* entry, bool removeFile);
  void AddedEntryToState(CacheEntry* entry, unsigned long long tick, bool alreadyCounted);
  void RemovedEntryFromState(CacheEntry* entry, CacheEntryState newState);
  void MoveEntry(CacheEntry* entry, CacheEntryState newState, bool alreadyCounted);
  void MoveEntry(CacheEntry* entry, CacheEntryState newState, unsigned long long tick,
                 bool alreadyCounted);

 private:
  struct KeyHash {
    size_t operator()(const unistring& key) const;
  };
  struct Listed {
    CacheEntry* entry;
    uint64_t charged;  // memory charged when it joined the memory list
  };
  using List = std::map<uint64_t, Listed>;

  uint64_t FreeSpace(const unistring& posixPath) const;
  bool DiskOverLimits(uint64_t freeSpace) const;
  // Drops the caller's hold and unlocks; deletes the entry when it was the
  // last count of an entry already taken out of the cache.
  static void ReleaseHold(CacheEntry* entry);
  // Walks list (under its lock) from oldest to newest; step returns true
  // when it removed the entry.  Stops when keepGoing says so.
  template <typename Step, typename KeepGoing>
  void WalkList(List& list, Step step, KeepGoing keepGoing);

  Mutex mTableLock;
  uint64_t mMemoryUsed = 0;  // guarded by mMemoryListLock
  std::atomic<uint64_t> mDiskUsed{0};
  std::atomic<uint64_t> mMemoryLimit;
  std::atomic<uint64_t> mDiskLimit;
  std::atomic<uint64_t> mMinimumFreeDiskSpace;
  uint64_t mAccessCounter = 0;
  float mTuningRate = 0.5f;
  float mTuningResting = 10.0f;
  float mTuningFactor = 2.0f;
  uint64_t mTuningBlock = 1024;
  std::unordered_map<unistring, CacheEntry*, KeyHash> mKeyTable;
  std::unordered_map<unistring, uint32_t, KeyHash> mSuffixTable;
  // Keys of adds under way (their files may exist before they are listed):
  // neither adopted by lookups nor handed out again.  Under mTableLock.
  std::unordered_set<unistring, KeyHash> mPendingKeys;
  List mMemoryList;
  List mDiskList;
  ReentrantMutex mMemoryListLock;
  ReentrantMutex mDiskListLock;
  std::atomic<bool> mClearing{false};
  FreeSpaceFunction mFreeSpaceFunction = nullptr;
  unistring mWatchedVolumePath;
};

extern DiskCache* gSharedCacheManager;
extern unistring gSharedCachePath;

// Makes "Quillon/ContainerCache/" inside the caches folder, sets
// gSharedCachePath to its POSIX path and creates gSharedCacheManager (10 MiB
// memory, 128 MiB disk, 1 GiB minimum free space) when none exists yet.
Error CreateSharedCacheManager();

}  // namespace Velmar

// Velmar::CacheEntry and Velmar::CacheItem: one object of the disk cache
// (Velmar::DiskCache) and the caller's handle on it.
//
// A CacheEntry holds an object's key and root, its bytes in memory (a
// ByteBuffer) or in its cache file, the MD5 digest of the bytes, its size,
// its retain count, its last access and its state, behind a lock of its
// own.  It writes its bytes to its cache file with a digest (and progress
// for large objects), reads the file back with digest verification, hands
// out buffers for items, and removes its file together with the folders
// that become empty up to the cache root.  Which entries are written, read,
// kept and removed is the cache's business.
//
// A CacheItem is what DiskCache::AddObject and GetObject hand out: a
// ByteBuffer to read the object (a view of the cached memory, or a reader
// of the cache file), and a retain on the object that keeps it from being
// purged until the item is destroyed.
//
// Thread-safety: an entry is worked on by the thread that holds its lock.
// The retain count may be read and changed from any thread; it never goes
// below 0.  Items may be destroyed on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {

class ByteBuffer;
class DiskCache;

enum CacheItemPersistence : int32_t {
  kCacheMemoryOnly = 0,
  kCacheMemoryThenDisk = 1,
  kCacheDiskOnly = 2,
  kCachePermanentFile = 3,
};

enum CacheItemLoadRequest : int32_t {
  kLoadIntoMemory = 0,
  kLoadFromFile = 1,
};

enum CacheEntryState : int32_t {
  kCacheEntryAbsent = 0,
  kCacheEntryInMemory = 1,
  kCacheEntryOnDisk = 2,
};

class CacheEntry {
 public:
  // Window of the buffers that read a cache file.
  static constexpr uint32_t kFileWindowSize = 65536;
  // Objects this large are written through a window of this size...
  static constexpr uint64_t kLargeWriteWindow = 1048576;
  // ...and objects this large report progress while written.
  static constexpr uint64_t kProgressThreshold = 4194304;

  CacheEntry() = default;
  // Takes over data (may be null); state kCacheEntryInMemory.
  explicit CacheEntry(ByteBuffer* data);
  virtual ~CacheEntry();
  CacheEntry(const CacheEntry&) = delete;
  CacheEntry& operator=(const CacheEntry&) = delete;

  void SetCacheKey(const unistring& key, const unistring& root, CacheItemPersistence persistence);
  const unistring& CacheKey() const { return mKey; }
  const unistring& GetRootPath() const { return mRoot; }
  CacheItemPersistence Persistence() const { return mPersistence; }
  void SetPersistence(CacheItemPersistence p) { mPersistence = p; }

  // Points the entry (which holds no data) at a file: key and actual path
  // become path; size and state kCacheEntryOnDisk when a file is there,
  // state kCacheEntryAbsent otherwise.
  void SetActualPath(const unistring& path);
  const unistring& GetActualPath() const { return mActualPath; }
  // Detaches the entry from its cache file without touching the file.
  void ForgetFile() { mActualPath.clear(); }
  uint64_t GetSize() const { return mSize; }
  CacheEntryState GetState() const { return mState; }
  void SetState(CacheEntryState state) { mState = state; }

  ByteBuffer* GetItem() const { return mItem; }
  // Takes over item; a previous item is not deleted (the caller decides).
  void SetItem(ByteBuffer* item) { mItem = item; }
  void RemoveItem();
  // A new buffer for an item: with fromFile a reader of the cache file
  // (taken out of the entry), else a view borrowing the entry's bytes (the
  // entry must outlive it); null when there is nothing to give.
  ByteBuffer* CopyItem(bool fromFile);

  // Reads the cache file into a stream-backed buffer (window 65,536) and,
  // when expectedDigest is given and digests are checked, verifies it
  // (loadWhole: over the data loaded into memory).  20405 no file, 20408
  // size mismatch, 2 no memory, 824 digest mismatch; on error no item.
  Error RestoreItemFromFile(const unistring& expectedDigest, bool loadWhole);
  // Writes the data to the (already created) file at the key's path.
  // 20405 no file, 10 no bytes, 1 cancelled, 20409 short; on error the
  // file is deleted.  On success key = actual path = the file's path.
  Error SaveDataToFile();
  // Deletes the cache file and then the folders it leaves empty up to the
  // root (under sDirectoriesLock).
  Error RemoveFile();
  void RemoveDirectoriesForFile(const UniversalPath& path);

  // Lock takes the lock then counts; TryLock counts only when it got it;
  // Unlock uncounts then releases.
  void Lock();
  bool TryLock();
  void Unlock();
  void UnlockAtTime(uint64_t tick);
  // As Unlock, answering the count left just before the lock is released.
  int32_t UnlockAndCount();

  void CacheRetain() { mRetainCount.fetch_add(1, std::memory_order_acq_rel); }
  // -1 when positive.
  void CacheRelease();
  int32_t CacheRetainCount() const { return mRetainCount.load(std::memory_order_acquire); }
  bool IsRetained() const { return CacheRetainCount() > 0; }
  bool CanBePurgedFromCache() const { return CacheRetainCount() < 4; }

  void SetRemoveWhenReleased(bool on) { mRemoveWhenReleased = on; }
  bool ShouldRemoveWhenReleased() const { return mRemoveWhenReleased; }
  uint64_t LastAccess() const { return mLastAccess; }
  void SetLastAccess(uint64_t tick) { mLastAccess = tick; }
  bool SkipDigestCheck() const { return mSkipDigestCheck; }
  void SetSkipDigestCheck(bool on) { mSkipDigestCheck = on; }
  const unistring& GetDigest() const { return mDigest; }
  const unistring& GetFileName() const { return mFileName; }

  // Memory charged for the entry: max(size, window capacity + 40) plus
  // twice the code units of its texts plus 208.
  uint64_t GetCacheMemoryUsed() const;

  float GetValue(uint64_t tick, float rate) const;
  void SetValue(uint64_t tick, double w, unsigned long n);
  void ResetValue(uint64_t tick, float rate, float restingFactor);

 private:
  unistring mKey;
  unistring mRoot;
  CacheItemPersistence mPersistence = kCacheMemoryOnly;
  // Read under the cache table lock while the entry lock holder changes
  // them: atomic.
  std::atomic<ByteBuffer*> mItem{nullptr};
  unistring mDigest;
  uint64_t mSize = 0;
  bool mRemoveWhenReleased = false;
  bool mSkipDigestCheck = false;
  std::atomic<int32_t> mRetainCount{0};
  uint64_t mLastAccess = 0;
  float mValue = 0;
  float mWeight = 0;
  unistring mActualPath;
  unistring mFileName;
  std::atomic<CacheEntryState> mState{kCacheEntryAbsent};
  Mutex mLock;
};

class CacheItem {
 public:
  // Retains the object in cache (when not null); takes over data.
  CacheItem(DiskCache* cache, unistring root, unistring subPath, unistring name, ByteBuffer* data,
            bool skipDigestCheck);
  // Deletes the data, then releases the object.
  virtual ~CacheItem();
  CacheItem(const CacheItem&) = delete;
  CacheItem& operator=(const CacheItem&) = delete;

  ByteBuffer* GetData() const { return mData; }
  const unistring& GetName() const { return mName; }
  const unistring& GetSubPath() const { return mSubPath; }
  const unistring& GetRoot() const { return mRoot; }
  bool SkipDigestCheck() const { return mSkipDigestCheck; }

 private:
  DiskCache* mCache;
  unistring mRoot;
  unistring mSubPath;
  unistring mName;
  ByteBuffer* mData;
  bool mSkipDigestCheck;
};

}  // namespace Velmar

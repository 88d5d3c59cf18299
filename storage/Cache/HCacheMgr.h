// Velmar::HCacheMgr: the memory page cache of the storage engine.
//
// Every page of every database file is read, changed and written through
// this cache.  A caller pins a page (PinPage), works on the frame's image
// and unpins it (UnpinPage), saying whether it changed the page.  Changed
// pages wait on the flush list until the page cleaner thread, a flush of
// their file (FlushFile) or the need for a free frame writes them back.
// Before the first page of a file that is open for writing reaches the
// disk, the file's header is rewritten with its clean-close marker cleared
// (HBFile::WriteCleanCloseAndSCN(false)); a failure to do so force-closes
// the file and the page is not written, so a crash can never leave a
// changed file marked clean.
//
// Frames live in a table and are preallocated; 8192 hash buckets map
// (file, page) to frames; the buckets and the LRU lists are split over
// processor count + 1 bucket mutexes.  A frame counts as 6 KB of cache.
// The engine owns exactly one cache (HBEngine).
//
// Locks, in the order they may be nested: the file's lock (or the engine
// lock in single-threaded mode) -> the flush-pass mutex -> a bucket mutex
// (lower level first when two are needed) -> the cache mutex.
//
// Frame replacement (FindFrame) tries a bounded number of scans and then
// gives up with null; every caller handles a missing frame.
//
// Thread-safety: all public operations may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Cache/HCacheCounters.h"
#include "Velmar/Support/Core/LockFreeQueue.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {

class HBFile;
class HBPad;

class HCacheMgr {
 public:
  static constexpr uint32_t kHashBuckets = 8192;
  static constexpr uint32_t kMinFrames = 672;
  static constexpr uint32_t kKBPerFrame = 6;
  // Scans of all LRU lists FindFrame tries before it gives up.
  static constexpr uint32_t kMaxFindFrameAttempts = 64;
  static constexpr uint32_t kFlushTimeoutSeconds = 600;

  // PinPage flags.
  static constexpr uint32_t kPinFreePageOK = 0x1;
  static constexpr uint32_t kPinKeepDiskSlots = 0x2;
  static constexpr uint32_t kPinLenient = 0x4;
  static constexpr uint32_t kPinLookupOnly = 0x8;
  static constexpr uint32_t kPinPastEOFEmpty = 0x10;

  // FlushFile flags.
  static constexpr uint32_t kFlushLocked = 0x1;
  static constexpr uint32_t kFlushDrop = 0x2;
  static constexpr uint32_t kFlushDiscard = 0x4;

  // The page cleaner: wakes every second (a Timer posting message 1), and
  // writes the dirty pages at most once per flush delay.
  class PageCleanerThread : public Thread {
   public:
    explicit PageCleanerThread(HCacheMgr* cache) : mCache(cache) {}
    const char* GetName() const override { return "PageCleanerThread"; }
    // Message codes on the cleaner's queue.
    static constexpr int kStop = 0;
    static constexpr int kClean = 1;
    static constexpr int kRecycle = 2;

   protected:
    void Main() override;

   private:
    HCacheMgr* mCache;
  };

  // What FlushFrameToFile needs of a frame, noted while it was locked.
  struct FlushArgs {
    HBFile* file = nullptr;
    uint32_t pageNum = kNoPageNum;
    uint64_t changeNum = 0;
    uint16_t freeBytes = 0;
  };

  HCacheMgr(uint32_t cacheKB, bool multithreaded, bool persistentPresent);
  ~HCacheMgr();

  HCacheMgr(const HCacheMgr&) = delete;
  HCacheMgr& operator=(const HCacheMgr&) = delete;

  // Starts the page cleaner.
  void StartThreads();
  // Flushes everything, stops the cleaner and waits for it.
  void CleanupPageCleaner();

  // ---- Size ------------------------------------------------------------------
  // Returns the new size in KB (frames x 6).  Requests below the minimum
  // give 672 frames; requests above 90 % of physical memory are cut.
  uint32_t SetCacheSize(uint32_t cacheKB);
  HFrame* GrowCache(uint32_t framesPerList, bool wantOne);
  uint32_t GetCacheSize();
  uint32_t GetMinCacheSize() const { return mMinFrames.load() * kKBPerFrame; }
  uint32_t GetMaxCacheSize();
  uint32_t GetCachePages();

  // ---- Counts ----------------------------------------------------------------
  uint32_t GetDirtyPages() const { return mDirtyCount.load(); }
  uint32_t GetTempFileDirtyPages() const { return mTempDirtyCount.load(); }
  uint32_t GetPageSwaps() const { return mPageSwaps.load(); }
  uint32_t GetPageFaults() const { return mPageFaults.load(); }
  uint32_t GetFlushDelay() const { return mFlushDelay.load(); }
  void SetFlushDelay(uint32_t seconds) { mFlushDelay.store(seconds); }
  void IncrementDirtyCount();
  void DecrementDirtyCount();
  void IncrementTempFileDirtyCount() { ++mTempDirtyCount; }
  void DecrementTempFileDirtyCount() { --mTempDirtyCount; }
  bool GetStatsGathering() const { return mStatsGathering.load(); }
  void SetStatsGathering(bool on) { mStatsGathering.store(on); }
  // Fills hits (value 0) and misses (value 1) and resets both.
  void GetAndResetCacheHitStatsInfo(uint64_t& hits, uint64_t& misses);
  uint32_t GetMaxHashDepth();
  bool MultithreadedAccess() const { return mMultithreaded; }
  void SetMultithreadAccess(bool on) { mMultithreaded = on; }
  void SetOptions(bool verbose);

  // ---- Pages -----------------------------------------------------------------
  // A pinned frame holding the page, or null (no frame, or the read
  // failed; a read or check failure force-closes the file unless lenient).
  HFrame* PinPage(int32_t pinTag, HBFile* file, uint32_t pageNum, uint32_t flags,
                  HFrame* hint);
  void UnpinPage(int32_t pinTag, HFrame* frame, bool dirty);
  void UnpinInternal(int32_t pinTag, HFrame* frame);
  // A pinned, dirty frame holding a new empty page; null on failure.
  HFrame* GetNewPage(HBFile* file, uint32_t& pageNum);
  bool WriteNewPage(HBFile* file, uint32_t pageNum, uint32_t bucket, HFrame*& frame);
  void FreePage(HFrame* frame);
  void SwapPages(HFrame* a, HFrame* b);
  void Invalidate(HBFile* file, uint32_t pageNum, Thread* thread);
  void WritePage(HFrame* frame);

  // ---- Flushing --------------------------------------------------------------
  bool FlushPages(bool wait);
  bool FlushPagesMT(bool wait);
  void FlushPagesST();
  Error FlushFile(HBFile* file, uint32_t flags);
  bool FlushEntireCache();

  // ---- Building blocks (also used by the database file) ---------------------
  // Converts the frame's image to disk form in the calling thread's
  // 4096-byte buffer.  Performs the file's first-write step first; when
  // that fails the file is force-closed and false is returned (nothing may
  // then be written).
  bool WritePageToTempBuf(HFrame* frame);
  bool WritePageToTempBuf(HFrame* frame, HBFile* file, Thread* thread);
  // Puts a dirty image into the thread's buffer (unless flag 4) and clears
  // its dirty state; returns false when the first-write step failed.  Flag
  // 2 also unhashes the frame.
  bool PrepareToFlushFrame(HFrame* frame, uint32_t flags, bool locked);
  void FlushFrameToFile(const FlushArgs& args);
  // Scrambles a temporary file's page in disk form: the used bytes are
  // combined with the page's pad window, and the free bytes hold zeros up
  // to a 16-byte boundary and pad bytes beyond, once combined.
  static void ScramblePage(const HBPad& pad, uint32_t pageNum, uint8_t* buffer, uint32_t used,
                           uint32_t pageSize);
  Error FlushFrameToFileInternal(HBFile* file, uint8_t* buffer, uint32_t pageNum,
                                 uint64_t changeNum, uint16_t freeBytes,
                                 bool alreadyEncrypted);

  // ---- Reports ---------------------------------------------------------------
  void DumpCacheInfo();
  void PrintLRUHashCounts();

  static uint32_t HashFunc(const HBFile* file, uint32_t pageNum) {
    return static_cast<uint32_t>(pageNum + reinterpret_cast<uintptr_t>(file) / 64) &
           (kHashBuckets - 1);
  }
  MutexWithLevel& GetHashBucketMutex(uint32_t bucket) {
    return *mBucketMutexes[bucket % mMutexCount];
  }
  uint32_t GetMutexCount() const { return mMutexCount; }

  HCacheMgrCounters& GetCounters() { return mCounters; }
  ZADICounters& GetZADICounters() { return mZADICounters; }

  // One pass of the cleaner's timer message; the cleaner thread calls it
  // every second.  Time is the core clock's uptime (Velmar::Tick), which
  // tests replace.  Returns whether it flushed.
  bool CleanerTick();

  // The thread's 4096-byte conversion buffer.
  static uint8_t* GetThreadBuffer();

 private:
  friend class HFrame;

  HFrame* Find(HBFile* file, uint32_t pageNum, uint32_t bucket, bool pin, int32_t pinTag,
               HFrame* hint, bool* insert, bool locked, HFrameCB* release);
  HFrame* FindFrame(uint32_t bucket, HBFile* file, bool mayGrow = true);
  HFrameCB* InsertTempCB(HBFile* file, uint32_t pageNum, uint32_t bucket);
  void FreeTempCB(uint32_t bucket, HFrameCB* block);
  void HashPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t bucket, bool locked,
                HFrameCB* replace, bool pin);
  void UnhashPage(HFrame* frame, bool locked, bool clearFile);
  bool UnhashPageInternal(HFrame* frame, uint32_t bucket, bool clearFile);
  Error ReadPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t flags);
  void AddToHeadOfLRUList(HFrame* frame, bool locked);
  void AddToEndOfLRUList(HFrame* frame, bool locked);
  void UnlinkFromLRUList(HFrame* frame);
  void AddToEndOfFlushList(HFrame* frame);
  void UnlinkFromFlushList(HFrame* frame);
  void FlushPagesInternal();
  HFrame* NewFrame(uint32_t index);
  void WaitForBlock(HFrameCB* block);
  void EmptyImage(HFrame* frame, uint64_t changeNum, uint16_t level);
  void DeleteFrameWhenFree(HFrame* frame);

  std::unique_ptr<PageCleanerThread> mCleaner;
  std::vector<HFrame*> mFrames;
  std::atomic<uint32_t> mDirtyCount{0};
  std::atomic<uint32_t> mTempDirtyCount{0};
  std::atomic<uint32_t> mPageSwaps{0};
  std::atomic<uint32_t> mPageFaults{0};
  std::atomic<uint32_t> mFlushDelay{0};
  std::atomic<uint32_t> mMinFrames{kMinFrames};
  std::atomic<uint32_t> mConfiguredFrames{0};
  HFrame* mFlushHead = nullptr;
  HFrame* mFlushTail = nullptr;
  Mutex mCacheMutex;
  struct LRUList {
    HFrame* head = nullptr;
    HFrame* tail = nullptr;
  };
  std::vector<LRUList> mLRU;
  std::atomic<uint64_t> mScanCounter{0};
  HFrame* mBuckets[kHashBuckets] = {};
  std::vector<std::vector<HFrameCB*>> mFreeCBs;
  bool mMultithreaded;
  uint32_t mMutexCount;
  std::vector<std::unique_ptr<MutexWithLevel>> mBucketMutexes;
  Mutex mFrameTableMutex;
  std::atomic<uint64_t> mHits{0};
  std::atomic<uint64_t> mMisses{0};
  std::atomic<bool> mStatsGathering{false};
  bool mPersistentPresent;
  std::atomic<uint32_t> mFlushPasses{0};
  std::atomic<uint64_t> mPagesFlushed{0};
  std::atomic<bool> mFrameHint{true};
  std::atomic<bool> mAllowGrow{true};
  std::atomic<bool> mSkipOtherDirty{true};
  HCacheMgrCounters mCounters;
  ZADICounters mZADICounters;
  std::atomic<uint32_t> mLastFlushMillis{0};
  bool mCleanerStarted = false;

  static std::unique_ptr<LockFreeQueue<HFrame>> sAvailableHFrames;
  static std::unique_ptr<LockFreeQueue<HBFile>> sClosedFiles;
  // Serialises flush passes.
  static std::timed_mutex sCheckPoint;
};

}  // namespace Velmar

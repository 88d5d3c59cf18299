// Velmar::HSCacheMgr: the persistent page cache of a host.
//
// A second page cache beside the memory page cache (HCacheMgr), created by
// the engine only when the application runs as a host.  Every page of a
// database file that is not a temporary file then goes through it: the
// memory cache hands such requests on.  Its point is crash safety.  Each
// frame (HSFrame) has a work page, which positions change, and a record in
// the memory-mapped file "PageCache.dat" holding the page's last committed
// image.  A sub-transaction commit copies its pages into their records and
// then stores its checkpoint as the file's committed checkpoint in the
// mapped file "FileRef.dat"; database files receive only committed images,
// later, from their own flush lists (HBFile::FlushPages), driven by the
// commit count, by this cache's page cleaner or by an explicit flush.
//
// On start the cache scans both files left by the previous run: every
// record still marked HS-dirty goes into a recovery set (per file, by
// page; the higher modification count wins), every file record into the
// dirty-file map (by path).  Both mapped files are then emptied.  The next
// read of such a page from its file (matched by path, not by serial
// number) applies the recovery copy when the file's committed checkpoint
// of the previous run covers the copy's last checkpoint; a copy written by
// a commit that never finished is ignored.  Each copy is consulted once and
// then discarded, so a later read never brings an old image back.  The
// applied image is committed into the frame's record and written with the
// file's next flush.
// Records with impossible fields are never applied.
//
// Frame i is bound to record i; the frame count never exceeds the record
// count and never shrinks.  Replacement (FindFrame) takes only frames that
// are neither dirty nor HS-dirty and never writes; when none is free it
// makes room by flushing the requesting file (and committing the thread's
// sub-transaction early) and retries, giving up after a bounded wait.
//
// With application type 7 the cache keeps two lock-free queues: the
// available-frame queue, which holds every frame that belongs to no page
// (frames made at start-up or by growth, frames whose file's pages were
// dropped or recycled) and from which replacement takes a frame before it
// scans the LRU lists, and the closed-file queue, whose files' frames the
// cleaner recycles into the available-frame queue on message 2.  A frame
// is in at most one of: an LRU list, the available-frame queue, a caller's
// hands.
//
// Locks, in nesting order: the file's lock (or the engine lock in
// single-threaded mode) -> the flush-list mutex -> a bucket mutex (lower
// level first) -> the file-reference mutex.
//
// Thread-safety: every public operation may be called from any thread.
// The recovery maps are filled by the constructor and afterwards read by
// the page reads of their file and dropped by that file's verification.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Cache/HCacheCounters.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HSFrame.h"
#include "Velmar/Support/Core/LockFreeQueue.h"

namespace Velmar {

class HBFile;
class ShmSegment;

class HSCacheMgr {
 public:
  static constexpr uint32_t kHashBuckets = 8192;
  static constexpr uint32_t kMinFrames = 672;
  static constexpr uint32_t kKBPerFrame = 6;
  // Passes FindFrame makes (each followed by a pause of up to a second when
  // nothing could be freed) before it gives up.
  static constexpr uint32_t kMaxFindFramePasses = 3600;

  // PinPage flags (as the memory cache's).
  static constexpr uint32_t kPinFreePageOK = 0x1;
  static constexpr uint32_t kPinKeepDiskSlots = 0x2;
  static constexpr uint32_t kPinRecover = 0x4;
  static constexpr uint32_t kPinLookupOnly = 0x8;
  static constexpr uint32_t kPinPastEOFEmpty = 0x10;

  // FlushFile flags.
  static constexpr uint32_t kFlushLocked = 0x1;
  static constexpr uint32_t kFlushDrop = 0x2;
  static constexpr uint32_t kFlushDiscard = 0x4;

  // The names of the two mapped files in the caches folder.
  static const char* const kFileRefName;    // "FileRef.dat"
  static const char* const kPageCacheName;  // "PageCache.dat"

  // The page cleaner: wakes every second and asks every file of the flush
  // list to write its committed pages, at most once per flush delay.
  class PageCleanerThread : public Thread {
   public:
    explicit PageCleanerThread(HSCacheMgr* cache) : mCache(cache) {}
    const char* GetName() const override { return "PageCleanerThread"; }
    static constexpr int kStop = 0;
    static constexpr int kClean = 1;
    static constexpr int kRecycle = 2;

   protected:
    void Main() override;

   private:
    HSCacheMgr* mCache;
  };

  // A previous run's committed images of one file, by page number.  Each
  // copy is a 12416-byte record whose slot-array address is its own.
  using PageCopy = std::unique_ptr<uint8_t[]>;
  using PageSet = std::unordered_map<uint32_t, PageCopy>;

  // Opens (creating when missing) both mapped files in the caches folder,
  // takes the previous run's committed images into the recovery sets and
  // empties both files.  cacheKB is the cache size and the size of
  // "PageCache.dat".  When a file cannot be mapped the cache stays without
  // frames (IsUsable false).
  HSCacheMgr(uint32_t cacheKB, bool multithreaded, bool syncPersist);
  ~HSCacheMgr();
  HSCacheMgr(const HSCacheMgr&) = delete;
  HSCacheMgr& operator=(const HSCacheMgr&) = delete;

  bool IsUsable() const { return mUsable; }

  // ---- Cleaner ---------------------------------------------------------------
  void StartThreads();
  // Posts a cleaning pass now.
  void StartFlush();
  // Flushes every file of the flush list, stops the cleaner and waits.
  void CleanupPageCleaner();
  // One timer tick of the cleaner (also called by tests); returns whether
  // it flushed.  Time is the core clock's uptime (Velmar::Tick).
  bool CleanerTick();
  void FlushPagesByFile();
  void AddFileToFlushList(HBFile* file);
  void RemoveFileFromFlushList(HBFile* file);
  bool IsOnFlushList(const HBFile* file);
  static void FlushEntireCache();
  static void PrintFileList();
  void SetOptions(bool verbose);
  uint32_t GetFlushThreshold() const { return mFlushThreshold; }

  // ---- Available frames and closed files (application type 7) ----------------
  // Creates the available-frame and closed-file queues; the constructor
  // calls it when the application type is 7.  Calling it again does
  // nothing.  On a running cache, frames already in the LRU lists stay
  // there and are still found by replacement; from then on frames freed by
  // dropping or recycling go to the available-frame queue.
  void InitLockFreeQueue();
  bool HasAvailableFrameQueue() const { return mAvailableHFrames.load() != nullptr; }
  // Approximate number of frames waiting in the available-frame queue; 0
  // without the queue.
  size_t GetAvailableFrameCount() const;
  // Puts a closed file into the closed-file queue for the next
  // RecycleHFrames; false without the queue.  The file object is only
  // compared with the frames' files, never used, and must not be replaced
  // by another file at the same address before the recycle has run.
  bool AddClosedFile(HBFile* file);
  // Posts message 2 to the cleaner: recycle the frames of closed files.
  void PostRecycle();
  // Takes every file from the closed-file queue and moves each frame of
  // those files into the available-frame queue: dirty state discarded,
  // unhashed, off its LRU list, page 0xFFFFFFFF in frame and record, and an
  // empty work page with change number 0 and level -1.  A frame that is
  // pinned or still on its file's flush list is left alone: it is in use,
  // and reusing it would let the file write another page's image.
  // Returns the number of frames recycled.
  uint32_t RecycleHFrames();

  // ---- File references -------------------------------------------------------
  int32_t GetFileRefIdx(HBFile* file, bool create);
  uint32_t GetFileRefSlot(HBFile* file);
  // The file's "FileRef.dat" record, or null.
  uint8_t* GetSFile(HBFile* file, bool create);
  uint8_t* FindSFile(int32_t serial);
  void ReleaseHSFileRef(HBFile* file);
  void PrintFileRefCache();
  // Gives the file its "FileRef.dat" record when it has none and writes
  // its path into the record when that is still empty.
  void BindFileRecord(HBFile* file);
  // Stores a committed checkpoint in the file's record; false when the file
  // has no record.
  bool StoreCommittedCheckpoint(HBFile* file, uint64_t checkpoint);

  // ---- Recovery --------------------------------------------------------------
  void AddToRecovery(const uint8_t* record);
  static void CopyHShmPage(uint8_t* to, const uint8_t* from, bool log);
  // Replaces a page object's contents with a recovery copy.
  static void RecoverPageFromHShm(HPage& page, const uint8_t* copy);
  void ModMaxRecoveredPageNum(int32_t ref, uint32_t pageNum);
  void AddToDirtyFileMap(const uint8_t* fileRecord);
  const uint8_t* GetRecoveredFileInfo(HBFile* file);
  int32_t GetRecoveredFileRef(HBFile* file);
  PageSet* GetRecoveredPageSet(int32_t ref);
  // The previous run's committed image of the page to apply, or null.
  // The copy stays in its set.
  const uint8_t* GetRecoveryPage(HBFile* file, uint32_t pageNum);
  // The same decision, but the page's copy leaves its set (whether it
  // applies or not) and the applicable one is handed over; page reads use
  // this, so no copy is ever applied twice.
  PageCopy TakeRecoveryPage(HBFile* file, uint32_t pageNum);
  uint32_t GetMaxRecoveredPageNum(HBFile* file);
  void DropRecoveredPageSet(HBFile* file);
  uint8_t* GetSPage(uint32_t index) const;
  // Record i's committed image as a page object owned by the calling
  // thread, valid until its next call; null for an index beyond the slot
  // count or a record with impossible fields.
  HPage* GetHPage(uint32_t index) const;
  uint64_t GetRecoverSetSize() const { return mSzRecoverSet.load(); }
  uint64_t GetPinRecoveredCount() const { return mPinRecovered.load(); }
  uint64_t GetRecoveredCount() const { return mRecovered.load(); }

  // ---- Size and counts -------------------------------------------------------
  uint32_t SetCacheSize(uint32_t cacheKB);
  uint32_t GetCacheSize();
  uint32_t GetMinCacheSize() const { return mMinFrames * kKBPerFrame; }
  uint32_t GetMaxCacheSize();
  uint32_t GetCachePages();
  uint32_t GetSlotCount() const { return mSlotCount; }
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
  bool MultithreadedAccess() const { return mMultithreaded; }
  void SetMultithreadAccess(bool on) { mMultithreaded = on; }
  bool GetStatsGathering() const { return mStatsGathering.load(); }
  void SetStatsGathering(bool on) { mStatsGathering.store(on); }
  void GetAndResetCacheHitStatsInfo(uint64_t& hits, uint64_t& misses);
  uint32_t GetMaxHashDepth();
  void IncrementSubTxnCount() { ++mSubTxnCount; }
  void DecrementSubTxnCount();
  uint64_t GetSubTxnCount() const { return mSubTxnCount.load(); }
  void NoteUnflushed() { ++mSubTxnCounters.mUnFlushed; }

  // ---- Pages -----------------------------------------------------------------
  HFrame* PinPage(int32_t pinTag, HBFile* file, uint32_t pageNum, uint32_t flags, HFrame* hint);
  void UnpinPage(int32_t pinTag, HFrame* frame, bool dirty);
  void UnpinInternal(int32_t pinTag, HFrame* frame);
  HFrame* GetNewPage(HBFile* file, uint32_t& pageNum);
  bool WriteNewPage(HBFile* file, uint32_t pageNum, uint32_t bucket, HFrame*& frame);
  void FreePage(HFrame* frame);
  Error FlushFile(HBFile* file, uint32_t flags);
  void Invalidate(HBFile* file, uint32_t pageNum, Thread* thread);
  void SwapPages(HFrame* a, HFrame* b);
  void WritePage(HFrame* frame);

  // ---- Writing committed images ----------------------------------------------
  // Converts the frame's committed image (its work page when it has no
  // record) to disk form in the thread's buffer, after the file's
  // first-write step; false when nothing may be written.
  bool WritePageToTempBuf(HFrame* frame, HBFile* file, Thread* thread);
  bool WritePageToTempBuf(HFrame* frame);
  // Fills the thread's buffer with the committed image when the frame is
  // HS-dirty and flag 4 is clear; flag 2 also unhashes the frame.
  bool PrepareToFlushFrame(HFrame* frame, uint32_t flags, bool locked);
  void FlushFrameToFile(HBFile* file, uint32_t pageNum, uint64_t changeNum, uint16_t freeBytes);
  Error FlushFrameToFileInternal(HBFile* file, uint8_t* buffer, uint32_t pageNum,
                                 uint64_t changeNum, uint16_t freeBytes, bool alreadyEncrypted);
  // Writes the committed image of an HS-dirty frame of `file` (unless flag
  // 4) to the page its record names and clears the record's HS-dirty mark.
  // Returns whether a page was written.  The database file's flushes use it.
  bool FlushCommitted(HBFile* file, HFrame* frame, uint32_t flags);
  // Writes a record's unwritten committed image to the file it belongs to
  // before the frame's record is reused for another page.
  void WriteCommittedImage(HSFrame* frame);
  // Writes a dirty work page straight to its file and marks the frame
  // clean: the way out for a page whose slots do not fit a record, which
  // then has no crash copy but is not lost.  False when nothing was written.
  bool WriteWorkPageNow(HSFrame* frame);

  // ---- Reports ---------------------------------------------------------------
  void DumpCacheInfo();
  void PrintLRUHashCounts();

  static uint32_t HashFunc(const HBFile* file, uint32_t pageNum) {
    return HCacheMgr::HashFunc(file, pageNum);
  }
  MutexWithLevel& GetHashBucketMutex(uint32_t bucket) {
    return *mBucketMutexes[bucket % mMutexCount];
  }
  HCacheMgrCounters& GetCounters() { return mCounters; }
  ZADICounters& GetZADICounters() { return mZADICounters; }
  HSubTxnCounters& GetSubTxnCounters() { return mSubTxnCounters; }

 private:
  HFrame* Find(HBFile* file, uint32_t pageNum, uint32_t bucket, bool pin, int32_t pinTag,
               HFrame* hint, bool* insert, bool locked, HFrameCB* release);
  HFrame* FindFrame(uint32_t bucket, HBFile* file);
  HFrameCB* InsertTempCB(HBFile* file, uint32_t pageNum, uint32_t bucket);
  void FreeTempCB(uint32_t bucket, HFrameCB* block);
  void HashPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t bucket, bool locked,
                HFrameCB* replace, bool pin);
  void UnhashPage(HFrame* frame, bool locked, bool clearFile);
  bool UnhashPageInternal(HFrame* frame, uint32_t bucket, bool clearFile);
  Error ReadPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t flags);
  // Disk form of `record`'s image (or of the work page when null) in the
  // thread's buffer, after the file's first-write step.
  bool FillThreadBuffer(HFrame* frame, HBFile* file, const uint8_t* record);
  void AddToHeadOfLRUList(HFrame* frame, bool locked);
  void AddToEndOfLRUList(HFrame* frame, bool locked);
  void UnlinkFromLRUList(HFrame* frame);
  void WaitForBlock(HFrameCB* block);
  void EmptyImage(HFrame* frame, uint64_t changeNum, uint16_t level);
  // REQUIRES: the frame's bucket mutex held, the frame unhashed with page
  // 0xFFFFFFFF and unpinned.  Takes it off its LRU list, empties its work
  // page (change number 0, level -1) and queues it as available.
  void MakeAvailable(HFrame* frame);
  // A new frame goes to the available-frame queue when there is one, to
  // the head of its LRU list otherwise.
  void AddNewFrame(HFrame* frame, bool locked);
  void SetFramePage(HFrame* frame, uint32_t pageNum);
  HSFrame* NewFrame(uint32_t index);
  void ScanPreviousRun(uint64_t oldPageFileSize);
  HBFile* FindFlushListFile(int32_t serial);
  // REQUIRES: mRecoveryMutex held.  The page set holding the page's copy
  // (null when there is none) and whether the checkpoint rule lets it apply.
  PageSet* LookupRecoveryLocked(HBFile* file, uint32_t pageNum, bool& applicable);
  uint8_t* FileRecord(uint32_t index) const;

  bool mUsable = false;
  bool mMultithreaded;
  bool mSyncPersist;
  bool mDebugRecover = false;
  std::unique_ptr<ShmSegment> mFileRefSeg;
  std::unique_ptr<ShmSegment> mPageSeg;
  uint8_t* mFileRefBase = nullptr;
  uint8_t* mPageBase = nullptr;
  uint32_t mSlotCount = 0;

  Mutex mFileRefMutex;
  std::unordered_map<int32_t, uint32_t> mFileRefIndex;

  // Guards the recovery and dirty-file maps once the cache runs: page reads
  // of one file may take copies from several threads.
  Mutex mRecoveryMutex;
  std::atomic<uint64_t> mRecoveryCopies{0};
  std::unordered_map<int32_t, PageSet> mRecoveryMap;
  std::unordered_map<std::string, PageCopy> mDirtyFileMap;
  std::unordered_map<int32_t, uint32_t> mMaxRecoveredPage;
  std::atomic<uint64_t> mSzRecoverSet{0};
  std::atomic<uint64_t> mPinRecovered{0};
  std::atomic<uint64_t> mRecovered{0};

  Mutex mFlushListMutex;
  std::unordered_map<int32_t, HBFile*> mFlushList;
  uint32_t mFlushThreshold = 0;

  std::unique_ptr<PageCleanerThread> mCleaner;
  bool mCleanerStarted = false;
  std::atomic<uint32_t> mLastFlushMillis{0};

  Mutex mFrameTableMutex;
  std::vector<HSFrame*> mFrames;
  uint32_t mMinFrames = kMinFrames;
  uint32_t mMutexCount = 1;
  std::vector<std::unique_ptr<MutexWithLevel>> mBucketMutexes;
  struct LRUList {
    HFrame* head = nullptr;
    HFrame* tail = nullptr;
  };
  std::vector<LRUList> mLRU;
  std::vector<std::vector<HFrameCB*>> mFreeCBs;
  HFrame* mBuckets[kHashBuckets] = {};
  std::atomic<uint64_t> mScanCounter{0};

  std::atomic<uint32_t> mDirtyCount{0};
  std::atomic<uint32_t> mTempDirtyCount{0};
  std::atomic<uint32_t> mPageSwaps{0};
  std::atomic<uint32_t> mPageFaults{0};
  std::atomic<uint32_t> mFlushDelay{0};
  std::atomic<uint64_t> mSubTxnCount{0};
  std::atomic<uint64_t> mHits{0};
  std::atomic<uint64_t> mMisses{0};
  std::atomic<bool> mStatsGathering{false};
  std::atomic<bool> mFrameHint{true};
  std::atomic<bool> mAllowGrow{true};
  std::atomic<bool> mSkipOtherDirty{true};

  // Application type 7 only.  Created once under the frame-table mutex and
  // published through the atomic pointers, which other threads read
  // without a lock; the queues do not own their elements (the frame table
  // owns the frames).
  std::unique_ptr<LockFreeQueue<HFrame>> mAvailableOwner;
  std::unique_ptr<LockFreeQueue<HBFile>> mClosedOwner;
  std::atomic<LockFreeQueue<HFrame>*> mAvailableHFrames{nullptr};
  std::atomic<LockFreeQueue<HBFile>*> mClosedFiles{nullptr};

  HCacheMgrCounters mCounters;
  ZADICounters mZADICounters;
  HSubTxnCounters mSubTxnCounters;
};

}  // namespace Velmar

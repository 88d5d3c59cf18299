// The memory page cache.
//
// Frames are found through 8192 hash buckets; bucket b is guarded by bucket
// mutex b mod N, which also guards LRU list b mod N and that mutex's free
// list of control blocks.  The flush list and the frames' on-flush-list and
// being-flushed marks are guarded by the cache mutex, which is always taken
// last.
//
// A page read in multithreaded mode inserts a control block (HFrameCB) into
// the bucket chain first; the reading thread holds its write lock until the
// frame is hashed, and other threads that look for the page pin the block
// and wait on its read lock.  In single-threaded mode only one thread works
// on files at a time (the engine lock), so no block is needed.
//
// Writing: a dirty image is converted into the calling thread's 4096-byte
// buffer (WritePageToTempBuf), which first performs the file's first-write
// step, and then written (FlushFrameToFile).  A page whose first-write step
// failed is never written: the file is force-closed instead.
#include "storage/Cache/HCacheMgr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/HSCacheMgr.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

std::unique_ptr<LockFreeQueue<HFrame>> HCacheMgr::sAvailableHFrames;
std::unique_ptr<LockFreeQueue<HBFile>> HCacheMgr::sClosedFiles;
std::timed_mutex HCacheMgr::sCheckPoint;

namespace {

constexpr const char* kNoFrameMsg =
    "*** Couldn't find any available frame! Please increase ZADI cache size.";


bool IsSASE() {
  return ApplicationInfo::GetInstance().GetApplicationType() == ApplicationInfo::kAppType_SASE;
}

std::string Hex(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

std::string NameOf(const HBFile* file) {
  return file ? HBUtf8(file->GetPath().GetUserEntryFormat()) : std::string();
}

Mutex* EngineLock() { return HBEngine::sEngine ? &HBEngine::sEngine->GetEngineLock() : nullptr; }

// ---- Hand-over to the persistent page cache ----
// With a persistent page cache every page of a file that is not a
// temporary file lives there; these pick the requests to hand on.
HSCacheMgr* PersistentFor(const HBFile* file) {
  HSCacheMgr* hs = HBEngine::sEngine ? HBEngine::sEngine->GetPersistentCache() : nullptr;
  return (hs && file && !file->IsTemporary()) ? hs : nullptr;
}

HSCacheMgr* PersistentFor(HFrame* frame) {
  HSCacheMgr* hs = HBEngine::sEngine ? HBEngine::sEngine->GetPersistentCache() : nullptr;
  return (hs && dynamic_cast<HSFrame*>(frame)) ? hs : nullptr;
}
// ---- End of hand-over helpers ----

}  // namespace

uint8_t* HCacheMgr::GetThreadBuffer() {
  thread_local uint8_t buffer[4096];
  return buffer;
}


// ---- Construction ------------------------------------------------------------

HCacheMgr::HCacheMgr(uint32_t cacheKB, bool multithreaded, bool persistentPresent)
    : mMultithreaded(multithreaded),
      mPersistentPresent(persistentPresent),
      mCounters("HCacheMgrCounters"),
      mZADICounters("ZADICounters") {
  mMinFrames = std::max<uint32_t>(cacheKB / kKBPerFrame, kMinFrames);
  mFrames.reserve(mMinFrames.load());
  int32_t cpus = Machine::sCPU > 0 ? Machine::sCPU : 1;
  mMutexCount = static_cast<uint32_t>(cpus) + 1;
  for (uint32_t i = 0; i < mMutexCount; ++i)
    mBucketMutexes.push_back(std::make_unique<MutexWithLevel>(i));
  mLRU.resize(mMutexCount);
  mFreeCBs.resize(mMutexCount);
  if (IsSASE()) {
    sAvailableHFrames = std::make_unique<LockFreeQueue<HFrame>>(192, false);
    sClosedFiles = std::make_unique<LockFreeQueue<HBFile>>(192, false);
  }
  for (uint32_t k = 0; k < kMinFrames; ++k) {
    HFrame* frame = NewFrame(k);
    if (!frame) break;
    frame->mBucket = static_cast<uint16_t>(k % mMutexCount);
    mFrames.push_back(frame);
    if (sAvailableHFrames) {
      sAvailableHFrames->AtomicEnqueue(frame);
    } else {
      AddToHeadOfLRUList(frame, true);
    }
  }
  SetCacheSize(cacheKB);
  mCleaner = std::make_unique<PageCleanerThread>(this);
  SetOptions(true);
}

HCacheMgr::~HCacheMgr() {
  if (mCleanerStarted) CleanupPageCleaner();
  for (auto& list : mFreeCBs) {
    for (HFrameCB* cb : list) delete cb;
  }
  for (HFrame* frame : mFrames) delete frame;
  mFrames.clear();
  // The queues hold this cache's frames: a later cache must not find them.
  sAvailableHFrames.reset();
  sClosedFiles.reset();
  SetCounterGroupEnabled(mCounters, false);
  SetCounterGroupEnabled(mZADICounters, false);
}

HFrame* HCacheMgr::NewFrame(uint32_t index) {
  auto* frame = new (std::nothrow) HFrame(index, false);
  if (frame && !frame->mImage) {
    delete frame;
    return nullptr;
  }
  return frame;
}

void HCacheMgr::StartThreads() {
  if (mCleanerStarted) return;
  mCleanerStarted = mCleaner->Start().code == 0;
}

void HCacheMgr::CleanupPageCleaner() {
  FlushPages(true);
  if (!mCleanerStarted) return;
  mCleaner->GetMsgQ()->PostNewMsg(PageCleanerThread::kStop);
  mCleaner->Wait();
  mCleanerStarted = false;
}

// ---- Size ----------------------------------------------------------------------

uint32_t HCacheMgr::SetCacheSize(uint32_t cacheKB) {
  uint64_t memMB = Machine::GetPhysicalMemorySize();
  if (memMB > 0) {
    uint32_t limit = static_cast<uint32_t>(static_cast<double>(memMB) * 0.9);
    if (limit - 1 < cacheKB / 1024) cacheKB = limit * 1024;
  }
  uint32_t target = std::max<uint32_t>(cacheKB / kKBPerFrame, kMinFrames);
  Mutex* engineLock = mMultithreaded ? nullptr : EngineLock();
  if (engineLock) engineLock->Grab();
  mFrameTableMutex.Grab();
  uint32_t count = static_cast<uint32_t>(mFrames.size());
  if (target < count) {
    mFrameHint = false;
    if (HBLogOn(14)) {
      HBLog(14, "Use of FrameHint is disabled due to CacheSize has been reduced from " +
                    std::to_string(count) + " to " + std::to_string(target) + " frames.");
    }
    while (mFrames.size() > target) {
      // The frame table is held: replacement must not grow it meanwhile.
      HFrame* frame = FindFrame(0, nullptr, false);
      if (!frame) break;
      uint32_t index = frame->mIndex;
      HFrame* last = mFrames.back();
      mFrames[index] = last;
      last->mIndex = index;
      mFrames.pop_back();
      delete frame;
    }
    if (mFrames.size() < mMinFrames.load()) mMinFrames = static_cast<uint32_t>(mFrames.size());
  } else if (target > count) {
    mFrames.reserve(target);
    uint32_t bucket = 0;
    while (mFrames.size() < target) {
      HFrame* frame = NewFrame(static_cast<uint32_t>(mFrames.size()));
      if (!frame) break;
      frame->mBucket = static_cast<uint16_t>(bucket++ % mMutexCount);
      mFrames.push_back(frame);
      if (sAvailableHFrames) {
        sAvailableHFrames->AtomicEnqueue(frame);
      } else {
        AddToHeadOfLRUList(frame, false);
      }
    }
  }
  count = static_cast<uint32_t>(mFrames.size());
  mConfiguredFrames = count;
  mFrameTableMutex.Release();
  if (engineLock) engineLock->Release();
  return count * kKBPerFrame;
}

HFrame* HCacheMgr::GrowCache(uint32_t framesPerList, bool wantOne) {
  Mutex* engineLock = mMultithreaded ? nullptr : EngineLock();
  if (engineLock && !engineLock->TryGrab()) engineLock = nullptr;  // held by our caller
  mFrameTableMutex.Grab();
  uint32_t current = static_cast<uint32_t>(mFrames.size());
  uint32_t target = current + framesPerList * mMutexCount;
  if (!IsSASE() && target > 2 * mConfiguredFrames.load()) {
    target = std::max(current, 2 * mConfiguredFrames.load());
    if (HBLogOn(14)) {
      HBLog(14, "HCacheMgr::GrowCache expanded frames exceeding preset cache size " +
                    std::to_string(mConfiguredFrames.load()));
    }
  }
  HFrame* kept = nullptr;
  uint32_t bucket = 0;
  while (mFrames.size() < target) {
    HFrame* frame = NewFrame(static_cast<uint32_t>(mFrames.size()));
    if (!frame) break;
    frame->mBucket = static_cast<uint16_t>(bucket++ % mMutexCount);
    mFrames.push_back(frame);
    ++mCounters.mAutoExpanded;
    if (wantOne && !kept) {
      kept = frame;
    } else if (sAvailableHFrames) {
      sAvailableHFrames->AtomicEnqueue(frame);
    } else {
      AddToHeadOfLRUList(frame, false);
    }
  }
  mFrameTableMutex.Release();
  if (engineLock) engineLock->Release();
  return kept;
}

uint32_t HCacheMgr::GetCacheSize() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  return static_cast<uint32_t>(mFrames.size()) * kKBPerFrame;
}

uint32_t HCacheMgr::GetMaxCacheSize() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  return static_cast<uint32_t>(mFrames.capacity()) * kKBPerFrame;
}

uint32_t HCacheMgr::GetCachePages() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  return static_cast<uint32_t>(mFrames.size());
}

void HCacheMgr::IncrementDirtyCount() { mCounters.mDirtyPage = ++mDirtyCount; }

void HCacheMgr::DecrementDirtyCount() {
  uint32_t c = mDirtyCount.load();
  while (c > 0 && !mDirtyCount.compare_exchange_weak(c, c - 1)) {
  }
  mCounters.mDirtyPage = mDirtyCount.load();
}

void HCacheMgr::GetAndResetCacheHitStatsInfo(uint64_t& hits, uint64_t& misses) {
  hits = mHits.exchange(0);
  misses = mMisses.exchange(0);
}

void HCacheMgr::SetOptions(bool verbose) {
  auto take = [](const char* name) { return gDebugger.RemoveExtraFlag(name); };
  if (take("EnableCacheMgrCounter")) SetCounterGroupEnabled(mCounters, true);
  if (take("DisableCacheMgrCounter")) SetCounterGroupEnabled(mCounters, false);
  if (take("EnableZADICounter")) SetCounterGroupEnabled(mZADICounters, true);
  if (take("DisableZADICounter")) SetCounterGroupEnabled(mZADICounters, false);
  if (take("DisableAllowGrow")) mAllowGrow = false;
  if (take("DisableSkipOtherDirty")) mSkipOtherDirty = false;
  if (take("DisableFrameHint")) mFrameHint = false;
  if (verbose && gDebugger.HasBit(14)) {
    if (!mSkipOtherDirty.load())
      HBLog(14, "HCacheMgr FindFrame can recycle dirty frames from other files...");
    if (!mFrameHint.load()) HBLog(14, "HCacheMgr use of frame hint is disabled...");
  }
}

// ---- Lists ---------------------------------------------------------------------

void HCacheMgr::UnlinkFromLRUList(HFrame* frame) {
  LRUList& list = mLRU[frame->mBucket.load() % mMutexCount];
  if (frame->mLRUPrev) {
    frame->mLRUPrev->mLRUNext = frame->mLRUNext;
  } else if (list.head == frame) {
    list.head = frame->mLRUNext;
  }
  if (frame->mLRUNext) {
    frame->mLRUNext->mLRUPrev = frame->mLRUPrev;
  } else if (list.tail == frame) {
    list.tail = frame->mLRUPrev;
  }
  frame->mLRUNext = frame->mLRUPrev = nullptr;
}

void HCacheMgr::AddToHeadOfLRUList(HFrame* frame, bool locked) {
  uint32_t m = frame->mBucket.load() % mMutexCount;
  if (!locked) mBucketMutexes[m]->Grab();
  UnlinkFromLRUList(frame);
  frame->mBeingFlushed = 0;
  LRUList& list = mLRU[m];
  frame->mLRUNext = list.head;
  if (list.head) list.head->mLRUPrev = frame;
  list.head = frame;
  if (!list.tail) list.tail = frame;
  if (!locked) mBucketMutexes[m]->Release();
}

void HCacheMgr::AddToEndOfLRUList(HFrame* frame, bool locked) {
  uint32_t m = frame->mBucket.load() % mMutexCount;
  if (!locked) mBucketMutexes[m]->Grab();
  UnlinkFromLRUList(frame);
  LRUList& list = mLRU[m];
  frame->mLRUPrev = list.tail;
  if (list.tail) list.tail->mLRUNext = frame;
  list.tail = frame;
  if (!list.head) list.head = frame;
  if (!locked) mBucketMutexes[m]->Release();
}

void HCacheMgr::AddToEndOfFlushList(HFrame* frame) {
  if (frame->mOnFlushList) return;
  frame->mFlushPrev = mFlushTail;
  frame->mFlushNext = nullptr;
  if (mFlushTail) {
    mFlushTail->mFlushNext = frame;
  } else {
    mFlushHead = frame;
  }
  mFlushTail = frame;
  frame->mOnFlushList = 1;
}

void HCacheMgr::UnlinkFromFlushList(HFrame* frame) {
  if (!frame->mOnFlushList) return;
  if (frame->mFlushPrev) {
    frame->mFlushPrev->mFlushNext = frame->mFlushNext;
  } else {
    mFlushHead = frame->mFlushNext;
  }
  if (frame->mFlushNext) {
    frame->mFlushNext->mFlushPrev = frame->mFlushPrev;
  } else {
    mFlushTail = frame->mFlushPrev;
  }
  frame->mFlushNext = frame->mFlushPrev = nullptr;
  frame->mOnFlushList = 0;
}

// ---- Hashing ----------------------------------------------------------------------

HFrameCB* HCacheMgr::InsertTempCB(HBFile* file, uint32_t pageNum, uint32_t bucket) {
  auto& freeList = mFreeCBs[bucket % mMutexCount];
  HFrameCB* block = nullptr;
  if (!freeList.empty()) {
    block = freeList.back();
    freeList.pop_back();
  } else {
    block = new HFrameCB(0);
  }
  block->mFile = file;
  block->mPageNum = pageNum;
  block->mBucket = static_cast<uint16_t>(bucket);
  block->mHashNext = mBuckets[bucket];
  mBuckets[bucket] = block;
  block->WriteLock();
  return block;
}

void HCacheMgr::FreeTempCB(uint32_t bucket, HFrameCB* block) {
  block->mFile = nullptr;
  block->mPageNum = kNoPageNum;
  block->mHashNext = nullptr;
  mFreeCBs[bucket % mMutexCount].push_back(block);
}

bool HCacheMgr::UnhashPageInternal(HFrame* frame, uint32_t bucket, bool clearFile) {
  HFrame** link = &mBuckets[bucket];
  while (*link && *link != frame) link = &(*link)->mHashNext;
  if (!*link) return false;
  *link = frame->mHashNext;
  frame->mHashNext = nullptr;
  if (clearFile) frame->mFile = nullptr;
  return true;
}

void HCacheMgr::UnhashPage(HFrame* frame, bool locked, bool clearFile) {
  uint32_t bucket = frame->mBucket.load();
  HBFile* file = frame->mFile.load();
  uint32_t page = frame->mPageNum.load();
  if (!locked) GetHashBucketMutex(bucket).Grab();
  if (file && page != kNoPageNum) bucket = HashFunc(file, page);
  bool found = UnhashPageInternal(frame, bucket, clearFile);
  if (!found && page != kNoPageNum && HBLogOn(14)) {
    HBLog(14, "***UnhashPage could not find page " + std::to_string(page) + " in file " +
                  NameOf(file));
  }
  if (frame->IsControlBlock()) {
    auto* block = static_cast<HFrameCB*>(frame);
    block->Unpin(0);
    block->WriteRelease();
    if (block->GetPinCount() == 0) FreeTempCB(bucket, block);
  }
  if (!locked) GetHashBucketMutex(bucket).Release();
}

void HCacheMgr::HashPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t bucket,
                         bool locked, HFrameCB* replace, bool pin) {
  frame->mFile = file;
  frame->mPageNum = pageNum;
  frame->mBucket = static_cast<uint16_t>(bucket);
  if (!locked) GetHashBucketMutex(bucket).Grab();
  if (replace) {
    UnhashPageInternal(replace, bucket, true);
    replace->Unpin(0);
    replace->WriteRelease();
    if (replace->GetPinCount() == 0) FreeTempCB(bucket, replace);
  }
  frame->mHashNext = mBuckets[bucket];
  mBuckets[bucket] = frame;
  if (pin) frame->Pin(6);
  if (!locked) GetHashBucketMutex(bucket).Release();
}

HFrame* HCacheMgr::Find(HBFile* file, uint32_t pageNum, uint32_t bucket, bool pin,
                        int32_t pinTag, HFrame* hint, bool* insert, bool locked,
                        HFrameCB* release) {
  MutexWithLevel& mutex = GetHashBucketMutex(bucket);
  if (!locked) mutex.Grab();
  HFrame* result = nullptr;
  if (hint && mFrameHint.load() && hint->mPageNum.load() == pageNum &&
      hint->mFile.load() == file) {
    result = hint;
  } else {
    for (HFrame* f = mBuckets[bucket]; f; f = f->mHashNext) {
      if (f->mPageNum.load() == pageNum && f->mFile.load() == file) {
        result = f;
        break;
      }
    }
  }
  if (insert) {
    if (!result && *insert) {
      HFrameCB* block = InsertTempCB(file, pageNum, bucket);
      block->Pin(0);  // the inserting thread's own hold, dropped when unhashed
      result = block;
    } else if (result) {
      *insert = false;
    }
  }
  if (pin && result && !(insert && *insert && result->IsControlBlock())) result->Pin(pinTag);
  if (release) {
    release->Unpin(0);
    if (release->GetPinCount() == 0 && release->mFile.load() == nullptr)
      FreeTempCB(release->mBucket.load(), release);
  }
  if (!locked) mutex.Release();
  return result;
}

void HCacheMgr::WaitForBlock(HFrameCB* block) {
  block->ReadLock();
  block->ReadRelease();
}

// ---- Pinning -------------------------------------------------------------------------

void HCacheMgr::EmptyImage(HFrame* frame, uint64_t changeNum, uint16_t level) {
  uint8_t* p = frame->GetImageBytes();
  PageImage::Empty(frame->mImage);
  PageImage::SetModCount(p, changeNum);
  PageImage::SetLevel(p, level);
}

HFrame* HCacheMgr::PinPage(int32_t pinTag, HBFile* file, uint32_t pageNum, uint32_t flags,
                           HFrame* hint) {
  if (HSCacheMgr* hs = PersistentFor(file)) return hs->PinPage(pinTag, file, pageNum, flags, hint);
  uint32_t bucket = HashFunc(file, pageNum);
  HFrameCB* waited = nullptr;
  for (uint32_t attempt = 0; attempt < 1000000; ++attempt) {
    bool insert = mMultithreaded && !(flags & kPinLookupOnly);
    HFrame* found = Find(file, pageNum, bucket, true, pinTag, hint, &insert, false, waited);
    waited = nullptr;
    HFrame* frame = nullptr;
    if (found && !found->IsControlBlock()) {
      frame = found;
      if (mStatsGathering.load()) ++mHits;
      if (mCounters.mEnabled) ++mCounters.mCacheHit;
    } else {
      if (flags & kPinLookupOnly) {
        // Drop the pin Find took on another thread's control block.
        if (found) Find(file, kNoPageNum, bucket, false, 0, nullptr, nullptr, false,
                        static_cast<HFrameCB*>(found));
        return nullptr;
      }
      if (mMultithreaded && !insert) {
        if (found) {
          auto* block = static_cast<HFrameCB*>(found);
          WaitForBlock(block);
          waited = block;
        }
        continue;
      }
      HFrameCB* inserted = (found && found->IsControlBlock()) ? static_cast<HFrameCB*>(found)
                                                                : nullptr;
      ++mPageFaults;
      if (mStatsGathering.load()) ++mMisses;
      if (mCounters.mEnabled) ++mCounters.mCacheMiss;
      frame = FindFrame(bucket, file);
      if (!frame) {
        if (HBLogOn(2)) HBLog(2, kNoFrameMsg);
        if (inserted) UnhashPage(inserted, false, true);
        return nullptr;
      }
      Error err = ReadPage(frame, file, pageNum, flags);
      if (err.code == 0) {
        HashPage(frame, file, pageNum, bucket, false, inserted, true);
      } else if ((flags & kPinPastEOFEmpty) && err.code == 20401) {
        EmptyImage(frame, 0, PageImage::kFreeLevel);
        frame->mPageNum = kNoPageNum;
        frame->mFile = file;
        frame->Pin(pinTag);
        if (inserted) UnhashPage(inserted, false, true);
        return frame;
      } else {
        EmptyImage(frame, 0, PageImage::kFreeLevel);
        frame->mPageNum = kNoPageNum;
        frame->mFile = nullptr;
        AddToHeadOfLRUList(frame, false);
        if (HBLogOn(14)) HBLog(14, "ReadPage failed, reset page, error  " + std::to_string(err.code));
        if (inserted) UnhashPage(inserted, false, true);
        return nullptr;
      }
    }
    if (frame->mPageNum.load() == pageNum && frame->mFile.load() == file) return frame;
    if (HBLogOn(14)) HBLog(14, "PinPage: mismatehed pageNum goto retryPin....");
    frame->Unpin(pinTag);
  }
  return nullptr;
}

void HCacheMgr::UnpinPage(int32_t pinTag, HFrame* frame, bool dirty) {
  if (HSCacheMgr* hs = PersistentFor(frame)) return hs->UnpinPage(pinTag, frame, dirty);
  if (!frame) return;
  if (dirty) frame->SetDirty();
  if (frame->IsDirty() && !frame->isServerTempDB()) {
    MutexHolder<Mutex> hold(mCacheMutex);
    if (!frame->mOnFlushList && !frame->mBeingFlushed.load()) AddToEndOfFlushList(frame);
  }
  MutexWithLevel& mutex = GetHashBucketMutex(frame->mBucket.load());
  mutex.Grab();
  AddToEndOfLRUList(frame, true);
  frame->Unpin(pinTag);
  mutex.Release();
}

void HCacheMgr::UnpinInternal(int32_t pinTag, HFrame* frame) {
  if (HSCacheMgr* hs = PersistentFor(frame)) return hs->UnpinInternal(pinTag, frame);
  if (!frame) return;
  MutexWithLevel& mutex = GetHashBucketMutex(frame->mBucket.load());
  mutex.Grab();
  frame->Unpin(pinTag);
  mutex.Release();
}

// ---- Reading -------------------------------------------------------------------------

Error HCacheMgr::ReadPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t flags) {
  if (!file) return Error(-1);
  bool lenient = (flags & kPinLenient) || file->GetRecoveryMark();
  if (!frame || pageNum == 0 || pageNum == kNoPageNum) {
    if (!lenient) {
      if (HBLogOn(2)) {
        HBLog(2, "***ReadPage invalid pageNum(if 0) or frame(nullp), pageNum: " +
                     std::to_string(pageNum) + " frame: " + Hex(frame) +
                     ", file: " + NameOf(file));
      }
      file->ForceClose(Error(-1));
    }
    return Error(-1);
  }
  uint8_t* image = frame->GetImageBytes();
  PageImage::SetCapacity(image, static_cast<uint16_t>(file->GetUsablePageBytes()));
  uint32_t pageSize = file->GetPageSize();
  if (pageSize == 0 || pageSize > 4096) pageSize = 4096;
  uint64_t count = 0;
  int64_t offset = static_cast<int64_t>(file->GetFirstPageOffset()) +
                   static_cast<int64_t>(pageSize) * (static_cast<int64_t>(pageNum) - 1);
  Error err = file->ReadAt(image, pageSize, offset, count);
  if (err.code == 0 && count < pageSize) err = Error(20401);
  if (err.code == 0 && file->IsEncrypted()) {
    HBEncryptionInfo* info = file->GetEncryptionInfo();
    err = info ? HBEncryptionHandler::DecryptPage(info->GetEncryptionType(), image, pageSize,
                                                   pageNum, *info, &info->GetSalt())
               : Error(824);
    if (err.code != 0) {
      if (!lenient) {
        if (HBLogOn(2)) {
          HBLog(2, "***ReadPage page check failed, pageNum: " + std::to_string(pageNum) +
                       ", file: " + NameOf(file));
        }
        file->ForceClose(Error(824));
      }
      return Error(824);
    }
  }
  if (err.code == 0) {
    frame->mPageNum = pageNum;
    frame->mFile = file;
    if (HBPad* pad = file->GetCryptPad()) {
      const uint8_t* window = pad->GetWindow(pageNum);
      for (uint32_t i = 0; i < pageSize; ++i) image[i] ^= window[i];
    }
    bool usable = PageImage::FromDisk(frame->mImage, lenient, (flags & kPinKeepDiskSlots) != 0);
    if (PageImage::Get32(image, 16) == 0) PageImage::Set32(image, 16, 1);
    if (!(flags & kPinFreePageOK) && !lenient &&
        PageImage::GetLevel(image) == PageImage::kFreeLevel) {
      if (HBLogOn(2)) {
        HBLog(2, "***ReadPage unexpected free page, pageNum: " + std::to_string(pageNum) +
                     ", file: " + NameOf(file));
      }
      file->ForceClose(Error(824));
      return Error(824);
    }
    if (!usable) {
      if (HBLogOn(2)) {
        HBLog(2, "***ReadPage invalid slot table, pageNum: " + std::to_string(pageNum) +
                     ", file: " + NameOf(file));
      }
      file->ForceClose(Error(824));
      return Error(824);
    }
    return Error(0);
  }
  if (!lenient && !((flags & kPinPastEOFEmpty) && err.code == 20401)) {
    if (HBLogOn(2)) {
      HBLog(2, "***ReadPage read error: " + std::to_string(err.code) +
                   ", pageNum: " + std::to_string(pageNum) + ", count: " + std::to_string(count) +
                   " temp flag:" + std::to_string(file->IsTemporary()) + ", file: " + NameOf(file));
    }
    file->ForceClose(err);
  }
  return err;
}

// ---- Replacement ---------------------------------------------------------------------

HFrame* HCacheMgr::FindFrame(uint32_t bucket, HBFile* file, bool mayGrow) {
  if (sAvailableHFrames) {
    if (HFrame* frame = sAvailableHFrames->AtomicDequeue()) {
      frame->mBucket = static_cast<uint16_t>(bucket);
      return frame;
    }
  }
  uint32_t framesTried = 0;
  for (uint32_t attempt = 1; attempt <= kMaxFindFrameAttempts; ++attempt) {
    uint32_t start = static_cast<uint32_t>((++mScanCounter) % mMutexCount);
    for (uint32_t l = 0; l < mMutexCount; ++l) {
      uint32_t m = (start + l) % mMutexCount;
      MutexWithLevel& mutex = *mBucketMutexes[m];
      mutex.Grab();
      for (HFrame* f = mLRU[m].head; f; f = f->mLRUNext) {
        ++framesTried;
        if (f->mBucket.load() % mMutexCount != m && HBLogOn(14))
          HBLog(14, "FindFrame: mismatched bkt number and mutex id...");
        if (f->GetPinCount() > 0) continue;
        if (f->mPageNum.load() == kNoPageNum) {
          {
            MutexHolder<Mutex> hold(mCacheMutex);
            UnlinkFromFlushList(f);
          }
          UnlinkFromLRUList(f);
          mutex.Release();
          f->mBucket = static_cast<uint16_t>(bucket);
          return f;
        }
        HBFile* owner = f->mFile.load();
        if (mSkipOtherDirty.load() && mMultithreaded && f->IsDirty() && owner && owner != file &&
            file) {
          if (mCounters.mEnabled) ++mCounters.mFrameSkipped;
          continue;
        }
        bool claimed = false;
        {
          MutexHolder<Mutex> hold(mCacheMutex);
          if (!f->mBeingFlushed.load()) {
            f->mBeingFlushed = 1;
            UnlinkFromFlushList(f);
            if (owner) owner->BeginPageWrite();
            claimed = true;
          }
        }
        if (!claimed) continue;
        UnlinkFromLRUList(f);
        FlushArgs args;
        args.file = owner;
        args.pageNum = f->mPageNum.load();
        args.changeNum = f->GetSCN();
        args.freeBytes = PageImage::GetFree(f->GetImageBytes());
        bool wasDirty = f->IsDirty();
        bool prepared = PrepareToFlushFrame(f, kFlushDrop, true);
        HFrameCB* block = nullptr;
        if (wasDirty && prepared && mMultithreaded && owner) {
          uint32_t oldBucket = HashFunc(owner, args.pageNum);
          // The old page's readers wait until it is on disk.
          if (oldBucket % mMutexCount == m) {
            block = InsertTempCB(owner, args.pageNum, oldBucket);
            block->Pin(1033);
          }
        }
        mutex.Release();
        if (wasDirty) {
          ++mPageSwaps;
          if (prepared) FlushFrameToFile(args);
          if (block) UnhashPage(block, false, true);
          if (mCounters.mEnabled) ++mCounters.mPageSwap;
        }
        if (owner) owner->EndPageWrite();
        f->mBeingFlushed = 0;
        f->mBucket = static_cast<uint16_t>(bucket);
        if (mCounters.mEnabled) ++mCounters.mPageReload;
        return f;
      }
      mutex.Release();
      if (attempt % 1000 == 0 && HBLogOn(14)) {
        HBLog(14, "FindFrame: thread " + Hex(Thread::CurrentThread()) + " scansTried " +
                      std::to_string(attempt) + ", framesTried in those scans " +
                      std::to_string(framesTried));
        framesTried = 0;
      }
    }
    if (mCounters.mEnabled) ++mCounters.mCacheFull;
    if (attempt >= 2 && mayGrow && mAllowGrow.load()) {
      if (HBLogOn(14)) {
        HBLog(14, "FindFrame: thread " + Hex(Thread::CurrentThread()) +
                      " cannot find free frame, auto growing cache...");
      }
      if (HFrame* grown = GrowCache(1, true)) {
        grown->mBucket = static_cast<uint16_t>(bucket);
        return grown;
      }
    } else if (HBLogOn(14)) {
      HBLog(14, "FindFrame: thread " + Hex(Thread::CurrentThread()) +
                    " cannot find free frame in cache...");
    }
    // Another thread may unpin a frame meanwhile; a short pause only when
    // others can run.
    if (mMultithreaded) Thread::Sleep(static_cast<uint32_t>(std::rand() % 10 + 1));
  }
  // Every frame stays pinned: give up instead of waiting for ever.
  return nullptr;
}

// ---- New and freed pages ---------------------------------------------------------

bool HCacheMgr::WriteNewPage(HBFile* file, uint32_t pageNum, uint32_t bucket, HFrame*& frame) {
  if (HSCacheMgr* hs = PersistentFor(file)) return hs->WriteNewPage(file, pageNum, bucket, frame);
  frame = FindFrame(bucket, file);
  if (!frame) {
    if (HBLogOn(2)) HBLog(2, kNoFrameMsg);
    return false;
  }
  frame->mPageNum = kNoPageNum;
  uint8_t* p = frame->GetImageBytes();
  PageImage::SetCapacity(p, static_cast<uint16_t>(file->GetUsablePageBytes()));
  PageImage::Empty(frame->mImage);
  PageImage::SetModCount(p, 1);
  HBFile* old = frame->mFile.load();
  if (old && old != file && HBLogOn(14))
    HBLog(14, "**WriteNewPage would have dirtied old fileptr " + Hex(old));
  HashPage(frame, file, pageNum, bucket, false, nullptr, true);
  frame->SetDirty();
  return true;
}

HFrame* HCacheMgr::GetNewPage(HBFile* file, uint32_t& pageNum) {
  if (HSCacheMgr* hs = PersistentFor(file)) return hs->GetNewPage(file, pageNum);
  uint32_t freePage = 0;
  while (file->GetFirstFreePageAndRemove(freePage)) {
    uint32_t bucket = HashFunc(file, freePage);
    HFrame* found = Find(file, freePage, bucket, true, 3, nullptr, nullptr, false, nullptr);
    if (found && found->IsControlBlock()) {
      auto* block = static_cast<HFrameCB*>(found);
      if (mMultithreaded) WaitForBlock(block);
      Find(file, kNoPageNum, bucket, false, 0, nullptr, nullptr, false, block);
      file->AddFreePageNum(freePage);
      continue;
    }
    if (found) {
      uint8_t* p = found->GetImageBytes();
      uint64_t scn = found->GetSCN();
      PageImage::Empty(found->mImage);
      PageImage::SetModCount(p, scn);
      found->SetDirty();
      pageNum = freePage;
      return found;
    }
    HFrame* frame = nullptr;
    if (!WriteNewPage(file, freePage, bucket, frame)) return nullptr;
    pageNum = freePage;
    return frame;
  }
  HFrame* root = PinPage(3, file, 1, 0, nullptr);
  if (!root) return nullptr;
  uint8_t* rp = root->GetImageBytes();
  int32_t last = static_cast<int32_t>(PageImage::GetNext(rp));
  HFrame* frame = nullptr;
  bool made = false;
  if (last >= 0) {
    uint32_t newPage = static_cast<uint32_t>(last) + 1;
    if (WriteNewPage(file, newPage, HashFunc(file, newPage), frame)) {
      made = true;
      PageImage::SetNext(rp, newPage);
      pageNum = newPage;
      if (file->GetFreeSpaceOnVol() < 25 * 1024 * 1024) {
        Error err = file->SetPagedEOF(newPage + 1, file->GetPageSize());
        if (err.code != 0) {
          if (HBLogOn(2)) {
            HBLog(2, "***GetNewPage set EOF failed, to pageNum: " + std::to_string(newPage + 1) +
                         ", pageSize: " + std::to_string(file->GetPageSize()));
          }
          file->ForceClose(err);
          UnpinPage(3911, frame, false);
          frame = nullptr;
        }
      }
    }
  }
  UnpinPage(3, root, made);
  return frame;
}

void HCacheMgr::FreePage(HFrame* frame) {
  if (HSCacheMgr* hs = PersistentFor(frame)) return hs->FreePage(frame);
  if (!frame) return;
  uint8_t* p = frame->GetImageBytes();
  uint64_t scn = frame->GetSCN();
  PageImage::Empty(frame->mImage);
  PageImage::SetModCount(p, scn);
  PageImage::SetLevel(p, PageImage::kFreeLevel);
  if (HBFile* file = frame->mFile.load()) file->AddFreePageNum(frame->mPageNum.load());
  UnpinPage(9, frame, true);
}

void HCacheMgr::SwapPages(HFrame* a, HFrame* b) {
  if (HSCacheMgr* hs = PersistentFor(a)) return hs->SwapPages(a, b);
  if (!a || !b || a == b) return;
  uint32_t bucketA = a->mBucket.load();
  uint32_t bucketB = b->mBucket.load();
  MutexWithLevel& ma = GetHashBucketMutex(bucketA);
  MutexWithLevel& mb = GetHashBucketMutex(bucketB);
  MutexWithLevel* first = ma.GetLevel() <= mb.GetLevel() ? &ma : &mb;
  MutexWithLevel* second = first == &ma ? &mb : &ma;
  first->Grab();
  if (second != first) second->Grab();
  UnlinkFromLRUList(a);
  UnlinkFromLRUList(b);
  HBFile* fa = a->mFile.load();
  HBFile* fb = b->mFile.load();
  UnhashPageInternal(a, bucketA, false);
  UnhashPageInternal(b, bucketB, false);
  uint32_t pa = a->mPageNum.load();
  uint32_t pb = b->mPageNum.load();
  uint64_t sa = a->GetSCN();
  uint64_t sb = b->GetSCN();
  // Each page number keeps its change number while the contents move.
  PageImage::SetModCount(a->GetImageBytes(), sb);
  PageImage::SetModCount(b->GetImageBytes(), sa);
  a->mPageNum = pb;
  a->mFile = fb;
  a->mBucket = static_cast<uint16_t>(bucketB);
  a->mHashNext = mBuckets[bucketB];
  mBuckets[bucketB] = a;
  b->mPageNum = pa;
  b->mFile = fa;
  b->mBucket = static_cast<uint16_t>(bucketA);
  b->mHashNext = mBuckets[bucketA];
  mBuckets[bucketA] = b;
  AddToEndOfLRUList(a, true);
  AddToEndOfLRUList(b, true);
  if (second != first) second->Release();
  first->Release();
  a->SetDirty();
  b->SetDirty();
}

// ---- Writing ---------------------------------------------------------------------------

bool HCacheMgr::WritePageToTempBuf(HFrame* frame, HBFile* file, Thread*) {
  if (!frame || !file || frame->mPageNum.load() == kNoPageNum) return false;
  if (!file->IsOpen() || file->GetHBType() != HBFile::kHBCurrent) return false;
  if (!file->DidFirstWrite() && !file->IsReadOnly()) {
    if (!file->DoFirstWrite()) return false;  // the file is force-closed
  }
  uint8_t* buffer = GetThreadBuffer();
  uint32_t pageSize = file->GetPageSize();
  if (pageSize == 0 || pageSize > 4096) pageSize = 4096;
  PageImage::ToDisk(frame->mImage, buffer, pageSize);
  const uint8_t* image = frame->GetImageBytes();
  uint32_t capacity = PageImage::GetCapacity(image);
  uint32_t freeBytes = PageImage::GetFree(image);
  if (freeBytes > capacity) freeBytes = capacity;
  uint32_t used = capacity - freeBytes;
  uint32_t e = PageImage::kHeaderSize + used;
  if (HBPad* pad = file->GetCryptPad()) {
    ScramblePage(*pad, frame->mPageNum.load(), buffer, used, pageSize);
  } else if (e < pageSize) {
    std::memset(buffer + e, 0, std::min(freeBytes, pageSize - e));
  }
  return true;
}

void HCacheMgr::ScramblePage(const HBPad& pad, uint32_t pageNum, uint8_t* buffer, uint32_t used,
                             uint32_t pageSize) {
  const uint8_t* window = pad.GetWindow(pageNum);
  uint32_t e = PageImage::kHeaderSize + used;
  uint32_t r = std::min<uint32_t>(pageSize, (used + 35) & 0x1FFF0u);
  for (uint32_t i = e; i < r; ++i) buffer[i] = window[i];
  for (uint32_t i = std::max(r, e); i < pageSize; ++i) buffer[i] = 0;
  for (uint32_t i = 0; i < pageSize; ++i) buffer[i] ^= window[i];
}

bool HCacheMgr::WritePageToTempBuf(HFrame* frame) {
  HBFile* file = frame ? frame->mFile.load() : nullptr;
  if (!WritePageToTempBuf(frame, file, nullptr)) return false;
  // Backup mirroring: while the mirror's raw copy runs the page is noted
  // to be copied again afterwards; otherwise the mirror is about to get
  // the page and must first be marked as changed on disk.  The first write
  // happens outside the mirror mutex: a failing one force-closes the
  // mirror, which takes the mirror-map lock.
  HBEngine* engine = HBEngine::sEngine;
  if (HBFile* mirror = engine ? engine->FindMirrorFile(file) : nullptr) {
    bool firstWrite = false;
    {
      MutexHolder<Mutex> hold(mirror->GetMirrorMutex());
      if (mirror->IsMirrorCopying()) {
        mirror->AddPageToMirrorList(frame->mPageNum.load());
      } else {
        firstWrite = mirror->IsOpen() && !mirror->DidFirstWrite() && !mirror->IsReadOnly();
      }
    }
    if (firstWrite) (void)mirror->DoFirstWrite();
  }
  return true;
}

bool HCacheMgr::PrepareToFlushFrame(HFrame* frame, uint32_t flags, bool locked) {
  if (!frame->mFile.load()) return false;
  bool ok = true;
  if (frame->IsDirty()) {
    if (!(flags & kFlushDiscard)) ok = WritePageToTempBuf(frame);
    frame->ClearDirty();
  }
  if (flags & kFlushDrop) {
    UnhashPage(frame, locked, true);
    frame->mPageNum = kNoPageNum;
  }
  return ok;
}

void HCacheMgr::FlushFrameToFile(const FlushArgs& args) {
  if (!args.file) return;
  uint8_t* buffer = GetThreadBuffer();
  Error err = FlushFrameToFileInternal(args.file, buffer, args.pageNum, args.changeNum,
                                       args.freeBytes, false);
  if (err.code != 0) return;
  // Backup mirroring: once the mirror's raw copy is done, every page
  // written to the source goes to the mirror too.
  HBEngine* engine = HBEngine::sEngine;
  HBFile* mirror = engine ? engine->FindMirrorFile(args.file) : nullptr;
  if (!mirror || mirror->IsMirrorCopying() || !mirror->IsOpen()) return;
  HBEncryptionInfo* from = args.file->GetEncryptionInfo();
  HBEncryptionInfo* to = mirror->GetEncryptionInfo();
  bool sourceEncrypted = args.file->IsEncrypted() && from;
  bool mirrorEncrypted = mirror->IsEncrypted() && to;
  uint32_t pageSize = args.file->GetPageSize();
  if (pageSize == 0 || pageSize > 4096) pageSize = 4096;
  if (sourceEncrypted && mirrorEncrypted && from->GetSalt() == to->GetSalt() &&
      std::memcmp(from->KeyBytes(HBEncryptionInfo::kEncryptionKey),
                  to->KeyBytes(HBEncryptionInfo::kEncryptionKey), 32) == 0 &&
      std::memcmp(from->KeyBytes(HBEncryptionInfo::kAuthenticationKey),
                  to->KeyBytes(HBEncryptionInfo::kAuthenticationKey), 32) == 0) {
    (void)FlushFrameToFileInternal(mirror, buffer, args.pageNum, args.changeNum, args.freeBytes,
                                   true);
    return;
  }
  uint8_t copy[4096];
  std::memcpy(copy, buffer, pageSize);
  if (sourceEncrypted) {
    // Another key (or a plain mirror): the page goes back to plain form
    // first, so the mirror never holds the source's ciphertext.
    if (HBEncryptionHandler::DecryptPage(from->GetEncryptionType(), copy, pageSize, args.pageNum,
                                         *from, &from->GetSalt())
            .code != 0)
      return;
    if (!mirrorEncrypted)
      std::memset(copy + pageSize - HBEncryptionHandler::kTrailerSize, 0,
                  HBEncryptionHandler::kTrailerSize);
  }
  (void)FlushFrameToFileInternal(mirror, copy, args.pageNum, args.changeNum, args.freeBytes, false);
}

Error HCacheMgr::FlushFrameToFileInternal(HBFile* file, uint8_t* buffer, uint32_t pageNum,
                                          uint64_t changeNum, uint16_t freeBytes,
                                          bool alreadyEncrypted) {
  uint32_t pageSize = file->GetPageSize();
  if (pageSize == 0 || pageSize > 4096) pageSize = 4096;
  if (file->IsEncrypted() && !alreadyEncrypted) {
    HBEncryptionInfo* info = file->GetEncryptionInfo();
    Error err = info ? HBEncryptionHandler::EncryptPage(info->GetEncryptionType(), buffer,
                                                         pageSize, pageNum, *info,
                                                         &info->GetSalt())
                     : Error(-1);
    if (err.code != 0) {
      if (HBLogOn(2)) {
        HBLog(2, "***FlushFrameToFileInternal encrypt error: " + std::to_string(err.code) +
                     ", pageNum: " + std::to_string(pageNum));
      }
      file->ForceClose(err);
      return err;
    }
  }
  int64_t offset = static_cast<int64_t>(file->GetFirstPageOffset()) +
                   static_cast<int64_t>(pageSize) * (static_cast<int64_t>(pageNum) - 1);
  uint64_t count = 0xEFEEDBADull;
  uint64_t logged = file->IsEncrypted() ? pageSize : pageSize - std::min<uint32_t>(freeBytes, pageSize);
  Error err = file->Write(buffer, pageSize, changeNum, pageNum, offset, count, logged);
  if (err.code == 0 && count != pageSize) err = Error(809);
  if (err.code != 0) {
    if (HBLogOn(2)) {
      HBLog(2, "***FlushFrameToFileInternal error: " + std::to_string(err.code) +
                   ", pageNum: " + std::to_string(pageNum) + ", count: " + std::to_string(count));
    }
    file->ForceClose(err);
  }
  return err;
}

void HCacheMgr::WritePage(HFrame* frame) {
  if (HSCacheMgr* hs = PersistentFor(frame)) return hs->WritePage(frame);
  if (!frame) return;
  {
    MutexHolder<Mutex> hold(mCacheMutex);
    UnlinkFromFlushList(frame);
  }
  FlushArgs args;
  args.file = frame->mFile.load();
  args.pageNum = frame->mPageNum.load();
  args.changeNum = frame->GetSCN();
  args.freeBytes = PageImage::GetFree(frame->GetImageBytes());
  if (WritePageToTempBuf(frame)) {
    frame->ClearDirty();
    FlushFrameToFile(args);
  }
}

// ---- Flushing ------------------------------------------------------------------------

bool HCacheMgr::FlushPages(bool wait) {
  if (mMultithreaded) return FlushPagesMT(wait);
  FlushPagesST();
  return true;
}

bool HCacheMgr::FlushPagesMT(bool wait) {
  if (sCheckPoint.try_lock()) {
    FlushPagesInternal();
    sCheckPoint.unlock();
    return true;
  }
  if (!wait) return false;
  if (sCheckPoint.try_lock_for(std::chrono::seconds(kFlushTimeoutSeconds))) {
    sCheckPoint.unlock();
    return true;
  }
  if (HBLogOn(2)) HBLog(2, "FlushPagesMT timeout after waiting for more than 10 mins!");
  return false;
}

void HCacheMgr::FlushPagesST() {
  Mutex* engineLock = EngineLock();
  if (engineLock) engineLock->Grab();
  FlushPagesInternal();
  if (engineLock) engineLock->Release();
}

void HCacheMgr::FlushPagesInternal() {
  uint32_t n = mDirtyCount.load();
  uint64_t flushed = 0;
  ++mFlushPasses;
  while (n > 0) {
    mCacheMutex.Grab();
    HFrame* frame = mFlushHead;
    if (!frame) {
      mCacheMutex.Release();
      break;
    }
    HBFile* file = frame->mFile.load();
    bool readerHeld = false;
    if (file && mMultithreaded) {
      if (!file->TryReaderGrab(false)) {
        mCacheMutex.Release();
        Thread::Sleep(0);
        continue;
      }
      readerHeld = true;
    }
    UnlinkFromFlushList(frame);
    frame->mBeingFlushed = 1;
    if (file) file->BeginPageWrite();
    mCacheMutex.Release();
    if (file && frame->mFile.load() == file) {
      ++flushed;
      if (frame->IsDirty()) {
        FlushArgs args;
        args.file = file;
        args.pageNum = frame->mPageNum.load();
        args.changeNum = frame->GetSCN();
        args.freeBytes = PageImage::GetFree(frame->GetImageBytes());
        if (WritePageToTempBuf(frame)) {
          frame->ClearDirty();
          FlushFrameToFile(args);
        } else {
          frame->ClearDirty();
        }
      }
    }
    if (file) file->EndPageWrite();
    frame->mBeingFlushed = 0;
    if (readerHeld) file->ReaderRelease(false);
    --n;
  }
  mCounters.mPageFlush += flushed;
  mPagesFlushed += flushed;
}

Error HCacheMgr::FlushFile(HBFile* file, uint32_t flags) {
  if (HSCacheMgr* hs = PersistentFor(file)) return hs->FlushFile(file, flags);
  if (!file) return Error(0);
  auto started = std::chrono::steady_clock::now();
  bool locked = !(flags & kFlushLocked);
  bool useFileLock = mMultithreaded || gDebugger.HasBit(96);
  bool writer = (flags & kFlushDrop) && !file->IsReadOnly();
  Mutex* engineLock = nullptr;
  if (locked) {
    if (useFileLock) {
      if (writer) {
        file->WriterGrab(false);
      } else {
        file->ReaderGrab(false);
      }
    } else {
      engineLock = EngineLock();
      if (engineLock) engineLock->Grab();
    }
  }
  // Frames of this file on the flush list.
  std::vector<HFrame*> mine;
  {
    MutexHolder<Mutex> hold(mCacheMutex);
    HFrame* f = mFlushHead;
    while (f) {
      HFrame* next = f->mFlushNext;
      if (f->mFile.load() == file) {
        UnlinkFromFlushList(f);
        f->mBeingFlushed = 1;
        file->BeginPageWrite();
        mine.push_back(f);
      }
      f = next;
    }
  }
  // A backup mirror gets the same page writes (once its copy is done), so
  // it is journaled and committed with its source.
  HBEngine* engine = HBEngine::sEngine;
  HBFile* mirror = engine && !(flags & kFlushDiscard) ? engine->FindMirrorFile(file) : nullptr;
  if (mirror && (mirror->IsMirrorCopying() || !mirror->IsOpen())) mirror = nullptr;
  if (!(flags & kFlushDiscard)) {
    // One journal sync for every page this flush overwrites, instead of one
    // per page.  A failure here shows again, page by page, in the writes.
    std::vector<uint32_t> pages;
    for (HFrame* f : mine)
      if (f->IsDirty()) pages.push_back(f->mPageNum.load());
    (void)file->ProtectPagesForFlush(pages);
    if (mirror) (void)mirror->ProtectPagesForFlush(pages);
  }
  uint32_t prepFlags = flags & kFlushDiscard;
  for (HFrame* f : mine) {
    FlushArgs args{file, f->mPageNum.load(), f->GetSCN(),
                   PageImage::GetFree(f->GetImageBytes())};
    bool wasDirty = f->IsDirty();
    bool ok = PrepareToFlushFrame(f, prepFlags, false);
    if (wasDirty && ok && !(flags & kFlushDiscard)) FlushFrameToFile(args);
    f->mBeingFlushed = 0;
    file->EndPageWrite();
  }
  if (flags & kFlushDrop) {
    for (uint32_t b = 0; b < kHashBuckets; ++b) {
      MutexWithLevel& mutex = GetHashBucketMutex(b);
      bool rescan = true;
      while (rescan) {
        rescan = false;
        mutex.Grab();
        HFrame* f = mBuckets[b];
        while (f) {
          HFrame* next = f->mHashNext;
          if (f->mFile.load() != file) {
            f = next;
            continue;
          }
          if (f->IsControlBlock()) {
            if (HBLogOn(14)) HBLog(14, "FlushFile:frm is being flushed by FindFrame:");
            auto* block = static_cast<HFrameCB*>(f);
            block->Pin(1034);
            mutex.Release();
            if (mMultithreaded) WaitForBlock(block);
            Find(file, kNoPageNum, b, false, 0, nullptr, nullptr, false, block);
            rescan = true;
            break;
          }
          if (f->IsDirty()) {
            FlushArgs args{file, f->mPageNum.load(), f->GetSCN(),
                           PageImage::GetFree(f->GetImageBytes())};
            {
              MutexHolder<Mutex> hold(mCacheMutex);
              UnlinkFromFlushList(f);
            }
            bool ok = PrepareToFlushFrame(f, prepFlags, true);
            if (ok && !(flags & kFlushDiscard)) FlushFrameToFile(args);
          }
          UnhashPageInternal(f, b, true);
          f->mPageNum = kNoPageNum;
          if (IsSASE() && sAvailableHFrames) {
            EmptyImage(f, 0, PageImage::kFreeLevel);
            UnlinkFromLRUList(f);
            sAvailableHFrames->AtomicEnqueue(f);
          } else if (f->GetPinCount() == 0) {
            AddToHeadOfLRUList(f, true);
          }
          f = next;
        }
        if (!rescan) mutex.Release();
      }
    }
  }
  // Syncing and committing happen under the lock: a writer let in before
  // the commit could change pages that the commit would then make durable
  // half done.
  Error result;
  if (file->IsOpen() && !file->IsReadOnly()) {
    // Pages of this file that the cleaner or a frame replacement took off
    // the list before this flush looked belong to the state it commits.
    file->WaitForPageWrites();
    result = file->SyncToDisk();
    // Dropped pages were never written: the disk holds no complete state.
    if (result.code == 0 && !(flags & kFlushDiscard)) result = file->CommitRollbackJournal();
    // Looked up again: the pair may have ended while the pages were written.
    HBFile* now = mirror ? engine->FindMirrorFile(file) : nullptr;
    if (result.code == 0 && now && now == mirror && now->IsOpen() && !now->IsMirrorCopying() &&
        now->SyncToDisk().code == 0)
      (void)now->CommitRollbackJournal();
  }
  if (locked) {
    if (useFileLock) {
      if (writer) {
        file->WriterRelease(false);
      } else {
        file->ReaderRelease(false);
      }
    } else if (engineLock) {
      engineLock->Release();
    }
  }
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
  (void)micros;
  return result;
}

bool HCacheMgr::FlushEntireCache() {
  FlushPages(true);
  if (HSCacheMgr* hs = HBEngine::sEngine ? HBEngine::sEngine->GetPersistentCache() : nullptr)
    hs->FlushPagesByFile();  // committed pages of the persistent cache too
  if (HBEngine* engine = HBEngine::sEngine) {
    engine->GetFileList().ForEach([](HBFile* f) {
      if (f->IsOpen() && !f->IsReadOnly()) (void)f->SyncToDisk();
    });
  }
  return true;
}

void HCacheMgr::Invalidate(HBFile* file, uint32_t pageNum, Thread*) {
  if (HSCacheMgr* hs = PersistentFor(file)) return hs->Invalidate(file, pageNum, nullptr);
  uint32_t bucket = HashFunc(file, pageNum);
  MutexWithLevel& mutex = GetHashBucketMutex(bucket);
  mutex.Grab();
  HFrame* frame = Find(file, pageNum, bucket, false, 0, nullptr, nullptr, true, nullptr);
  if (!frame) {
    mutex.Release();
    return;
  }
  if (frame->IsControlBlock()) {
    if (HBLogOn(14)) HBLog(14, "Invalidate: frame is TempCB, page " + Hex(frame->mImage));
    mutex.Release();
    return;
  }
  FlushArgs args{file, pageNum, frame->GetSCN(), PageImage::GetFree(frame->GetImageBytes())};
  bool dirty;
  {
    MutexHolder<Mutex> hold(mCacheMutex);
    dirty = frame->IsDirty();
    frame->mBeingFlushed = 1;
    UnlinkFromFlushList(frame);
  }
  bool ok = PrepareToFlushFrame(frame, kFlushDrop, true);
  AddToHeadOfLRUList(frame, true);
  mutex.Release();
  if (dirty && ok) FlushFrameToFile(args);
  frame->mBeingFlushed = 0;
}

// ---- Reports ---------------------------------------------------------------------------

uint32_t HCacheMgr::GetMaxHashDepth() {
  Mutex* engineLock = mMultithreaded ? nullptr : EngineLock();
  if (engineLock && !engineLock->TryGrab()) engineLock = nullptr;
  uint32_t maxDepth = 0;
  for (uint32_t b = 0; b < kHashBuckets; ++b) {
    MutexHolder<MutexWithLevel> hold(GetHashBucketMutex(b));
    uint32_t depth = 0;
    for (HFrame* f = mBuckets[b]; f; f = f->mHashNext) ++depth;
    maxDepth = std::max(maxDepth, depth);
  }
  if (engineLock) engineLock->Release();
  return maxDepth;
}

void HCacheMgr::PrintLRUHashCounts() {
  if (!HBLogOn(2)) return;
  uint64_t totalLRU = 0, totalHash = 0;
  for (uint32_t m = 0; m < mMutexCount; ++m) {
    uint32_t len = 0;
    {
      MutexHolder<MutexWithLevel> hold(*mBucketMutexes[m]);
      for (HFrame* f = mLRU[m].head; f; f = f->mLRUNext) ++len;
    }
    totalLRU += len;
    HBLog(2, "LRUBucket " + std::to_string(m) + ": " + std::to_string(len));
  }
  std::vector<uint64_t> sums(mMutexCount, 0);
  for (uint32_t b = 0; b < kHashBuckets; ++b) {
    MutexHolder<MutexWithLevel> hold(GetHashBucketMutex(b));
    for (HFrame* f = mBuckets[b]; f; f = f->mHashNext) ++sums[b % mMutexCount];
  }
  for (uint32_t m = 0; m < std::min<uint32_t>(mMutexCount, 128); ++m) {
    totalHash += sums[m];
    HBLog(2, "HashBucket " + std::to_string(m) + ": " + std::to_string(sums[m]));
  }
  HBLog(2, "Total LRUBucket: " + std::to_string(totalLRU) +
               ", HashBucket: " + std::to_string(totalHash));
}

void HCacheMgr::DumpCacheInfo() {
  if (!HBLogOn(2)) return;
  std::string title = "-- ZADI info: ";
  title.append(96 - title.size(), '-');
  HBLog(2, title);
  HBLog(2, "Cache: current " + std::to_string(GetCacheSize()) + ", min " +
               std::to_string(GetMinCacheSize()) + ", max " + std::to_string(GetMaxCacheSize()) +
               ", delay " + std::to_string(GetFlushDelay()));
  HBLog(2, std::string("Machine: ") +
               (Machine::Has128BitInstructions() ? "Has" : "does not have") +
               " 128 bit instructions, memory " +
               std::to_string(Machine::GetPhysicalMemorySize()) + " MB, processors " +
               std::to_string(Machine::sCPU));
  HBLog(2, "Initial slots: 512, Average: 512, Growth: 128, Max clear: 768, Typical bytes per "
           "frame: 6240\n");
  uint32_t frames = GetCachePages();
  HBLog(2, "Pages: total " + std::to_string(frames) + ", hash depth " +
               std::to_string(GetMaxHashDepth()) + ", dirty " + std::to_string(GetDirtyPages()) +
               ", swapped " + std::to_string(GetPageSwaps()) + ", faults " +
               std::to_string(GetPageFaults()));
  // Slot usage per level, with every bucket mutex held (the engine lock in
  // single-threaded mode).
  uint64_t used[16] = {}, alloc[16] = {}, maxAlloc[16] = {};
  uint32_t pinned = 0;
  {
    Mutex* engineLock = mMultithreaded ? nullptr : EngineLock();
    if (engineLock && !engineLock->TryGrab()) engineLock = nullptr;
    if (mMultithreaded) {
      for (auto& m : mBucketMutexes) m->Grab();
    }
    MutexHolder<Mutex> hold(mFrameTableMutex);
    for (HFrame* f : mFrames) {
      if (f->GetPinCount() > 0) ++pinned;
      HPage* page = f->GetPage();
      if (!page || page->IsFree()) continue;
      const HPage::HSlotMatrix& matrix = page->GetSlotMatrix();
      for (uint16_t i = 0; i < 16; ++i) {
        uint64_t count = matrix.Count(static_cast<uint16_t>(i + 1));
        uint64_t sum = count + matrix.NumSlotsAvailable(static_cast<uint16_t>(i + 1));
        used[i] += count;
        alloc[i] += sum;
        maxAlloc[i] = std::max(maxAlloc[i], sum);
      }
    }
    if (mMultithreaded) {
      for (auto& m : mBucketMutexes) m->Release();
    }
    if (engineLock) engineLock->Release();
  }
  std::ostringstream table;
  table << std::setw(10) << "Level" << std::setw(10) << "Used" << std::setw(10) << "Alloc"
        << std::setw(10) << "Max";
  HBLog(2, table.str());
  uint64_t usedSum = 0, allocSum = 0;
  for (int level = 0; level < 16; ++level) {
    std::ostringstream row;
    row << std::setw(10) << level << std::setw(10) << used[level] << std::setw(10)
        << alloc[level] << std::setw(10) << maxAlloc[level];
    HBLog(2, row.str());
    usedSum += used[level];
    allocSum += alloc[level];
  }
  HBLog(2, " Pin Cnt : " + std::to_string(pinned));
  HBLog(2, " Used : " + std::to_string(usedSum));
  HBLog(2, " Total: " + std::to_string(frames));
  HBLog(2, " Used / Total: " + std::to_string(frames ? usedSum / frames : 0) +
               " Alloc / Total: " + std::to_string(frames ? allocSum / frames : 0));
  uint64_t real = static_cast<uint64_t>(frames) * 4192 + allocSum * 4;
  HBLog(2, "Real Cache Size: " + std::to_string(real) +
               ", Average Page Size: " + std::to_string(frames ? real / frames : 0));
  HBLog(2, std::string(96, '-'));
}

// ---- Cleaner ---------------------------------------------------------------------------

bool HCacheMgr::CleanerTick() {
  uint32_t now = Tick::NowMilliseconds();
  uint32_t delay = mFlushDelay.load();
  bool flush = delay == 0 || Tick::DiffSecs(Tick(now), Tick(mLastFlushMillis.load())) >= delay;
  if (flush) {
    mCounters.mCacheFlush.Start();
    FlushPages(false);
    mCounters.mCacheFlush.Stop();
    mLastFlushMillis = now;
  }
  SetOptions(false);
  if (gDebugger.RemoveExtraFlag("PrintLruHash")) PrintLRUHashCounts();
  return flush;
}

void HCacheMgr::PageCleanerThread::Main() {
  Timer timer(std::weak_ptr<MsgQ>(GetMsgQ()), kClean, nullptr);
  mCache->mLastFlushMillis = 0;
  Thread::LowerThreadPrioity();
  timer.SetTilTriggerTime(1, nullptr);
  for (;;) {
    Msg* msg = GetMsgQ()->GetMsg();
    int code = msg ? msg->GetMsgCode() : kStop;
    delete msg;
    if (code == kStop) {
      timer.Cancel(true);
      return;
    }
    if (code == kRecycle) continue;  // frames of closed files: host only
    if (code != kClean) {
      if (HBLogOn(14)) HBLog(14, "**PageCleanerThread ignoring invalid msgCode " + std::to_string(code));
      continue;
    }
    mCache->CleanerTick();
    timer.SetTilTriggerTime(1, nullptr);
  }
}

}  // namespace Velmar

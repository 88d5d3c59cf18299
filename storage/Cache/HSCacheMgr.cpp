// The persistent page cache.
//
// Hashing, LRU lists, control blocks and Find follow the memory page cache:
// bucket b is guarded by bucket mutex b mod N, which also guards LRU list
// b mod N and that mutex's free list of control blocks.  The differences:
// replacement never writes and never grows the cache; dirtied frames go to
// the thread's sub-transaction instead of a flush list; what reaches a
// database file is always a record's committed image.
//
// Recovery state is built once in the constructor before any other thread
// can see the cache.
#include "storage/Cache/HSCacheMgr.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Core/Timer.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/ShmSegment.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HSubTxn.h"

namespace Velmar {

const char* const HSCacheMgr::kFileRefName = "FileRef.dat";
const char* const HSCacheMgr::kPageCacheName = "PageCache.dat";

namespace {

constexpr const char* kHSNoFrameMsg =
    "*** Couldn't find any available frame! Please increase ZADI cache size.";

std::string HSHex(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

std::string HSNameOf(const HBFile* file) {
  return file ? HBUtf8(file->GetPath().GetUserEntryFormat()) : std::string();
}

Mutex* HSEngineLock() { return HBEngine::sEngine ? &HBEngine::sEngine->GetEngineLock() : nullptr; }

HSFrame* AsHS(HFrame* frame) { return dynamic_cast<HSFrame*>(frame); }

uint8_t* RecordOf(HFrame* frame) {
  HSFrame* hs = AsHS(frame);
  return hs ? hs->GetRecord() : nullptr;
}

std::string LastPathPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RecordPath(const uint8_t* fileRecord) {
  const char* text = reinterpret_cast<const char*>(fileRecord + HShm::kFilePath);
  return std::string(text, strnlen(text, HShm::kFileMaxPath + 1));
}

UniversalPath CachesPath(const char* name) {
  Directory* folder = Directory::GetDirectory(Directory::kCachesDirectory);
  return folder->MakeUniversalPath(unistring(name, Unicode::kEncoding_UTF8));
}

}  // namespace

// ---- Construction ----------------------------------------------------------------

HSCacheMgr::HSCacheMgr(uint32_t cacheKB, bool multithreaded, bool syncPersist)
    : mMultithreaded(multithreaded),
      mSyncPersist(syncPersist),
      mCounters("PersistCacheCounters"),
      mZADICounters("ZADICounters"),
      mSubTxnCounters("HSubTxnCounters") {
  int32_t cpus = Machine::sCPU > 0 ? Machine::sCPU : 1;
  mMutexCount = static_cast<uint32_t>(cpus) + 1;
  for (uint32_t i = 0; i < mMutexCount; ++i)
    mBucketMutexes.push_back(std::make_unique<MutexWithLevel>(i));
  mLRU.resize(mMutexCount);
  mFreeCBs.resize(mMutexCount);
  mDebugRecover = gDebugger.HasExtraFlag("DebugRecover");
  mMinFrames = std::max<uint32_t>(cacheKB / kKBPerFrame, kMinFrames);
  if (HBLogOn(15)) HBLog(15, "HSCacheMgr: Starting persistent cache manager....");
  if (ApplicationInfo::GetInstance().GetApplicationType() == ApplicationInfo::kAppType_SASE)
    InitLockFreeQueue();

  if (Directory* folder = Directory::GetDirectory(Directory::kCachesDirectory)) {
    Directory copy(*folder);
    (void)copy.CreateIfNotExists(true);
  }
  UniversalPath refPath = CachesPath(kFileRefName);
  int64_t oldRefSize = 0;
  if (File::Exists(refPath)) (void)File::GetFileSize(refPath, oldRefSize);
  mFileRefSeg = std::make_unique<ShmSegment>(refPath, HShm::kFileRefKB);
  if (mFileRefSeg->Open(ShmSegment::Permission(2), ShmSegment::Option(1)).code != 0) {
    if (HBLogOn(2)) HBLog(2, "HSCacheMgr: failed to open mapped file info file...");
    mFileRefSeg.reset();
    return;
  }
  UniversalPath pagePath = CachesPath(kPageCacheName);
  int64_t oldPageSize = 0;
  if (File::Exists(pagePath)) (void)File::GetFileSize(pagePath, oldPageSize);
  mPageSeg = std::make_unique<ShmSegment>(pagePath, cacheKB);
  if (cacheKB == 0 ||
      mPageSeg->Open(ShmSegment::Permission(2), ShmSegment::Option(1)).code != 0) {
    if (HBLogOn(2)) HBLog(2, "HSCacheMgr: failed to open mapped page cache file...");
    mPageSeg.reset();
    (void)mFileRefSeg->Close();
    mFileRefSeg.reset();
    return;
  }
  mFileRefBase = static_cast<uint8_t*>(mFileRefSeg->GetMap());
  mPageBase = static_cast<uint8_t*>(mPageSeg->GetMap());
  mSlotCount = static_cast<uint32_t>((static_cast<uint64_t>(cacheKB) * 1024) / HShm::kRecordSize);
  if (HBLogOn(15)) {
    HBLog(15, "HSCacheMgr: start scanning mmap pages, shmSize: " + std::to_string(oldPageSize) +
                  ", max: " + std::to_string(mSlotCount) + ", ptr: " + HSHex(mPageBase) +
                  ", maxFileIdx: " + std::to_string(HShm::kFileRecords));
  }
  ScanPreviousRun(oldPageSize > 0 ? static_cast<uint64_t>(oldPageSize) : 0);

  for (uint32_t i = 0; i < HShm::kFileRecords; ++i) {
    uint8_t* rec = FileRecord(i);
    AddToDirtyFileMap(rec);
    std::memset(rec, 0, HShm::kFileRecordSize);
    HShm::Set32(rec, HShm::kFileSerial, 0xFFFFFFFFu);
  }
  for (uint32_t i = 0; i < mSlotCount; ++i) HShm::FormatRecord(GetSPage(i));

  mFrames.reserve(mMinFrames);
  uint32_t first = std::min(kMinFrames, mSlotCount);
  for (uint32_t k = 0; k < first; ++k) {
    HSFrame* frame = NewFrame(k);
    if (!frame) break;
    frame->mBucket = static_cast<uint16_t>(k % mMutexCount);
    mFrames.push_back(frame);
    AddNewFrame(frame, true);
  }
  std::fill(std::begin(mBuckets), std::end(mBuckets), nullptr);
  mUsable = true;
  SetCacheSize(cacheKB);

  uint32_t frames = static_cast<uint32_t>(mFrames.size());
  if (gDebugger.HasExtraFlag("FlushLevel0")) {
    mFlushThreshold = 0;
  } else if (gDebugger.HasExtraFlag("FlushLevel1")) {
    mFlushThreshold = frames / 50;
  } else if (gDebugger.HasExtraFlag("FlushLevel2")) {
    mFlushThreshold = frames / 30;
  } else {
    mFlushThreshold = frames / 10;
  }
  if (HBLogOn(2)) {
    HBLog(2, "HSCacheMgr: flushing level is set to: " + std::to_string(mFlushThreshold));
  }
  mCleaner = std::make_unique<PageCleanerThread>(this);
  SetOptions(true);
}

HSCacheMgr::~HSCacheMgr() {
  if (mCleanerStarted) CleanupPageCleaner();
  for (auto& list : mFreeCBs) {
    for (HFrameCB* cb : list) delete cb;
  }
  for (HSFrame* frame : mFrames) delete frame;
  mFrames.clear();
  if (mPageSeg) (void)mPageSeg->Close();
  if (mFileRefSeg) (void)mFileRefSeg->Close();
  SetCounterGroupEnabled(mCounters, false);
  SetCounterGroupEnabled(mZADICounters, false);
  SetCounterGroupEnabled(mSubTxnCounters, false);
}

HSFrame* HSCacheMgr::NewFrame(uint32_t index) {
  uint8_t* record = index < mSlotCount ? GetSPage(index) : nullptr;
  auto* frame = new (std::nothrow) HSFrame(index, this, record);
  if (frame && !frame->mImage) {
    delete frame;
    return nullptr;
  }
  return frame;
}

uint8_t* HSCacheMgr::FileRecord(uint32_t index) const {
  return mFileRefBase + static_cast<size_t>(index) * HShm::kFileRecordSize;
}

uint8_t* HSCacheMgr::GetSPage(uint32_t index) const {
  if (!mPageBase || index >= mSlotCount) return nullptr;
  return mPageBase + static_cast<size_t>(index) * HShm::kRecordSize;
}

HPage* HSCacheMgr::GetHPage(uint32_t index) const {
  const uint8_t* record = GetSPage(index);
  if (!record || !HShm::IsPlausible(record)) return nullptr;
  static thread_local std::unique_ptr<HPage> tPage;
  if (!tPage) tPage = std::make_unique<HPage>();
  HShm::RecordToPage(record, *tPage);
  return tPage.get();
}

void HSCacheMgr::ScanPreviousRun(uint64_t oldPageFileSize) {
  if (oldPageFileSize == 0 || mSlotCount == 0) return;
  uint64_t taken = 0;
  for (uint32_t i = 0; i < mSlotCount; ++i) {
    uint8_t* rec = GetSPage(i);
    HShm::SetSlotAddress(rec);
    uint32_t flags = HShm::Load32(rec, HShm::kFlags);
    if (!(flags & HShm::kHSDirtyBit)) continue;
    uint32_t page = HShm::Load32(rec, HShm::kPageNum);
    int32_t ref = static_cast<int32_t>(HShm::Load32(rec, HShm::kFileRef));
    int16_t level = static_cast<int16_t>(HShm::Get16(rec, HShm::kLevel));
    if (!HShm::IsPlausible(rec) || page == 0 || page == kNoPageNum) {
      // Damaged bytes: never applied, and no page number taken from them.
      if (HBLogOn(15)) {
        HBLog(15, "HSCacheMgr: record with impossible fields not recovered, ShmIdx: " +
                      std::to_string(i) + ", page: " + std::to_string(page) + ", fileRef: " +
                      std::to_string(ref));
      }
      continue;
    }
    AddToRecovery(rec);
    ++taken;
    if (level != -1) ModMaxRecoveredPageNum(ref, page);
    if (HBLogOn(15)) {
      std::string name = "nil";
      for (uint32_t f = 0; f < HShm::kFileRecords; ++f) {
        const uint8_t* fr = FileRecord(f);
        if (static_cast<int32_t>(HShm::Get32(fr, HShm::kFileSerial)) == ref) {
          name = LastPathPart(RecordPath(fr));
          break;
        }
      }
      std::ostringstream hex;
      hex << std::hex << flags;
      HBLog(15, "HSCacheMgr: AddToRecovery ShmIdx: " + std::to_string(i) + ", page: " +
                    std::to_string(page) + ", flags: 0x" + hex.str() + ", level: " +
                    std::to_string(level) + ", Prev: " +
                    std::to_string(HShm::Get32(rec, HShm::kPrev)) + ", Next: " +
                    std::to_string(HShm::Get32(rec, HShm::kNext)) + ", modCnt: " +
                    std::to_string(HShm::Load32(rec, HShm::kModLo)) + ", fileRef: " +
                    std::to_string(ref) + ", file: " + name);
    }
  }
  if (HBLogOn(15)) {
    for (auto& [ref, set] : mRecoveryMap) {
      HBLog(15, "HSCacheMgr: PageSet fRef: " + std::to_string(ref) + ", szSet " +
                    std::to_string(set.size()));
    }
    HBLog(15, "Total pages from mmap nPages: " + std::to_string(mSlotCount) +
                  ", nDirty: " + std::to_string(taken));
  }
}

// ---- Recovery ----------------------------------------------------------------------

void HSCacheMgr::CopyHShmPage(uint8_t* to, const uint8_t* from, bool log) {
  using namespace HShm;
  if (log && HBLogOn(15)) {
    uint32_t tc = Get32(to, kModLo), fc = Get32(from, kModLo);
    auto pair = [&](uint32_t off) {
      return std::to_string(Get32(to, off)) + "/" + std::to_string(Get32(from, off));
    };
    HBLog(15, std::string("Copying ") + (tc < fc ? "newer " : tc == fc ? "equal" : "older") +
                  " ShmPage" + ", page " + pair(kPageNum) + ", prev " + pair(kPrev) +
                  ", next " + pair(kNext) + ", phys " +
                  std::to_string(static_cast<int16_t>(Get16(to, kLevel))) + "/" +
                  std::to_string(static_cast<int16_t>(Get16(from, kLevel))) + ", modCnt " +
                  pair(kModLo));
  }
  std::memcpy(to + kFlags, from + kFlags, 12);  // flags, file reference, page number
  std::memcpy(to + kPage, from + kPage, kPageHeaderSize + kBodySize);
  std::memcpy(to + kCapacity, from + kCapacity, 2);
  std::memcpy(to + kMatrix, from + kMatrix, 4 * kMatrixEntries);
  std::memcpy(to + kSlotCount, from + kSlotCount, 2);
  std::memcpy(to + kPageNum2, from + kPageNum2, 4);
  std::memcpy(to + kSlots, from + kSlots, 4 * kMaxSlots);
  std::memcpy(to + kFirstCP, from + kFirstCP, 16);
}

void HSCacheMgr::AddToRecovery(const uint8_t* record) {
  using namespace HShm;
  int32_t ref = static_cast<int32_t>(Get32(record, kFileRef));
  uint32_t page = Get32(record, kPageNum);
  uint32_t newCount = Get32(record, kModLo);
  auto setIt = mRecoveryMap.find(ref);
  if (setIt != mRecoveryMap.end()) {
    auto pageIt = setIt->second.find(page);
    if (pageIt != setIt->second.end()) {
      uint8_t* kept = pageIt->second.get();
      uint32_t oldCount = Get32(kept, kModLo);
      if (oldCount < newCount) {
        CopyHShmPage(kept, record, false);
        kept[kNotOwned] = 1;
        if (HBLogOn(15)) {
          HBLog(15, "AddToRecovery: older page in recovery set updated, page " +
                        std::to_string(page) + ", modCount " + std::to_string(newCount) + "/" +
                        std::to_string(oldCount) + ", file " + std::to_string(ref));
        }
      } else if (HBLogOn(15)) {
        HBLog(15, "AddToRecovery: newer page exists in recovery set, page " +
                      std::to_string(page) + ", modCount " + std::to_string(newCount) + "/" +
                      std::to_string(oldCount));
      }
      return;
    }
  }
  PageCopy copy(new (std::nothrow) uint8_t[kRecordSize]);
  if (!copy) return;
  uint8_t* c = copy.get();
  std::memset(c, 0, kRecordSize);
  for (uint32_t s = 0; s < kMaxSlots; ++s) Set16(c, kSlots + 4 * s + 2, kNoNode);
  c[kNotOwned] = 1;
  CopyHShmPage(c, record, false);
  SetSlotAddress(c);
  PageSet& set = mRecoveryMap[ref];
  set.max_load_factor(1.0f);
  set[page] = std::move(copy);
  ++mSzRecoverSet;
  ++mRecoveryCopies;
}

void HSCacheMgr::ModMaxRecoveredPageNum(int32_t ref, uint32_t pageNum) {
  auto it = mMaxRecoveredPage.find(ref);
  if (it == mMaxRecoveredPage.end()) {
    mMaxRecoveredPage[ref] = pageNum;
  } else if (pageNum > it->second) {
    it->second = pageNum;
  }
}

void HSCacheMgr::AddToDirtyFileMap(const uint8_t* fileRecord) {
  using namespace HShm;
  int32_t serial = static_cast<int32_t>(Get32(fileRecord, kFileSerial));
  std::string path = RecordPath(fileRecord);
  if (path.empty() || serial == -1) return;
  PageCopy copy(new (std::nothrow) uint8_t[kFileRecordSize]);
  if (!copy) return;
  uint8_t* c = copy.get();
  std::memset(c, 0, kFileRecordSize);
  Set32(c, kFileSerial, static_cast<uint32_t>(serial));
  std::memcpy(c + kFilePath, path.data(), std::min<size_t>(path.size(), kFileMaxPath + 1));
  std::memcpy(c + kFileReserved, fileRecord + kFileReserved, kFileMismatch - kFileReserved);
  mDirtyFileMap[path] = std::move(copy);
  if (HBLogOn(15)) {
    HBLog(15, "AddToDirtyFileMap: file: " + path + ", ref#: " + std::to_string(serial) +
                  ", szMap: " + std::to_string(mDirtyFileMap.size()));
  }
}

const uint8_t* HSCacheMgr::GetRecoveredFileInfo(HBFile* file) {
  if (!file) return nullptr;
  auto it = mDirtyFileMap.find(HSNameOf(file));
  return it == mDirtyFileMap.end() ? nullptr : it->second.get();
}

int32_t HSCacheMgr::GetRecoveredFileRef(HBFile* file) {
  const uint8_t* info = GetRecoveredFileInfo(file);
  return info ? static_cast<int32_t>(HShm::Get32(info, HShm::kFileSerial)) : 0;
}

HSCacheMgr::PageSet* HSCacheMgr::GetRecoveredPageSet(int32_t ref) {
  auto it = mRecoveryMap.find(ref);
  return it == mRecoveryMap.end() ? nullptr : &it->second;
}

HSCacheMgr::PageSet* HSCacheMgr::LookupRecoveryLocked(HBFile* file, uint32_t pageNum,
                                                     bool& applicable) {
  using namespace HShm;
  applicable = false;
  if (!file) {
    if (HBLogOn(15)) HBLog(15, "GetRecoveryPage: unexpected null HBFile*, " + std::to_string(pageNum));
    return nullptr;
  }
  bool verbose = mDebugRecover && HBLogOn(15);
  auto infoIt = mDirtyFileMap.find(HSNameOf(file));
  if (infoIt == mDirtyFileMap.end()) {
    if (verbose) {
      HBLog(15, "GetRecoveryPage: failed to get shFInfo for page# " + std::to_string(pageNum) +
                    ", file " + HSNameOf(file));
    }
    return nullptr;
  }
  uint8_t* info = infoIt->second.get();
  int32_t oldRef = static_cast<int32_t>(Get32(info, kFileSerial));
  if (oldRef != file->GetSerialNumber() && info[kFileMismatch] == 0) {
    info[kFileMismatch] = 1;
    if (verbose) {
      HBLog(15, "GetRecoveryPage: file ref mismatch recover/this " + std::to_string(oldRef) + "/" +
                    std::to_string(file->GetSerialNumber()));
    }
  }
  PageSet* set = GetRecoveredPageSet(oldRef);
  if (!set) {
    if (verbose) {
      HBLog(15, "GetRecoveryPage: failed to find pageSet for page# " + std::to_string(pageNum) +
                    ", rRef " + std::to_string(oldRef) + ", file " + HSNameOf(file));
    }
    return nullptr;
  }
  auto pageIt = set->find(pageNum);
  if (pageIt == set->end()) {
    if (verbose) {
      HBLog(15, "GetRecoveryPage: failed to find in pageSet for page# " +
                    std::to_string(pageNum) + ", szSet " + std::to_string(set->size()) +
                    ", rRef " + std::to_string(oldRef) + ", file " + HSNameOf(file));
    }
    return nullptr;
  }
  const uint8_t* copy = pageIt->second.get();
  uint64_t committed = Get64(info, kFileCommittedCP);
  uint64_t last = Get64(copy, kLastCP);
  bool apply = committed >= last;
  if (verbose) {
    HBLog(15, std::string(apply ? "GetRecoverPage: found commited page, pageNum: "
                                : "GetRecoverPage: found uncommited page, pageNum: ") +
                  std::to_string(pageNum) + ", page cpt: " +
                  std::to_string(Get64(copy, kFirstCP)) + "/" + std::to_string(last) +
                  ", file cpt: " + std::to_string(Get64(info, kFileFirstCP)) + "/" +
                  std::to_string(committed) + ", file: " + HSNameOf(file));
  }
  applicable = apply;
  return set;
}

const uint8_t* HSCacheMgr::GetRecoveryPage(HBFile* file, uint32_t pageNum) {
  MutexHolder<Mutex> hold(mRecoveryMutex);
  bool applicable = false;
  PageSet* set = LookupRecoveryLocked(file, pageNum, applicable);
  return (set && applicable) ? set->at(pageNum).get() : nullptr;
}

HSCacheMgr::PageCopy HSCacheMgr::TakeRecoveryPage(HBFile* file, uint32_t pageNum) {
  MutexHolder<Mutex> hold(mRecoveryMutex);
  bool applicable = false;
  PageSet* set = LookupRecoveryLocked(file, pageNum, applicable);
  if (!set) return PageCopy();
  // A copy is consulted once: afterwards the file (or the frame's record)
  // holds the page, and a later read must never bring back the old image.
  auto it = set->find(pageNum);
  PageCopy copy = std::move(it->second);
  set->erase(it);
  --mRecoveryCopies;
  return applicable ? std::move(copy) : PageCopy();
}

void HSCacheMgr::RecoverPageFromHShm(HPage& page, const uint8_t* copy) {
  HShm::RecordToPage(copy, page);
}

uint32_t HSCacheMgr::GetMaxRecoveredPageNum(HBFile* file) {
  const uint8_t* info = GetRecoveredFileInfo(file);
  if (!info) return 0;
  auto it = mMaxRecoveredPage.find(static_cast<int32_t>(HShm::Get32(info, HShm::kFileSerial)));
  return it == mMaxRecoveredPage.end() ? 0 : it->second;
}

void HSCacheMgr::DropRecoveredPageSet(HBFile* file) {
  int32_t ref = GetRecoveredFileRef(file);
  if (!GetRecoveredFileInfo(file)) return;
  {
    MutexHolder<Mutex> hold(mRecoveryMutex);
    auto it = mRecoveryMap.find(ref);
    if (it == mRecoveryMap.end()) return;
    mRecoveryCopies -= it->second.size();
    mRecoveryMap.erase(it);
  }
  if (HBLogOn(15)) {
    HBLog(15, "DropRecoveredPageSet file: " + HSNameOf(file) + ", ref#: " +
                  std::to_string(file->GetSerialNumber()) + "/" + std::to_string(ref));
  }
}

// ---- File references -----------------------------------------------------------------

uint32_t HSCacheMgr::GetFileRefSlot(HBFile* file) {
  for (uint32_t i = 0; i < HShm::kFileRecords; ++i) {
    uint8_t* rec = FileRecord(i);
    if (static_cast<int32_t>(HShm::Get32(rec, HShm::kFileSerial)) == -1) {
      HShm::Set32(rec, HShm::kFileSerial, static_cast<uint32_t>(file->GetSerialNumber()));
      mFileRefIndex[file->GetSerialNumber()] = i;
      return i;
    }
  }
  if (HBLogOn(2)) {
    HBLog(2, "HSCacheMgr::GetFileRefSlot: failed to find a free slot for: " + HSNameOf(file) +
                 ", serial#: " + std::to_string(file->GetSerialNumber()));
  }
  return 0xFFFFFFFFu;
}

int32_t HSCacheMgr::GetFileRefIdx(HBFile* file, bool create) {
  if (!file || !mFileRefBase) return -1;
  MutexHolder<Mutex> hold(mFileRefMutex);
  auto it = mFileRefIndex.find(file->GetSerialNumber());
  if (it != mFileRefIndex.end()) return static_cast<int32_t>(it->second);
  if (!create) return -1;
  return static_cast<int32_t>(GetFileRefSlot(file));
}

uint8_t* HSCacheMgr::GetSFile(HBFile* file, bool create) {
  int32_t idx = GetFileRefIdx(file, create);
  if (idx < 0 || static_cast<uint32_t>(idx) >= HShm::kFileRecords) {
    if (create && HBLogOn(2)) {
      HBLog(2, "HSCacheMgr::GetSFile failed to get file info cache index for file: " +
                   HSNameOf(file) + ", serial# " +
                   std::to_string(file ? file->GetSerialNumber() : 0) + ", idx " +
                   std::to_string(idx));
    }
    return nullptr;
  }
  uint8_t* rec = FileRecord(static_cast<uint32_t>(idx));
  int32_t serial = static_cast<int32_t>(HShm::Get32(rec, HShm::kFileSerial));
  if (serial != file->GetSerialNumber()) {
    if (HBLogOn(2)) {
      HBLog(2, "HSCacheMgr::GetSFile inconsistent file ref in cache: " + std::to_string(serial) +
                   ", serial# " + std::to_string(file->GetSerialNumber()));
    }
    return nullptr;
  }
  return rec;
}

uint8_t* HSCacheMgr::FindSFile(int32_t serial) {
  if (!mFileRefBase) return nullptr;
  MutexHolder<Mutex> hold(mFileRefMutex);
  auto it = mFileRefIndex.find(serial);
  if (it == mFileRefIndex.end() || it->second >= HShm::kFileRecords) return nullptr;
  return FileRecord(it->second);
}

void HSCacheMgr::BindFileRecord(HBFile* file) {
  uint8_t* rec = GetSFile(file, true);
  if (!rec) return;
  MutexHolder<Mutex> hold(mFileRefMutex);
  if (rec[HShm::kFilePath] != 0) return;
  std::string path = HSNameOf(file);
  if (path.size() > HShm::kFileMaxPath) path.resize(HShm::kFileMaxPath);
  std::memcpy(rec + HShm::kFilePath, path.data(), path.size());
  rec[HShm::kFilePath + path.size()] = 0;
  HShm::Set32(rec, HShm::kFileSerial, static_cast<uint32_t>(file->GetSerialNumber()));
  if (HBLogOn(15)) {
    HBLog(15, "SetHSDirty: added HShmFileInfo file: " + path + ", ref#: " +
                  std::to_string(file->GetSerialNumber()));
  }
}

bool HSCacheMgr::StoreCommittedCheckpoint(HBFile* file, uint64_t checkpoint) {
  if (!file) return false;
  uint8_t* rec = FindSFile(file->GetSerialNumber());
  if (!rec) return false;
  HShm::Set64(rec, HShm::kFileCommittedCP, checkpoint);
  return true;
}

void HSCacheMgr::ReleaseHSFileRef(HBFile* file) {
  if (!file || !mFileRefBase) return;
  MutexHolder<Mutex> hold(mFileRefMutex);
  std::string tail = HSNameOf(file) + ", serial# " + std::to_string(file->GetSerialNumber());
  auto it = mFileRefIndex.find(file->GetSerialNumber());
  if (it == mFileRefIndex.end()) {
    if (HBLogOn(15)) HBLog(15, "HSCacheMgr::ReleaseHSFileRef didn't find FileRef slot to release file: " + tail);
    return;
  }
  uint32_t idx = it->second;
  mFileRefIndex.erase(it);
  if (idx == 0xFFFFFFFFu) {
    if (HBLogOn(15)) HBLog(15, "HSCacheMgr::ReleaseHSFileRef FileRef slot already released file: " + tail);
    return;
  }
  if (idx >= HShm::kFileRecords) {
    if (HBLogOn(15)) {
      HBLog(15, "HSCacheMgr::ReleaseHSFileRef got bad fileRef slot index: " + std::to_string(idx) +
                    ", file: " + tail);
    }
    return;
  }
  uint8_t* rec = FileRecord(idx);
  std::memset(rec, 0, HShm::kFileRecordSize);
  HShm::Set32(rec, HShm::kFileSerial, 0xFFFFFFFFu);
  if (HBLogOn(15)) {
    HBLog(15, "HSCacheMgr::ReleaseHSFileRef ok fileRef slot index: " + std::to_string(idx) +
                  ", file: " + tail);
  }
}

void HSCacheMgr::PrintFileRefCache() {
  if (!mFileRefBase || !HBLogOn(2)) return;
  MutexHolder<Mutex> hold(mFileRefMutex);
  for (uint32_t i = 0; i < HShm::kFileRecords; ++i) {
    const uint8_t* rec = FileRecord(i);
    int32_t serial = static_cast<int32_t>(HShm::Get32(rec, HShm::kFileSerial));
    if (serial == -1) continue;
    HBLog(2, "FileRef " + std::to_string(serial) + ": " + RecordPath(rec));
  }
}

// ---- Size and counts -------------------------------------------------------------------

uint32_t HSCacheMgr::SetCacheSize(uint32_t cacheKB) {
  uint64_t memMB = Machine::GetPhysicalMemorySize();
  if (memMB > 0) {
    uint32_t limit = static_cast<uint32_t>(static_cast<double>(memMB) * 0.9);
    if (limit - 1 < cacheKB / 1024) cacheKB = limit * 1024;
  }
  uint32_t target = std::max<uint32_t>(cacheKB / kKBPerFrame, kMinFrames);
  target = std::min(target, mSlotCount);
  Mutex* engineLock = mMultithreaded ? nullptr : HSEngineLock();
  if (engineLock && !engineLock->TryGrab()) engineLock = nullptr;
  mFrameTableMutex.Grab();
  if (target > mFrames.size()) {
    mFrames.reserve(target);
    uint32_t bucket = 0;
    while (mFrames.size() < target) {
      HSFrame* frame = NewFrame(static_cast<uint32_t>(mFrames.size()));
      if (!frame) break;
      frame->mBucket = static_cast<uint16_t>(bucket++ % mMutexCount);
      mFrames.push_back(frame);
      AddNewFrame(frame, false);
    }
  }
  uint32_t count = static_cast<uint32_t>(mFrames.size());
  mFrameTableMutex.Release();
  if (engineLock) engineLock->Release();
  return count * kKBPerFrame;
}

uint32_t HSCacheMgr::GetCacheSize() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  return static_cast<uint32_t>(mFrames.size()) * kKBPerFrame;
}

uint32_t HSCacheMgr::GetMaxCacheSize() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  return static_cast<uint32_t>(mFrames.capacity()) * kKBPerFrame;
}

uint32_t HSCacheMgr::GetCachePages() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  return static_cast<uint32_t>(mFrames.size());
}

void HSCacheMgr::IncrementDirtyCount() { mCounters.mDirtyPage = ++mDirtyCount; }

void HSCacheMgr::DecrementDirtyCount() {
  uint32_t c = mDirtyCount.load();
  while (c > 0 && !mDirtyCount.compare_exchange_weak(c, c - 1)) {
  }
  mCounters.mDirtyPage = mDirtyCount.load();
}

void HSCacheMgr::DecrementSubTxnCount() {
  uint64_t c = mSubTxnCount.load();
  while (c > 0 && !mSubTxnCount.compare_exchange_weak(c, c - 1)) {
  }
}

void HSCacheMgr::GetAndResetCacheHitStatsInfo(uint64_t& hits, uint64_t& misses) {
  hits = mHits.exchange(0);
  misses = mMisses.exchange(0);
}

uint32_t HSCacheMgr::GetMaxHashDepth() {
  Mutex* engineLock = mMultithreaded ? nullptr : HSEngineLock();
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

// ---- Lists and hashing ------------------------------------------------------------------

void HSCacheMgr::UnlinkFromLRUList(HFrame* frame) {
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

void HSCacheMgr::AddToHeadOfLRUList(HFrame* frame, bool locked) {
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

void HSCacheMgr::AddToEndOfLRUList(HFrame* frame, bool locked) {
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

HFrameCB* HSCacheMgr::InsertTempCB(HBFile* file, uint32_t pageNum, uint32_t bucket) {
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

void HSCacheMgr::FreeTempCB(uint32_t bucket, HFrameCB* block) {
  block->mFile = nullptr;
  block->mPageNum = kNoPageNum;
  block->mHashNext = nullptr;
  mFreeCBs[bucket % mMutexCount].push_back(block);
}

bool HSCacheMgr::UnhashPageInternal(HFrame* frame, uint32_t bucket, bool clearFile) {
  HFrame** link = &mBuckets[bucket];
  while (*link && *link != frame) link = &(*link)->mHashNext;
  if (!*link) return false;
  *link = frame->mHashNext;
  frame->mHashNext = nullptr;
  if (clearFile) frame->mFile = nullptr;
  return true;
}

void HSCacheMgr::UnhashPage(HFrame* frame, bool locked, bool clearFile) {
  uint32_t bucket = frame->mBucket.load();
  HBFile* file = frame->mFile.load();
  uint32_t page = frame->mPageNum.load();
  if (file && page != kNoPageNum) bucket = HashFunc(file, page);
  MutexWithLevel& mutex = GetHashBucketMutex(bucket);
  if (!locked) mutex.Grab();
  bool found = UnhashPageInternal(frame, bucket, clearFile);
  if (!found && page != kNoPageNum && !frame->IsControlBlock() && HBLogOn(14)) {
    HBLog(14, "***UnhashPage could not find page " + std::to_string(page) + " in file " +
                  HSNameOf(file));
  }
  if (frame->IsControlBlock()) {
    auto* block = static_cast<HFrameCB*>(frame);
    block->Unpin(0);
    block->WriteRelease();
    if (block->GetPinCount() == 0) FreeTempCB(bucket, block);
  }
  if (!locked) mutex.Release();
}

void HSCacheMgr::SetFramePage(HFrame* frame, uint32_t pageNum) {
  frame->mPageNum = pageNum;
  if (HSFrame* hs = AsHS(frame)) hs->SetHSPageNum(pageNum);
}

void HSCacheMgr::HashPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t bucket,
                          bool locked, HFrameCB* replace, bool pin) {
  frame->mFile = file;
  SetFramePage(frame, pageNum);
  if (HSFrame* hs = AsHS(frame)) hs->SetHSFileRef(file ? file->GetSerialNumber() : 0);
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

HFrame* HSCacheMgr::Find(HBFile* file, uint32_t pageNum, uint32_t bucket, bool pin,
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
      block->Pin(0);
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

void HSCacheMgr::WaitForBlock(HFrameCB* block) {
  block->ReadLock();
  block->ReadRelease();
}

// ---- Pinning -----------------------------------------------------------------------------

void HSCacheMgr::EmptyImage(HFrame* frame, uint64_t changeNum, uint16_t level) {
  uint8_t* p = frame->GetImageBytes();
  PageImage::Empty(frame->mImage);
  PageImage::SetModCount(p, changeNum);
  PageImage::SetLevel(p, level);
}

HFrame* HSCacheMgr::PinPage(int32_t pinTag, HBFile* file, uint32_t pageNum, uint32_t flags,
                            HFrame* hint) {
  if (!file) return nullptr;
  uint32_t bucket = HashFunc(file, pageNum);
  HFrameCB* waited = nullptr;
  for (;;) {
    bool insert = mMultithreaded && !(flags & kPinLookupOnly);
    HFrame* found = Find(file, pageNum, bucket, true, pinTag, hint, &insert, false, waited);
    waited = nullptr;
    HFrame* frame = nullptr;
    bool hit = found && !found->IsControlBlock();
    if (hit) {
      frame = found;
    } else {
      if (flags & kPinLookupOnly) {
        if (found) Find(file, kNoPageNum, bucket, false, 0, nullptr, nullptr, false,
                        static_cast<HFrameCB*>(found));
        if (mStatsGathering.load()) ++mMisses;
        if (mCounters.mEnabled) ++mCounters.mCacheMiss;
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
      frame = FindFrame(bucket, file);
      if (!frame) {
        if (HBLogOn(2)) HBLog(2, kHSNoFrameMsg);
        if (inserted) UnhashPage(inserted, false, true);
        return nullptr;
      }
      Error err = ReadPage(frame, file, pageNum, flags);
      if (err.code == 0) {
        HashPage(frame, file, pageNum, bucket, false, inserted, true);
      } else if ((flags & kPinPastEOFEmpty) && err.code == 20401) {
        EmptyImage(frame, 0, PageImage::kFreeLevel);
        SetFramePage(frame, kNoPageNum);
        frame->mFile = file;
        frame->Pin(pinTag);
        if (inserted) UnhashPage(inserted, false, true);
        return frame;
      } else {
        EmptyImage(frame, 0, PageImage::kFreeLevel);
        SetFramePage(frame, kNoPageNum);
        frame->mFile = nullptr;
        AddToHeadOfLRUList(frame, false);
        if (HBLogOn(14)) {
          HBLog(14, "ReadPage failed, reset page# " + std::to_string(pageNum) + ", fileRef " +
                        std::to_string(file->GetSerialNumber()) + ", error " +
                        std::to_string(err.code));
        }
        if (inserted) UnhashPage(inserted, false, true);
        return nullptr;
      }
    }
    uint32_t held = frame->mPageNum.load();
    if (held != pageNum && held != kNoPageNum) {
      if (HBLogOn(14)) HBLog(14, "PinPage: mismatehed pageNum goto retryPin....");
      frame->Unpin(pinTag);
      continue;
    }
    if (mStatsGathering.load()) ++(hit ? mHits : mMisses);
    if (mCounters.mEnabled) ++(hit ? mCounters.mCacheHit : mCounters.mCacheMiss);
    return frame;
  }
}

void HSCacheMgr::UnpinPage(int32_t pinTag, HFrame* frame, bool dirty) {
  if (!frame) return;
  if (dirty) frame->SetDirty();
  if (frame->IsDirty() && !frame->isServerTempDB()) {
    if (Thread* thread = Thread::CurrentThread()) {
      thread->GetThreadStorage<HSubTxn>().AddFrame(frame);
    }
  }
  MutexWithLevel& mutex = GetHashBucketMutex(frame->mBucket.load());
  mutex.Grab();
  AddToEndOfLRUList(frame, true);
  frame->Unpin(pinTag);
  mutex.Release();
}

void HSCacheMgr::UnpinInternal(int32_t pinTag, HFrame* frame) {
  if (!frame) return;
  MutexWithLevel& mutex = GetHashBucketMutex(frame->mBucket.load());
  mutex.Grab();
  frame->Unpin(pinTag);
  mutex.Release();
}

// ---- Reading ------------------------------------------------------------------------------

Error HSCacheMgr::ReadPage(HFrame* frame, HBFile* file, uint32_t pageNum, uint32_t flags) {
  HSFrame* hs = AsHS(frame);
  if (!hs || !file) return Error(-1);
  // Lenient reads (recover flag, or a file under verification or repair)
  // report nothing and tolerate free pages; a recovery copy is looked for
  // on every read while the previous run left copies.
  bool recover = (flags & kPinRecover) || file->GetRecoveryMark();
  if (pageNum == 0 || pageNum == kNoPageNum) {
    if (!recover) {
      if (HBLogOn(2)) {
        HBLog(2, "HSCacheMgr: ReadPage invalid pageNum(if 0) or frame(nullp), pageNum: " +
                     std::to_string(pageNum) + " frame: " + HSHex(frame) + ", file: " +
                     HSNameOf(file));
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
  // A short read is never a page: it reports the end of the file.
  if (err.code == 0 && count < pageSize) err = Error(20401);
  if (err.code == 0 && file->IsEncrypted()) {
    HBEncryptionInfo* info = file->GetEncryptionInfo();
    err = info ? HBEncryptionHandler::DecryptPage(info->GetEncryptionType(), image, pageSize,
                                                   pageNum, *info, &info->GetSalt())
               : Error(824);
  }
  PageCopy taken = mRecoveryCopies.load() > 0 ? TakeRecoveryPage(file, pageNum) : PageCopy();
  const uint8_t* copy = taken.get();
  if (copy && !HShm::IsPlausible(copy)) {
    if (HBLogOn(2)) {
      HBLog(2, "HSCacheMgr: ReadPage recovery copy has impossible fields, not applied, pageNum: " +
                   std::to_string(pageNum) + ", file: " + HSNameOf(file));
    }
    copy = nullptr;
  }
  bool readOK = err.code == 0;
  if (copy) {
    ++mPinRecovered;
    err = Error(0);
  }
  if (readOK || copy) {
    frame->mPageNum = pageNum;
    frame->mFile = file;
    hs->SetHSPageNum(pageNum);
    hs->SetHSFileRef(file->GetSerialNumber());
  }
  bool usable = true;
  if (readOK) {
    if (HBPad* pad = file->GetCryptPad()) {
      const uint8_t* window = pad->GetWindow(pageNum);
      for (uint32_t i = 0; i < pageSize; ++i) image[i] ^= window[i];
    }
    frame->mImage->GetSlotMatrix().Clear();
    bool keepDisk = (flags & kPinKeepDiskSlots) || copy;
    usable = PageImage::FromDisk(frame->mImage, recover, keepDisk);
    if (PageImage::Get32(image, 16) == 0 && PageImage::Get32(image, 0) == 0)
      PageImage::Set32(image, 16, 1);
  }
  if (copy) {
    uint32_t fileCount = readOK ? PageImage::Get32(image, 16) : 0;
    uint32_t copyCount = HShm::Get32(copy, HShm::kModLo);
    if (readOK && fileCount == copyCount) {
      if (HBLogOn(15)) {
        HBLog(15, "ReadPage: found recover page but mod count is equal page# " +
                      std::to_string(pageNum) + ", modCount " + std::to_string(fileCount) + "/" +
                      std::to_string(copyCount) + ", file " + HSNameOf(file));
      }
      if (!(flags & kPinKeepDiskSlots)) usable = frame->mImage->FromDiskFmt(recover);
    } else {
      uint16_t fileLevel = readOK ? PageImage::GetLevel(image) : 0xFFFF;
      RecoverPageFromHShm(*frame->mImage, copy);
      ++mRecovered;
      usable = true;
      if (HBLogOn(15)) {
        bool same = fileLevel == PageImage::GetLevel(image);
        HBLog(15, std::string(same ? "ReadPage: found recover page(same level) and copy page# "
                                   : "ReadPage: copied recover page(diff level) page# ") +
                      std::to_string(pageNum) + ", modCount " + std::to_string(fileCount) + "/" +
                      std::to_string(copyCount) + ", fileRef this/recover " +
                      std::to_string(file->GetSerialNumber()) + "/" +
                      std::to_string(HShm::Get32(copy, HShm::kFileRef)) + ", file " +
                      HSNameOf(file));
      }
      frame->MarkDirty();
      frame->CommitWorkPage();
      file->AppendToFlushList(frame);
      return Error(0);
    }
  }
  if (err.code == 0) {
    if (!(flags & kPinFreePageOK) && !recover &&
        PageImage::GetLevel(image) == PageImage::kFreeLevel) {
      if (HBLogOn(2)) {
        HBLog(2, "***ReadPage unexpected free page, pageNum: " + std::to_string(pageNum) +
                     ", file: " + HSNameOf(file));
      }
      file->ForceClose(Error(824));
      return Error(824);
    }
    if (!usable) {
      if (HBLogOn(2)) {
        HBLog(2, "***ReadPage invalid slot table, pageNum: " + std::to_string(pageNum) +
                     ", file: " + HSNameOf(file));
      }
      file->ForceClose(Error(824));
      return Error(824);
    }
    return Error(0);
  }
  if (recover || ((flags & kPinPastEOFEmpty) && err.code == 20401)) {
    if (HBLogOn(2)) {
      HBLog(2, "HSCacheMgr: ReadPage read error: " + std::to_string(err.code) + ", pageNum: " +
                   std::to_string(pageNum) + ", count: " + std::to_string(count) +
                   ", temp flag: " + std::to_string(file->IsTemporary()) + ", endOfFile: " +
                   std::to_string(err.code == 20401) + ", allowEOF: " +
                   std::to_string((flags & kPinPastEOFEmpty) != 0) + ", file: " + HSNameOf(file) +
                   ", fileRef " + std::to_string(file->GetSerialNumber()));
    }
    return err;
  }
  if (HBLogOn(2)) {
    HBLog(2, "HSCacheMgr: ReadPage read error(ForceClose): " + std::to_string(err.code) +
                 ", pageNum: " + std::to_string(pageNum) + ", count: " + std::to_string(count) +
                 " temp flag:" + std::to_string(file->IsTemporary()) + ", file: " +
                 HSNameOf(file) + ", fileRef " + std::to_string(file->GetSerialNumber()));
  }
  file->ForceClose(err);
  return err;
}

// ---- Replacement ---------------------------------------------------------------------------

HFrame* HSCacheMgr::FindFrame(uint32_t bucket, HBFile* file) {
  if (LockFreeQueue<HFrame>* available = mAvailableHFrames.load()) {
    if (HFrame* frame = available->AtomicDequeue()) {
      frame->mBucket = static_cast<uint16_t>(bucket);
      return frame;
    }
  }
  uint64_t framesTried = 0;
  for (uint64_t pass = 1; pass <= kMaxFindFramePasses; ++pass) {
    uint32_t start = static_cast<uint32_t>((++mScanCounter) % mMutexCount);
    uint32_t nPinned = 0, nDirty = 0, nHSDirty = 0;
    for (uint32_t l = 0; l < mMutexCount; ++l) {
      uint32_t m = (start + l) % mMutexCount;
      MutexWithLevel& mutex = *mBucketMutexes[m];
      mutex.Grab();
      for (HFrame* f = mLRU[m].head; f; f = f->mLRUNext) {
        ++framesTried;
        if (f->mBucket.load() % mMutexCount != m && HBLogOn(14))
          HBLog(14, "FindFrame: mismatched bkt number and mutex id...");
        bool busy = f->mSubTxn || f->IsDirty() || f->IsHSDirty();
        if (f->mPageNum.load() == kNoPageNum) {
          if (f->GetPinCount() == 0 && !busy) {
            UnlinkFromLRUList(f);
            mutex.Release();
            f->mBucket = static_cast<uint16_t>(bucket);
            return f;
          }
          if (mCounters.mEnabled) ++mCounters.mFrameSkipped;
          continue;
        }
        if (f->GetPinCount() > 0) {
          ++nPinned;
          continue;
        }
        if (busy) {
          if (f->IsDirty()) ++nDirty;
          if (f->IsHSDirty()) ++nHSDirty;
          if (mCounters.mEnabled) ++mCounters.mFrameSkipped;
          continue;
        }
        UnlinkFromLRUList(f);
        HBFile* owner = f->mFile.load();
        uint32_t oldBucket = owner ? HashFunc(owner, f->mPageNum.load()) : f->mBucket.load();
        if (oldBucket % mMutexCount == m) {
          UnhashPageInternal(f, oldBucket, true);
        } else {
          // The frame's chain lies under another mutex: take it in level order.
          mutex.Release();
          UnhashPage(f, false, true);
          mutex.Grab();
        }
        f->mFile = nullptr;
        SetFramePage(f, kNoPageNum);
        mutex.Release();
        if (mCounters.mEnabled) ++mCounters.mPageReload;
        f->mBucket = static_cast<uint16_t>(bucket);
        return f;
      }
      mutex.Release();
    }
    if (pass % 1000 == 0 && HBLogOn(14)) {
      HBLog(14, "FindFrame: thread " + HSHex(Thread::CurrentThread()) + " scansTried " +
                    std::to_string(pass) + ", framesTried in those scans " +
                    std::to_string(framesTried));
    }
    if (mCounters.mEnabled) ++mCounters.mCacheFull;
    uint32_t flushed = 0;
    uint32_t subFlushed = 0;
    if (pass >= 2) {
      if (Thread* thread = Thread::CurrentThread()) {
        HSubTxn& txn = thread->GetThreadStorage<HSubTxn>();
        HBFile* txnFile = txn.GetFile();
        if (txn.GetKind() != 0 && txnFile && !txnFile->IsTemporary() && txn.GetFrameCount() > 0) {
          subFlushed = txn.GetFrameCount();
          (void)txn.Flush();
        }
      }
    }
    if (file) flushed = file->FlushPages(0x1, "FindFrame");
    if (HBLogOn(14)) {
      std::string counts = " nPinned " + std::to_string(nPinned) + " nDirty " +
                           std::to_string(nDirty) + " nHSDirty " + std::to_string(nHSDirty) +
                           ", nFlushed " + std::to_string(flushed) + ", nSubTxn " +
                           std::to_string(file ? file->SubTxnCount().load() : 0) + "/" +
                           std::to_string(mSubTxnCount.load()) + ", maxSubTxnSz " +
                           std::to_string(file ? file->GetLargestSubTxn() : 0) + ", file " +
                           HSNameOf(file);
      if (pass == 1) {
        HBLog(14, "FindFrame: thread " + HSHex(Thread::CurrentThread()) +
                      " cannot find free frame in cache," + counts);
      } else {
        HBLog(14, "FindFrame: thread " + HSHex(Thread::CurrentThread()) +
                      " cache is depleted, committed partial SubTxn" + counts +
                      ", nSubFlushed " + std::to_string(subFlushed));
      }
    }
    // Nothing freed: others must unpin or commit first.  Single-threaded,
    // no other thread can, so waiting would never end.
    if (flushed == 0 && subFlushed == 0) {
      if (!mMultithreaded) return nullptr;
      Thread::Sleep(static_cast<uint32_t>(std::rand() % 1000 + 1));
    }
  }
  // Every frame stayed pinned or uncommitted for the whole wait: the
  // caller gets no frame instead of a thread that never returns.
  return nullptr;
}

// ---- New and freed pages -------------------------------------------------------------------

bool HSCacheMgr::WriteNewPage(HBFile* file, uint32_t pageNum, uint32_t bucket, HFrame*& frame) {
  frame = FindFrame(bucket, file);
  if (!frame) {
    if (HBLogOn(2)) HBLog(2, kHSNoFrameMsg);
    return false;
  }
  uint8_t* p = frame->GetImageBytes();
  PageImage::SetCapacity(p, static_cast<uint16_t>(file->GetUsablePageBytes()));
  PageImage::Empty(frame->mImage);
  PageImage::SetModCount(p, 1);
  HBFile* old = frame->mFile.load();
  if (old && old != file && HBLogOn(14))
    HBLog(14, "**WriteNewPage would have dirtied old fileptr " + HSHex(old));
  HashPage(frame, file, pageNum, bucket, false, nullptr, true);
  frame->SetDirty();
  return true;
}

HFrame* HSCacheMgr::GetNewPage(HBFile* file, uint32_t& pageNum) {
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
  uint32_t last = PageImage::GetNext(rp);
  HFrame* frame = nullptr;
  bool made = false;
  uint32_t newPage = last + 1;
  if (WriteNewPage(file, newPage, HashFunc(file, newPage), frame)) {
    made = true;
    PageImage::SetNext(rp, newPage);
    pageNum = newPage;
    if (file->GetFreeSpaceOnVol() < 0x1900000) {
      Error err = file->SetPagedEOF(newPage + 1, file->GetPageSize());
      if (err.code != 0) {
        if (HBLogOn(2)) {
          HBLog(2, "***GetNewPage set EOF failed, to pageNum: " + std::to_string(newPage) +
                       ", pageSize: " + std::to_string(file->GetPageSize()));
        }
        file->ForceClose(err);
        UnpinPage(3911, frame, false);
        frame = nullptr;
      }
    }
  }
  UnpinPage(3, root, made);
  return frame;
}

void HSCacheMgr::FreePage(HFrame* frame) {
  if (!frame) return;
  uint8_t* p = frame->GetImageBytes();
  uint64_t scn = frame->GetSCN();
  PageImage::Empty(frame->mImage);
  PageImage::SetModCount(p, scn);
  PageImage::SetLevel(p, PageImage::kFreeLevel);
  if (HBFile* file = frame->mFile.load()) file->AddFreePageNum(frame->mPageNum.load());
  UnpinPage(9, frame, true);
}

void HSCacheMgr::SwapPages(HFrame* a, HFrame* b) {
  if (!a || !b || a == b) return;
  uint32_t bucketA = a->mBucket.load();
  uint32_t bucketB = b->mBucket.load();
  MutexWithLevel& ma = GetHashBucketMutex(bucketA);
  MutexWithLevel& mb = GetHashBucketMutex(bucketB);
  MutexWithLevel* first = ma.GetLevel() <= mb.GetLevel() ? &ma : &mb;
  MutexWithLevel* second = first == &ma ? &mb : &ma;
  first->Grab();
  if (second != first) second->Grab();
  if (second != first) {
    UnlinkFromLRUList(a);
    UnlinkFromLRUList(b);
  }
  HBFile* fa = a->mFile.load();
  HBFile* fb = b->mFile.load();
  UnhashPageInternal(a, bucketA, false);
  UnhashPageInternal(b, bucketB, false);
  uint32_t pa = a->mPageNum.load();
  uint32_t pb = b->mPageNum.load();
  uint64_t sa = a->GetSCN();
  uint64_t sb = b->GetSCN();
  PageImage::SetModCount(a->GetImageBytes(), sb);
  PageImage::SetModCount(b->GetImageBytes(), sa);
  a->mFile = fb;
  b->mFile = fa;
  SetFramePage(a, pb);
  SetFramePage(b, pa);
  for (HFrame* f : {a, b}) {
    if (HSFrame* hs = AsHS(f)) {
      hs->SetHSModCount();
      hs->SetHSLogSeqn();
    }
  }
  uint32_t newA = fb ? HashFunc(fb, pb) : bucketB;
  uint32_t newB = fa ? HashFunc(fa, pa) : bucketA;
  a->mBucket = static_cast<uint16_t>(newA);
  a->mHashNext = mBuckets[newA];
  mBuckets[newA] = a;
  b->mBucket = static_cast<uint16_t>(newB);
  b->mHashNext = mBuckets[newB];
  mBuckets[newB] = b;
  ++mPageSwaps;
  if (second != first) second->Release();
  first->Release();
  a->MarkDirty();
  b->MarkDirty();
}

// ---- Writing -------------------------------------------------------------------------------

bool HSCacheMgr::WritePageToTempBuf(HFrame* frame, HBFile* file, Thread*) {
  return FillThreadBuffer(frame, file, RecordOf(frame));
}

bool HSCacheMgr::WriteWorkPageNow(HSFrame* frame) {
  HBFile* file = frame->mFile.load();
  if (!file || !FillThreadBuffer(frame, file, nullptr)) return false;
  Error err = FlushFrameToFileInternal(file, HCacheMgr::GetThreadBuffer(), frame->mPageNum.load(),
                                       frame->GetSCN(), PageImage::GetFree(frame->GetImageBytes()),
                                       false);
  if (err.code != 0) return false;
  frame->ClearDirty();
  return true;
}

bool HSCacheMgr::FillThreadBuffer(HFrame* frame, HBFile* file, const uint8_t* record) {
  if (!frame || !file) return false;
  if (!file->IsOpen() || file->GetHBType() != HBFile::kHBCurrent) return false;
  uint32_t pageNum = record ? HShm::Load32(record, HShm::kPageNum) : frame->mPageNum.load();
  if (pageNum == kNoPageNum || pageNum == 0) return false;
  if (record && !HShm::IsPlausible(record)) return false;
  if (!file->DidFirstWrite() && !file->IsReadOnly()) {
    if (!file->DoFirstWrite()) return false;  // the file is force-closed
  }
  uint8_t* buffer = HCacheMgr::GetThreadBuffer();
  uint32_t pageSize = file->GetPageSize();
  if (pageSize == 0 || pageSize > 4096) pageSize = 4096;
  uint32_t capacity, freeBytes;
  if (record) {
    HShm::RecordToDisk(record, buffer, pageSize);
    capacity = HShm::Get16(record, HShm::kCapacity);
    freeBytes = HShm::Get16(record, HShm::kFree);
  } else {
    PageImage::ToDisk(frame->mImage, buffer, pageSize);
    capacity = PageImage::GetCapacity(frame->GetImageBytes());
    freeBytes = PageImage::GetFree(frame->GetImageBytes());
  }
  if (freeBytes > capacity) freeBytes = capacity;
  uint32_t used = capacity - freeBytes;
  uint32_t e = PageImage::kHeaderSize + used;
  if (HBPad* pad = file->GetCryptPad()) {
    HCacheMgr::ScramblePage(*pad, pageNum, buffer, used, pageSize);
  } else if (e < pageSize) {
    std::memset(buffer + e, 0, pageSize - e);
  }
  return true;
}

bool HSCacheMgr::WritePageToTempBuf(HFrame* frame) {
  HBFile* file = frame ? frame->mFile.load() : nullptr;
  return WritePageToTempBuf(frame, file, nullptr);
}

bool HSCacheMgr::PrepareToFlushFrame(HFrame* frame, uint32_t flags, bool locked) {
  HBFile* file = frame->mFile.load();
  if (!file) return false;
  bool filled = false;
  if (frame->IsHSDirty() && !(flags & kFlushDiscard)) filled = WritePageToTempBuf(frame, file, nullptr);
  if (flags & kFlushDrop) {
    UnhashPage(frame, locked, false);
    SetFramePage(frame, kNoPageNum);
  }
  return filled;
}

void HSCacheMgr::FlushFrameToFile(HBFile* file, uint32_t pageNum, uint64_t changeNum,
                                  uint16_t freeBytes) {
  if (!file) return;
  (void)FlushFrameToFileInternal(file, HCacheMgr::GetThreadBuffer(), pageNum, changeNum,
                                 freeBytes, false);
}

Error HSCacheMgr::FlushFrameToFileInternal(HBFile* file, uint8_t* buffer, uint32_t pageNum,
                                           uint64_t changeNum, uint16_t freeBytes,
                                           bool alreadyEncrypted) {
  HCacheMgr* memory = HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr;
  if (!memory) return Error(-1);
  return memory->FlushFrameToFileInternal(file, buffer, pageNum, changeNum, freeBytes,
                                          alreadyEncrypted);
}

bool HSCacheMgr::FlushCommitted(HBFile* file, HFrame* frame, uint32_t flags) {
  uint8_t* record = RecordOf(frame);
  if (!record || !frame->IsHSDirty()) return false;
  bool written = false;
  int32_t ref = static_cast<int32_t>(HShm::Load32(record, HShm::kFileRef));
  if (!(flags & kFlushDiscard) && file && ref == file->GetSerialNumber()) {
    if (WritePageToTempBuf(frame, file, nullptr)) {
      uint32_t pageNum = HShm::Load32(record, HShm::kPageNum);
      uint64_t changeNum = (static_cast<uint64_t>(HShm::Load32(record, HShm::kModHi)) << 32) |
                           HShm::Load32(record, HShm::kModLo);
      Error err = FlushFrameToFileInternal(file, HCacheMgr::GetThreadBuffer(), pageNum, changeNum,
                                           HShm::Get16(record, HShm::kFree), false);
      written = err.code == 0;
      if (!written) return false;  // the image stays HS-dirty; the file is force-closed
    }
  }
  frame->SetHSDirty(false);
  return written;
}

void HSCacheMgr::WriteCommittedImage(HSFrame* frame) {
  uint8_t* record = frame->GetRecord();
  if (!record) return;
  HBFile* owner = FindFlushListFile(static_cast<int32_t>(HShm::Load32(record, HShm::kFileRef)));
  if (owner) {
    (void)owner->FlushAPage(frame, 0x1);
  } else {
    frame->SetHSDirty(false);
  }
}

void HSCacheMgr::WritePage(HFrame* frame) {
  if (!frame) return;
  HBFile* file = frame->mFile.load();
  if (file) (void)FlushCommitted(file, frame, 0);
}

HBFile* HSCacheMgr::FindFlushListFile(int32_t serial) {
  MutexHolder<Mutex> hold(mFlushListMutex);
  auto it = mFlushList.find(serial);
  return it == mFlushList.end() ? nullptr : it->second;
}

// ---- Flushing a file -----------------------------------------------------------------------

Error HSCacheMgr::FlushFile(HBFile* file, uint32_t flags) {
  if (!file) return Error(0);
  if (mCounters.mEnabled) mCounters.mFlushFile.Start();
  bool lock = !(flags & kFlushLocked);
  bool useFileLock = mMultithreaded || gDebugger.HasBit(96);
  bool writer = (flags & kFlushDrop) && !file->IsReadOnly();
  Mutex* engineLock = nullptr;
  if (lock) {
    if (useFileLock) {
      if (writer) {
        file->WriterGrab(false);
      } else {
        file->ReaderGrab(false);
      }
    } else {
      engineLock = HSEngineLock();
      if (engineLock) engineLock->Grab();
    }
  }
  uint32_t pageFlags = 0x1 | (flags & kFlushDiscard) | ((flags & kFlushDrop) ? 0x8 : 0);
  (void)file->FlushPages(pageFlags, "FlushFile");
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
          if (f->IsHSDirty()) {
            f->mBeingFlushed = 1;
            uint8_t* record = RecordOf(f);
            if (!(flags & kFlushDiscard) && record && WritePageToTempBuf(f, file, nullptr)) {
              FlushFrameToFileInternal(
                  file, HCacheMgr::GetThreadBuffer(), HShm::Load32(record, HShm::kPageNum),
                  (static_cast<uint64_t>(HShm::Load32(record, HShm::kModHi)) << 32) |
                      HShm::Load32(record, HShm::kModLo),
                  HShm::Get16(record, HShm::kFree), false);
            }
            f->mBeingFlushed = 0;
          }
          // Dropped pages leave nothing behind for a later start to apply.
          f->SetHSDirty(false);
          f->ClearDirty();
          if (f->mSubTxn) f->mSubTxn->RemoveFrame(f);
          UnhashPageInternal(f, b, true);
          SetFramePage(f, kNoPageNum);
          if (f->GetPinCount() == 0) {
            if (mAvailableHFrames.load()) {
              MakeAvailable(f);
            } else {
              AddToHeadOfLRUList(f, true);
            }
          }
          // A pinned frame stays out of the queue: its holder still uses
          // it, and its unpin puts it on its LRU list as a free frame.
          f = next;
        }
        if (!rescan) mutex.Release();
      }
    }
  }
  if (lock) {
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
  if (mCounters.mEnabled) mCounters.mFlushFile.Stop();
  if (!file->IsOpen() || file->IsReadOnly()) return Error(0);
  return file->SyncToDisk();
}

void HSCacheMgr::Invalidate(HBFile* file, uint32_t pageNum, Thread*) {
  uint32_t bucket = HashFunc(file, pageNum);
  MutexWithLevel& mutex = GetHashBucketMutex(bucket);
  mutex.Grab();
  HFrame* frame = Find(file, pageNum, bucket, false, 0, nullptr, nullptr, true, nullptr);
  if (!frame) {
    mutex.Release();
    return;
  }
  if (frame->IsControlBlock()) {
    if (HBLogOn(14)) HBLog(14, "Invalidate: frame is TempCB, page " + HSHex(frame));
    mutex.Release();
    return;
  }
  if (frame->IsDirty()) {
    frame->CommitWorkPage();
    file->AppendToFlushList(frame);
  } else if (frame->IsHSDirty()) {
    file->AppendToFlushList(frame);
  } else {
    UnhashPageInternal(frame, bucket, true);
    SetFramePage(frame, kNoPageNum);
  }
  AddToHeadOfLRUList(frame, true);
  mutex.Release();
}

// ---- Flush list and cleaner -----------------------------------------------------------------

void HSCacheMgr::AddFileToFlushList(HBFile* file) {
  if (!file) return;
  MutexHolder<Mutex> hold(mFlushListMutex);
  mFlushList.emplace(file->GetSerialNumber(), file);
}

void HSCacheMgr::RemoveFileFromFlushList(HBFile* file) {
  if (!file) return;
  MutexHolder<Mutex> hold(mFlushListMutex);
  auto it = mFlushList.find(file->GetSerialNumber());
  if (it != mFlushList.end() && it->second == file) mFlushList.erase(it);
}

bool HSCacheMgr::IsOnFlushList(const HBFile* file) {
  MutexHolder<Mutex> hold(mFlushListMutex);
  for (auto& [serial, f] : mFlushList) {
    if (f == file) return true;
  }
  return false;
}

void HSCacheMgr::FlushPagesByFile() {
  {
    MutexHolder<Mutex> hold(mFlushListMutex);
    for (auto& [serial, file] : mFlushList) {
      if (file->GetRecoveryMark()) continue;
      (void)file->FlushPages(0, "PageCleaner");
    }
  }
  if (mSyncPersist || gDebugger.HasExtraFlag("SyncPersistCache")) {
    if (mPageSeg) (void)mPageSeg->SyncAll(true);
    if (mFileRefSeg) (void)mFileRefSeg->SyncAll(true);
  }
}

void HSCacheMgr::FlushEntireCache() {
  HBEngine* engine = HBEngine::sEngine;
  if (!engine) return;
  if (HSCacheMgr* cache = engine->GetPersistentCache()) cache->FlushPagesByFile();
  engine->GetFileList().ForEach([](HBFile* f) {
    if (f->IsOpen() && !f->IsReadOnly()) (void)f->SyncToDisk();
  });
}

void HSCacheMgr::PrintFileList() {
  HBEngine* engine = HBEngine::sEngine;
  if (!engine) return;
  HBFileList printer;
  engine->GetFileList().ForEach([&](HBFile* f) { printer(f); });
}

void HSCacheMgr::SetOptions(bool verbose) {
  auto take = [](const char* name) { return gDebugger.RemoveExtraFlag(name); };
  if (take("EnableCacheMgrCounter")) SetCounterGroupEnabled(mCounters, true);
  if (take("DisableCacheMgrCounter")) SetCounterGroupEnabled(mCounters, false);
  if (take("EnableZADICounter")) SetCounterGroupEnabled(mZADICounters, true);
  if (take("DisableZADICounter")) SetCounterGroupEnabled(mZADICounters, false);
  if (take("EnableHSCounter")) SetCounterGroupEnabled(mSubTxnCounters, true);
  if (take("DisableHSCounter")) SetCounterGroupEnabled(mSubTxnCounters, false);
  if (take("DisableAllowGrow")) mAllowGrow = false;
  if (take("DisableSkipOtherDirty")) mSkipOtherDirty = false;
  if (verbose && !mSkipOtherDirty.load() && HBLogOn(14))
    HBLog(14, "HSCacheMgr FindFrame can recycle dirty frames from other files...");
  if (take("DisableFrameHint")) mFrameHint = false;
  if (verbose && !mFrameHint.load() && HBLogOn(14))
    HBLog(14, "HSCacheMgr use of frame hint is disabled...");
}

// ---- Available frames and closed files ---------------------------------------------------------

void HSCacheMgr::InitLockFreeQueue() {
  MutexHolder<Mutex> hold(mFrameTableMutex);
  if (mAvailableHFrames.load()) return;
  mAvailableOwner = std::make_unique<LockFreeQueue<HFrame>>(192, false);
  mClosedOwner = std::make_unique<LockFreeQueue<HBFile>>(192, false);
  mClosedFiles = mClosedOwner.get();
  mAvailableHFrames = mAvailableOwner.get();
}

size_t HSCacheMgr::GetAvailableFrameCount() const {
  LockFreeQueue<HFrame>* available = mAvailableHFrames.load();
  return available ? available->GetCount() : 0;
}

bool HSCacheMgr::AddClosedFile(HBFile* file) {
  LockFreeQueue<HBFile>* closed = mClosedFiles.load();
  return file && closed && closed->AtomicEnqueue(file);
}

void HSCacheMgr::PostRecycle() {
  if (mCleanerStarted) mCleaner->GetMsgQ()->PostNewMsg(PageCleanerThread::kRecycle);
}

void HSCacheMgr::AddNewFrame(HFrame* frame, bool locked) {
  LockFreeQueue<HFrame>* available = mAvailableHFrames.load();
  if (available && available->AtomicEnqueue(frame)) return;
  AddToHeadOfLRUList(frame, locked);
}

void HSCacheMgr::MakeAvailable(HFrame* frame) {
  UnlinkFromLRUList(frame);
  frame->mBeingFlushed = 0;
  EmptyImage(frame, 0, PageImage::kFreeLevel);
  LockFreeQueue<HFrame>* available = mAvailableHFrames.load();
  // Without room in the queue the frame stays findable as a free frame.
  if (!available || !available->AtomicEnqueue(frame)) AddToHeadOfLRUList(frame, true);
}

uint32_t HSCacheMgr::RecycleHFrames() {
  LockFreeQueue<HBFile>* closed = mClosedFiles.load();
  if (!closed || !mAvailableHFrames.load()) return 0;
  std::vector<HBFile*> files;
  while (HBFile* file = closed->AtomicDequeue()) files.push_back(file);
  if (files.empty()) return 0;
  auto isClosed = [&](const HBFile* file) {
    return file && std::find(files.begin(), files.end(), file) != files.end();
  };
  uint32_t recycled = 0;
  uint32_t kept = 0;
  for (uint32_t b = 0; b < kHashBuckets; ++b) {
    MutexHolder<MutexWithLevel> hold(GetHashBucketMutex(b));
    HFrame* f = mBuckets[b];
    while (f) {
      HFrame* next = f->mHashNext;
      if (f->IsControlBlock() || !isClosed(f->mFile.load())) {
        f = next;
        continue;
      }
      if (f->GetPinCount() > 0 || f->mOnFileFlushList) {
        ++kept;
        f = next;
        continue;
      }
      f->mBeingFlushed = 0;
      f->ClearDirty();
      if (f->mSubTxn) f->mSubTxn->RemoveFrame(f);
      f->SetHSDirty(false);
      UnhashPageInternal(f, b, true);
      SetFramePage(f, kNoPageNum);
      MakeAvailable(f);
      ++recycled;
      f = next;
    }
  }
  if (kept > 0 && HBLogOn(14)) {
    HBLog(14, "RecycleHFrames: frames still in use left in place: " + std::to_string(kept));
  }
  return recycled;
}

void HSCacheMgr::StartThreads() {
  if (mCleanerStarted || !mCleaner) return;
  mCleanerStarted = mCleaner->Start().code == 0;
}

void HSCacheMgr::StartFlush() {
  if (mCleanerStarted) mCleaner->GetMsgQ()->PostNewMsg(PageCleanerThread::kClean);
}

void HSCacheMgr::CleanupPageCleaner() {
  FlushPagesByFile();
  if (!mCleanerStarted) return;
  mCleaner->GetMsgQ()->PostNewMsg(PageCleanerThread::kStop);
  mCleaner->Wait();
  mCleanerStarted = false;
}

bool HSCacheMgr::CleanerTick() {
  uint32_t now = Tick::NowMilliseconds();
  uint32_t delay = mFlushDelay.load();
  bool flush = delay == 0 || Tick::DiffSecs(Tick(now), Tick(mLastFlushMillis.load())) >= delay;
  if (flush) {
    mCounters.mCacheFlush.Start();
    FlushPagesByFile();
    mCounters.mCacheFlush.Stop();
    mLastFlushMillis = now;
  }
  SetOptions(false);
  if (gDebugger.RemoveExtraFlag("PrintLruHash")) PrintLRUHashCounts();
  if (gDebugger.RemoveExtraFlag("PrintRecoverCount") && HBLogOn(2)) {
    HBLog(2, "Recover count: szRecoverSet " + std::to_string(mSzRecoverSet.load()) +
                 ", nPinRecoverd " + std::to_string(mPinRecovered.load()) + ", nRecovered " +
                 std::to_string(mRecovered.load()));
  }
  if (gDebugger.RemoveExtraFlag("PrintFileList")) PrintFileList();
  if (gDebugger.RemoveExtraFlag("PrintFileRefCache")) PrintFileRefCache();
  return flush;
}

void HSCacheMgr::PageCleanerThread::Main() {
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
    if (code == kRecycle) {
      mCache->RecycleHFrames();
      continue;
    }
    if (code != kClean) {
      if (HBLogOn(14)) HBLog(14, "**PageCleanerThread ignoring invalid msgCode " + std::to_string(code));
      continue;
    }
    mCache->CleanerTick();
    timer.SetTilTriggerTime(1, nullptr);
  }
}

// ---- Reports ---------------------------------------------------------------------------------

void HSCacheMgr::PrintLRUHashCounts() {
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

void HSCacheMgr::DumpCacheInfo() {
  if (!HBLogOn(2)) return;
  HBLog(2, "-- Persistent cache info: current " + std::to_string(GetCacheSize()) + ", min " +
               std::to_string(GetMinCacheSize()) + ", max " + std::to_string(GetMaxCacheSize()) +
               ", slots " + std::to_string(mSlotCount) + ", delay " +
               std::to_string(GetFlushDelay()));
  HBLog(2, "Pages: total " + std::to_string(GetCachePages()) + ", hash depth " +
               std::to_string(GetMaxHashDepth()) + ", dirty " + std::to_string(GetDirtyPages()) +
               ", swapped " + std::to_string(GetPageSwaps()) + ", faults " +
               std::to_string(GetPageFaults()));
}

}  // namespace Velmar

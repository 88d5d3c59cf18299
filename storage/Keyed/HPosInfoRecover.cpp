// Recovery of a damaged database file into a new one.
//
// Design notes.
//
// * Nothing above the data pages is trusted.  The scan reads every page of
//   the damaged file (leniently: a damaged page never closes the file) and
//   keeps each data page whose first key path is a valid key and whose
//   nodes, copied out in tree order, load as a page of the new file that
//   passes the slot-matrix check (the free space is computed from the
//   nodes, as a repairing check would correct it).  The damaged file's
//   frames are only read: other readers may hold them.  The rebuild writes
//   the kept pages in key order as the new file's data pages and indexes
//   each one afresh, so garbage index pages cost nothing.
//
// * The sort lives in the temporary file, so that its size is bounded by
//   disk and not by memory.  Its keys are not the page paths themselves: a
//   path may end in a hierarchy marker, which a stored key cannot carry,
//   and one page's path may be a prefix of another's.  Each sub-key s is
//   stored as [01] for the begin marker, [02 s...] for a real sub-key and
//   [03 m] for any other marker m, which keeps the page order of the
//   paths, and every sort key ends in the sub-key [00], so that every
//   path is a hierarchy in the sort and the data entries are its leaves.
//   A sort key that would pass 255 bytes is cut at a sub-key boundary.
//   The value of a sort entry is a list of 12-byte records (page number,
//   modification count, both big-endian), one per page whose sort key it
//   is: pages whose paths are equal, or whose long paths were cut to the
//   same sort key, share one entry and are put in order by the rebuild
//   (path ascending, then newest first, then higher page number first), so
//   that of pages with the same first path the newest is written and the
//   others are dropped as duplicates.
//
// * Hierarchy markers at page boundaries.  A page taken out of its old
//   neighbourhood may start inside hierarchies its new predecessor never
//   opened, and its predecessor may leave hierarchies open that it does
//   not continue.  With s the number of leading sub-keys that the
//   predecessor's last path and this page's first path share, the lists
//   of levels s + 2 and deeper are closed (end markers appended on the
//   predecessor) and reopened (begin markers prepended here).  When a page
//   has no room for all its markers, they go onto a new page of their own
//   placed between the two, which repeats the ancestors of the boundary.
//   The last page closes every list that is still open.
//
// * Locks.  Each step holds one file's lock around a single page: the
//   damaged file's read lock while a page is pinned and examined, the new
//   file's write lock while a page is placed and indexed.  The sort is
//   read and written with no lock held (its positions lock the temporary
//   file themselves).  Task calls are made under one of the locks, since
//   the single-threaded engine's lock gap expects its lock to be held.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HRecoverStats.h"

namespace Velmar {

namespace {

constexpr int32_t kTagRecover = 5143;
constexpr int32_t kTaskScan = 171;
constexpr int32_t kTaskRebuild = 172;
constexpr uint32_t kRecordSize = 12;
// Records per sort entry: the value stays a single data entry.
constexpr uint32_t kMaxRecords = HBPosition::kMaxDataSize / kRecordSize;
// The link a page gets while its image is parsed, so that a first node
// with flag byte 0 is not taken for a never-written page.
constexpr uint32_t kParseLink = 0xFFFFFFFFu;

enum : int32_t {
  kEventZeroHeader = 81,
  kEventBadPage = 82,
  kEventUnpinnable = 83,
  kEventScanDone = 84,
  kEventDuplicate = 85,
  kEventRebuildDone = 86,
  kEventFreeSpaceRepaired = 80,
};

HCacheMgr* RecoverCache() { return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr; }

template <typename... Parts>
void Debug27(const Parts&... parts) {
  if (!gDebugger.IsPrintable(27)) return;
  std::ostringstream s;
  (s << ... << parts);
  HBLog(27, s.str());
}

void RecoverPutBE32(uint8_t* b, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) b[i] = uint8_t(v);
}
void RecoverPutBE64(uint8_t* b, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = uint8_t(v);
}
uint32_t RecoverGetBE32(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
uint64_t RecoverGetBE64(const uint8_t* b) { return (uint64_t(RecoverGetBE32(b)) << 32) | RecoverGetBE32(b + 4); }

// Holds one file's lock for a scope (read or write side).
class RecoverFileLock {
 public:
  RecoverFileLock(HBFile* file, bool write) : mFile(file), mWrite(write) {
    if (mWrite) mFile->WriterGrab(false);
    else mFile->ReaderGrab(false);
  }
  ~RecoverFileLock() {
    if (mWrite) mFile->WriterRelease(false);
    else mFile->ReaderRelease(false);
  }
  RecoverFileLock(const RecoverFileLock&) = delete;
  RecoverFileLock& operator=(const RecoverFileLock&) = delete;

 private:
  HBFile* mFile;
  bool mWrite;
};

// The level of a page's first (last) leaf, one less when that leaf is a
// begin (end) marker node; 0 for a page without slots.
uint16_t FirstOpenLevel(const HPage& page) {
  HSlotPos leaf = page.FirstLeaf();
  if (leaf.IsNone()) return 0;
  uint16_t level = leaf.mLevel;
  if (page.IsBeginH(page.Slot(leaf))) --level;
  return level;
}
uint16_t LastOpenLevel(const HPage& page) {
  HSlotPos leaf = page.LastLeaf();
  if (leaf.IsNone()) return 0;
  uint16_t level = leaf.mLevel;
  if (page.IsEndH(page.Slot(leaf))) --level;
  return level;
}

// Leading sub-keys two paths share.
uint16_t SharedSubkeys(const uint8_t* a, const uint8_t* b) {
  HKeyPos pa, pb;
  uint16_t shared = 0;
  while (pa.GetNextSubkey(a) && pb.GetNextSubkey(b)) {
    if (CmpZadiKey(pa.mCurrent, pb.mCurrent) != 0) break;
    ++shared;
    if (!pa.mMore || !pb.mMore) break;
  }
  return shared;
}

// The sort key of a (valid) page path; see the design notes.
void MakeSortKey(const uint8_t* path, uint8_t* out) {
  out[0] = 0;
  uint32_t l = path[0];
  uint32_t pos = 1;
  while (pos <= l) {
    uint32_t n = path[pos];
    uint8_t form[257];
    uint32_t formLen;
    if (n == 0) {
      uint8_t marker = pos + 1 <= l ? path[pos + 1] : 0;
      if (marker == kBeginMarker) {
        form[0] = 1;
        form[1] = 0x01;
        formLen = 2;
      } else {
        form[0] = 2;
        form[1] = 0x03;
        form[2] = marker;
        formLen = 3;
      }
      pos += 2;
    } else {
      uint32_t avail = std::min(n, l - pos);
      form[0] = uint8_t(avail + 1);
      form[1] = 0x02;
      std::memcpy(form + 2, path + pos + 1, avail);
      formLen = avail + 2;
      pos += n + 1;
    }
    // Keep room for the terminating [00].
    if (out[0] + formLen + 2 > 255) break;
    std::memcpy(out + 1 + out[0], form, formLen);
    out[0] = uint8_t(out[0] + formLen);
  }
  out[1 + out[0]] = 1;
  out[2 + out[0]] = 0;
  out[0] = uint8_t(out[0] + 2);
}

// One sort record.
struct Record {
  uint32_t page;
  uint64_t modCount;
};

// A page image taken off the damaged file: its nodes in disk form.
struct PageCopy {
  uint8_t data[kPageSize];
  uint32_t used = 0;
};

// Loads nodes in disk form into `page` as a data page with the given
// links; false (page emptied) when they do not parse.
bool LoadNodes(HPage& page, const uint8_t* nodes, uint32_t used, uint32_t prev, uint32_t next) {
  uint16_t d = page.GetDataAreaSize();
  if (used > d) return false;
  std::memcpy(page.GetDataArea(), nodes, used);
  std::memset(page.GetDataArea() + used, 0, d - used);
  page.mPhysLevel = 0;
  page.mFreeSpace = uint16_t(d - used);
  page.mPrevPage = kParseLink;
  page.mNextPage = next;
  bool ok = page.FromDiskFmt(false);
  page.mPrevPage = prev;
  if (!ok) {
    page.mFreeSpace = d;
    page.GetSlotMatrix().Clear();
  }
  return ok;
}

// Appends a node with children and without value carrying `subkey`
// (memory form) to a disk-form node buffer.
bool AppendAncestor(std::vector<uint8_t>& out, const uint8_t* subkey) {
  uint32_t n = subkey[0];
  if (n == 0) return false;
  if (n <= 3) {
    out.push_back(uint8_t(kHasChildrenBit | ((n - 1) << 3)));
  } else {
    out.push_back(uint8_t(kHasChildrenBit | kKeyClassMask));
    out.push_back(uint8_t(n));
  }
  out.insert(out.end(), subkey + 1, subkey + 1 + n);
  return true;
}

// The state of one recovery.
class Recovery {
 public:
  Recovery(HBFile* damaged, HBFile* newFile, HBFile* tempFile, HRecoverStats& stats,
           TaskHandler* handler)
      : mDamaged(damaged), mNew(newFile), mTemp(tempFile), mStats(stats), mHandler(handler),
        mCache(RecoverCache()) {}

  Error Run();

 private:
  // ---- scan ----
  Error Scan(uint32_t pageCount);
  // Takes a page's nodes in disk form into `copy` and proves that they
  // load as a sound page of the new file (the slot-matrix check, with the
  // free space computed from the nodes); false when they do not.
  bool Placeable(const HPage& page, PageCopy& copy);
  enum class Verdict { kUnpinnable, kFree, kZeroHeader, kBad, kAccepted, kIgnored };
  Verdict ExamineForScan(uint32_t pageNum, uint8_t* path, uint64_t& modCount);
  void AddToSort(const uint8_t* path, uint32_t pageNum, uint64_t modCount);

  // ---- rebuild ----
  Error Rebuild();
  // Reads the damaged page for the rebuild: its first path and nodes.
  // False after counting it (unpinnable or no longer sound).
  bool TakePage(uint32_t pageNum, uint8_t* path, PageCopy& copy);
  Error PlacePage(const PageCopy& copy);
  Error RecoverPage(HFrame* current);
  Error OverflowRecoverPage(HFrame* current, const std::vector<uint8_t>& nodes);
  Error Finish();
  // Writes the pending previous page out and drops it from the cache.
  void ReleasePrevious();
  void WriteOut(HFrame* frame);

  HBFile* mDamaged;
  HBFile* mNew;
  HBFile* mTemp;
  HRecoverStats& mStats;
  TaskHandler* mHandler;
  HCacheMgr* mCache;
  // The sort: a private temporary hierarchy of the temporary file,
  // removed when the recovery ends.
  std::unique_ptr<HBTempPosition> mSort;
  // Scratch page for Placeable.
  std::unique_ptr<HPage> mScratch = std::make_unique<HPage>();
  PageCopy mScratchCopy;

  // The page placed last, still pinned: the next boundary may change it.
  HFrame* mPrevious = nullptr;
  uint8_t mLastWritten[256] = {0};
  bool mFirstPlaced = false;
  // The first path and number of the damaged page placed last, to note
  // which of two pages with the same first path was kept.
  uint8_t mWinnerPath[256] = {0};
  uint32_t mWinnerPage = 0;
  bool mHaveSamePathWinner = false;
};

Error Recovery::Run() {
  mStats = HRecoverStats();
  if (!mCache || !mDamaged || !mNew || !mTemp) return Error(824);
  mDamaged->SetRecoveryMark(true);
  mSort = std::make_unique<HBTempPosition>(mTemp);
  uint32_t blocks = 0;
  Error err = mDamaged->GetPagedEOF(blocks, kPageSize);
  if (err.code == 0) err = Scan(blocks);
  if (err.code == 0) err = Rebuild();
  mSort.reset();
  mDamaged->SetRecoveryMark(false);
  return err;
}

// ---- scan ------------------------------------------------------------------------

Recovery::Verdict Recovery::ExamineForScan(uint32_t pageNum, uint8_t* path,
                                           uint64_t& modCount) {
  path[0] = 0;
  HFrame* frame = mCache->PinPage(kTagRecover, mDamaged, pageNum, HCacheMgr::kPinLenient,
                                  nullptr);
  if (!frame || !frame->GetPage()) {
    if (frame) mCache->UnpinPage(kTagRecover, frame, false);
    Debug27("Recover(1): Page ", pageNum, " could not be pinned");
    EngineEventSender::Send(kEventUnpinnable, mDamaged, pageNum, 824, 0);
    return Verdict::kUnpinnable;
  }
  HPage& page = *frame->GetPage();
  Verdict verdict = Verdict::kIgnored;
  if (page.IsFree()) {
    Debug27("Recover(1): Free page ", pageNum);
    verdict = Verdict::kFree;
  } else if (page.mPhysLevel > kMaxTreeLevel) {
    // Neither data, index nor free: garbage.
    Debug27("Recover(1): Bad physical level ", page.mPhysLevel, " in page ", pageNum);
    uint8_t empty[2] = {0, 0};
    EngineEventSender::Send(kEventBadPage, mDamaged, empty, pageNum, 0, 0);
    verdict = Verdict::kBad;
  } else if (page.IsDataPage()) {
    page.FirstLeaf(path);
    if (page.mPrevPage == 0 && page.mNextPage == 0 && page.mFreeSpace == 0) {
      Debug27("Recover(1): Page ", pageNum, " has invalid all zero header");
      EngineEventSender::Send(kEventZeroHeader, mDamaged, path, pageNum, 0, 0);
      verdict = Verdict::kZeroHeader;
    } else {
      bool valid = HBAbstractKey::IsValid(path);
      if (!valid) {
        HPosInfo::ConvertKeyPath(path);
        valid = HBAbstractKey::IsValid(path);
      }
      if (!valid) {
        Debug27("Recover(1): Bad begin path in page ", pageNum);
        EngineEventSender::Send(kEventBadPage, mDamaged, path, pageNum, 0, 0);
        verdict = Verdict::kBad;
      } else if (Placeable(page, mScratchCopy)) {
        const uint16_t computed = uint16_t(page.GetDataAreaSize() - mScratchCopy.used);
        if (page.mFreeSpace != computed) {
          EngineEventSender::Send(kEventFreeSpaceRepaired, mDamaged, pageNum, page.mFreeSpace,
                                  computed);
        }
        modCount = page.GetModCount();
        verdict = Verdict::kAccepted;
      } else {
        Debug27("Recover(1): Bad slot matrix in page ", pageNum);
        EngineEventSender::Send(kEventBadPage, mDamaged, path, pageNum, 0, 0);
        verdict = Verdict::kBad;
      }
    }
  }
  // Unpinned clean: the damaged file is never written by recovery.  Its
  // frames are left to the cache's replacement rather than dropped, since
  // another reader of the file may hold them.
  mCache->UnpinPage(kTagRecover, frame, false);
  return verdict;
}

bool Recovery::Placeable(const HPage& page, PageCopy& copy) {
  // The node bytes are counted from the slots rather than taken from the
  // free-space field, which is what a repairing check would correct; the
  // check then runs on the private copy, never on the shared frame.
  const HPage::HSlotMatrix& slots = page.GetSlotMatrix();
  if (slots.Count(1) == 0) return false;
  uint32_t used = 0;
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    for (uint16_t i = 0; i < slots.Count(l); ++i) {
      uint32_t size = page.GetBufferSize(page.Slot(HSlotPos(l, i)));
      if (size == 0) return false;
      used += size;
    }
  }
  if (used > page.GetDataAreaSize() || used > mNew->GetUsablePageBytes()) return false;
  uint8_t image[kPageSize];
  page.ToDiskFmt(image);
  copy.used = used;
  std::memcpy(copy.data, image + kPageHeaderSize, used);
  mScratch->SetDataAreaSize(uint16_t(mNew->GetUsablePageBytes()));
  if (!LoadNodes(*mScratch, copy.data, used, 0, 0)) return false;
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    if (mScratch->GetSlotMatrix().Count(l) != slots.Count(l)) return false;
  }
  return mScratch->VerifySlotMatrixOnPage(nullptr, nullptr, 0, false, mNew->GetPageSize(),
                                          nullptr, nullptr);
}

void Recovery::AddToSort(const uint8_t* path, uint32_t pageNum, uint64_t modCount) {
  HBPosition& sort = *mSort;
  uint8_t keyBytes[258];
  MakeSortKey(path, keyBytes);
  const HBAbstractKey& key = HBAbstractKey::FromBytes(keyBytes);
  uint8_t value[kMaxRecords * kRecordSize];
  uint32_t size = 0;
  if (sort.Get(key, value, size, sizeof value) != HBPosition::kDataEntry) size = 0;
  size -= size % kRecordSize;
  if (size / kRecordSize >= kMaxRecords) {
    // Full: the oldest record gives way when the new page is newer.
    uint32_t oldest = 0;
    for (uint32_t r = 1; r < kMaxRecords; ++r) {
      if (RecoverGetBE64(value + r * kRecordSize + 4) < RecoverGetBE64(value + oldest * kRecordSize + 4))
        oldest = r;
    }
    if (RecoverGetBE64(value + oldest * kRecordSize + 4) >= modCount) {
      ++mStats.mDuplicatePages;
      Debug27("Recover(1): Page ", pageNum, " contains duplicate data, dropping it");
      uint8_t printable[256];
      std::memcpy(printable, path, 256);
      HPosInfo::ConvertKeyPath(printable);
      EngineEventSender::Send(kEventDuplicate, mDamaged, printable, pageNum, 0, 0);
      return;
    }
    uint32_t dropped = RecoverGetBE32(value + oldest * kRecordSize);
    ++mStats.mDuplicatePages;
    Debug27("Recover(1): Page ", dropped, " contains duplicate data, dropping it");
    uint8_t printable[256];
    std::memcpy(printable, path, 256);
    HPosInfo::ConvertKeyPath(printable);
    EngineEventSender::Send(kEventDuplicate, mDamaged, printable, dropped, 0, 0);
    std::memmove(value + oldest * kRecordSize, value + (oldest + 1) * kRecordSize,
                 size - (oldest + 1) * kRecordSize);
    size -= kRecordSize;
  }
  RecoverPutBE32(value + size, pageNum);
  RecoverPutBE64(value + size + 4, modCount);
  sort.Put(key, value, size + kRecordSize);
}

Error Recovery::Scan(uint32_t blocks) {
  Task task(kTaskScan, 1, 1, blocks, mHandler);
  {
    RecoverFileLock lock(mDamaged, false);
    HPosInfo::BeginTask(&task, nullptr);
  }
  Error err;
  uint32_t found = 0;
  for (uint32_t i = 1; i + 1 <= blocks; ++i) {
    uint8_t path[256];
    uint64_t modCount = 0;
    Verdict verdict;
    bool go;
    {
      RecoverFileLock lock(mDamaged, false);
      verdict = ExamineForScan(i, path, modCount);
      go = HPosInfo::ContinueTask(&task, i);
    }
    switch (verdict) {
      case Verdict::kUnpinnable: ++mStats.mUnpinnablePages; break;
      case Verdict::kFree: ++mStats.mFreePages; break;
      case Verdict::kZeroHeader: ++mStats.mZeroHeaderPages; break;
      case Verdict::kBad: ++mStats.mBadPages; break;
      case Verdict::kAccepted:
        AddToSort(path, i, modCount);
        ++found;
        break;
      case Verdict::kIgnored: break;
    }
    if (!go) {
      err = Error(1);
      break;
    }
  }
  {
    RecoverFileLock lock(mDamaged, false);
    HPosInfo::EndTask(&task);
  }
  if (err.code != 0) return err;
  mStats.mPagesFound = found;
  Debug27("Recover(1): Scan complete, found ", found, " pages to process");
  EngineEventSender::Send(kEventScanDone, mDamaged, found, 0, 0);
  return err;
}

// ---- rebuild -----------------------------------------------------------------------

bool Recovery::TakePage(uint32_t pageNum, uint8_t* path, PageCopy& copy) {
  RecoverFileLock lock(mDamaged, false);
  HFrame* frame = mCache->PinPage(kTagRecover, mDamaged, pageNum, HCacheMgr::kPinLenient,
                                  nullptr);
  if (!frame || !frame->GetPage()) {
    if (frame) mCache->UnpinPage(kTagRecover, frame, false);
    ++mStats.mUnpinnablePages;
    Debug27("Recover(2): Page ", pageNum, " could not be pinned");
    EngineEventSender::Send(kEventUnpinnable, mDamaged, pageNum, 824, 0);
    return false;
  }
  HPage& page = *frame->GetPage();
  bool sound = page.IsDataPage() && Placeable(page, copy);
  page.FirstLeaf(path);
  if (!sound) {
    // The page no longer reads as it did in the scan.
    ++mStats.mBadPages;
    Debug27("Recover(2): Bad slot matrix in page ", pageNum);
    EngineEventSender::Send(kEventBadPage, mDamaged, path, pageNum, 0, 0);
  }
  mCache->UnpinPage(kTagRecover, frame, false);
  return sound;
}

void Recovery::WriteOut(HFrame* frame) {
  uint32_t num = frame->mPageNum.load();
  mCache->UnpinPage(kTagRecover, frame, false);
  mCache->Invalidate(mNew, num, nullptr);
}

void Recovery::ReleasePrevious() {
  if (!mPrevious) return;
  WriteOut(mPrevious);
  mPrevious = nullptr;
}

// A page of markers placed between the previous page and `current`.
Error Recovery::OverflowRecoverPage(HFrame* current, const std::vector<uint8_t>& nodes) {
  uint32_t num = 0;
  HFrame* frame = mCache->GetNewPage(mNew, num);
  if (!frame) return Error(824);
  uint32_t prevNum = mPrevious ? mPrevious->mPageNum.load() : 0;
  uint32_t nextNum = current ? current->mPageNum.load() : 0;
  if (!LoadNodes(*frame->GetPage(), nodes.data(), uint32_t(nodes.size()), prevNum, nextNum)) {
    mCache->UnpinPage(kTagRecover, frame, false);
    return Error(824);
  }
  frame->SetDirty();
  if (mPrevious) {
    mPrevious->GetPage()->mNextPage = num;
    mPrevious->SetDirty();
  }
  if (current) {
    current->GetPage()->mPrevPage = num;
    current->SetDirty();
  }
  ReleasePrevious();
  HPosInfo indexer;
  indexer.GetCursor()->mFile = mNew;
  bool indexed = indexer.InsertIndex(1, frame, false);
  mPrevious = frame;
  return indexed ? Error(0) : Error(824);
}

// Repairs the boundary between mPrevious (none for the first page) and
// `current`; see the design notes.
Error Recovery::RecoverPage(HFrame* current) {
  HPage& cur = *current->GetPage();
  uint8_t first[256];
  cur.FirstLeaf(first);
  const uint16_t f = FirstOpenLevel(cur);
  // Levels from `from` on are closed before this page and opened on it.
  uint16_t from = 1;
  if (mPrevious) {
    HPage& prev = *mPrevious->GetPage();
    uint8_t last[256];
    prev.LastLeaf(last);
    from = uint16_t(SharedSubkeys(last, first) + 2);
    const uint16_t e = LastOpenLevel(prev);
    if (e >= from) {
      if (prev.mFreeSpace >= uint32_t(e - from + 1)) {
        for (uint16_t l = e; l >= from; --l) prev.AppendEndH(l);
        mPrevious->SetDirty();
      } else {
        HSlotPos path[kMaxTreeLevel + 1];
        prev.LastLeaf(path);
        std::vector<uint8_t> nodes;
        for (uint16_t l = 1; l < e; ++l) {
          uint8_t sub[256];
          prev.GetKey(prev.Slot(path[l]), sub);
          if (!AppendAncestor(nodes, sub)) return Error(824);
        }
        for (uint16_t l = e; l >= from; --l) nodes.push_back(kEndHFlag);
        Error err = OverflowRecoverPage(current, nodes);
        if (err.code != 0) return err;
      }
    }
  }
  if (f >= from) {
    if (cur.mFreeSpace >= uint32_t(f - from + 1)) {
      for (uint16_t l = from; l <= f; ++l) cur.PrependBeginH(l);
      current->SetDirty();
    } else {
      std::vector<uint8_t> nodes;
      HSlotPos pos(1, 0);
      for (uint16_t l = 1; l <= f; ++l) {
        if (l >= from) nodes.push_back(kBeginHFlag);
        if (l < f) {
          uint8_t sub[256];
          cur.GetKey(cur.Slot(pos), sub);
          if (!AppendAncestor(nodes, sub)) return Error(824);
          pos = HSlotPos(uint16_t(l + 1), cur.Slot(pos).mChild);
        }
      }
      Error err = OverflowRecoverPage(current, nodes);
      if (err.code != 0) return err;
    }
  }
  return Error(0);
}

Error Recovery::PlacePage(const PageCopy& copy) {
  RecoverFileLock lock(mNew, true);
  mNew->SetRecoveryMark(true);
  HFrame* target = nullptr;
  uint32_t targetNum = 0;
  if (!mFirstPlaced) {
    targetNum = 2;
    target = mCache->PinPage(kTagRecover, mNew, 2, HCacheMgr::kPinLenient, nullptr);
  } else {
    target = mCache->GetNewPage(mNew, targetNum);
  }
  Error err;
  if (!target || !target->GetPage()) {
    if (target) mCache->UnpinPage(kTagRecover, target, false);
    mNew->SetRecoveryMark(false);
    return Error(824);
  }
  HPage& page = *target->GetPage();
  uint32_t prevNum = mPrevious ? mPrevious->mPageNum.load() : 0;
  if (!LoadNodes(page, copy.data, copy.used, prevNum, 0)) {
    // Parsed on the damaged side, so this does not happen; keep the new
    // file sound all the same.
    mCache->UnpinPage(kTagRecover, target, false);
    mNew->SetRecoveryMark(false);
    return Error(824);
  }
  target->SetDirty();
  if (mPrevious) {
    mPrevious->GetPage()->mNextPage = targetNum;
    mPrevious->SetDirty();
  }
  err = RecoverPage(target);
  // Every page but the first of the chain gets an index entry; page 2, the
  // first, is named by the root's begin entry already (unless marker
  // overflow placed a page before it, which took that entry over).
  if (err.code == 0 && mPrevious) {
    HPosInfo indexer;
    indexer.GetCursor()->mFile = mNew;
    if (!indexer.InsertIndex(1, target, false)) err = Error(824);
  }
  page.LastLeaf(mLastWritten);
  ReleasePrevious();
  mPrevious = target;
  mFirstPlaced = true;
  ++mStats.mPagesRebuilt;
  mNew->SetRecoveryMark(false);
  return err;
}

Error Recovery::Finish() {
  RecoverFileLock lock(mNew, true);
  if (!mPrevious) return Error(0);
  mNew->SetRecoveryMark(true);
  Error err;
  HPage& last = *mPrevious->GetPage();
  const uint16_t e = LastOpenLevel(last);
  if (e >= 1) {
    if (last.mFreeSpace >= e) {
      for (uint16_t l = e; l >= 1; --l) last.AppendEndH(l);
      mPrevious->SetDirty();
    } else {
      HSlotPos path[kMaxTreeLevel + 1];
      last.LastLeaf(path);
      std::vector<uint8_t> nodes;
      for (uint16_t l = 1; l < e; ++l) {
        uint8_t sub[256];
        last.GetKey(last.Slot(path[l]), sub);
        AppendAncestor(nodes, sub);
      }
      for (uint16_t l = e; l >= 1; --l) nodes.push_back(kEndHFlag);
      err = OverflowRecoverPage(nullptr, nodes);
    }
  }
  ReleasePrevious();
  mNew->SetRecoveryMark(false);
  return err;
}

Error Recovery::Rebuild() {
  Task task(kTaskRebuild, 1, 1, mStats.mPagesFound, mHandler);
  {
    RecoverFileLock lock(mNew, true);
    HPosInfo::BeginTask(&task, nullptr);
  }
  Error err;
  uint32_t done = 0;
  // Depth-first over the sort: one position per open hierarchy, each with
  // the key of its current entry.
  // The walk trusts the sort no further than the scan's own counts: the
  // keys of each level must rise, no more records come out than went in,
  // and every record is reached in a bounded number of steps (a sort key
  // has at most 128 sub-keys), so that a damaged sort ends the walk rather
  // than repeating pages without end.
  struct Level {
    HBPosition position;
    HBKey<255> key;
    HBKey<255> previous;
    bool started = false;
  };
  const uint64_t maxSteps = (uint64_t(mStats.mPagesFound) + 1) * 132;
  uint64_t steps = 0;
  std::vector<std::unique_ptr<Level>> stack;
  stack.push_back(std::make_unique<Level>());
  stack.back()->position = *mSort;
  stack.back()->position.GetBegin();
  while (!stack.empty() && err.code == 0) {
    if (++steps > maxSteps || done > mStats.mPagesFound) {
      Debug27("Recover(2): The sort of pages is damaged, ending the rebuild after ", done,
              " pages");
      break;
    }
    Level& top = *stack.back();
    uint8_t value[kMaxRecords * kRecordSize];
    uint32_t size = 0;
    uint32_t kind = top.position.GetNext(top.key, value, size, sizeof value);
    if (kind != HBPosition::kNoEntry && top.started &&
        CompareFullKeys(top.key.GetBytes(), top.previous.GetBytes()) <= 0) {
      kind = HBPosition::kNoEntry;
    }
    if (kind == HBPosition::kNoEntry) {
      stack.pop_back();
      continue;
    }
    top.previous = top.key;
    top.started = true;
    if (kind == HBPosition::kHierarchyEntry) {
      // Sort keys have at most 128 sub-keys.
      if (stack.size() > 130) continue;
      auto child = std::make_unique<Level>();
      child->position.SetAnchor(top.position);
      child->position.GetBegin();
      stack.push_back(std::move(child));
      continue;
    }
    // A data entry: the pages sharing one sort key.
    std::vector<Record> records;
    for (uint32_t r = 0; r + kRecordSize <= size; r += kRecordSize)
      records.push_back({RecoverGetBE32(value + r), RecoverGetBE64(value + r + 4)});
    struct Taken {
      Record record;
      uint8_t path[256];
      std::unique_ptr<PageCopy> copy;
      bool ok;
    };
    std::vector<Taken> taken(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
      taken[r].record = records[r];
      taken[r].copy = std::make_unique<PageCopy>();
      taken[r].ok = TakePage(records[r].page, taken[r].path, *taken[r].copy);
    }
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
      int c = CompareFullKeys(a.path, b.path);
      if (c != 0) return c < 0;
      if (a.record.modCount != b.record.modCount) return a.record.modCount > b.record.modCount;
      return a.record.page > b.record.page;
    });
    for (Taken& t : taken) {
      if (!t.ok) continue;
      if (CompareFullKeys(t.path, mLastWritten) <= 0) {
        ++mStats.mDuplicatePages;
        if (mHaveSamePathWinner && CompareFullKeys(t.path, mWinnerPath) == 0) {
          Debug27("Recover(2): Page ", t.record.page, " has the same first path as page ",
                  mWinnerPage, ", keeping page ", mWinnerPage, " (newer data)");
        }
        Debug27("Recover(2): Page ", t.record.page, " contains duplicate data, dropping it");
        uint8_t printable[256];
        std::memcpy(printable, t.path, 256);
        HPosInfo::ConvertKeyPath(printable);
        EngineEventSender::Send(kEventDuplicate, mDamaged, printable, t.record.page, 0, 0);
        continue;
      }
      std::memcpy(mWinnerPath, t.path, 256);
      mWinnerPage = t.record.page;
      mHaveSamePathWinner = true;
      err = PlacePage(*t.copy);
      if (err.code != 0) break;
    }
    done += uint32_t(records.size());
    bool go;
    {
      RecoverFileLock lock(mNew, true);
      go = HPosInfo::ContinueTask(&task, done);
    }
    if (!go && err.code == 0) err = Error(1);
  }
  {
    RecoverFileLock lock(mNew, true);
    HPosInfo::EndTask(&task);
  }
  if (err.code == 0) {
    Debug27("Recover(2): Rebuild processed ", mStats.mPagesRebuilt,
            " pages, completing end of file");
    EngineEventSender::Send(kEventRebuildDone, mDamaged, mStats.mPagesRebuilt, 0, 0);
    err = Finish();
  } else if (mPrevious) {
    // Stopped: what was placed stays in the new file.
    RecoverFileLock lock(mNew, true);
    ReleasePrevious();
  }
  return err;
}

}  // namespace

Error HPosInfo::RecoverFile(HBFile* damaged, HBFile* newFile, HBFile* tempFile,
                            HRecoverStats& stats) {
  return RecoverFile(damaged, newFile, tempFile, stats, Task::DefaultHandler());
}

Error HPosInfo::RecoverFile(HBFile* damaged, HBFile* newFile, HBFile* tempFile,
                            HRecoverStats& stats, TaskHandler* handler) {
  Recovery recovery(damaged, newFile, tempFile, stats, handler);
  return recovery.Run();
}

void HPosInfo::ConvertKeyPath(uint8_t* key) {
  uint32_t l = key[0];
  if (l > 253) return;
  uint32_t pos = 1;
  while (pos <= l && key[pos] != 0) pos += uint32_t(key[pos]) + 1;
  if (pos > l || pos + 3 > 255) return;
  uint8_t marker = key[pos + 1];
  if (marker == kBeginMarker) {
    key[pos] = 0x01;
    key[pos + 1] = 0x00;
    key[pos + 2] = 0x01;
    key[pos + 3] = 0x00;
  } else if (marker == kEndMarker) {
    key[pos] = 0x01;
    key[pos + 1] = 0xFF;
    key[pos + 2] = 0x01;
    key[pos + 3] = 0xFF;
  } else {
    key[pos] = 0x01;
    key[pos + 2] = 0x01;
  }
  key[0] = uint8_t(l + 2);
}

}  // namespace Velmar

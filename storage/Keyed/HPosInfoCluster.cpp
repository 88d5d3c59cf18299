// File-wide passes of the page-level cursor that move pages without
// changing the file's content: swapping two pages, detaching the free list
// (moving used pages out of the tail and cutting the file), laying the
// pages out in tree order, and compressing sparse pages.
//
// Design notes.
//
// * References to a page.  A page number is named by its parent's index
//   entry (4 bytes big-endian) and by the previous and next links of its
//   two neighbours on the same level.  Page 1, the root, is named by
//   nothing and never moves; its next link holds the last page number.
//   Positions remember page numbers too, but every moved page gets a new
//   modification count, so a saved position finds its entry again by key.
//
// * A swap is all or nothing.  SwapPages pins both pages, finds both
//   parent entries and pins every neighbour before it changes a byte; any
//   failure leaves the file untouched.  Only then are the entries and
//   links rewritten and the two frames exchanged in the cache.  Because of
//   that a pass that stops half way (a cancelled task, a page that cannot
//   be read) leaves a valid tree, and the file is never cut while a used
//   page still lies above the cut.
//
// * Free list.  While the free pages below the target end are filled, each
//   filled page leaves the free list and the page it came from joins it,
//   so the list always tells the truth about the pages as they stand.
//
// * Locks.  The callers (the access method) hold the file's write lock.
//   Flushes therefore tell the cache that the lock is held, and the
//   progress calls release the engine lock around the task's handler.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HFrame.h"
#include "storage/Keyed/HSubTxn.h"

namespace Velmar {

namespace {

// Call-site numbers for the page cache's diagnostics.
enum ClusterPinTag : int32_t {
  kTagSwap = 5145,
  kTagSwapNeighbour,
  kTagLayout,
  kTagCompress,
};

constexpr uint32_t kClusterTolerantPin = HCacheMgr::kPinPastEOFEmpty | HCacheMgr::kPinFreePageOK;
constexpr int32_t kTaskDetach = 113;
constexpr int32_t kTaskCluster = 114;

HCacheMgr* ClusterCache() { return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr; }

bool ClusterUsableFrame(HFrame* frame) {
  return frame && frame->mPageNum.load() != kNoPageNum && frame->GetPage() &&
         !frame->GetPage()->IsFree();
}

// Pins taken for one step, released clean when the step ends.  A frame
// that the step made dirty is already marked, so the cache still writes it.
class PinSet {
 public:
  PinSet() = default;
  ~PinSet() {
    if (HCacheMgr* cache = ClusterCache()) {
      for (HFrame* f : mFrames) cache->UnpinPage(kTagSwap, f, false);
    }
  }
  PinSet(const PinSet&) = delete;
  PinSet& operator=(const PinSet&) = delete;
  HFrame* Add(HFrame* frame) {
    if (frame) mFrames.push_back(frame);
    return frame;
  }

 private:
  std::vector<HFrame*> mFrames;
};

// Root level and last page number from page 1.
bool ReadRoot(HBFile* file, uint16_t& level, uint32_t& last) {
  HCacheMgr* cache = ClusterCache();
  if (!cache) return false;
  HFrame* root = cache->PinPage(kTagLayout, file, 1, 0, nullptr);
  if (!root) return false;
  level = root->GetPage()->mPhysLevel;
  last = root->GetPage()->mNextPage;
  cache->UnpinPage(kTagLayout, root, false);
  return true;
}

Error ReadOnlyError(HBFile* file) {
  Error err(6);
  uint32_t links = file->GetHardLinkCount();
  if (links > 1) err.Set(ExtendedError(6, static_cast<int32_t>(links)));
  return err;
}

// Drops numbers from the free list that cannot be free pages of a file
// whose last page is `last` (0, the root, anything past the end), so that
// the count of free pages can be trusted to place the cut.
void PruneFreeList(HBFile* file, uint32_t last) {
  file->RemoveFreePageNum(0);
  file->RemoveFreePageNum(1);
  uint32_t page = last;
  std::vector<uint32_t> beyond;
  while (file->GetNextFreePage(page, page)) beyond.push_back(page);
  for (uint32_t p : beyond) file->RemoveFreePageNum(p);
}

// Writes the pages the pass changed.  Inside a sub-transaction of the
// persistent page cache the sub-transaction's pages go first, so that the
// moves and the cut are not held back by pages not yet committed.
Error FlushLayout(HBFile* file, const char* subTxnLine) {
  HBEngine* engine = HBEngine::sEngine;
  if (engine && engine->GetPersistentCache()) {
    if (Thread* thread = Thread::CurrentThread()) {
      HSubTxn& txn = thread->GetThreadStorage<HSubTxn>();
      if (txn.GetFile() == file) {
        uint32_t flushed = txn.Flush();
        if (HBLogOn(15)) {
          HBLog(15, std::string(subTxnLine) + HBUtf8(file->GetPath().GetUserEntryFormat()) +
                        ", nFlushed: " + std::to_string(flushed));
        }
        return Error(0);
      }
    }
  }
  HCacheMgr* cache = ClusterCache();
  if (!cache) return Error(824);
  return cache->FlushFile(file, HCacheMgr::kFlushLocked);
}

// Cuts a backup mirror of the file to the same length.
void CutMirror(HBFile* file, uint32_t pageCount) {
  HBEngine* engine = HBEngine::sEngine;
  HBFile* mirror = engine ? engine->FindMirrorFile(file) : nullptr;
  if (!mirror || !mirror->IsOpen()) return;
  (void)mirror->SetPagedEOF(pageCount, kPageSize);
  // Pages noted during a running copy that no longer exist are not copied.
  MutexHolder<Mutex> lock(mirror->GetMirrorMutex());
  mirror->TrimMirrorPageList(pageCount);
}

// Fills the free pages at or below `target` with the used pages above it,
// lowest first.  `progress` (may be null) advances by one per page moved.
// 0, 1 (the task said stop) or 824.
Error MoveTailPages(HPosInfo& cursor, HBFile* file, uint32_t last, uint32_t target, Task* task,
                    int64_t& progress) {
  HCacheMgr* cache = ClusterCache();
  // The pages taken below only leave this range and the pages given back
  // lie above it, so the snapshot stays true while it is walked.
  std::vector<uint32_t> holes;
  for (uint32_t p = 1; file->GetNextFreePage(p, p) && p <= target;) holes.push_back(p);
  uint32_t j = target;
  for (uint32_t k : holes) {
    do {
      ++j;
    } while (j <= last && file->IsFreePage(j));
    if (j > last) break;
    // A page on the free list that holds entries must not be overwritten
    // and then cut away: stop before anything moves.
    HFrame* hole = cache->PinPage(kTagLayout, file, k, HCacheMgr::kPinFreePageOK, nullptr);
    if (!hole) return Error(824);
    bool reallyFree = hole->GetPage()->IsFree();
    cache->UnpinPage(kTagLayout, hole, false);
    if (!reallyFree) {
      file->RemoveFreePageNum(k);
      if (HBLogOn(2)) HBLog(2, "***DetachFreeList: page on the free list is in use: " +
                                   std::to_string(k));
      return Error(824);
    }
    if (!cursor.SwapPages(k, j)) return Error(824);
    file->RemoveFreePageNum(k);
    file->AddFreePageNum(j);
    // Page j holds the free page's old bytes now: nothing in it needs to
    // be kept by a sub-transaction.
    HFrame* moved = cache->PinPage(kTagLayout, file, j, HCacheMgr::kPinFreePageOK, nullptr);
    if (!moved) return Error(824);
    moved->ClearDirtyInSubTxn();
    cache->UnpinPage(kTagLayout, moved, false);
    if (task && !HPosInfo::ContinueTask(task, ++progress)) return Error(1);
  }
  return Error(0);
}

// ClusterFile kind 0.  `given` may be null.
Error DetachFreeList(HPosInfo& cursor, HBFile* file, Task* given) {
  HCacheMgr* cache = ClusterCache();
  uint16_t level = 0;
  uint32_t last = 0;
  if (!ReadRoot(file, level, last)) return Error(824);
  PruneFreeList(file, last);
  uint32_t count = file->GetFreePageCount();
  if (count == 0) return Error(0);
  if (count >= last) return Error(824);  // a list that cannot be true

  Task own(kTaskDetach, 1, 0, count, Task::DefaultHandler());
  Task* task = given;
  int64_t progress = 0;
  if (task) {
    progress = task->GetCurrentValue();
  } else {
    task = &own;
    HPosInfo::BeginTask(task, nullptr);
  }
  Error err = MoveTailPages(cursor, file, last, last - count, task, progress);
  Error flushed = FlushLayout(file, "HPosInfo::ClusterFile: DetachFreeList(I) flushing inside a "
                                    "SubTxn context, file: ");
  if (err.code == 0 && flushed.code != 0) err = flushed;
  if (err.code == 0 && !HPosInfo::ContinueTask(task)) err = Error(1);
  if (task == &own) HPosInfo::EndTask(&own);
  if (err.code != 0) return err;

  // Second pass over the list as it now stands.
  if (!ReadRoot(file, level, last)) return Error(824);
  PruneFreeList(file, last);
  count = file->GetFreePageCount();
  if (count >= last) return Error(824);
  const uint32_t target = last - count;
  err = MoveTailPages(cursor, file, last, target, nullptr, progress);
  if (err.code == 0) {
    err = FlushLayout(file, "HPosInfo::ClusterFile: DetachFreeList(II) flushing inside a SubTxn "
                            "context file: ");
  }
  if (err.code != 0) return err;

  // Every page above the cut must be free now; otherwise cutting would
  // lose entries.  Pages still in the cache are checked by their level too
  // (pages not cached are not read back only for this).
  for (uint32_t p = target + 1; p <= last; ++p) {
    bool free = file->IsFreePage(p);
    if (free) {
      HFrame* f = cache->PinPage(kTagLayout, file, p,
                                 HCacheMgr::kPinLookupOnly | HCacheMgr::kPinFreePageOK, nullptr);
      if (f) {
        free = f->GetPage()->IsFree();
        cache->UnpinPage(kTagLayout, f, false);
      }
    }
    if (!free) {
      if (HBLogOn(2)) HBLog(2, "***DetachFreeList: used page above the cut: " + std::to_string(p));
      return Error(824);
    }
  }
  for (uint32_t p = target + 1; p <= last; ++p) cache->Invalidate(file, p, nullptr);
  HFrame* root = cache->PinPage(kTagLayout, file, 1, 0, nullptr);
  if (!root) return Error(824);
  root->GetPage()->mPrevPage = 0;
  root->GetPage()->mNextPage = target;
  cache->UnpinPage(kTagLayout, root, true);
  file->ClearFreeList();
  err = FlushLayout(file, "HPosInfo::ClusterFile: DetachFreeList(III) flushing inside a SubTxn "
                          "context file: ");
  if (err.code != 0) return err;
  if (!file->IsOpen()) return Error(824);
  // SetPagedEOF also records the new end in the redo log.
  err = file->SetPagedEOF(target + 1, kPageSize);
  if (err.code != 0) return err;
  CutMirror(file, target + 1);
  return Error(0);
}

}  // namespace

// ----------------------------------------------------------------------------
// Swapping two pages

bool HPosInfo::SwapPages(uint32_t a, uint32_t b) {
  HCacheMgr* cache = ClusterCache();
  HBFile* file = GetFile();
  if (!cache || !file || a == 0 || b == 0 || a == kNoPageNum || b == kNoPageNum) return false;
  if (a == b) return true;
  if (a == 1 || b == 1) return false;

  PinSet pins;
  HFrame* fa = pins.Add(cache->PinPage(kTagSwap, file, a, HCacheMgr::kPinFreePageOK, nullptr));
  HFrame* fb = pins.Add(cache->PinPage(kTagSwap, file, b, HCacheMgr::kPinFreePageOK, nullptr));
  if (!fa || !fb) return false;
  uint16_t rootLevel = 0;
  uint32_t last = 0;
  if (!ReadRoot(file, rootLevel, last)) return false;
  HPage* pa = fa->GetPage();
  HPage* pb = fb->GetPage();

  // The parent entries, found before anything changes.  A used page below
  // the root always has one.
  HPosInfo parentOfA;
  HPosInfo parentOfB;
  auto findParent = [&](HPage* page, uint32_t num, HPosInfo& finder) {
    if (page->IsFree()) return true;
    if (page->mPhysLevel >= rootLevel) return false;
    uint8_t path[256];
    page->FirstLeaf(path);
    finder.mCursor->mFile = file;
    return finder.FindIndexEntry(HBAbstractKey::FromBytes(path),
                                 static_cast<uint16_t>(page->mPhysLevel + 1), num);
  };
  if (!findParent(pa, a, parentOfA) || !findParent(pb, b, parentOfB)) {
    std::ostringstream s;
    s << "SwapPages: no index entry for page " << a << " or " << b;
    HBLog(85, s.str());
    return false;
  }

  // The neighbours, read before any change so that two adjacent pages come
  // out right.  A link past the end of the file is noted; a next link
  // that leads there is cleared on the page that carries it.
  struct Link {
    HPage* owner;       // the page that carries the link
    bool isNext;        // owner's next link (else its previous link)
    uint32_t target;    // the neighbour
    uint32_t newValue;  // what the neighbour's opposite link becomes
    const char* eofText;
    HFrame* frame = nullptr;
  };
  const bool aUsed = !pa->IsFree();
  const bool bUsed = !pb->IsFree();
  Link links[4] = {
      {pb, false, bUsed ? pb->mPrevPage : 0, a, "SwapPages got end-of-file PrevPage pageNum:"},
      {pb, true, bUsed ? pb->mNextPage : 0, a, "SwapPages got end-of-file page pageNum:"},
      {pa, false, aUsed ? pa->mPrevPage : 0, b, "SwapPages got end-of-file loPrev pageNum:"},
      {pa, true, aUsed ? pa->mNextPage : 0, b, "SwapPages got end-of-file page loNext:"},
  };
  bool clearLink[4] = {false, false, false, false};
  for (int i = 0; i < 4; ++i) {
    Link& l = links[i];
    if (l.target == 0) continue;
    if (l.target == 1 || l.target == kNoPageNum) return false;  // no page links to the root
    // Past the end of the file the cache answers an empty frame without a
    // page number.
    HFrame* f =
        pins.Add(cache->PinPage(kTagSwapNeighbour, file, l.target, kClusterTolerantPin, nullptr));
    if (!f) {
      std::ostringstream s;
      s << "SwapPages: neighbour " << l.target << " cannot be pinned";
      HBLog(85, s.str());
      return false;
    }
    if (f->mPageNum.load() == kNoPageNum) {
      std::ostringstream s;
      s << l.eofText << l.target;
      HBLog(85, s.str());
      clearLink[i] = l.isNext;
      continue;
    }
    l.frame = f;
  }

  // From here on nothing can fail.
  auto pointTo = [](HPosInfo& finder, uint32_t page) {
    HPage* ip = finder.GetPage();
    uint8_t be[4] = {uint8_t(page >> 24), uint8_t(page >> 16), uint8_t(page >> 8),
                     uint8_t(page)};
    BlobProxy bp(be, 4);
    ip->ModifyData(ip->Slot(finder.mCursor->mCurrentPos), &bp, 4);
    finder.MarkDirty();
  };
  if (aUsed) pointTo(parentOfA, b);
  if (bUsed) pointTo(parentOfB, a);
  for (int i = 0; i < 4; ++i) {
    Link& l = links[i];
    if (clearLink[i]) {
      l.owner->mNextPage = 0;
      continue;
    }
    if (!l.frame) continue;
    HPage* np = l.frame->GetPage();
    if (l.isNext) {
      np->mPrevPage = l.newValue;
    } else {
      np->mNextPage = l.newValue;
    }
    l.frame->SetDirty();
  }
  parentOfA.DontSavePosition();
  parentOfB.DontSavePosition();
  cache->SwapPages(fa, fb);
  {
    std::ostringstream s;
    s << "SwapPages " << a << " <-> " << b;
    HBLog(85, s.str());
  }
  return true;
}

// ----------------------------------------------------------------------------
// Laying out the file

Error HPosInfo::ClusterFile(HClusterKind kind, Task* task) {
  if (!ReestablishCurrent()) return Error(65535);
  // No page of this cursor stays pinned while pages move and the tail of
  // the cache is dropped.
  Unpin();
  HBFile* file = GetFile();
  HCacheMgr* cache = ClusterCache();
  if (!file || !cache) return Error(824);
  if (file->IsReadOnly()) return ReadOnlyError(file);

  switch (kind) {
    case HClusterKind::kDetachFreeList:
      return DetachFreeList(*this, file, task);
    case HClusterKind::kCluster:
      break;
    default:
      return Error(3);
  }

  uint16_t rootLevel = 0;
  uint32_t last = 0;
  if (!ReadRoot(file, rootLevel, last)) return Error(824);
  Task own(kTaskCluster, 1, 0, int64_t(last) + file->GetFreePageCount(), Task::DefaultHandler());
  if (!task) {
    task = &own;
    BeginTask(task, nullptr);
  }
  Error err = DetachFreeList(*this, file, task);
  if (err.code != 0) {
    if (task == &own) EndTask(&own);
    return err;
  }
  if (!ReadRoot(file, rootLevel, last)) {
    if (task == &own) EndTask(&own);
    return Error(824);
  }
  int64_t progress = task->GetCurrentValue();
  uint32_t i = 2;
  bool stopped = false;
  for (int32_t level = int32_t(rootLevel) - 1; level >= 0 && !stopped && err.code == 0; --level) {
    uint32_t g = FirstPage(static_cast<uint16_t>(level));
    while (g != 0) {
      if (g == 1 || i > last) {
        // A level whose links lead to the root or around in a circle.
        err = Error(824);
        break;
      }
      if (g != i && !SwapPages(i, g)) {
        err = Error(824);
        break;
      }
      HFrame* placed = cache->PinPage(kTagLayout, file, i, 0, nullptr);
      if (!placed) {
        err = Error(824);
        break;
      }
      uint32_t next = placed->GetPage()->mNextPage;
      cache->UnpinPage(kTagLayout, placed, false);
      ++i;
      if (!ContinueTask(task, ++progress)) {
        stopped = true;
        break;
      }
      g = next;
    }
  }
  Error flushed = cache->FlushFile(file, HCacheMgr::kFlushLocked);
  if (err.code == 0 && flushed.code != 0) err = flushed;
  if (err.code == 0 && (stopped || !ContinueTask(task))) err = Error(1);
  if (task == &own) EndTask(&own);
  return err;
}

// ----------------------------------------------------------------------------
// Compressing

Error HPosInfo::CompressFile(uint32_t& pagesFreed) {
  pagesFreed = 0;
  HBFile* file = GetFile();
  HCacheMgr* cache = ClusterCache();
  if (!file || !cache) return Error(824);
  if (file->IsReadOnly()) return ReadOnlyError(file);
  if (!file->IsOpen()) return Error(20404);
  uint16_t rootLevel = 0;
  uint32_t last = 0;
  if (!ReadRoot(file, rootLevel, last)) return Error(824);
  if (!ReestablishCurrent()) return Error(65535);
  Unpin();

  Task task(kTaskDetach, 1, 0, int64_t(last) + file->GetFreePageCount(), Task::DefaultHandler());
  BeginTask(&task, nullptr);
  int64_t progress = 0;
  Error err;
  bool stopped = false;
  for (uint16_t level = 0; level < rootLevel && err.code == 0 && !stopped; ++level) {
    if (!ContinueTask(&task, progress)) {
      stopped = true;
      break;
    }
    HPosInfo walker;
    if (!walker.SetToIndexRoot(file, true)) {
      err = Error(824);
      break;
    }
    for (uint32_t guard = 0; walker.GetPage()->mPhysLevel > level; ++guard) {
      if (guard > kMaxNesting || !walker.DescendLevel(KBeginH)) {
        err = Error(824);
        break;
      }
    }
    if (err.code != 0) break;
    // Every step merges a page away or moves one page on; more steps than
    // pages mean the level's links run in a circle.
    uint64_t steps = 0;
    for (;; ++steps) {
      HFrame* left = walker.mFrame;
      if (steps > uint64_t(last) * 2 + 16) {
        err = Error(824);
        break;
      }
      if (!file->IsOpen()) {
        err = Error(824);
        break;
      }
      // A merge at the level below the root can make this page the root.
      if (!left || left->mPageNum.load() == 1) break;
      uint32_t next = left->GetPage()->mNextPage;
      if (next == 0) break;
      if (!ContinueTask(&task, ++progress)) {
        stopped = true;
        break;
      }
      HFrame* right = cache->PinPage(kTagCompress, file, next, kClusterTolerantPin, nullptr);
      if (!ClusterUsableFrame(right)) {
        if (right) cache->UnpinPage(kTagCompress, right, false);
        err = Error(824);
        break;
      }
      if (walker.MergePage(left, right)) {
        ++pagesFreed;
        task.Reset(task.GetStart(), task.GetEnd() + 1, progress);
        continue;  // the same page against its new next page
      }
      walker.ShareLeft(left, right);
      // Walk on from the right page, keeping the pin taken above.
      walker.Unpin();
      walker.mFrame = right;
      walker.mCursor->mCurrentPage = next;
      walker.mCursor->mCurrentPos = HSlotPos(0, 0);
    }
    walker.DontSavePosition();
    if (err.code == 0 && !ReadRoot(file, rootLevel, last)) err = Error(824);
  }
  if (err.code == 0) {
    if (stopped || !ContinueTask(&task)) {
      err = Error(1);
    } else {
      err = DetachFreeList(*this, file, &task);
    }
  }
  EndTask(&task);
  return err;
}

}  // namespace Velmar

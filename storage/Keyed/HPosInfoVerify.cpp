// The whole-file verification pass of HPosInfo and its access-method entry
// ZADISlot::S_Verify.
//
// The pass walks pages 1 to the last page of the file one at a time.  Each
// page is pinned under the file's lock (write lock, read lock for a
// read-only file), checked by the page verifier (HPage::VerifyPage and
// HPage::VerifyIndexPage, which fill one HPage::HFirstLast collector) and
// unpinned before the next; the lock is never held between pages, so other
// operations on the file may run while a long pass goes on.  The file's
// recovery mark is set for the whole pass so that damaged pages are read
// leniently instead of force-closing the file.
//
// Findings go to the debug output (bit 14) and to engine events; the
// answer is 0 (sound), 805 (damage), 1 (cancelled) or the task's error.
#include <algorithm>
#include <cstring>
#include <string>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HSCacheMgr.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HFrame.h"
#include "storage/Keyed/ZADISlot.h"

namespace Velmar {

namespace {

// Pin call sites of the pass (diagnostics only).
enum : int32_t { kTagVerifyRoot = 7401, kTagVerifyScan = 7402 };

constexpr int16_t kErrDamaged = 805;
constexpr int16_t kErrPin = 824;
constexpr int16_t kErrCancelled = 1;
// The host application type that asks for the index-lead checks of data
// pages and leaves out the final page count.
constexpr int32_t kToolAppType = 99;

// Engine event codes of the pass.
enum : int32_t {
  kEvEOFMismatch = 60,
  kEvPinFailed = 61,
  kEvNotInFreeList = 62,
  kEvIndexFirst = 63,
  kEvIndexLast = 64,
  kEvLinkMismatch = 66,
  kEvRootFree = 75,
  kEvStart = 90,
  kEvCompleted = 91,
  kEvFailedStats = 92,
  kEvAbortedStats = 93,
  kEvFailed = 94,
  kEvUserAbort = 95,
  kEvStartQuiet = 96,
  kEvSCNRaised = 97,
};

HCacheMgr* VerifyCacheOf() { return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr; }

std::string VerifyNum(uint64_t v) { return std::to_string(v); }

void Log(const std::string& text) {
  if (HBLogOn(14)) HBLog(14, text);
}

// The lock the pass takes: the read lock for a read-only file, the write
// lock otherwise.  Grab and Release pair up; the destructor releases a
// lock still held.
class PassLock {
 public:
  explicit PassLock(HBFile* file) : mFile(file), mRead(file->IsReadOnly()) {}
  ~PassLock() { Release(); }
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;

  void Grab() {
    if (mHeld) return;
    if (mRead)
      mFile->ReaderGrab(false);
    else
      mFile->WriterGrab(false);
    mHeld = true;
  }
  void Release() {
    if (!mHeld) return;
    if (mRead)
      mFile->ReaderRelease(false);
    else
      mFile->WriterRelease(false);
    mHeld = false;
  }

 private:
  HBFile* mFile;
  bool mRead;
  bool mHeld = false;
};

// Sets the file's recovery mark for the life of the object.
class RecoveryMark {
 public:
  explicit RecoveryMark(HBFile* file) : mFile(file) { mFile->SetRecoveryMark(true); }
  ~RecoveryMark() { mFile->SetRecoveryMark(false); }
  RecoveryMark(const RecoveryMark&) = delete;
  RecoveryMark& operator=(const RecoveryMark&) = delete;

 private:
  HBFile* mFile;
};

// The data page a fresh descent from the root reaches for the full key
// `path` (length byte first); 0 when the descent fails.
uint32_t PageReachedFor(HBFile* file, const uint8_t* path) {
  HBKey<255> key;
  std::memcpy(key.GetBytes(), path, KeySize(path));
  HPosInfo cursor;
  if (!cursor.SetToIndexRoot(file, true)) return 0;
  for (uint32_t guard = 0; cursor.GetPage() != nullptr && !cursor.GetPage()->IsDataPage();
       ++guard) {
    if (guard > kMaxTreeLevel || !cursor.DescendLevel(key)) return 0;
  }
  return cursor.GetPage() != nullptr ? cursor.GetCursor()->mCurrentPage : 0;
}

}  // namespace

Error ZADISlot::S_Verify(HVerifyStats* stats) { return HPosInfo::VerifyAllPages(mFile, stats); }

Error HPosInfo::VerifyAllPages(HBFile* file, HVerifyStats* stats) {
  HCacheMgr* cache = VerifyCacheOf();
  if (file == nullptr || cache == nullptr) return Error(807);
  const bool persist = HBEngine::sEngine->GetPersistentCache() != nullptr;
  const bool tool = int32_t(ApplicationInfo::GetInstance().GetApplicationType()) == kToolAppType;
  const bool verifyAlways = (file->GetOpeningFlags() & HBFile::kOpenVerifyAlways) != 0;
  const bool readOnly = file->IsReadOnly();
  const std::string path = HBUtf8(file->GetPath().GetUserEntryFormat());

  // Damaged pages are read leniently for the whole pass.
  RecoveryMark mark(file);
  PassLock lock(file);

  // The last page number: whole pages after the header page.  New pages
  // of an open file reach the end of the file only when written, so the
  // file's changed pages are written first; otherwise pages still in the
  // cache would count as missing and the root's last page be cut back.
  if (!readOnly) (void)cache->FlushFile(file, 0);
  uint32_t pageCount = 0;
  (void)file->GetPagedEOF(pageCount, kPageSize);
  const uint32_t lastPage = pageCount > 0 ? pageCount - 1 : 0;
  // The highest page recovered from the persistent page cache for this
  // file (the end of the pass drops the file's recovered-page set and
  // takes the file off that cache's flush list).
  HSCacheMgr* persistentCache = HBEngine::sEngine->GetPersistentCache();
  const uint32_t recovered = persistentCache ? persistentCache->GetMaxRecoveredPageNum(file) : 0;
  if (persist)
    Log("QNVERIFY: verify with persist cache, lastPgNum " + VerifyNum(lastPage) +
        ", lastRecoveredPgNum " + VerifyNum(recovered) + ", file: " + path);
  if (HBLogOn(2))
    HBLog(2,
          "VerifyAllPages: last page num file/recovered " + VerifyNum(lastPage) + "/" + VerifyNum(recovered));

  if (stats) {
    stats->mTotalBlocks = lastPage;
    stats->mBadBlocks = 0;
    stats->mBlocksProcessed = 0;
  }
  Log("QNVERIFY: started verification of '" + path + "', total blocks to process=" + VerifyNum(lastPage));
  EngineEventSender::Send(stats || verifyAlways ? kEvStart : kEvStartQuiet, file, lastPage, 0, 0);

  Error result(0);
  Error heldAside(0);
  bool rootFailed = false;

  // The root page and the last page it records.
  lock.Grab();
  HFrame* root = cache->PinPage(kTagVerifyRoot, file, 1, HCacheMgr::kPinFreePageOK, nullptr);
  if (root == nullptr || root->GetPage() == nullptr) {
    if (root) cache->UnpinPage(kTagVerifyRoot, root, false);
    root = nullptr;
    Log("QNVERIFY: *ROOT* page could not be pinned");
    EngineEventSender::Send(kEvPinFailed, file, 1, kErrPin, 0);
    result = Error(kErrDamaged);
    rootFailed = true;
  } else {
    HPage* page = root->GetPage();
    if (page->IsFree() || page->MaxSlotLevel() == 0) {
      Log("QNVERIFY: *ROOT* page is marked free, maxLvl " + VerifyNum(page->MaxSlotLevel()));
      EngineEventSender::Send(kEvRootFree, file, 0, 0, 0);
      result = Error(kErrDamaged);
      rootFailed = true;
    } else if (page->mNextPage != lastPage) {
      uint32_t link = page->mNextPage;
      Log("QNVERIFY: Last page #" + VerifyNum(link) + " doesn't match EOF page #" + VerifyNum(lastPage));
      EngineEventSender::Send(kEvEOFMismatch, file, link, lastPage, 0);
      if (readOnly) {
        Log("QNVERIFY: ReadOnly file EOF mismatch, lastPgNum " + VerifyNum(lastPage) +
            ", rootLastPgNum " + VerifyNum(link) + ", lastRecoveredPgNum " + VerifyNum(recovered) +
            ", file: " + path);
        // With statistics the scan still runs; the error is reported at
        // the end.
        if (stats)
          heldAside = Error(kErrDamaged);
        else
          result = Error(kErrDamaged);
      } else if (persist) {
        Log("QNVERIFY: determining last page#, lastPgNum " + VerifyNum(lastPage) + ", rootLastPgNum " +
            VerifyNum(link) + ", lastRecoveredPgNum " + VerifyNum(recovered));
        page->mNextPage = std::max(recovered, link);
        root->MarkDirty();
      } else {
        page->mNextPage = lastPage;
        root->SetDirty();
      }
    }
    cache->UnpinPage(kTagVerifyRoot, root, false);
  }
  lock.Release();

  // The scan, one page at a time.
  bool checking = true;
  uint64_t highestSCN = 0;
  uint32_t freeCount = 0;
  uint32_t freeAdded = 0;
  BitList freePages;
  HPage::HFirstLast collector;
  Task task(7, 1, 1, lastPage, Task::DefaultHandler());
  const unistring title = file->GetPath().GetUserEntryFormat();
  bool taskBegun = false;
  bool taskGoesOn = true;
  if (result.code == 0) {
    lock.Grab();
    BeginTask(&task, &title);
    lock.Release();
    taskBegun = true;
    for (uint32_t j = 1; j <= lastPage && result.code != kErrDamaged; ++j) {
      lock.Grab();
      if (!ContinueTask(&task, j) && checking) {
        taskGoesOn = false;
        Error stop = task.GetError();
        if (stop.code == 0) stop = Error(kErrCancelled);
        if (stats || stop.code != kErrCancelled || verifyAlways) {
          result = stop;
          if (stop.code == kErrCancelled) {
            Log("QNVERIFY: user abort, aborting rest of verification from page #" + VerifyNum(j));
            if (verifyAlways) EngineEventSender::Send(kEvUserAbort, file, j, 0, 0);
          }
          lock.Release();
          break;
        }
        // Without statistics the remaining pages are still read (not
        // checked) so that the highest page change count is found.
        Log("QNVERIFY: user abort, skipping rest of verification from page #" + VerifyNum(j));
        EngineEventSender::Send(kEvUserAbort, file, j, 0, 0);
        checking = false;
        result = Error(kErrCancelled);
      }
      Error pageResult(0);
      HFrame* frame = cache->PinPage(kTagVerifyScan, file, j, HCacheMgr::kPinFreePageOK, nullptr);
      if (frame == nullptr || frame->GetPage() == nullptr) {
        if (frame) cache->UnpinPage(kTagVerifyScan, frame, false);
        Log("QNVERIFY: Page #" + VerifyNum(j) + " could not be pinned");
        EngineEventSender::Send(kEvPinFailed, file, j, kErrPin, 0);
        pageResult = Error(kErrDamaged);
      } else {
        HPage* page = frame->GetPage();
        highestSCN = std::max(highestSCN, page->GetModCount());
        if (page->IsFree()) {
          ++freeCount;
          freePages.Add(j);
          if (!file->IsFreePage(j)) {
            file->AddFreePageNum(j);
            ++freeAdded;
            if (!persist) {
              Log("QNVERIFY FREE: Page #" + VerifyNum(j) + " not present in free list");
              EngineEventSender::Send(kEvNotInFreeList, file, j, 0, 0);
            }
          }
        } else if (checking) {
          // A page at no valid level is neither data nor index; the page
          // verifier reports it as damaged.
          if (!HPage::VerifyPage(frame, &collector)) pageResult = Error(kErrDamaged);
          if (pageResult.code == 0 && page->IsDataPage() && tool) {
            uint8_t path[256];
            page->FirstLeaf(path);
            uint32_t reached = PageReachedFor(file, path);
            if (reached != j) {
              Log("QNVERIFY DATA: Index does not lead to first entry of page #" + VerifyNum(j) +
                  ", instead it goes to page #" + VerifyNum(reached));
              EngineEventSender::Send(kEvIndexFirst, file, j, reached, 0);
              pageResult = Error(kErrDamaged);
            } else {
              page->LastLeaf(path);
              reached = PageReachedFor(file, path);
              if (reached != j) {
                Log("QNVERIFY DATA: Index does not lead to last entry of page #" + VerifyNum(j) +
                    ", instead it goes to page #" + VerifyNum(reached));
                EngineEventSender::Send(kEvIndexLast, file, j, reached, 0);
                pageResult = Error(kErrDamaged);
              }
            }
          }
          if (pageResult.code == 0 && !page->IsDataPage() &&
              !HPage::VerifyIndexPage(frame, &collector))
            pageResult = Error(kErrDamaged);
        }
        cache->UnpinPage(kTagVerifyScan, frame, false);
        // A verification pass should not fill the cache; a damaged page is
        // not kept as it was leniently read.
        if (!checking || pageResult.code != 0 || (!tool && collector.mIndexed.IsSet(j)))
          cache->Invalidate(file, j, nullptr);
      }
      lock.Release();
      if (pageResult.code != 0) result = pageResult;
      if (stats) {
        ++stats->mBlocksProcessed;
        if (pageResult.code != 0) {
          heldAside = pageResult;
          result = Error(0);
          ++stats->mBadBlocks;
        }
      }
    }
    if (persist && freeAdded > 0) {
      Log("QNVERIFY FREE: total " + VerifyNum(freeAdded) + " pages not present in free list");
      EngineEventSender::Send(kEvNotInFreeList, file, freeAdded, 0, 0);
    }
  }

  // The file's change counter covers every page.
  lock.Grab();
  if (file->GetSCN() < highestSCN) {
    Log("QNVERIFY: reset maxSCN from " + VerifyNum(file->GetSCN()) + " to " + VerifyNum(highestSCN));
    EngineEventSender::Send(kEvSCNRaised, file, uint32_t(highestSCN >> 32), uint32_t(highestSCN),
                            0);
    file->RaiseSCN(highestSCN);
  }

  // Every page is the root, indexed or free.
  if (taskBegun && result.code == 0 && heldAside.code == 0 && checking && !tool && !persist) {
    uint64_t indexed = collector.mIndexed.GetCount();
    if (uint64_t(lastPage) != indexed + freeCount + 1) {
      Log("QNVERIFY: indexedCount " + VerifyNum(indexed + 1) + " plus freeCount " + VerifyNum(freeCount) +
          " = " + VerifyNum(indexed + freeCount + 1) + " doesn't match page count " + VerifyNum(lastPage));
      // Pages between consecutive indexed pages, and after the last one,
      // that are not free are reached by no index entry.
      uint32_t previous = 1;
      auto reportGap = [&](uint32_t from, uint32_t to) {
        for (uint32_t j = from; j < to; ++j) {
          if (freePages.IsSet(j)) continue;
          Log("QNVERIFY: Index does not lead to page #" + VerifyNum(j));
          EngineEventSender::Send(kEvIndexFirst, file, j, 0, 0);
        }
      };
      unsigned int page = 0;
      for (bool more = collector.mIndexed.GetBegin(page); more;
           more = collector.mIndexed.GetNext(page, page)) {
        if (page > previous) reportGap(previous + 1, page);
        previous = std::max<uint32_t>(previous, page);
      }
      if (previous < lastPage) reportGap(previous + 1, lastPage + 1);
      result = Error(kErrDamaged);
    }
  }
  lock.Release();

  // The next and previous links of each level agree.
  if (taskBegun && result.code == 0 && heldAside.code == 0 && checking) {
    lock.Grab();
    taskGoesOn = taskGoesOn && ContinueTask(&task);
    lock.Release();
  }
  if (taskBegun && result.code == 0 && heldAside.code == 0 && checking && taskGoesOn) {
    for (uint16_t level = 0; level <= kMaxTreeLevel; ++level) {
      if (collector.mEntered[level] == collector.mLeft[level]) continue;
      Log("QNVERIFY: Next/Prev link mismatch at lvl " + VerifyNum(level));
      EngineEventSender::Send(kEvLinkMismatch, file, 0, level, 0);
      result = Error(kErrDamaged);
      if (gDebugger.HasExtraFlag("PersistCache") && HBLogOn(15)) {
        BitList& verified = collector.mDebugVerified[level];
        BitList& prev = collector.mDebugLeft[level];
        BitList& nextSet = collector.mDebugEntered[level];
        HBLog(15, "VerifyAllPages: szVerified " + VerifyNum(verified.GetCount()) + ", szPrev " +
                      VerifyNum(prev.GetCount()) + ", szNext " + VerifyNum(nextSet.GetCount()));
        auto missing = [&](BitList& from, BitList& in, const std::string& what,
                           const std::string& where) {
          unsigned int p = 0;
          for (bool more = from.GetBegin(p); more; more = from.GetNext(p, p)) {
            if (!in.IsSet(p))
              HBLog(15, "VerifyAllPages: firsLastCheck " + what + " " + VerifyNum(p) + " not in " +
                            where + "...");
          }
        };
        missing(nextSet, prev, "nextPage", "prevSet");
        missing(prev, nextSet, "prevPage", "nextSet");
        missing(nextSet, verified, "nextPage", "verified");
        missing(verified, nextSet, "verified", "nextSet");
        missing(prev, verified, "prevPage", "verified");
        missing(verified, prev, "verified", "prevSet");
      }
      break;
    }
  }

  if (taskBegun) {
    lock.Grab();
    EndTask(&task);
    lock.Release();
  }
  if (stats) {
    if (result.code == 0) result = heldAside;
    if (rootFailed) {
      stats->mBlocksProcessed = 1;
      stats->mBadBlocks = 1;
    }
  }

  if (persistentCache) {
    (void)file->FlushPages(result.code != 0 ? 4 : 0, "VerifyAllPages");
    persistentCache->DropRecoveredPageSet(file);
    persistentCache->RemoveFileFromFlushList(file);
  }

  // The report.
  if (result.code == 0) {
    Log("QNVERIFY: completed verification of '" + path + "', blocks processed=" + VerifyNum(lastPage));
    EngineEventSender::Send(kEvCompleted, file, lastPage, 0, 0);
  } else if (stats) {
    if (result.code == kErrCancelled) {
      Log("QNVERIFY: aborted verification of '" + path + "'; found " + VerifyNum(stats->mBadBlocks) +
          " bad blocks out of " + VerifyNum(stats->mBlocksProcessed) + " processed");
      EngineEventSender::Send(kEvAbortedStats, file, stats->mBadBlocks, stats->mBlocksProcessed, 0);
    } else {
      Log("QNVERIFY: failed verification of '" + path + "', error " + VerifyNum(uint16_t(result.code)) +
          "; found " + VerifyNum(stats->mBadBlocks) + " bad blocks out of " +
          VerifyNum(stats->mBlocksProcessed) + " processed");
      EngineEventSender::Send(kEvFailedStats, file, uint32_t(uint16_t(result.code)),
                              stats->mBadBlocks, stats->mBlocksProcessed);
    }
  } else if (result.code != kErrCancelled) {
    Log("QNVERIFY: failed verification of '" + path + "', error " + VerifyNum(uint16_t(result.code)));
    EngineEventSender::Send(kEvFailed, file, uint32_t(uint16_t(result.code)), 0, 0);
  }
  // `mark` clears the recovery mark.
  return result;
}

}  // namespace Velmar

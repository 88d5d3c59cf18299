#include "storage/Keyed/HSubTxn.h"

#include <new>
#include <sstream>

#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HCachePageImage.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/HSCacheMgr.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HFrame.h"

namespace Velmar {

namespace {

HSCacheMgr* SubTxnPersistentCache() {
  return HBEngine::sEngine ? HBEngine::sEngine->GetPersistentCache() : nullptr;
}

std::string Addr(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

std::string FileName(const HBFile* file) { return file ? HBUtf8(file->GetBaseName()) : ""; }

}  // namespace

// ---- HSubTxn -----------------------------------------------------------------

HSubTxn::~HSubTxn() {
  Clear();
  mKind = 0;
}

bool HSubTxn::IsListed(const HFrame* frame) const {
  return frame->mSubTxn == this &&
         (frame == mListHead || frame == mListTail || frame->mTxnNext || frame->mTxnPrev);
}

void HSubTxn::Begin(SubTxnType kind, HBFile* file) {
  mKind = kind;
  mFile = file;
  mCheckpoint = file ? file->NextCheckpoint() : 0;
  if (mListHead || mListTail) {
    if (HBLogOn(15)) HBLog(15, "HSubTxn::Begin: inconsistent state detected.");
    Clear();
  }
  mFrameCount = 0;
  mListHead = mListTail = nullptr;
  if (file) ++file->SubTxnCount();
  if (HSCacheMgr* hs = SubTxnPersistentCache()) hs->IncrementSubTxnCount();
}

void HSubTxn::AddToEndOfTxnList(HFrame* frame) {
  if (frame == mListTail || (frame->mSubTxn == this && (frame->mTxnNext || frame->mTxnPrev)))
    return;
  frame->mTxnPrev = mListTail;
  frame->mTxnNext = nullptr;
  if (mListTail) {
    mListTail->mTxnNext = frame;
  } else {
    mListHead = frame;
  }
  mListTail = frame;
  frame->mSubTxn = this;
}

void HSubTxn::UnlinkFromTxnList(HFrame* frame) {
  if (!IsListed(frame)) return;
  if (frame->mTxnPrev) {
    frame->mTxnPrev->mTxnNext = frame->mTxnNext;
  } else {
    mListHead = frame->mTxnNext;
  }
  if (frame->mTxnNext) {
    frame->mTxnNext->mTxnPrev = frame->mTxnPrev;
  } else {
    mListTail = frame->mTxnPrev;
  }
  frame->mTxnNext = frame->mTxnPrev = nullptr;
  frame->mSubTxn = nullptr;
}

void HSubTxn::RemoveFrame(HFrame* frame) {
  if (!frame) return;
  if (frame->mSubTxn != this && HBLogOn(15)) {
    if (frame->mSubTxn) {
      HBLog(15, "HSubTxn::RemoveFrame: inconsistent subtxn context " + Addr(frame->mSubTxn) +
                    ", this " + Addr(this) + ", file: " + FileName(mFile));
    } else {
      HBLog(15, "HSubTxn::RemoveFrame: inconsistent subtxn context(NULL), this " + Addr(this) +
                    ", file: " + FileName(mFile));
    }
  }
  if (IsListed(frame)) {
    UnlinkFromTxnList(frame);
    if (mFrameCount.load() > 0) --mFrameCount;
  }
}

void HSubTxn::CommitOneFrame(HFrame* frame) {
  frame->CommitWorkPage();
  frame->UpdateCP(mCheckpoint);
  if (HBFile* file = frame->mFile.load()) file->AppendToFlushList(frame);
}

void HSubTxn::AddFrame(HFrame* frame) {
  if (!frame) return;
  if (mKind == 0) {
    if (HBLogOn(15))
      HBLog(15, "HSubTxn::AddFrame: SubTxn not begun yet, treat as single frame SubTxn...");
    // A lone frame commits under its own file's next checkpoint, which then
    // becomes committed: the number this object kept from an earlier
    // sub-transaction may belong to another file and lie beyond this
    // file's committed checkpoint, which would make a restart ignore the
    // page.
    HBFile* file = frame->mFile.load();
    HSCacheMgr* hs = SubTxnPersistentCache();
    if (!file || !hs) {
      CommitOneFrame(frame);
      return;
    }
    uint64_t checkpoint = file->NextCheckpoint();
    frame->CommitWorkPage();
    frame->UpdateCP(checkpoint);
    file->AppendToFlushList(frame);
    if (checkpoint > file->GetCommittedCheckpoint()) {
      file->SetCommittedCheckpoint(checkpoint);
      (void)hs->StoreCommittedCheckpoint(file, checkpoint);
    }
    return;
  }
  if (frame->mSubTxn) {
    if (frame->mSubTxn != this && HBLogOn(15)) {
      HBLog(15, "HSubTxn::AddFrame: inconsistent subtxn context " + Addr(frame->mSubTxn) +
                    ", this " + Addr(this) + ", file: " + FileName(mFile));
    }
    if (frame->mSubTxn == this) {
      RemoveFrame(frame);
    } else {
      frame->mSubTxn->RemoveFrame(frame);
    }
  }
  AddToEndOfTxnList(frame);
  uint32_t count = ++mFrameCount;
  if (mFile) mFile->NoteSubTxnSize(count);
  // A sub-transaction may not hold the persistent cache's frames hostage:
  // at half of them it commits what it has and keeps collecting.
  if (HSCacheMgr* hs = SubTxnPersistentCache()) {
    uint32_t half = hs->GetCachePages() / 2;
    if (half > 0 && count >= half) {
      if (HBLogOn(15)) {
        HBLog(15, "HSubTxn::AddFrame: forcing flush due to large subtxn nFrames " +
                      std::to_string(count) + ", file " + FileName(mFile));
      }
      (void)Flush();
    }
  }
}

HFrame* HSubTxn::RemoveHead() {
  HFrame* head = mListHead;
  if (head) RemoveFrame(head);
  return head;
}

void HSubTxn::Clear() {
  while (mListHead) RemoveFrame(mListHead);
  mListTail = nullptr;
  mFrameCount = 0;
}

uint32_t HSubTxn::Flush() {
  while (HFrame* frame = RemoveHead()) CommitOneFrame(frame);
  if (mFrameCount.load() != 0 || mListHead || mListTail) {
    if (HBLogOn(15)) {
      HBLog(15, "HSubTxn::Flush: inconsistent subtxn context nFrames " +
                    std::to_string(mFrameCount.load()) + " txnListHd " + Addr(mListHead) +
                    " txnListTl " + Addr(mListTail) + ", file: " + FileName(mFile));
    }
    mListHead = mListTail = nullptr;
    mFrameCount = 0;
  }
  return mFile ? mFile->FlushPages(0x1, "HSubTxn::Flush") : 0;
}

uint32_t HSubTxn::Commit(bool log, const char* name) {
  static HSubTxnCounters sMemoryCounters("HSubTxnCounters");
  HSCacheMgr* hs = SubTxnPersistentCache();
  HSubTxnCounters& sCounters = hs ? hs->GetSubTxnCounters() : sMemoryCounters;
  uint32_t result = 0;
  uint32_t n = mFrameCount.load();
  ++sCounters.mSubtxnCommit;
  sCounters.mPagesCommit += n;
  if (n == 0) {
    ++sCounters.mEmptyCommit;
  } else {
    if (n == 1) {
      ++sCounters.mSinglePageCommit;
    } else if (n == 2) {
      ++sCounters.mDoublePageCommit;
    } else {
      ++sCounters.mMultiPageCommit;
    }
    uint32_t nData = 0, nIndex = 0, nFree = 0;
    while (HFrame* frame = RemoveHead()) {
      frame->CommitWorkPage();
      frame->UpdateCP(mCheckpoint);
      if (frame->IsHSDirty()) {
        if (HBFile* file = frame->mFile.load()) file->AppendToFlushList(frame);
      }
      if (frame->mImage) {
        uint16_t level = PageImage::GetLevel(frame->GetImageBytes());
        if (level == PageImage::kFreeLevel) {
          ++nFree;
        } else if (level == 0) {
          ++nData;
        } else {
          ++nIndex;
        }
      }
    }
    if (mFrameCount.load() != 0 || mListHead || mListTail) {
      if (HBLogOn(15)) {
        HBLog(15, "HSubTxn::Commit: inconsistent subtxn context nFrames " +
                      std::to_string(mFrameCount.load()) + " txnListHd " + Addr(mListHead) +
                      " txnListTl " + Addr(mListTail) + ", file: " + FileName(mFile));
      }
      mListHead = mListTail = nullptr;
      mFrameCount = 0;
    }
    if (log && (nFree > 0 || (n > 1 && (nData + nIndex) > 0)) && HBLogOn(15)) {
      HBLog(15, std::string("HSubTxn::Commit: ") + (name ? name : "unknown") + ", nData " +
                    std::to_string(nData) + ", nIndex " + std::to_string(nIndex) + ", nFree " +
                    std::to_string(nFree) + ", nEmpty " +
                    std::to_string(sCounters.mEmptyCommit.GetCount()) + ", nFrames " +
                    std::to_string(n));
    }
    if (mFile) {
      mFile->SetCommittedCheckpoint(mCheckpoint);
      // The commit becomes durable here: the file's record in the mapped
      // file-reference table now covers every page copied above.
      if (HSCacheMgr* hs = SubTxnPersistentCache()) {
        if (!hs->StoreCommittedCheckpoint(mFile, mCheckpoint) && HBLogOn(2)) {
          HBLog(2, "HSubTxn::Commit: failed to find file info cache for file: " +
                       FileName(mFile) + ", serial#: " + std::to_string(mFile->GetSerialNumber()));
        }
      }
      result = mFile->CheckForFlush(n);
    }
  }
  if (mFile && mFile->SubTxnCount().load() > 0) --mFile->SubTxnCount();
  if (HSCacheMgr* hs = SubTxnPersistentCache()) hs->DecrementSubTxnCount();
  mKind = 0;
  return result;
}

}  // namespace Velmar

// The page-level cursor: descent through the index, searches and edits on
// data pages, and the reshaping of the B-tree (share, split, merge, root
// changes).
//
// Design notes.
//
// * Pins.  The cursor holds at most one pin of its own, on mFrame.  Any
//   other page (neighbours, the root, a child) is pinned only for the step
//   that needs it.  The page layer hands pins over through SetFrame and the
//   Adjust callbacks: when an entry moves to another page, the callback
//   unpins the old frame and pins the new one.
//
// * Dirty pages.  An edit calls HFrame::SetDirty at once, which gives the
//   page a new modification count; SavePosition records the count after the
//   edits, so the next operation of the same slot trusts its saved slot
//   positions, while every other slot on that page finds its entry again by
//   key.  Frames are unpinned clean: UnpinPage puts a frame that is already
//   dirty on the flush list.
//
// * Creating a path.  Each insertion that finds no room makes room (share
//   with the left page, or split) and then starts the search of the key
//   again from the root, because the page that now holds the place of the
//   key is not known before.  Nodes already inserted stay, so the restart
//   only finds them again.  Restarts are bounded.
#include "storage/Keyed/HPosInfo.h"

#include <cstring>
#include <sstream>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HBLog.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HFrame.h"
#include "storage/Keyed/HSubTxn.h"

namespace Velmar {

namespace {

// Call-site numbers for the page cache's diagnostics.
enum PinTag : int32_t {
  kTagRestore = 5101,
  kTagRoot,
  kTagChild,
  kTagNeighbour,
  kTagMove,
  kTagCopy,
  kTagDelete,
  kTagCreate,
  kTagIndex,
};

constexpr uint32_t kMaxRestarts = 64;
// Pins of pages that a cursor saw earlier or that a link names: a page past
// the end of the file gives an empty frame, and a page freed since (by a
// merge or a deletion under another position) is read as a free page, so
// that the caller can find its entry again instead of the file being
// closed as damaged.
constexpr uint32_t kTolerantPin = HCacheMgr::kPinPastEOFEmpty | HCacheMgr::kPinFreePageOK;
constexpr uint16_t kNoLevel = 0xFFFF;

HCacheMgr* PosInfoCache() { return HBEngine::sEngine ? HBEngine::sEngine->GetCacheMgr() : nullptr; }

// The child page number of an index entry: its 4-byte value.
uint32_t ChildPageOf(const HPage* page, HSlotPos pos) { return page->GetChildPage(pos); }

bool UsableFrame(HFrame* frame) {
  return frame && frame->mPageNum.load() != kNoPageNum && frame->GetPage() &&
         !frame->GetPage()->IsFree();
}

// The one-sub-key key of a marker.
const uint8_t kBeginHSub[2] = {0x00, 0x01};

bool KeysEqual(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

}  // namespace

// ----------------------------------------------------------------------------
// Construction

HPosInfo::HPosInfo() : mCursor(&mScratch) {}

HPosInfo::HPosInfo(const HPosInfo& other) : mCursor(&mScratch) {
  mScratch = *other.mCursor;
  if (other.mFrame && PosInfoCache()) {
    HFrame* f = PosInfoCache()->PinPage(kTagCopy, other.mCursor->mFile, other.mFrame->mPageNum.load(),
                                 kTolerantPin, other.mFrame);
    if (f != other.mFrame && f) {
      std::ostringstream s;
      s << " HPosInfo pageNum:" << other.mFrame->mPageNum.load()
        << " pinCount:" << f->GetPinCount();
      HBLog(Debug::kAlwaysPrint, s.str());
    }
    mFrame = f;
  }
}

HPosInfo::~HPosInfo() { Unpin(); }

HPage* HPosInfo::GetPage() const { return mFrame ? mFrame->GetPage() : nullptr; }

void HPosInfo::Unpin(bool dirty) {
  if (mFrame) {
    if (PosInfoCache()) PosInfoCache()->UnpinPage(kTagRestore, mFrame, dirty);
    mFrame = nullptr;
  }
}

HFrame* HPosInfo::PinNeighbour(uint32_t page) {
  if (!PosInfoCache() || page == 0 || !mCursor->mFile) return nullptr;
  return PosInfoCache()->PinPage(kTagNeighbour, mCursor->mFile, page, kTolerantPin,
                          nullptr);
}

void HPosInfo::MarkDirty() {
  if (mFrame) mFrame->SetDirty();
}

// ----------------------------------------------------------------------------
// Restoring and saving

bool HPosInfo::RestorePosition(ZADISlot* slot) {
  Unpin();
  mCursor = slot;
  mOwner = slot;
  if (slot->mCurrentPage == ZADISlot::kNoPage) return true;
  if (!PosInfoCache() || !slot->mFile) {
    slot->mAnchorPos.mLevel = kNoLevel;
    return false;
  }
  HFrame* hint = slot->mCachedFrame.load(std::memory_order_acquire);
  mFrame = PosInfoCache()->PinPage(kTagRestore, slot->mFile, slot->mCurrentPage,
                            kTolerantPin, hint);
  if (!mFrame) {
    slot->mAnchorPos.mLevel = kNoLevel;
    return false;
  }
  HPage* page = mFrame->GetPage();
  if (mFrame->mPageNum.load() == kNoPageNum || page->IsFree() ||
      page->GetModCount() != slot->mPageModCount.load(std::memory_order_acquire)) {
    slot->mCurrentPos.mLevel = kNoLevel;
  }
  return true;
}

void HPosInfo::SavePosition(ZADISlot* slot) {
  mCursor->mCachedFrame.store(mFrame, std::memory_order_release);
  if (mFrame) {
    mCursor->mPageModCount.store(mFrame->GetPage()->GetModCount(), std::memory_order_release);
    Unpin();
  }
  if (slot && slot != mCursor) *slot = *mCursor;
}

void HPosInfo::SaveAnchorOnly(ZADISlot* slot) {
  slot->mAnchorPage = mCursor->mAnchorPage;
  slot->mAnchorPos = mCursor->mAnchorPos;
  slot->mAnchorKey = mCursor->mAnchorKey;
}

void HPosInfo::DontSavePosition() { Unpin(); }

void HPosInfo::RefreshPosition(ZADISlot* slot) {
  RestorePosition(slot);
  if (!mCursor->mCurrentKey.IsEmpty()) {
    uint32_t pending = mCursor->mPending;
    HBKey<255> key(mCursor->mCurrentKey);
    if (SetCurrent(key, true)) mCursor->mPending = pending;
  }
  SavePosition(slot);
}

bool HPosInfo::ReestablishCurrent() {
  if (mCursor->mCurrentKey.IsEmpty()) return true;
  if (mCursor->mCurrentPos.mLevel == kNoLevel || !mFrame || !UsableFrame(mFrame)) {
    uint32_t pending = mCursor->mPending;
    HBKey<255> key(mCursor->mCurrentKey);
    if (SetCurrent(key, true)) mCursor->mPending = pending;
  }
  return mCursor->mCurrentPos.mLevel != kNoLevel && mFrame != nullptr;
}

bool HPosInfo::SetToIndexRoot(HBFile* file, bool setAnchor) {
  Unpin();
  if (mCursor->mFile != file) {
    mCursor->mCachedFrame.store(nullptr, std::memory_order_release);
    mCursor->mFile = file;
  }
  if (!PosInfoCache() || !file) return false;
  mFrame = PosInfoCache()->PinPage(kTagRoot, file, 1, 0, nullptr);
  if (!mFrame) return false;
  mCursor->mCurrentPage = 1;
  mCursor->mCurrentPos = HSlotPos(0, 0);
  mCursor->mPending = 0;
  if (setAnchor) {
    mCursor->mAnchorPage = 1;
    mCursor->mAnchorPos = HSlotPos(0, 0);
    mCursor->mAnchorKey.Clear();
  }
  return true;
}

void HPosInfo::SetToFrame(HFrame* frame) {
  Unpin();
  mCursor->mFile = frame->mFile.load();
  frame->Pin(kTagMove);
  mFrame = frame;
  mCursor->mCurrentPage = frame->mPageNum.load();
  mCursor->mAnchorPage = mCursor->mCurrentPage;
  mCursor->mCurrentPos = HSlotPos(0, 0);
  mCursor->mAnchorPos = HSlotPos(0, 0);
  mCursor->mAnchorKey.Clear();
}

void HPosInfo::NormalizePos() {
  HPage* page = GetPage();
  if (!page) return;
  page->NormalizePagePos(*mCursor);
}

// ----------------------------------------------------------------------------
// Descending

bool HPosInfo::DescendSlot(const HBAbstractKey& subkey) {
  HPage* page = GetPage();
  if (!page) return false;
  HSlotPos first, last;
  HSlotPos cur = mCursor->mCurrentPos;
  if (page->NumChildren(cur, &first, &last) == 0) return false;
  HSlotPos res;
  // `subkey` is a one-sub-key key; the page compares the sub-key itself.
  if (subkey.IsEmpty()) return false;
  if (!page->FindSubkey(subkey.GetBytes() + 1, first.mLevel, first.mIndex,
                        uint16_t(last.mIndex + 1), res))
    return false;
  mCursor->mCurrentPos = res;
  return true;
}

// Walks the sub-keys of `key` from the current position.  Stops at an entry
// with a value (true).  `exact` tells (in and out) whether the path still
// matches.  At a mismatch the position becomes the leaf before the place of
// the key (the last leaf below the previous sibling, or the leaf before the
// subtree), or the leftmost leaf of the node when no leaf precedes it.
bool HPosInfo::PathSearch(const HBAbstractKey& key, bool& exact) {
  HPage* page = GetPage();
  if (!page) return false;
  HSlotPos& pos = mCursor->mCurrentPos;
  HKeyPos kp;
  while (kp.GetNextSubkey(key.GetBytes())) {
    if (pos.mLevel != 0 && page->HasData(page->Slot(pos))) return true;
    HSlotPos first, last;
    if (page->NumChildren(pos, &first, &last) == 0) {
      // A leaf without value, or an empty node: nothing below to search.
      exact = false;
      return pos.mLevel != 0;
    }
    HSlotPos res;
    bool found = page->FindSubkey(kp.mCurrent, first.mLevel, first.mIndex,
                                  uint16_t(last.mIndex + 1), res);
    if (found) {
      pos = res;
      continue;
    }
    exact = false;
    if (res.mIndex > last.mIndex) {
      pos = page->RightMostLeaf(last);
    } else if (res.mIndex > first.mIndex) {
      pos = page->RightMostLeaf(HSlotPos(res.mLevel, uint16_t(res.mIndex - 1)));
    } else {
      HSlotPos leftmost = page->LeftMostLeaf(first);
      HSlotPos before = page->FindPreviousLeaf(leftmost);
      pos = before.mLevel == kNoLevel ? leftmost : before;
    }
    return true;
  }
  return pos.mLevel != 0 && page->HasData(page->Slot(pos));
}

bool HPosInfo::DescendLevel(const HBAbstractKey& key) {
  HPage* page = GetPage();
  if (!page) return false;
  mCursor->mCurrentPos = HSlotPos(0, 0);
  bool exact = true;
  bool atEntry = PathSearch(mCursor->mAnchorKey, exact);
  if (!atEntry && page->IsDataPage() && exact) {
    mCursor->mAnchorPage = mCursor->mCurrentPage;
    mCursor->mAnchorPos = mCursor->mCurrentPos;
  }
  if (!atEntry) atEntry = PathSearch(key, exact);
  if (!atEntry) {
    HSlotPos pos = mCursor->mCurrentPos;
    if (exact) {
      HSlotPos first, last;
      uint8_t sub[256];
      bool beginChild = false;
      if (page->NumChildren(pos, &first, &last) > 0) {
        page->GetKey(page->Slot(first), sub);
        beginChild = KeysEqual(sub, KBeginH.GetBytes() + 1) || (sub[0] == 0 && sub[1] == 1);
      }
      if (beginChild) {
        pos = page->LeftMostLeaf(first);
      } else {
        HSlotPos leftmost = pos.mLevel == 0 ? page->FirstLeaf() : page->LeftMostLeaf(pos);
        HSlotPos before = page->FindPreviousLeaf(leftmost);
        pos = before.mLevel == kNoLevel ? leftmost : before;
      }
    } else {
      pos = page->RightMostLeaf(pos);
    }
    mCursor->mCurrentPos = pos;
  }
  uint32_t child = ChildPageOf(page, mCursor->mCurrentPos);
  Unpin();
  if (child == 0 || !PosInfoCache()) return false;
  mFrame = PosInfoCache()->PinPage(kTagChild, mCursor->mFile, child, kTolerantPin,
                            nullptr);
  if (!mFrame) return false;
  if (!UsableFrame(mFrame)) {
    Unpin();
    return false;
  }
  mCursor->mCurrentPage = child;
  mCursor->mCurrentPos = HSlotPos(0, 0);
  return true;
}

bool HPosInfo::GotoViaIndex(const HBAbstractKey& key) {
  ZADISlot* c = mCursor;
  if (!SetToIndexRoot(c->mFile, false)) {
    c->mAnchorPos.mLevel = kNoLevel;
    c->mCurrentPos.mLevel = kNoLevel;
    return false;
  }
  uint32_t guard = 0;
  while (!GetPage()->IsDataPage()) {
    if (++guard > kMaxNesting + 1 || !DescendLevel(key)) {
      c->mAnchorPos.mLevel = kNoLevel;
      c->mCurrentPos.mLevel = kNoLevel;
      return false;
    }
  }
  c->mCurrentPos = HSlotPos(0, 0);
  HKeyPos kp;
  HBKey<255> sub;
  while (kp.GetNextSubkey(c->mAnchorKey.GetBytes())) {
    sub.Clear();
    AppendSubkey(sub.GetBytes(), kp.mCurrent);
    if (!DescendSlot(sub)) {
      c->mAnchorPos.mLevel = kNoLevel;
      c->mCurrentPos.mLevel = kNoLevel;
      return false;
    }
  }
  c->mAnchorPage = c->mCurrentPage;
  c->mAnchorPos = c->mCurrentPos;
  return true;
}

uint32_t HPosInfo::FirstPage(uint16_t level) {
  if (!PosInfoCache() || !mCursor->mFile) return 1;
  uint32_t pageNum = 1;
  HFrame* f = PosInfoCache()->PinPage(kTagRoot, mCursor->mFile, 1, 0, nullptr);
  for (uint32_t guard = 0; f && guard <= kMaxNesting + 1; ++guard) {
    HPage* p = f->GetPage();
    if (p->mPhysLevel <= level || p->IsFree()) {
      PosInfoCache()->UnpinPage(kTagRoot, f, false);
      return pageNum;
    }
    uint32_t child = ChildPageOf(p, p->FirstLeaf());
    PosInfoCache()->UnpinPage(kTagRoot, f, false);
    if (child == 0) return 1;
    pageNum = child;
    f = PosInfoCache()->PinPage(kTagChild, mCursor->mFile, child, kTolerantPin, nullptr);
  }
  if (f) PosInfoCache()->UnpinPage(kTagRoot, f, false);
  return 1;
}

// ----------------------------------------------------------------------------
// Finding and creating a path

bool HPosInfo::SetCurrent(const HBAbstractKey& key, bool normalize) {
  return SetPath(key, nullptr, 0, normalize ? uint32_t(kNormalize) : 0u);
}

bool HPosInfo::SetPath(const HBAbstractKey& keyIn, BlobProxy* value, uint32_t length,
                       uint32_t flags) {
  // The key may be one of this cursor's own fields; work on a copy.
  HBKey<255> key(keyIn);
  ZADISlot* c = mCursor;
  const bool create = (flags & kCreate) != 0;
  // The value is read from the proxy's position; every attempt starts there.
  const uint32_t valueStart = value ? value->GetPosition() : 0;
  bool inserted = false;
  bool certain = false;
  uint8_t firstPathBefore[256];
  firstPathBefore[0] = 0;
  bool haveFirstPath = false;

  auto reindexIfNeeded = [&]() {
    if (!haveFirstPath || !mFrame) return;
    uint8_t now[256];
    GetPage()->FirstLeaf(now);
    if (!KeysEqual(now, firstPathBefore)) {
      HFrame* f = mFrame;
      f->Pin(kTagIndex);
      ReIndex(f);
      PosInfoCache()->UnpinPage(kTagIndex, f, false);
    }
    haveFirstPath = false;
  };

  // 1. Locate the anchor.
  if (!mFrame || !GetPage()->IsDataPage() || !UsableFrame(mFrame)) {
    if (!GotoViaIndex(key)) return false;
    certain = true;
  } else if (c->mCurrentPos.mLevel == kNoLevel) {
    c->mCurrentPos = HSlotPos(0, 0);
    HKeyPos kp;
    HBKey<255> sub;
    bool ok = true;
    while (kp.GetNextSubkey(c->mAnchorKey.GetBytes())) {
      sub.Clear();
      AppendSubkey(sub.GetBytes(), kp.mCurrent);
      if (!DescendSlot(sub)) {
        ok = false;
        break;
      }
    }
    if (!ok) {
      if (!GotoViaIndex(key)) return false;
      certain = true;
    } else {
      c->mAnchorPage = c->mCurrentPage;
      c->mAnchorPos = c->mCurrentPos;
    }
  } else {
    HPage* page = GetPage();
    HSlotPos pos = c->mCurrentPos;
    uint16_t anchorLevel = uint16_t(c->mAnchorKey.SubKeyCount());
    for (uint32_t guard = 0; pos.mLevel > anchorLevel && guard <= kMaxNesting; ++guard)
      pos = page->FindParent(pos);
    if (pos.mLevel == kNoLevel || pos.mLevel != anchorLevel) {
      if (!GotoViaIndex(key)) return false;
      certain = true;
    } else {
      c->mAnchorPage = c->mCurrentPage;
      c->mAnchorPos = pos;
    }
  }
  if (!certain && c->mAnchorPos.mLevel != 0) {
    uint16_t count = GetPage()->GetSlotMatrix().Count(c->mAnchorPos.mLevel);
    certain = c->mAnchorPos.mIndex > 0 && c->mAnchorPos.mIndex + 1 < count;
  }

  for (uint32_t restarts = 0;; ++restarts) {
    if (restarts > kMaxRestarts) return false;
    HSlotPos pos = c->mAnchorPos;
    HKeyPos kp;
    bool restart = false;
    while (!restart && kp.GetNextSubkey(key.GetBytes())) {
      const uint8_t* sub = kp.mCurrent;
      const bool lastSub = !kp.mMore;
      // Attempts at this sub-key: a node without children first gets its
      // markers, then the sub-key is looked up again.
      for (uint32_t attempt = 0;; ++attempt) {
        HPage* page = GetPage();
        if (!page || attempt > 4) return false;
        HSlotPos first, last;
        uint32_t n = page->NumChildren(pos, &first, &last);
        bool found = false;
        HSlotPos res = pos;
        if (n > 0) {
          found =
              page->FindSubkey(sub, first.mLevel, first.mIndex, uint16_t(last.mIndex + 1), res);
          if (!certain) {
            // The place is known to be on this page when entries of its
            // level lie on this page on both sides of it.  A node found
            // last on its level settles only the last sub-key: the
            // children of an inner one may go on on the next page.
            uint16_t count = page->GetSlotMatrix().Count(res.mLevel);
            certain = res.mIndex > 0 && (res.mIndex + 1 < count ||
                                         (res.mIndex + 1 == count && found && lastSub));
          }
        }
        if (found) {
          pos = res;
          break;
        }
        // The sub-key is missing here.
        if (!certain) {
          uint32_t savedPage = c->mCurrentPage;
          if (!GotoViaIndex(key)) return false;
          certain = true;
          if (c->mCurrentPage != savedPage) {
            restart = true;
            break;
          }
          // Same page: the place found stands; look again.
          continue;
        }
        if (!create) {
          if (n > 0)
            c->mCurrentPos = res;
          else if (pos.mLevel == 0)
            c->mCurrentPos = HSlotPos(1, 0);
          else
            c->mCurrentPos = HSlotPos(uint16_t(pos.mLevel + 1), page->Slot(pos).mChild);
          c->mPending = 2;
          if (flags & kNormalize) NormalizePos();
          uint8_t rel[256];
          page->RelativePath(c->mAnchorPos, c->mCurrentPos, rel);
          c->mCurrentKey = HBAbstractKey::FromBytes(rel);
          return false;
        }
        // Create what is missing, one node at a time.
        if (!haveFirstPath) {
          page->FirstLeaf(firstPathBefore);
          haveFirstPath = true;
        }
        uint32_t room;
        if (n == 0 && pos.mLevel != 0 && page->HasData(page->Slot(pos))) {
          // A data entry on the path becomes a hierarchy: it loses its value.
          uint8_t rel[256];
          page->RelativePath(c->mAnchorPos, pos, rel);
          HBKey<255> dataKey(HBAbstractKey::FromBytes(rel));
          reindexIfNeeded();
          if (!DeleteAt(dataKey)) return false;
          Unpin();
          if (!GotoViaIndex(key)) return false;
          certain = true;
          restart = true;
          break;
        }
        if (n == 0) {
          // The node has no children yet: give it a begin and an end marker.
          HSlotPos placed;
          if (page->AddHierarchy(pos, placed)) {
            MarkDirty();
            inserted = true;
            continue;
          }
          if (pos.mLevel >= kMaxNesting) return false;
          room = 2;
          c->mCurrentPos = pos;
        } else {
          room = lastSub ? HPage::InsertDataRoomNeeded(sub, length, false)
                         : HPage::InsertDataRoomNeeded(sub, 0, true);
          bool fits;
          if (lastSub) {
            if (value) value->SetPosition(valueStart);
            fits = page->InsertNode(res, pos, sub, value, length, false);
          } else {
            fits = res.mLevel < kMaxNesting && page->InsertNode(res, pos, sub, nullptr, 0, true);
          }
          if (fits) {
            MarkDirty();
            inserted = true;
            pos = res;
            break;
          }
          if (res.mLevel >= kMaxNesting && !lastSub) return false;
          c->mCurrentPos = res;
        }
        reindexIfNeeded();
        if (!MakeRoom(c->mCurrentPos, room)) return false;
        // Room was made: the place of the key may be on another page now.
        reindexIfNeeded();
        if (!GotoViaIndex(key)) return false;
        certain = true;
        restart = true;
        break;
      }
    }
    if (restart) continue;
    // Every sub-key is in place.
    c->mCurrentPos = pos;
    c->mPending = 0;
    c->mCurrentKey = key;
    if (create) {
      reindexIfNeeded();
      return inserted;
    }
    return true;
  }
}

// ----------------------------------------------------------------------------
// Moving within the anchor's hierarchy

bool HPosInfo::Next() {
  if (!ReestablishCurrent() || !mFrame) return false;
  ZADISlot* c = mCursor;
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  if (pos.mLevel == 0) return false;
  if (page->IsEndH(page->Slot(pos)) && c->mPending != 2) return false;
  if (c->mPending != 2) pos.mIndex = uint16_t(pos.mIndex + 1);
  // Past the last entry of this level on the page: the list goes on on the
  // next page, whose first entries at this level may only repeat entries
  // continued from here; such a page is passed over as a whole.
  for (uint32_t guard = 0; pos.mIndex >= page->GetSlotMatrix().Count(pos.mLevel); ++guard) {
    uint32_t next = page->mNextPage;
    if (next == 0 || guard > (1u << 24)) return false;
    HFrame* f = PinNeighbour(next);
    if (!f) return false;
    if (!UsableFrame(f)) {
      PosInfoCache()->UnpinPage(kTagNeighbour, f, false);
      return false;
    }
    Unpin();
    mFrame = f;
    c->mCurrentPage = next;
    page = f->GetPage();
    pos.mIndex = 0;
    while (pos.mIndex < page->GetSlotMatrix().Count(pos.mLevel) && page->IsContinuation(pos))
      pos.mIndex = uint16_t(pos.mIndex + 1);
  }
  c->mCurrentPos = pos;
  c->mPending = 0;
  const HPage::HSlot& slot = page->Slot(pos);
  if (page->IsEndH(slot)) {
    c->mCurrentKey = KEndH;
    return false;
  }
  uint8_t sub[256];
  page->GetKey(slot, sub);
  c->mCurrentKey.Clear();
  AppendSubkey(c->mCurrentKey.GetBytes(), sub);
  return true;
}

bool HPosInfo::Prev() {
  if (!ReestablishCurrent() || !mFrame) return false;
  ZADISlot* c = mCursor;
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  if (pos.mLevel == 0) return false;
  if (page->IsBeginH(page->Slot(pos)) && c->mPending != 1) return false;
  bool before = false;
  if (c->mPending != 1) {
    if (pos.mIndex == 0)
      before = true;
    else
      pos.mIndex = uint16_t(pos.mIndex - 1);
  }
  // Before the first entry of this level on the page: the list began on a
  // previous page, whose last entries at this level may only be continued
  // here (seen already); such a page is passed over as a whole.
  for (uint32_t guard = 0; before; ++guard) {
    uint32_t prev = page->mPrevPage;
    if (prev == 0 || guard > (1u << 24)) return false;
    HFrame* f = PinNeighbour(prev);
    if (!f) return false;
    if (!UsableFrame(f)) {
      PosInfoCache()->UnpinPage(kTagNeighbour, f, false);
      return false;
    }
    Unpin();
    mFrame = f;
    c->mCurrentPage = prev;
    page = f->GetPage();
    uint16_t count = page->GetSlotMatrix().Count(pos.mLevel);
    before = count == 0;
    if (before) continue;
    pos.mIndex = uint16_t(count - 1);
    while (page->IsContinued(pos)) {
      if (pos.mIndex == 0) {
        before = true;
        break;
      }
      pos.mIndex = uint16_t(pos.mIndex - 1);
    }
  }
  c->mCurrentPos = pos;
  c->mPending = 0;
  const HPage::HSlot& slot = page->Slot(pos);
  if (page->IsBeginH(slot)) {
    c->mCurrentKey = KBeginH;
    return false;
  }
  uint8_t sub[256];
  page->GetKey(slot, sub);
  c->mCurrentKey.Clear();
  AppendSubkey(c->mCurrentKey.GetBytes(), sub);
  return true;
}

void HPosInfo::MoveAnchorToCurrentPage(bool onlyWhenElsewhere) {
  ZADISlot* c = mCursor;
  if (c->mAnchorKey.IsEmpty()) return;
  ReestablishCurrent();
  if (!mFrame || c->mCurrentPos.mLevel == kNoLevel) return;
  if (onlyWhenElsewhere && c->mCurrentPage == c->mAnchorPage) return;
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  uint16_t anchorLevel = uint16_t(c->mAnchorKey.SubKeyCount());
  for (uint32_t guard = 0; pos.mLevel > anchorLevel && guard <= kMaxNesting; ++guard)
    pos = page->FindParent(pos);
  if (pos.mLevel == anchorLevel) {
    c->mAnchorPage = c->mCurrentPage;
    c->mAnchorPos = pos;
  }
}

bool HPosInfo::First() {
  ZADISlot* c = mCursor;
  MoveAnchorToCurrentPage(true);
  if (SetCurrent(KBeginH, false)) return true;
  c->mCurrentKey = KBeginH;
  return false;
}

bool HPosInfo::Last() {
  ZADISlot* c = mCursor;
  MoveAnchorToCurrentPage(false);
  if (SetCurrent(KEndH, false)) return true;
  c->mCurrentKey = KEndH;
  return false;
}

bool HPosInfo::SetAnchorToCurrent() {
  if (!ReestablishCurrent()) return false;
  ZADISlot* c = mCursor;
  HPage* page = GetPage();
  if (!page || c->mCurrentPos.mLevel == kNoLevel || c->mCurrentPos.mLevel == 0) return false;
  const HPage::HSlot& slot = page->Slot(c->mCurrentPos);
  if (!slot.HasNode() || page->IsBeginH(slot) || page->IsEndH(slot)) return false;
  c->mAnchorPage = c->mCurrentPage;
  c->mAnchorPos = c->mCurrentPos;
  uint8_t full[256];
  page->FullPath(c->mCurrentPos, full);
  c->mAnchorKey = HBAbstractKey::FromBytes(full);
  c->mCurrentKey.Clear();
  return First();
}

bool HPosInfo::Hoist(uint32_t count) {
  ReestablishCurrent();
  if (count == 0) return true;
  ZADISlot* c = mCursor;
  if (c->mAnchorKey.IsEmpty()) return false;
  if (!mFrame || c->mCurrentPos.mLevel == kNoLevel) {
    // Find the anchor itself.
    if (!SetCurrent(KNull, false)) return false;
  }
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  uint16_t anchorLevel = uint16_t(c->mAnchorKey.SubKeyCount());
  for (uint32_t guard = 0; pos.mLevel > anchorLevel && guard <= kMaxNesting; ++guard)
    pos = page->FindParent(pos);
  if (pos.mLevel != anchorLevel) return false;
  c->mAnchorPage = c->mCurrentPage;
  c->mAnchorPos = pos;
  bool hoisted = false;
  while (!c->mAnchorKey.IsEmpty() && count > 0) {
    c->mCurrentPos = c->mAnchorPos;
    c->mAnchorPos = page->FindParent(c->mAnchorPos);
    c->mPending = 0;
    c->mAnchorKey.TruncateLast();
    --count;
    hoisted = true;
  }
  uint8_t rel[256];
  page->RelativePath(c->mAnchorPos, c->mCurrentPos, rel);
  c->mCurrentKey = HBAbstractKey::FromBytes(rel);
  return hoisted;
}

bool HPosInfo::GetCurrentSubkey(uint8_t* dest, uint32_t maxLength) {
  HPage* page = GetPage();
  if (!page || mCursor->mCurrentPos.mLevel == kNoLevel) return false;
  return page->GetCurrentSubKey(mCursor->mCurrentPos, dest, maxLength);
}

bool HPosInfo::GetCurrentData(BlobProxy& proxy) {
  HPage* page = GetPage();
  if (!page || mCursor->mCurrentPos.mLevel == kNoLevel || mCursor->mCurrentPos.mLevel == 0)
    return false;
  const HPage::HSlot& slot = page->Slot(mCursor->mCurrentPos);
  if (!slot.HasNode() || page->IsBeginH(slot) || page->IsEndH(slot) || !page->HasData(slot))
    return false;
  page->GetSlotData(mCursor->mCurrentPos, &proxy);
  return true;
}

bool HPosInfo::GetCurrentKey(HBAbstractKey& key) {
  HPage* page = GetPage();
  if (!page || mCursor->mCurrentPos.mLevel == kNoLevel) return false;
  uint8_t full[256];
  page->FullPath(mCursor->mCurrentPos, full);
  key = HBAbstractKey::FromBytes(full);
  return true;
}

bool HPosInfo::CurrentIsHierarchy() {
  HPage* page = GetPage();
  if (!page || mCursor->mCurrentPos.mLevel == kNoLevel || mCursor->mCurrentPos.mLevel == 0)
    return false;
  return page->HasChildren(page->Slot(mCursor->mCurrentPos));
}

// ----------------------------------------------------------------------------
// Inserting and replacing

bool HPosInfo::InsertAt(const HBAbstractKey& keyIn, uint32_t length, BlobProxy* proxy) {
  HBKey<255> key(keyIn);
  if (SetPath(key, proxy, length, kCreate)) return true;
  // The entry exists (or the path could not be made).
  HPage* page = GetPage();
  ZADISlot* c = mCursor;
  if (!page || c->mCurrentPos.mLevel == kNoLevel || c->mPending != 0 ||
      c->mCurrentPos.mLevel == 0)
    return false;
  const HPage::HSlot& slot = page->Slot(c->mCurrentPos);
  if (!slot.HasNode()) return false;
  const uint32_t valueStart = proxy ? proxy->GetPosition() : 0;
  if (!page->HasChildren(slot) && page->GetDataSize(slot) == length) {
    if (length > 0) {
      page->ModifyData(slot, proxy, length);
      MarkDirty();
    }
    return true;
  }
  // Another size, or a hierarchy: the old entry goes, the new one is
  // written in its place.
  if (!DeleteAt(key)) return false;
  Unpin();
  c->mCurrentPos.mLevel = kNoLevel;
  if (proxy) proxy->SetPosition(valueStart);
  return SetPath(key, proxy, length, kCreate);
}

bool HPosInfo::InsertHierarchyAt(const HBAbstractKey& keyIn) {
  HBKey<255> key(keyIn);
  bool ready = false;
  if (SetCurrent(key, false)) {
    if (CurrentIsHierarchy()) {
      ready = DeleteBelowCurrent();
      if (ready) ready = SetCurrent(key, false);
    } else {
      ready = true;
    }
  }
  if (!ready) {
    if (!SetPath(key, nullptr, 0, kCreate) && !SetCurrent(key, false)) return false;
  }
  if (!InsertHierarchy()) return false;
  mCursor->mCurrentKey = key;
  mCursor->mPending = 0;
  return true;
}

bool HPosInfo::InsertHierarchy() {
  ZADISlot* c = mCursor;
  if (c->mCurrentPos.mLevel == kNoLevel || !mFrame) return true;
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  if (pos.mLevel == 0) return true;
  const HPage::HSlot& slot = page->Slot(pos);
  if (page->HasChildren(slot)) return true;
  if (page->HasData(slot)) {
    // Rewrite the entry without its value.
    HBKey<255> key(c->mCurrentKey);
    HBKey<255> anchorKey(c->mAnchorKey);
    if (!DeleteAt(key)) return false;
    Unpin();
    c->mCurrentPos.mLevel = kNoLevel;
    if (!SetPath(key, nullptr, 0, kCreate)) return false;
    page = GetPage();
    pos = c->mCurrentPos;
  }
  uint8_t firstBefore[256];
  page->FirstLeaf(firstBefore);
  for (uint32_t tries = 0;; ++tries) {
    HSlotPos placed;
    if (page->AddHierarchy(pos, placed)) break;
    if (pos.mLevel >= kMaxNesting || tries > kMaxRestarts) return false;
    if (!MakeRoom(pos, 2)) return false;
    HBKey<255> key(c->mCurrentKey);
    if (c->mCurrentPos.mLevel == kNoLevel || !mFrame) {
      if (!SetCurrent(key, false)) return false;
    }
    page = GetPage();
    pos = c->mCurrentPos;
    page->FirstLeaf(firstBefore);
  }
  MarkDirty();
  uint8_t firstAfter[256];
  page->FirstLeaf(firstAfter);
  if (!KeysEqual(firstBefore, firstAfter)) {
    HFrame* f = mFrame;
    f->Pin(kTagIndex);
    ReIndex(f);
    PosInfoCache()->UnpinPage(kTagIndex, f, false);
  }
  return true;
}

// ----------------------------------------------------------------------------
// Making room: share with the left page, else split.

bool HPosInfo::MakeRoom(HSlotPos pos, uint32_t needed) {
  ZADISlot* c = mCursor;
  for (uint32_t round = 0; round < kMaxRestarts; ++round) {
    HPage* page = GetPage();
    if (!page) return false;
    if (page->mFreeSpace >= needed) return true;
    uint32_t prev = page->mPrevPage;
    if (prev != 0 && page->IsDataPage()) {
      HFrame* left = PinNeighbour(prev);
      if (left && UsableFrame(left)) {
        HPage* lp = left->GetPage();
        uint32_t half = page->GetDataAreaSize() / 2u;
        uint32_t firstSize = page->GetBufferSize(page->Slot(page->FirstLeaf()));
        if (lp->mFreeSpace >= half && uint32_t(lp->mFreeSpace) + page->mFreeSpace >= needed &&
            lp->mFreeSpace >= firstSize) {
          HFrame* right = mFrame;
          right->Pin(kTagNeighbour);
          if (page->ShareToLeft(*left, *right, c->mCurrentPos, this)) {
            ReIndex(right);
          }
          PosInfoCache()->UnpinPage(kTagNeighbour, right, false);
        }
      }
      if (left) PosInfoCache()->UnpinPage(kTagNeighbour, left, false);
      page = GetPage();
      if (!page) return false;
    }
    (void)pos;
    if (page->mFreeSpace < needed) {
      if (!SplitPage(false)) return false;
    }
  }
  return GetPage() && GetPage()->mFreeSpace >= needed;
}

bool HPosInfo::SplitPage(bool reserve) {
  if (!mFrame) return false;
  HFrame* right = HPage::SplitPage(*mFrame, this);
  if (!right) return false;
  uint16_t level = right->GetPage()->mPhysLevel;
  bool ok = InsertIndex(uint16_t(level + 1), right, reserve);
  PosInfoCache()->UnpinPage(kTagIndex, right, false);
  return ok;
}

bool HPosInfo::SplitRoot() {
  if (!mFrame || mFrame->mPageNum.load() != 1) return false;
  uint32_t newNum = 0;
  HFrame* nf = PosInfoCache()->GetNewPage(mCursor->mFile, newNum);
  if (!nf) return false;
  HPage* root = GetPage();
  HPage* np = nf->GetPage();
  np->mPhysLevel = uint16_t(root->mPhysLevel + 1);
  np->mPrevPage = root->mPrevPage;
  np->mNextPage = root->mNextPage;
  root->Unlink();
  // One index path: the root's first leaf path, the last sub-key carrying
  // the number under which the old root content will live.
  uint8_t path[256];
  root->FirstLeaf(path);
  HKeyPos kp;
  uint16_t level = 1;
  bool ok = true;
  while (kp.GetNextSubkey(path)) {
    HSlotPos at(level, 0);
    HSlotPos parent(uint16_t(level - 1), 0);
    if (!np->InsertIndexNode(at, parent, kp.mCurrent, kp.mMore ? 0 : newNum)) {
      ok = false;
      break;
    }
    ++level;
  }
  PosInfoCache()->SwapPages(mFrame, nf);
  mCursor->mCurrentPage = newNum;
  nf->SetDirty();
  mFrame->SetDirty();
  PosInfoCache()->UnpinPage(kTagIndex, nf, false);
  return ok;
}

bool HPosInfo::InsertIndex(uint16_t level, HFrame* newFrame, bool reserve) {
  uint8_t key[256];
  newFrame->GetPage()->FirstLeaf(key);
  const uint32_t newNum = newFrame->mPageNum.load();
  const HBAbstractKey& k = HBAbstractKey::FromBytes(key);
  for (uint32_t attempt = 0; attempt < kMaxRestarts; ++attempt) {
    HPosInfo c;
    if (!c.SetToIndexRoot(mCursor->mFile, true)) return false;
    for (uint32_t guard = 0; c.GetPage()->mPhysLevel > level; ++guard) {
      if (guard > kMaxNesting || !c.DescendLevel(k)) return false;
    }
    HPage* page = c.GetPage();
    if (page->mPhysLevel != level) return false;
    uint8_t firstBefore[256];
    page->FirstLeaf(firstBefore);
    HSlotPos pos(0, 0);
    HKeyPos kp;
    bool split = false;
    bool done = false;
    while (kp.GetNextSubkey(key)) {
      const uint8_t* sub = kp.mCurrent;
      const bool lastSub = !kp.mMore;
      HSlotPos first, last, res;
      uint32_t n = page->NumChildren(pos, &first, &last);
      bool found = false;
      if (n > 0) {
        found =
            page->FindSubkey(sub, first.mLevel, first.mIndex, uint16_t(last.mIndex + 1), res);
      } else {
        res = pos.mLevel == 0 ? HSlotPos(1, 0)
                              : HSlotPos(uint16_t(pos.mLevel + 1), page->Slot(pos).mChild);
      }
      if (found) {
        if (lastSub) {
          // The path exists already: point it at the new page.
          const HPage::HSlot& s = page->Slot(res);
          if (page->GetDataSize(s) == 4 && !page->HasChildren(s)) {
            uint8_t be[4] = {uint8_t(newNum >> 24), uint8_t(newNum >> 16), uint8_t(newNum >> 8),
                             uint8_t(newNum)};
            BlobProxy bp(be, 4);
            page->ModifyData(s, &bp, 4);
            c.MarkDirty();
          }
          done = true;
          break;
        }
        pos = res;
        continue;
      }
      uint32_t room = (sub[0] == 0 ? 3u : uint32_t(sub[0]) + 2u) + (lastSub ? 4u : 0u) +
                      (reserve ? 32u : 0u);
      if (page->mFreeSpace < room) {
        if (c.mCursor->mCurrentPage == 1 || c.mFrame->mPageNum.load() == 1) {
          if (!c.SplitRoot()) return false;
        }
        if (!c.SplitPage(reserve)) return false;
        split = true;
        break;
      }
      if (!page->InsertIndexNode(res, pos, sub, lastSub ? newNum : 0)) return false;
      c.MarkDirty();
      pos = res;
      if (lastSub) {
        done = true;
        break;
      }
    }
    if (split) continue;
    if (done) {
      uint8_t firstAfter[256];
      page->FirstLeaf(firstAfter);
      if (!KeysEqual(firstBefore, firstAfter) && c.mFrame->mPageNum.load() != 1) {
        HFrame* f = c.mFrame;
        f->Pin(kTagIndex);
        c.ReIndex(f);
        PosInfoCache()->UnpinPage(kTagIndex, f, false);
      }
    }
    return done;
  }
  return false;
}

bool HPosInfo::ReIndex(HFrame* frame) {
  if (!frame || !frame->GetPage()) return false;
  uint8_t key[256];
  frame->GetPage()->FirstLeaf(key);
  return ReIndex(HBAbstractKey::FromBytes(key), frame->GetPage()->mPhysLevel,
                 frame->mPageNum.load());
}

bool HPosInfo::ReIndex(const HBAbstractKey& keyIn, uint16_t level, uint32_t pageNum) {
  HBFile* file = mCursor->mFile;
  HFrame* rootFrame = PosInfoCache()->PinPage(kTagRoot, file, 1, 0, nullptr);
  if (!rootFrame) return false;
  uint16_t rootLevel = rootFrame->GetPage()->mPhysLevel;
  PosInfoCache()->UnpinPage(kTagRoot, rootFrame, false);
  HBKey<255> key(keyIn);
  for (uint16_t lvl = uint16_t(level + 1); lvl <= rootLevel; ++lvl) {
    if (pageNum == 1) return true;
    HPosInfo finder;
    finder.mCursor->mFile = file;
    if (!finder.FindIndexEntry(key, lvl, pageNum)) return false;
    HFrame* pf = PosInfoCache()->PinPage(kTagIndex, file, pageNum, kTolerantPin, nullptr);
    if (!pf) return false;
    if (!UsableFrame(pf) || pf->GetPage()->mPrevPage == 0) {
      PosInfoCache()->UnpinPage(kTagIndex, pf, false);
      return true;
    }
    HPage* ip = finder.GetPage();
    bool wasFirst = ip->IsFirstLeaf(finder.mCursor->mCurrentPos);
    uint32_t indexPage = finder.mCursor->mCurrentPage;
    bool deleted = finder.DeleteIndexEntry(pageNum);
    finder.DontSavePosition();
    if (!deleted) {
      PosInfoCache()->UnpinPage(kTagIndex, pf, false);
      return false;
    }
    HPosInfo inserter;
    inserter.mCursor->mFile = file;
    bool ok = inserter.InsertIndex(lvl, pf, false);
    PosInfoCache()->UnpinPage(kTagIndex, pf, false);
    if (!ok) return false;
    if (!wasFirst || indexPage == 1) return true;
    // The index page's own first key changed.
    HFrame* xf = PosInfoCache()->PinPage(kTagIndex, file, indexPage, kTolerantPin, nullptr);
    if (!xf) return false;
    if (!UsableFrame(xf)) {
      PosInfoCache()->UnpinPage(kTagIndex, xf, false);
      return true;
    }
    uint8_t k[256];
    xf->GetPage()->FirstLeaf(k);
    key = HBAbstractKey::FromBytes(k);
    PosInfoCache()->UnpinPage(kTagIndex, xf, false);
    pageNum = indexPage;
  }
  return true;
}

bool HPosInfo::ModifyIndex(const HBAbstractKey& key, uint16_t level, uint32_t oldPage,
                           uint32_t newPage) {
  HPosInfo finder;
  finder.mCursor->mFile = mCursor->mFile;
  if (!finder.FindIndexEntry(key, level, oldPage)) return false;
  HPage* page = finder.GetPage();
  uint8_t be[4] = {uint8_t(newPage >> 24), uint8_t(newPage >> 16), uint8_t(newPage >> 8),
                   uint8_t(newPage)};
  BlobProxy bp(be, 4);
  page->ModifyData(page->Slot(finder.mCursor->mCurrentPos), &bp, 4);
  finder.MarkDirty();
  return true;
}

// ----------------------------------------------------------------------------
// Deleting

bool HPosInfo::DeleteAt(const HBAbstractKey& keyIn) {
  HBKey<255> key(keyIn);
  ZADISlot* c = mCursor;
  if (!SetCurrent(key, true)) return false;
  if (!DeleteBelowCurrent()) return false;
  if (c->mCurrentPos.mLevel == kNoLevel || c->mPending != 0 || !UsableFrame(mFrame)) {
    if (!SetCurrent(key, false)) return false;
  }
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  HSlotPos parent = page->FindParent(pos);
  if (parent.mLevel == kNoLevel) return false;
  HSlotPos first, last;
  uint32_t n = page->NumChildren(parent, &first, &last);
  if (n <= 1) {
    DeleteBranch(pos, this);
    if (mFrame && c->mCurrentPos.mLevel != kNoLevel) {
      uint8_t rel[256];
      HSlotPos anchorPos = c->mAnchorPos;
      if (c->mAnchorPage == c->mCurrentPage && anchorPos.mLevel <= c->mCurrentPos.mLevel) {
        GetPage()->RelativePath(anchorPos, c->mCurrentPos, rel);
        c->mCurrentKey = HBAbstractKey::FromBytes(rel);
      } else {
        c->mCurrentKey = key;
        c->mCurrentPos.mLevel = kNoLevel;
      }
    } else {
      c->mCurrentKey = key;
    }
  } else {
    page->DeleteNode(*mFrame, pos, this, 0);
    MarkDirty();
  }
  NormalizePos();
  if (mFrame && UsableFrame(mFrame) && GetPage()->mFreeSpace > kMergeThreshold) TryMerge();
  return true;
}

bool HPosInfo::DeleteBelow() {
  ZADISlot* c = mCursor;
  ReestablishCurrent();
  if (!mFrame || c->mCurrentPos.mLevel == kNoLevel) {
    if (!SetCurrent(KNull, false)) return false;
  }
  HPage* page = GetPage();
  HSlotPos pos = c->mCurrentPos;
  uint16_t anchorLevel = uint16_t(c->mAnchorKey.SubKeyCount());
  for (uint32_t guard = 0; pos.mLevel > anchorLevel && guard <= kMaxNesting; ++guard)
    pos = page->FindParent(pos);
  if (pos.mLevel != anchorLevel) return false;
  c->mAnchorPage = c->mCurrentPage;
  c->mAnchorPos = pos;
  c->mCurrentPos = pos;
  c->mCurrentKey.Clear();
  bool result;
  if (anchorLevel == 0) {
    // The root hierarchy: delete every top-level entry.
    result = true;
    for (uint32_t guard = 0; guard < 1000000; ++guard) {
      Unpin();
      c->mCurrentPos.mLevel = kNoLevel;
      c->mCurrentKey.Clear();
      if (!First()) break;
      if (!Next()) break;
      HBKey<255> k(c->mCurrentKey);
      if (!DeleteAt(k)) {
        result = false;
        break;
      }
    }
  } else {
    result = DeleteBelowCurrent();
    c->mCurrentKey.Clear();
    if (result) {
      c->mCurrentPos.mLevel = kNoLevel;
      // The anchor is the current entry now.
      HBKey<255> anchor(c->mAnchorKey);
      HBKey<255> last;
      anchor.ExtractLast(last);
      uint32_t a = anchor.SubKeyCount();
      (void)a;
      if (Hoist(1)) {
        HBKey<255> cur(c->mCurrentKey);
        if (SetCurrent(cur, false)) InsertHierarchy();
        // Anchor back at the hierarchy.
        SetAnchorToCurrent();
      }
    }
  }
  First();
  return result;
}

bool HPosInfo::DeleteBelowCurrent() {
  ZADISlot* c = mCursor;
  if (c->mCurrentPos.mLevel == kNoLevel || !c->mFile || !mFrame) return false;
  if (!CurrentIsHierarchy()) return true;
  HBKey<255> key(c->mCurrentKey);
  uint8_t full[256];
  GetPage()->FullPath(c->mCurrentPos, full);

  HPosInfo begin(*this);
  if (!begin.SetAnchorToCurrent()) return false;
  HPosInfo end(begin);
  end.Last();
  uint8_t rel[256];
  GetPage()->RelativePath(c->mAnchorPos, c->mCurrentPos, rel);
  c->mCurrentKey = HBAbstractKey::FromBytes(rel);
  c->mCurrentPos.mLevel = kNoLevel;

  ZADISlot* b = begin.mCursor;
  ZADISlot* e = end.mCursor;
  if (!begin.mFrame || b->mCurrentPos.mLevel == kNoLevel) return false;
  if (end.mFrame && e->mCurrentPos.mLevel != kNoLevel && b->mCurrentPage == e->mCurrentPage) {
    begin.GetPage()->DeleteSection(*begin.mFrame, b->mCurrentPos, e->mCurrentPos, this, 0);
    begin.MarkDirty();
  } else {
    uint32_t beginPage = b->mCurrentPage;
    uint32_t endPage = e->mCurrentPage;
    bool endPlaced = end.mFrame && e->mCurrentPos.mLevel != kNoLevel;
    end.DontSavePosition();
    // Pages strictly between.
    for (uint32_t guard = 0; guard < 1u << 24; ++guard) {
      uint32_t next = begin.GetPage()->mNextPage;
      if (next == 0 || next == endPage || next == beginPage) break;
      HPosInfo deleter;
      deleter.mCursor->mFile = c->mFile;
      if (!deleter.DeletePage(next)) break;
    }
    HPage* bp = begin.GetPage();
    HSlotPos bh = b->mCurrentPos;
    bp->DeleteSection(*begin.mFrame, bh, bp->LastSlotAtLevel(bh.mLevel), this, 0);
    begin.MarkDirty();
    if (endPlaced) {
      HPosInfo endCur;
      endCur.mCursor->mFile = c->mFile;
      HFrame* ef = PosInfoCache()->PinPage(kTagDelete, c->mFile, endPage, kTolerantPin,
                                    nullptr);
      if (ef && UsableFrame(ef)) {
        endCur.mFrame = ef;
        endCur.mCursor->mCurrentPage = endPage;
        // Find the end marker again on the end page.
        HBKey<255> endKey(HBAbstractKey::FromBytes(full));
        endKey.Append(KEndH);
        endCur.mCursor->mAnchorKey.Clear();
        endCur.mCursor->mCurrentPos = HSlotPos(0, 0);
        HKeyPos kp;
        bool ok = true;
        HBKey<255> sub;
        while (kp.GetNextSubkey(endKey.GetBytes())) {
          sub.Clear();
          AppendSubkey(sub.GetBytes(), kp.mCurrent);
          if (!endCur.DescendSlot(sub)) {
            ok = false;
            break;
          }
        }
        if (ok) {
          HPage* ep = endCur.GetPage();
          HSlotPos eh = endCur.mCursor->mCurrentPos;
          endCur.DeleteSection(HSlotPos(eh.mLevel, 0), eh, this, true);
          if (endCur.mFrame && UsableFrame(endCur.mFrame)) {
            (void)ep;
            endCur.MarkDirty();
            HFrame* f = endCur.mFrame;
            f->Pin(kTagIndex);
            ReIndex(f);
            PosInfoCache()->UnpinPage(kTagIndex, f, false);
          }
        }
      } else if (ef) {
        PosInfoCache()->UnpinPage(kTagDelete, ef, false);
      }
      // Merge the two ends when both still exist.
      if (endCur.mFrame && UsableFrame(endCur.mFrame) && begin.mFrame &&
          UsableFrame(begin.mFrame) && begin.mFrame != endCur.mFrame &&
          begin.GetPage()->mNextPage == endPage) {
        HFrame* right = endCur.mFrame;
        right->Pin(kTagDelete);
        endCur.DontSavePosition();
        if (!begin.MergePage(begin.mFrame, right)) PosInfoCache()->UnpinPage(kTagDelete, right, false);
      }
    }
  }
  begin.DontSavePosition();
  end.DontSavePosition();
  // The pages changed: find the entry again.
  Unpin();
  c->mCurrentPos.mLevel = kNoLevel;
  if (!SetCurrent(key, false)) {
    return ReestablishCurrent();
  }
  return true;
}

void HPosInfo::DeleteSection(HSlotPos first, HSlotPos last, HPosInfo* cursor, bool flag) {
  HPage* page = GetPage();
  if (!page) return;
  if (!flag) {
    page->DeleteSection(*mFrame, first, last, cursor, 0);
    return;
  }
  if (page->IsEntireTreeAbove(first, last)) {
    uint32_t num = mCursor->mCurrentPage;
    Unpin();
    mCursor->mCurrentPos.mLevel = kNoLevel;
    HPosInfo deleter;
    deleter.mCursor->mFile = mCursor->mFile;
    deleter.DeletePage(num);
    return;
  }
  for (uint32_t guard = 0; first.mLevel > 1 && guard <= kMaxNesting; ++guard) {
    HSlotPos parent = page->FindParent(first);
    HSlotPos cf, cl;
    if (parent.mLevel == kNoLevel || page->NumChildren(parent, &cf, &cl) == 0) break;
    if (cf != first || cl != last) break;
    first = parent;
    last = parent;
  }
  page->DeleteSection(*mFrame, first, last, cursor, 0);
}

void HPosInfo::DeleteBranch(HSlotPos pos, HPosInfo* cursor) {
  HPage* page = GetPage();
  if (!page) return;
  if (pos.mLevel == 0 || page->HasOneLeaf()) {
    uint32_t num = mCursor->mCurrentPage;
    Unpin();
    mCursor->mCurrentPos.mLevel = kNoLevel;
    if (cursor && cursor != this) cursor->mCursor->mCurrentPos.mLevel = kNoLevel;
    HPosInfo deleter;
    deleter.mCursor->mFile = mCursor->mFile;
    deleter.DeletePage(num);
    return;
  }
  for (uint32_t guard = 0; pos.mLevel > 1 && guard <= kMaxNesting; ++guard) {
    HSlotPos parent = page->FindParent(pos);
    if (parent.mLevel == kNoLevel || parent.mLevel == 0) break;
    HSlotPos cf, cl;
    if (page->NumChildren(parent, &cf, &cl) != 1) break;
    pos = parent;
  }
  page->DeleteSection(*mFrame, pos, pos, cursor, 0);
  MarkDirty();
}

bool HPosInfo::DeletePage(uint32_t pageNum) {
  if (pageNum == 0 || !PosInfoCache()) return false;
  HBFile* file = mCursor->mFile;
  HFrame* f = PosInfoCache()->PinPage(kTagDelete, file, pageNum, kTolerantPin, nullptr);
  if (!f) return false;
  HPage* page = f->GetPage();
  if (f->mPageNum.load() == kNoPageNum || page->IsFree()) {
    HBLog(14, "DeletePage: this is a free page...");
    PosInfoCache()->UnpinPage(kTagDelete, f, false);
    return false;
  }
  uint8_t firstPath[256];
  page->FirstLeaf(firstPath);
  uint32_t prev = page->mPrevPage;
  uint32_t next = page->mNextPage;
  uint16_t level = page->mPhysLevel;
  if (pageNum == 1) {
    PosInfoCache()->UnpinPage(kTagDelete, f, false);
    return false;
  }
  if (page->IsDataPage() && prev == 0 && next == 0) {
    page->Empty();
    f->SetDirty();
    PosInfoCache()->UnpinPage(kTagDelete, f, false);
    return true;
  }
  if (prev != 0) {
    HFrame* pf = PosInfoCache()->PinPage(kTagDelete, file, prev, kTolerantPin, nullptr);
    if (!pf) {
      HBLog(14, "DeletePage: failed to pin prevPg...");
      PosInfoCache()->UnpinPage(kTagDelete, f, false);
      return false;
    }
    if (UsableFrame(pf)) {
      pf->GetPage()->mNextPage = next;
      pf->SetDirty();
    }
    PosInfoCache()->UnpinPage(kTagDelete, pf, false);
  }
  if (next != 0) {
    HFrame* nf = PosInfoCache()->PinPage(kTagDelete, file, next, kTolerantPin, nullptr);
    if (!nf) {
      HBLog(14, "DeletePage: failed to pin nextPg...");
      PosInfoCache()->UnpinPage(kTagDelete, f, false);
      return false;
    }
    if (UsableFrame(nf)) {
      nf->GetPage()->mPrevPage = prev;
      nf->SetDirty();
    }
    PosInfoCache()->UnpinPage(kTagDelete, nf, false);
  }
  {
    HPosInfo idx;
    idx.mCursor->mFile = file;
    idx.DeleteIndex(HBAbstractKey::FromBytes(firstPath), uint16_t(level + 1), pageNum);
  }
  page->Unlink();
  PosInfoCache()->FreePage(f);
  return true;
}

bool HPosInfo::DeleteIndex(const HBAbstractKey& key, uint16_t level, uint32_t pageNum) {
  HBFile* file = mCursor->mFile;
  {
    HPosInfo sub;
    sub.mCursor->mFile = file;
    if (!sub.SubDeleteIndex(key, level, pageNum)) return false;
    // Where the entry was: the index page that held it.
    uint32_t indexPage = sub.mCursor->mCurrentPage;
    sub.DontSavePosition();
    HFrame* xf = PosInfoCache()->PinPage(kTagIndex, file, indexPage, kTolerantPin, nullptr);
    if (!xf) return true;
    if (!UsableFrame(xf)) {
      PosInfoCache()->UnpinPage(kTagIndex, xf, false);
      return true;
    }
    HPage* xp = xf->GetPage();
    if (indexPage == 1 && xp->mPhysLevel > 1 && xp->HasOneLeaf()) {
      // Collapse the root onto its only child.
      uint32_t child = ChildPageOf(xp, xp->FirstLeaf());
      HFrame* cf = child ? PosInfoCache()->PinPage(kTagIndex, file, child, kTolerantPin,
                                            nullptr)
                         : nullptr;
      if (!cf) {
        PosInfoCache()->UnpinPage(kTagIndex, xf, false);
        return false;
      }
      HPage* cp = cf->GetPage();
      if (UsableFrame(cf) && cp->mPrevPage == 0 && cp->mNextPage == 0) {
        cp->mPrevPage = 0;
        cp->mNextPage = xp->mNextPage;
        xp->Unlink();
        PosInfoCache()->SwapPages(xf, cf);
        // xf now carries the child's old number and the old root content.
        xf->GetPage()->Unlink();
        PosInfoCache()->FreePage(xf);
        PosInfoCache()->UnpinPage(kTagIndex, cf, false);
        return true;
      }
      PosInfoCache()->UnpinPage(kTagIndex, cf, false);
      PosInfoCache()->UnpinPage(kTagIndex, xf, false);
      return true;
    }
    if (indexPage != 1 && xp->mFreeSpace > kMergeThreshold) {
      HPosInfo merger;
      merger.mCursor->mFile = file;
      merger.mFrame = xf;
      merger.mCursor->mCurrentPage = indexPage;
      merger.mCursor->mCurrentPos = HSlotPos(0, 0);
      merger.TryMerge();
      return true;
    }
    PosInfoCache()->UnpinPage(kTagIndex, xf, false);
  }
  return true;
}

bool HPosInfo::SubDeleteIndex(const HBAbstractKey& key, uint16_t level, uint32_t pageNum) {
  if (!FindIndexEntry(key, level, pageNum)) return false;
  bool onFirstPath = GetPage()->IsFirstLeaf(mCursor->mCurrentPos);
  uint32_t indexPage = mCursor->mCurrentPage;
  if (!DeleteIndexEntry(pageNum)) return false;
  mCursor->mCurrentPage = indexPage;
  if (onFirstPath && indexPage != 1) {
    HFrame* xf = PosInfoCache()->PinPage(kTagIndex, mCursor->mFile, indexPage,
                                  kTolerantPin, nullptr);
    if (xf) {
      if (UsableFrame(xf) && xf->GetPage()->GetUsedSize() > 0) ReIndex(xf);
      PosInfoCache()->UnpinPage(kTagIndex, xf, false);
    }
  }
  return true;
}

bool HPosInfo::FindIndexEntry(const HBAbstractKey& key, uint16_t level, uint32_t pageNum) {
  if (!SetToIndexRoot(mCursor->mFile, true)) return false;
  for (uint32_t guard = 0; GetPage()->mPhysLevel > level; ++guard) {
    if (guard > kMaxNesting || !DescendLevel(key)) return false;
  }
  if (GetPage()->mPhysLevel != level) return false;
  mCursor->mCurrentPos = HSlotPos(0, 0);
  bool exact = true;
  PathSearch(key, exact);
  HPage* page = GetPage();
  HSlotPos at = mCursor->mCurrentPos;
  auto matches = [&](HSlotPos p) {
    return p.mLevel != kNoLevel && p.mLevel != 0 && ChildPageOf(GetPage(), p) == pageNum;
  };
  if (matches(at)) return true;
  HSlotPos next = at.mLevel == 0 ? page->FirstLeaf() : page->FindNextLeaf(at);
  if (matches(next)) {
    mCursor->mCurrentPos = next;
    return true;
  }
  HSlotPos prev = at.mLevel == 0 ? kNoSlotPos : page->FindPreviousLeaf(at);
  if (matches(prev)) {
    mCursor->mCurrentPos = prev;
    return true;
  }
  // Any leaf of this index page.
  for (HSlotPos p = page->FirstLeaf(); p.mLevel != kNoLevel && p.mLevel != 0;
       p = page->FindNextLeaf(p)) {
    if (matches(p)) {
      mCursor->mCurrentPos = p;
      return true;
    }
  }
  // The neighbours of the index page.
  uint32_t neighbours[2] = {prev.mLevel == kNoLevel ? page->mPrevPage : 0,
                            next.mLevel == kNoLevel ? page->mNextPage : 0};
  if (mCursor->mCurrentPage == 1) return false;
  for (uint32_t nb : neighbours) {
    if (nb == 0 || nb == 1) continue;
    HFrame* f = PinNeighbour(nb);
    if (!f) continue;
    if (!UsableFrame(f)) {
      PosInfoCache()->UnpinPage(kTagNeighbour, f, false);
      continue;
    }
    HPage* np = f->GetPage();
    for (HSlotPos p = np->FirstLeaf(); p.mLevel != kNoLevel && p.mLevel != 0;
         p = np->FindNextLeaf(p)) {
      if (ChildPageOf(np, p) == pageNum) {
        Unpin();
        mFrame = f;
        mCursor->mCurrentPage = nb;
        mCursor->mCurrentPos = p;
        return true;
      }
    }
    PosInfoCache()->UnpinPage(kTagNeighbour, f, false);
  }
  return false;
}

bool HPosInfo::DeleteIndexEntry(uint32_t pageNum) {
  HPage* page = GetPage();
  if (page && ChildPageOf(page, mCursor->mCurrentPos) == pageNum) {
    DeleteBranch(mCursor->mCurrentPos, this);
    return true;
  }
  {
    std::ostringstream s;
    char hex[600];
    HConvertKeyToHex(hex, mCursor->mCurrentKey.GetBytes(), sizeof hex);
    s << "***Bad index page, deleting: " << pageNum << ", found: "
      << (page ? ChildPageOf(page, mCursor->mCurrentPos) : 0) << ", path: " << hex;
    HBLog(Debug::kAlwaysPrint, s.str());
    std::ostringstream t;
    t << "***  modCount: " << mCursor->mPageModCount.load() << ", bad slot pos: ("
      << mCursor->mCurrentPos.mLevel << "," << mCursor->mCurrentPos.mIndex << ")";
    HBLog(Debug::kAlwaysPrint, t.str());
  }
  if (mCursor->mFile) mCursor->mFile->ForceClose(Error(824));
  return false;
}

void HPosInfo::TryMerge() {
  if (!mFrame || !UsableFrame(mFrame)) return;
  HBFile* file = mCursor->mFile;
  HPage* page = GetPage();
  uint32_t prev = page->mPrevPage;
  uint32_t next = page->mNextPage;
  uint32_t self = mFrame->mPageNum.load();
  if (self == 1) return;
  bool gaveUp = false;
  if (next != 0) {
    HFrame* nf = PinNeighbour(next);
    if (!nf || !UsableFrame(nf)) {
      gaveUp = true;
      if (nf) PosInfoCache()->UnpinPage(kTagNeighbour, nf, false);
    } else if (MergePage(mFrame, nf)) {
      std::ostringstream s;
      s << "HPosInfo::TryMerge, nextPgNum: " << next << " nextFrame:not_free, done: false";
      HBLog(85, s.str());
      return;
    } else {
      PosInfoCache()->UnpinPage(kTagNeighbour, nf, false);
    }
    std::ostringstream s;
    s << "HPosInfo::TryMerge, nextPgNum: " << next << " nextFrame:"
      << (gaveUp ? "free" : "not_free") << ", done: " << (gaveUp ? "true" : "false");
    HBLog(85, s.str());
  }
  if (gaveUp || prev == 0) return;
  HFrame* pf = PinNeighbour(prev);
  HFrame* cf = PosInfoCache()->PinPage(kTagNeighbour, file, self, kTolerantPin, mFrame);
  {
    std::ostringstream s;
    s << "HPosInfo::TryMerge, prevPgNum: " << prev << ", prevFrame: " << (pf ? "Valid" : "NULL")
      << (pf && UsableFrame(pf) ? " Not_Free" : " Free");
    HBLog(85, s.str());
  }
  if (pf && UsableFrame(pf) && cf && UsableFrame(cf)) {
    bool cursorHere = mFrame == cf;
    if (MergePage(pf, cf)) {
      // cf was unpinned by MergePage.
      cf = nullptr;
      if (cursorHere && mFrame != pf) {
        Unpin();
        pf->Pin(kTagMove);
        mFrame = pf;
        mCursor->mCurrentPage = prev;
      }
    }
  }
  if (cf) PosInfoCache()->UnpinPage(kTagNeighbour, cf, false);
  if (pf) PosInfoCache()->UnpinPage(kTagNeighbour, pf, false);
}

// Merges `right` into `left`.  On success the pin on `right` that the caller
// passed in is consumed and the emptied page is deleted.
bool HPosInfo::MergePage(HFrame* left, HFrame* right) {
  if (!HPage::MergePage(*left, *right, this)) return false;
  uint32_t num = right->mPageNum.load();
  PosInfoCache()->UnpinPage(kTagNeighbour, right, false);
  HPosInfo deleter;
  deleter.mCursor->mFile = mCursor->mFile;
  deleter.DeletePage(num);
  return true;
}

void HPosInfo::ShareLeft(HFrame* left, HFrame* right) {
  HPage* rp = right->GetPage();
  if (rp->ShareToLeft(*left, *right, rp->LastLeaf(), this)) ReIndex(right);
}

// ----------------------------------------------------------------------------
// Keeping the cursor on its entry while entries move

void HPosInfo::RepinAfterMove(HFrame* newFrame, const char* what) {
  HFrame* got = PosInfoCache()->PinPage(kTagMove, mCursor->mFile, newFrame->mPageNum.load(),
                                 kTolerantPin, newFrame);
  if (got != newFrame) {
    std::ostringstream s;
    s << what << newFrame->mPageNum.load() << " pinCount:" << (got ? got->GetPinCount() : 0);
    HBLog(Debug::kAlwaysPrint, s.str());
  }
  Unpin();
  mFrame = got;
  if (!got) mCursor->mCurrentPos.mLevel = kNoLevel;
}

void HPosInfo::AdjustSplit(HFrame* newFrame, const bool* duplicated) {
  ZADISlot* c = mCursor;
  HSlotPos& cur = c->mCurrentPos;
  if (!mFrame || cur.mLevel == kNoLevel || cur.mLevel == 0 || cur.mLevel > kMaxNesting) return;
  uint16_t leftCount = GetPage()->GetSlotMatrix().Count(cur.mLevel);
  if (cur.mIndex < leftCount) return;
  int32_t idx = int32_t(cur.mIndex) - leftCount + (duplicated && duplicated[cur.mLevel] ? 1 : 0);
  cur.mIndex = uint16_t(idx < 0 ? 0 : idx);
  c->mCurrentPage = newFrame->mPageNum.load();
  RepinAfterMove(newFrame, " AdjustSplit pageNum:");
}

void HPosInfo::AdjustMerge(HFrame* source, HFrame* dest) {
  ZADISlot* c = mCursor;
  HSlotPos& cur = c->mCurrentPos;
  if (mFrame != source || cur.mLevel == kNoLevel || cur.mLevel == 0 || cur.mLevel > kMaxNesting)
    return;
  int32_t idx = int32_t(cur.mIndex) + dest->GetPage()->GetSlotMatrix().Count(cur.mLevel) -
                source->GetPage()->GetSlotMatrix().Count(cur.mLevel);
  cur.mIndex = uint16_t(idx < 0 ? 0 : idx);
  c->mCurrentPage = dest->mPageNum.load();
  RepinAfterMove(dest, " AdjustMerge pageNum:");
}

void HPosInfo::AdjustShareToLeft(HFrame* left, const uint16_t* leftCounts,
                                 const uint16_t* movedCounts, uint16_t level) {
  ZADISlot* c = mCursor;
  HSlotPos& cur = c->mCurrentPos;
  if (cur.mLevel == kNoLevel || cur.mLevel == 0 || cur.mLevel > kMaxNesting) return;
  uint16_t m = movedCounts[cur.mLevel];
  if (cur.mIndex >= m) {
    cur.mIndex = uint16_t(cur.mIndex - m);
    return;
  }
  int32_t idx = int32_t(leftCounts[cur.mLevel]) + cur.mIndex - (level >= cur.mLevel ? 1 : 0);
  cur.mIndex = uint16_t(idx < 0 ? 0 : idx);
  c->mCurrentPage = left->mPageNum.load();
  RepinAfterMove(left, " AdjustShareToLeft pageNum:");
}

void HPosInfo::AdjustDelNodes(HFrame* frame, uint16_t first, uint16_t last, uint16_t level) {
  ZADISlot* c = mCursor;
  HSlotPos& cur = c->mCurrentPos;
  if (frame != mFrame || cur.mLevel != level || cur.mLevel == kNoLevel || first > last) return;
  if (cur.mIndex > last) {
    cur.mIndex = uint16_t(cur.mIndex - (last - first + 1));
    return;
  }
  if (cur.mIndex < first) return;
  HPage* page = GetPage();
  HSlotPos parent = page->FindParent(cur);
  HSlotPos cf, cl;
  uint32_t n = parent.mLevel == kNoLevel ? 0 : page->NumChildren(parent, &cf, &cl);
  if (n > 0 && cf.mIndex < first) {
    cur.mIndex = uint16_t(first - 1);
    c->mPending = 1;
  } else if (n > 0 && cl.mIndex > last) {
    cur.mIndex = first;
    c->mPending = 2;
  } else {
    cur.mLevel = kNoLevel;
  }
}

void HPosInfo::AdjustDelNodes(HFrame* frame, const HDeleteRange& range, uint16_t level) {
  (void)level;
  HSlotPos& cur = mCursor->mCurrentPos;
  if (cur.mLevel == kNoLevel || cur.mLevel == 0 || cur.mLevel > kMaxNesting) return;
  uint16_t first = range.GetFirst(cur.mLevel);
  if (first == kNoIndex) {
    // Nothing deleted at this level; an ancestor may have gone.
    for (uint16_t l = 1; l < cur.mLevel; ++l) {
      if (range.GetFirst(l) != kNoIndex && frame == mFrame) {
        // Check whether the cursor's ancestor lies in the deleted run.
        HPage* page = GetPage();
        HSlotPos p = cur;
        while (p.mLevel > l) p = page->FindParent(p);
        if (p.mLevel == l && p.mIndex >= range.GetFirst(l) && p.mIndex <= range.GetLast(l)) {
          cur.mLevel = kNoLevel;
          return;
        }
      }
    }
    return;
  }
  AdjustDelNodes(frame, first, range.GetLast(cur.mLevel), cur.mLevel);
}

// ----------------------------------------------------------------------------
// A new file

Error HPosInfo::CreateFile(HBFile* file) {
  HCacheMgr* cache = PosInfoCache();
  if (!cache || !file) return Error(824);
  HSubTxn* txn = nullptr;
  if (!file->IsTemporary()) {
    txn = &Thread::CurrentThread()->GetThreadStorage<HSubTxn>();
    txn->Begin(ZADISlot::kTxnCreateFile, file);
  }
  HFrame* root = nullptr;
  HFrame* data = nullptr;
  bool ok = cache->WriteNewPage(file, 1, HCacheMgr::HashFunc(file, 1), root) && root;
  if (ok) {
    HPage* p = root->GetPage();
    p->mPrevPage = 0;
    p->mNextPage = 2;
    p->mPhysLevel = 1;
    ok = p->InsertIndexNode(HSlotPos(1, 0), HSlotPos(0, 0), kBeginHSub, 2);
    root->SetDirty();
  }
  if (ok) ok = cache->WriteNewPage(file, 2, HCacheMgr::HashFunc(file, 2), data) && data;
  if (ok) {
    HSlotPos placed;
    ok = data->GetPage()->AddHierarchy(HSlotPos(0, 0), placed);
    data->SetDirty();
  }
  if (root) cache->UnpinPage(kTagCreate, root, false);
  if (data) cache->UnpinPage(kTagCreate, data, false);
  if (txn) txn->Commit(false, nullptr);
  return ok ? Error(0) : Error(824);
}

// ---- Progress of file-wide passes ---------------------------------------------

namespace {

// Releases the engine lock for the life of the object when the engine runs
// single-threaded (file lock mode 2, where the pass's write lock is the
// engine lock) and debug bit 96 does not ask to keep it.
class EngineLockGap {
 public:
  EngineLockGap() {
    HBEngine* engine = HBEngine::sEngine;
    if (engine && engine->GetFileLockMode() == 2 && !gDebugger.HasBit(96)) {
      mLock = &engine->GetEngineLock();
      mLock->Release();
    }
  }
  ~EngineLockGap() {
    if (mLock) mLock->Grab();
  }
  EngineLockGap(const EngineLockGap&) = delete;
  EngineLockGap& operator=(const EngineLockGap&) = delete;

 private:
  Mutex* mLock = nullptr;
};

}  // namespace

void HPosInfo::BeginTask(Task* task, const unistring* title) {
  if (!task) return;
  EngineLockGap gap;
  task->Begin(title);
}

bool HPosInfo::ContinueTask(Task* task, int64_t value) {
  if (!task) return true;
  EngineLockGap gap;
  return task->Continue(value);
}

bool HPosInfo::ContinueTask(Task* task) {
  if (!task) return true;
  return ContinueTask(task, task->GetCurrentValue());
}

void HPosInfo::EndTask(Task* task) {
  if (!task) return;
  EngineLockGap gap;
  task->End();
}

}  // namespace Velmar

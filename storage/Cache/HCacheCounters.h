// Counter groups of the page caches and sub-transactions.
//
// Velmar::HCacheMgrCounters, Velmar::ZADICounters and
// Velmar::HSubTxnCounters are named debug counter groups (QNCounterGroup).
// Each starts disabled and is registered with the debug log only while
// enabled (the cache's SetOptions acts on the "Enable..."/"Disable..."
// debug switches).  Counters are updated with atomic additions; callers
// test the group's mEnabled flag before counting where the count costs.
#pragma once

#include <cstdint>

#include "Velmar/Support/Utilities/QNCounter.h"

namespace Velmar {

class HCacheMgrCounters : public QNCounterGroup {
 public:
  explicit HCacheMgrCounters(const char* name);

  QNCounter mDirtyPage{"DirtyPage", this};
  QNCounter mCacheHit{"CacheHit", this};
  QNCounter mCacheMiss{"CacheMiss", this};
  QNCounter mPageReload{"PageReload", this};
  QNCounter mPageSwap{"PageSwap", this};
  QNCounter mPageSwapTmp{"PageSwapTmp", this};
  QNCounter mFrameSkipped{"frameSkipped", this};
  QNCounter mCacheFull{"cacheFull", this};
  QNCounter mAutoExpanded{"AutoExpanded", this};
  QNDuration mCacheFlush{"CacheFlush", this};
  QNValue mPageFlush{"PageFlush", this};
  QNDuration mFlushFile{"FlushFile", this};
  QNCounter mCacheFailed{"CacheFailed", this};
  QNCounter mHashedPage{"HashedPage", this};
  QNCounter mPinnedPage{"PinnedPage", this};
};

class ZADICounters : public QNCounterGroup {
 public:
  explicit ZADICounters(const char* name);

  QNCounter mSplitPage{"SplitPage", this};
  QNCounter mMergePage{"MergePage", this};
  QNCounter mNewIndexPage{"NewIndexPage", this};
  QNCounter mFreeIndexPage{"FreeIndexPage", this};
  QNCounter mNewDataPage{"NewDataPage", this};
  QNCounter mFreeDataPage{"FreeDataPage", this};
  QNValue mFindSplitDepth{"FindSplitDepth", this};
  QNValue mFindSplitStack{"FindSplitStack", this};
  QNValue mMakeRoomDepth{"MakeRoomDepth", this};
  QNValue mMakeRoomStack{"MakeRoomStack", this};
};

class HSubTxnCounters : public QNCounterGroup {
 public:
  explicit HSubTxnCounters(const char* name);

  QNValue mPagesCommit{"PagesCommit", this};
  QNCounter mSinglePageCommit{"SinglePageCommit", this};
  QNCounter mDoublePageCommit{"DoublePageCommit", this};
  QNCounter mMultiPageCommit{"MultiPageCommit", this};
  QNCounter mSubtxnCommit{"SubtxnCommit", this};
  QNCounter mEmptyCommit{"EmptyCommit", this};
  QNCounter mUnFlushed{"UnFlushed", this};
};

// Enables or disables a group and (un)registers it with the debug log.
void SetCounterGroupEnabled(QNCounterGroup& group, bool on);

}  // namespace Velmar

// Key parcels of parallel index builds and the pool of their buffers.
//
// A parcel's slots live in groups of sixteen; a parcel takes a group only
// when its count reaches a multiple of sixteen, so triple i is slot
// i mod 16 of group i div 16.  Groups come from the pool and go back to it
// after the serial queue has written the parcel.  An empty pool under
// memory pressure makes the parcel wait (up to five times, longer the
// lower the memory) for a group that another parcel gives back before it
// allocates one.
#include "Velmar/DBEngine/Find/ParaIndexUtil.h"

#include <string>

#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Cache/HBLog.h"

namespace Velmar {

namespace {

uint64_t ParaIndexUtilMachineMemory() { return Machine::GetAvailableMemorySize(); }

void ParaIndexUtilThreadSleep(uint32_t milliseconds) { Thread::Sleep(milliseconds); }

}  // namespace

ParaIndexUtil::ParaIndexUtil(MemoryProbe probe, Sleeper sleeper)
    : LockFreeStack<IndexKeyInfoGroup>(false),
      mProbe(probe ? probe : &ParaIndexUtilMachineMemory),
      mSleeper(sleeper ? sleeper : &ParaIndexUtilThreadSleep) {}

ParaIndexUtil::~ParaIndexUtil() {
  // The pool does not own the groups parcels hold, but the free ones die
  // with it.
  while (IndexKeyInfoGroup* group = AtomicRemoveAnyItem()) delete group;
}

ParaIndexUtil& ParaIndexUtil::Get() {
  static ParaIndexUtil pool;
  return pool;
}

int32_t ParaIndexUtil::CheckMemory() {
  if (!IsEnabled()) return 0;
  const uint64_t available = mProbe();
  if (available >= 1000) return 0;
  if (mLowMemoryEvents.fetch_add(1) == 0 && HBLogOn(19))
    HBLog(19, "*** Memory is low! Available memory:" + std::to_string(available) + "MB ***");
  if (available <= 256) return 3;
  if (available < 513) return 2;
  return 1;
}

bool ParaIndexUtil::isLowMemory() {
  if (mLowMemory.load()) return true;
  if (mLowMemoryEvents.load() < 11 && mProbe() >= 512) return false;
  mLowMemory.store(true);
  return true;
}

void ParaIndexUtil::Sleep(uint32_t milliseconds) const { mSleeper(milliseconds); }

// ---- parcels ----

IndexKeyParcel::IndexKeyParcel(DBIndexTree* tree, ParaIndexUtil& pool)
    : mTree(tree), mPool(pool) {}

IndexKeyParcel::~IndexKeyParcel() { ReleaseBuffer(true); }

IndexKeyInfo* IndexKeyParcel::GrabIndexKeyInfo() {
  const uint32_t slot = mCount % IndexKeyInfoGroup::kInfos;
  if (slot == 0) {
    IndexKeyInfoGroup* group = mPool.AtomicRemoveAnyItem();
    for (int attempt = 0; !group && attempt < 5; ++attempt) {
      const int32_t level = mPool.CheckMemory();
      if (level == 0) break;
      group = mPool.AtomicRemoveAnyItem();
      if (!group) mPool.Sleep(level == 3 ? 400 : level == 2 ? 200 : 100);
    }
    if (!group) group = new IndexKeyInfoGroup();
    mGroups.push_back(group);
  }
  ++mCount;
  return &mGroups.back()->mInfos[slot];
}

void IndexKeyParcel::ReleaseBuffer(bool keep) {
  const bool free = !keep && mPool.isLowMemory();
  for (IndexKeyInfoGroup* group : mGroups) {
    // A group the pool has no room for is freed as well.
    if (free || !mPool.AtomicAddItem(group)) delete group;
  }
  mGroups.clear();
  mCount = 0;
}

void IndexKeyParcel::dispatchCallBack() {
  if (mTree) {
    DBIndexTree& tree = *mTree;
    const bool last = mLast != 0;
    tree.SaveIndexFromParcel(*this);
    DBIndexDispatchQueueGroup* group = tree.GetDispatchGroup();
    ReleaseBuffer(!(group && group->GetFlag()));
    if (last) {
      if (!tree.IsEmpty()) tree.FlushCounts(true);
      tree.FinishParallelBuild();
    }
  }
  delete this;
}

}  // namespace Velmar

// The write half of a parallel index build, and the pool of key buffers
// that its halves share.
//
// While the indexes of a table are rebuilt, each field's DBIndexTree parses
// the table's records on the index dispatch group's concurrent queue and
// packs the keys of every 512 records into an IndexKeyParcel: one
// (record id, index kind, index key) triple per key, in fixed slots of
// IndexKeyInfoGroup buffers.  The parcel is then handed to the group's
// serial queue, which writes it into the tree (the only writer of the
// tree's bins during the build) and deletes it.
//
// Buffers circulate between parcels through ParaIndexUtil, a lock-free
// pool shared by every build of the process, so that a build allocates
// only while the pool is empty.  When the memory check is switched on and
// the device runs short of memory, a parcel that finds the pool empty waits
// a little before it allocates, and once memory has been found low often
// enough buffers are freed instead of pooled.
//
// Thread-safety: a parcel belongs to one queue at a time.  The pool and
// its counters may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/DispatchQueueGroup.h"
#include "Velmar/Support/Core/LockFreeStack.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBIndexTree;

// One key of one record: triple i of a parcel.
struct IndexKeyInfo {
  HBSerialKey<9> mRid;
  uint32_t mKind = 0;
  // Index keys are at most 221 bytes after their length byte.
  HBKey<221> mKey;
};

// Sixteen key slots; the link word is the pool's.
struct IndexKeyInfoGroup {
  static constexpr uint32_t kInfos = 16;
  IndexKeyInfoGroup* mLink = nullptr;
  IndexKeyInfo mInfos[kInfos];
};

// The process-wide pool of free key groups with its low-memory checks.
// The pool does not own the groups that parcels hold; the groups left in
// it are freed when it is destroyed.
class ParaIndexUtil : public LockFreeStack<IndexKeyInfoGroup> {
 public:
  // The available memory in MiB.
  using MemoryProbe = uint64_t (*)();
  // Waits the given milliseconds.
  using Sleeper = void (*)(uint32_t milliseconds);

  // Null arguments take the machine's memory size and Thread::Sleep.
  explicit ParaIndexUtil(MemoryProbe probe = nullptr, Sleeper sleeper = nullptr);
  ~ParaIndexUtil() override;

  // The instance of the process, used by every index build.
  static ParaIndexUtil& Get();

  // The memory check runs only while this is on (off at start).
  void SetEnabled(bool on) { mEnabled.store(on); }
  bool IsEnabled() const { return mEnabled.load(); }

  // 0 when the check is off or 1000 MiB or more are available.  Else one
  // low-memory event is counted (the first is logged under debug switch
  // 19) and the level is 3 up to 256 MiB, 2 below 513 MiB, 1 above.
  int32_t CheckMemory();
  // True once memory has been found low: more than 10 low-memory events,
  // or less than 512 MiB available.  Once true it stays true.
  bool isLowMemory();
  uint32_t GetLowMemoryEvents() const { return mLowMemoryEvents.load(); }

  void Sleep(uint32_t milliseconds) const;

 private:
  MemoryProbe mProbe;
  Sleeper mSleeper;
  std::atomic<bool> mEnabled{false};
  std::atomic<bool> mLowMemory{false};
  std::atomic<uint32_t> mLowMemoryEvents{0};
};

// The keys of up to 512 records of one tree, on their way to the serial
// queue.  Made by the tree's dispatch callback; dispatchCallBack writes
// them into the tree, gives the groups back and deletes the parcel.
class IndexKeyParcel : public DispatchQueueObject {
 public:
  // `tree` may be null (the parcel then writes nothing).
  explicit IndexKeyParcel(DBIndexTree* tree, ParaIndexUtil& pool = ParaIndexUtil::Get());
  ~IndexKeyParcel() override;
  IndexKeyParcel(const IndexKeyParcel&) = delete;
  IndexKeyParcel& operator=(const IndexKeyParcel&) = delete;

  // Runs on the serial queue: writes the triples and deletes the parcel.
  void dispatchCallBack() override;

  // The next free slot; the parcel's count grows by one.  A new group is
  // taken from the pool, or (after waiting on memory when the pool is
  // empty, see ParaIndexUtil::CheckMemory) allocated.
  IndexKeyInfo* GrabIndexKeyInfo();
  // Gives every group back to the pool, or frees them when memory is low
  // and `keep` is false.  The parcel is then empty.
  void ReleaseBuffer(bool keep);

  uint32_t GetCount() const { return mCount; }
  // REQUIRES: i < GetCount().
  const IndexKeyInfo& GetInfo(uint32_t i) const {
    return mGroups[i / IndexKeyInfoGroup::kInfos]->mInfos[i % IndexKeyInfoGroup::kInfos];
  }
  size_t GetGroupCount() const { return mGroups.size(); }

  DBIndexTree* mTree;
  // 1 on the final parcel of a tree.
  uint32_t mLast = 0;

 private:
  ParaIndexUtil& mPool;
  uint32_t mCount = 0;
  std::vector<IndexKeyInfoGroup*> mGroups;
};

}  // namespace Velmar

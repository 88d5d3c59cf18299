#include "Velmar/DBEngine/Records/DBRecordNotifications.h"

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "storage/Cache/HBEngine.h"

namespace Velmar {

// ============================================================================
// DBNotifyLists

DBNotifyLists::DBNotifyLists(HBPosition& parent, const HBAbstractKey& base, uint64_t first)
    : mParent(parent) {
  for (int i = 0; i < kListCount; ++i) {
    mKeys[i] = base;
    mKeys[i].Append(HBSerialKey<9>(first + uint64_t(i)));
    mLists[i] = std::make_unique<DBRidList>(mParent, mKeys[i], true);
  }
}

DBNotifyLists::~DBNotifyLists() {
  for (int i = 0; i < kListCount; ++i) {
    // Detached first, so that nothing is written back after the delete.
    mLists[i]->Disassociate();
    mParent.Delete(mKeys[i]);
  }
}

void DBNotifyLists::Clear() {
  for (auto& list : mLists) list->Clear();
  SetWholeTableChanged(false);
  SetTableReset(false);
}

bool DBNotifyLists::HasNotifications() const {
  if (IsWholeTableChanged() || IsTableReset()) return true;
  for (const auto& list : mLists)
    if (!list->IsClear()) return true;
  return false;
}

// ============================================================================
// DBRecordNotifications

DBRecordNotifications::DBRecordNotifications(const DBFileUser* fileUser,
                                             const HBAbstractKey& tableKey,
                                             std::atomic<bool>* pendingMark)
    : mPendingMark(pendingMark) {
  HBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  if (!file && HBEngine::sEngine) file = HBEngine::sEngine->GetGlobalTempFile();
  HBPosition root(file);
  HBKey<255> base(KNotifications);
  base.Append(tableKey);
  mBuffers[0] = std::make_unique<DBNotifyLists>(root, base, 1);
  mBuffers[1] = std::make_unique<DBNotifyLists>(root, base, 1 + DBNotifyLists::kListCount);
}

DBRecordNotifications::~DBRecordNotifications() = default;

void DBRecordNotifications::ClearPendingMark() {
  if (mPendingMark) mPendingMark->store(false, std::memory_order_release);
}

void DBRecordNotifications::AddNotification(const HBAbstractKey& rid, uint32_t flags) {
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    DBNotifyLists& lists = GetCurrentLists();
    if (flags & kChanged) {
      if (!lists.IsWholeTableChanged()) lists.GetList(1).Add(rid);
    } else if (flags & kAdded) {
      lists.GetList(0).Add(rid);
    } else if (flags & kRemoved) {
      lists.GetList(2).Add(rid);
    } else {
      lists.GetList(3).Add(rid);
    }
  }
  ClearPendingMark();
}

void DBRecordNotifications::AddNotification(uint32_t flags) {
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    DBNotifyLists& lists = GetCurrentLists();
    if (flags & kChanged) {
      lists.SetWholeTableChanged(true);
    } else if (flags & kRemoved) {
      for (int i = 0; i < DBNotifyLists::kListCount; ++i) lists.GetList(i).Clear();
      lists.SetTableReset(true);
    }
  }
  ClearPendingMark();
}

void DBRecordNotifications::AddNotification(const DBAbstractRidList& rids, uint32_t flags) {
  {
    SharingLockHolder hold(mLock, kSharingLockReader);
    DBNotifyLists& lists = GetCurrentLists();
    int which = (flags & kChanged) ? 1 : (flags & kAdded) ? 0 : (flags & kRemoved) ? 2 : 3;
    lists.GetList(which).OrRids(rids);
  }
  ClearPendingMark();
}

bool DBRecordNotifications::HasNotifications() const {
  SharingLockHolder hold(mLock, kSharingLockReader);
  return mBuffers[mCurrent.load(std::memory_order_acquire)]->HasNotifications();
}

void DBRecordNotifications::Clear() {
  SharingLockHolder hold(mLock, kSharingLockWriter);
  GetCurrentLists().Clear();
}

void DBRecordNotifications::SwapLists() {
  // Only the consumer switches; adders keep writing into the current buffer
  // until the writer lock makes the emptied one current.
  GetOtherLists().Clear();
  SharingLockHolder hold(mLock, kSharingLockWriter);
  mCurrent.store(1 - mCurrent.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace Velmar

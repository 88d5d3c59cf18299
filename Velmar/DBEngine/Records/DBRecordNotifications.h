// Velmar::DBRecordNotifications: the record changes that other sessions made
// to one table, collected for the session's table proxy.
//
// Changes arrive from the notify thread and other delivering threads
// (AddNotification, under the reader side of the sharing lock, so adders run
// side by side: the record-id lists guard themselves).  The consumer, the
// table proxy's notification processing, asks HasNotifications, calls
// SwapLists and reads the buffer that was current until then (GetOtherLists)
// while new changes go into the other one.
//
// Each buffer (DBNotifyLists) holds four record-id lists and two flags:
//   list 0  records added (flag 0x100)
//   list 1  records changed (flag 0x200), unless the whole table changed
//   list 2  records removed (flag 0x400)
//   list 3  any other change
//   whole table changed: a table-level change with flag 0x200
//   table reset: a table-level change with flag 0x400 (the lists emptied)
// The eight lists live in the file user's database file (the storage
// engine's own temporary file when it has none) below KNotifications + the
// table key, under the serial keys 1 to 8: lists 0 to 3 of buffer 0, then of
// buffer 1.  A buffer deletes its lists when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;

// One buffer: four record-id lists and the two table-level flags.
class DBNotifyLists {
 public:
  static constexpr int kListCount = 4;

  // The lists under `parent` at `base` + serial keys first .. first + 3.
  DBNotifyLists(HBPosition& parent, const HBAbstractKey& base, uint64_t first);
  // Deletes the four lists from the file.
  ~DBNotifyLists();
  DBNotifyLists(const DBNotifyLists&) = delete;
  DBNotifyLists& operator=(const DBNotifyLists&) = delete;

  DBRidList& GetList(int i) { return *mLists[i]; }
  const DBRidList& GetList(int i) const { return *mLists[i]; }
  bool IsWholeTableChanged() const { return mWholeTable.load(std::memory_order_acquire); }
  bool IsTableReset() const { return mTableReset.load(std::memory_order_acquire); }
  void SetWholeTableChanged(bool on) { mWholeTable.store(on, std::memory_order_release); }
  void SetTableReset(bool on) { mTableReset.store(on, std::memory_order_release); }
  // Empties the four lists and clears both flags.
  void Clear();
  // Any list not clear, or either flag set.
  bool HasNotifications() const;

 private:
  HBPosition mParent;
  HBKey<255> mKeys[kListCount];
  std::unique_ptr<DBRidList> mLists[kListCount];
  std::atomic<bool> mWholeTable{false};
  std::atomic<bool> mTableReset{false};
};

class DBRecordNotifications {
 public:
  // Change flags.
  static constexpr uint32_t kAdded = 0x100;
  static constexpr uint32_t kChanged = 0x200;
  static constexpr uint32_t kRemoved = 0x400;

  // The eight lists of the table in the file user's file.  `pendingMark` is
  // the table manager's pending mark (set while no proxy has record
  // notifications); every addition clears it.  May be null.
  DBRecordNotifications(const DBFileUser* fileUser, const HBAbstractKey& tableKey,
                        std::atomic<bool>* pendingMark = nullptr);
  ~DBRecordNotifications();
  DBRecordNotifications(const DBRecordNotifications&) = delete;
  DBRecordNotifications& operator=(const DBRecordNotifications&) = delete;

  // One record: list 1 for kChanged (unless the whole table changed), else
  // list 0 for kAdded, list 2 for kRemoved, list 3 otherwise.
  void AddNotification(const HBAbstractKey& rid, uint32_t flags);
  // The whole table: kChanged marks it changed; else kRemoved empties the
  // four lists and marks it reset.
  void AddNotification(uint32_t flags);
  // A set of records, ORed into the list chosen as for one record (without
  // the whole-table test).
  void AddNotification(const DBAbstractRidList& rids, uint32_t flags);
  bool HasNotifications() const;
  // Empties the current buffer.
  void Clear();
  // Empties the other buffer and makes it current; the buffer that was
  // current keeps its content for the consumer until the next switch.
  void SwapLists();

  DBNotifyLists& GetCurrentLists() { return *mBuffers[mCurrent.load(std::memory_order_acquire)]; }
  // The buffer the consumer reads after SwapLists.
  DBNotifyLists& GetOtherLists() { return *mBuffers[1 - mCurrent.load(std::memory_order_acquire)]; }

 private:
  void ClearPendingMark();

  mutable SharingLock mLock;
  std::atomic<int> mCurrent{0};
  std::unique_ptr<DBNotifyLists> mBuffers[2];
  std::atomic<bool>* mPendingMark;
};

}  // namespace Velmar

// Velmar::DBRowSet: an ordered set of records of one table occurrence, as
// record cursors walk it (a found set, the related records of a portal,
// the result of a query program).
//
// Which records are in the set is a record-id list that each subclass
// supplies through GetRowIdList; the base class answers with the table's
// master record list.  The set keeps its stored state below its row-set key
// in the file user's temporary file:
//   KStatus     row order, one byte (0 unsorted, 1 sorted, 2 partly sorted)
//   KRowKey     the default row key, a record id of at most 10 bytes
//   KItems      the set's own record-id list, for subclasses that keep one
//   KSorted     the order tree
//   KSummary    cached summary values
//   KSortOrder  the sort specification (DBSortSpec::Write)
//
// A set whose status is not 0 is dead: LoadSet does nothing and SaveSet
// deletes its target.  Sets are held by shared pointers.
//
// Thread-safety: the row-set lock (recursive) guards the order, the row
// order and membership changes; the flags are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBRow.h"
#include "Velmar/Support/Core/ConditionVar.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/LockableList.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBAbstractRidList;
class DBCursor;
class DBFieldSpec;
class DBFileUser;
class DBRidList;
class DBSortTree;
class DBTableProxy;
class Task;
class TaskHandler;

// Serialises the serial row-set keys handed out below a common key.
extern Mutex sSerialProtection;

class DBRowSet : public std::enable_shared_from_this<DBRowSet> {
 public:
  using RowOrder = uint8_t;
  static constexpr RowOrder kUnsorted = 0;
  static constexpr RowOrder kSorted = 1;
  static constexpr RowOrder kPartlySorted = 2;

  enum RowSetKeyType : int32_t {
    kGivenKey = 0,    // the row-set key is the given key
    kSerialKey = 1,   // a new serial sub-key is appended (the first is 1)
    kPrivateKey = 2,  // FF and three bytes of a process-wide counter appended
  };

  // Anchors the set below its row-set key in the user's temporary file,
  // unless `force` is clear and the proxy has no base table: the status is
  // then 106, or 100 when the proxy's file user is not open and the user's
  // table catalog holds the table.
  DBRowSet(const DBFileUser& user, const HBAbstractKey& table, DBTableProxy& proxy,
           const HBAbstractKey& key, RowSetKeyType kind, bool force);
  virtual ~DBRowSet();
  DBRowSet(const DBRowSet&) = delete;
  DBRowSet& operator=(const DBRowSet&) = delete;

  virtual bool IsMasterSet() const { return false; }
  virtual bool HasRow(const HBAbstractKey& rid) const;
  virtual int64_t GetRowCount() const;
  virtual DBCursor* MakeCursor() = 0;
  // Writes the set's cached state: its record-id list.
  virtual void FlushToDisk() const;
  // Adds the row's record to the list (and at the end of the order tree).
  virtual void AddRow(const DBRow& row);
  virtual void AddRow(const DBRow& row, const DBRow& after);
  // Whether the record was in the set.
  virtual bool RemoveRow(const DBRow& row);
  // Replaces the stored state by a copy of the tree under key at `from`;
  // with dropOrder the stored order is forgotten.  Nothing on a dead set.
  virtual void LoadSet(const HBPosition& from, const HBAbstractKey& key, bool dropOrder);
  // Takes the new proxy and its status; the order is cleared.
  virtual void ResetTableProxy(DBTableProxy& proxy);
  virtual DBAbstractRidList* GetRowIdList();
  virtual const DBAbstractRidList* GetRowIdList() const;
  // Copies the whole stored state to key under `to`; a dead set deletes
  // key there instead.
  virtual void SaveSet(HBPosition& to, const HBAbstractKey& key) const;
  virtual void IncludeRow(const HBAbstractKey&) {}
  virtual void IncludeRows(const DBAbstractRidList&) {}
  virtual void PruneRow(const HBAbstractKey&) {}
  virtual void PruneRows(const DBAbstractRidList&) {}
  virtual void FlushSummary(const HBAbstractKey&) {}
  virtual void FlushSummaries() {}
  // After the membership changed behind the order's back (a filter): the
  // tree is brought up to date and the cursors' offsets dropped.  An order
  // that is not maintained becomes partly sorted.
  virtual void FilterRows();
  virtual bool IsPrivateRowSet() const { return false; }

  Error GetStatus() const { return mStatus; }
  const HBAbstractKey& GetRowSetKey() const { return mRowSetKey; }
  const HBAbstractKey& GetTableKey() const { return mTableKey; }
  const DBFileUser* GetFileUser() const { return mFileUser; }
  DBTableProxy* GetTableProxy() const { return mTableProxy; }
  HBPosition& GetPosition() const { return mPosition; }
  const DBSortSpec& GetSortSpec() const { return mSortSpec; }

  RowOrder GetRowOrder() const { return mRowOrder; }
  // Sets the row order and stores its byte under KStatus.
  void SetRowOrder(RowOrder order);
  // Forgets the order: row order 0; a stored tree is dropped with the
  // stored order byte.  The stored specification stays.
  void ClearOrder(bool resetCursors);

  // ---- the order ----
  // Makes the order tree (a sort tree under KSorted) when there is none.
  void SetupMetaTree();
  // Clears the order; then with a specification takes it (row order 1 in
  // memory) and makes the tree, without one rebuilds the tree when a
  // specification and a row order other than 0 are stored.
  void ReloadMetaTree(const DBSortSpec* spec, bool resetCursors);
  // Sorts the set by `spec`.  Without `newSpec` the set only re-sorts with
  // its current tree (the specification given is not kept), unless the
  // host should sort it.  With `sort` clear or an empty specification the
  // specification is stored and the order cleared.  A hosted file's set
  // is sorted by the host when its records are not mostly cached here; a
  // host sort that fails (other than cancelled, 1) is done locally.
  Error Sort(const DBSortSpec& spec, bool sort, bool allowHost, bool newSpec);
  // Row order 1; `full` rebuilds the tree from every record, otherwise the
  // tree is reconciled with the record-id list.  An error clears the
  // order.  Nothing without a tree.
  Error Resort(bool full);
  // From idle time: brings a sorted set's tree up to date (a pending full
  // re-sort, the reorder list or a summary sort).  True when it did work.
  bool UpdateOrder();
  // Whether a change (the change word's bits 0x100 and 0x200) to `table`
  // (one record, a list of records, or all when both are null; `field` the
  // field that changed, or null) affects the set's order.  A maintained
  // sort tree adjusts itself; otherwise the set becomes partly sorted.
  bool AdjustOrder(const unsigned& change, const HBAbstractKey& table, const HBAbstractKey* rid,
                   const DBAbstractRidList* rids, const DBFieldSpec* field);
  void AdjustOrder(const DBCursor&, const DBRow&) {}
  DBMetaTree* GetOrderTree() const { return mOrderTree; }

  // KUnknown when none is stored.
  void GetDefaultRowKey(HBAbstractKey& rid) const;
  void SetDefaultRowKey(const HBAbstractKey& rid);
  // Both proxies have the same file user and the same base table.
  bool IsSameBaseTable(const DBRowSet* other) const;

  // Whether any record of the set holds data: a cursor of the set walks
  // until a row that is not empty.
  bool HasAnyRowData();
  // With the order tree: the row leaves the tree and comes back at its
  // sorted place; every cursor's row is reset.
  void ResortRow(const DBRow& row);

  // ---- the cursors that walk the set ----
  // Calls the member on every registered cursor (skipping cursors being
  // destroyed), under the cursor list's lock.
  void ForEachCursorDo(void (DBCursor::*member)() const);
  // With `all` every cursor's row is reset (offset and bin path dropped);
  // otherwise every cursor's cached offset is dropped.
  void ResetCursorOffsets(bool all);
  // Drops the cached offset of every cursor at or after `offset` (rows were
  // inserted or removed there).
  void ResetCursorOffsets(const int64_t& offset);

  // Positions, in id order while the set has no order tree: the row moved
  // by delta, the n-th row (1-based), the row's 1-based offset (false for
  // KBegin, KEnd and records not in the set, with offset 0).
  bool OffsetRowKey(const int64_t& delta, DBRow& row, bool byId) const;
  bool CalcRowKey(const int64_t& n, DBRow& row, bool byId) const;
  bool CalcRowOffset(const DBRow& row, bool byId) const;

  bool AreSummariesStale() const { return mSummariesStale.load(); }
  bool AreSummariesFlushed() const { return mSummariesFlushed; }

  // For a set of a hosted file: whether enough of its records are in the
  // local record cache (the proxy's temporary file under the table key and
  // KItems) to sort here.  Sampled: from 2000 records on, every
  // (count / 1000)-th; the 11th sampled record missing answers false.
  bool IsMostDataDownloaded() const;
  bool IsDeferred() const { return mDeferred.load(); }

  // Deferred setup: `work` runs on a detached thread named "DSet" with a
  // 1 MiB stack while the set is marked deferred (positions are then
  // answered in id order).  The thread holds the set weakly: a set
  // destroyed meanwhile is not touched afterwards.  When the thread cannot
  // be started the mark is cleared again, so nobody waits for it.
  static void StartDeferredSetup(std::weak_ptr<DBRowSet> set, std::function<void(Thread*)> work);
  // Ends the deferred mark: leaves the proxy's deferred list and wakes the
  // waiters.
  void ClearDeferredFlag();
  // 0 when woken or not deferred, 1 when `ms` ran out, 2 when the wait
  // failed.
  int WaitForDeferredThread(unsigned ms);
  // True on the set's own setup thread: its default task handler is the
  // set's deferred task handler.
  bool IsDeferredRecursive(Thread* thread) const;
  void SetDeferredTaskHandler(std::shared_ptr<TaskHandler> handler);
  // Stop the deferred setup and wait for its thread, through the table
  // proxy (DBTableProxy::StopDeferredSetup).
  void StopDeferredSetup(bool terminate, Task* task, TaskHandler* handler);
  void StopDeferredSetup(bool terminate);
  // Stops only a deferred set whose task handler has no update functions
  // registered (nobody shows its progress).
  void StopDeferredSetupIfNeeded(bool terminate);
  std::shared_ptr<TaskHandler> GetDeferredTaskHandler() const;

  // The private sub-key counter.
  static std::atomic<uint32_t> sLastPrivateKey;

 protected:
  std::weak_ptr<DBRowSet> mSelf;
  Error mStatus;
  const DBFileUser* mFileUser;
  HBSerialKey<5> mTableKey;
  DBTableProxy* mTableProxy;
  std::shared_ptr<DBFileUser> mProxyFileUser;
  mutable HBPosition mPosition;
  DBMetaTree* mOrderTree = nullptr;
  mutable LongWaitMutex mLock;
  DBSortSpec mSortSpec;
  HBKey<255> mRowSetKey;
  RowOrder mRowOrder = kUnsorted;
  // Cached summary values are dropped through const sets (DBSummary).
  mutable std::atomic<bool> mSummariesStale{false};
  mutable bool mSummariesFlushed = false;
  std::atomic<bool> mDeferred{false};
  CMutex mDeferredLock;
  ConditionVar mDeferredCondition;
  mutable Mutex mHandlerLock;
  std::shared_ptr<TaskHandler> mDeferredTaskHandler;
  // The cursors bound to the set; a cursor registers and unregisters
  // itself (DBCursor::SetRowSet, StartDestructionCleanup).  Not owned.
  LockableList<DBCursor> mCursors;

 private:
  // Calls f on every registered cursor that has not started its
  // destruction, under the list's lock.
  template <typename F>
  void ForEachLiveCursor(F&& f);

  friend class DBSummary;
  friend class DBCursor;
};

// Functors over the cursors of a row set (see ForEachCursorDo).
// A const member of the cursor.
class DBConstCursorFunctor {
 public:
  explicit DBConstCursorFunctor(void (DBCursor::*member)() const) : mMember(member) {}
  void operator()(DBCursor* cursor) const;

 private:
  void (DBCursor::*mMember)() const;
};

// A non-const member of the cursor (DBCursor::Reset).
class DBCursorFunctor {
 public:
  explicit DBCursorFunctor(bool (DBCursor::*member)()) : mMember(member) {}
  void operator()(DBCursor* cursor) const;

 private:
  bool (DBCursor::*mMember)();
};

// DBCursor::ResetOffset with an offset.
class DBCursorResetOffset {
 public:
  explicit DBCursorResetOffset(int64_t offset) : mOffset(offset) {}
  void operator()(DBCursor* cursor) const;

 private:
  int64_t mOffset;
};

// Keeps cursors on their records while the records of a sort tree's
// reorder list move to their new places (see DBRowSet::UpdateOrder).
class DBCursorReorder {
 public:
  DBCursorReorder(DBSortTree& tree, size_t cursorCount);
  // Collects a cursor that has not started its destruction.
  void operator()(DBCursor* cursor);
  // For each collected cursor whose record is in the reorder list: the
  // record leaves the list and the tree and, when it still exists, comes
  // back at its sorted place.  Other cursors lose their cached offset.
  void DoReorder();

 private:
  DBSortTree& mTree;
  DBRidList& mReorderList;
  std::vector<DBCursor*> mCursors;
};

// The thread of a deferred setup.
class RowSetThread : public Thread {
 public:
  RowSetThread(std::function<void(Thread*)> work, std::weak_ptr<DBRowSet> set)
      : mWork(std::move(work)), mRowSet(std::move(set)) {}
  ~RowSetThread() override = default;

 protected:
  void Main() override;

 private:
  std::function<void(Thread*)> mWork;
  std::weak_ptr<DBRowSet> mRowSet;
};

}  // namespace Velmar

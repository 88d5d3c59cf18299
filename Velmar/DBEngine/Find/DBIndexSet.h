// Velmar::DBIndexSet: the index of one field of a table, opened.
//
// Every indexed field has one index tree in the database file below
// [table][KIndex][field], holding up to four kinds (value, word and their
// relaxed forms; field option bits 0x80000000, 0x20000000, 0x10000000,
// 0x08000000).  An index set is the row set of the table proxy that owns
// that tree: it is made once per proxy and field (Create), rebuilds the
// index as a whole or adds one kind, empties and refills it around a mass
// update, and keeps it current as records change.  For a file opened from
// a host it works on the local copy of the file, fetched again when the
// table's modification count differs from the copy's stamp.
//
// Status: 0 usable, 107 the index is missing or was emptied; a failed or
// cancelled build leaves its error as the status.  Operations that build
// run only where the file is local and answer -1 (FFFF) elsewhere.
//
// DBIndexDispatchQueueGroup builds several indexes at once: records are
// read and parsed on the concurrent "IndexBuildAll" queue and every write
// into the file goes through the serial "IndexSerial" queue.  A caller
// must WaitAll on both before using the indexes.
//
// Thread-safety: building, adding a kind and the rebuild pair take the
// index lock (type 10 on the index path); record changes hand the lock to
// the index tree.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/Support/Core/DispatchQueueGroup.h"

namespace Velmar {

class DBFileUser;
class DBTableProxy;

class DBIndexDispatchQueueGroup : public DispatchQueueGroup {
 public:
  DBIndexDispatchQueueGroup();
  ~DBIndexDispatchQueueGroup() override;

  // Runs the tree's build (its dispatchCallBack) on the concurrent queue.
  void BuildIndexAsync(DBIndexTree* tree);
  // Runs `object` on the serial queue, after everything submitted before.
  void SumbitSerialTask(DispatchQueueObject* object);
  DispatchSerialQueueGroup& GetSerialGroup() { return mSerial; }
  // Waits for both queues.
  void WaitAllQueues();
  // While set, key buffers of written parcels are freed instead of pooled
  // once memory has been found low.
  bool GetFlag() const { return mFlag; }
  void SetFlag(bool on) { mFlag = on; }

 private:
  DispatchSerialQueueGroup mSerial;
  bool mFlag = false;
};

class DBIndexSet : public DBRowSet {
 public:
  static constexpr int32_t kRowSetType = 5;

  // The index set of the field, found among the proxy's row sets or made
  // and registered.  `status` receives the set's status.  Null when the
  // table has no proxy.
  static std::shared_ptr<DBIndexSet> Create(DBFileUser& user, const HBAbstractKey& table,
                                            const HBAbstractKey& field, Error* status = nullptr);
  // Forgets the hosted copy's stamp so that the next opening fetches the
  // index again; true when a stamp was deleted.
  static bool Invalidate(DBFileUser& user, const HBAbstractKey& table, const HBAbstractKey& field);

  DBIndexSet(DBTableProxy& proxy, const HBAbstractKey& indexPath, const HBAbstractKey& field);
  ~DBIndexSet() override;

  // A DBIndexCursor on the set's value entries (the caller owns it).
  DBCursor* MakeCursor() override;
  void ResetTableProxy(DBTableProxy& proxy) override;

  void SetupIndexTree();
  DBIndexTree* GetIndexTree() const { return mTree.get(); }

  bool HasAnyIndex() const;
  // The kinds the options ask for (bits of 0xB8000000) are exactly the
  // tree's; without a usable tree, whether the options ask for none.
  bool HasIndex(uint32_t options) const;

  // Rebuilds the whole index with the kinds of `options`: now, or on the
  // group's queues when a group is given (then the answer is 0 at once and
  // the index lock is held until the build has been written).
  Error IndexAll(uint32_t options, DBIndexDispatchQueueGroup* group = nullptr,
                 const HBPosition* records = nullptr);
  // Adds one kind (an option bit) to the index.  A cancelled or failed
  // build leaves the index as it was.
  Error AddFlavor(uint32_t option, const DBLockUser& user);
  void StartRebuildIndex(const DBLockUser& user);
  Error FinishRebuildIndex(const DBLockUser& user);
  void DeleteIndex(const DBLockUser* user = nullptr);
  // Rebuilds the field's histogram: FFFF for a file opened from a host
  // (the host keeps its statistics), 107 without an index tree.
  Error RecomputeStatistics();
  void SetupIndexLock(DBLock& lock, const DBLockUser& user) const;

  Error IndexAddOrRemove(HBPosition& record, const HBAbstractKey& rid, const DBLockUser& user,
                         bool add);
  Error IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBAbstractKey& rid,
                    const DBLockUser* user = nullptr);

  // The one-based place of `key` among the keys of the kind: 0 when the
  // key is there, 101 when not (count is then the place it would take),
  // 107 without index or kind.
  Error GetEntryKeyOffset(uint8_t kind, const HBAbstractKey& key, int64_t& count);

  bool IsRebuilding() const { return mRebuilding; }
  bool IsLocal() const;

 private:
  Error Build(int32_t taskType);

  HBSerialKey<9> mFieldKey;
  bool mRebuilding = false;
  std::unique_ptr<DBIndexTree> mTree;
};

}  // namespace Velmar

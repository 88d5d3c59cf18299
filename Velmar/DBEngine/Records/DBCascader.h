// Velmar::DBCascader: deletes records, and the records that relationships
// say go with them, in one transaction.
//
// A cascader lives for one delete request: made, seeded with DeleteRows,
// run once with Cascade, destroyed.  It collects records wave by wave
// (each wave the records the previous one brings with it), W-locks every
// record before choosing it for deletion, and only when every wave
// succeeded marks them all deleted in the transaction.  On every failure
// (a lock refused, a record that may not be deleted, the user cancelling)
// it gives back the locks of the records the transaction did not already
// hold.  A visited set per table ends the waves on cycles.
//
// Its record lists live on its temporary position, under
//   KVisited   + file id + table  every record already chosen
//   wave key   + file id + table  the records of a wave (two wave keys)
//   KDelete    + file id + table  every record locked for deletion
//
// Thread-safety: one thread, the transaction's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBRecordCursor;
class DBRowSet;
class DBSession;
class DBTransaction;

// Walks a two-level structure (file id, then table key) of record-id lists
// under an anchor.
class DBDeltaIter {
 public:
  explicit DBDeltaIter(DBSession* session) : mSession(session) {}
  ~DBDeltaIter() { Disassociate(); }
  DBDeltaIter(const DBDeltaIter&) = delete;
  DBDeltaIter& operator=(const DBDeltaIter&) = delete;

  void Reset(HBPosition& position, const HBAbstractKey& key);
  void GetBegin();
  // The next (file, table) list; false at the end.
  bool GetNext();
  // The session's file user of the current file id (null when gone).
  DBFileUser* GetBaseTableFile() const;
  void Disassociate();

  DBRidList& GetList() { return mList; }
  uint32_t GetFileID() const { return mFileId.GetValue(); }
  const HBAbstractKey& GetTableKey() const { return mTableKey; }

 private:
  DBSession* mSession;
  HBPosition mFilePos;
  HBPosition mTablePos;
  DBRidList mList{true};
  HBInt32Key mFileId;
  bool mFileIdKnown = false;
  HBKey<16> mTableKey;
};

class DBCascader : public DBTempPosition {
 public:
  static const HBSerialKey<9> KTempRidList;
  static const HBSerialKey<9> KTempJoinList;
  static const HBSerialKey<9> KDelete;
  static const HBSerialKey<9> KVisited;
  static const HBSerialKey<9> KFirstDelta;

  DBCascader(DBSession* session, DBTransaction& transaction);
  ~DBCascader() override;

  // Seeds the next wave with up to `count` records from the cursor's
  // current record on.
  void DeleteRows(DBRecordCursor& cursor, int64_t count);
  // Seeds the next wave with the records of the set not yet visited.
  void DeleteRows(DBRowSet& set);
  // Runs the deletion.  1 when cancelled, 100 when a file user is gone, 200
  // for a record that may not be deleted, 301 for a record locked by
  // someone else; the handler may clear an error to have the record tried
  // again.
  Error Cascade(bool deleteRelated, InteractiveErrorHandler* handler);

 private:
  Error LockRows(DBRecordCursor& cursor, DBAbstractRidList& list,
                 InteractiveErrorHandler* handler);
  Error DeleteRelatedRows(DBRecordCursor& cursor);
  void Abort(DBRecordCursor& cursor, bool unlockCursorRows);
  void SwapDeltas(HBSerialKey<9>& waveKey);
  // [part][file id][table key]
  static void ListKey(const HBAbstractKey& part, uint32_t fileId, const HBAbstractKey& table,
                      HBAbstractKey& out);
  // Unlocks, walking backwards from the cursor's record, every record the
  // transaction does not hold.
  void UnlockRows(DBRecordCursor& cursor);
  // The file user of a file id: the session's, else one the seeds came
  // from.
  DBFileUser* FindFileUser(const DBDeltaIter& iter) const;
  void RememberFileUser(DBFileUser* fileUser);

  DBSession* mSession;
  DBDeltaIter mDeltaIter;
  DBRidList mJoinList{true};
  std::unique_ptr<Task> mTask;
  DBTransaction& mTransaction;
  HBSerialKey<9> mNextDelta;
  int64_t mProgress = 0;
  std::map<uint32_t, std::weak_ptr<DBFileUser>> mFileUsers;
};

}  // namespace Velmar

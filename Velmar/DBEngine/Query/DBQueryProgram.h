// Velmar::DBQueryProgram: runs a query program, a keyed tree of
// instructions and data.
//
// A program lives below one root node:
//   KInstructions (1)  one node per instruction, keyed by serial keys from 1,
//                      run in key order
//   KUpload (2)        data the writer placed for the instructions
//   KDownload (3)      results the instructions write
// Each instruction node holds its operands under one-byte keys (KOpcode 0,
// exactly one byte; KSrc 1; KDest 2; KFileId 4, a 4-byte big-endian id;
// KTableKey 5; ...).  Key operands are keys stored as values and name nodes
// relative to the program root; a missing key reads as the empty key.
//
// Execute runs the instructions in order and stops at the first that does
// not answer 0; its error is the program's.  Nothing is undone: results that
// earlier instructions wrote stay in the tree.  Errors of the interpreter:
// -1 for a missing instruction list, a missing or malformed opcode, a code
// outside the table, an unsupported instruction or a missing host session;
// 18 for a file user that cannot be found; 100 for a file that is not open
// or a file user missing inside an instruction; 5 for a wrong version.
//
// A program is a position on its root and has no state of its own.  Execute
// runs on the calling thread and takes no lock of its own; the instructions
// lock what they touch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class BloomFilter;
class DBAbstractRidList;
class DBCursor;
class DBData;
class DBField;
class DBFileUser;
class DBFilterCalc;
class DBLockUser;
class DBRecordCursor;
class DBRelation;
class DBSession;
class IndexPositionLocker;
class RCConnection;
class RCTransaction;
class TaskHandler;

// How a projected value is turned into an index key of the other side of a
// relationship: the data type of the field there and, for text (type 1),
// its index language.  Stored as two bytes in projection lists: the type,
// then the language.
class DBJoinFieldInfo {
 public:
  DBJoinFieldInfo() = default;
  DBJoinFieldInfo(uint8_t dataType, uint8_t language)
      : mValue(uint16_t(dataType | (dataType == 1 ? language << 8 : 0))) {}
  uint8_t GetDataType() const { return uint8_t(mValue & 0xFF); }
  uint8_t GetLanguage() const { return uint8_t(mValue >> 8); }
  uint16_t GetValue() const { return mValue; }
  bool operator==(const DBJoinFieldInfo& other) const { return mValue == other.mValue; }

 private:
  uint16_t mValue = 0;
};

class DBQueryProgram : public HBPosition {
 public:
  // The version QueryVersion accepts.
  static constexpr uint16_t kVersion = 70;

  explicit DBQueryProgram(const HBPosition& root);
  DBQueryProgram(const DBQueryProgram& other) = default;

  // Runs every instruction.  A client running a program in its own process
  // passes its session and no call; the host passes no session and the
  // incoming call.
  DBError Execute(DBSession* session, RCTransaction* call);

  // The instructions of the interpreter itself, each on its instruction
  // position.
  // 1: 0 when KSrc holds the 16-bit big-endian version 70, else 5.
  DBError QueryVersion(HBPosition& instruction);
  // 3 deletes the node at KDest; 4 copies the node at KSrc to KDest.
  DBError NodeManipulation(HBPosition& instruction, uint8_t code);
  // 5, 6, 7: the KDest list becomes KDest & KSrc, KDest | KSrc, KDest - KSrc.
  DBError CombineRidLists(HBPosition& instruction, uint8_t code);
  // 8: the KDest list becomes every record of the KTableKey base table that
  // it did not hold.
  DBError InvertRidList(HBPosition& instruction, DBSession* session);
  // 13: not supported; -1.
  DBError JoinRidlist(HBPosition& instruction);

  // The record work, run on the file of the instruction's KFileId as the
  // session knows it.  -1 for missing operands or session, 100 when the
  // file user cannot be found.
  // 10: the find requests stored below KSrc (KBegin there marks an omit
  // row) over the table's records, or over the KMasterList list, into the
  // KDest list.  9 (nothing searched) for a request on a field the user
  // may not read.
  DBError SimpleFind(DBSession* session, HBPosition& instruction);
  // 11: the KSrc records projected through the KProjList fields into
  // KDest; with a Bloom filter in KOperand1/KOperand2 only values it may
  // contain are projected.
  DBError Projection(DBSession* session, HBPosition& instruction);
  // 12: the rows the projected rows at KSrc reach through the KJoinPreds
  // predicates, into the KDest list; KFilter names a filter calculation
  // (KOperand1 KTrue: mode 2, KFalse: 3, else 1).
  DBError JoinProjection(DBSession* session, HBPosition& instruction);
  // 17: the record a lookup copies from when no record matches exactly:
  // the next lower (KLookupHigher not KTrue) or next higher value of the
  // first projected row at KSrc through the KJoinPreds predicates of the
  // KTableKey table.  The record key (KUnknown when none) goes under
  // KBegin of the KDest node.  0 without doing anything when an operand or
  // the session is missing; 100 for a file user that cannot be found.
  DBError LookupValue(DBSession* session, HBPosition& instruction);
  // 18: KTrue under KBegin of the KDest node when some index entry key
  // below the KSrc node occurs in the value index of the KFieldKey field
  // in a record that is not a key below the KExcludeRows node, else
  // KFalse.  The value index is built when missing.  9 (nothing written)
  // for a field the user may not read; an error that leaves the answer
  // unknown is returned instead of an answer, so that a unique-value
  // check fails closed.  0 without doing anything when an operand or the
  // session is missing; 100 for a file user that cannot be found.
  DBError ExistsInIndex(DBSession* session, HBPosition& instruction);
  // 19: the entries of a value list from the value index (KOperand1 true)
  // or word index of the KTableKey/KFieldKey field, in index order, each
  // with the first record showing it: under KBegin of the KDest node a
  // stream of (record key, entry key, both length byte first; the text as
  // a 4-byte big-endian length and UTF-8; with KOperand2/KOperand3 the
  // text of that second field in the same record); under KEnd the entry
  // count as 8 big-endian bytes.  With KPrefixKey only entries starting
  // with it, at most KRowLimit of them, the count negated when more exist.
  // 9 for a field the user may not read; 1 when the task was cancelled;
  // 100 for a file user that cannot be found.
  DBError CreateValueListEx(DBSession* session, HBPosition& instruction);
  // 14: the set stored below the instruction's KSrc (table KOperand2)
  // sorted by the specification at KOperand1; the sort tree goes to the
  // program node KDest.  3 when the processor is busier than 63 percent.
  DBError SortList(DBSession* session, HBPosition& instruction);
  // The host's processor load in percent, sampled by sorts before they
  // start.  Tests install their own sampler and put the previous one back.
  using LoadSampler = uint32_t (*)();
  static std::atomic<LoadSampler> sHostLoadSampler;

  // Catalog members and tables of the database file (key paths below are
  // paths of the file's tree).  100 when the file user cannot be found.
  // 40: every node below the program's KSrc is written under the file's
  // KDest path; the keys listed below KDelList are deleted there.  Missing
  // operands do nothing (0).  KDest must be a catalog's member node
  // ([catalog][KItems]) and the file user must have the whole file's
  // privileges, else 9 and nothing is written.
  DBError UploadMultiple(DBSession* session, HBPosition& instruction);
  // 41: KTrue or KFalse under KBegin of the KDest node: whether the file
  // has a value at the KSrc path.  -1 for missing operands.
  DBError NodeExists(DBSession* session, HBPosition& instruction);
  // 42: the key stored at the KSrc path, under KBegin of the KDest node
  // when there is one.  -1 for missing operands.
  // Both answer only the paths that catalog currency checks ask about: a
  // member node [catalog][KItems][member], and KModCount or KSerNum of a
  // member or of a catalog's KIndex node; any other path is 9.
  DBError GetKey(DBSession* session, HBPosition& instruction);
  // 50 deletes the KSrc table, 51 truncates it for the lock user with the
  // KOperand1 id (who holds lock type 9 on it).  -1 for missing operands.
  DBError DeleteTable(DBSession* session, HBPosition& instruction, bool truncate);

  // Fills the call's statistics target from the first instruction.
  static void GetTarget(HBPosition& root, RCTransaction& call);

  // Runs `operation` for an incoming call so that a cancel (opcode -101)
  // from the call's connection reaches its tasks: 1 without running when
  // the call is already aborted; otherwise the thread's task handler is a
  // RemoteTaskHandler of the call while the operation runs, entered in the
  // table of running remote work under the call number.
  template <typename Operation>
  static DBError RunAbortableOperationOnHost(Operation&& operation, RCTransaction& call);
  // The cancel of opcode -101: aborts the running operation of the call
  // number when it was started by a call on `connection`.  False when no
  // such operation runs.
  static bool CancelRunningOperation(uint64_t callNumber, const RCConnection* connection);
  // A diagnostic hook; does nothing.
  void ShowProgram(HBPosition& position, RCConnection* connection, bool flag);

  // ---- projections and joins in this process ----
  //
  // A projection stores, under a destination key, for every projected row
  // (keyed by its record id) and every match field (keyed by the field's
  // key) one key per distinct value: the value's index key as the other
  // side's index would build it, with an empty value.  A row without a
  // usable value for some field has no node at all.  Joins read such
  // projected rows and find the matching rows of the target table through
  // its indexes.  Termination of the calling thread is polled per row and
  // per value (error 1).

  // For each predicate of the relationship: the field of `side` (true: the
  // right one) with the given base table, and how its values are keyed on
  // the other side.  Predicates whose other-side field has storage option
  // 0x100 are skipped.  103 without predicates, 407 for an other-side field
  // without a data type.
  static Error CreateFieldSpecList(std::vector<DBFieldSpec>& specs,
                                   std::vector<DBJoinFieldInfo>& infos, const HBAbstractKey& table,
                                   const DBRelation& relation, bool side);
  // Projects every record of `rows` of the table into dest/destKey.  With a
  // Bloom filter: in collect mode every projected field value's text is
  // added to it, otherwise values whose text it does not contain are left
  // out.
  static Error LocalProjection(DBFileUser& user, const std::vector<DBFieldSpec>& specs,
                               const std::vector<DBJoinFieldInfo>& infos,
                               const HBAbstractKey& table, const DBAbstractRidList& rows,
                               HBPosition& dest, const HBAbstractKey& destKey,
                               BloomFilter* filter, bool collect);
  // Projects the cursor's current record only (repetition 0: all).
  static Error LocalProjection(DBFileUser& user, DBRecordCursor& cursor, uint16_t repetition,
                               const std::vector<DBFieldSpec>& specs,
                               const std::vector<DBJoinFieldInfo>& infos, HBPosition& dest,
                               const HBAbstractKey& destKey);
  // One row, below `dest` at `rowKey`.  `fields` parallels `specs`;
  // `buffer` is scratch.  100 when a value's file is missing.
  static Error LocalProjectRow(DBCursor& cursor, uint16_t repetition,
                               const std::vector<DBFieldSpec>& specs,
                               const std::vector<DBJoinFieldInfo>& infos,
                               std::vector<DBField>& fields, DBData& buffer, HBPosition& dest,
                               const HBAbstractKey& rowKey, BloomFilter* filter, bool collect);
  // The rows of the target occurrence that the projected rows at
  // source/sourceKey reach through the predicates (each predicate's left
  // field is the target's, its right field the projected one), filtered
  // by record access and by the portal filter when one is given.  An
  // index that cannot be positioned gives an empty result and success; 9
  // when a target field may not be read; 1 when cancelled (out emptied).
  // The predicates are optimised in place.
  static Error LocalJoinProjection(DBFileUser& user, std::vector<DBJoinPred>& predicates,
                                   const HBAbstractKey& target, HBPosition& source,
                                   const HBAbstractKey& sourceKey, DBAbstractRidList& out,
                                   DBFilterCalc* filter);
  // A lookup's next lower (direction 1) or higher (2) match when the exact
  // match is empty, from the first projected row: `out` gets the record
  // found, and is left alone when every predicate matches rows.  401 when
  // there is no such match or an index cannot be positioned.
  static Error LocalLookupProjection(DBFileUser& user, const std::vector<DBJoinPred>& predicates,
                                     const HBAbstractKey& target, HBPosition& source,
                                     const HBAbstractKey& sourceKey, int direction,
                                     HBSerialKey<9>& out);
  // Writes every predicate of the relationship below the position under
  // its own key (reversed: as seen from the right side).  103 without one.
  static Error WriteJoinPredicates(HBPosition& position, const DBRelation& relation,
                                   bool reverse);
  // Empties a base table.  REQUIRES: the caller holds lock type 9 on the
  // table's lock path for `lockUser`; it is released in every outcome.
  // 3 for a key that is not a base table, 9 without global access; else
  // the lock is upgraded to 10 for the deletion.
  static Error InternalTruncateTable(DBFileUser& user, const HBAbstractKey& table,
                                     const DBLockUser& lockUser);
  // Deletes a base table's whole stored tree: 3 for a key that is not a
  // base table, 9 without global access.
  static Error InternalDeleteTable(DBFileUser& user, const HBAbstractKey& table);
  // For each predicate: an index position on its left field in the
  // locker's table (none for type 7 or a field with storage option 0x100),
  // the index built when missing; 9 for a field the user may not read.
  // Then LockAll.
  static Error SetupPositionLocks(IndexPositionLocker& locker,
                                  const std::vector<DBJoinPred>& predicates);
  static Error SetupPositionLock(IndexPositionLocker& locker, const HBAbstractKey& fieldKey,
                                 DBJoinPred::Type type);

 private:
  // The table of running remote work: call number -> (connection, task
  // handler), the handler held weakly.
  static void EnterRunningOperation(uint64_t callNumber, const RCConnection* connection,
                                    const std::shared_ptr<TaskHandler>& handler);
  static void LeaveRunningOperation(uint64_t callNumber);
  static std::shared_ptr<TaskHandler> MakeRemoteTaskHandler(RCTransaction& call);
  static bool CallIsAborted(const RCTransaction& call);
  static uint64_t CallNumber(const RCTransaction& call);
  static const RCConnection* CallConnection(const RCTransaction& call);
  // Makes `handler` the calling engine thread's default task handler and
  // answers the one it replaces (nothing on a thread that is no engine
  // thread).
  static TaskHandler* SwapThreadTaskHandler(TaskHandler* handler);

 private:
  // The key operand under `operand`, read with at most `room` stored bytes
  // (length byte included); empty when missing or malformed.
  static void ReadKey(HBPosition& instruction, const HBAbstractKey& operand, uint32_t room,
                      HBKey<255>& out);
};

template <typename Operation>
DBError DBQueryProgram::RunAbortableOperationOnHost(Operation&& operation, RCTransaction& call) {
  if (CallIsAborted(call)) return DBError(1);
  std::shared_ptr<TaskHandler> handler = MakeRemoteTaskHandler(call);
  TaskHandler* previous = SwapThreadTaskHandler(handler.get());
  const uint64_t number = CallNumber(call);
  EnterRunningOperation(number, CallConnection(call), handler);
  DBError result = operation();
  LeaveRunningOperation(number);
  SwapThreadTaskHandler(previous);
  return result;
}

}  // namespace Velmar

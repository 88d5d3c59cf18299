// Velmar::TableUpdater: brings every record of a base table in line with a
// committed change of its fields, and Velmar::RCUpdateTable, the remote
// call "Host Update Table" (opcode 73) through which a guest has the host
// do it.
//
// Committing a field catalog leaves one word of deferred operations per
// changed field in the table's deferred node of the database file
// ([table key][KCatalog][KIndex][KDeferred], see DBFieldCatalog).  DoUpdate
// consumes that node: it builds or deletes indexes, deletes global values,
// and, when any word needs the records, upgrades the table lock from type 9
// to type 11 and visits every record once, deleting values of deleted
// fields and of repetitions above a reduced maximum and converting text to
// dates or timestamps.  The pass commits every kBatchSize records with an
// error handler that accepts everything (OverrideAllErrors), so no record
// of the pass is rejected; commit errors are counted and returned as an
// ErrorCount.
//
// The deferred node is deleted only once the work it describes was done:
// when the records needed a pass and the lock upgrade was refused, the node
// stays for a later run (DBFieldCatalog::ApplySchemaChanges at the next
// opening of the file).  Repeating an update is harmless.
//
// Wire form of opcode 73 (buffer of 26 bytes): guest to host the table key;
// the reply is empty and the outcome is the call's error.  The host checks
// that the guest holds the table lock (type 9 or 11 on [table][KItems])
// before it changes anything; a guest that does not is refused with 303.
//
// Thread-safety: an updater belongs to the thread that runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBFieldSpec;
class DBFileUser;
class DBIndexSet;
class DBLockUser;
class DBRecordCursor;
class DBTableProxy;
class DBTransaction;
class RCConnection;
class RCNetworkStack;
class Task;

// An error handler that accepts every error (sets it to 0).
class OverrideAllErrors : public InteractiveErrorHandler {
 public:
  void Process(Error& err) override { err = Error(0); }
};

class TableUpdater {
 public:
  static constexpr uint32_t kBatchSize = 512;
  static constexpr int kTaskMessage = 143;

  TableUpdater(DBFileUser& fileUser, const HBAbstractKey& tableKey);
  ~TableUpdater();
  TableUpdater(const TableUpdater&) = delete;
  TableUpdater& operator=(const TableUpdater&) = delete;

  // Applies the table's deferred node for the lock user (`lockUserId`,
  // transaction 0, `connection`; null for a local user).  With `takeLock`
  // the table lock of type 9 is taken first (wait 0; 8003 is returned) and
  // released at the end; without it the caller holds it.  804 (with the
  // file's path) for a missing or read-only database file; otherwise the
  // lock upgrade's refusal (node kept) or the counted errors of the record
  // pass, else 0.
  Error DoUpdate(uint32_t lockUserId, RCConnection* connection, bool takeLock);

  // Steps of the update, public for the host's call and for tests.
  // The record pass; the result carries an ErrorCount of the failed commits.
  Error UpdateRecords(const std::vector<HBSerialKey<9>>& changedFields, bool recordWork,
                      std::vector<std::shared_ptr<DBIndexSet>>& indexSets,
                      const DBLockUser& user);
  // Deletes the deferred entries that need no record pass; true when some
  // remain.
  bool PruneDeferredList();
  // Applies the remaining deferred words to the open row of `cursor`.
  Error UpdateRecord(DBRecordCursor& cursor, DBTransaction& transaction);
  // Deletes the values of the field at `record` (a record's node): from the
  // repetition above the field's current maximum when `word` has 0x0004,
  // else all of them.  Records each deletion in the transaction when one
  // is given.
  void DeleteFieldData(const DBFieldSpec& spec, DBRecordCursor* cursor,
                       DBTransaction* transaction, HBPosition& record, uint32_t word);
  // Converts the stored values of the field to Date (0x0400) or TimeStamp
  // (0x0800), writing only those whose text changes.
  Error ProcessFieldData(const DBFieldSpec& spec, DBRecordCursor& cursor,
                         DBTransaction& transaction, HBPosition& record, uint32_t word);
  // Deletes the field's values from the table's global record, in the
  // temporary file and in the database file, and then its deferred entry.
  void DeleteGlobalRecordData(const DBFieldSpec& spec, uint32_t word);

  // Commits made by the record pass (for tests and diagnostics).
  uint32_t GetCommitCount() const { return mCommits; }
  Task* GetTask() const { return mTask.get(); }

 private:
  struct Entry {
    HBSerialKey<9> mField;
    uint32_t mWord;
  };
  // The deferred entries in key order (stops at a value that is not 4
  // bytes long).
  bool ReadDeferred(std::vector<Entry>& out);
  bool AnchorDeferred(HBPosition& out);

  DBFileUser& mFileUser;
  HBSerialKey<5> mTableKey;
  std::unique_ptr<Task> mTask;
  std::vector<Entry> mRemaining;
  uint32_t mCommits = 0;
};

class RCUpdateTable : public RCTransaction {
 public:
  static constexpr int8_t kOpcode = 73;
  static constexpr uint32_t kBufferSize = 26;

  // A call of a guest's file user to its host.
  explicit RCUpdateTable(const DBFileUser& fileUser);
  // A received call.
  RCUpdateTable(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length);

  static void Register(RCNetworkStack& stack);

  // Runs the update of a table: through the host for a hosted file,
  // otherwise here with the table lock the caller's field catalog holds.
  static Error Call(DBFileUser& fileUser, const HBAbstractKey& tableKey);
  // The guest side: sends the table key; the call's error.
  Error Call(Task* task, const HBAbstractKey& tableKey);
  int32_t Perform() override;

  // The host side for a guest's file user: refuses (303) a guest that holds
  // no table lock on the table, then runs the update for the guest's lock
  // user without taking the lock.
  static Error HostUpdateTable(DBFileUser& guestUser, uint32_t sessionId,
                               RCConnection* connection, const HBAbstractKey& tableKey);
};

}  // namespace Velmar

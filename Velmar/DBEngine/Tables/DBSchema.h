// Velmar::DBSchema: the schema of one database file as one file user
// changes it, used like a transaction.
//
//   DBSchema schema(fileUser);
//   schema.GetTableCatalog().Open(false);     // opens the schema too
//   ... create, change, delete tables, occurrences, fields ...
//   Error err = schema.Commit(handler);       // or schema.Abort()
//   if (err.code != 0) schema.Abort();
//
// Open takes the file's schema lock (type 9 on KGlobal; another holder
// gives 303).  Commit validates every open catalog (field catalogs take
// their table locks, deleted tables theirs), then commits the base tables,
// the relationships, the occurrences and the field catalogs, in that
// order, and releases the schema lock; the table locks are released last in
// every case.  A failed commit keeps the schema open and locked so that the
// caller aborts it.  Abort throws every pending change away.
//
// The schema owns the field catalogs it hands out (FindFieldCatalog) until
// it is destroyed; a commit or abort only ends their pending changes.
//
// Thread-safety: one thread at a time; the field-catalog list has its own
// re-entrant mutex, never held while a field catalog commits.
#pragma once

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Query/DBRelationCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class RecoverInfo;
class Task;

class DBFieldCatalog;
class DBLock;

class DBSchema {
 public:
  explicit DBSchema(DBFileUser* fileUser);
  ~DBSchema();
  DBSchema(const DBSchema&) = delete;
  DBSchema& operator=(const DBSchema&) = delete;

  // 207 without global access; 303 when another user holds the schema.
  Error Open();
  bool IsOpen() const { return mLock != nullptr; }
  bool IsDirty() const;
  Error Validate(InteractiveErrorHandler* handler);
  Error Commit(InteractiveErrorHandler* handler);
  void Abort();
  void ReleaseTableLocks();

  // The field catalog of a base table, or of the base table of an
  // occurrence (another file user's catalog when the table lies in another
  // file).  Never null for a table of this file.
  DBFieldCatalog* GetFieldCatalog(const HBAbstractKey& key, bool connect);
  // The listed field catalog of a table of this file, made on first use.
  DBFieldCatalog* FindFieldCatalog(const HBAbstractKey& tableKey, bool external);
  // Creates and commits one base table named after the file; its key goes
  // to `newKey` when given.
  Error CreateDefaultTable(HBAbstractKey* newKey = nullptr);
  // Recovers the schema of a damaged file: the table, occurrence and
  // relationship catalogs (worked on in the temporary file), then the field
  // catalog of every base table; commits and moves the recovered catalogs
  // into the database file.  False when the task was cancelled (everything
  // is aborted); true otherwise, also when the schema could not be opened.
  bool Recover(Task& task, RecoverInfo& info);

  DBFileUser* GetFileUser() const { return mFileUser; }
  DBTableCatalog& GetTableCatalog() { return mTables; }
  DBTableAliasCatalog& GetTableAliasCatalog() { return mAliases; }
  DBRelationCatalog& GetRelationCatalog() { return mRelations; }

 private:
  DBFileUser* mFileUser;
  std::unique_ptr<DBLock> mLock;
  DBTableCatalog mTables;
  DBTableAliasCatalog mAliases;
  DBRelationCatalog mRelations;
  std::vector<DBFieldCatalog*> mFieldCatalogs;
  mutable ReentrantMutex mListMutex;
};

// Moves a recovered catalog from the file user's temporary file into its
// database file (the whole subtree under the catalog's key path) and sets
// the catalog back to access mode 0.
void FinishRecovery(DBCatalog& catalog);

}  // namespace Velmar

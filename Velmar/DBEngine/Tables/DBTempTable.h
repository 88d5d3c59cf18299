// Velmar::DBTempTableMgr and Velmar::DBTempSummaryFieldMgr: tables and
// summary fields that live only in a file user's temporary file.
//
// Temporary table keys run from 2,113,664 (first key byte 0xE0) to
// 270,549,119 and wrap; every part of the engine recognises them by the
// high nibble 0xE of their first key byte.  A temporary table has a proxy
// (made by the session's directory on first use, destroyed by
// DestroyTempTable) and a field catalog working in the temporary file.
//
// Thread-safety: the key counters and the temporary-table nodes are
// guarded by the file user's temporary-table lock, so any thread of the
// session may create temporary tables and fields.  A summary-field
// manager belongs to one user object at a time.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFieldCatalog;
class DBFieldSpec;
class DBFileUser;

class DBTempTableMgr {
 public:
  static constexpr uint64_t kFirstKey = 2113664;
  static constexpr uint64_t kLastKey = 270549119;

  // A new temporary table with its node; 8204 (and KUnknown) when every
  // key is taken.
  static Error CreateTempTable(DBFileUser* fileUser, HBAbstractKey& key);
  static void DestroyTempTable(DBFileUser* fileUser, const HBAbstractKey& key);
  static bool TableExists(DBFileUser* fileUser, const HBAbstractKey& key);
  // The next candidate of a counter, wrapping after the last key.
  static void Advance(HBSerialKey<5>& counter);
};

class DBTempSummaryFieldMgr {
 public:
  explicit DBTempSummaryFieldMgr(DBFileUser* fileUser) : mFileUser(fileUser) {}
  ~DBTempSummaryFieldMgr();
  DBTempSummaryFieldMgr(const DBTempSummaryFieldMgr&) = delete;
  DBTempSummaryFieldMgr& operator=(const DBTempSummaryFieldMgr&) = delete;

  void ClearFieldCatalogMap();
  // A summary field over `summarized` (a field of a real table) in the
  // temporary catalog of that table; `out` names it by the real table's
  // key, the new field key and the summarised field's repetition.
  Error CreateTempField(const DBFieldSpec& summarized, DBFieldSpec& out,
                        DBField::SummaryDef::SUBTOTALFNC function, uint8_t extraFlags);
  DBFieldCatalog* GetFieldCatalog(const HBAbstractKey& realTableKey) const;
  Error DestroyTempField(const DBFieldSpec& field);
  bool FieldExists(const DBFieldSpec& field) const;

 private:
  DBFileUser* mFileUser;
  std::map<std::string, DBFieldCatalog*> mCatalogs;
};

}  // namespace Velmar

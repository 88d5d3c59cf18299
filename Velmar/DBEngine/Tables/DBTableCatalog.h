// Velmar::DBTable and Velmar::DBTableCatalog: the base tables of a file.
//
// Table keys are serial keys of one sub-key whose first value byte tells
// the kind: 0x80..0xCF a base table (generated keys 129..1065087, wrapping
// to 129), 0xD0..0xDF a table occurrence, 0xE0..0xEF a temporary table.
// KUnknown passes as a base-table key (no table).
//
// A table's records live under its key at the root of the database file;
// its definition (name, file reference of a shadow table, table identity)
// is a member of the catalog on KTableCatalog.  Tables are created and
// deleted inside a DBSchema: committing a new table makes its default
// occurrence (named like the table, made unique when taken); committing
// the catalog makes the field catalogs of new tables and deletes the
// records of deleted tables under a lock of type 11.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"
#include "Velmar/DBEngine/Tables/DBSchemaMember.h"

namespace Velmar {

class DBTableCatalog;

// The file reference that means the file itself (02 01 00).
extern const HBKey<3> KLocalToFile;

// Key kinds by the first value byte of a one-sub-key serial key.
inline uint8_t DBTableKeyFirstByte(const HBAbstractKey& key) {
  return key.GetLength() >= 2 && key.GetBytes()[1] >= 1 ? key.GetBytes()[2] : 0;
}
inline bool DBIsTempTableKey(const HBAbstractKey& key) {
  return (DBTableKeyFirstByte(key) & 0xF0) == 0xE0;
}

class DBTable : public DBSchemaMember {
 public:
  DBTable(DBCatalog* catalog, const HBAbstractKey& key) : DBSchemaMember(catalog, key) {}
  // A member of the file user's own table catalog.
  DBTable(DBFileUser* fileUser, const HBAbstractKey& key);
  DBTable(const DBTable& other) : DBSchemaMember(other) {}

  Error ValidateName(const unistring& name) const override;
  Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
  bool DoRecover(Task& task, RecoverInfo& info) override;

  // KLocalToFile for an ordinary table.
  void GetFileRefKey(HBAbstractKey& out) const;
  // Only while open; an empty key deletes the item.
  void SetFileRefKey(const HBAbstractKey& key);
  bool IsShadowTable() const;
  // The field most likely to be the table's primary key: the highest
  // DBField::GetPrimaryKeyConfidence that is not below `lowest` (the lower
  // key on a tie); KUnknown when no field qualifies.  `level` (may be null)
  // receives that confidence, 0 when none.
  HBSerialKey<9> GetMostLikelyPrimaryKeyField(int32_t lowest, int32_t* level = nullptr) const;

  // Cleared, a new table gets no default occurrence when committed.
  bool mMakeDefaultAlias = true;
};

// Tables of one file reference.
class DBTableFilter : public DBMemberFilter {
 public:
  DBTableFilter(DBCatalog* catalog, const HBAbstractKey& fileRef)
      : DBMemberFilter(catalog), mFileRef(fileRef) {}
  bool MemberSatisfiesFilter(const HBAbstractKey& memberKey) const override;

 private:
  HBKey<8> mFileRef;
};

class DBTableCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  static constexpr uint64_t kFirstKey = 128;
  static constexpr uint64_t kLastKey = 1065087;

  explicit DBTableCatalog(DBFileUser* fileUser);

  bool HasAccessControl() const override { return true; }
  bool HasAccessToMember(const HBAbstractKey& key) const override;
  bool ValidateMemberKey(const HBAbstractKey& key) override;
  // Takes the table locks of the tables deleted in this schema change.
  Error Validate(InteractiveErrorHandler* handler) override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override {
    return MakeTableIterator(ordering, KNull);
  }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBTable(this, key);
  }
  // A requested KNull gets the next free key after the last one generated
  // (129 .. 1065087, wrapping); 8204 when every key is taken.  Other
  // requests stay as they are.
  Error GenerateMemberKey(HBAbstractKey& key) override;
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  // Makes the field catalogs of new tables and deletes the records of
  // deleted ones; -1 (0xFFFF) outside a schema.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

  bool TableExists(const HBAbstractKey& tableKey) const;
  // 1 key, 2 name, 4 custom order; tables of one file reference unless
  // `fileRef` is KNull.  The caller owns the iterator.
  DBMemberIterator* MakeTableIterator(uint32_t ordering, const HBAbstractKey& fileRef);
};

}  // namespace Velmar

// Velmar::DBTableAlias and Velmar::DBTableAliasCatalog: the table
// occurrences of a file, the named views of base tables through which
// layouts, finds and relationships work.
//
// Occurrence keys lie in 0xD0..0xDF (serial values 1065088..2113663;
// generated keys 1065089..2113663, wrapping).  An occurrence object may
// also carry a base-table key or KUnknown: it then stands for the table
// itself, with the table's file reference and the key as its base table.
//
// Stored definition (KType of the member node), big-endian:
//
//   file reference   length byte n (at most 5) + n bytes
//   base table       length byte n (at most 5) + n bytes
//   rectangle        4 x IEEE single (top, left, bottom, right)
//   height           u32
//   view state       u32 (0 full, 1 related, 2 collapsed)
//   colour           u32
//
// A stream that is short, or holds a key longer than five bytes, counts as
// missing and the default definition (KLocalToFile, KUnknown, zeros,
// colour 0x777777FF) is used.
//
// Thread-safety: the catalog's definition cache is guarded by its own
// lock; occurrence objects belong to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"
#include "Velmar/DBEngine/Tables/DBSchemaMember.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class DBTableAliasCatalog;
class DBTableProxy;

class DBTableAlias : public DBSchemaMember {
 public:
  enum ViewState : uint32_t { kFull = 0, kRelated = 1, kCollapse = 2 };
  struct ViewAttributes {
    float mTop = 0, mLeft = 0, mBottom = 0, mRight = 0;
    uint32_t mHeight = 0;
    uint32_t mViewState = kFull;
    uint32_t mColor = 0x777777FF;
    bool operator==(const ViewAttributes&) const = default;
  };
  struct Definition {
    Definition();
    HBSerialKey<5> mFileRef;
    HBSerialKey<5> mBaseTable;
    ViewAttributes mView;

    // The stored stream.
    std::string ToBytes() const;
    // False (and `out` untouched) for a short or malformed stream.
    static bool FromBytes(const uint8_t* bytes, uint32_t size, Definition& out);
    bool operator==(const Definition& other) const {
      return mFileRef == other.mFileRef && mBaseTable == other.mBaseTable && mView == other.mView;
    }
  };

  DBTableAlias(DBCatalog* catalog, const HBAbstractKey& key);
  // A member of the file user's own occurrence catalog.
  DBTableAlias(DBFileUser* fileUser, const HBAbstractKey& key);
  DBTableAlias(const DBTableAlias& other);

  void SetKey(const HBAbstractKey& key) override;
  void ClearCachedData() const override;
  using DBSchemaMember::Create;
  // Creates the member (the key is generated unless one is requested) and
  // sets its base table and file.
  Error Create(const HBAbstractKey& fileRef, const HBAbstractKey& baseTable,
               const HBAbstractKey& wantedKey = KNull);
  Error SetName(const unistring& name) override;
  Error ValidateName(const unistring& name) const override;
  Error Validate(InteractiveErrorHandler* handler) override;
  Error Delete(InteractiveErrorHandler* handler) override;
  unistring GetName() const override;
  Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
  Error DoCommitProcessing(InteractiveErrorHandler*) override { return Error(0); }

  const Definition& GetDefinition() const;
  void PutDefinition();
  // Only while open.
  void SetBaseTableKey(const HBAbstractKey& tableKey);
  void SetBaseTableFile(const HBAbstractKey& fileRef);
  void SetViewAttributes(const ViewAttributes& view);

  // A base-table key (0x80..0xCF) or KUnknown.
  static bool IsBaseTable(const HBAbstractKey& key);

  // ---- links: the relationships that end at this occurrence ----
  // KRelations: other occurrence's key -> relationship key.
  bool GetLink(const HBAbstractKey& other, HBAbstractKey& relation) const;
  // Only while open.
  void AddLink(const HBAbstractKey& other, const HBAbstractKey& relation);
  bool DeleteLink(const HBAbstractKey& other);
  bool HasRelated() const;
  bool IsRelated(const HBAbstractKey& other) const;
  // Every link in key order: (other occurrence, relationship).
  std::vector<std::pair<HBSerialKey<5>, HBSerialKey<9>>> GetLinks() const;
  // Whether deleting a record through this occurrence deletes related
  // records: some relationship of a link has the delete option of this
  // occurrence's side.
  bool HasCascade() const;
  // The file user of the base table's file: this file user for a table of
  // the file itself.
  DBFileUser* GetBaseTableFile() const;
  // 106 when the base table of this file is gone; 117 / 100 for other
  // files, whose references are not followed yet.
  Error GetAccessError() const;

 private:
  mutable bool mLoaded = false;
  mutable Definition mDefinition;
  mutable DBTableProxy* mProxy = nullptr;
};

class DBTableAliasCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  static constexpr uint64_t kFirstKey = 1065088;
  static constexpr uint64_t kLastKey = 2113663;

  explicit DBTableAliasCatalog(DBFileUser* fileUser);

  bool HasAccessControl() const override { return true; }
  bool ValidateMemberKey(const HBAbstractKey& key) override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBTableAlias(this, key);
  }
  void ClearCachedData() const override;
  void ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const override;
  Error GenerateMemberKey(HBAbstractKey& key) override;
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  Error DoCommitProcessing(InteractiveErrorHandler*) override { return Error(0); }

  // The first occurrence (key order) of a table of `fileUser`; KUnknown
  // when none.
  void GetFirstTableAliasKey(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                             HBAbstractKey& out);
  // The same occurrence as an object; its key is KUnknown when none.
  DBTableAlias GetFirstTableAlias(DBFileUser* fileUser, const HBAbstractKey& tableKey);
  // Appends, in key order, the occurrences of a table of this file.
  void GetAllLocalTableAliases(const HBAbstractKey& tableKey, std::vector<HBSerialKey<5>>& out);
  // Renames the occurrences named after a table's former name (the name,
  // optionally one space, then only digits) after the table was renamed.
  Error UpdateAliasNames(const DBCatalogMember& table, const unistring& formerName);
  // For an occurrence key its base table; otherwise the key itself.
  void GetBaseTableKey(const HBAbstractKey& key, HBAbstractKey& out);

  // ---- relationship paths ----
  // The path table (KGlobal of the catalog's data) keeps, for every pair of
  // connected occurrences X and Y, the first relationship on the path from
  // X to Y; both directions, no entry of an occurrence for itself, no empty
  // node.  The relationships form no cycles (they refuse one), so the path
  // is unique.
  // Records relationship `relation` between a and b (links and paths);
  // nothing for KUnknown; 0xFFFF when the table is damaged.
  Error ConnectAliases(const HBAbstractKey& a, const HBAbstractKey& b,
                       const HBAbstractKey& relation);
  void DisconnectAliases(const HBAbstractKey& a, const HBAbstractKey& b);
  // The first relationship on the path from `from` to `to`.
  bool GetNextRelation(const HBAbstractKey& from, const HBAbstractKey& to, HBAbstractKey& out);
  // Appends from, the occurrences between, and to; false (nothing
  // appended) without a path.
  bool GetRelatedTableList(const HBAbstractKey& from, const HBAbstractKey& to,
                           std::vector<HBSerialKey<5>>& out);
  // The first of `aliases` (in order) one of whose relationships matches
  // on `fieldKey` on that occurrence's side; KUnknown when none does.
  HBSerialKey<5> FindMatchField(const std::vector<HBSerialKey<5>>& aliases,
                                const HBAbstractKey& fieldKey);

  // The definition cache of committed occurrences.
  bool FindCachedDefinition(const HBAbstractKey& key, DBTableAlias::Definition& out) const;
  void CacheDefinition(const HBAbstractKey& key, const DBTableAlias::Definition& def) const;

 private:
  mutable std::unordered_map<std::string, DBTableAlias::Definition> mCache;
  mutable LongWaitMutex mCacheLock;
};

}  // namespace Velmar

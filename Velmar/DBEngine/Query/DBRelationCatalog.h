// Velmar::DBRelationCatalog and Velmar::DBRelation: the relationships of a
// file, a schema catalog on KRelationCatalog (KCatalog + KRelations).
//
// A relationship joins two table occurrences.  Below its member data:
//   KType       the definition, one byte stream (numbers big-endian):
//               left table (length byte 0..5 + key bytes), right table (the
//               same), right-side sort, left-side sort (sort specification
//               stream form), options (4 bytes)
//   KJoinPreds  the join predicates, one value per predicate under serial
//               keys 1, 2, 3..., in key order (DBJoinPred's stored form)
// A definition that does not read whole is the fresh definition (both tables
// KUnknown, empty sorts, options 0).  Changes are written only while the
// member is open in a transaction.
//
// Thread-safety: the catalog's definition cache is guarded by its own mutex;
// relationship objects belong to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Velmar/DBEngine/Catalog/DBSchemaCatalog.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Tables/DBSchemaMember.h"
#include "Velmar/Support/Core/Mutex.h"

namespace Velmar {

class DBRelationCatalog;
class SwapIStream;
class SwapOStream;

class DBRelation : public DBSchemaMember {
 public:
  // Option bits.
  static constexpr uint32_t kDeleteRight = 1;   // deleting a left record deletes its right ones
  static constexpr uint32_t kDeleteLeft = 2;    // and the other way round
  static constexpr uint32_t kCreateRight = 16;  // right records may be created through it
  static constexpr uint32_t kCreateLeft = 32;
  static constexpr uint32_t kSortRight = 64;  // right records sorted by the right-side sort
  static constexpr uint32_t kSortLeft = 128;

  struct Definition {
    Definition();
    HBSerialKey<5> mLeftTable;
    HBSerialKey<5> mRightTable;
    DBSortSpec mRightSort;
    DBSortSpec mLeftSort;
    uint32_t mOptions = 0;

    void Write(SwapOStream& stream) const;
    // False for a stream that fails (a table key longer than five bytes is
    // cut and fails it); the definition is then not to be used.
    bool Read(SwapIStream& stream);
  };

  DBRelation(DBCatalog* catalog, const HBAbstractKey& key);
  // A member of the file user's relationship catalog.
  DBRelation(DBFileUser* fileUser, const HBAbstractKey& key);
  // The copy loads its definition again on first use.
  DBRelation(const DBRelation& other);

  // Loaded once: from the catalog's cache, else from KType, else fresh.
  const Definition& GetDefinition() const;
  const HBAbstractKey& GetLeftTable() const { return GetDefinition().mLeftTable; }
  const HBAbstractKey& GetRightTable() const { return GetDefinition().mRightTable; }
  // The right table for true, the left one for false.
  const HBAbstractKey& GetRelatedTable(bool side) const {
    return side ? GetRightTable() : GetLeftTable();
  }
  const DBSortSpec& GetSortSpec(bool side) const {
    return side ? GetDefinition().mRightSort : GetDefinition().mLeftSort;
  }
  bool GetSortRelated(bool side) const { return GetOption(side ? kSortRight : kSortLeft); }
  // True when any of the bits is set.
  bool GetOption(uint32_t bits) const { return (GetDefinition().mOptions & bits) != 0; }

  // While open: writes the definition, marks the member modified and drops
  // the catalog's cached copy.  Otherwise nothing.
  void PutDefinition();
  // 8202 (nothing changed) when both are the same occurrence other than
  // KUnknown.  Otherwise the old edge leaves the occurrence graph; with two
  // known occurrences that the graph already joins, 8201 (the old edge is put
  // back and the definition unchanged); else the new edge joins the graph
  // (its error returned) and the definition takes both tables.
  Error SetTables(const HBAbstractKey& left, const HBAbstractKey& right);
  // Sets one side (true = right) and keeps the other.
  Error SetRelatedTable(bool side, const HBAbstractKey& table);
  void SetSortSpec(bool side, const DBSortSpec& spec);
  void SetSortRelated(bool side, bool on);
  void SetOption(uint32_t bits, bool on);

  // Predicates in key order; false when there is none or it does not read.
  bool GetFirstJoinPredicate(HBAbstractKey& key, DBJoinPred& pred) const;
  bool GetNextJoinPredicate(HBAbstractKey& key, DBJoinPred& pred) const;
  bool GetJoinPredicate(const HBAbstractKey& key, DBJoinPred& pred) const;
  // While open.
  void SetJoinPredicate(const HBAbstractKey& key, const DBJoinPred& pred);
  void DeleteJoinPredicate(const HBAbstractKey& key);
  // While open: stores the predicate under the serial key after the last one
  // and returns that key; false when closed.
  bool AddJoinPredicate(HBAbstractKey& key, const DBJoinPred& pred);

  // Points this object at the first relationship on the path from A toward
  // B; `side` is true when A is its left table.  False when A does not reach
  // B.
  bool SetAtFirst(const HBAbstractKey& a, const HBAbstractKey& b, bool& side);
  // The last relationship on the path from A to B; `side` is true when B is
  // its right table.
  bool SetAtLast(const HBAbstractKey& a, const HBAbstractKey& b, bool& side);

  // No predicate, or every one Equal, LessThanOrEqualTo or
  // GreaterThanOrEqualTo.
  bool HasEquality() const;
  // False without predicates; otherwise true when every predicate is a
  // CartesianProduct or compares a field of that side's table with global
  // storage (one value for all records).
  bool IsCartesianProduct(bool side) const;
  // 8203 when the field of the table is a summary or container field.
  Error IsJoinableField(const HBAbstractKey& tableKey, const HBAbstractKey& fieldKey) const;

  // Hand the relationship to the transfer object (telling it the key
  // before it serialises); without one nothing is written or read.
  QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                    QN_XML_Result* node, IObjectTransfer* transfer) override;
  QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                        QN_XML_Result* node, IObjectTransfer* transfer) override;

  void SetKey(const HBAbstractKey& key) override;
  // 8203 for a predicate on a summary or container field, 8202 for one
  // occurrence on both sides, 8201 when another relationship already joins
  // the two occurrences.
  Error Validate(InteractiveErrorHandler* handler) override;
  // The edge of a deleted relationship leaves the graph; the dependency
  // tables of both tables are dropped.
  Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;
  // A relationship new in the transaction leaves the graph; another gets
  // its stored edge back.
  Error Abort() override;
  // Removes predicates that repeat an earlier one and drops the dependency
  // tables of the tables it joined and now joins.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;
  Error Delete(InteractiveErrorHandler* handler) override;
  // The copy joins nothing until its tables are set.
  Error Duplicate(const DBCatalogMember& source) override;
  void ClearCachedData() const override;

 private:
  DBRelationCatalog* GetRelationCatalog() const;
  DBTableAliasCatalog* GetAliasCatalog() const;

  mutable bool mLoaded = false;
  mutable Definition mDefinition;
};

class DBRelationCatalog : public DBSchemaCatalog {
 public:
  explicit DBRelationCatalog(DBFileUser* fileUser);
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBRelation(this, key);
  }
  // Empties the definition cache, then the catalog's own caches.
  void ClearCachedData() const override;
  void ClearCachedData(const HBAbstractKey& memberKey, const DBCatalogMember* skip) const override;

  bool FindCachedDefinition(const HBAbstractKey& key, DBRelation::Definition& out) const;
  void CacheDefinition(const HBAbstractKey& key, const DBRelation::Definition& def) const;
  void ForgetDefinition(const HBAbstractKey& key) const;

 private:
  mutable std::unordered_map<std::string, DBRelation::Definition> mCache;
  mutable LongWaitMutex mCacheLock;
};

}  // namespace Velmar

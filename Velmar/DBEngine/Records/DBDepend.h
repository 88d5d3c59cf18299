// Velmar::DBDepend: the dependency (trigger) tables of base tables.
//
// When a field of a record changes, the calculations, auto-enter options,
// lookups, summaries and relationships that read it must be brought up to
// date, each after what it depends on.  Instead of finding that out at run
// time, every base table keeps a trigger table, built here from the
// fields' direct dependencies:
//
//   field catalog data, KDependencies:               (the direct store)
//     KDirect + F + D          -> type byte   F's value calculation,
//                                             auto-enter or summary reads D
//     KDirect + F + KCreation / KCreationPure / KModification -> marker
//     KValidation + F + D      -> type byte   F's validation reads D
//     KRelations + F + from + to  (node)      F follows relationships
//
//   table-occurrence catalog data, KDependencies + T: (the trigger table)
//     KDependencyVersion       -> 16-bit 10
//     KAll + F                 -> order number of F (serial key)
//     S + list number of G     -> DBTriggerRec: when S changes, evaluate G
//     S + KOne                 -> DBTriggerRec of S on itself
//     S + KBegin               -> relational trigger (type 3)
//     KSummaryFields / KContainer / KRequired (+ KBegin) + F   (nodes)
//     KRelationDepend + ...    relationship entries
//
// A list number is the dependent's order number plus one and order numbers
// follow the size of each field's closure, so every trigger list is in
// evaluation order: a field is computed after everything it reads.
//
// Dependency types: 0 the dependent reads the source as a whole without a
// repetition correspondence, 1 repetition n reads repetition n, 2 every
// repetition depends on the whole source.
//
// Whoever changes what a trigger table was built from (a table, an
// occurrence, a relationship) drops it with DeleteDependencyTable so that
// RebuildDependencies rebuilds it.
//
// Thread-safety: the callers hold the catalogs they change; a DBDepend
// object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBField;
class DBFieldCatalog;
class DBFieldSpec;
class DBSchema;
class DBTableAliasCatalog;
class DBTempPosition;
class Task;

class DBDepend {
 public:
  // Version written under KDependencyVersion; tables at 9 or below are
  // rebuilt with fresh direct dependencies.
  static constexpr uint16_t kDependencyVersion = 10;

  // Option bits of the field definition that dependency building reads
  // and sets.
  static constexpr uint32_t kReadsOtherFiles = 0x40000;
  static constexpr uint32_t kPureCalc = 0x80000;

  // One record of a trigger list: the type of G's dependency on the list's
  // source, flags, and G's field key.  Stored as type, flags, then the key
  // with its length byte.
  class DBTriggerRec {
   public:
    // Flag bits (the low two bits hold G's field kind).
    static constexpr uint8_t kKindMask = 0x03;
    static constexpr uint8_t kUnstoredReadsGlobal = 0x10;
    static constexpr uint8_t kRelational = 0x20;
    static constexpr uint8_t kUnstored = 0x40;
    static constexpr uint8_t kGlobal = 0x80;
    // Types beyond the dependency types.
    static constexpr uint8_t kRelationalType = 3;
    static constexpr uint8_t kNodeType = 4;

    DBTriggerRec();
    // Key := the field's key, flags := its kind, + 0x40 unstored, + 0x80
    // global.  The type is left as it was.
    void SetField(const DBField& field);
    // SetField, then type 3 and flag 0x20.
    void SetRelational(const DBField& field);
    void Write(HBPosition& position, const HBAbstractKey& key) const;
    // The next entry of `position` (after GetBegin or a previous read):
    // false at the end.  A node, or a value that is not a well-formed
    // record, reads as type 4 with the key KUnknown.
    bool ReadNext(HBPosition& position, HBAbstractKey& key);

    uint8_t GetType() const { return mType; }
    void SetType(uint8_t type) { mType = type; }
    uint8_t GetFlags() const { return mFlags; }
    void SetFlags(uint8_t flags) { mFlags = flags; }
    uint8_t GetKind() const { return mFlags & kKindMask; }
    const HBAbstractKey& GetKey() const { return mKey; }
    void SetKey(const HBAbstractKey& key) { mKey = key; }

   private:
    uint8_t mType = 0;
    uint8_t mFlags = 0;
    HBKey<255> mKey;
  };

  // The field catalog of one base table; `task` (may be null) shows the
  // progress of a rebuild.
  DBDepend(DBFieldCatalog& catalog, Task* task);
  ~DBDepend();
  DBDepend(const DBDepend&) = delete;
  DBDepend& operator=(const DBDepend&) = delete;

  // Rebuilds the trigger table of the catalog's base table; with
  // `rederive` every field's direct dependencies are written afresh first.
  // Fails only when the table-occurrence catalog cannot be opened.
  Error RebuildTriggerTable(bool rederive);

  // Brings every base table's trigger table up to date (tables without one
  // or at version 9 or below) and rebuilds the relationship entries.
  static void RebuildDependencies(DBSchema& schema, Task* task = nullptr);
  // Rewrites the direct dependency store of one field (only deletes it
  // with `deleteOnly`).  REQUIRES: the field's catalog is open for writes.
  static void UpdateDependencies(DBField& field, bool deleteOnly);
  // Drops the trigger table of a table (nothing for a temporary table).
  // For a table occurrence, the trigger table of its base table goes too
  // when a field of that base table follows relationships from or to the
  // occurrence (its KRelations entries name it).
  static void DeleteDependencyTable(DBTableAliasCatalog& catalog, const HBAbstractKey& tableKey);
  // KRelations + field + from + to as an empty node at `position`.
  static void WriteRelationalDependency(HBPosition& position, const HBAbstractKey& fieldKey,
                                        const HBAbstractKey& from, const HBAbstractKey& to);
  // Whether another field's value or validation calculation reads `field`;
  // `spec` then names the catalog's table and the first such field.
  static bool HasDependency(const DBField& field, DBFieldSpec& spec);
  // Some X with `fieldKey` under listKey + X at `position`; X goes to `out`.
  static bool FindDependency(HBPosition& position, const HBAbstractKey& listKey,
                             const HBAbstractKey& fieldKey, HBAbstractKey& out);
  // Writes to `result`, keyed by order number, a duplicate-free list of the
  // trigger records of every field that depends on a key of `changed` (and
  // of changed stored calculations themselves), in evaluation order.
  // Unstored dependents only with `includeUnstored`.  True when the result
  // holds anything.
  static bool ExpandDependencyList(DBFieldCatalog& catalog, HBPosition& changed,
                                   HBPosition& result, bool includeUnstored);

  // Two paths to one source.
  static uint8_t CombineFieldDependencies(uint8_t a, uint8_t b);
  // A chain: the dependent reads X with `a`, X reads Y with `b`.
  static uint8_t CombineExpansionDependencies(uint8_t a, uint8_t b);

 private:
  void DeleteAndRebuildDirectDependencies();
  void BuildDirectDependencyList(HBPosition& directCopy);
  void ExpandDependencies(HBPosition& trigger);
  void ComputeClosure(HBPosition& trigger, const DBField& field);
  void MarkPureCalcs();
  void SetAggregateDependencies();
  void ConstructTriggerTable(HBPosition& trigger);

  static void ExpandRelationalDependencies(DBSchema& schema, HBPosition& area);
  static void WriteRelationalEntries(DBSchema& schema, HBPosition& area);
  static void DeleteRelationalDependents(HBPosition& area);

  DBFieldCatalog& mCatalog;
  Task* mTask;
  HBPosition mPosition;
  std::unique_ptr<DBTempPosition> mClosure;
  std::unique_ptr<DBTempPosition> mOrder;
};

}  // namespace Velmar

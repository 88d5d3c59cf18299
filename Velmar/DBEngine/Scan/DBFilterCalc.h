// Velmar::DBFilterCalc: a calculation applied to each record of a set,
// keeping the records for which it yields true (a portal's filter, the
// calculated record access of a privilege set).
//
// It holds the calculation in the two forms the engine needs: the stored
// calculation, which solves the formula for one record, and the tree
// rebuilt from its compiled stream, which answers whether the filter could
// be computed from an index and can be partially evaluated for a context.
// Users classify a filter once with SetFilterType after loading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"

namespace Velmar {

class CRCContext;
class DBCursor;
class DBAbstractRidList;
class DBDataArg;
class DBField;
class DBFieldSpec;
class DBFileUser;
class HBAbstractKey;
class HBPosition;

class DBFilterCalc {
 public:
  enum DBFilterType : uint32_t {
    kUnclassified = 0,
    kRecordByRecord = 1,  // the general case
    kOptimizable = 2,     // the tree computes the matching records directly
  };

  // Loads the calculation stored under `key` below `position` (none when
  // nothing is stored there).
  DBFilterCalc(const DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key,
               DBFilterType type = kUnclassified);
  // An independent copy of the formula and the tree.
  DBFilterCalc(const DBFilterCalc& other);
  DBFilterCalc& operator=(const DBFilterCalc&) = delete;
  ~DBFilterCalc();

  // 2 when the tree reports itself optimisable for the formula's context
  // and the two table occurrences, else (and without a tree) 1.
  void SetFilterType(const HBAbstractKey& portalTable, const HBAbstractKey* secondTable);
  DBFilterType GetFilterType() const { return mType; }
  bool operator==(const DBFilterCalc& other) const;
  void UpdateCRC(CRCContext& context) const;
  // Partially evaluates the tree in place for the context and returns it
  // (null without a tree).
  DBCalc* Evaluate(DBFileUser* fileUser, DBCursor* cursor, const HBAbstractKey& filterTable,
                   const HBAbstractKey& recordTable);
  // The records of `tableKey` the filter keeps, from the indexes (type 2
  // only, after Evaluate); -1 without a tree.
  Error GetFilteredSet(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                       DBAbstractRidList& out) const;
  // Stores the tree's stream under `key`; 0 and nothing written without a
  // tree.
  Error Write(HBPosition& position, const HBAbstractKey& key) const;
  void SetAutoExtend(bool on);
  // Solves the formula for the record of `cursor`; -1 (value untouched)
  // without a formula.
  Error Solve(DBDataArg& value, const DBCursor* cursor, const DBCursor* cursor2,
              const DBDataArg* self, const DBFieldSpec* spec, const DBField* field,
              int16_t repetition);

  bool HasFormula() const { return mFormula.Get() != nullptr; }
  // The compiled stream of the stored calculation (empty without one).
  const std::string& GetFormulaBytes() const;
  const DBCalcFormula* GetFormula() const { return mFormula.Get(); }
  const DBCalc* GetTree() const { return mTree.get(); }

 private:
  const DBFileUser* mFileUser = nullptr;
  RefCountedObjPtr<DBCalcFormula> mFormula;
  std::unique_ptr<DBCalc> mTree;
  DBFilterType mType = kUnclassified;
};

}  // namespace Velmar

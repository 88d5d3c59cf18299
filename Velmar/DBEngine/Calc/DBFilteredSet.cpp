// Filters answered from field indexes: which operation trees qualify, and
// the records they keep.
#include <memory>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBQuery.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

namespace {

constexpr uint16_t kDBFilteredSetAndOp = 31;
constexpr uint16_t kDBFilteredSetOrOp = 32;
constexpr uint16_t kDBFilteredSetGetOp = 155;
constexpr uint32_t kDBFilteredSetValueIndex = 0x80000000;

bool DBFilteredSetIsComparison(uint16_t opcode) {
  return opcode >= kDBIsLessThanOp && opcode <= kDBIsGrtrThanOp;
}

// The base table of an occurrence of the file user's file; the key itself
// when it names no occurrence (a base table key already).
void DBFilteredSetBaseTable(const DBFileUser* fileUser, const HBAbstractKey& tableKey,
                            HBAbstractKey& base) {
  base = tableKey;
  auto* user = const_cast<DBFileUser*>(fileUser);
  DBTableAliasCatalog* aliases = user ? user->GetTableAliasCatalog() : nullptr;
  if (aliases == nullptr) return;
  HBKey<16> found;
  aliases->GetBaseTableKey(tableKey, found);
  if (found.GetLength() != 0 && found != KUnknown) base = found;
}

// The index range type of a comparison, with the field on the left or on
// the right of the operator.
DBJoinPred::Type DBFilteredSetRangeType(uint16_t opcode, bool fieldOnLeft) {
  switch (opcode) {
    case kDBIsLessThanOp:
      return fieldOnLeft ? DBJoinPred::kLessThan : DBJoinPred::kGreaterThan;
    case kDBIsLessThanOrEqlOp:
    case kDBIsSingleCharLessThanOrEqlOp:
      return fieldOnLeft ? DBJoinPred::kLessThanOrEqualTo : DBJoinPred::kGreaterThanOrEqualTo;
    case kDBIsEqualOp:
      return DBJoinPred::kEqual;
    case kDBIsNotEqualOp:
    case kDBIsSingleCharNotEqualOp:
      return DBJoinPred::kNotEqual;
    case kDBIsGrtrThanOrEqlOp:
    case kDBIsSingleCharGrtrThanOrEqlOp:
      return fieldOnLeft ? DBJoinPred::kGreaterThanOrEqualTo : DBJoinPred::kLessThanOrEqualTo;
    default:
      return fieldOnLeft ? DBJoinPred::kGreaterThan : DBJoinPred::kLessThan;
  }
}

}  // namespace

Error DBCalc::GetFilteredSet(DBFileUser*, const HBAbstractKey&, DBAbstractRidList&) const {
  return Error(-1);
}

bool DBOperation::IsSimpleFieldOp(const DBCalc* node, const DBCalc* other,
                                  const DBFileUser* fileUser, const HBAbstractKey& tableKey) {
  if (node == nullptr || other == nullptr || fileUser == nullptr) return false;
  const uint16_t otherOp = other->GetOpcode();
  if (!((otherOp >= kDBNumData && otherOp <= kDBStringData) || otherOp == kDBFilteredSetGetOp))
    return false;
  if (node->GetOpcode() != kDBFieldOp) return false;
  const auto* ref = dynamic_cast<const DBFieldRefArg*>(node);
  if (ref == nullptr || ref->GetTableKey() != tableKey) return false;
  HBKey<16> base;
  DBFilteredSetBaseTable(fileUser, tableKey, base);
  DBFieldCatalog* fields = const_cast<DBFileUser*>(fileUser)->GetFieldCatalog(base);
  if (fields == nullptr) return false;
  const DBField field(fields, ref->GetFieldKey());
  const uint8_t type = field.GetFieldType();
  if (type != DBField::kNormal && type != DBField::kCalculated) return false;
  const uint32_t options = field.GetOptions();
  if (options & (DBField::kGlobal | DBField::kUnstored)) return false;
  return (options & DBField::kIndexBits) != 0 || field.IsIndexable();
}

bool DBOperation::IsOptimizableFilter(const DBFileUser* fileUser, const HBAbstractKey& contextTable,
                                      const HBAbstractKey& filterTable,
                                      const HBAbstractKey* secondTable) const {
  const DBCalc* a = GetOperand(0);
  const DBCalc* b = GetOperand(1);
  if (a == nullptr || b == nullptr) return false;
  const uint16_t op = GetOpcode();
  if (DBFilteredSetIsComparison(op))
    return IsSimpleFieldOp(a, b, fileUser, filterTable) ||
           IsSimpleFieldOp(b, a, fileUser, filterTable);
  if (op == kDBFilteredSetAndOp || op == kDBFilteredSetOrOp)
    return a->IsOptimizableFilter(fileUser, contextTable, filterTable, secondTable) &&
           b->IsOptimizableFilter(fileUser, contextTable, filterTable, secondTable);
  return false;
}

Error DBOperation::GetFilteredSet(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                  DBAbstractRidList& out) const {
  const DBCalc* a = GetOperand(0);
  const DBCalc* b = GetOperand(1);
  if (a == nullptr || b == nullptr || fileUser == nullptr) return Error(0);
  const uint16_t op = GetOpcode();
  if (op == kDBFilteredSetAndOp || op == kDBFilteredSetOrOp) {
    Error err = a->GetFilteredSet(fileUser, tableKey, out);
    if (err.code != 0) return err;
    DBTempRidList right(*fileUser);
    err = b->GetFilteredSet(fileUser, tableKey, right);
    if (err.code != 0) return err;
    if (op == kDBFilteredSetAndOp)
      out.AndRids(right);
    else
      out.OrRids(right);
    return Error(0);
  }
  if (!DBFilteredSetIsComparison(op)) return Error(0);

  const bool fieldOnLeft = a->GetOpcode() == kDBFieldOp;
  const auto* ref = dynamic_cast<const DBFieldRefArg*>(fieldOnLeft ? a : b);
  const auto* constant = dynamic_cast<const DBDataArg*>(fieldOnLeft ? b : a);
  if (ref == nullptr || constant == nullptr) return Error(0);
  std::unique_ptr<DBCalc> copy(constant->DeepCopy());
  auto* value = dynamic_cast<DBDataArg*>(copy.get());
  if (value == nullptr) return Error(0);
  (void)value->GetAsText();

  HBKey<16> base;
  DBFilteredSetBaseTable(fileUser, tableKey, base);
  DBTableProxy* proxy = fileUser->GetTableProxy(base);
  std::shared_ptr<DBRowSet> master = proxy ? proxy->GetMasterRecordSet() : nullptr;
  const DBAbstractRidList* candidates = master ? master->GetRowIdList() : nullptr;
  DBFieldCatalog* fields = fileUser->GetFieldCatalog(base);
  if (candidates == nullptr || fields == nullptr) return Error(0);
  const DBField field(fields, ref->GetFieldKey());
  // A field without an index gets its value index now; when that fails
  // the search below finds nothing rather than failing the filter.
  if ((field.GetOptions() & DBField::kIndexBits) == 0)
    (void)field.BuildIndexIfMissing(kDBFilteredSetValueIndex);
  HBKey<255> key;
  DBMetaTree::MakeIndexKey(key, TextBuffer(value->GetText()), field);
  HBPosition index;
  if (!DBIndexTree::GetIndexPosition(index, *fileUser, base, ref->GetFieldKey(),
                                     DBIndexTree::kValueIndex))
    return Error(0);
  DBIndexRange range;
  range.SetRangeEnds(DBFilteredSetRangeType(op, fieldOnLeft));
  if (range.mLowFromValue) range.mLowKey = key;
  if (range.mHighFromValue) range.mHighKey = key;
  (void)range.Find(index, out, *candidates, nullptr);
  return Error(0);
}

}  // namespace Velmar

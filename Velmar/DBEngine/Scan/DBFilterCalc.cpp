// Filter calculations: the stored calculation and its tree side by side.
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

DBFilterCalc::DBFilterCalc(const DBFileUser* fileUser, HBPosition& position,
                           const HBAbstractKey& key, DBFilterType type)
    : mFileUser(fileUser), mType(type) {
  HBPosition anchor;
  if (!anchor.GetAnchor(position, key)) return;
  mTree.reset(DBCalcFormula::LoadCalc(fileUser, anchor));
  mFormula = DBCalcFormula::Get(fileUser, position, key);
}

DBFilterCalc::DBFilterCalc(const DBFilterCalc& other)
    : mFileUser(other.mFileUser), mType(other.mType) {
  if (other.mFormula.Get()) mFormula = new DBCalcFormula(*other.mFormula);
  if (other.mTree) mTree.reset(other.mTree->DeepCopy());
}

DBFilterCalc::~DBFilterCalc() = default;

const std::string& DBFilterCalc::GetFormulaBytes() const {
  static const std::string kNone;
  return mFormula.Get() ? mFormula->GetBytes() : kNone;
}

void DBFilterCalc::SetFilterType(const HBAbstractKey& portalTable,
                                 const HBAbstractKey* secondTable) {
  mType = kRecordByRecord;
  if (mTree && mFormula.Get() &&
      mTree->IsOptimizableFilter(mFileUser, mFormula->GetTableKey(), portalTable, secondTable))
    mType = kOptimizable;
}

Error DBFilterCalc::GetFilteredSet(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                   DBAbstractRidList& out) const {
  if (!mTree) return Error(-1);
  return mTree->GetFilteredSet(fileUser, tableKey, out);
}

bool DBFilterCalc::operator==(const DBFilterCalc& other) const {
  if (!mFormula.Get() || !other.mFormula.Get()) return mFormula.Get() == other.mFormula.Get();
  return *mFormula == *other.mFormula;
}

void DBFilterCalc::UpdateCRC(CRCContext& context) const {
  if (mFormula.Get()) mFormula->UpdateCRC(context);
}

DBCalc* DBFilterCalc::Evaluate(DBFileUser* fileUser, DBCursor* cursor,
                               const HBAbstractKey& filterTable, const HBAbstractKey& recordTable) {
  if (!mTree) return nullptr;
  DBCalc* result = mTree->PartialEvaluate(fileUser, cursor, 1, filterTable, recordTable);
  if (result != mTree.get()) mTree.reset(result);
  return mTree.get();
}

Error DBFilterCalc::Write(HBPosition& position, const HBAbstractKey& key) const {
  return mTree ? mTree->Write(position, key) : Error(0);
}

void DBFilterCalc::SetAutoExtend(bool on) {
  if (mFormula.Get()) mFormula->mAutoExtend = on;
}

Error DBFilterCalc::Solve(DBDataArg& value, const DBCursor* cursor, const DBCursor* cursor2,
                          const DBDataArg* self, const DBFieldSpec* spec, const DBField* field,
                          int16_t repetition) {
  if (!mFormula.Get()) return Error(-1);
  mFormula->mRepetition = repetition;
  return mFormula->Solve(value, cursor, cursor2, self, spec, field, 0xFFFF);
}

}  // namespace Velmar

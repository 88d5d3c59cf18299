// Velmar::DBCalcTree: writing a field calculation's dependency entries.
#include "Velmar/DBEngine/Calc/DBCalcTree.h"

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"

namespace Velmar {

DBCalcTree::DBCalcTree(const DBField& field, int32_t selector)
    : mField(field), mTableKey(KUnknown), mSelector(selector) {
  (void)field.GetCalculationCode(selector, *this);
}

DBCalcTree::~DBCalcTree() { mCachedPos.Disassociate(); }

bool DBCalcTree::Load(HBPosition& position, const HBAbstractKey& key) {
  mTree.reset();
  HBPosition anchor;
  if (!anchor.GetAnchor(position, key)) return false;
  HBKey<16> table;
  DBCalcFormula::LoadTableAliasKey(anchor, table);
  mTableKey = table;
  mTree.reset(DBCalcFormula::LoadCalc(mField.GetFileUser(), anchor));
  return mTree != nullptr;
}

bool DBCalcTree::operator==(const DBCalcTree& other) const {
  if (this == &other) return true;
  if (mField.GetFileUser() != other.mField.GetFileUser() ||
      mField.GetKey() != other.mField.GetKey() || mTableKey != other.mTableKey)
    return false;
  if (!mTree || !other.mTree) return !mTree && !other.mTree;
  return *mTree == *other.mTree;
}

HBPosition* DBCalcTree::GetDependPos() {
  if (mDependencyPos == nullptr) return nullptr;
  if (!mCachedValid) {
    HBKey<255> key;
    key.Concat(mSelector == 2 ? static_cast<const HBAbstractKey&>(KValidation)
                              : static_cast<const HBAbstractKey&>(KDirect),
               mField.GetKey());
    mCachedPos.SetAnchor(*mDependencyPos, key);
    mCachedValid = true;
  }
  return &mCachedPos;
}

void DBCalcTree::SetFieldOption(uint32_t bits) {
  const uint32_t options = mField.GetOptions();
  if ((options & bits) == bits) return;
  const_cast<DBField&>(mField).OverrideOptions(options | bits, true);
}

void DBCalcTree::WriteDependencies(HBPosition& position) {
  if (!mTree || mTree->GetOpcode() == 0) return;
  mDependencyPos = &position;
  mCachedValid = false;
  const auto* catalog = dynamic_cast<const DBFieldCatalog*>(mField.GetCatalog());
  const DBFieldSpec owner(catalog ? catalog->GetTableKey() : KUnknown, mField.GetKey(), 1);
  mTree->WriteDependencies(owner, *this, 0);
  mCachedPos.Disassociate();
  mCachedValid = false;
  mDependencyPos = nullptr;
  if (mSelector != 0) return;
  // A value calculation that reads no field, or that is always evaluated,
  // is computed when a record is created.
  HBKey<255> direct;
  direct.Concat(KDirect, mField.GetKey());
  const bool readsFields = position.Get(direct) != HBPosition::kNoEntry;
  if (readsFields && !(mField.GetOptions() & DBField::kAlwaysEvaluate)) return;
  const uint8_t marker = readsFields ? 1 : 0;
  HBKey<255> key;
  key.Concat(direct, KCreation);
  position.Put(key, &marker, 1);
  key.Concat(direct, KCreationPure);
  position.Put(key, &marker, 1);
}

}  // namespace Velmar

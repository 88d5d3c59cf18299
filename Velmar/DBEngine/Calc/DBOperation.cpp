// Calculation-tree nodes: construction and ownership.
#include "Velmar/DBEngine/Calc/DBOperation.h"

#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/Support/Core/Unicode.h"

namespace Velmar {

DBOperation::DBOperation(uint16_t opcode, DBCalc* a, DBCalc* b, DBCalc* c, DBCalc* d, DBCalc* e,
                         DBCalc* f)
    : DBCalc(opcode) {
  DBCalc* operands[] = {a, b, c, d, e, f};
  uint32_t n = 6;
  while (n > 0 && !operands[n - 1]) --n;
  for (uint32_t i = 0; i < n; ++i) mOperands.emplace_back(operands[i]);
}

bool DBVarArgsOper::AddArg(DBCalc* arg) {
  if (mArgs.size() >= kMaxArgs) {
    delete arg;
    return false;
  }
  mArgs.emplace_back(arg);
  return true;
}

DBScopedVar::DBScopedVar(const unistring& name) : DBCalc(kDBScopedVarOp), mName(name) {
  // The leading "$" and a second "$" are kept in ASCII form.
  for (size_t i = 0; i < 2 && i < mName.size(); ++i) {
    if (Unicode::ConvertToASCII(mName[i]) != u'$') break;
    mName[i] = u'$';
  }
}

bool DBPluginFunction::GetArgumentSpec(int16_t& minimum, uint16_t& maximum) const {
  SharingLockHolder hold(DBCalcScan::GetPluginTablesLock(), kSharingLockReader);
  auto it = gPluginSpecMap.find(mKey->GetKey());
  if (it == gPluginSpecMap.end()) return false;
  minimum = it->second.mMinimum;
  maximum = uint16_t(it->second.mMaximum);
  return true;
}

}  // namespace Velmar

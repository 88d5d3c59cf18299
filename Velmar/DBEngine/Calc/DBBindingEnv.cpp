#include "Velmar/DBEngine/Calc/DBBindingEnv.h"

#include "Velmar/DBEngine/Calc/DBDataArg.h"

namespace Velmar {

bool DBBindingEnv::LookupVarNo(const unistring& name, uint16_t& number) const {
  for (size_t i = mValues.size(); i-- > 0;) {
    auto* symbol = dynamic_cast<const DBSymbolArg*>(mValues[i].get());
    if (symbol && !symbol->GetText().empty() &&
        symbol->GetText().CaseInsensitiveCompare(name, 0) == 0) {
      number = uint16_t(i);
      return true;
    }
  }
  return false;
}

void DBBindingEnv::ResetLoopVariables(uint16_t count, bool condition, DBCalc* (*makeEmpty)()) {
  if (mRewind.empty()) return;
  RewindState& state = mRewind.back();
  if (state.firstPass) {
    state.firstPass = false;
    if (!condition)
      for (uint16_t i = 0; i < count; ++i) mValues.emplace_back(makeEmpty());
    return;
  }
  if (condition && state.count < mValues.size()) mValues.resize(state.count);
}

}  // namespace Velmar

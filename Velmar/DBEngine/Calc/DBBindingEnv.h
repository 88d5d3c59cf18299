// Velmar::DBBindingEnv: the local variables visible to a formula, in order
// of definition (Let, While, a custom function's parameters).
//
// While a formula is parsed each variable is represented by the node that
// named it (a symbol holding its name) or by an unnamed placeholder (an
// empty text constant); variable numbers are positions in that order.
// Scopes nest: EnterScope returns a marker, ExitScope(marker) frees every
// value defined after it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBBindingEnv {
 public:
  // Frees all values.
  void Clear() { mValues.clear(); }
  // Stores `node` as the next variable (taking ownership).
  void AddVar(DBCalc* node) { mValues.emplace_back(node); }
  uint16_t EnterScope() { return uint16_t(mValues.size()); }
  void ExitScope(uint16_t marker) {
    if (marker < mValues.size()) mValues.resize(marker);
  }
  uint16_t GetCount() const { return uint16_t(mValues.size()); }
  // The value of variable `number`, or null.
  DBCalc* GetValue(uint16_t number) const {
    return number < mValues.size() ? mValues[number].get() : nullptr;
  }
  // The number of the innermost variable with that name (case ignored).
  bool LookupVarNo(const unistring& name, uint16_t& number) const;

 private:
  std::vector<std::unique_ptr<DBCalc>> mValues;
};

}  // namespace Velmar

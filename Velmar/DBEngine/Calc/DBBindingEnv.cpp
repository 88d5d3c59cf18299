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

}  // namespace Velmar

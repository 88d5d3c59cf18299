#include "Velmar/DBEngine/Scan/DBFilterCalc.h"

#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

DBFilterCalc::DBFilterCalc(DBFileUser*, HBPosition& position, const HBAbstractKey& key) {
  HBPosition node;
  if (position.Get(key) == HBPosition::kHierarchyEntry && node.GetAnchor(position, key)) {
    // A formula node: its items in key order make up the formula.
    node.GetBegin();
    HBKey<255> k;
    uint8_t buf[4096];
    while (node.GetNext(k) != HBPosition::kNoEntry) {
      uint32_t size = 0;
      mFormula.append(reinterpret_cast<const char*>(k.GetBytes()), k.GetSize());
      if (node.Get(k, buf, size, sizeof buf) == HBPosition::kDataEntry)
        mFormula.append(reinterpret_cast<const char*>(buf), size);
    }
  } else {
    uint8_t buf[4096];
    uint32_t size = 0;
    if (position.Get(key, buf, size, sizeof buf) == HBPosition::kDataEntry)
      mFormula.assign(reinterpret_cast<const char*>(buf), size);
  }
}

void DBFilterCalc::UpdateCRC(CRCContext& context) const {
  context.Update(mFormula.data(), uint64_t(mFormula.size()));
}

}  // namespace Velmar

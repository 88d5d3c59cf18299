// Mathematical constants of Velmar::FixPt's functions, as base-10^9 limbs,
// integer limb first.  A constant enters a calculation through
// FixPt::SetValue (start index 0) into a value of the working precision,
// which takes as many limbs as that value holds.
#pragma once

#include <cstdint>

namespace Velmar {

extern const uint32_t Ln10[90];     // ln 10, 801 decimal places
extern const uint32_t Ln10Inv[90];  // 1 / ln 10, 801 decimal places
extern const uint32_t Ln2[218];     // ln 2, 1953 decimal places
extern const uint32_t Ln2Inv[90];   // 1 / ln 2, 801 decimal places
extern const uint32_t PiArray[81];  // pi, 720 decimal places

}  // namespace Velmar

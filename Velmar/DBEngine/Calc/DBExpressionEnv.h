// Velmar::DBExpressionEnv: what an evaluation knows of its context.
//
// So far the repetition being calculated (1 unless a repeating calculation
// asks for another) and the flag that keeps one-repetition fields at
// repetition 1; the file user, table key and cursors come with the record
// layer.  DBCalcSolver derives from it, and plug-in functions receive it.
#pragma once

#include <cstdint>

namespace Velmar {

class DBExpressionEnv {
 public:
  uint16_t mRepetitionNumber = 1;
  uint16_t mNonRepeating = 0;
};

}  // namespace Velmar

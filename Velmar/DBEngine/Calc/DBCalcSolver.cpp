// Velmar::DBCalcSolver: argument kinds from the shared opcode table.
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include "Velmar/DBEngine/Calc/DBCalc.h"

namespace Velmar {

uint16_t DBCalcSolver::GetNumberOfArgs(uint16_t opcode) {
  const DBCalc::OpcodeInfo* row = DBCalc::GetOpcodeInfo(opcode);
  return row ? row->kind : 9;
}

int16_t DBCalcSolver::Arity(uint16_t kind) {
  static const int16_t kArity[] = {0, 1, 1, 2, 2, 3, 4};
  return kind < 7 ? kArity[kind] : -1;
}

}  // namespace Velmar

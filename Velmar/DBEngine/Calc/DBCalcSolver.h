// Velmar::DBCalcSolver: the evaluator of stored formula streams.
//
// So far it answers the argument kind of every opcode, which the formula
// vocabulary, the parser, the stream reader and the dispatch share:
//   0 no arguments; 1 one; 2 one that must yield a field; 3 two; 4 two with
//   field checks; 5 three; 6 four; 7 a variable number; 8 a syntax of its
//   own; 9 no kind (not callable).
// The kind of an opcode never changes: stored formulas depend on it.
#pragma once

#include <cstdint>

namespace Velmar {

class DBCalcSolver {
 public:
  // The argument kind of an opcode (9 for every opcode without one).
  static uint16_t GetNumberOfArgs(uint16_t opcode);
  // The operand count of a kind: 0, 1, 1, 2, 2, 3, 4 for kinds 0 to 6, -1
  // for kinds 7 to 9.
  static int16_t Arity(uint16_t kind);
};

}  // namespace Velmar

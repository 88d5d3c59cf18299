// Velmar::DBCalcSolver: the evaluator of stored formula streams.
//
// So far it answers the argument kind of every opcode, which the formula
// vocabulary, the parser, the stream reader and the dispatch share:
//   0 no arguments; 1 one; 2 one that must yield a field; 3 two; 4 two with
//   field checks; 5 three; 6 four; 7 a variable number; 8 a syntax of its
//   own; 9 no kind (not callable).
// The kind of an opcode never changes: stored formulas depend on it.
//
// It also reads the stored opcode stream (ReadAsPolish, Skip): prefix
// order, big-endian counts, counted operands of lists, variable-argument,
// custom-function and plug-in calls last first, SetPrecision and
// SetRecursion second argument first, an absent operand as byte 0.
#pragma once

#include <cstdint>

namespace Velmar {

class DBCalc;
class SwapIStream;

class DBCalcSolver {
 public:
  // The argument kind of an opcode (9 for every opcode without one).
  static uint16_t GetNumberOfArgs(uint16_t opcode);
  // The operand count of a kind: 0, 1, 1, 2, 2, 3, 4 for kinds 0 to 6, -1
  // for kinds 7 to 9.
  static int16_t Arity(uint16_t kind);

  // ----- the stored opcode stream -----
  // Reads one opcode (one byte, or an escape byte 248 to 254 and the
  // offset in its block).  False, with `opcode` 1, when the stream cannot
  // deliver it.
  static bool ReadOpcode(SwapIStream& in, uint16_t& opcode);
  // Rebuilds the tree of the next expression of the stream; null for an
  // expression without a node, and for a stream that ends early or holds
  // damaged data (everything built so far is freed).  Iterative: deeply
  // nested streams do not consume the thread's stack.  Counts above 1000
  // are read as 1000.
  static DBCalc* ReadAsPolish(SwapIStream& in);
  // Consumes `count` complete expressions without building them; false
  // when the stream ends first.  Counts are taken as stored.
  static bool Skip(SwapIStream& in, uint32_t count);
};

}  // namespace Velmar

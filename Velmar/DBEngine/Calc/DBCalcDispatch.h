// Velmar::DBCalcDispatch: the table through which the evaluator reaches the
// body of each built-in function.
//
// A body is a member of Velmar::DBDataArg that computes in the node it is
// called on (the first operand, or a fresh pooled node for functions
// without operands) and returns an error; the aggregates are static members
// that fill a result node.  Every function family registers its bodies from
// its own source file with a registrar at namespace scope:
//
//   namespace {
//   const DBCalcDispatch::Entry kDBCalcFunctionsTextEntries[] = {
//       {86, &DBDataArg::Proper},
//       {97, &DBDataArg::Position},
//       {3202, &DBDataArg::Code},          // environment form
//   };
//   const DBCalcDispatch::Registrar sDBCalcFunctionsTextRegistrar(kDBCalcFunctionsTextEntries);
//   }  // namespace
//
// The form of an entry follows from the body's signature; the evaluator
// takes the operands by the function's argument kind (DBCalcSolver::
// GetNumberOfArgs) and calls the body with what its form asks for:
//   kind 0        ()                      on a pooled node (env form: (env))
//   kind 1        ()                      on the operand   (env form: (env))
//   kind 2        (env, flag)             on an operand read from a field
//   kind 3        (second)                               (env form: (env, second))
//   kind 4        (env, second, flag)     or (env, second, flag, summary bin)
//   kind 5        (second, third)                        (env form: (env, second, third))
//   kind 6        (second, third, fourth)                (env form: (env, ...))
//   aggregates    static (env, arguments, flag, result)
//   other kind 7  (solver, arguments)     on the first argument, which is
//                                         arguments[0]
// `flag` is set by a body when the field data it read was not empty.
//
// Registration happens while the library's static objects are built;
// lookups happen only once the engine runs, so the table needs no lock.  An
// id registered twice keeps its first body and is reported by
// GetDuplicateIds (a test asserts there are none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBCalcSolver;
class DBDataArg;
class DBExpressionEnv;

class DBCalcDispatch {
 public:
  using Op = Error (DBDataArg::*)();
  using OpEnv = Error (DBDataArg::*)(DBExpressionEnv&);
  using OpEnvFlag = Error (DBDataArg::*)(DBExpressionEnv&, bool&);
  using Op1 = Error (DBDataArg::*)(const DBDataArg&);
  using OpEnv1 = Error (DBDataArg::*)(DBExpressionEnv&, const DBDataArg&);
  using OpEnv1Flag = Error (DBDataArg::*)(DBExpressionEnv&, const DBDataArg&, bool&);
  using OpEnv1FlagBin = Error (DBDataArg::*)(DBExpressionEnv&, const DBDataArg&, bool&, uint16_t);
  using Op2 = Error (DBDataArg::*)(const DBDataArg&, const DBDataArg&);
  using OpEnv2 = Error (DBDataArg::*)(DBExpressionEnv&, const DBDataArg&, const DBDataArg&);
  using Op3 = Error (DBDataArg::*)(const DBDataArg&, const DBDataArg&, const DBDataArg&);
  using OpEnv3 = Error (DBDataArg::*)(DBExpressionEnv&, const DBDataArg&, const DBDataArg&,
                                      const DBDataArg&);
  // Static: (environment, the argument nodes in argument order, flag,
  // result node).
  using Aggregate = Error (*)(DBExpressionEnv&, const std::vector<DBDataArg*>&, bool&, DBDataArg&);
  // On the first argument's node: (solver, the argument nodes in argument
  // order, the first included).  A body may take nodes out of the list
  // (it then owns them and sets their entries to null).
  using VarArgs = Error (DBDataArg::*)(DBCalcSolver&, std::vector<DBDataArg*>&);

  enum Form : uint8_t {
    kNone = 0,
    kOp,
    kOpEnv,
    kOpEnvFlag,
    kOp1,
    kOpEnv1,
    kOpEnv1Flag,
    kOpEnv1FlagBin,
    kOp2,
    kOpEnv2,
    kOp3,
    kOpEnv3,
    kAggregate,
    kVarArgs,
  };

  struct Entry {
    uint16_t id = 0;
    Form form = kNone;
    union {
      Op op;
      OpEnv opEnv;
      OpEnvFlag opEnvFlag;
      Op1 op1;
      OpEnv1 opEnv1;
      OpEnv1Flag opEnv1Flag;
      OpEnv1FlagBin opEnv1FlagBin;
      Op2 op2;
      OpEnv2 opEnv2;
      Op3 op3;
      OpEnv3 opEnv3;
      Aggregate aggregate;
      VarArgs varArgs;
    };
    constexpr Entry() : op(nullptr) {}
    constexpr Entry(uint16_t i, Op f) : id(i), form(kOp), op(f) {}
    constexpr Entry(uint16_t i, OpEnv f) : id(i), form(kOpEnv), opEnv(f) {}
    constexpr Entry(uint16_t i, OpEnvFlag f) : id(i), form(kOpEnvFlag), opEnvFlag(f) {}
    constexpr Entry(uint16_t i, Op1 f) : id(i), form(kOp1), op1(f) {}
    constexpr Entry(uint16_t i, OpEnv1 f) : id(i), form(kOpEnv1), opEnv1(f) {}
    constexpr Entry(uint16_t i, OpEnv1Flag f) : id(i), form(kOpEnv1Flag), opEnv1Flag(f) {}
    constexpr Entry(uint16_t i, OpEnv1FlagBin f) : id(i), form(kOpEnv1FlagBin), opEnv1FlagBin(f) {}
    constexpr Entry(uint16_t i, Op2 f) : id(i), form(kOp2), op2(f) {}
    constexpr Entry(uint16_t i, OpEnv2 f) : id(i), form(kOpEnv2), opEnv2(f) {}
    constexpr Entry(uint16_t i, Op3 f) : id(i), form(kOp3), op3(f) {}
    constexpr Entry(uint16_t i, OpEnv3 f) : id(i), form(kOpEnv3), opEnv3(f) {}
    constexpr Entry(uint16_t i, Aggregate f) : id(i), form(kAggregate), aggregate(f) {}
    constexpr Entry(uint16_t i, VarArgs f) : id(i), form(kVarArgs), varArgs(f) {}
  };

  // Registers a family's bodies.  REQUIRES: called while static objects
  // are built (through Registrar), before any evaluation.
  static void Register(const Entry* entries, size_t count);
  // The body of a function id, or null when none is registered.
  static const Entry* Find(uint16_t id);
  // Ids that more than one family registered (the first body is kept).
  static std::vector<uint16_t> GetDuplicateIds();
  // Every registered id, ascending.
  static std::vector<uint16_t> GetRegisteredIds();

  class Registrar {
   public:
    template <size_t N>
    explicit Registrar(const Entry (&entries)[N]) {
      Register(entries, N);
    }
  };
};

}  // namespace Velmar

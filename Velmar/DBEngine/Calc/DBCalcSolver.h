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
#include <memory>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBBindingEnv;
class DBCalc;
class DBFunction;
class DBFunctionCatalog;
class DBConstantArg;
class DBDataArg;
class SwapIStream;

// The evaluation state: pending operations with the depth of the operand
// stack when each was pushed, counts read from the stream or computed,
// evaluated operands (the bottom null entry stays), number precisions
// and the errors saved around EvaluationError and IsValid.
class DBPolishEnv {
 public:
  DBPolishEnv() = default;
  ~DBPolishEnv() { Clear(); }
  DBPolishEnv(const DBPolishEnv&) = delete;
  DBPolishEnv& operator=(const DBPolishEnv&) = delete;
  // Frees every operand and resets every stack to its initial content.
  void Clear();

  std::vector<uint32_t> mArgBases{1};
  std::vector<uint16_t> mCounts;
  std::vector<uint16_t> mOps;
  std::vector<DBCalc*> mArgs{nullptr};
  std::vector<uint16_t> mPrecisions{16};
  std::vector<Error> mSavedErrors;
};

class DBCalcSolver : public DBExpressionEnv {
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

  // ----- evaluation -----
  DBCalcSolver() = default;
  ~DBCalcSolver();
  DBCalcSolver(const DBCalcSolver&) = delete;
  DBCalcSolver& operator=(const DBCalcSolver&) = delete;

  // Evaluates the stream `mStream` into `result`.  -1 without a stream
  // (the result untouched); 2, 7 and 1224 are fatal and give "?".  Runs
  // as a loop over explicit stacks: operators before their operands, And,
  // Or, If, Case and Choose skip what they do not need unread.
  Error SolvePolish(DBDataArg& result, uint16_t summaryBin);
  // Frees the evaluation state so the solver can run again.
  void Clear() { mPolishEnv.Clear(); }
  // The operand count the evaluator computes before an operator runs.
  static uint16_t ArgsNeeded(uint16_t opcode);
  // The internal opcode that finishes a variable-argument call (0: none).
  static uint16_t GetSolveOpcode(uint16_t opcode);

  // A value node holding empty text, from the pool when it has one.
  DBDataArg* GetConstantArg();
  // Gives a node back: text constants return to the pool (at most 10).
  void FreeArg(DBCalc* node);

  // While a variable-argument body runs: its argument nodes in argument
  // order, also those that are not value nodes (a bracketed list is one);
  // null otherwise.  The solver keeps ownership.
  const std::vector<const DBCalc*>* GetVarArgNodes() const { return mVarArgNodes; }

  bool mEvaluateIfAllEmpty = true;
  // The custom functions that calls reach (not owned; null: every call
  // reports 113).
  DBFunctionCatalog* mFunctionCatalog = nullptr;
  SwapIStream* mStream = nullptr;         // not owned
  DBBindingEnv* mBindingEnv = nullptr;    // not owned
  DBPolishEnv mPolishEnv;
  const std::vector<const DBCalc*>* mVarArgNodes = nullptr;

 private:
  Error DoGetNext(uint16_t& opcode);
  Error DefaultSolvePolish(uint16_t id, bool& fieldValue, uint16_t summaryBin);
  Error SolveLiteral(uint16_t opcode);
  Error SolveAnd(bool fieldReferenced, bool fieldValue) { return SolveAndOr(fieldReferenced, fieldValue, true); }
  Error SolveOr(bool fieldReferenced, bool fieldValue) { return SolveAndOr(fieldReferenced, fieldValue, false); }
  Error SolveAndOr(bool fieldReferenced, bool fieldValue, bool isAnd);
  Error SolveField(uint16_t opcode, bool& fieldReferenced, bool& fieldValue, uint16_t summaryBin);
  Error SolveGetFunction();
  Error InitForVarArgsSolving(uint16_t opcode);
  Error SolveEvaluate();
  Error SolveGetField(bool& fieldValue);
  Error SolveValidExpr();
  Error InitForPluginSolving();
  Error SolvePlugins();
  Error SolveXor();
  Error SolveIf();
  Error SolveCase();
  Error SolveChoose();
  Error SolveSetPrecision();
  Error SolveList();
  Error MakeList();
  Error SolveVarArgs(uint16_t solveOp, bool& fieldValue);
  Error SolveLet();
  Error SolveLocalVar();
  Error SolveScopedVar();
  Error SolveLoop();
  Error SolveLoopIf();
  Error SolveLoopRewind(uint16_t op);
  Error SolveSetVariable();
  Error SolveGetVarRep();
  Error SolveSetRecursion();
  // Custom-function calls run in frames of their own: the body's stream
  // and an environment holding the arguments as variables 0 to n - 1.
  Error InitForCustomFunctionSolving(uint16_t opcode);
  Error SolveCustomFunction(uint16_t op);
  Error EnterFunction(std::unique_ptr<DBFunction> function, std::unique_ptr<DBBindingEnv> env);
  // Leaves the innermost frame, dropping the operations it left unfinished.
  void ExitFunction();
  void ExitAllFunctions();
  uint32_t TopIteration() const { return mIterations.empty() ? kDefaultIterationLimit : mIterations.back().first; }
  void Push(uint16_t op);
  void PushArg(DBCalc* node) { mPolishEnv.mArgs.push_back(node); }
  DBCalc* PopArg();
  // Makes `node` empty text and pushes it as the result.
  void PushEmptyResult(DBDataArg* node);
  void MergeError(const Error& e);
  bool SkipExpressions(uint32_t count);

  // Iterations of each While and custom-function frames, unless
  // SetRecursion sets another limit.
  static constexpr uint32_t kDefaultIterationLimit = 50000;

  static constexpr size_t kConstantPoolSize = 10;
  std::vector<DBConstantArg*> mConstantPool;  // owned
  Error mError;
  // (limit, saved call count) of each SetRecursion scope.
  std::vector<std::pair<uint32_t, uint32_t>> mIterations;
  uint32_t mCallCount = 1;
  // The frames of the custom functions being evaluated; the frame of the
  // formula itself is mStream and mBindingEnv as the caller set them.
  struct Frame;
  std::vector<Frame*> mFrames;  // owned
};

}  // namespace Velmar

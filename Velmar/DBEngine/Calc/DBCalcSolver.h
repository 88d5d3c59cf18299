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
class DBCalcSolver;
class DBCalc;
class DBFunction;
class DBFunctionCatalog;
class DBConstantArg;
class DBDataArg;
class SwapIStream;

// The evaluation state: pending operations with the depth of the operand
// stack when each was pushed, counts read from the stream or computed,
// evaluated operands (the bottom null entry stays), the frames (stream,
// binding environment, custom function or null for the formula's own
// frame, and the operation depth at entry, always of equal depth), number
// precisions, recursion scopes and the errors saved around
// EvaluationError and IsValid.  The stream reader uses the same stacks.
//
// Not thread-safe: one evaluation or one read on one thread at a time.
class DBPolishEnv {
 public:
  DBPolishEnv() { Clear(true, nullptr); }
  ~DBPolishEnv() { Clear(false, nullptr); }
  DBPolishEnv(const DBPolishEnv&) = delete;
  DBPolishEnv& operator=(const DBPolishEnv&) = delete;
  // Frees every operand (through the solver's pool when one is given),
  // the spares and the environments and functions of custom-function
  // frames, and empties every stack; with `reinitialise` the initial
  // entries are pushed again.  The formula's own frame leaves its binding
  // environment to its owner.
  void Clear(bool reinitialise = true, DBCalcSolver* solver = nullptr);

  // A binding environment owned by the caller: the spare one, else new.
  DBBindingEnv* NewBindEnv() const;
  // Clears `env` and keeps it as the spare, or destroys it when a spare
  // is already held.  Null is ignored.
  void FreeBindEnv(DBBindingEnv* env, DBCalcSolver* solver) const;
  // A custom function owned by the caller: the spare one re-keyed, else
  // new.
  DBFunction* NewFunction(DBFunctionCatalog* catalog, const HBAbstractKey& key) const;
  // Keeps `function` as the spare, destroying the previous spare.
  void FreeFunction(DBFunction* function) const;

  // The stream of the top frame; null without a frame.
  SwapIStream* Stream() const { return mStreams.empty() ? nullptr : mStreams.back(); }
  // The iteration limit in force.
  uint32_t TopIteration() const { return mIterations.empty() ? 50000 : mIterations.back().first; }
  // How many entries of mCounts a pending operation owns.
  static uint16_t HasArgs(uint16_t op);

  // Pushes a frame and the read of its first expression; counts the call.
  // `function` (may be null for the formula's own frame) is owned by the
  // frame from now on, as is `env` when `function` is set.
  void EnterFunction(SwapIStream* stream, DBBindingEnv* env, DBFunction* function);
  // Pops the top frame with the operations it left unfinished, their
  // counts and the precision and recursion scopes they opened.  A custom
  // function's environment and function go back to the spares.
  void ExitFunction(DBCalcSolver* solver);

  std::vector<uint32_t> mArgBases;
  std::vector<uint16_t> mCounts;
  std::vector<uint16_t> mOps;
  std::vector<DBCalc*> mArgs;
  std::vector<SwapIStream*> mStreams;
  std::vector<DBBindingEnv*> mBindEnvs;
  std::vector<DBFunction*> mFunctions;
  std::vector<uint32_t> mFrameOpCounts;
  std::vector<uint16_t> mPrecisions;
  std::vector<std::pair<uint32_t, uint32_t>> mIterations;
  uint32_t mCallCount = 0;
  std::vector<Error> mSavedErrors;
  mutable DBBindingEnv* mSpareBindEnv = nullptr;
  mutable DBFunction* mSpareFunction = nullptr;

 private:
  // The depth of mCounts at each frame's entry: counts a frame leaves
  // behind are dropped even when an operation did not own them.
  std::vector<uint32_t> mFrameCountDepths;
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
  // damaged data (everything built so far is freed).  Iterative over the
  // stacks of `env` (cleared first and left cleared): deeply nested
  // streams do not consume the thread's stack.  Counts above 1000 are
  // read as 1000.  With a solver, constants come from its pool.
  static DBCalc* ReadAsPolish(const DBFileUser* fileUser, SwapIStream& in, DBPolishEnv& env,
                              DBBindingEnv* bindEnv, DBCalcSolver* solver);
  // The same with a scratch environment and no solver.
  static DBCalc* ReadAsPolish(SwapIStream& in);
  // Consumes `count` complete expressions without building them; false
  // when the stream ends first.  Counts are taken as stored.
  static bool Skip(SwapIStream& in, uint32_t count);
  // Reads the next opcode of the top frame's stream and pushes it; for
  // counted opcodes also their count (Evaluate: count and flag; GetField:
  // the flag).  1 (kDBEofOp) when the stream ends or is damaged.
  static uint16_t GetNextOp(DBPolishEnv& env);
  // The operand count the reader collects before it completes a node.
  static int16_t ArityOfOpcode(uint16_t opcode);

  // ----- evaluation -----
  DBCalcSolver() = default;
  // A solver for `fileUser` with the null table key, as a file user holds
  // one for reuse.
  explicit DBCalcSolver(const DBFileUser* fileUser);
  // For a formula of table occurrence `tableKey` read from `stream`.
  DBCalcSolver(const DBFileUser* fileUser, const HBAbstractKey& tableKey, SwapIStream* stream);
  // A nested evaluation in a copy of `env`; the caller sets mBindingEnv.
  DBCalcSolver(const DBExpressionEnv& env, SwapIStream* stream);
  // Prepares a held solver for the next calculation.
  void Reset(const HBAbstractKey& tableKey, SwapIStream* stream);
  ~DBCalcSolver();
  DBCalcSolver(const DBCalcSolver&) = delete;
  DBCalcSolver& operator=(const DBCalcSolver&) = delete;

  // Evaluates the stream `mStream` into `result`.  -1 without a stream
  // (the result untouched); 2, 7 and 1224 are fatal and give "?".  Runs
  // as a loop over explicit stacks: operators before their operands, And,
  // Or, If, Case and Choose skip what they do not need unread.
  Error SolvePolish(DBDataArg& result, uint16_t summaryBin);
  // Returns the solver to its idle state: no cursors, repetition 1, no
  // stream, the binding environment's variables released, both
  // environments in their initial state.
  void Clear();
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

  // True when the solver was given a table key other than the null key.
  bool mHasTableContext = false;
  bool mEvaluateIfAllEmpty = true;
  // In and out: when not 0, every value read from a field of several
  // repetitions is probed for a later repetition, and it becomes 1 when
  // one exists.
  uint8_t mRepetitionProbe = 0;
  // The custom functions that calls reach (not owned; null: every call
  // reports 113).
  DBFunctionCatalog* mFunctionCatalog = nullptr;
  SwapIStream* mStream = nullptr;         // not owned
  DBBindingEnv* mBindingEnv = nullptr;    // not owned
  DBPolishEnv mPolishEnv;
  // Scratch state for sub-expressions rebuilt as trees while evaluating.
  DBPolishEnv mReadEnv;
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
  // Average, Count, Max, Min, StDev(P), Sum, List, Variance(P) over the
  // popped arguments.
  Error SolveAggregates(bool& fieldValue);
  // Lookup and LookupNext: the arguments read at the repetition being
  // calculated, the search through the function's dispatch entry; "?" on
  // an error.
  Error SolveLookups(bool& fieldValue);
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
  // Enters a frame (taking ownership of `function` and `env` when
  // `function` is set); 7 past the iteration limit or short of memory.
  Error EnterFunction(SwapIStream* stream, DBBindingEnv* env, DBFunction* function);
  // Leaves the innermost frame, dropping the operations it left unfinished.
  void ExitFunction();
  // Leaves every custom-function frame; the formula's own frame stays.
  void ExitAllFunctions();
  uint32_t TopIteration() const { return mPolishEnv.TopIteration(); }
  // Rebuilds the next expression of the current stream as a tree.
  DBCalc* ReadNode();

  // ----- the reading steps of ReadAsPolish -----
  // Each returns false when the stream ends or is damaged.
  struct ReadState;
  static bool DefaultReadAsPolish(uint16_t opcode, ReadState& rs);
  static bool ReadNumberAsPolish(uint16_t opcode, ReadState& rs);
  static bool ReadStringAsPolish(ReadState& rs);
  static bool ReadSymbolAsPolish(ReadState& rs);
  static bool ReadFieldAsPolish(ReadState& rs);
  static bool ReadFunctionKeyAsPolish(ReadState& rs);
  static bool ReadListAsPolish(ReadState& rs);
  static bool MakeListAsPolish(ReadState& rs);
  static bool ReadIfAsPolish(ReadState& rs);
  static bool PrepareForCase(ReadState& rs);
  static bool ConstructCase(ReadState& rs);
  static bool PrepareForChoose(ReadState& rs);
  static bool ConstructChoose(ReadState& rs);
  static bool PrepareForLet(ReadState& rs);
  static bool ConstructLet(ReadState& rs);
  static bool PrepareForLoop(ReadState& rs);
  static bool ConstructLoop1(ReadState& rs);
  static bool ConstructLoop2(ReadState& rs);
  static bool PrepareForCustomFunction(uint16_t opcode, ReadState& rs);
  static bool ConstructCustomFunction(uint16_t makeOp, ReadState& rs);
  static bool PrepareForPlugin(ReadState& rs);
  static bool ConstructPlugin(ReadState& rs);
  static bool PrepareForEvalAndGetField(uint16_t opcode, ReadState& rs);
  static bool ConstructEvalOrGetField(uint16_t makeOp, ReadState& rs);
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
  friend class DBPolishEnv;

  static constexpr size_t kConstantPoolSize = 10;
  std::vector<DBConstantArg*> mConstantPool;  // owned
  Error mError;
};

}  // namespace Velmar

// Velmar::DBCalc: the opcodes of the formula language and the base of
// calculation-tree nodes.
//
// Every function, operator, punctuation token, constant kind, solver step
// and Get selector of the formula language has one 16-bit opcode.  The
// numbers are stored in every file's formulas (the tokenized text and the
// opcode stream) and are never renumbered.  The one opcode table of the
// engine (DBCalc.cpp) gives each opcode its name and its argument kind;
// the scanner, the parser, the stream reader and the solver all read it.
//
// Opcodes 0 to 247 are stored in one byte; Get selectors (1001 and up) as
// 155 and the selector less 1000 in scanner tokens; the blocks from 2000
// on as an escape byte (248 to 254) and the offset inside the block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBAbstractRidList;
class DBCalcSolver;
class DBCursor;
class DBDataArg;
class DBFileUser;
class DBUniqueFieldSpecList;
class HBAbstractKey;
class HBPosition;
class SwapOStream;

// The internal opcodes: tokens, data and reference kinds, operators,
// solver steps.  Function opcodes are named by their English names.
enum DBOpcode : uint16_t {
  kDBEmptyOp = 0,
  kDBEofOp = 1,
  kDBErrorOp = 2,
  kDBSeparatorOp = 3,
  kDBLParenOp = 4,
  kDBRParenOp = 5,
  kDBLBraceOp = 6,
  kDBRBraceOp = 7,
  kDBSymbolOp = 11,
  kDBWhiteSpaceOp = 12,
  kDBCCmmtOp = 13,
  kDBCmmtOp = 14,
  kDBNumData = 16,
  kDBBoolData = 17,
  kDBDateTimeData = 18,
  kDBStringData = 19,
  kDBKeyData = 20,
  kDBPluginOpData = 21,
  kDBFieldOp = 22,
  kDBFieldRefOp = 23,
  kDBVarOp = 24,
  kDBListOp = 25,
  kDBScopedVarOp = 26,
  kDBFncCallOp = 27,
  kDBTailCallOp = 28,
  kDBPluginOp = 29,
  kDBParagraphOp = 36,
  kDBAddOp = 37,
  kDBSubOp = 38,
  kDBMultOp = 39,
  kDBDivideOp = 40,
  kDBPowerOp = 41,
  kDBNegateOp = 44,
  kDBIsLessThanOp = 65,
  kDBIsLessThanOrEqlOp = 66,
  kDBIsSingleCharLessThanOrEqlOp = 67,
  kDBIsEqualOp = 68,
  kDBIsNotEqualOp = 69,
  kDBIsSingleCharNotEqualOp = 70,
  kDBIsGrtrThanOrEqlOp = 71,
  kDBIsSingleCharGrtrThanOrEqlOp = 72,
  kDBIsGrtrThanOp = 73,
  kDBConcatOp = 80,
  kDBGetParameterOp = 156,
  kDBSetVariableOp = 227,
  kDBGetVarRepOp = 228,
  kDBSkipOp = 500,
  kDBGetNextOp = 501,
  kDBExitScopeOp = 502,
  kDBSetVarOp = 503,
  kDBMakeListOp = 504,
  kDBPerformCallOp = 505,
  kDBPerformTailCallOp = 506,
  kDBExitFunctionOp = 507,
  kDBBoolConverterOp = 508,
  kDBSolvePluginOp = 509,
  kDBSolveAggregateOp = 510,
  kDBExitPrecScopeOp = 511,
  kDBSolveSubstituteOp = 512,
  kDBSolveFactorialOp = 513,
  kDBSolveTextFontOp = 514,
  kDBSolveLookupOp = 515,
  kDBSolveLookupNextOp = 516,
  kDBFalseArgOp = 517,
  kDBTrueArgOp = 518,
  kDBMakeLetOp = 519,
  kDBMakeCaseOp = 520,
  kDBMakeChooseOp = 521,
  kDBMakeTailCallOp = 522,
  kDBMakeFncCallOp = 523,
  kDBMakeEvaluateOp = 524,
  kDBMakeGetFieldOp = 525,
  kDBMakePluginOp = 526,
  kDBSolveEvalErrorOp = 527,
  kDBSolveIsValidOp = 528,
  kDBSolveTextColorRemoveOp = 529,
  kDBSolveTextFontRemoveOp = 530,
  kDBSolveTextSizeRemoveOp = 531,
  kDBMakeLoop1Op = 532,
  kDBMakeLoop2Op = 533,
  kDBLoopMarkOp = 534,
  kDBLoopIfOp = 535,
  kDBLoopRewindOp = 536,
  kDBExitRecurScopeOp = 537,
};

class DBCalc;
class DBCalcTree;
class DBFieldSpec;
using DBCalcPtr = std::unique_ptr<DBCalc>;

// The tree services of every node.  Walks over whole trees (equality,
// copies, visits, field enumeration, client-only answers) run over an
// explicit work list, so trees of any depth are safe; the walks that
// rebuild a tree bottom-up (Optimize, PartialEvaluate) recurse and stop
// descending when the thread's stack runs short, leaving the rest of the
// tree as it was.
class DBCalc {
 public:
  // A visitor of ForEach.  Once mStop is set every further step returns at
  // once; a node in the ignore list is skipped with its subtree, once.
  class ForeachFunction {
   public:
    virtual ~ForeachFunction() = default;
    virtual void operator()(const DBCalc& node) = 0;
    void Ignore(const DBCalc* node) { mIgnore.push_back(node); }
    // True (and the entry consumed) when `node` is in the ignore list.
    bool ShouldIgnore(const DBCalc* node);
    bool mStop = false;

   private:
    std::vector<const DBCalc*> mIgnore;
  };

  // One row of the opcode table.
  struct OpcodeInfo {
    uint16_t opcode;
    uint8_t kind;          // the argument kind, 0 to 9 (DBCalcSolver)
    const char16_t* name;  // English function name, Get selector name or
                           // internal constant name; empty when unnamed
  };

  explicit DBCalc(uint16_t opcode) : mOpcode(opcode) {}
  // Trees are freed without recursion: a node's children are queued and
  // the outermost destructor frees the queue, so a tree read from a deeply
  // nested stream does not exhaust the thread's stack when it goes.
  virtual ~DBCalc();
  DBCalc(const DBCalc&) = delete;
  DBCalc& operator=(const DBCalc&) = delete;

  uint16_t GetOpcode() const { return mOpcode; }
  // The node as a value node, or null: a cheap test for the evaluator.
  virtual class DBDataArg* AsDataArg() { return nullptr; }

  // ----- tree services -----
  // Same class, same opcode, same own fields and pairwise equal children.
  virtual bool operator==(const DBCalc& other) const;
  bool operator!=(const DBCalc& other) const { return !(*this == other); }
  virtual bool IsList() const { return false; }
  // An independent copy of the whole tree; value nodes come from the
  // solver's pool when one is given.  A custom-function call is copied as a
  // plain call (27): Optimize marks tail calls again.
  DBCalc* DeepCopy(DBCalcSolver* solver = nullptr) const;
  virtual bool AsBool() const { return false; }
  // Moves the node's children into `list` and empties the slots (only
  // operations have them to give).
  virtual void GetChildren(std::vector<DBCalc*>& list) { (void)list; }
  // Depth-first, pre-order, left to right.  The filtered form calls the
  // visitor only on nodes whose opcode is in `opcodes` (an empty list
  // matches none) but walks every subtree.
  void ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visitor) const;
  void ForEach(ForeachFunction& visitor) const;
  virtual DBCalc* LeftmostChild() const { return nullptr; }
  virtual DBCalc* RightmostChild() const { return nullptr; }
  // True when the tree cannot be answered from the file's data alone.
  bool IsClientOnlyFilter() const;
  // Whether the tree, as a filter of the records of the occurrence
  // `filterTable` (evaluated in `contextTable`), can be answered from
  // indexes: comparisons of an indexable stored field of those records
  // with a constant or a Get value, joined by And and Or.  Only operations
  // can; every other node answers false.
  virtual bool IsOptimizableFilter(const DBFileUser* fileUser, const HBAbstractKey& contextTable,
                                   const HBAbstractKey& filterTable,
                                   const HBAbstractKey* secondTable) const {
    (void)fileUser;
    (void)contextTable;
    (void)filterTable;
    (void)secondTable;
    return false;
  }
  // Adds to `out` the records of the occurrence (or table) `tableKey` that
  // an optimisable filter keeps, found in the field indexes (a missing
  // index is built first).  Constants must be in place: Get values are
  // evaluated beforehand (PartialEvaluate).  -1 from nodes that cannot.
  virtual Error GetFilteredSet(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                               DBAbstractRidList& out) const;
  // The node that replaces this one once the fields of the current record
  // (table `recordTable`) and Get values are known, or the node itself;
  // composite nodes replace their children and free the replaced ones.
  // The caller frees this node when another is returned.
  virtual DBCalc* PartialEvaluate(DBFileUser* fileUser, DBCursor* cursor, int16_t repetition,
                                  const HBAbstractKey& filterTable,
                                  const HBAbstractKey& recordTable);
  // The optimised node: level bit 1 marks the formula's value position
  // (calls there become tail calls), bit 2 a position where a field is
  // used by reference.  The caller frees this node when another is
  // returned.
  virtual DBCalc* Optimize(uint32_t level) {
    (void)level;
    return this;
  }
  // Every distinct field spec the tree references.
  void GetAllFields(DBUniqueFieldSpecList& list) const;
  // Writes the dependency entries of the field references below this node
  // into `tree`'s dependency position (DBCalcTree).  `owner` is the DBFieldSpec of
  // the field whose calculation this is; the flag bits tell the references
  // how they are read (1 aggregated, 2 as a whole, 4 summarised, 0x10
  // through a relationship only).  This node class passes the flags on to
  // every child with the value-1 bit cleared; leaves write nothing.
  virtual void WriteDependencies(const DBFieldSpec& owner, DBCalcTree& tree,
                                 uint32_t flags) const;
  // Stores the tree's stream under `key` at `position`.  Nothing is stored
  // when any node or the stream fails: the node's error, or 1224.
  Error Write(HBPosition& position, const HBAbstractKey& key) const;

  // ----- the random generator of Random -----
  // Sets the process-wide state and discards one draw.
  static void SetRandSeed(int64_t seed);
  // The generator's state, one for the process (0 until the engine seeds
  // it at start-up).
  static std::atomic<uint64_t> sRandSeed;
  // The next number in [0, 1) as a double.
  static double NextRandom();

  // Appends the node's stored form (opcode, own fields, operands in the
  // stream's order) to `out`.  7 when the thread's stack runs short, 1224
  // for a node without a stored form; a child's error stops the writing.
  virtual Error WriteAsPolish(SwapOStream& out) const;
  // The constant form used inside tokenized formula text: numbers with
  // their format options, texts without the line-break replacement; other
  // nodes as WriteAsPolish.
  virtual Error WriteConstant(SwapOStream& out) const { return WriteAsPolish(out); }
  // Writes one opcode: one byte below 1000; 155 and the selector for Get
  // selectors; an escape byte (248 to 254) and the offset for the blocks
  // from 2000 on.
  // 1224, with nothing written, for an opcode outside those ranges.
  static Error WriteOpcode(SwapOStream& out, uint16_t opcode);
  // Writes `node`'s stored form, or the empty operand (byte 0) for null.
  static Error WriteOperand(SwapOStream& out, const DBCalc* node);

  // The English function or Get selector name of an opcode, else the name
  // of its internal constant, else its decimal digits.
  static unistring GetEnglishNameOfDBOpcode(uint16_t opcode);
  // The row of an opcode, or null for an opcode that is not in the table
  // (its kind is 9).
  static const OpcodeInfo* GetOpcodeInfo(uint16_t opcode);
  // The whole table in ascending opcode order.
  static const OpcodeInfo* GetOpcodeTable(uint32_t& count);

 protected:
  // ----- what the generic walks ask of each node class -----
  // The owning slots of the node's children in child order (empty slots
  // included).  The walks treat the slot vector as the node's children.
  virtual void GetChildSlots(std::vector<DBCalcPtr*>& slots) { (void)slots; }
  // A copy of the node's own fields whose child slots are all present and
  // empty (as many as this node has); null for a class without copies.
  virtual DBCalc* CopyNode(DBCalcSolver* solver) const {
    (void)solver;
    return nullptr;
  }
  // The node's own fields equal (the class and opcode are already equal).
  virtual bool SameNode(const DBCalc& other) const {
    (void)other;
    return true;
  }
  // Two empty child slots compare equal (operations) or unequal (every
  // other composite node).
  virtual bool EmptySlotsEqual() const { return false; }
  // 1 or 0: the node's own client-only answer; -1: a composite node whose
  // answer is any child's.
  virtual int ClientOnlySelf() const { return 1; }
  // Optimises and replaces the child in `slot` (nothing for an empty one).
  static void OptimizeChild(DBCalcPtr& slot, uint32_t level);
  static void PartialEvaluateChild(DBCalcPtr& slot, DBFileUser* fileUser, DBCursor* cursor,
                                   int16_t repetition, const HBAbstractKey& filterTable,
                                   const HBAbstractKey& recordTable);
  // True when the current thread's stack runs short.
  static bool StackShort();

  // Takes `child` out of its owner and queues it for freeing.
  static void DeferDelete(std::unique_ptr<DBCalc>& child);
  template <typename Ptr>
  static void DeferDelete(std::vector<Ptr>& children) {
    for (auto& child : children) DeferDeleteAny(child);
  }
  template <typename T>
  static void DeferDeleteAny(std::unique_ptr<T>& child) {
    std::unique_ptr<DBCalc> base(child.release());
    DeferDelete(base);
  }

  uint16_t mOpcode;
};

// The current state of the random generator of Random.
int64_t GetRandSeed();

}  // namespace Velmar

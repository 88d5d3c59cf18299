// Velmar::DBCalcParse: the formula parser.
//
// A recursive-descent parser with one token of look-ahead over the tokens
// of the formula scanner it derives from.  DoParse turns a formula text
// into a calculation tree, or reports the error code with the span of text
// it concerns (a DBScanError attached to the returned Error).  The infix
// levels, loosest first: Or/Xor, And, comparisons, &, + -, * /, ^; all are
// left-associative; prefix Not, + and - bind tighter than all of them.
//
// A parser serves one parse at a time on one thread and may be reused.
// Deep nesting is bounded by the thread's stack: the expression levels
// stop with error 7 when it runs short.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBBindingEnv;
class DBCalc;

class DBCalcParse : public DBCalcScan {
 public:
  DBCalcParse(const Locale& locale, DBTableAliasCatalog* catalog);
  ~DBCalcParse() override;

  // Parses the whole text in the context of `contextKey` with the local
  // variables of `env`.  `result` receives the tree (owned by the caller)
  // or null after an error.
  Error DoParse(DBCalc*& result, const unistring& text, const HBSerialKey<5>& contextKey,
                DBBindingEnv& env);

  static void GetMinMaxArgs(uint16_t id, uint16_t& minimum, uint16_t& maximum);
  static bool IsFieldRefType(uint16_t opcode);

 private:
  using Status = DBScanError;

  uint16_t PeekToken(Status& status, DBBindingEnv& env);
  uint16_t GetToken(DBCalc*& node, Status& status, DBBindingEnv& env);
  bool Expect(uint16_t id, Status& status, DBBindingEnv& env);
  void SetArgsError(uint16_t expected, Status& status, DBBindingEnv& env);
  void ClearLookAhead();

  DBCalc* ParseExpr(Status& status, DBBindingEnv& env);
  // The infix levels, loosest first; each is left-associative and its
  // operands are the next level's expressions.
  DBCalc* Parse_OrExpr(Status& status, DBBindingEnv& env) { return ParseLevel(0, status, env); }
  DBCalc* Parse_AndExpr(Status& status, DBBindingEnv& env) { return ParseLevel(1, status, env); }
  DBCalc* Parse_RelExpr(Status& status, DBBindingEnv& env) { return ParseLevel(2, status, env); }
  DBCalc* Parse_ConcatExpr(Status& status, DBBindingEnv& env) { return ParseLevel(3, status, env); }
  DBCalc* Parse_AddExpr(Status& status, DBBindingEnv& env) { return ParseLevel(4, status, env); }
  DBCalc* Parse_MultExpr(Status& status, DBBindingEnv& env) { return ParseLevel(5, status, env); }
  DBCalc* Parse_PowExpr(Status& status, DBBindingEnv& env) { return ParseLevel(6, status, env); }
  DBCalc* ParseLevel(int level, Status& status, DBBindingEnv& env);
  DBCalc* Parse_UnaryExpr(Status& status, DBBindingEnv& env);
  DBCalc* Parse_TrivialExpr(Status& status, DBBindingEnv& env);
  DBCalc* Parse_GetArgs(uint16_t id, Status& status, DBBindingEnv& env);
  DBCalc* Parse_BinaryField(uint16_t id, Status& status, DBBindingEnv& env);
  DBCalc* Parse_VarArgsOper(uint16_t id, Status& status, DBBindingEnv& env);
  DBCalc* Parse_ListBasedFunction(uint16_t id, Status& status, DBBindingEnv& env);
  DBCalc* Parse_VarArgsWithMaxLimit(uint16_t id, Status& status, DBBindingEnv& env);
  DBCalc* Parse_If(Status& status, DBBindingEnv& env);
  DBCalc* Parse_Case(Status& status, DBBindingEnv& env);
  DBCalc* Parse_Choose(Status& status, DBBindingEnv& env);
  DBCalc* Parse_Get(Status& status, DBBindingEnv& env);
  DBCalc* Parse_Evaluate(uint16_t id, Status& status, DBBindingEnv& env);
  DBCalc* Parse_GetField(Status& status, DBBindingEnv& env);
  DBCalc* Parse_LookupNext(Status& status, DBBindingEnv& env);
  DBCalc* Parse_Let(Status& status, DBBindingEnv& env);
  DBCalc* Parse_Loop(Status& status, DBBindingEnv& env);
  bool Parse_LetLoopCommon(DBCalc* target, uint16_t scopeBase, Status& status, DBBindingEnv& env);
  DBCalc* Parse_FunctionCall(DBCalc* function, Status& status, DBBindingEnv& env);
  DBCalc* Parse_Plugin(DBCalc* function, Status& status, DBBindingEnv& env);
  // Reads one argument expression and records its span.
  DBCalc* ParseArgument(Status& status, DBBindingEnv& env, uint32_t& start, uint32_t& end);
  void SetSpanError(Status& status, int32_t code, uint32_t start, uint32_t end);

  uint16_t mLookAhead = 0;
  DBCalc* mLookAheadNode = nullptr;
  Status mLookAheadStatus;
  Status mScanStatus;
  HBSerialKey<5> mContextKey;
  uint32_t mLastEnd = 0;  // end of the last token consumed
};

}  // namespace Velmar

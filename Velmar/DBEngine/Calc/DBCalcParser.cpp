// Velmar::DBCalcParse: recursive descent over the scanner's tokens.
//
// Status handling: every rule returns null at once when entered with an
// error set, and tests the error right after each step that may set it.
// Peeking makes the look-ahead token's own scan status the current status,
// so an error survives only along a path that stops at once.  Nodes are
// held in unique pointers until they are handed to their parent, so an
// error frees every partial tree.
#include "Velmar/DBEngine/Calc/DBCalcParser.h"

#include <memory>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

namespace {

using DBCalcParseNode = std::unique_ptr<DBCalc>;

bool DBCalcParseStackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

bool DBCalcParseIsZeroArgPrimary(uint16_t id) {
  return id == 34 || id == 35 || id == 36 || id == 49 || id == 151 || (id >= 170 && id <= 185) ||
         (id >= 188 && id <= 200) || (id >= 2900 && id <= 2911);
}

bool DBCalcParseIsAggregate(uint16_t id) {
  return (id >= 127 && id <= 133) || id == 135 || id == 160 || id == 161;
}

// The operators of each infix level, loosest first.
bool DBCalcParseIsLevelOp(int level, uint16_t t) {
  switch (level) {
    case 0: return t == 32 || t == 33;
    case 1: return t == 31;
    case 2: return t >= 65 && t <= 73;
    case 3: return t == kDBConcatOp;
    case 4: return t == kDBAddOp || t == kDBSubOp;
    case 5: return t == kDBMultOp || t == kDBDivideOp;
    case 6: return t == kDBPowerOp;
    default: return false;
  }
}

}  // namespace

DBCalcParse::DBCalcParse(const Locale& locale, DBTableAliasCatalog* catalog)
    : DBCalcScan(locale, catalog, nullptr) {}

DBCalcParse::~DBCalcParse() { ClearLookAhead(); }

void DBCalcParse::ClearLookAhead() {
  delete mLookAheadNode;
  mLookAheadNode = nullptr;
  mLookAhead = 0;
}

void DBCalcParse::GetMinMaxArgs(uint16_t id, uint16_t& minimum, uint16_t& maximum) {
  const uint16_t kind = DBCalcSolver::GetNumberOfArgs(id);
  if (kind >= 1 && kind <= 6) {
    minimum = maximum = uint16_t(DBCalcSolver::Arity(kind));
    return;
  }
  minimum = maximum = 0;
  switch (id) {
    case 59: case 168: case 186: case 224: case 2300: case 2303: case 2304: case 2308:
      minimum = 1; maximum = 2; break;
    case 162: minimum = 2; maximum = 3; break;
    case 169: case 2305: case 2306: case 2309: minimum = 1; maximum = 3; break;
    case 2301: minimum = 2; maximum = 4; break;
    case 2302: minimum = 3; maximum = 1000; break;
    case 2310: minimum = 1; maximum = 65535; break;
    case 225: minimum = 2; maximum = 2; break;
    case 99: case 2307: minimum = 2; maximum = 0; break;
    default:
      if (DBCalcParseIsAggregate(id)) minimum = 1;
      break;
  }
}

bool DBCalcParse::IsFieldRefType(uint16_t opcode) {
  switch (opcode) {
    case 22: case 24: case 26: case 27: case 28: case 75: case 76: case 77: case 136: case 137:
    case 138: case 220: case 221: case 223: case 227: case 228: case 2000:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Tokens and status

uint16_t DBCalcParse::PeekToken(Status& status, DBBindingEnv& env) {
  if (mLookAhead == 0) {
    mLookAheadNode = nullptr;
    mLookAhead = DBCalcScan::GetToken(mLookAheadNode, mLookAheadStatus, mContextKey, &env);
    if (mLookAhead == 2900 && !(mOptions & 0x10)) {
      mLookAheadStatus.SetCode(1225);
      mLookAhead = kDBErrorOp;
      delete mLookAheadNode;
      mLookAheadNode = nullptr;
    }
  }
  status = mLookAheadStatus;
  return mLookAhead;
}

uint16_t DBCalcParse::GetToken(DBCalc*& node, Status& status, DBBindingEnv& env) {
  uint16_t t = PeekToken(status, env);
  node = mLookAheadNode;
  mLookAheadNode = nullptr;
  mLookAhead = 0;
  mLastEnd = status.GetEnd();
  return t;
}

bool DBCalcParse::Expect(uint16_t id, Status& status, DBBindingEnv& env) {
  DBCalc* node = nullptr;
  const uint32_t lastEnd = mLastEnd;
  uint16_t t = GetToken(node, status, env);
  if (t == id) {
    delete node;
    return true;
  }
  // Put the token back as the look-ahead with its own status.
  mLookAhead = t;
  mLookAheadNode = node;
  mLookAheadStatus = status;
  mLastEnd = lastEnd;
  if (!status.HasError()) status.SetCode(1204);
  return false;
}

void DBCalcParse::SetArgsError(uint16_t expected, Status& status, DBBindingEnv& env) {
  if (status.HasError()) {
    if (status.GetCode() == 1203) status.SetCode(1204);
    return;
  }
  if (Expect(expected, status, env)) return;
  const bool expectSet = status.GetCode() == 1204 && !mLookAheadStatus.HasError();
  const uint16_t t = PeekToken(status, env);
  const bool closing = expected == kDBRParenOp || expected == kDBRBraceOp;
  if (t == kDBEofOp) {
    if (expected == kDBSeparatorOp) status.SetCode(1201);
    else if (closing) status.SetCode(1207);
    else status.SetCode(1203);
  } else if ((t == kDBRParenOp || t == kDBRBraceOp) && expected == kDBSeparatorOp) {
    status.SetCode(1201);
  } else if (t == kDBSeparatorOp && closing) {
    status.SetCode(1202);
  } else if (expectSet) {
    status.SetCode(1212);
  }
}

void DBCalcParse::SetSpanError(Status& status, int32_t code, uint32_t start, uint32_t end) {
  status.SetScanError(code, start, end);
}

// ---------------------------------------------------------------------------
// Expressions

Error DBCalcParse::DoParse(DBCalc*& result, const unistring& text,
                          const HBSerialKey<5>& contextKey, DBBindingEnv& env) {
  result = nullptr;
  ClearLookAhead();
  mLookAheadStatus = Status();
  mScanStatus = Status();
  mContextKey = contextKey;
  mLastEnd = 0;
  InitializeScanner(text);
  Status status;
  Error err;
  if (PeekToken(status, env) == kDBEofOp && !status.HasError()) {
    result = new DBConstantArg();
    return err;
  }
  DBCalcParseNode tree(ParseExpr(status, env));
  if (!status.HasError() && tree) {
    uint16_t t = PeekToken(status, env);
    if (!status.HasError() && t != kDBEofOp)
      status.SetScanError(1212, status.GetStart(), uint32_t(mText.size()));
  }
  if (status.HasError() || !tree) {
    tree.reset();
    ClearLookAhead();
    if (status.HasError()) err.Set(status);
    return err;
  }
  result = tree.release();
  return err;
}

DBCalc* DBCalcParse::ParseExpr(Status& status, DBBindingEnv& env) {
  if (status.HasError()) return nullptr;
  if (DBCalcParseStackShort()) {
    status.SetCode(7);
    return nullptr;
  }
  return Parse_OrExpr(status, env);
}

DBCalc* DBCalcParse::ParseLevel(int level, Status& status, DBBindingEnv& env) {
  if (status.HasError()) return nullptr;
  if (level > 6) return Parse_UnaryExpr(status, env);
  if (level != 2 && level != 3 && DBCalcParseStackShort()) {
    status.SetCode(7);
    return nullptr;
  }
  DBCalcParseNode left(ParseLevel(level + 1, status, env));
  if (status.HasError() || !left) return nullptr;
  for (;;) {
    uint16_t t = PeekToken(status, env);
    if (status.HasError()) return nullptr;
    if (!DBCalcParseIsLevelOp(level, t)) return left.release();
    DBCalc* opNode = nullptr;
    GetToken(opNode, status, env);
    delete opNode;
    DBCalcParseNode right(ParseLevel(level + 1, status, env));
    if (status.HasError() || !right) {
      if (status.GetCode() == 1203) status.SetCode(1204);
      return nullptr;
    }
    left.reset(new DBOperation(t, left.release(), right.release()));
  }
}

DBCalc* DBCalcParse::Parse_UnaryExpr(Status& status, DBBindingEnv& env) {
  if (status.HasError()) return nullptr;
  uint16_t t = PeekToken(status, env);
  if (t == kDBEofOp) {
    status.SetCode(1203);
    return nullptr;
  }
  if (t == kDBErrorOp || status.HasError()) return nullptr;
  uint16_t op = 0;
  if (t == 30) op = 30;
  else if (t == kDBAddOp) op = 104;
  else if (t == kDBSubOp) op = kDBNegateOp;
  if (op == 0) return Parse_TrivialExpr(status, env);
  if (DBCalcParseStackShort()) {
    status.SetCode(7);
    return nullptr;
  }
  DBCalc* opNode = nullptr;
  GetToken(opNode, status, env);
  delete opNode;
  DBCalcParseNode operand(Parse_UnaryExpr(status, env));
  if (status.HasError() || !operand) return nullptr;
  return new DBOperation(op, operand.release());
}

DBCalc* DBCalcParse::Parse_TrivialExpr(Status& status, DBBindingEnv& env) {
  if (status.HasError()) return nullptr;
  DBCalc* raw = nullptr;
  const uint16_t t = GetToken(raw, status, env);
  DBCalcParseNode node(raw);
  if (status.HasError()) return nullptr;
  switch (t) {
    case kDBNumData: case kDBBoolData: case kDBStringData: case kDBVarOp:
      return node.release();
    case kDBLParenOp: {
      DBCalcParseNode inner(ParseExpr(status, env));
      if (status.HasError()) return nullptr;
      if (!Expect(kDBRParenOp, status, env)) {
        if (status.GetCode() == 1204) status.SetCode(1207);
        return nullptr;
      }
      return inner.release();
    }
    case kDBSymbolOp:
      status.SetCode(1209);
      return nullptr;
    case kDBFieldOp: case kDBFieldRefOp: case kDBScopedVarOp: {
      if (PeekToken(status, env) != kDBLBraceOp || status.HasError())
        return status.HasError() ? nullptr : node.release();
      DBCalc* brace = nullptr;
      GetToken(brace, status, env);
      delete brace;
      DBCalcParseNode repetition(ParseExpr(status, env));
      SetArgsError(kDBRBraceOp, status, env);
      if (status.HasError()) return nullptr;
      if (t == kDBScopedVarOp) return new DBOperation(228, repetition.release(), node.release());
      return new DBOperation(137, node.release(), repetition.release());
    }
    case kDBFncCallOp:
      return Parse_FunctionCall(node.release(), status, env);
    case kDBPluginOp:
      return Parse_Plugin(node.release(), status, env);
    default:
      break;
  }
  if (DBCalcParseIsZeroArgPrimary(t)) return new DBOperation(t);
  if (!Expect(kDBLParenOp, status, env)) return nullptr;
  return Parse_GetArgs(t, status, env);
}

DBCalc* DBCalcParse::ParseArgument(Status& status, DBBindingEnv& env, uint32_t& start,
                                   uint32_t& end) {
  if (status.HasError()) return nullptr;
  PeekToken(status, env);
  start = status.GetStart();
  DBCalc* arg = ParseExpr(status, env);
  end = mLastEnd;
  return arg;
}

// ---------------------------------------------------------------------------
// Calls

DBCalc* DBCalcParse::Parse_GetArgs(uint16_t id, Status& status, DBBindingEnv& env) {
  if (status.HasError()) return nullptr;
  SetEnclosingFunction(id);
  const uint16_t kind = DBCalcSolver::GetNumberOfArgs(id);
  switch (kind) {
    case 0:
      return new DBOperation(id);
    case 1: case 2: case 3: case 5: case 6: {
      const int count = DBCalcSolver::Arity(kind);
      DBCalcParseNode args[4];
      for (int i = 0; i < count; ++i) {
        uint32_t start = 0, end = 0;
        args[i].reset(ParseArgument(status, env, start, end));
        if (status.HasError()) {
          SetArgsError(kDBRParenOp, status, env);  // 1203 becomes 1204
          return nullptr;
        }
        if (kind == 2 && !IsFieldRefType(args[i]->GetOpcode())) {
          SetSpanError(status, 1214, start, end);
          return nullptr;
        }
        SetArgsError(i + 1 < count ? kDBSeparatorOp : kDBRParenOp, status, env);
        if (status.HasError()) return nullptr;
      }
      return new DBOperation(id, args[0].release(), args[1].release(), args[2].release(),
                             args[3].release());
    }
    case 4:
      return Parse_BinaryField(id, status, env);
    case 7:
      return Parse_VarArgsOper(id, status, env);
    case 8:
      switch (id) {
        case 61: case 64: case 74: case 79: case 222: {
          const int count = (id == 61 || id == 64) ? 2 : 1;
          DBCalcParseNode args[2];
          for (int i = 0; i < count; ++i) {
            args[i].reset(ParseExpr(status, env));
            SetArgsError(i + 1 < count ? kDBSeparatorOp : kDBRParenOp, status, env);
            if (status.HasError()) return nullptr;
          }
          return new DBOperation(id, args[0].release(), args[1].release());
        }
        case 75: return Parse_If(status, env);
        case 76: return Parse_Case(status, env);
        case 77: return Parse_Choose(status, env);
        case 155: return Parse_Get(status, env);
        case 220: return Parse_Evaluate(id, status, env);
        case 221: return Parse_GetField(status, env);
        case 223: return Parse_Let(status, env);
        case 2000: return Parse_Loop(status, env);
        default: return nullptr;
      }
    default:
      status.SetCode(1204);
      return nullptr;
  }
}

DBCalc* DBCalcParse::Parse_BinaryField(uint16_t id, Status& status, DBBindingEnv& env) {
  uint32_t start = 0, end = 0;
  DBCalcParseNode first(ParseArgument(status, env, start, end));
  if (status.HasError()) return nullptr;
  if (!IsFieldRefType(first->GetOpcode())) {
    SetSpanError(status, id == 134 ? 1216 : 1214, start, end);
    return nullptr;
  }
  SetArgsError(kDBSeparatorOp, status, env);
  DBCalcParseNode second(ParseArgument(status, env, start, end));
  if (status.HasError()) return nullptr;
  if (id == 134 && !IsFieldRefType(second->GetOpcode())) {
    SetSpanError(status, 1214, start, end);
    return nullptr;
  }
  SetArgsError(kDBRParenOp, status, env);
  if (status.HasError()) return nullptr;
  return new DBOperation(id, first.release(), second.release());
}

DBCalc* DBCalcParse::Parse_VarArgsOper(uint16_t id, Status& status, DBBindingEnv& env) {
  if (id == 99 || id == 2307) return Parse_ListBasedFunction(id, status, env);
  if (id == 225) return Parse_LookupNext(status, env);
  if (!DBCalcParseIsAggregate(id)) return Parse_VarArgsWithMaxLimit(id, status, env);
  std::unique_ptr<DBVarArgsOper> node(new DBVarArgsOper(id));
  uint32_t firstStart = 0, firstEnd = 0;
  for (;;) {
    uint32_t start = 0, end = 0;
    DBCalc* arg = ParseArgument(status, env, start, end);
    if (status.HasError()) {
      delete arg;
      return nullptr;
    }
    if (node->GetArgs().empty()) {
      firstStart = start;
      firstEnd = end;
    }
    if (!node->AddArg(arg)) {
      SetSpanError(status, 1202, start, end);
      return nullptr;
    }
    DBCalc* tok = nullptr;
    uint16_t t = PeekToken(status, env);
    if (t == kDBRParenOp && !status.HasError()) {
      GetToken(tok, status, env);
      delete tok;
      break;
    }
    if (t == kDBSeparatorOp && !status.HasError()) {
      GetToken(tok, status, env);
      delete tok;
      continue;
    }
    SetSpanError(status, t == kDBEofOp ? 1207 : 1204, start, end);
    return nullptr;
  }
  if (node->GetArgs().size() == 1 && !IsFieldRefType(node->GetArgs()[0]->GetOpcode())) {
    SetSpanError(status, 1214, firstStart, firstEnd);
    return nullptr;
  }
  return node.release();
}

DBCalc* DBCalcParse::Parse_ListBasedFunction(uint16_t id, Status& status, DBBindingEnv& env) {
  const uint32_t listSize = id == 99 ? 2 : 3;
  const uint32_t total = id == 99 ? 3 : 4;
  std::unique_ptr<DBVarArgsOper> node(new DBVarArgsOper(id));
  if (PeekToken(status, env) == kDBLBraceOp) {
    status.SetCode(1211);
    return nullptr;
  }
  node->AddArg(ParseExpr(status, env));
  SetArgsError(kDBSeparatorOp, status, env);
  if (status.HasError()) return nullptr;
  DBCalc* tok = nullptr;
  if (PeekToken(status, env) == kDBLBraceOp && !status.HasError()) {
    for (;;) {
      GetToken(tok, status, env);  // [
      delete tok;
      auto* list = new DBListArg();
      node->AddArg(list);
      for (uint32_t i = 0; i < listSize; ++i) {
        list->AddItem(ParseExpr(status, env));
        SetArgsError(i + 1 < listSize ? kDBSeparatorOp : kDBRBraceOp, status, env);
        if (status.HasError()) return nullptr;
      }
      uint16_t t = PeekToken(status, env);
      if (status.HasError()) return nullptr;
      if (t == kDBSeparatorOp) {
        GetToken(tok, status, env);
        delete tok;
        if (PeekToken(status, env) != kDBLBraceOp) {
          if (!status.HasError()) status.SetCode(1211);
          return nullptr;
        }
        continue;
      }
      if (t == kDBRParenOp) {
        GetToken(tok, status, env);
        delete tok;
        return node.release();
      }
      if (t != kDBEofOp) {
        GetToken(tok, status, env);
        delete tok;
      }
      status.SetCode(1207);
      return nullptr;
    }
  }
  for (uint32_t i = 1; i < total; ++i) {
    if (PeekToken(status, env) == kDBLBraceOp) {
      if (!status.HasError()) status.SetCode(1211);
      return nullptr;
    }
    node->AddArg(ParseExpr(status, env));
    SetArgsError(i + 1 < total ? kDBSeparatorOp : kDBRParenOp, status, env);
    if (status.HasError()) return nullptr;
  }
  return node.release();
}

DBCalc* DBCalcParse::Parse_VarArgsWithMaxLimit(uint16_t id, Status& status, DBBindingEnv& env) {
  uint16_t minimum, maximum;
  GetMinMaxArgs(id, minimum, maximum);
  std::unique_ptr<DBVarArgsOper> node(new DBVarArgsOper(id));
  uint32_t count = 0;
  DBCalc* tok = nullptr;
  while (count < maximum) {
    if (PeekToken(status, env) == kDBLBraceOp) {
      if (!status.HasError()) status.SetCode(1204);
      return nullptr;
    }
    uint32_t start = 0, end = 0;
    DBCalc* arg = ParseArgument(status, env, start, end);
    if (status.HasError()) {
      delete arg;
      return nullptr;
    }
    if (!node->AddArg(arg)) {
      SetSpanError(status, 1202, start, end);
      return nullptr;
    }
    ++count;
    if (count == maximum) {
      SetArgsError(kDBRParenOp, status, env);
      break;
    }
    uint16_t t = PeekToken(status, env);
    if (status.HasError()) return nullptr;
    if (t == kDBSeparatorOp) {
      GetToken(tok, status, env);
      delete tok;
      continue;
    }
    if (id == 2310 && count % 2 == 0) {
      SetArgsError(kDBSeparatorOp, status, env);
      break;
    }
    SetArgsError(kDBRParenOp, status, env);
    break;
  }
  if (status.HasError()) return nullptr;
  if (count < minimum) {
    SetArgsError(kDBSeparatorOp, status, env);
    if (!status.HasError()) status.SetCode(1201);
    return nullptr;
  }
  return node.release();
}

DBCalc* DBCalcParse::Parse_If(Status& status, DBBindingEnv& env) {
  DBCalcParseNode test(ParseExpr(status, env));
  SetArgsError(kDBSeparatorOp, status, env);
  DBCalcParseNode then(ParseExpr(status, env));
  if (status.HasError()) return nullptr;
  DBCalcParseNode otherwise;
  if (PeekToken(status, env) == kDBSeparatorOp && !status.HasError()) {
    DBCalc* tok = nullptr;
    GetToken(tok, status, env);
    delete tok;
    otherwise.reset(ParseExpr(status, env));
  }
  SetArgsError(kDBRParenOp, status, env);
  if (status.HasError()) return nullptr;
  return new DBIf(test.release(), then.release(), otherwise.release());
}

DBCalc* DBCalcParse::Parse_Case(Status& status, DBBindingEnv& env) {
  std::unique_ptr<DBCase> node(new DBCase());
  for (;;) {
    DBCalcParseNode test(ParseExpr(status, env));
    if (status.HasError()) return nullptr;
    SetArgsError(kDBSeparatorOp, status, env);
    if (status.GetCode() == 1201 && node->GetCount() > 0) {
      // The last expression is the default result.
      status.SetCode(0);
      node->AddCase(new DBConstantArg(true), test.release());
      if (!Expect(kDBRParenOp, status, env)) return nullptr;
      return node.release();
    }
    if (status.HasError()) return nullptr;
    DBCalcParseNode result(ParseExpr(status, env));
    if (status.HasError()) return nullptr;
    node->AddCase(test.release(), result.release());
    DBCalc* tok = nullptr;
    if (PeekToken(status, env) == kDBRParenOp && !status.HasError()) {
      GetToken(tok, status, env);
      delete tok;
      return node.release();
    }
    SetArgsError(kDBRParenOp, status, env);
    if (status.GetCode() != 1202) {
      if (!status.HasError()) status.SetCode(1204);
      return nullptr;
    }
    status.SetCode(0);
    GetToken(tok, status, env);  // the separator
    delete tok;
  }
}

DBCalc* DBCalcParse::Parse_Choose(Status& status, DBBindingEnv& env) {
  DBCalcParseNode index(ParseExpr(status, env));
  SetArgsError(kDBSeparatorOp, status, env);
  if (status.HasError()) return nullptr;
  std::unique_ptr<DBChoose> node(new DBChoose(index.release()));
  for (;;) {
    uint32_t start = 0, end = 0;
    DBCalcParseNode result(ParseArgument(status, env, start, end));
    if (status.HasError()) return nullptr;
    node->AddResult(result.release());
    const uint16_t t = PeekToken(status, env);
    if (status.HasError()) return nullptr;
    DBCalc* tok = nullptr;
    if (t == kDBSeparatorOp || t == kDBRParenOp) {
      GetToken(tok, status, env);
      delete tok;
      if (t == kDBRParenOp) return node.release();
      continue;
    }
    if (t == kDBEofOp) status.SetCode(1207);
    else SetSpanError(status, 1204, start, end);
    return nullptr;
  }
}

DBCalc* DBCalcParse::Parse_Get(Status& status, DBBindingEnv& env) {
  SetInsideGet(true);
  DBCalc* raw = nullptr;
  const uint16_t t = GetToken(raw, status, env);
  SetInsideGet(false);
  delete raw;
  if (status.HasError()) return nullptr;
  if (t == kDBEofOp || t == kDBRParenOp) {
    status.SetCode(1204);
    return nullptr;
  }
  if (t < 1001) {
    status.SetCode(1215);
    return nullptr;
  }
  const uint16_t next = PeekToken(status, env);
  if (status.HasError()) return nullptr;
  if (next == kDBRParenOp) {
    DBCalc* tok = nullptr;
    GetToken(tok, status, env);
    delete tok;
    return new DBGetFunction(t);
  }
  status.SetCode(next == kDBSeparatorOp ? 1202 : next == kDBEofOp ? 1207 : 1215);
  return nullptr;
}

DBCalc* DBCalcParse::Parse_Evaluate(uint16_t id, Status& status, DBBindingEnv& env) {
  DBCalcParseNode first(ParseExpr(status, env));
  if (status.HasError()) return nullptr;
  std::unique_ptr<DBEval> node(new DBEval(id, first.release()));
  DBCalc* tok = nullptr;
  if (id == 220 && PeekToken(status, env) == kDBSeparatorOp && !status.HasError()) {
    GetToken(tok, status, env);
    delete tok;
    DBCalc* raw = nullptr;
    uint16_t t = GetToken(raw, status, env);
    if (status.HasError()) {
      delete raw;
      return nullptr;
    }
    if (t == kDBFieldOp || t == kDBFieldRefOp) {
      node->AddArg(raw);
    } else if (t == kDBLBraceOp) {
      delete raw;
      for (;;) {
        raw = nullptr;
        t = GetToken(raw, status, env);
        if (status.HasError()) {
          delete raw;
          return nullptr;
        }
        if (t == kDBFieldOp || t == kDBFieldRefOp) {
          node->AddArg(raw);
        } else if (t == kDBSeparatorOp) {
          delete raw;
        } else if (t == kDBRBraceOp) {
          delete raw;
          break;
        } else {
          delete raw;
          status.SetCode(1204);
          return nullptr;
        }
      }
    } else {
      delete raw;
      status.SetCode(1204);
      return nullptr;
    }
  }
  SetArgsError(kDBRParenOp, status, env);
  if (status.HasError()) return nullptr;
  return node.release();
}

DBCalc* DBCalcParse::Parse_GetField(Status& status, DBBindingEnv& env) {
  DBCalcParseNode arg(ParseExpr(status, env));
  SetArgsError(kDBRParenOp, status, env);
  if (status.HasError()) return nullptr;
  return new DBEval(221, arg.release());
}

DBCalc* DBCalcParse::Parse_LookupNext(Status& status, DBBindingEnv& env) {
  std::unique_ptr<DBVarArgsOper> node(new DBVarArgsOper(225));
  node->AddArg(ParseExpr(status, env));
  SetArgsError(kDBSeparatorOp, status, env);
  node->AddArg(ParseExpr(status, env));
  SetArgsError(kDBRParenOp, status, env);
  if (status.HasError()) return nullptr;
  return node.release();
}

DBCalc* DBCalcParse::Parse_Let(Status& status, DBBindingEnv& env) {
  const uint16_t base = env.EnterScope();
  std::unique_ptr<DBLet> node(new DBLet());
  Parse_LetLoopCommon(node.get(), base, status, env);
  SetArgsError(kDBSeparatorOp, status, env);
  node->SetBody(ParseExpr(status, env));
  SetArgsError(kDBRParenOp, status, env);
  env.ExitScope(base);
  if (status.HasError()) return nullptr;
  return node.release();
}

DBCalc* DBCalcParse::Parse_Loop(Status& status, DBBindingEnv& env) {
  const uint16_t base = env.EnterScope();
  std::unique_ptr<DBLoop> node(new DBLoop());
  Parse_LetLoopCommon(node.get(), base, status, env);
  SetArgsError(kDBSeparatorOp, status, env);
  node->SetBody(ParseExpr(status, env));
  SetArgsError(kDBSeparatorOp, status, env);
  node->SetLogicOffset();
  Parse_LetLoopCommon(node.get(), base, status, env);
  SetArgsError(kDBSeparatorOp, status, env);
  node->SetResult(ParseExpr(status, env));
  SetArgsError(kDBRParenOp, status, env);
  env.ExitScope(base);
  if (status.HasError()) return nullptr;
  return node.release();
}

bool DBCalcParse::Parse_LetLoopCommon(DBCalc* target, uint16_t scopeBase, Status& status,
                                      DBBindingEnv& env) {
  if (status.HasError()) return false;
  auto* let = static_cast<DBLet*>(target);
  DBCalc* tok = nullptr;
  // Names are read as symbols: the look-ahead must be read with name
  // resolution off.
  SetResolveNames(false);
  bool bracketed = PeekToken(status, env) == kDBLBraceOp && !status.HasError();
  if (bracketed) {
    GetToken(tok, status, env);
    delete tok;
    if (PeekToken(status, env) == kDBRBraceOp && !status.HasError()) {
      SetResolveNames(true);
      GetToken(tok, status, env);
      delete tok;
      return true;
    }
  }
  for (;;) {
    DBCalc* raw = nullptr;
    const uint16_t t = GetToken(raw, status, env);
    SetResolveNames(true);
    std::unique_ptr<DBCalc> nameNode(raw);
    if (status.HasError()) return false;
    if (t != kDBSymbolOp) {
      status.SetCode(bracketed ? 1211 : 1204);
      return false;
    }
    const unistring name = static_cast<DBSymbolArg*>(nameNode.get())->GetText();
    const bool scoped = !name.empty() && Unicode::ConvertToASCII(name[0]) == u'$';
    DBCalcParseNode repetition;
    if (scoped && PeekToken(status, env) == kDBLBraceOp && !status.HasError()) {
      GetToken(tok, status, env);
      delete tok;
      repetition.reset(ParseExpr(status, env));
      SetArgsError(kDBRBraceOp, status, env);
    }
    if (status.HasError()) return false;
    if (!Expect(kDBIsEqualOp, status, env)) return false;
    DBCalcParseNode value(ParseExpr(status, env));
    if (status.HasError()) return false;
    uint16_t number = 0;
    if (scoped) {
      if (!repetition) repetition.reset(new DBConstantArg(FixPt(1, FixPt())));
      let->AddVar(new DBOperation(227, value.release(), repetition.release(),
                                  new DBScopedVar(name)));
      env.AddVar(new DBConstantArg(unistring()));
    } else if (env.LookupVarNo(name, number) && number >= scopeBase) {
      let->AddVar(new DBOperation(227, value.release(), new DBConstantArg(FixPt(1, FixPt())),
                                  new DBVar(number)));
      env.AddVar(new DBConstantArg(unistring()));
    } else {
      env.AddVar(nameNode.release());
      let->AddVar(value.release());
    }
    if (!bracketed) return true;
    const uint16_t next = PeekToken(status, env);
    if (status.HasError()) return false;
    if (next == kDBRBraceOp) {
      GetToken(tok, status, env);
      delete tok;
      return true;
    }
    if (next != kDBSeparatorOp) {
      status.SetCode(1204);
      return false;
    }
    GetToken(tok, status, env);
    delete tok;
    SetResolveNames(false);
    if (PeekToken(status, env) == kDBRBraceOp && !status.HasError()) {
      SetResolveNames(true);
      status.SetCode(1211);
      return false;
    }
  }
}

DBCalc* DBCalcParse::Parse_FunctionCall(DBCalc* function, Status& status, DBBindingEnv& env) {
  auto* key = static_cast<DBKeyArg*>(function);
  std::unique_ptr<DBFunctionCall> node(new DBFunctionCall(key, false));
  const uint16_t declared = mParsingInfo.GetParamCount(key->GetKey());
  uint32_t count = 0;
  DBCalc* tok = nullptr;
  if (PeekToken(status, env) == kDBLParenOp && !status.HasError()) {
    GetToken(tok, status, env);
    delete tok;
    for (;;) {
      DBCalcParseNode arg(ParseExpr(status, env));
      if (status.HasError()) return nullptr;
      node->AddArg(arg.release());
      if (++count > declared) {
        status.SetCode(1202);
        return nullptr;
      }
      if (PeekToken(status, env) == kDBSeparatorOp && !status.HasError()) {
        GetToken(tok, status, env);
        delete tok;
        continue;
      }
      SetArgsError(kDBRParenOp, status, env);
      if (status.HasError()) return nullptr;
      break;
    }
  } else if (status.HasError()) {
    return nullptr;
  }
  if (count != declared) {
    if (!status.HasError()) status.SetCode(1201);
    return nullptr;
  }
  return node.release();
}

DBCalc* DBCalcParse::Parse_Plugin(DBCalc* function, Status& status, DBBindingEnv& env) {
  std::unique_ptr<DBPluginFunction> node(static_cast<DBPluginFunction*>(function));
  int16_t minimum = 0;
  uint16_t maximum = 0;
  if (!node->GetArgumentSpec(minimum, maximum)) {
    status.SetCode(1208);
    return nullptr;
  }
  const bool limited = (maximum & 0x8000) == 0;
  if (minimum < 0 || maximum == 0) return node.release();
  if (PeekToken(status, env) != kDBLParenOp || status.HasError()) {
    if (status.HasError()) return nullptr;
    return node.release();
  }
  DBCalc* tok = nullptr;
  GetToken(tok, status, env);
  delete tok;
  uint32_t count = 0;
  for (;;) {
    DBCalcParseNode arg(ParseExpr(status, env));
    if (status.HasError()) return nullptr;
    node->AddArg(arg.release());
    if (++count > DBVarArgsOper::kMaxArgs) {
      status.SetCode(1202);
      return nullptr;
    }
    if (limited && count == maximum) break;
    if (PeekToken(status, env) != kDBSeparatorOp || status.HasError()) break;
    GetToken(tok, status, env);
    delete tok;
    if (PeekToken(status, env) == kDBRParenOp && !status.HasError()) break;
  }
  if (status.HasError()) return nullptr;
  if (count < uint32_t(minimum)) {
    status.SetCode(1201);
    return nullptr;
  }
  SetArgsError(kDBRParenOp, status, env);
  if (status.HasError()) return nullptr;
  return node.release();
}

}  // namespace Velmar

// Velmar::DBCalcSolver: argument kinds from the shared opcode table.
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include "Velmar/DBEngine/Calc/DBCalc.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBFunctionCatalog.h"
#include "Velmar/Support/Core/Machine.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBFieldIterator.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/SwapStream.h"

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

// ---------------------------------------------------------------------------
// Reading the stored opcode stream.
//
// The reader works on the four stacks of a DBPolishEnv: pending operations
// with their bases, counts and the nodes built so far.  The top operation
// acts once the operands it collects (ArityOfOpcode) lie above its base;
// until then the next expression is read.  Variable-size nodes push a Make
// operation and one read per expression; the Make operation builds the
// node from what lies above its base.  An opcode without a node of its
// own (kinds 8 and 9 not handled here) delivers nothing, so the pending
// operation reads on.  A stream that ends before the pending operations
// are complete frees everything built and yields null.

namespace Velmar {

namespace {

constexpr uint16_t kDBSolverMaxCount = 1000;

bool DBSolverGet16(SwapIStream& in, uint16_t& value) { return bool(in.Get(value)); }

bool DBSolverGetCount(SwapIStream& in, uint16_t& count) {
  if (!DBSolverGet16(in, count)) return false;
  if (count > kDBSolverMaxCount) count = kDBSolverMaxCount;
  return true;
}

bool DBSolverGetText(SwapIStream& in, unistring& text, bool styled) {
  if (!in.Get(text)) return false;
  if (!styled) return true;
  uint8_t style = 0;
  // Texts in formula streams carry no styles.
  return bool(in.Get(style)) && style == 0;
}

// A key written as its length byte and that many bytes; more than five
// bytes is damage.  A key that is not a valid serial key reads as empty.
bool DBSolverGetKey(SwapIStream& in, HBSerialKey<5>& key) {
  uint8_t length = 0;
  if (!in.Get(length) || length > 5) return false;
  uint8_t bytes[6] = {length};
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes + 1), length)) return false;
  key = HBKey<5>(HBAbstractKey::FromBytes(bytes));
  if (!key.IsValidSerialKey()) key = HBSerialKey<5>();
  return true;
}

DBCalc* DBSolverQuestion() { return new DBConstantArg(unistring(u"?")); }

// Builds a plug-in call node from the six key bytes; null when the
// function is not registered.
DBCalc* DBSolverReadPlugin(SwapIStream& in, bool& ok) {
  uint8_t bytes[6];
  ok = bool(in.read(reinterpret_cast<char*>(bytes), 6));
  if (!ok) return nullptr;
  DBPluginOpcode key = DBPluginOpcode::FromBytes(bytes);
  if (!DBCalcScan::IsRegisteredExternalFunction(key.GetPlugin(), key.GetFunction())) return nullptr;
  return new DBPluginFunction(new DBPluginOpcodeArg(key));
}

// Reads the fields of a leaf opcode.  `handled` is false for opcodes that
// are no leaf.  Shared by the reader's leaf steps and by Skip.
bool DBSolverReadLeaf(SwapIStream& in, uint16_t op, DBCalc*& node, bool& handled) {
  handled = true;
  node = nullptr;
  switch (op) {
    case kDBEmptyOp:
      node = new DBConstantArg();
      return true;
    case kDBSymbolOp: {
      unistring text;
      uint8_t flag = 0;
      if (!DBSolverGetText(in, text, true) || !in.Get(flag)) return false;
      node = new DBSymbolArg(text, flag == 1);
      return true;
    }
    case kDBNumData:
    case kDBBoolData: {
      FixPt number;
      if (!number.ReadAsPolish(in)) return false;
      if (op == kDBBoolData) node = new DBConstantArg(!(number == 0));
      else node = new DBConstantArg(number);
      return true;
    }
    case kDBStringData: {
      unistring text;
      if (!DBSolverGetText(in, text, true)) return false;
      node = new DBConstantArg(text);
      return true;
    }
    case kDBKeyData: {
      HBSerialKey<5> key;
      if (!DBSolverGetKey(in, key)) return false;
      node = new DBKeyArg(key);
      return true;
    }
    case kDBPluginOpData: {
      bool ok;
      node = DBSolverReadPlugin(in, ok);
      return ok;
    }
    case kDBFieldOp:
    case kDBFieldRefOp: {
      uint8_t kind = 0;
      HBSerialKey<5> table, field;
      uint16_t repetition = 0;
      if (!in.Get(kind) || !DBSolverGetKey(in, table) || !DBSolverGetKey(in, field) ||
          !DBSolverGet16(in, repetition))
        return false;
      node = new DBFieldRefArg(table, field, repetition, kind <= 5 ? kind : 7);
      return true;
    }
    case kDBVarOp: {
      uint16_t number = 0;
      if (!DBSolverGet16(in, number)) return false;
      node = new DBVar(number);
      return true;
    }
    case kDBScopedVarOp: {
      unistring name;
      if (!DBSolverGetText(in, name, false)) return false;
      node = new DBScopedVar(name);
      return true;
    }
    case 155: {
      uint8_t selector = 0;
      if (!in.Get(selector)) return false;
      node = new DBGetFunction(uint16_t(1000 + selector));
      return true;
    }
    default:
      handled = false;
      return true;
  }
}

void DBSolverPushOp(DBPolishEnv& env, uint16_t op) {
  env.mOps.push_back(op);
  env.mArgBases.push_back(uint32_t(env.mArgs.size()));
}

void DBSolverPushReads(DBPolishEnv& env, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) DBSolverPushOp(env, kDBGetNextOp);
}

// Pops the nodes above `base` (never the bottom entry), in stack order.
std::vector<std::unique_ptr<DBCalc>> DBSolverPopAbove(DBPolishEnv& env, uint32_t base) {
  std::vector<std::unique_ptr<DBCalc>> out;
  if (base < 1) base = 1;
  if (env.mArgs.size() <= base) return out;
  out.reserve(env.mArgs.size() - base);
  for (size_t i = base; i < env.mArgs.size(); ++i) out.emplace_back(env.mArgs[i]);
  env.mArgs.resize(base);
  return out;
}

uint16_t DBSolverPopCount(DBPolishEnv& env) {
  if (env.mCounts.empty()) return 0;
  const uint16_t n = env.mCounts.back();
  env.mCounts.pop_back();
  return n;
}

bool DBSolverIsVarArgsSolveOp(uint16_t op) {
  switch (op) {
    case kDBSolveAggregateOp: case kDBSolveSubstituteOp: case kDBSolveFactorialOp:
    case kDBSolveTextFontOp: case kDBSolveLookupOp: case kDBSolveLookupNextOp:
    case kDBSolveTextColorRemoveOp: case kDBSolveTextFontRemoveOp: case kDBSolveTextSizeRemoveOp:
      return true;
    default:
      return op >= 2600 && op <= 2855;
  }
}

}  // namespace

// What every reading step works on.
struct DBCalcSolver::ReadState {
  const DBFileUser* fileUser;
  SwapIStream& in;
  DBPolishEnv& env;
  DBBindingEnv* bindEnv;
  DBCalcSolver* solver;
  uint32_t base;  // the base of the operation being acted on
};

bool DBCalcSolver::ReadOpcode(SwapIStream& in, uint16_t& opcode) {
  static const uint16_t kBases[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
  uint8_t b = 0;
  if (!in.Get(b)) {
    opcode = kDBEofOp;
    return false;
  }
  if (b >= 248 && b <= 254) {
    uint8_t offset = 0;
    if (!in.Get(offset)) {
      opcode = kDBEofOp;
      return false;
    }
    opcode = uint16_t(kBases[b - 248] + offset);
    return true;
  }
  opcode = b;
  return true;
}

int16_t DBCalcSolver::ArityOfOpcode(uint16_t opcode) {
  switch (opcode) {
    case 0: case 24: case 25: case 26: case 27: case 28: case 29:
    case 76: case 77: case 155: case 220: case 221: case 223: case 501: case 2000:
      return 0;
    case 31: case 32: case 33: case 61: case 64: case 228:
      return 2;
    case 74: case 79: case 222: case 503:
      return 1;
    case 75: case 227:
      return 3;
    default: {
      const uint16_t kind = GetNumberOfArgs(opcode);
      return kind >= 1 && kind <= 6 ? Arity(kind) : 0;
    }
  }
}

uint16_t DBCalcSolver::GetNextOp(DBPolishEnv& env) {
  SwapIStream* in = env.Stream();
  uint16_t opcode = kDBEofOp;
  if (!in || !ReadOpcode(*in, opcode)) return kDBEofOp;
  const uint16_t kind = GetNumberOfArgs(opcode);
  const bool counted = opcode == 29 || opcode == 76 || opcode == 77 || opcode == 220 ||
                       (opcode >= 2300 && opcode <= 2555) || kind == 7;
  if (counted) {
    uint16_t count = 0;
    if (!DBSolverGetCount(*in, count)) return kDBEofOp;
    env.mCounts.push_back(count);
  }
  if (opcode == 220 || opcode == 221) {
    uint16_t flag = 0;
    if (!DBSolverGet16(*in, flag)) return kDBEofOp;
    env.mCounts.push_back(flag);
  }
  DBSolverPushOp(env, opcode);
  return opcode;
}

bool DBCalcSolver::ReadNumberAsPolish(uint16_t opcode, ReadState& rs) {
  DBCalc* node = nullptr;
  bool handled = false;
  if (!DBSolverReadLeaf(rs.in, opcode, node, handled)) return false;
  rs.env.mArgs.push_back(node);
  return true;
}

bool DBCalcSolver::ReadStringAsPolish(ReadState& rs) {
  unistring text;
  if (!DBSolverGetText(rs.in, text, true)) return false;
  if (rs.solver) {
    DBDataArg* node = rs.solver->GetConstantArg();
    node->SetText(text);
    rs.env.mArgs.push_back(node);
  } else {
    rs.env.mArgs.push_back(new DBConstantArg(text));
  }
  return true;
}

bool DBCalcSolver::ReadSymbolAsPolish(ReadState& rs) { return ReadNumberAsPolish(kDBSymbolOp, rs); }

bool DBCalcSolver::ReadFieldAsPolish(ReadState& rs) {
  // Opcode 23 is read back as 22: the reader builds the plain reference.
  return ReadNumberAsPolish(kDBFieldOp, rs);
}

bool DBCalcSolver::ReadFunctionKeyAsPolish(ReadState& rs) { return ReadNumberAsPolish(kDBKeyData, rs); }

bool DBCalcSolver::ReadListAsPolish(ReadState& rs) {
  uint16_t n = 0;
  if (!DBSolverGetCount(rs.in, n)) return false;
  DBSolverPushOp(rs.env, kDBMakeListOp);
  DBSolverPushReads(rs.env, n);
  return true;
}

bool DBCalcSolver::MakeListAsPolish(ReadState& rs) {
  auto items = DBSolverPopAbove(rs.env, rs.base);
  auto* list = new DBListArg();
  // Stored last item first.
  for (size_t i = items.size(); i-- > 0;)
    if (items[i]) list->AddItem(items[i].release());
  rs.env.mArgs.push_back(list);
  return true;
}

bool DBCalcSolver::ReadIfAsPolish(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  if (k.size() == 3 && k[0] && k[1] && k[2])
    rs.env.mArgs.push_back(new DBIf(k[0].release(), k[1].release(), k[2].release()));
  else
    rs.env.mArgs.push_back(nullptr);
  return true;
}

bool DBCalcSolver::PrepareForCase(ReadState& rs) {
  const uint16_t n = DBSolverPopCount(rs.env);
  DBSolverPushOp(rs.env, kDBMakeCaseOp);
  DBSolverPushReads(rs.env, 2u * n);
  return true;
}

bool DBCalcSolver::ConstructCase(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* node = new DBCase();
  for (size_t i = 0; i + 1 < k.size(); i += 2)
    if (k[i] && k[i + 1]) node->AddCase(k[i].release(), k[i + 1].release());
  rs.env.mArgs.push_back(node);
  return true;
}

bool DBCalcSolver::PrepareForChoose(ReadState& rs) {
  const uint16_t n = DBSolverPopCount(rs.env);
  DBSolverPushOp(rs.env, kDBMakeChooseOp);
  DBSolverPushReads(rs.env, n + 1u);
  return true;
}

bool DBCalcSolver::ConstructChoose(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  if (k.empty() || !k[0]) {
    rs.env.mArgs.push_back(nullptr);
    return true;
  }
  auto* node = new DBChoose(k[0].release());
  for (size_t i = 1; i < k.size(); ++i)
    if (k[i]) node->AddResult(k[i].release());
  rs.env.mArgs.push_back(node);
  return true;
}

bool DBCalcSolver::PrepareForLet(ReadState& rs) {
  uint16_t n = 0;
  if (!DBSolverGetCount(rs.in, n)) return false;
  DBSolverPushOp(rs.env, kDBMakeLetOp);
  DBSolverPushReads(rs.env, n + 1u);
  return true;
}

bool DBCalcSolver::ConstructLet(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* node = new DBLet();
  for (size_t i = 0; i + 1 < k.size(); ++i)
    if (k[i]) node->AddVar(k[i].release());
  if (!k.empty()) node->SetBody(k.back().release());
  rs.env.mArgs.push_back(node);
  return true;
}

bool DBCalcSolver::PrepareForLoop(ReadState& rs) {
  uint16_t i = 0;
  if (!DBSolverGetCount(rs.in, i)) return false;
  DBSolverPushOp(rs.env, kDBMakeLoop1Op);
  DBSolverPushReads(rs.env, i + 1u);
  return true;
}

bool DBCalcSolver::ConstructLoop1(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* node = new DBLoop();
  for (size_t i = 0; i + 1 < k.size(); ++i)
    if (k[i]) node->AddVar(k[i].release());
  node->SetLogicOffset();
  if (!k.empty()) node->SetBody(k.back().release());
  rs.env.mArgs.push_back(node);
  uint16_t more = 0;
  if (!DBSolverGetCount(rs.in, more)) return false;  // the loop node is freed with the stack
  DBSolverPushOp(rs.env, kDBMakeLoop2Op);
  DBSolverPushReads(rs.env, more + 1u);
  return true;
}

bool DBCalcSolver::ConstructLoop2(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* node = rs.env.mArgs.size() > 1 ? dynamic_cast<DBLoop*>(rs.env.mArgs.back()) : nullptr;
  if (!node) return false;
  for (size_t i = 0; i + 1 < k.size(); ++i)
    if (k[i]) node->AddVar(k[i].release());
  if (!k.empty()) node->SetResult(k.back().release());
  return true;
}

bool DBCalcSolver::PrepareForCustomFunction(uint16_t opcode, ReadState& rs) {
  uint16_t n = 0;
  if (!DBSolverGetCount(rs.in, n)) return false;
  DBSolverPushOp(rs.env, opcode == kDBTailCallOp ? kDBMakeTailCallOp : kDBMakeFncCallOp);
  DBSolverPushReads(rs.env, n + 1u);
  return true;
}

bool DBCalcSolver::ConstructCustomFunction(uint16_t makeOp, ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* key = k.empty() ? nullptr : dynamic_cast<DBKeyArg*>(k[0].get());
  if (!key) {
    rs.env.mArgs.push_back(DBSolverQuestion());
    return true;
  }
  k[0].release();
  auto* call = new DBFunctionCall(key, makeOp == kDBMakeTailCallOp);
  // Stored last argument first.
  for (size_t i = k.size(); i-- > 1;) call->AddArg(k[i].release());
  rs.env.mArgs.push_back(call);
  return true;
}

bool DBCalcSolver::PrepareForPlugin(ReadState& rs) {
  const uint16_t n = DBSolverPopCount(rs.env);
  DBSolverPushOp(rs.env, kDBMakePluginOp);
  uint16_t keyOp = 0;
  if (!ReadOpcode(rs.in, keyOp)) return false;
  bool ok = false;
  rs.env.mArgs.push_back(DBSolverReadPlugin(rs.in, ok));
  if (!ok) return false;
  DBSolverPushReads(rs.env, n);
  return true;
}

bool DBCalcSolver::ConstructPlugin(ReadState& rs) {
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* fn = k.empty() ? nullptr : static_cast<DBPluginFunction*>(k[0].release());
  if (!fn) {
    rs.env.mArgs.push_back(nullptr);
    return true;
  }
  for (size_t i = k.size(); i-- > 1;) fn->AddArg(k[i] ? k[i].release() : new DBConstantArg());
  rs.env.mArgs.push_back(fn);
  return true;
}

bool DBCalcSolver::PrepareForEvalAndGetField(uint16_t opcode, ReadState& rs) {
  // GetNextOp left the flag on top (and for Evaluate the count under it);
  // the flag stays for the Make operation.
  const uint16_t flag = DBSolverPopCount(rs.env);
  const uint16_t n = opcode == 220 ? DBSolverPopCount(rs.env) : 1;
  rs.env.mCounts.push_back(flag);
  DBSolverPushOp(rs.env, opcode == 220 ? kDBMakeEvaluateOp : kDBMakeGetFieldOp);
  DBSolverPushReads(rs.env, n);
  return true;
}

bool DBCalcSolver::ConstructEvalOrGetField(uint16_t makeOp, ReadState& rs) {
  const uint16_t flag = DBSolverPopCount(rs.env);
  auto k = DBSolverPopAbove(rs.env, rs.base);
  auto* node = new DBEval(makeOp == kDBMakeEvaluateOp ? 220 : 221, k.empty() ? nullptr : k[0].release());
  for (size_t i = 1; i < k.size(); ++i) node->AddArg(k[i] ? k[i].release() : new DBConstantArg());
  node->SetByReference(flag == 1);
  rs.env.mArgs.push_back(node);
  return true;
}

bool DBCalcSolver::DefaultReadAsPolish(uint16_t op, ReadState& rs) {
  DBPolishEnv& env = rs.env;
  if (DBSolverIsVarArgsSolveOp(op)) {
    // The arguments lie above the solve operation's base, last first; the
    // function's opcode and its count lie under it.
    auto k = DBSolverPopAbove(env, rs.base);
    DBSolverPopCount(env);
    uint16_t id = 0;
    if (!env.mOps.empty()) {
      id = env.mOps.back();
      env.mOps.pop_back();
      env.mArgBases.pop_back();
    }
    auto* node = new DBVarArgsOper(id);
    for (size_t i = k.size(); i-- > 0;) node->AddArg(k[i] ? k[i].release() : new DBConstantArg());
    env.mArgs.push_back(node);
    return true;
  }
  const uint16_t kind = GetNumberOfArgs(op);
  if (kind == 7) {
    // A variable-argument call: the opcode again (its node is built when
    // the solve operation on top of it comes up), then its arguments.
    const uint16_t n = env.mCounts.empty() ? 0 : env.mCounts.back();
    const uint16_t solveOp = GetSolveOpcode(op);
    if (n < 1 || n > kDBSolverMaxCount || solveOp == 0) {
      // No call without arguments: nothing to deliver, the pending
      // operation reads on.
      DBSolverPopCount(env);
      if (!env.mOps.empty()) DBSolverPushOp(env, kDBGetNextOp);
      return true;
    }
    DBSolverPushOp(env, op);
    DBSolverPushOp(env, solveOp);
    DBSolverPushReads(env, n);
    return true;
  }
  auto k = DBSolverPopAbove(env, rs.base);
  k.resize(size_t(std::max<int16_t>(ArityOfOpcode(op), 0)));
  DBCalc* node = nullptr;
  switch (op) {
    case 61:
    case 64:
      // Stored second argument first.
      node = new DBOperation(op, k[1].release(), k[0].release());
      break;
    case 227:
      node = new DBOperation(op, k[0].release(), k[1].release(), k[2].release());
      break;
    case 228:
      node = new DBOperation(op, k[0].release(), k[1].release());
      break;
    case 74:
    case 79:
    case 222:
      node = k[0] ? new DBOperation(op, k[0].release()) : DBSolverQuestion();
      break;
    default:
      switch (kind) {
        case 0:
          node = new DBOperation(op);
          break;
        case 1:
        case 2:
          node = k[0] ? new DBOperation(op, k[0].release()) : DBSolverQuestion();
          break;
        case 3:
        case 4:
          node = (!k[0] && !k[1]) ? DBSolverQuestion() : new DBOperation(op, k[0].release(), k[1].release());
          break;
        case 5:
        case 6: {
          bool complete = true;
          for (auto& arg : k) complete = complete && arg;
          if (!complete) {
            node = DBSolverQuestion();
            break;
          }
          node = new DBOperation(op, k[0].release(), k[1].release(), k[2].release(),
                                 k.size() > 3 ? k[3].release() : nullptr);
          break;
        }
        default:
          // No node of its own: the pending operation reads on.
          if (!env.mOps.empty()) DBSolverPushOp(env, kDBGetNextOp);
          return true;
      }
      break;
  }
  env.mArgs.push_back(node);
  return true;
}

DBCalc* DBCalcSolver::ReadAsPolish(const DBFileUser* fileUser, SwapIStream& in, DBPolishEnv& env,
                                   DBBindingEnv* bindEnv, DBCalcSolver* solver) {
  env.Clear(true, solver);
  env.EnterFunction(&in, bindEnv, nullptr);
  ReadState rs{fileUser, in, env, bindEnv, solver, 1};
  bool ok = true;
  while (ok && !env.mOps.empty()) {
    const uint16_t top = env.mOps.back();
    if (int32_t(env.mArgs.size() - env.mArgBases.back()) < ArityOfOpcode(top))
      DBSolverPushOp(env, kDBGetNextOp);
    const uint16_t op = env.mOps.back();
    rs.base = env.mArgBases.back();
    env.mOps.pop_back();
    env.mArgBases.pop_back();
    switch (op) {
      case kDBGetNextOp:
        // The end of the stream (or damage) stops the reading at once.
        ok = GetNextOp(env) != kDBEofOp;
        break;
      case kDBEmptyOp: case kDBNumData: case kDBBoolData: case kDBPluginOpData: case kDBVarOp:
      case kDBScopedVarOp: case 155:
        ok = ReadNumberAsPolish(op, rs);
        break;
      case kDBSymbolOp: ok = ReadSymbolAsPolish(rs); break;
      case kDBStringData: ok = ReadStringAsPolish(rs); break;
      case kDBKeyData: ok = ReadFunctionKeyAsPolish(rs); break;
      case kDBFieldOp: case kDBFieldRefOp: ok = ReadFieldAsPolish(rs); break;
      case kDBListOp: ok = ReadListAsPolish(rs); break;
      case kDBMakeListOp: ok = MakeListAsPolish(rs); break;
      case kDBFncCallOp: case kDBTailCallOp: ok = PrepareForCustomFunction(op, rs); break;
      case kDBMakeFncCallOp: case kDBMakeTailCallOp: ok = ConstructCustomFunction(op, rs); break;
      case kDBPluginOp: ok = PrepareForPlugin(rs); break;
      case kDBMakePluginOp: ok = ConstructPlugin(rs); break;
      case 75: ok = ReadIfAsPolish(rs); break;
      case 76: ok = PrepareForCase(rs); break;
      case kDBMakeCaseOp: ok = ConstructCase(rs); break;
      case 77: ok = PrepareForChoose(rs); break;
      case kDBMakeChooseOp: ok = ConstructChoose(rs); break;
      case 220: case 221: ok = PrepareForEvalAndGetField(op, rs); break;
      case kDBMakeEvaluateOp: case kDBMakeGetFieldOp: ok = ConstructEvalOrGetField(op, rs); break;
      case 223: ok = PrepareForLet(rs); break;
      case kDBMakeLetOp: ok = ConstructLet(rs); break;
      case 2000: ok = PrepareForLoop(rs); break;
      case kDBMakeLoop1Op: ok = ConstructLoop1(rs); break;
      case kDBMakeLoop2Op: ok = ConstructLoop2(rs); break;
      default: ok = DefaultReadAsPolish(op, rs); break;
    }
  }
  DBCalc* result = nullptr;
  if (ok && env.mArgs.size() > 1) {
    result = env.mArgs.back();
    env.mArgs.pop_back();
  }
  // Frees whatever a damaged stream left half built.
  env.Clear(true, solver);
  return result;
}

DBCalc* DBCalcSolver::ReadAsPolish(SwapIStream& in) {
  DBPolishEnv env;
  return ReadAsPolish(nullptr, in, env, nullptr, nullptr);
}

bool DBCalcSolver::Skip(SwapIStream& in, uint32_t count) {
  // Pending expression counts; a While continues with its loop part once
  // its initial assignments and condition are skipped.
  struct Pending {
    uint64_t left;
    bool whileFirst;
  };
  std::vector<Pending> stack{{count, false}};
  while (!stack.empty()) {
    if (stack.back().left == 0) {
      const bool whileFirst = stack.back().whileFirst;
      stack.pop_back();
      if (whileFirst) {
        uint16_t k = 0;
        if (!DBSolverGet16(in, k)) return false;
        stack.push_back({uint64_t(k) + 1, false});
      }
      continue;
    }
    --stack.back().left;
    uint16_t op;
    if (!ReadOpcode(in, op)) return false;
    DBCalc* leaf = nullptr;
    bool handled;
    if (!DBSolverReadLeaf(in, op, leaf, handled)) {
      delete leaf;
      return false;
    }
    delete leaf;
    if (handled) continue;
    const uint16_t kind = GetNumberOfArgs(op);
    uint16_t n = 0, flag = 0;
    uint64_t more = 0;
    switch (op) {
      case kDBListOp:
        if (!DBSolverGet16(in, n)) return false;
        more = n;
        break;
      case kDBFncCallOp: case kDBTailCallOp: case 77: case 223:
        if (!DBSolverGet16(in, n)) return false;
        more = uint64_t(n) + 1;
        break;
      case kDBPluginOp: {
        uint16_t keyOp;
        uint8_t key[6];
        if (!DBSolverGet16(in, n) || !ReadOpcode(in, keyOp) ||
            !in.read(reinterpret_cast<char*>(key), 6))
          return false;
        more = n;
        break;
      }
      case 76:
        if (!DBSolverGet16(in, n)) return false;
        more = uint64_t(n) * 2;
        break;
      case 220:
        if (!DBSolverGet16(in, n) || !DBSolverGet16(in, flag)) return false;
        more = n;
        break;
      case 221:
        if (!DBSolverGet16(in, flag)) return false;
        more = 1;
        break;
      case 2000:
        if (!DBSolverGet16(in, n)) return false;
        stack.push_back({uint64_t(n) + 1, true});
        continue;
      case 61: case 64: case 228: more = 2; break;
      case 75: case 227: more = 3; break;
      case 74: case 79: case 222: more = 1; break;
      default:
        if (kind == 7) {
          if (!DBSolverGet16(in, n)) return false;
          more = n;
        } else if (kind >= 1 && kind <= 6) {
          more = uint64_t(Arity(kind));
        }
        break;
    }
    if (more) stack.push_back({more, false});
  }
  return true;
}

}  // namespace Velmar

// ---------------------------------------------------------------------------
// Evaluation.
//
// One loop over the stacks of mPolishEnv: the top operation either waits
// for operands (a kDBGetNextOp is pushed to read and evaluate the next
// expression of the stream) or runs.  Operators that choose what to
// evaluate skip the rest of their operands in the stream unread.

namespace Velmar {

namespace {

bool DBSolverIsFatal(int16_t code) { return code == 2 || code == 7 || code == 1224; }

DBDataArg* DBSolverValue(DBCalc* node) { return node ? node->AsDataArg() : nullptr; }

}  // namespace

void DBPolishEnv::Clear(bool reinitialise, DBCalcSolver* solver) {
  for (DBCalc* node : mArgs) {
    if (!node) continue;
    if (solver) solver->FreeArg(node);
    else delete node;
  }
  mArgs.clear();
  delete mSpareBindEnv;
  delete mSpareFunction;
  mSpareBindEnv = nullptr;
  mSpareFunction = nullptr;
  // Frames from the top down; only custom-function frames own their
  // environment and function.
  while (!mStreams.empty()) {
    DBFunction* function = mFunctions.back();
    DBBindingEnv* env = mBindEnvs.back();
    mStreams.pop_back();
    mBindEnvs.pop_back();
    mFunctions.pop_back();
    if (function) {
      if (env) env->Clear();
      delete env;
      function->ReleaseBody();
      delete function;
    }
  }
  mArgBases.clear();
  mCounts.clear();
  mOps.clear();
  mFrameOpCounts.clear();
  mFrameCountDepths.clear();
  mPrecisions.clear();
  mIterations.clear();
  mSavedErrors.clear();
  mCallCount = 0;
  if (reinitialise) {
    mArgBases.push_back(1);
    mArgs.push_back(nullptr);
    mPrecisions.push_back(16);
    mIterations.emplace_back(50000, 0);
  }
}

DBBindingEnv* DBPolishEnv::NewBindEnv() const {
  if (DBBindingEnv* env = mSpareBindEnv) {
    mSpareBindEnv = nullptr;
    return env;
  }
  return new DBBindingEnv();
}

void DBPolishEnv::FreeBindEnv(DBBindingEnv* env, DBCalcSolver*) const {
  if (!env) return;
  env->Clear();
  if (!mSpareBindEnv) mSpareBindEnv = env;
  else delete env;
}

DBFunction* DBPolishEnv::NewFunction(DBFunctionCatalog* catalog, const HBAbstractKey& key) const {
  if (DBFunction* function = mSpareFunction) {
    mSpareFunction = nullptr;
    if (function->GetCatalog() == static_cast<DBCatalog*>(catalog)) {
      if (!(function->GetKey() == key)) function->SetKey(key);
      return function;
    }
    delete function;
  }
  return new DBFunction(catalog, key);
}

void DBPolishEnv::FreeFunction(DBFunction* function) const {
  if (function == mSpareFunction) return;
  delete mSpareFunction;
  mSpareFunction = function;
}

uint16_t DBPolishEnv::HasArgs(uint16_t op) {
  switch (op) {
    case 220:
      return 2;
    case 76: case 77: case 221: case 500: case 502: case 504: case 505: case 506: case 509:
    case 510: case 512: case 513: case 514: case 515: case 516: case 529: case 530: case 531:
      return 1;
    default:
      return op >= 2600 && op <= 2610 ? 1 : 0;
  }
}

void DBPolishEnv::EnterFunction(SwapIStream* stream, DBBindingEnv* env, DBFunction* function) {
  mStreams.push_back(stream);
  mBindEnvs.push_back(env);
  mFunctions.push_back(function);
  mFrameOpCounts.push_back(uint32_t(mOps.size()));
  mFrameCountDepths.push_back(uint32_t(mCounts.size()));
  mOps.push_back(kDBGetNextOp);
  mArgBases.push_back(uint32_t(mArgs.size()));
  ++mCallCount;
}

void DBPolishEnv::ExitFunction(DBCalcSolver* solver) {
  if (mStreams.empty()) return;
  DBBindingEnv* env = mBindEnvs.back();
  DBFunction* function = mFunctions.back();
  mStreams.pop_back();
  mBindEnvs.pop_back();
  mFunctions.pop_back();
  if (function) {
    FreeBindEnv(env, solver);
    function->ReleaseBody();
    FreeFunction(function);
  }
  const uint32_t opDepth = mFrameOpCounts.back();
  const uint32_t countDepth = mFrameCountDepths.back();
  mFrameOpCounts.pop_back();
  mFrameCountDepths.pop_back();
  // The frame's unfinished operations go, with their counts and the
  // precision and recursion scopes they opened.
  while (mOps.size() > opDepth) {
    const uint16_t g = mOps.back();
    mOps.pop_back();
    if (mArgBases.size() > 1) mArgBases.pop_back();
    for (uint16_t i = HasArgs(g); i > 0 && mCounts.size() > countDepth; --i) mCounts.pop_back();
    if (g == kDBExitRecurScopeOp && mIterations.size() > 1) {
      mCallCount = mIterations.back().second;
      mIterations.pop_back();
    } else if (g == kDBExitPrecScopeOp && mPrecisions.size() > 1) {
      mPrecisions.pop_back();
    }
  }
  if (mCounts.size() > countDepth) mCounts.resize(countDepth);
}

uint16_t DBCalcSolver::ArgsNeeded(uint16_t opcode) {
  switch (opcode) {
    case 31: case 32: case 33: case 61: case 64: case 75: case 76: case 77:
      return 1;
    case 0: case 24: case 25: case 26: case 27: case 28: case 29: case 74: case 79: case 155:
    case 223: case 500: case 501: case 502: case 511: case 537: case 2000:
      return 0;
    case 220: case 221: case 222: case 228: case 503:
      return 1;
    case 227:
      return 2;
    default: {
      const uint16_t kind = GetNumberOfArgs(opcode);
      return kind >= 1 && kind <= 6 ? uint16_t(Arity(kind)) : 0;
    }
  }
}

uint16_t DBCalcSolver::GetSolveOpcode(uint16_t opcode) {
  switch (opcode) {
    case 59: return 513;
    case 99: return 512;
    case 127: case 128: case 129: case 130: case 131: case 132: case 133: case 135: case 160:
    case 161:
      return 510;
    case 162: return 514;
    case 168: return 529;
    case 169: return 530;
    case 186: return 531;
    case 224: return 515;
    case 225: return 516;
    default:
      return (opcode >= 2300 && opcode <= 2555) ? uint16_t(opcode + 300) : 0;
  }
}

void DBCalcSolver::Push(uint16_t op) {
  mPolishEnv.mOps.push_back(op);
  mPolishEnv.mArgBases.push_back(uint32_t(mPolishEnv.mArgs.size()));
}

DBCalc* DBCalcSolver::PopArg() {
  auto& args = mPolishEnv.mArgs;
  if (args.size() <= 1) return nullptr;  // the bottom entry stays
  DBCalc* node = args.back();
  args.pop_back();
  return node;
}

DBCalcSolver::DBCalcSolver(const DBFileUser* fileUser) : DBExpressionEnv(fileUser, HBSerialKey<5>()) {}

DBCalcSolver::DBCalcSolver(const DBFileUser* fileUser, const HBAbstractKey& tableKey, SwapIStream* stream)
    : DBExpressionEnv(fileUser, tableKey), mHasTableContext(!tableKey.IsEmpty()), mStream(stream) {}

DBCalcSolver::DBCalcSolver(const DBExpressionEnv& env, SwapIStream* stream)
    : DBExpressionEnv(env), mHasTableContext(!mTableKey.IsEmpty()), mStream(stream) {}

DBCalcSolver::~DBCalcSolver() {
  for (DBConstantArg* node : mConstantPool) delete node;
  mConstantPool.clear();
  mReadEnv.Clear(false, nullptr);
  mPolishEnv.Clear(false, nullptr);
}

void DBCalcSolver::Reset(const HBAbstractKey& tableKey, SwapIStream* stream) {
  mTableKey = HBSerialKey<5>(tableKey);
  mHasTableContext = !tableKey.IsEmpty();
  mEvaluateIfAllEmpty = true;
  mRepetitionProbe = 0;
  mStream = stream;
  mBindingEnv = nullptr;
}

void DBCalcSolver::Clear() {
  mCursor = nullptr;
  mCursor2 = nullptr;
  mRepetitionNumber = 1;
  mNonRepeating = 0;
  // Leave custom-function frames first so mBindingEnv is the caller's.
  ExitAllFunctions();
  mStream = nullptr;
  if (mBindingEnv) {
    mBindingEnv->Clear();
    mBindingEnv = nullptr;
  }
  mPolishEnv.Clear(true, this);
  mReadEnv.Clear(true, this);
}

DBCalc* DBCalcSolver::ReadNode() {
  if (!mStream) return nullptr;
  return ReadAsPolish(mFileUser, *mStream, mReadEnv, mBindingEnv, this);
}

DBDataArg* DBCalcSolver::GetConstantArg() {
  if (mConstantPool.empty()) return new DBConstantArg(unistring());
  DBConstantArg* node = mConstantPool.back();
  mConstantPool.pop_back();
  node->Clear();
  return node;
}

void DBCalcSolver::FreeArg(DBCalc* node) {
  auto* constant = dynamic_cast<DBConstantArg*>(node);
  if (constant && constant->GetOpcode() == kDBStringData && mConstantPool.size() < kConstantPoolSize) {
    mConstantPool.push_back(constant);
    return;
  }
  delete node;
}

void DBCalcSolver::PushEmptyResult(DBDataArg* node) {
  node->Clear();
  PushArg(node);
}

void DBCalcSolver::MergeError(const Error& e) {
  if (e.code == 0) return;
  if (mError.code == 0 || mError.code == 101 || DBSolverIsFatal(e.code)) mError = e;
}

bool DBCalcSolver::SkipExpressions(uint32_t count) { return Skip(*mStream, count); }

Error DBCalcSolver::DoGetNext(uint16_t& opcode) {
  if (!ReadOpcode(*mStream, opcode) || opcode == kDBEofOp) return Error(1224);
  Push(opcode);
  const uint16_t kind = GetNumberOfArgs(opcode);
  const bool counted = opcode == 29 || opcode == 76 || opcode == 77 || opcode == 220 ||
                       opcode == 221 || (opcode >= 2300 && opcode <= 2555) || kind == 7;
  if (!counted) return Error(0);
  const int values = opcode == 220 ? 2 : 1;
  for (int i = 0; i < values; ++i) {
    uint16_t count = 0;
    if (!DBSolverGet16(*mStream, count)) return Error(1224);
    if (count > kDBSolverMaxCount) return Error(-1);
    mPolishEnv.mCounts.push_back(count);
  }
  return Error(0);
}

Error DBCalcSolver::SolveLiteral(uint16_t) {
  // Put the opcode byte back and read the literal as one node.
  auto* in = dynamic_cast<std::istream*>(mStream);
  if (!in || !in->seekg(-1, std::ios_base::cur)) return Error(1224);
  DBCalc* node = ReadNode();
  if (!node) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(-1);
  }
  PushArg(node);
  return Error(0);
}

Error DBCalcSolver::SolveAndOr(bool fieldReferenced, bool fieldValue, bool isAnd) {
  std::unique_ptr<DBCalc> left(PopArg());
  DBDataArg* value = DBSolverValue(left.get());
  if (!value) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(-1);
  }
  const bool decides = isAnd ? !value->AsBool() : value->AsBool();
  if (!decides) {
    Push(kDBBoolConverterOp);
    Push(kDBGetNextOp);
    return Error(0);
  }
  if (!fieldReferenced || fieldValue) {
    SkipExpressions(1);
    value->SetValue(!isAnd);
    PushArg(left.release());
    return Error(0);
  }
  // Fields were referenced and all were empty so far: the right operand
  // still runs so that its fields count for the finishing rule.
  Push(isAnd ? kDBFalseArgOp : kDBTrueArgOp);
  Push(kDBGetNextOp);
  return Error(0);
}

Error DBCalcSolver::SolveXor() {
  std::unique_ptr<DBCalc> left(PopArg());
  if (!left) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(-1);
  }
  DBDataArg* value = DBSolverValue(left.get());
  if (value && value->AsBool()) {
    Push(30);
  } else {
    Push(kDBBoolConverterOp);
    Push(kDBGetNextOp);
  }
  return Error(0);
}

Error DBCalcSolver::SolveIf() {
  std::unique_ptr<DBCalc> test(PopArg());
  if (!test) return Error(-1);
  DBDataArg* value = DBSolverValue(test.get());
  if (value && value->AsBool()) {
    mPolishEnv.mCounts.push_back(1);
    Push(kDBSkipOp);
  } else {
    SkipExpressions(1);
  }
  Push(kDBGetNextOp);
  return Error(0);
}

Error DBCalcSolver::SolveCase() {
  auto& counts = mPolishEnv.mCounts;
  const uint16_t n = counts.empty() ? 0 : counts.back();
  if (!counts.empty()) counts.pop_back();
  std::unique_ptr<DBCalc> test(PopArg());
  DBDataArg* value = DBSolverValue(test.get());
  if (!value) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(-1);
  }
  if (n == 0) return Error(0);
  if (value->AsBool()) {
    if (n > 1) {
      counts.push_back(uint16_t(2 * (n - 1)));
      Push(kDBSkipOp);
    }
    Push(kDBGetNextOp);
    return Error(0);
  }
  SkipExpressions(1);
  if (n == 1) {
    PushEmptyResult(static_cast<DBDataArg*>(test.release()));
    return Error(0);
  }
  counts.push_back(uint16_t(n - 1));
  Push(76);
  Push(kDBGetNextOp);
  return Error(0);
}

Error DBCalcSolver::SolveChoose() {
  auto& counts = mPolishEnv.mCounts;
  std::unique_ptr<DBCalc> index(PopArg());
  const uint16_t n = counts.empty() ? 0 : counts.back();
  if (!counts.empty()) counts.pop_back();
  DBDataArg* value = DBSolverValue(index.get());
  if (!value) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(-1);
  }
  const FixPt number = value->NumberValue();
  if (!number.IsValid()) {
    SkipExpressions(n);
    value->SetToQuestion();
    PushArg(index.release());
    return Error(0);
  }
  // The index is taken modulo 65536.
  const uint16_t i = uint16_t(number.AsLongLong());
  if (i < n) {
    SkipExpressions(i);
    if (n - i - 1 > 0) {
      counts.push_back(uint16_t(n - i - 1));
      Push(kDBSkipOp);
    }
    Push(kDBGetNextOp);
    return Error(0);
  }
  SkipExpressions(n);
  PushEmptyResult(static_cast<DBDataArg*>(index.release()));
  return Error(0);
}

Error DBCalcSolver::SolveSetPrecision() {
  Push(kDBExitPrecScopeOp);
  Push(kDBGetNextOp);
  std::unique_ptr<DBCalc> precision(PopArg());
  DBDataArg* value = DBSolverValue(precision.get());
  if (!value) return Error(-1);
  long long digits = value->NumberValue().AsLongLong();
  mPolishEnv.mPrecisions.push_back(uint16_t(std::clamp<long long>(digits, 0, 400)));
  return Error(0);
}

Error DBCalcSolver::SolveList() {
  uint16_t n = 0;
  if (!DBSolverGet16(*mStream, n)) return Error(1224);
  if (n > kDBSolverMaxCount) return Error(-1);
  mPolishEnv.mCounts.push_back(n);
  Push(kDBMakeListOp);
  for (uint16_t i = 0; i < n; ++i) Push(kDBGetNextOp);
  return Error(0);
}

Error DBCalcSolver::MakeList() {
  auto& counts = mPolishEnv.mCounts;
  if (counts.empty() || counts.back() > kDBSolverMaxCount) return Error(-1);
  const uint16_t n = counts.back();
  counts.pop_back();
  auto* list = new DBListArg();
  for (uint16_t i = 0; i < n; ++i)
    if (DBCalc* item = PopArg()) list->AddItem(item);
  PushArg(list);
  return Error(0);
}

Error DBCalcSolver::SolveAggregates(bool& fieldValue) {
  auto& ops = mPolishEnv.mOps;
  auto& counts = mPolishEnv.mCounts;
  if (counts.empty() || ops.empty()) return Error(-1);
  const uint16_t n = counts.back();
  if (n < 1 || n > kDBSolverMaxCount) return Error(-1);
  counts.pop_back();
  const uint16_t id = ops.back();  // the call's id, pushed under its solve operation
  ops.pop_back();
  mPolishEnv.mArgBases.pop_back();
  // The arguments are stored last first: the top node is the first.
  std::vector<std::unique_ptr<DBCalc>> nodes;
  for (uint16_t i = 0; i < n; ++i) nodes.emplace_back(PopArg());
  std::vector<DBDataArg*> args;
  for (auto& node : nodes) {
    args.push_back(DBSolverValue(node.get()));
    if (!args.back()) return Error(-1);
  }
  // A single field is aggregated over its repetitions as calculated.
  if (n == 1 && args[0]->HasFieldSpec()) {
    DBFieldSpec spec = args[0]->GetFieldSpec();
    spec.SetRepetition(int16_t(mRepetitionNumber));
    args[0]->SetFieldSpec(spec);
  }
  DBDataArg* result = GetConstantArg();
  result->SetNumber(FixPt(mPolishEnv.mPrecisions.back()));
  bool flag = fieldValue;
  Error e(1224);
  const DBCalcDispatch::Entry* entry = DBCalcDispatch::Find(id);
  if (entry && entry->form == DBCalcDispatch::kAggregate) e = entry->aggregate(*this, args, flag, *result);
  if (flag) fieldValue = true;
  PushArg(result);
  return e;
}

Error DBCalcSolver::SolveLookups(bool& fieldValue) {
  auto& ops = mPolishEnv.mOps;
  auto& counts = mPolishEnv.mCounts;
  if (counts.empty() || ops.empty()) return Error(-1);
  const uint16_t n = counts.back();
  counts.pop_back();
  const uint16_t id = ops.back();  // 224 Lookup or 225 LookupNext
  ops.pop_back();
  mPolishEnv.mArgBases.pop_back();
  if (n < 1 || n > kDBSolverMaxCount) return Error(-1);
  std::vector<std::unique_ptr<DBCalc>> nodes;
  for (uint16_t i = 0; i < n; ++i) nodes.emplace_back(PopArg());
  std::vector<DBDataArg*> args;
  for (auto& node : nodes) {
    DBDataArg* value = DBSolverValue(node.get());
    if (!value) return Error(-1);
    // The related field is read at the repetition being calculated.
    if (value->HasFieldSpec()) {
      DBFieldSpec spec = value->GetFieldSpec();
      spec.SetRepetition(int16_t(mRepetitionNumber));
      value->SetFieldSpec(spec);
    }
    args.push_back(value);
  }
  DBDataArg* result = GetConstantArg();
  result->SetNumber(FixPt(mPolishEnv.mPrecisions.back()));
  // The lookup itself belongs to the related-record search; it is reached
  // through the dispatch entry of the function id.
  const DBCalcDispatch::Entry* entry = DBCalcDispatch::Find(id);
  bool flag = fieldValue;
  Error e(1224);
  if (entry && entry->form == DBCalcDispatch::kAggregate) e = entry->aggregate(*this, args, flag, *result);
  if (flag) fieldValue = true;
  if (e.code) result->SetToQuestion();
  PushArg(result);
  return e;
}

Error DBCalcSolver::SolveVarArgs(uint16_t solveOp, bool& fieldValue) {
  if (solveOp == kDBSolveAggregateOp) return SolveAggregates(fieldValue);
  if (solveOp == kDBSolveLookupOp || solveOp == kDBSolveLookupNextOp) return SolveLookups(fieldValue);
  auto& ops = mPolishEnv.mOps;
  auto& counts = mPolishEnv.mCounts;
  if (counts.empty() || ops.empty()) return Error(-1);
  const uint16_t n = counts.back();
  if (n < 1 || n > kDBSolverMaxCount) return Error(-1);
  counts.pop_back();
  const uint16_t id = ops.back();  // the call's id, pushed under its solve operation
  ops.pop_back();
  mPolishEnv.mArgBases.pop_back();
  // The arguments are stored last first: the top node is the first.
  std::vector<std::unique_ptr<DBCalc>> nodes;
  for (uint16_t i = 0; i < n; ++i) nodes.emplace_back(PopArg());
  std::vector<DBDataArg*> args;
  for (auto& node : nodes) args.push_back(DBSolverValue(node.get()));
  const DBCalcDispatch::Entry* entry = DBCalcDispatch::Find(id);
  if (!args[0]) return Error(-1);
  Error e(1224);
  const std::vector<DBDataArg*> given = args;
  std::vector<const DBCalc*> raw;
  for (auto& node : nodes) raw.push_back(node.get());
  mVarArgNodes = &raw;
  if (entry && entry->form == DBCalcDispatch::kVarArgs) e = (args[0]->*entry->varArgs)(*this, args);
  mVarArgNodes = nullptr;
  // A body may have taken value nodes out of the list; those entries are
  // null.  Nodes that never were value nodes (lists) stay the solver's.
  for (size_t i = 0; i < args.size(); ++i)
    if (given[i] && !args[i]) (void)nodes[i].release();
  if (!args[0]) return e.code ? e : Error(-1);
  if (e.code) args[0]->SetToQuestion();
  PushArg(nodes[0].release());
  return e;
}

Error DBCalcSolver::SolveLocalVar() {
  uint16_t number = 0;
  if (!DBSolverGet16(*mStream, number)) return Error(1224);
  if (number > kDBSolverMaxCount) return Error(-1);
  DBDataArg* copy = GetConstantArg();
  DBDataArg* value = mBindingEnv ? DBSolverValue(mBindingEnv->GetValue(number)) : nullptr;
  if (value) copy->SetValue(*value);
  else copy->SetToQuestion();
  PushArg(copy);
  return Error(0);
}

Error DBCalcSolver::SolveLet() {
  if (!mBindingEnv) return Error(-1);
  const uint16_t marker = mBindingEnv->EnterScope();
  uint16_t n = 0;
  if (!DBSolverGet16(*mStream, n)) return Error(1224);
  mPolishEnv.mCounts.push_back(std::min<uint16_t>(marker, kDBSolverMaxCount));
  Push(kDBExitScopeOp);
  if (n > kDBSolverMaxCount) return Error(-1);
  Push(kDBGetNextOp);  // the body, after the assignments
  for (uint16_t i = 0; i < n; ++i) Push(kDBSetVarOp);
  return Error(0);
}

namespace {

DBCalc* DBSolverEmptyValue() { return new DBConstantArg(unistring()); }

std::istream* DBSolverStdStream(SwapIStream* stream) { return dynamic_cast<std::istream*>(stream); }

}  // namespace

Error DBCalcSolver::SolveScopedVar() {
  unistring name;
  if (!mStream->Get(name)) return Error(1224);
  // Scoped variables live in the file user's maps; without a file user a
  // variable reads as empty text.
  PushArg(GetConstantArg());
  return Error(0);
}

Error DBCalcSolver::SolveLoop() {
  if (!mBindingEnv) return Error(-1);
  const uint16_t marker = mBindingEnv->EnterScope();
  mPolishEnv.mCounts.push_back(std::min<uint16_t>(marker, kDBSolverMaxCount));
  Push(kDBExitScopeOp);
  uint16_t n = 0;
  if (!DBSolverGet16(*mStream, n)) return Error(1224);
  if (n > kDBSolverMaxCount) return Error(-1);
  Push(kDBLoopMarkOp);
  for (uint16_t i = 0; i < n; ++i) Push(kDBSetVarOp);
  return Error(0);
}

Error DBCalcSolver::SolveLoopRewind(uint16_t op) {
  std::istream* in = DBSolverStdStream(mStream);
  if (!mBindingEnv || !in) return Error(-1);
  if (op == kDBLoopMarkOp) {
    mBindingEnv->RememberStreamOffsetAndLoopVars(int64_t(in->tellg()));
  } else {
    int64_t offset = 0;
    if (!mBindingEnv->RewindStreamOffset(TopIteration(), offset)) return Error(7);
    in->clear();
    in->seekg(offset);
  }
  Push(kDBLoopIfOp);
  Push(kDBGetNextOp);
  return Error(0);
}

Error DBCalcSolver::SolveLoopIf() {
  if (!mBindingEnv) return Error(-1);
  uint16_t k = 0;
  if (!DBSolverGet16(*mStream, k)) return Error(1224);
  if (k > kDBSolverMaxCount) return Error(-1);
  std::unique_ptr<DBCalc> condition(PopArg());
  if (!condition) return Error(-1);
  DBDataArg* value = DBSolverValue(condition.get());
  const bool truth = value && value->AsBool();
  mBindingEnv->ResetLoopVariables(k, truth, DBSolverEmptyValue);
  if (truth) {
    Push(kDBLoopRewindOp);
    for (uint16_t i = 0; i < k; ++i) Push(kDBSetVarOp);
  } else {
    SkipExpressions(k);
    Push(kDBGetNextOp);
  }
  return Error(0);
}

Error DBCalcSolver::SolveSetVariable() {
  std::unique_ptr<DBCalc> repetition(PopArg());
  std::unique_ptr<DBCalc> variable(ReadNode());
  DBDataArg* value = DBSolverValue(mPolishEnv.mArgs.back());
  if (auto* local = dynamic_cast<DBVar*>(variable.get())) {
    DBDataArg* slot = mBindingEnv ? DBSolverValue(mBindingEnv->GetValue(local->GetNumber())) : nullptr;
    if (slot && value) slot->SetValue(*value);
  }
  // Scoped variables are kept by the file user; without one nothing is
  // stored.
  return Error(0);
}

Error DBCalcSolver::SolveGetVarRep() {
  std::unique_ptr<DBCalc> repetition(PopArg());
  std::unique_ptr<DBCalc> variable(ReadNode());
  DBDataArg* node = DBSolverValue(repetition.get());
  auto* local = dynamic_cast<DBVar*>(variable.get());
  DBDataArg* slot =
      (local && mBindingEnv) ? DBSolverValue(mBindingEnv->GetValue(local->GetNumber())) : nullptr;
  if (node && slot) {
    node->SetValue(*slot);
    PushArg(repetition.release());
    return Error(0);
  }
  DBDataArg* q = GetConstantArg();
  q->SetToQuestion();
  PushArg(q);
  return Error(0);
}

Error DBCalcSolver::SolveSetRecursion() {
  Push(kDBExitRecurScopeOp);
  Push(kDBGetNextOp);
  std::unique_ptr<DBCalc> limitNode(PopArg());
  DBDataArg* value = DBSolverValue(limitNode.get());
  if (!value) return Error(-1);
  const FixPt number = value->NumberValue();
  const long long wide = number < 0 ? 0 : number.AsLongLong();
  const uint32_t limit = wide > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(wide);
  mPolishEnv.mIterations.emplace_back(limit, mPolishEnv.mCallCount);
  mPolishEnv.mCallCount = 0;
  return Error(0);
}

Error DBCalcSolver::SolveField(uint16_t opcode, bool& fieldReferenced, bool& fieldValue,
                               uint16_t summaryBin) {
  DBDataArg* node = GetConstantArg();
  PushArg(node);
  uint8_t kind = 0;
  DBFieldSpec spec;
  if (!mStream->Get(kind) || !spec.Read(*mStream)) {
    node->SetToQuestion();
    return Error(1224);
  }
  if (!mCursor || !mFileUser) {
    node->SetToQuestion();
    return Error(1224);
  }
  fieldReferenced = true;
  // Repeating calculations read repetition n of the fields they name;
  // fields of one repetition stay at 1 when the context asks for it.
  // (Without the field's definition every field counts as repeating.)
  if (mRepetitionNumber > 1 && !mNonRepeating) spec.SetRepetition(int16_t(mRepetitionNumber));
  node->SetFieldSpec(spec);
  if (opcode == kDBFieldRefOp) return Error(0);
  const DBCursor* cursor = GetCursor(spec.GetTableKey());
  if (!cursor) {
    node->SetToQuestion();
    return Error(1224);
  }
  DBData value;
  Error e = const_cast<DBCursor*>(cursor)->GetData(value, spec, nullptr, 0xFFFF, summaryBin);
  if (e.code) return e;
  node->SetValue(value);
  node->SetFieldSpec(spec);
  if (!node->IsEmptyValue()) fieldValue = true;
  // Asked for: does the field hold a value in a later repetition?
  if (mRepetitionProbe != 0) {
    DBFieldCatalog* fields = const_cast<DBFileUser*>(mFileUser)->GetFieldCatalog(spec.GetTableKey());
    if (fields) {
      DBField field(fields, spec.GetFieldKey());
      if (field.GetMaxRepetitions() > 1) {
        DBFieldIterator repetitions;
        repetitions.Reset(const_cast<DBCursor*>(cursor), spec, field);
        DBFieldSpec next = spec;
        Error probe;
        if (repetitions.GetNextRepetition(next, probe)) mRepetitionProbe = 1;
      }
    }
  }
  return Error(0);
}

Error DBCalcSolver::SolveGetFunction() {
  uint8_t selector = 0;
  if (!mStream->Get(selector)) return Error(1224);
  DBDataArg* node = GetConstantArg();
  if (!mFileUser) {
    node->SetToQuestion();
    PushArg(node);
    return Error(100);
  }
  DBData value;
  Error e = mFileUser->GetValue(uint16_t(1000 + selector),
                                mTableKey == KUnknown ? nullptr : mCursor,
                                int16_t(mRepetitionNumber), value);
  node->SetValue(value);
  PushArg(node);
  return e;
}

Error DBCalcSolver::InitForVarArgsSolving(uint16_t opcode) {
  auto& counts = mPolishEnv.mCounts;
  const uint16_t n = counts.empty() ? 0 : counts.back();
  if (n < 1 || n > kDBSolverMaxCount) {
    if (!counts.empty()) counts.pop_back();
    return Error(-1);
  }
  Push(opcode);
  Push(GetSolveOpcode(opcode));
  for (uint16_t i = 0; i < n; ++i) Push(kDBGetNextOp);
  return Error(0);
}

namespace {

// Parses `text` and writes its stored stream into `bytes`; the parse
// error, or 0.
Error DBSolverCompile(const unistring& text, std::string& bytes, std::unique_ptr<DBCalc>* tree) {
  DBCalcParse parser(Locale(), nullptr);
  DBBindingEnv env;
  DBCalc* raw = nullptr;
  Error e = parser.DoParse(raw, text, HBSerialKey<5>(), env);
  std::unique_ptr<DBCalc> node(raw);
  if (e.code) return e;
  StringSwapStream out;
  Error w = node->WriteAsPolish(out);
  if (w.code) return w;
  if (out.fail()) return Error(1224);
  bytes = out.str();
  if (tree) *tree = std::move(node);
  return Error(0);
}

bool DBSolverStackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

}  // namespace

Error DBCalcSolver::SolveEvaluate() {
  auto& counts = mPolishEnv.mCounts;
  uint16_t flag = 0, n = 0;
  if (!counts.empty()) {
    flag = counts.back();
    counts.pop_back();
  }
  if (!counts.empty()) {
    n = counts.back();
    counts.pop_back();
  }
  (void)flag;
  if (n > kDBSolverMaxCount) return Error(-1);
  // The trigger fields are never evaluated here.
  if (n > 1) SkipExpressions(n - 1u);
  std::unique_ptr<DBCalc> node(PopArg());
  DBDataArg* text = DBSolverValue(node.get());
  if (!text) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(-1);
  }
  // The text is compiled and evaluated in this evaluation's context.
  Error e = text->Evaluate(*this, *text, flag != 0, false);
  PushArg(node.release());
  return e;
}

Error DBCalcSolver::SolveGetField(bool& fieldValue) {
  auto& counts = mPolishEnv.mCounts;
  if (!counts.empty()) counts.pop_back();  // the flag
  std::unique_ptr<DBCalc> node(PopArg());
  DBDataArg* text = DBSolverValue(node.get());
  if (!text) {
    DBDataArg* q = GetConstantArg();
    q->SetToQuestion();
    PushArg(q);
    return Error(0);
  }
  const unistring name = text->TextValue();
  if (!name.empty()) fieldValue = true;
  std::string bytes;
  std::unique_ptr<DBCalc> tree;
  Error e = DBSolverCompile(name, bytes, &tree);
  if (e.code == 0 && tree && (tree->GetOpcode() == kDBFieldOp || tree->GetOpcode() == 137)) {
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBBindingEnv env;
    DBCalcSolver nested;
    nested.mStream = &in;
    nested.mBindingEnv = &env;
    text->Clear();
    Error solved = nested.SolvePolish(*text, 0xFFFF);
    PushArg(node.release());
    return solved;
  }
  if (name.empty()) {
    PushArg(node.release());
    return Error(0);
  }
  text->SetToQuestion();
  PushArg(node.release());
  return Error(102);
}

Error DBCalcSolver::SolveValidExpr() {
  // Expressions are checked against the file user's names; without one
  // the file is missing.
  return Error(100);
}

Error DBCalcSolver::InitForPluginSolving() {
  const uint16_t n = mPolishEnv.mCounts.empty() ? 0 : mPolishEnv.mCounts.back();
  if (n > kDBSolverMaxCount) return Error(-1);
  Push(kDBSolvePluginOp);
  for (uint16_t i = 0; i < n; ++i) Push(kDBGetNextOp);
  // The plug-in node precedes the arguments in the stream; it reads as
  // null when the function is not registered.
  DBCalc* node = ReadNode();
  PushArg(node);
  return node ? Error(0) : Error(113);
}

Error DBCalcSolver::SolvePlugins() {
  auto& counts = mPolishEnv.mCounts;
  const uint16_t n = counts.empty() ? 0 : counts.back();
  if (!counts.empty()) counts.pop_back();
  DBDataArg* result = GetConstantArg();
  DBDataVect arguments;
  Error e;
  // The arguments are stored last first: the top node is the first.
  std::vector<std::unique_ptr<DBCalc>> nodes;
  for (uint16_t i = 0; i < n; ++i) {
    std::unique_ptr<DBCalc> node(PopArg());
    DBDataArg* value = DBSolverValue(node.get());
    if (!value) {
      e = Error(-1);
      break;
    }
    auto* data = new DBData();
    data->SetAsText(value->TextValue(), Locale(), kDBDataType_Text);
    arguments.push_back(data);
  }
  if (e.code == 0) {
    std::unique_ptr<DBCalc> node(PopArg());
    auto* plugin = dynamic_cast<DBPluginFunction*>(node.get());
    const bool callable = plugin && plugin->GetKey() &&
                          DBPlugIn::GetPlugInStatus(plugin->GetKey()->GetKey().GetPlugin()) == 1 &&
                          DBPlugIn::PrepareExecutePlugin();
    if (!callable) {
      e = Error(113);
    } else {
      const DBPluginOpcode key = plugin->GetKey()->GetKey();
      DBPluginFunctionImpl function = nullptr;
      DBPluginArgumentSpec spec;
      bool registered = false;
      {
        SharingLockHolder hold(DBCalcScan::GetPluginTablesLock(), kSharingLockReader);
        auto f = gPluginMap.find(key);
        auto s = gPluginSpecMap.find(key);
        if (s != gPluginSpecMap.end()) {
          registered = true;
          spec = s->second;
        }
        if (f != gPluginMap.end()) function = f->second;
      }
      const int32_t count = int32_t(arguments.size());
      if (!registered) e = Error(-1);
      else if (!function) e = Error(113);
      else if (count < spec.mMinimum) e = Error(1201);
      else if (uint16_t(spec.mMaximum) != 0xFFFF && count > spec.mMaximum) e = Error(1202);
      else {
        DBData out;
        e = Error(DBPlugIn::SafePlugInCall(key.GetPlugin(), function, key.GetFunction(), *this,
                                           arguments, out));
        unistring text;
        if (e.code == 0) {
          (void)out.GetAsText().GetBuffer().Get(text, 0, out.GetAsText().GetLength());
          result->SetText(text);
        }
      }
      DBPlugIn::FinishExecutePlugin();
    }
  }
  if (e.code) result->SetToQuestion();
  PushArg(result);
  return e;
}

Error DBCalcSolver::DefaultSolvePolish(uint16_t id, bool& fieldValue, uint16_t summaryBin) {
  const uint16_t kind = GetNumberOfArgs(id);
  if (kind > 6) return Error(1224);
  const DBCalcDispatch::Entry* entry = DBCalcDispatch::Find(id);
  const int precision = mPolishEnv.mPrecisions.back();
  DBExpressionEnv& env = *this;
  using D = DBCalcDispatch;
  if (kind == 0) {
    DBDataArg* node = GetConstantArg();
    FixPt n(precision);
    node->SetNumber(n);
    Error e(1224);
    if (entry && entry->form == D::kOp) e = (node->*entry->op)();
    else if (entry && entry->form == D::kOpEnv) e = (node->*entry->opEnv)(env);
    if (e.code) node->SetToQuestion();
    PushArg(node);
    return e;
  }
  const int count = Arity(kind);
  std::unique_ptr<DBCalc> nodes[4];
  for (int i = count; i-- > 0;) nodes[i].reset(PopArg());
  DBDataArg* a[4] = {};
  bool allValues = true;
  for (int i = 0; i < count; ++i) {
    a[i] = DBSolverValue(nodes[i].get());
    if (!a[i]) allValues = false;
  }
  if (kind == 2 || kind == 4) {
    // The first operand must have been read from a field (GetSummary's
    // second as well); otherwise 102, and the node goes back as it is.
    Error e(102);
    const bool fromField = allValues && a[0]->HasFieldSpec() &&
                           (id != 134 || a[1]->HasFieldSpec());
    if (fromField && entry) {
      bool flag = fieldValue;
      if (kind == 2) {
        a[0]->RaisePrecision(precision);
        if (entry->form == D::kOpEnvFlag) e = (a[0]->*entry->opEnvFlag)(env, flag);
        else e = Error(1224);
      } else {
        if (a[0]->GetValueType() == DBDataArg::kNumber) {
          FixPt n = a[0]->GetNumber();
          n.SetPrecision(precision);
          a[0]->SetNumber(n);
        }
        if (entry->form == D::kOpEnv1Flag) e = (a[0]->*entry->opEnv1Flag)(env, *a[1], flag);
        else if (entry->form == D::kOpEnv1FlagBin)
          e = (a[0]->*entry->opEnv1FlagBin)(env, *a[1], flag, summaryBin);
        else e = Error(1224);
      }
      if (flag) fieldValue = true;
    }
    // Kind 4 leaves its result as the body left it.
    if (kind == 2 && e.code && a[0]) a[0]->SetToQuestion();
    for (int i = 1; i < count; ++i) FreeArg(nodes[i].release());
    PushArg(a[0] ? nodes[0].release() : nullptr);
    return e;
  }
  if (!allValues) {
    for (int i = 0; i < count; ++i) FreeArg(nodes[i].release());
    return Error(-1);
  }
  a[0]->RaisePrecision(precision);
  if (id == 62 || id == 78 || id == 3201 || id == 3216) fieldValue = true;
  Error e(1224);
  if (entry) {
    switch (entry->form) {
      case D::kOp: if (kind == 1) e = (a[0]->*entry->op)(); break;
      case D::kOpEnv: if (kind == 1) e = (a[0]->*entry->opEnv)(env); break;
      case D::kOp1: if (kind == 3) e = (a[0]->*entry->op1)(*a[1]); break;
      case D::kOpEnv1: if (kind == 3) e = (a[0]->*entry->opEnv1)(env, *a[1]); break;
      case D::kOp2: if (kind == 5) e = (a[0]->*entry->op2)(*a[1], *a[2]); break;
      case D::kOpEnv2: if (kind == 5) e = (a[0]->*entry->opEnv2)(env, *a[1], *a[2]); break;
      case D::kOp3: if (kind == 6) e = (a[0]->*entry->op3)(*a[1], *a[2], *a[3]); break;
      case D::kOpEnv3:
        if (kind == 6) e = (a[0]->*entry->opEnv3)(env, *a[1], *a[2], *a[3]);
        break;
      default: break;
    }
  }
  if (e.code) a[0]->SetToQuestion();
  PushArg(nodes[0].release());
  for (int i = 1; i < count; ++i) FreeArg(nodes[i].release());
  return e;
}

Error DBCalcSolver::InitForCustomFunctionSolving(uint16_t opcode) {
  uint16_t n = 0;
  if (!DBSolverGet16(*mStream, n)) return Error(1224);
  if (n > kDBSolverMaxCount) return Error(-1);
  mPolishEnv.mCounts.push_back(n);
  DBCalc* function = ReadNode();
  if (!function) {
    mPolishEnv.mCounts.pop_back();
    return Error(-1);
  }
  PushArg(function);
  Push(opcode == kDBTailCallOp ? kDBPerformTailCallOp : kDBPerformCallOp);
  for (uint16_t i = 0; i < n; ++i) Push(kDBGetNextOp);
  return Error(0);
}

Error DBCalcSolver::EnterFunction(SwapIStream* stream, DBBindingEnv* env, DBFunction* function) {
  mPolishEnv.EnterFunction(stream, env, function);
  mStream = stream;
  mBindingEnv = env;
  // The formula's own frame counts 1: outside SetRecursion 49,999 calls
  // may be entered.
  if (mPolishEnv.mCallCount > TopIteration()) return Error(7);
  if (mPolishEnv.mStreams.size() % 10000 == 0) {
    const uint64_t physical = Machine::GetPhysicalMemorySize();
    const uint64_t used = Machine::GetCurrentMemoryUsage() >> 20;
    if (physical < 3 * used) return Error(7);
  }
  return Error(0);
}

void DBCalcSolver::ExitFunction() {
  // The formula's own frame stays until Clear.
  if (mPolishEnv.mFunctions.empty() || !mPolishEnv.mFunctions.back()) return;
  mPolishEnv.ExitFunction(this);
  mStream = mPolishEnv.Stream();
  mBindingEnv = mPolishEnv.mBindEnvs.empty() ? nullptr : mPolishEnv.mBindEnvs.back();
}

void DBCalcSolver::ExitAllFunctions() {
  while (!mPolishEnv.mFunctions.empty() && mPolishEnv.mFunctions.back()) ExitFunction();
}

Error DBCalcSolver::SolveCustomFunction(uint16_t op) {
  std::unique_ptr<DBBindingEnv> env(mPolishEnv.NewBindEnv());
  auto& counts = mPolishEnv.mCounts;
  uint16_t n = 0;
  if (!counts.empty()) {
    n = counts.back();
    counts.pop_back();
  }
  Error e(0);
  if (n > kDBSolverMaxCount) {
    e = Error(-1);
  } else {
    // Stored last first: the first argument is popped first.
    for (uint16_t i = 0; i < n; ++i) env->AddVar(PopArg());
    std::unique_ptr<DBCalc> node(PopArg());
    auto* key = dynamic_cast<DBKeyArg*>(node.get());
    if (!key || !mFunctionCatalog) {
      e = Error(113);
    } else {
      std::unique_ptr<DBFunction> function(mPolishEnv.NewFunction(mFunctionCatalog, key->GetKey()));
      SwapIStream* body = function->GetBody();
      if (!body) {
        e = Error(113);
        mPolishEnv.FreeFunction(function.release());
      } else {
        // A tail call replaces the calling function's frame; from the
        // formula's own frame it is a plain call.
        if (op == kDBPerformTailCallOp && !mPolishEnv.mFunctions.empty() && mPolishEnv.mFunctions.back())
          ExitFunction();
        else
          Push(kDBExitFunctionOp);
        return EnterFunction(body, env.release(), function.release());
      }
    }
  }
  DBDataArg* q = GetConstantArg();
  q->SetToQuestion();
  PushArg(q);
  return e;
}

Error DBCalcSolver::SolvePolish(DBDataArg& result, uint16_t summaryBin) {
  if (!mStream) return Error(-1);
  mError = Error(0);
  // A solver that evaluated before starts from its initial state; the
  // caller's stream and binding environment stay.
  SwapIStream* stream = mStream;
  DBBindingEnv* bindingEnv = mBindingEnv;
  ExitAllFunctions();
  mPolishEnv.Clear(true, this);
  mStream = stream;
  mBindingEnv = bindingEnv;
  bool fieldReferenced = false;
  bool fieldValue = false;
  auto& env = mPolishEnv;
  // Self reads its field in the calculation's own table unless the cursor
  // is moved below.
  mSelfEvaluator.mAliasFileUser = nullptr;
  mSelfEvaluator.mAliasTable = HBSerialKey<5>();
  // A calculation of another table occurrence reads the cursor's record
  // through that occurrence; the cursor goes back afterwards.
  DBCursor* movedCursor = nullptr;
  DBFileUser* savedFileUser = nullptr;
  HBSerialKey<5> savedTable;
  if (mCursor && mFileUser) {
    auto* cursor = const_cast<DBCursor*>(mCursor);
    if (mHasTableContext) {
      if (!(cursor->GetTableKey() == mTableKey) || cursor->GetFileUser() != mFileUser) {
        savedFileUser = cursor->GetFileUser();
        savedTable = HBSerialKey<5>(cursor->GetTableKey());
        mSelfEvaluator.mAliasFileUser = savedFileUser;
        mSelfEvaluator.mAliasTable = savedTable;
        if (cursor->SetTableAlias(const_cast<DBFileUser*>(mFileUser), mTableKey)) movedCursor = cursor;
      }
    } else {
      mTableKey = HBSerialKey<5>(cursor->GetTableKey());
    }
  }
  // The formula's own frame; it pushes the read of the first expression.
  EnterFunction(mStream, mBindingEnv, nullptr);
  while (!env.mOps.empty() && !DBSolverIsFatal(mError.code)) {
    const uint16_t top = env.mOps.back();
    if (uint16_t(env.mArgs.size() - env.mArgBases.back()) < ArgsNeeded(top)) Push(kDBGetNextOp);
    const uint16_t op = env.mOps.back();
    env.mOps.pop_back();
    env.mArgBases.pop_back();
    Error e;
    switch (op) {
      case kDBGetNextOp: {
        uint16_t next;
        e = DoGetNext(next);
        break;
      }
      case kDBEmptyOp:
        PushArg(GetConstantArg());
        break;
      case 16: case 17: case 18: case 19: case 20: case 21:
        e = SolveLiteral(op);
        break;
      case kDBFieldOp:
      case kDBFieldRefOp:
        e = SolveField(op, fieldReferenced, fieldValue, summaryBin);
        break;
      case kDBVarOp:
        e = SolveLocalVar();
        break;
      case 223:
        e = SolveLet();
        break;
      case kDBScopedVarOp:
        e = SolveScopedVar();
        break;
      case 2000:
        e = SolveLoop();
        break;
      case kDBLoopMarkOp:
      case kDBLoopRewindOp:
        e = SolveLoopRewind(op);
        break;
      case kDBLoopIfOp:
        e = SolveLoopIf();
        break;
      case 227:
        e = SolveSetVariable();
        break;
      case 228:
        e = SolveGetVarRep();
        break;
      case 64:
        e = SolveSetRecursion();
        break;
      case kDBFncCallOp:
      case kDBTailCallOp:
        e = InitForCustomFunctionSolving(op);
        break;
      case kDBPerformCallOp:
      case kDBPerformTailCallOp:
        e = DBSolverStackShort() ? Error(7) : SolveCustomFunction(op);
        break;
      case kDBExitFunctionOp:
        ExitFunction();
        break;
      case kDBExitRecurScopeOp:
        if (env.mIterations.size() > 1) {
          env.mCallCount = env.mIterations.back().second;
          env.mIterations.pop_back();
        }
        break;
      case kDBSetVarOp:
        if (DBCalc* value = PopArg()) {
          if (mBindingEnv) mBindingEnv->AddVar(value);
          else delete value;
        } else {
          e = Error(-1);
        }
        break;
      case kDBExitScopeOp:
        if (!env.mCounts.empty() && mBindingEnv) {
          mBindingEnv->ExitScope(env.mCounts.back());
          env.mCounts.pop_back();
        }
        break;
      case kDBListOp:
        e = SolveList();
        break;
      case kDBMakeListOp:
        e = MakeList();
        break;
      case 30: {
        DBDataArg* value = DBSolverValue(env.mArgs.back());
        if (value) value->SetValue(!value->AsBool());
        else e = Error(-1);
        break;
      }
      case 31:
      case 32:
        e = op == 31 ? SolveAnd(fieldReferenced, fieldValue) : SolveOr(fieldReferenced, fieldValue);
        break;
      case 33:
        e = SolveXor();
        break;
      case kDBBoolConverterOp:
      case kDBFalseArgOp:
      case kDBTrueArgOp: {
        DBDataArg* value = DBSolverValue(env.mArgs.back());
        if (!value) {
          e = Error(-1);
          break;
        }
        value->SetValue(op == kDBBoolConverterOp ? value->AsBool() : op == kDBTrueArgOp);
        break;
      }
      case 75: e = SolveIf(); break;
      case 76: e = SolveCase(); break;
      case 77: e = SolveChoose(); break;
      case kDBSkipOp: {
        uint16_t n = 0;
        if (!env.mCounts.empty()) {
          n = env.mCounts.back();
          env.mCounts.pop_back();
        }
        SkipExpressions(n);
        break;
      }
      case 61: e = SolveSetPrecision(); break;
      case kDBPluginOp: e = InitForPluginSolving(); break;
      case kDBSolvePluginOp: e = SolvePlugins(); break;
      case 220:
      case 221:
      case 222:
        if (DBSolverStackShort()) {
          e = Error(7);
          break;
        }
        e = op == 220 ? SolveEvaluate() : op == 221 ? SolveGetField(fieldValue) : SolveValidExpr();
        break;
      case kDBExitPrecScopeOp: {
        const uint16_t p = env.mPrecisions.back();
        if (env.mPrecisions.size() > 1) env.mPrecisions.pop_back();
        if (DBDataArg* value = DBSolverValue(env.mArgs.back())) {
          if (value->GetValueType() == DBDataArg::kNumber) {
            FixPt n = value->GetNumber();
            n.SetPrecisionExact(p);
            value->SetNumber(n);
          }
        }
        break;
      }
      case 74:
      case 79:
        Push(op == 74 ? kDBSolveEvalErrorOp : kDBSolveIsValidOp);
        Push(kDBGetNextOp);
        env.mSavedErrors.push_back(mError);
        mError = Error(0);
        break;
      case kDBSolveEvalErrorOp:
      case kDBSolveIsValidOp: {
        Error saved(-1);
        if (!env.mSavedErrors.empty()) {
          saved = env.mSavedErrors.back();
          env.mSavedErrors.pop_back();
        }
        std::unique_ptr<DBCalc> node(PopArg());
        DBDataArg* value = DBSolverValue(node.get());
        if (!value) {
          DBDataArg* q = GetConstantArg();
          q->SetToQuestion();
          PushArg(q);
          mError = Error(-1);
          break;
        }
        if (op == kDBSolveEvalErrorOp) {
          if (mError.code == 101) mError = Error(0);
          value->SetValue(int(mError.code));
        } else {
          value->RaisePrecision(env.mPrecisions.back());
          fieldValue = true;
          value->SetValue(mError.code == 0 && !value->IsQuestion());
        }
        if (mError.code != 7) mError = saved;
        PushArg(node.release());
        break;
      }
      case 155:
        e = SolveGetFunction();
        break;
      case kDBSolveAggregateOp:
        e = SolveAggregates(fieldValue);
        break;
      case kDBSolveLookupOp:
      case kDBSolveLookupNextOp:
        e = SolveLookups(fieldValue);
        break;
      case 512: case 513: case 514: case 529: case 530: case 531:
        e = SolveVarArgs(op, fieldValue);
        break;
      default: {
        if (op >= 2600 && op <= 2855) {
          e = SolveVarArgs(op, fieldValue);
          break;
        }
        if (GetSolveOpcode(op) != 0) {
          e = InitForVarArgsSolving(op);
          break;
        }
        e = DefaultSolvePolish(op, fieldValue, summaryBin);
        if (op == 2900) fieldReferenced = true;
        break;
      }
    }
    MergeError(e);
  }
  // The caller's stream and environment again, whatever frames were left.
  ExitAllFunctions();
  if (movedCursor) movedCursor->SetTableAlias(savedFileUser, savedTable);
  // Finishing rule.
  DBCalc* top = env.mArgs.back();
  DBDataArg* value = DBSolverValue(top);
  if (env.mArgs.size() <= 1 || !top || DBSolverIsFatal(mError.code)) {
    result.SetToQuestion();
  } else if (fieldValue || !fieldReferenced || mEvaluateIfAllEmpty) {
    if (value) result.SetValue(*value);
    else result.SetToQuestion();
  } else {
    result.Clear();
  }
  if (mError.code == 101) mError = Error(0);
  return mError;
}

}  // namespace Velmar

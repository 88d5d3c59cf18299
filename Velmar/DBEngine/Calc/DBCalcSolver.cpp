// Velmar::DBCalcSolver: argument kinds from the shared opcode table.
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"

#include "Velmar/DBEngine/Calc/DBCalc.h"

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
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
// The reader keeps an explicit stack of pending nodes.  Each frame knows
// how many child expressions it still needs; a child that completes is
// handed to the frame below it, and a frame whose children are all there
// completes in turn.  Leaves complete at once.  Opcodes without a node of
// their own (kinds 8 and 9 not handled here) deliver nothing, so their
// parent reads on.  A stream that ends before the pending nodes are
// complete frees them all and yields null.

namespace Velmar {

namespace {

constexpr uint16_t kDBSolverMaxCount = 1000;

struct DBSolverFrame {
  uint16_t opcode = 0;
  uint32_t need = 0;  // children to collect before completing
  std::vector<std::unique_ptr<DBCalc>> kids;
  uint16_t count2 = 0;  // While: initial assignments; Evaluate/GetField: flag
  bool secondStage = false;
  std::unique_ptr<DBCalc> extra;  // plug-in call: the function node
};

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

// Reads the fields of a leaf opcode.  `deliver` says whether a node (maybe
// null) results; false for opcodes without one.
bool DBSolverReadLeaf(SwapIStream& in, uint16_t op, DBCalc*& node, bool& deliver, bool& handled) {
  handled = true;
  deliver = true;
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

// Pops the last `n` kids in stream order and returns them in argument
// order (the stream holds them last first).
std::vector<std::unique_ptr<DBCalc>> DBSolverReversed(std::vector<std::unique_ptr<DBCalc>>& kids,
                                                      size_t from) {
  std::vector<std::unique_ptr<DBCalc>> out;
  for (size_t i = kids.size(); i-- > from;) out.push_back(std::move(kids[i]));
  return out;
}

// Completes a frame whose children are all there; `deliver` false when the
// node delivers nothing.
DBCalc* DBSolverComplete(DBSolverFrame& f, bool& deliver) {
  deliver = true;
  auto& k = f.kids;
  const uint16_t op = f.opcode;
  const uint16_t kind = DBCalcSolver::GetNumberOfArgs(op);
  switch (op) {
    case kDBListOp: {
      auto* list = new DBListArg();
      for (auto& item : DBSolverReversed(k, 0))
        if (item) list->AddItem(item.release());
      return list;
    }
    case kDBFncCallOp:
    case kDBTailCallOp: {
      auto* key = dynamic_cast<DBKeyArg*>(k[0].get());
      if (!key) return DBSolverQuestion();
      k[0].release();
      auto* call = new DBFunctionCall(key, op == kDBTailCallOp);
      for (auto& arg : DBSolverReversed(k, 1)) call->AddArg(arg.release());
      return call;
    }
    case kDBPluginOp: {
      auto* fn = static_cast<DBPluginFunction*>(f.extra.release());
      if (!fn) return nullptr;
      for (auto& arg : DBSolverReversed(k, 0))
        fn->AddArg(arg ? arg.release() : new DBConstantArg());
      return fn;
    }
    case 76: {
      auto* node = new DBCase();
      for (size_t i = 0; i + 1 < k.size(); i += 2)
        if (k[i] && k[i + 1]) node->AddCase(k[i].release(), k[i + 1].release());
      return node;
    }
    case 77: {
      if (!k[0]) return nullptr;
      auto* node = new DBChoose(k[0].release());
      for (size_t i = 1; i < k.size(); ++i)
        if (k[i]) node->AddResult(k[i].release());
      return node;
    }
    case 220:
    case 221: {
      auto* node = new DBEval(op, k.empty() ? nullptr : k[0].release());
      for (size_t i = 1; i < k.size(); ++i) node->AddArg(k[i] ? k[i].release() : new DBConstantArg());
      node->SetByReference(f.count2 == 1);
      return node;
    }
    case 223: {
      auto* node = new DBLet();
      for (size_t i = 0; i + 1 < k.size(); ++i)
        if (k[i]) node->AddVar(k[i].release());
      node->SetBody(k.back().release());
      return node;
    }
    case 2000: {
      // kids: m initial, condition, k loop assignments, result.
      auto* node = new DBLoop();
      const size_t m = f.count2;
      for (size_t i = 0; i < m; ++i)
        if (k[i]) node->AddVar(k[i].release());
      node->SetLogicOffset();
      node->SetBody(k[m].release());
      for (size_t i = m + 1; i + 1 < k.size(); ++i)
        if (k[i]) node->AddVar(k[i].release());
      node->SetResult(k.back().release());
      return node;
    }
    case 61:
    case 64:
      return new DBOperation(op, k[1].release(), k[0].release());
    case 75:
      if (!k[0] || !k[1] || !k[2]) return nullptr;
      return new DBIf(k[0].release(), k[1].release(), k[2].release());
    case 227:
      return new DBOperation(op, k[0].release(), k[1].release(), k[2].release());
    case 228:
      return new DBOperation(op, k[0].release(), k[1].release());
    case 74:
    case 79:
    case 222:
      if (!k[0]) return DBSolverQuestion();
      return new DBOperation(op, k[0].release());
    default:
      break;
  }
  if (kind == 7) {
    auto* node = new DBVarArgsOper(op);
    for (auto& arg : DBSolverReversed(k, 0)) node->AddArg(arg ? arg.release() : new DBConstantArg());
    return node;
  }
  switch (kind) {
    case 0:
      return new DBOperation(op);
    case 1:
    case 2:
      if (!k[0]) return DBSolverQuestion();
      return new DBOperation(op, k[0].release());
    case 3:
    case 4: {
      if (!k[0] && !k[1]) return DBSolverQuestion();
      auto* node = new DBOperation(op, k[0].release(), k[1].release());
      return node;
    }
    case 5:
    case 6:
      for (auto& arg : k)
        if (!arg) return DBSolverQuestion();
      return new DBOperation(op, k[0].release(), k[1].release(), k[2].release(),
                             k.size() > 3 ? k[3].release() : nullptr);
    default:
      deliver = false;
      return nullptr;
  }
}

}  // namespace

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

DBCalc* DBCalcSolver::ReadAsPolish(SwapIStream& in) {
  std::vector<DBSolverFrame> stack;
  for (;;) {
    uint16_t op;
    if (!ReadOpcode(in, op)) return nullptr;  // ended early: frames free their kids
    DBCalc* leaf = nullptr;
    bool deliver = true, handled = false;
    if (!DBSolverReadLeaf(in, op, leaf, deliver, handled)) return nullptr;
    if (!handled) {
      // A node with children: push its frame.
      DBSolverFrame f;
      f.opcode = op;
      const uint16_t kind = GetNumberOfArgs(op);
      uint16_t count = 0;
      bool ok = true;
      switch (op) {
        case kDBListOp: ok = DBSolverGetCount(in, count); f.need = count; break;
        case kDBFncCallOp: case kDBTailCallOp:
          ok = DBSolverGetCount(in, count); f.need = count + 1u; break;
        case kDBPluginOp: {
          ok = DBSolverGetCount(in, count);
          uint16_t keyOp = 0;
          ok = ok && ReadOpcode(in, keyOp);
          bool read = false;
          if (ok) f.extra.reset(DBSolverReadPlugin(in, read));
          ok = ok && read;
          f.need = count;
          break;
        }
        case 76: ok = DBSolverGetCount(in, count); f.need = 2u * count; break;
        case 77: ok = DBSolverGetCount(in, count); f.need = count + 1u; break;
        case 220: ok = DBSolverGetCount(in, count) && DBSolverGet16(in, f.count2); f.need = count; break;
        case 221: ok = DBSolverGet16(in, f.count2); f.need = 1; break;
        case 223: ok = DBSolverGetCount(in, count); f.need = count + 1u; break;
        case 2000: ok = DBSolverGetCount(in, f.count2); f.need = f.count2 + 1u; break;
        case 61: case 64: case 228: f.need = 2; break;
        case 74: case 79: case 222: f.need = 1; break;
        case 75: case 227: f.need = 3; break;
        default:
          if (kind == 7) {
            ok = DBSolverGetCount(in, count);
            if (ok && count == 0) deliver = false;  // no call without arguments
            f.need = count;
          } else if (kind >= 1 && kind <= 6) {
            f.need = uint32_t(Arity(kind));
          } else if (kind == 0) {
            f.need = 0;
          } else {
            deliver = false;  // no node of its own
          }
          break;
      }
      if (!ok) return nullptr;
      if (deliver) {
        stack.push_back(std::move(f));
        if (stack.back().need > 0) continue;
        leaf = DBSolverComplete(stack.back(), deliver);
        stack.pop_back();
      }
    }
    if (!deliver) {
      if (stack.empty()) return nullptr;
      continue;
    }
    // Hand the node down until a frame still needs more.
    std::unique_ptr<DBCalc> node(leaf);
    for (;;) {
      if (stack.empty()) return node.release();
      DBSolverFrame& top = stack.back();
      top.kids.push_back(std::move(node));
      if (top.kids.size() < top.need) break;
      if (top.opcode == 2000 && !top.secondStage) {
        uint16_t loopCount = 0;
        if (!DBSolverGetCount(in, loopCount)) return nullptr;
        top.secondStage = true;
        top.need += loopCount + 1u;
        break;
      }
      bool d = true;
      node.reset(DBSolverComplete(top, d));
      stack.pop_back();
      if (!d) {
        if (stack.empty()) return nullptr;
        break;
      }
    }
  }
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
    bool deliver, handled;
    if (!DBSolverReadLeaf(in, op, leaf, deliver, handled)) {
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

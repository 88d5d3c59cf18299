// Calculation-tree nodes: construction and ownership.
#include "Velmar/DBEngine/Calc/DBOperation.h"

#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

DBOperation::DBOperation(uint16_t opcode, DBCalc* a, DBCalc* b, DBCalc* c, DBCalc* d, DBCalc* e,
                         DBCalc* f)
    : DBCalc(opcode) {
  DBCalc* operands[] = {a, b, c, d, e, f};
  uint32_t n = 6;
  while (n > 0 && !operands[n - 1]) --n;
  for (uint32_t i = 0; i < n; ++i) mOperands.emplace_back(operands[i]);
}

bool DBVarArgsOper::AddArg(DBCalc* arg) {
  if (mArgs.size() >= kMaxArgs) {
    delete arg;
    return false;
  }
  mArgs.emplace_back(arg);
  return true;
}

DBScopedVar::DBScopedVar(const unistring& name) : DBCalc(kDBScopedVarOp), mName(name) {
  // The leading "$" and a second "$" are kept in ASCII form.
  for (size_t i = 0; i < 2 && i < mName.size(); ++i) {
    if (Unicode::ConvertToASCII(mName[i]) != u'$') break;
    mName[i] = u'$';
  }
}

bool DBPluginFunction::GetArgumentSpec(int16_t& minimum, uint16_t& maximum) const {
  SharingLockHolder hold(DBCalcScan::GetPluginTablesLock(), kSharingLockReader);
  auto it = gPluginSpecMap.find(mKey->GetKey());
  if (it == gPluginSpecMap.end()) return false;
  minimum = it->second.mMinimum;
  maximum = uint16_t(it->second.mMaximum);
  return true;
}

// ---------------------------------------------------------------------------
// Stored forms.  Counted operands (lists, variable-argument calls, custom
// and plug-in calls) are written last first; an absent operand is byte 0.

namespace {

bool DBOperationStackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

void DBOperationWriteCount(SwapOStream& out, size_t n) { out.Put(uint16_t(n)); }

Error DBOperationWriteReversed(SwapOStream& out, const std::vector<DBCalcPtr>& items) {
  for (size_t i = items.size(); i-- > 0;) {
    Error e = DBCalc::WriteOperand(out, items[i].get());
    if (e.code) return e;
  }
  return Error(0);
}

Error DBOperationWriteInOrder(SwapOStream& out, const std::vector<DBCalcPtr>& items) {
  for (const auto& item : items) {
    Error e = DBCalc::WriteOperand(out, item.get());
    if (e.code) return e;
  }
  return Error(0);
}

void DBOperationWriteKey(SwapOStream& out, const HBAbstractKey& key) {
  const uint8_t* bytes = key.GetBytes();
  out.write(bytes, bytes[0] + 1);
}

}  // namespace

Error DBOperation::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  WriteOpcode(out, mOpcode);
  const uint16_t kind = DBCalcSolver::GetNumberOfArgs(mOpcode);
  auto operand = [this](uint32_t i) { return i < mOperands.size() ? mOperands[i].get() : nullptr; };
  uint32_t order[4] = {0, 1, 2, 3};
  uint32_t count = 0;
  if (kind >= 1 && kind <= 6) {
    count = uint32_t(DBCalcSolver::Arity(kind));
  } else if (kind == 7) {
    return Error(1224);
  } else if (kind == 8) {
    if (mOpcode == 61 || mOpcode == 64) {
      order[0] = 1;
      order[1] = 0;
      count = 2;
    } else if (mOpcode == 227) {
      count = 3;
    } else if (mOpcode == 228) {
      count = 2;
    } else {
      count = 1;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    Error e = WriteOperand(out, operand(order[i]));
    if (e.code) return e;
  }
  return Error(0);
}

Error DBVarArgsOper::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  WriteOpcode(out, mOpcode);
  DBOperationWriteCount(out, mArgs.size());
  return DBOperationWriteReversed(out, mArgs);
}

Error DBListArg::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(kDBListOp));
  DBOperationWriteCount(out, mItems.size());
  return DBOperationWriteReversed(out, mItems);
}

Error DBIf::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(75));
  for (const DBCalc* child : {mTest.get(), mThen.get(), mElse.get()}) {
    Error e = WriteOperand(out, child);
    if (e.code) return e;
  }
  return Error(0);
}

Error DBCase::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(76));
  DBOperationWriteCount(out, mTests.size());
  for (size_t i = 0; i < mTests.size(); ++i) {
    Error e = WriteOperand(out, mTests[i].get());
    if (e.code == 0) e = WriteOperand(out, mResults[i].get());
    if (e.code) return e;
  }
  return Error(0);
}

Error DBChoose::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(77));
  DBOperationWriteCount(out, mResults.size());
  Error e = WriteOperand(out, mIndex.get());
  if (e.code) return e;
  return DBOperationWriteInOrder(out, mResults);
}

Error DBGetFunction::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(155));
  out.Put(uint8_t(mOpcode - 1000));
  return Error(0);
}

Error DBEval::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(mOpcode));
  if (mOpcode == 220) DBOperationWriteCount(out, mArgs.size());
  out.Put(uint16_t(mByReference ? 1 : 0));
  if (mOpcode == 221) return WriteOperand(out, mArgs.empty() ? nullptr : mArgs[0].get());
  return DBOperationWriteInOrder(out, mArgs);
}

Error DBLet::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(223));
  DBOperationWriteCount(out, mVars.size());
  Error e = DBOperationWriteInOrder(out, mVars);
  if (e.code) return e;
  return WriteOperand(out, mBody.get());
}

Error DBLoop::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  WriteOpcode(out, 2000);
  const size_t offset = std::min<size_t>(mLogicOffset, mVars.size());
  DBOperationWriteCount(out, offset);
  for (size_t i = 0; i < offset; ++i) {
    Error e = WriteOperand(out, mVars[i].get());
    if (e.code) return e;
  }
  // An error of the condition does not stop the writing.
  WriteOperand(out, mBody.get());
  DBOperationWriteCount(out, mVars.size() - offset);
  for (size_t i = offset; i < mVars.size(); ++i) {
    Error e = WriteOperand(out, mVars[i].get());
    if (e.code) return e;
  }
  return WriteOperand(out, mResult.get());
}

Error DBVar::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(kDBVarOp));
  out.Put(uint16_t(mNumber));
  return Error(0);
}

Error DBScopedVar::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(2);
  out.Put(uint8_t(kDBScopedVarOp));
  out.Put(mName);
  return Error(0);
}

Error DBKeyArg::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(kDBKeyData));
  DBOperationWriteKey(out, mKey);
  return Error(0);
}

Error DBFunctionCall::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(mOpcode));
  DBOperationWriteCount(out, mArgs.size());
  // An error of the callee node does not stop the writing.
  WriteOperand(out, mFunction.get());
  return DBOperationWriteReversed(out, mArgs);
}

Error DBPluginOpcodeArg::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(kDBPluginOpData));
  uint8_t bytes[6];
  mKey.WriteBytes(bytes);
  out.write(bytes, 6);
  return Error(0);
}

Error DBPluginFunction::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(kDBPluginOp));
  DBOperationWriteCount(out, mArgs.size());
  WriteOperand(out, mKey.get());
  return DBOperationWriteReversed(out, mArgs);
}

Error DBFieldRefArg::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(mOpcode));
  out.Put(uint8_t(mKind));
  DBOperationWriteKey(out, mTable);
  DBOperationWriteKey(out, mField);
  out.Put(uint16_t(mRepetition));
  return Error(0);
}

}  // namespace Velmar

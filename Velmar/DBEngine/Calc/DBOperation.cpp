// Calculation-tree nodes: construction and ownership.
#include "Velmar/DBEngine/Calc/DBOperation.h"

#include "Velmar/DBEngine/Calc/DBCalcTree.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBDepend.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"

#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"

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

// Counts above the reader's limit would not read back: refused.
constexpr size_t kDBOperationMaxCount = 1000;

Error DBOperationWriteCount(SwapOStream& out, size_t n) {
  if (n > kDBOperationMaxCount) return Error(1224);
  out.Put(uint16_t(n));
  return Error(0);
}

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
  if (Error e = WriteOpcode(out, mOpcode); e.code) return e;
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
  if (Error e = WriteOpcode(out, mOpcode); e.code) return e;
  if (Error e = DBOperationWriteCount(out, mArgs.size()); e.code) return e;
  return DBOperationWriteReversed(out, mArgs);
}

Error DBListArg::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(kDBListOp));
  if (Error e = DBOperationWriteCount(out, mItems.size()); e.code) return e;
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
  if (Error e = DBOperationWriteCount(out, mTests.size()); e.code) return e;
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
  if (Error e = DBOperationWriteCount(out, mResults.size()); e.code) return e;
  Error e = WriteOperand(out, mIndex.get());
  if (e.code) return e;
  return DBOperationWriteInOrder(out, mResults);
}

Error DBGetFunction::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  if (mOpcode <= 1000 || mOpcode > 1255) return Error(1224);
  out.Put(uint8_t(155));
  out.Put(uint8_t(mOpcode - 1000));
  return Error(0);
}

Error DBEval::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(mOpcode));
  if (mOpcode == 220) {
    if (Error e = DBOperationWriteCount(out, mArgs.size()); e.code) return e;
  }
  out.Put(uint16_t(mByReference ? 1 : 0));
  if (mOpcode == 221) return WriteOperand(out, mArgs.empty() ? nullptr : mArgs[0].get());
  return DBOperationWriteInOrder(out, mArgs);
}

Error DBLet::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  out.Put(uint8_t(223));
  if (Error e = DBOperationWriteCount(out, mVars.size()); e.code) return e;
  Error e = DBOperationWriteInOrder(out, mVars);
  if (e.code) return e;
  return WriteOperand(out, mBody.get());
}

Error DBLoop::WriteAsPolish(SwapOStream& out) const {
  if (DBOperationStackShort()) return Error(7);
  WriteOpcode(out, 2000);
  const size_t offset = std::min<size_t>(mLogicOffset, mVars.size());
  if (Error e = DBOperationWriteCount(out, offset); e.code) return e;
  for (size_t i = 0; i < offset; ++i) {
    Error e = WriteOperand(out, mVars[i].get());
    if (e.code) return e;
  }
  // A condition that cannot be written fails the loop: the stream would
  // not read back.
  if (Error e = WriteOperand(out, mBody.get()); e.code) return e;
  if (Error e = DBOperationWriteCount(out, mVars.size() - offset); e.code) return e;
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
  if (Error e = DBOperationWriteCount(out, mArgs.size()); e.code) return e;
  // A callee that cannot be written fails the call.
  if (Error e = WriteOperand(out, mFunction.get()); e.code) return e;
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
  if (Error e = DBOperationWriteCount(out, mArgs.size()); e.code) return e;
  if (Error e = WriteOperand(out, mKey.get()); e.code) return e;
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

// ---------------------------------------------------------------------------
// Tree services: children in child order, copies of the nodes' own fields,
// optimisation levels.  The walks themselves are DBCalc's.

namespace Velmar {

namespace {

// Conditions are optimised without the two low level bits.
constexpr uint32_t kDBOperationConditionMask = ~uint32_t(3);

void DBOperationSlots(std::vector<DBCalcPtr>& children, std::vector<DBCalcPtr*>& slots) {
  for (auto& child : children) slots.push_back(&child);
}

bool DBOperationIsAggregate(uint16_t opcode) {
  switch (opcode) {
    case 127: case 128: case 129: case 130: case 131: case 132: case 133: case 135: case 160:
    case 161:
      return true;
    default:
      return false;
  }
}

}  // namespace

void DBOperation::GetChildren(std::vector<DBCalc*>& list) {
  for (auto& operand : mOperands)
    if (operand) list.push_back(operand.release());
  mOperands.clear();
}

DBCalc* DBOperation::RightmostChild() const {
  const uint16_t kind = DBCalcSolver::GetNumberOfArgs(mOpcode);
  const int16_t arity = DBCalcSolver::Arity(kind);
  return arity > 0 ? GetOperand(uint32_t(arity - 1)) : nullptr;
}

void DBOperation::GetChildSlots(std::vector<DBCalcPtr*>& slots) { DBOperationSlots(mOperands, slots); }

DBCalc* DBOperation::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBOperation(mOpcode);
  copy->mOperands.resize(mOperands.size());
  return copy;
}

DBCalc* DBOperation::Optimize(uint32_t level) {
  if (StackShort()) return this;
  const uint32_t plain = level & kDBOperationConditionMask;
  const uint32_t byReference = plain | 2;
  auto at = [this](uint32_t i) -> DBCalcPtr* { return i < mOperands.size() ? &mOperands[i] : nullptr; };
  auto optimize = [](DBCalcPtr* slot, uint32_t childLevel) {
    if (slot) OptimizeChild(*slot, childLevel);
  };
  switch (mOpcode) {
    case 134:
      optimize(at(0), byReference);
      optimize(at(1), byReference);
      break;
    case 136: case 138:
      optimize(at(0), byReference);
      break;
    case 137: case 139: case 141:
      optimize(at(0), byReference);
      optimize(at(1), plain);
      break;
    case 61: case 64: case 227:
      optimize(at(0), plain);
      optimize(at(1), plain);
      break;
    case 74: case 79: case 222: case 228:
      optimize(at(0), plain);
      break;
    default: {
      const int16_t arity = DBCalcSolver::Arity(DBCalcSolver::GetNumberOfArgs(mOpcode));
      for (int16_t i = 0; i < arity; ++i) optimize(at(uint32_t(i)), plain);
      break;
    }
  }
  return this;
}

void DBVarArgsOper::GetChildSlots(std::vector<DBCalcPtr*>& slots) { DBOperationSlots(mArgs, slots); }

DBCalc* DBVarArgsOper::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBVarArgsOper(mOpcode);
  copy->mArgs.resize(mArgs.size());
  return copy;
}

DBCalc* DBVarArgsOper::Optimize(uint32_t level) {
  if (StackShort()) return this;
  const uint32_t plain = level & kDBOperationConditionMask;
  const bool lookup = mOpcode == 224 || mOpcode == 225;
  for (size_t i = 0; i < mArgs.size(); ++i) {
    const bool byReference = DBOperationIsAggregate(mOpcode) || (lookup && i == 0);
    OptimizeChild(mArgs[i], byReference ? (plain | 2) : plain);
  }
  return this;
}

void DBListArg::GetChildSlots(std::vector<DBCalcPtr*>& slots) { DBOperationSlots(mItems, slots); }

DBCalc* DBListArg::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBListArg();
  copy->mItems.resize(mItems.size());
  return copy;
}

DBCalc* DBListArg::Optimize(uint32_t level) {
  if (StackShort()) return this;
  for (auto& item : mItems) OptimizeChild(item, level & kDBOperationConditionMask);
  return this;
}

void DBIf::GetChildSlots(std::vector<DBCalcPtr*>& slots) {
  slots.push_back(&mTest);
  slots.push_back(&mThen);
  slots.push_back(&mElse);
}

DBCalc* DBIf::CopyNode(DBCalcSolver*) const { return new DBIf(nullptr, nullptr, nullptr); }

DBCalc* DBIf::Optimize(uint32_t level) {
  if (StackShort()) return this;
  OptimizeChild(mTest, level & kDBOperationConditionMask);
  OptimizeChild(mThen, level);
  OptimizeChild(mElse, level);
  return this;
}

DBCalc* DBCase::RightmostChild() const {
  if (mResults.empty()) return nullptr;
  return mResults.back() ? mResults.back().get() : mTests.back().get();
}

void DBCase::GetChildSlots(std::vector<DBCalcPtr*>& slots) {
  for (size_t i = 0; i < mTests.size(); ++i) {
    slots.push_back(&mTests[i]);
    slots.push_back(&mResults[i]);
  }
}

DBCalc* DBCase::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBCase();
  copy->mTests.resize(mTests.size());
  copy->mResults.resize(mResults.size());
  return copy;
}

DBCalc* DBCase::Optimize(uint32_t level) {
  if (StackShort()) return this;
  for (size_t i = 0; i < mTests.size(); ++i) {
    OptimizeChild(mTests[i], level & kDBOperationConditionMask);
    OptimizeChild(mResults[i], level);
  }
  return this;
}

void DBChoose::GetChildSlots(std::vector<DBCalcPtr*>& slots) {
  slots.push_back(&mIndex);
  DBOperationSlots(mResults, slots);
}

DBCalc* DBChoose::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBChoose(nullptr);
  copy->mResults.resize(mResults.size());
  return copy;
}

DBCalc* DBChoose::Optimize(uint32_t level) {
  if (StackShort()) return this;
  OptimizeChild(mIndex, level & kDBOperationConditionMask);
  for (auto& result : mResults) OptimizeChild(result, level);
  return this;
}

DBCalc* DBGetFunction::PartialEvaluate(DBFileUser* fileUser, DBCursor* cursor, int16_t repetition,
                                       const HBAbstractKey&, const HBAbstractKey&) {
  DBData value;
  // An error leaves the value empty, which is what the filter then sees.
  if (fileUser) (void)fileUser->GetValue(mOpcode, cursor, repetition, value);
  unistring text;
  (void)value.GetAsText().GetBuffer().Get(text, 0, value.GetAsText().GetLength());
  return new DBConstantArg(text);
}

void DBEval::GetChildSlots(std::vector<DBCalcPtr*>& slots) { DBOperationSlots(mArgs, slots); }

DBCalc* DBFieldRefArg::PartialEvaluate(DBFileUser*, DBCursor* cursor, int16_t,
                                       const HBAbstractKey&, const HBAbstractKey& recordTable) {
  if (!(mTable == recordTable)) return this;
  auto* constant = new DBConstantArg(unistring());
  if (cursor) {
    DBData value;
    const DBFieldSpec spec(mTable, mField, int16_t(mRepetition));
    if (cursor->GetData(value, spec, nullptr, 0xFFFF, 0xFFFF).code == 0) constant->SetValue(value);
  }
  return constant;
}

DBCalc* DBEval::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBEval(mOpcode, nullptr);
  copy->mArgs.resize(mArgs.size());
  copy->mByReference = mByReference;
  return copy;
}

DBCalc* DBEval::Optimize(uint32_t level) {
  if (StackShort()) return this;
  mByReference = (level & 2) != 0;
  for (auto& arg : mArgs) OptimizeChild(arg, level & kDBOperationConditionMask);
  return this;
}

void DBLet::GetChildSlots(std::vector<DBCalcPtr*>& slots) {
  DBOperationSlots(mVars, slots);
  slots.push_back(&mBody);
}

DBCalc* DBLet::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBLet(223);
  copy->mVars.resize(mVars.size());
  return copy;
}

DBCalc* DBLet::Optimize(uint32_t level) {
  if (StackShort()) return this;
  for (auto& var : mVars) OptimizeChild(var, level & kDBOperationConditionMask);
  OptimizeChild(mBody, level);
  return this;
}

void DBLoop::GetChildSlots(std::vector<DBCalcPtr*>& slots) {
  DBLet::GetChildSlots(slots);
  slots.push_back(&mResult);
}

DBCalc* DBLoop::CopyNode(DBCalcSolver*) const {
  auto* copy = new DBLoop();
  copy->mVars.resize(mVars.size());
  copy->mLogicOffset = mLogicOffset;
  return copy;
}

DBCalc* DBLoop::Optimize(uint32_t level) {
  if (StackShort()) return this;
  for (auto& var : mVars) OptimizeChild(var, level & kDBOperationConditionMask);
  OptimizeChild(mBody, level & kDBOperationConditionMask);
  OptimizeChild(mResult, level);
  return this;
}

void DBFunctionCall::GetChildSlots(std::vector<DBCalcPtr*>& slots) { DBOperationSlots(mArgs, slots); }

DBCalc* DBFunctionCall::CopyNode(DBCalcSolver*) const {
  if (!mFunction) return nullptr;
  auto* copy = new DBFunctionCall(new DBKeyArg(mFunction->GetKey()), false);
  copy->mArgs.resize(mArgs.size());
  return copy;
}

bool DBFunctionCall::SameNode(const DBCalc& other) const {
  const auto& o = static_cast<const DBFunctionCall&>(other);
  return mFunction && o.mFunction && mFunction->GetKey() == o.mFunction->GetKey();
}

DBCalc* DBFunctionCall::Optimize(uint32_t level) {
  if (StackShort()) return this;
  // A call whose value is the formula's value becomes a tail call.
  if (level & 1) mOpcode = kDBTailCallOp;
  for (auto& arg : mArgs) OptimizeChild(arg, level & kDBOperationConditionMask);
  return this;
}

void DBPluginFunction::GetChildSlots(std::vector<DBCalcPtr*>& slots) { DBOperationSlots(mArgs, slots); }

DBCalc* DBPluginFunction::CopyNode(DBCalcSolver*) const {
  if (!mKey) return nullptr;
  auto* copy = new DBPluginFunction(new DBPluginOpcodeArg(mKey->GetKey()));
  copy->mArgs.resize(mArgs.size());
  return copy;
}

bool DBPluginFunction::SameNode(const DBCalc& other) const {
  const auto& o = static_cast<const DBPluginFunction&>(other);
  return mKey && o.mKey && mKey->GetKey() == o.mKey->GetKey();
}

// ---------------------------------------------------------------------------
// Dependency entries of a field reference.

void DBFieldRefArg::WriteDependencies(const DBFieldSpec& owner, DBCalcTree& tree,
                                      uint32_t flags) const {
  (void)owner;
  HBPosition* pos = tree.GetDependPos();
  if (pos == nullptr) return;
  uint8_t kind = 1;
  if ((flags & 1) && !(flags & 4)) kind = (flags & 2) ? 0 : 1;
  const DBField& owning = tree.GetField();
  const bool ownOccurrence = mTable == tree.GetTableKey() || mTable == KUnknown;
  if ((flags & 1) && (flags & 4)) {
    const uint8_t four = 4;
    pos->Put(KSummaryFields, &four, 1);
    if (ownOccurrence) {
      DBField referenced(owning.GetFileUser(), DBFieldSpec(mTable, mField, 1));
      DBField::SummaryDef summary;
      if (referenced.GetFieldType() == DBField::kSummary && referenced.GetSummaryDef(summary)) {
        HBKey<15> spec;
        summary.mSummarized.GetFieldSpecKey(spec);
        const uint8_t zero = 0, two = 2;
        if (!spec.IsEmpty()) pos->Put(spec, &zero, 1);
        if (summary.NeedsAuxField()) {
          summary.mAux.GetFieldSpecKey(spec);
          if (!spec.IsEmpty()) pos->Put(spec, &two, 1);
        }
        if (owning.GetFieldType() == DBField::kCalculated &&
            !(owning.GetOptions() & DBField::kGlobal))
          tree.SetFieldOption(DBField::kUnstored);
      }
    }
  }
  HBKey<255> entry;
  if (!ownOccurrence) {
    if ((flags & 0x10) || tree.GetSelector() == 1) {
      if (HBPosition* store = tree.GetStorePos())
        DBDepend::WriteRelationalDependency(*store, owning.GetKey(), tree.GetTableKey(), mTable);
    } else if (owning.GetFieldType() == DBField::kCalculated &&
               !(owning.GetOptions() & DBField::kGlobal)) {
      tree.SetFieldOption(DBField::kUnstored);
    }
    HBKey<15> spec;
    DBFieldSpec(mTable, mField, 1).GetFieldSpecKey(spec);
    entry = spec;
  } else {
    entry = mField;
  }
  if (entry.IsEmpty()) return;
  uint8_t bytes[4] = {};
  uint32_t size = 0;
  if (pos->Get(entry, bytes, size, sizeof bytes) == HBPosition::kDataEntry && size == 1)
    kind = DBDepend::CombineFieldDependencies(bytes[0], kind);
  pos->Put(entry, &kind, 1);
}

}  // namespace Velmar

// The operator and control-form nodes of calculation trees.
//
// Every node owns its operands; an absent operand (a missing else of If)
// is null.  Operands are held in argument order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBPluginOpcode.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class SwapOStream;

// An operator or fixed-kind function with up to six operands.
class DBOperation : public DBCalc {
 public:
  ~DBOperation() override {
    DeferDelete(mOperands);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBOperation(uint16_t opcode, DBCalc* a = nullptr, DBCalc* b = nullptr,
                       DBCalc* c = nullptr, DBCalc* d = nullptr, DBCalc* e = nullptr,
                       DBCalc* f = nullptr);
  uint32_t GetOperandCount() const { return uint32_t(mOperands.size()); }
  DBCalc* GetOperand(uint32_t i) const { return i < mOperands.size() ? mOperands[i].get() : nullptr; }
  void GetChildren(std::vector<DBCalc*>& list) override;
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return GetOperand(0); }
  DBCalc* RightmostChild() const override;
  bool IsOptimizableFilter(const DBFileUser* fileUser, const HBAbstractKey& contextTable,
                           const HBAbstractKey& filterTable,
                           const HBAbstractKey* secondTable) const override;
  Error GetFilteredSet(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                       DBAbstractRidList& out) const override;
  // `node` is a reference to a stored, indexed or indexable normal or
  // calculated field of the occurrence `tableKey`, and `other` a constant
  // or a Get value.
  static bool IsSimpleFieldOp(const DBCalc* node, const DBCalc* other,
                              const DBFileUser* fileUser, const HBAbstractKey& tableKey);

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  bool EmptySlotsEqual() const override { return true; }
  int ClientOnlySelf() const override { return -1; }

  std::vector<DBCalcPtr> mOperands;
};

// A call with a variable number of arguments (at most 1000).
class DBVarArgsOper : public DBCalc {
 public:
  ~DBVarArgsOper() override {
    DeferDelete(mArgs);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  static constexpr uint32_t kMaxArgs = 1000;
  explicit DBVarArgsOper(uint16_t opcode) : DBCalc(opcode) {}
  // Takes ownership; false (and the node deleted) for a 1001st argument.
  bool AddArg(DBCalc* arg);
  const std::vector<DBCalcPtr>& GetArgs() const { return mArgs; }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mArgs.empty() ? nullptr : mArgs.front().get(); }
  DBCalc* RightmostChild() const override { return mArgs.empty() ? nullptr : mArgs.back().get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return -1; }

  std::vector<DBCalcPtr> mArgs;
};

// A bracketed list [a ; b ; ...] inside an argument list.
class DBListArg : public DBCalc {
 public:
  ~DBListArg() override {
    DeferDelete(mItems);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  DBListArg() : DBCalc(kDBListOp) {}
  void AddItem(DBCalc* item) { mItems.emplace_back(item); }
  const std::vector<DBCalcPtr>& GetItems() const { return mItems; }
  // Frees every item.
  void Clear() {
    DeferDelete(mItems);
    mItems.clear();
  }
  bool IsList() const override { return true; }
  bool AsBool() const override { return !mItems.empty(); }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mItems.empty() ? nullptr : mItems.front().get(); }
  DBCalc* RightmostChild() const override { return mItems.empty() ? nullptr : mItems.back().get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return -1; }

 private:
  std::vector<DBCalcPtr> mItems;
};

class DBIf : public DBCalc {
 public:
  ~DBIf() override {
    DeferDelete(mTest);
    DeferDelete(mThen);
    DeferDelete(mElse);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  DBIf(DBCalc* test, DBCalc* then, DBCalc* otherwise)
      : DBCalc(75), mTest(test), mThen(then), mElse(otherwise) {}
  DBCalc* GetTest() const { return mTest.get(); }
  DBCalc* GetThen() const { return mThen.get(); }
  DBCalc* GetElse() const { return mElse.get(); }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mTest.get(); }
  DBCalc* RightmostChild() const override { return mElse ? mElse.get() : mThen.get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return -1; }

 private:
  DBCalcPtr mTest, mThen, mElse;
};

class DBCase : public DBCalc {
 public:
  ~DBCase() override {
    DeferDelete(mTests);
    DeferDelete(mResults);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBCase(uint32_t reserve = 0) : DBCalc(76) {
    mTests.reserve(reserve);
    mResults.reserve(reserve);
  }
  void AddCase(DBCalc* test, DBCalc* result) {
    mTests.emplace_back(test);
    mResults.emplace_back(result);
  }
  uint32_t GetCount() const { return uint32_t(mTests.size()); }
  DBCalc* GetTest(uint32_t i) const { return mTests[i].get(); }
  DBCalc* GetResult(uint32_t i) const { return mResults[i].get(); }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mTests.empty() ? nullptr : mTests.front().get(); }
  DBCalc* RightmostChild() const override;

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return -1; }

 private:
  std::vector<DBCalcPtr> mTests, mResults;
};

class DBChoose : public DBCalc {
 public:
  ~DBChoose() override {
    DeferDelete(mIndex);
    DeferDelete(mResults);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBChoose(DBCalc* index, uint32_t reserve = 0) : DBCalc(77), mIndex(index) {
    mResults.reserve(reserve);
  }
  void AddResult(DBCalc* result) { mResults.emplace_back(result); }
  DBCalc* GetIndex() const { return mIndex.get(); }
  const std::vector<DBCalcPtr>& GetResults() const { return mResults; }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mIndex.get(); }
  DBCalc* RightmostChild() const override {
    return mResults.empty() ? nullptr : mResults.back().get();
  }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return -1; }

 private:
  DBCalcPtr mIndex;
  std::vector<DBCalcPtr> mResults;
};

// Get with its selector: opcode 1000 + selector.
class DBGetFunction : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBGetFunction(uint16_t parameterId) : DBCalc(parameterId) {}
  uint16_t GetParameterId() const { return mOpcode; }
  // A text constant holding the selector's current value.
  DBCalc* PartialEvaluate(DBFileUser* fileUser, DBCursor* cursor, int16_t repetition,
                          const HBAbstractKey& filterTable, const HBAbstractKey& recordTable) override;

 protected:
  DBCalc* CopyNode(DBCalcSolver*) const override { return new DBGetFunction(mOpcode); }
};

// Evaluate (220) and GetField (221).
class DBEval : public DBCalc {
 public:
  ~DBEval() override {
    DeferDelete(mArgs);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  DBEval(uint16_t opcode, DBCalc* first) : DBCalc(opcode) { AddArg(first); }
  // Set by the optimiser when the node is used by reference.
  void SetByReference(bool on) { mByReference = on; }
  bool IsByReference() const { return mByReference; }
  void AddArg(DBCalc* arg) {
    if (arg) mArgs.emplace_back(arg);
  }
  const std::vector<DBCalcPtr>& GetArgs() const { return mArgs; }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mArgs.empty() ? nullptr : mArgs.front().get(); }
  DBCalc* RightmostChild() const override { return mArgs.empty() ? nullptr : mArgs.back().get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  bool SameNode(const DBCalc& other) const override {
    return mByReference == static_cast<const DBEval&>(other).mByReference;
  }
  int ClientOnlySelf() const override { return -1; }

 private:
  std::vector<DBCalcPtr> mArgs;
  bool mByReference = false;
};

// Let (223): assignments in order, then the body.
class DBLet : public DBCalc {
 public:
  ~DBLet() override {
    DeferDelete(mVars);
    DeferDelete(mBody);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBLet(uint16_t opcode = 223) : DBCalc(opcode) {}
  void AddVar(DBCalc* value) { mVars.emplace_back(value); }
  void SetBody(DBCalc* body) { mBody.reset(body); }
  const std::vector<DBCalcPtr>& GetVars() const { return mVars; }
  DBCalc* GetBody() const { return mBody.get(); }
  DBCalc* ReleaseBody() { return mBody.release(); }
  // Replaces definition `index` (freeing the one there).
  void SetVar(uint32_t index, DBCalc* value) {
    if (index < mVars.size()) mVars[index].reset(value);
    else delete value;
  }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override {
    return mVars.empty() ? mBody.get() : mVars.front().get();
  }
  DBCalc* RightmostChild() const override { return mBody.get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return -1; }

  std::vector<DBCalcPtr> mVars;
  DBCalcPtr mBody;
};

// While (2000): the initial assignments, then (from the logic offset) the
// loop assignments; the condition sits in the body slot.
class DBLoop : public DBLet {
 public:
  ~DBLoop() override {
    DeferDelete(mResult);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  DBLoop() : DBLet(2000) {}
  void SetLogicOffset() { mLogicOffset = uint16_t(mVars.size()); }
  void SetLogicOffset(uint16_t offset) { mLogicOffset = offset; }
  uint16_t GetLogicOffset() const { return mLogicOffset; }
  void SetResult(DBCalc* result) { mResult.reset(result); }
  DBCalc* GetResult() const { return mResult.get(); }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* RightmostChild() const override { return mResult.get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  bool SameNode(const DBCalc& other) const override {
    return mLogicOffset == static_cast<const DBLoop&>(other).mLogicOffset;
  }

 private:
  uint16_t mLogicOffset = 0;
  DBCalcPtr mResult;
};

// A variable of an enclosing Let, While or custom function (opcode 24).
class DBVar : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBVar(uint16_t number) : DBCalc(kDBVarOp), mNumber(number) {}
  uint16_t GetNumber() const { return mNumber; }

 protected:
  DBCalc* CopyNode(DBCalcSolver*) const override { return new DBVar(mNumber); }
  bool SameNode(const DBCalc& other) const override {
    return mNumber == static_cast<const DBVar&>(other).mNumber;
  }

 private:
  uint16_t mNumber;
};

// A "$" or "$$" variable (opcode 26).  The name keeps its leading "$" (and
// a second "$") in ASCII form.
class DBScopedVar : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBScopedVar(const unistring& name);
  const unistring& GetName() const { return mName; }

 protected:
  DBCalc* CopyNode(DBCalcSolver*) const override { return new DBScopedVar(mName); }
  bool SameNode(const DBCalc& other) const override {
    return mName == static_cast<const DBScopedVar&>(other).mName;
  }

 private:
  unistring mName;
};

// A custom function's key (opcode 20).
class DBKeyArg : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBKeyArg(const HBAbstractKey& key) : DBCalc(kDBKeyData), mKey(key) {}
  const HBSerialKey<5>& GetKey() const { return mKey; }

 protected:
  DBCalc* CopyNode(DBCalcSolver*) const override { return new DBKeyArg(mKey); }
  bool SameNode(const DBCalc& other) const override {
    return mKey == static_cast<const DBKeyArg&>(other).mKey;
  }

 private:
  HBSerialKey<5> mKey;
};

// A custom-function call (27, or 28 for a tail call).
class DBFunctionCall : public DBCalc {
 public:
  ~DBFunctionCall() override {
    DeferDeleteAny(mFunction);
    DeferDelete(mArgs);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  DBFunctionCall(DBKeyArg* function, bool tailCall)
      : DBCalc(tailCall ? kDBTailCallOp : kDBFncCallOp), mFunction(function) {}
  void AddArg(DBCalc* arg) { mArgs.emplace_back(arg); }
  DBKeyArg* GetFunction() const { return mFunction.get(); }
  const std::vector<DBCalcPtr>& GetArgs() const { return mArgs; }
  DBCalc* Optimize(uint32_t level) override;
  DBCalc* LeftmostChild() const override { return mArgs.empty() ? nullptr : mArgs.front().get(); }
  DBCalc* RightmostChild() const override { return mArgs.empty() ? nullptr : mArgs.back().get(); }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  bool SameNode(const DBCalc& other) const override;

 private:
  std::unique_ptr<DBKeyArg> mFunction;
  std::vector<DBCalcPtr> mArgs;
};

// The key of a plug-in function (opcode 21).
class DBPluginOpcodeArg : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBPluginOpcodeArg(const DBPluginOpcode& key) : DBCalc(kDBPluginOpData), mKey(key) {}
  const DBPluginOpcode& GetKey() const { return mKey; }

 protected:
  DBCalc* CopyNode(DBCalcSolver*) const override { return new DBPluginOpcodeArg(mKey); }
  bool SameNode(const DBCalc& other) const override {
    return mKey == static_cast<const DBPluginOpcodeArg&>(other).mKey;
  }

 private:
  DBPluginOpcode mKey;
};

// A plug-in function call (opcode 29).
class DBPluginFunction : public DBCalc {
 public:
  ~DBPluginFunction() override {
    DeferDeleteAny(mKey);
    DeferDelete(mArgs);
  }
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBPluginFunction(DBPluginOpcodeArg* key) : DBCalc(kDBPluginOp), mKey(key) {}
  void AddArg(DBCalc* arg) { mArgs.emplace_back(arg); }
  const DBPluginOpcodeArg* GetKey() const { return mKey.get(); }
  const std::vector<DBCalcPtr>& GetArgs() const { return mArgs; }
  // The registered argument limits; false when the function is not
  // registered.
  bool GetArgumentSpec(int16_t& minimum, uint16_t& maximum) const;
  DBCalc* LeftmostChild() const override { return mArgs.empty() ? nullptr : mArgs.front().get(); }
  DBCalc* RightmostChild() const override { return mArgs.empty() ? nullptr : mArgs.back().get(); }
  // Arguments are neither optimised nor partially evaluated.
  DBCalc* PartialEvaluate(DBFileUser*, DBCursor*, int16_t, const HBAbstractKey&,
                          const HBAbstractKey&) override {
    return this;
  }

 protected:
  void GetChildSlots(std::vector<DBCalcPtr*>& slots) override;
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  bool SameNode(const DBCalc& other) const override;

 private:
  std::unique_ptr<DBPluginOpcodeArg> mKey;
  std::vector<DBCalcPtr> mArgs;
};

// A field reference (opcode 22, or 23 when used by reference): the table
// occurrence and field keys, the repetition and how it was written.
class DBFieldRefArg : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  DBFieldRefArg(const HBAbstractKey& table, const HBAbstractKey& field, uint16_t repetition,
                uint8_t kind)
      : DBCalc(kDBFieldOp), mTable(table), mField(field), mRepetition(repetition), mKind(kind) {}
  const HBSerialKey<5>& GetTableKey() const { return mTable; }
  const HBSerialKey<5>& GetFieldKey() const { return mField; }
  uint16_t GetRepetition() const { return mRepetition; }
  uint8_t GetReferenceKind() const { return mKind; }
  // Set by the optimiser: stored as 23 (used by reference).
  void SetByReference(bool on) { mOpcode = on ? kDBFieldRefOp : kDBFieldOp; }
  // A reference to the current record's table occurrence becomes a text
  // constant holding the field's value in the cursor's record (a failed
  // read gives the empty value); other references stay.
  DBCalc* PartialEvaluate(DBFileUser* fileUser, DBCursor* cursor, int16_t repetition,
                          const HBAbstractKey& filterTable, const HBAbstractKey& recordTable) override;
  // Writes the entry of the referenced field: its own key for the tree's
  // occurrence, its field-spec key for another occurrence, combined with
  // an entry already there.
  void WriteDependencies(const DBFieldSpec& owner, DBCalcTree& tree,
                         uint32_t flags) const override;
  // Level bit 2 marks the reference as used by reference (23).
  DBCalc* Optimize(uint32_t level) override {
    if (level & 2) mOpcode = kDBFieldRefOp;
    return this;
  }

 protected:
  // A copy reads the field again (22).
  DBCalc* CopyNode(DBCalcSolver*) const override {
    return new DBFieldRefArg(mTable, mField, mRepetition, mKind);
  }
  bool SameNode(const DBCalc& other) const override {
    const auto& o = static_cast<const DBFieldRefArg&>(other);
    return mKind == o.mKind && mTable == o.mTable && mField == o.mField &&
           mRepetition == o.mRepetition;
  }
  int ClientOnlySelf() const override { return 0; }

 private:
  HBSerialKey<5> mTable, mField;
  uint16_t mRepetition;
  uint8_t mKind;
};

}  // namespace Velmar

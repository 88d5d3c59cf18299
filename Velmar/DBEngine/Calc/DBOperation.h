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

using DBCalcPtr = std::unique_ptr<DBCalc>;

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
  DBCalc* GetOperand(uint32_t i) const { return mOperands[i].get(); }

 protected:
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

 protected:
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

 protected:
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

 private:
  unistring mName;
};

// A custom function's key (opcode 20).
class DBKeyArg : public DBCalc {
 public:
  Error WriteAsPolish(SwapOStream& out) const override;
  explicit DBKeyArg(const HBAbstractKey& key) : DBCalc(kDBKeyData), mKey(key) {}
  const HBSerialKey<5>& GetKey() const { return mKey; }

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

 private:
  HBSerialKey<5> mTable, mField;
  uint16_t mRepetition;
  uint8_t mKind;
};

}  // namespace Velmar

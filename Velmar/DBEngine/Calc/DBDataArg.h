// Velmar::DBDataArg and its constant kinds: the value nodes of calculation
// trees.
//
// A value node holds one value: a number (FixPt, with the format option
// that records how it was written: 32 plain, 64 with an exponent), a text,
// or a boolean.  DBConstantArg is a constant of a formula (opcode 16
// number, 17 boolean, 19 text, 0 the empty formula); DBSymbolArg is a text
// constant holding a name that was not resolved (opcode 11), with a flag
// telling whether it was written between "${" and "}".
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class SwapOStream;

class DBDataArg : public DBCalc {
 public:
  enum ValueType : uint8_t { kEmpty = 0, kNumber = 1, kText = 2, kBoolean = 3 };

  explicit DBDataArg(uint16_t opcode) : DBCalc(opcode) {}
  DBDataArg* AsDataArg() override { return this; }
  // Numbers and booleans as 16 and the stored number; texts as 19, the
  // text with U+E004 stored as a space, and style byte 0; the empty
  // constant as 0.
  Error WriteAsPolish(SwapOStream& out) const override;
  Error WriteConstant(SwapOStream& out) const override;

  ValueType GetValueType() const { return mType; }
  const FixPt& GetNumber() const { return mNumber; }
  const unistring& GetText() const { return mText; }
  bool GetBoolean() const { return mBoolean; }
  void SetNumber(const FixPt& n) { mType = kNumber; mNumber = n; }
  void SetText(const unistring& t) { mType = kText; mText = t; }
  void SetBoolean(bool b) { mType = kBoolean; mBoolean = b; }
  void SetFormatOptions(uint16_t options) { mFormatOptions = options; }
  uint16_t GetFormatOptions() const { return mFormatOptions; }

  // ----- values as the evaluator uses them -----
  // "?": the not-a-number value.
  void SetToQuestion() { SetNumber(FixPt::kNaN); }
  bool IsQuestion() const { return mType == kNumber && !mNumber.IsValid(); }
  // Empty text.
  void Clear() { mType = kText; mText.clear(); }
  bool IsEmptyValue() const {
    return mType == kEmpty || (mType == kText && mText.empty()) ||
           (mType == kNumber && mNumber.IsEmpty());
  }
  // The truth of the value: a number not 0; a text by the number it reads
  // as; empty is false.
  bool AsBool() const;
  void SetValue(bool b) { SetNumber(FixPt(b ? 1 : 0, FixPt())); }
  void SetValue(int n) { SetNumber(FixPt(n, FixPt())); }
  void SetValue(const DBDataArg& other);
  // The value as a number (a text is read as its digits) and as text.
  FixPt NumberValue() const;
  unistring TextValue() const;
  // Raises the number's precision to `digits` when lower.
  void RaisePrecision(int digits);

  // ----- built-in operations: compute in this node -----
  Error True();
  Error False();
  Error ParagraphSign();
  Error Pi();
  Error Add(const DBDataArg& b);
  Error Subtract(const DBDataArg& b);
  Error Multiply(const DBDataArg& b);
  Error Divide(const DBDataArg& b);
  Error Power(const DBDataArg& b);
  Error Div(const DBDataArg& b);
  Error Mod(const DBDataArg& b);
  Error Negate();
  Error Abs();
  Error Int();
  Error Sign();
  Error GetAsText();
  Error GetAsNumber();
  Error IsEmpty();
  Error Length();
  Error Exact(const DBDataArg& b);
  Error GetAsBoolean();
  Error ValueCount();
  Error GetValue(const DBDataArg& b);
  Error Upper();
  Error Lower();
  Error Concat(const DBDataArg& b);
  Error IsEqual(const DBDataArg& b);
  Error IsNotEqual(const DBDataArg& b);
  Error IsLessThan(const DBDataArg& b);
  Error IsLessThanOrEql(const DBDataArg& b);
  Error IsGrtrThan(const DBDataArg& b);
  Error IsGrtrThanOrEql(const DBDataArg& b);
  Error Left(const DBDataArg& b);
  Error Right(const DBDataArg& b);
  Error Middle(const DBDataArg& b, const DBDataArg& c);
  // Aggregates over the argument nodes, into `result`.
  static Error Sum(const std::vector<DBDataArg*>& args, DBDataArg& result);
  static Error Count(const std::vector<DBDataArg*>& args, DBDataArg& result);
  static Error Average(const std::vector<DBDataArg*>& args, DBDataArg& result);
  static Error Max(const std::vector<DBDataArg*>& args, DBDataArg& result);
  static Error Min(const std::vector<DBDataArg*>& args, DBDataArg& result);

 protected:
  ValueType mType = kEmpty;
  bool mBoolean = false;
  uint16_t mFormatOptions = 32;
  FixPt mNumber;
  unistring mText;
};

class DBConstantArg : public DBDataArg {
 public:
  // The empty constant (opcode 0).
  DBConstantArg() : DBDataArg(kDBEmptyOp) {}
  explicit DBConstantArg(const FixPt& n) : DBDataArg(kDBNumData) { SetNumber(n); }
  explicit DBConstantArg(const unistring& t) : DBDataArg(kDBStringData) { SetText(t); }
  explicit DBConstantArg(bool b) : DBDataArg(kDBBoolData) { SetBoolean(b); }
};

class DBSymbolArg : public DBDataArg {
 public:
  DBSymbolArg(const unistring& name, bool bracketed) : DBDataArg(kDBSymbolOp), mBracketed(bracketed) {
    SetText(name);
  }
  bool IsBracketed() const { return mBracketed; }
  Error WriteAsPolish(SwapOStream& out) const override;
  Error WriteConstant(SwapOStream& out) const override { return WriteAsPolish(out); }

 private:
  bool mBracketed;
};

}  // namespace Velmar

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

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class SwapOStream;

class DBDataArg : public DBCalc {
 public:
  enum ValueType : uint8_t { kEmpty = 0, kNumber = 1, kText = 2, kBoolean = 3 };

  explicit DBDataArg(uint16_t opcode) : DBCalc(opcode) {}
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

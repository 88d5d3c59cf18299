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
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class DBCalcSolver;
class DBExpressionEnv;
class DateTime;
class SwapOStream;

class DBDataArg : public DBCalc {
 public:
  enum ValueType : uint8_t { kEmpty = 0, kNumber = 1, kText = 2, kBoolean = 3 };

  explicit DBDataArg(uint16_t opcode) : DBCalc(opcode) {}
  DBDataArg* AsDataArg() override { return this; }
  // The opcode of a value node for a value of data type `kind` (1 text 19,
  // 2 number 16, 3 to 5 date, time, timestamp 18, 6 container 308,
  // 7 Boolean 17); 2 for any other kind.
  static uint16_t GetCalcOpcode(int32_t kind);
  // Numbers and booleans as 16 and the stored number; texts as 19, the
  // text with U+E004 stored as a space, and style byte 0; the empty
  // constant as 0.
  Error WriteAsPolish(SwapOStream& out) const override;
  Error WriteConstant(SwapOStream& out) const override;

  ValueType GetValueType() const { return mType; }
  const FixPt& GetNumber() const { return mNumber; }
  const unistring& GetText() const { return mText; }
  bool GetBoolean() const { return mBoolean; }
  // A number of declared type 2 (number), or of a date kind: 3 a date as
  // its day number, 4 a time as seconds, 5 a timestamp as seconds since the
  // start of 1 January of year 1.
  void SetNumber(const FixPt& n, DBDataType type = kDBDataType_Number) {
    mType = kNumber;
    mNumber = n;
    mDataType = type;
    mContainer.reset();
  }
  void SetText(const unistring& t) { mType = kText; mText = t; mContainer.reset(); }
  void SetBoolean(bool b) { mType = kBoolean; mBoolean = b; mContainer.reset(); }
  // A container value: the node keeps a copy of `value` beside its text
  // form (the text the container gives), so text functions see that text
  // and the container functions its streams.  Nodes copied from this one
  // share the copy, which is never changed once set.
  void SetContainer(const DBData& value);
  // The container value, or null when the node holds none.
  const DBData* GetContainerValue() const { return mContainer.get(); }
  // The declared type: 1 text (also the empty value), 2 number, 3 date,
  // 4 time, 5 timestamp, 7 boolean.
  DBDataType GetDataType() const;
  void SetFormatOptions(uint16_t options) { mFormatOptions = options; }
  uint16_t GetFormatOptions() const { return mFormatOptions; }

  // ----- values as the evaluator uses them -----
  // "?": the invalid number (a number of type 2 in parse state 4).
  void SetToNaN() { SetNumber(FixPt::kNaN); }
  void SetToQuestion() { SetToNaN(); }
  bool IsQuestion() const { return mType == kNumber && !mNumber.IsValid(); }
  // Empty text.
  // Empty text (a pooled node also forgets the field it was read from).
  void Clear() {
    mType = kText;
    mText.clear();
    mFieldSpec = DBFieldSpec();
    mContainer.reset();
  }
  bool IsEmptyValue() const {
    if (mContainer) return mContainer->IsEmpty();
    return mType == kEmpty || (mType == kText && mText.empty()) ||
           (mType == kNumber && mNumber.IsEmpty());
  }
  // The truth of the value: a number not 0; a text by the number it reads
  // as; empty is false.
  bool AsBool() const override;
  void SetValue(bool b) { SetNumber(FixPt(b ? 1 : 0, FixPt())); }
  void SetValue(int n) { SetNumber(FixPt(n, FixPt())); }
  void SetValue(const DBDataArg& other);
  // The value of a field or of a Get selector: a number for the number
  // and date kinds (read from the value's text), text otherwise.
  void SetValue(const DBData& data);
  // A binary floating-point result: written with "%.20g" and read back in
  // the fixed English conventions, at the number's current precision.
  void SetValue(double d);
  // Date kinds.  SetDateTime stores `dt` as a number of `type` (3, 4 or 5).
  // GetAsDate reads the value as a date (a number as a day number, a
  // timestamp by its date part, a text by parsing it), GetAsTime as a time
  // (a number as seconds, a timestamp by its time of day), GetAsTimeStamp
  // as a timestamp.  Each returns false for an empty value or one that is
  // not a valid date, time or timestamp.
  void SetDateTime(const DateTime& dt, DBDataType type);
  bool GetAsDate(DateTime& out) const;
  bool GetAsTime(DateTime& out) const;
  bool GetAsTimeStamp(DateTime& out) const;
  // The value as a number (a text is read as its digits) and as text.
  FixPt NumberValue() const;
  unistring TextValue() const;
  // Raises the number's precision to `digits` when lower.
  void RaisePrecision(int digits);

  // The common path of the encoding functions: the bytes of `input`'s
  // value (see DBData::RunEncoder) go through `encoder` and its result
  // becomes this node's value.  With `check`, a guest of application type
  // 2 gets the invalid number and 4.  On an error the node holds the
  // invalid number and the error is returned.
  Error InternalRunEncoder(DBExpressionEnv& env, const DBDataArg& input, const DBData::Encoder& encoder,
                           bool check);

  // ----- built-in operations: compute in this node -----
  // The declared type of the result of + and - for operands of the given
  // declared types (a type above 6 counts as a number).
  static DBDataType GetReturnNativeType(int left, int right);
  // The arc tangent of this node (y) over `x`, in the quadrant of (x, y);
  // no formula function calls it.
  Error ATan2(const DBDataArg& x);
  Error IsValid();
  // Every unit of the text through the kanji-numeral mapping (modern or
  // old forms); no formula names, NumToJText uses them.
  Error GetAsKanjiNumeral();
  Error GetAsOldKanjiNumeral();
  // Adds the whole part of `increment` to the last run of decimal digits
  // of `text`, keeping the run's width (leading zeros) and full-width
  // digits; a text without digits gets the increment appended, an empty
  // text counts as "1".  Also the rule of auto-entered serial numbers.
  static Error IncrementSerialNumber(unistring& text, const FixPt& increment, const Locale& locale);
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
  // Compiles this node's value, read as formula text, and evaluates it in
  // `env` into `result` (level 3 optimisation when `optimize`).  A text
  // that does not parse gives its error (a scan error's span set to 0..0)
  // and "?"; memory exhaustion gives 2 and "?".
  Error Evaluate(const DBExpressionEnv& env, DBDataArg& result, bool optimize,
                 bool cursorOption) const;

  // ----- bodies of the built-in functions -----
  // The evaluator reaches them through DBCalcDispatch, which says how each
  // form is called; each family defines its bodies in a source file of its
  // own and registers them there.  A body computes in this node and
  // returns an error; on an error the evaluator makes the node "?" (except
  // for the bodies taking a second operand read from a field, the kind-4
  // functions).  `flag` is set when field data a body read was not empty.

  // No operand besides this node (or a fresh node for functions without
  // arguments).
  Error ACos();
  Error ASin();
  Error ATan();
  Error AllStyles();
  Error Bold();
  Error Ceiling();
  Error CentralEurope();
  Error Condense();
  Error Cos();
  Error Cyrillic();
  Error Day();
  Error DayName();
  Error DayNameJ();
  Error DayOfWeek();
  Error DayOfYear();
  Error Degrees();
  Error DoubleUnderline();
  Error Exp();
  // The text-style constant Extend; the repeating-field Extend takes the
  // environment and the flag.
  Error Extend();
  Error Floor();
  Error GetAsCSS();
  Error GetAsDate();
  Error GetAsSVG();
  Error GetAsTime();
  Error GetAsTimestamp();
  Error Greek();
  Error Higher();
  Error HighlightYellow();
  Error Hiragana();
  Error Hour();
  Error Italic();
  Error KanaHankaku();
  Error KanaZenkaku();
  Error KanjiNumeral();
  Error Katakana();
  Error Lg();
  Error Ln();
  Error Log();
  Error Lowercase();
  Error LunarDate();
  Error Minute();
  Error Month();
  Error MonthName();
  Error MonthNameJ();
  Error NextLower();
  Error OEM();
  Error Other();
  Error Plain();
  Error Proper();
  Error Quote();
  Error Radians();
  Error Random();
  Error Roman();
  Error RomanHankaku();
  Error RomanZenkaku();
  Error Seconds();
  Error Shift_JIS();
  Error SimplifiedChinese();
  Error Sin();
  Error SmallCaps();
  Error Sqrt();
  Error Strikethrough();
  Error Subscript();
  Error Superscript();
  Error Symbol();
  Error Tan();
  Error TextFormatRemove();
  Error Titlecase();
  Error TraditionalChinese();
  Error Trim();
  Error Underline();
  Error Uppercase();
  Error WeekOfYear();
  Error WordCount();
  Error WordUnderline();
  Error Year();
  // The second operand.
  Error Combination(const DBDataArg& b);
  Error Filter(const DBDataArg& b);
  Error FilterValues(const DBDataArg& b);
  Error LeftValues(const DBDataArg& b);
  Error LeftWords(const DBDataArg& b);
  Error PatternCount(const DBDataArg& b);
  Error RightValues(const DBDataArg& b);
  Error RightWords(const DBDataArg& b);
  Error Round(const DBDataArg& b);
  Error SerialIncrement(const DBDataArg& b);
  Error SolarDate(const DBDataArg& b);
  Error TextColor(const DBDataArg& b);
  Error TextSize(const DBDataArg& b);
  Error TextStyleAdd(const DBDataArg& b);
  Error TextStyleRemove(const DBDataArg& b);
  Error Timestamp(const DBDataArg& b);
  Error Truncate(const DBDataArg& b);
  Error WeekOfYearFiscal(const DBDataArg& b);
  Error YearName(const DBDataArg& b);
  // The environment only.
  Error Base64Encode(DBExpressionEnv& env);
  Error Char(DBExpressionEnv& env);
  Error Code(DBExpressionEnv& env);
  Error FindPersistentData(DBExpressionEnv& env);
  Error GetAVPlayerAttribute(DBExpressionEnv& env);
  Error GetAddonInfo(DBExpressionEnv& env);
  Error GetAsURLEncoded(DBExpressionEnv& env);
  Error GetBaseTableName(DBExpressionEnv& env);
  Error GetFieldName(DBExpressionEnv& env);
  Error GetHeight(DBExpressionEnv& env);
  Error GetLayoutObjectOwnerInfo(DBExpressionEnv& env);
  Error GetModelAttributes(DBExpressionEnv& env);
  Error GetWidth(DBExpressionEnv& env);
  Error HexEncode(DBExpressionEnv& env);
  Error JsonArray(DBExpressionEnv& env);
  Error JsonBoolean(DBExpressionEnv& env);
  Error JsonFormat(DBExpressionEnv& env);
  Error JsonNull(DBExpressionEnv& env);
  Error JsonNumber(DBExpressionEnv& env);
  Error JsonObject(DBExpressionEnv& env);
  Error JsonRaw(DBExpressionEnv& env);
  Error JsonString(DBExpressionEnv& env);
  Error LayObjUUID(DBExpressionEnv& env);
  Error PosixPath(DBExpressionEnv& env);
  Error ReadQRCode(DBExpressionEnv& env);
  Error Self(DBExpressionEnv& env);
  Error URLPath(DBExpressionEnv& env);
  Error VerifyContainer(DBExpressionEnv& env);
  Error WinPath(DBExpressionEnv& env);
  // The environment and the flag; this node was read from a field.
  Error Extend(DBExpressionEnv& env, bool& flag);
  Error Last(DBExpressionEnv& env, bool& flag);
  // The second and third operands.
  Error Date(const DBDataArg& b, const DBDataArg& c);
  Error Fv(const DBDataArg& b, const DBDataArg& c);
  Error MiddleValues(const DBDataArg& b, const DBDataArg& c);
  Error MiddleWords(const DBDataArg& b, const DBDataArg& c);
  Error NumToJText(const DBDataArg& b, const DBDataArg& c);
  Error Pmt(const DBDataArg& b, const DBDataArg& c);
  Error Pv(const DBDataArg& b, const DBDataArg& c);
  Error Rgb(const DBDataArg& b, const DBDataArg& c);
  Error Time(const DBDataArg& b, const DBDataArg& c);
  Error TrimAll(const DBDataArg& b, const DBDataArg& c);
  // The environment and the second operand.
  Error Base64EncodeRFC(DBExpressionEnv& env, const DBDataArg& b);
  Error ConvertFromQNPath(DBExpressionEnv& env, const DBDataArg& b);
  Error ConvertToQNPath(DBExpressionEnv& env, const DBDataArg& b);
  Error CryptDecrypt(DBExpressionEnv& env, const DBDataArg& b);
  Error CryptDecryptB64(DBExpressionEnv& env, const DBDataArg& b);
  Error CryptDigest(DBExpressionEnv& env, const DBDataArg& b);
  Error CryptEncrypt(DBExpressionEnv& env, const DBDataArg& b);
  Error CryptEncryptB64(DBExpressionEnv& env, const DBDataArg& b);
  Error GetContainerAttribute(DBExpressionEnv& env, const DBDataArg& b);
  Error GetLiveText(DBExpressionEnv& env, const DBDataArg& b);
  Error JsonDelete(DBExpressionEnv& env, const DBDataArg& b);
  Error JsonGet(DBExpressionEnv& env, const DBDataArg& b);
  Error JsonGetElemType(DBExpressionEnv& env, const DBDataArg& b);
  Error JsonKeyList(DBExpressionEnv& env, const DBDataArg& b);
  Error JsonValueList(DBExpressionEnv& env, const DBDataArg& b);
  Error TextDecode(DBExpressionEnv& env, const DBDataArg& b);
  // The environment, the second operand (read from a field for
  // GetSummary) and the flag; this node was read from a field.
  Error GetNthRecord(DBExpressionEnv& env, const DBDataArg& b, bool& flag);
  Error GetSummary(DBExpressionEnv& env, const DBDataArg& b, bool& flag);
  Error Npv(DBExpressionEnv& env, const DBDataArg& b, bool& flag);
  Error GetRepetition(DBExpressionEnv& env, const DBDataArg& b, bool& flag, uint16_t summaryBin);
  // Three further operands.
  Error Position(const DBDataArg& b, const DBDataArg& c, const DBDataArg& d);
  Error Replace(const DBDataArg& b, const DBDataArg& c, const DBDataArg& d);
  // The environment and two further operands.
  Error CryptAuthCode(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c);
  Error GetThumbnail(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c);
  Error TextEncode(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c);
  // The environment and three further operands.
  Error CryptGenerateSignature(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c,
                               const DBDataArg& d);
  Error CryptVerifySignature(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c,
                             const DBDataArg& d);
  Error GetPersistentData(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c,
                          const DBDataArg& d);
  Error SetPersistentData(DBExpressionEnv& env, const DBDataArg& b, const DBDataArg& c,
                          const DBDataArg& d);
  // Aggregates: the argument nodes in argument order, into `result`.
  static Error Average(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                       DBDataArg& result);
  static Error Count(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                     DBDataArg& result);
  static Error Max(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                   DBDataArg& result);
  static Error Min(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                   DBDataArg& result);
  static Error Stdev(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                     DBDataArg& result);
  static Error Stdevp(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                      DBDataArg& result);
  static Error Sum(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                   DBDataArg& result);
  static Error AggregateList(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                             DBDataArg& result);
  static Error Variance(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                        DBDataArg& result);
  static Error VarianceP(DBExpressionEnv& env, const std::vector<DBDataArg*>& args, bool& flag,
                         DBDataArg& result);
  // Other variable-argument functions, on the first argument's node: the
  // argument nodes in argument order, this node first.
  Error Factorial(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error Substitute(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error TextFont(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error TextColorRemove(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error TextFontRemove(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error TextSizeRemove(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error IndexItems(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error GetLayoutObjectAttribute(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error ExecuteSQL(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error Base64Decode(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error Furigana(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error SortValues(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error UniqueValues(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error JsonSet(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error HexDecode(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error GetSensor(DBCalcSolver& solver, std::vector<DBDataArg*>& args);
  Error ComputeCoreMLModel(DBCalcSolver& solver, std::vector<DBDataArg*>& args);

  // ----- the field a value was read from -----
  // The evaluator records where a field's value came from; the functions
  // that must be given a field (Last, GetRepetition, GetSummary, ...) and
  // the aggregates read it.  A value not read from a field has the
  // KUnknown field key.
  const DBFieldSpec& GetFieldSpec() const { return mFieldSpec; }
  void SetFieldSpec(const DBFieldSpec& spec) { mFieldSpec = spec; }
  bool HasFieldSpec() const { return !(mFieldSpec.GetFieldKey() == KUnknown); }

 protected:
  // Copies come from the solver's pool when one is given.
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  // Same kind of value and exactly the same value.
  bool SameNode(const DBCalc& other) const override;
  // The text form of a number of a date kind.
  unistring DateKindText() const;

  ValueType mType = kEmpty;
  bool mBoolean = false;
  uint16_t mFormatOptions = 32;
  DBDataType mDataType = kDBDataType_Number;  // of a number
  FixPt mNumber;
  unistring mText;
  DBFieldSpec mFieldSpec;
  std::shared_ptr<const DBData> mContainer;
};

class DBConstantArg : public DBDataArg {
 public:
  // The empty constant (opcode 0).
  DBConstantArg() : DBDataArg(kDBEmptyOp) {}
  explicit DBConstantArg(const FixPt& n) : DBDataArg(kDBNumData) { SetNumber(n); }
  explicit DBConstantArg(const unistring& t) : DBDataArg(kDBStringData) { SetText(t); }
  explicit DBConstantArg(bool b) : DBDataArg(kDBBoolData) { SetBoolean(b); }

 protected:
  DBConstantArg(uint16_t opcode, const unistring& t) : DBDataArg(opcode) { SetText(t); }
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  int ClientOnlySelf() const override { return 0; }
};

class DBSymbolArg : public DBConstantArg {
 public:
  DBSymbolArg(const unistring& name, bool bracketed)
      : DBConstantArg(kDBSymbolOp, name), mBracketed(bracketed) {}
  bool IsBracketed() const { return mBracketed; }
  Error WriteAsPolish(SwapOStream& out) const override;
  Error WriteConstant(SwapOStream& out) const override { return WriteAsPolish(out); }

 protected:
  DBCalc* CopyNode(DBCalcSolver* solver) const override;
  bool SameNode(const DBCalc& other) const override {
    return DBConstantArg::SameNode(other) &&
           mBracketed == static_cast<const DBSymbolArg&>(other).mBracketed;
  }

 private:
  bool mBracketed;
};

}  // namespace Velmar

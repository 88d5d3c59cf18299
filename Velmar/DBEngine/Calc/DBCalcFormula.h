// Velmar::DBCalcFormula: a calculation the schema keeps (a field's formula,
// an auto-enter or validation calculation, a layout object's or a script
// step's calculation), loaded and ready to run.
//
// Stored form, under one anchor key at a position:
//   KAlias    the serial key of the table occurrence the formula runs in
//             (absent: KUnknown)
//   KFormula  the formula text in the scanner's tokenized form, which
//             survives renaming (absent when only the compiled form is kept)
//   KPolish   the compiled opcode stream
// The static operations store a formula from text (parse, compile,
// tokenize), read the text back, test a formula, decide whether a field's
// calculation must be unstored and repair damaged calculations.  A loaded
// formula holds the compiled bytes and the settings of one evaluation; it
// does not follow later changes of the stored form.
//
// Thread-safety: Solve changes the formula's stream position and its
// more-repetitions byte; one thread at a time evaluates a formula.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class CRCContext;
class DBCalcScan;
class DBCursor;
class DBDataArg;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBTableAliasCatalog;
class HBPosition;
class Locale;
class RecoverInfo;
class SwapIStream;
class SwapOStream;

class DBCalcFormula : public RefCountedObj {
 public:
  // The empty formula (compiled bytes: the single byte 0).
  explicit DBCalcFormula(const DBFileUser* fileUser);
  // The table occurrence and compiled bytes under `anchor` (a position
  // anchored at the calculation's key).
  DBCalcFormula(const DBFileUser* fileUser, HBPosition& anchor);
  DBCalcFormula(const DBCalcFormula& other);
  // Copies everything but the owning layout object.
  DBCalcFormula& operator=(const DBCalcFormula& other);
  // The same file user, compiled bytes and table occurrence.
  bool operator==(const DBCalcFormula& other) const;
  void UpdateCRC(CRCContext& context) const;

  // ----- loading -----
  // A new formula from the anchor `key` below `position`; null when the
  // anchor is missing.  The caller takes the reference.
  static DBCalcFormula* Get(const DBFileUser* fileUser, HBPosition& position,
                            const HBAbstractKey& key);
  // As Get, but the empty formula when the anchor is missing.
  static DBCalcFormula* GetAlways(const DBFileUser* fileUser, HBPosition& position,
                                  const HBAbstractKey& key);
  // KAlias under `anchor`, or KUnknown.
  static void LoadTableAliasKey(HBPosition& anchor, HBAbstractKey& key);
  // The tree of the compiled form under `anchor`; null when it is missing
  // or damaged.
  static DBCalc* LoadCalc(const DBFileUser* fileUser, HBPosition& anchor);

  // ----- inspecting the compiled form -----
  bool HasCalculation() const { return !mBytes.empty() && mBytes[0] != 0; }
  bool IsTextConstant() const { return !mBytes.empty() && uint8_t(mBytes[0]) == kDBStringData; }
  // When the formula starts with a number constant: the value of the whole
  // formula, solved without a context, read as a number.
  bool IsNumericConstant(FixPt& number) const;
  // Exactly one byte: empty, or a comment.
  bool IsOnlyComment() const;
  bool CompareTopLevelOp(int16_t opcode) const {
    return !mBytes.empty() && int16_t(int8_t(mBytes[0])) == opcode;
  }
  const std::string& GetBytes() const { return mBytes; }
  const HBSerialKey<5>& GetTableKey() const { return mTableKey; }

  // ----- storing and reading text -----
  // Stores `text` under `key` (an empty text deletes the anchor).  The low
  // three bits of `flags` choose automatic quoting (ShouldAutoQuote); the
  // flags also go to the parser as its options.  A parse error is
  // returned unless the text is quoted instead; nothing is stored then.
  static Error Set(HBPosition& position, const HBAbstractKey& key, const unistring& text,
                   const HBAbstractKey& tableKey, DBTableAliasCatalog* catalog,
                   const Locale& locale, uint32_t flags);
  // Stores a calculation that is just a reference to `spec`.
  static Error Set(HBPosition& position, const HBAbstractKey& key, const DBFieldSpec& spec,
                   const HBAbstractKey& tableKey);
  // The formula text with the current names; 10 when the anchor or its
  // text is missing or unreadable.
  static Error Get(HBPosition& position, const HBAbstractKey& key, unistring& text,
                   HBAbstractKey& tableKey, DBTableAliasCatalog* catalog, const Locale& locale);
  static Error Get(HBPosition& position, const HBAbstractKey& key, unistring& text,
                   HBAbstractKey& tableKey, DBCalcScan& scanner);
  // Parses `text` as Set would, storing nothing; may rewrite the text as a
  // quoted literal.
  static Error IsValid(unistring& text, const HBAbstractKey& tableKey,
                       DBTableAliasCatalog* catalog, const Locale& locale, uint32_t flags);
  // A new formula compiled from `tree` in the file user's temporary file;
  // null for a null tree or a failed write.
  static DBCalcFormula* ConvertToFormula(const DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                         const DBCalc* tree);
  // Removes the text, keeping the compiled form.
  static void DeleteTextualPortion(HBPosition& position, const HBAbstractKey& key);
  // Whether the stored text references one of `fieldKeys` of `tableKey`.
  static bool UsesField(HBPosition& position, const HBAbstractKey& key,
                        const std::vector<HBSerialKey<5>>& fieldKeys,
                        const HBAbstractKey& tableKey);
  static bool ShouldAutoQuote(const Error& error, uint32_t flags);
  // Whether the calculation `text` of `field` (in `tableKey`) reads what
  // cannot be stored with the record: another table occurrence, a summary,
  // a global or unstored field.  A parse error goes to `error` (false).
  static bool CalcMustBeUnstored(const DBField& field, const HBAbstractKey& tableKey,
                                 const unistring& text, const Locale& locale, Error& error);

  // ----- repairing -----
  // Repairs the tokenized text and recompiles a missing compiled form;
  // true when anything was repaired.  Never fails.
  static bool Recover(const DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key,
                      RecoverInfo& info);
  static bool RecoverText(SwapIStream& in, SwapOStream& out, RecoverInfo& info);
  static bool RecoverField(SwapIStream& in, SwapOStream& out, RecoverInfo& info);

  // ----- evaluating -----
  // Evaluates the formula for the record of `cursor` into `result` (16
  // digits unless the formula sets more).  7 when the thread's stack runs
  // short, 2 and "?" when memory runs out; otherwise the solver's error.
  Error Solve(DBDataArg& result, const DBCursor* cursor, const DBCursor* cursor2,
              const DBDataArg* self, const DBFieldSpec* spec, const DBField* field,
              uint16_t summaryParameter);
  Error Solve(DBDataArg& result, const DBCursor* cursor, const DBFieldSpec* spec,
              const DBField* field, const DBCursor* cursor2 = nullptr) {
    return Solve(result, cursor, cursor2, nullptr, spec, field, 0xFFFF);
  }

  // The visitor of CalcMustBeUnstored: the first deciding node ends the
  // walk.
  class CalcStorageOption : public DBCalc::ForeachFunction {
   public:
    CalcStorageOption(const DBField& field, const HBAbstractKey& tableKey)
        : mField(field), mTableKey(tableKey) {}
    void operator()(const DBCalc& node) override;
    bool MustBeUnstored() const { return mUnstored; }

   private:
    const DBField& mField;
    HBSerialKey<5> mTableKey;
    bool mUnstored = false;
  };

  // Evaluation settings, set by the caller before each Solve.
  bool mAutoExtend = false;
  bool mEvaluateIfAllEmpty = true;
  int16_t mRepetition = 1;
  uint8_t mRepetitionProbe = 0;
  HBSerialKey<5> mLayoutKey;
  HBSerialKey<5> mLayoutObjectKey;

 private:
  const DBFileUser* mFileUser = nullptr;
  std::string mBytes;
  HBSerialKey<5> mTableKey;
};

}  // namespace Velmar

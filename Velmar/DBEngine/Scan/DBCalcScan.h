// Velmar::DBCalcScan: the formula scanner's name tables, the registry of
// plug-in functions and the checks of field, table and function names.
//
// The name tables of the formula language are process-wide: Setup builds
// them from the built-in opcode table and the resource texts (localized
// names in categories 130, 131 and 139 to 145) when the engine starts, and
// UnSetup destroys them when it stops.  Every built-in id is known by its
// localized name and, where it differs, its English name; all names match
// without regard to case.
//
// Plug-in functions (and the engine's own packaged function groups) enter
// and leave the plug-in tables through RegisterExternalFunction and
// UnRegisterExternalFunction.  Registration may happen while worker
// threads scan or evaluate formulas, so the plug-in tables are guarded by
// a reader/writer lock: readers of gPluginNames, gZeroArgPluginNames,
// gLocalizedPluginNames, gPluginPrototypes, gPluginDescriptions, gPluginMap
// and gPluginSpecMap hold GetPluginTablesLock() as readers.  The built-in
// tables change only at Setup and UnSetup and take no lock.
//
// A DBCalcScan object reads one formula text at a time, token by token
// (GetToken): punctuation and operators, text literals, numbers, comments,
// white space, field references, variables, custom functions, built-in
// functions and constants, Get selectors and plug-in functions.  Every
// character test is made on the character folded by
// Unicode::ConvertToASCII, so full-width forms work like ASCII.  Tokens
// with an operand come with a new node that the caller owns.  A scanner
// serves one thread at a time.
//
// Field names are looked up in the file's table occurrence catalog; until
// that catalog exists the scanner has none, so a field name gives error 100
// (a symbol while tokenizing) and fields are written by their keys,
// U+E003 "(" table ")" "|" field ")".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Calc/DBFunctionCatalog.h"
#include "Velmar/DBEngine/Calc/DBPluginOpcode.h"
#include "Velmar/DBEngine/Scan/DBStrMap.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {

class DBBindingEnv;
class DBCalc;
class SwapIStream;
class SwapOStream;
class Text;
class DBScanError;
class DBTableAliasCatalog;
class DBData;
class DBDataVect;
class DBExpressionEnv;

// The implementation of a registered function: (function number,
// environment, arguments, result) -> 16-bit error code.
using DBPluginFunctionImpl = uint16_t (*)(int16_t function, const DBExpressionEnv& env,
                                          const DBDataVect& arguments, DBData& result);

struct DBPluginArgumentSpec {
  int16_t mMinimum = -1;  // the least number of arguments
  int16_t mMaximum = -1;  // the most; negative: no limit
  uint32_t mFlags = 0;    // bits 8 to 15 list the function's prototype
};

// The name tables; null while the tables do not exist.
extern DBStrMap<uint16_t>* gFunctionPrototypes;
extern DBStrMap<uint16_t>* gFunctionNames;
extern DBStrMap<uint16_t>* gZeroArgFunctionNames;
extern DBStrMap<uint16_t>* gGetParameterNames;
extern DBStrMap<DBPluginOpcode>* gPluginNames;
extern DBStrMap<DBPluginOpcode>* gPluginPrototypes;
extern DBStrMap<DBPluginOpcode>* gPluginDescriptions;
extern DBStrMap<DBPluginOpcode>* gZeroArgPluginNames;
extern DBStrMap<uint16_t>* gLocalizedGetParameterNames;
extern DBStrMap<uint16_t>* gLocalizedFunctionNames;
extern DBStrMap<DBPluginOpcode>* gLocalizedPluginNames;
extern std::map<DBPluginOpcode, DBPluginFunctionImpl> gPluginMap;
extern std::map<DBPluginOpcode, DBPluginArgumentSpec> gPluginSpecMap;

// Renames the table occurrence and field names of formula text before the
// scanner looks them up (text written against another file's names).
// Implemented by the caller; the scanner does not own it.
class DBTableFieldNameRemap {
 public:
  virtual ~DBTableFieldNameRemap() = default;
  virtual void RemapTableName(unistring& name) = 0;
  // `table` is the table occurrence the field name is looked up in.
  virtual void RemapFieldName(const HBAbstractKey& table, unistring& name) = 0;
};

// Tells the tokenizer which names are variables of a "Let" or "While":
// the tokenizer has no binding environment, so without it a variable that
// shares a field's name would be stored as that field.  Fed every token
// that is no operand (ProcessToken); asked about each plain name
// (IsLetLocalVar).  Owns its nested trackers.  One tokenizing run.
class DBLetVarHelper {
 public:
  DBLetVarHelper() = default;
  ~DBLetVarHelper();
  DBLetVarHelper(const DBLetVarHelper&) = delete;
  DBLetVarHelper& operator=(const DBLetVarHelper&) = delete;

  void ProcessToken(uint16_t code);
  // Whether `name` is a variable here; in a declaration part a name
  // followed by "=" after ";", "(" or "[" is declared.
  bool IsLetLocalVar(bool followedByEquals, const unistring& name);
  // Whether the innermost tracker is inside a "Let" or "While".
  bool IsInLet() const;
  // The innermost tracker goes to its expression part.
  void SetExprState();
  void CheckLeftParen();
  void CheckLeftBrace();
  // After ")": true when this tracker's "Let" or "While" ended.
  bool CheckLetEnd();

 private:
  DBLetVarHelper* Innermost();
  const DBLetVarHelper* Innermost() const;

  uint16_t mLastToken = 0;
  // 0 outside, 1 declarations, 2 expression, 3 inside Case or Choose.
  uint8_t mState = 0;
  uint8_t mSavedState = 0;
  std::unique_ptr<std::set<unistring>> mDeclared;
  DBLetVarHelper* mInner = nullptr;
  int32_t mParenDepth = 0;
  bool mInBrackets = false;
  int32_t mCaseDepth = 0;
};

// Receives the pieces of a formula rebuilt from its tokenized form.
class DBUnTokenizeFunctor {
 public:
  virtual ~DBUnTokenizeFunctor() = default;
  // A token's code, its text and the node read for it (or null).
  virtual void operator()(uint16_t code, const unistring& text, const DBCalc* node) = 0;
  // A field reference: its code, text and the keys it names.
  virtual void operator()(uint16_t code, const unistring& text, const HBAbstractKey& table,
                          const HBAbstractKey& field) = 0;
};

// Joins the pieces into a Text.
class DBAppendStringsFunctor : public DBUnTokenizeFunctor {
 public:
  explicit DBAppendStringsFunctor(Text& target) : mTarget(target) {}
  void operator()(uint16_t code, const unistring& text, const DBCalc* node) override;
  void operator()(uint16_t code, const unistring& text, const HBAbstractKey& table,
                  const HBAbstractKey& field) override;

 private:
  Text& mTarget;
};

class DBCalcScan {
 public:
  // One entry of the extended function list of a plug-in.
  struct DBExternalFunctionInfo {
    QuadChar mPlugin;
    int16_t mFunction = 0;
    unistring mPrototype;
    unistring mDescription;
    DBPluginOpcode mKey;
    DBPluginArgumentSpec mSpec;
  };

  // Builds the tables (Setup) when they do not exist yet.
  DBCalcScan();
  explicit DBCalcScan(const DBFunctionCatalog::ParsingInfo& info);
  // A scanner for `locale` and a file's table occurrences (null: none).
  DBCalcScan(const Locale& locale, DBTableAliasCatalog* catalog, const unistring* text);
  virtual ~DBCalcScan() = default;

  // ----- scanning -----
  // Starts a new scan of `text` at position 0, white space skipped, names
  // resolved.
  void InitializeScanner(const unistring& text);
  // Reads the next token at `contextTable` and returns its code; `node`
  // receives the operand node (owned by the caller) or null.  Failures
  // return 2 with the code and span in `error`.
  uint16_t GetToken(DBCalc*& node, DBScanError& error, const HBAbstractKey& contextTable,
                    DBBindingEnv* env, DBLetVarHelper* tracker = nullptr);
  bool GetComment(DBCalc*& node, DBScanError& error, uint16_t& token);
  bool GetPunct(DBScanError& error, uint16_t& token);
  bool GetLiteralString(DBCalc*& node, DBScanError& error, uint16_t& token);
  bool GetNumber(DBCalc*& node, DBScanError& error, uint16_t& token);
  bool GetBrackettedFieldReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                                   const HBAbstractKey& contextTable, DBBindingEnv* env);
  bool GetFieldReferenceFromKeys(DBCalc*& node, DBScanError& error, uint16_t& token,
                                 const HBAbstractKey& contextTable);
  bool GetFieldReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                         const unistring& name, const HBAbstractKey& contextTable,
                         DBLetVarHelper* tracker = nullptr);
  // Reads the unbracketed field name after "::": identifier characters up
  // to "$", white space at the end dropped, a logical operator word cut
  // off.  1209 for an empty name.
  bool GetIdentifierName(unistring& name, DBScanError& error);
  bool GetFunctionOpcode(DBCalc*& node, DBScanError& error, uint16_t& token,
                         const unistring& name);
  bool IsZeroArgFunction(DBCalc*& node, uint16_t& token, const unistring& name);
  // Reads the name between "${" and "}" at the position into `name`; the
  // error (1207 without "}", 1209 when empty) in `error`.
  bool GetBrackettedName(unistring& name, DBScanError& error);
  // Looks a table occurrence name up in the catalog: 106 when it is empty
  // or not found (always, without a catalog).
  bool TableNameFound(const unistring& name, const HBAbstractKey& contextTable,
                      HBSerialKey<5>& tableKey, DBScanError& error);
  bool FieldNameFound(DBCalc*& node, uint16_t& token, DBScanError& error,
                      const HBAbstractKey& table, const unistring& name, uint8_t kind);
  static void IsLocalVar(DBCalc*& node, const unistring& name, DBBindingEnv* env);
  static void IsScopedVar(DBCalc*& node, unistring& name);
  // Whether a word of `text` is a logical operator; `offset` receives the
  // end of the word before it (the end of the operator when it is first).
  bool ContainsLogicalOperator(const unistring& text, uint32_t& offset) const;
  static unistring MakeFieldReferenceKeys(const HBAbstractKey& table, const HBAbstractKey& field);

  static void SkipWhite(const unistring& text, uint32_t& position);
  bool SkipTill(char16_t c);
  bool IsNextNonSpaceChar(char16_t c) const;
  uint32_t GetSkipBackAmount(uint32_t offset) const;
  void SkipIdentifierChars();

  // ----- the tokenized form of formula text -----
  // Writes the tokens of `text`: functions by id, fields by key, custom
  // and plug-in functions by key, white space, comments and literals as
  // written.  1200 on a scan error (what was written stays).
  Error Tokenize(SwapOStream& out, const unistring& text, const HBAbstractKey& contextTable);
  static void PutOpcode(SwapOStream& out, uint16_t code);
  static bool GetNextOpcode(SwapIStream& in, uint16_t& code);
  // Rebuilds the text with the localized names, ";" as the separator and
  // the current names (placeholders where names are missing).
  Error UnTokenize(Text& out, SwapIStream& in);
  Error UnTokenizeToFunctor(SwapIStream& in, DBUnTokenizeFunctor& functor);
  // The text of a field reference; empty without a table occurrence
  // catalog.
  void GetQualifiedFieldName(unistring& name, const HBAbstractKey& table, const HBAbstractKey& field,
                             uint8_t kind) const;
  // Whether the stream references the field (any field for a null key) of
  // one of the table occurrences.
  static bool UsesField(SwapIStream& in, const std::vector<HBSerialKey<5>>& tables,
                        const HBAbstractKey& field);

  uint32_t GetPosition() const { return mPosition; }
  uint32_t GetTextLength() const { return uint32_t(mText.size()); }
  void SetKeepWhiteSpace(bool on) { mKeepWhiteSpace = on; }
  void SetResolveNames(bool on) { mResolveNames = on; }
  bool GetResolveNames() const { return mResolveNames; }
  void SetInsideGet(bool on) { mInsideGet = on; }
  void SetOptions(uint32_t options) { mOptions = options; }
  uint32_t GetOptions() const { return mOptions; }
  void SetEnclosingFunction(uint16_t id) { mEnclosingFunction = id; }
  // Renamers consulted before names are looked up (not owned; null:
  // none).
  void SetTableFieldNameRemap(DBTableFieldNameRemap* remap) { mTableFieldRemap = remap; }
  void SetFunctionNameRemap(const DBFunctionNameRemap* remap) { mFunctionRemap = remap; }

  // ----- the name tables -----
  // Builds every name table once; nothing when they exist.
  static void Setup();
  // Destroys the name tables and empties the plug-in maps; nothing when
  // they do not exist.
  static void UnSetup();
  static void LoadFunctionRow(uint16_t id, uint32_t category, uint16_t base,
                              const unistring& englishName);
  static void LoadGetFunctionRow(uint16_t id, const unistring& englishName);
  static void SetupGlobalFunctionTables(const unistring& name, uint16_t id,
                                        const unistring& prototype, bool localized);
  // The character of a punctuation or operator code, 0 for others.
  static char16_t PunctLookup(uint16_t code);
  // False for the characters that end a name: NUL, " $ & ( ) * + , - / ;
  // < = > [ \ ] ^ }, the pilcrow and the operators U+2260, U+2264, U+2265
  // (after folding to ASCII).  Spaces are identifier characters.
  static bool IsIdentifierChar(char16_t c);

  // ----- plug-in functions -----
  // 1210 for a key already registered under an identifier that is not
  // built in; 14 for a negative minimum or a positive maximum below it.
  static Error RegisterExternalFunction(QuadChar plugin, int16_t function,
                                        const unistring& name, const unistring& prototype,
                                        const unistring& description, int16_t minimum,
                                        int16_t maximum, uint32_t flags,
                                        DBPluginFunctionImpl implementation, bool localized);
  // 1208 when the key is not registered.
  static Error UnRegisterExternalFunction(QuadChar plugin, int16_t function);
  static bool IsRegisteredExternalFunction(QuadChar plugin, int16_t function);
  static unistring GetExternalFunctionName(QuadChar plugin, int16_t function);
  static unistring GetExternalPrototype(QuadChar plugin, int16_t function);
  // (prototype, description) of the plug-in's functions whose flags have a
  // bit of 8 to 15 set, in prototype order.
  static std::vector<std::pair<unistring, unistring>> GetAllExternalPrototypes(QuadChar plugin);
  static std::vector<DBExternalFunctionInfo> GetExternalFunctionsForPlugin_Extended(
      QuadChar plugin);
  // The reader/writer lock of the plug-in tables.
  static SharingLock& GetPluginTablesLock();

  // ----- names -----
  // Not empty; no number or "." first; no white space first or last;
  // identifier characters only; no "::" in a field name, no ":" in a table
  // name.
  static bool IsValidName(const unistring& name, bool isFieldName);
  // IsValidName, no word that is "Not", "And", "Or", "Xor" (or their
  // localized names), and not a whole zero-argument name.
  bool ValidateName(const unistring& name, bool isFieldName) const;
  static void QuoteName(unistring& name);
  // ValidateName for a field name, and for a table name, with a scanner
  // for the catalog's file.
  static bool ValidFieldName(DBTableAliasCatalog* catalog, const unistring& name);
  static bool ValidTableName(DBTableAliasCatalog* catalog, const unistring& name);
  // Whether a "$" variable starts at `offset` of `text` ("$" or "$$" and at
  // least one identifier character); `length` receives its extent without
  // white space at the end.
  static bool IsVariable(const unistring& text, uint32_t offset, uint32_t& length);
  // Whether a "$" variable appears anywhere in the text.
  static bool ContainsVariables(const unistring& text);
  // "${name}" -> "name"; true when the brackets were there.
  static bool RemoveBrackets(unistring& name);
  static bool IsBuiltinFunctionName(const unistring& name);
  // An exact zero-argument name: a built-in (its id), a plug-in function
  // (29) or, when asked, a custom function without parameters (27).
  bool IsZeroArgFunctionName(const unistring& name, uint16_t& id, bool includeCustom) const;
  // Whether a word of the name is a zero-argument name spanning the whole
  // name or one of the logical operators.
  bool HasZeroArgFunctionName(const unistring& name, bool includeCustom) const;

  const DBFunctionCatalog::ParsingInfo& GetParsingInfo() const { return mParsingInfo; }
  DBFunctionCatalog::ParsingInfo& GetParsingInfo() { return mParsingInfo; }

 protected:
  char16_t Folded(uint32_t at) const {
    return at < mText.size() ? Unicode::ConvertToASCII(mText[at]) : char16_t(0);
  }

  unistring mText;
  uint32_t mPosition = 0;
  bool mKeepWhiteSpace = false;
  bool mResolveNames = true;
  bool mTokenizing = false;
  bool mNameLookupOption = false;
  bool mInsideGet = false;
  DBTableAliasCatalog* mTableAliasCatalog = nullptr;
  Locale mLocale;
  const International* mInternational = nullptr;  // of mLocale, or the system's
  uint32_t mOptions = 0;
  DBFunctionCatalog::ParsingInfo mParsingInfo;
  uint16_t mEnclosingFunction = 0;
  DBTableFieldNameRemap* mTableFieldRemap = nullptr;
  const DBFunctionNameRemap* mFunctionRemap = nullptr;
};

}  // namespace Velmar

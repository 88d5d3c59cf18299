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
// A DBCalcScan object carries what one scan needs besides the tables: so
// far the custom-function names of its file (ParsingInfo).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Calc/DBFunctionCatalog.h"
#include "Velmar/DBEngine/Calc/DBPluginOpcode.h"
#include "Velmar/DBEngine/Scan/DBStrMap.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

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

 private:
  DBFunctionCatalog::ParsingInfo mParsingInfo;
};

}  // namespace Velmar

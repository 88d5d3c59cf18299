// Velmar::DBCalcScan: name tables, plug-in registry and name checks.
//
// Setup walks the shared opcode table: every function id (30 to 243 and
// the blocks from 2000 on, except the internal operator codes) and every
// Get selector (1001 to 1135) is entered under its localized name from the
// resource texts and, where that differs code unit by code unit, under its
// English name.  Without resource texts every localized name is empty: the
// English names still scan, and the localized tables hold an empty name
// for every id.
#include "Velmar/DBEngine/Scan/DBCalcScan.h"

#include <memory>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"

namespace Velmar {

DBStrMap<uint16_t>* gFunctionPrototypes = nullptr;
DBStrMap<uint16_t>* gFunctionNames = nullptr;
DBStrMap<uint16_t>* gZeroArgFunctionNames = nullptr;
DBStrMap<uint16_t>* gGetParameterNames = nullptr;
DBStrMap<DBPluginOpcode>* gPluginNames = nullptr;
DBStrMap<DBPluginOpcode>* gPluginPrototypes = nullptr;
DBStrMap<DBPluginOpcode>* gPluginDescriptions = nullptr;
DBStrMap<DBPluginOpcode>* gZeroArgPluginNames = nullptr;
DBStrMap<uint16_t>* gLocalizedGetParameterNames = nullptr;
DBStrMap<uint16_t>* gLocalizedFunctionNames = nullptr;
DBStrMap<DBPluginOpcode>* gLocalizedPluginNames = nullptr;
std::map<DBPluginOpcode, DBPluginFunctionImpl> gPluginMap;
std::map<DBPluginOpcode, DBPluginArgumentSpec> gPluginSpecMap;

namespace {

// The resource category and base of an id block, false for ids outside
// every block.
bool DBCalcScanBlockOf(uint16_t id, uint32_t& category, uint16_t& base) {
  static const struct {
    uint16_t base;
    uint32_t category;
  } kBlocks[] = {{2000, 139}, {2300, 140}, {2900, 141}, {3200, 142},
                 {3500, 143}, {3800, 144}, {4100, 145}};
  if (id >= 30 && id <= 243) {
    category = 130;
    base = 0;
    return true;
  }
  for (const auto& b : kBlocks) {
    if (id >= b.base && id < b.base + 256) {
      category = b.category;
      base = b.base;
      return true;
    }
  }
  return false;
}

bool DBCalcScanIsInternalName(const char16_t* name) {
  return name[0] == u'k' && name[1] == u'D' && name[2] == u'B';
}

template <typename V>
void DBCalcScanDelete(DBStrMap<V>*& map) {
  delete map;
  map = nullptr;
}

bool DBCalcScanIsWhite(char16_t c) {
  char16_t a = Unicode::ConvertToASCII(c);
  return a == u' ' || (a >= 0x09 && a <= 0x0D);
}

// Calls `visit(word)` for each word of `text` by the default locale's word
// breaks until it returns false.
template <typename F>
void DBCalcScanForEachWord(const unistring& text, F&& visit) {
  TextBuffer buffer(text);
  TextIterator it(buffer, Locale::FixedInternationals(Locale::kType_System));
  while (it.GetNextValue()) {
    while (it.GetNextWord()) {
      TextIterator::Range r = it.GetWordRange();
      if (!visit(unistring(text.substr(r.start, r.end - r.start)))) return;
    }
  }
}

}  // namespace

DBCalcScan::DBCalcScan() { Setup(); }

DBCalcScan::DBCalcScan(const DBFunctionCatalog::ParsingInfo& info) : mParsingInfo(info) {
  Setup();
}

SharingLock& DBCalcScan::GetPluginTablesLock() {
  static SharingLock sLock;
  return sLock;
}

// ---------------------------------------------------------------------------
// The name tables

void DBCalcScan::Setup() {
  if (gFunctionPrototypes) return;
  {
    SharingLockHolder hold(GetPluginTablesLock(), kSharingLockWriter);
    gFunctionPrototypes = new DBStrMap<uint16_t>();
    gFunctionNames = new DBStrMap<uint16_t>();
    gZeroArgFunctionNames = new DBStrMap<uint16_t>();
    gGetParameterNames = new DBStrMap<uint16_t>();
    gPluginNames = new DBStrMap<DBPluginOpcode>();
    gPluginPrototypes = new DBStrMap<DBPluginOpcode>();
    gPluginDescriptions = new DBStrMap<DBPluginOpcode>();
    gZeroArgPluginNames = new DBStrMap<DBPluginOpcode>();
    gLocalizedGetParameterNames = new DBStrMap<uint16_t>();
    gLocalizedFunctionNames = new DBStrMap<uint16_t>();
    gLocalizedPluginNames = new DBStrMap<DBPluginOpcode>();
  }
  uint32_t count = 0;
  const DBCalc::OpcodeInfo* table = DBCalc::GetOpcodeTable(count);
  // Ids 30 to 243 first, then the Get selectors, then the blocks from 2000.
  auto loadFunctions = [&](uint16_t low, uint16_t high) {
    for (uint32_t i = 0; i < count; ++i) {
      const DBCalc::OpcodeInfo& row = table[i];
      if (row.opcode < low || row.opcode > high || DBCalcScanIsInternalName(row.name)) continue;
      uint32_t category;
      uint16_t base;
      if (!DBCalcScanBlockOf(row.opcode, category, base)) continue;
      LoadFunctionRow(row.opcode, category, base, unistring(row.name));
    }
  };
  loadFunctions(30, 243);
  for (uint16_t id = 1001; id <= 1135; ++id) {
    const DBCalc::OpcodeInfo* row = DBCalc::GetOpcodeInfo(id);
    LoadGetFunctionRow(id, row ? unistring(row->name) : unistring());
  }
  loadFunctions(2000, 0xFFFF);
}

void DBCalcScan::UnSetup() {
  if (!gFunctionPrototypes) return;
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockWriter);
  DBCalcScanDelete(gFunctionPrototypes);
  DBCalcScanDelete(gFunctionNames);
  DBCalcScanDelete(gZeroArgFunctionNames);
  DBCalcScanDelete(gGetParameterNames);
  DBCalcScanDelete(gPluginNames);
  DBCalcScanDelete(gPluginPrototypes);
  DBCalcScanDelete(gPluginDescriptions);
  DBCalcScanDelete(gZeroArgPluginNames);
  DBCalcScanDelete(gLocalizedGetParameterNames);
  DBCalcScanDelete(gLocalizedFunctionNames);
  DBCalcScanDelete(gLocalizedPluginNames);
  gPluginMap.clear();
  gPluginSpecMap.clear();
}

void DBCalcScan::LoadFunctionRow(uint16_t id, uint32_t category, uint16_t base,
                                 const unistring& englishName) {
  unistring localized = DBResource::GetResourceString(category, uint64_t(id - base), 1);
  unistring prototype = DBResource::GetResourceString(category, uint64_t(id - base), 2);
  SetupGlobalFunctionTables(localized, id, prototype, true);
  if (!englishName.empty() && englishName != localized)
    SetupGlobalFunctionTables(englishName, id, unistring(), false);
}

void DBCalcScan::LoadGetFunctionRow(uint16_t id, const unistring& englishName) {
  unistring localized = DBResource::GetResourceString(131, uint64_t(id - 1000), 1);
  gGetParameterNames->Add(localized, id);
  gLocalizedGetParameterNames->Add(localized, id);
  if (!englishName.empty() && englishName != localized) gGetParameterNames->Add(englishName, id);
}

void DBCalcScan::SetupGlobalFunctionTables(const unistring& name, uint16_t id,
                                           const unistring& prototype, bool localized) {
  bool zeroArg;
  if (id >= 30 && id <= 33) {
    zeroArg = true;
  } else {
    uint16_t kind = DBCalcSolver::GetNumberOfArgs(id);
    zeroArg = kind != 7 && kind != 8 && DBCalcSolver::Arity(kind) == 0;
  }
  (zeroArg ? gZeroArgFunctionNames : gFunctionNames)->Add(name, id);
  if (localized) gLocalizedFunctionNames->Add(name, id);
  if (!prototype.empty()) gFunctionPrototypes->Add(prototype, id);
}

char16_t DBCalcScan::PunctLookup(uint16_t code) {
  switch (code) {
    case kDBLParenOp: return u'(';
    case kDBRParenOp: return u')';
    case kDBLBraceOp: return u'[';
    case kDBRBraceOp: return u']';
    case kDBParagraphOp: return 0x00B6;
    case kDBAddOp: return u'+';
    case kDBSubOp: return u'-';
    case kDBMultOp: return u'*';
    case kDBDivideOp: return u'/';
    case kDBPowerOp: return u'^';
    case kDBNegateOp: return u'-';
    case kDBIsLessThanOp: return u'<';
    case kDBIsSingleCharLessThanOrEqlOp: return 0x2264;
    case kDBIsEqualOp: return u'=';
    case kDBIsSingleCharNotEqualOp: return 0x2260;
    case kDBIsSingleCharGrtrThanOrEqlOp: return 0x2265;
    case kDBIsGrtrThanOp: return u'>';
    case kDBConcatOp: return u'&';
    default: return 0;
  }
}

bool DBCalcScan::IsIdentifierChar(char16_t c) {
  switch (Unicode::ConvertToASCII(c)) {
    case 0: case u'"': case u'$': case u'&': case u'(': case u')': case u'*': case u'+':
    case u',': case u'-': case u'/': case u';': case u'<': case u'=': case u'>': case u'[':
    case u'\\': case u']': case u'^': case u'}': case 0x00B6: case 0x2260: case 0x2264:
    case 0x2265:
      return false;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Plug-in functions

Error DBCalcScan::RegisterExternalFunction(QuadChar plugin, int16_t function,
                                           const unistring& name, const unistring& prototype,
                                           const unistring& description, int16_t minimum,
                                           int16_t maximum, uint32_t flags,
                                           DBPluginFunctionImpl implementation, bool localized) {
  Setup();
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockWriter);
  const DBPluginOpcode key(plugin, function);
  const bool builtin = plugin == DBPlugIn::gBuiltinQNPlugID ||
                       plugin == DBPlugIn::gBuiltinMobilePlugID;
  if (gPluginMap.count(key) && !builtin) return Error(1210);
  if (minimum < 0 || (maximum > 0 && maximum < minimum)) return Error(14);
  if (minimum == 0) gZeroArgPluginNames->Add(name, key);
  if (maximum != 0) gPluginNames->Add(name, key);
  if (localized) gLocalizedPluginNames->Add(name, key);
  gPluginPrototypes->Add(prototype, key);
  if (!description.empty()) gPluginDescriptions->Add(description, key);
  // A built-in function registered again under a second name keeps its
  // first implementation and specification.
  gPluginMap.emplace(key, implementation);
  gPluginSpecMap.emplace(key, DBPluginArgumentSpec{minimum, maximum, flags});
  return Error(0);
}

Error DBCalcScan::UnRegisterExternalFunction(QuadChar plugin, int16_t function) {
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockWriter);
  const DBPluginOpcode key(plugin, function);
  auto spec = gPluginSpecMap.find(key);
  if (spec == gPluginSpecMap.end() || !gPluginNames) return Error(1208);
  if (spec->second.mMinimum == 0) gZeroArgPluginNames->Remove(key);
  if (spec->second.mMaximum != 0) gPluginNames->Remove(key);
  gLocalizedPluginNames->Remove(key);
  gPluginPrototypes->Remove(key);
  gPluginDescriptions->Remove(key);
  gPluginMap.erase(key);
  gPluginSpecMap.erase(spec);
  return Error(0);
}

bool DBCalcScan::IsRegisteredExternalFunction(QuadChar plugin, int16_t function) {
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
  return gPluginMap.count(DBPluginOpcode(plugin, function)) != 0;
}

unistring DBCalcScan::GetExternalFunctionName(QuadChar plugin, int16_t function) {
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
  if (!gPluginNames) return unistring();
  const DBPluginOpcode key(plugin, function);
  const auto& named = gPluginNames->FindByValue(key);
  if (named.value == key) return named.name;
  return gZeroArgPluginNames->FindByValue(key).name;
}

unistring DBCalcScan::GetExternalPrototype(QuadChar plugin, int16_t function) {
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
  if (!gPluginPrototypes) return unistring();
  return gPluginPrototypes->FindByValue(DBPluginOpcode(plugin, function)).name;
}

std::vector<std::pair<unistring, unistring>> DBCalcScan::GetAllExternalPrototypes(
    QuadChar plugin) {
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
  std::vector<std::pair<unistring, unistring>> out;
  if (!gPluginPrototypes) return out;
  for (const auto& entry : gPluginPrototypes->GetEntries()) {
    if (entry.value.GetPlugin() != plugin) continue;
    auto spec = gPluginSpecMap.find(entry.value);
    if (spec == gPluginSpecMap.end() || (spec->second.mFlags & 0xFF00u) == 0) continue;
    out.emplace_back(entry.name, gPluginDescriptions->FindByValue(entry.value).name);
  }
  return out;
}

std::vector<DBCalcScan::DBExternalFunctionInfo> DBCalcScan::GetExternalFunctionsForPlugin_Extended(
    QuadChar plugin) {
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
  std::vector<DBExternalFunctionInfo> out;
  if (!gPluginPrototypes) return out;
  for (const auto& entry : gPluginPrototypes->GetEntries()) {
    if (entry.value.GetPlugin() != plugin) continue;
    auto spec = gPluginSpecMap.find(entry.value);
    if (spec == gPluginSpecMap.end()) continue;
    DBExternalFunctionInfo info;
    info.mPlugin = plugin;
    info.mFunction = entry.value.GetFunction();
    info.mPrototype = entry.name;
    info.mDescription = gPluginDescriptions->FindByValue(entry.value).name;
    info.mKey = entry.value;
    info.mSpec = spec->second;
    out.push_back(std::move(info));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Names

bool DBCalcScan::IsValidName(const unistring& name, bool isFieldName) {
  if (name.empty()) return false;
  const char16_t first = name.front();
  const unsigned category = Unicode::GetCategory(first);
  // Nd, Nl, No in the engine's category numbering.
  if (category >= 4 && category <= 6) return false;
  if (Unicode::ConvertToASCII(first) == u'.') return false;
  if (DBCalcScanIsWhite(first) || Unicode::IsWhitespace(first)) return false;
  if (DBCalcScanIsWhite(name.back()) || Unicode::IsWhitespace(name.back())) return false;
  for (char16_t c : name)
    if (!IsIdentifierChar(c)) return false;
  if (isFieldName) return name.find(u"::") == unistring::npos;
  return name.find(u':') == unistring::npos;
}

bool DBCalcScan::ValidateName(const unistring& name, bool isFieldName) const {
  if (!IsValidName(name, isFieldName)) return false;
  bool hasOperator = false;
  DBCalcScanForEachWord(name, [&](const unistring& word) {
    uint16_t id = 0;
    if (IsZeroArgFunctionName(word, id, true) && id >= 30 && id <= 33) hasOperator = true;
    return !hasOperator;
  });
  if (hasOperator) return false;
  // A zero-argument name of several words is not one word of the name.
  uint16_t id = 0;
  if (IsZeroArgFunctionName(name, id, true)) return false;
  return !HasZeroArgFunctionName(name, true);
}

void DBCalcScan::QuoteName(unistring& name) { name = u"${" + name + u"}"; }

bool DBCalcScan::RemoveBrackets(unistring& name) {
  if (name.size() >= 3 && name.compare(0, 2, u"${") == 0 && name.back() == u'}') {
    name = unistring(name.substr(2, name.size() - 3));
    return true;
  }
  return false;
}

bool DBCalcScan::IsBuiltinFunctionName(const unistring& name) {
  if (!gFunctionPrototypes) return false;
  uint32_t length;
  uint16_t id;
  if (gZeroArgFunctionNames->FindExact(name, length, id, IsIdentifierChar) ||
      gGetParameterNames->FindExact(name, length, id, IsIdentifierChar) ||
      gFunctionNames->FindExact(name, length, id, IsIdentifierChar))
    return true;
  SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
  DBPluginOpcode key;
  return gZeroArgPluginNames->FindExact(name, length, key, IsIdentifierChar) ||
         gPluginNames->FindExact(name, length, key, IsIdentifierChar);
}

bool DBCalcScan::IsZeroArgFunctionName(const unistring& name, uint16_t& id,
                                       bool includeCustom) const {
  if (!gFunctionPrototypes) return false;
  uint32_t length;
  if (gZeroArgFunctionNames->FindExact(name, length, id, IsIdentifierChar)) return true;
  {
    SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
    DBPluginOpcode key;
    if (gZeroArgPluginNames->FindExact(name, length, key, IsIdentifierChar)) {
      id = kDBPluginOp;
      return true;
    }
  }
  if (includeCustom) {
    DBFunctionCatalog::FunctionKey key;
    if (mParsingInfo.GetNoParamNames().FindExact(name, length, key, IsIdentifierChar)) {
      id = kDBFncCallOp;
      return true;
    }
  }
  return false;
}

bool DBCalcScan::HasZeroArgFunctionName(const unistring& name, bool includeCustom) const {
  bool found = false;
  DBCalcScanForEachWord(name, [&](const unistring& word) {
    uint16_t id = 0;
    if (IsZeroArgFunctionName(word, id, includeCustom) &&
        (word.size() == name.size() || (id >= 30 && id <= 33)))
      found = true;
    return !found;
  });
  return found;
}

}  // namespace Velmar

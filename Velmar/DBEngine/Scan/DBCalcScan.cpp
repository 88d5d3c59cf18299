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

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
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

// ---------------------------------------------------------------------------
// Scanning

namespace {

bool DBCalcScanIsFoldedWhite(char16_t folded) {
  return folded == u' ' || (folded >= 0x09 && folded <= 0x0D);
}

// Graphemes, approximately: code points that are not combining marks.
uint32_t DBCalcScanGraphemeCount(const unistring& name) {
  uint32_t count = 0;
  for (char16_t c : name) {
    if (c >= 0xDC00 && c <= 0xDFFF) continue;
    unsigned cat = Unicode::GetCategory(c);
    if (cat >= 1 && cat <= 3) continue;
    ++count;
  }
  return count;
}

}  // namespace

DBCalcScan::DBCalcScan(const Locale& locale, DBTableAliasCatalog* catalog, const unistring* text)
    : mTableAliasCatalog(catalog), mLocale(locale) {
  Setup();
  mInternational = mLocale.GetInternational();
  if (!mInternational) mInternational = &Locale::FixedInternationals(Locale::kType_System);
  if (text) mText = *text;
}

void DBCalcScan::InitializeScanner(const unistring& text) {
  mText = text;
  mPosition = 0;
  mKeepWhiteSpace = false;
  mResolveNames = true;
}

void DBCalcScan::SkipWhite(const unistring& text, uint32_t& position) {
  while (position < text.size() && DBCalcScanIsFoldedWhite(Unicode::ConvertToASCII(text[position])))
    ++position;
}

bool DBCalcScan::SkipTill(char16_t c) {
  while (mPosition < mText.size()) {
    if (Folded(mPosition) == c) return true;
    ++mPosition;
  }
  return false;
}

bool DBCalcScan::IsNextNonSpaceChar(char16_t c) const {
  uint32_t at = mPosition;
  SkipWhite(mText, at);
  return at < mText.size() && mText[at] == c;
}

uint32_t DBCalcScan::GetSkipBackAmount(uint32_t offset) const {
  uint32_t count = 0;
  while (offset > count && offset - count - 1 < mText.size() &&
         DBCalcScanIsFoldedWhite(Folded(offset - count - 1)))
    ++count;
  return count;
}

void DBCalcScan::SkipIdentifierChars() {
  while (mPosition < mText.size()) {
    char16_t f = Folded(mPosition);
    if (f == u':' && Folded(mPosition + 1) == u':') return;
    if (f != u'$' && !IsIdentifierChar(mText[mPosition])) return;
    ++mPosition;
  }
}

uint16_t DBCalcScan::GetToken(DBCalc*& node, DBScanError& error, const HBAbstractKey& contextTable,
                              DBBindingEnv* env, DBLetVarHelper* tracker) {
  const char16_t listSeparator = mInternational ? mInternational->GetGeneralSeparator() : u';';
  node = nullptr;
  error.SetScanError(0, mPosition, mPosition);
  if (mText.empty() && mPosition == 0) {
    // An empty text ends at once.
  }
  uint32_t tokenStart = mPosition;
  uint16_t token = 0;
  for (;;) {
    error.SetStart(tokenStart);
    SkipWhite(mText, mPosition);
    if (mPosition >= mText.size()) {
      error.SetEnd(uint32_t(mText.size()));
      return kDBEofOp;
    }
    if (mKeepWhiteSpace && mPosition > tokenStart) {
      node = new DBConstantArg(unistring(mText.substr(tokenStart, mPosition - tokenStart)));
      error.SetEnd(mPosition);
      return kDBWhiteSpaceOp;
    }
    error.SetStart(mPosition);
    if (GetComment(node, error, token)) {
      if (token != 0) return token;
      tokenStart = mPosition;
      continue;
    }
    break;
  }
  if (mText[mPosition] == listSeparator || Folded(mPosition) == listSeparator) {
    ++mPosition;
    error.SetEnd(mPosition);
    return kDBSeparatorOp;
  }
  if (GetPunct(error, token)) return token;
  if (GetLiteralString(node, error, token)) return token;
  if (GetNumber(node, error, token)) return token;
  if (GetBrackettedFieldReference(node, error, token, contextTable, env)) return token;
  if (GetFieldReferenceFromKeys(node, error, token, contextTable)) return token;

  // A name.
  const uint32_t nameStart = mPosition;
  error.SetStart(nameStart);
  SkipIdentifierChars();
  if (mPosition == nameStart) {
    error.SetScanError(1204, nameStart, mPosition);
    return kDBErrorOp;
  }
  bool isCall = Folded(mPosition) == u'(';
  while (mPosition > nameStart && DBCalcScanIsFoldedWhite(Folded(mPosition - 1))) --mPosition;
  unistring name(mText.substr(nameStart, mPosition - nameStart));
  uint32_t cut = 0;
  if (ContainsLogicalOperator(name, cut) && cut < name.size()) {
    mPosition = nameStart + cut;
    name.resize(cut);
    isCall = false;
  }
  error.SetEnd(mPosition);

  if (!mResolveNames) {
    uint32_t graphemes = DBCalcScanGraphemeCount(name);
    if (graphemes < 1 || graphemes > 100) {
      error.SetCode(11);
      return kDBErrorOp;
    }
    node = new DBSymbolArg(name, false);
    return kDBSymbolOp;
  }
  IsLocalVar(node, name, env);
  if (node) return kDBVarOp;
  if (Unicode::ConvertToASCII(name[0]) == u'$') {
    IsScopedVar(node, name);
    return kDBScopedVarOp;
  }
  if (!isCall) {
    if (IsZeroArgFunction(node, token, name)) return token;
  } else {
    mPosition = nameStart;
    error.SetScanError(0, nameStart, nameStart + uint32_t(name.size()));
    if (GetFunctionOpcode(node, error, token, name)) return token;
    if (error.HasError()) return kDBErrorOp;
  }
  GetFieldReference(node, error, token, name, contextTable, tracker);
  return token;
}

bool DBCalcScan::GetComment(DBCalc*& node, DBScanError& error, uint16_t& token) {
  token = 0;
  if (Folded(mPosition) != u'/') return false;
  const char16_t next = Folded(mPosition + 1);
  if (next == u'/') {
    const uint32_t textStart = mPosition + 2;
    mPosition = textStart;
    if (SkipTill(0x0D)) ++mPosition;  // the carriage return belongs to it
    if (mKeepWhiteSpace && mPosition > textStart) {
      node = new DBConstantArg(unistring(mText.substr(textStart, mPosition - textStart)));
      error.SetEnd(mPosition);
      token = kDBCmmtOp;
    }
    return true;
  }
  if (next != u'*') return false;
  const uint32_t textStart = mPosition + 2;
  uint32_t at = textStart;
  uint32_t depth = 1;
  uint32_t textEnd = textStart;
  // A "/" that ends a closing "*/" may also open the next comment.
  while (depth > 0) {
    while (at < mText.size() && Unicode::ConvertToASCII(mText[at]) != u'*') ++at;
    if (at >= mText.size()) {
      mPosition = uint32_t(mText.size());
      error.SetEnd(mPosition);
      error.SetCode(1205);
      token = kDBErrorOp;
      return true;
    }
    if (at > 0 && Unicode::ConvertToASCII(mText[at - 1]) == u'/' && at - 1 >= textStart) {
      ++depth;
      ++at;
    } else if (Folded(at + 1) == u'/') {
      --depth;
      textEnd = at;
      at += 2;
    } else {
      ++at;
    }
  }
  mPosition = at;
  if (mKeepWhiteSpace) {
    node = new DBConstantArg(unistring(mText.substr(textStart, textEnd - textStart)));
    error.SetEnd(mPosition);
    token = kDBCCmmtOp;
  }
  return true;
}

bool DBCalcScan::GetPunct(DBScanError& error, uint16_t& token) {
  const char16_t c = mPosition < mText.size() ? mText[mPosition] : 0;
  const char16_t n = mPosition + 1 < mText.size() ? mText[mPosition + 1] : 0;
  token = 0;
  if (c == u'<' && n == u'>') token = kDBIsNotEqualOp;
  else if (c == u'=' && n == 0x0338) token = kDBIsSingleCharNotEqualOp;
  else if (c == u'<' && n == u'=') token = kDBIsLessThanOrEqlOp;
  else if (c == u'>' && n == u'=') token = kDBIsGrtrThanOrEqlOp;
  if (token) {
    mPosition += 2;
    error.SetEnd(mPosition);
    return true;
  }
  switch (Folded(mPosition)) {
    case u'(': token = kDBLParenOp; break;
    case u')': token = kDBRParenOp; break;
    case u'[': token = kDBLBraceOp; break;
    case u']': token = kDBRBraceOp; break;
    case u'+': token = kDBAddOp; break;
    case u'-': token = kDBSubOp; break;
    case u'*': token = kDBMultOp; break;
    case u'/': token = kDBDivideOp; break;
    case u'^': token = kDBPowerOp; break;
    case u'=': token = kDBIsEqualOp; break;
    case 0x2260: token = kDBIsSingleCharNotEqualOp; break;
    case 0x2264: token = kDBIsSingleCharLessThanOrEqlOp; break;
    case 0x2265: token = kDBIsSingleCharGrtrThanOrEqlOp; break;
    case u'<': token = kDBIsLessThanOp; break;
    case u'>': token = kDBIsGrtrThanOp; break;
    case u'&': token = kDBConcatOp; break;
    case u';': token = kDBSeparatorOp; break;
    case 0x00B6: token = kDBParagraphOp; break;
    default: return false;
  }
  ++mPosition;
  error.SetEnd(mPosition);
  return true;
}

bool DBCalcScan::GetLiteralString(DBCalc*& node, DBScanError& error, uint16_t& token) {
  if (Folded(mPosition) != u'"') return false;
  unistring text;
  ++mPosition;
  for (;;) {
    while (mPosition < mText.size()) {
      char16_t f = Folded(mPosition);
      if (f == u'"' || f == u'\\' || f == 0x00B6 || f == 0x0D || f == 0) break;
      text.push_back(mText[mPosition++]);
    }
    if (mPosition >= mText.size()) {
      error.SetEnd(mPosition);
      error.SetCode(1206);
      token = kDBErrorOp;
      return true;
    }
    const char16_t f = Folded(mPosition);
    if (f == u'"') {
      if (Folded(mPosition + 1) == u'"') {
        text.push_back(u'"');
        mPosition += 2;
        continue;
      }
      ++mPosition;
      error.SetEnd(mPosition);
      node = new DBConstantArg(text);
      token = kDBStringData;
      return true;
    }
    if (f == u'\\') {
      const char16_t n = Folded(mPosition + 1);
      if (mPosition + 1 < mText.size() && (n == u'"' || n == u'\\' || n == 0x00B6)) {
        text.push_back(mText[mPosition + 1]);
        mPosition += 2;
      } else {
        text.push_back(u'\\');
        ++mPosition;
      }
    } else if (f == 0x00B6) {
      text.push_back(0x0D);
      ++mPosition;
    } else if (f == 0x0D) {
      // A line break typed into the literal itself.
      text.push_back(0xE004);
      ++mPosition;
    } else {
      text.push_back(0);
      ++mPosition;
    }
  }
}

bool DBCalcScan::GetNumber(DBCalc*& node, DBScanError& error, uint16_t& token) {
  const char16_t point = mInternational ? mInternational->GetDecimalPoint() : u'.';
  uint32_t at = mPosition;
  int state = 0;
  bool exponent = false;
  for (; at < mText.size(); ++at) {
    const char16_t f = Unicode::ConvertToASCII(mText[at]);
    if (f >= u'0' && f <= u'9') {
      if (state <= 1) state = 1;
      else if (state >= 3) state = 4;
    } else if (f == point || mText[at] == point) {
      if (state > 1) break;
      state = 2;
    } else if (f == u'+' || f == u'-') {
      if (state != 3) break;
      state = 4;
    } else if (f == u'E' || f == u'e') {
      if (state != 1 && state != 2) break;
      state = 3;
      exponent = true;
    } else {
      break;
    }
  }
  if (at == mPosition) return false;
  const uint32_t start = mPosition;
  mPosition = at;
  error.SetEnd(mPosition);
  FixPt number;
  if (number.Set(mText.data() + start, at - start, point, 0) != FixPt::kParseClean) {
    error.SetCode(1218);
    token = kDBErrorOp;
    return true;
  }
  auto* constant = new DBConstantArg(number);
  constant->SetFormatOptions(exponent ? 64 : 32);
  node = constant;
  token = kDBNumData;
  return true;
}

bool DBCalcScan::GetBrackettedFieldReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                                             const HBAbstractKey& contextTable,
                                             DBBindingEnv* env) {
  if (Folded(mPosition) != u'$' || Folded(mPosition + 1) != u'{') return false;
  unistring name;
  if (!GetBrackettedName(name, error)) {
    token = kDBErrorOp;
    return true;
  }
  if (Folded(mPosition) == u':' && Folded(mPosition + 1) == u':') {
    GetFieldReference(node, error, token, u"${" + name + u"}", contextTable, nullptr);
    if (error.HasError()) token = kDBErrorOp;
    return true;
  }
  if (FieldNameFound(node, token, error, contextTable, name, 1)) return true;
  IsLocalVar(node, name, env);
  if (node) {
    error.SetCode(0);
    token = kDBVarOp;
    return true;
  }
  if (Unicode::ConvertToASCII(name[0]) == u'$') {
    error.SetCode(0);
    IsScopedVar(node, name);
    token = kDBScopedVarOp;
    return true;
  }
  if (!mResolveNames || mTokenizing) {
    error.SetCode(0);
    node = new DBSymbolArg(name, true);
    token = kDBSymbolOp;
    return true;
  }
  token = kDBErrorOp;
  return true;
}

bool DBCalcScan::GetFieldReferenceFromKeys(DBCalc*& node, DBScanError& error, uint16_t& token,
                                           const HBAbstractKey& contextTable) {
  if (mPosition >= mText.size() || mText[mPosition] != 0xE003) return false;
  ++mPosition;
  error.SetStart(mPosition);
  token = kDBErrorOp;
  auto readNumber = [&](uint64_t& value) {
    DBCalc* number = nullptr;
    uint16_t t = 0;
    if (!GetNumber(number, error, t) || t != kDBNumData) {
      delete number;
      return false;
    }
    value = uint64_t(static_cast<DBConstantArg*>(number)->GetNumber().AsLongLong());
    delete number;
    return true;
  };
  uint64_t table = 0, field = 0;
  if (Folded(mPosition) != u'(') {
    error.SetCode(1204);
  } else if (++mPosition, !readNumber(table)) {
  } else if (Folded(mPosition) != u'|') {
    error.SetCode(1201);
  } else if (++mPosition, !readNumber(field)) {
  } else if (Folded(mPosition) != u')') {
    error.SetCode(1202);
  } else {
    ++mPosition;
    HBSerialKey<9> tableKey(table), fieldKey(field);
    const uint8_t kind = (tableKey == contextTable) ? 0 : 4;
    node = new DBFieldRefArg(tableKey, fieldKey, 1, kind);
    token = kDBFieldOp;
  }
  error.SetEnd(mPosition);
  return true;
}

bool DBCalcScan::GetBrackettedName(unistring& name, DBScanError& error) {
  mPosition += 2;
  error.SetStart(mPosition);
  const uint32_t nameStart = mPosition;
  if (!SkipTill(u'}')) {
    error.SetEnd(mPosition);
    error.SetCode(1207);
    return false;
  }
  name = unistring(mText.substr(nameStart, mPosition - nameStart));
  ++mPosition;
  error.SetEnd(mPosition);
  if (name.empty()) {
    error.SetCode(1209);
    return false;
  }
  return true;
}

bool DBCalcScan::TableNameFound(const unistring& name, const HBAbstractKey& contextTable,
                                HBSerialKey<5>& tableKey, DBScanError& error) {
  error.SetCode(0);
  tableKey = contextTable;
  if (name.empty() || !mTableAliasCatalog) {
    error.SetCode(106);
    return false;
  }
  unistring lookup = name;
  if (mTableFieldRemap) mTableFieldRemap->RemapTableName(lookup);
  HBSerialKey<5> found;
  if (!mTableAliasCatalog->GetKeyByName(lookup, found, mNameLookupOption, false)) {
    error.SetCode(106);
    return false;
  }
  tableKey = found;
  if (contextTable.IsEmpty() || found == contextTable) return true;
  // Another table occurrence must be reachable through the relationships.
  HBSerialKey<5> next;
  if (mTableAliasCatalog->GetNextRelation(contextTable, found, next)) return true;
  error.SetCode(103);
  return false;
}

bool DBCalcScan::FieldNameFound(DBCalc*& node, uint16_t& token, DBScanError& error,
                                const HBAbstractKey& table, const unistring& name, uint8_t kind) {
  node = nullptr;
  token = kDBErrorOp;
  if (!mTableAliasCatalog) {
    error.SetCode(100);
    return false;
  }
  DBFieldCatalog* fields = mTableAliasCatalog->GetFieldCatalog(table);
  if (!fields) {
    error.SetCode(106);
    return false;
  }
  unistring lookup = name;
  if (mTableFieldRemap) mTableFieldRemap->RemapFieldName(table, lookup);
  HBSerialKey<5> field;
  if (!fields->GetKeyByName(lookup, field, mNameLookupOption, false)) {
    error.SetCode(102);
    return false;
  }
  node = new DBFieldRefArg(HBSerialKey<5>(table), field, 1, kind);
  token = kDBFieldOp;
  error.SetCode(0);
  return true;
}

bool DBCalcScan::GetIdentifierName(unistring& name, DBScanError& error) {
  const uint32_t start = mPosition;
  error.SetStart(start);
  while (mPosition < mText.size() && Folded(mPosition) != u'$' && IsIdentifierChar(mText[mPosition]) &&
         !(Folded(mPosition) == u':' && Folded(mPosition + 1) == u':'))
    ++mPosition;
  while (mPosition > start && DBCalcScanIsFoldedWhite(Folded(mPosition - 1))) --mPosition;
  name = unistring(mText.substr(start, mPosition - start));
  uint32_t cut = 0;
  if (ContainsLogicalOperator(name, cut) && cut < name.size()) {
    mPosition = start + cut;
    name.resize(cut);
  }
  error.SetEnd(mPosition);
  if (name.empty()) {
    error.SetCode(1209);
    return false;
  }
  return true;
}

bool DBCalcScan::GetFieldReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                                   const unistring& name, const HBAbstractKey& contextTable,
                                   DBLetVarHelper* tracker) {
  unistring field = name;
  const bool bracketed = RemoveBrackets(field);
  bool found = false;
  bool isLetVar = false;
  token = kDBErrorOp;
  if (Folded(mPosition) == u':' && Folded(mPosition + 1) == u':') {
    // A table occurrence name, "::" and a field name.
    HBSerialKey<5> table;
    const bool tableFound = TableNameFound(field, contextTable, table, error);
    const bool unrelated = !tableFound && error.GetCode() == 103;
    if (tableFound || unrelated) {
      mPosition += 2;
      unistring fieldName;
      uint8_t kind;
      bool named;
      if (Folded(mPosition) == u'$' && Folded(mPosition + 1) == u'{') {
        named = GetBrackettedName(fieldName, error);
        kind = bracketed ? 7 : 5;
      } else {
        named = GetIdentifierName(fieldName, error);
        kind = bracketed ? 6 : 4;
      }
      if (!named || fieldName.empty()) {
        error.SetCode(102);
      } else if (FieldNameFound(node, token, error, table, fieldName, kind)) {
        found = true;
        if (unrelated) {
          // Stands only where an unrelated table occurrence is excused.
          bool excused = mTableFieldRemap || (mOptions & 8) || mEnclosingFunction == 3201 ||
                         mEnclosingFunction == 3216;
          if (!excused) {
            auto* ref = dynamic_cast<DBFieldRefArg*>(node);
            DBFieldCatalog* fields = mTableAliasCatalog->GetFieldCatalog(table);
            if (ref && fields) {
              DBField def(fields, ref->GetFieldKey());
              excused = (def.GetOptions() & DBField::kGlobal) != 0;
            }
          }
          if (!excused) {
            delete node;
            node = nullptr;
            found = false;
            token = kDBErrorOp;
            error.SetCode(103);
          }
        }
      }
    }
  } else {
    // A "Let" or "While" variable while tokenizing is no field.
    if (tracker && tracker->IsInLet())
      isLetVar = tracker->IsLetLocalVar(IsNextNonSpaceChar(u'='), field);
    if (!isLetVar) found = FieldNameFound(node, token, error, contextTable, field, bracketed ? 1 : 0);
  }
  if ((!found || isLetVar) && mTokenizing) {
    delete node;
    error.SetCode(0);
    node = new DBSymbolArg(name, false);
    token = kDBSymbolOp;
    return true;
  }
  if (error.HasError()) token = kDBErrorOp;
  return found;
}

bool DBCalcScan::IsZeroArgFunction(DBCalc*& node, uint16_t& token, const unistring& written) {
  unistring name = written;
  if (mFunctionRemap) mFunctionRemap->RemapFunctionName(name);
  uint32_t length;
  DBFunctionCatalog::FunctionKey key;
  if (mParsingInfo.GetNoParamNames().FindExact(name, length, key, IsIdentifierChar)) {
    node = new DBKeyArg(key);
    token = kDBFncCallOp;
    return true;
  }
  uint16_t id;
  if (gZeroArgFunctionNames->FindExact(name, length, id, IsIdentifierChar)) {
    token = id;
    return true;
  }
  {
    SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
    DBPluginOpcode plugin;
    if (gZeroArgPluginNames->FindExact(name, length, plugin, IsIdentifierChar)) {
      node = new DBPluginFunction(new DBPluginOpcodeArg(plugin));
      token = kDBPluginOp;
      return true;
    }
  }
  if (mInsideGet && gGetParameterNames->FindExact(name, length, id, IsIdentifierChar)) {
    token = id;
    return true;
  }
  // A function defined together with the one being defined.
  if (mFunctionRemap) {
    const DBFunctionNameRemap::Entry* entry = mFunctionRemap->FindEntry(written);
    const HBSerialKey<5> key2 = mFunctionRemap->GetFunctionKey(written);
    if (!key2.IsEmpty() && (!entry || entry->count == 0)) {
      node = new DBKeyArg(key2);
      token = kDBFncCallOp;
      mParsingInfo.AddFunction(written, key2, 0);
      return true;
    }
  }
  return false;
}

bool DBCalcScan::GetFunctionOpcode(DBCalc*& node, DBScanError& error, uint16_t& token,
                                   const unistring& written) {
  unistring name = written;
  if (mFunctionRemap) mFunctionRemap->RemapFunctionName(name);
  uint32_t length;
  uint16_t id;
  bool found = false;
  if (gFunctionNames->FindExact(name, length, id, IsIdentifierChar) ||
      gZeroArgFunctionNames->FindExact(name, length, id, IsIdentifierChar)) {
    token = id;
    found = true;
  }
  DBFunctionCatalog::FunctionKey key;
  if (!found && (mParsingInfo.GetParamNames().FindExact(name, length, key, IsIdentifierChar) ||
                 mParsingInfo.GetNoParamNames().FindExact(name, length, key, IsIdentifierChar))) {
    node = new DBKeyArg(key);
    token = kDBFncCallOp;
    found = true;
  }
  if (!found) {
    SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
    DBPluginOpcode plugin;
    if (gPluginNames->FindExact(name, length, plugin, IsIdentifierChar) ||
        gZeroArgPluginNames->FindExact(name, length, plugin, IsIdentifierChar)) {
      node = new DBPluginFunction(new DBPluginOpcodeArg(plugin));
      token = kDBPluginOp;
      found = true;
    }
  }
  if (!found && mFunctionRemap) {
    const HBSerialKey<5> key2 = mFunctionRemap->GetFunctionKey(written);
    if (!key2.IsEmpty()) {
      const DBFunctionNameRemap::Entry* entry = mFunctionRemap->FindEntry(written);
      node = new DBKeyArg(key2);
      token = kDBFncCallOp;
      mParsingInfo.AddFunction(written, key2, entry ? entry->count : 0);
      found = true;
    }
  }
  if (found) {
    mPosition += uint32_t(written.size());
    return true;
  }
  mPosition += uint32_t(written.size());
  error.SetCode(1208);
  token = kDBErrorOp;
  return false;
}

void DBCalcScan::IsLocalVar(DBCalc*& node, const unistring& name, DBBindingEnv* env) {
  delete node;
  node = nullptr;
  uint16_t number;
  if (env && env->LookupVarNo(name, number)) node = new DBVar(number);
}

void DBCalcScan::IsScopedVar(DBCalc*& node, unistring& name) {
  auto* var = new DBScopedVar(name);
  name = var->GetName();
  node = var;
}

bool DBCalcScan::ContainsLogicalOperator(const unistring& text, uint32_t& offset) const {
  TextBuffer buffer(text);
  TextIterator it(buffer, Locale::FixedInternationals(Locale::kType_System));
  bool first = true;
  uint32_t previousEnd = 0;
  while (it.GetNextValue()) {
    while (it.GetNextWord()) {
      TextIterator::Range r = it.GetWordRange();
      uint16_t id = 0;
      if (IsZeroArgFunctionName(unistring(text.substr(r.start, r.end - r.start)), id, true) &&
          id >= 30 && id <= 33) {
        offset = first ? r.end : previousEnd;
        return true;
      }
      first = false;
      previousEnd = r.end;
      offset = r.end;
    }
  }
  return false;
}

unistring DBCalcScan::MakeFieldReferenceKeys(const HBAbstractKey& table, const HBAbstractKey& field) {
  unistring out(1, char16_t(0xE003));
  out += u"(";
  unistring digits;
  unistring::Internal<uint64_t>::NumToString(digits, table.IsValidSerialKey() ? table.GetSerialKeyValue() : 0);
  out += digits + u"|";
  digits.clear();
  unistring::Internal<uint64_t>::NumToString(digits, field.IsValidSerialKey() ? field.GetSerialKeyValue() : 0);
  out += digits + u")";
  return out;
}

// ---------------------------------------------------------------------------
// The tokenized form

void DBAppendStringsFunctor::operator()(uint16_t, const unistring& text, const DBCalc*) {
  mTarget.Append(text.data(), unsigned(text.size()));
}

void DBAppendStringsFunctor::operator()(uint16_t, const unistring& text, const HBAbstractKey&,
                                        const HBAbstractKey&) {
  mTarget.Append(text.data(), unsigned(text.size()));
}

void DBCalcScan::PutOpcode(SwapOStream& out, uint16_t code) {
  if (code >= 2000 && code <= 4355) {
    uint32_t category;
    uint16_t base;
    if (DBCalcScanBlockOf(code, category, base)) {
      static const uint8_t kEscapes[] = {248, 249, 250, 251, 252, 253, 254};
      static const uint16_t kBases[] = {2000, 2300, 2900, 3200, 3500, 3800, 4100};
      for (int i = 0; i < 7; ++i) {
        if (kBases[i] == base) {
          out.Put(kEscapes[i]);
          out.Put(uint8_t(code - base));
          return;
        }
      }
    }
  }
  out.Put(uint8_t(code));
}

bool DBCalcScan::GetNextOpcode(SwapIStream& in, uint16_t& code) {
  return DBCalcSolver::ReadOpcode(in, code);
}

Error DBCalcScan::Tokenize(SwapOStream& out, const unistring& text, const HBAbstractKey& contextTable) {
  InitializeScanner(text);
  mKeepWhiteSpace = true;
  mTokenizing = true;
  mEnclosingFunction = 3201;
  Error writeError;
  DBLetVarHelper tracker;
  for (;;) {
    DBCalc* raw = nullptr;
    DBScanError scan;
    const uint16_t code = GetToken(raw, scan, contextTable, nullptr, &tracker);
    std::unique_ptr<DBCalc> node(raw);
    Error e;
    switch (code) {
      case kDBEofOp:
        mTokenizing = false;
        return writeError;
      case kDBErrorOp:
        mTokenizing = false;
        return Error(1200);
      case kDBSymbolOp:
      case kDBScopedVarOp:
        e = node ? node->WriteAsPolish(out) : Error(1200);
        break;
      case kDBWhiteSpaceOp:
      case kDBCCmmtOp:
      case kDBCmmtOp:
      case kDBFncCallOp:
        out.Put(uint8_t(code));
        e = node ? node->WriteConstant(out) : Error(1200);
        break;
      case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
        e = node ? node->WriteConstant(out) : Error(1200);
        break;
      case kDBPluginOp: {
        out.Put(uint8_t(kDBPluginOp));
        out.Put(uint16_t(0));
        auto* plugin = dynamic_cast<DBPluginFunction*>(node.get());
        if (plugin) e = plugin->GetKey()->WriteAsPolish(out);
        else e = Error(1200);
        break;
      }
      case 155:
        mInsideGet = true;
        out.Put(uint8_t(155));
        break;
      default:
        tracker.ProcessToken(code);
        if (code < 1001) {
          out.Put(uint8_t(code));
        } else if (code >= 2000) {
          PutOpcode(out, code);
        } else {
          out.Put(uint8_t(kDBGetParameterOp));
          out.Put(uint8_t(code - 1000));
          mInsideGet = false;
        }
        break;
    }
    if (e.code) writeError = e;
  }
}

Error DBCalcScan::UnTokenize(Text& out, SwapIStream& in) {
  out = Text();
  DBAppendStringsFunctor functor(out);
  return UnTokenizeToFunctor(in, functor);
}

namespace {

// Reads the node of the token whose code was just read, by putting the
// code back first.
std::unique_ptr<DBCalc> DBCalcScanReadNodeAgain(SwapIStream& in) {
  auto* stream = dynamic_cast<std::istream*>(&in);
  if (!stream || !stream->seekg(-1, std::ios_base::cur)) return nullptr;
  return std::unique_ptr<DBCalc>(DBCalcSolver::ReadAsPolish(in));
}

unistring DBCalcScanPlaceholder(uint64_t index) { return DBResource::GetResourceString(129, index, 1); }

bool DBCalcScanReadFieldSpec(SwapIStream& in, HBSerialKey<5>& table, HBSerialKey<5>& field,
                             uint8_t& kind) {
  // The same bytes as the stored field reference after its code.
  StringSwapStream probe;
  uint8_t head[1] = {kDBFieldOp};
  probe.write(head, 1);
  if (!in.Get(kind)) return false;
  probe.Put(kind);
  for (int part = 0; part < 2; ++part) {
    uint8_t length = 0;
    if (!in.Get(length) || length > 5) return false;
    uint8_t bytes[5];
    if (length && !in.read(reinterpret_cast<char*>(bytes), length)) return false;
    probe.Put(length);
    probe.write(bytes, length);
  }
  uint16_t repetition = 0;
  if (!in.Get(repetition)) return false;
  probe.Put(repetition);
  std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(probe));
  auto* ref = dynamic_cast<DBFieldRefArg*>(node.get());
  if (!ref) return false;
  table = ref->GetTableKey();
  field = ref->GetFieldKey();
  return true;
}

}  // namespace

Error DBCalcScan::UnTokenizeToFunctor(SwapIStream& in, DBUnTokenizeFunctor& functor) {
  uint16_t code;
  while (GetNextOpcode(in, code)) {
    switch (code) {
      case kDBErrorOp:
        return Error(1218);
      case kDBSeparatorOp:
        functor(code, u";", nullptr);
        break;
      case kDBIsLessThanOrEqlOp:
        functor(code, u"<=", nullptr);
        break;
      case kDBIsNotEqualOp:
        functor(code, u"<>", nullptr);
        break;
      case kDBIsGrtrThanOrEqlOp:
        functor(code, u">=", nullptr);
        break;
      case kDBSymbolOp: {
        std::unique_ptr<DBCalc> node = DBCalcScanReadNodeAgain(in);
        auto* symbol = dynamic_cast<DBSymbolArg*>(node.get());
        if (!symbol) return Error(0);
        unistring name = symbol->GetText();
        if (symbol->IsBracketed()) QuoteName(name);
        functor(code, name, node.get());
        break;
      }
      case kDBWhiteSpaceOp:
      case kDBCCmmtOp:
      case kDBCmmtOp: {
        std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(in));
        auto* text = dynamic_cast<DBDataArg*>(node.get());
        if (!text) return Error(0);
        unistring piece = text->GetText();
        if (code == kDBCCmmtOp) piece = u"/*" + piece + u"*/";
        if (code == kDBCmmtOp) piece = u"//" + piece;
        functor(code, piece, node.get());
        break;
      }
      case kDBNumData:
      case kDBBoolData: {
        std::unique_ptr<DBCalc> node = DBCalcScanReadNodeAgain(in);
        uint16_t option = 0;
        auto* number = dynamic_cast<DBDataArg*>(node.get());
        if (!number || !in.Get(option)) return Error(0);
        number->SetFormatOptions(option);
        unistring digits;
        const char16_t point = mInternational ? mInternational->GetDecimalPoint() : u'.';
        number->NumberValue().GetFormattedText(option, 0, point, digits);
        functor(code, digits, node.get());
        break;
      }
      case kDBStringData: {
        // Read the stored text as written: U+E004 stays a typed line break.
        unistring value;
        uint8_t style = 0;
        if (!in.Get(value) || !in.Get(style) || style != 0) return Error(0);
        unistring literal;
        TextBuffer(value).GetLiteral(literal);
        DBConstantArg node(value);
        functor(code, u"\"" + literal + u"\"", &node);
        break;
      }
      case kDBFieldOp:
      case kDBFieldRefOp: {
        HBSerialKey<5> table, field;
        uint8_t kind = 0;
        if (!DBCalcScanReadFieldSpec(in, table, field, kind)) return Error(0);
        unistring name;
        GetQualifiedFieldName(name, table, field, kind > 7 ? 7 : kind);
        functor(code, name, table, field);
        break;
      }
      case kDBScopedVarOp: {
        std::unique_ptr<DBCalc> node = DBCalcScanReadNodeAgain(in);
        auto* var = dynamic_cast<DBScopedVar*>(node.get());
        if (!var) return Error(0);
        functor(code, var->GetName(), node.get());
        break;
      }
      case kDBFncCallOp: {
        std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(in));
        auto* key = dynamic_cast<DBKeyArg*>(node.get());
        if (!key) return Error(0);
        unistring name = mParsingInfo.GetParamNames().FindByValue(key->GetKey()).name;
        if (name.empty()) name = mParsingInfo.GetNoParamNames().FindByValue(key->GetKey()).name;
        // Without a file user there is no full access to show a hidden
        // function's name.
        if (name.empty()) name = DBCalcScanPlaceholder(102);
        functor(code, name, node.get());
        break;
      }
      case kDBPluginOp: {
        uint16_t count = 0;
        uint16_t keyCode = 0;
        uint8_t bytes[6];
        if (!in.Get(count) || !GetNextOpcode(in, keyCode) ||
            !in.read(reinterpret_cast<char*>(bytes), 6))
          return Error(0);
        const DBPluginOpcode key = DBPluginOpcode::FromBytes(bytes);
        unistring name;
        {
          SharingLockHolder hold(GetPluginTablesLock(), kSharingLockReader);
          if (gPluginNames) {
            const bool builtin = key.GetPlugin() == DBPlugIn::gBuiltinQNPlugID ||
                                 key.GetPlugin() == DBPlugIn::gBuiltinMobilePlugID;
            if (builtin) {
              name = gLocalizedPluginNames->FindByValue(key).name;
            } else {
              name = gPluginNames->FindByValue(key).name;
              if (name.empty()) name = gZeroArgPluginNames->FindByValue(key).name;
            }
          }
        }
        if (name.empty()) name = DBCalcScanPlaceholder(62);
        functor(code, name, nullptr);
        break;
      }
      case kDBGetParameterOp: {
        uint8_t selector = 0;
        if (!in.Get(selector)) return Error(0);
        unistring name = gLocalizedGetParameterNames
                             ? gLocalizedGetParameterNames->FindByValue(uint16_t(1000 + selector)).name
                             : unistring();
        if (name.empty()) name = DBCalcScanPlaceholder(62);
        functor(uint16_t(1000 + selector), name, nullptr);
        break;
      }
      default: {
        if (char16_t c = PunctLookup(code)) {
          functor(code, unistring(1, c), nullptr);
          break;
        }
        unistring name =
            gLocalizedFunctionNames ? gLocalizedFunctionNames->FindByValue(code).name : unistring();
        if (name.empty()) name = DBCalcScanPlaceholder(62);
        functor(code, name, nullptr);
        break;
      }
    }
  }
  return Error(0);
}

void DBCalcScan::GetQualifiedFieldName(unistring& name, const HBAbstractKey& table,
                                       const HBAbstractKey& field, uint8_t kind) const {
  name.clear();
  // Table occurrence and field names come from the catalog; without one
  // the name is empty.
  if (!mTableAliasCatalog) return;
  if (kind & 4) {
    if (!mTableAliasCatalog->HasAccessToMember(table)) {
      name += DBResource::GetResourceString(129, 55, 1);
    } else {
      DBTableAlias alias(mTableAliasCatalog, table);
      if (!alias.Exists()) {
        name += DBResource::GetResourceString(129, 59, 1);
      } else {
        unistring tableName = alias.GetName();
        if ((kind & 2) || !ValidateName(tableName, false)) QuoteName(tableName);
        name += tableName;
      }
    }
    name += u"::";
  }
  unistring fieldName;
  int32_t access = 0;
  if (DBFieldCatalog* fields = mTableAliasCatalog->GetFieldCatalog(table)) {
    DBField def(fields, field);
    if (def.Exists()) {
      access = def.GetAccessLevel();
      fieldName = def.GetName();
    }
  }
  if (access == 1) {
    name += DBResource::GetResourceString(129, 55, 1);
  } else if (fieldName.empty()) {
    name += DBResource::GetResourceString(129, 60, 1);
  } else {
    if ((kind & 1) || !ValidateName(fieldName, true)) QuoteName(fieldName);
    name += fieldName;
  }
}

bool DBCalcScan::UsesField(SwapIStream& in, const std::vector<HBSerialKey<5>>& tables,
                           const HBAbstractKey& field) {
  uint16_t code;
  while (GetNextOpcode(in, code)) {
    switch (code) {
      case kDBSymbolOp: case kDBScopedVarOp: {
        if (!DBCalcScanReadNodeAgain(in)) return false;
        break;
      }
      case kDBWhiteSpaceOp: case kDBCCmmtOp: case kDBCmmtOp: case kDBFncCallOp: {
        std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(in));
        if (!node) return false;
        break;
      }
      case kDBNumData: case kDBBoolData: {
        uint16_t option;
        if (!DBCalcScanReadNodeAgain(in) || !in.Get(option)) return false;
        break;
      }
      case kDBStringData: {
        unistring value;
        uint8_t style;
        if (!in.Get(value) || !in.Get(style)) return false;
        break;
      }
      case kDBFieldOp: case kDBFieldRefOp: {
        HBSerialKey<5> table, used;
        uint8_t kind;
        if (!DBCalcScanReadFieldSpec(in, table, used, kind)) return false;
        if (field.IsEmpty() || field == used)
          for (const auto& t : tables)
            if (t == table) return true;
        break;
      }
      case kDBPluginOp: {
        uint16_t count, keyCode;
        uint8_t bytes[6];
        if (!in.Get(count) || !GetNextOpcode(in, keyCode) || !in.read(reinterpret_cast<char*>(bytes), 6))
          return false;
        break;
      }
      case kDBGetParameterOp: {
        uint8_t selector;
        if (!in.Get(selector)) return false;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Names: validity of field and table names, "$" variables in plain text.

bool DBCalcScan::ValidFieldName(DBTableAliasCatalog* catalog, const unistring& name) {
  DBCalcScan scan(Locale(), catalog, nullptr);
  return scan.ValidateName(name, true);
}

bool DBCalcScan::ValidTableName(DBTableAliasCatalog* catalog, const unistring& name) {
  DBCalcScan scan(Locale(), catalog, nullptr);
  return scan.ValidateName(name, false);
}

bool DBCalcScan::IsVariable(const unistring& text, uint32_t offset, uint32_t& length) {
  if (offset >= text.size() || Unicode::ConvertToASCII(text[offset]) != u'$') return false;
  uint32_t at = offset;
  bool named = false;
  while (at < text.size()) {
    const char16_t folded = Unicode::ConvertToASCII(text[at]);
    if (folded == u'$') {
      ++at;
    } else if (IsIdentifierChar(text[at])) {
      named = true;
      ++at;
    } else {
      break;
    }
    // Keep a grapheme whole: a low surrogate or combining marks go with
    // the character before them.
    while (at < text.size() && ((text[at] >= 0xDC00 && text[at] <= 0xDFFF) ||
                                (Unicode::GetCategory(text[at]) >= 1 && Unicode::GetCategory(text[at]) <= 3)))
      ++at;
  }
  if (!named) return false;
  while (at > offset && DBCalcScanIsFoldedWhite(Unicode::ConvertToASCII(text[at - 1]))) --at;
  length = at - offset;
  return true;
}

bool DBCalcScan::ContainsVariables(const unistring& text) {
  for (uint32_t at = 0; at < text.size(); ++at) {
    if (text[at] >= 0xDC00 && text[at] <= 0xDFFF) continue;
    uint32_t length = 0;
    if (IsVariable(text, at, length)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// DBLetVarHelper

DBLetVarHelper::~DBLetVarHelper() { delete mInner; }

DBLetVarHelper* DBLetVarHelper::Innermost() {
  DBLetVarHelper* t = this;
  while (t->mInner) t = t->mInner;
  return t;
}

const DBLetVarHelper* DBLetVarHelper::Innermost() const {
  const DBLetVarHelper* t = this;
  while (t->mInner) t = t->mInner;
  return t;
}

void DBLetVarHelper::ProcessToken(uint16_t code) {
  if (code >= kDBWhiteSpaceOp && code <= kDBCmmtOp) return;
  DBLetVarHelper* t = Innermost();
  switch (code) {
    case 223:
    case 2000:
      if (t->mState != 0) {
        t->mInner = new DBLetVarHelper();
        t = t->mInner;
      }
      t->mState = 1;
      t->mParenDepth = 0;
      t->mInBrackets = false;
      break;
    case kDBLParenOp:
      t->CheckLeftParen();
      break;
    case kDBRParenOp:
      CheckLetEnd();
      t = Innermost();
      break;
    case kDBLBraceOp:
      t->CheckLeftBrace();
      break;
    case kDBRBraceOp:
      if (t->mState == 1) t->mState = 2;
      t->mInBrackets = false;
      break;
    case 76:
    case 77:
      if (t->mState != 3) {
        t->mSavedState = t->mState;
        t->mState = 3;
        t->mCaseDepth = 0;
      }
      return;
    default:
      break;
  }
  t->mLastToken = code;
}

bool DBLetVarHelper::CheckLetEnd() {
  if (mInner) {
    if (mInner->CheckLetEnd()) {
      delete mInner;
      mInner = nullptr;
    }
    return false;
  }
  switch (mState) {
    case 1:
    case 2:
      if (--mParenDepth <= 0) {
        mParenDepth = 0;
        mState = 0;
        if (mDeclared) mDeclared->clear();
        return true;
      }
      return false;
    case 3:
      if (--mCaseDepth <= 0) {
        mCaseDepth = 0;
        mState = mSavedState;
      }
      return false;
    default:
      return false;
  }
}

bool DBLetVarHelper::IsLetLocalVar(bool followedByEquals, const unistring& name) {
  DBLetVarHelper* t = Innermost();
  if (t->mState == 1 && followedByEquals &&
      (t->mLastToken == kDBSeparatorOp || t->mLastToken == kDBLParenOp || t->mLastToken == kDBLBraceOp)) {
    if (!t->mDeclared) t->mDeclared = std::make_unique<std::set<unistring>>();
    t->mDeclared->insert(name);
    if (!t->mInBrackets) t->mState = 2;
    return true;
  }
  if ((t->mState == 1 && t->mInBrackets) || t->mState == 2 || t->mState == 3) {
    // Names declared by an enclosing "Let" are variables here as well.
    for (const DBLetVarHelper* u = this; u; u = u->mInner)
      if (u->mDeclared && u->mDeclared->count(name)) return true;
  }
  return false;
}

bool DBLetVarHelper::IsInLet() const { return Innermost()->mState != 0; }

void DBLetVarHelper::SetExprState() {
  DBLetVarHelper* t = Innermost();
  t->mState = 2;
  t->mInBrackets = false;
}

void DBLetVarHelper::CheckLeftParen() {
  DBLetVarHelper* t = Innermost();
  if (t->mState == 3) ++t->mCaseDepth;
  else ++t->mParenDepth;
}

void DBLetVarHelper::CheckLeftBrace() {
  DBLetVarHelper* t = Innermost();
  t->mInBrackets = true;
  if (t->mState == 2) t->mState = 1;
}

}  // namespace Velmar

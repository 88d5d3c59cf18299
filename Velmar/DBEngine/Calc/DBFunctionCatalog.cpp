// Custom functions: definitions parsed with the catalog's parser, stored as
// name, parameter count and list, tokenized body and compiled body, and the
// snapshot of names and counts that scanners recognise calls by.
#include "Velmar/DBEngine/Calc/DBFunctionCatalog.h"

#include <atomic>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

constexpr uint32_t kDBFunctionCatalogFlags = 18;

// A growable sink for the stored body.
class DBFunctionSink : public BlobProxy {
 public:
  DBFunctionSink() : BlobProxy(nullptr, 0) {
    mStore.resize(1);
    mData = reinterpret_cast<uint8_t*>(mStore.data());
  }
  bool SetSize(uint32_t n) override {
    mStore.resize(n ? n : 1);
    mData = reinterpret_cast<uint8_t*>(mStore.data());
    mSize = n;
    if (mPosition > n) mPosition = n;
    return true;
  }
  std::string Take() {
    mStore.resize(mSize);
    return std::move(mStore);
  }

 private:
  std::string mStore;
};

void DBFunctionPut(HBPosition& position, const HBAbstractKey& key, const std::string& bytes) {
  std::string copy = bytes;
  BlobProxy src(copy.empty() ? nullptr : copy.data(), uint32_t(copy.size()));
  position.Put(key, src);
}

}  // namespace

// ---------------------------------------------------------------------------
// DBFunctionCatalog

DBFunctionCatalog::DBFunctionCatalog(DBFileUser* fileUser, const Locale& locale)
    : DBCatalog(fileUser, KGlobalFunctions, kDBFunctionCatalogFlags),
      M_DBNameList(this),
      M_DBCustomList(this),
      mLocale(locale) {}

DBFunctionCatalog::DBFunctionCatalog(const DBFunctionCatalog& other)
    : DBCatalog(other.GetFileUser(), KGlobalFunctions, kDBFunctionCatalogFlags),
      M_DBNameList(this),
      M_DBCustomList(this),
      mLocale(other.mLocale) {}

DBFunctionCatalog::~DBFunctionCatalog() = default;

DBCalcParse* DBFunctionCatalog::GetParser() {
  if (!mParser) mParser = std::make_unique<DBCalcParse>(mLocale, nullptr);
  return mParser.get();
}

DBFunctionCatalog::ParsingInfo DBFunctionCatalog::GetCalcParsingInfo() {
  if (auto info = std::atomic_load(&mParsingInfo)) return *info;
  std::lock_guard<std::mutex> hold(mParsingInfoMutex);
  if (auto info = std::atomic_load(&mParsingInfo)) return *info;
  auto built = std::make_shared<ParsingInfo>();
  const DBFileUser* fileUser = GetFileUser();
  const bool all = !fileUser || fileUser->HasGlobalAccess();
  std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
  while (it && it->Next(1)) {
    auto* function = static_cast<DBFunction*>(it->GetCurrentMember());
    if (!all && !function->GetIsAvailableToUser()) continue;
    built->AddFunction(function->GetName(), FunctionKey(function->GetKey()), function->GetArity());
  }
  std::atomic_store(&mParsingInfo, std::shared_ptr<const ParsingInfo>(built));
  return *built;
}

void DBFunctionCatalog::RefreshCachedData() {
  ClearCachedData();
  ParsingInfo& info = GetParser()->GetParsingInfo();
  std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
  while (it && it->Next(1)) {
    auto* function = static_cast<DBFunction*>(it->GetCurrentMember());
    const FunctionKey key(function->GetKey());
    info.RemoveFunction(key);
    info.AddFunction(function->GetName(), key, function->GetArity());
  }
}

Error DBFunctionCatalog::StripAllCalculationText() {
  std::unique_ptr<DBMemberIterator> it(MakeIterator(kKeyOrder));
  while (it && it->Next(1)) {
    DBFunction function(this, it->GetCurrentMember()->GetKey());
    if (Error e = function.Open(false); e.code) return e;
    function.StripAllCalculationText();
    if (Error e = function.Commit(true, nullptr); e.code) return e;
  }
  return Error(0);
}

void DBFunctionCatalog::ClearCachedData() const {
  DBCatalog::ClearCachedData();
  std::atomic_store(&mParsingInfo, std::shared_ptr<const ParsingInfo>());
}

void DBFunctionCatalog::ClearCachedData(const HBAbstractKey& memberKey,
                                        const DBCatalogMember* skip) const {
  DBCatalog::ClearCachedData(memberKey, skip);
  std::atomic_store(&mParsingInfo, std::shared_ptr<const ParsingInfo>());
}

DBMemberIterator* DBFunctionCatalog::MakeIterator(uint32_t ordering) {
  if (ordering == 3 || ordering == 5) ordering = mLastOrdering;
  DBMemberIterator* it = nullptr;
  switch (ordering) {
    case kKeyOrder: it = new DBKeyIterator<DBFunctionCatalog, DBFunction>(this); break;
    case kNameOrder: it = new DBNameIterator<DBFunctionCatalog, DBFunction>(this); break;
    case kCustomOrder: it = new DBCustomOrderIterator<DBFunctionCatalog, DBFunction>(this); break;
    default: return nullptr;
  }
  mLastOrdering = ordering;
  return it;
}

DBCatalogMember* DBFunctionCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBFunction(this, key);
}

void DBFunctionCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KGlobalFunctions; }

// ---------------------------------------------------------------------------
// DBFunction

DBFunction::DBFunction(DBFunctionCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBFunction::~DBFunction() = default;

DBFunctionCatalog* DBFunction::GetFunctionCatalog() const {
  return static_cast<DBFunctionCatalog*>(GetCatalog());
}

Error DBFunction::ValidateName(const unistring& name) const {
  Error e = NameHasLeadingTrailingSpaces(name);
  if (e.code == 0) e = DBCatalogMember::ValidateName(name);
  if (e.code != 0 && e.code != 8200) return e;
  uint16_t id = 0;
  DBFunctionCatalog* catalog = GetFunctionCatalog();
  if (!DBCalcScan::IsValidName(name, false) || DBCalcScan::IsBuiltinFunctionName(name) ||
      (catalog && catalog->GetParser()->IsZeroArgFunctionName(name, id, false)))
    return Error(1300);
  if (catalog && !catalog->IsNameUnique(name, GetKey())) return Error(12);
  return e;
}

Error DBFunction::SetName(const unistring& name) {
  Error e = ValidateName(name);
  if (e.code == 0) SetMemberData(KName, name);
  return e;
}

unistring DBFunction::ConvertList(const unistring& text) const {
  DBFunctionCatalog* catalog = GetFunctionCatalog();
  const International* international = catalog ? catalog->GetLocale().GetInternational() : nullptr;
  if (!international) international = &Locale::FixedInternationals(Locale::kType_System);
  const char16_t separator = international ? international->GetGeneralSeparator() : u';';
  if (separator == u';') return text;
  unistring out = text;
  for (char16_t& c : out)
    if (c == separator) c = u';';
  return out;
}

Error DBFunction::ParseParamList(const unistring& text, DBScanError& error,
                                 DBBindingEnv& env) const {
  DBFunctionCatalog* catalog = GetFunctionCatalog();
  if (!catalog) return Error(-1);
  DBCalcParse* scanner = catalog->GetParser();
  scanner->InitializeScanner(text);
  scanner->SetResolveNames(false);
  Error result(0);
  bool expectName = true;
  for (;;) {
    DBCalc* raw = nullptr;
    const uint32_t start = scanner->GetPosition();
    const uint16_t token =
        static_cast<DBCalcScan*>(scanner)->GetToken(raw, error, HBSerialKey<5>(), nullptr);
    std::unique_ptr<DBCalc> node(raw);
    if (token == kDBEofOp) break;
    if (token == kDBSeparatorOp && !expectName) {
      expectName = true;
      continue;
    }
    auto* symbol = dynamic_cast<DBDataArg*>(node.get());
    if (token == kDBSymbolOp && expectName && symbol) {
      const unistring name = symbol->TextValue();
      Error e = ValidateName(name);
      if (e.code) {
        error.SetScanError(e.code, start, scanner->GetPosition());
        result = e;
        result.Set(error);
        break;
      }
      env.AddVar(new DBSymbolArg(name, false));
      expectName = false;
      continue;
    }
    if (token != kDBErrorOp) error.SetScanError(1204, start, scanner->GetPosition());
    result = Error(error.GetCode() ? error.GetCode() : 1204);
    result.Set(error);
    break;
  }
  scanner->SetResolveNames(true);
  return result;
}

Error DBFunction::StoreBody(const unistring& body, DBBindingEnv& params) {
  DBCalcParse* parser = GetFunctionCatalog()->GetParser();
  DBCalc* raw = nullptr;
  Error e = parser->DoParse(raw, body, HBSerialKey<5>(), params);
  std::unique_ptr<DBCalc> tree(raw);
  if (e.code) return e;
  StringSwapStream tokens;
  e = parser->Tokenize(tokens, body, HBSerialKey<5>());
  if (e.code == 0 && tokens.fail()) e = Error(1224);
  if (e.code) return e;
  StringSwapStream polish;
  if (tree) {
    DBCalc* optimized = tree->Optimize(1);
    if (optimized != tree.get()) tree.reset(optimized);
    e = tree->WriteAsPolish(polish);
  } else {
    polish.Put(uint8_t(kDBEmptyOp));
  }
  if (e.code == 0 && polish.fail()) e = Error(1224);
  if (e.code) return e;
  HBPosition position;
  if (!GetDataPos(position, KFunction, true)) return Error(10);
  ClearCachedData();
  DBFunctionPut(position, KFormula, tokens.str());
  DBFunctionPut(position, KPolish, polish.str());
  position.Disassociate();
  Release();
  return Error(0);
}

const DBFunctionNameRemap::Entry* DBFunctionNameRemap::FindEntry(const unistring& name) const {
  for (const Entry& entry : entries) {
    if (entry.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.size(); ++i)
      same = Unicode::FoldCase(entry.name[i], Unicode::kCaseDirection_Lower, 0) ==
             Unicode::FoldCase(name[i], Unicode::kCaseDirection_Lower, 0);
    if (same) return &entry;
  }
  return nullptr;
}

HBSerialKey<5> DBFunctionNameRemap::GetFunctionKey(const unistring& name) const {
  const Entry* entry = FindEntry(name);
  return entry ? entry->key : HBSerialKey<5>();
}

Error DBFunction::Set(const unistring& name, const unistring& parameters, const unistring& body,
                      const DBFunctionNameRemap* remap) {
  DBFunctionCatalog* catalog = GetFunctionCatalog();
  if (!catalog) return Error(-1);
  // The name first: a refused name stores nothing.
  if (Error e = ValidateName(name); e.code) return e;
  const unistring params = ConvertList(parameters);
  DBBindingEnv env;
  DBScanError scan;
  if (Error e = ParseParamList(params, scan, env); e.code) return e;
  const uint16_t count = env.GetCount();
  // The body may call this function (and the functions defined with it)
  // by their new names and counts; the parser's names are restored when
  // the definition fails.
  DBFunctionCatalog::ParsingInfo& info = catalog->GetParser()->GetParsingInfo();
  const DBFunctionCatalog::ParsingInfo saved = info;
  const DBFunctionCatalog::FunctionKey key(GetKey());
  info.RemoveFunction(key);
  info.AddFunction(name, key, count);
  if (remap) {
    for (const auto& entry : remap->entries) {
      if (entry.name == name) continue;
      info.RemoveFunction(entry.key);
      info.AddFunction(entry.name, entry.key, entry.count);
    }
  }
  Error e = StoreBody(body, env);
  if (e.code) {
    info = saved;
    return e;
  }
  SetMemberData(KName, name);
  // The names as parsed, joined with ";".
  std::vector<unistring> names;
  for (uint16_t i = 0; i < count; ++i)
    if (auto* value = dynamic_cast<DBDataArg*>(env.GetValue(i))) names.push_back(value->TextValue());
  SetParameterList(names);
  return Error(0);
}

Error DBFunction::SetBodyCalculation(const unistring& body) {
  if (!GetFunctionCatalog()) return Error(-1);
  DBBindingEnv env;
  DBScanError scan;
  if (Error e = ParseParamList(GetParamList(false), scan, env); e.code) return e;
  return StoreBody(body, env);
}

void DBFunction::SetParameterList(const std::vector<unistring>& names) {
  unistring joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) joined += u';';
    joined += names[i];
  }
  SetMemberData(KParamList, joined);
  SetMemberData(KArity, HBInt16Key(uint16_t(names.size())));
}

unistring DBFunction::GetParamList(bool pretty) const {
  const unistring stored = GetMemberData(KParamList);
  if (!pretty) return stored;
  unistring out;
  for (char16_t c : stored) {
    if (c == u';') out += u" ; ";
    else out += c;
  }
  return out;
}

void DBFunction::GetParmeterList(std::vector<unistring>& names) const {
  names.clear();
  const unistring stored = GetMemberData(KParamList);
  size_t start = 0;
  for (size_t i = 0; i <= stored.size(); ++i) {
    if (i == stored.size() || stored[i] == u';') {
      if (i < stored.size() || i > start) names.push_back(stored.substr(start, i - start));
      start = i + 1;
    }
  }
}

uint16_t DBFunction::GetArity() const {
  HBInt16Key count;
  if (!GetMemberData(KArity, count, 8)) return 0;
  return count.GetValue();
}

unistring DBFunction::GetPrototype() const {
  unistring prototype = GetName();
  if (GetArity() != 0) prototype += u" ( " + GetParamList(true) + u" )";
  return prototype;
}

Error DBFunction::GetBodyAsText(Text& text) const {
  HBPosition position;
  if (!SetupNodePos(position, KNull)) return Error(10);
  unistring body;
  HBSerialKey<5> table;
  DBFunctionCatalog* catalog = GetFunctionCatalog();
  Error e = catalog ? DBCalcFormula::Get(position, KFunction, body, table, *catalog->GetParser())
                    : Error(10);
  position.Disassociate();
  Release();
  text = Text(body);
  return e;
}

Error DBFunction::GetBodyCalculation(unistring& text) const {
  Text body;
  Error e = GetBodyAsText(body);
  body.GetBuffer().Get(text, 0, body.GetBuffer().GetLength());
  return e;
}

SwapIStream* DBFunction::GetBody() {
  if (mBodyPositioned && mBody) {
    auto* stream = dynamic_cast<std::istream*>(mBody.get());
    stream->clear();
    stream->seekg(0);
    return mBody.get();
  }
  HBPosition position;
  if (!GetDataPos(position, KFunction, false)) return nullptr;
  DBFunctionSink sink;
  const bool found = position.Get(KPolish, sink) != HBPosition::kNoEntry;
  position.Disassociate();
  Release();
  if (!found) return nullptr;
  mBodyBytes = sink.Take();
  mBody = std::make_unique<BufferSwapIStream>(mBodyBytes.data(), mBodyBytes.size());
  mBodyPositioned = true;
  return mBody.get();
}

void DBFunction::ReleaseBody() {
  mBody.reset();
  mBodyPositioned = false;
}

bool DBFunction::GetIsAvailableToUser() const {
  uint8_t value = 1;
  uint32_t size = 0;
  if (!GetMemberData(KAvailable, &value, size, 1) || size != 1) return true;
  return value != 0;
}

void DBFunction::SetIsAvailableToUser(bool available) {
  const uint8_t value = available ? 1 : 0;
  SetMemberData(KAvailable, &value, 1);
  mModified = true;
}

Error DBFunction::DoDeleteProcessing(InteractiveErrorHandler*) {
  if (DBFunctionCatalog* catalog = GetFunctionCatalog())
    catalog->GetParser()->GetParsingInfo().RemoveFunction(DBFunctionCatalog::FunctionKey(GetKey()));
  return Error(0);
}

bool DBFunction::DoRecover(Task& task, RecoverInfo& info) {
  bool repaired = DBCatalogMember::DoRecover(task, info);
  HBPosition position;
  if (SetupNodePos(position, KNull)) {
    const bool body = DBCalcFormula::Recover(GetFileUser(), position, KFunction, info);
    position.Disassociate();
    Release();
    if (body) {
      info.AddRepaired();
      repaired = true;
    }
  }
  return repaired;
}

void DBFunction::StripAllCalculationText() {
  HBPosition position;
  if (!SetupNodePos(position, KNull)) return;
  DBCalcFormula::DeleteTextualPortion(position, KFunction);
  position.Disassociate();
  Release();
}

void DBFunction::ClearCachedData() const {
  mBodyPositioned = false;
  DBCatalogMember::ClearCachedData();
}

}  // namespace Velmar

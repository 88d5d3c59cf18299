// The JSON bodies of DBDataArg and their driver, JsonDoOperation.
//
// Every JSON function parses its first argument (or reuses the parse the
// thread's CachedJsonParse holds), resolves its key, index or path, runs
// an operation on the tree, formats the outcome as text and stores it in
// the first node.  Failures never fail the calculation: they come back as
// text that begins with "? ".
//
// The cache describes one text at a time: the input of the last read-only
// call, or the output of the last setter or remover, so that a chain of
// JsonSetElement calls parses the text once.  It keeps the text itself and
// compares it whole before reusing the tree: a length and a digest could
// match a different text.
//
// Paths: "a.b", "a[2].c", "['a.b']" (a quoted member name), "[]" meaning
// index 0; a "%" placeholder adds no step.
#include <json/json.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcFunctionsShared.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "session/AppSession/QNStreamWriterBuilder.h"

namespace Velmar {

// The per-thread parse of the last JSON text.
class CachedJsonParse : public Thread::Storage {
 public:
  bool CanUse(const unistring& text) const { return mLength != 0 && mLength == text.size() && mText == text; }
  // Parses `text` strictly into the root; false with the reader's messages.
  bool ParseFromText(const std::string& utf8, std::string& errors) {
    mLength = 0;
    mText.clear();
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    mRoot = Json::Value();
    return reader->parse(utf8.data(), utf8.data() + utf8.size(), &mRoot, &errors);
  }
  // Records which text the tree belongs to (see the cache rules).
  void UpdateCRC(bool parsed, const unistring& text) {
    if (!parsed || text.empty() || !(mRoot.isObject() || mRoot.isArray())) {
      mRoot = Json::Value();
      mLength = 0;
      mText.clear();
      return;
    }
    if (mLength != 0) return;
    mLength = uint32_t(text.size());
    mText = text;
  }
  // The root for changing: the cache no longer describes any text.
  Json::Value& GetNonConstValue() {
    mLength = 0;
    mText.clear();
    return mRoot;
  }
  const Json::Value& GetRoot() const { return mRoot; }

 private:
  Json::Value mRoot;
  uint32_t mLength = 0;
  unistring mText;
};

namespace {

using DBCalcFunctions::ValueLocale;

CachedJsonParse& DBCalcJsonCache() {
  Thread* thread = Thread::CurrentThread();
  if (thread) return thread->GetThreadStorage<CachedJsonParse>();
  thread_local CachedJsonParse cache;
  return cache;
}

std::string DBCalcJsonUtf8(const unistring& s) {
  std::string out;
  s.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

unistring DBCalcJsonFromUtf8(const std::string& s) {
  unistring out;
  if (!s.empty()) out.ConvertFromNonUnichars(s.data(), uint32_t(s.size()), Unicode::kEncoding_UTF8);
  return out;
}

// One step of a path: a member name or an array index.
struct DBCalcJsonStep {
  bool isIndex = false;
  std::string name;
  Json::ArrayIndex index = 0;
};

[[noreturn]] void DBCalcJsonPathError(size_t offset, const std::string& path) {
  throw std::runtime_error("* Offset " + std::to_string(offset) + " in \"" + path + "\"\n  JSON path syntax error.\n");
}

std::vector<DBCalcJsonStep> DBCalcJsonParsePath(const std::string& path) {
  std::vector<DBCalcJsonStep> steps;
  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    const char c = path[i];
    if (c == '.' || c == ']') {
      ++i;
      continue;
    }
    if (c == '[') {
      if (i + 1 >= n) DBCalcJsonPathError(i + 1, path);
      if (path[i + 1] == '\'') {
        const size_t end = path.find("']", i + 2);
        if (end == std::string::npos) DBCalcJsonPathError(n, path);
        DBCalcJsonStep step;
        step.name = path.substr(i + 2, end - i - 2);
        steps.push_back(step);
        i = end + 2;
        continue;
      }
      if (path[i + 1] == '%' && i + 2 < n && path[i + 2] == ']') {
        i += 3;
        continue;
      }
      size_t j = i + 1;
      unsigned long long index = 0;
      while (j < n && path[j] >= '0' && path[j] <= '9') {
        index = index * 10 + unsigned(path[j] - '0');
        if (index > 0xFFFFFFFFull) DBCalcJsonPathError(j, path);
        ++j;
      }
      if (j >= n || path[j] != ']') DBCalcJsonPathError(j, path);
      DBCalcJsonStep step;
      step.isIndex = true;
      step.index = Json::ArrayIndex(index);
      steps.push_back(step);
      i = j + 1;
      continue;
    }
    if (c == '%') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && path[j] != '.' && path[j] != '[') ++j;
    DBCalcJsonStep step;
    step.name = path.substr(i, j - i);
    steps.push_back(step);
    i = j;
  }
  return steps;
}

const Json::Value& DBCalcJsonNull() {
  static const Json::Value kNull;
  return kNull;
}

// Resolves `steps` from `root`; the shared null value when a step fails.
const Json::Value* defaultOperation(const Json::Value& root, const std::vector<DBCalcJsonStep>& steps) {
  const Json::Value* v = &root;
  for (const DBCalcJsonStep& step : steps) {
    if (step.isIndex) {
      if (!v->isArray() || step.index >= v->size()) return &DBCalcJsonNull();
      v = &(*v)[step.index];
    } else {
      if (!v->isObject() || !v->isMember(step.name)) return &DBCalcJsonNull();
      v = &(*v)[step.name];
    }
  }
  return v;
}

// An index step may grow an array by at most this many elements: a path
// from outside must not make the engine allocate without bound.
constexpr Json::ArrayIndex kDBCalcJsonMaxGrowth = 1u << 20;

// The element `index` of `v`, growing the array to hold it.
Json::Value& DBCalcJsonElement(Json::Value& v, Json::ArrayIndex index) {
  const Json::ArrayIndex size = v.isArray() ? v.size() : 0;
  if (index >= size && index - size >= kDBCalcJsonMaxGrowth)
    throw std::runtime_error("in Json::Value::operator[](ArrayIndex): index " + std::to_string(index) +
                             " grows the array too far");
  return v[index];
}

// Makes `steps` from `root`, creating what is missing; the JSON library
// throws for a step into a value of another kind.
Json::Value& DBCalcJsonMake(Json::Value& root, const std::vector<DBCalcJsonStep>& steps) {
  Json::Value* v = &root;
  for (const DBCalcJsonStep& step : steps) {
    if (step.isIndex)
      v = &DBCalcJsonElement(*v, step.index);
    else
      v = &(*v)[step.name];
  }
  return *v;
}

// A key argument: an index into an array root when its number is clean,
// whole and not negative; else a path.
struct DBCalcJsonKey {
  bool isIndex = false;
  Json::ArrayIndex index = 0;
  std::vector<DBCalcJsonStep> path;
};

DBCalcJsonKey DBCalcJsonReadKey(const Json::Value& root, const DBDataArg& key) {
  DBCalcJsonKey out;
  const FixPt n = key.NumberValue();
  if (root.isArray() && n.IsValid() && !n.IsEmpty() && n.GetStatus() == FixPt::kParseClean && !n.IsNegative() &&
      n.IsWholeNumber() && n.AsLongLong() <= 0xFFFFFFFFll) {
    out.isIndex = true;
    out.index = Json::ArrayIndex(n.AsLongLong());
    return out;
  }
  out.path = DBCalcJsonParsePath(DBCalcJsonUtf8(key.TextValue()));
  return out;
}

// What a formatter gives: the text and whether it is a number.
struct JsonFormatterResult {
  std::string text;
  bool number = false;
};

std::string DBCalcJsonWrite(const Json::Value& v, bool styled) {
  // The engine's writer (UTF-8 text) with the settings of formula results:
  // no comments, 15 significant digits, compact or indented by tabs.
  Json::QNStreamWriterBuilder builder;
  builder["indentation"] = styled ? "\t" : "";
  builder["commentStyle"] = "None";
  builder["precision"] = 15;
  return Json::writeString(builder, v);
}

JsonFormatterResult defaultFormatter(const Json::Value* v) {
  JsonFormatterResult r;
  if (!v || v->isNull()) return r;
  if (v->isString()) {
    r.text = v->asString();
    return r;
  }
  r.text = DBCalcJsonWrite(*v, false);
  return r;
}

JsonFormatterResult GetFormatterInternal(const Json::Value* v) {
  if (v && v->isBool()) return JsonFormatterResult{v->asBool() ? "1" : "0", true};
  JsonFormatterResult r = defaultFormatter(v);
  if (v && (v->isInt() || v->isUInt() || v->isInt64() || v->isUInt64() || v->isDouble())) r.number = true;
  return r;
}

enum DBCalcJsonKind { kDBCalcJsonGet, kDBCalcJsonType, kDBCalcJsonKeys, kDBCalcJsonValues, kDBCalcJsonFormat };

// The formatter of JsonGetElementType: the type number, or the message
// for a key that was not found.
JsonFormatterResult validateFormatter(const Json::Value* v);
// The formatter of JsonFormatElements: indented JSON text.
JsonFormatterResult styledFormatter(const Json::Value* v);

JsonFormatterResult DBCalcJsonFormatAs(DBCalcJsonKind kind, const Json::Value* v) {
  switch (kind) {
    case kDBCalcJsonGet: return GetFormatterInternal(v);
    case kDBCalcJsonType: return validateFormatter(v);
    case kDBCalcJsonFormat: return styledFormatter(v);
    default: break;
  }
  switch (kind) {
    case kDBCalcJsonKeys: {
      JsonFormatterResult r;
      if (v && v->isArray()) {
        for (Json::ArrayIndex i = 0; i < v->size(); ++i) r.text += (i ? "\n" : "") + std::to_string(i);
      } else if (v && v->isObject()) {
        bool first = true;
        for (const std::string& name : v->getMemberNames()) {
          r.text += (first ? "" : "\n") + name;
          first = false;
        }
      }
      return r;
    }
    case kDBCalcJsonValues: {
      JsonFormatterResult r;
      if (v && (v->isArray() || v->isObject())) {
        bool first = true;
        for (const Json::Value& element : *v) {
          if (element.isNull()) continue;
          r.text += (first ? "" : "\n") + GetFormatterInternal(&element).text;
          first = false;
        }
      }
      return r;
    }
    default: break;
  }
  return JsonFormatterResult();
}

JsonFormatterResult validateFormatter(const Json::Value* v) {
  if (!v || v == &DBCalcJsonNull()) return JsonFormatterResult{"? Incorrect key, index, or path", false};
  int type = 6;
  switch (v->type()) {
    case Json::nullValue: type = 6; break;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: type = 2; break;
    case Json::stringValue: type = 1; break;
    case Json::booleanValue: type = 5; break;
    case Json::arrayValue: type = 4; break;
    case Json::objectValue: type = 3; break;
  }
  return JsonFormatterResult{std::to_string(type), false};
}

JsonFormatterResult styledFormatter(const Json::Value* v) {
  JsonFormatterResult r;
  if (v && !v->isNull()) r.text = v->isString() ? v->asString() : DBCalcJsonWrite(*v, true);
  return r;
}

// Stores the result text: line breaks become carriage returns; numeric
// results are read as numbers in the fixed English conventions.
void DBCalcJsonStore(DBDataArg& node, const JsonFormatterResult& r) {
  unistring text = DBCalcJsonFromUtf8(r.text);
  text.ReplaceAllNewLines(u'\r');
  if (r.number && !text.empty()) {
    FixPt n(FixPt::kMinPrecision);
    n.Set(text.data(), text.size(), u'.', 0);
    node.SetNumber(n);
    return;
  }
  node.SetText(text);
}

bool DBCalcJsonRefused(DBDataArg& node, Error& e) {
  if (ApplicationInfo::GetInstance().GetApplicationType() != 2) return false;
  node.SetText(u"?");
  e = Error(4);
  return true;
}

// Parses the node's text into the cache unless the cache holds it already;
// false with the "? " result set.
bool DBCalcJsonLoad(DBDataArg& node, const unistring& text, CachedJsonParse& cache) {
  if (cache.CanUse(text)) return true;
  std::string errors;
  if (!cache.ParseFromText(DBCalcJsonUtf8(text), errors)) {
    if (!errors.empty() && errors.back() == '\n') errors.pop_back();
    DBCalcJsonStore(node, JsonFormatterResult{"? " + errors, false});
    cache.UpdateCRC(false, text);
    return false;
  }
  return true;
}

// The read-only driver: JsonGetElement, JsonGetElementType, JsonListKeys,
// JsonListValues and JsonFormatElements.
Error DBCalcJsonRead(DBDataArg& node, const DBDataArg* key, DBCalcJsonKind kind) {
  Error e;
  if (DBCalcJsonRefused(node, e)) return e;
  const unistring text = node.TextValue();
  CachedJsonParse& cache = DBCalcJsonCache();
  if (!DBCalcJsonLoad(node, text, cache)) return Error(0);
  bool parsed = true;
  JsonFormatterResult result{"? ", false};
  try {
    const Json::Value& root = cache.GetRoot();
    const Json::Value* target = &root;
    if (key && !key->IsEmptyValue()) {
      const DBCalcJsonKey k = DBCalcJsonReadKey(root, *key);
      target = k.isIndex ? (k.index < root.size() ? &root[k.index] : &DBCalcJsonNull())
                         : defaultOperation(root, k.path);
    }
    result = DBCalcJsonFormatAs(kind, target);
  } catch (const std::exception& ex) {
    std::string message = ex.what();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    result = JsonFormatterResult{"? " + message, false};
    parsed = false;
  } catch (...) {
    result = JsonFormatterResult{"? ?", false};
    parsed = false;
  }
  DBCalcJsonStore(node, result);
  // A read-only call leaves the cache describing its input.
  cache.UpdateCRC(parsed, text);
  return Error(0);
}

// Searches the tree for `target` (by identity) and removes it.
bool SearchAndRemoveValue(Json::Value& v, const Json::Value* target) {
  if (v.isArray()) {
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      if (&v[i] == target) {
        Json::Value removed;
        v.removeIndex(i, &removed);
        return true;
      }
      if (SearchAndRemoveValue(v[i], target)) return true;
    }
  } else if (v.isObject()) {
    for (const std::string& name : v.getMemberNames()) {
      if (&v[name] == target) {
        v.removeMember(name);
        return true;
      }
      if (SearchAndRemoveValue(v[name], target)) return true;
    }
  }
  return false;
}

// The value a JsonSetElement triple stores.
Json::Value DBCalcJsonBuildValue(const DBDataArg& value, long long type) {
  const std::string text = DBCalcJsonUtf8(value.TextValue());
  auto lenient = [&text](Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
  };
  switch (type) {
    case 1: return Json::Value(text);
    case 2: {
      const FixPt n = value.NumberValue();
      if (n.IsValid() && !n.IsEmpty() && n.IsWholeNumber()) {
        FixPt magnitude = n;
        if (magnitude.IsNegative()) magnitude.Negate();
        FixPt limit(FixPt::kMinPrecision);
        limit.Set(u"1000000000000000000", 19, u'.', 0);
        if (magnitude < limit)
          return Json::Value(Json::Int64(n.AsLongLong()));
      }
      return Json::Value(n.IsValid() ? n.AsFloat() : 0.0);
    }
    case 3: {
      Json::Value out;
      if (!lenient(out) || !out.isObject()) return Json::Value(Json::objectValue);
      return out;
    }
    case 4: {
      Json::Value out;
      if (!lenient(out) || !out.isArray()) return Json::Value(Json::arrayValue);
      return out;
    }
    case 5: return Json::Value(text == "true" ? true : value.AsBool());
    case 6: return Json::Value();
    default: {
      Json::Value out;
      if (!lenient(out)) return Json::Value(text);
      return out;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The bodies

Error DBDataArg::JsonGet(DBExpressionEnv&, const DBDataArg& b) { return DBCalcJsonRead(*this, &b, kDBCalcJsonGet); }
Error DBDataArg::JsonGetElemType(DBExpressionEnv&, const DBDataArg& b) {
  return DBCalcJsonRead(*this, &b, kDBCalcJsonType);
}
Error DBDataArg::JsonKeyList(DBExpressionEnv&, const DBDataArg& b) { return DBCalcJsonRead(*this, &b, kDBCalcJsonKeys); }
Error DBDataArg::JsonValueList(DBExpressionEnv&, const DBDataArg& b) {
  return DBCalcJsonRead(*this, &b, kDBCalcJsonValues);
}
Error DBDataArg::JsonFormat(DBExpressionEnv&) { return DBCalcJsonRead(*this, nullptr, kDBCalcJsonFormat); }

Error DBDataArg::JsonDelete(DBExpressionEnv&, const DBDataArg& b) {
  Error e;
  if (DBCalcJsonRefused(*this, e)) return e;
  if (b.IsEmptyValue()) return Error(0);
  const unistring text = TextValue();
  CachedJsonParse& cache = DBCalcJsonCache();
  if (!DBCalcJsonLoad(*this, text, cache)) return Error(0);
  bool parsed = true;
  JsonFormatterResult result{"? ", false};
  try {
    Json::Value& root = cache.GetNonConstValue();
    const DBCalcJsonKey k = DBCalcJsonReadKey(root, b);
    const Json::Value* target = nullptr;
    if (k.isIndex) {
      if (k.index < root.size()) target = &root[k.index];
    } else {
      const Json::Value* found = defaultOperation(root, k.path);
      if (found != &DBCalcJsonNull() && found != &root) target = found;
    }
    if (target) SearchAndRemoveValue(root, target);
    result = defaultFormatter(&root);
  } catch (const std::exception& ex) {
    std::string message = ex.what();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    result = JsonFormatterResult{"? " + message, false};
    parsed = false;
  }
  DBCalcJsonStore(*this, result);
  const unistring out = TextValue();
  if (!out.empty()) cache.UpdateCRC(parsed, out);
  return Error(0);
}

Error DBDataArg::JsonSet(DBCalcSolver& solver, std::vector<DBDataArg*>& args) {
  Error e;
  if (DBCalcJsonRefused(*this, e)) return e;
  // The triples (key, value, type): three plain arguments, or one list of
  // three values per argument.
  struct Triple {
    const DBDataArg* key;
    const DBDataArg* value;
    const DBDataArg* type;
  };
  std::vector<Triple> triples;
  const std::vector<const DBCalc*>* nodes = solver.GetVarArgNodes();
  if (args.size() == 4 && args[1] && args[2] && args[3]) {
    triples.push_back({args[1], args[2], args[3]});
  } else {
    if (!nodes || nodes->size() < 2) return Error(-1);
    for (size_t i = 1; i < nodes->size(); ++i) {
      const DBCalc* node = (*nodes)[i];
      if (!node || !node->IsList()) return Error(-1);
      const auto& items = static_cast<const DBListArg*>(node)->GetItems();
      if (items.size() != 3) return Error(-1);
      const DBDataArg* parts[3];
      for (int k = 0; k < 3; ++k) {
        parts[k] = items[size_t(k)] ? items[size_t(k)]->AsDataArg() : nullptr;
        if (!parts[k]) return Error(-1);
      }
      triples.push_back({parts[0], parts[1], parts[2]});
    }
  }
  unistring text = TextValue();
  if (text.empty()) text = triples[0].key->TextValue().rfind(u"[", 0) == 0 ? u"[]" : u"{}";
  CachedJsonParse& cache = DBCalcJsonCache();
  if (!DBCalcJsonLoad(*this, text, cache)) return Error(0);
  bool parsed = true;
  JsonFormatterResult result{"? ", false};
  try {
    Json::Value& root = cache.GetNonConstValue();
    for (const Triple& t : triples) {
      const DBCalcJsonKey k = DBCalcJsonReadKey(root, *t.key);
      Json::Value value = DBCalcJsonBuildValue(*t.value, DBCalcFunctions::WholeArg(t.type->NumberValue()));
      Json::Value& target = k.isIndex ? DBCalcJsonElement(root, k.index) : DBCalcJsonMake(root, k.path);
      target = std::move(value);
    }
    result = defaultFormatter(&root);
  } catch (const std::exception& ex) {
    std::string message = ex.what();
    if (!message.empty() && message.back() == '\n') message.pop_back();
    result = JsonFormatterResult{"? " + message, false};
    parsed = false;
  }
  DBCalcJsonStore(*this, result);
  const unistring out = TextValue();
  if (!out.empty()) cache.UpdateCRC(parsed, out);
  return Error(0);
}

namespace {

Error DBCalcJsonConstant(DBDataArg& node, int value) {
  node.SetNumber(FixPt(value, FixPt(FixPt::kMinPrecision)));
  return Error(0);
}

}  // namespace

Error DBDataArg::JsonString(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 1); }
Error DBDataArg::JsonNumber(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 2); }
Error DBDataArg::JsonObject(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 3); }
Error DBDataArg::JsonArray(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 4); }
Error DBDataArg::JsonBoolean(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 5); }
Error DBDataArg::JsonNull(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 6); }
Error DBDataArg::JsonRaw(DBExpressionEnv&) { return DBCalcJsonConstant(*this, 0); }

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsJsonEntries[] = {
    {2307, &DBDataArg::JsonSet},        {2901, &DBDataArg::JsonString},   {2902, &DBDataArg::JsonNumber},
    {2903, &DBDataArg::JsonObject},     {2904, &DBDataArg::JsonArray},    {2905, &DBDataArg::JsonBoolean},
    {2906, &DBDataArg::JsonNull},       {2907, &DBDataArg::JsonRaw},      {3209, &DBDataArg::JsonFormat},
    {3501, &DBDataArg::JsonGet},        {3502, &DBDataArg::JsonDelete},   {3503, &DBDataArg::JsonKeyList},
    {3504, &DBDataArg::JsonValueList},  {3514, &DBDataArg::JsonGetElemType},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsJsonRegistrar(kDBCalcFunctionsJsonEntries);

}  // namespace

}  // namespace Velmar

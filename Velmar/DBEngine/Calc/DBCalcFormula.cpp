// Stored calculations: the three pieces under an anchor key, storing a
// formula from text (parse, optimise, compile, tokenize), reading it back,
// inspecting the compiled bytes, deciding storage, repairing damaged
// pieces, and evaluation in a record context.
//
// A formula is written whole or not at all where it matters: the compiled
// form goes through DBCalc::Write, which stores nothing when any node
// fails, and the tokenized text is stored only once it was produced
// without an error.
#include "Velmar/DBEngine/Calc/DBCalcFormula.h"

#include <cstring>
#include <memory>
#include <new>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// A growable sink for stored values of any size.
class DBCalcFormulaSink : public BlobProxy {
 public:
  DBCalcFormulaSink() : BlobProxy(nullptr, 0) {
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

// The bytes of the data entry `key` under `anchor`; false when there is
// none.
bool DBCalcFormulaRead(HBPosition& anchor, const HBAbstractKey& key, std::string& bytes) {
  DBCalcFormulaSink sink;
  const uint32_t kind = anchor.Get(key, sink);
  if (kind == HBPosition::kNoEntry) return false;
  bytes = sink.Take();
  return true;
}

void DBCalcFormulaWrite(HBPosition& anchor, const HBAbstractKey& key, const std::string& bytes) {
  std::string copy = bytes;
  BlobProxy src(copy.empty() ? nullptr : copy.data(), uint32_t(copy.size()));
  anchor.Put(key, src);
}

// The text as a quoted text literal.
unistring DBCalcFormulaQuote(const unistring& text) {
  TextBuffer buffer(text);
  unistring literal;
  buffer.GetLiteral(literal);
  return u"\"" + literal + u"\"";
}

bool DBCalcFormulaStackShort() {
  Thread* thread = Thread::CurrentThread();
  return thread && thread->OutOfStack();
}

// Parses `text` in `tableKey` with the given parser options.
Error DBCalcFormulaParse(const unistring& text, const HBAbstractKey& tableKey,
                         DBTableAliasCatalog* catalog, const Locale& locale, uint32_t flags,
                         std::unique_ptr<DBCalc>& tree) {
  DBCalcParse parser(locale, catalog);
  parser.SetOptions(flags);
  DBBindingEnv env;
  DBCalc* raw = nullptr;
  Error e = parser.DoParse(raw, text, HBSerialKey<5>(tableKey), env);
  tree.reset(raw);
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and comparison

DBCalcFormula::DBCalcFormula(const DBFileUser* fileUser)
    : mLayoutKey(KNull), mLayoutObjectKey(KNull), mFileUser(fileUser),
      mBytes(1, '\0'), mTableKey(KUnknown) {}

DBCalcFormula::DBCalcFormula(const DBFileUser* fileUser, HBPosition& anchor)
    : mLayoutKey(KNull), mLayoutObjectKey(KNull), mFileUser(fileUser), mTableKey(KUnknown) {
  LoadTableAliasKey(anchor, mTableKey);
  if (!DBCalcFormulaRead(anchor, KPolish, mBytes)) mBytes.clear();
}

DBCalcFormula::DBCalcFormula(const DBCalcFormula& other)
    : RefCountedObj(other), mLayoutKey(KNull), mLayoutObjectKey(KNull) {
  *this = other;
}

DBCalcFormula& DBCalcFormula::operator=(const DBCalcFormula& other) {
  if (this == &other) return *this;
  mFileUser = other.mFileUser;
  mBytes = other.mBytes;
  mTableKey = other.mTableKey;
  mAutoExtend = other.mAutoExtend;
  mEvaluateIfAllEmpty = other.mEvaluateIfAllEmpty;
  mRepetition = other.mRepetition;
  mRepetitionProbe = other.mRepetitionProbe;
  return *this;
}

bool DBCalcFormula::operator==(const DBCalcFormula& other) const {
  return this == &other || (mFileUser == other.mFileUser && mBytes == other.mBytes &&
                            mTableKey == other.mTableKey);
}

void DBCalcFormula::UpdateCRC(CRCContext& context) const {
  context.Update(mBytes.data(), mBytes.size());
  const uint8_t* key = mTableKey.GetBytes();
  context.Update(key, uint64_t(key[0]) + 1);
}

// ---------------------------------------------------------------------------
// Loading

DBCalcFormula* DBCalcFormula::Get(const DBFileUser* fileUser, HBPosition& position,
                                  const HBAbstractKey& key) {
  HBPosition anchor;
  if (!anchor.GetAnchor(position, key)) return nullptr;
  return new DBCalcFormula(fileUser, anchor);
}

DBCalcFormula* DBCalcFormula::GetAlways(const DBFileUser* fileUser, HBPosition& position,
                                        const HBAbstractKey& key) {
  DBCalcFormula* formula = Get(fileUser, position, key);
  return formula ? formula : new DBCalcFormula(fileUser);
}

void DBCalcFormula::LoadTableAliasKey(HBPosition& anchor, HBAbstractKey& key) {
  HBKey<6> stored;
  if (anchor.Get(KAlias, stored, 6) == HBPosition::kDataEntry && stored.IsValidSerialKey())
    key = stored;
  else
    key = KUnknown;
}

DBCalc* DBCalcFormula::LoadCalc(const DBFileUser*, HBPosition& anchor) {
  std::string bytes;
  if (!DBCalcFormulaRead(anchor, KPolish, bytes)) return nullptr;
  BufferSwapIStream in(bytes.data(), bytes.size());
  return DBCalcSolver::ReadAsPolish(in);
}

// ---------------------------------------------------------------------------
// Inspection

bool DBCalcFormula::IsNumericConstant(FixPt& number) const {
  if (mBytes.empty() || uint8_t(mBytes[0]) != kDBNumData) return false;
  BufferSwapIStream in(mBytes.data(), mBytes.size());
  DBBindingEnv env;
  DBCalcSolver solver;
  solver.mStream = &in;
  solver.mBindingEnv = &env;
  DBConstantArg value(unistring{});
  (void)solver.SolvePolish(value, 0xFFFF);
  number = value.NumberValue();
  return true;
}

bool DBCalcFormula::IsOnlyComment() const {
  if (mBytes.size() != 1) return false;
  const uint8_t b = uint8_t(mBytes[0]);
  return b == kDBEmptyOp || b == kDBCCmmtOp || b == kDBCmmtOp;
}

// ---------------------------------------------------------------------------
// Storing and reading text

bool DBCalcFormula::ShouldAutoQuote(const Error& error, uint32_t flags) {
  DBScanError scan;
  const bool atStart = scan.Retrieve(error) && scan.GetStart() == 0;
  switch (flags & 7) {
    case 4:
      return error.code != 0;
    case 2:
      return (error.code == 102 || error.code == 106 || error.code == 1204) && atStart;
    case 1:
      return error.code == 1218 || ((error.code == 102 || error.code == 106) && atStart);
    default:
      return false;
  }
}

Error DBCalcFormula::Set(HBPosition& position, const HBAbstractKey& key, const unistring& text,
                         const HBAbstractKey& tableKey, DBTableAliasCatalog* catalog,
                         const Locale& locale, uint32_t flags) {
  if (text.empty()) {
    position.Delete(key);
    return Error(0);
  }
  std::unique_ptr<DBCalc> tree;
  Error e = DBCalcFormulaParse(text, tableKey, catalog, locale, flags, tree);
  if (e.code) {
    if (ShouldAutoQuote(e, flags))
      return Set(position, key, DBCalcFormulaQuote(text), tableKey, catalog, locale, 0);
    return e;
  }
  if (!tree) return Error(0);
  DBCalc* optimized = tree->Optimize(1);
  if (optimized != tree.get()) tree.reset(optimized);
  // Compile and tokenize first, so a formula is stored whole or not at all.
  StringSwapStream polish;
  e = tree->WriteAsPolish(polish);
  if (e.code == 0 && polish.fail()) e = Error(1224);
  if (e.code) return e;
  DBCalcScan scanner(locale, catalog, nullptr);
  scanner.SetOptions(flags);
  StringSwapStream tokens;
  e = scanner.Tokenize(tokens, text, HBSerialKey<5>(tableKey));
  if (e.code == 0 && tokens.fail()) e = Error(1224);
  if (e.code) return e;
  HBPosition anchor;
  anchor.SetAnchor(position, key);
  anchor.Put(KAlias, HBSerialKey<5>(tableKey));
  DBCalcFormulaWrite(anchor, KPolish, polish.str());
  DBCalcFormulaWrite(anchor, KFormula, tokens.str());
  return Error(0);
}

Error DBCalcFormula::Set(HBPosition& position, const HBAbstractKey& key, const DBFieldSpec& spec,
                         const HBAbstractKey& tableKey) {
  DBFieldRefArg node(spec.GetTableKey(), spec.GetFieldKey(), uint16_t(spec.GetRepetition()), 4);
  StringSwapStream polish;
  Error e = node.WriteAsPolish(polish);
  if (e.code) return e;
  // The tokenized text by hand: the reference, and a repetition above 1
  // as "[n]".
  StringSwapStream tokens;
  tokens.Put(uint8_t(kDBFieldOp));
  tokens.Put(uint8_t(4));
  spec.Write(tokens);
  if (spec.GetRepetition() > 1) {
    tokens.Put(uint8_t(kDBLBraceOp));
    tokens.Put(uint8_t(kDBNumData));
    FixPt repetition(16);
    repetition = FixPt(int(spec.GetRepetition()), repetition);
    repetition.WriteAsPolish(tokens);
    tokens.Put(uint16_t(0));
    tokens.Put(uint8_t(kDBRBraceOp));
  }
  HBPosition anchor;
  anchor.SetAnchor(position, key);
  anchor.Put(KAlias, HBSerialKey<5>(tableKey));
  DBCalcFormulaWrite(anchor, KPolish, polish.str());
  DBCalcFormulaWrite(anchor, KFormula, tokens.str());
  return Error(0);
}

Error DBCalcFormula::Get(HBPosition& position, const HBAbstractKey& key, unistring& text,
                         HBAbstractKey& tableKey, DBTableAliasCatalog* catalog,
                         const Locale& locale) {
  DBCalcScan scanner(locale, catalog, nullptr);
  return Get(position, key, text, tableKey, scanner);
}

Error DBCalcFormula::Get(HBPosition& position, const HBAbstractKey& key, unistring& text,
                         HBAbstractKey& tableKey, DBCalcScan& scanner) {
  text.clear();
  tableKey = KUnknown;
  HBPosition anchor;
  std::string bytes;
  if (!anchor.GetAnchor(position, key) || !DBCalcFormulaRead(anchor, KFormula, bytes))
    return Error(10);
  LoadTableAliasKey(anchor, tableKey);
  BufferSwapIStream in(bytes.data(), bytes.size());
  Text rebuilt;
  Error e = scanner.UnTokenize(rebuilt, in);
  rebuilt.GetBuffer().Get(text, 0, rebuilt.GetBuffer().GetLength());
  return e;
}

Error DBCalcFormula::IsValid(unistring& text, const HBAbstractKey& tableKey,
                             DBTableAliasCatalog* catalog, const Locale& locale, uint32_t flags) {
  if (text.empty()) return Error(0);
  std::unique_ptr<DBCalc> tree;
  Error e = DBCalcFormulaParse(text, tableKey, catalog, locale, flags, tree);
  if (ShouldAutoQuote(e, flags) || (e.code == 0 && tree && tree->GetOpcode() == kDBEmptyOp)) {
    text = DBCalcFormulaQuote(text);
    return Error(0);
  }
  return e;
}

DBCalcFormula* DBCalcFormula::ConvertToFormula(const DBFileUser* fileUser,
                                               const HBAbstractKey& tableKey, const DBCalc* tree) {
  if (!tree) return nullptr;
  StringSwapStream polish;
  if (tree->WriteAsPolish(polish).code || polish.fail()) return nullptr;
  auto* formula = new DBCalcFormula(fileUser);
  formula->mBytes = polish.str();
  formula->mTableKey = tableKey;
  return formula;
}

void DBCalcFormula::DeleteTextualPortion(HBPosition& position, const HBAbstractKey& key) {
  HBPosition anchor;
  if (anchor.GetAnchor(position, key)) anchor.Delete(KFormula);
}

bool DBCalcFormula::UsesField(HBPosition& position, const HBAbstractKey& key,
                              const std::vector<HBSerialKey<5>>& fieldKeys,
                              const HBAbstractKey& tableKey) {
  if (fieldKeys.empty()) return false;
  HBPosition anchor;
  std::string bytes;
  if (!anchor.GetAnchor(position, key) || !DBCalcFormulaRead(anchor, KFormula, bytes))
    return false;
  const std::vector<HBSerialKey<5>> tables{HBSerialKey<5>(tableKey)};
  for (const auto& field : fieldKeys) {
    BufferSwapIStream in(bytes.data(), bytes.size());
    if (DBCalcScan::UsesField(in, tables, field)) return true;
  }
  return false;
}

void DBCalcFormula::CalcStorageOption::operator()(const DBCalc& node) {
  switch (node.GetOpcode()) {
    case kDBFieldOp: {
      const auto* ref = dynamic_cast<const DBFieldRefArg*>(&node);
      if (!ref) return;
      if (!(ref->GetTableKey() == mTableKey)) {
        mUnstored = true;
        mStop = true;
        return;
      }
      DBField other(mField.GetCatalog(), ref->GetFieldKey());
      const uint32_t options = other.GetOptions();
      if (other.GetFieldType() == DBField::kSummary ||
          (options & (DBField::kGlobal | DBField::kUnstored))) {
        mUnstored = true;
        mStop = true;
      }
      return;
    }
    case 134:  // GetSummary
      mUnstored = true;
      mStop = true;
      return;
    case 139: case 224: case 225:  // GetNthRecord, Lookup, LookupNext
      mUnstored = false;
      mStop = true;
      return;
    default:
      return;
  }
}

bool DBCalcFormula::CalcMustBeUnstored(const DBField& field, const HBAbstractKey& tableKey,
                                       const unistring& text, const Locale& locale,
                                       Error& error) {
  if (text.empty() || (field.GetOptions() & DBField::kGlobal)) return false;
  std::unique_ptr<DBCalc> tree;
  Error e = DBCalcFormulaParse(text, tableKey, nullptr, locale, 0, tree);
  if (e.code) {
    error = e;
    return false;
  }
  if (!tree) return false;
  CalcStorageOption visitor(field, tableKey);
  tree->ForEach(std::vector<uint16_t>{kDBFieldOp, 134, 224, 225, 139}, visitor);
  return visitor.MustBeUnstored();
}

// ---------------------------------------------------------------------------
// Repairing

namespace {

void DBCalcFormulaLog(RecoverInfo& info, int32_t message, int32_t code) {
  info.Log(message, code, unistring());
}

// A key of up to six stored bytes (its length byte first); false when the
// stream ends.
bool DBCalcFormulaReadKey(SwapIStream& in, HBKey<6>& key) {
  uint8_t length = 0;
  if (!in.Get(length)) return false;
  uint8_t bytes[6] = {length};
  if (length > 5) {
    // Consume what the stored length claims, but keep no invalid key.
    for (uint8_t i = 0; i < length; ++i) {
      uint8_t skip;
      if (!in.Get(skip)) return false;
    }
    key = KUnknown;
    return true;
  }
  for (uint8_t i = 0; i < length; ++i)
    if (!in.Get(bytes[i + 1])) return false;
  std::memcpy(key.GetBytes(), bytes, size_t(length) + 1);
  return true;
}

void DBCalcFormulaWriteKey(SwapOStream& out, const HBAbstractKey& key) {
  const uint8_t* bytes = key.GetBytes();
  out.write(bytes, bytes[0] + 1);
}

}  // namespace

bool DBCalcFormula::RecoverField(SwapIStream& in, SwapOStream& out, RecoverInfo& info) {
  bool repaired = false;
  uint8_t kind = 0;
  if (!in.Get(kind) || kind >= 8) {
    DBCalcFormulaLog(info, 118, 8486);
    kind = 7;
    repaired = true;
  }
  out.Put(kind);
  DBFieldSpec spec;
  if (!spec.Read(in)) {
    DBFieldSpec().Write(out);  // nothing readable: an unknown field
    return true;
  }
  HBSerialKey<5> table(spec.GetTableKey()), field(spec.GetFieldKey());
  if (!table.IsValidSerialKey() && !(table == KUnknown)) {
    DBCalcFormulaLog(info, 111, 8480);
    table = KUnknown;
    repaired = true;
  }
  if (!field.IsValidSerialKey() && !(field == KUnknown)) {
    DBCalcFormulaLog(info, 112, 8481);
    field = KUnknown;
    repaired = true;
  }
  DBFieldSpec(table, field, spec.GetRepetition()).Write(out);
  return repaired;
}

bool DBCalcFormula::RecoverText(SwapIStream& in, SwapOStream& out, RecoverInfo& info) {
  bool repaired = false;
  uint16_t code = 0;
  while (DBCalcScan::GetNextOpcode(in, code)) {
    if (code >= 200 && code <= 219) return false;
    DBCalcScan::PutOpcode(out, code);
    switch (code) {
      case kDBSymbolOp: {
        unistring text;
        uint8_t style = 0, flag = 0;
        if (!in.Get(text) || !in.Get(style) || !in.Get(flag)) return repaired;
        out.Put(text);
        out.Put(style);
        out.Put(flag);
        break;
      }
      case kDBNumData:
      case kDBBoolData: {
        FixPt number;
        uint16_t option = 0;
        if (!number.ReadAsPolish(in) || !in.Get(option)) {
          DBCalcFormulaLog(info, 113, 8482);
          number.WriteAsPolish(out);
          out.Put(uint16_t(0));
          return true;
        }
        number.WriteAsPolish(out);
        out.Put(option);
        break;
      }
      case kDBStringData: {
        unistring text;
        uint8_t style = 0;
        if (!in.Get(text) || !in.Get(style)) return repaired;
        out.Put(text);
        out.Put(style);
        break;
      }
      case kDBKeyData: {
        HBKey<6> key;
        if (!DBCalcFormulaReadKey(in, key)) return repaired;
        if (!key.IsValidSerialKey()) {
          DBCalcFormulaLog(info, 123, 8491);
          key = KUnknown;
          repaired = true;
        }
        DBCalcFormulaWriteKey(out, key);
        break;
      }
      case kDBPluginOpData: {
        uint8_t bytes[6];
        for (uint8_t& b : bytes)
          if (!in.Get(b)) return repaired;
        out.write(bytes, 6);
        const DBPluginOpcode identity = DBPluginOpcode::FromBytes(bytes);
        if (!DBCalcScan::IsRegisteredExternalFunction(identity.GetPlugin(), identity.GetFunction()))
          repaired = true;
        break;
      }
      case kDBFieldOp:
      case kDBFieldRefOp:
        if (RecoverField(in, out, info)) repaired = true;
        break;
      case kDBScopedVarOp: {
        unistring name;
        if (!in.Get(name)) return repaired;
        out.Put(name);
        break;
      }
      case kDBFncCallOp: {
        uint8_t marker = 0;
        if (!in.Get(marker)) return repaired;
        if (marker != kDBKeyData) {
          DBCalcFormulaLog(info, 128, 8494);
          repaired = true;
        }
        out.Put(uint8_t(kDBKeyData));
        HBKey<6> key;
        if (!DBCalcFormulaReadKey(in, key)) return true;
        if (!key.IsValidSerialKey()) {
          DBCalcFormulaLog(info, 123, 8491);
          key = KUnknown;
          repaired = true;
        }
        DBCalcFormulaWriteKey(out, key);
        break;
      }
      case kDBPluginOp: {
        uint16_t number = 0;
        if (!in.Get(number)) return repaired;
        if (number >= 1001) {
          DBCalcFormulaLog(info, 117, 8485);
          number = 0;
          repaired = true;
        }
        out.Put(number);
        break;
      }
      case kDBGetParameterOp: {
        uint8_t selector = 0;
        if (!in.Get(selector)) return repaired;
        out.Put(selector);
        break;
      }
      default:
        break;
    }
  }
  return repaired;
}

bool DBCalcFormula::Recover(const DBFileUser* fileUser, HBPosition& position,
                            const HBAbstractKey& key, RecoverInfo& info) {
  HBPosition anchor;
  if (!anchor.GetAnchor(position, key)) return false;
  bool repaired = false;
  std::string tokens;
  if (DBCalcFormulaRead(anchor, KFormula, tokens)) {
    BufferSwapIStream in(tokens.data(), tokens.size());
    StringSwapStream out;
    if (RecoverText(in, out, info)) {
      repaired = true;
      DBCalcFormulaWrite(anchor, KFormula, out.str());
    }
  }
  std::string polish;
  if (!DBCalcFormulaRead(anchor, KPolish, polish)) {
    unistring text;
    HBSerialKey<5> tableKey;
    const Locale locale = DBFileUser::GetLocale(fileUser);
    if (Get(position, key, text, tableKey, nullptr, locale).code == 0)
      (void)Set(position, key, text, tableKey, nullptr, locale, 28);
    DBCalcFormulaLog(info, 99, 8477);
    return true;
  }
  if (repaired) DBCalcFormulaLog(info, 99, 8477);
  return repaired;
}

// ---------------------------------------------------------------------------
// Evaluation

Error DBCalcFormula::Solve(DBDataArg& result, const DBCursor* cursor, const DBCursor* cursor2,
                           const DBDataArg* self, const DBFieldSpec* spec, const DBField* field,
                           uint16_t summaryParameter) {
  if (DBCalcFormulaStackShort()) return Error(7);
  if (field && !field->GetCatalog()) return Error(102);
  try {
    DBBindingEnv env;
    BufferSwapIStream in(mBytes.data(), mBytes.size());
    result.SetNumber(FixPt(16));
    DBCalcSolver solver;
    solver.Setup(mFileUser, mTableKey, cursor, cursor2);
    solver.mSelfEvaluator.Set(self, spec, field);
    solver.mEvaluateIfAllEmpty = mEvaluateIfAllEmpty;
    solver.mAutoExtend = mAutoExtend;
    solver.mRepetitionNumber = uint16_t(mRepetition);
    solver.mLayoutKey = mLayoutKey;
    solver.mLayoutObjectKey = mLayoutObjectKey;
    solver.mStream = &in;
    solver.mBindingEnv = &env;
    return solver.SolvePolish(result, summaryParameter);
  } catch (const std::bad_alloc&) {
    result.SetText(u"?");
    return Error(2);
  }
}

}  // namespace Velmar

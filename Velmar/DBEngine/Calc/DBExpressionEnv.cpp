// Evaluation contexts, the value of Self, and run-time evaluation of
// formula text (Evaluate, and the engine's callers of formulas that are
// not stored).
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"

#include <memory>
#include <new>
#include <string>

#include "Velmar/DBEngine/Calc/DBBindingEnv.h"
#include "Velmar/DBEngine/Calc/DBCalcParser.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

// ---------------------------------------------------------------------------
// DBSelfEvaluator

DBSelfEvaluator::DBSelfEvaluator() : mAliasTable(KUnknown) {}
DBSelfEvaluator::~DBSelfEvaluator() = default;

void DBSelfEvaluator::Set(const DBDataArg* value, const DBFieldSpec* spec, const DBField* field) {
  mValue.reset();
  if (value) {
    auto* copy = new DBConstantArg(unistring());
    copy->SetValue(*value);
    mValue.reset(copy);
  }
  mFieldSpec = spec;
  mField = field;
}

DBDataArg* DBSelfEvaluator::GetSelfData(const DBExpressionEnv& env, Error& error) const {
  if (mValue) {
    if (mFieldSpec) mValue->SetFieldSpec(*mFieldSpec);
    return mValue.get();
  }
  if (!mFieldSpec || !mField) return nullptr;
  const DBCursor* cursor = env.GetCursor(mFieldSpec->GetTableKey());
  auto node = std::make_unique<DBConstantArg>(unistring());
  // While an unstored calculation is evaluated through the cursor, its own
  // field is not read again (it would evaluate itself).
  if (cursor && !(cursor->GetAccessFlags() & 0x1000)) {
    DBData value;
    error = const_cast<DBCursor*>(cursor)->GetData(value, *mFieldSpec, mField, 0xFFFF, 0xFFFF);
    if (error.code == 0) node->SetValue(value);
  }
  node->SetFieldSpec(*mFieldSpec);
  if (error.code == 101) error = Error(0);  // Self of a missing record is empty
  if (error.code) return nullptr;
  mValue = std::move(node);
  return mValue.get();
}

// ---------------------------------------------------------------------------
// DBExpressionEnv

DBExpressionEnv::DBExpressionEnv()
    : mTableKey(KUnknown), mLayoutKey(KNull), mLayoutObjectKey(KNull) {}

DBExpressionEnv::DBExpressionEnv(const DBFileUser* fileUser, const HBAbstractKey& tableKey)
    : mFileUser(fileUser), mTableKey(tableKey), mLayoutKey(KNull), mLayoutObjectKey(KNull) {}

DBExpressionEnv::DBExpressionEnv(const DBExpressionEnv& other)
    : mFileUser(other.mFileUser),
      mTableKey(other.mTableKey),
      mCursor(other.mCursor),
      mCursor2(other.mCursor2),
      mRepetitionNumber(other.mRepetitionNumber),
      mAutoExtend(other.mAutoExtend),
      mLayoutKey(KNull),
      mLayoutObjectKey(KNull) {}

DBExpressionEnv::~DBExpressionEnv() = default;

void DBExpressionEnv::Setup(const DBFileUser* fileUser, const HBAbstractKey& tableKey,
                            const DBCursor* cursor, const DBCursor* cursor2) {
  mFileUser = fileUser;
  mTableKey = tableKey;
  mCursor = cursor;
  mCursor2 = cursor2;
}

const DBCursor* DBExpressionEnv::GetCursor(const HBAbstractKey& tableKey) const {
  return DBCursor::Choose(mCursor, mCursor2, tableKey);
}

int16_t DBExpressionEnv::Evaluate(const unistring& text, DBData& result) const {
  DBConstantArg formula(text);
  DBConstantArg value(unistring{});
  Error e = formula.Evaluate(*this, value, false, false);
  if (const DBData* container = value.GetContainerValue()) {
    result = *container;
    return e.code;
  }
  (void)result.SetAsText(value.TextValue(), DBFileUser::GetLocale(mFileUser),
                         value.GetValueType() == DBDataArg::kNumber ? kDBDataType_Number
                                                                     : kDBDataType_Text);
  return e.code;
}

// ---------------------------------------------------------------------------
// DBDataArg: field values and run-time evaluation

void DBDataArg::SetValue(const DBData& data) {
  if (data.GetDataType() == kDBDataType_Binary) {
    SetContainer(data);
    return;
  }
  unistring text;
  (void)data.GetAsText().GetBuffer().Get(text, 0, data.GetAsText().GetLength());
  switch (data.GetDataType()) {
    case kDBDataType_Number:
    case kDBDataType_Date:
    case kDBDataType_Time:
    case kDBDataType_TimeStamp: {
      if (text.empty()) {
        Clear();
        break;
      }
      FixPt n;
      n.Set(text.data(), text.size(), u'.', 0);
      SetNumber(n);
      break;
    }
    default:
      SetText(text);
      break;
  }
}

Error DBDataArg::Evaluate(const DBExpressionEnv& env, DBDataArg& result, bool optimize,
                          bool cursorOption) const {
  (void)cursorOption;  // access flags of cursors reach the parser with the record layer
  const unistring text = TextValue();
  try {
    DBCalcParse parser(DBFileUser::GetLocale(env.mFileUser), nullptr);
    DBBindingEnv bindings;
    DBCalc* raw = nullptr;
    Error e = parser.DoParse(raw, text, HBSerialKey<5>(env.mTableKey), bindings);
    std::unique_ptr<DBCalc> tree(raw);
    if (e.code) {
      DBScanError scan;
      if (scan.Retrieve(e)) {
        scan.SetScanError(scan.GetCode(), 0, 0);
        e.Set(scan);
      }
      result.SetToQuestion();
      return e;
    }
    if (!tree) {
      result.Clear();
      return Error(0);
    }
    DBCalc* optimized = tree->Optimize(optimize ? 3 : 1);
    if (optimized != tree.get()) tree.reset(optimized);
    StringSwapStream out;
    e = tree->WriteAsPolish(out);
    tree.reset();
    if (e.code == 0 && out.fail()) e = Error(1224);
    if (e.code) {
      result.SetToQuestion();
      return e;
    }
    const std::string bytes = out.str();
    bindings.Clear();
    BufferSwapIStream in(bytes.data(), bytes.size());
    DBCalcSolver solver;
    solver.Setup(env.mFileUser, env.mTableKey, env.mCursor, env.mCursor2);
    solver.mRepetitionNumber = env.mRepetitionNumber;
    solver.mNonRepeating = env.mNonRepeating;
    solver.mAutoExtend = env.mAutoExtend;
    solver.mStream = &in;
    solver.mBindingEnv = &bindings;
    return solver.SolvePolish(result, 0xFFFF);
  } catch (const std::bad_alloc&) {
    result.SetToQuestion();
    return Error(2);
  }
}

}  // namespace Velmar

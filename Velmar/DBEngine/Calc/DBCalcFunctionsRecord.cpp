// The record-context functions that start from a value read from a field
// and read that field again elsewhere: Extend (repetition 1) and
// GetRepetition (another repetition).  The value node remembers the field
// it was read from (its field spec); the cursor of the evaluation context
// reads it.
#include <memory>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBExpressionEnv.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"

namespace Velmar {

namespace {

// Reads `spec` through the context's cursor for its table occurrence into
// `node`, keeping the node's source field.
Error DBCalcFunctionsRecordRead(DBExpressionEnv& env, DBDataArg& node, const DBFieldSpec& spec,
                                uint16_t summaryParameter, bool& flag) {
  const DBCursor* cursor = env.GetCursor(node.GetFieldSpec().GetTableKey());
  if (!cursor) return Error(1224);
  DBData value;
  Error e = const_cast<DBCursor*>(cursor)->GetData(value, spec, nullptr, 0xFFFF, summaryParameter);
  if (e.code) return e;
  const DBFieldSpec source = node.GetFieldSpec();
  node.SetValue(value);
  node.SetFieldSpec(source);
  flag = true;
  return Error(0);
}

}  // namespace

Error DBDataArg::Extend(DBExpressionEnv& env, bool& flag) {
  DBFieldSpec spec = GetFieldSpec();
  spec.SetRepetition(1);
  return DBCalcFunctionsRecordRead(env, *this, spec, 0xFFFF, flag);
}

Error DBDataArg::GetRepetition(DBExpressionEnv& env, const DBDataArg& b, bool& flag,
                               uint16_t summaryBin) {
  const long long n = b.NumberValue().AsLongLong();
  // Repetitions are numbered from 1 and stored as 16-bit numbers.
  if (n < 1 || n > 32767) {
    SetToNaN();
    return Error(14);
  }
  DBFieldSpec spec = GetFieldSpec();
  spec.SetRepetition(int16_t(n));
  return DBCalcFunctionsRecordRead(env, *this, spec, summaryBin, flag);
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsRecordEntries[] = {
    {136, static_cast<DBCalcDispatch::OpEnvFlag>(&DBDataArg::Extend)},
    {137, &DBDataArg::GetRepetition},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsRecordRegistrar(kDBCalcFunctionsRecordEntries);

}  // namespace

}  // namespace Velmar

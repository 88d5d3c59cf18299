// The formula functions of machine-learning models: GetModelAttributes and
// ComputeModel hand the question to the file user's loaded models.  Values
// cross as typed values: numbers as numbers, booleans as 1 or 0, texts as
// texts; the answer (JSON text, or nothing) comes back as text.
#include <map>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcDispatch.h"
#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {

namespace {

void DBCalcModelsToValue(const DBDataArg& node, DBData& value) {
  switch (node.GetValueType()) {
    case DBDataArg::kNumber:
      value.SetAsNumber(node.GetNumber(), kDBDataType_Number);
      break;
    case DBDataArg::kBoolean:
      value.SetAsNumber(FixPt(node.GetBoolean() ? 1 : 0, FixPt()), kDBDataType_Number);
      break;
    default:
      value.SetAsText(node.GetText(), Locale(Locale::kType_System), kDBDataType_Text);
      break;
  }
}

void DBCalcModelsFromValue(const DBData& value, DBDataArg& node) {
  node.SetText(unistring(value.GetAsText().GetBuffer().Chars()));
}

}  // namespace

Error DBDataArg::GetModelAttributes(DBExpressionEnv& env) {
  if (!env.mFileUser) return Error();
  DBData result;
  const Error e = env.mFileUser->GetModelAttributes(GetText(), result);
  if (e.code) return e;
  DBCalcModelsFromValue(result, *this);
  return Error();
}

Error DBDataArg::ComputeCoreMLModel(DBCalcSolver& solver, std::vector<DBDataArg*>& args) {
  if (args.empty() || args.size() % 2 == 0) return Error(-1);
  for (DBDataArg* a : args) {
    if (!a) return Error(-1);
  }
  if (!solver.mFileUser) return Error();
  const unistring name = args[0]->GetText();
  // The values live as long as the map that points at them.
  std::vector<DBData> values(args.size() / 2);
  std::map<unistring, const DBData*> inputs;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    DBData& value = values[i / 2];
    DBCalcModelsToValue(*args[i + 1], value);
    inputs[args[i]->GetText()] = &value;
  }
  DBData result;
  const Error e = solver.mFileUser->EvaluateModel(name, inputs, result);
  if (e.code) {
    SetToNaN();
    return e;
  }
  DBCalcModelsFromValue(result, *this);
  return Error();
}

namespace {

const DBCalcDispatch::Entry kDBCalcFunctionsModelsEntries[] = {
    {2310, &DBDataArg::ComputeCoreMLModel},
    {3211, &DBDataArg::GetModelAttributes},
};
const DBCalcDispatch::Registrar sDBCalcFunctionsModelsRegistrar(kDBCalcFunctionsModelsEntries);

}  // namespace

}  // namespace Velmar

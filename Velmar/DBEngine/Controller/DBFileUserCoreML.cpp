// The machine-learning models a file user keeps by name for the formula
// functions ComputeModel and GetModelAttributes.
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Scan/CoreMLModel.h"

namespace Velmar {

Error DBFileUser::LoadCoreMLModel(const unistring& name, int32_t kind, const DBBinaryData& data) {
  DBError error;
  std::shared_ptr<ICoreMLModel> model =
      ICoreMLModel::MakeModel(static_cast<ICoreMLModel::ModelType>(kind), data, error);
  if (error.code == 0) {
    MutexHolder<Mutex> hold(mModelsMutex);
    mModels[name] = std::move(model);
  }
  return error;
}

void DBFileUser::UnloadCoreMLModel(const unistring& name) {
  std::shared_ptr<ICoreMLModel> gone;  // destroyed outside the lock
  MutexHolder<Mutex> hold(mModelsMutex);
  auto it = mModels.find(name);
  if (it == mModels.end()) return;
  gone = std::move(it->second);
  mModels.erase(it);
}

Error DBFileUser::EvaluateModel(const unistring& name, const std::map<unistring, const DBData*>& inputs,
                                DBData& result) const {
  std::shared_ptr<ICoreMLModel> model;
  {
    MutexHolder<Mutex> hold(mModelsMutex);
    auto it = mModels.find(name);
    if (it == mModels.end()) return Error(1209);
    model = it->second;
  }
  return model->EvaluateModel(inputs, result);
}

Error DBFileUser::GetModelAttributes(const unistring& name, DBData& result) const {
  std::shared_ptr<ICoreMLModel> model;
  {
    MutexHolder<Mutex> hold(mModelsMutex);
    auto it = mModels.find(name);
    if (it == mModels.end()) return Error(1209);
    model = it->second;
  }
  return model->GetModelAttributes(name, result);
}

}  // namespace Velmar

// Velmar::ICoreMLModel, Velmar::CoreMLModel: trained machine-learning models
// that calculations use by name.
//
// A script step loads a model from a container field as one of two kinds:
// an image classifier (kVision) or a model over named number and text
// features (kGeneral); the file user keeps it by name.  ComputeModel runs it
// (EvaluateModel) and GetModelAttributes describes it; both answer JSON text
// in a DBData.  A model made from a container is compiled into a folder of
// the engine's temporary folder, which it owns and removes when destroyed;
// a model made from a path (a hibernated file user restoring its models)
// never removes a path it was given, except a compiled folder a
// hibernation record handed back to it (KeepCompiledModel/restore).
//
// Errors: 10 a path that cannot be used; 871 a model that cannot be
// compiled, loaded or used for images (with the runtime's text as the
// error's extended text); 872 a general model or input of an unusable type,
// or no prediction; 1709 an image request that cannot be made or fails;
// -1 an image given to a general model, or an unknown model type.
//
// Thread-safety: one model evaluates one request at a time; callers must not
// evaluate the same model from two threads at once.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"

namespace Platform {
class IMLModel;
struct MLFeatureDescription;
}  // namespace Platform

namespace Velmar {

class DBBinaryData;
class DBData;
class DBError;
class UniversalPath;

class ICoreMLModel {
 public:
  enum ModelType : int32_t { kVision = 0, kGeneral = 1 };

  virtual ~ICoreMLModel() = default;
  virtual Error EvaluateModel(const std::map<unistring, const DBData*>& inputs, DBData& result) const = 0;
  virtual Error GetModelAttributes(const unistring& name, DBData& result) const = 0;
  // Empty when there is no compiled model.
  virtual std::shared_ptr<UniversalPath> GetCompiledModelPath() const = 0;
  virtual ModelType GetModelType() const = 0;

  // Always a model; `error` says whether it is usable.
  static std::shared_ptr<ICoreMLModel> MakeModel(ModelType type, const DBBinaryData& container,
                                                 DBError& error);
  static std::shared_ptr<ICoreMLModel> MakeModel(ModelType type, const UniversalPath& compiled,
                                                 DBError& error);

  // A hibernation record names `compiledPath`: the model that made it leaves
  // the folder in place when destroyed, and the model restored from the path
  // takes it over again.
  static void KeepCompiledModel(const std::string& compiledPath);
};

class CoreMLModel : public ICoreMLModel {
 public:
  CoreMLModel(ModelType type, const DBBinaryData& container, DBError& error);
  CoreMLModel(ModelType type, const UniversalPath& compiled, DBError& error);
  ~CoreMLModel() override;

  Error EvaluateModel(const std::map<unistring, const DBData*>& inputs, DBData& result) const override;
  Error GetModelAttributes(const unistring& name, DBData& result) const override;
  std::shared_ptr<UniversalPath> GetCompiledModelPath() const override;
  ModelType GetModelType() const override { return mModelType; }

  // Every required input and output has a usable type.
  bool ModelIsSupported() const;
  static bool FeatureIsValid(const Platform::MLFeatureDescription* feature, bool allowImage,
                             bool acceptImage);
  // The input `name` as a number, or `fallback` when it is missing or not a
  // valid number.
  static double GetDouble(const std::map<unistring, const DBData*>& inputs, const unistring& name,
                          double fallback);

 private:
  // `incoming`: a failure of the step before (empty: none).
  void Init(DBError& error, const std::string* incoming);
  Error EvaluateImage(const std::map<unistring, const DBData*>& inputs, DBData& result) const;
  Error EvaluateGeneral(const std::map<unistring, const DBData*>& inputs, DBData& result) const;

  ModelType mModelType;
  std::string mCompiledModelURL;
  bool mOwnsCompiledModel = false;
  std::unique_ptr<Platform::IMLModel> mModel;
};

}  // namespace Velmar

// Machine-learning models of calculations.  The model work itself is the
// platform runtime's (platform/MachineLearning); this file turns container
// values and file paths into compiled models, checks features, reads the
// calculation's inputs and writes every answer as JSON text.
#include "Velmar/DBEngine/Scan/CoreMLModel.h"

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "cloud/FileStorage/QNFastWriter.h"
#include "platform/Folders/AppFolders.h"
#include "platform/MachineLearning/MachineLearning.h"

namespace Velmar {

namespace {

using Platform::MLFeatureDescription;
using Platform::MLFeatureType;

// Compiled folders a hibernation record still names.
std::mutex sCoreMLKeptLock;
std::set<std::string> sCoreMLKept;

// One spelling per folder: a folder path may come with a closing "/".
std::string CoreMLNormal(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool CoreMLTakeKept(const std::string& path) {
  std::lock_guard<std::mutex> hold(sCoreMLKeptLock);
  return sCoreMLKept.erase(CoreMLNormal(path)) > 0;
}

bool CoreMLIsKept(const std::string& path) {
  std::lock_guard<std::mutex> hold(sCoreMLKeptLock);
  return sCoreMLKept.count(CoreMLNormal(path)) > 0;
}

std::string CoreMLTemporaryFolder() { return Platform::AppFolders::Get(Platform::AppFolder::kTemporary); }

// True when `path` lies strictly inside the engine's temporary folder.
bool CoreMLInTemporaryFolder(const std::string& path) {
  const std::string folder = CoreMLTemporaryFolder();
  if (folder.empty() || path.empty()) return false;
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto target = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

std::string CoreMLUtf8(const unistring& text) {
  std::string out;
  text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

unistring CoreMLTextOf(const DBData& value) {
  return unistring(value.GetAsText().GetBuffer().Chars());
}

Error CoreMLReport(DBError& error, int32_t code, const std::string& text) {
  ErrorString details(code, unistring(text, Unicode::kEncoding_UTF8));
  error.Set(details);
  if (error.code == 0) error = code;
  return error;
}

Error CoreMLWriteJSON(const Json::Value& root, DBData& result) {
  const std::string text = Json::QNFastWriter().write(root);
  return result.SetAsText(unistring(text, Unicode::kEncoding_UTF8), Locale(Locale::kType_System),
                          kDBDataType_Text);
}


const char* CoreMLTypeName(MLFeatureType type) {
  switch (type) {
    case MLFeatureType::kInt64: return "int64";
    case MLFeatureType::kDouble: return "double";
    case MLFeatureType::kString: return "string";
    case MLFeatureType::kImage: return "image";
    case MLFeatureType::kMultiArray: return "multiArray";
    case MLFeatureType::kDictionary: return "dictionary";
    case MLFeatureType::kSequence: return "sequence";
    default: return "unknown";
  }
}

Json::Value CoreMLFeatureObject(const std::string& key, const MLFeatureDescription& f) {
  Json::Value o(Json::objectValue);
  o["featureName"] = f.name.empty() ? key : f.name;
  o["isOptional"] = f.optional;
  o["type"] = CoreMLTypeName(f.type);
  if (f.type == MLFeatureType::kImage && f.image) {
    o["pixelsWide"] = Json::Int64(f.image->pixelsWide);
    o["pixelsHigh"] = Json::Int64(f.image->pixelsHigh);
    o["pixelFormat"] = Json::UInt(f.image->pixelFormat);
    if (f.image->sizeConstraintType == 2) {
      Json::Value list(Json::arrayValue);
      for (const auto& [w, h] : f.image->sizes) {
        Json::Value size(Json::objectValue);
        size["pixelsWide"] = Json::Int64(w);
        size["pixelsHigh"] = Json::Int64(h);
        list.append(size);
      }
      o["sizeList"] = list;
    } else if (f.image->sizeConstraintType == 3) {
      Json::Value range(Json::objectValue);
      range["widthMin"] = Json::Int64(f.image->widthMin);
      range["heightMin"] = Json::Int64(f.image->heightMin);
      range["widthMax"] = Json::Int64(f.image->widthMin + f.image->widthLength);
      range["heightMax"] = Json::Int64(f.image->heightMin + f.image->heightLength);
      o["sizeRange"] = range;
    }
  }
  if (f.type == MLFeatureType::kMultiArray && f.multiArray) {
    o["dataType"] = f.multiArray->dataType;
    if (!f.multiArray->shape.empty()) {
      Json::Value shape(Json::arrayValue);
      for (int64_t d : f.multiArray->shape) shape.append(Json::Int64(d));
      o["shape"] = shape;
    }
  }
  return o;
}

Json::Value CoreMLFeatureArray(const std::map<std::string, MLFeatureDescription>& features) {
  Json::Value list(Json::arrayValue);
  for (const auto& [key, f] : features) list.append(CoreMLFeatureObject(key, f));
  return list;
}

}  // namespace

// Receives a container's bytes and keeps the first image decoded from them.
class CoreMLContainerReader : public DBData::Encoder {
 public:
  Error Encode(ByteBuffer& input, DBData& /*result*/) const override {
    std::string bytes(input.GetSize(), '\0');
    if (!bytes.empty() && input.Get(bytes.data(), 0, uint32_t(bytes.size())).code == 0) {
      mHasImage = Platform::DecodeFirstImage(bytes.data(), bytes.size(), mImage);
    }
    return Error();
  }

  mutable Platform::Bitmap mImage;
  mutable bool mHasImage = false;
};

// ---------------------------------------------------------------------------
// Making models

std::shared_ptr<ICoreMLModel> ICoreMLModel::MakeModel(ModelType type, const DBBinaryData& container,
                                                      DBError& error) {
  return std::make_shared<CoreMLModel>(type, container, error);
}

std::shared_ptr<ICoreMLModel> ICoreMLModel::MakeModel(ModelType type, const UniversalPath& compiled,
                                                      DBError& error) {
  return std::make_shared<CoreMLModel>(type, compiled, error);
}

void ICoreMLModel::KeepCompiledModel(const std::string& compiledPath) {
  std::lock_guard<std::mutex> hold(sCoreMLKeptLock);
  sCoreMLKept.insert(CoreMLNormal(compiledPath));
}

CoreMLModel::CoreMLModel(ModelType type, const DBBinaryData& container, DBError& error)
    : mModelType(type) {
  error = 0;
  // The model file lives only for the compilation; the File deletes it.
  File modelFile(unistring(u".mlmodel"));
  if (!File::Exists(modelFile.GetPath())) {
    CoreMLReport(error, 801, std::string());
    return;
  }
  Error written = container.WriteStreamToFile(QuadChar::kType_FILE, modelFile.GetPath(), nullptr);
  if (written.code) {
    error = written;
    return;
  }
  FilePlatformSpec spec;
  modelFile.GetPath().MakePlatformSpec(spec);
  std::string compiled, compileError;
  const bool ok = Platform::IMachineLearning::Shared().Compile(spec.path ? spec.path : "", CoreMLTemporaryFolder(),
                                                               compiled, compileError);
  if (ok) {
    mCompiledModelURL = compiled;
    mOwnsCompiledModel = true;
  }
  if (!ok && compileError.empty()) compileError = "The model cannot be compiled.";
  Init(error, ok ? nullptr : &compileError);
}

CoreMLModel::CoreMLModel(ModelType type, const UniversalPath& compiled, DBError& error)
    : mModelType(type) {
  error = 0;
  FilePlatformSpec spec;
  if (compiled.MakePlatformSpec(spec).code != 0 || !spec.path || !*spec.path) {
    error = 10;
    return;
  }
  mCompiledModelURL = CoreMLNormal(spec.path);
  // A folder a hibernation record handed back belongs to this model again;
  // any other path is the caller's and is never removed.
  mOwnsCompiledModel = CoreMLTakeKept(mCompiledModelURL);
  Init(error, nullptr);
}

CoreMLModel::~CoreMLModel() {
  mModel.reset();
  // Only a folder this model compiled, inside the engine's temporary folder,
  // and not one a hibernation record still names.
  if (mOwnsCompiledModel && !CoreMLIsKept(mCompiledModelURL) &&
      CoreMLInTemporaryFolder(mCompiledModelURL)) {
    std::error_code ec;
    std::filesystem::remove_all(mCompiledModelURL, ec);
  }
}

void CoreMLModel::Init(DBError& error, const std::string* incoming) {
  std::string failure = incoming ? *incoming : std::string();
  bool failed = incoming != nullptr;
  if (!failed && !mCompiledModelURL.empty()) {
    std::string loadError;
    mModel = Platform::IMachineLearning::Shared().Load(mCompiledModelURL, loadError);
    if (!mModel) {
      failed = true;
      failure = loadError;
    }
  }
  if (mModelType == kVision && mModel) {
    std::string wrapError;
    if (!mModel->CanClassify(wrapError)) {
      mModel.reset();
      failed = true;
      failure = wrapError;
    }
  }
  if (failed) {
    CoreMLReport(error, 871, failure);
    return;
  }
  if (mCompiledModelURL.empty() || !mModel) {
    CoreMLReport(error, 871, std::string());
    return;
  }
  if (mModelType == kGeneral && !ModelIsSupported()) error = 872;
}

// ---------------------------------------------------------------------------
// Features

bool CoreMLModel::FeatureIsValid(const MLFeatureDescription* feature, bool allowImage, bool acceptImage) {
  if (!feature) return false;
  switch (feature->type) {
    case MLFeatureType::kInt64:
    case MLFeatureType::kDouble:
    case MLFeatureType::kString:
      return true;
    case MLFeatureType::kImage:
      return allowImage || acceptImage || feature->optional;
    default:
      return false;
  }
}

bool CoreMLModel::ModelIsSupported() const {
  if (!mModel) return false;
  const auto& d = mModel->Describe();
  for (const auto& [name, f] : d.inputs) {
    if (!f.optional && !FeatureIsValid(&f, true, true)) return false;
  }
  for (const auto& [name, f] : d.outputs) {
    if (!f.optional && !FeatureIsValid(&f, false, true)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Evaluation

double CoreMLModel::GetDouble(const std::map<unistring, const DBData*>& inputs, const unistring& name,
                              double fallback) {
  auto it = inputs.find(name);
  if (it == inputs.end() || !it->second) return fallback;
  const FixPt& number = it->second->GetAsNumber();
  return number.IsValid() ? number.AsFloat() : fallback;
}

Error CoreMLModel::EvaluateModel(const std::map<unistring, const DBData*>& inputs, DBData& result) const {
  switch (mModelType) {
    case kVision: return EvaluateImage(inputs, result);
    case kGeneral: return EvaluateGeneral(inputs, result);
    default: return Error(-1);
  }
}

Error CoreMLModel::EvaluateImage(const std::map<unistring, const DBData*>& inputs, DBData& result) const {
  auto image = inputs.find(unistring(u"image"));
  if (image == inputs.end() || !image->second || !mModel) return Error(1709);
  CoreMLContainerReader reader;
  DBData scratch;
  Error e = scratch.RunEncoder(image->second->GetFontFileUser(), *image->second, reader);
  if (e.code) return e;
  if (!reader.mHasImage) return Error();
  if (reader.mImage.width <= 0 || reader.mImage.height <= 0) return Error(1709);
  std::vector<Platform::MLClassification> observations;
  std::string failure;
  if (!mModel->Classify(reader.mImage, observations, failure)) return Error(1709);

  const double upper = std::clamp(GetDouble(inputs, unistring(u"confidenceUpperLimit"), 1), 0.0, 1.0);
  double lower = GetDouble(inputs, unistring(u"confidenceLowerLimit"), 0);
  lower = lower < 0 ? 0 : std::min(lower, upper);
  const double atLeastOne = GetDouble(inputs, unistring(u"returnAtLeastOne"), 0);

  Json::Value answer(Json::arrayValue);
  for (const auto& o : observations) {
    const double c = o.confidence;
    if (c < lower) break;
    if (c > upper) continue;
    Json::Value item(Json::objectValue);
    item["classification"] = o.identifier;
    item["confidence"] = c;
    answer.append(item);
  }
  if (!observations.empty() && answer.empty() && atLeastOne != 0) {
    Json::Value item(Json::objectValue);
    item["classification"] = observations.front().identifier;
    item["confidence"] = double(observations.front().confidence);
    answer.append(item);
  }
  if (answer.empty()) {
    result.Clear(kDBDataType_Text);
    return Error();
  }
  return CoreMLWriteJSON(answer, result);
}

Error CoreMLModel::EvaluateGeneral(const std::map<unistring, const DBData*>& inputs, DBData& result) const {
  if (!mModel) return Error(872);
  const auto& description = mModel->Describe();
  std::map<std::string, Platform::MLFeatureValue> values;
  for (const auto& [name, value] : inputs) {
    const std::string key = CoreMLUtf8(name);
    auto it = description.inputs.find(key);
    const MLFeatureDescription* feature = it == description.inputs.end() ? nullptr : &it->second;
    if (!FeatureIsValid(feature, false, false)) return Error(872);
    // An optional image passes the check but cannot be given a value.
    if (feature->type == MLFeatureType::kImage) return Error(-1);
    Platform::MLFeatureValue v;
    v.type = feature->type;
    if (value) {
      switch (feature->type) {
        case MLFeatureType::kInt64: v.integer = value->GetAsNumber().AsLongLong(); break;
        case MLFeatureType::kDouble: v.number = value->GetAsNumber().AsFloat(); break;
        default: v.text = CoreMLUtf8(CoreMLTextOf(*value)); break;
      }
    }
    values[key] = v;
  }
  std::map<std::string, Platform::MLFeatureValue> outputs;
  std::string failure;
  if (!mModel->Predict(values, outputs, failure)) return Error(872);
  Json::Value answer(Json::objectValue);
  for (const auto& [name, v] : outputs) {
    switch (v.type) {
      case MLFeatureType::kInt64: answer[name] = Json::Int64(v.integer); break;
      case MLFeatureType::kDouble: answer[name] = v.number; break;
      case MLFeatureType::kString: answer[name] = v.text; break;
      default: return Error(872);
    }
  }
  return CoreMLWriteJSON(answer, result);
}

// ---------------------------------------------------------------------------
// Description

Error CoreMLModel::GetModelAttributes(const unistring& name, DBData& result) const {
  Json::Value root(Json::objectValue);
  root["APIVers"] = 1;
  root["modelName"] = CoreMLUtf8(name);
  Json::Value description(Json::objectValue);
  if (mModel) {
    const auto& d = mModel->Describe();
    if (!d.metadata.empty() || !d.creatorDefined.empty()) {
      Json::Value metadata(Json::objectValue);
      bool named = false;
      for (const char* key : {"author", "description", "license", "version"}) {
        auto it = d.metadata.find(key);
        if (it != d.metadata.end()) {
          metadata[key] = it->second;
          named = true;
        }
      }
      if (!d.creatorDefined.empty()) {
        Json::Value creator(Json::objectValue);
        for (const auto& [k, v] : d.creatorDefined) creator[k] = v;
        metadata["creatorDefined"] = creator;
        named = true;
      }
      // Without any of the named keys the metadata reads as null.
      description["metadata"] = named ? metadata : Json::Value(Json::nullValue);
    }
    if (!d.inputs.empty()) description["inputDescriptions"] = CoreMLFeatureArray(d.inputs);
    if (!d.outputs.empty()) description["outputDescriptions"] = CoreMLFeatureArray(d.outputs);
    if (!d.trainingInputs.empty())
      description["trainingInputDescriptions"] = CoreMLFeatureArray(d.trainingInputs);
    if (d.parameters) {
      if (d.parameters->empty()) {
        description["paramDescriptions"] = Json::Value(Json::nullValue);
      } else {
        Json::Value params(Json::arrayValue);
        for (const auto& [key, p] : *d.parameters) {
          Json::Value o(Json::objectValue);
          o["name"] = p.name;
          o["scope"] = p.scope;
          params.append(o);
        }
        description["paramDescriptions"] = params;
      }
    }
    if (d.computeUnits) {
      Json::Value configuration(Json::objectValue);
      configuration["computeUnits"] = *d.computeUnits == 0   ? "CPU only"
                                      : *d.computeUnits == 1 ? "CPU and GPU"
                                                             : "All";
      root["configuration"] = configuration;
    }
  }
  root["modelDescription"] = description;
  return CoreMLWriteJSON(root, result);
}

std::shared_ptr<UniversalPath> CoreMLModel::GetCompiledModelPath() const {
  if (mCompiledModelURL.empty()) return nullptr;
  auto path = std::make_shared<UniversalPath>();
  path->SetCommandLineFormat(unistring(mCompiledModelURL, Unicode::kEncoding_UTF8), true);
  return path;
}

}  // namespace Velmar

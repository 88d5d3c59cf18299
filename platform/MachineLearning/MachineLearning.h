// Platform::IMachineLearning: the stand-in for the platform's machine-learning
// and image-classification frameworks.
//
// What the engine asks of them: compile a model file into a compiled model (a
// folder), load a compiled model, describe it (features, metadata,
// configuration), predict named outputs from named number and text inputs,
// and classify an image (observations ordered from the most confident down).
// Feature types are numbered 1 integer, 2 double, 3 string, 4 image,
// 5 multi-array, 6 dictionary, 7 sequence.
//
// The Linux runtime (OnnxMachineLearning) reads ONNX models: the ONNX library
// describes them and OpenCV's DNN module runs them on the CPU.  Compiling
// checks the model and copies it as "model.onnx" into a new folder
// "QNModel-XXXXXX.mlmodelc" inside the folder the caller names.  An input
// tensor of 1×3×H×W floats is an image feature (RGB scaled to 0..1); a
// one-element tensor is an integer, double or string feature by its element
// type; other tensors are multi-arrays.  Class labels of a classifier come
// from the metadata property "classLabels", one label per line (missing
// labels read as the class index); its scores are taken as probabilities
// when they lie in 0..1 and sum to 1, else passed through a softmax.
//
// Every reader takes untrusted bytes: a damaged model gives an error text,
// never a crash.  Thread-safety: a runtime may be used from any thread; a
// model is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Graphics/Graphics.h"

namespace Platform {

enum class MLFeatureType : int32_t {
  kInvalid = 0,
  kInt64 = 1,
  kDouble = 2,
  kString = 3,
  kImage = 4,
  kMultiArray = 5,
  kDictionary = 6,
  kSequence = 7,
};

struct MLImageConstraint {
  int64_t pixelsWide = 0;
  int64_t pixelsHigh = 0;
  uint32_t pixelFormat = 0;    // four-character code
  int32_t sizeConstraintType = 0;  // 2: enumerated sizes, 3: ranges
  std::vector<std::pair<int64_t, int64_t>> sizes;  // (wide, high)
  int64_t widthMin = 0, widthLength = 0, heightMin = 0, heightLength = 0;
};

struct MLMultiArrayConstraint {
  int32_t dataType = 0;
  std::vector<int64_t> shape;
};

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::kInvalid;
  bool optional = false;
  std::optional<MLImageConstraint> image;
  std::optional<MLMultiArrayConstraint> multiArray;
};

struct MLParameterDescription {
  std::string name;
  std::string scope;
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputs;
  std::map<std::string, MLFeatureDescription> outputs;
  std::map<std::string, MLFeatureDescription> trainingInputs;
  // "author", "description", "license", "version" when the model has them.
  std::map<std::string, std::string> metadata;
  std::map<std::string, std::string> creatorDefined;
  // Present when the model reports updatable parameters.
  std::optional<std::map<std::string, MLParameterDescription>> parameters;
  // Present when the model has a configuration: 0 CPU only, 1 CPU and GPU,
  // 2 all.
  std::optional<int32_t> computeUnits;
};

struct MLFeatureValue {
  MLFeatureType type = MLFeatureType::kInvalid;
  int64_t integer = 0;
  double number = 0;
  std::string text;
};

struct MLClassification {
  std::string identifier;
  float confidence = 0;
};

class IMLModel {
 public:
  virtual ~IMLModel() = default;
  virtual const MLModelDescription& Describe() const = 0;
  // Named outputs from named inputs; false with a text on failure.
  virtual bool Predict(const std::map<std::string, MLFeatureValue>& inputs,
                       std::map<std::string, MLFeatureValue>& outputs, std::string& error) = 0;
  // Whether the model can classify images (wrapping it for image requests).
  virtual bool CanClassify(std::string& error) const = 0;
  virtual bool Classify(const Bitmap& image, std::vector<MLClassification>& observations,
                        std::string& error) = 0;
};

class IMachineLearning {
 public:
  virtual ~IMachineLearning() = default;
  // Compiles the model file at `modelPath` into a new folder inside
  // `intoFolder`; its path in `compiledPath`.  False with a text on failure.
  virtual bool Compile(const std::string& modelPath, const std::string& intoFolder,
                       std::string& compiledPath, std::string& error) = 0;
  // Loads a compiled model; null with a text on failure.
  virtual std::unique_ptr<IMLModel> Load(const std::string& compiledPath, std::string& error) = 0;

  // The process's runtime: OnnxMachineLearning unless SetShared installed
  // another (not owned; null puts the default back).
  static IMachineLearning& Shared();
  static void SetShared(IMachineLearning* runtime);
};

class OnnxMachineLearning : public IMachineLearning {
 public:
  bool Compile(const std::string& modelPath, const std::string& intoFolder,
               std::string& compiledPath, std::string& error) override;
  std::unique_ptr<IMLModel> Load(const std::string& compiledPath, std::string& error) override;

  // Reads an ONNX model's description from its bytes; false with a text when
  // the bytes are not a valid model.
  static bool DescribeModel(const std::string& bytes, MLModelDescription& out, std::string& error);
};

// Decodes the first image of a picture held in memory (JPEG, PNG, GIF, TIFF,
// BMP); false when there is none.
bool DecodeFirstImage(const void* bytes, size_t length, Bitmap& out);

}  // namespace Platform

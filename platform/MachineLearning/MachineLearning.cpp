// The Linux machine-learning runtime: ONNX models described with the ONNX
// library's protobuf classes and run with OpenCV's DNN module.  Both
// libraries throw; every entry point here catches and answers an error text,
// so nothing crosses into the engine.
#include "platform/MachineLearning/MachineLearning.h"

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace Platform {

namespace {

constexpr const char* kMLModelFileName = "model.onnx";
constexpr uint32_t kMLPixelFormatRGBA = 0x52474241;  // 'RGBA'
// Multi-array data types as the platform numbers them.
constexpr int32_t kMLArrayFloat32 = 0x10020;
constexpr int32_t kMLArrayDouble = 0x10040;
constexpr int32_t kMLArrayInt32 = 0x20020;
// A model file larger than this is refused before it is read.
constexpr uintmax_t kMLMaxModelBytes = 512u << 20;

std::atomic<IMachineLearning*> sMLShared{nullptr};

bool MLReadFile(const std::string& path, std::string& bytes, std::string& error) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "The model file cannot be read: " + ec.message();
    return false;
  }
  if (size > kMLMaxModelBytes) {
    error = "The model file is too large.";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (!in && !in.eof()) {
    error = "The model file cannot be read.";
    return false;
  }
  bytes = buffer.str();
  return true;
}

bool MLParseModel(const std::string& bytes, onnx::ModelProto& model, std::string& error) {
  if (!model.ParseFromString(bytes)) {
    error = "The file is not a valid model.";
    return false;
  }
  try {
    onnx::checker::check_model(model);
  } catch (const std::exception& e) {
    error = std::string("The model is not valid: ") + e.what();
    return false;
  }
  return true;
}

bool MLIsIntegerElement(int32_t t) {
  using TP = onnx::TensorProto;
  return t == TP::INT8 || t == TP::UINT8 || t == TP::INT16 || t == TP::UINT16 || t == TP::INT32 ||
         t == TP::INT64 || t == TP::UINT32 || t == TP::UINT64 || t == TP::BOOL;
}

bool MLIsFloatElement(int32_t t) {
  using TP = onnx::TensorProto;
  return t == TP::FLOAT || t == TP::DOUBLE || t == TP::FLOAT16 || t == TP::BFLOAT16;
}

MLFeatureDescription MLDescribeValue(const onnx::ValueInfoProto& info) {
  MLFeatureDescription d;
  d.name = info.name();
  const onnx::TypeProto& type = info.type();
  if (type.has_sequence_type()) {
    d.type = MLFeatureType::kSequence;
    return d;
  }
  if (type.has_map_type()) {
    d.type = MLFeatureType::kDictionary;
    return d;
  }
  if (!type.has_tensor_type()) return d;
  const auto& tensor = type.tensor_type();
  const int32_t element = tensor.elem_type();
  std::vector<int64_t> dims;
  bool known = tensor.has_shape();
  if (known) {
    for (const auto& dim : tensor.shape().dim()) dims.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
  }
  int64_t count = 1;
  for (int64_t v : dims) count = v < 0 ? -1 : (count < 0 ? -1 : count * v);
  if (element == onnx::TensorProto::FLOAT && dims.size() == 4 && dims[1] == 3 && dims[2] > 0 &&
      dims[3] > 0) {
    d.type = MLFeatureType::kImage;
    MLImageConstraint c;
    c.pixelsWide = dims[3];
    c.pixelsHigh = dims[2];
    c.pixelFormat = kMLPixelFormatRGBA;
    d.image = c;
    return d;
  }
  if (known && count == 1) {
    if (element == onnx::TensorProto::STRING) d.type = MLFeatureType::kString;
    else if (MLIsIntegerElement(element)) d.type = MLFeatureType::kInt64;
    else if (MLIsFloatElement(element)) d.type = MLFeatureType::kDouble;
    return d;
  }
  if (MLIsIntegerElement(element) || MLIsFloatElement(element)) {
    d.type = MLFeatureType::kMultiArray;
    MLMultiArrayConstraint c;
    c.dataType = element == onnx::TensorProto::DOUBLE ? kMLArrayDouble
                 : MLIsFloatElement(element)           ? kMLArrayFloat32
                                                       : kMLArrayInt32;
    c.shape = dims;
    d.multiArray = c;
  } else if (element == onnx::TensorProto::STRING) {
    d.type = MLFeatureType::kSequence;
  }
  return d;
}

void MLDescribe(const onnx::ModelProto& model, MLModelDescription& out) {
  out = MLModelDescription();
  std::set<std::string> initialized;
  for (const auto& init : model.graph().initializer()) initialized.insert(init.name());
  for (const auto& in : model.graph().input()) {
    if (initialized.count(in.name())) continue;
    out.inputs[in.name()] = MLDescribeValue(in);
  }
  for (const auto& o : model.graph().output()) out.outputs[o.name()] = MLDescribeValue(o);
  for (const auto& prop : model.metadata_props()) {
    const std::string& key = prop.key();
    if (key == "author" || key == "description" || key == "license" || key == "version") {
      out.metadata[key] = prop.value();
    } else {
      out.creatorDefined[key] = prop.value();
    }
  }
  out.computeUnits = 0;  // OpenCV's CPU back end
}

std::vector<int> MLBlobShape(const std::vector<int64_t>& dims) {
  std::vector<int> shape;
  for (int64_t v : dims) shape.push_back(v > 0 ? int(std::min<int64_t>(v, 1 << 20)) : 1);
  if (shape.empty()) shape.push_back(1);
  return shape;
}

class OnnxMLModel : public IMLModel {
 public:
  OnnxMLModel(cv::dnn::Net net, MLModelDescription description, std::map<std::string, std::vector<int64_t>> shapes)
      : mNet(std::move(net)), mDescription(std::move(description)), mShapes(std::move(shapes)) {}

  const MLModelDescription& Describe() const override { return mDescription; }

  bool Predict(const std::map<std::string, MLFeatureValue>& inputs,
               std::map<std::string, MLFeatureValue>& outputs, std::string& error) override {
    try {
      for (const auto& [name, description] : mDescription.inputs) {
        auto it = inputs.find(name);
        if (it == inputs.end()) {
          error = "The input \"" + name + "\" is missing.";
          return false;
        }
        double value = 0;
        switch (it->second.type) {
          case MLFeatureType::kInt64: value = double(it->second.integer); break;
          case MLFeatureType::kDouble: value = it->second.number; break;
          default:
            error = "The input \"" + name + "\" has a type this runtime cannot pass.";
            return false;
        }
        const std::vector<int> shape = MLBlobShape(mShapes[name]);
        cv::Mat blob(int(shape.size()), shape.data(), CV_32F, cv::Scalar(value));
        mNet.setInput(blob, name);
      }
      std::vector<cv::String> names;
      for (const auto& [name, description] : mDescription.outputs) names.push_back(name);
      std::vector<cv::Mat> results;
      mNet.forward(results, names);
      if (results.size() != names.size()) {
        error = "The model gave no prediction.";
        return false;
      }
      outputs.clear();
      size_t i = 0;
      for (const auto& [name, description] : mDescription.outputs) {
        const cv::Mat& m = results[i++];
        MLFeatureValue v;
        v.type = description.type;
        if (m.total() == 1 && (description.type == MLFeatureType::kInt64 || description.type == MLFeatureType::kDouble)) {
          cv::Mat f;
          m.convertTo(f, CV_64F);
          const double d = f.at<double>(0);
          if (description.type == MLFeatureType::kInt64) v.integer = int64_t(std::llround(d));
          else v.number = d;
        } else if (description.type != MLFeatureType::kString) {
          v.type = MLFeatureType::kMultiArray;
        }
        outputs[name] = v;
      }
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }

  bool CanClassify(std::string& error) const override {
    size_t images = 0;
    for (const auto& [name, d] : mDescription.inputs) images += d.type == MLFeatureType::kImage;
    if (images != 1 || mDescription.inputs.size() != 1 || mDescription.outputs.empty()) {
      error = "The model is not an image classifier: it needs exactly one image input.";
      return false;
    }
    return true;
  }

  bool Classify(const Bitmap& image, std::vector<MLClassification>& observations,
                std::string& error) override {
    observations.clear();
    if (!CanClassify(error)) return false;
    try {
      const MLFeatureDescription& input = mDescription.inputs.begin()->second;
      const int w = int(input.image->pixelsWide), h = int(input.image->pixelsHigh);
      Bitmap scaled;
      if (!DrawScaled(image, w, h, scaled)) {
        error = "The image cannot be scaled to the model's input.";
        return false;
      }
      int shape[] = {1, 3, h, w};
      cv::Mat blob(4, shape, CV_32F);
      float* planes = blob.ptr<float>();
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = scaled.Row(y);
        for (int x = 0; x < w; ++x) {
          const uint8_t* px = row + x * 4;
          const float alpha = px[3] ? px[3] / 255.0f : 1.0f;
          for (int c = 0; c < 3; ++c)
            planes[(size_t(c) * h + y) * w + x] = std::min(1.0f, px[c] / 255.0f / alpha);
        }
      }
      mNet.setInput(blob, input.name);
      cv::Mat out = mNet.forward(mDescription.outputs.begin()->first);
      cv::Mat scores;
      out.reshape(1, 1).convertTo(scores, CV_64F);
      const size_t n = scores.total();
      std::vector<double> p(n);
      double sum = 0;
      bool probabilities = true;
      for (size_t i = 0; i < n; ++i) {
        p[i] = scores.at<double>(int(i));
        probabilities = probabilities && p[i] >= 0 && p[i] <= 1;
        sum += p[i];
      }
      if (!probabilities || std::fabs(sum - 1) > 1e-3) {
        const double top = n ? *std::max_element(p.begin(), p.end()) : 0;
        double total = 0;
        for (double& v : p) total += v = std::exp(v - top);
        for (double& v : p) v /= total;
      }
      std::vector<std::string> labels;
      auto it = mDescription.creatorDefined.find("classLabels");
      if (it != mDescription.creatorDefined.end()) {
        std::istringstream lines(it->second);
        for (std::string line; std::getline(lines, line);) labels.push_back(line);
      }
      for (size_t i = 0; i < n; ++i) {
        MLClassification c;
        c.identifier = i < labels.size() ? labels[i] : std::to_string(i);
        c.confidence = float(p[i]);
        observations.push_back(c);
      }
      std::stable_sort(observations.begin(), observations.end(),
                       [](const MLClassification& a, const MLClassification& b) {
                         return a.confidence > b.confidence;
                       });
      return true;
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
  }

 private:
  cv::dnn::Net mNet;
  MLModelDescription mDescription;
  std::map<std::string, std::vector<int64_t>> mShapes;
};

}  // namespace

IMachineLearning& IMachineLearning::Shared() {
  if (IMachineLearning* installed = sMLShared.load()) return *installed;
  static OnnxMachineLearning runtime;
  return runtime;
}

void IMachineLearning::SetShared(IMachineLearning* runtime) { sMLShared.store(runtime); }

bool OnnxMachineLearning::DescribeModel(const std::string& bytes, MLModelDescription& out,
                                        std::string& error) {
  onnx::ModelProto model;
  if (!MLParseModel(bytes, model, error)) return false;
  MLDescribe(model, out);
  return true;
}

bool OnnxMachineLearning::Compile(const std::string& modelPath, const std::string& intoFolder,
                                  std::string& compiledPath, std::string& error) {
  std::string bytes;
  if (!MLReadFile(modelPath, bytes, error)) return false;
  onnx::ModelProto model;
  if (!MLParseModel(bytes, model, error)) return false;
  std::string folder = (std::filesystem::path(intoFolder) / "QNModel-XXXXXX.mlmodelc").string();
  // mkdtemp wants the Xs last.
  folder.erase(folder.size() - 9);
  if (!mkdtemp(folder.data())) {
    error = "The compiled model folder cannot be made.";
    return false;
  }
  const std::string target = folder + ".mlmodelc";
  std::error_code ec;
  std::filesystem::rename(folder, target, ec);
  if (ec) {
    std::filesystem::remove(folder, ec);
    error = "The compiled model folder cannot be made.";
    return false;
  }
  std::ofstream out(std::filesystem::path(target) / kMLModelFileName, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::filesystem::remove_all(target, ec);
    error = "The compiled model cannot be written.";
    return false;
  }
  compiledPath = target;
  return true;
}

std::unique_ptr<IMLModel> OnnxMachineLearning::Load(const std::string& compiledPath, std::string& error) {
  std::string bytes;
  if (!MLReadFile((std::filesystem::path(compiledPath) / kMLModelFileName).string(), bytes, error))
    return nullptr;
  onnx::ModelProto model;
  if (!MLParseModel(bytes, model, error)) return nullptr;
  MLModelDescription description;
  MLDescribe(model, description);
  std::map<std::string, std::vector<int64_t>> shapes;
  for (const auto& in : model.graph().input()) {
    std::vector<int64_t> dims;
    if (in.type().has_tensor_type() && in.type().tensor_type().has_shape()) {
      for (const auto& d : in.type().tensor_type().shape().dim()) dims.push_back(d.has_dim_value() ? d.dim_value() : -1);
    }
    shapes[in.name()] = dims;
  }
  try {
    std::vector<uchar> buffer(bytes.begin(), bytes.end());
    cv::dnn::Net net = cv::dnn::readNetFromONNX(buffer);
    if (net.empty()) {
      error = "The model cannot be loaded.";
      return nullptr;
    }
    return std::make_unique<OnnxMLModel>(std::move(net), std::move(description), std::move(shapes));
  } catch (const std::exception& e) {
    error = std::string("The model cannot be loaded: ") + e.what();
    return nullptr;
  }
}

bool DecodeFirstImage(const void* bytes, size_t length, Bitmap& out) {
  std::unique_ptr<ImageSource> source = ImageSource::CreateWithData(bytes, length);
  return source && source->CreateImage(out);
}

}  // namespace Platform

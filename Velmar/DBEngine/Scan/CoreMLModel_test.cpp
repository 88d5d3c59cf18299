// Machine-learning models of calculations: the model logic against a
// scripted runtime (confidence window, at-least-one, feature checks,
// attribute JSON, errors, which folders a model removes), and one smoke
// test on the real runtime with a committed tiny model.
#include "Velmar/DBEngine/Scan/CoreMLModel.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "platform/Folders/AppFolders.h"
#include "platform/MachineLearning/MachineLearning.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace CoreMLModel_test {
namespace {

using Platform::MLFeatureType;

// A runtime whose compile and load follow a script, and whose model answers
// the observations or outputs it was given.
struct CoreMLScript {
  bool compileOK = true;
  bool loadOK = true;
  std::string loadError = "no model here";
  Platform::MLModelDescription description;
  std::vector<Platform::MLClassification> observations;
  std::map<std::string, Platform::MLFeatureValue> outputs;
  std::map<std::string, Platform::MLFeatureValue> lastInputs;
  std::vector<std::string> compiled;
};

class CoreMLScriptedModel : public Platform::IMLModel {
 public:
  explicit CoreMLScriptedModel(CoreMLScript& s) : mScript(s) {}
  const Platform::MLModelDescription& Describe() const override { return mScript.description; }
  bool Predict(const std::map<std::string, Platform::MLFeatureValue>& in,
               std::map<std::string, Platform::MLFeatureValue>& out, std::string&) override {
    mScript.lastInputs = in;
    out = mScript.outputs;
    return !out.empty();
  }
  bool CanClassify(std::string& error) const override {
    for (const auto& [n, f] : mScript.description.inputs)
      if (f.type == MLFeatureType::kImage) return true;
    error = "not an image model";
    return false;
  }
  bool Classify(const Platform::Bitmap&, std::vector<Platform::MLClassification>& o, std::string&) override {
    o = mScript.observations;
    return true;
  }

 private:
  CoreMLScript& mScript;
};

class CoreMLScriptedRuntime : public Platform::IMachineLearning {
 public:
  explicit CoreMLScriptedRuntime(CoreMLScript& s) : mScript(s) {}
  bool Compile(const std::string&, const std::string& into, std::string& compiledPath, std::string& error) override {
    if (!mScript.compileOK) {
      error = "cannot compile";
      return false;
    }
    compiledPath = into + "/QNModel-test" + std::to_string(mScript.compiled.size()) + ".mlmodelc";
    std::filesystem::create_directories(compiledPath);
    mScript.compiled.push_back(compiledPath);
    return true;
  }
  std::unique_ptr<Platform::IMLModel> Load(const std::string& path, std::string& error) override {
    if (!mScript.loadOK || !std::filesystem::exists(path)) {
      error = mScript.loadError;
      return nullptr;
    }
    return std::make_unique<CoreMLScriptedModel>(mScript);
  }

 private:
  CoreMLScript& mScript;
};

DBData CoreMLTestContainer(const std::string& bytes, QuadChar type = QuadChar::kType_FILE) {
  DBData value;
  value.Clear(kDBDataType_Binary);
  DBBinaryData* container = value.GetBinaryData(true);
  DBBinaryData::DataStream* stream = container->InsertStream(type, uint32_t(bytes.size()));
  const ByteBuffer source(bytes.data(), uint32_t(bytes.size()), 0);
  (void)stream->mData->Set(source);
  return value;
}

DBData CoreMLTestNumber(double n) {
  DBData value;
  value.SetAsText(unistring(std::to_string(n), Unicode::kEncoding_UTF8), Locale(Locale::kType_English),
                  kDBDataType_Number);
  return value;
}

std::string CoreMLTestText(const DBData& value) {
  std::string out;
  unistring(value.GetAsText().GetBuffer().Chars()).ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

Json::Value CoreMLTestParse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

class CoreMLModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::IMachineLearning::SetShared(&mRuntime);
    Platform::MLFeatureDescription image;
    image.name = "image";
    image.type = MLFeatureType::kImage;
    mScript.description.inputs["image"] = image;
    Platform::Bitmap red;
    red.Allocate(2, 2);
    for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = red.pixels[i + 3] = 255;
    std::vector<uint8_t> png;
    ASSERT_TRUE(Platform::EncodePNG(red, png));
    mPicture = CoreMLTestContainer(std::string(png.begin(), png.end()), QuadChar::kType_PNG);
  }
  void TearDown() override {
    Platform::IMachineLearning::SetShared(nullptr);
    for (const auto& p : mScript.compiled) std::filesystem::remove_all(p);
  }

  std::shared_ptr<ICoreMLModel> Make(ICoreMLModel::ModelType type, DBError& error) {
    const DBData value = CoreMLTestContainer("model bytes");
    return ICoreMLModel::MakeModel(type, *value.GetBinaryData(), error);
  }

  // The classifications of a picture under the given options.
  std::string Classify(std::map<std::string, double> options) {
    DBError error;
    auto model = Make(ICoreMLModel::kVision, error);
    EXPECT_EQ(error.code, 0);
    std::map<unistring, const DBData*> inputs;
    inputs[unistring(u"image")] = &mPicture;
    std::vector<DBData> values;
    values.reserve(options.size());
    for (const auto& [name, v] : options) {
      values.push_back(CoreMLTestNumber(v));
      inputs[unistring(name, Unicode::kEncoding_UTF8)] = &values.back();
    }
    DBData result;
    result.SetAsText(unistring(u"untouched"), Locale(Locale::kType_English), kDBDataType_Text);
    EXPECT_EQ(model->EvaluateModel(inputs, result).code, 0);
    return CoreMLTestText(result);
  }

  CoreMLScript mScript;
  CoreMLScriptedRuntime mRuntime{mScript};
  DBData mPicture;
};

TEST_F(CoreMLModelTest, ConfidenceWindowAndAtLeastOne) {
  mScript.observations = {{"a", 0.95f}, {"b", 0.7f}, {"c", 0.6f}, {"d", 0.3f}};
  auto ids = [](const std::string& text) {
    std::string out;
    for (const auto& o : CoreMLTestParse(text)) out += o["classification"].asString();
    return out;
  };
  EXPECT_EQ(ids(Classify({{"confidenceUpperLimit", 0.9}, {"confidenceLowerLimit", 0.5}})), "bc");
  // A lower limit above the upper one becomes the upper one; below 0, 0.
  EXPECT_EQ(ids(Classify({{"confidenceUpperLimit", 0.9}, {"confidenceLowerLimit", 0.95}})), "");
  EXPECT_EQ(ids(Classify({{"confidenceLowerLimit", -1}})), "abcd");
  EXPECT_EQ(ids(Classify({})), "abcd");
  // Nothing within the window: the most confident one, or an empty result.
  EXPECT_EQ(ids(Classify({{"confidenceLowerLimit", 0.99}, {"returnAtLeastOne", 1}})), "a");
  EXPECT_EQ(Classify({{"confidenceLowerLimit", 0.99}, {"returnAtLeastOne", 0}}), "");
  // Compact JSON with sorted members and a closing line feed.
  const std::string text = Classify({{"confidenceLowerLimit", 0.9}});
  EXPECT_EQ(text.rfind("[{\"classification\":\"a\",\"confidence\":0.9", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(CoreMLModelTest, ImageInputsAndErrors) {
  DBError error;
  auto model = Make(ICoreMLModel::kVision, error);
  ASSERT_EQ(error.code, 0);
  DBData result;
  result.SetAsText(unistring(u"before"), Locale(Locale::kType_English), kDBDataType_Text);
  std::map<unistring, const DBData*> inputs;
  EXPECT_EQ(model->EvaluateModel(inputs, result).code, 1709);
  // A container without a picture leaves the result alone.
  DBData notAPicture = CoreMLTestContainer("plain bytes", QuadChar::kType_PNG);
  inputs[unistring(u"image")] = &notAPicture;
  EXPECT_EQ(model->EvaluateModel(inputs, result).code, 0);
  EXPECT_EQ(CoreMLTestText(result), "before");

  // A general model is not an image model: wrapping fails with 871.
  mScript.description.inputs.clear();
  auto general = Make(ICoreMLModel::kVision, error);
  EXPECT_EQ(error.code, 871);
  ErrorString details;
  ASSERT_TRUE(details.Retrieve(error));
  EXPECT_EQ(details.message, unistring(u"not an image model"));
}

TEST_F(CoreMLModelTest, GeneralFeatures) {
  Platform::MLFeatureDescription x;
  x.name = "x";
  x.type = MLFeatureType::kDouble;
  mScript.description.inputs = {{"x", x}};
  Platform::MLFeatureDescription out = x;
  out.name = "y2";
  mScript.description.outputs = {{"y2", out}};
  mScript.outputs["y2"].type = MLFeatureType::kDouble;
  mScript.outputs["y2"].number = 4.5;
  DBError error;
  auto model = Make(ICoreMLModel::kGeneral, error);
  ASSERT_EQ(error.code, 0);
  DBData three = CoreMLTestNumber(3), result;
  std::map<unistring, const DBData*> inputs{{unistring(u"x"), &three}};
  ASSERT_EQ(model->EvaluateModel(inputs, result).code, 0);
  EXPECT_EQ(CoreMLTestText(result), "{\"y2\":4.5}\n");
  EXPECT_DOUBLE_EQ(mScript.lastInputs["x"].number, 3);
  // An input the model does not have.
  std::map<unistring, const DBData*> wrong{{unistring(u"y"), &three}};
  EXPECT_EQ(model->EvaluateModel(wrong, result).code, 872);
  // An output of an unusable type.
  mScript.outputs["y2"].type = MLFeatureType::kMultiArray;
  EXPECT_EQ(model->EvaluateModel(inputs, result).code, 872);
  // A required input of an unusable type makes the model unsupported.
  Platform::MLFeatureDescription array;
  array.type = MLFeatureType::kMultiArray;
  mScript.description.inputs["m"] = array;
  Make(ICoreMLModel::kGeneral, error);
  EXPECT_EQ(error.code, 872);
  // An optional image may be declared but cannot be given.
  array.type = MLFeatureType::kImage;
  array.optional = true;
  mScript.description.inputs["m"] = array;
  model = Make(ICoreMLModel::kGeneral, error);
  EXPECT_EQ(error.code, 0);
  std::map<unistring, const DBData*> image{{unistring(u"m"), &three}};
  EXPECT_EQ(model->EvaluateModel(image, result).code, -1);
}

TEST_F(CoreMLModelTest, Attributes) {
  DBError error;
  auto model = Make(ICoreMLModel::kVision, error);
  DBData result;
  ASSERT_EQ(model->GetModelAttributes(unistring(u"m1"), result).code, 0);
  Json::Value v = CoreMLTestParse(CoreMLTestText(result));
  EXPECT_EQ(v["APIVers"].asInt(), 1);
  EXPECT_EQ(v["modelName"].asString(), "m1");
  EXPECT_FALSE(v["modelDescription"].isMember("metadata"));
  EXPECT_EQ(v["modelDescription"]["inputDescriptions"][0]["type"].asString(), "image");

  mScript.description.metadata["author"] = "A";
  mScript.description.parameters.emplace();
  mScript.description.computeUnits = 1;
  ASSERT_EQ(model->GetModelAttributes(unistring(u"m1"), result).code, 0);
  v = CoreMLTestParse(CoreMLTestText(result));
  EXPECT_EQ(v["modelDescription"]["metadata"]["author"].asString(), "A");
  EXPECT_TRUE(v["modelDescription"]["paramDescriptions"].isNull());
  EXPECT_EQ(v["configuration"]["computeUnits"].asString(), "CPU and GPU");
  // Only the creator's own keys: metadata is still an object.
  mScript.description.metadata.clear();
  mScript.description.creatorDefined["k"] = "v";
  ASSERT_EQ(model->GetModelAttributes(unistring(u"m1"), result).code, 0);
  v = CoreMLTestParse(CoreMLTestText(result));
  EXPECT_EQ(v["modelDescription"]["metadata"]["creatorDefined"]["k"].asString(), "v");
}

TEST_F(CoreMLModelTest, WhichFoldersAModelRemoves) {
  DBError error;
  // A path without a model: 871; the path is never removed.
  const std::string mine = Platform::AppFolders::Get(Platform::AppFolder::kTemporary) + "/not-a-model";
  std::filesystem::create_directories(mine);
  UniversalPath path;
  path.SetCommandLineFormat(unistring(mine, Unicode::kEncoding_UTF8));
  mScript.loadOK = false;
  ICoreMLModel::MakeModel(ICoreMLModel::kGeneral, path, error).reset();
  EXPECT_EQ(error.code, 871);
  EXPECT_TRUE(std::filesystem::exists(mine));
  mScript.loadOK = true;
  ICoreMLModel::MakeModel(ICoreMLModel::kVision, path, error).reset();
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(std::filesystem::exists(mine)) << "a path a model was given stays";
  std::filesystem::remove_all(mine);

  // Compiled from a container: the model's own folder goes with it.
  auto model = Make(ICoreMLModel::kVision, error);
  ASSERT_EQ(error.code, 0);
  const std::string compiled = mScript.compiled.back();
  std::string shown;
  model->GetCompiledModelPath()->GetCommandLineFormat().ConvertToStdString(shown, Unicode::kEncoding_UTF8);
  EXPECT_TRUE(std::filesystem::equivalent(shown, compiled)) << shown;
  model.reset();
  EXPECT_FALSE(std::filesystem::exists(compiled));

  // Hibernation keeps the folder; the restored model owns it again.
  model = Make(ICoreMLModel::kVision, error);
  const std::string kept = mScript.compiled.back();
  ICoreMLModel::KeepCompiledModel(kept);
  model.reset();
  ASSERT_TRUE(std::filesystem::exists(kept));
  UniversalPath keptPath;
  keptPath.SetCommandLineFormat(unistring(kept, Unicode::kEncoding_UTF8));
  auto restored = ICoreMLModel::MakeModel(ICoreMLModel::kVision, keptPath, error);
  EXPECT_EQ(error.code, 0);
  restored.reset();
  EXPECT_FALSE(std::filesystem::exists(kept));

  // A compile failure: 871 with the runtime's text.
  mScript.compileOK = false;
  Make(ICoreMLModel::kVision, error);
  EXPECT_EQ(error.code, 871);
}

// The real runtime on the committed general model, from a container value.
TEST(CoreMLModelSmokeTest, GeneralModelFromAContainer) {
  std::ifstream in(std::string(CorvaneTest::SourceDir()) + "/platform/MachineLearning/testdata/general.onnx",
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  DBError error;
  const DBData value = CoreMLTestContainer(bytes);
  auto model = ICoreMLModel::MakeModel(ICoreMLModel::kGeneral, *value.GetBinaryData(), error);
  ASSERT_EQ(error.code, 0);
  DBData x = CoreMLTestNumber(2.5), y = CoreMLTestNumber(4), result;
  std::map<unistring, const DBData*> inputs{{unistring(u"x"), &x}, {unistring(u"y"), &y}};
  ASSERT_EQ(model->EvaluateModel(inputs, result).code, 0);
  EXPECT_EQ(CoreMLTestText(result), "{\"product\":10.0,\"sum\":6.5}\n");
  const auto compiled = model->GetCompiledModelPath()->GetCommandLineFormat();
  std::string folder;
  compiled.ConvertToStdString(folder, Unicode::kEncoding_UTF8);
  EXPECT_TRUE(std::filesystem::exists(folder));
  model.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace CoreMLModel_test
}  // namespace Velmar

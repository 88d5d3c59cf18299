// The Linux machine-learning runtime on the two committed tiny models (made
// by tools/gen_ml_test_models.py): compile into a folder, describe, predict,
// classify; and damaged or missing models answered with a text.
#include "platform/MachineLearning/MachineLearning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/testing/CorvaneTestPaths.h"

namespace Platform {
namespace MachineLearning_test {
namespace {

std::string MLTestModel(const char* name) {
  return std::string(CorvaneTest::SourceDir()) + "/platform/MachineLearning/testdata/" + name;
}

class MachineLearningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolder = std::filesystem::temp_directory_path() /
              ("ml-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(mFolder);
  }
  void TearDown() override { std::filesystem::remove_all(mFolder); }

  std::unique_ptr<IMLModel> Load(const char* name) {
    std::string compiled, error;
    EXPECT_TRUE(mRuntime.Compile(MLTestModel(name), mFolder.string(), compiled, error)) << error;
    EXPECT_EQ(std::filesystem::path(compiled).parent_path(), mFolder);
    auto model = mRuntime.Load(compiled, error);
    EXPECT_TRUE(model) << error;
    return model;
  }

  OnnxMachineLearning mRuntime;
  std::filesystem::path mFolder;
};

TEST_F(MachineLearningTest, GeneralModelDescribesAndPredicts) {
  auto model = Load("general.onnx");
  ASSERT_TRUE(model);
  const MLModelDescription& d = model->Describe();
  ASSERT_EQ(d.inputs.size(), 2u);
  EXPECT_EQ(d.inputs.at("x").type, MLFeatureType::kDouble);
  EXPECT_EQ(d.outputs.at("product").type, MLFeatureType::kDouble);
  EXPECT_EQ(d.metadata.at("author"), "Corvane tests");
  EXPECT_EQ(d.metadata.at("version"), "1.0");
  EXPECT_EQ(d.creatorDefined.at("purpose"), "smoke test");
  EXPECT_FALSE(d.parameters.has_value());
  std::string error;
  EXPECT_FALSE(model->CanClassify(error));

  std::map<std::string, MLFeatureValue> in, out;
  in["x"].type = MLFeatureType::kDouble;
  in["x"].number = 2.5;
  in["y"].type = MLFeatureType::kInt64;
  in["y"].integer = 4;
  ASSERT_TRUE(model->Predict(in, out, error)) << error;
  EXPECT_DOUBLE_EQ(out.at("sum").number, 6.5);
  EXPECT_DOUBLE_EQ(out.at("product").number, 10);

  in.erase("y");
  EXPECT_FALSE(model->Predict(in, out, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(MachineLearningTest, ClassifierOrdersObservations) {
  auto model = Load("classifier.onnx");
  ASSERT_TRUE(model);
  std::string error;
  ASSERT_TRUE(model->CanClassify(error)) << error;
  EXPECT_EQ(model->Describe().inputs.at("image").type, MLFeatureType::kImage);
  EXPECT_EQ(model->Describe().inputs.at("image").image->pixelsWide, 8);
  // A blue picture of another size: scaled to the input, blue first.
  Bitmap blue;
  ASSERT_TRUE(blue.Allocate(20, 10));
  for (size_t i = 0; i < blue.pixels.size(); i += 4) {
    blue.pixels[i + 2] = 255;
    blue.pixels[i + 3] = 255;
  }
  std::vector<MLClassification> seen;
  ASSERT_TRUE(model->Classify(blue, seen, error)) << error;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].identifier, "blue");
  EXPECT_GT(seen[0].confidence, 0.99f);
  EXPECT_GE(seen[1].confidence, seen[2].confidence);
}

TEST_F(MachineLearningTest, DamagedAndMissingModelsGiveTexts) {
  std::string compiled, error;
  EXPECT_FALSE(mRuntime.Compile((mFolder / "none.onnx").string(), mFolder.string(), compiled, error));
  EXPECT_FALSE(error.empty());
  // Cut and garbled copies of a real model.
  std::ifstream in(MLTestModel("general.onnx"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& bad : {bytes.substr(0, bytes.size() / 2), std::string(300, '\xff'), std::string()}) {
    const auto path = mFolder / "bad.onnx";
    std::ofstream(path, std::ios::binary) << bad;
    error.clear();
    EXPECT_FALSE(mRuntime.Compile(path.string(), mFolder.string(), compiled, error));
    EXPECT_FALSE(error.empty());
  }
  // Nothing was left behind by the refused compilations.
  size_t folders = 0;
  for (const auto& e : std::filesystem::directory_iterator(mFolder)) folders += e.is_directory();
  EXPECT_EQ(folders, 0u);
  EXPECT_FALSE(mRuntime.Load((mFolder / "missing.mlmodelc").string(), error));
}

}  // namespace
}  // namespace MachineLearning_test
}  // namespace Platform

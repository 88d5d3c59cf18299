#include "platform/Folders/AppFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace AppFolders_test {
namespace {

namespace fs = std::filesystem;

class AppFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/appfolders-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mRoot = tmpl;
    const char* old = std::getenv("CORVANE_APP_ROOT");
    mHadOld = old != nullptr;
    if (old) mOld = old;
    const char* bundle = std::getenv("CORVANE_BUNDLE_DIR");
    mHadBundle = bundle != nullptr;
    if (bundle) mOldBundle = bundle;
    setenv("CORVANE_APP_ROOT", (mRoot + "/container/").c_str(), 1);
  }
  void TearDown() override {
    if (mHadOld)
      setenv("CORVANE_APP_ROOT", mOld.c_str(), 1);
    else
      unsetenv("CORVANE_APP_ROOT");
    if (mHadBundle)
      setenv("CORVANE_BUNDLE_DIR", mOldBundle.c_str(), 1);
    else
      unsetenv("CORVANE_BUNDLE_DIR");
    fs::remove_all(mRoot);
  }
  std::string mRoot, mOld, mOldBundle;
  bool mHadOld = false;
  bool mHadBundle = false;
};

TEST_F(AppFoldersTest, FoldersResolveUnderTheEnvironmentRootAndAreCreatedOwnerOnly) {
  const std::string c = mRoot + "/container";
  const struct {
    Platform::AppFolder which;
    std::string path;
  } cases[] = {
      {Platform::AppFolder::kRoot, c},
      {Platform::AppFolder::kDocuments, c + "/Documents"},
      {Platform::AppFolder::kLibrary, c + "/Library"},
      {Platform::AppFolder::kCaches, c + "/Library/Caches"},
      {Platform::AppFolder::kApplicationSupport, c + "/Library/Application Support"},
      {Platform::AppFolder::kTemporary, c + "/tmp"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    EXPECT_EQ(Platform::AppFolders::Get(tc.which), tc.path);
    struct stat st {};
    ASSERT_EQ(stat(tc.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
}

TEST_F(AppFoldersTest, RootThatIsAFileYieldsEmptyPaths) {
  std::string file = mRoot + "/plain";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  setenv("CORVANE_APP_ROOT", file.c_str(), 1);
  EXPECT_EQ(Platform::AppFolders::Get(Platform::AppFolder::kDocuments), "");
  EXPECT_EQ(Platform::AppFolders::Get(Platform::AppFolder::kRoot), "");
}

TEST_F(AppFoldersTest, BundleFollowsItsVariableAndMustExist) {
  setenv("CORVANE_BUNDLE_DIR", mRoot.c_str(), 1);
  EXPECT_EQ(Platform::AppFolders::Get(Platform::AppFolder::kBundle), mRoot);
  setenv("CORVANE_BUNDLE_DIR", (mRoot + "/missing").c_str(), 1);
  EXPECT_EQ(Platform::AppFolders::Get(Platform::AppFolder::kBundle), "");
}

}  // namespace
}  // namespace AppFolders_test

// Tests of the resource texts: the file the build writes, lookups, walks
// over categories with gaps, placeholders, label cleaning and the cacher.
#include "Velmar/DBEngine/Scan/DBResource.h"

#include "Velmar/DBEngine/Container/DBBinaryData.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBResource_test {
namespace {

struct ResText {
  uint32_t category;
  uint64_t index;
  uint32_t sub;
  const char16_t* text;
};

// Starts the storage engine and points the localised folder at a folder
// of the test's choice; restores the folder and closes the resource file
// when done.
class ResourceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    int language = 0;
    mSavedLocalized = *Directory::GetLocalizedDirectory(language, false);
    mSavedApplication = *Directory::GetDirectory(Directory::kApplicationDirectory);
    char tmpl[] = "/tmp/corvane_res_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    mDir = tmpl;
  }
  void TearDown() override {
    DBResource::CloseResource();
    Directory::SetLocalizedDirectory(mSavedLocalized);
    Directory::SetApplicationDirectory(mSavedApplication);
    HBEngine::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }

  static Directory FolderOf(const std::string& native) {
    UniversalPath file;
    file.SetOSCommandLineFormat(native + "/QNStrs.dls");
    return Directory(file);
  }

  // Writes a resource file of `texts` into `folder` (below the temporary
  // folder) and makes that the localised folder.
  void UseTexts(const std::vector<ResText>& texts, const std::string& folder = "loc") {
    std::string dir = mDir + "/" + folder;
    std::filesystem::create_directories(dir);
    UniversalPath path;
    path.SetOSCommandLineFormat(dir + "/QNStrs.dls");
    {
      HBFile file(path);
      ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
      {
        HBPosition root(&file);
        for (const ResText& t : texts) {
          HBKey<48> key;
          DBResource::MakeKey(key, t.category, t.index, t.sub);
          root.Put(key, unistring(t.text));
        }
      }
      ASSERT_EQ(file.Close().code, 0);
    }
    Directory::SetLocalizedDirectory(FolderOf(dir));
  }

  void UseNoTexts() {
    Directory::SetLocalizedDirectory(FolderOf(mDir + "/none"));
    Directory::SetApplicationDirectory(FolderOf(mDir + "/none"));
  }

  std::string mDir;
  Directory mSavedLocalized;
  Directory mSavedApplication;
};

TEST_F(ResourceFixture, BuiltEnglishFileHoldsLanguageFunctionNamesAndPlaceholders) {
  Directory::SetLocalizedDirectory(
      FolderOf(std::string(CorvaneTest::BuildDir()) + "/resources/en.lproj"));
  ASSERT_TRUE(DBResource::OpenResource());
  EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"English");
  EXPECT_EQ(DBResource::GetLocaleTypeOfResources(), Locale::kType_English);
  const ResText expected[] = {
      {130, 151, 1, u"Pi"},         {130, 84, 1, u"Lower"},
      {130, 188, 1, u"Lower"},      {130, 75, 2, u"If ( test ; result1 ; result2 )"},
      {131, 1, 1, u"applicationVersion"}, {131, 1, 3, u"18"},
      {139, 0, 1, u"While"},        {142, 1, 1, u"GetFieldName"},
      {145, 3, 1, u"GetPersistentData"}, {159, 0, 1, u"-1"},
  };
  for (const ResText& t : expected)
    EXPECT_EQ(DBResource::GetResourceString(t.category, t.index, t.sub), t.text)
        << t.category << "/" << t.index << "/" << t.sub;
  // The placeholders and the names of the ids without a built-in name.
  for (uint64_t index : {55, 59, 60, 62, 102})
    EXPECT_FALSE(DBResource::GetResourceString(129, index, 1).empty()) << index;
  EXPECT_FALSE(DBResource::GetResourceString(131, 114, 1).empty());
  EXPECT_FALSE(DBResource::GetResourceString(131, 135, 1).empty());
  EXPECT_FALSE(DBResource::GetResourceString(140, 0, 1).empty());
  EXPECT_TRUE(DBResource::CloseResource());
}

TEST_F(ResourceFixture, WithoutAFileEveryLookupIsEmpty) {
  UseNoTexts();
  EXPECT_FALSE(DBResource::OpenResource());
  ASSERT_NE(DBResourceCacher::sDefaultResourceCacher, nullptr);
  EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"");
  EXPECT_EQ(DBResource::GetStringCount(129), 0u);
  DBResource::StringList list{u"kept"};
  EXPECT_FALSE(DBResource::GetResourceStrings(129, 1, list));
  std::map<unistring, int> ids;
  EXPECT_FALSE(DBResource::GetResourceStringToIdMap(129, 1, ids));
  EXPECT_EQ(DBResource::GetIdOfFirstMatchingResourceString(129, 1, u"x"), -1);
  EXPECT_EQ(DBResource::SetParamText(129, 3, 1, u"p", 0), u"");
  DBResource::GetAllCalcFunctStrings(list);
  EXPECT_EQ(list, DBResource::StringList{u"kept"});
  EXPECT_EQ(DBResourceCacher::sDefaultResourceCacher->GetCachedString(129, 0, 1), u"");
  EXPECT_FALSE(DBResource::CloseResource());
  EXPECT_EQ(DBResourceCacher::sDefaultResourceCacher, nullptr);
}

// The closing splash image is the container stored under [2][78] of the
// resource file; without a file or without that node the answer is -1.
TEST_F(ResourceFixture, ClosingSplashImageLoadsTheStoredContainer) {
  DBBinaryData image;
  UseNoTexts();
  EXPECT_EQ(DBResource::GetRuntimeClosingSplashImage(image).code, -1);

  UseTexts({{129, 0, 1, u"x"}});
  ASSERT_TRUE(DBResource::OpenResource());
  EXPECT_EQ(DBResource::GetRuntimeClosingSplashImage(image).code, -1) << "no image stored";
  DBResource::CloseResource();

  {
    UniversalPath path;
    path.SetOSCommandLineFormat(mDir + "/loc/QNStrs.dls");
    HBFile file(path);
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    {
      HBPosition root(&file);
      HBKey<8> key;
      key.Append(HBKey<2>(2));
      key.Append(HBKey<2>(78));
      root.PutNode(key);
      HBPosition node;
      ASSERT_TRUE(node.GetAnchor(root, key));
      DBBinaryData stored;
      DBBinaryData::DataStream* s = stored.InsertStream(QuadChar("PNGf"), 0);
      ASSERT_EQ(s->mData->Append("png!", 4).code, 0);
      ASSERT_EQ(stored.SaveToPosition(node, false).code, 0);
    }
    ASSERT_EQ(file.Close().code, 0);
  }
  ASSERT_TRUE(DBResource::OpenResource());
  ASSERT_EQ(DBResource::GetRuntimeClosingSplashImage(image).code, 0);
  ASSERT_EQ(image.GetCount(), 1);
  EXPECT_EQ(image.GetSize(0), 4u);
}

TEST_F(ResourceFixture, FallsBackToTheApplicationFolder) {
  UseTexts({{129, 0, 1, u"English"}}, "app");
  Directory::SetApplicationDirectory(*Directory::GetDirectory(Directory::kLocalizedDirectory));
  Directory::SetLocalizedDirectory(FolderOf(mDir + "/none"));
  ASSERT_TRUE(DBResource::OpenResource());
  EXPECT_EQ(DBResource::GetResourceString(129, 0, 1), u"English");
}

TEST_F(ResourceFixture, WalksCountItemsInKeyOrderAcrossGaps) {
  // Items 0, 1 and 3 (index 2 missing); item 1 has no sub-index 1.
  UseTexts({{150, 0, 1, u"abc"},
            {150, 1, 2, u"other"},
            {150, 3, 1, u"abc"},
            {150, 3, 2, u"ABC"},
            {151, 0, 1, u"only"}});
  ASSERT_TRUE(DBResource::OpenResource());
  EXPECT_EQ(DBResource::GetStringCount(150), 3u);
  EXPECT_EQ(DBResource::GetStringCount(152), 0u);

  DBResource::StringList texts;
  EXPECT_TRUE(DBResource::GetResourceStrings(150, 1, texts));
  EXPECT_EQ(texts, (DBResource::StringList{u"abc", u"", u"abc"}));

  std::map<unistring, int> ids;
  EXPECT_TRUE(DBResource::GetResourceStringToIdMap(150, 1, ids));
  EXPECT_EQ(ids[u"abc"], 0);  // the first position of a repeated text stays
  EXPECT_EQ(ids[u""], 1);

  const struct {
    uint32_t sub;
    const char16_t* text;
    int32_t expected;
  } matches[] = {
      {2, u"ABC", 2},   // the item numbered 4 walks as position 2
      {2, u"abc", 3},   // case counts: no match gives the item count
      {1, u"abc", 0},
      {2, u"other", 1},
  };
  for (const auto& m : matches)
    EXPECT_EQ(DBResource::GetIdOfFirstMatchingResourceString(150, m.sub, m.text), m.expected)
        << m.sub;
  EXPECT_EQ(DBResource::GetIdOfFirstMatchingResourceString(152, 1, u"abc"), -1);
  EXPECT_EQ(DBResource::GetCategoryName(150, 1, 3), u"abc");
}

TEST(ResourceParamText, FillsPlaceholders) {
  const unistring d(1, char16_t(0x7F));
  const struct {
    unistring text;
    unistring param;
    uint16_t number;
    unistring expected;
  } cases[] = {
      {u"a" + d + u"0b" + d + u"0", u"x", 0, u"axbx"},
      {d + u"0", d + u"0", 0, d + u"0"},  // inserted text is not scanned again
      {d + u"1", u"y", 0, d + u"1"},
      {u"none", u"y", 3, u"none"},
  };
  for (const auto& c : cases) {
    unistring text = c.text;
    DBResource::SetParamText(text, c.param, c.number);
    EXPECT_EQ(text, c.expected);
  }
  // Eleven parameters: placeholder 1 must not eat the start of 10.
  DBResource::StringList params;
  unistring text, expected;
  for (int i = 0; i <= 10; ++i) {
    params.push_back(u"<" + unistring(1, char16_t(u'a' + i)) + u">");
    unistring digits;
    unistring::Internal<int32_t>::NumToString(digits, i);
    text = d + digits + u"|" + text;
    expected = params.back() + u"|" + expected;
  }
  DBResource::SetParamText(text, params);
  EXPECT_EQ(text, expected);
  unistring unchanged = u"x" + d + u"0";
  DBResource::SetParamText(unchanged, DBResource::StringList{});
  EXPECT_EQ(unchanged, u"x" + d + u"0");
}

TEST_F(ResourceFixture, LabelsLoseAccessKeyMarks) {
  const struct {
    const char16_t* text;
    const char16_t* expected;
  } cases[] = {
      {u"Save (&S)", u"Save"}, {u"&File", u"File"},   {u"A(&B)", u"A"},
      {u"(&X)rest", u"rest"},  {u"a(&bc)", u"a(bc)"}, {u"x (&Y) (&Z)", u"x (Z)"},
  };
  std::vector<ResText> texts;
  for (uint64_t i = 0; i < std::size(cases); ++i) texts.push_back({129, i + 1, 1, cases[i].text});
  UseTexts(texts);
  ASSERT_TRUE(DBResource::OpenResource());
  for (uint64_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(DBResource::GetWpfLabelString(129, i + 1, 1), cases[i].expected) << i;
}

TEST_F(ResourceFixture, CacherKeepsDistinctTextsAcrossThreads) {
  // (1, 0, 10) and (2, 0, 0) are different texts and must stay so.
  UseTexts({{1, 0, 10, u"first"}, {2, 0, 0, u"second"}, {129, 7, 1, u"n=\u007f0"}});
  ASSERT_TRUE(DBResource::OpenResource());
  DBResourceCacher& cacher = *DBResourceCacher::sDefaultResourceCacher;
  const unistring& first = cacher.GetCachedString(1, 0, 10);
  EXPECT_EQ(first, u"first");
  EXPECT_EQ(cacher.GetCachedString(2, 0, 0), u"second");
  EXPECT_EQ(&cacher.GetResourceString(1, 0, 10), &first);
  EXPECT_EQ(cacher.SetParamText(129, 7, 1, u"5", 0), u"n=5");
  EXPECT_EQ(cacher.GetCachedString(129, 7, 1), u"n=\u007f0");

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cacher, t] {
      for (uint32_t i = 0; i < 200; ++i) cacher.GetCachedString(300 + t, i, 1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cacher.GetCachedString(1, 0, 10), u"first");
}

TEST_F(ResourceFixture, FunctionListsSelectSortAndHide) {
  UseTexts({
      {129, 0, 1, u"English"},
      // Category 145: index 2 hidden by the feature flag.
      {145, 0, 1, u"Beta"}, {145, 0, 2, u"Beta ( x )"}, {145, 0, 3, u"10"}, {145, 0, 4, u"Beta"},
      {145, 2, 1, u"Hidden"}, {145, 2, 2, u"Hidden ( x )"}, {145, 2, 3, u"10"}, {145, 2, 4, u"H"},
      {145, 3, 1, u"Alpha"}, {145, 3, 2, u"Alpha ( x )"}, {145, 3, 3, u"#"},
      // Category 130: an item in the Get group and a complete one.
      {130, 75, 1, u"If"}, {130, 75, 2, u"If ( a ; b ; c )"}, {130, 75, 3, u"1"}, {130, 75, 4, u"If"},
      {130, 155, 1, u"Get"}, {130, 155, 2, u"Get ( p )"}, {130, 155, 3, u"18"}, {130, 155, 4, u"Get"},
      // Design functions, group 19.
      {134, 0, 1, u"Zeta"}, {134, 0, 2, u"Zeta ( )"}, {134, 0, 3, u"19"},
      {134, 1, 1, u"Other"}, {134, 1, 2, u"Other ( )"}, {134, 1, 3, u"7"},
  });
  ASSERT_TRUE(DBResource::OpenResource());
  DBResource::StringList flat;
  DBResource::GetAllCalcFunctStrings(flat);
  EXPECT_EQ(flat, (DBResource::StringList{u"Beta ( x )", u"Get ( p )", u"If ( a ; b ; c )",
                                          u"Zeta ( )"}));
  gDebugger.AddBit(98);
  flat.clear();
  DBResource::GetCalcFunctStrings(145, flat);
  gDebugger.RemoveBit(98);
  EXPECT_EQ(flat, (DBResource::StringList{u"Alpha ( x )", u"Beta ( x )", u"Hidden ( x )"}));

  DBResource::EntryList entries;
  DBResource::GetAllCalcFunctStrings(entries, true);
  std::vector<unistring> names;
  for (const auto& e : entries) names.push_back(e[0]);
  // The Get group is left out of category 130; the entries lists are not
  // filtered by the feature flag; "#" texts become empty.
  EXPECT_EQ(names, (std::vector<unistring>{u"Alpha", u"Beta", u"Hidden", u"If", u"Zeta"}));
  EXPECT_EQ(entries[0][2], u"");
}

}  // namespace
}  // namespace DBResource_test
}  // namespace Velmar

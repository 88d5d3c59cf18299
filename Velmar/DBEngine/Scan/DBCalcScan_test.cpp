// Tests of the formula vocabulary: the name map, the global name tables,
// the plug-in registry and the name checks.
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/Support/Text/Text.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Controller/DBPlugIn.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Files/Directory.h"
#include "storage/Cache/HBEngine.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBCalcScan_test {
namespace {

bool ScanTestIdent(char16_t c) { return DBCalcScan::IsIdentifierChar(c); }

TEST(DBStrMapLookup, PrefixesEndAtWordBoundaries) {
  DBStrMap<uint16_t> map;
  for (auto [name, id] : std::initializer_list<std::pair<const char16_t*, uint16_t>>{
           {u"Pi", 151}, {u"Get", 155}, {u"GetAsText", 48}, {u"A", 1}, {u"AB", 2},
           {u"Table Name", 7}, {u"Lower", 84}})
    map.Add(name, id);
  const struct {
    const char16_t* text;
    bool found;
    uint32_t length;
    uint16_t id;
  } cases[] = {
      {u"pi", true, 2, 151},       {u"PI", true, 2, 151},        {u"Pi*2", true, 2, 151},
      {u"Pi )", true, 2, 151},     {u"Pi2", false, 0, 0},        {u"\uFF30i", false, 0, 0},
      {u"GetAsText(x)", true, 9, 48}, {u"Get (x)", true, 3, 155}, {u"GetAsTextual", false, 0, 0},
      {u"A\u22601", true, 1, 1},   {u"AB+1", true, 2, 2},        {u"Table Name & x", true, 10, 7},
      {u"Table Names", false, 0, 0}, {u"zzz", false, 0, 0},      {u"", false, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t length = 0;
    uint16_t id = 0;
    EXPECT_EQ(map.FindPrefix(c.text, length, id, ScanTestIdent), c.found)
        << std::u16string(c.text).size();
    if (c.found) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(id, c.id);
    }
  }
  uint32_t length;
  uint16_t id;
  EXPECT_TRUE(map.FindExact(u"lower", length, id, ScanTestIdent));
  EXPECT_FALSE(map.FindExact(u"Lowe", length, id, ScanTestIdent));
}

TEST(DBStrMapLookup, KeepsOrderDuplicatesAndRemovesFirstByValue) {
  DBStrMap<uint16_t> map;
  map.Add(u"b", 1);
  map.Add(u"A", 2);
  map.Add(u"a", 3);  // equal without case: goes in front of "A"
  map.Add(u"B", 1);
  ASSERT_EQ(map.GetCount(), 4u);
  EXPECT_EQ(map[0].name, u"a");
  EXPECT_EQ(map[1].name, u"A");
  EXPECT_EQ(map.FindByValue(1).name, u"B");
  EXPECT_TRUE(map.Remove(1));
  EXPECT_EQ(map.FindByValue(1).name, u"b");
  EXPECT_TRUE(map.Remove(1));
  EXPECT_FALSE(map.Remove(1));
  EXPECT_EQ(map.FindByValue(1).name, u"");
  // Sorted order holds for a large random-ish insertion sequence.
  DBStrMap<uint16_t> big;
  for (uint16_t i = 0; i < 500; ++i) {
    std::u16string s;
    for (uint32_t x = i * 2654435761u; s.size() < size_t(1 + i % 5); x /= 7) s.push_back(u'a' + x % 5);
    big.Add(s, i);
  }
  for (uint32_t i = 1; i < big.GetCount(); ++i)
    EXPECT_LE(big[i - 1].name.CaseInsensitiveCompare(big[i].name, 0), 0);
  for (uint32_t i = 0; i < big.GetCount(); ++i) {
    uint32_t length;
    uint16_t id;
    ASSERT_TRUE(big.FindExact(big[i].name, length, id, ScanTestIdent)) << i;
  }
}

// Builds the tables against the resource texts of the build (or none).
class CalcScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    int language = 0;
    mSaved = *Directory::GetLocalizedDirectory(language, false);
    mSavedApp = *Directory::GetDirectory(Directory::kApplicationDirectory);
  }
  void TearDown() override {
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
    Directory::SetLocalizedDirectory(mSaved);
    Directory::SetApplicationDirectory(mSavedApp);
    HBEngine::Shutdown();
  }
  static Directory FolderOf(const std::string& native) {
    UniversalPath file;
    file.SetOSCommandLineFormat(native + "/QNStrs.dls");
    return Directory(file);
  }
  void StartWithEnglish() {
    Directory::SetLocalizedDirectory(
        FolderOf(std::string(CorvaneTest::BuildDir()) + "/resources/en.lproj"));
    ASSERT_TRUE(DBResource::OpenResource());
    DBCalcScan::Setup();
  }
  void StartWithoutTexts() {
    Directory::SetLocalizedDirectory(FolderOf("/nonexistent-corvane"));
    Directory::SetApplicationDirectory(FolderOf("/nonexistent-corvane"));
    ASSERT_FALSE(DBResource::OpenResource());
    DBCalcScan::Setup();
  }
  static uint16_t Find(DBStrMap<uint16_t>* map, const char16_t* text) {
    uint32_t length = 0;
    uint16_t id = 0;
    return map->FindPrefix(text, length, id, ScanTestIdent) ? id : 0;
  }

  Directory mSaved, mSavedApp;
};

TEST_F(CalcScanFixture, SetupEntersEveryNameOnceAndChoosesTablesByKind) {
  StartWithEnglish();
  const uint32_t functions = gFunctionNames->GetCount();
  const uint32_t zeroArg = gZeroArgFunctionNames->GetCount();
  DBCalcScan::Setup();
  EXPECT_EQ(gFunctionNames->GetCount(), functions);
  EXPECT_EQ(gZeroArgFunctionNames->GetCount(), zeroArg);
  // English resource names equal the built-in ones: each stored once.
  EXPECT_EQ(gLocalizedFunctionNames->GetCount(), functions + zeroArg);
  const struct {
    DBStrMap<uint16_t>** map;
    const char16_t* text;
    uint16_t id;
  } cases[] = {
      {&gFunctionNames, u"Lower(x)", 84},   {&gZeroArgFunctionNames, u"Lower", 188},
      {&gFunctionNames, u"extend(", 136},   {&gZeroArgFunctionNames, u"Extend", 175},
      {&gZeroArgFunctionNames, u"and", 31}, {&gZeroArgFunctionNames, u"Self", 2900},
      {&gFunctionNames, u"While (", 2000},  {&gFunctionNames, u"GetTextStyles(", 2300},
      {&gGetParameterNames, u"AccessibilityState)", 1114},
      {&gGetParameterNames, u"FOUNDCOUNT )", 1007},
      {&gFunctionNames, u"Get(", 155},      {&gFunctionNames, u"Pi", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(*c.map, c.text), c.id) << c.id;
  uint32_t length;
  uint16_t id;
  ASSERT_TRUE(gFunctionPrototypes->FindExact(u"If ( test ; result1 ; result2 )", length, id,
                                             ScanTestIdent));
  EXPECT_EQ(id, 75);
}

TEST_F(CalcScanFixture, WithoutResourceTextsEnglishNamesStillScan) {
  StartWithoutTexts();
  EXPECT_EQ(Find(gZeroArgFunctionNames, u"pi"), 151);
  EXPECT_EQ(Find(gFunctionNames, u"GetAsText("), 48);
  EXPECT_EQ(Find(gGetParameterNames, u"applicationversion"), 1001);
  ASSERT_GT(gLocalizedFunctionNames->GetCount(), 0u);
  for (const auto& e : gLocalizedFunctionNames->GetEntries()) EXPECT_EQ(e.name, u"");
  EXPECT_EQ(gFunctionPrototypes->GetCount(), 0u);
  EXPECT_EQ(gLocalizedFunctionNames->FindByValue(84).name, u"");
}

TEST_F(CalcScanFixture, PunctuationAndIdentifierCharacters) {
  const struct {
    uint16_t code;
    char16_t c;
  } punct[] = {{4, u'('}, {5, u')'}, {6, u'['}, {7, u']'}, {36, 0xB6}, {37, u'+'}, {38, u'-'},
               {39, u'*'}, {40, u'/'}, {41, u'^'}, {44, u'-'}, {65, u'<'}, {66, 0},
               {67, 0x2264}, {68, u'='}, {69, 0}, {70, 0x2260}, {71, 0}, {72, 0x2265},
               {73, u'>'}, {80, u'&'}, {3, 0}, {156, 0}, {1, 0}};
  for (const auto& p : punct) EXPECT_EQ(DBCalcScan::PunctLookup(p.code), p.c) << p.code;
  for (char16_t c : std::u16string(u"\"$&()*+,-/;<=>[\\]^}\u00B6\u2260\u2264\u2265\uFF08\uFF0B"))
    EXPECT_FALSE(DBCalcScan::IsIdentifierChar(c)) << int(c);
  EXPECT_FALSE(DBCalcScan::IsIdentifierChar(0));
  for (char16_t c : std::u16string(u"aZ09 .:'#%!?@_{|~`\u00E9\u4E00\t"))
    EXPECT_TRUE(DBCalcScan::IsIdentifierChar(c)) << int(c);
}

uint16_t ScanTestPlugin(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }
uint16_t ScanTestPlugin2(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 1; }

TEST_F(CalcScanFixture, PluginRegistryNamesSpecsAndErrors) {
  StartWithoutTexts();
  const QuadChar kPlug("Abcd");
  auto reg = [&](int16_t fn, const char16_t* name, int16_t min, int16_t max, uint32_t flags,
                 const char16_t* description = u"") {
    return DBCalcScan::RegisterExternalFunction(kPlug, fn, name, unistring(name) + u"( x )",
                                                description, min, max, flags, ScanTestPlugin,
                                                false)
        .code;
  };
  EXPECT_EQ(reg(1, u"Either", 0, 3, 0xFF00, u"maybe"), 0);
  EXPECT_EQ(reg(2, u"Needs", 2, -1, 0), 0);
  EXPECT_EQ(reg(3, u"Odd", 1, 0, 0x100), 0);
  EXPECT_EQ(reg(4, u"Bad", -1, 3, 0), 14);
  EXPECT_EQ(reg(5, u"Bad", 3, 2, 0), 14);
  EXPECT_EQ(reg(1, u"Again", 0, 3, 0), 1210);

  DBCalcScan scan;
  uint16_t id = 0;
  EXPECT_TRUE(scan.IsZeroArgFunctionName(u"either", id, false));
  EXPECT_EQ(id, kDBPluginOp);
  uint32_t length;
  DBPluginOpcode key;
  EXPECT_TRUE(gPluginNames->FindExact(u"Either", length, key, ScanTestIdent));
  EXPECT_TRUE(gPluginNames->FindExact(u"Needs", length, key, ScanTestIdent));
  EXPECT_FALSE(gZeroArgPluginNames->FindExact(u"Needs", length, key, ScanTestIdent));
  EXPECT_FALSE(gPluginNames->FindExact(u"Odd", length, key, ScanTestIdent));
  EXPECT_FALSE(gZeroArgPluginNames->FindExact(u"Odd", length, key, ScanTestIdent));
  EXPECT_FALSE(gPluginNames->FindExact(u"Again", length, key, ScanTestIdent));
  EXPECT_EQ(DBCalcScan::GetExternalFunctionName(kPlug, 1), u"Either");
  EXPECT_EQ(DBCalcScan::GetExternalPrototype(kPlug, 2), u"Needs( x )");
  EXPECT_EQ(gPluginSpecMap[DBPluginOpcode(kPlug, 2)].mMinimum, 2);

  auto prototypes = DBCalcScan::GetAllExternalPrototypes(kPlug);
  ASSERT_EQ(prototypes.size(), 2u);  // Needs has no list flag
  EXPECT_EQ(prototypes[0], std::make_pair(unistring(u"Either( x )"), unistring(u"maybe")));
  EXPECT_EQ(prototypes[1].first, u"Odd( x )");
  EXPECT_EQ(DBCalcScan::GetExternalFunctionsForPlugin_Extended(kPlug).size(), 3u);

  EXPECT_EQ(DBCalcScan::UnRegisterExternalFunction(kPlug, 1).code, 0);
  EXPECT_FALSE(DBCalcScan::IsRegisteredExternalFunction(kPlug, 1));
  EXPECT_FALSE(scan.IsZeroArgFunctionName(u"either", id, false));
  EXPECT_FALSE(gPluginNames->FindExact(u"Either", length, key, ScanTestIdent));
  EXPECT_EQ(DBCalcScan::UnRegisterExternalFunction(kPlug, 1).code, 1208);

  // A built-in identifier takes a second name for the same key; the first
  // implementation stays.
  const QuadChar builtin = DBPlugIn::gBuiltinQNPlugID;
  EXPECT_EQ(DBCalcScan::RegisterExternalFunction(builtin, 7, u"Lokal", u"Lokal", u"", 0, 0,
                                                 0xFF00, ScanTestPlugin, true).code, 0);
  EXPECT_EQ(DBCalcScan::RegisterExternalFunction(builtin, 7, u"Local", u"Local", u"", 0, 0,
                                                 0xFF00, ScanTestPlugin2, false).code, 0);
  EXPECT_EQ(gPluginMap[DBPluginOpcode(builtin, 7)], &ScanTestPlugin);
  EXPECT_TRUE(gZeroArgPluginNames->FindExact(u"Local", length, key, ScanTestIdent));
  EXPECT_TRUE(gZeroArgPluginNames->FindExact(u"Lokal", length, key, ScanTestIdent));
  DBCalcScan::UnSetup();
  EXPECT_TRUE(gPluginMap.empty());
  EXPECT_EQ(gPluginNames, nullptr);
}

TEST_F(CalcScanFixture, PlugInLoaderRegistersUnlocalizedNames) {
  StartWithEnglish();
  const QuadChar plug("Ldr1");
  EXPECT_EQ(DBPlugIn::RegisterFunction(plug, 3, Text(u"Loaded"), Text(u"Loaded ( a )"),
                                       Text(u"from a plug-in"), 1, 1, 0, ScanTestPlugin)
                .code,
            0);
  EXPECT_TRUE(DBCalcScan::IsRegisteredExternalFunction(plug, 3));
  EXPECT_EQ(DBCalcScan::GetExternalFunctionName(plug, 3), u"Loaded");
  uint32_t length = 0;
  DBPluginOpcode key;
  EXPECT_TRUE(gPluginNames->FindExact(u"Loaded", length, key, ScanTestIdent));
  EXPECT_FALSE(gLocalizedPluginNames->FindExact(u"Loaded", length, key, ScanTestIdent));
  EXPECT_EQ(DBPlugIn::RegisterFunction(plug, 3, Text(u"Again"), Text(u""), Text(u""), 0, 0, 0,
                                       ScanTestPlugin)
                .code,
            1210);
  EXPECT_EQ(DBPlugIn::UnRegisterFunction(plug, 3).code, 0);
  EXPECT_EQ(DBPlugIn::UnRegisterFunction(plug, 3).code, 1208);
  DBCalcScan::UnSetup();
}

TEST_F(CalcScanFixture, RegistrationWhileOtherThreadsLookUpNames) {
  StartWithoutTexts();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    DBCalcScan scan;
    uint16_t id;
    while (!stop.load()) {
      scan.IsZeroArgFunctionName(u"Churn", id, false);
      DBCalcScan::GetExternalFunctionName(QuadChar("Thrd"), 1);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("Thrd"), 1, u"Churn", u"Churn",
                                                   u"", 0, 1, 0, ScanTestPlugin, false).code, 0);
    ASSERT_EQ(DBCalcScan::UnRegisterExternalFunction(QuadChar("Thrd"), 1).code, 0);
  }
  stop = true;
  reader.join();
}

TEST_F(CalcScanFixture, NameChecks) {
  StartWithEnglish();
  DBFunctionCatalog::ParsingInfo info;
  info.AddFunction(u"MyConst", DBFunctionCatalog::FunctionKey(uint64_t(5)), 0);
  info.AddFunction(u"MyFunc", DBFunctionCatalog::FunctionKey(uint64_t(6)), 2);
  DBCalcScan scan(info);
  const struct {
    const char16_t* name;
    bool field;
    bool valid;     // IsValidName
    bool accepted;  // ValidateName
  } cases[] = {
      {u"Price 2", true, true, true},       {u"2nd Price", true, false, false},
      {u".x", true, false, false},          {u" Price", true, false, false},
      {u"Price ", true, false, false},      {u"Cost and Tax", true, true, false},
      {u"Pi", true, true, false},           {u"pi", false, true, false},
      {u"MyConst", true, true, false},      {u"MyFunc", true, true, true},
      {u"a::b", true, false, false},        {u"a:b", true, true, true},
      {u"a:b", false, false, false},        {u"", true, false, false},
      {u"a+b", true, false, false},         {u"Notable", true, true, true},
      {u"\u0661x", true, false, false},     {u"Lower case", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DBCalcScan::IsValidName(c.name, c.field), c.valid) << std::u16string(c.name).size();
    EXPECT_EQ(scan.ValidateName(c.name, c.field), c.accepted)
        << std::u16string(c.name).size() << " " << c.field;
  }
  unistring quoted = u"Salt and Pepper";
  DBCalcScan::QuoteName(quoted);
  EXPECT_EQ(quoted, u"${Salt and Pepper}");
  EXPECT_TRUE(DBCalcScan::RemoveBrackets(quoted));
  EXPECT_EQ(quoted, u"Salt and Pepper");
  EXPECT_FALSE(DBCalcScan::RemoveBrackets(quoted));
  for (const char16_t* name : {u"If", u"pi", u"foundCount", u"GetAsText", u"And"})
    EXPECT_TRUE(DBCalcScan::IsBuiltinFunctionName(name));
  EXPECT_FALSE(DBCalcScan::IsBuiltinFunctionName(u"MyConst"));
  uint16_t id = 0;
  EXPECT_TRUE(scan.IsZeroArgFunctionName(u"MyConst", id, true));
  EXPECT_EQ(id, kDBFncCallOp);
  EXPECT_FALSE(scan.IsZeroArgFunctionName(u"MyConst", id, false));
  EXPECT_TRUE(scan.HasZeroArgFunctionName(u"x or y", false));
  EXPECT_FALSE(scan.HasZeroArgFunctionName(u"Pi Day", false));
}

}  // namespace
}  // namespace DBCalcScan_test
}  // namespace Velmar

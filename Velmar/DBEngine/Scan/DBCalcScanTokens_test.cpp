// Tests of the tokenized form of formula text: text -> Tokenize ->
// UnTokenize gives the normalised text, golden bytes, placeholders and
// UsesField.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Cache/HBEngine.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBCalcScanTokens_test {
namespace {

uint16_t TokensTestPlugin(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&) { return 0; }

class TokensFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HBEngine::Startup(false, 4096, nullptr, false, false, false);
    int language = 0;
    mSaved = *Directory::GetLocalizedDirectory(language, false);
    UniversalPath file;
    file.SetOSCommandLineFormat(std::string(CorvaneTest::BuildDir()) +
                                "/resources/en.lproj/QNStrs.dls");
    Directory::SetLocalizedDirectory(Directory(file));
    ASSERT_TRUE(DBResource::OpenResource());
    DBCalcScan::Setup();
  }
  void TearDown() override {
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
    Directory::SetLocalizedDirectory(mSaved);
    HBEngine::Shutdown();
  }
  std::string Tokenize(const unistring& text, int expectCode = 0) {
    DBCalcScan scan(Locale(), nullptr, nullptr);
    StringSwapStream out;
    EXPECT_EQ(scan.Tokenize(out, text, HBSerialKey<5>(uint64_t(1))).code, expectCode);
    return out.str();
  }
  unistring Rebuild(const std::string& bytes) {
    DBCalcScan scan(Locale(), nullptr, nullptr);
    BufferSwapIStream in(bytes.data(), bytes.size());
    Text text;
    EXPECT_EQ(scan.UnTokenize(text, in).code, 0);
    unistring out;
    text.GetBuffer().Get(out, 0, text.GetBuffer().GetLength());
    return out;
  }
  Directory mSaved;
};

TEST_F(TokensFixture, RebuiltTextIsTheNormalisedText) {
  const struct {
    const char16_t* text;
    const char16_t* rebuilt;
  } cases[] = {
      {u"Abs ( -1 )", u"Abs ( -1 )"},
      {u"abs(1)+ABS(2)", u"Abs(1)+Abs(2)"},
      {u"1 \u2260 2 and 1 =\u0338 2", u"1 \u2260 2 And 1 \u2260 2"},
      {u"If ( 1 ; 2 ) // note\r+1", u"If ( 1 ; 2 ) // note\r+1"},
      {u"/* a /* b */ c */ 1", u"/* a /* b */ c */ 1"},
      {u"\"a\"\"b\"", u"\"a\\\"b\""},
      {u"\"x\u00B6y\"", u"\"x\u00B6y\""},
      {u"\"x\ry\"", u"\"x\ry\""},
      {u"Get ( FOUNDCOUNT )", u"Get ( foundCount )"},
      {u"12 + 1.5", u"12 + 1.5"},
      {u"Let ( [ a = 1 ; b = a ] ; a & b )", u"Let ( [ a = 1 ; b = a ] ; a & b )"},
      {u"\uFF081\uFF09", u"(1)"},
      {u"1 + 2   ", u"1 + 2"},
      {u"$x & $$y", u"$x & $$y"},
      {u"While ( [ i = 0 ] ; i < 2 ; [ i = i + 1 ] ; i )",
       u"While ( [ i = 0 ] ; i < 2 ; [ i = i + 1 ] ; i )"},
      {u"GetAsURLEncoded ( \"a\" ) & Self", u"GetAsURLEncoded ( \"a\" ) & Self"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rebuild(Tokenize(c.text)), c.rebuilt) << std::u16string(c.text).size();
  }
}

TEST_F(TokensFixture, GoldenBytesAndPlaceholders) {
  EXPECT_EQ(Tokenize(u"Get(FoundCount)"), std::string("\x9B\x04\x9C\x07\x05", 5));
  EXPECT_EQ(Tokenize(u"GetBaseTableName(").substr(0, 3), std::string("\xFB\x10\x04", 3));
  // A plug-in function: 29, count 0, 21, the key; rebuilt with its name
  // while it is registered and with the placeholder once it is gone.
  ASSERT_EQ(DBCalcScan::RegisterExternalFunction(QuadChar("Tplg"), 3, u"PlugIt", u"PlugIt", u"",
                                                 0, 1, 0, TokensTestPlugin, false).code, 0);
  std::string plug = Tokenize(u"PlugIt");
  EXPECT_EQ(plug, std::string("\x1D\x00\x00\x15Tplg\x00\x03", 10));
  EXPECT_EQ(Rebuild(plug), u"PlugIt");
  ASSERT_EQ(DBCalcScan::UnRegisterExternalFunction(QuadChar("Tplg"), 3).code, 0);
  EXPECT_EQ(Rebuild(plug), DBResource::GetResourceString(129, 62, 1));
  // A custom function that the scanner does not know.
  DBFunctionCatalog::ParsingInfo info;
  info.AddFunction(u"MyConst", DBFunctionCatalog::FunctionKey(uint64_t(9)), 0);
  DBCalcScan known(info);
  StringSwapStream out;
  ASSERT_EQ(known.Tokenize(out, u"MyConst", HBSerialKey<5>(uint64_t(1))).code, 0);
  const std::string custom = out.str();
  EXPECT_EQ(custom.substr(0, 2), std::string("\x1B\x14", 2));
  EXPECT_EQ(Rebuild(custom), DBResource::GetResourceString(129, 102, 1));
  // A scan error ends with 1200.
  Tokenize(u"\"open", 1200);
}

TEST_F(TokensFixture, UsesFieldReadsEveryTokenWhole) {
  const std::string bytes = Tokenize(u"GetBaseTableName ( \uE003(1|2) ) & 16 & \uE003(3|4)");
  auto uses = [&](uint64_t table, uint64_t field) {
    BufferSwapIStream in(bytes.data(), bytes.size());
    std::vector<HBSerialKey<5>> tables{HBSerialKey<5>(table)};
    return DBCalcScan::UsesField(in, tables, field ? HBSerialKey<5>(field) : HBSerialKey<5>());
  };
  EXPECT_TRUE(uses(1, 2));
  EXPECT_TRUE(uses(3, 4));
  EXPECT_TRUE(uses(3, 0));
  EXPECT_FALSE(uses(1, 4));
  EXPECT_FALSE(uses(5, 0));
  // Cut at every byte: no crash, and never a use beyond what was read.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    BufferSwapIStream in(bytes.data(), cut);
    std::vector<HBSerialKey<5>> tables{HBSerialKey<5>(uint64_t(7))};
    EXPECT_FALSE(DBCalcScan::UsesField(in, tables, HBSerialKey<5>()));
  }
}

}  // namespace
}  // namespace DBCalcScanTokens_test
}  // namespace Velmar

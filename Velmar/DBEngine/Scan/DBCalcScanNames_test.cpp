// Tests of name resolution in formula text: the "Let" tracker of the
// tokenizer, "$" variables in plain text, the name after "::", renamers,
// and field and table occurrence names looked up in a real file.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBCalcSolver.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBCalcScanNames_test {
namespace {

// The tracker fed the tokens of "Let ( [ a = 1 ; b = ( a + 1 ) * 2 ] ; a +
// ( b ) ) + a": asked about each name where the tokenizer would ask.
TEST(LetVarHelper, TellsDeclaredVariablesFromFields) {
  DBLetVarHelper t;
  EXPECT_FALSE(t.IsInLet());
  EXPECT_FALSE(t.IsLetLocalVar(true, u"a"));  // outside: never
  t.ProcessToken(223);
  t.ProcessToken(kDBLParenOp);
  t.ProcessToken(kDBLBraceOp);
  EXPECT_TRUE(t.IsInLet());
  EXPECT_TRUE(t.IsLetLocalVar(true, u"a"));  // declared
  t.ProcessToken(37);                        // "=" is no operand token; any code stands in
  t.ProcessToken(kDBSeparatorOp);
  EXPECT_TRUE(t.IsLetLocalVar(true, u"b"));
  t.ProcessToken(kDBLParenOp);
  EXPECT_TRUE(t.IsLetLocalVar(false, u"a"));  // in brackets: a declared name
  EXPECT_FALSE(t.IsLetLocalVar(false, u"c"));
  t.ProcessToken(37);
  t.ProcessToken(kDBRParenOp);
  t.ProcessToken(39);
  t.ProcessToken(kDBRBraceOp);
  t.ProcessToken(kDBSeparatorOp);
  EXPECT_TRUE(t.IsLetLocalVar(false, u"a"));  // the expression part
  t.ProcessToken(37);
  t.ProcessToken(kDBLParenOp);
  EXPECT_TRUE(t.IsLetLocalVar(false, u"b"));
  EXPECT_FALSE(t.IsLetLocalVar(false, u"A"));  // case counts
  t.ProcessToken(kDBRParenOp);
  t.ProcessToken(kDBRParenOp);  // the Let ends
  EXPECT_FALSE(t.IsInLet());
  EXPECT_FALSE(t.IsLetLocalVar(false, u"a"));
}

TEST(LetVarHelper, NestedLetAndCaseInsideTheExpression) {
  DBLetVarHelper t;
  // Let ( x = 1 ; Case ( x ; Let ( y = 2 ; y ) ; x ) ) then y outside.
  t.ProcessToken(223);
  t.ProcessToken(kDBLParenOp);
  EXPECT_TRUE(t.IsLetLocalVar(true, u"x"));
  t.ProcessToken(kDBSeparatorOp);
  t.ProcessToken(76);
  t.ProcessToken(kDBLParenOp);
  EXPECT_TRUE(t.IsLetLocalVar(false, u"x"));
  t.ProcessToken(kDBSeparatorOp);
  t.ProcessToken(223);
  t.ProcessToken(kDBLParenOp);
  EXPECT_TRUE(t.IsLetLocalVar(true, u"y"));
  t.ProcessToken(kDBSeparatorOp);
  EXPECT_TRUE(t.IsLetLocalVar(false, u"y"));
  EXPECT_TRUE(t.IsLetLocalVar(false, u"x"));  // the outer Let's variable
  t.ProcessToken(kDBRParenOp);                // inner Let ends
  EXPECT_FALSE(t.IsLetLocalVar(false, u"y"));
  t.ProcessToken(kDBSeparatorOp);
  EXPECT_TRUE(t.IsLetLocalVar(false, u"x"));
  t.ProcessToken(kDBRParenOp);  // Case ends
  EXPECT_TRUE(t.IsInLet());
  t.ProcessToken(kDBRParenOp);  // outer Let ends
  EXPECT_FALSE(t.IsInLet());
}

TEST(ScanNames, VariablesInPlainText) {
  const struct {
    const char16_t* text;
    uint32_t offset;
    bool variable;
    uint32_t length;
  } kCases[] = {
      {u"$x", 0, true, 2},          {u"$$total + 1", 0, true, 7}, {u"$+1", 0, false, 0},
      {u"$$", 0, false, 0},         {u"a $b", 2, true, 2},        {u"a $b", 0, false, 0},
      {u"$name here;", 0, true, 10}, {u"\uFF04v", 0, true, 2},  // full-width dollar
  };
  for (const auto& c : kCases) {
    uint32_t length = 0;
    EXPECT_EQ(DBCalcScan::IsVariable(c.text, c.offset, length), c.variable) << c.offset;
    if (c.variable) {
      EXPECT_EQ(length, c.length);
    }
  }
  EXPECT_TRUE(DBCalcScan::ContainsVariables(u"price is $p"));
  EXPECT_FALSE(DBCalcScan::ContainsVariables(u"costs 5 $"));
  // Spaces are identifier characters: "$ only" is a variable name.
  EXPECT_TRUE(DBCalcScan::ContainsVariables(u"costs 5 $ only"));
  EXPECT_FALSE(DBCalcScan::ContainsVariables(u""));
}

TEST(ScanNames, IdentifierNameAfterQualifier) {
  DBCalcScan scan(Locale(), nullptr, nullptr);
  const struct {
    const char16_t* text;
    const char16_t* name;
    int code;
  } kCases[] = {
      {u"Price 2 + 1", u"Price 2", 0}, {u"Unit Cost$x", u"Unit Cost", 0}, {u"  + 1", u"", 1209},
      {u"Cost and Tax", u"Cost", 0},   {u"a::b", u"a", 0},
  };
  for (const auto& c : kCases) {
    scan.InitializeScanner(c.text);
    unistring name;
    DBScanError error;
    EXPECT_EQ(scan.GetIdentifierName(name, error), c.code == 0);
    EXPECT_EQ(error.GetCode(), c.code);
    EXPECT_EQ(name, unistring(c.name));
  }
}

class RenamedFunctions : public DBFunctionNameRemap {
 public:
  void RemapFunctionName(unistring& name) const override {
    if (name == u"Plus") name = u"Sum";
  }
};

TEST(ScanNames, FunctionRenamerResolvesFunctionsDefinedTogether) {
  DBCalcScan::Setup();
  RenamedFunctions remap;
  remap.entries.push_back({u"Helper", HBSerialKey<5>(uint64_t(41)), 2});
  remap.entries.push_back({u"Konst", HBSerialKey<5>(uint64_t(42)), 0});
  EXPECT_EQ(remap.GetFunctionKey(u"helper"), HBSerialKey<5>(uint64_t(41)));
  EXPECT_TRUE(remap.GetFunctionKey(u"Other").IsEmpty());
  DBCalcScan scan(Locale(), nullptr, nullptr);
  scan.SetFunctionNameRemap(&remap);
  const struct {
    const char16_t* text;
    uint16_t token;
    uint64_t key;  // of the DBKeyArg node, 0 for none
  } kCases[] = {
      {u"Helper ( 1 ; 2 )", kDBFncCallOp, 41}, {u"Konst", kDBFncCallOp, 42},
      {u"Helper", kDBErrorOp, 0},  // has parameters: no zero-argument call, and no field
      {u"Plus ( 1 )", 133, 0},     // renamed before the lookup
  };
  for (const auto& c : kCases) {
    scan.InitializeScanner(c.text);
    DBCalc* raw = nullptr;
    DBScanError error;
    const uint16_t token = scan.GetToken(raw, error, HBSerialKey<5>(uint64_t(1)), nullptr);
    std::unique_ptr<DBCalc> node(raw);
    EXPECT_EQ(token, c.token) << std::string(c.text, c.text + 3);
    auto* key = dynamic_cast<DBKeyArg*>(node.get());
    if (c.key) {
      ASSERT_TRUE(key);
      EXPECT_EQ(key->GetKey(), HBSerialKey<5>(c.key));
    }
  }
  // Names the renamer supplied stay known to the scanner.
  DBFunctionCatalog::FunctionKey key;
  uint32_t length = 0;
  EXPECT_TRUE(scan.GetParsingInfo().GetParamNames().FindExact(u"Helper", length, key,
                                                               DBCalcScan::IsIdentifierChar));
  DBCalcScan::UnSetup();
}

// A file with table "Invoices" (fields "a", "b", "Total") and its
// occurrence; one test adds table "Extra" (field "Note").
class NamesInAFile : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    DBCalcScan::Setup();
    mFile = new DBFile(testing::PathOf(mFolder.File("Names.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mInvoices = MakeTable(u"Invoices", {u"a", u"b", u"Total"});
  }
  void TearDown() override {
    mUser.reset();
    DBCalcScan::UnSetup();
  }
  // The occurrence of the new table.
  HBSerialKey<5> MakeTable(const char16_t* name, std::vector<unistring> fields) {
    DBSchema schema(mUser.get());
    EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    EXPECT_EQ(table.Create(nullptr).code, 0);
    EXPECT_EQ(table.SetName(name).code, 0);
    EXPECT_EQ(table.Commit(true, nullptr).code, 0);
    const HBSerialKey<5> key(table.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* catalog = fieldSchema.GetFieldCatalog(key, false);
    EXPECT_TRUE(catalog);
    if (!catalog) return key;
    EXPECT_EQ(catalog->Open(false).code, 0);
    for (const unistring& f : fields) {
      DBField field(catalog, KNull);
      EXPECT_EQ(field.Create(nullptr).code, 0);
      field.SetFieldType(DBField::kNormal);
      field.SetDataType(DBField::kText);
      EXPECT_EQ(field.SetName(f).code, 0);
      EXPECT_EQ(field.Commit(true, nullptr).code, 0);
      mFields[f] = HBSerialKey<5>(field.GetKey());
    }
    EXPECT_EQ(fieldSchema.Commit(nullptr).code, 0);
    mTables.push_back(key);
    HBSerialKey<5> occurrence;
    mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), key, occurrence);
    return occurrence;
  }
  // The tokens of `text` at Invoices: their codes, and for field
  // references their kind.
  std::vector<std::pair<uint16_t, int>> Tokens(const unistring& text, bool tokenizing) {
    DBCalcScan scan(Locale(), mUser->GetTableAliasCatalog(), nullptr);
    std::vector<std::pair<uint16_t, int>> out;
    if (tokenizing) {
      // What the tokenizer stores: 22 for fields, 11 for symbols.
      StringSwapStream stream;
      EXPECT_EQ(scan.Tokenize(stream, text, mInvoices).code, 0);
      const std::string bytes = stream.str();
      BufferSwapIStream in(bytes.data(), bytes.size());
      uint16_t code;
      while (DBCalcScan::GetNextOpcode(in, code)) {
        if (code == kDBFieldOp || code == kDBSymbolOp) {
          in.seekg(-1, std::ios_base::cur);
          std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(in));
          auto* ref = dynamic_cast<DBFieldRefArg*>(node.get());
          out.push_back({code, ref ? int(ref->GetReferenceKind()) : -1});
        } else if (code == kDBWhiteSpaceOp || code == kDBNumData) {
          std::unique_ptr<DBCalc> node(DBCalcSolver::ReadAsPolish(in));
          if (code == kDBNumData) {
            uint16_t option;
            in.Get(option);
          }
        }
      }
      return out;
    }
    scan.InitializeScanner(text);
    for (;;) {
      DBCalc* raw = nullptr;
      DBScanError error;
      const uint16_t token = scan.GetToken(raw, error, mInvoices, nullptr);
      std::unique_ptr<DBCalc> node(raw);
      if (token == kDBEofOp) break;
      auto* ref = dynamic_cast<DBFieldRefArg*>(node.get());
      out.push_back({token, ref ? int(ref->GetReferenceKind()) : error.GetCode()});
      if (token == kDBErrorOp) break;
    }
    return out;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mInvoices, mOther;
  std::vector<HBSerialKey<5>> mTables;  // the base tables, in order made
  std::map<unistring, HBSerialKey<5>> mFields;
};

using TokenList = std::vector<std::pair<uint16_t, int>>;

TEST_F(NamesInAFile, FieldsAndQualifiedReferences) {
  mOther = MakeTable(u"Extra", {u"Note"});
  EXPECT_EQ(Tokens(u"a + Total", false), (TokenList{{22, 0}, {37, 0}, {22, 0}}));
  EXPECT_EQ(Tokens(u"${Total}", false), (TokenList{{22, 1}}));
  EXPECT_EQ(Tokens(u"Invoices::b", false), (TokenList{{22, 4}}));
  EXPECT_EQ(Tokens(u"Invoices::${b}", false), (TokenList{{22, 5}}));
  EXPECT_EQ(Tokens(u"${Invoices}::b", false), (TokenList{{22, 6}}));
  EXPECT_EQ(Tokens(u"${Invoices}::${b}", false), (TokenList{{22, 7}}));
  EXPECT_EQ(Tokens(u"nothing", false), (TokenList{{kDBErrorOp, 102}}));
  EXPECT_EQ(Tokens(u"Nowhere::a", false), (TokenList{{kDBErrorOp, 106}}));
  EXPECT_EQ(Tokens(u"Invoices::zz", false), (TokenList{{kDBErrorOp, 102}}));
  // Unrelated to the context: refused, except inside GetFieldName (the
  // tokenizer's setting) where the reference is stored.
  EXPECT_EQ(Tokens(u"Extra::Note", false), (TokenList{{kDBErrorOp, 103}}));
  EXPECT_EQ(Tokens(u"Extra::Note", true), (TokenList{{22, 4}}));
}

TEST_F(NamesInAFile, LetVariablesAreSymbolsWhileTokenizing) {
  // Fields a and b exist; inside the Let they are the variables.
  EXPECT_EQ(Tokens(u"Let ( [ a = 1 ; b = ( a + 1 ) * 2 ] ; a + ( b ) ) + a", true),
            (TokenList{{11, -1}, {11, -1}, {11, -1}, {11, -1}, {11, -1}, {22, 0}}));
  EXPECT_EQ(Tokens(u"Let ( x = a ; x ) & b", true), (TokenList{{11, -1}, {22, 0}, {11, -1}, {22, 0}}));
}

TEST_F(NamesInAFile, RebuiltTextFollowsRenamesAndShowsDeletedFields) {
  DBCalcScan scan(Locale(), mUser->GetTableAliasCatalog(), nullptr);
  StringSwapStream out;
  ASSERT_EQ(scan.Tokenize(out, u"Invoices::b & a & ${Total}", mInvoices).code, 0);
  const std::string bytes = out.str();
  auto rebuild = [&]() {
    DBCalcScan again(Locale(), mUser->GetTableAliasCatalog(), nullptr);
    BufferSwapIStream in(bytes.data(), bytes.size());
    Text text;
    EXPECT_EQ(again.UnTokenize(text, in).code, 0);
    unistring s;
    text.GetBuffer().Get(s, 0, text.GetBuffer().GetLength());
    return s;
  };
  EXPECT_EQ(rebuild(), u"Invoices::b & a & ${Total}");
  {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTables[0], false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField b(fields, mFields[u"b"]);
    ASSERT_EQ(b.Open(false).code, 0);
    ASSERT_EQ(b.SetName(u"Unit Price").code, 0);
    ASSERT_EQ(b.Commit(true, nullptr).code, 0);
    DBField a(fields, mFields[u"a"]);
    ASSERT_EQ(a.Delete(nullptr).code, 0);
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  EXPECT_FALSE(DBResource::GetResourceString(129, 60, 1).empty());
  EXPECT_EQ(rebuild(), u"Invoices::Unit Price & " + DBResource::GetResourceString(129, 60, 1) +
                           u" & ${Total}");
}

class RenamedFields : public DBTableFieldNameRemap {
 public:
  void RemapTableName(unistring& name) override {
    if (name == u"Bills") name = u"Invoices";
  }
  void RemapFieldName(const HBAbstractKey&, unistring& name) override {
    if (name == u"Amount") name = u"Total";
  }
};

TEST_F(NamesInAFile, TableAndFieldRenamer) {
  RenamedFields remap;
  DBCalcScan scan(Locale(), mUser->GetTableAliasCatalog(), nullptr);
  scan.SetTableFieldNameRemap(&remap);
  scan.InitializeScanner(u"Bills::Amount");
  DBCalc* raw = nullptr;
  DBScanError error;
  EXPECT_EQ(scan.GetToken(raw, error, mInvoices, nullptr), kDBFieldOp);
  std::unique_ptr<DBCalc> node(raw);
  auto* ref = dynamic_cast<DBFieldRefArg*>(node.get());
  ASSERT_TRUE(ref);
  EXPECT_EQ(HBSerialKey<5>(ref->GetTableKey()), mInvoices);
}

}  // namespace
}  // namespace DBCalcScanNames_test
}  // namespace Velmar

// Tests of stored calculations: the three stored pieces, automatic
// quoting, validity, inspection of the compiled bytes, field-reference
// formulas, the text read back, repairs and evaluation through a cursor.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Calc/DBScanError.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBCalcScan.h"
#include "Velmar/DBEngine/Scan/DBFilterCalc.h"
#include "Velmar/DBEngine/Scan/DBResource.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "tools/testing/CorvaneTestPaths.h"

namespace Velmar {
namespace DBCalcFormula_test {
namespace {

class OneFieldCursor : public DBCursor {
 public:
  OneFieldCursor() : mTable(uint64_t(1)) {}
  const HBAbstractKey& GetTableKey() const override { return mTable; }
  Error GetData(DBData& value, const DBFieldSpec&, const DBField*, uint16_t, uint16_t) override {
    return value.SetAsText(u"20", Locale(), kDBDataType_Text);
  }

 private:
  HBSerialKey<5> mTable;
};

class FormulaFixture : public ::testing::Test {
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
    mFile = std::make_unique<HBFile>();
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    mRoot = std::make_unique<HBPosition>(mFile.get());
  }
  void TearDown() override {
    mRoot.reset();
    if (mFile) (void)mFile->Close();
    mFile.reset();
    DBCalcScan::UnSetup();
    DBResource::CloseResource();
    Directory::SetLocalizedDirectory(mSaved);
    HBEngine::Shutdown();
  }

  Error Store(const unistring& text, uint32_t flags = 0) {
    return DBCalcFormula::Set(*mRoot, mKey, text, HBSerialKey<5>(uint64_t(1)), nullptr, Locale(),
                              flags);
  }
  RefCountedObjPtr<DBCalcFormula> Load() {
    return RefCountedObjPtr<DBCalcFormula>(DBCalcFormula::Get(nullptr, *mRoot, mKey));
  }
  unistring Text() {
    unistring text;
    HBSerialKey<5> table;
    EXPECT_EQ(DBCalcFormula::Get(*mRoot, mKey, text, table, nullptr, Locale()).code, 0);
    EXPECT_TRUE(table == HBSerialKey<5>(uint64_t(1)));
    return text;
  }

  Directory mSaved;
  std::unique_ptr<HBFile> mFile;
  std::unique_ptr<HBPosition> mRoot;
  HBKey<2> mKey{0x40};
};

TEST_F(FormulaFixture, StoreLoadAndReadBack) {
  ASSERT_EQ(Store(u"1 + 2 * 3").code, 0);
  RefCountedObjPtr<DBCalcFormula> formula = Load();
  ASSERT_TRUE(formula.Get());
  EXPECT_TRUE(formula->HasCalculation());
  EXPECT_TRUE(formula->CompareTopLevelOp(kDBAddOp));
  EXPECT_FALSE(formula->IsTextConstant());
  EXPECT_TRUE(formula->GetTableKey() == HBSerialKey<5>(uint64_t(1)));
  EXPECT_EQ(Text(), u"1 + 2 * 3");
  std::unique_ptr<DBCalc> tree(DBCalcFormula::LoadCalc(nullptr, *std::make_unique<HBPosition>()));
  EXPECT_EQ(tree, nullptr);
  DBConstantArg result(unistring{});
  EXPECT_EQ(formula->Solve(result, nullptr, nullptr, nullptr).code, 0);
  EXPECT_EQ(result.TextValue(), u"7");

  // Equal formulas, and the empty formula.
  RefCountedObjPtr<DBCalcFormula> again = Load();
  EXPECT_TRUE(*again == *formula);
  DBCalcFormula empty(nullptr);
  EXPECT_FALSE(empty.HasCalculation());
  EXPECT_TRUE(empty.IsOnlyComment());
  RefCountedObjPtr<DBCalcFormula> missing(DBCalcFormula::GetAlways(nullptr, *mRoot, HBKey<2>(0x41)));
  EXPECT_TRUE(*missing == empty);

  // An empty text deletes the anchor.
  ASSERT_EQ(Store(u"").code, 0);
  EXPECT_EQ(Load().Get(), nullptr);
  unistring text;
  HBSerialKey<5> table;
  EXPECT_EQ(DBCalcFormula::Get(*mRoot, mKey, text, table, nullptr, Locale()).code, 10);
}

TEST_F(FormulaFixture, NumericConstantsAndComments) {
  ASSERT_EQ(Store(u"2 * 3").code, 0);  // prefix order: the operator first
  FixPt n(16);
  EXPECT_FALSE(Load()->IsNumericConstant(n));
  ASSERT_EQ(Store(u"\"a\"").code, 0);
  EXPECT_TRUE(Load()->IsTextConstant());
  ASSERT_EQ(Store(u"12").code, 0);
  ASSERT_TRUE(Load()->IsNumericConstant(n));
  EXPECT_TRUE(n == FixPt(12, FixPt()));
}

TEST_F(FormulaFixture, AutomaticQuoting) {
  // Flags 4 quote any text that does not parse; without them the error
  // comes back and nothing is stored.
  EXPECT_NE(Store(u"1 +").code, 0);
  EXPECT_EQ(Load().Get(), nullptr);
  ASSERT_EQ(Store(u"say \"hi\" +", 4).code, 0);
  DBConstantArg result(unistring{});
  ASSERT_EQ(Load()->Solve(result, nullptr, nullptr, nullptr).code, 0);
  EXPECT_EQ(result.TextValue(), u"say \"hi\" +");
  unistring text = u"1 +";
  EXPECT_EQ(DBCalcFormula::IsValid(text, HBSerialKey<5>(uint64_t(1)), nullptr, Locale(), 4).code, 0);
  EXPECT_EQ(text, u"\"1 +\"");
  text = u"1 +";
  EXPECT_NE(DBCalcFormula::IsValid(text, HBSerialKey<5>(uint64_t(1)), nullptr, Locale(), 0).code, 0);
  EXPECT_EQ(text, u"1 +");

  // The rule table of the low three flag bits.
  DBScanError atStart;
  atStart.SetScanError(1204, 0, 2);
  DBScanError later;
  later.SetScanError(1204, 3, 5);
  Error startError(1204), laterError(1204), formatError(1218), plain(1204);
  startError.Set(atStart);
  laterError.Set(later);
  EXPECT_TRUE(DBCalcFormula::ShouldAutoQuote(plain, 4));
  EXPECT_TRUE(DBCalcFormula::ShouldAutoQuote(startError, 2));
  EXPECT_FALSE(DBCalcFormula::ShouldAutoQuote(laterError, 2));
  EXPECT_FALSE(DBCalcFormula::ShouldAutoQuote(plain, 2));
  EXPECT_FALSE(DBCalcFormula::ShouldAutoQuote(startError, 1));
  EXPECT_TRUE(DBCalcFormula::ShouldAutoQuote(formatError, 1));
  EXPECT_FALSE(DBCalcFormula::ShouldAutoQuote(formatError, 0));
  EXPECT_FALSE(DBCalcFormula::ShouldAutoQuote(Error(0), 4));
}

TEST_F(FormulaFixture, FieldReferenceFormulas) {
  const DBFieldSpec spec(HBSerialKey<5>(uint64_t(1)), HBSerialKey<5>(uint64_t(7)), 3);
  ASSERT_EQ(DBCalcFormula::Set(*mRoot, mKey, spec, HBSerialKey<5>(uint64_t(1))).code, 0);
  RefCountedObjPtr<DBCalcFormula> formula = Load();
  ASSERT_TRUE(formula.Get());
  EXPECT_TRUE(formula->CompareTopLevelOp(kDBFieldOp));
  HBPosition anchor;
  ASSERT_TRUE(anchor.GetAnchor(*mRoot, mKey));
  std::unique_ptr<DBCalc> tree(DBCalcFormula::LoadCalc(nullptr, anchor));
  auto* ref = dynamic_cast<DBFieldRefArg*>(tree.get());
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetReferenceKind(), 4);
  EXPECT_EQ(ref->GetRepetition(), 3);
  // The tokens name the field, with its repetition.
  EXPECT_TRUE(DBCalcFormula::UsesField(*mRoot, mKey, {HBSerialKey<5>(uint64_t(7))},
                                       HBSerialKey<5>(uint64_t(1))));
  EXPECT_FALSE(DBCalcFormula::UsesField(*mRoot, mKey, {HBSerialKey<5>(uint64_t(8))},
                                        HBSerialKey<5>(uint64_t(1))));
  EXPECT_FALSE(DBCalcFormula::UsesField(*mRoot, mKey, {}, HBSerialKey<5>(uint64_t(1))));
  // Evaluated through a cursor.
  OneFieldCursor cursor;
  DBConstantArg result(unistring{});
  // Without a file user the field cannot be read.
  EXPECT_EQ(formula->Solve(result, &cursor, nullptr, nullptr).code, 1224);
  // Deleting the text keeps the compiled form.
  DBCalcFormula::DeleteTextualPortion(*mRoot, mKey);
  EXPECT_TRUE(Load()->HasCalculation());
  unistring text;
  HBSerialKey<5> table;
  EXPECT_EQ(DBCalcFormula::Get(*mRoot, mKey, text, table, nullptr, Locale()).code, 10);
}

TEST_F(FormulaFixture, RecoverRecompilesAndRepairsTokens) {
  ASSERT_EQ(Store(u"1 + 1").code, 0);
  RecoverInfo info(nullptr);
  EXPECT_FALSE(DBCalcFormula::Recover(nullptr, *mRoot, mKey, info));
  // A missing compiled form is rebuilt from the text.
  HBPosition anchor;
  ASSERT_TRUE(anchor.GetAnchor(*mRoot, mKey));
  anchor.Delete(KPolish);
  EXPECT_EQ(Load()->GetBytes().size(), 0u);
  EXPECT_TRUE(DBCalcFormula::Recover(nullptr, *mRoot, mKey, info));
  DBConstantArg result(unistring{});
  ASSERT_EQ(Load()->Solve(result, nullptr, nullptr, nullptr).code, 0);
  EXPECT_EQ(result.TextValue(), u"2");

  // A custom-function call token not followed by a key marker, and a
  // plug-in call with an impossible number.
  StringSwapStream damaged;
  const HBSerialKey<5> function(uint64_t(3));
  const std::string keyBytes(reinterpret_cast<const char*>(function.GetBytes()),
                             function.GetBytes()[0] + 1u);
  damaged.Put(uint8_t(kDBFncCallOp));
  damaged.Put(uint8_t(19));
  damaged.write(keyBytes.data(), std::streamsize(keyBytes.size()));
  damaged.Put(uint8_t(kDBPluginOp));
  damaged.Put(uint16_t(5000));
  const std::string bytes = damaged.str();
  BufferSwapIStream in(bytes.data(), bytes.size());
  StringSwapStream repaired;
  EXPECT_TRUE(DBCalcFormula::RecoverText(in, repaired, info));
  EXPECT_EQ(repaired.str(), "\x1B\x14" + keyBytes + std::string("\x1D\x00\x00", 3));
}

TEST_F(FormulaFixture, FilterCalculations) {
  ASSERT_EQ(Store(u"1 + 1 = 2").code, 0);
  auto filter = std::make_unique<DBFilterCalc>(nullptr, *mRoot, mKey);
  ASSERT_NE(filter->GetTree(), nullptr);
  filter->SetFilterType(HBSerialKey<5>(uint64_t(1)), nullptr);
  EXPECT_EQ(filter->GetFilterType(), DBFilterCalc::kRecordByRecord);
  DBFilterCalc same(nullptr, *mRoot, mKey);
  EXPECT_TRUE(same == *filter);
  // A copy is independent of the filter it was copied from.
  auto copy = std::make_unique<DBFilterCalc>(*filter);
  filter.reset();
  DBConstantArg value(unistring{});
  ASSERT_EQ(copy->Solve(value, nullptr, nullptr, nullptr, nullptr, nullptr, 1).code, 0);
  EXPECT_TRUE(value.AsBool());
  const HBKey<2> other(0x42);
  ASSERT_EQ(copy->Write(*mRoot, other).code, 0);
  // Nothing stored: no formula, no tree.
  DBFilterCalc none(nullptr, *mRoot, HBKey<2>(0x43));
  DBConstantArg untouched(unistring(u"x"));
  EXPECT_EQ(none.Solve(untouched, nullptr, nullptr, nullptr, nullptr, nullptr, 1).code, -1);
  EXPECT_EQ(untouched.TextValue(), u"x");
  EXPECT_EQ(none.Write(*mRoot, other).code, 0);
  none.SetFilterType(HBSerialKey<5>(uint64_t(1)), nullptr);
  EXPECT_EQ(none.GetFilterType(), DBFilterCalc::kRecordByRecord);
}

}  // namespace
}  // namespace DBCalcFormula_test
}  // namespace Velmar

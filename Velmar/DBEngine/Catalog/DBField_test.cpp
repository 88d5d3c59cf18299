// Field definitions: the stored records at and around their exact lengths,
// index choices, summaries (result types, repetitions, subtotal functions)
// and the other stored definitions of a field.
#include "Velmar/DBEngine/Catalog/DBField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBField_test {
namespace {

class FieldTestCatalog : public DBCatalog {
 public:
  explicit FieldTestCatalog(DBFileUser* fu) : DBCatalog(fu, Path(), 0) {}
  static const HBAbstractKey& Path() {
    static const HBKey<2> path(0x63);
    return path;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = Path(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBField(this, key);
  }
};

unistring FieldTestResource(int32_t group, int32_t id, int32_t) {
  const std::string text = "R" + std::to_string(group) + "/" + std::to_string(id);
  return unistring(text.begin(), text.end());
}

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("fields.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = std::make_unique<FieldTestCatalog>(mUser.get());
  }
  void TearDown() override {
    mCatalog.reset();
    mUser.reset();
  }
  // A committed field with the given type, data type and repetitions.
  uint64_t MakeField(uint8_t type, uint8_t dataType, uint16_t repetitions = 1) {
    DBField f(mCatalog.get(), KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(type);
    f.SetDataType(dataType);
    f.SetMaxRepetitions(repetitions);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    return f.GetKey().GetSerialKeyValue();
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::unique_ptr<FieldTestCatalog> mCatalog;
};

TEST(FieldRecordTest, DefinitionBytesAndExactLengths) {
  DBField::FieldDefinition def;
  def.mFieldType = DBField::kNormal;
  def.mDataType = DBField::kNumber;
  def.mAccess = 3;
  def.mEntryVariable = 7;
  def.mIndexLanguage = 31;
  def.mOptions = 0x80000102;
  def.mValidation = 0x1410;
  def.mSerialIncrement = 5;
  def.mMaxDataLength = 0x0102;
  def.mMaxRepetitions = 300;
  uint8_t b[27] = {};
  def.ToBytes(b);
  const std::vector<uint8_t> want = {1, 2, 3, 7, 0, 0, 0, 31, 0x80, 0, 1, 2, 0, 0,
                                     0x14, 0x10, 0, 0, 0, 5, 0, 0, 1, 2, 1, 0x2C};
  EXPECT_EQ(std::vector<uint8_t>(b, b + 26), want);
  for (uint32_t size : {25u, 26u, 27u}) {
    DBField::FieldDefinition back;
    EXPECT_EQ(back.FromBytes(b, size), size == 26) << size;
    EXPECT_EQ(back.mSerialIncrement, size == 26 ? 5u : 1u);
    EXPECT_EQ(back.mMaxRepetitions, size == 26 ? 300u : 1u);
    EXPECT_EQ(back.mFieldType, size == 26 ? DBField::kNormal : DBField::kInvalid);
  }

  // The other records: exact length, and keys inside checked as keys.
  DBField::SummaryDef summary;
  summary.mType = DBField::SummaryDef::kAverage;
  summary.mFlags = 0x11;
  summary.mSummarized.Set(KUnknown, HBSerialKey<5>(4), 2);
  summary.mAux.Set(HBSerialKey<5>(0xD001), HBSerialKey<5>(6), 1);
  uint8_t s[31] = {};
  summary.ToBytes(s);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[1], 0x11);
  EXPECT_EQ(std::vector<uint8_t>(s + 2, s + 16),
            (std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 2, 1, 4, 0, 0, 0, 0, 2}));
  DBField::SummaryDef sback;
  EXPECT_TRUE(sback.FromBytes(s, 30));
  EXPECT_TRUE(sback == summary);
  EXPECT_FALSE(sback.FromBytes(s, 29));
  EXPECT_EQ(sback.mType, DBField::SummaryDef::kTotal) << "defaults";
  s[8] = 9;  // a field key buffer that claims 9 bytes
  EXPECT_FALSE(sback.FromBytes(s, 30));
  EXPECT_TRUE(sback.mSummarized.GetFieldKey() == KUnknown);

  DBField::LookupDef lookup;
  lookup.mType = DBField::LookupDef::kCopyConstant;
  lookup.mContextTable = HBSerialKey<5>(0xD002);
  uint8_t l[23] = {};
  lookup.ToBytes(l);
  DBField::LookupDef lback;
  EXPECT_TRUE(lback.FromBytes(l, 22));
  EXPECT_EQ(lback.mType, DBField::LookupDef::kCopyConstant);
  EXPECT_EQ(lback.mContextTable, lookup.mContextTable);
  EXPECT_FALSE(lback.FromBytes(l, 23));
  EXPECT_EQ(lback.mContextTable, KUnknown);

  DBField::AuxFieldDefinition aux;
  aux.mValueListKey = HBSerialKey<5>(3);
  aux.mYomiganaInput = DBField::kHiragana;
  uint8_t a[14] = {};
  aux.ToBytes(a);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 13),
            (std::vector<uint8_t>{2, 1, 3, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1}));
  DBField::AuxFieldDefinition aback;
  EXPECT_TRUE(aback.FromBytes(a, 13));
  EXPECT_FALSE(aback.FromBytes(a, 12));
}

TEST(FieldRecordTest, SubtotalFunctions) {
  DBResourceHook::Lookups lookups;
  lookups.getString = &FieldTestResource;
  DBResourceHook::Scoped scoped(lookups);
  struct Case {
    int32_t function;
    uint8_t type, flags;
  } cases[] = {{0, 1, 0}, {1, 1, 4}, {2, 2, 0}, {3, 3, 0}, {4, 3, 4},
               {5, 4, 0}, {6, 5, 0}, {7, 6, 0}, {8, 6, 1}, {9, 7, 0}};
  for (const Case& c : cases) {
    uint8_t type = 0, flags = 0;
    ASSERT_TRUE(DBField::SummaryDef::GetSummaryInfoFromSubTotalFunction(c.function, type, flags));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(DBField::SummaryDef::GetSubTotalFunctionFromSummaryInfo(c.type, c.flags | 0x02),
              c.function) << "flag 0x02 is ignored";
    const std::string want = "R129/" + std::to_string(855 + c.function);
    EXPECT_EQ(DBField::SummaryDef::GetSummaryFuncStringFromSummarySubtotalFunc(c.function),
              unistring(want.begin(), want.end()));
  }
  uint8_t type = 9, flags = 9;
  EXPECT_FALSE(DBField::SummaryDef::GetSummaryInfoFromSubTotalFunction(10, type, flags));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(DBField::SummaryDef::GetSubTotalFunctionFromSummaryInfo(9, 0), -1);
  EXPECT_EQ(DBField::SummaryDef::GetSubTotalFunctionFromSummaryInfo(2, 1), -1);
  EXPECT_EQ(DBField::SummaryDef::GetSummaryFuncStringFromSummarySubtotalFunc(-1), u"");
}

TEST_F(FieldTest, StoredDefinitionReadsOnlyAtItsLength) {
  const uint64_t key = MakeField(DBField::kNormal, DBField::kText, 4);
  DBField field(mCatalog.get(), HBSerialKey<9>(key));
  EXPECT_EQ(field.GetMaxRepetitions(), 4u);
  EXPECT_EQ(field.GetFieldDefinition().mAccess, 0) << "the stored access byte is ignored";
  for (uint32_t size : {25u, 27u}) {
    ASSERT_EQ(field.Open(false).code, 0);
    std::vector<uint8_t> bytes(size, 0x11);
    field.SetMemberData(KType, bytes.data(), size);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    field.ClearCachedData();
    EXPECT_EQ(field.GetFieldType(), DBField::kInvalid) << size;
    EXPECT_EQ(field.GetDataType(), DBField::kDataInvalid);
    EXPECT_EQ(field.GetFieldDefinition().mSerialIncrement, 1u);
    EXPECT_EQ(field.GetMaxRepetitions(), 1u);
  }
  // Setters on a closed member change only the cached copy.
  field.SetDataType(DBField::kNumber);
  EXPECT_EQ(field.GetDataType(), DBField::kNumber);
  field.ClearCachedData();
  EXPECT_EQ(field.GetDataType(), DBField::kDataInvalid);
}

TEST_F(FieldTest, IndexChoicesAndPredicates) {
  DBField field(mCatalog.get(), KNull);
  ASSERT_EQ(field.Create(nullptr).code, 0);
  field.SetFieldType(DBField::kNormal);
  field.SetDataType(DBField::kNumber);
  struct Case {
    uint32_t options;
    uint8_t dataType;
    uint32_t language;
    DBField::IndexChoice want;
  } cases[] = {
      {0, DBField::kNumber, 0, DBField::kIndexNone},
      {0x80000000, DBField::kText, 0, DBField::kIndexMinimal},
      {0xB8000000, DBField::kText, 0, DBField::kIndexAll},
      {0x80000000, DBField::kNumber, 0, DBField::kIndexAll},
      {0xA0000000, DBField::kText, 0, DBField::kIndexAll},
      {0xA0000000, DBField::kText, 31, DBField::kIndexMinimal},
  };
  for (const Case& c : cases) {
    field.SetDataType(c.dataType);
    field.SetIndexLanguage(c.language);
    field.SetOptions(c.options);
    EXPECT_EQ(field.GetIndexingChoice(), c.want) << std::hex << c.options;
  }
  field.SetOptions(0x12345678);
  field.SetIndexingChoice(DBField::kIndexAll);
  EXPECT_EQ(field.GetOptions(), (0x12345678u & 0x47FFFFFFu) | 0xB8000000u);
  field.SetIndexingChoice(DBField::kIndexNone);
  EXPECT_EQ(field.GetOptions() & DBField::kIndexBits, 0u);

  field.SetOptions(0);
  field.SetDataType(DBField::kBinary);
  EXPECT_FALSE(field.IsIndexable());
  field.SetDataType(DBField::kText);
  EXPECT_TRUE(field.IsIndexable());
  field.SetOptions(DBField::kGlobal | DBField::kValueIndex);
  EXPECT_FALSE(field.IsIndexable());
  EXPECT_TRUE(field.IsJoinable());
  field.SetDataType(DBField::kDate);
  EXPECT_TRUE(field.IsValid(DBField::kModificationDate));
  EXPECT_FALSE(field.IsValid(DBField::kCreationTime));
  field.SetSqlEntryVariable(DBField::kCreationDate);
  EXPECT_EQ(field.GetOptions() & 0x2D, DBField::kAutoEnterVariable);
  field.SetSqlPrimaryKeyOptions();
  EXPECT_EQ(field.GetValidationOptions() & 0x0C1C, 0x0C1Cu);
  ASSERT_EQ(field.Commit(true, nullptr).code, 0);
  field.ClearCachedData();
  EXPECT_EQ(field.GetValidationOptions() & 0x0C1C, 0x0C1Cu) << "stored";
}

TEST_F(FieldTest, Summaries) {
  const uint64_t repeated = MakeField(DBField::kNormal, DBField::kNumber, 5);
  const uint64_t stamp = MakeField(DBField::kNormal, DBField::kTimeStamp);
  const uint64_t date = MakeField(DBField::kNormal, DBField::kDate);
  DBField summary(mCatalog.get(), KNull);
  ASSERT_EQ(summary.Create(nullptr).code, 0);
  summary.SetFieldType(DBField::kSummary);
  DBField::SummaryDef def;
  def.mType = DBField::SummaryDef::kTotal;
  def.mFlags = DBField::SummaryDef::kIndividually;
  def.mSummarized.Set(KUnknown, HBSerialKey<9>(repeated), 1);
  summary.SetSummaryDef(def);
  ASSERT_EQ(summary.Commit(true, nullptr).code, 0);
  EXPECT_EQ(summary.GetMaxRepetitions(), 5u) << "repetitions summarised individually";
  DBField::SummaryDef read;
  ASSERT_TRUE(summary.GetSummaryDef(read));
  EXPECT_TRUE(read == def);
  ASSERT_EQ(summary.Open(false).code, 0);
  def.mFlags = 0;
  summary.SetSummaryDef(def);
  EXPECT_EQ(summary.GetMaxRepetitions(), 1u);

  struct Case {
    uint8_t type;
    uint64_t field;
    uint8_t result;
  } cases[] = {
      {DBField::SummaryDef::kTotal, stamp, DBField::kNumber},
      {DBField::SummaryDef::kTotal, date, DBField::kNumber},
      {DBField::SummaryDef::kMinimum, date, DBField::kDate},
      {DBField::SummaryDef::kCount, date, DBField::kNumber},
      {DBField::SummaryDef::kList, date, DBField::kText},
  };
  for (const Case& c : cases) {
    def.mType = c.type;
    def.mSummarized.Set(KUnknown, HBSerialKey<9>(c.field), 1);
    summary.SetSummaryDef(def);
    EXPECT_EQ(summary.GetDataType(), c.result) << int(c.type);
  }
  DBField text(mCatalog.get(), KNull);
  ASSERT_EQ(text.Create(nullptr).code, 0);
  text.SetFieldType(DBField::kNormal);
  text.SetDataType(DBField::kText);
  def.mType = DBField::SummaryDef::kTotal;
  EXPECT_EQ(def.ValidateSummarizedField(text), 1221);
  def.mType = DBField::SummaryDef::kCount;
  EXPECT_EQ(def.ValidateSummarizedField(text), 0);
  EXPECT_EQ(def.ValidateSummarizedField(summary), 1220);
  def.mType = DBField::SummaryDef::kAverage;
  EXPECT_EQ(def.ValidateAuxField(text), 1221);
  def.mType = DBField::SummaryDef::kFractional;
  EXPECT_EQ(def.ValidateAuxField(text), 0);
  def.mFlags = DBField::SummaryDef::kWeighted;
  EXPECT_TRUE(def.NeedsAuxField());
  text.Abort();
  summary.Abort();

  // A summary field's record of the wrong length reads as the default.
  DBField plain(mCatalog.get(), HBSerialKey<9>(repeated));
  EXPECT_FALSE(plain.GetSummaryDef(read)) << "not a summary field";
}

TEST_F(FieldTest, AuxiliaryAndLookupDefinitions) {
  DBField field(mCatalog.get(), KNull);
  ASSERT_EQ(field.Create(nullptr).code, 0);
  HBKey<16> key;
  EXPECT_FALSE(field.GetValidValueListKey(key));
  field.SetValidValueListKey(HBSerialKey<5>(7));
  ASSERT_TRUE(field.GetValidValueListKey(key));
  EXPECT_EQ(key.GetSerialKeyValue(), 7u);
  field.SetYomiganaInput(DBField::k1ByteRoman, HBSerialKey<5>(9));
  uint8_t input = 0;
  ASSERT_TRUE(field.GetYomiganaInput(input, key));
  EXPECT_EQ(input, DBField::k1ByteRoman);
  EXPECT_EQ(key.GetSerialKeyValue(), 9u);
  ASSERT_TRUE(field.GetValidValueListKey(key)) << "the value list key stays";

  DBField::LookupDef lookup;
  EXPECT_FALSE(field.GetLookupDef(lookup));
  lookup.mType = DBField::LookupDef::kCopyNextHigher;
  lookup.mFlags = DBField::LookupDef::kCopyEmptyContent;
  lookup.mSource.Set(HBSerialKey<5>(0xD003), HBSerialKey<5>(2), 1);
  field.SetLookupDef(lookup);
  DBField::LookupDef back;
  ASSERT_TRUE(field.GetLookupDef(back));
  EXPECT_EQ(back.mSource, lookup.mSource);
  field.SetMemberData(KLookup, "short", 5);
  EXPECT_FALSE(field.GetLookupDef(back));
  EXPECT_EQ(back.mType, DBField::LookupDef::kDoNotCopy);

  HBKey<16> count;
  field.GetDataModCount(count);
  EXPECT_TRUE(count.IsEmpty());
  field.IncrementDataModCount();
  field.IncrementDataModCount();
  field.GetDataModCount(count);
  EXPECT_EQ(count.GetSerialKeyValue(), 2u);
  ASSERT_EQ(field.Commit(true, nullptr).code, 0);
  EXPECT_EQ(&DBField::GetCalculationKey(1), &static_cast<const HBAbstractKey&>(KFormula));
  EXPECT_EQ(&DBField::GetCalculationKey(9), &static_cast<const HBAbstractKey&>(KUnknown));
}

}  // namespace
}  // namespace DBField_test
}  // namespace Velmar

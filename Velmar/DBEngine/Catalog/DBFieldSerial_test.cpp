// Fields in a real schema: serial numbers kept with the field, definitions made for SQL columns, range
// validation values, open-storage paths and options that make a field
// global.
#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/RCSerialize.h"
#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBFieldSerial_test {
namespace {

class FieldSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Assets.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Assets").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  HBSerialKey<9> MakeField(const char16_t* name, uint8_t dataType, uint32_t options,
                           uint32_t increment = 1) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField f(fields, KNull);
    EXPECT_EQ(f.Create(nullptr).code, 0);
    f.SetFieldType(DBField::kNormal);
    f.SetDataType(dataType);
    f.SetOptions(options);
    f.SetSerialIncrement(increment);
    EXPECT_EQ(f.SetName(name).code, 0);
    EXPECT_EQ(f.Commit(true, nullptr).code, 0);
    const HBSerialKey<9> key(f.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }
  DBField Field(const HBAbstractKey& key) { return DBField(mUser->GetFieldCatalog(mTable), key); }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
};

TEST_F(FieldSchemaTest, SerialValuesAreGeneratedFromTheStoredNextValue) {
  const HBSerialKey<9> plain = MakeField(u"Number", DBField::kText, DBField::kSerialOnCreation);
  DBField f = Field(plain);
  EXPECT_EQ(f.GetNextSerialValue(), u"1") << "never stored";
  unistring got;
  ASSERT_EQ(f.GenerateSerialValue(got).code, 0);
  EXPECT_EQ(got, u"1");
  EXPECT_EQ(f.GetNextSerialValue(), u"2");

  struct Case {
    const char16_t* stored;
    uint32_t increment;
    const char16_t* next;
  };
  const Case cases[] = {
      {u"INV0095", 10, u"INV0105"},
      {u"ABC", 10, u"ABC10"},
      {u"A9", 1, u"A10"},
  };
  for (const Case& c : cases) {
    const HBSerialKey<9> key = MakeField(c.stored, DBField::kText, DBField::kSerialOnCommit,
                                         c.increment);
    DBField field = Field(key);
    ASSERT_EQ(field.SetNextSerialValue(c.stored).code, 0) << std::string(c.stored, c.stored + 1);
    unistring value;
    ASSERT_EQ(field.GenerateSerialValue(value).code, 0);
    EXPECT_EQ(value, c.stored);
    EXPECT_EQ(field.GetNextSerialValue(), c.next);
  }

  // While the field is open its pending value is what the next commit
  // keeps.
  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField open(fields, plain);
  ASSERT_EQ(open.Open(false).code, 0);
  EXPECT_EQ(open.GetNextSerialValue(), u"2");
  ASSERT_EQ(open.SetNextSerialValue(u"X100").code, 0);
  EXPECT_EQ(open.GetNextSerialValue(), u"X100");
  ASSERT_EQ(open.Commit(true, nullptr).code, 0);
  ASSERT_EQ(schema.Commit(nullptr).code, 0);
  EXPECT_EQ(Field(plain).GetNextSerialValue(), u"X100");
}

TEST_F(FieldSchemaTest, SettingTheNextSerialValueChecksTheFieldFirst) {
  const HBSerialKey<9> noSerial = MakeField(u"Name", DBField::kText, 0);
  struct Case {
    HBSerialKey<9> field;
    int16_t code;
  };
  const Case cases[] = {
      {noSerial, 5},
      {HBSerialKey<9>(uint64_t(4000)), 102},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Field(c.field).SetNextSerialValue(u"7").code, c.code) << c.code;
}

TEST_F(FieldSchemaTest, SqlColumnDefinitions) {
  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField price(fields, KNull);
  ASSERT_EQ(price.Create(nullptr).code, 0);
  ASSERT_EQ(price.SetName(u"Price").code, 0);
  price.SetSqlDataType(DBField::kNumber, 0, 2);
  EXPECT_EQ(price.GetFieldType(), DBField::kNormal);
  EXPECT_EQ(price.GetValidationOptions() & 0x1400u, 0x1400u);
  EXPECT_EQ(price.GetOptions() & 0x88u, 0x88u);
  EXPECT_EQ(price.GetSqlScale(), 2);
  ASSERT_EQ(price.Commit(true, nullptr).code, 0);
  ASSERT_EQ(price.Open(false).code, 0);
  HBKey<16> alias;
  unistring text;
  ASSERT_EQ(price.GetCalculationText(DBField::kAutoEnterCalcSelector, alias, text).code, 0);
  EXPECT_EQ(text, u"Truncate(Price;2)");
  EXPECT_NE(price.GetCalculationCode(DBField::kAutoEnterCalcSelector).Get(), nullptr);

  // A column default joins the rounding calculation.
  price.SetSqlEntryConstant(u"5");
  EXPECT_EQ(price.GetSqlScale(), 2);
  EXPECT_TRUE(price.GetOptions() & DBField::kAlwaysEvaluate);
  ASSERT_EQ(price.GetCalculationText(DBField::kAutoEnterCalcSelector, alias, text).code, 0);
  EXPECT_NE(text.find(u"IsEmpty"), unistring::npos);

  DBField code(fields, KNull);
  ASSERT_EQ(code.Create(nullptr).code, 0);
  ASSERT_EQ(code.SetName(u"Code").code, 0);
  code.SetSqlDataType(DBField::kText, 12, -1);
  EXPECT_EQ(code.GetFieldDefinition().mMaxDataLength, 12u);
  EXPECT_EQ(code.GetValidationOptions(), 0x600u);
  EXPECT_EQ(code.GetSqlScale(), -1);
  code.SetSqlEntryConstant(u"none");
  EXPECT_EQ(code.GetOptions() & 0x2Du, uint32_t(DBField::kAutoEnterConstant));
  EXPECT_EQ(code.GetMemberData(KAutoValue), u"none");
  code.SetSqlEntryConstant(u"");
  EXPECT_EQ(code.GetOptions() & 0x2Du, 0u);

  DBField flag(fields, KNull);
  ASSERT_EQ(flag.Create(nullptr).code, 0);
  ASSERT_EQ(flag.SetName(u"Flag").code, 0);
  flag.SetSqlDataType(DBField::kBoolean, 0, -1);
  EXPECT_EQ(flag.GetDataType(), DBField::kNumber);
  EXPECT_EQ(flag.GetValidationOptions(), 0x1400u);
  EXPECT_EQ(flag.GetOptions() & 0x88u, 0u) << "no scale, no calculation";
  schema.Abort();
}

TEST_F(FieldSchemaTest, RangeValuesStoreTheLowerAsMinimum) {
  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  struct Case {
    uint8_t type;
    const char16_t *low, *high, *min, *max;
  };
  const Case cases[] = {
      {DBField::kNumber, u"10", u"2", u"2", u"10"},
      {DBField::kText, u"10", u"2", u"10", u"2"},
      {DBField::kNumber, u"3", u"3", u"3", u"3"},
  };
  for (const Case& c : cases) {
    DBField f(fields, KNull);
    ASSERT_EQ(f.Create(nullptr).code, 0);
    f.SetDataType(c.type);
    f.SetValidRangeValues(c.low, c.high);
    EXPECT_EQ(f.GetMemberData(KMinValue), c.min);
    EXPECT_EQ(f.GetMemberData(KMaxValue), c.max);
  }
  DBField off(fields, KNull);
  ASSERT_EQ(off.Create(nullptr).code, 0);
  off.SetDataType(DBField::kNumber);
  off.SetValidationOptions(DBField::kInRange | DBField::kNotEmpty);
  off.SetValidRangeValues(u"1", u"9");
  off.SetValidRangeValues(u"", u"9");
  EXPECT_EQ(off.GetValidationOptions(), uint32_t(DBField::kNotEmpty));
  EXPECT_EQ(off.GetMemberData(KMinValue), u"");
  EXPECT_EQ(off.GetMemberData(KMaxValue), u"");
  schema.Abort();
}

TEST_F(FieldSchemaTest, OpenStoragePathsAndGlobalOptions) {
  const HBSerialKey<9> photo = MakeField(u"Photo", DBField::kBinary, DBField::kExternalStorage);
  const HBSerialKey<9> name = MakeField(u"Name", DBField::kText, DBField::kIndexBits);
  EXPECT_EQ(Field(photo).GetOpenStoragePath(), u"\"Assets/Photo/\"");
  EXPECT_EQ(Field(name).GetOpenStoragePath(), u"") << "not a container";

  DBSchema schema(mUser.get());
  DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
  ASSERT_EQ(fields->Open(false).code, 0);
  DBField f(fields, name);
  ASSERT_EQ(f.Open(false).code, 0);
  f.OverrideOptions(DBField::kGlobal | DBField::kIndexBits, false);
  EXPECT_EQ(f.GetOptions(), uint32_t(DBField::kGlobal)) << "a global field keeps no index";
  const uint32_t ops = fields->GetDeferredOps(name);
  EXPECT_TRUE(ops & DBFieldCatalog::kDeferredDeleteIndex);
  EXPECT_TRUE(ops & DBFieldCatalog::kDeferredDeleteValues);
  EXPECT_FALSE(ops & DBFieldCatalog::kDeferredBuildIndex);
  schema.Abort();
}

TEST(OpenStoragePathTest, Cleanup) {
  struct Case {
    const char16_t *in, *out;
  };
  const Case cases[] = {
      {u"  //Assets/Photo", u"Assets/Photo/"},
      {u"", u"/"},
      {u"Secure/x/", u"x/"},
      {u"SECURE\\x/", u"x/"},
      {u"Secure/ secure/x", u"x/"},
      {u"Securely/x/", u"Securely/x/"},
      {u"Docs:", u"Docs:"},
  };
  for (const Case& c : cases) {
    unistring path = c.in;
    DBBinaryData::CleanupOpenStoragePath(path);
    EXPECT_EQ(path, c.out) << std::string(c.in, c.in + std::char_traits<char16_t>::length(c.in));
  }
}

}  // namespace
}  // namespace DBFieldSerial_test
}  // namespace Velmar

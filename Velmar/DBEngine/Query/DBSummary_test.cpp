// Whether a summary may be computed on the host, by the options of its
// summarised and auxiliary fields.
#include "Velmar/DBEngine/Query/DBSummary.h"

#include <gtest/gtest.h>

#include <memory>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBSummary_test {
namespace {

class SummaryHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sums.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Sales").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  void TearDown() override { mUser.reset(); }

  HBSerialKey<9> MakeField(const char16_t* name, uint8_t type, uint32_t options) {
    DBSchema schema(mUser.get());
    DBFieldCatalog* fields = schema.GetFieldCatalog(mTable, false);
    EXPECT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    EXPECT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(type);
    field.SetDataType(DBField::kNumber);
    field.SetOptions(options);
    EXPECT_EQ(field.SetName(name).code, 0);
    EXPECT_EQ(field.Commit(true, nullptr).code, 0);
    fields->ClearDeferred();
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return HBSerialKey<9>(field.GetKey());
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
};

TEST_F(SummaryHostTest, FieldOptionsDecideWhetherTheHostMaySummarise) {
  const HBSerialKey<9> plain = MakeField(u"Plain", DBField::kNormal, 0);
  const HBSerialKey<9> local = MakeField(u"Local", DBField::kNormal, 0x01);
  const HBSerialKey<9> flagged = MakeField(u"Flagged", DBField::kNormal, 0x06);
  // Only the summary field's table matters here.
  DBField summary(mUser->GetFieldCatalog(mTable), plain);
  const struct {
    const char* name;
    const HBSerialKey<9>* summarized;
    const HBSerialKey<9>* aux;
    bool auxOwnTable;
    bool host;
  } cases[] = {
      {"plain field", &plain, nullptr, true, true},
      {"field kept on the client", &local, nullptr, true, false},
      {"weight kept on the client", &plain, &local, true, false},
      {"weight of another table is not looked at", &plain, &local, false, true},
      {"options 2 and 4 matter only for calculations", &flagged, &flagged, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DBField::SummaryDef def;
    def.mType = DBField::SummaryDef::kAverage;
    def.mSummarized = DBFieldSpec(KUnknown, *c.summarized, 1);
    const HBKey<10> auxTable = c.auxOwnTable ? HBKey<10>(KUnknown) : HBKey<10>(mTable);
    if (c.aux) def.mAux = DBFieldSpec(auxTable, *c.aux, 1);
    EXPECT_EQ(DBSummary::CanSummarizeOnHost(summary, def), c.host);
  }
}

}  // namespace
}  // namespace DBSummary_test
}  // namespace Velmar

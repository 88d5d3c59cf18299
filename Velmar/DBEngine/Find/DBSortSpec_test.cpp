// Sort specifications: the exact stream form, reads of damaged streams,
// the stored form, hashing, comparisons and the entry edits.
#include "Velmar/DBEngine/Find/DBSortSpec.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBSortSpec_test {
namespace {

std::vector<uint8_t> StreamOf(const DBSortSpec& spec) {
  std::ostringstream os;
  SwapOStream out(&os);
  spec.Write(out);
  const std::string s = os.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool ReadFrom(DBSortSpec& spec, const std::vector<uint8_t>& bytes) {
  std::istringstream is(std::string(bytes.begin(), bytes.end()));
  SwapIStream in(&is);
  return spec.Read(in);
}

DBFieldSpec Field(uint64_t table, uint64_t field, int16_t repetition = 1) {
  return DBFieldSpec(HBSerialKey<9>(table), HBSerialKey<9>(field), repetition);
}

DBSortSpec::Entry EntryOf(DBSortSpec::Entry::SortOrder order, const DBFieldSpec& field,
                          Locale::Type locale = Locale::Type(0)) {
  return DBSortSpec::Entry(order, field, KNull, DBSortSpec::Entry().GetSummaryFieldSpec(), locale);
}

TEST(DBSortSpecTest, EmptyAndDefaultStreamForms) {
  DBSortSpec empty;
  EXPECT_EQ(StreamOf(empty), (std::vector<uint8_t>{0, 0, 0, 0}));
  DBSortSpec back;
  back.Add(DBSortSpec::Entry());
  ASSERT_TRUE(ReadFrom(back, {0, 0, 0, 0}));
  EXPECT_EQ(back.GetCount(), 0u);

  DBSortSpec one;
  one.Add(DBSortSpec::Entry());
  one.SetFlags(DBSortSpec::kDontMaintainOrder);
  const std::vector<uint8_t> expected = {
      0x00, 0x01, 0x00, 0x01,                          // flags, count
      0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01,  // field
      0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01,  // summary field
      0x00,                                            // no value list
      0x00,                                            // ascending
      0x00, 0x00, 0x00, 0x00,                          // locale
  };
  EXPECT_EQ(StreamOf(one), expected);
  EXPECT_EQ(expected.size() - 4, 22u);
}

TEST(DBSortSpecTest, RoundTripAndDamagedStreams) {
  DBSortSpec spec;
  spec.Add(EntryOf(DBSortSpec::Entry::kDescending, Field(3, 70, 2), Locale::kType_German));
  spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kCustom, Field(3, 71), HBSerialKey<9>(12),
                             Field(3, 90), Locale::kType_English));
  const std::vector<uint8_t> bytes = StreamOf(spec);
  DBSortSpec back;
  ASSERT_TRUE(ReadFrom(back, bytes));
  EXPECT_EQ(back, spec);
  EXPECT_TRUE(back.GetEntries()[1].HasSummaryField());
  EXPECT_FALSE(back.GetEntries()[0].HasSummaryField());

  // Every cut fails and announces the stated count.
  for (size_t n = 4; n < bytes.size(); ++n) {
    DBSortSpec cut;
    EXPECT_FALSE(ReadFrom(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n))) << n;
    EXPECT_EQ(cut.GetCount(), 2u) << n;
  }
  // A value-list key longer than 5 bytes fails the read.
  std::vector<uint8_t> longKey = {0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                                  0x00, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01,
                                  0x07, 0x06, 1, 2, 3, 4, 5, 6, 0x00, 0, 0, 0, 0};
  DBSortSpec bad;
  EXPECT_FALSE(ReadFrom(bad, longKey));
}

TEST(DBSortSpecTest, StoredUnderAKey) {
  testing::TempFolder folder;
  testing::EngineScope engine{false};
  HBFile file(testing::PathOf(folder.File("sort.qnr12")));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  {
    DBSortSpec spec;
    spec.Add(EntryOf(DBSortSpec::Entry::kAscending, Field(1, 2)));
    spec.SetFlags(DBSortSpec::kDontMaintainOrder);
    HBPosition pos(&file);
    const HBSerialKey<9> key(77);
    spec.Write(pos, key);
    DBSortSpec back;
    ASSERT_TRUE(back.Read(pos, key));
    EXPECT_EQ(back, spec);
    EXPECT_FALSE(back.Read(pos, HBSerialKey<9>(78)));
  }
  (void)file.Close();
}

TEST(DBSortSpecTest, ComparisonAndHash) {
  DBSortSpec a;
  a.Add(EntryOf(DBSortSpec::Entry::kAscending, Field(1, 2)));
  DBSortSpec b = a;
  b.SetFlags(DBSortSpec::kDontMaintainOrder);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  HBKey<255> ka, kb;
  a.GetCRCKey(ka);
  b.GetCRCKey(kb);
  EXPECT_EQ(ka, kb);
  EXPECT_EQ(ka.GetLength(), 17);

  DBSortSpec c;
  c.Add(EntryOf(DBSortSpec::Entry::kDescending, Field(1, 2)));
  HBKey<255> kc;
  c.GetCRCKey(kc);
  EXPECT_NE(ka, kc);
  EXPECT_TRUE(a < c);
  // A shorter list that is a prefix sorts first.
  DBSortSpec d = a;
  d.Add(EntryOf(DBSortSpec::Entry::kAscending, Field(1, 3)));
  EXPECT_TRUE(a < d);
  EXPECT_FALSE(d < a);
}

TEST(DBSortSpecTest, LevelsTogglesAndLookups) {
  DBSortSpec spec;
  spec.Add(EntryOf(DBSortSpec::Entry::kAscending, Field(1, 10)));
  spec.Add(EntryOf(DBSortSpec::Entry::kCustom, Field(1, 11)));
  spec.Add(DBSortSpec::Entry(DBSortSpec::Entry::kAscending, Field(1, 12), KNull, Field(2, 40),
                             Locale::Type(0)));
  EXPECT_EQ(spec.FindEntryLevel(Field(1, 10)), 3u);
  EXPECT_EQ(spec.FindEntryLevel(Field(1, 12)), 1u);
  EXPECT_EQ(spec.FindEntryLevel(Field(1, 10, 2)), 0u);
  EXPECT_EQ(spec.FindEntryLevel(Field(1, 99)), 0u);
  EXPECT_TRUE(spec.HasField(Field(1, 10, 5)));
  EXPECT_TRUE(spec.HasField(Field(2, 40)));
  EXPECT_FALSE(spec.HasField(Field(2, 10)));
  EXPECT_TRUE(spec.HasTable(HBSerialKey<9>(2)));
  EXPECT_FALSE(spec.HasTable(HBSerialKey<9>(3)));

  ASSERT_TRUE(spec.ToggleEntryOrder(Field(1, 11), true));
  EXPECT_EQ(spec.GetEntries()[1].GetOrder(), DBSortSpec::Entry::kDescending);
  ASSERT_TRUE(spec.ToggleEntryOrder(Field(1, 10), false));
  EXPECT_EQ(spec.GetEntries()[0].GetOrder(), DBSortSpec::Entry::kDescending);
  ASSERT_TRUE(spec.ToggleEntryOrder(Field(1, 10), false));
  EXPECT_EQ(spec.GetEntries()[0].GetOrder(), DBSortSpec::Entry::kAscending);
  ASSERT_TRUE(spec.ToggleEntryOrder(Field(1, 11), true));
  EXPECT_EQ(spec.GetCount(), 2u);
  EXPECT_FALSE(spec.ToggleEntryOrder(Field(1, 11), true));
  EXPECT_TRUE(spec.RemoveEntry(Field(1, 12)));
  EXPECT_FALSE(spec.RemoveEntry(Field(1, 12)));
  EXPECT_EQ(spec.GetCount(), 1u);
}

// Entries found by base table: an occurrence and its base table share a
// table proxy.
class DBSortSpecTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sorts.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
  }
  void TearDown() override { mUser.reset(); }
  HBSerialKey<5> MakeTable(const char16_t* name) {
    DBSchema schema(mUser.get());
    EXPECT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    EXPECT_EQ(table.Create(nullptr).code, 0);
    EXPECT_EQ(table.SetName(name).code, 0);
    EXPECT_EQ(table.Commit(true, nullptr).code, 0);
    const HBSerialKey<5> key(table.GetKey());
    EXPECT_EQ(schema.Commit(nullptr).code, 0);
    return key;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
};

TEST_F(DBSortSpecTableTest, FindEntryLevelByBaseTable) {
  const HBSerialKey<5> invoices = MakeTable(u"Invoices");
  const HBSerialKey<5> lines = MakeTable(u"Lines");
  HBSerialKey<5> occurrence;
  mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), invoices, occurrence);
  ASSERT_NE(occurrence, KUnknown);
  DBSortSpec spec;
  spec.Add(EntryOf(DBSortSpec::Entry::kAscending,
                   DBFieldSpec(lines, HBSerialKey<9>(5), 1)));
  spec.Add(EntryOf(DBSortSpec::Entry::kAscending,
                   DBFieldSpec(occurrence, HBSerialKey<9>(5), 1)));
  // The sort specification names the base table; the entry its occurrence.
  EXPECT_EQ(spec.FindEntryLevelByBaseTable(*mUser, *mUser, DBFieldSpec(invoices, HBSerialKey<9>(5), 1)),
            1u);
  EXPECT_EQ(spec.FindEntryLevelByBaseTable(*mUser, *mUser, DBFieldSpec(lines, HBSerialKey<9>(5), 1)),
            2u);
  EXPECT_EQ(spec.FindEntryLevelByBaseTable(*mUser, *mUser, DBFieldSpec(lines, HBSerialKey<9>(6), 1)),
            0u);
}

}  // namespace
}  // namespace DBSortSpec_test
}  // namespace Velmar

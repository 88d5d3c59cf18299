// Index cursors: entries by key (present, missing in both directions),
// the current entry's key and records, and the value-index counts of a
// table.
#include "Velmar/DBEngine/Find/DBIndexCursor.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/FindTestUtil.h"

namespace Velmar {
namespace DBIndexCursor_test {
namespace {

using testing::FindTestIds;

class IndexCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile.Start();
    mField = mFile.AddField(u"Colour", DBField::kText);
    // 1 red, 2 blue, 3 red, 4 green.
    const char16_t* texts[] = {u"red", u"blue", u"red", u"green"};
    for (uint64_t id = 1; id <= 4; ++id) mFile.Store(id, mField, kDBDataType_Text, texts[id - 1]);
  }
  void TearDown() override { mFile.Stop(); }

  HBKey<255> Key(const char16_t* text) {
    HBKey<255> key;
    DBMetaTree::MakeIndexKey(key, TextBuffer(unistring(text)), *mFile.Field(mField));
    return key;
  }

  testing::FindTestFile mFile;
  HBSerialKey<9> mField;
};

TEST_F(IndexCursorTest, EntriesByKey) {
  int64_t entries = 0, distinct = 0;
  EXPECT_FALSE(DBIndexCursor::AnyValueEntriesCounts(*mFile.mUser, mFile.mTable, entries, distinct));
  EXPECT_EQ(entries, -1);
  EXPECT_EQ(distinct, -1);

  std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mFile.mUser, mFile.mTable, mField);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
  set->GetIndexTree()->FlushCounts(true);
  std::unique_ptr<DBCursor> made(set->MakeCursor());
  auto* cursor = dynamic_cast<DBIndexCursor*>(made.get());
  ASSERT_NE(cursor, nullptr);

  // The entry of "red": its first record, its key and both records.
  ASSERT_EQ(cursor->GetByEntryKey(Key(u"red"), true).code, 0);
  EXPECT_EQ(cursor->GetRecordID().GetSerialKeyValue(), 1u);
  HBKey<255> key;
  ASSERT_EQ(cursor->GetEntryAsKey(key).code, 0);
  EXPECT_EQ(key, Key(u"red"));
  EXPECT_EQ(FindTestIds(cursor->GetEntryRidList()), (std::set<uint64_t>{1, 3}));
  cursor->ReleaseEntryRidList();
  ASSERT_EQ(cursor->GetByEntryKey(Key(u"red"), false).code, 0);
  EXPECT_EQ(cursor->GetRecordID().GetSerialKeyValue(), 3u);

  // A missing key: the nearest entry in the direction of travel.
  ASSERT_EQ(cursor->GetByEntryKey(Key(u"cyan"), true).code, 101);
  ASSERT_EQ(cursor->GetEntryAsKey(key).code, 0);
  EXPECT_EQ(key, Key(u"green"));
  ASSERT_EQ(cursor->GetByEntryKey(Key(u"cyan"), false).code, 101);
  ASSERT_EQ(cursor->GetEntryAsKey(key).code, 0);
  EXPECT_EQ(key, Key(u"blue"));

  HBPosition index;
  EXPECT_TRUE(cursor->GetIndexPosition(index));

  // Four entries, three distinct keys.
  ASSERT_TRUE(DBIndexCursor::AnyValueEntriesCounts(*mFile.mUser, mFile.mTable, entries, distinct));
  EXPECT_EQ(entries, 4);
  EXPECT_EQ(distinct, 3);
}

}  // namespace
}  // namespace DBIndexCursor_test
}  // namespace Velmar

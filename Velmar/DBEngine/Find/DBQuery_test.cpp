// Index ranges of join comparisons against a brute-force filter of the
// stored values, and the existence test of unique validation (which must
// fail closed).
#include "Velmar/DBEngine/Find/DBQuery.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/DBEngine/Calc/DBOperation.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/FindTestUtil.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBQuery_test {
namespace {

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

std::set<uint64_t> Ids(const DBAbstractRidList& list) {
  std::set<uint64_t> ids;
  DBRidListIter iter(&list);
  iter.Invalidate();
  HBSerialKey<9> rid;
  while (iter.NextRid(rid)) ids.insert(rid.GetSerialKeyValue());
  return ids;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Query.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Codes").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kNumber);
    ASSERT_EQ(field.SetName(u"Code").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    mField = field.GetKey();
    ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
    // Records 1..6: 10, 20, 20, empty, 30, "x" (no digits: an empty
    // number).
    const char16_t* values[] = {u"10", u"20", u"20", u"", u"30", u"x"};
    for (uint64_t id = 1; id <= 6; ++id) Store(id, values[id - 1]);
  }
  void TearDown() override { mUser.reset(); }

  void Store(uint64_t id, const std::u16string& text) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(R(id));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    ASSERT_EQ(value.Save(mUser.get(), record, mField, kDBDataType_Text, mTable, nullptr).code, 0);
    DBRidList* all = mUser->GetTableProxy(mTable)->GetMasterRecList();
    all->Add(R(id));
    all->Flush(false);
  }
  HBKey<255> Key(const char16_t* number) {
    HBKey<255> key;
    DBField field(mUser->GetTableProxy(mTable)->GetFieldCatalog(), mField);
    TextBuffer buffer{unistring(number)};
    DBMetaTree::MakeIndexKey(key, buffer, field);
    return key;
  }
  void Index() {
    std::shared_ptr<DBIndexSet> set = DBIndexSet::Create(*mUser, mTable, mField);
    ASSERT_EQ(set->IndexAll(0x80000000u).code, 0);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mField;
};

TEST_F(QueryTest, RangesPerComparison) {
  Index();
  HBPosition index;
  ASSERT_TRUE(DBIndexTree::GetIndexPosition(index, *mUser, mTable, mField, 0));
  DBTempRidList all(*mUser);
  for (uint64_t id = 1; id <= 6; ++id) all.Add(R(id));
  struct Case {
    DBJoinPred::Type type;
    const char16_t* value;
    std::set<uint64_t> want;
  } cases[] = {
      {DBJoinPred::kEqual, u"20", {2, 3}},
      {DBJoinPred::kEqual, u"25", {}},
      {DBJoinPred::kNotEqual, u"25", {1, 2, 3, 4, 5, 6}},
      {DBJoinPred::kNotEqual, u"20", {1, 4, 5, 6}},
      {DBJoinPred::kLessThan, u"20", {1, 4, 6}},  // the empty entry is below every value
      {DBJoinPred::kLessThanOrEqualTo, u"20", {1, 2, 3, 4, 6}},
      {DBJoinPred::kGreaterThan, u"10", {2, 3, 5}},
      {DBJoinPred::kGreaterThanOrEqualTo, u"25", {5}},
      {DBJoinPred::kCartesianProduct, u"0", {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    DBIndexRange range;
    range.SetRangeEnds(c.type);
    if (range.mLowFromValue) range.mLowKey = Key(c.value);
    if (range.mHighFromValue) range.mHighKey = Key(c.value);
    DBTempRidList result(*mUser);
    ASSERT_EQ(range.Find(index, result, all, nullptr).code, 0);
    EXPECT_EQ(Ids(result), c.want) << int(c.type);
  }
  // A range predicate: [10, 30).
  DBJoinPred between(DBJoinPred::kRange);
  between.mLowerType = DBJoinPred::kGreaterThanOrEqualTo;
  between.mUpperType = DBJoinPred::kLessThan;
  DBIndexRange range;
  range.SetRangeEnds(between);
  range.mLowKey = Key(u"10");
  range.mHighKey = Key(u"30");
  DBTempRidList result(*mUser);
  ASSERT_EQ(range.Find(index, result, all, nullptr).code, 0);
  EXPECT_EQ(Ids(result), (std::set<uint64_t>{1, 2, 3}));
}

// Filters of the occurrence's records that the value index answers.
TEST_F(QueryTest, FiltersAnsweredFromTheIndex) {
  HBKey<16> occurrence;
  mUser->GetTableAliasCatalog()->GetFirstTableAliasKey(mUser.get(), mTable, occurrence);
  const auto code = [&] { return new DBFieldRefArg(occurrence, mField, 1, 0); };
  const auto number = [](int n) { return new DBConstantArg(FixPt(n, FixPt())); };
  const auto compare = [](uint16_t op, DBCalc* a, DBCalc* b) { return new DBOperation(op, a, b); };
  struct Case {
    const char* name;
    DBCalc* tree;
    std::set<uint64_t> want;
  };
  Case cases[] = {
      {"Code > 15", compare(kDBIsGrtrThanOp, code(), number(15)), {2, 3, 5}},
      {"15 < Code", compare(kDBIsLessThanOp, number(15), code()), {2, 3, 5}},
      {"Code <= 20", compare(kDBIsLessThanOrEqlOp, code(), number(20)), {1, 2, 3, 4, 6}},
      {"Code >= 20 and Code < 30",
       compare(31, compare(kDBIsGrtrThanOrEqlOp, code(), number(20)),
               compare(kDBIsLessThanOp, code(), number(30))),
       {2, 3}},
      {"Code = 10 or 30 = Code",
       compare(32, compare(kDBIsEqualOp, code(), number(10)),
               compare(kDBIsEqualOp, number(30), code())),
       {1, 5}},
  };
  for (Case& c : cases) {
    std::unique_ptr<DBCalc> tree(c.tree);
    EXPECT_TRUE(tree->IsOptimizableFilter(mUser.get(), occurrence, occurrence, nullptr))
        << c.name;
    DBTempRidList result(*mUser);
    ASSERT_EQ(tree->GetFilteredSet(mUser.get(), occurrence, result).code, 0) << c.name;
    EXPECT_EQ(Ids(result), c.want) << c.name << " (the first search built the missing index)";
  }

  // Not answerable from an index: two constants, another occurrence's
  // field, an operator that is no comparison, a global field.
  HBKey<16> other(HBSerialKey<5>(uint64_t(99)));
  std::unique_ptr<DBCalc> constants(compare(kDBIsEqualOp, number(1), number(1)));
  std::unique_ptr<DBCalc> foreign(
      compare(kDBIsEqualOp, new DBFieldRefArg(other, mField, 1, 0), number(1)));
  std::unique_ptr<DBCalc> sum(compare(kDBAddOp, code(), number(1)));
  std::unique_ptr<DBCalc> mixed(compare(31, compare(kDBIsEqualOp, code(), number(1)),
                                        compare(kDBAddOp, code(), number(1))));
  for (const DBCalc* tree : {constants.get(), foreign.get(), sum.get(), mixed.get()})
    EXPECT_FALSE(tree->IsOptimizableFilter(mUser.get(), occurrence, occurrence, nullptr));
  DBTempRidList untouched(*mUser);
  std::unique_ptr<DBCalc> leaf(number(1));
  EXPECT_EQ(leaf->GetFilteredSet(mUser.get(), occurrence, untouched).code, -1);
}

TEST_F(QueryTest, ExistenceFailsClosed) {
  HBPosition none;
  bool exists = false;
  // No index yet: the answer cannot be known.
  EXPECT_NE(DBQuery::IsExisting(*mUser, mTable, mField, Key(u"10"), none, exists).code, 0);
  EXPECT_TRUE(exists);

  Index();
  ASSERT_EQ(DBQuery::IsExisting(*mUser, mTable, mField, Key(u"10"), none, exists).code, 0);
  EXPECT_TRUE(exists);
  ASSERT_EQ(DBQuery::IsExisting(*mUser, mTable, mField, Key(u"11"), none, exists).code, 0);
  EXPECT_FALSE(exists);
  // The record itself excluded: 10 exists nowhere else, 20 does.
  HBTempPosition self(mUser->GetTempFile());
  self.Put(R(1), nullptr, 0);
  self.Put(R(2), nullptr, 0);
  ASSERT_EQ(DBQuery::IsExisting(*mUser, mTable, mField, Key(u"10"), self, exists).code, 0);
  EXPECT_FALSE(exists);
  ASSERT_EQ(DBQuery::IsExisting(*mUser, mTable, mField, Key(u"20"), self, exists).code, 0);
  EXPECT_TRUE(exists);
}

// Where a value or word of a given index key stands in a record.
class FindValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile.Start();
    mField = mFile.AddField(u"Colours", DBField::kText, 2);
  }
  void TearDown() override { mFile.Stop(); }

  void Put(uint64_t id, int16_t repetition, const char16_t* text) {
    HBPosition root(mFile.mUser->GetDBFile());
    HBKey<64> path(mFile.mTable);
    path.Append(KItems);
    path.Append(testing::FindTestRid(id));
    HBPosition record;
    record.SetAnchor(root, path);
    HBKey<32> key;
    DBFieldSpec(mFile.mTable, mField, repetition).GetFieldRepetitionKey(key);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English), kDBDataType_Text)
                  .code,
              0);
    ASSERT_EQ(value.Save(mFile.mUser.get(), record, key, kDBDataType_Text, mFile.mTable, nullptr)
                  .code,
              0);
    DBRidList* all = mFile.mUser->GetTableProxy(mFile.mTable)->GetMasterRecList();
    all->Add(testing::FindTestRid(id));
    all->Flush(false);
  }
  HBKey<255> Key(const char16_t* text, bool value) {
    std::unique_ptr<DBField> field = mFile.Field(mField);
    TextBuffer buffer{unistring(text)};
    TextIterator it(buffer, Locale::FixedInternationals(Locale::Type(field->GetIndexLanguage())));
    it.GetNextValue();
    it.GetNextWord();
    HBKey<255> key;
    DBMetaTree::MakeIndexKey(key, it, *field, value);
    return key;
  }

  testing::FindTestFile mFile;
  HBSerialKey<9> mField;
};

TEST_F(FindValueTest, ValuesAndWordsAcrossRepetitions) {
  Put(1, 1, u"red\rBlue sky");
  Put(1, 2, u"blue sky");
  Put(2, 1, u"solo");
  std::unique_ptr<DBField> field = mFile.Field(mField);
  const Locale english(Locale::kType_English);
  const DBFieldSpec spec(mFile.mTable, mField, 1);
  DBRecordCursor one(*mFile.mUser, mFile.mTable, testing::FindTestRid(1));
  unistring text;
  uint32_t start = 99, length = 99;
  bool only = true;
  // The first repetition's line wins (index keys ignore case); not the
  // only value.
  ASSERT_TRUE(DBQuery::FindValue(one, Key(u"blue sky", true), spec, *field, text, start, length,
                                 english, &only));
  EXPECT_EQ(text, unistring(u"Blue sky"));
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(length, 8u);
  EXPECT_FALSE(only);
  EXPECT_FALSE(DBQuery::FindValue(one, Key(u"green", true), spec, *field, text, start, length,
                                  english, &only));
  ASSERT_TRUE(
      DBQuery::FindWord(one, Key(u"sky", false), spec, *field, text, start, length, english));
  EXPECT_EQ(text, unistring(u"sky"));
  EXPECT_EQ(start, 9u);
  // From the second repetition on.
  ASSERT_TRUE(DBQuery::FindValue(one, Key(u"blue sky", true), DBFieldSpec(mFile.mTable, mField, 2),
                                 *field, text, start, length, english, &only));
  EXPECT_EQ(start, 0u);
  EXPECT_TRUE(only);

  DBRecordCursor two(*mFile.mUser, mFile.mTable, testing::FindTestRid(2));
  ASSERT_TRUE(DBQuery::FindValue(two, Key(u"solo", true), spec, *field, text, start, length,
                                 english, &only));
  EXPECT_TRUE(only);
  // No relationship from the table: no repeating match field.
  EXPECT_FALSE(DBQuery::HasRepeatingMatchFields(two, KUnknown));
}

}  // namespace
}  // namespace DBQuery_test
}  // namespace Velmar

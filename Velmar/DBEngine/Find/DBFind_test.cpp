// Finds over seeded records: rows in request order (find, omit, find),
// an omit row alone, no match (401, and success when local only),
// Constrain and Extend, the finder order Optimize gives a sub-row, and the
// finders OnlyAdd drops.
#include "Velmar/DBEngine/Find/DBFind.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Scan/DBTimeParser.h"
#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBSchema.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBFind_test {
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

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Finds.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    DBSchema schema(mUser.get());
    ASSERT_EQ(schema.GetTableCatalog().Open(false).code, 0);
    DBTable table(&schema.GetTableCatalog(), KNull);
    ASSERT_EQ(table.Create(nullptr).code, 0);
    ASSERT_EQ(table.SetName(u"Colours").code, 0);
    ASSERT_EQ(table.Commit(true, nullptr).code, 0);
    mTable = table.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kText);
    ASSERT_EQ(field.SetName(u"Colour").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    mField = field.GetKey();
    ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
    mSpec = DBFieldSpec(mTable, mField, 1);
    // 1 red, 2 red blue, 3 blue, 4 green blue, 5 green.
    const char16_t* texts[] = {u"red", u"red blue", u"blue", u"green blue", u"green"};
    for (uint64_t id = 1; id <= 5; ++id) Store(id, texts[id - 1]);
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
  // A word key match on `word`.
  DBFinder* Word(const char16_t* word) {
    auto* finder = new DBFinder(mSpec, DBFinder::kKeyMatch);
    finder->mScope = DBFinder::kWordScope;
    DBField field(mUser->GetTableProxy(mTable)->GetFieldCatalog(), mField);
    TextBuffer buffer{unistring(word)};
    TextIterator it(buffer, Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())));
    it.GetNextValue();
    it.GetNextWord();
    DBMetaTree::MakeIndexKey(finder->mLowKey, it, field, false);
    return finder;
  }
  DBFindRow* Row(DBFind& find, bool omit, const char16_t* word) {
    auto* row = new DBFindRow(&find, omit);
    row->OnlyAdd(Word(word));
    find.Add(row);
    return row;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  HBSerialKey<5> mTable;
  HBSerialKey<9> mField;
  DBFieldSpec mSpec;
};

TEST_F(FindTest, RowsRunInRequestOrder) {
  // find red, omit blue, find blue: 2 is omitted by the second row and
  // brought back by the third.
  DBFind find(*mUser, mTable);
  Row(find, false, u"red");
  Row(find, true, u"blue");
  Row(find, false, u"green");
  DBTempRidList result(*mUser);
  ASSERT_EQ(find.Find(result).code, 0);
  EXPECT_EQ(Ids(result), (std::set<uint64_t>{1, 4, 5}));

  DBFind again(*mUser, mTable);
  Row(again, false, u"red");
  Row(again, true, u"blue");
  Row(again, false, u"blue");
  ASSERT_EQ(again.Find(result).code, 0);
  EXPECT_EQ(Ids(result), (std::set<uint64_t>{1, 2, 3, 4}));

  // An omit row alone: every record that does not match it.
  DBFind omit(*mUser, mTable);
  Row(omit, true, u"blue");
  ASSERT_EQ(omit.Find(result).code, 0);
  EXPECT_EQ(Ids(result), (std::set<uint64_t>{1, 5}));

  // Two finders in one row combine with AND.
  DBFind both(*mUser, mTable);
  DBFindRow* row = Row(both, false, u"blue");
  row->OnlyAdd(Word(u"green"));
  ASSERT_EQ(both.Find(result).code, 0);
  EXPECT_EQ(Ids(result), (std::set<uint64_t>{4}));
}

TEST_F(FindTest, NoMatchConstrainAndExtend) {
  DBFind none(*mUser, mTable);
  DBTempRidList result(*mUser);
  EXPECT_EQ(none.Find(result).code, 400) << "no rows";
  Row(none, false, u"purple");
  EXPECT_EQ(none.Find(result).code, 401);
  none.SetLocalOnly(true);
  EXPECT_EQ(none.Find(result).code, 0);
  EXPECT_TRUE(result.IsClear());
  none.SetLocalOnly(false);

  DBTempRidList found(*mUser);
  found.Add(R(1));
  found.Add(R(3));
  DBTempRidList out(*mUser);
  out.Add(R(5));
  EXPECT_EQ(none.Extend(found, out).code, 401);
  EXPECT_EQ(Ids(out), (std::set<uint64_t>{1, 3}));
  EXPECT_EQ(none.Constrain(found, out).code, 401);
  EXPECT_TRUE(out.IsClear());

  DBFind blue(*mUser, mTable);
  Row(blue, false, u"blue");
  ASSERT_EQ(blue.Constrain(found, out).code, 0);
  EXPECT_EQ(Ids(out), (std::set<uint64_t>{3}));
  ASSERT_EQ(blue.Extend(found, out).code, 0);
  EXPECT_EQ(Ids(out), (std::set<uint64_t>{1, 2, 3, 4}));
}

TEST_F(FindTest, OptimizeRunsIndexFindersFirstAndOnlyAddDropsUselessFinders) {
  DBFind find(*mUser, mTable);
  auto* row = new DBFindRow(&find, false);
  find.Add(row);
  auto* pattern = new DBFinder(mSpec, DBFinder::kPatternMatch);
  pattern->mItems = {kRegexAnyText};
  row->OnlyAdd(pattern);
  auto* dups = new DBFinder(mSpec, DBFinder::kDuplicates);
  row->OnlyAdd(dups);
  DBFinder* word = Word(u"blue");
  row->OnlyAdd(word);
  find.Optimize();
  const std::vector<DBFinder*>& order = row->GetFirstSubRow().GetFinders();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], word);
  EXPECT_EQ(order[1], dups);
  EXPECT_EQ(order[2], pattern);

  auto* useless = new DBFinder(mSpec, DBFinder::kKeyMatch);
  useless->mFlags = DBFinder::kUnstoredField | DBFinder::kPassWithoutIndex;
  row->OnlyAdd(useless);  // deleted there
  EXPECT_EQ(row->GetFirstSubRow().GetFinders().size(), 3u);
  EXPECT_EQ(row->GetLastFinder(), word);
}

TEST_F(FindTest, DateTermsBecomeKeyRangesOrPatternFinders) {
  DateTime day;
  day.SetDate(2024, 3, 9, true);
  DateTime later;
  later.SetDate(2024, 3, 20, true);
  DBDateTimeKey dayKey;
  dayKey.Set(day, false);
  DBDateTimeKey laterKey;
  laterKey.Set(later, false);
  struct Case {
    uint32_t kind;
    DBFinder::FindKind finder;
    HBKey<255> low;
    HBKey<255> high;
    uint8_t flags;
  } cases[] = {
      {DBTimeRegex::kLess, DBFinder::kKeyRange, DBMetaTree::KNullEntry, dayKey, 0},
      {DBTimeRegex::kLessEqual, DBFinder::kKeyRange, DBMetaTree::KNullEntry, laterKey,
       DBFinder::kIncludeHigh},
      {DBTimeRegex::kGreater, DBFinder::kKeyRange, laterKey, DBMetaTree::KInvalidEntry, 0},
      {DBTimeRegex::kGreaterEqual, DBFinder::kKeyRange, dayKey, DBMetaTree::KInvalidEntry,
       DBFinder::kIncludeLow},
      {DBTimeRegex::kDuplicates, DBFinder::kDuplicates, KBegin, KEnd, 0},
      {DBTimeRegex::kDuplicatesButFirst, DBFinder::kLaterDuplicates, KBegin, KEnd, 0},
      {DBTimeRegex::kEmpty, DBFinder::kKeyMatch, DBMetaTree::KNullEntry, KEnd, 0},
      {DBTimeRegex::kNonEmpty, DBFinder::kKeyMismatch, DBMetaTree::KNullEntry, KEnd, 0},
      {DBTimeRegex::kInvalid, DBFinder::kKeyMatch, DBMetaTree::KInvalidEntry, KEnd, 0},
  };
  for (const Case& c : cases) {
    DBTimeRegex term;
    term.mKind = c.kind;
    term.mEnd.mBegin = day;
    term.mEnd.mEnd = later;
    DBFind find(*mUser, mTable);
    auto* row = new DBFindRow(&find, false);
    find.Add(row);
    term.AddFinder(kDBDataType_Date, mSpec, *row);
    const DBFinder* finder = row->GetLastFinder();
    ASSERT_NE(finder, nullptr) << c.kind;
    EXPECT_EQ(finder->mKind, c.finder) << c.kind;
    EXPECT_EQ(finder->mScope, DBFinder::kValueScope) << c.kind;
    EXPECT_EQ(HBKey<255>(finder->mLowKey), c.low) << c.kind;
    EXPECT_EQ(HBKey<255>(finder->mHighKey), c.high) << c.kind;
    EXPECT_EQ(finder->mFlags, c.flags) << c.kind;
  }
  // A day-of-week term is tested value by value.
  DBTimeRegex weekday;
  weekday.mKind = DBTimeRegex::kEqual;
  weekday.mDayOfWeek = true;
  DBFind find(*mUser, mTable);
  auto* row = new DBFindRow(&find, false);
  find.Add(row);
  weekday.AddFinder(kDBDataType_Date, mSpec, *row);
  ASSERT_NE(row->GetLastFinder(), nullptr);
  EXPECT_EQ(row->GetLastFinder()->mKind, DBFinder::kTimePattern);
  EXPECT_NE(row->GetLastFinder()->GetTimePattern(), nullptr);
}

TEST_F(FindTest, DateCriteriaFindDateRecords) {
  // A date field with records 11..14 on 3/1, 3/9, 3/20 and 4/2/2024.
  HBSerialKey<9> dateField;
  {
    DBSchema fieldSchema(mUser.get());
    DBFieldCatalog* fields = fieldSchema.GetFieldCatalog(mTable, false);
    ASSERT_EQ(fields->Open(false).code, 0);
    DBField field(fields, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kDate);
    ASSERT_EQ(field.SetName(u"Day").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    dateField = field.GetKey();
    ASSERT_EQ(fieldSchema.Commit(nullptr).code, 0);
  }
  const char16_t* days[] = {u"3/1/2024", u"3/9/2024", u"3/20/2024", u"4/2/2024"};
  for (uint64_t i = 0; i < 4; ++i) {
    HBPosition root(mUser->GetDBFile());
    HBKey<64> path(mTable);
    path.Append(KItems);
    path.Append(R(11 + i));
    HBPosition record;
    record.SetAnchor(root, path);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(days[i]), Locale(Locale::kType_English), kDBDataType_Date)
                  .code,
              0);
    ASSERT_EQ(value.Save(mUser.get(), record, dateField, kDBDataType_Date, mTable, nullptr).code,
              0);
    DBRidList* all = mUser->GetTableProxy(mTable)->GetMasterRecList();
    all->Add(R(11 + i));
    all->Flush(false);
  }
  struct Case {
    const char16_t* criteria;
    std::set<uint64_t> want;
  } cases[] = {
      {u"3/9/2024", {12}},
      {u">=3/9/2024", {12, 13, 14}},
      {u"<3/9/2024", {11}},
      {u"3/5/2024...3/25/2024", {12, 13}},
      {u"3/2024", {11, 12, 13}},
  };
  for (const Case& c : cases) {
    DBTimeParser parser{Locale(Locale::kType_English), false};
    ASSERT_EQ(parser.Parse(TextBuffer{unistring(c.criteria)}, kDBDataType_Date, false).code, 0);
    DBFind find(*mUser, mTable);
    auto* row = new DBFindRow(&find, false);
    find.Add(row);
    parser.AddFinders(DBFieldSpec(mTable, dateField, 1), *row);
    DBTempRidList candidates(*mUser);
    for (uint64_t id = 11; id <= 14; ++id) candidates.Add(R(id));
    DBTempRidList result(*mUser);
    const Error error = find.Find(result, candidates, false, nullptr);
    EXPECT_TRUE(error.code == 0 || error.code == 401);
    std::u16string text(c.criteria);
    EXPECT_EQ(Ids(result), c.want) << std::string(text.begin(), text.end());
  }
}

}  // namespace
}  // namespace DBFind_test
}  // namespace Velmar

// Stored find requests: sets by id, rows written and read back through a
// request cursor in a transaction, the omit marker, storage removed with
// the set (unless kept), a whole find parsed from the rows and run, and
// request text validated and translated.
#include "Velmar/DBEngine/Find/DBRequestSet.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Find/DBPredicateBuilder.h"
#include "Velmar/DBEngine/Find/FindTestUtil.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace DBRequestSet_test {
namespace {

using testing::FindTestIds;

class RequestSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile.Start();
    mName = mFile.AddField(u"Name", DBField::kText);
    mAmount = mFile.AddField(u"Amount", DBField::kNumber);
    mPhoto = mFile.AddField(u"Photo", DBField::kBinary);
  }
  void TearDown() override { mFile.Stop(); }

  std::shared_ptr<DBRequestSet> NewSet(const HBAbstractKey& id = KNull) {
    Error error;
    auto set = DBRequestSet::Create(*mFile.mUser, mFile.mTable, id, &error);
    EXPECT_EQ(error.code, 0);
    return set;
  }
  // Adds a request row at the end with `name` and `amount` (empty: none).
  void AddRow(DBRequestSet& set, const std::u16string& name, const std::u16string& amount,
              bool omit = false) {
    std::unique_ptr<DBCursor> base(set.MakeCursor());
    auto& cursor = static_cast<DBRequestCursor&>(*base);
    DBTransaction transaction;
    ASSERT_EQ(cursor.Create(transaction, nullptr, true).code, 0);
    Put(transaction, cursor, mName, name);
    Put(transaction, cursor, mAmount, amount);
    if (omit) {
      ASSERT_EQ(cursor.SetOmitState(transaction, false, true).code, 0);
    }
    ASSERT_EQ(transaction.Commit(nullptr, false, false).code, 0);
  }
  void Put(DBTransaction& transaction, DBRequestCursor& cursor, const HBAbstractKey& fieldKey,
           const std::u16string& text) {
    if (text.empty()) return;
    std::unique_ptr<DBField> field = mFile.Field(fieldKey);
    DBData value;
    ASSERT_EQ(value.SetAsText(unistring(text), Locale(Locale::kType_English),
                              DBDataType(field->GetDataType()))
                  .code,
              0);
    // Request text is stored even when it does not validate.
    OverrideValidationErrors override;
    ASSERT_EQ(
        cursor.PutData(transaction, value, mFile.Spec(fieldKey), *field, &override, false).code,
        0);
  }
  std::u16string Get(DBRequestCursor& cursor, const HBAbstractKey& fieldKey) {
    std::unique_ptr<DBField> field = mFile.Field(fieldKey);
    DBData value;
    EXPECT_EQ(cursor.GetData(value, mFile.Spec(fieldKey), field.get(), 0, 0xFFFF).code, 0);
    EXPECT_TRUE(value.IsEmpty() || value.IsRequest());
    return value.GetAsText().GetBuffer().Chars();
  }
  bool Stored(const HBAbstractKey& key) {
    HBPosition root(mFile.mUser->GetTempFile());
    return root.Get(key) != HBPosition::kNoEntry;
  }

  testing::FindTestFile mFile;
  HBSerialKey<9> mName;
  HBSerialKey<9> mAmount;
  HBSerialKey<9> mPhoto;
};

TEST_F(RequestSetTest, SetsByIdAndTheirStorage) {
  auto a = NewSet();
  auto b = NewSet();
  ASSERT_TRUE(a && b);
  EXPECT_NE(HBKey<255>(a->GetRowSetKey()), HBKey<255>(b->GetRowSetKey()))
      << "fresh ids never share rows";
  AddRow(*a, u"red", u"");
  EXPECT_EQ(a->GetRowCount(), 1);
  EXPECT_EQ(b->GetRowCount(), 0);

  // The same id gives the registered set.
  const HBSerialKey<9> id(uint64_t(77));
  auto named = NewSet(id);
  EXPECT_EQ(NewSet(id), named);

  // Destroying a set removes its rows; a kept set leaves them.
  const HBKey<255> aKey(a->GetRowSetKey());
  a.reset();
  EXPECT_FALSE(Stored(aKey));
  AddRow(*named, u"blue", u"");
  named->SetKeep(true);
  const HBKey<255> namedKey(named->GetRowSetKey());
  named.reset();
  EXPECT_TRUE(Stored(namedKey));
}

TEST_F(RequestSetTest, RowsRoundTripWithTheirOmitMarker) {
  auto set = NewSet();
  AddRow(*set, u"red*", u">5");
  AddRow(*set, u"blue", u"", true);
  std::unique_ptr<DBCursor> base(set->MakeCursor());
  auto& cursor = static_cast<DBRequestCursor&>(*base);
  ASSERT_TRUE(cursor.Reset());
  EXPECT_EQ(Get(cursor, mName), u"red*");
  EXPECT_EQ(Get(cursor, mAmount), u">5");
  EXPECT_FALSE(cursor.GetOmitState());
  ASSERT_TRUE(cursor.GetNext());
  EXPECT_EQ(Get(cursor, mName), u"blue");
  EXPECT_EQ(Get(cursor, mAmount), u"");
  EXPECT_TRUE(cursor.GetOmitState());

  // Toggling twice leaves the marker as it was; setting true keeps one.
  DBTransaction transaction;
  ASSERT_EQ(cursor.SetOmitState(transaction, true, false).code, 0);
  EXPECT_FALSE(cursor.GetOmitState());
  ASSERT_EQ(cursor.SetOmitState(transaction, true, false).code, 0);
  EXPECT_TRUE(cursor.GetOmitState());
  ASSERT_EQ(cursor.SetOmitState(transaction, false, true).code, 0);
  EXPECT_TRUE(cursor.GetOmitState());
  ASSERT_EQ(transaction.Commit(nullptr, false, false).code, 0);

  // Container fields take no request text.
  std::unique_ptr<DBField> photo = mFile.Field(mPhoto);
  DBData value;
  ASSERT_EQ(value.SetAsText(unistring(u"x"), Locale(Locale::kType_English), kDBDataType_Text).code,
            0);
  DBTransaction again;
  EXPECT_EQ(cursor.PutData(again, value, mFile.Spec(mPhoto), *photo, nullptr, false).code, 201);
  again.Abort();

  // Clearing removes every row and its storage.
  set->ClearSet();
  EXPECT_EQ(set->GetRowCount(), 0);
  HBKey<255> requests(set->GetRowSetKey());
  requests.Append(KRequests);
  EXPECT_FALSE(Stored(requests));
}

TEST_F(RequestSetTest, ParsedRequestsFindRecords) {
  // 1 red 5, 2 red blue 20, 3 blue 7, 4 green 30.
  const char16_t* names[] = {u"red", u"red blue", u"blue", u"green"};
  const char16_t* amounts[] = {u"5", u"20", u"7", u"30"};
  for (uint64_t id = 1; id <= 4; ++id) {
    mFile.Store(id, mName, kDBDataType_Text, names[id - 1]);
    mFile.Store(id, mAmount, kDBDataType_Number, amounts[id - 1]);
  }
  const struct {
    std::vector<std::tuple<std::u16string, std::u16string, bool>> rows;
    int32_t code;
    std::set<uint64_t> want;
  } cases[] = {
      // Finders of one row combine with AND.
      {{{u"red", u">10", false}}, 0, {2}},
      // Rows combine with OR; an omit row removes its matches.
      {{{u"red", u"", false}, {u"", u"30", false}}, 0, {1, 2, 4}},
      {{{u"red", u"", false}, {u"blue", u"", true}}, 0, {1}},
      // Every request empty: 400.
      {{{u"", u"", false}}, 400, {}},
      // A malformed request ends the parse.
      {{{u"red", u"<", false}}, 508, {}},
  };
  for (const auto& c : cases) {
    auto set = NewSet();
    for (const auto& [name, amount, omit] : c.rows) AddRow(*set, name, amount, omit);
    DBFind find(*mFile.mUser, mFile.mTable);
    EXPECT_EQ(DBPredicateBuilder::ParseRequestSet(find, set).code, c.code);
    if (c.code != 0) continue;
    DBTempRidList result(*mFile.mUser);
    const Error error = find.Find(result);
    EXPECT_TRUE(error.code == 0 || error.code == 401);
    EXPECT_EQ(FindTestIds(result), c.want);
  }
}

TEST(RequestTextTest, ValidatorAndTranslatorRewriteOperands) {
  // A strict number check rewrites nothing that is already a number and
  // rejects what is not.
  {
    Text text{unistring(u">5")};
    DBRequestValidator validator(text, Locale(Locale::kType_English), kDBDataType_Number, true,
                                 false);
    EXPECT_EQ(validator.Validate().code, 0);
    EXPECT_EQ(text.GetBuffer().Chars(), u">5");
  }
  {
    Text text{unistring(u">abc")};
    DBRequestValidator validator(text, Locale(Locale::kType_English), kDBDataType_Number, true,
                                 false);
    EXPECT_EQ(validator.Validate().code, 502);
  }
  // Not strict: number operands are not checked.
  {
    Text text{unistring(u">abc")};
    DBRequestValidator validator(text, Locale(Locale::kType_English), kDBDataType_Number, false,
                                 true);
    EXPECT_EQ(validator.Validate().code, 0);
  }
  // Text fields are never translated; "//" stays as it is.
  {
    Text text{unistring(u"1.5...2.5")};
    DBRequestTranslator translator(text, Locale(Locale::kType_English), kDBDataType_Text,
                                   Locale(Locale::kType_German));
    translator.Translate();
    EXPECT_EQ(text.GetBuffer().Chars(), u"1.5...2.5");
  }
  {
    Text text{unistring(u"//")};
    DBRequestTranslator translator(text, Locale(Locale::kType_English), kDBDataType_Number,
                                   Locale(Locale::kType_German));
    translator.Translate();
    EXPECT_EQ(text.GetBuffer().Chars(), u"//");
  }
  // Every number operand of a range moves to the target's conventions,
  // and the operators stay.
  {
    Text text{unistring(u"1.5...2.5")};
    DBRequestTranslator translator(text, Locale(Locale::kType_English), kDBDataType_Number,
                                   Locale(Locale::kType_German));
    translator.Translate();
    unistring first(u"1.5");
    DBData::TranslateToLocale(first, Locale(Locale::kType_English), Locale(Locale::kType_German),
                              kDBDataType_Number);
    unistring second(u"2.5");
    DBData::TranslateToLocale(second, Locale(Locale::kType_English),
                              Locale(Locale::kType_German), kDBDataType_Number);
    EXPECT_EQ(text.GetBuffer().Chars(), first + u"..." + second);
  }
  OverrideValidationErrors override;
  for (int32_t code : {500, 501, 502, 508, 201}) {
    Error error(code);
    override.Process(error);
    EXPECT_EQ(error.code, code == 201 ? 201 : 0);
  }
}

}  // namespace
}  // namespace DBRequestSet_test
}  // namespace Velmar

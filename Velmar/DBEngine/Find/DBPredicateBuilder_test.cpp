// Request text to finders: the finders one field's text builds (kind,
// scope, flags, pattern items, literals, keys), the errors of malformed
// text, the tokenizer's operations, and finds run from typed requests over
// seeded records against an oracle.
#include "Velmar/DBEngine/Find/DBPredicateBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Find/DBFind.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/FindTestUtil.h"
#include "Velmar/Support/Locale/International.h"

namespace Velmar {
namespace DBPredicateBuilder_test {
namespace {

using testing::FindTestIds;

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Groups thousands with a space and uses "," as decimal point.
class SpacedInternational : public UnicodeStandard_International {
 public:
  char16_t GetThousandsSeparator() const override { return u' '; }
  char16_t GetDecimalPoint() const override { return u','; }
};
class SpacedLocale : public Locale {
 public:
  SpacedLocale() { SetInternational(std::make_shared<SpacedInternational>(), kVariation_BuiltIn); }
};

// What a test expects of one finder.
struct Want {
  DBFinder::FindKind kind;
  DBFinder::FindScope scope;
  uint8_t flags;
  std::vector<DBRegexType> items;
  std::vector<std::u16string> literals;
};

class PredicateBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile.Start();
    mText = mFile.AddField(u"Name", DBField::kText);
    mNumber = mFile.AddField(u"Amount", DBField::kNumber);
    mDate = mFile.AddField(u"Day", DBField::kDate);
    mContainer = mFile.AddField(u"Photo", DBField::kBinary);
  }
  void TearDown() override { mFile.Stop(); }

  // Builds the finders of `request` for `field` into a new row of `find`.
  Error Build(DBFind& find, const HBAbstractKey& fieldKey, const std::u16string& request,
              const Locale& locale = Locale(Locale::kType_English)) {
    std::unique_ptr<DBField> field = mFile.Field(fieldKey);
    DBData value;
    EXPECT_EQ(value.SetAsText(unistring(request), locale,
                              DBDataType(field->GetDataType()))
                  .code,
              0);
    auto* row = new DBFindRow(&find, false);
    DBPredicateBuilder builder(value, *field, mFile.Spec(fieldKey));
    const Error error = builder.BuildFinders(*row);
    find.Add(row);
    mLastRow = row;
    return error;
  }
  std::vector<const DBFinder*> Finders() const {
    std::vector<const DBFinder*> out(mLastRow->GetFirstSubRow().GetFinders().begin(),
                                     mLastRow->GetFirstSubRow().GetFinders().end());
    return out;
  }
  void Expect(const std::vector<Want>& want, const std::u16string& request) {
    std::vector<const DBFinder*> got = Finders();
    ASSERT_EQ(got.size(), want.size()) << Narrow(request);
    for (size_t i = 0; i < want.size(); ++i) {
      const DBFinder& f = *got[i];
      EXPECT_EQ(f.mKind, want[i].kind) << Narrow(request) << " #" << i;
      EXPECT_EQ(f.mScope, want[i].scope) << Narrow(request) << " #" << i;
      EXPECT_EQ(f.mFlags, want[i].flags) << Narrow(request) << " #" << i;
      EXPECT_EQ(f.mItems, want[i].items) << Narrow(request) << " #" << i;
      std::vector<std::u16string> literals;
      for (const auto& operand : f.mOperands) literals.push_back(operand->mText.Chars());
      EXPECT_EQ(literals, want[i].literals) << Narrow(request) << " #" << i;
    }
  }
  HBKey<255> Key(const HBAbstractKey& fieldKey, const char16_t* text) {
    HBKey<255> key;
    DBMetaTree::MakeIndexKey(key, TextBuffer(unistring(text)), *mFile.Field(fieldKey));
    return key;
  }

  testing::FindTestFile mFile;
  HBSerialKey<9> mText;
  HBSerialKey<9> mNumber;
  HBSerialKey<9> mDate;
  HBSerialKey<9> mContainer;
  DBFindRow* mLastRow = nullptr;
};

TEST_F(PredicateBuilderTest, TextRequestsBuildPatterns) {
  constexpr auto W = DBFinder::kWordScope;
  constexpr auto V = DBFinder::kValueScope;
  constexpr auto F = DBFinder::kFieldScope;
  constexpr auto P = DBFinder::kPatternMatch;
  constexpr auto L = kRegexLiteral;
  constexpr auto A = kRegexAnyText;
  constexpr auto B = kRegexWordBoundary;
  constexpr auto R = DBFinder::kKeyRange;
  constexpr auto M = DBFinder::kKeyMatch;
  const struct {
    const char16_t* request;
    std::vector<Want> want;
  } cases[] = {
      // A plain word is a prefix (planned into a word-key range); after
      // "=" the literal alone (a word-key match).
      {u"apple", {{R, W, DBFinder::kIncludeLow, {L, A}, {u"apple"}}}},
      {u"=apple", {{M, W, 0, {L}, {u"apple"}}}},
      // "==" takes the whole rest, spaces included, in field scope.
      {u"==red apple", {{P, F, 0, {L}, {u"red apple"}}}},
      // Two words: two finders, each a prefix.
      {u"red apple",
       {{R, W, DBFinder::kIncludeLow, {L, A}, {u"red"}},
        {R, W, DBFinder::kIncludeLow, {L, A}, {u"apple"}}}},
      // Wildcards.
      {u"a*e", {{P, W, 0, {L, A, L}, {u"a", u"e"}}}},
      {u"#1", {{P, W, 0, {kRegexDigit, L}, {u"1"}}}},
      {u"b@ll", {{P, W, 0, {L, kRegexAnyChar, L}, {u"b", u"ll"}}}},
      {u"b*@", {{P, W, 0, {L, kRegexAnyChar, A}, {u"b"}}}},
      // Escapes and quotes: literal asterisk, a doubled quote inside a
      // quoted part, an unclosed quoted part.  Literals of several words
      // are matched at word boundaries anywhere in the value.
      {u"a\\*b", {{P, V, 0, {A, B, L, A}, {u"a*b"}}}},
      {u"\"say \"\"hi\"\"\"", {{P, V, 0, {A, B, L, A}, {u"say \"hi\""}}}},
      {u"\"open end", {{P, V, 0, {A, B, L, A}, {u"open end"}}}},
      // Relaxed matching; "~" alone adds nothing.
      {u"~kana", {{R, W, DBFinder::kRelaxed | DBFinder::kIncludeLow, {L, A}, {u"kana"}}}},
      {u"~=kana", {{M, W, DBFinder::kRelaxed, {L}, {u"kana"}}}},
      // "*" alone: every non-empty value.
      {u"*", {{DBFinder::kKeyMismatch, V, 0, {}, {}}}},
      // "=" alone, "==" alone, "!", "?".
      {u"=", {{DBFinder::kKeyMatch, V, 0, {}, {}}}},
      {u"==", {{DBFinder::kKeyMatch, F, 0, {}, {}}}},
      {u"!", {{DBFinder::kDuplicates, V, 0, {}, {}}}},
      {u"?", {{DBFinder::kKeyMatch, V, 0, {}, {}}}},
      // "?" inside a word of a text field is part of the word.
      {u"wh?t", {{P, V, 0, {A, B, L, A}, {u"wh?t"}}}},
      // Full-width operators work like ASCII ones.
      {u"\uFF1D\uFF1Dred", {{P, F, 0, {L}, {u"red"}}}},
  };
  for (const auto& c : cases) {
    DBFind find(*mFile.mUser, mFile.mTable);
    const Error error = Build(find, mText, c.request);
    EXPECT_EQ(error.code, 0) << Narrow(c.request);
    Expect(c.want, c.request);
  }
  // The keys of the operand-free finders.
  const struct {
    const char16_t* request;
    HBKey<255> low;
  } keys[] = {{u"*", DBMetaTree::KNullEntry},
              {u"=", DBMetaTree::KNullEntry},
              {u"==", DBMetaTree::KNullEntry},
              {u"?", DBMetaTree::KInvalidEntry}};
  for (const auto& k : keys) {
    DBFind find(*mFile.mUser, mFile.mTable);
    ASSERT_EQ(Build(find, mText, k.request).code, 0);
    EXPECT_EQ(HBKey<255>(Finders().front()->mLowKey), k.low) << Narrow(k.request);
  }
}

TEST_F(PredicateBuilderTest, ComparisonsAndRangesBuildKeyRanges) {
  const HBKey<255> null(DBMetaTree::KNullEntry);
  const HBKey<255> invalid(DBMetaTree::KInvalidEntry);
  HBKey<255> prefixEnd;
  DBMetaTree::MakeLevelOneIndexKey(prefixEnd, TextBuffer(unistring(u"m")), *mFile.Field(mText));
  ASSERT_TRUE(prefixEnd.ConjoinData(kMaxSortWeightKey));
  const struct {
    const HBSerialKey<9>* field;
    const char16_t* request;
    HBKey<255> low, high;
    uint8_t flags;
    DBFinder::FindScope scope;
  } cases[] = {
      {&mNumber, u"<5", null, Key(mNumber, u"5"), 0, DBFinder::kValueScope},
      {&mNumber, u"< 5", null, Key(mNumber, u"5"), 0, DBFinder::kValueScope},
      {&mNumber, u"<=5", null, Key(mNumber, u"5"), DBFinder::kIncludeHigh,
       DBFinder::kValueScope},
      {&mNumber, u"\u22645", null, Key(mNumber, u"5"), DBFinder::kIncludeHigh,
       DBFinder::kValueScope},
      {&mNumber, u">5", Key(mNumber, u"5"), invalid, 0, DBFinder::kValueScope},
      {&mNumber, u">=5", Key(mNumber, u"5"), invalid, DBFinder::kIncludeLow,
       DBFinder::kValueScope},
      // Ranges: "...", "..", U+2026, one space before the dots.
      {&mNumber, u"5...20", Key(mNumber, u"5"), Key(mNumber, u"20"),
       DBFinder::kIncludeLow | DBFinder::kIncludeHigh, DBFinder::kValueScope},
      {&mNumber, u"5..20", Key(mNumber, u"5"), Key(mNumber, u"20"),
       DBFinder::kIncludeLow | DBFinder::kIncludeHigh, DBFinder::kValueScope},
      {&mNumber, u"5\u202620", Key(mNumber, u"5"), Key(mNumber, u"20"),
       DBFinder::kIncludeLow | DBFinder::kIncludeHigh, DBFinder::kValueScope},
      {&mNumber, u"5 ...20", Key(mNumber, u"5"), Key(mNumber, u"20"),
       DBFinder::kIncludeLow | DBFinder::kIncludeHigh, DBFinder::kValueScope},
      // No begin: empty values stay out, the end is in.  No end: up to the
      // invalid entry, not included.
      {&mNumber, u"...20", null, Key(mNumber, u"20"), DBFinder::kIncludeHigh,
       DBFinder::kValueScope},
      {&mNumber, u"5...", Key(mNumber, u"5"), invalid, DBFinder::kIncludeLow,
       DBFinder::kValueScope},
      // A text range end with "*" reaches every value beginning with it.
      {&mText, u"b...m*", Key(mText, u"b"), prefixEnd,
       DBFinder::kIncludeLow | DBFinder::kIncludeHigh, DBFinder::kWordScope},
      {&mText, u"<m", null, Key(mText, u"m"), 0, DBFinder::kWordScope},
  };
  for (const auto& c : cases) {
    DBFind find(*mFile.mUser, mFile.mTable);
    ASSERT_EQ(Build(find, *c.field, c.request).code, 0) << Narrow(c.request);
    std::vector<const DBFinder*> got = Finders();
    ASSERT_EQ(got.size(), 1u) << Narrow(c.request);
    EXPECT_EQ(got[0]->mKind, DBFinder::kKeyRange) << Narrow(c.request);
    EXPECT_EQ(HBKey<255>(got[0]->mLowKey), c.low) << Narrow(c.request);
    EXPECT_EQ(HBKey<255>(got[0]->mHighKey), c.high) << Narrow(c.request);
    EXPECT_EQ(got[0]->mFlags, c.flags) << Narrow(c.request);
    EXPECT_EQ(got[0]->mScope, c.scope) << Narrow(c.request);
  }
  // Two spaces before the dots: the number is a word of its own and the
  // dots open a range without begin.
  DBFind find(*mFile.mUser, mFile.mTable);
  ASSERT_EQ(Build(find, mNumber, u"5  ...20").code, 0);
  std::vector<const DBFinder*> got = Finders();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->mKind, DBFinder::kKeyMatch);  // "5", planned
  EXPECT_EQ(got[1]->mKind, DBFinder::kKeyRange);
  EXPECT_EQ(HBKey<255>(got[1]->mLowKey), null);
}

TEST_F(PredicateBuilderTest, MalformedRequestsFail) {
  const struct {
    const HBSerialKey<9>* field;
    const char16_t* request;
    int32_t code;
    size_t finders;
  } cases[] = {
      {&mNumber, u"<", 508, 0},       // comparison without operand
      {&mText, u">= ", 508, 0},
      {&mNumber, u"? 5", 508, 0},     // "?" not alone
      {&mNumber, u"5?", 508, 1},      // the finder of "5" stays
      {&mText, u"a ?", 508, 1},
      {&mNumber, u"<abc", 401, 0},    // not a number: no finder, the row is empty
      {&mContainer, u"x", 508, 0},
      {&mNumber, u"?  ", 0, 1},       // "?" with trailing spaces is still alone
      {&mText, u"~", 0, 0},
  };
  for (const auto& c : cases) {
    DBFind find(*mFile.mUser, mFile.mTable);
    EXPECT_EQ(Build(find, *c.field, c.request).code, c.code) << Narrow(c.request);
    EXPECT_EQ(Finders().size(), c.finders) << Narrow(c.request);
  }
}

TEST_F(PredicateBuilderTest, SpaceGroupedThousandsStayInsideANumber) {
  SpacedLocale spaced;
  DBFind find(*mFile.mUser, mFile.mTable);
  ASSERT_EQ(Build(find, mNumber, u"1 000", spaced).code, 0);
  Expect({{DBFinder::kKeyMatch, DBFinder::kValueScope, 0, {kRegexLiteral}, {u"1 000"}}},
         u"1 000");
  // A space before a letter ends the number.
  DBFind letter(*mFile.mUser, mFile.mTable);
  Build(letter, mNumber, u"1 a", spaced);
  EXPECT_EQ(Finders().size(), 2u);
  // In a locale that groups with "," the space separates two words.
  DBFind english(*mFile.mUser, mFile.mTable);
  ASSERT_EQ(Build(english, mNumber, u"1 000").code, 0);
  EXPECT_EQ(Finders().size(), 2u);
}

TEST_F(PredicateBuilderTest, JapaneseIndexWordsMatchInsideText) {
  std::unique_ptr<DBField> probe = mFile.Field(mText);
  DBFieldCatalog* fields = mFile.mUser->GetTableProxy(mFile.mTable)->GetFieldCatalog();
  (void)fields;
  // The index language decides; build with a field whose language is
  // Japanese.
  if (probe->GetIndexLanguage() == Locale::kType_Japanese) GTEST_SKIP();
  HBSerialKey<9> japanese;
  {
    DBSchema schema(mFile.mUser.get());
    DBFieldCatalog* catalog = schema.GetFieldCatalog(mFile.mTable, false);
    ASSERT_EQ(catalog->Open(false).code, 0);
    DBField field(catalog, KNull);
    ASSERT_EQ(field.Create(nullptr).code, 0);
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(DBField::kText);
    field.SetIndexLanguage(Locale::kType_Japanese);
    ASSERT_EQ(field.SetName(u"Yomi").code, 0);
    ASSERT_EQ(field.Commit(true, nullptr).code, 0);
    japanese = field.GetKey();
    ASSERT_EQ(schema.Commit(nullptr).code, 0);
  }
  ASSERT_EQ(mFile.Field(japanese)->GetIndexLanguage(), uint32_t(Locale::kType_Japanese));
  const struct {
    const char16_t* request;
    std::vector<DBRegexType> items;
  } cases[] = {
      // Latin first letter, kana inside: boundary, any text around.
      {u"a\u3042", {kRegexAnyText, kRegexWordBoundary, kRegexLiteral, kRegexAnyText}},
      // Kana first: no boundary.
      {u"\u3042\u3044", {kRegexAnyText, kRegexLiteral, kRegexAnyText}},
      // Roman only: a prefix as in other languages.
      {u"abc", {kRegexLiteral, kRegexAnyText}},
  };
  for (const auto& c : cases) {
    DBFind find(*mFile.mUser, mFile.mTable);
    ASSERT_EQ(Build(find, japanese, c.request).code, 0);
    ASSERT_EQ(Finders().size(), 1u);
    EXPECT_EQ(Finders()[0]->mItems, c.items) << Narrow(c.request);
    EXPECT_TRUE(Finders()[0]->mPlainText);
  }
}

TEST_F(PredicateBuilderTest, RowsPlanSimplePatternsIntoIndexForms) {
  // A number prefix followed by digits: 1200 to 1299, both ends in.
  {
    DBFind find(*mFile.mUser, mFile.mTable);
    ASSERT_EQ(Build(find, mNumber, u"12##").code, 0);
    ASSERT_EQ(Finders().size(), 1u);
    const DBFinder& f = *Finders()[0];
    EXPECT_EQ(f.mKind, DBFinder::kKeyRange);
    EXPECT_EQ(HBKey<255>(f.mLowKey), Key(mNumber, u"1200"));
    EXPECT_EQ(HBKey<255>(f.mHighKey), Key(mNumber, u"1299"));
    EXPECT_EQ(f.mFlags, DBFinder::kIncludeLow | DBFinder::kIncludeHigh);
  }
  // A quoted literal is never an index match.
  {
    DBFind find(*mFile.mUser, mFile.mTable);
    ASSERT_EQ(Build(find, mText, u"=\"apple\"").code, 0);
    ASSERT_EQ(Finders().size(), 1u);
    EXPECT_EQ(Finders()[0]->mKind, DBFinder::kPatternMatch);
    EXPECT_EQ(Finders()[0]->mScope, DBFinder::kWordScope);
  }
  // Two lines: field scope.
  {
    DBFind find(*mFile.mUser, mFile.mTable);
    ASSERT_EQ(Build(find, mText, u"\"a\rb\"").code, 0);
    ASSERT_EQ(Finders().size(), 1u);
    EXPECT_EQ(Finders()[0]->mScope, DBFinder::kFieldScope);
  }
}

TEST(FindParserTest, RecognisesOperations) {
  class Recorder : public DBFindParser {
   public:
    using DBFindParser::DBFindParser;
    Error Process(const Text& operand, uint32_t, Opcode op, bool relaxed, uint32_t&,
                  uint32_t&) const override {
      std::u16string entry = std::u16string(u"") + char16_t(u'A' + op) + u":" +
                             operand.GetBuffer().Chars() + (relaxed ? u"~" : u"");
      mSeen.push_back(entry);
      return Error(0);
    }
    mutable std::vector<std::u16string> mSeen;
  };
  using P = DBFindParser;
  auto E = [](P::Opcode op, const char16_t* text, bool relaxed = false) {
    return std::u16string(u"") + char16_t(u'A' + op) + u":" + text + (relaxed ? u"~" : u"");
  };
  const Locale english(Locale::kType_English);
  const struct {
    const char16_t* request;
    DBDataType type;
    std::vector<std::u16string> want;
  } cases[] = {
      {u"abc", kDBDataType_Text, {E(P::kOpText, u"abc")}},
      {u"12", kDBDataType_Number, {E(P::kOpEqual, u"12")}},
      {u"1...9", kDBDataType_Number,
       {E(P::kOpRangeBegin, u"1"), E(P::kOpRangeEnd, u"9")}},
      {u"...9", kDBDataType_Number, {E(P::kOpRangeOpenBegin, u""), E(P::kOpRangeEnd, u"9")}},
      {u"1...", kDBDataType_Number, {E(P::kOpRangeBegin, u"1"), E(P::kOpRangeOpenEnd, u"")}},
      // A fourth dot starts ordinary text; a single dot is text.
      {u"a....b", kDBDataType_Text, {E(P::kOpRangeBegin, u"a"), E(P::kOpRangeEnd, u".b")}},
      {u"a.b", kDBDataType_Text, {E(P::kOpText, u"a.b")}},
      {u"= x", kDBDataType_Text, {E(P::kOpEmpty, u""), E(P::kOpText, u"x")}},
      {u"=!", kDBDataType_Text, {E(P::kOpEmpty, u""), E(P::kOpDuplicates, u"")}},
      {u"==", kDBDataType_Text, {E(P::kOpExactEmpty, u"")}},
      {u"== a b", kDBDataType_Text, {E(P::kOpExact, u" a b")}},
      {u"~==a b", kDBDataType_Text, {E(P::kOpExact, u"a b", true)}},
      {u"~x", kDBDataType_Text, {E(P::kOpText, u"x", true)}},
      // Tokenizer escapes: "\" is dropped, quotes are kept.
      {u"a\\<b", kDBDataType_Text, {E(P::kOpText, u"a<b")}},
      {u"\"a <b\"", kDBDataType_Text, {E(P::kOpText, u"\"a <b\"")}},
      // U+3008/U+3009 are "<" and ">"; U+3002 is a dot.
      {u"\u30085", kDBDataType_Number, {E(P::kOpLess, u"5")}},
      {u"1\u3002\u30029", kDBDataType_Number,
       {E(P::kOpRangeBegin, u"1"), E(P::kOpRangeEnd, u"9")}},
      // U+00A0 is no separator.
      {u"a\u00A0b", kDBDataType_Text, {E(P::kOpText, u"a\u00A0b")}},
  };
  for (const auto& c : cases) {
    Text text{unistring(c.request)};
    Recorder recorder(text, english, c.type);
    EXPECT_EQ(recorder.ParsePredicate().code, 0) << Narrow(c.request);
    EXPECT_EQ(recorder.mSeen, c.want) << Narrow(c.request);
  }
}

// Finds from typed requests over seeded records agree with a direct
// reading of what each request means.
TEST_F(PredicateBuilderTest, TypedRequestsFindTheRightRecords) {
  const std::map<uint64_t, std::u16string> names = {
      {1, u"apple pie"}, {2, u"Apple"},  {3, u"banana"},        {4, u"cherry tart"},
      {5, u""},          {6, u"apple"},  {7, u"pineapple"},     {8, u"a*b"}};
  const std::map<uint64_t, std::u16string> amounts = {
      {1, u"5"}, {2, u"20"}, {3, u"100"}, {4, u"-3"}, {5, u"5"}, {6, u""}, {7, u"7.5"}, {8, u"1000000000000000000000"}};
  for (const auto& [id, text] : names)
    if (!text.empty()) mFile.Store(id, mText, kDBDataType_Text, text);
  for (const auto& [id, text] : amounts)
    if (!text.empty()) mFile.Store(id, mNumber, kDBDataType_Number, text);
  DBRidList* all = mFile.mUser->GetTableProxy(mFile.mTable)->GetMasterRecList();
  for (uint64_t id = 1; id <= 8; ++id) all->Add(testing::FindTestRid(id));
  all->Flush(false);

  const struct {
    const HBSerialKey<9>* field;
    const char16_t* request;
    std::set<uint64_t> want;
  } cases[] = {
      {&mText, u"apple", {1, 2, 6}},
      {&mText, u"app pie", {1}},
      {&mText, u"=apple", {1, 2, 6}},  // the word, not the value
      {&mText, u"=apple pie", {1}},
      {&mText, u"==apple pie", {1}},
      {&mText, u"*apple", {1, 2, 6, 7}},
      {&mText, u"*", {1, 2, 3, 4, 6, 7, 8}},
      {&mText, u"=", {5}},
      {&mText, u"==a\\*b", {8}},
      {&mText, u"b...c*", {3, 4, 8}},  // words "banana", "cherry", "b"
      {&mText, u"b...c", {3, 8}},
      {&mText, u"!", {2, 6}},
      {&mNumber, u"5", {1, 5}},
      {&mNumber, u"<7", {1, 4, 5}},
      {&mNumber, u">=20", {2, 3, 8}},
      {&mNumber, u"5...20", {1, 2, 5, 7}},
      {&mNumber, u"...5", {1, 4, 5}},
      {&mNumber, u"=", {6}},
      {&mNumber, u"#", {1, 5}},
      {&mNumber, u"2#", {2}},
      {&mNumber, u"1##", {3}},
      {&mText, u"red apple", {}},
      {&mText, u"\"apple pie\"", {1}},
      {&mNumber, u"!", {1, 5}},
  };
  for (const auto& c : cases) {
    DBFind find(*mFile.mUser, mFile.mTable);
    const Error built = Build(find, *c.field, c.request);
    ASSERT_EQ(built.code, 0) << Narrow(c.request);
    DBTempRidList result(*mFile.mUser);
    const Error error = find.Find(result);
    EXPECT_TRUE(error.code == 0 || error.code == 401) << Narrow(c.request) << " " << error.code;
    EXPECT_EQ(FindTestIds(result), c.want) << Narrow(c.request);
  }
}

}  // namespace
}  // namespace DBPredicateBuilder_test
}  // namespace Velmar

// Quick find: word splitting with escapes, and finds over seeded records
// where every word must occur in some field (the entries' finds are
// intersected as the result set does).
#include "Velmar/DBEngine/Find/DBQuickFind.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/DBEngine/Find/FindTestUtil.h"
#include "Velmar/Support/Text/Text.h"

namespace Velmar {
namespace DBQuickFind_test {
namespace {

using testing::FindTestIds;

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

TEST(QuickFindWordsTest, WordsAreSplitAndEscaped) {
  const struct {
    const char16_t* text;
    std::vector<std::u16string> words;
  } cases[] = {
      {u"red  apple", {u"red", u"apple"}},
      {u"a*b", {u"a\\*b"}},
      {u"a.b", {u"a.b"}},
      {u"a..b", {u"a\\.\\.b"}},
      {u"1...2", {u"1\\.\\.\\.2"}},
      {u"<5 =x !", {u"\\<5", u"\\=x", u"\\!"}},
      {u"it's @home #1 ~x ?", {u"it\\'s", u"\\@home", u"\\#1", u"\\~x", u"\\?"}},
      {u"\\\"x", {u"\\\"x"}},
      {u"\"new york\" city", {u"\"new york\"", u"city"}},
      {u"\"open end", {u"\"open end\""}},
      {u"\"", {u"\\\""}},
      {u"\uFF0A", {u"\\\uFF0A"}},  // full-width asterisk
  };
  for (const auto& c : cases) {
    Text text{unistring(c.text)};
    std::vector<std::u16string> words;
    const uint32_t length = text.GetLength();
    uint32_t position = 0;
    while (position < length) {
      while (position < length && text.GetBuffer().Chars()[position] == u' ') ++position;
      if (position >= length) break;
      uint32_t end = position;
      unistring word;
      DBQuickFindBuilder::GetNextWord(text, position, end, word);
      words.push_back(word);
      ASSERT_GT(end, position);
      position = end;
    }
    EXPECT_EQ(words, c.words) << Narrow(c.text);
  }
}

class QuickFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile.Start();
    mName = mFile.AddField(u"Name", DBField::kText);
    mAmount = mFile.AddField(u"Amount", DBField::kNumber);
    mDay = mFile.AddField(u"Day", DBField::kDate);
    // 1 red apple 20 3/9/2024, 2 green apple 5, 3 red*star 20, 4 blue 7 3/9/2024.
    const char16_t* names[] = {u"red apple", u"green apple", u"red*star", u"blue"};
    const char16_t* amounts[] = {u"20", u"5", u"20", u"7"};
    for (uint64_t id = 1; id <= 4; ++id) {
      mFile.Store(id, mName, kDBDataType_Text, names[id - 1]);
      mFile.Store(id, mAmount, kDBDataType_Number, amounts[id - 1]);
    }
    mFile.Store(1, mDay, kDBDataType_Date, u"3/9/2024");
    mFile.Store(4, mDay, kDBDataType_Date, u"3/9/2024");
  }
  void TearDown() override { mFile.Stop(); }

  // Runs the quick find as the result set does: the entries' finds
  // intersected.
  std::set<uint64_t> Run(DBQuickFind& quick) {
    std::set<uint64_t> found;
    bool first = true;
    for (const DBQuickFindEntry& entry : quick.GetEntries()) {
      DBTempRidList result(*mFile.mUser);
      const Error error = entry.mFind->Find(result);
      EXPECT_EQ(error.code, 0);
      std::set<uint64_t> ids = FindTestIds(result);
      if (first) {
        found = ids;
        first = false;
      } else {
        std::set<uint64_t> both;
        for (uint64_t id : ids)
          if (found.count(id)) both.insert(id);
        found = both;
      }
    }
    return found;
  }

  testing::FindTestFile mFile;
  HBSerialKey<9> mName;
  HBSerialKey<9> mAmount;
  HBSerialKey<9> mDay;
};

TEST_F(QuickFindTest, EveryWordInSomeField) {
  const struct {
    const char16_t* search;
    size_t entries;
    std::set<uint64_t> want;
  } cases[] = {
      {u"apple", 1, {1, 2}},
      {u"red 20", 2, {1, 3}},        // one word in the name, one in the amount
      {u"apple 20", 2, {1}},
      {u"app gre", 2, {2}},          // words are prefixes
      {u"\"20\"", 1, {1, 3}},        // quotes dropped for the number field
      {u"red*star", 1, {3}},         // the asterisk is literal
      {u"3/9/2024", 1, {1, 4}},      // a date in the date field
      {u"7", 1, {4}},
      {u"   ", 0, {}},
  };
  for (const auto& c : cases) {
    DBQuickFind quick(*mFile.mUser, Locale(Locale::kType_English), mFile.mTable);
    quick.AddFieldSpec(mFile.Spec(mName));
    quick.AddFieldSpec(mFile.Spec(mAmount));
    quick.AddFieldSpec(mFile.Spec(mDay));
    ASSERT_EQ(quick.ParseString(c.search).code, 0) << Narrow(c.search);
    EXPECT_EQ(quick.GetSearchString(), unistring(c.search));
    EXPECT_EQ(quick.GetEntries().size(), c.entries) << Narrow(c.search);
    EXPECT_EQ(Run(quick), c.want) << Narrow(c.search);
  }
}

}  // namespace
}  // namespace DBQuickFind_test
}  // namespace Velmar

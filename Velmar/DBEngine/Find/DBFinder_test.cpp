// Finders: the index each scope reads, pattern editing, and the stored
// form (round trips, a replaced table key, and every short or damaged body
// refused with the finder left as it was).
#include "Velmar/DBEngine/Find/DBFinder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Scan/DBTimeRegex.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {
namespace DBFinder_test {
namespace {

DBFieldSpec Field(uint64_t table, uint64_t field) {
  return DBFieldSpec(HBSerialKey<9>(table), HBSerialKey<9>(field), 1);
}

std::string Stored(const DBFinder& f, const HBSerialKey<5>& table = HBSerialKey<5>(KUnknown)) {
  std::ostringstream os;
  SwapOStream out(&os);
  f.Write(out, table);
  return os.str();
}

bool ReadInto(DBFinder& f, const std::string& bytes) {
  std::istringstream is(bytes);
  SwapIStream in(&is);
  return f.Read(in);
}

TextBuffer T(const char16_t* s) { return TextBuffer(unistring(std::u16string(s))); }

TEST(DBFinderTest, IndexChoice) {
  struct Case {
    uint32_t scope;
    bool relaxed;
    uint32_t type;
    DBIndexTree::IndexKind kind;
  };
  const Case cases[] = {
      {DBFinder::kWordScope, false, 0x20000000u, DBIndexTree::kWordIndex},
      {DBFinder::kWordScope, true, 0x08000000u, DBIndexTree::kRelaxedWordIndex},
      {DBFinder::kValueScope, false, 0x80000000u, DBIndexTree::kValueIndex},
      {DBFinder::kFieldScope, true, 0x10000000u, DBIndexTree::kRelaxedValueIndex},
      {9, true, 0x80000000u, DBIndexTree::kValueIndex},
  };
  for (const Case& c : cases) {
    DBFinder f(Field(1, 2), DBFinder::kKeyMatch);
    f.mScope = DBFinder::FindScope(c.scope);
    f.mFlags = c.relaxed ? DBFinder::kRelaxed : 0;
    EXPECT_EQ(f.IndexTypeNeeded(), c.type) << c.scope;
    EXPECT_EQ(f.IndexKindNeeded(), c.kind) << c.scope;
  }
  DBFinder f(Field(1, 2), DBFinder::kKeyMatch);
  EXPECT_EQ(f.mScope, DBFinder::kValueScope);
  EXPECT_EQ(f.mLowKey, KBegin);
  EXPECT_EQ(f.mHighKey, KEnd);
}

TEST(DBFinderTest, PatternEditing) {
  using V = std::vector<DBRegexType>;
  DBFinder f(Field(1, 2), DBFinder::kPatternMatch);
  f.AddStarToEnd();
  f.AddStarToEnd();
  EXPECT_EQ(f.mItems, (V{kRegexAnyText}));

  f.mItems = {kRegexAnyChar, kRegexLiteral};
  f.AddStarToFront();
  EXPECT_EQ(f.mItems, (V{kRegexAnyChar, kRegexAnyText, kRegexLiteral}));
  f.mItems = {kRegexAnyChar, kRegexOptionalChar};
  f.AddStarToFront();
  EXPECT_EQ(f.mItems, (V{kRegexAnyChar, kRegexOptionalChar, kRegexAnyText}));
  f.mItems = {kRegexAnyChar, kRegexAnyText};
  f.AddStarToFront();
  EXPECT_EQ(f.mItems, (V{kRegexAnyChar, kRegexAnyText}));
  f.mItems.clear();
  f.AddStarToFront();
  EXPECT_EQ(f.mItems, (V{kRegexAnyText}));

  f.mItems = {kRegexLiteral};
  f.UpgradeFromWordScope();
  EXPECT_EQ(f.mItems, (V{kRegexAnyText, kRegexWordBoundary, kRegexLiteral, kRegexWordBoundary,
                         kRegexAnyText}));
  f.mItems = {kRegexLiteral, kRegexAnyText};
  f.UpgradeFromWordScope();
  EXPECT_EQ(f.mItems, (V{kRegexAnyText, kRegexWordBoundary, kRegexLiteral, kRegexAnyText}));
  f.mItems = {kRegexAnyChar, kRegexAnyChar};
  f.UpgradeFromWordScope();
  EXPECT_EQ(f.mItems, (V{kRegexAnyText, kRegexWordBoundary, kRegexAnyChar, kRegexWordChar,
                         kRegexWordBoundary, kRegexAnyText}));
  f.AddToFront(kRegexDigit);
  EXPECT_EQ(f.mItems.front(), kRegexDigit);
}

TEST(DBFinderTest, StoredFormsRoundTrip) {
  // A pattern with quoted and unquoted operands.
  DBFinder pattern(Field(3, 40), DBFinder::kPatternMatch);
  pattern.mScope = DBFinder::kWordScope;
  pattern.mFlags = DBFinder::kRelaxed | DBFinder::kSecondPass;
  pattern.AddLiteral(T(u"app"), false);
  pattern.AddStarToEnd();
  pattern.AddLiteral(T(u"\"x y\""), true);
  pattern.mPlainText = true;
  const std::string bytes = Stored(pattern);
  EXPECT_EQ(uint8_t(bytes[0]), DBFinder::kPatternMatch);
  EXPECT_EQ(uint8_t(bytes[1]), DBFinder::kWordScope);
  EXPECT_EQ(uint8_t(bytes[2]), DBFinder::kRelaxed | DBFinder::kSecondPass);
  DBFinder back(Field(0, 0), DBFinder::kKeyMatch);
  ASSERT_TRUE(ReadInto(back, bytes));
  EXPECT_EQ(back.mKind, DBFinder::kPatternMatch);
  EXPECT_EQ(back.mScope, DBFinder::kWordScope);
  EXPECT_EQ(back.mFlags, pattern.mFlags);
  EXPECT_EQ(back.mField, pattern.mField);
  EXPECT_EQ(back.mItems, pattern.mItems);
  ASSERT_EQ(back.mOperands.size(), 2u);
  unistring text;
  back.mOperands[1]->mText.Get(text, 0, back.mOperands[1]->mText.GetLength());
  EXPECT_EQ(text, unistring(std::u16string(u"\"x y\"")));
  EXPECT_TRUE(back.mOperands[1]->mQuoted);
  EXPECT_FALSE(back.mOperands[0]->mQuoted);
  EXPECT_FALSE(back.mPlainText);

  // A key range written under another table.
  DBFinder range(Field(3, 41), HBSerialKey<9>(5), HBSerialKey<9>(900));
  range.mFlags = DBFinder::kIncludeLow;
  const std::string rangeBytes = Stored(range, HBSerialKey<5>(7));
  DBFinder rangeBack(Field(0, 0), DBFinder::kKeyMatch);
  ASSERT_TRUE(ReadInto(rangeBack, rangeBytes));
  EXPECT_EQ(rangeBack.mKind, DBFinder::kKeyRange);
  EXPECT_EQ(rangeBack.mField, Field(7, 41));
  EXPECT_EQ(rangeBack.mLowKey, HBSerialKey<9>(5));
  EXPECT_EQ(rangeBack.mHighKey, HBSerialKey<9>(900));

  // A time pattern.
  DBFinder time(Field(3, 42), DBFinder::kTimePattern);
  auto term = std::make_unique<DBTimeRegex>();
  term->mKind = DBTimeRegex::kDuplicatesButFirst;
  time.SetTimePattern(std::move(term));
  const std::string timeBytes = Stored(time);
  DBFinder timeBack(Field(0, 0), DBFinder::kKeyMatch);
  ASSERT_TRUE(ReadInto(timeBack, timeBytes));
  ASSERT_NE(timeBack.GetTimePattern(), nullptr);
  EXPECT_EQ(timeBack.GetTimePattern()->mKind, uint32_t(DBTimeRegex::kDuplicatesButFirst));

  // Every cut body is refused and leaves the finder as it was.  (A text
  // ends with its style section, whose empty form the text reader takes
  // as optional: the pattern's last byte may go.)
  for (const std::string* b : {&bytes, &rangeBytes, &timeBytes}) {
    const size_t whole = b == &bytes ? b->size() - 1 : b->size();
    for (size_t n = 0; n < whole; ++n) {
      DBFinder keep(Field(9, 9), HBSerialKey<9>(1), HBSerialKey<9>(2));
      EXPECT_FALSE(ReadInto(keep, b->substr(0, n))) << n;
      EXPECT_EQ(keep.mKind, DBFinder::kKeyRange) << n;
      EXPECT_EQ(keep.mField, Field(9, 9)) << n;
      EXPECT_EQ(keep.mLowKey, HBSerialKey<9>(1)) << n;
    }
  }
}

TEST(DBFinderTest, DamagedBodiesAreRefused) {
  const std::string head = Stored(DBFinder(Field(3, 40), DBFinder::kKeyMatch)).substr(0, 3 + 8);
  // An over-long key.
  std::string longKey = head;
  longKey.push_back(char(221));
  longKey += std::string(221, '\x01');
  longKey += std::string("\x02\x01\xFF", 3);
  DBFinder f(Field(1, 1), DBFinder::kKeyMatch);
  EXPECT_FALSE(ReadInto(f, longKey));
  // A malformed key (its sub-key runs past its length).
  std::string badKey = head + std::string("\x02\x05\x01\x02\x01\xFF", 6);
  EXPECT_FALSE(ReadInto(f, badKey));
  // An unknown pattern item.
  std::string badItem = Stored(DBFinder(Field(3, 40), DBFinder::kPatternMatch));
  badItem[0] = char(DBFinder::kPatternMatch);
  badItem.resize(3 + 8);
  badItem += std::string("\x00\x01\x09", 3);
  EXPECT_FALSE(ReadInto(f, badItem));
  EXPECT_EQ(f.mField, Field(1, 1));
}

}  // namespace
}  // namespace DBFinder_test
}  // namespace Velmar

// Text comparison of the formula language: grapheme-wise, on primary
// collation keys, against a table of pairs; and the comparison operators
// on value nodes.
#include "Velmar/DBEngine/Calc/Comparator.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Calc/DBDataArg.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Locale/Locale.h"

namespace Velmar {
namespace Comparator_test {
namespace {

TEST(Comparator, EqualityAndOrderOfTexts) {
  const International& collation = Locale::FixedInternationals(Locale::kType_System);
  const struct {
    const char16_t* left;
    const char16_t* right;
    bool equal;
    bool less;
  } kCases[] = {
      {u"", u"", true, false},           {u"", u"a", false, true},
      {u"a", u"", false, false},         {u"a", u"A", true, false},
      {u"abc", u"abd", false, true},     {u"abd", u"abc", false, false},
      {u"ab", u"a", false, false},       {u"a", u"ab", false, true},
      {u"Zebra", u"apple", false, false}, {u"apple", u"Zebra", false, true},
      {u"e\u0301", u"\u00E9", true, false},  // one grapheme, two spellings
      {u"10", u"9", false, true},        // texts, not numbers
  };
  for (const auto& c : kCases) {
    const unistring left(c.left), right(c.right);
    EqualityComparator eq(left, right, collation);
    LessThanComparator lt(left, right, collation);
    EXPECT_EQ(eq.Process(), c.equal) << std::string(left.begin(), left.end()) << " | "
                                     << std::string(right.begin(), right.end());
    EXPECT_EQ(lt.Process(), c.less) << std::string(left.begin(), left.end()) << " | "
                                    << std::string(right.begin(), right.end());
  }
}

TEST(Comparator, OperatorsOnValueNodes) {
  auto text = [](const char16_t* t) { return DBConstantArg(unistring(t)); };
  struct Row {
    Error (DBDataArg::*op)(const DBDataArg&);
    bool a, b, c;  // "a" op "B", "b" op "A", "x" op "X"
  };
  const Row kRows[] = {
      {&DBDataArg::IsEqual, false, false, true},        {&DBDataArg::IsNotEqual, true, true, false},
      {&DBDataArg::IsLessThan, true, false, false},     {&DBDataArg::IsLessThanOrEql, true, false, true},
      {&DBDataArg::IsGrtrThan, false, true, false},     {&DBDataArg::IsGrtrThanOrEql, false, true, true},
  };
  for (const Row& r : kRows) {
    DBConstantArg a = text(u"a"), b = text(u"b"), x = text(u"x");
    EXPECT_EQ((a.*r.op)(text(u"B")).code, 0);
    EXPECT_EQ(a.AsBool(), r.a);
    (b.*r.op)(text(u"A"));
    EXPECT_EQ(b.AsBool(), r.b);
    (x.*r.op)(text(u"X"));
    EXPECT_EQ(x.AsBool(), r.c);
  }
  // Numbers compare as numbers.
  DBConstantArg nine(FixPt(9, FixPt()));
  nine.IsLessThan(DBConstantArg(FixPt(10, FixPt())));
  EXPECT_TRUE(nine.AsBool());
}

}  // namespace
}  // namespace Comparator_test
}  // namespace Velmar

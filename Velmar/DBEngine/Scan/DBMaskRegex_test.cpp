// Input masks: syntax errors with their positions, the ranking between
// readings, and the two outputs of the best reading.
#include "Velmar/DBEngine/Scan/DBMaskRegex.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/DBEngine/Calc/DBScanError.h"

namespace Velmar {
namespace DBMaskRegex_test {
namespace {

Text DBMaskTestText(const std::u16string& s) {
  Text t;
  t.Set(s.data(), unsigned(s.size()));
  return t;
}

std::u16string DBMaskTestChars(const Text& t) { return t.GetBuffer().Chars(); }

struct DBMaskTestCase {
  std::u16string mask;
  std::u16string data;
  int32_t result;
  std::u16string applied;
  std::u16string extracted;
};

TEST(DBMaskRegexTest, ReadingsAndOutputs) {
  const DBMaskTestCase cases[] = {
      {u"(###) ###", u"555123", 2, u"(555) 123", u"555123"},
      {u"(###) ###", u"555", 1, u"(555) ___", u"555"},
      {u"(###) ###-###", u"555", 1, u"(555) ___-___", u"555"},
      {u"###", u"12a", 0, u"", u""},
      {u"###", u"1a3", 0, u"", u""},
      {u"[a\u2026f|x]#", u"c7", 2, u"c7", u"c7"},
      {u"[a\u2026f|x]#", u"x7", 2, u"x7", u"7"},
      {u"[a\u2026f|x]#", u"g7", 0, u"", u""},
      // The optional part is skipped when that needs no literal adjustment.
      {u"{+}###", u"123", 2, u"123", u"123"},
      {u"{+}###", u"+123", 2, u"+123", u"123"},
      {u"?\\#", u"a#", 2, u"a#", u"a"},
      {u"\u00AB##\u00BB-##", u"1234", 2, u"-34", u"1234"},
      // Letters of the wrong case are taken and mapped.
      {u"\u2191\u2193", u"aB", 2, u"Ab", u"aB"},
      {u"abc", u"ABC", 2, u"abc", u""},
      {u"abc", u"xyz", 0, u"", u""},
      // No data: the mask shows where data goes, nothing of optional parts.
      {u"##{-##}", u"", 1, u"__", u""},
      {u"{##}", u"", 2, u"", u""},
      // A choice's shortest alternative sets what is still missing.
      {u"[##|#]", u"7", 2, u"7", u"7"},
  };
  for (const auto& c : cases) {
    DBMaskRegex mask;
    ASSERT_EQ(mask.SetRegex(DBMaskTestText(c.mask)).code, 0);
    const Text data = DBMaskTestText(c.data);
    EXPECT_EQ(mask.Match(data), c.result) << std::string(c.mask.begin(), c.mask.end());
    Text applied, extracted;
    mask.ApplyMask(data, applied);
    mask.ExtractDataOnly(data, extracted);
    EXPECT_TRUE(DBMaskTestChars(applied) == c.applied) << std::string(c.mask.begin(), c.mask.end());
    EXPECT_TRUE(DBMaskTestChars(extracted) == c.extracted) << std::string(c.mask.begin(), c.mask.end());
  }
}

TEST(DBMaskRegexTest, SyntaxErrors) {
  const struct {
    std::u16string mask;
    int32_t code;
    uint32_t position;
  } cases[] = {
      {u"[ab", 1207, 3},          {u"ab]", 1207, 2},          {u"a|b", 1200, 1},
      {u"{a]", 1207, 2},          {u"[a}", 1207, 2},          {u"{[a}]", 1207, 3},
      {u"a\u2026b", 1200, 1},     {u"[#\u2026b]", 1200, 2},   {u"[a\u2026b", 1200, 3},
      {u"[a\u2026", 1200, 2},     {u"\u00AB\u00AB", 1200, 1}, {u"\u00BB#\u00BB", 1200, 2},
  };
  for (const auto& c : cases) {
    DBMaskRegex mask;
    const Error err = mask.SetRegex(DBMaskTestText(c.mask));
    EXPECT_EQ(err.code, c.code) << std::string(c.mask.begin(), c.mask.end());
    DBScanError scan;
    ASSERT_TRUE(scan.Retrieve(err));
    EXPECT_EQ(scan.GetStart(), c.position) << std::string(c.mask.begin(), c.mask.end());
    EXPECT_EQ(scan.GetLength(), 0u);
  }
  // Guillemets in both orders pair up; an escaped bar is a literal.
  DBMaskRegex ok;
  EXPECT_EQ(ok.SetRegex(DBMaskTestText(u"\u00BB#\u00AB\u00AB#\u00BB\\|")).code, 0);
}

TEST(DBMaskRegexTest, FragmentsLinksAndCounts) {
  DBMaskRegex mask;
  ASSERT_EQ(mask.SetRegex(DBMaskTestText(u"[#|##]{-}#")).code, 0);
  const auto& f = mask.GetFragments();
  ASSERT_EQ(f.size(), 11u);
  // [ # |end |start # # ] { - } #
  EXPECT_EQ(f[0].mType, DBMaskFragment::kChoiceStart);
  EXPECT_EQ(f[0].mLink, 3);  // the second alternative
  EXPECT_EQ(f[2].mLink, 6);  // end of an alternative: the choice's end
  EXPECT_EQ(f[3].mLink, -1);
  EXPECT_EQ(f[7].mLink, 9);  // "{" links its "}"
  EXPECT_EQ(f[0].mMinData, 2);  // the shorter alternative, then the last #
  EXPECT_EQ(f[3].mMinData, 3);
  EXPECT_EQ(f[7].mMinData, 1);  // nothing of the optional part
  EXPECT_EQ(f[8].mMinData, 1);
}

TEST(DBMaskRegexTest, TiesKeepTheEarlierReading) {
  // Both alternatives read "a" completely with nothing adjusted: the first
  // one read wins, so its literal is what ApplyMask writes.
  DBMaskRegex mask;
  ASSERT_EQ(mask.SetRegex(DBMaskTestText(u"[a|A]")).code, 0);
  const Text data = DBMaskTestText(u"A");
  EXPECT_EQ(mask.Match(data), 2);
  Text applied;
  mask.ApplyMask(data, applied);
  EXPECT_TRUE(DBMaskTestChars(applied) == u"A");  // "a" adjusts the case, "A" does not
}

}  // namespace
}  // namespace DBMaskRegex_test
}  // namespace Velmar

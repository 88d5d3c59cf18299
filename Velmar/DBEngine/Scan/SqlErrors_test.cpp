// The fixed error texts are shown to users word for word: a few lines of the
// code table, the template rows with odd spellings or trailing blanks, and
// the route each kind of error takes to its text.
#include "Velmar/DBEngine/Scan/SqlErrors.h"

#include <gtest/gtest.h>

#include <string>

#include "Velmar/DBEngine/Calc/DBContainerAttributes.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/sql/Executor/NQLError.h"

namespace SqlErrors_test {
namespace {

std::string SqlErrorsTestUtf8(const Velmar::unistring& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

TEST(SqlErrorsTest, CodeLines) {
  const struct {
    int32_t code;
    const char* line;
  } cases[] = {
      {1, " (1): Operation aborted"},
      {-1, " (-1): <internal error>"},
      {0, " (0): "},
      {99, " (99): Quillon error"},
      {210, " (210): Invalid account/password"},
      {212, " (212): Invalid account/password"},
      {213, " (213): Invalid account/password"},
      {511, " (511): Field failed maximum character count validation test"},
      {513, " (513): Field failed maximum character count validation test"},
      {512, " (512): Quillon error"},
      {809, " (809): Disk full"},
      {4100, " (4100):  button requires a field to be active"},
      {1225, " (1225): Calc fFunction is not supported"},
      {20603, " (20603): Lost communications with host/guest"},
      {20604, " (20604): Quillon error"},
      {-2147483647 - 1, " (-2147483648): Quillon error"},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(c.code)), c.line) << c.code;
}

TEST(SqlErrorsTest, TemplateRows) {
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::NonLocalizedStrings(56)), "The cursor is missing.");
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::NonLocalizedStrings(50)),
            "The offset count in OFFSET clause is not valid. ");
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::NonLocalizedStrings(52)), "The fetch count in FETCH clause is not valid. ");
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::NonLocalizedStrings(31)).rfind("The the parameter's type cannot", 0), 0u);
  EXPECT_EQ(NQL::NonLocalizedStrings(0), Velmar::unistring(u"(\x7F" u"0:\x7F" u"1)"));
  EXPECT_EQ(NQL::NonLocalizedStrings(9),
            Velmar::unistring(u"The column named \"\x7F" u"1\" does not exist in table \"\x7F" u"0\"."));
  EXPECT_TRUE(NQL::NonLocalizedStrings(57).empty());
  EXPECT_TRUE(NQL::NonLocalizedStrings(-1).empty());
}

TEST(SqlErrorsTest, ErrorsTakeTheirOwnRoute) {
  // The cursor errors read their templates through the engine's texts.
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(Velmar::DBError(8311))), "The cursor is already open.");
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(Velmar::DBError(8314))), "The cursor is missing.");
  // The engine knows 0, 8 and 101 and has no words for them.
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(Velmar::DBError(101))), "");
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(Velmar::DBError(0))), "");
  // Codes the engine has no text for fall back to the table.
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(Velmar::DBError(8307))),
            " (8307): Cannot lock this select for update because the query contains computed columns.");
}

TEST(SqlErrorsTest, SqlErrorDetails) {
  // A semantic error with a parameter at line 1, column 14.
  NQL::NQLError details;
  details.code = 8309;
  const Velmar::unistring name(u"Name");
  details.Initialize(1, 14, 7, {&name, nullptr, &name});
  Velmar::DBError err;
  err.Set(details);
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(err)),
            "NQL0007/(1:15): The column named \"Name\" does not exist in any table in the column "
            "reference's scope.");

  // A syntax error made from a position.
  Velmar::DBError syntax;
  syntax.Set(NQL::NQLError(8310, 2, 0));
  EXPECT_EQ(SqlErrorsTestUtf8(NQL::ErrorToString(syntax)),
            "NQL0001/(2:1): There is an error in the syntax of the query.");

  // Two parameters go to their own placeholders; too few leave the rest.
  NQL::NQLError two;
  const Velmar::unistring table(u"T"), column(u"C");
  two.Initialize(3, 0, 9, {&table, &column});
  EXPECT_EQ(SqlErrorsTestUtf8(two.GetFormattedString()),
            "NQL0009/(3:1): The column named \"C\" does not exist in table \"T\".");
  NQL::NQLError one;
  one.Initialize(1, 0, 9, {&table});
  EXPECT_EQ(one.message, Velmar::unistring(u"The column named \"\x7F" u"1\" does not exist in table \"T\"."));

  // Past the last template the text is empty; the line ends with ": ".
  NQL::NQLError beyond;
  beyond.Initialize(1, 0, 57, {});
  EXPECT_EQ(SqlErrorsTestUtf8(beyond.GetFormattedString()), "NQL0057/(1:1): ");

  // Retrieve reads nothing from an error without SQL details.
  NQL::NQLError none;
  EXPECT_FALSE(none.Retrieve(Velmar::DBError(8309)));
  EXPECT_TRUE(none.mParameters.empty());
}

// The container attribute vocabulary is shown to users as it stands.
TEST(SqlErrorsTest, ContainerAttributeNames) {
  ASSERT_EQ(Velmar::kContainerAttributeStrings.size(), 39u);
  EXPECT_EQ(SqlErrorsTestUtf8(Velmar::kContainerAttributeStrings.at(0)), "all");
  EXPECT_EQ(SqlErrorsTestUtf8(Velmar::kContainerAttributeStrings.at(13)), "External Files");
  EXPECT_EQ(SqlErrorsTestUtf8(Velmar::kContainerAttributeStrings.at(38)), "Signed");
}

}  // namespace
}  // namespace SqlErrors_test

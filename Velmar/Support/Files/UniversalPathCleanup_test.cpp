// File-name cleanup and path-shape tests of UniversalPath.
#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/UniversalPath.h"

namespace Velmar {
namespace UniversalPathCleanup_test {
namespace {

std::string Utf8(const unistring& s) { return static_cast<std::string>(s); }

TEST(UniversalPathCleanupTest, FileNames) {
  const struct { const char16_t* in; const char16_t* out; } kCases[] = {
      {u"a/b:c*d.txt", u"a-b.c_d.txt"}, {u"Aux", u"_Aux"},          {u"nul.tar.gz", u"_nul.tar.gz"},
      {u"con.txt", u"_con.txt"},         {u"LPT1", u"_LPT1"},        {u"COM10", u"COM10"},
      {u"CONSOLE.txt", u"CONSOLE.txt"},  {u"a\\b", u"a_b"},          {u"q?\"<>|", u"q_____"},
      {u"com9:x", u"com9.x"},            {u"", u""},                  {u".hidden", u".hidden"},
      {u"r\u00E9sum\u00E9.txt", u"r\u00E9sum\u00E9.txt"},
  };
  for (const auto& c : kCases) {
    unistring name(c.in);
    UniversalPath::CleanupFileName(name);
    EXPECT_EQ(name, unistring(c.out)) << Utf8(c.in);
  }
}

TEST(UniversalPathCleanupTest, RelativePaths) {
  const struct { const char16_t* in; const char16_t* out; } kCases[] = {
      {u"Docs / 2024.rev \\ con/ x", u"Docs/2024_rev/_con/x"},
      {u"a:", u"a:"},
      {u"a:b:", u"a_b:"},
      {u"a:b", u"a_b"},
      {u"../..//x", u"__/__/x"},
      {u"a\r\nb/c", u"a b/c"},
      {u"a  /  b", u"a/b"},
      {u"prn/lpt0/nul", u"_prn/_lpt0/nul"},  // the text after the last '/' is not tested
      {u"x*?/y", u"x__/y"},
      {u"", u""},
      {u"///", u"/"},
  };
  for (const auto& c : kCases) {
    unistring text(c.in);
    UniversalPath::CleanupRelativePath(text);
    EXPECT_EQ(text, unistring(c.out)) << Utf8(c.in);
  }
  unistring t(u"a\r\nb\n");
  UniversalPath::StripNonPrintingChars(t);
  EXPECT_EQ(t, u"a b");
}

TEST(UniversalPathCleanupTest, AbsoluteToRelativeAndShapes) {
  const struct { const char16_t* in; const char16_t* out; } kCases[] = {
      {u"C:\\Data\\a.txt", u"C/Data/a.txt"}, {u"\\\\srv\\share\\a.txt", u"srv/share/a.txt"},
      {u"/Users/a.txt", u"Users/a.txt"},      {u"\\x\\y", u"x/y"},
      {u"rel/a*.txt", u"rel/a_.txt"},         {u"", u""},
      {u"/", u""},                              {u"C:", u"C"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UniversalPath::ConvertAbsolutePathToRelativePath(c.in), unistring(c.out)) << Utf8(c.in);
  }

  const struct {
    const char16_t* text;
    bool mac, win, unc, winChars, macChars, reserved;
  } kShapes[] = {
      {u"/", false, false, false, false, false, false},
      {u"/a", true, false, false, false, false, false},
      {u"C:", false, false, false, false, true, false},
      {u"C:/", false, true, false, false, true, false},
      {u"C:\\x", false, true, false, false, true, false},
      {u"\\\\s", false, false, true, false, false, false},
      {u"\\\\", false, false, false, false, false, false},
      {u"a|b", false, false, false, true, false, false},
      {u"Com7", false, false, false, false, false, true},
      {u"lpt", false, false, false, false, false, false},
      {u"nUl", false, false, false, false, false, true},
  };
  for (const auto& c : kShapes) {
    const unistring t(c.text);
    EXPECT_EQ(UniversalPath::IsMacAbsolutePath(t), c.mac) << Utf8(t);
    EXPECT_EQ(UniversalPath::IsWindowsAbsolutePath(t), c.win) << Utf8(t);
    EXPECT_EQ(UniversalPath::IsWindowsUNCPath(t), c.unc) << Utf8(t);
    EXPECT_EQ(UniversalPath::HasUnsupportedWindowsCharacters(t), c.winChars) << Utf8(t);
    EXPECT_EQ(UniversalPath::HasUnsupportedMacCharacters(t), c.macChars) << Utf8(t);
    EXPECT_EQ(UniversalPath::IsUnsupportedWindowsPathSegment(t), c.reserved) << Utf8(t);
  }
}

}  // namespace
}  // namespace UniversalPathCleanup_test
}  // namespace Velmar

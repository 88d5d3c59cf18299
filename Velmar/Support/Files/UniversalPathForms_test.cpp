// Portable text forms of paths: POSIX, Windows, file URL and relative URL.
#include "Velmar/Support/Files/UniversalPath.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace Velmar {
namespace UniversalPathForms_test {
namespace {

using namespace std::literals;

// '|' stands for the separator and '^' for the parent marker.
unistring Dir(const char16_t* text) {
  unistring out(text);
  for (auto& c : out) {
    if (c == u'|') c = UniversalPath::kCharPathSeparator;
    if (c == u'^') c = UniversalPath::kCharParentDirectory;
  }
  return out;
}

std::string Utf8(const unistring& s) { return static_cast<std::string>(s); }

TEST(UniversalPathFormsTest, WritingEveryForm) {
  const struct {
    const char16_t* type;
    const char16_t* dir;
    const char16_t* name;
    const char16_t* posix;  // "?" means error 5
    const char16_t* win;
    const char* url;
    const char* relativeURL;
  } kCases[] = {
      {u"file", u"|Ext|docs|", u"a.txt", u"/Volumes/Ext/docs/a.txt", u"?",
       "file:///Volumes/Ext/docs/a.txt", ""},
      {u"filemac", u"||var|", u"x.txt", u"/var/x.txt", u"\\\\var\\x.txt", "file:///var/x.txt", ""},
      {u"file", u"||docs|", u"a b.txt", u"/docs/a b.txt", u"\\\\docs\\a b.txt",
       "file:///docs/a%20b.txt", ""},
      {u"file", u"|C:|Temp|", u"a.txt", u"?", u"C:\\Temp\\a.txt", "file:///C:/Temp/a.txt", ""},
      {u"file", u"||srv|share|", u"a.txt", u"/srv/share/a.txt", u"\\\\srv\\share\\a.txt",
       "file:///srv/share/a.txt", ""},
      {u"file", u"|Users|", u"", u"/Volumes/Users/", u"?", "file:///Volumes/Users/", ""},
      {u"file", u"a|", u"b.txt", u"a/b.txt", u"a\\b.txt", "", "a/b.txt"},
      {u"fileunix", u"", u"r\u00E9sum\u00E9 #1.txt", u"r\u00E9sum\u00E9 #1.txt",
       u"r\u00E9sum\u00E9 #1.txt", "", "r%C3%A9sum%C3%A9%20%231.txt"},
      {u"image", u"d e|", u"(x)~'!*:.png", u"d e/(x)~'!*:.png", u"d e\\(x)~'!*:.png", "",
       ""},  // not a "file..." type: no relative URL
      {u"qnnet", u"|10.0.0.5|", u"Sales Q1.qnr12", u"?", u"?", "qnr://10.0.0.5/Sales%20Q1.qnr12",
       ""},
      {u"file", u"", u"", u"", u"", "", ""},
  };
  for (const auto& c : kCases) {
    UniversalPath p(c.type, Dir(c.dir), c.name);
    const std::string label = Utf8(p.GetUserEntryFormat());
    unistring text;
    EXPECT_EQ(p.GetPosixPath(text).code, unistring(c.posix) == u"?" ? 5 : 0) << label;
    EXPECT_EQ(text, unistring(c.posix)) << label;
    EXPECT_EQ(p.GetWinPath(text).code, unistring(c.win) == u"?" ? 5 : 0) << label;
    EXPECT_EQ(text, unistring(c.win)) << label;
    EXPECT_EQ(p.GetAsURL(), c.url) << label;
    EXPECT_EQ(p.GetAsRelativeURL(), c.relativeURL) << label;
  }
  EXPECT_TRUE(IsWinAbsolutePath(UniversalPath(u"file", Dir(u"|C:|x|"), u"")));
  EXPECT_TRUE(IsWinAbsolutePath(UniversalPath(u"file", Dir(u"||h|s|"), u"")));
  EXPECT_TRUE(IsWinAbsolutePath(UniversalPath(u"file", Dir(u"|C:|"), u"")));
  EXPECT_FALSE(IsWinAbsolutePath(UniversalPath(u"file", Dir(u"|C|"), u"")));
  EXPECT_FALSE(IsWinAbsolutePath(UniversalPath(u"file", Dir(u"|Users|"), u"")));
  EXPECT_FALSE(IsWinAbsolutePath(UniversalPath(u"file", Dir(u"C:|x|"), u"")));
}

TEST(UniversalPathFormsTest, ReadingPosixAndWindowsText) {
  const struct {
    bool posix;
    const char16_t* text;
    int code;
    const char16_t* dir;
    const char16_t* name;
  } kCases[] = {
      {true, u"/Volumes/Ext/a.txt", 0, u"|Ext|", u"a.txt"},
      {true, u"/var/x.txt", 0, u"||var|", u"x.txt"},
      {true, u"/var/tmp/", 0, u"||var|tmp|", u""},
      {true, u"rel/a:b.txt", 0, u"rel|", u"a:b.txt"},
      {true, u"/volumes/Ext/a", 0, u"||volumes|Ext|", u"a"},  // "Volumes" matches exactly
      {true, u"/a/50%25.txt", 0, u"||a|", u"50%.txt"},         // light URL decoding applies
      {true, u"/x.txt", 5, u"|", u"x.txt"},                     // the root alone is no folder
      {true, u"?", 5, u"|keep|", u"keep"},
      {false, u"C:\\Temp\\a.txt", 0, u"|C:|Temp|", u"a.txt"},
      {false, u"\\\\srv\\share\\a.txt", 0, u"||srv|share|", u"a.txt"},
      {false, u"a\\b.txt", 0, u"a|", u"b.txt"},
      {false, u"\\\\srv\\a.txt", 5, u"||srv|", u"a.txt"},  // no share
      {false, u"?", 5, u"|keep|", u"keep"},
  };
  for (const auto& c : kCases) {
    UniversalPath p(u"filemac", Dir(u"|keep|"), u"keep");
    Error err = c.posix ? p.SetWithPosixPath(c.text) : p.SetWithWinPath(c.text);
    EXPECT_EQ(err.code, c.code) << Utf8(c.text);
    EXPECT_EQ(p.mDirectory, Dir(c.dir)) << Utf8(c.text);
    EXPECT_EQ(p.mName, unistring(c.name)) << Utf8(c.text);
    if (c.code == 0) {
      EXPECT_EQ(p.mType, u"file");
    }
  }
}

// Generated absolute and relative paths survive the POSIX and Windows forms.
// Names keep ':', non-ASCII and characters next to U+E000; '/', '\\' and '%'
// have no literal form in these texts.
TEST(UniversalPathFormsTest, PortableRoundTripOfGeneratedPaths) {
  const std::u16string_view kPieces[] = {
      u"a"sv,       u"B"sv,       u":"sv,           u"\xDFFF"sv, u"\uE002"sv, u"\xDFFF\uE002"sv,
      u"\u00E9"sv,  u"\u4E2D"sv,  u"\U0001F600"sv,  u" "sv,      u"."sv,      u"$"sv,
      u"Volumes"sv, u"#"sv,       u"\u0301"sv,
  };
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  auto element = [&] {
    unistring e;
    size_t len = 1 + next() % 4;
    for (size_t i = 0; i < len; ++i) e.append(kPieces[next() % std::size(kPieces)]);
    if (e == u"." || e == u"..") e += u"x";
    return e;
  };
  const unistring sep(1, UniversalPath::kCharPathSeparator);
  for (int round = 0; round < 300; ++round) {
    UniversalPath p(u"file", unistring(), unistring());
    int shape = next() % 3;  // 0 local absolute, 1 volume or drive, 2 relative
    if (shape == 0) p.mDirectory = sep + sep;
    if (shape == 1) p.mDirectory = sep + (round % 2 ? unistring(u"C:") : element()) + sep;
    size_t folders = 1 + next() % 3;
    for (size_t i = 0; i < folders; ++i) p.mDirectory += element() + sep;
    if (next() % 4 != 0) p.mName = element();
    // Texts that read back as something else by design: a root folder
    // named "Volumes" reads as the volume list; a relative path whose first
    // folder is "x:..." reads as a drive in the Windows form.
    if (p.GetPathElement(shape == 0 ? 2 : 1) == u"Volumes") continue;
    const bool driveLike = shape == 2 && p.mDirectory.size() > 1 && p.mDirectory[1] == u':';
    const std::string label = Utf8(p.GetUserEntryFormat());

    unistring posix;
    if (p.GetPosixPath(posix).code == 0) {
      UniversalPath back;
      ASSERT_EQ(back.SetWithPosixPath(posix).code, 0) << label;
      EXPECT_EQ(back.mDirectory, p.mDirectory) << label << " via " << Utf8(posix);
      EXPECT_EQ(back.mName, p.mName) << label;
    } else {
      EXPECT_TRUE(IsWinAbsolutePath(p) && p.mDirectory[2] == u':') << label;  // only drives
    }
    // A local path's file URL names the same file as its POSIX form.
    std::string posixUtf8;
    if (shape == 0 && posix.ConvertToStdString(posixUtf8, Unicode::kEncoding_UTF8)) {
      UniversalPath viaURL;
      ASSERT_TRUE(viaURL.SetFromURL(p.GetAsURL())) << p.GetAsURL();
      EXPECT_EQ(viaURL.GetOSCommandLineFormat(), posixUtf8) << p.GetAsURL();
    }
    unistring win;
    // A network path without a share reads back as invalid (5).
    if (p.GetWinPath(win).code == 0 && p.IsValid() && !driveLike) {
      UniversalPath back;
      ASSERT_EQ(back.SetWithWinPath(win).code, 0) << label << " via " << Utf8(win);
      EXPECT_EQ(back.mDirectory, p.mDirectory) << label << " via " << Utf8(win);
      EXPECT_EQ(back.mName, p.mName) << label;
    }
  }
}

}  // namespace
}  // namespace UniversalPathForms_test
}  // namespace Velmar

#include "Velmar/Support/Files/UniversalPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace {

using testing::ReadNative;
using testing::TempFolder;
using testing::WriteNative;
using namespace std::literals;

// Directory parts written with '|' for the separator and '^' for the parent
// marker, so the tables stay readable.
unistring Dir(const char16_t* text) {
  unistring out(text);
  for (auto& c : out) {
    if (c == u'|') c = UniversalPath::kCharPathSeparator;
    if (c == u'^') c = UniversalPath::kCharParentDirectory;
  }
  return out;
}

std::string Utf8(const unistring& s) { return static_cast<std::string>(s); }

TEST(UniversalPathTest, NativeFormOfPaths) {
  const struct {
    const char16_t* type;
    const char16_t* dir;
    std::u16string_view name;
    int code;
    const char* native;
  } kCases[] = {
      {u"filemac", u"|var|mobile|", u"a.qnr12"sv, 0, "/var/mobile/a.qnr12"},
      {u"file", u"^|docs|", u""sv, 0, "../docs/"},
      {u"image", u"|a|", u"x/y"sv, 0, "/a/x/y"},
      {u"moviemac", u"", u"m.mov"sv, 0, "m.mov"},
      {u"qnnet", u"|host|", u"db.qnr12"sv, 20302, nullptr},
      {u"filewin", u"|C:|", u"a"sv, 20302, nullptr},
      {u"file", u"|a|", u"bad\0name"sv, 20301, nullptr},
      {u"file", u"|a|", u"lone\xD800"sv, 20301, nullptr},
  };
  for (const auto& c : kCases) {
    UniversalPath path(c.type, Dir(c.dir), unistring(c.name.data(), c.name.size()));
    FilePlatformSpec spec;
    spec = "unchanged";
    EXPECT_EQ(path.MakePlatformSpec(spec, false).code, c.code) << Utf8(path.mName);
    EXPECT_STREQ(spec.path, c.native ? c.native : "unchanged");
    EXPECT_EQ(path.GetOSCommandLineFormat(), c.native ? c.native : "");
  }
  // 1,023 bytes fit with the terminating zero; 1,024 do not.
  UniversalPath longest(u"file", Dir(u"|"), unistring(1022, u'n'));
  FilePlatformSpec spec;
  EXPECT_EQ(longest.MakePlatformSpec(spec).code, 0);
  longest.mName.push_back(u'n');
  EXPECT_EQ(longest.MakePlatformSpec(spec).code, 20301);
  EXPECT_TRUE(longest.GetCommandLineFormat().empty());

  UniversalPath folder(u"filemac", Dir(u"|var|tmp|"), u"");
  EXPECT_EQ(folder.GetCommandLineFormat(), u"/var/tmp/");
}

TEST(UniversalPathTest, ReadingNativeText) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("sub").c_str(), 0755), 0);
  const std::string base = tmp.Native();  // ends in '/'
  const unistring baseDir = [&] {
    UniversalPath p;
    p.SetCommandLineFormat(base);
    return p.mDirectory;
  }();

  UniversalPath p;
  EXPECT_FALSE(p.SetCommandLineFormat(std::string("/")));
  EXPECT_FALSE(p.SetCommandLineFormat(std::string("")));

  ASSERT_TRUE(p.SetCommandLineFormat(base + "sub"));  // an existing folder
  EXPECT_EQ(p.mType, u"filemac");
  EXPECT_TRUE(p.isFolder());
  EXPECT_EQ(p.mDirectory, baseDir + Dir(u"sub|"));

  ASSERT_TRUE(p.SetCommandLineFormat(unistring(base + "new.txt", Unicode::kEncoding_UTF8)));
  EXPECT_EQ(p.mName, u"new.txt");
  EXPECT_EQ(p.mDirectory, baseDir);

  ASSERT_TRUE(p.SetCommandLineFormat(std::string("/var/mobile/./a/../b.txt")));
  EXPECT_EQ(p.mDirectory, Dir(u"|var|mobile|a|^|"));
  EXPECT_EQ(p.mName, u"b.txt");

  unistring dir, name;
  UniversalPath::TranslatePosixPath(dir, name, u"/a/b/", false);
  EXPECT_EQ(dir, Dir(u"|a|b|"));
  EXPECT_TRUE(name.empty());
  UniversalPath::TranslatePosixPath(dir, name, u"/a/b", true);
  EXPECT_EQ(dir, Dir(u"|a|b|"));
  EXPECT_TRUE(name.empty());

  FilePlatformSpec spec;
  spec = "/x//y";
  UniversalPath fromSpec;
  ASSERT_EQ(fromSpec.Set(spec, false).code, 0);
  EXPECT_EQ(fromSpec.mDirectory, Dir(u"|x||"));
  EXPECT_EQ(fromSpec.mName, u"y");
}

TEST(UniversalPathTest, ExtensionsAndNames) {
  const struct { const char16_t* name; const char16_t* ext; } kCases[] = {
      {u"notes.backup-2024-05", u""},  {u"notes.backup-2024", u".backup-2024"},
      {u"x.qnr12", u".qnr12"},         {u"a.", u"."},
      {u"archive.tar.gz", u".gz"},      {u".profile", u".profile"},
      {u"README", u""},                 {u"", u""},
  };
  for (const auto& c : kCases) {
    UniversalPath p(u"file", Dir(u"|"), c.name);
    EXPECT_EQ(p.GetExtension(), unistring(c.ext)) << Utf8(p.mName);
  }

  UniversalPath log(u"file", Dir(u"|tmp|"), u"DBDebug.log");
  EXPECT_EQ(log.AppendToName(u"-old").code, 0);
  EXPECT_EQ(log.mName, u"DBDebug-old.log");
  UniversalPath plain(u"file", Dir(u"|tmp|"), u"README");
  EXPECT_EQ(plain.AppendToName(u" 1").code, 0);
  EXPECT_EQ(plain.mName, u"README 1");
  UniversalPath host(u"qnnet", Dir(u"|h|"), u"db.qnr12");
  EXPECT_EQ(host.AppendToName(u"x").code, 20302);
  EXPECT_EQ(host.mName, u"dbx.qnr12");  // changed whatever the answer
  UniversalPath big(u"file", Dir(u"|"), unistring(1020, u'b') + u".txt");
  EXPECT_EQ(big.AppendToName(u"-more").code, 20301);
}

TEST(UniversalPathTest, ElementsParentsAndChildren) {
  UniversalPath p(u"file", Dir(u"|Users|pat|"), u"x");
  EXPECT_EQ(p.CountPathElements(), 3u);
  EXPECT_EQ(p.GetPathElement(0), u"");
  EXPECT_EQ(p.GetPathElement(2), u"pat");
  EXPECT_EQ(p.GetPathElement(3), u"");
  p.SetPathElement(2, u"kim");
  p.SetPathElement(7, u"ignored");
  EXPECT_EQ(p.mDirectory, Dir(u"|Users|kim|"));

  const char16_t* kParents[] = {u"|Users|kim|", u"|Users|", u"|", u"|"};
  EXPECT_FALSE(p.isFolder());
  for (const char16_t* expected : kParents) {
    p.SetToParent();
    EXPECT_TRUE(p.isFolder());
    EXPECT_EQ(p.mDirectory, Dir(expected));
  }
  const struct { const char16_t* before; const char16_t* after; } kShapes[] = {
      {u"a|", u"a|"}, {u"ab|", u""}, {u"||", u"||"}, {u"x", u""}, {u"", u""},
      {u"^|docs|", u"^|"},
  };
  for (const auto& s : kShapes) {
    UniversalPath q(u"file", Dir(s.before), u"");
    q.SetToParent();
    EXPECT_EQ(q.mDirectory, Dir(s.after)) << Utf8(Dir(s.before));
  }

  UniversalPath child(u"file", Dir(u"|a|"), u"n");
  child.SetToChild(u"b");
  EXPECT_EQ(child.mDirectory, Dir(u"|a|b|"));
  EXPECT_EQ(child.mName, u"n");
  child.SetToChild(u"");
  EXPECT_EQ(child.mDirectory, Dir(u"|a|b|"));
  UniversalPath bare(u"file", u"", u"n");
  bare.SetToChild(u"b");
  EXPECT_TRUE(bare.mDirectory.empty());
}

TEST(UniversalPathTest, ExistsAndDelete) {
  TempFolder tmp;
  TempFolder outside;
  ASSERT_EQ(::mkdir(tmp.Native("tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Native("tree/inner").c_str(), 0755), 0);
  WriteNative(tmp.Native("tree/inner/f.txt"), "f");
  WriteNative(tmp.Native("file.txt"), "x");
  WriteNative(outside.Native("keep.txt"), "keep");
  ASSERT_EQ(::symlink(outside.Native("").c_str(), tmp.Native("tree/out").c_str()), 0);

  bool isFolder = true;
  UniversalPath noDir(u"file", u"", u"file.txt");
  EXPECT_FALSE(noDir.Exists(isFolder));
  EXPECT_TRUE(isFolder);  // untouched

  UniversalPath file = tmp.Path("file.txt");
  EXPECT_TRUE(file.Exists(isFolder));
  EXPECT_FALSE(isFolder);
  UniversalPath tree = tmp.Path("tree");
  EXPECT_TRUE(tree.Exists(isFolder));
  EXPECT_TRUE(isFolder);
  // A file path whose name is a folder counts as that folder.
  UniversalPath asName(tree);
  asName.SetToParent();
  asName.mName = u"tree";
  EXPECT_TRUE(asName.Exists(isFolder));
  EXPECT_TRUE(isFolder);

  EXPECT_EQ(file.Delete().code, 0);
  EXPECT_FALSE(file.Exists(isFolder));
  EXPECT_EQ(file.Delete().code, 0);  // nothing there
  EXPECT_EQ(tree.Delete().code, 0);
  EXPECT_FALSE(tree.Exists(isFolder));
  // The link inside was removed, not followed.
  EXPECT_EQ(ReadNative(outside.Native("keep.txt")), "keep");
}

TEST(UniversalPathTest, TempNamesFreeSpace) {
  TempFolder tmp;
  UniversalPath p = tmp.Path("x.dat");
  const unistring dir = p.mDirectory;
  p.MakeTempName();
  EXPECT_EQ(p.mDirectory, dir);
  // "<pid>_0x<thread>_<microseconds>.tmp", all lower-case hexadecimal.
  const std::string name = Utf8(p.mName);
  unsigned pid = 0;
  unsigned long long thread = 0, micros = 0;
  char tail[8] = {};
  ASSERT_EQ(std::sscanf(name.c_str(), "%x_0x%llx_%llx%7s", &pid, &thread, &micros, tail), 4)
      << name;
  EXPECT_EQ(pid, static_cast<unsigned>(::getpid()));
  EXPECT_STREQ(tail, ".tmp");
  EXPECT_EQ(name.find_first_of("ABCDEF"), std::string::npos);

  int64_t bytes = -1;
  EXPECT_EQ(tmp.Path("not-yet.dat").FreeSpaceOnLocalVol(bytes).code, 0);
  EXPECT_GT(bytes, 0);
  UniversalPath host(u"qnnet", Dir(u"|h|"), u"db");
  EXPECT_EQ(host.FreeSpaceOnLocalVol(bytes).code, 20302);
  EXPECT_EQ(bytes, 0);
}

TEST(UniversalPathTest, SupportOverrideFileSearchOrder) {
  TempFolder tmp;
  for (const char* d : {"exe", "DerivedData", "DerivedData/Quillon", "DerivedData/Quillon/Build",
                        "DerivedData/Quillon/Build/Products",
                        "DerivedData/Quillon/Build/Products/App", "Velmar"}) {
    ASSERT_EQ(::mkdir(tmp.Native(d).c_str(), 0755), 0) << d;
  }
  Directory::SetExecutableDirectory(Directory(tmp.Path("exe")));
  Directory::SetApplicationDirectory(
      Directory(tmp.Path("DerivedData/Quillon/Build/Products/App")));
  const std::string name = "corvane-override-test.json";

  EXPECT_TRUE(UniversalPath::FindSupportOverrideFile(name).mDirectory.empty());
  EXPECT_TRUE(UniversalPath::FindSupportOverrideFile(std::string()).mName.empty());

  WriteNative(tmp.Native("Velmar/" + name), "tree");
  UniversalPath found = UniversalPath::FindSupportOverrideFile(name);
  EXPECT_EQ(found.GetOSCommandLineFormat(), tmp.Native("Velmar/" + name));

  WriteNative(tmp.Native("DerivedData/Quillon/Build/Products/App/" + name), "app");
  found = UniversalPath::FindSupportOverrideFile(name);
  EXPECT_EQ(ReadNative(found.GetOSCommandLineFormat()), "app");

  WriteNative(tmp.Native("exe/" + name), "exe");
  found = UniversalPath::FindSupportOverrideFile(unistring(name, Unicode::kEncoding_UTF8));
  EXPECT_EQ(ReadNative(found.GetOSCommandLineFormat()), "exe");
}

}  // namespace
}  // namespace Velmar

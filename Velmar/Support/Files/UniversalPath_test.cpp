#include "Velmar/Support/Files/UniversalPath.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace UniversalPath_test {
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

  // A native path made relative to a native base folder.
  FilePlatformSpec file, folder;
  file = (base + "sub/deeper/x.txt").c_str();
  folder = base.c_str();
  UniversalPath relative;
  ASSERT_EQ(relative.Set(file, folder).code, 0);
  EXPECT_EQ(relative.mType, u"file");
  EXPECT_EQ(relative.mDirectory, Dir(u"sub|deeper|"));
  EXPECT_EQ(relative.mName, u"x.txt");
  folder = "/";
  EXPECT_EQ(relative.Set(file, folder).code, 20403);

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

// Puts the process's executable and application folders back when a case
// that overrides them ends, so that later cases see the real ones.
class AppFolderSlotsRestorer {
 public:
  AppFolderSlotsRestorer()
      : mExecutable(*Directory::GetDirectory(Directory::kExecutableDirectory)),
        mApplication(*Directory::GetDirectory(Directory::kApplicationDirectory)) {}
  ~AppFolderSlotsRestorer() {
    Directory::SetExecutableDirectory(mExecutable);
    Directory::SetApplicationDirectory(mApplication);
  }

 private:
  Directory mExecutable;
  Directory mApplication;
};

TEST(UniversalPathTest, SupportOverrideFileSearchOrder) {
  AppFolderSlotsRestorer restoreSlots;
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


TEST(UniversalPathTest, NameAndExtensionEdits) {
  const struct {
    const char16_t* name;
    const char16_t* base;
    const char16_t* bare;  // extension without its dot
  } kCases[] = {
      {u"x.qnr12", u"x", u"qnr12"},  {u"a.", u"a", u""},          {u".profile", u"", u"profile"},
      {u"README", u"README", u""},    {u"t.tar.gz", u"t.tar", u"gz"},
  };
  for (const auto& c : kCases) {
    UniversalPath p(u"file", Dir(u"|"), c.name);
    EXPECT_EQ(p.GetBasename(), unistring(c.base)) << Utf8(p.mName);
    EXPECT_EQ(p.GetExtensionWithoutDot(), unistring(c.bare)) << Utf8(p.mName);
    EXPECT_EQ(p.HasExtension(), p.GetBasename() != p.mName);
  }
  UniversalPath p(u"file", Dir(u"|"), u"Report.TXT");
  p.SetExtension(u".json");
  EXPECT_EQ(p.mName, u"Report.json");
  p.SetBasename(u"Summary");
  EXPECT_EQ(p.mName, u"Summary.json");
  EXPECT_FALSE(p.RemoveExtensionIfMatch(u".xml"));
  EXPECT_TRUE(p.RemoveExtensionIfMatch(u".JSON"));
  EXPECT_EQ(p.mName, u"Summary");
  p.SetExtension(u"");
  EXPECT_EQ(p.mName, u"Summary");
}

TEST(UniversalPathTest, Validity) {
  const struct {
    const char16_t* type;
    const char16_t* dir;
    const char16_t* name;
    bool valid;
  } kCases[] = {
      {u"file", u"", u"a.txt", true},        {u"file", u"", u"", false},
      {u"file", u"|", u"a.txt", false},      {u"file", u"a|", u"", true},
      {u"file", u"||", u"", true},           {u"file", u"|a", u"x", false},
      {u"file", u"||host|", u"x", false},    {u"file", u"||host|share|", u"", true},
      {u"file", u"|Users|", u"", true},      {u"file", u"^|a|", u"x", true},
      {u"file", u"|a|", u"b\uE000c", false}, {u"file", u"|a|", u"b\uE001", false},
      {u"file", u"|a|", u"b\uE002", true},   {u"qnnet", u"|10.0.0|", u"db", false},
      {u"qnnet", u"|10.0.0.1|", u"db", true}, {u"qnnet", u"|host.example|", u"db", true},
      {u"qnnet", u"|1.2.3.4.5|", u"db", false}, {u"qnnet", u"a|b|", u"db", false},
      {u"qnnet", u"||", u"db", false},       {u"qnnet", u"", u"db", false},
  };
  for (const auto& c : kCases) {
    UniversalPath p(c.type, Dir(c.dir), c.name);
    EXPECT_EQ(p.IsValid(), c.valid) << Utf8(p.GetUserEntryFormat());
  }
}

TEST(UniversalPathTest, ElementDeletionRootsAndChildren) {
  UniversalPath p(u"file", Dir(u"|a|b|c|"), u"x");
  p.DeletePathElement(0);  // the root stays
  EXPECT_EQ(p.mDirectory, Dir(u"|a|b|c|"));
  p.DeletePathElement(2);
  EXPECT_EQ(p.mDirectory, Dir(u"|a|c|"));
  p.DeletePathElement(9);
  EXPECT_EQ(p.mDirectory, Dir(u"|a|c|"));
  UniversalPath rel(u"file", Dir(u"a|b|"), u"");
  rel.DeletePathElement(0);
  EXPECT_EQ(rel.mDirectory, Dir(u"b|"));

  const struct { const char16_t* dir; const char16_t* name; const char16_t* root; } kRoots[] = {
      {u"|Users|pat|", u"x", u"|Users|"}, {u"||host|share|a|", u"x", u"||host|share|"},
      {u"|", u"x", u""},                  {u"a|b|", u"", u"a|"},
      {u"", u"n", u""},
  };
  for (const auto& c : kRoots) {
    UniversalPath q(u"file", Dir(c.dir), c.name);
    UniversalPath root = q.GetRootPath();
    EXPECT_EQ(root.mDirectory, Dir(c.root)) << Utf8(q.GetUserEntryFormat());
    EXPECT_TRUE(root.mName.empty() || root.mDirectory.empty());
  }
  EXPECT_EQ(UniversalPath(u"file", u"", u"n").GetRootPath().mName, u"n");

  const UniversalPath folder(u"file", Dir(u"|Users|Pat|"), u"");
  const struct { const char16_t* dir; const char16_t* name; bool child; } kChildren[] = {
      {u"|users|pat|", u"a.txt", true},  {u"|Users|Pat|", u"", false},
      {u"|Users|Pat|docs|", u"", true},  {u"|Users|Patrick|", u"", false},
      {u"|Users|", u"Pat", false},       {u"Users|Pat|docs|", u"x", false},
  };
  for (const auto& c : kChildren) {
    EXPECT_EQ(folder.IsMyChild(UniversalPath(u"file", Dir(c.dir), c.name)), c.child)
        << Utf8(Dir(c.dir)) << Utf8(c.name);
  }
  EXPECT_FALSE(UniversalPath(u"file", Dir(u"|Users|"), u"x")
                   .IsMyChild(UniversalPath(u"file", Dir(u"|Users|a|"), u"y")));

  UniversalPath deep(u"file", Dir(u"|a|b|c|"), u"f");
  EXPECT_EQ(deep.GetChildSubPath(UniversalPath(u"file", Dir(u"|a|"), u"")), Dir(u"b|c"));
  EXPECT_EQ(deep.GetChildSubPath(UniversalPath(u"file", Dir(u"|a|b|c|"), u"")), u"");
  EXPECT_EQ(deep.GetChildSubPath(UniversalPath(u"file", Dir(u"|x|"), u"")), u"");
}

TEST(UniversalPathTest, SubPaths) {
  const struct {
    const char16_t* dir;
    const char16_t* sub;
    bool ok;
    const char16_t* outDir;
    const char16_t* outName;
  } kCases[] = {
      {u"|a|", u"/sub/x.txt", true, u"|a|sub|", u"x.txt"},
      {u"|a|", u"x/y.txt", true, u"|a|", u"x_y.txt"},
      {u"|a|", u"/sub/../x", false, u"|a|", u"old"},
      {u"|a|", u"/.hidden", false, u"|a|", u"old"},
      {u"|a|", u"", false, u"|a|", u"old"},
      {u"|", u"x", false, u"|", u"old"},  // an invalid path is refused
  };
  for (const auto& c : kCases) {
    UniversalPath p(u"file", Dir(c.dir), u"old");
    EXPECT_EQ(p.AppendSubPath(c.sub), c.ok) << Utf8(c.sub);
    EXPECT_EQ(p.mDirectory, Dir(c.outDir)) << Utf8(c.sub);
    EXPECT_EQ(p.mName, unistring(c.outName)) << Utf8(c.sub);
  }
}

TEST(UniversalPathTest, EqualityAndMatching) {
  EXPECT_EQ(UniversalPath(u"filemac", Dir(u"|Users|PAT|"), u"A.txt"),
            UniversalPath(u"file", Dir(u"|users|pat|"), u"a.TXT"));
  EXPECT_EQ(UniversalPath(u"imagemac", Dir(u"|a|"), u"x"), UniversalPath(u"image", Dir(u"|a|"), u"x"));
  EXPECT_NE(UniversalPath(u"FILE", Dir(u"|a|"), u"x"), UniversalPath(u"file", Dir(u"|a|"), u"x"));
  EXPECT_NE(UniversalPath(u"file", Dir(u"|a|"), u"x"), UniversalPath(u"image", Dir(u"|a|"), u"x"));
  // Non-ASCII letters fold too.
  EXPECT_EQ(UniversalPath(u"file", Dir(u"|\u00C9t\u00C9|"), u"\u0394"),
            UniversalPath(u"file", Dir(u"|\u00E9t\u00E9|"), u"\u03B4"));

  const UniversalPath me(u"file", Dir(u"|a|"), u"Notes");
  const struct { const char16_t* dir; const char16_t* name; int32_t match; } kMatches[] = {
      {u"|A|", u"notes", 0}, {u"|b|", u"NOTES", 2}, {u"|a|", u"notes.txt", 1},
      {u"|b|", u"Notes.qnr12", 3}, {u"|a|", u"other", -1},
  };
  for (const auto& c : kMatches) {
    EXPECT_EQ(me.CaseInsensitiveMatch(UniversalPath(u"x", Dir(c.dir), c.name)), c.match)
        << Utf8(c.name);
  }
  EXPECT_TRUE(UniversalPath(u"file", Dir(u"|a|"), u"db.QNR12")
                  .SameFile(UniversalPath(u"odbc", Dir(u"|A|"), u"DB"), u".qnr12"));
  EXPECT_FALSE(UniversalPath(u"file", Dir(u"|a|"), u"db.txt")
                   .SameFile(UniversalPath(u"file", Dir(u"|a|"), u"db"), u".qnr12"));

  // A consistent order for sorted containers: type, then folder, then name.
  std::vector<UniversalPath> sorted = {
      UniversalPath(u"image", Dir(u"|a|"), u"a"), UniversalPath(u"file", Dir(u"|b|"), u"a"),
      UniversalPath(u"file", Dir(u"|a|"), u"b"), UniversalPath(u"file", Dir(u"|a|"), u"a")};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0].GetUserEntryFormat(), u"file:/a/a");
  EXPECT_EQ(sorted[1].GetUserEntryFormat(), u"file:/a/b");
  EXPECT_EQ(sorted[2].GetUserEntryFormat(), u"file:/b/a");
  EXPECT_EQ(sorted[3].GetUserEntryFormat(), u"image:/a/a");
  EXPECT_GT(UniversalPathCompare(sorted[3], sorted[0]), 0);
  EXPECT_TRUE(sorted[3] > sorted[0]);
  EXPECT_EQ(UniversalPathCompare(sorted[1], sorted[1]), 0);
}

TEST(UniversalPathTest, RelativeAndAbsoluteResolution) {
  const struct {
    const char16_t* type;
    const char16_t* dir;
    const char16_t* baseType;
    const char16_t* baseDir;
    int code;
    const char16_t* outType;
    const char16_t* outDir;
  } kRelative[] = {
      {u"filemac", u"|Users|pat|docs|", u"file", u"|Users|pat|", 0, u"file", u"docs|"},
      {u"filemac", u"|Users|pat|docs|", u"file", u"|Users|kim|", 0, u"file", u"^|pat|docs|"},
      {u"filemac", u"|Users|pat|docs|", u"file", u"|Volumes|x|", 0, u"filemac", u"|Users|pat|docs|"},
      {u"file", u"|a|b|", u"file", u"|a|b|", 0, u"file", u""},
      {u"file", u"|a|", u"file", u"|a|b|c|", 0, u"file", u"^|^|"},
      {u"file", u"|A|", u"file", u"|a|", 0, u"file", u"|A|"},  // case matters
      {u"qnnet", u"|h|x|", u"file", u"|h|", 0, u"file", u"x|"},
      {u"filewin", u"|C:|a|", u"file", u"|C:|", 0, u"file", u"a|"},
      {u"filelocalunix", u"|a|b|", u"file", u"|a|", 0, u"filelocal", u"b|"},
      {u"fileunix", u"|a|b|", u"file", u"|a|", 0, u"file", u"b|"},
      {u"xunix", u"|a|b|", u"file", u"|a|", 0, u"xunix", u"b|"},
      {u"qnr", u"|a|b|", u"file", u"|a|", 0, u"qnr", u"b|"},
      {u"file", u"a|b|", u"file", u"|a|", 20300, u"file", u"a|b|"},
      {u"file", u"|a|", u"file", u"", 20300, u"file", u"|a|"},
      {u"file", u"", u"file", u"|a|", 20300, u"file", u""},
  };
  for (const auto& c : kRelative) {
    UniversalPath p(c.type, Dir(c.dir), u"n.txt");
    EXPECT_EQ(p.SetRelativeTo(UniversalPath(c.baseType, Dir(c.baseDir), u"base")).code, c.code)
        << Utf8(Dir(c.dir)) << " vs " << Utf8(Dir(c.baseDir));
    EXPECT_EQ(p.mType, unistring(c.outType)) << Utf8(Dir(c.dir));
    EXPECT_EQ(p.mDirectory, Dir(c.outDir)) << Utf8(Dir(c.dir)) << " vs " << Utf8(Dir(c.baseDir));
    EXPECT_EQ(p.mName, u"n.txt");
  }

  const struct {
    const char16_t* dir;
    const char16_t* baseType;
    const char16_t* baseDir;
    int code;
    const char16_t* outType;
    const char16_t* outDir;
  } kAbsolute[] = {
      {u"^|^|x|", u"file", u"|a|b|c|", 0, u"file", u"|a|x|"},
      {u"", u"file", u"|a|b|", 0, u"file", u"|a|b|"},
      {u"x|^|y|", u"file", u"|a|", 0, u"file", u"|a|x|^|y|"},
      {u"^|^|^|^|x|", u"file", u"|a|", 0, u"file", u"|x|"},  // stops at the root
      {u"x|", u"qnnet", u"|host|", 0, u"qnnet", u"|host|x|"},
      {u"|a|", u"file", u"|b|", 20300, u"file", u"|a|"},
      {u"x|", u"file", u"b|", 20300, u"file", u"x|"},
      {u"x|", u"file", u"", 20300, u"file", u"x|"},
  };
  for (const auto& c : kAbsolute) {
    UniversalPath p(u"file", Dir(c.dir), u"n.txt");
    EXPECT_EQ(p.SetAbsoluteFrom(UniversalPath(c.baseType, Dir(c.baseDir), u"base.txt")).code,
              c.code)
        << Utf8(Dir(c.dir));
    EXPECT_EQ(p.mType, unistring(c.outType));
    EXPECT_EQ(p.mDirectory, Dir(c.outDir)) << Utf8(Dir(c.dir));
    EXPECT_EQ(p.mName, u"n.txt");
  }

  // Relative and back again gives the path it started from.
  UniversalPath base(u"file", Dir(u"|Users|kim|work|"), u"");
  UniversalPath p(u"file", Dir(u"|Users|pat|docs|"), u"a.txt");
  const UniversalPath original = p;
  ASSERT_EQ(p.SetRelativeTo(base).code, 0);
  EXPECT_EQ(p.mDirectory, Dir(u"^|^|pat|docs|"));
  ASSERT_EQ(p.SetAbsoluteFrom(base).code, 0);
  EXPECT_EQ(p.mDirectory, original.mDirectory);
  EXPECT_EQ(p, original);
}

TEST(UniversalPathTest, UserEntryFormReading) {
  const struct {
    const char16_t* text;
    const char16_t* type;
    const char16_t* dir;
    const char16_t* name;
    bool valid;
  } kCases[] = {
      {u"/C:/Temp/a.txt", u"file", u"|C:|Temp|", u"a.txt", true},
      {u"$var/a.txt", u"", u"$var|", u"a.txt", true},
      {u"file:x/a%2Fb", u"file", u"x|", u"a/b", true},
      {u"file:a%2Fb/c", u"file", u"a|b|", u"c", true},
      {u"file:../shared/x.qnr12", u"file", u"^|shared|", u"x.qnr12", true},
      {u"file:../../a/", u"file", u"^|^|a|", u"", true},
      {u"file:./a/b", u"file", u".|a|", u"b", true},
      {u"file:/v2../x..y/a", u"file", u"|v2..|x..y|", u"a", true},
      {u"file:/a/../..../b", u"file", u"|a|^|....|", u"b", true},
      {u"file:%2E%2E/b", u"file", u"^|", u"b", true},
      {u"qnnet:/10.0.0.5/Sales.qnr12", u"qnnet", u"|10.0.0.5|", u"Sales.qnr12", true},
      {u"imagemac:/a/b%25c.png", u"imagemac", u"|a|", u"b%c.png", true},
      {u"size:10,20", u"size", u"", u"10,20", true},
      {u"a.txt", u"file", u"", u"a.txt", true},
      {u"file:", u"file", u"", u"", false},
      {u"file:/a.txt", u"file", u"|", u"a.txt", false},
      {u"ty%2Fpe:/a/", u"ty/pe", u"|a|", u"", true},
      {u"file:/a/b\uE000c", u"file", u"|a|", u"b\uE000c", false},
      {u"x/y:/a/b", u"x/y", u"|a|", u"b", true},
  };
  for (const auto& c : kCases) {
    UniversalPath p;
    EXPECT_EQ(p.SetUserEntryFormat(c.text), c.valid) << Utf8(c.text);
    EXPECT_EQ(p.mType, unistring(c.type)) << Utf8(c.text);
    EXPECT_EQ(p.mDirectory, Dir(c.dir)) << Utf8(c.text);
    EXPECT_EQ(p.mName, unistring(c.name)) << Utf8(c.text);
  }

  const struct { const char16_t* in; const char16_t* out; } kDecode[] = {
      {u"%41", u"A"},      {u"%4", u"%4"},       {u"%zz", u"%zz"},  {u"%", u"%"},
      {u"%4g%41", u"%4gA"}, {u"%%41", u"%%41"},  {u"a%2fb", u"a/b"}, {u"%FF", u"\u00FF"},
      {u"%e0%80", u"\u00E0\u0080"},
  };
  for (const auto& c : kDecode) EXPECT_EQ(URLLightDecode(c.in), unistring(c.out)) << Utf8(c.in);
  EXPECT_EQ(URLLightEncode(u"a/b%c:d"), u"a%2Fb%25c:d");
}

TEST(UniversalPathTest, UserEntryFormWriting) {
  const struct {
    const char16_t* type;
    const char16_t* dir;
    const char16_t* name;
    const char16_t* text;
  } kCases[] = {
      {u"file", u"|Users|pat|", u"a/b.txt", u"file:/Users/pat/a%2Fb.txt"},
      {u"file", u"^|shared|", u"x.qnr12", u"file:../shared/x.qnr12"},
      {u"qnnet", u"|10.0.0.5|", u"Sales.qnr12", u"qnnet:/10.0.0.5/Sales.qnr12"},
      {u"", u"a%b|", u"c", u"a%25b/c"},
      {u"file", u"|C:|", u"100%.txt", u"file:/C:/100%25.txt"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UniversalPath(c.type, Dir(c.dir), c.name).GetUserEntryFormat(), unistring(c.text));
  }
}

// Generated paths with awkward characters survive the user-entry form.  A
// '/' survives in names only: the folder text is decoded before it is split
// at '/', so "%2F" inside a folder reads as a separator.
TEST(UniversalPathTest, UserEntryRoundTripOfGeneratedPaths) {
  const std::u16string_view kPieces[] = {
      u"a"sv, u"/"sv, u"%"sv, u":"sv, u"%41"sv, u"\xDFFF"sv, u"\uE002"sv, u"\xDFFF\uE002"sv,
      u"\u00E9"sv, u"\u4E2D"sv, u"\U0001F600"sv, u" "sv, u"."sv, u"\\"sv, u"$"sv, u"%2F"sv,
  };
  const size_t n = std::size(kPieces);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  auto element = [&](bool folder) {
    unistring e;
    size_t len = 1 + next() % 4;
    while (e.size() < len) {
      std::u16string_view piece = kPieces[next() % n];
      if (!(folder && piece == u"/"sv)) e.append(piece);
    }
    if (e == u"." || e == u"..") e += u"x";
    return e;
  };
  for (int round = 0; round < 300; ++round) {
    UniversalPath p;
    p.mType = (round % 3 == 0) ? unistring(u"filemac") : unistring(u"file");
    int shape = next() % 3;
    if (shape == 0) p.mDirectory.push_back(UniversalPath::kCharPathSeparator);
    if (shape == 1) {
      p.mDirectory.push_back(UniversalPath::kCharParentDirectory);
      p.mDirectory.push_back(UniversalPath::kCharPathSeparator);
    }
    size_t folders = 1 + next() % 3;
    for (size_t i = 0; i < folders; ++i) {
      p.mDirectory += element(true);
      p.mDirectory.push_back(UniversalPath::kCharPathSeparator);
    }
    if (next() % 4 != 0) p.mName = element(false);
    ASSERT_TRUE(p.IsValid());
    const unistring text = p.GetUserEntryFormat();
    UniversalPath back;
    EXPECT_TRUE(back.SetUserEntryFormat(text)) << Utf8(text);
    EXPECT_EQ(back.mType, p.mType) << Utf8(text);
    EXPECT_EQ(back.mDirectory, p.mDirectory) << Utf8(text);
    EXPECT_EQ(back.mName, p.mName) << Utf8(text);
  }
}

TEST(UniversalPathTest, NativeNamesUrlsAndErrors) {
  const struct { std::u16string_view name; bool ok; } kNames[] = {
      {u"a.txt"sv, true},   {u"a:b"sv, false},       {u"a\tb"sv, false},
      {u"\x1F"sv, false},    {u"a/b"sv, true},         {u""sv, true},
  };
  for (const auto& c : kNames) {
    EXPECT_EQ(UniversalPath::PlatformCheckName(unistring(c.name)), c.ok) << Utf8(unistring(c.name));
  }
  EXPECT_TRUE(UniversalPath::PlatformCheckName(unistring(255, u'n')));
  EXPECT_FALSE(UniversalPath::PlatformCheckName(unistring(256, u'n')));
  EXPECT_EQ(UniversalPath::PlatformGetMaximumFilenameLength(), 255u);

  const struct { const char* domain; int64_t code; int expected; } kErrors[] = {
      {"NSPOSIXErrorDomain", ENOENT, 20405}, {"NSPOSIXErrorDomain", EACCES, 20402},
      {"NSPOSIXErrorDomain", ENOSPC, 809},    {"NSCocoaErrorDomain", 0, 0},
      {"NSCocoaErrorDomain", 4, 20405},       {"NSCocoaErrorDomain", 260, 20405},
      {"NSCocoaErrorDomain", 255, 20402},     {"NSCocoaErrorDomain", 257, 20402},
      {"NSCocoaErrorDomain", 513, 20402},     {"NSCocoaErrorDomain", 256, 20410},
      {"NSCocoaErrorDomain", 259, 20410},     {"NSCocoaErrorDomain", 258, 20403},
      {"NSCocoaErrorDomain", 514, 20403},     {"NSCocoaErrorDomain", 512, 20409},
      {"NSCocoaErrorDomain", 640, 809},       {"NSCocoaErrorDomain", 3072, -1},
      {"NSURLErrorDomain", 4, -1},            {"NSPOSIXErrorDomain", -5, -1},
  };
  for (const auto& c : kErrors) {
    PlatformError e{c.domain, c.code};
    EXPECT_EQ(ConvertNSError(&e).code, c.expected) << c.domain << " " << c.code;
  }
  EXPECT_EQ(ConvertNSError(nullptr).code, 0);

  // The split without the file system: the caller says folder or file.
  UniversalPath p;
  p.SetCommandLineFormat(unistring(u"/a/b/"), false);
  EXPECT_EQ(p.mType, u"filemac");
  EXPECT_EQ(p.mDirectory, Dir(u"|a|b|"));
  EXPECT_TRUE(p.mName.empty());
  p.SetCommandLineFormat(unistring(u"/a/b"), true);
  EXPECT_EQ(p.mDirectory, Dir(u"|a|b|"));
  p.SetCommandLineFormat(unistring(u"/a/b"), false);
  EXPECT_EQ(p.mName, u"b");

  EXPECT_TRUE(p.SetOSCommandLineFormat("/nonexistent-dir/x.txt"));
  EXPECT_EQ(p.mName, u"x.txt");
  EXPECT_FALSE(p.SetOSCommandLineFormat("/"));
  EXPECT_FALSE(p.SetOSCommandLineFormat(std::string("/a\0b", 4)));
  EXPECT_EQ(StdioPath(UniversalPath(u"file", Dir(u"|t|"), u"\u00E9")).str(), "/t/\xC3\xA9");
  EXPECT_STREQ(StdioPath(UniversalPath(u"qnnet", Dir(u"|h|"), u"x")).c_str(), "");

  const struct { const char* url; bool ok; const char* native; } kUrls[] = {
      {"file:///var/a%20b.txt", true, "/var/a b.txt"},
      {"FILE://localhost/x/y", true, "/x/y"},
      {"file:///a/b%2Fc", true, "/a/b/c"},
      {"http://h/x", false, ""},
      {"file://otherhost/x", false, ""},
      {"file:", false, ""},
      {"", false, ""},
      {"file:///a%00b", false, ""},
  };
  for (const auto& c : kUrls) {
    UniversalPath u;
    EXPECT_EQ(u.SetFromURL(c.url), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(u.GetOSCommandLineFormat(), c.native) << c.url;
    }
  }
  EXPECT_EQ(UniversalPath(u"file", Dir(u"|a b|"), u"").CopyAsURL(), "file:///a%20b/");
  EXPECT_EQ(UniversalPath(u"file", Dir(u"|a|"), u"b").CopyAsURL(true), "file:///a/b/");
  EXPECT_EQ(UniversalPath(u"qnnet", Dir(u"|a|"), u"b").CopyAsURL(), "");
}

// Native names with '%', ':', '#', non-ASCII and characters next to U+E000
// survive the native form and the file URL.  (A lone surrogate has no
// native form at all: 20301.)
TEST(UniversalPathTest, NativeRoundTripOfGeneratedNames) {
  const std::u16string_view kPieces[] = {
      u"a"sv, u"%"sv, u"%41"sv, u":"sv, u"#"sv, u"?"sv, u"\uE002"sv, u"\uE0FF\uD7FF"sv, u"\u00E9"sv,
      u"\U0001F600"sv, u" "sv, u"\\"sv, u"%2F"sv,
  };
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 200; ++round) {
    UniversalPath p(u"filemac", Dir(u"|tmp|"), u"");
    for (int e = 0, n = 1 + next() % 2; e < n; ++e) {
      unistring element;
      for (int i = 0, len = 1 + next() % 4; i < len; ++i) element.append(kPieces[next() % std::size(kPieces)]);
      p.SetToChild(element);
    }
    for (int i = 0, len = 1 + next() % 4; i < len; ++i) p.mName.append(kPieces[next() % std::size(kPieces)]);
    if (p.mName == u"." || p.mName == u"..") continue;
    const std::string native = p.GetOSCommandLineFormat();
    ASSERT_FALSE(native.empty());
    UniversalPath back;
    ASSERT_TRUE(back.SetCommandLineFormat(native)) << native;
    EXPECT_EQ(back.mDirectory, p.mDirectory) << native;
    EXPECT_EQ(back.mName, p.mName) << native;
    UniversalPath viaURL;
    ASSERT_TRUE(viaURL.SetFromURL(p.CopyAsURL())) << p.CopyAsURL();
    EXPECT_EQ(viaURL.GetOSCommandLineFormat(), native) << p.CopyAsURL();
  }
}

}  // namespace
}  // namespace UniversalPath_test
}  // namespace Velmar

#include "Velmar/Support/Files/ForEachFileFunctor.h"

#include "Velmar/Support/Files/Directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace ForEachFileFunctor_test {
namespace {

using testing::ReadNative;
using testing::RunInChild;
using testing::TempFolder;
using testing::WriteNative;

unistring U(const std::string& s) {
  unistring u;
  for (char c : s) u.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return u;
}

Directory Dir(const std::string& native) {
  UniversalPath p;
  p.SetCommandLineFormat(U(native.back() == '/' ? native : native + "/"), true);
  return Directory(p);
}

std::set<std::string> Names(const std::vector<UniversalPath>& list) {
  std::set<std::string> out;
  for (const auto& p : list) {
    std::string s = p.GetOSCommandLineFormat();
    out.insert(s);
  }
  return out;
}

bool NativeExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// A tree three levels deep with a hidden file at each level.
void MakeTree(const TempFolder& t, const std::string& top) {
  ::mkdir(t.Native(top).c_str(), 0755);
  ::mkdir(t.Native(top + "/a").c_str(), 0755);
  ::mkdir(t.Native(top + "/a/b").c_str(), 0755);
  WriteNative(t.Native(top + "/f1.txt"), "one");
  WriteNative(t.Native(top + "/.hidden"), "h");
  WriteNative(t.Native(top + "/a/f2.png"), "two");
  WriteNative(t.Native(top + "/a/.h2"), "h2");
  WriteNative(t.Native(top + "/a/b/f3.png.bak"), "three");
}

class CountingFunctor : public ForEachFileFunctor {
 public:
  CountingFunctor() : ForEachFileFunctor(kAllEntries, kIncludeHidden) {}
  bool operator()(const UniversalPath& path) override {
    seen.push_back(path);
    return true;
  }
  using ForEachFileFunctor::operator();
  std::vector<UniversalPath> seen;
};

TEST(ForEachFileFunctorTest, DepthLimitsAndListing) {
  TempFolder t;
  MakeTree(t, "tree");
  Directory top = Dir(t.Native("tree"));

  CountingFunctor tooDeep;
  EXPECT_EQ(top.ProcessFiles(tooDeep, 101).code, -1);
  EXPECT_TRUE(tooDeep.seen.empty());

  CountingFunctor shallow;
  EXPECT_EQ(top.ProcessFiles(shallow, 1).code, 0);
  EXPECT_EQ(shallow.seen.size(), 3u);  // f1.txt, .hidden, a/

  CountingFunctor deep;
  EXPECT_EQ(top.ProcessFiles(deep, 100).code, 0);
  EXPECT_EQ(deep.seen.size(), 7u);

  std::vector<UniversalPath> all;
  EXPECT_EQ(top.EnumerateContents(all, ForEachFileFunctor::kAllEntries).code, 0);
  EXPECT_EQ(Names(all), (std::set<std::string>{t.Native("tree/f1.txt"), t.Native("tree/a/")}));

  std::vector<UniversalPath> folders;
  EXPECT_EQ(top.EnumerateContents(folders, ForEachFileFunctor::kFoldersOnly).code, 0);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].isFolder());

  std::vector<UniversalPath> none;
  EXPECT_EQ(Dir(t.Native("missing")).EnumerateContents(none, ForEachFileFunctor::kAllEntries).code,
            20500);
}

TEST(ForEachFileFunctorTest, TooLongFolderPathIsRefused) {
  std::string longPath = "/tmp/" + std::string(1100, 'x') + "/";
  UniversalPath p;
  p.SetCommandLineFormat(U(longPath), true);
  CountingFunctor f;
  Error err = Directory(p).ProcessFiles(f, 1);
  EXPECT_NE(err.code, 0);
  EXPECT_TRUE(f.seen.empty());
}

// A tree whose deepest folder's path text, with its closing "/", is one
// byte past what the walk's buffer holds: the walk lists the folder and
// refuses to descend into it with 20403.
TEST(ForEachFileFunctorTest, WalkRefusesToDescendPastItsBuffer) {
  TempFolder t;
  std::string folder = t.Native("deep");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Folders of 200 bytes, then one of whatever makes the path 1,024 bytes
  // long without its closing "/".
  size_t folders = 1;  // the last one
  while (folder.size() + 1 + 200 < 1024 - 20) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ++folders;
  }
  const std::string last = folder + "/" + std::string(1024 - folder.size() - 1, 'z');
  ASSERT_EQ(last.size(), 1024u);
  ASSERT_EQ(::mkdir(last.c_str(), 0755), 0);
  WriteNative(last + "/unseen", "x");

  CountingFunctor f;
  EXPECT_EQ(Dir(t.Native("deep")).ProcessFiles(f, 100).code, 20403);
  // Every folder down to the last is listed; nothing inside the last is.
  ASSERT_EQ(f.seen.size(), folders);
  EXPECT_TRUE(f.seen.back().isFolder());
  EXPECT_NE(f.seen.back().mDirectory.find(unistring(std::u16string(150, u'z'))), unistring::npos);
}

TEST(ForEachFileFunctorTest, IsEmptyIgnoresHiddenEntries) {
  TempFolder t;
  ::mkdir(t.Native("e").c_str(), 0755);
  EXPECT_TRUE(Dir(t.Native("e")).IsEmpty());
  WriteNative(t.Native("e/.only"), "x");
  EXPECT_TRUE(Dir(t.Native("e")).IsEmpty());
  WriteNative(t.Native("e/seen"), "x");
  EXPECT_FALSE(Dir(t.Native("e")).IsEmpty());
  EXPECT_TRUE(Dir(t.Native("nope")).IsEmpty());
}

TEST(ForEachFileFunctorTest, DeleteAllAndDeleteContents) {
  TempFolder t;
  MakeTree(t, "d1");
  EXPECT_EQ(Dir(t.Native("d1")).DeleteAll().code, 0);
  EXPECT_FALSE(NativeExists(t.Native("d1")));

  MakeTree(t, "d2");
  EXPECT_EQ(Dir(t.Native("d2")).DeleteContents().code, 0);
  EXPECT_TRUE(NativeExists(t.Native("d2")));
  EXPECT_TRUE(Dir(t.Native("d2")).IsEmpty());
  EXPECT_FALSE(NativeExists(t.Native("d2/.hidden")));
}

TEST(ForEachFileFunctorTest, DeleteAllReportsFirstFailureAndDeletesTheRest) {
  TempFolder t;
  int rc = 0;
  // The tree belongs to the unprivileged user the child becomes.
  MakeTree(t, "e");
  std::string cmd = "chown -R 65534:65534 " + t.Native("e");
  ASSERT_EQ(::system(cmd.c_str()), 0);
  ::chmod(t.Native("e/a/b").c_str(), 0555);
  rc = RunInChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    Error err = Dir(t.Native("e")).DeleteAll();
    if (err.code != 20402) return 1;
    if (NativeExists(t.Native("e/f1.txt")) || NativeExists(t.Native("e/a/f2.png")) ||
        NativeExists(t.Native("e/.hidden")))
      return 2;
    if (!NativeExists(t.Native("e/a/b/f3.png.bak"))) return 3;
    if (!NativeExists(t.Native("e/a"))) return 4;
    return 0;
  });
  ::chmod(t.Native("e/a/b").c_str(), 0755);
  EXPECT_EQ(rc, 0);
}

TEST(ForEachFileFunctorTest, CopyToStopsAtAFileItCannotRead) {
  TempFolder t;
  MakeTree(t, "src");
  std::string cmd = "chown -R 65534:65534 " + t.Native("");
  ASSERT_EQ(::system(cmd.c_str()), 0);
  ::chmod(t.Native("src/a/f2.png").c_str(), 0000);
  int rc = RunInChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    Error err = Dir(t.Native("src")).CopyTo(Dir(t.Native("dst")), false);
    if (err.code == 0) return 1;  // a file was left behind and no one was told
    if (NativeExists(t.Native("dst/a/f2.png")) &&
        ReadNative(t.Native("dst/a/f2.png")) == "two")
      return 2;
    return 0;
  });
  ::chmod(t.Native("src/a/f2.png").c_str(), 0644);
  EXPECT_EQ(rc, 0);
}

// A walk on a thread whose task handler says the thread is being ended
// lists the top folder's entries but descends into none (error 1).
TEST(ForEachFileFunctorTest, WalkStopsBeforeADescentWhenTheThreadEnds) {
  TempFolder t;
  MakeTree(t, "tree");
  Error result;
  std::vector<UniversalPath> seen;
  std::thread walker([&] {
    TaskHandler handler;
    handler.SetTerminated(true);
    Thread::CurrentThread()->SetDefaultTaskHandler(&handler);
    CountingFunctor f;
    result = Dir(t.Native("tree")).ProcessFiles(f, 100);
    seen = f.seen;
    Thread::CurrentThread()->SetDefaultTaskHandler(nullptr);
  });
  walker.join();
  EXPECT_EQ(result.code, 1);
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(Names(seen).count(t.Native("tree/a/f2.png")), 0u) << "descended";
}

TEST(ForEachFileFunctorTest, CopyTo) {
  TempFolder t;
  MakeTree(t, "src");
  ::mkdir(t.Native("dst").c_str(), 0755);
  WriteNative(t.Native("dst/old"), "old");
  Directory src = Dir(t.Native("src"));
  EXPECT_EQ(src.CopyTo(Dir(t.Native("dst")), false).code, 20406);
  EXPECT_TRUE(NativeExists(t.Native("dst/old")));

  EXPECT_EQ(src.CopyTo(Dir(t.Native("dst")), true).code, 0);
  EXPECT_FALSE(NativeExists(t.Native("dst/old")));
  EXPECT_EQ(ReadNative(t.Native("dst/a/b/f3.png.bak")), "three");
  EXPECT_EQ(ReadNative(t.Native("dst/.hidden")), "h");

  // Missing parents of the destination are made, also for a source of files only.
  ::mkdir(t.Native("flat").c_str(), 0755);
  WriteNative(t.Native("flat/x"), "x");
  EXPECT_EQ(Dir(t.Native("flat")).CopyTo(Dir(t.Native("p/q/r")), false).code, 0);
  EXPECT_EQ(ReadNative(t.Native("p/q/r/x")), "x");
}

TEST(ForEachFileFunctorTest, ExtensionAndPatternFunctors) {
  FileExtensionCheckFunctor png(u".png", false);
  auto file = [](const char16_t* dir, const char16_t* name) {
    return UniversalPath(u"filemac", dir, name);
  };
  EXPECT_TRUE(png(file(u"", u"a.png"), false, false));
  EXPECT_FALSE(png(file(u"", u"a.PNG"), false, false));
  EXPECT_FALSE(png(file(u"", u"a.png.bak"), false, false));
  EXPECT_FALSE(png(file(u"", u".x.png"), false, true));

  TempFolder t;
  for (const char* n : {"123", "ab7", "9"}) WriteNative(t.Native(n), "x");
  std::vector<UniversalPath> list;
  BuildUniversalPathListBasedOnFileNamePatternFunctor pat;
  pat.mList = &list;
  pat.mPattern = u"0123456789";
  pat.mMatchMode = 3;
  EXPECT_EQ(Dir(t.Native("")).ProcessFiles(pat, 1).code, 0);
  EXPECT_EQ(Names(list), (std::set<std::string>{t.Native("ab7")}));

  std::vector<UniversalPath> pngs;
  MakeTree(t, "tree");
  BuildPathListExtensionFunctor ext(u".png", true);
  ext.mList = &pngs;
  EXPECT_EQ(Dir(t.Native("tree")).ProcessFiles(ext, 100).code, 0);
  EXPECT_EQ(Names(pngs), (std::set<std::string>{t.Native("tree/a/f2.png")}));
}

TEST(ForEachFileFunctorTest, DiskSpaceUsageStopsAtLimit) {
  TempFolder t;
  for (int i = 0; i < 5; ++i) WriteNative(t.Native("f" + std::to_string(i)), std::string(100, 'x'));
  ::link(t.Native("f0").c_str(), t.Native("linked").c_str());
  uint64_t total = 0;
  DiskSpaceUsageFunctor all;
  all.mFlags = ForEachFileFunctor::kWantStatus;
  all.mTotal = &total;
  EXPECT_EQ(Dir(t.Native("")).ProcessFiles(all, 1).code, 0);
  EXPECT_EQ(total, 400u);  // the two links of f0 are not counted

  uint64_t limited = 0;
  uint64_t limit = 200;
  DiskSpaceUsageFunctor some;
  some.mFlags = ForEachFileFunctor::kWantStatus;
  some.mTotal = &limited;
  some.mLimit = &limit;
  some.mCountLinked = true;
  EXPECT_EQ(Dir(t.Native("")).ProcessFiles(some, 1).code, 0);
  EXPECT_EQ(limited, 200u);
}

}  // namespace
}  // namespace ForEachFileFunctor_test
}  // namespace Velmar

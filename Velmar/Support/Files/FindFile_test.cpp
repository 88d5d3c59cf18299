// Tests of the candidate-list file searches and of renaming.
#include "Velmar/Support/Files/FindFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace FindFile_test {
namespace {

using testing::ReadNative;
using testing::RunInChild;
using testing::TempFolder;
using testing::WriteNative;

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

UniversalPath Rel(const unistring& type, const char16_t* name, const char16_t* dir = u"") {
  return UniversalPath(type, dir, name);
}

bool Never(const UniversalPath&, void* context, bool) {
  ++*static_cast<int*>(context);
  return false;
}

bool AcceptMissing(const UniversalPath&, void*, bool exists) { return !exists; }

TEST(StripPrefixPlatformTest, Table) {
  const struct {
    const char16_t* in;
    const unistring& out;
  } cases[] = {{u"filemac", UniversalPath::kType_File},   {u"FileMac", UniversalPath::kType_File},
               {u"imagemac", UniversalPath::kType_Image}, {u"MOVIEMAC", UniversalPath::kType_Movie},
               {u"file", UniversalPath::kType_File},      {u"qnnet", UniversalPath::kType_QNNet}};
  for (const auto& c : cases) EXPECT_EQ(StripPrefixPlatform(c.in), c.out);
  EXPECT_EQ(StripPrefixPlatform(u"Other"), u"Other");
}

TEST(FindFileTest, Table) {
  TempFolder tmp;
  WriteNative(tmp.Native("x"), "x");
  WriteNative(tmp.Native("report.csv"), "r");
  ASSERT_EQ(::mkdir(tmp.Native("folder").c_str(), 0755), 0);
  const UniversalPath base = tmp.Path("");
  const unistring file = UniversalPath::kType_File;
  const unistring fileUpper = u"FILE";
  const unistring image = UniversalPath::kType_Image;
  const unistring csv = u".csv";
  const unistring txt = u".txt";

  struct Case {
    const char* what;
    std::vector<UniversalPath> candidates;
    bool skip;
    const unistring* type;
    const unistring* ext;
    FindFileTest test;
    bool found;
    std::string expected;  // native path of the result
  };
  const Case cases[] = {
      {"relative exists", {Rel(file, u"x")}, false, &file, nullptr, nullptr, true, tmp.Native("x")},
      {"type mismatch", {Rel(file, u"x")}, false, &image, nullptr, nullptr, false, ""},
      {"platform type, other case",
       {Rel(UniversalPath::kType_FilePlatform, u"x")}, false, &fileUpper, nullptr, nullptr, true,
       tmp.Native("x")},
      {"folder is not a file", {Rel(file, u"folder")}, false, nullptr, nullptr, nullptr, false, ""},
      {"default extension added", {Rel(file, u"report")}, false, nullptr, &csv, nullptr, true,
       tmp.Native("report.csv")},
      {"extension present: default not tried", {Rel(file, u"report.txt")}, false, nullptr, &csv,
       nullptr, false, ""},
      {"second candidate", {Rel(file, u"missing"), Rel(file, u"x")}, false, nullptr, nullptr,
       nullptr, true, tmp.Native("x")},
      {"skip existence check", {Rel(image, u"skipped"), Rel(file, u"nothing", u"a\uE000")}, true,
       &file, nullptr, nullptr, true, tmp.Native("a/nothing")},
      {"callback decides on a missing file", {Rel(file, u"x"), Rel(file, u"new")}, false, nullptr,
       &txt, AcceptMissing, true, tmp.Native("new.txt")},
      {"absolute candidate", {tmp.Path("x")}, false, nullptr, nullptr, nullptr, true,
       tmp.Native("x")},
  };
  for (const Case& c : cases) {
    UniversalPath result(u"stale", u"stale", u"stale");
    EXPECT_EQ(FindFile(c.candidates, base, result, c.skip, c.type, c.ext, c.test, nullptr), c.found)
        << c.what;
    if (c.found) {
      EXPECT_EQ(result.GetOSCommandLineFormat(), c.expected) << c.what;
    } else {
      EXPECT_TRUE(result.mType.empty() && result.mDirectory.empty() && result.mName.empty())
          << c.what;
    }
  }

  // A relative candidate without an absolute base is passed over.
  UniversalPath result;
  EXPECT_FALSE(FindFile({Rel(file, u"x")}, UniversalPath(), result, true, nullptr, nullptr,
                        nullptr, nullptr));
  int calls = 0;
  EXPECT_FALSE(FindFile({Rel(file, u"x"), Rel(file, u"y")}, base, result, false, nullptr, nullptr,
                        Never, &calls));
  EXPECT_EQ(calls, 2);
}

TEST(FindAndCreateFileTest, FoldersExistingFilesAndCallbacks) {
  TempFolder tmp;
  const UniversalPath base = tmp.Path("");
  const unistring file = UniversalPath::kType_File;
  const std::vector<UniversalPath> deep = {Rel(file, u"out.xml", u"new\uE000deeper\uE000")};
  UniversalPath result;

  EXPECT_FALSE(FindAndCreateFile(deep, base, result, false, nullptr, nullptr, nullptr, false));
  EXPECT_TRUE(result.mName.empty());
  EXPECT_FALSE(Exists(tmp.Native("new")));
  EXPECT_TRUE(FindAndCreateFile(deep, base, result, false, &file, nullptr, nullptr, true));
  EXPECT_EQ(result.GetOSCommandLineFormat(), tmp.Native("new/deeper/out.xml"));
  EXPECT_TRUE(Exists(tmp.Native("new/deeper")));
  EXPECT_FALSE(Exists(tmp.Native("new/deeper/out.xml")));

  // acceptWithoutCreating takes the candidate without touching the disk.
  EXPECT_TRUE(FindAndCreateFile({Rel(file, u"f", u"nowhere\uE000")}, base, result, true, nullptr,
                                nullptr, nullptr, false));
  EXPECT_FALSE(Exists(tmp.Native("nowhere")));

  int calls = 0;
  EXPECT_FALSE(FindAndCreateFile({Rel(file, u"a"), Rel(file, u"b")}, base, result, true, nullptr,
                                 Never, &calls, true));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(Exists(tmp.Native("a")));

  // The place of an existing file is freed when taken.
  WriteNative(tmp.Native("taken"), "old");
  EXPECT_TRUE(FindAndCreateFile({Rel(file, u"taken")}, base, result, false, nullptr, nullptr,
                                nullptr, false));
  EXPECT_FALSE(Exists(tmp.Native("taken")));
}

TEST(FindAndCreateFileTest, UnwritablePlaceKeepsItsFile) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("ro").c_str(), 0755), 0);
  WriteNative(tmp.Native("ro/data"), "precious");
  ASSERT_EQ(::chmod(tmp.Native("ro/data").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(tmp.Native("ro").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir(tmp.Native("rw").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tmp.Native("rw").c_str(), 0777), 0);
  const UniversalPath base = tmp.Path("");
  const unistring file = UniversalPath::kType_File;
  int status = RunInChild([&]() -> int {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    UniversalPath result;
    std::vector<UniversalPath> list = {Rel(file, u"data", u"ro\uE000"),
                                       Rel(file, u"data", u"rw\uE000")};
    if (!FindAndCreateFile(list, base, result, false, nullptr, nullptr, nullptr, false)) return 1;
    return result.GetOSCommandLineFormat() == tmp.Native("rw/data") ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  // The writable file in the read-only folder was not emptied by the trial.
  EXPECT_EQ(ReadNative(tmp.Native("ro/data")), "precious");
  ::chmod(tmp.Native("ro").c_str(), 0755);
}

TEST(RenameTest, ExclusiveAndOverwriting) {
  TempFolder tmp;
  WriteNative(tmp.Native("a"), "A");
  WriteNative(tmp.Native("b"), "B");
  EXPECT_EQ(RenameFileOrDirectory(tmp.Path("a"), u"b", false).code, 20406);
  EXPECT_EQ(ReadNative(tmp.Native("a")), "A");
  EXPECT_EQ(ReadNative(tmp.Native("b")), "B");
  EXPECT_EQ(RenameFileOrDirectory(tmp.Path("a"), u"b", true).code, 0);
  EXPECT_FALSE(Exists(tmp.Native("a")));
  EXPECT_EQ(ReadNative(tmp.Native("b")), "A");
  EXPECT_EQ(RenameFileOrDirectory(tmp.Path("b"), u"c", false).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("c")), "A");
  EXPECT_EQ(RenameFileOrDirectory(tmp.Path("missing"), u"d", false).code, 20405);

  ASSERT_EQ(::mkdir(tmp.Native("dir").c_str(), 0755), 0);
  EXPECT_EQ(RenameFileOrDirectory(tmp.Path("dir/"), u"dir2", false).code, 0);
  EXPECT_TRUE(Exists(tmp.Native("dir2")));
}

TEST(RenameTest, FallbackNeverReplaces) {
  TempFolder tmp;
  WriteNative(tmp.Native("a"), "A");
  WriteNative(tmp.Native("b"), "B");
  EXPECT_EQ(detail::RenameNoReplaceFallback(tmp.Native("a").c_str(), tmp.Native("b").c_str()),
            EEXIST);
  EXPECT_EQ(ReadNative(tmp.Native("a")), "A");
  EXPECT_EQ(ReadNative(tmp.Native("b")), "B");
  EXPECT_EQ(detail::RenameNoReplaceFallback(tmp.Native("a").c_str(), tmp.Native("c").c_str()), 0);
  EXPECT_FALSE(Exists(tmp.Native("a")));
  EXPECT_EQ(ReadNative(tmp.Native("c")), "A");

  ASSERT_EQ(::mkdir(tmp.Native("d1").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Native("d2").c_str(), 0755), 0);
  EXPECT_EQ(detail::RenameNoReplaceFallback(tmp.Native("d1").c_str(), tmp.Native("d2").c_str()),
            EEXIST);
  EXPECT_TRUE(Exists(tmp.Native("d1")));
  EXPECT_EQ(detail::RenameNoReplaceFallback(tmp.Native("d1").c_str(), tmp.Native("d3").c_str()), 0);
  EXPECT_TRUE(Exists(tmp.Native("d3")));
}

}  // namespace
}  // namespace FindFile_test
}  // namespace Velmar

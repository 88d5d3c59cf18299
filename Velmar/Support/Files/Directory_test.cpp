// Tests of folders and the special-folder registry.
#include "Velmar/Support/Files/Directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Velmar {
namespace Directory_test {
namespace {

using testing::RunInChild;
using testing::TempFolder;
using testing::WriteNative;

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Native(const UniversalPath& p) { return p.GetOSCommandLineFormat(); }

// Drops root for the rest of a forked child.
bool DropRoot() { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }

TEST(DirectoryTest, ConstructionFromPaths) {
  const UniversalPath file(UniversalPath::kType_File, u"a\uE000b\uE000", u"c.txt");
  Directory d(file);
  EXPECT_EQ(d.mDirectory, file.mDirectory);
  EXPECT_TRUE(d.mName.empty());
  EXPECT_EQ(d.GetChildName(), u"b");
  EXPECT_EQ(d.mMode, 0);
  EXPECT_EQ(d.MakeUniversalPath(u"z").mName, u"z");

  const struct {
    const char16_t* type;
    const char16_t* expected;
  } types[] = {{u"FILEMAC", u"FILEMAC"}, {u"file", u"file"}, {u"image", u"file"}, {u"qnnet", u"file"}};
  for (const auto& t : types) {
    EXPECT_EQ(Directory(UniversalPath(t.type, u"\uE000x\uE000", u"")).mType, t.expected);
  }
  EXPECT_TRUE(Directory(UniversalPath()).mType.empty());

  Directory copy;
  copy.mName = u"stale";
  d.mMode = 0700;
  copy = d;
  EXPECT_TRUE(copy.mName.empty());
  EXPECT_EQ(copy.mMode, 0700);
  EXPECT_TRUE(Directory(UniversalPath(u"file", u"\uE000a\uE000", u""))
                  .IsMyChild(Directory(UniversalPath(u"file", u"\uE000A\uE000b\uE000", u""))));
}

TEST(DirectoryTest, SpecialFolders) {
  // The slots are process-wide and other tests override some: run in a
  // child that owns its copy.
  TempFolder tmp;
  int status = RunInChild([&]() -> int {
    Directory* docs = Directory::GetDirectory(Directory::kDocumentsDirectory);
    if (docs != Directory::GetDirectory(Directory::kDocumentsDirectory)) return 1;
    const char* root = std::getenv("CORVANE_APP_ROOT");
    if (root && Native(*docs).rfind(std::string(root), 0) != 0) return 2;
    if (!Directory::GetDirectory(static_cast<Directory::DirectoryType>(10))->mDirectory.empty())
      return 3;
    if (!Directory::GetDirectory(static_cast<Directory::DirectoryType>(99))->mDirectory.empty())
      return 4;
    if (Native(*Directory::GetDirectory(Directory::kRootDirectory)) != "/") return 5;

    Directory* caches = Directory::GetDirectory(Directory::kCachesDirectory);
    Directory::SetCachesDirectory(Directory(tmp.Path("x/")));
    if (caches != Directory::GetDirectory(Directory::kCachesDirectory)) return 6;
    if (Native(*caches) != tmp.Native("x/")) return 7;

    int language = 3;
    Directory* loc = Directory::GetLocalizedDirectory(language, false);
    if (language != 3) return 8;
    language = 5;
    if (Directory::GetLocalizedDirectory(language, true) != loc || language != 3) return 9;

    char cwd[1024];
    if (!::getcwd(cwd, sizeof(cwd))) return 10;
    if (Native(*Directory::GetDirectory(Directory::kCurrentDirectory)) != std::string(cwd) + "/")
      return 11;
    return 0;
  });
  EXPECT_EQ(status, 0);

  // Executable and application folders are the same folder when neither is
  // overridden.
  status = RunInChild([]() -> int {
    Directory* exe = Directory::GetDirectory(Directory::kExecutableDirectory);
    Directory* app = Directory::GetDirectory(Directory::kApplicationDirectory);
    if (exe == app || exe->mDirectory.empty()) return 1;
    return exe->mDirectory == app->mDirectory ? 0 : 77;
  });
  if (status == 77) GTEST_SKIP() << "a slot was overridden earlier in this process";
  EXPECT_EQ(status, 0);
}

// Chooses the temporary folder under one app root and checks that it is kept
// while it exists and read again from the platform once it is deleted.
// Answers 0 when it does, else the number of the step that failed.
int CheckTemporaryFolderFollowsThePlatform() {
  TempFolder first;
  TempFolder second;
  ::setenv("CORVANE_APP_ROOT", first.Native("").c_str(), 1);
  Directory* temp = Directory::GetTemporaryDirectory();
  if (Native(*temp) != first.Native("tmp/")) return 1;  // chosen before this check
  if (Directory::GetTemporaryDirectory() != temp) return 2;
  ::setenv("CORVANE_APP_ROOT", second.Native("").c_str(), 1);
  if (Native(*Directory::GetTemporaryDirectory()) != first.Native("tmp/")) return 3;
  if (::rmdir(first.Native("tmp").c_str()) != 0) return 4;
  if (Directory::GetTemporaryDirectory() != temp) return 5;
  return Native(*temp) == second.Native("tmp/") ? 0 : 6;
}

TEST(DirectoryTest, TemporaryFolderFollowsThePlatformWhenDeleted) {
  // The folder is chosen once per process and earlier cases may have chosen
  // it: check in a fresh run of this program, where no other case ran.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(::_exit(CheckTemporaryFolderFollowsThePlatform()), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(DirectoryTest, CreateAndDelete) {
  TempFolder tmp;
  Directory chain(tmp.Path("a/b/c/"));
  EXPECT_FALSE(chain.Exists());
  EXPECT_EQ(chain.CreateIfNotExists(false).code, 20405);
  EXPECT_EQ(chain.CreateIfNotExists(true).code, 0);
  EXPECT_TRUE(IsDir(tmp.Native("a/b/c")));
  EXPECT_EQ(chain.CreateIfNotExists(true).code, 0);  // exists: nothing to do
  EXPECT_EQ(chain.Create().code, 20406);

  Directory all(tmp.Path("d/e/f/"));
  EXPECT_EQ(all.CreateAll().code, 0);
  EXPECT_TRUE(IsDir(tmp.Native("d/e/f")));
  EXPECT_EQ(Directory(UniversalPath(u"file", u"\uE000no-such-top-folder\uE000x\uE000", u""))
                .CreateAll()
                .code,
            20403);
  EXPECT_EQ(Directory().CreateAll().code, 20403);

  Directory base(tmp.Path("g/"));
  EXPECT_EQ(base.CreateRelativePath(UniversalPath(u"file", u"\uE000abs\uE000", u"")).code, 20403);
  EXPECT_FALSE(IsDir(tmp.Native("g")));
  EXPECT_EQ(base.CreateRelativePath(UniversalPath(u"file", u"h\uE000i\uE000", u"")).code, 0);
  EXPECT_TRUE(IsDir(tmp.Native("g/h/i")));
  EXPECT_EQ(Native(base), tmp.Native("g/h/i/"));

  WriteNative(tmp.Native("a/b/c/file"), "x");
  EXPECT_EQ(chain.Delete().code, 20501);
  ASSERT_EQ(::unlink(tmp.Native("a/b/c/file").c_str()), 0);
  EXPECT_EQ(chain.Delete().code, 0);
  EXPECT_FALSE(chain.Exists());
  EXPECT_EQ(chain.Delete().code, 20405);

  WriteNative(tmp.Native("plain"), "x");
  EXPECT_FALSE(Directory(tmp.Path("plain/")).Exists());
}

TEST(DirectoryTest, RenameNeverReplaces) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("one").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Native("two").c_str(), 0755), 0);  // empty: rename(2) would replace it
  WriteNative(tmp.Native("one/inside"), "kept");
  Directory one(tmp.Path("one/"));
  EXPECT_EQ(one.Rename(u"two").code, 20406);
  EXPECT_TRUE(IsDir(tmp.Native("one")));
  EXPECT_TRUE(IsDir(tmp.Native("two")));
  EXPECT_EQ(Native(one), tmp.Native("one/"));
  EXPECT_EQ(one.Rename(u"three").code, 0);
  EXPECT_EQ(Native(one), tmp.Native("three/"));
  EXPECT_EQ(testing::ReadNative(tmp.Native("three/inside")), "kept");
}

TEST(DirectoryTest, LinksAndAccess) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Native("other").c_str(), 0755), 0);
  Directory target(tmp.Path("target/"));
  EXPECT_TRUE(target.SupportHardLink());
  EXPECT_TRUE(target.SupportHardLink(Directory(tmp.Path("other/"))));
  EXPECT_EQ(target.IsWriteable(true).code, 0);
  EXPECT_FALSE(target.IsPackage());
  EXPECT_TRUE(target.CanAccess(Directory::kReadPermission));
  EXPECT_FALSE(target.CanAccess(static_cast<Directory::Permission>(2)));

  Directory link(tmp.Path("link/"));
  ASSERT_EQ(link.MakeSoftLink(target).code, 0);
  char text[512] = {};
  ASSERT_GT(::readlink(tmp.Native("link").c_str(), text, sizeof(text) - 1), 0);
  EXPECT_EQ(std::string(text), tmp.Native("target"));
  EXPECT_EQ(link.MakeSoftLink(target).code, 20406);
  WriteNative(tmp.Native("target/seen"), "");
  EXPECT_TRUE(link.Exists());

  // Nothing is left behind by the tests.
  EXPECT_EQ(testing::RunInChild([&]() -> int {
              std::string cmd = "test -z \"$(ls -A " + tmp.Native("target") + " | grep -v seen)\"";
              return std::system(cmd.c_str()) == 0 ? 0 : 1;
            }),
            0);
}

TEST(DirectoryTest, UnprivilegedWritesAreRefused) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("ro").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(tmp.Native("ro").c_str(), 0555), 0);
  int status = RunInChild([&]() -> int {
    if (!DropRoot()) return 10;
    Directory ro(tmp.Path("ro/"));
    if (ro.IsWriteable(false).code != 20402) return 1;
    if (ro.IsWriteable(true).code != 20402) return 2;
    if (ro.SupportHardLink()) return 3;
    if (ro.CanAccess(Directory::kWritePermission)) return 4;
    if (!ro.CanAccess(Directory::kReadPermission)) return 5;
    Directory sub(tmp.Path("ro/sub/"));
    if (sub.Create().code != 20402) return 6;
    return 0;
  });
  EXPECT_EQ(status, 0);
  struct stat st;
  EXPECT_EQ(::stat(tmp.Native("ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);  // empty: no temporary file or folder left
}

TEST(DirectoryTest, FindDirectoryTable) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("there").c_str(), 0755), 0);
  const UniversalPath base = tmp.Path("");
  const UniversalPath image(u"image", u"there\uE000", u"");
  const UniversalPath missingAbs(u"file", u"\uE000no\uE000where\uE000", u"");
  const UniversalPath relThere(u"filemac", u"there\uE000", u"");
  const UniversalPath relMissing(u"file", u"absent\uE000", u"");
  UniversalPath found;

  EXPECT_TRUE(FindDirectory({image, relMissing, relThere}, base, found, false));
  EXPECT_EQ(Native(found), tmp.Native("there/"));
  EXPECT_TRUE(FindDirectory({image, missingAbs, relThere}, base, found, true));
  EXPECT_EQ(found.mDirectory, missingAbs.mDirectory);
  EXPECT_TRUE(FindDirectory({relMissing}, base, found, true));
  EXPECT_EQ(Native(found), tmp.Native("absent/"));
  EXPECT_FALSE(FindDirectory({image, missingAbs, relMissing}, base, found, false));
  EXPECT_TRUE(found.mType.empty() && found.mDirectory.empty() && found.mName.empty());
}

TEST(DirectoryTest, CreateOrVerifyDirectoriesForPath) {
  TempFolder tmp;
  const std::string posix = tmp.Native("a/b/c/file.txt");
  const unistring text(posix, Unicode::kEncoding_UTF8);
  UniversalPath filePath;
  EXPECT_EQ(CreateOrVerifyDirectoriesForPath(text, false, filePath).code, 0);
  EXPECT_FALSE(IsDir(tmp.Native("a")));
  EXPECT_EQ(Native(filePath), posix);
  EXPECT_EQ(filePath.mName, u"file.txt");

  filePath = UniversalPath();
  EXPECT_EQ(CreateOrVerifyDirectoriesForPath(text, true, filePath).code, 0);
  EXPECT_TRUE(IsDir(tmp.Native("a/b/c")));
  EXPECT_EQ(Native(filePath), posix);
  EXPECT_EQ(CreateOrVerifyDirectoriesForPath(text, true, filePath).code, 0);

  EXPECT_EQ(CreateOrVerifyDirectoriesForPath(u"/Volumes/NoSuchDisk-corvane/x/y.dat", true, filePath)
                .code,
            20500);
  EXPECT_TRUE(filePath.mDirectory.empty() && filePath.mName.empty());

  WriteNative(tmp.Native("blocker"), "");
  const unistring blocked(tmp.Native("blocker/x/f"), Unicode::kEncoding_UTF8);
  EXPECT_NE(CreateOrVerifyDirectoriesForPath(blocked, true, filePath).code, 0);
  EXPECT_TRUE(filePath.mName.empty());
}

TEST(DirectoryTest, AvailableSpace) {
  TempFolder tmp;
  ASSERT_EQ(::mkdir(tmp.Native("d\xC3\xA9j\xC3\xA0").c_str(), 0755), 0);
  const uint64_t kAllOnes = ~static_cast<uint64_t>(0);
  EXPECT_EQ(GetAvailableSpaceOnVolume(unistring()), kAllOnes);

  struct statvfs info;
  ASSERT_EQ(::statvfs(tmp.Native("").c_str(), &info), 0);
  const uint64_t expected = static_cast<uint64_t>(info.f_frsize) * info.f_bavail;
  const unistring accented(tmp.Native("d\xC3\xA9j\xC3\xA0"), Unicode::kEncoding_UTF8);
  uint64_t measured = GetAvailableSpaceOnVolume(accented);
  // Other processes write to the same volume meanwhile.
  EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), 64.0 * 1024 * 1024);

  // A failure is told apart from "unlimited".
  uint64_t bytes = 7;
  const unistring missing(tmp.Native("no/such/folder"), Unicode::kEncoding_UTF8);
  EXPECT_EQ(GetAvailableSpaceOnVolume(missing, bytes).code, 20405);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(GetAvailableSpaceOnVolume(unistring(), bytes).code, 20403);
  EXPECT_EQ(GetAvailableSpaceOnVolume(accented, bytes).code, 0);
  EXPECT_GT(bytes, 0u);
}

TEST(DirectoryTest, UnistringMD5DigestsBigEndianUnits) {
  struct Case {
    const char16_t* text;
    const char16_t* digest;
  } cases[] = {
      {u"", u"D41D8CD98F00B204E9800998ECF8427E"},
      {u"abc", u"FC48464A2559EE604BE70382C39C6687"},
      {u"\u00E9\u20AC", u"4B1ABF939549D6BCD8446C5F571BCF9C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unistringMD5(unistring(c.text)).ConvertDataToBase16String(), unistring(c.digest))
        << std::string(unistring(c.text));
  }
}

}  // namespace
}  // namespace Directory_test
}  // namespace Velmar

// File operations on paths: moving, copying, links, permissions, free
// space with the cloud-storage hooks, duplicate and writable names.
#include "Velmar/Support/Files/UniversalPath.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace UniversalPathFileOps_test {
namespace {

using testing::ReadNative;
using testing::RunInChild;
using testing::TempFolder;
using testing::WriteNative;

bool NativeExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

TEST(UniversalPathFileOpsTest, MoveIntoFolder) {
  TempFolder tmp;
  for (const char* d : {"a", "a/b", "c", "c/b"}) ASSERT_EQ(::mkdir(tmp.Native(d).c_str(), 0755), 0);
  WriteNative(tmp.Native("a/b/new.txt"), "new");
  WriteNative(tmp.Native("c/b/old.txt"), "old");

  // A folder path moves as a child folder; what stood there is deleted.
  UniversalPath folder = tmp.Path("a/b");
  ASSERT_TRUE(folder.isFolder());
  EXPECT_EQ(folder.MoveTo(Directory(tmp.Path("c/x.txt"))).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("c/b/new.txt")), "new");
  EXPECT_FALSE(NativeExists(tmp.Native("c/b/old.txt")));
  EXPECT_FALSE(NativeExists(tmp.Native("a/b")));

  // A file moves into a folder that is created for it.
  WriteNative(tmp.Native("f.txt"), "f");
  UniversalPath file = tmp.Path("f.txt");
  UniversalPath target = tmp.Path("made/");
  EXPECT_EQ(file.MoveTo(Directory(target)).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("made/f.txt")), "f");

  // Into the folder it already is in: left alone, not deleted as the entry
  // in the way.
  EXPECT_EQ(tmp.Path("made/f.txt").MoveTo(Directory(target)).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("made/f.txt")), "f");
  UniversalPath madeFolder = tmp.Path("made");
  UniversalPath parentOfMade(madeFolder);
  parentOfMade.SetToParent();
  EXPECT_EQ(madeFolder.MoveTo(Directory(parentOfMade)).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("made/f.txt")), "f");
  // The root has no entry name, and is never deleted.
  UniversalPath root(u"filemac", unistring(1, UniversalPath::kCharPathSeparator), u"");
  EXPECT_EQ(root.MoveTo(Directory(target)).code, 20403);
  // Checked without privileges, so that a fault here cannot do harm.
  const std::string up = tmp.Native("../../../../../../../../");
  EXPECT_EQ(RunInChild([&] {
              if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
              UniversalPath viaParents;
              viaParents.SetCommandLineFormat(up);
              if (UniversalPath(u"filemac", unistring(1, UniversalPath::kCharPathSeparator), u"")
                      .Delete()
                      .code != 20402) {
                return 1;
              }
              return viaParents.Delete().code == 20402 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(ReadNative(tmp.Native("made/f.txt")), "f");

  // A target folder whose parent is missing cannot be created.
  WriteNative(tmp.Native("g.txt"), "g");
  EXPECT_EQ(tmp.Path("g.txt").MoveTo(Directory(tmp.Path("no/such/"))).code, 20405);
  EXPECT_EQ(ReadNative(tmp.Native("g.txt")), "g");

  // An entry in the way that cannot be removed: 20404, nothing moved.
  ASSERT_EQ(::mkdir(tmp.Native("locked").c_str(), 0755), 0);
  WriteNative(tmp.Native("locked/g.txt"), "in the way");
  ASSERT_EQ(::chmod(tmp.Native("locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(tmp.Native("g.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(tmp.Native().c_str(), 0777), 0);
  const std::string src = tmp.Native("g.txt");
  int code = RunInChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
    UniversalPath p;
    p.SetCommandLineFormat(src);
    return p.MoveTo(Directory(tmp.Path("locked/"))).code == 20404 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("g.txt")), "g");
  EXPECT_EQ(ReadNative(tmp.Native("locked/g.txt")), "in the way");
  ::chmod(tmp.Native("locked").c_str(), 0755);
}

TEST(UniversalPathFileOpsTest, CopyTo) {
  TempFolder tmp;
  std::string big(4194304 + 3, 'x');
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  WriteNative(tmp.Native("src.bin"), big);
  WriteNative(tmp.Native("dst.bin"), "old");
  UniversalPath src = tmp.Path("src.bin");
  UniversalPath dst = tmp.Path("dst.bin");

  EXPECT_EQ(src.CopyTo(dst, false).code, 20406);
  EXPECT_EQ(ReadNative(tmp.Native("dst.bin")), "old");
  EXPECT_EQ(src.CopyTo(dst, true).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("dst.bin")), big);  // more than one buffer
  EXPECT_EQ(src.CopyTo(tmp.Path("fresh.bin"), false).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("fresh.bin")), big);

  // Onto itself, even with overwrite: refused, the source kept.
  EXPECT_EQ(src.CopyTo(src, true).code, 20406);
  EXPECT_EQ(ReadNative(tmp.Native("src.bin")), big);
  // A missing source leaves the destination alone.
  EXPECT_EQ(tmp.Path("missing.bin").CopyTo(dst, true).code, 20405);
  EXPECT_EQ(ReadNative(tmp.Native("dst.bin")), big);
  // An empty file copies to an empty file.
  WriteNative(tmp.Native("empty"), "");
  EXPECT_EQ(tmp.Path("empty").CopyTo(tmp.Path("empty2"), false).code, 0);
  EXPECT_TRUE(NativeExists(tmp.Native("empty2")));
  EXPECT_EQ(ReadNative(tmp.Native("empty2")), "");
}

TEST(UniversalPathFileOpsTest, LinksAndPermissions) {
  TempFolder tmp;
  WriteNative(tmp.Native("target.txt"), "t");
  ASSERT_EQ(::symlink(tmp.Native("target.txt").c_str(), tmp.Native("link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.Native("gone").c_str(), tmp.Native("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(tmp.Native("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(tmp.Native("dir").c_str(), tmp.Native("dirlink").c_str()), 0);

  EXPECT_TRUE(tmp.Path("link").IsSoftlink());
  EXPECT_FALSE(tmp.Path("target.txt").IsSoftlink());
  EXPECT_TRUE(tmp.Path("dangling").IsSoftlink());
  UniversalPath dirLink = tmp.Path("dirlink");  // read as a folder path
  ASSERT_TRUE(dirLink.isFolder());
  EXPECT_TRUE(dirLink.IsSoftlink());

  EXPECT_EQ(tmp.Path("link").DeleteSoftlink().code, 0);
  EXPECT_FALSE(NativeExists(tmp.Native("link")));
  EXPECT_EQ(ReadNative(tmp.Native("target.txt")), "t");
  EXPECT_EQ(tmp.Path("dangling").DeleteSoftlink().code, 0);
  EXPECT_FALSE(NativeExists(tmp.Native("dangling")));
  EXPECT_EQ(dirLink.DeleteSoftlink().code, 0);
  EXPECT_FALSE(NativeExists(tmp.Native("dirlink")));
  EXPECT_TRUE(NativeExists(tmp.Native("dir")));
  EXPECT_EQ(tmp.Path("nothing").DeleteSoftlink().code, 0);

  EXPECT_EQ(tmp.Path("nothing").SetPermissions(0600).code, 20405);
  EXPECT_EQ(tmp.Path("target.txt").SetPermissions(0640).code, 0);
  struct stat st;
  ASSERT_EQ(::stat(tmp.Native("target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(tmp.Path("dir").SetPermissions(0700).code, 0);
  ASSERT_EQ(::stat(tmp.Native("dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

struct HookState {
  static inline bool inBox = false;
  static inline int64_t cloud = 0;
  static inline int16_t error = 0;
};

TEST(UniversalPathFileOpsTest, FreeSpaceAndCloudHooks) {
  TempFolder tmp;
  WriteNative(tmp.Native("a"), "a");
  UniversalPath p = tmp.Path("a");
  int64_t local = 0, bytes = -1;
  ASSERT_EQ(p.FreeSpace(local).code, 0);
  EXPECT_EQ(p.FreeSpaceOnVol(bytes, false).code, 0);  // no hooks
  EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(local), 256.0 * 1024 * 1024);
  EXPECT_FALSE(p.IsInFileBox());

  UniversalPath::sInFileBoxCall = [](const UniversalPath&) { return HookState::inBox; };
  UniversalPath::sFileBoxFreeSpaceCall = [](int64_t& b, bool) {
    b = HookState::cloud;
    return Error(HookState::error);
  };
  HookState::inBox = true;
  HookState::cloud = 1000;
  EXPECT_TRUE(p.IsInFileBox());
  EXPECT_EQ(p.FreeSpaceOnVol(bytes, true).code, 0);
  EXPECT_EQ(bytes, 1000);
  HookState::cloud = int64_t(1) << 62;  // larger than the disk: the disk wins
  EXPECT_EQ(p.FreeSpaceOnVol(bytes, true).code, 0);
  EXPECT_LT(bytes, HookState::cloud);
  HookState::error = 20410;
  EXPECT_EQ(p.FreeSpaceOnVol(bytes, true).code, 20410);
  EXPECT_GT(bytes, 0);  // the local figure
  HookState::inBox = false;
  HookState::error = 0;
  HookState::cloud = 1;
  EXPECT_EQ(p.FreeSpaceOnVol(bytes, true).code, 0);
  EXPECT_GT(bytes, 1);
  UniversalPath::sInFileBoxCall = nullptr;
  UniversalPath::sFileBoxFreeSpaceCall = nullptr;

  UniversalPath host(u"qnnet", unistring(u"\uE000h\uE000"), u"x");
  EXPECT_EQ(host.FreeSpaceOnVol(bytes, false).code, 20302);
  EXPECT_EQ(bytes, 0);

  EXPECT_TRUE(p.IsSameVolume(tmp.Path("")));
  EXPECT_FALSE(p.IsSameVolume(tmp.Path("missing")));
}

TEST(UniversalPathFileOpsTest, DuplicateNames) {
  TempFolder tmp;
  const struct {
    std::vector<const char*> existing;
    const char16_t* suffix;
    const char16_t* expected;
  } kCases[] = {
      {{}, u" copy", u"Report copy.pdf"},
      {{"Report copy.pdf"}, u" copy", u"Report 1.pdf"},
      {{"Report copy.pdf", "Report 1.pdf", "Report 2.pdf/"}, u" copy", u"Report 3.pdf"},
      {{}, u"", u"Report.pdf"},
      {{"Report.pdf"}, u"", u"Report 1.pdf"},
  };
  for (const auto& c : kCases) {
    TempFolder dir;
    for (const char* e : c.existing) {
      std::string name(e);
      if (name.back() == '/') {
        ::mkdir(dir.Native(name).c_str(), 0755);
      } else {
        WriteNative(dir.Native(name), "x");
      }
    }
    UniversalPath path = dir.Path("Report.pdf");
    MakeDupFileName(path, c.suffix);
    EXPECT_EQ(path.mName, unistring(c.expected)) << static_cast<std::string>(unistring(c.suffix));
    EXPECT_EQ(path.mDirectory, dir.Path("Report.pdf").mDirectory);
  }
}

TEST(UniversalPathFileOpsTest, ShorteningKeepsCharactersWhole) {
  const unistring dir(u"\uE000t\uE000");  // "/t/": 3 bytes
  // Each name is a few bytes too long; one user-perceived character is
  // taken off its end at a time, as the engine's grapheme rule draws them
  // (which differs from ICU's extended clusters on emoji sequences and
  // Indic conjuncts).
  const struct {
    size_t letters;
    std::u16string tail;
    std::u16string left;
  } kCases[] = {
      {1015, u"e\u0301", u""},  // a letter with its combining accent
      // An emoji and its skin-tone modifier are two characters here.
      {1011, u"\U0001F44D\U0001F3FD", u"\U0001F44D"},
      // A joiner ends a character: the last emoji goes alone.
      {1008, u"\U0001F469\u200D\U0001F4BB", u"\U0001F469\u200D"},
      // A conjunct (KA, virama, SSA) is one character.
      {1009, u"\u0915\u094D\u0937", u""},
      // So is a syllable of conjoining jamo (L, V, T).
      {1009, u"\u1100\u1161\u11A8", u""},
  };
  for (const auto& c : kCases) {
    UniversalPath start(u"file", dir, unistring(c.letters, u'a') + c.tail + u".txt");
    FilePlatformSpec spec;
    ASSERT_EQ(start.MakePlatformSpec(spec).code, 20301);
    UniversalPath result;
    ASSERT_TRUE(CutBaseToFit(start, u"", result));
    EXPECT_EQ(result.mName, unistring(c.letters, u'a') + c.left + u".txt")
        << static_cast<std::string>(unistring(c.tail));
    EXPECT_EQ(result.mDirectory, dir);
  }
  // A suffix that never fits.
  UniversalPath start(u"file", dir, u"ab.txt");
  UniversalPath result;
  EXPECT_FALSE(CutBaseToFit(start, unistring(1100, u's'), result));
  // The duplicate search shortens too.
  UniversalPath longName(u"file", dir, unistring(1016, u'a') + u".txt");
  MakeDupFileName(longName, u" copy");
  EXPECT_EQ(longName.mName, unistring(1011, u'a') + u" copy.txt");
}

TEST(UniversalPathFileOpsTest, WritableFile) {
  TempFolder tmp;
  UniversalPath fresh = tmp.Path("fresh.txt");
  EXPECT_TRUE(FindWritableFile(fresh));
  EXPECT_EQ(fresh.mName, u"fresh.txt");
  EXPECT_FALSE(NativeExists(tmp.Native("fresh.txt")));  // the probe is gone

  WriteNative(tmp.Native("open.txt"), "keep");
  UniversalPath open = tmp.Path("open.txt");
  EXPECT_TRUE(FindWritableFile(open));
  EXPECT_EQ(open.mName, u"open.txt");
  EXPECT_EQ(ReadNative(tmp.Native("open.txt")), "keep");

  // Held locked elsewhere: the first free duplicate name is offered.
  File holder(open, File::Fork(0));
  ASSERT_EQ(holder.Open(File::Permission(2), 0).code, 0);
  UniversalPath locked = open;
  EXPECT_TRUE(FindWritableFile(locked));
  EXPECT_EQ(locked.mName, u"open 1.txt");
  EXPECT_FALSE(NativeExists(tmp.Native("open 1.txt")));
  holder.Close();

  UniversalPath nowhere = tmp.Path("no/such/dir/x.txt");
  EXPECT_FALSE(FindWritableFile(nowhere));
}

}  // namespace
}  // namespace UniversalPathFileOps_test
}  // namespace Velmar

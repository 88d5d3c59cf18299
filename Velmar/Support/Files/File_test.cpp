#include "Velmar/Support/Files/File.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace File_test {
namespace {

using testing::ReadNative;
using testing::RunInChild;
using testing::TempFolder;
using testing::WriteNative;

constexpr File::Fork kData = File::Fork(0);
File::Permission Perm(int p) { return File::Permission(p); }

// Exposes the write-splitting limits so small writes take the long path.
class SplitFile : public File {
 public:
  SplitFile(const UniversalPath& path, uint64_t single, uint64_t chunk)
      : File(path, File::Fork(0)) {
    mMaxSingleWrite = single;
    mWriteChunkSize = chunk;
  }
};

// Exposes the free-space bookkeeping.
class SpaceFile : public File {
 public:
  explicit SpaceFile(const UniversalPath& path, int32_t kind = 0) : File(path, File::Fork(0)) {
    mKind = kind;
  }
  uint32_t Interval() const { return mFreeSpaceCheckInterval; }
};

TEST(ConvertUnixErrorTest, MapsPosixNumbersToEngineCodes) {
  const struct { int unixError; int code; } kCases[] = {
      {0, 0},           {ENOMEM, 2},        {ENOBUFS, 2},       {ENOSPC, 809},
      {EPERM, 20402},   {ENXIO, 20402},     {EACCES, 20402},    {EMFILE, 20402},
      {EROFS, 20402},   {ENOTDIR, 20403},   {ENAMETOOLONG, 20403},
      {ENOENT, 20405},  {EBADF, 20405},     {EINVAL, 20405},    {EEXIST, 20406},
      {EAGAIN, 20408},  {EFBIG, 20409},     {EDQUOT, 20409},    {EIO, 20410},
      {EPIPE, 20410},   {ENOTSUP, 20411},   {EISDIR, 20412},    {ENFILE, 20413},
      {EXDEV, 20417},   {ENOTEMPTY, 20501}, {ELOOP, -1},        {ETIMEDOUT, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ConvertUnixError(c.unixError).code, c.code) << std::strerror(c.unixError);
    EXPECT_EQ(ConvertUnixError(c.unixError, 77).code, c.code);
  }
}

// The two-argument form carries the error number and the offset; the
// one-argument form and success carry nothing.
TEST(ConvertUnixErrorTest, AttachesTheErrorNumberAndDetail) {
  Error err = ConvertUnixError(ENOSPC, 4096);
  EXPECT_EQ(err.code, 809);
  ErrorDetail detail;
  ASSERT_TRUE(detail.Retrieve(err));
  EXPECT_EQ(detail.code, 809);
  EXPECT_EQ(detail.value, ENOSPC);
  EXPECT_EQ(detail.detail, 4096);
  ErrorDetail none;
  EXPECT_FALSE(none.Retrieve(ConvertUnixError(ENOSPC)));
  Error ok = ConvertUnixError(0, 77);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.GetExtendedError(), nullptr);
  ErrorDetail unknown;
  ASSERT_TRUE(unknown.Retrieve(ConvertUnixError(ELOOP, 5)));
  EXPECT_EQ(unknown.code, -1);
  EXPECT_EQ(unknown.value, ELOOP);
}

class FileTest : public ::testing::Test {
 protected:
  // A file of `bytes` in the temporary folder.
  UniversalPath MakeFile(const std::string& name, const std::string& bytes) {
    WriteNative(mDir.Native(name), bytes);
    return mDir.Path(name);
  }
  TempFolder mDir;
};

TEST_F(FileTest, LocksTakenAtOpenFollowThePermissionTable) {
  UniversalPath path = MakeFile("locked.dat", "x");
  File first(path, kData);
  ASSERT_EQ(first.Open(Perm(2), 0).code, 0);
  // Exclusive held: every locking open fails at once, unlocked ones pass.
  for (int p : {0, 1, 2, 3, 6}) {
    File other(path, kData);
    EXPECT_EQ(other.Open(Perm(p), 0).code, 20402) << "permission " << p;
    EXPECT_FALSE(other.IsOpen());
  }
  for (int p : {4, 5}) {
    File other(path, kData);
    EXPECT_EQ(other.Open(Perm(p), 0).code, 0) << "permission " << p;
  }
  EXPECT_EQ(first.Open(Perm(2), 0).code, 20407);
  ASSERT_EQ(first.Close().code, 0);

  // Shared locks coexist and keep out an exclusive one.
  File reader1(path, kData), reader2(path, kData), writer(path, kData);
  ASSERT_EQ(reader1.Open(Perm(0), 0).code, 0);
  EXPECT_EQ(reader2.Open(Perm(6), 0).code, 0);
  EXPECT_EQ(writer.Open(Perm(2), 0).code, 20402);
  // Creating over a locked file must not truncate it.
  File creator(path, kData);
  EXPECT_EQ(creator.PlatformCreate(nullptr, false).code, 20402);
  EXPECT_EQ(ReadNative(mDir.Native("locked.dat")), "x");
}

TEST_F(FileTest, OpenStateIsChecked) {
  UniversalPath path = MakeFile("state.dat", "abc");
  File file(path, kData);
  char buf[4];
  uint64_t count = 9;
  int64_t pos = 0;
  EXPECT_EQ(file.Read(buf, 1, 0, count).code, 20404);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.Write("a", 1, 0, count).code, 20404);
  EXPECT_EQ(file.BufferedWrite("a", 1).code, 20404);
  EXPECT_EQ(file.Flush(false).code, 20404);
  EXPECT_EQ(file.GetSeekPos(pos).code, 20404);
  EXPECT_EQ(file.Close().code, 20404);
  ASSERT_EQ(file.Open(Perm(2), 0).code, 0);
  EXPECT_EQ(file.Delete().code, 20404);
  EXPECT_EQ(file.Rename(u"other.dat").code, 20404);

  File missing(mDir.Path("nothing.dat"), kData);
  EXPECT_EQ(missing.Open(Perm(0), 0).code, 20405);
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(FileTest, ShortReadReportsEndOfFileAndCountsNothing) {
  UniversalPath path = MakeFile("short.dat", std::string(120, 'r'));
  File file(path, kData);
  ASSERT_EQ(file.Open(Perm(0), 0).code, 0);
  file.SetStatsGathering(true);
  std::vector<char> buf(100);
  uint64_t count = 0;
  EXPECT_EQ(file.Read(buf.data(), 100, 50, count).code, 20401);
  EXPECT_EQ(count, 70u);
  int64_t pos = 0;
  ASSERT_EQ(file.GetSeekPos(pos).code, 0);
  EXPECT_EQ(pos, 150);
  EXPECT_EQ(file.GetBytesRead(), 0);
  EXPECT_EQ(file.Read(buf.data(), 20, 0, count).code, 0);
  EXPECT_EQ(file.GetBytesRead(), 20);
  // Read only: flushing does nothing and succeeds.
  EXPECT_EQ(file.Flush(true).code, 0);
}

TEST_F(FileTest, CreateWriteSeekAndLength) {
  UniversalPath path = MakeFile("rw.dat", "old contents");
  File file(path, kData);
  ASSERT_EQ(file.PlatformCreate(nullptr, false).code, 0);
  EXPECT_FALSE(file.IsOpen());
  int64_t length = -1;
  ASSERT_EQ(file.PlatformGetEOF(&length).code, 0);  // closed: from stat
  EXPECT_EQ(length, 0);

  ASSERT_EQ(file.Open(Perm(2), 0).code, 0);
  file.SetStatsGathering(true);
  uint64_t count = 0;
  ASSERT_EQ(file.Write("hello world", 11, 0, count).code, 0);
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(file.GetBytesWritten(), 11);
  std::vector<char> back(4);
  ASSERT_EQ(file.Read(back.data(), 4, 0, count).code, 0);
  StatsItem<2> stats;
  stats.mConnectionID = 7;
  file.GetStatsInfo(stats, false);
  EXPECT_EQ(stats.mConnectionID, 7u);
  EXPECT_EQ(stats.mCounters[0], 4u);
  EXPECT_EQ(stats.mCounters[1], 11u);
  file.GetStatsInfo(stats, true);  // read once more, then reset
  EXPECT_EQ(stats.mCounters[1], 11u);
  file.GetStatsInfo(stats, false);
  EXPECT_EQ(stats.mCounters[0], 0u);
  EXPECT_EQ(stats.mCounters[1], 0u);
  ASSERT_EQ(file.Write("h", 1, 0, count).code, 0);
  EXPECT_EQ(file.GetBytesWritten(), 1) << "counting goes on after a reset";
  ASSERT_EQ(file.SetSeekPos(2, File::SeekMode(0)).code, 0);
  ASSERT_EQ(file.SetSeekPos(3, File::SeekMode(7)).code, 0);  // counts as current
  int64_t pos = 0;
  ASSERT_EQ(file.GetSeekPos(pos).code, 0);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(file.SetSeekPos(-100, File::SeekMode(0)).code, 20405);
  ASSERT_EQ(file.PlatformGetEOF(&length).code, 0);
  EXPECT_EQ(length, 11);
  ASSERT_EQ(file.GetSeekPos(pos).code, 0);
  EXPECT_EQ(pos, 11);  // an open file's length leaves the position at the end
  ASSERT_EQ(file.PlatformSetEOF(5).code, 0);
  ASSERT_EQ(file.Flush(true).code, 0);
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_EQ(ReadNative(mDir.Native("rw.dat")), "hello");

  int64_t size = 0;
  EXPECT_EQ(File::GetFileSize(path, size).code, 0);
  EXPECT_EQ(size, 5);
  EXPECT_TRUE(File::Exists(path));
  File folder(mDir.Path(""), kData);
  EXPECT_FALSE(folder.Exists());
  EXPECT_EQ(folder.IsAccessible().code, 20405);
  EXPECT_EQ(folder.PlatformGetEOF(&size).code, 20405);
}

TEST_F(FileTest, BufferedWriteKeepsTheTailUntilFlush) {
  UniversalPath path = MakeFile("buffered.dat", "");
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  File file(path, kData);
  ASSERT_EQ(file.Open(Perm(2), 0).code, 0);
  ASSERT_EQ(file.BufferedWrite(data.data(), data.size()).code, 0);
  int64_t length = 0;
  ASSERT_EQ(file.PlatformGetEOF(&length).code, 0);
  EXPECT_EQ(length, 8192);  // one full buffer, one direct page; 1808 wait
  ASSERT_EQ(file.BufferedWrite("!", 1).code, 0);
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_EQ(ReadNative(mDir.Native("buffered.dat")), data + "!");
}

TEST_F(FileTest, LongWritesGoInPiecesAndLandWhole) {
  UniversalPath path = MakeFile("split.dat", "");
  SplitFile file(path, 8, 3);
  ASSERT_EQ(file.Open(Perm(2), 0).code, 0);
  const std::string data = "0123456789abcdefghij";
  uint64_t count = 0;
  ASSERT_EQ(file.Write(data.data(), data.size(), 4, count).code, 0);
  EXPECT_EQ(count, data.size());
  int64_t pos = 0;
  ASSERT_EQ(file.GetSeekPos(pos).code, 0);
  EXPECT_EQ(pos, 24);
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_EQ(ReadNative(mDir.Native("split.dat")), std::string(4, '\0') + data);
}

TEST_F(FileTest, FullDiskIsReported) {
  UniversalPath full;
  ASSERT_TRUE(full.SetCommandLineFormat(std::string("/dev/full")));
  File file(full, kData);
  ASSERT_EQ(file.Open(Perm(5), 0).code, 0);
  uint64_t count = 0;
  EXPECT_EQ(file.Write("abc", 3, 0, count).code, 809);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(file.BufferedWrite("abc", 3).code, 0);
  EXPECT_EQ(file.Close().code, 809);  // the buffer's write-out fails
  EXPECT_FALSE(file.IsOpen());
}

// A failed write reports the error number and where the failing call
// started.
TEST_F(FileTest, FailedWriteCarriesItsOffset) {
  UniversalPath full;
  ASSERT_TRUE(full.SetCommandLineFormat(std::string("/dev/full")));
  File file(full, kData);
  ASSERT_EQ(file.Open(Perm(5), 0).code, 0);
  uint64_t count = 0;
  Error err = file.Write("abc", 3, 8192, count);
  EXPECT_EQ(err.code, 809);
  ErrorDetail detail;
  ASSERT_TRUE(detail.Retrieve(err));
  EXPECT_EQ(detail.value, ENOSPC);
  EXPECT_EQ(detail.detail, 8192);
}

TEST_F(FileTest, WriteBeyondFileSizeLimitIsNotSuccess) {
  UniversalPath path = MakeFile("limited.dat", "");
  // The first call writes up to the limit (a short write); the rest must
  // be reported, not dropped.
  int status = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    File file(path, File::Fork(0));
    if (file.Open(File::Permission(2), 0).code != 0) return 11;
    std::string data(4000, 'z');
    uint64_t count = 0;
    Error err = file.Write(data.data(), data.size(), 0, count);
    if (err.code != 20409) return 12;
    if (count != 0) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadNative(mDir.Native("limited.dat")).size(), 1000u);
}

TEST_F(FileTest, PermissionsAreEnforcedForAnUnprivilegedUser) {
  UniversalPath secret = MakeFile("secret.dat", "s");
  ::chmod(mDir.Native("secret.dat").c_str(), 0600);
  UniversalPath created = mDir.Path("new.dat");
  int status = RunInChild([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
    File reader(secret, File::Fork(0));
    if (reader.Open(File::Permission(4), 0).code != 20402) return 11;
    File creator(created, File::Fork(0));
    if (creator.PlatformCreate(nullptr, false).code != 20402) return 12;
    File victim(secret, File::Fork(0));
    if (victim.Delete().code != 20402) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(File::Exists(secret));
  EXPECT_FALSE(File::Exists(created));
}

TEST_F(FileTest, RelativeLinkResolvesBesideTheLink) {
  ASSERT_EQ(::mkdir(mDir.Native("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(mDir.Native("other").c_str(), 0755), 0);
  WriteNative(mDir.Native("sub/target.txt"), "beside");
  WriteNative(mDir.Native("other/far.txt"), "far");
  ASSERT_EQ(::symlink("target.txt", mDir.Native("sub/link").c_str()), 0);
  ASSERT_EQ(::symlink("../other/far.txt", mDir.Native("sub/uplink").c_str()), 0);

  const struct { const char* link; const char* contents; const char16_t* name; } kCases[] = {
      {"sub/link", "beside", u"target.txt"},
      {"sub/uplink", "far", u"far.txt"},
  };
  for (const auto& c : kCases) {
    File file(mDir.Path(c.link), kData);
    ASSERT_EQ(file.Open(Perm(4), 0).code, 0) << c.link;
    EXPECT_EQ(file.GetPath().mName, unistring(c.name));
    char buf[16] = {};
    uint64_t count = 0;
    file.Read(buf, sizeof(buf), 0, count);
    EXPECT_EQ(std::string(buf, count), c.contents);
    UniversalPath resolved;
    bool isLink = false;
    ASSERT_EQ(file.GetResolvedPath(resolved, isLink).code, 0);
    EXPECT_TRUE(isLink);
    ASSERT_EQ(file.Close().code, 0);
  }

  // A plain file is not a link and keeps its own path.
  File plain(mDir.Path("sub/target.txt"), kData);
  UniversalPath resolved;
  bool isLink = true;
  ASSERT_EQ(plain.GetResolvedPath(resolved, isLink).code, 0);
  EXPECT_FALSE(isLink);
  EXPECT_EQ(resolved.GetCommandLineFormat(), plain.GetPath().GetCommandLineFormat());
}

TEST_F(FileTest, ResolvedLinksAreRememberedForAWhile) {
  WriteNative(mDir.Native("a.txt"), "a");
  WriteNative(mDir.Native("b.txt"), "b");
  ASSERT_EQ(::symlink("a.txt", mDir.Native("link").c_str()), 0);
  File link(mDir.Path("link"), kData);
  UniversalPath resolved;
  bool isLink = false;
  ASSERT_EQ(link.GetResolvedPath(resolved, isLink).code, 0);
  ASSERT_TRUE(isLink);
  EXPECT_EQ(resolved.mName, u"a.txt");
  // Repointing the link is not seen until the entry ages out.
  ASSERT_EQ(::unlink(mDir.Native("link").c_str()), 0);
  ASSERT_EQ(::symlink("b.txt", mDir.Native("link").c_str()), 0);
  ASSERT_EQ(link.GetResolvedPath(resolved, isLink).code, 0);
  EXPECT_EQ(resolved.mName, u"a.txt");
}

// Entries of the resolved-link map are used for less than 30 seconds of
// uptime, then made anew.
TEST_F(FileTest, ResolvedLinksExpireAfterThirtySeconds) {
  // Start 10 seconds before the millisecond tick wraps.
  testing::FakeCoreClock clock((4294967296ull - 10000) * 1000000ull);
  WriteNative(mDir.Native("a.txt"), "a");
  WriteNative(mDir.Native("b.txt"), "b");
  ASSERT_EQ(::symlink("a.txt", mDir.Native("link").c_str()), 0);
  File link(mDir.Path("link"), kData);
  UniversalPath resolved;
  bool isLink = false;
  ASSERT_EQ(link.GetResolvedPath(resolved, isLink).code, 0);
  EXPECT_EQ(resolved.mName, u"a.txt");
  ASSERT_EQ(::unlink(mDir.Native("link").c_str()), 0);
  ASSERT_EQ(::symlink("b.txt", mDir.Native("link").c_str()), 0);
  clock.AdvanceMillis(29999);
  ASSERT_EQ(link.GetResolvedPath(resolved, isLink).code, 0);
  EXPECT_EQ(resolved.mName, u"a.txt");
  clock.AdvanceMillis(1);
  ASSERT_EQ(link.GetResolvedPath(resolved, isLink).code, 0);
  EXPECT_TRUE(isLink);
  EXPECT_EQ(resolved.mName, u"b.txt");
  // The new entry lives its own 30 seconds.
  clock.AdvanceMillis(29999);
  ASSERT_EQ(::unlink(mDir.Native("link").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", mDir.Native("link").c_str()), 0);
  ASSERT_EQ(link.GetResolvedPath(resolved, isLink).code, 0);
  EXPECT_EQ(resolved.mName, u"b.txt");
}

// The time spent in the system calls of Read and Write is charged to the
// calling thread, and to its wait counter when it has one.
TEST_F(FileTest, ReadAndWriteChargeTheCallingThread) {
  testing::FakeCoreClock clock;
  // Each reading of the uptime clock moves it on by 2 ms.
  struct Stepping {
    static uint64_t Now() {
      static std::atomic<uint64_t> t{1000000000ull};
      return t.fetch_add(2000000ull);
    }
  };
  CoreClock::SetSources({&Stepping::Now, nullptr, nullptr});  // undone by `clock`
  Thread* self = Thread::CurrentThread();
  std::atomic<int32_t> counter{0};
  struct CounterScope {
    Thread* thread;
    ~CounterScope() { thread->SetWaitCounter(nullptr); }
  } counterScope{self};
  self->SetWaitCounter(&counter);
  UniversalPath path = MakeFile("wait.dat", std::string(64, 'w'));
  File file(path, kData);
  ASSERT_EQ(file.Open(Perm(2), 0).code, 0);
  char buf[16];
  uint64_t count = 0;
  const uint64_t before = self->GetWaitTime();
  ASSERT_EQ(file.Read(buf, sizeof buf, 0, count).code, 0);
  const uint64_t afterRead = self->GetWaitTime();
  EXPECT_GE(afterRead - before, 2000u);
  ASSERT_EQ(file.Write("x", 1, 0, count).code, 0);
  EXPECT_GE(self->GetWaitTime() - afterRead, 2000u);
  EXPECT_EQ(static_cast<uint64_t>(counter.load()), self->GetWaitTime() - before);
}

TEST_F(FileTest, RenameChangesTheNameOrTheLastFolder) {
  UniversalPath path = MakeFile("before.txt", "r");
  File file(path, kData);
  ASSERT_EQ(file.Rename(u"after.txt").code, 0);
  EXPECT_EQ(file.GetPath().mName, u"after.txt");
  EXPECT_EQ(ReadNative(mDir.Native("after.txt")), "r");
  EXPECT_FALSE(File::Exists(path));

  ASSERT_EQ(::mkdir(mDir.Native("folder").c_str(), 0755), 0);
  File folder(mDir.Path("folder"), kData);
  ASSERT_TRUE(folder.GetPath().isFolder());
  ASSERT_EQ(folder.Rename(u"renamed").code, 0);
  EXPECT_EQ(folder.GetPath().GetCommandLineFormat(),
            unistring(mDir.Native("renamed/"), Unicode::kEncoding_UTF8));
  struct stat st;
  EXPECT_EQ(::stat(mDir.Native("renamed").c_str(), &st), 0);

  File fork(mDir.Path("after.txt"), File::Fork(1));
  EXPECT_EQ(fork.Rename(u"x").code, -1);
  EXPECT_EQ(file.Delete().code, 0);
  EXPECT_EQ(file.Delete().code, 20405);
}

TEST_F(FileTest, FreeSpaceIsQueriedLessOftenWhenPlentiful) {
  UniversalPath path = MakeFile("space.dat", "");
  int64_t direct = 0;
  ASSERT_TRUE(File::FreeSpaceOnVol(direct, path));
  ASSERT_GT(direct, 0);
  const uint64_t savedUnit = File::sFreeSpaceForMinCheck;

  // Less than one unit free: the shortest interval.
  File::sFreeSpaceForMinCheck = static_cast<uint64_t>(direct) * 4;
  SpaceFile small(path);
  EXPECT_GT(small.GetFreeSpaceOnVol(), 0);
  EXPECT_EQ(small.Interval(), File::sMinSecsBetweenFreeSpaceChecks);
  // About ten units free: one more second per unit beyond the first.
  File::sFreeSpaceForMinCheck = static_cast<uint64_t>(direct) / 10;
  SpaceFile ten(path);
  ten.GetFreeSpaceOnVol();
  EXPECT_GE(ten.Interval(), File::sMinSecsBetweenFreeSpaceChecks + 8);
  EXPECT_LE(ten.Interval(), File::sMinSecsBetweenFreeSpaceChecks + 10);
  // Plenty: capped.
  File::sFreeSpaceForMinCheck = 1;
  SpaceFile huge(path);
  huge.GetFreeSpaceOnVol();
  EXPECT_EQ(huge.Interval(), File::sMaxSecsBetweenFreeSpaceChecks);
  // A file on a host never asks its volume.
  File::sFreeSpaceForMinCheck = 12345;
  SpaceFile remote(path, 2);
  EXPECT_EQ(remote.GetFreeSpaceOnVol(), 12345);
  EXPECT_EQ(remote.Interval(), 0u);
  File::sFreeSpaceForMinCheck = savedUnit;
}

TEST_F(FileTest, DataProtectionIsRefusedWithoutThePlatformFacility) {
  File file(MakeFile("protected.dat", ""), kData);
  ASSERT_EQ(file.Open(Perm(2), 0).code, 0);
  EXPECT_FALSE(file.PlatformSetDataProtectionLevel(File::DataProtectionLevel(2)));
}

TEST(FilePlatformSpecTest, LongTextIsCutAtACharacterBoundary) {
  FilePlatformSpec spec;
  spec = unistring(600, u'\u00E9');  // 1,200 bytes of UTF-8
  ASSERT_NE(spec.path, nullptr);
  size_t n = std::strlen(spec.path);
  EXPECT_EQ(n, 1022u);
  unistring back;
  EXPECT_TRUE(back.ConvertFromStdString(spec.path, Unicode::kEncoding_UTF8));

  FilePlatformSpec copy(spec), other;
  EXPECT_TRUE(FilePlatformSpecEqual(copy, spec));
  other = "/tmp/x";
  EXPECT_FALSE(FilePlatformSpecEqual(other, spec));
  other = static_cast<const char*>(nullptr);
  EXPECT_EQ(other.path, nullptr);
  EXPECT_EQ(GetForkPath("/a/b", File::Fork(1)), "/a/b/..namedfork/rsrc");
  EXPECT_EQ(GetForkPath("/a/b", File::Fork(0)), "/a/b");
}

}  // namespace
}  // namespace File_test
}  // namespace Velmar

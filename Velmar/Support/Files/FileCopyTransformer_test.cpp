// Tests of whole-file copies, links and file facts.
#include "Velmar/Support/Files/FileCopyTransformer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/FilesTestUtil.h"
#include "Velmar/Support/Utilities/DateTime.h"

namespace Velmar {
namespace FileCopyTransformer_test {
namespace {

using testing::ReadNative;
using testing::TempFolder;
using testing::WriteNative;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return s;
}

// Records each block and adds 1 to every byte.
class AddOne : public FileCopyTransformer {
 public:
  void operator()(uint8_t* bytes, uint64_t count, int64_t offset) override {
    blocks.emplace_back(offset, count);
    for (uint64_t i = 0; i < count; ++i) ++bytes[i];
  }
  std::vector<std::pair<int64_t, uint64_t>> blocks;
};

// Installs a task handler on the current thread for the test's duration.
class ScopedHandler {
 public:
  explicit ScopedHandler(TaskHandler* h) : mPrev(Thread::CurrentThread()->GetDefaultTaskHandler()) {
    Thread::CurrentThread()->SetDefaultTaskHandler(h);
  }
  ~ScopedHandler() { Thread::CurrentThread()->SetDefaultTaskHandler(mPrev); }

 private:
  TaskHandler* mPrev;
};

// Lets `blocks` progress reports through, then asks to stop.
class StopAfter : public TaskHandler {
 public:
  explicit StopAfter(int blocks) : mLeft(blocks) {}
  bool Continue(Task& task) override {
    ++reports;
    lastValue = task.GetCurrentValue();
    return --mLeft > 0;
  }
  int reports = 0;
  int64_t lastValue = 0;

 private:
  int mLeft;
};

TEST(FileCopyTest, TransformerSeesEachBlockOnceAtItsOffset) {
  TempFolder tmp;
  const std::string data = Pattern(10 * 1024 * 1024);
  WriteNative(tmp.Native("src"), data);
  struct Case {
    uint64_t bufferSize;
    std::vector<std::pair<int64_t, uint64_t>> expectedBlocks;
  };
  std::vector<std::pair<int64_t, uint64_t>> small;
  for (int64_t at = 0; at < 10 * 1024 * 1024; at += 65536) small.emplace_back(at, 65536);
  const Case cases[] = {
      {4194304, {{0, 4194304}, {4194304, 4194304}, {8388608, 2097152}}},
      {5000, small},  // rounds down to 4,096: the 64 KiB block applies
  };
  for (const Case& c : cases) {
    File src(tmp.Path("src"), File::Fork(0));
    File dst(tmp.Path("dst"), File::Fork(0));
    AddOne add;
    ASSERT_EQ(FileOps::CopyData(src, dst, c.bufferSize, &add).code, 0) << c.bufferSize;
    EXPECT_EQ(add.blocks, c.expectedBlocks) << c.bufferSize;
    std::string want = data;
    for (char& ch : want) ch = static_cast<char>(ch + 1);
    EXPECT_TRUE(ReadNative(tmp.Native("dst")) == want) << c.bufferSize;
    EXPECT_FALSE(src.IsOpen());
    EXPECT_FALSE(dst.IsOpen());
  }
}

TEST(FileCopyTest, EmptySourceAndExistingLongerDestination) {
  TempFolder tmp;
  WriteNative(tmp.Native("empty"), "");
  File src(tmp.Path("empty"), File::Fork(0));
  File dst(tmp.Path("new"), File::Fork(0));
  AddOne add;
  EXPECT_EQ(FileOps::CopyData(src, dst, File::kDefaultCopyBufferSize, &add).code, 0);
  EXPECT_TRUE(add.blocks.empty());
  struct stat st;
  ASSERT_EQ(::stat(tmp.Native("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // A longer destination ends at the source's length.
  WriteNative(tmp.Native("short"), "abc");
  WriteNative(tmp.Native("long"), std::string(100000, 'x'));
  File s2(tmp.Path("short"), File::Fork(0));
  File d2(tmp.Path("long"), File::Fork(0));
  EXPECT_EQ(FileOps::Copy(s2, d2, File::kDefaultCopyBufferSize).code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("long")), "abc");
}

TEST(FileCopyTest, OpenDestinationIsRefusedAndOpenSourceStaysOpen) {
  TempFolder tmp;
  WriteNative(tmp.Native("src"), "source bytes");
  WriteNative(tmp.Native("dst"), "keep me");
  File src(tmp.Path("src"), File::Fork(0));
  File dst(tmp.Path("dst"), File::Fork(0));
  ASSERT_EQ(dst.Open(File::Permission(4), 0).code, 0);
  EXPECT_EQ(FileOps::Copy(src, dst, 65536).code, 20407);
  EXPECT_FALSE(src.IsOpen());
  ASSERT_EQ(dst.Close().code, 0);
  EXPECT_EQ(ReadNative(tmp.Native("dst")), "keep me");

  ASSERT_EQ(src.Open(File::Permission(0), 0).code, 0);
  EXPECT_EQ(FileOps::CopyData(src, dst, 65536, nullptr).code, 0);
  EXPECT_TRUE(src.IsOpen());
  EXPECT_EQ(ReadNative(tmp.Native("dst")), "source bytes");
  ASSERT_EQ(src.Close().code, 0);

  // Onto itself, or onto a hard link of itself: the locks refuse it and
  // the bytes stay.
  ASSERT_EQ(::link(tmp.Native("src").c_str(), tmp.Native("twin").c_str()), 0);
  for (const char* name : {"src", "twin"}) {
    File same(tmp.Path(name), File::Fork(0));
    EXPECT_EQ(FileOps::Copy(src, same, 65536).code, 20402) << name;
    EXPECT_EQ(ReadNative(tmp.Native("src")), "source bytes") << name;
  }
}

TEST(FileCopyTest, CancelTruncatesToWhatWasWritten) {
  TempFolder tmp;
  WriteNative(tmp.Native("src"), Pattern(1024 * 1024));
  {
    StopAfter handler(2);  // the second report says stop
    ScopedHandler scope(&handler);
    File src(tmp.Path("src"), File::Fork(0));
    File dst(tmp.Path("dst"), File::Fork(0));
    EXPECT_EQ(FileOps::Copy(src, dst, 65536).code, 1);
    EXPECT_EQ(handler.reports, 2);
    EXPECT_FALSE(src.IsOpen());
    EXPECT_FALSE(dst.IsOpen());
  }
  EXPECT_EQ(ReadNative(tmp.Native("dst")), Pattern(1024 * 1024).substr(0, 2 * 65536));

  // A thread told to terminate stops before the first block.
  TaskHandler terminated;
  terminated.SetTerminated(true);
  ScopedHandler scope(&terminated);
  File src(tmp.Path("src"), File::Fork(0));
  File dst(tmp.Path("dst2"), File::Fork(0));
  EXPECT_EQ(FileOps::CopyData(src, dst, 65536, nullptr).code, 1);
  EXPECT_EQ(ReadNative(tmp.Native("dst2")), "");
  EXPECT_EQ(FileOps::CopyExtra(src, dst, 0, false).code, 1);
}

TEST(FileCopyTest, MetadataFollowsOrDestinationTimesAreKept) {
  TempFolder tmp;
  WriteNative(tmp.Native("src"), "data");
  WriteNative(tmp.Native("dst"), "");
  ASSERT_EQ(::chmod(tmp.Native("src").c_str(), 0640), 0);
  struct timespec srcTimes[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Native("src").c_str(), srcTimes, 0), 0);
  struct timespec dstTimes[2] = {{1200000000, 5}, {1300000000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Native("dst").c_str(), dstTimes, 0), 0);

  File src(tmp.Path("src"), File::Fork(0));
  File dst(tmp.Path("dst"), File::Fork(0));
  ASSERT_EQ(FileOps::CopyExtra(src, dst, 0, true).code, 0);
  struct stat st;
  ASSERT_EQ(::stat(tmp.Native("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);  // kept, to the whole second

  ASSERT_EQ(FileOps::Copy(src, dst, File::kDefaultCopyBufferSize).code, 0);
  ASSERT_EQ(::stat(tmp.Native("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(ReadNative(tmp.Native("dst")), "data");
}

TEST(FileCompareTest, Table) {
  TempFolder tmp;
  WriteNative(tmp.Native("a1024"), Pattern(1024));
  WriteNative(tmp.Native("b1024"), Pattern(1024));
  WriteNative(tmp.Native("a512"), Pattern(512));
  WriteNative(tmp.Native("a513"), Pattern(513));
  std::string flipped = Pattern(1024);
  flipped[700] ^= 1;
  WriteNative(tmp.Native("c1024"), flipped);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {{"a1024", "b1024", true}, {"a512", "a513", false},
                        {"a1024", "a1024", true}, {"a1024", "c1024", false},
                        {"a1024", "missing", false}};
  for (const Case& c : cases) {
    File a(tmp.Path(c.a), File::Fork(0));
    File b(tmp.Path(c.b), File::Fork(0));
    EXPECT_EQ(FileOps::Compare(a, b), c.same) << c.a << " " << c.b;
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(b.IsOpen());
  }
}

TEST(FileLinkTest, HardLinkedServerBackup) {
  TempFolder tmp;
  for (const char* d : {"Sales_2024-03-05_1407", "Sales_2024-03-05_1407/Data",
                        "Sales_2023-01-02_0900", "Sales_2023-01-02_0900/Data", "Other"}) {
    ASSERT_EQ(::mkdir(tmp.Native(d).c_str(), 0755), 0) << d;
  }
  WriteNative(tmp.Native("Sales_2023-01-02_0900/Data/a.qnr12"), "x");
  ASSERT_EQ(::link(tmp.Native("Sales_2023-01-02_0900/Data/a.qnr12").c_str(),
                   tmp.Native("Sales_2024-03-05_1407/Data/a.qnr12").c_str()), 0);
  WriteNative(tmp.Native("Sales_2024-03-05_1407/Data/b.qnr12"), "y");
  ASSERT_EQ(::link(tmp.Native("Sales_2024-03-05_1407/Data/b.qnr12").c_str(),
                   tmp.Native("Other/b.qnr12").c_str()), 0);
  WriteNative(tmp.Native("Sales_2023-01-02_0900/Data/b.qnr12"), "y");

  EXPECT_TRUE(File(tmp.Path("Sales_2024-03-05_1407/Data/a.qnr12"), File::Fork(0))
                  .IsHardLinkedServerBackup());
  EXPECT_TRUE(File(tmp.Path("Sales_2023-01-02_0900/Data/a.qnr12"), File::Fork(0))
                  .IsHardLinkedServerBackup());
  // Linked, but not to the same file of another set.
  EXPECT_FALSE(File(tmp.Path("Sales_2024-03-05_1407/Data/b.qnr12"), File::Fork(0))
                   .IsHardLinkedServerBackup());
  // Not inside a backup set.
  EXPECT_FALSE(File(tmp.Path("Other/b.qnr12"), File::Fork(0)).IsHardLinkedServerBackup());
  EXPECT_FALSE(File(tmp.Path("Sales_2023-01-02_0900/missing"), File::Fork(0))
                   .IsHardLinkedServerBackup());
}

TEST(FileLinkTest, HardLinksAndCounts) {
  TempFolder tmp;
  WriteNative(tmp.Native("f"), "x");
  ASSERT_EQ(::mkdir(tmp.Native("d").c_str(), 0755), 0);
  File f(tmp.Path("f"), File::Fork(0));
  File link(tmp.Path("g"), File::Fork(0));
  File dir(tmp.Path("d/"), File::Fork(0));
  EXPECT_EQ(dir.GetHardLinkCount(), 0u);
  EXPECT_EQ(f.GetHardLinkCount(), 1u);
  ASSERT_EQ(link.MakeHardLink(f).code, 0);
  EXPECT_EQ(f.GetHardLinkCount(), 2u);
  EXPECT_EQ(f.GetFileIdentifier(), link.GetFileIdentifier());
  EXPECT_TRUE(f.IsOnSameVolume(link));
  EXPECT_EQ(link.MakeHardLink(f).code, 20406);

  File other(tmp.Path("h"), File::Fork(0));
  ASSERT_EQ(other.PlatformCreate(nullptr, false).code, 0);
  ASSERT_EQ(other.Open(File::Permission(0), 0).code, 0);
  EXPECT_EQ(other.MakeHardLink(f).code, 20404);
  EXPECT_EQ(other.MakeSoftLink(f).code, 20404);
  EXPECT_EQ(other.MakeHardLinkIfPossible(f, {}).code, 20404);
  ASSERT_EQ(other.Close().code, 0);
  EXPECT_EQ(other.MakeHardLinkIfPossible(f, {}).code, 21);

  File resource(tmp.Path("r"), File::Fork(1));
  EXPECT_EQ(resource.MakeHardLink(f).code, -1);
  EXPECT_EQ(resource.MakeSoftLink(f).code, -1);

  File soft(tmp.Path("s"), File::Fork(0));
  ASSERT_EQ(soft.MakeSoftLink(f).code, 0);
  char target[256] = {};
  ASSERT_GT(::readlink(tmp.Native("s").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_EQ(std::string(target), tmp.Native("f"));

  File missing(tmp.Path("nothing"), File::Fork(0));
  EXPECT_EQ(missing.GetFileIdentifier(), -1);
  EXPECT_EQ(missing.GetHardLinkCount(), 0u);
}

TEST(FileFactsTest, TimesAndComparisons) {
  TempFolder tmp;
  WriteNative(tmp.Native("old"), "");
  WriteNative(tmp.Native("new"), "");
  struct timespec oldTimes[2] = {{1500000000, 250000000}, {1600000000, 1000}};
  struct timespec newTimes[2] = {{1600000000, 0}, {1600000000, 2000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Native("old").c_str(), oldTimes, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.Native("new").c_str(), newTimes, 0), 0);
  File oldFile(tmp.Path("old"), File::Fork(0));
  File newFile(tmp.Path("new"), File::Fork(0));
  File missing(tmp.Path("missing"), File::Fork(0));

  DateTime accessed;
  DateTime modified;
  ASSERT_EQ(FileOps::GetFileTimes(oldFile, &accessed, &modified).code, 0);
  struct tm local;
  time_t secs = 1600000000;
  ::localtime_r(&secs, &local);
  EXPECT_EQ(modified.year, local.tm_year + 1900);
  EXPECT_EQ(modified.month, local.tm_mon + 1);
  EXPECT_EQ(modified.day, local.tm_mday);
  EXPECT_EQ(modified.hour, local.tm_hour);
  EXPECT_EQ(modified.second, local.tm_sec);
  EXPECT_EQ(modified.microsecond, 1);
  EXPECT_EQ(modified.utcOffset, local.tm_gmtoff / 60);
  EXPECT_FALSE(modified.isEmpty);
  EXPECT_EQ(modified.timeStyle, DateTime::kTimeStyle_ClockTime);
  EXPECT_EQ(accessed.microsecond, 250000);
  EXPECT_EQ(FileOps::GetFileTimes(oldFile, nullptr, nullptr).code, 0);
  EXPECT_NE(FileOps::GetFileTimes(missing, &accessed, nullptr).code, 0);

  EXPECT_EQ(FileOps::PlatformModificationTimeCompare(oldFile, newFile), -1);
  EXPECT_EQ(FileOps::PlatformModificationTimeCompare(newFile, oldFile), 1);
  EXPECT_EQ(FileOps::PlatformModificationTimeCompare(newFile, newFile), 0);
  EXPECT_EQ(FileOps::PlatformModificationTimeCompare(newFile, missing), -1);
  EXPECT_EQ(FileOps::PlatformModificationTimeCompare(missing, newFile), 1);
  EXPECT_EQ(FileOps::PlatformModificationTimeCompare(missing, missing), 0);

  bool remote = true;
  EXPECT_EQ(FileOps::PlatformIsOnRemoteVolume(oldFile, remote).code, 0);
  EXPECT_FALSE(remote);
}

TEST(FileFactsTest, NamesRemotePathsAndFixedResults) {
  const struct {
    const char* name;
    bool invisible;
  } names[] = {{".cache", true}, {"a.cache", false}, {"", false}};
  for (const auto& n : names) {
    File f(UniversalPath(UniversalPath::kType_File, u"\uE000tmp\uE000",
                         unistring(n.name, Unicode::kEncoding_UTF8)),
           File::Fork(0));
    EXPECT_EQ(f.IsInvisible(), n.invisible) << n.name;
  }
  const UniversalPath local(UniversalPath::kType_File, u"\uE000a\uE000", u"x.db");
  File f(local, File::Fork(0));
  EXPECT_FALSE(f.TrySetRemotePath(u"\uE000host\uE000"));
  EXPECT_EQ(f.GetPath().mDirectory, local.mDirectory);
  File net(UniversalPath(UniversalPath::kType_QNNet, u"\uE000old\uE000", u"x.db"), File::Fork(0));
  EXPECT_TRUE(net.TrySetRemotePath(u"\uE000host\uE000share\uE000"));
  EXPECT_EQ(net.GetPath().mDirectory, u"\uE000host\uE000share\uE000");
  EXPECT_EQ(net.GetPath().mName, u"x.db");

  File g(local, File::Fork(0));
  EXPECT_EQ(f.CopyIfNewer(g).code, 21);
  EXPECT_EQ(f.CopyIfNewer(g, {}).code, 21);
  EXPECT_EQ(f.SetLocked(true).code, 0);
  EXPECT_EQ(f.SetInvisible().code, 0);
  uint64_t size = 99;
  struct stat record {};
  record.st_size = 5;
  File::PlatformFileInfoGetSize(record, size);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(File::PlatformHas64BitFilePosition());
}

TEST(FileCopyTest, PartialWriteOfTheLastBlockIsAFailure) {
  TempFolder tmp;
  WriteNative(tmp.Native("src"), Pattern(200000));
  int status = testing::RunInChild([&]() -> int {
    // The file-size limit cuts the second block short, then refuses more.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    File src(tmp.Path("src"), File::Fork(0));
    File dst(tmp.Path("dst"), File::Fork(0));
    Error err = FileOps::CopyData(src, dst, 65536, nullptr);
    return err.code == 20409 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace FileCopyTransformer_test
}  // namespace Velmar

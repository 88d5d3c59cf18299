#include "Velmar/Support/Utilities/ShmSegment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Velmar/Support/Files/FilesTestUtil.h"

namespace Velmar {
namespace ShmSegment_test {
namespace {

using testing::ReadNative;
using testing::RunInChild;
using testing::TempFolder;

constexpr ShmSegment::Permission kReadWriteExclusive = ShmSegment::Permission(2);
constexpr ShmSegment::Permission kReadWriteNoLock = ShmSegment::Permission(5);
constexpr ShmSegment::Option kNoOptions = ShmSegment::Option(0);
constexpr ShmSegment::Option kObject = ShmSegment::Option(ShmSegment::kOptionSharedMemoryObject);

off_t NativeSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ShmSegment, FileSegmentIsSizedMappedAndSynced) {
  TempFolder dir;
  ShmSegment seg(dir.Path("seg.bin"), 1024);
  ASSERT_EQ(seg.Open(kReadWriteExclusive, kNoOptions).code, 0);
  ASSERT_NE(seg.GetMap(), nullptr);
  EXPECT_EQ(seg.GetByteSize(), 1048576u);
  EXPECT_EQ(NativeSize(dir.Native("seg.bin")), 1048576);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Native("seg.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto* bytes = static_cast<unsigned char*>(seg.GetMap());
  bytes[0] = 0xA5;
  bytes[1048575] = 0x5A;  // the last byte of the segment
  EXPECT_EQ(seg.SyncAll(false).code, 0);
  EXPECT_EQ(seg.SyncAll(true).code, 0);
  const std::string onDisk = ReadNative(dir.Native("seg.bin"));
  ASSERT_EQ(onDisk.size(), 1048576u);
  EXPECT_EQ(static_cast<unsigned char>(onDisk.front()), 0xA5);
  EXPECT_EQ(static_cast<unsigned char>(onDisk.back()), 0x5A);
  EXPECT_EQ(seg.Close().code, 0);
  EXPECT_EQ(seg.GetMap(), nullptr);
  EXPECT_EQ(seg.Close().code, 0);  // a second close touches nothing
}

TEST(ShmSegment, TruncateOptionEmptiesAnExistingFile) {
  TempFolder dir;
  testing::WriteNative(dir.Native("seg.bin"), std::string(8192, 'x'));
  {
    ShmSegment keep(dir.Path("seg.bin"), 4);
    ASSERT_EQ(keep.Open(kReadWriteNoLock, kNoOptions).code, 0);
    EXPECT_EQ(static_cast<char*>(keep.GetMap())[0], 'x');
    EXPECT_EQ(keep.Close().code, 0);
  }
  ShmSegment fresh(dir.Path("seg.bin"), 4);
  ASSERT_EQ(fresh.Open(kReadWriteNoLock, ShmSegment::Option(ShmSegment::kOptionTruncate)).code, 0);
  EXPECT_EQ(static_cast<char*>(fresh.GetMap())[0], '\0');
  EXPECT_EQ(NativeSize(dir.Native("seg.bin")), 4096);
  EXPECT_EQ(fresh.Close().code, 0);
}

TEST(ShmSegment, ErrorsOfOpen) {
  TempFolder dir;
  ShmSegment missingFolder(dir.Path("no/seg.bin"), 4);
  EXPECT_EQ(missingFolder.Open(kReadWriteExclusive, kNoOptions).code, 20405);
  EXPECT_EQ(missingFolder.GetMap(), nullptr);
  ShmSegment tooLarge(dir.Path("big.bin"), ShmSegment::kMaxSizeKiB);
  EXPECT_EQ(tooLarge.Open(kReadWriteExclusive, kNoOptions).code, 20409);
  EXPECT_EQ(tooLarge.GetMap(), nullptr);
  // Read-only permissions cannot carry a read-write mapping.
  ShmSegment readOnly(dir.Path("ro.bin"), 4);
  EXPECT_NE(readOnly.Open(ShmSegment::Permission(4), kNoOptions).code, 0);
  EXPECT_EQ(readOnly.GetMap(), nullptr);
  EXPECT_EQ(readOnly.SyncAll(false).code, -1);
}

// A segment whose file cannot grow to the segment's size is refused at
// open; a mapping past the end of the file would SIGBUS on first touch.
TEST(ShmSegment, FailedSizingIsAnErrorNotALaterFault) {
  TempFolder dir;
  const UniversalPath path = dir.Path("limited.bin");
  const int status = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    ShmSegment seg(path, 1024);
    const Error err = seg.Open(kReadWriteExclusive, kNoOptions);
    if (err.code != 20409 || seg.GetMap() != nullptr) return 1;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A parent and a forked child share one shared-memory object; the
// exclusive lock keeps a second exclusive open out.
TEST(ShmSegment, SharedBetweenParentAndForkedChild) {
  const std::string name = "/corvane-shm-test-" + std::to_string(::getpid());
  UniversalPath path;
  path.SetCommandLineFormat(name);
  ::shm_unlink(name.c_str());

  ShmSegment parent(path, 64);
  ASSERT_EQ(parent.Open(kReadWriteExclusive, kObject).code, 0);
  auto* bytes = static_cast<unsigned char*>(parent.GetMap());
  std::memcpy(bytes, "parent", 6);

  const int status = RunInChild([&] {
    ShmSegment locked(path, 64);
    if (locked.Open(kReadWriteExclusive, kObject).code != 20402) return 1;
    ShmSegment child(path, 64);
    if (child.Open(kReadWriteNoLock, kObject).code != 0) return 2;
    auto* mine = static_cast<unsigned char*>(child.GetMap());
    if (std::memcmp(mine, "parent", 6) != 0) return 3;
    std::memcpy(mine + 65535, "!", 1);
    std::memcpy(mine, "child!", 6);
    return child.Close().code == 0 ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::memcmp(bytes, "child!", 6), 0);
  EXPECT_EQ(bytes[65535], '!');
  EXPECT_EQ(parent.Close().code, 0);
  ::shm_unlink(name.c_str());
}

}  // namespace
}  // namespace ShmSegment_test
}  // namespace Velmar

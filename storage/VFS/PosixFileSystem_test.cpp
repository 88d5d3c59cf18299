// The POSIX, memory and null file systems through the C interface.
#include "storage/VFS/PosixFileSystem.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "storage/VFS/qnfs.h"

namespace PosixFileSystem_test {
namespace {

class PosixFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qnfs_startup(nullptr);
    char pattern[] = "/tmp/qnfs_posix_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    mFS = qnfs_create_fs(QNFS_FS_BASE, nullptr);
  }
  void TearDown() override {
    qnfs_release(mFS);
    qnfs_shutdown();
    std::string command = "rm -rf '" + mDir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  qnfs_path_t Path(const std::string& name) {
    std::string text = mDir + "/" + name;
    return qnfs_create_path_internal(mFS, QNFS_PATH_CHAR, text.c_str());
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(mDir + "/" + name, std::ios::binary) << bytes;
  }

  std::string mDir;
  qnfs_fs_t mFS = nullptr;
};

TEST_F(PosixFsTest, CreateWriteReadAndMissingFile) {
  qnfs_path_t path = Path("x.txt");
  qnfs_stream_t s = qnfs_fopen(path, "w+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qnfs_get_last_error(path), 0);
  EXPECT_EQ(qnfs_fwrite("hello", 1, 5, s), 5u);
  EXPECT_EQ(qnfs_ftell(s), 5);
  EXPECT_EQ(qnfs_length(s), 5);  // buffered bytes count

  // A clone reads through positioned calls with its own position.
  qnfs_stream_t clone = qnfs_imp::ToHandle(
      dynamic_cast<qnfs_imp::IFileStream*>(qnfs_imp::FromHandle(s))->CloneStream());
  char buffer[8] = {};
  EXPECT_EQ(qnfs_fread(buffer, 1, 8, clone), 5u);
  EXPECT_STREQ(buffer, "hello");
  qnfs_release(s);  // closes the file: the clone must not reuse its descriptor
  qnfs_frewind(clone);
  EXPECT_EQ(qnfs_fread(buffer, 1, 8, clone), 0u);
  qnfs_release(clone);

  s = qnfs_fopen(path, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qnfs_fgetc(s), 'h');
  EXPECT_EQ(qnfs_fseek(s, -1, 2), 0);
  EXPECT_EQ(qnfs_fgetc(s), 'o');
  EXPECT_EQ(qnfs_fgetc(s), -1);
  EXPECT_EQ(qnfs_feof(s), 1);
  EXPECT_EQ(qnfs_fwrite("z", 1, 1, s), 0u);  // opened read-only
  qnfs_release(s);
  qnfs_release(path);

  qnfs_path_t missing = Path("missing.txt");
  EXPECT_EQ(qnfs_fopen(missing, "r"), nullptr);
  EXPECT_EQ(qnfs_get_last_error(missing), 2);
  EXPECT_EQ(qnfs_unlink(missing), -1);
  EXPECT_EQ(qnfs_get_last_error(missing), 2);
  qnfs_release(missing);
}

TEST_F(PosixFsTest, ClosedStreamReportsBadDescriptor) {
  qnfs_path_t path = Path("c.txt");
  qnfs_stream_t s = qnfs_fopen(path, "w+");
  auto* stream = dynamic_cast<qnfs_imp::IFileStream*>(qnfs_imp::FromHandle(s));
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(qnfs_fwrite("a", 1, 1, s), 0u);
  EXPECT_EQ(qnfs_get_last_error(s), 9);
  EXPECT_EQ(qnfs_fseek(s, 0, 0), -1);
  EXPECT_EQ(qnfs_ftello(s), -1);
  EXPECT_EQ(qnfs_feof(s), 1);
  EXPECT_EQ(qnfs_fflush(s), -1);
  qnfs_release(s);
  qnfs_release(path);
}

TEST_F(PosixFsTest, DirectoriesListCreateAndRemove) {
  qnfs_path_t sub = Path("sub/");
  EXPECT_EQ(qnfs_mkdir(sub, 0700), 0);
  EXPECT_EQ(qnfs_mkdir(sub, 0700), -1);
  EXPECT_EQ(qnfs_get_last_error(sub), EEXIST);
  qnfs_stream_t s = qnfs_openstreamindir(sub, "f1", "w");
  ASSERT_NE(s, nullptr);
  qnfs_release(s);
  EXPECT_EQ(qnfs_path_is_directory(sub), 1);  // the caller's path is unchanged

  qnfs_path_t top = Path("");
  qnfs_dir_t dir = qnfs_opensubdir(top, "sub");
  ASSERT_NE(dir, nullptr);
  std::set<std::string> names;
  qnfs_dirent_t kept = nullptr;
  while (qnfs_dirent_t e = qnfs_readdir(dir)) {
    names.insert(qnfs_dirent_get_name(e));
    if (std::strcmp(qnfs_dirent_get_name(e), "f1") == 0) {
      kept = e;
      EXPECT_EQ(qnfs_dirent_get_type(e), QNFS_DT_REG);
      EXPECT_NE(qnfs_dirent_get_ino(e), 0u);
    } else {
      qnfs_release(e);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "f1"}));
  qnfs_path_t child = qnfs_createsubpath(dir, "f1");
  qnfs_release(dir);
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(qnfs_dirent_get_name(kept), "f1");  // outlives its iterator
  qnfs_release(kept);

  EXPECT_EQ(qnfs_rmdir(sub), -1);  // not empty
  // The sub-path keeps the iterator path's directory flag: clear it.
  qnfs_path_remove_last_component(child);
  qnfs_path_append_component(child, "f1", 0);
  EXPECT_EQ(qnfs_unlink(child), 0);
  EXPECT_EQ(qnfs_rmdir(sub), 0);
  EXPECT_EQ(qnfs_opensubdir(top, "sub"), nullptr);
  EXPECT_EQ(qnfs_get_last_error(top), 0);  // the clone carried the error
  qnfs_release(child);
  qnfs_release(top);
  qnfs_release(sub);
}

TEST_F(PosixFsTest, MappedFileReadsWholeFileAndNeverWritesPastIt) {
  WriteFile("m.bin", "mapped bytes");
  std::string text = mDir + "/m.bin";
  QNFSMmapSpec spec = {text.c_str(), 0, PROT_READ | PROT_WRITE, 0};
  qnfs_path_t path = qnfs_create_path_internal(mFS, QNFS_PATH_MMAP, &spec);
  qnfs_stream_t s = qnfs_fopen(path, "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qnfs_length(s), 12);
  char buffer[16] = {};
  EXPECT_EQ(qnfs_fread(buffer, 1, 16, s), 12u);
  EXPECT_STREQ(buffer, "mapped bytes");
  EXPECT_EQ(qnfs_fwrite("!!", 1, 2, s), 0u);  // at the end
  qnfs_fseek(s, 0, 0);
  EXPECT_EQ(qnfs_fwrite("M", 1, 1, s), 1u);
  EXPECT_EQ(qnfs_fflush(s), 0);
  qnfs_release(s);
  qnfs_release(path);
  std::ifstream in(text, std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, "Mapped bytes");

  // A read-only mapping refuses writes instead of faulting; a length past
  // the file is cut to the file; an offset past it is refused.
  QNFSMmapSpec readOnly = {text.c_str(), 1 << 20, PROT_READ, 0};
  path = qnfs_create_path_internal(mFS, QNFS_PATH_MMAP, &readOnly);
  s = qnfs_fopen(path, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qnfs_length(s), 12);
  EXPECT_EQ(qnfs_fwrite("x", 1, 1, s), 0u);
  EXPECT_EQ(qnfs_fgetc(s), 'M');
  qnfs_release(s);
  qnfs_release(path);

  QNFSMmapSpec past = {text.c_str(), 0, PROT_READ, 4096 * 4};
  path = qnfs_create_path_internal(mFS, QNFS_PATH_MMAP, &past);
  EXPECT_EQ(qnfs_fopen(path, "r"), nullptr);
  EXPECT_EQ(qnfs_get_last_error(path), EINVAL);
  qnfs_release(path);
  EXPECT_EQ(qnfs_create_path_internal(mFS, QNFS_PATH_MMAP, nullptr), nullptr);
  EXPECT_EQ(qnfs_create_path_internal(mFS, QNFS_PATH_MEMO, nullptr), nullptr);
}

TEST_F(PosixFsTest, PermissionRefusalIsReportedInADroppedPrivilegeChild) {
  WriteFile("secret", "s");
  std::string text = mDir + "/secret";
  ASSERT_EQ(chmod(text.c_str(), 0), 0);
  ASSERT_EQ(chmod(mDir.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    qnfs_path_t path = Path("secret");
    qnfs_stream_t s = qnfs_fopen(path, "r");
    _exit(s == nullptr ? qnfs_get_last_error(path) : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

class MemoryAndNullFsTest : public ::testing::Test {
 protected:
  void SetUp() override { qnfs_startup(nullptr); }
  void TearDown() override { qnfs_shutdown(); }
};

TEST_F(MemoryAndNullFsTest, MemoryPathsAndBlocks) {
  qnfs_fs_t fs = qnfs_create_fs(QNFS_FS_MEMO, nullptr);
  QNFSMemSpec fake = {reinterpret_cast<void*>(uintptr_t{1234}), 10};
  qnfs_path_t path = qnfs_create_path_internal(fs, QNFS_PATH_MEMO, &fake);
  char text[32];
  qnfs_path_copy_to_utf8(path, sizeof text, nullptr, text);
  EXPECT_STREQ(text, "__mem/ptr32/1234");
  EXPECT_EQ(qnfs_path_count_components(path), 3u);
  qnfs_path_append_component(path, "x", 1);
  EXPECT_EQ(qnfs_path_count_components(path), 3u);
  EXPECT_EQ(qnfs_path_is_directory(path), 0);
  EXPECT_EQ(qnfs_opendir(path), nullptr);
  qnfs_release(path);
  EXPECT_EQ(qnfs_create_path_internal(fs, QNFS_PATH_CHAR, "a"), nullptr);

  char block[8] = "abcdefg";
  QNFSMemSpec caller = {block, 7};
  path = qnfs_create_path_internal(fs, QNFS_PATH_MEMO, &caller);
  qnfs_stream_t s = qnfs_fopen(path, "r");
  EXPECT_EQ(qnfs_fgetc(s), 'a');
  EXPECT_EQ(qnfs_fwrite("XYZ", 1, 3, s), 3u);
  EXPECT_EQ(qnfs_fwrite("123456", 1, 6, s), 3u);  // fixed size
  EXPECT_STREQ(block, "aXYZ123");
  qnfs_release(s);
  qnfs_release(path);

  // Allocated blocks are new on every open.
  QNFSMemSpec fresh = {reinterpret_cast<void*>(UINTPTR_MAX), 4};
  path = qnfs_create_path_internal(fs, QNFS_PATH_MEMO, &fresh);
  qnfs_stream_t a = qnfs_fopen(path, "w");
  qnfs_stream_t b = qnfs_fopen(path, "w");
  EXPECT_EQ(qnfs_fwrite("abcdef", 1, 6, a), 6u);
  EXPECT_EQ(qnfs_length(a), 6);
  EXPECT_EQ(qnfs_length(b), 4);
  EXPECT_EQ(qnfs_fgetc(b), 0);
  qnfs_release(a);
  qnfs_release(b);
  qnfs_release(path);
  qnfs_release(fs);
}

TEST_F(MemoryAndNullFsTest, NullFileSystemStoresNothing) {
  qnfs_fs_t fs = qnfs_create_fs(QNFS_FS_NULL, nullptr);
  qnfs_path_t path = qnfs_create_path_internal(fs, QNFS_PATH_CHAR, "/ignored/text");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(qnfs_create_path_internal(fs, QNFS_PATH_MMAP, nullptr), nullptr);
  EXPECT_EQ(qnfs_path_count_components(path), 0u);
  char text[8];
  qnfs_path_copy_to_utf8(path, sizeof text, nullptr, text);
  EXPECT_STREQ(text, "/");
  qnfs_dir_t dir = qnfs_opendir(path);
  EXPECT_EQ(qnfs_readdir(dir), nullptr);
  EXPECT_EQ(qnfs_createsubpath(dir, "a"), nullptr);
  qnfs_stream_t s = qnfs_fopen(path, "w");
  EXPECT_EQ(qnfs_fwrite("abc", 1, 3, s), 0u);
  EXPECT_EQ(qnfs_length(s), 0);
  auto* stream = dynamic_cast<qnfs_imp::IFileStream*>(qnfs_imp::FromHandle(s));
  EXPECT_EQ(stream->CloneStream(), stream);
  EXPECT_EQ(qnfs_get_retain_count(s), 2);
  EXPECT_EQ(stream->Fileno(), -1);
  qnfs_release(s);
  qnfs_release(s);
  EXPECT_EQ(qnfs_unlink(path), 0);
  qnfs_release(dir);
  qnfs_release(path);
  qnfs_release(fs);
}

}  // namespace
}  // namespace PosixFileSystem_test

// The qnfs C interface: handles, registry, path text forms, stdio modes.
#include "storage/VFS/qnfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "storage/VFS/BasicPath.h"

namespace qnfs_test {
namespace {

class QnfsTest : public ::testing::Test {
 protected:
  void SetUp() override { qnfs_startup(nullptr); }
  void TearDown() override { qnfs_shutdown(); }
};

TEST_F(QnfsTest, MissingHandlesGiveTheDocumentedValues) {
  EXPECT_EQ(qnfs_get_last_error(nullptr), 9);
  EXPECT_EQ(qnfs_get_retain_count(nullptr), 0);
  EXPECT_EQ(qnfs_fseek(nullptr, 0, 0), -1);
  EXPECT_EQ(qnfs_fseeko(nullptr, 0, 0), -1);
  EXPECT_EQ(qnfs_ftell(nullptr), -1);
  EXPECT_EQ(qnfs_ftello(nullptr), -1);
  EXPECT_EQ(qnfs_fflush(nullptr), -1);
  EXPECT_EQ(qnfs_fgetc(nullptr), -1);
  EXPECT_EQ(qnfs_fputc('a', nullptr), -1);
  EXPECT_EQ(qnfs_unlink(nullptr), -1);
  EXPECT_EQ(qnfs_mkdir(nullptr, 0700), -1);
  EXPECT_EQ(qnfs_fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(qnfs_readdir(nullptr), nullptr);
  EXPECT_EQ(qnfs_path_copy_to_utf8(nullptr, 0, nullptr, nullptr), 0u);
  qnfs_release(nullptr);
  qnfs_clear_last_error(nullptr);
}

TEST_F(QnfsTest, RegistryNestsStartupsAndRejectsUnknownKinds) {
  EXPECT_EQ(qnfs_create_fs(0x12345678u, nullptr), nullptr);
  qnfs_startup(nullptr);
  qnfs_shutdown();  // the outer start-up still holds
  qnfs_fs_t fs = qnfs_create_fs(QNFS_FS_NULL, nullptr);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(qnfs_get_retain_count(fs), 1);
  qnfs_retain(fs);
  EXPECT_EQ(qnfs_get_retain_count(fs), 2);
  qnfs_release(fs);
  qnfs_release(fs);

  EXPECT_NE(qnfs_find_fs(QNFS_FS_ZIPR), nullptr);
  EXPECT_EQ(qnfs_unregister_fs(QNFS_FS_ZIPR), 1);
  EXPECT_EQ(qnfs_unregister_fs(QNFS_FS_ZIPR), 0);
  EXPECT_EQ(qnfs_find_fs(QNFS_FS_ZIPR), nullptr);

  qnfs_shutdown();
  EXPECT_EQ(qnfs_find_fs(QNFS_FS_NULL), nullptr);
  qnfs_shutdown();  // more shutdowns than start-ups do nothing
  qnfs_startup(nullptr);
  EXPECT_NE(qnfs_find_fs(QNFS_FS_ZIPR), nullptr);
}

TEST_F(QnfsTest, KindCodesSpellTheirNamesInMemoryOrder) {
  const struct {
    uint32_t kind;
    const char* name;
  } kinds[] = {{QNFS_FS_NULL, "null"}, {QNFS_FS_MEMO, "memo"}, {QNFS_FS_MACX, "macx"},
               {QNFS_FS_BASE, "base"}, {QNFS_FS_ZIPR, "zipr"}, {QNFS_FS_ZIPW, "zipw"}};
  for (const auto& k : kinds) {
    char bytes[5] = {};
    std::memcpy(bytes, &k.kind, 4);
    EXPECT_STREQ(bytes, k.name);
  }
  EXPECT_EQ(QNFS_PATH_CHAR, static_cast<uint32_t>('c') << 24 | 'h' << 16 | 'a' << 8 | 'r');
}

TEST_F(QnfsTest, PathTextFormsRoundTripAndCutToTheBuffer) {
  qnfs_fs_t fs = qnfs_create_fs(QNFS_FS_MACX, nullptr);
  struct Case {
    const char* text;
    size_t components;
    bool isDirectory;
    const char* form;
  } cases[] = {
      {"/a/b", 3, false, "/a/b"},
      {"a/b/", 2, true, "a/b/"},
      {"", 0, true, "/"},
      {"a//b", 3, false, "a//b"},
      {"x", 1, false, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    qnfs_path_t path = qnfs_create_path_internal(fs, QNFS_PATH_CHAR, c.text);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(qnfs_path_count_components(path), c.components);
    EXPECT_EQ(qnfs_path_is_directory(path), c.isDirectory ? 1 : 0);
    char buffer[64];
    size_t needed = 0;
    size_t used = qnfs_path_copy_to_utf8(path, sizeof buffer, &needed, buffer);
    EXPECT_STREQ(buffer, c.form);
    EXPECT_EQ(used, std::strlen(c.form) + 1);
    EXPECT_EQ(needed, std::strlen(c.form) + 1);
    qnfs_release(path);
  }

  qnfs_path_t path = qnfs_create_path_internal(fs, QNFS_PATH_CHAR, "/a/b");
  char small[3];
  size_t needed = 0;
  EXPECT_EQ(qnfs_path_copy_to_utf8(path, sizeof small, &needed, small), 3u);
  EXPECT_STREQ(small, "/a");
  EXPECT_EQ(needed, 5u);
  char one[1] = {'x'};
  EXPECT_EQ(qnfs_path_copy_to_utf8(path, 1, nullptr, one), 1u);
  EXPECT_EQ(one[0], '\0');

  // Component editing: remove marks a directory, append copies the name.
  qnfs_path_remove_last_component(path);
  qnfs_path_append_component(path, "c", 0);
  EXPECT_STREQ(qnfs_path_get_last_component(path), "c");
  EXPECT_EQ(qnfs_path_get_component_at(path, 9), nullptr);
  qnfs_path_t clone = qnfs_path_clone(path);
  qnfs_path_append_component(clone, "d", 1);
  char buffer[16];
  qnfs_path_copy_to_utf8(path, sizeof buffer, nullptr, buffer);
  EXPECT_STREQ(buffer, "/a/c");
  qnfs_path_copy_to_utf8(clone, sizeof buffer, nullptr, buffer);
  EXPECT_STREQ(buffer, "/a/c/d/");
  qnfs_release(clone);
  qnfs_release(path);
  qnfs_release(fs);
}

TEST(QnfsModes, StdioModesMapToOpenFlags) {
  const struct {
    const char* mode;
    int flags;
  } cases[] = {
      {"r", O_RDONLY},
      {"rb", O_RDONLY},
      {"r+", O_RDWR},
      {"w", O_WRONLY | O_CREAT | O_TRUNC},
      {"w+b", O_RDWR | O_CREAT | O_TRUNC},
      {"wb+", O_RDWR | O_CREAT | O_TRUNC},
      {"rx+", O_RDONLY},
      {"a", O_WRONLY | O_CREAT | O_APPEND},
      {"a+", O_RDWR | O_CREAT | O_APPEND},
      {"", O_RDONLY},
      {"x", O_RDONLY},
      {nullptr, O_RDONLY},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qnfs_imp::ModeStringToOpenFlags(c.mode), c.flags) << (c.mode ? c.mode : "null");
}

TEST_F(QnfsTest, StreamCallsOnAnAllocatedMemoryBlock) {
  qnfs_fs_t fs = qnfs_create_fs(QNFS_FS_MEMO, nullptr);
  QNFSMemSpec spec = {nullptr, 0};
  qnfs_path_t path = qnfs_create_path_internal(fs, QNFS_PATH_MEMO, &spec);
  qnfs_stream_t s = qnfs_fopen(path, "w+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qnfs_fputc(0x1FF, s), 0xFF);
  EXPECT_EQ(qnfs_fwrite("bcd", 1, 3, s), 3u);
  EXPECT_EQ(qnfs_length(s), 4);
  EXPECT_EQ(qnfs_fgetc(s), -1);  // at the end
  qnfs_frewind(s);
  EXPECT_EQ(qnfs_fgetc(s), 0xFF);
  EXPECT_EQ(qnfs_fseek(s, -5, 0), 0);
  EXPECT_EQ(qnfs_ftell(s), 0);
  EXPECT_EQ(qnfs_fseek(s, 0, 3), -1);

  // A position of 2^32 cannot be reported by qnfs_ftell.
  EXPECT_EQ(qnfs_fseeko(s, int64_t{1} << 32, 0), 0);
  EXPECT_EQ(qnfs_ftell(s), -1);
  EXPECT_EQ(qnfs_get_last_error(s), 84);
  EXPECT_EQ(qnfs_ftello(s), int64_t{1} << 32);
  EXPECT_EQ(qnfs_feof(s), 1);
  qnfs_clear_last_error(s);
  EXPECT_EQ(qnfs_get_last_error(s), 0);

  // Copy between streams, and a wrong-role handle counts as missing.
  qnfs_stream_t t = qnfs_fopen(path, "w+");
  qnfs_frewind(s);
  EXPECT_EQ(qnfs_copydata(s, 100, t), 4u);
  EXPECT_EQ(qnfs_length(t), 4);
  EXPECT_EQ(qnfs_copydata(s, 0, t), 0u);
  EXPECT_EQ(qnfs_fwrite("x", 1, 1, path), 0u);
  EXPECT_EQ(qnfs_opendir(s), nullptr);
  qnfs_release(t);
  qnfs_release(s);
  qnfs_release(path);
  qnfs_release(fs);
}

// Memory procedures are used for objects; missing ones fall back to libc.
int gAllocations = 0;
void* CountingMalloc(size_t size) {
  ++gAllocations;
  return std::malloc(size);
}

TEST(QnfsMemory, InstalledProceduresServeObjects) {
  QNFSMemoryProcs procs = {CountingMalloc, nullptr, nullptr, nullptr};
  QNFSInstallMallocProcs(&procs);
  gAllocations = 0;
  qnfs_startup(nullptr);  // first start-up reinstalls the C library's
  qnfs_shutdown();
  QNFSInstallMallocProcs(&procs);
  qnfs_imp::CBasicStringPath* path = new qnfs_imp::CBasicStringPath();
  EXPECT_EQ(gAllocations, 1);
  path->Release();
  QNFSInstallMallocProcs(nullptr);
}

}  // namespace
}  // namespace qnfs_test

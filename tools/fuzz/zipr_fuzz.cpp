// libFuzzer target for the zip reader of the virtual file system.
//
// The input is presented as an archive in memory; the target indexes it
// with a "zipr" file system, walks every directory of the index, opens and
// reads every entry it lists, and opens the first local header by offset.
// Anything but a clean error return (a crash, a sanitizer report, a leak)
// is a finding.
//
// Build (clang): clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
//   -I. tools/fuzz/zipr_fuzz.cpp storage/VFS/*.cpp (without *_test.cpp) -lz
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/VFS/qnfs.h"

namespace {

constexpr int kMaxEntries = 2000;
constexpr int kMaxDepth = 32;

void Drain(qnfs_stream_t stream) {
  if (!stream) return;
  char buffer[4096];
  while (qnfs_fread(buffer, 1, sizeof buffer, stream) > 0) {
  }
  qnfs_fseek(stream, 0, 0);
  qnfs_fgetc(stream);
  qnfs_length(stream);
  qnfs_release(stream);
}

void Walk(qnfs_path_t directory, int depth, int* budget) {
  if (depth > kMaxDepth) return;
  qnfs_dir_t dir = qnfs_opendir(directory);
  if (!dir) return;
  while (*budget > 0) {
    qnfs_dirent_t entry = qnfs_readdir(dir);
    if (!entry) break;
    --*budget;
    const char* name = qnfs_dirent_get_name(entry);
    int type = qnfs_dirent_get_type(entry);
    std::string copy = name ? name : "";
    qnfs_release(entry);
    qnfs_path_t child = qnfs_path_clone(directory);
    qnfs_path_append_component(child, copy.c_str(), type == QNFS_DT_DIR);
    if (type == QNFS_DT_DIR)
      Walk(child, depth + 1, budget);
    else
      Drain(qnfs_fopen(child, "r"));
    // The same entry as a file, whatever its type.
    Drain(qnfs_openstreamindir(directory, copy.c_str(), "r"));
    qnfs_release(child);
  }
  qnfs_release(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    qnfs_startup(nullptr);
    return true;
  }();
  (void)started;

  // A private copy: the memory file system may be written through.
  std::vector<uint8_t> bytes(data, data + size);
  qnfs_fs_t memory = qnfs_create_fs(QNFS_FS_MEMO, nullptr);
  QNFSMemSpec spec = {bytes.empty() ? reinterpret_cast<void*>(UINTPTR_MAX) : bytes.data(),
                      bytes.size()};
  qnfs_path_t memoryPath = qnfs_create_path_internal(memory, QNFS_PATH_MEMO, &spec);
  qnfs_stream_t archive = qnfs_fopen(memoryPath, "r");
  qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPR, archive);
  if (zip) {
    int budget = kMaxEntries;
    qnfs_path_t root = qnfs_create_path_internal(zip, QNFS_PATH_NULL, nullptr);
    Walk(root, 0, &budget);
    qnfs_release(root);
    int64_t offset = 0;
    qnfs_path_t local = qnfs_create_path_internal(zip, QNFS_PATH_LONG, &offset);
    Drain(qnfs_fopen(local, "r"));
    qnfs_release(local);
    qnfs_release(zip);
  }
  qnfs_release(archive);
  qnfs_release(memoryPath);
  qnfs_release(memory);
  return 0;
}

// Writing and reading back a zip archive of 200 files of about 8 KB each,
// through the virtual file system's "zipw" and "zipr" back ends and through
// libzip on the same files (deflate level 6 on both sides).  Archives are
// written to and read from a file in /tmp; the reader maps it, as the
// import of spreadsheet packages does.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/VFS/qnfs.h"

namespace Zip_bench {
namespace {

constexpr int kFiles = 200;

struct Sample {
  std::vector<std::string> names;
  std::vector<std::string> contents;
  size_t totalBytes = 0;
  Sample() {
    uint32_t seed = 12345;
    const char* words[] = {"ledger ", "amount ", "2026-12-17 ", "total ", "account ",
                           "payee ",  "\n",      "42.00 ",      "-17.5 ", "category "};
    for (int i = 0; i < kFiles; ++i) {
      names.push_back("sheet" + std::to_string(i / 20) + "/part" + std::to_string(i) + ".xml");
      std::string text;
      while (text.size() < 8192) {
        seed = seed * 1103515245 + 12345;
        text += words[(seed >> 16) % 10];
        text += std::to_string((seed >> 8) % 1000);
      }
      totalBytes += text.size();
      contents.push_back(std::move(text));
    }
  }
};

const Sample& TheSample() {
  static Sample sample;
  return sample;
}

std::string ArchivePath(const char* tag) {
  return "/tmp/corvane_zip_bench_" + std::to_string(::getpid()) + "_" + tag + ".zip";
}

struct QnfsSession {
  QnfsSession() {
    qnfs_startup(nullptr);
    fs = qnfs_create_fs(QNFS_FS_MACX, nullptr);
  }
  ~QnfsSession() {
    qnfs_release(fs);
    qnfs_shutdown();
  }
  qnfs_fs_t fs;
};

void WriteWithQnfs(qnfs_fs_t posix, const std::string& file) {
  const Sample& s = TheSample();
  qnfs_path_t path = qnfs_create_path_internal(posix, QNFS_PATH_CHAR, file.c_str());
  qnfs_stream_t out = qnfs_fopen(path, "w+");
  qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPW, out);
  for (int i = 0; i < kFiles; ++i) {
    qnfs_path_t p = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, s.names[i].c_str());
    qnfs_stream_t entry = qnfs_fopen(p, "w");
    qnfs_fwrite(s.contents[i].data(), 1, s.contents[i].size(), entry);
    qnfs_release(entry);
    qnfs_release(p);
  }
  qnfs_release(zip);
  qnfs_release(out);
  qnfs_release(path);
}

size_t ReadWithQnfs(qnfs_fs_t posix, const std::string& file) {
  const Sample& s = TheSample();
  QNFSMmapSpec spec = {file.c_str(), 0, PROT_READ, 0};
  qnfs_path_t path = qnfs_create_path_internal(posix, QNFS_PATH_MMAP, &spec);
  qnfs_stream_t in = qnfs_fopen(path, "r");
  qnfs_fs_t zip = qnfs_create_fs(QNFS_FS_ZIPR, in);
  std::vector<char> buffer(16384);
  size_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    qnfs_path_t p = qnfs_create_path_internal(zip, QNFS_PATH_CHAR, s.names[i].c_str());
    qnfs_stream_t entry = qnfs_fopen(p, "r");
    size_t got;
    while ((got = qnfs_fread(buffer.data(), 1, buffer.size(), entry)) > 0) total += got;
    qnfs_release(entry);
    qnfs_release(p);
  }
  qnfs_release(zip);
  qnfs_release(in);
  qnfs_release(path);
  return total;
}

void WriteWithLibzip(const std::string& file) {
  const Sample& s = TheSample();
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (int i = 0; i < kFiles; ++i) {
    zip_source_t* source =
        zip_source_buffer(archive, s.contents[i].data(), s.contents[i].size(), 0);
    zip_int64_t index = zip_file_add(archive, s.names[i].c_str(), source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  zip_close(archive);
}

size_t ReadWithLibzip(const std::string& file) {
  const Sample& s = TheSample();
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  std::vector<char> buffer(16384);
  size_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    zip_file_t* entry = zip_fopen(archive, s.names[i].c_str(), 0);
    zip_int64_t got;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0)
      total += static_cast<size_t>(got);
    zip_fclose(entry);
  }
  zip_discard(archive);
  return total;
}

void BM_ZipWriteQnfs(benchmark::State& state) {
  QnfsSession session;
  std::string file = ArchivePath("qw");
  for (auto _ : state) WriteWithQnfs(session.fs, file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheSample().totalBytes));
  std::remove(file.c_str());
}
BENCHMARK(BM_ZipWriteQnfs)->Name("zip_write_200/corvane")->Unit(benchmark::kMillisecond);

void BM_ZipWriteLibzip(benchmark::State& state) {
  std::string file = ArchivePath("lw");
  for (auto _ : state) WriteWithLibzip(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheSample().totalBytes));
  std::remove(file.c_str());
}
BENCHMARK(BM_ZipWriteLibzip)->Name("zip_write_200/peer:libzip")->Unit(benchmark::kMillisecond);

// Both readers read the same archive (written by libzip).
void BM_ZipReadQnfs(benchmark::State& state) {
  QnfsSession session;
  std::string file = ArchivePath("qr");
  WriteWithLibzip(file);
  for (auto _ : state) {
    size_t total = ReadWithQnfs(session.fs, file);
    if (total != TheSample().totalBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheSample().totalBytes));
  std::remove(file.c_str());
}
BENCHMARK(BM_ZipReadQnfs)->Name("zip_read_200/corvane")->Unit(benchmark::kMillisecond);

void BM_ZipReadLibzip(benchmark::State& state) {
  std::string file = ArchivePath("lr");
  WriteWithLibzip(file);
  for (auto _ : state) {
    size_t total = ReadWithLibzip(file);
    if (total != TheSample().totalBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheSample().totalBytes));
  std::remove(file.c_str());
}
BENCHMARK(BM_ZipReadLibzip)->Name("zip_read_200/peer:libzip")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Zip_bench

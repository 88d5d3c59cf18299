// MD5 of a 256 MiB file: the engine's content digest (CRCContext over a
// stream-backed ByteBuffer, 1 MiB window) against the md5sum command on the
// same file.  md5sum is started with fork/exec inside the timed loop, so its
// figure includes process start-up (a few milliseconds of ~0.5 s).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"

namespace Digest_bench {
namespace {

constexpr size_t kFileSize = size_t{256} << 20;

// A SwapIStream over a file on disk.
class FileStream : public Velmar::SwapIStream, public std::ifstream {
 public:
  explicit FileStream(const std::string& path)
      : Velmar::SwapIStream(this), std::ifstream(path, std::ios::binary) {}
};

// The data file, made once per run in a temporary folder and removed at exit.
const std::string& DataFile() {
  static std::string path = [] {
    char tmpl[] = "/tmp/corvane_digest_bench_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    std::string p = std::string(dir) + "/data.bin";
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 rng(7);
    std::vector<uint64_t> block(1 << 17);
    for (size_t written = 0; written < kFileSize; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    });
    return p;
  }();
  return path;
}

void BM_Md5Corvane(benchmark::State& state) {
  const std::string& path = DataFile();
  for (auto _ : state) {
    Velmar::ByteBuffer buffer(new FileStream(path), 0);
    Velmar::CRCContext context;
    if (!context.Update(buffer)) state.SkipWithError("read failed");
    Velmar::CRC crc;
    context.Finalize(crc);
    benchmark::DoNotOptimize(crc.mBytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Md5Sum(benchmark::State& state) {
  const std::string& path = DataFile();
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      execlp("md5sum", "md5sum", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("md5sum failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

}  // namespace

BENCHMARK(BM_Md5Corvane)->Name("md5_file_256mib/corvane")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Md5Sum)->Name("md5_file_256mib/peer:md5sum")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace Digest_bench

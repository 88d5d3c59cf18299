// Copying a 256 MiB file: the engine's whole-file copy (data in 4 MiB
// blocks, then the metadata) against the system's cp run as a child
// process (fork and exec, as a user's shell would).  Both copy from the
// same source in /tmp into a destination that is removed before each
// iteration; the source is written back and in the page cache before
// either is timed, and both run the same fixed number of iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Velmar/Support/Files/File.h"
#include "Velmar/Support/Files/FileCopyTransformer.h"

extern char** environ;

namespace FileCopy_bench {
namespace {

constexpr size_t kFileBytes = 256u * 1024 * 1024;

std::string BenchPath(const char* tag) {
  return "/tmp/corvane_filecopy_bench_" + std::to_string(::getpid()) + "_" + tag;
}

// The source file, written once per process and removed at exit.
const std::string& Source() {
  struct Holder {
    std::string path = BenchPath("src");
    Holder() {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      std::vector<char> block(1 << 20);
      uint32_t seed = 2026;
      for (size_t written = 0; written < kFileBytes; written += block.size()) {
        for (char& c : block) {
          seed = seed * 1103515245 + 12345;
          c = static_cast<char>(seed >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      out.close();
      // Written back before timing starts, so that neither contestant
      // pays for the source's writeback.
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
      }
    }
    ~Holder() { std::remove(path.c_str()); }
  };
  static Holder holder;
  return holder.path;
}

Velmar::UniversalPath PathOf(const std::string& native) {
  Velmar::UniversalPath p;
  p.SetCommandLineFormat(native);
  return p;
}

void BM_FileCopy_Corvane(benchmark::State& state) {
  const std::string dst = BenchPath("dst_corvane");
  const Velmar::UniversalPath from = PathOf(Source());
  const Velmar::UniversalPath to = PathOf(dst);
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(dst.c_str());
    state.ResumeTiming();
    Velmar::File src(from, Velmar::File::Fork(0));
    Velmar::File out(to, Velmar::File::Fork(0));
    Velmar::Error err = Velmar::FileOps::Copy(src, out, Velmar::File::kDefaultCopyBufferSize);
    if (err.code != 0) state.SkipWithError("copy failed");
  }
  std::remove(dst.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_FileCopy_Cp(benchmark::State& state) {
  const std::string dst = BenchPath("dst_cp");
  const std::string& src = Source();
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(dst.c_str());
    state.ResumeTiming();
    // --preserve=mode,ownership,timestamps,xattr matches what the engine's
    // copy carries over.
    const char* argv[] = {"cp", "--preserve=mode,ownership,timestamps,xattr", src.c_str(),
                          dst.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
            0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("cp failed");
  }
  std::remove(dst.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

BENCHMARK(BM_FileCopy_Corvane)->Name("file_copy_256m/corvane")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(BM_FileCopy_Cp)->Name("file_copy_256m/peer:cp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace FileCopy_bench

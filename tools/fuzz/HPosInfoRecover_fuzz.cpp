// libFuzzer target: recovery of a database file whose pages are arbitrary
// bytes.
//
// The input, cut into 4096-byte pages (the last one zero-padded), follows
// the header page and the root page of a real empty file; the file is
// opened the way recovery reads it (leniently) and recovered into a new
// file.  Nothing may crash or read outside a page, and every page the scan
// accepts must end up either rebuilt or dropped as a duplicate.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target HPosInfoRecover_fuzz
//   build/fuzz/HPosInfoRecover_fuzz -max_total_time=60 CORPUS
//
// Seed CORPUS with the pages of small database files (their page 2 on).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HRecoverStats.h"

namespace {

using Velmar::HBFile;

std::string gFolder;
std::vector<uint8_t> gHead;  // header page and root page of an empty file

Velmar::UniversalPath PathOf(const std::string& native) {
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(native);
  return path;
}

std::vector<uint8_t> ReadHead(const std::string& native) {
  std::vector<uint8_t> bytes(2 * Velmar::kPageSize, 0);
  int fd = ::open(native.c_str(), O_RDONLY);
  if (fd >= 0) {
    ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    (void)n;
    ::close(fd);
  }
  return bytes;
}

void Setup() {
  char tmpl[] = "/tmp/corvane_recover_fuzz_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  gFolder = tmpl;
  Velmar::HBEngine::Startup(false, Velmar::HCacheMgr::kMinFrames * Velmar::HCacheMgr::kKBPerFrame,
                            nullptr, false, false, false);
  std::string empty = gFolder + "/empty.db";
  {
    HBFile file(PathOf(empty));
    if (file.CreateOpen(nullptr, nullptr).code != 0) std::abort();
    file.Close();
  }
  gHead = ReadHead(empty);
  ::unlink(empty.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size == 0 || size > 64 * Velmar::kPageSize) return 0;
  std::vector<uint8_t> bytes = gHead;
  size_t pages = (size + Velmar::kPageSize - 1) / Velmar::kPageSize;
  bytes.resize(gHead.size() + pages * Velmar::kPageSize, 0);
  std::copy(data, data + size, bytes.begin() + gHead.size());
  const std::string damagedName = gFolder + "/damaged.db";
  const std::string newName = gFolder + "/new.db";
  int fd = ::open(damagedName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  ::close(fd);
  {
    HBFile damaged(PathOf(damagedName));
    damaged.SetRecoveryMark(true);
    if (damaged.Open(Velmar::File::Permission(2)).code == 0) {
      damaged.SetRecoveryMark(false);
      HBFile created(PathOf(newName));
      HBFile temp;
      if (created.CreateOpen(nullptr, nullptr).code == 0 &&
          temp.CreateOpen(nullptr, nullptr).code == 0) {
        Velmar::HRecoverStats stats;
        Velmar::Error err = Velmar::HPosInfo::RecoverFile(&damaged, &created, &temp, stats);
        if (err.code == 0 && stats.mPagesFound != stats.mPagesRebuilt + stats.mDuplicatePages)
          std::abort();
      }
      temp.Close();
      created.Close();
      damaged.Close();
    }
  }
  ::unlink(damagedName.c_str());
  ::unlink(newName.c_str());
  return 0;
}

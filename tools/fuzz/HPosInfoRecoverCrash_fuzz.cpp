// libFuzzer target: recovery of cut and damaged copies of real files left
// by a process killed during a flush (storage/Keyed/testdata/crash-*.db).
//
// The input chooses a file (plain or encrypted), a run of its pages kept
// after its header page (a cut copy: links and index entries then lead
// outside the file or to other pages) and byte changes to apply, as
// records:
//   byte 0      bit 0: the encrypted file; bit 1: keep page 1 (the root)
//   bytes 1-2   first page kept (big-endian, modulo the file's pages)
//   byte 3      number of pages kept, 1 to 96
//   then        4-byte records: a 3-byte offset into the kept pages
//               (modulo their size) and a byte XORed in there.
// The copy is opened the way recovery reads a damaged file, read through
// positions (every read must end, and no value may come out larger than
// the file), and recovered into a new file.  Recovery must end, and a
// recovery that succeeds must leave a file that verifies.
//
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//   cmake --build build/fuzz --target HPosInfoRecoverCrash_fuzz
//   FUZZ_SECONDS=120 scripts/fuzz HPosInfoRecoverCrash_fuzz
//
// The crash files are found under CORVANE_SOURCE_DIR, or under the current
// folder (scripts/fuzz runs from the source root).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Cache/HPage.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HRecoverStats.h"

namespace {

using Velmar::HBFile;

constexpr uint32_t kCrashFuzzPage = 4096;
constexpr uint32_t kCrashFuzzMaxPages = 96;

std::string gCrashFuzzFolder;
std::vector<uint8_t> gCrashFuzzFiles[2];

Velmar::UniversalPath CrashFuzzPath(const std::string& native) {
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(native);
  return path;
}

std::vector<uint8_t> CrashFuzzRead(const std::string& native) {
  std::vector<uint8_t> bytes;
  int fd = ::open(native.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  ::close(fd);
  return bytes;
}

Velmar::Error CrashFuzzPassword(HBFile*, int32_t attempt, Velmar::unistring& key,
                                bool& tryAgain, bool&, void*) {
  tryAgain = false;
  if (attempt != 0) return Velmar::Error(2);
  key = u"hidden crash password";
  return Velmar::Error(0);
}

void CrashFuzzSetup() {
  const char* root = std::getenv("CORVANE_SOURCE_DIR");
  const std::string data = std::string(root ? root : ".") + "/storage/Keyed/testdata/";
  gCrashFuzzFiles[0] = CrashFuzzRead(data + "crash-plain.db");
  gCrashFuzzFiles[1] = CrashFuzzRead(data + "crash-encrypted.db");
  for (const auto& f : gCrashFuzzFiles) {
    if (f.size() < 4 * kCrashFuzzPage) {
      std::fprintf(stderr, "crash files not found under %s\n", data.c_str());
      std::abort();
    }
  }
  char tmpl[] = "/tmp/corvane_recover_crash_fuzz_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  gCrashFuzzFolder = tmpl;
  Velmar::HBEngine::Startup(false, 4032, nullptr, false, false, false);
  Velmar::HBEncryptionHandler::SetFileEncryptionKeyCallback(&CrashFuzzPassword, nullptr);
}

// A growable sink for values of any size.
class CrashFuzzSink : public Velmar::BlobProxy {
 public:
  CrashFuzzSink() : BlobProxy(nullptr, 0) {
    mStore.resize(1);
    mData = mStore.data();
  }
  bool SetSize(uint32_t n) override {
    if (n > (64u << 20)) return false;
    mStore.resize(n ? n : 1);
    mData = mStore.data();
    mSize = n;
    if (mPosition > n) mPosition = n;
    return true;
  }

 private:
  std::vector<uint8_t> mStore;
};

// Reads the damaged file through positions, as a caller would before
// recovering it: every entry down to a few levels, every value read whole.
// A blob read larger than the file cannot be whole.
void CrashFuzzReadBelow(Velmar::HBPosition& anchor, uint32_t depth, uint32_t& budget,
                        uint64_t fileBytes) {
  Velmar::HBPosition walk(anchor);
  walk.GetBegin();
  Velmar::HBKey<255> key;
  while (budget > 0) {
    --budget;
    uint32_t kind = walk.GetNext(key);
    if (kind == Velmar::HBPosition::kNoEntry) return;
    CrashFuzzSink sink;
    Velmar::HBPosition reader(walk);
    if (reader.Get(key, sink, false) == Velmar::HBPosition::kHierarchyEntry &&
        sink.GetSize() > fileBytes)
      std::abort();
    if (kind == Velmar::HBPosition::kHierarchyEntry && depth < 6) {
      Velmar::HBPosition sub;
      sub.SetAnchor(walk);
      CrashFuzzReadBelow(sub, depth + 1, budget, fileBytes);
    }
  }
}

void CrashFuzzReadAll(HBFile& file, uint32_t pages) {
  Velmar::HBPosition root(&file);
  uint32_t budget = pages * 64;
  CrashFuzzReadBelow(root, 0, budget, uint64_t(pages) * kCrashFuzzPage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (CrashFuzzSetup(), true);
  (void)ready;
  if (size < 4) return 0;
  const std::vector<uint8_t>& source = gCrashFuzzFiles[data[0] & 1];
  const bool keepRoot = (data[0] & 2) != 0;
  const uint32_t sourcePages = uint32_t(source.size() / kCrashFuzzPage);
  const uint32_t first = 1 + ((uint32_t(data[1]) << 8 | data[2]) % (sourcePages - 1));
  uint32_t count = 1 + data[3] % kCrashFuzzMaxPages;
  if (first + count > sourcePages) count = sourcePages - first;

  // The header page, the root when kept, then the run of pages.
  std::vector<uint8_t> bytes(source.begin(), source.begin() + kCrashFuzzPage);
  if (keepRoot && first > 1)
    bytes.insert(bytes.end(), source.begin() + kCrashFuzzPage, source.begin() + 2 * kCrashFuzzPage);
  const size_t kept = bytes.size();
  bytes.insert(bytes.end(), source.begin() + size_t(first) * kCrashFuzzPage,
               source.begin() + size_t(first + count) * kCrashFuzzPage);
  const size_t span = bytes.size() - kept;
  for (size_t i = 4; i + 4 <= size; i += 4) {
    const size_t offset = ((size_t(data[i]) << 16) | (size_t(data[i + 1]) << 8) | data[i + 2]) % span;
    bytes[kept + offset] ^= data[i + 3];
  }

  const std::string damagedName = gCrashFuzzFolder + "/damaged.db";
  const std::string newName = gCrashFuzzFolder + "/new.db";
  ::unlink(newName.c_str());
  int fd = ::open(damagedName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  ::close(fd);
  {
    HBFile damaged(CrashFuzzPath(damagedName));
    damaged.SetOpeningFlags(HBFile::kOpenAssumeClean);
    damaged.SetRecoveryMark(true);
    const bool opened = damaged.Open(Velmar::File::Permission(2)).code == 0;
    damaged.SetRecoveryMark(false);
    if (opened) {
      CrashFuzzReadAll(damaged, uint32_t(bytes.size() / kCrashFuzzPage));
      HBFile created(CrashFuzzPath(newName));
      HBFile temp;
      if (created.CreateOpen(nullptr, nullptr).code == 0 &&
          temp.CreateOpen(nullptr, nullptr).code == 0) {
        Velmar::HRecoverStats stats;
        Velmar::Error err = Velmar::HPosInfo::RecoverFile(&damaged, &created, &temp, stats);
        if (err.code == 0) {
          if (stats.mPagesFound != stats.mPagesRebuilt + stats.mDuplicatePages) std::abort();
          if (created.Flush().code != 0) std::abort();
          if (created.Verify(true).code != 0) std::abort();
        }
      }
      if (temp.IsOpen()) temp.Close();
      if (created.IsOpen()) created.Close();
    }
    if (damaged.IsOpen()) damaged.Close();
  }
  ::unlink(damagedName.c_str());
  ::unlink(newName.c_str());
  return 0;
}

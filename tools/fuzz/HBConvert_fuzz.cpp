// libFuzzer target: whole-file conversion of arbitrary bytes.
//
// The input is taken as a database image: its pages are encrypted in
// memory (EncryptMultiPart, a part without header block, fixed keys), and
// it is written to a file that is converted from encrypted to plain form
// with the same keys (TryEncryptDecryptFile).  Free-space counts beyond a
// page and pages that fail their check must give errors; nothing may read
// or write outside a page.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target HBConvert_fuzz
//   build/fuzz/HBConvert_fuzz -max_total_time=60 CORPUS
//
// Seed CORPUS with database files written by the engine (plain ones for
// the in-memory part; encrypted ones, made with the password "fuzz", for
// the file conversion).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Keyed/HBEncryption.h"

namespace {

const Velmar::HBEncryptionInfo& Keys() {
  static const Velmar::HBEncryptionInfo* sInfo = [] {
    auto* info = new Velmar::HBEncryptionInfo;
    (void)info->GenerateWithUserKeyAndType(u"fuzz", Velmar::kHBEncryptionAES256,
                                           Velmar::kHBKeyDerivationPBKDF2);
    return info;
  }();
  return *sInfo;
}

const std::string& Folder() {
  static const std::string sFolder = [] {
    char tmpl[] = "/tmp/hbconvert_fuzzXXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return sFolder;
}

Velmar::UniversalPath PathOf(const std::string& native) {
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(native);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;

  // In memory: every whole page, from offset 0, with the fixed keys.
  std::vector<uint8_t> image(data, data + size);
  Velmar::HBEncryptionInfo info(Keys());
  uint64_t remaining = 0;
  (void)Velmar::HBEncryptionHandler::EncryptMultiPart(image.data(), image.size(), 4096, 0,
                                                      u"fuzz", "", &info, remaining);
  if (remaining > size) std::abort();

  // On disk: the bytes as an encrypted file, converted to plain form.
  const std::string source = Folder() + "/in.db";
  const std::string dest = Folder() + "/out.db";
  if (FILE* f = std::fopen(source.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Velmar::UniversalPath s = PathOf(source), d = PathOf(dest);
  (void)Velmar::HBEncryptionHandler::TryEncryptDecryptFile(
      s, nullptr, &d, &Keys(), nullptr, Velmar::kHBEncryptionAES256, Velmar::kHBEncryptionNone,
      nullptr, nullptr, nullptr, 0, 4096, 4096);
  std::remove(dest.c_str());
  return 0;
}

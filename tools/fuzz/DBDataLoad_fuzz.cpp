// libFuzzer target: stored field values read back from arbitrary bytes.
//
// The input becomes a stored value under one key of a real keyed file:
// either one plain entry, or an anchor with a header under KBegin, blobs
// under serial sub-keys and character and paragraph style runs under
// KEnd + 1 and KEnd + 2.  The value is then loaded as every data type,
// fully read, converted and checked.  Nothing may crash or read outside
// the stored bytes; damaged values load empty with an error.  The same
// bytes, taken as UTF-16, are parsed as a container reference key.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz
//     -DCMAKE_CXX_COMPILER=clang++ && cmake --build build/fuzz --target DBDataLoad_fuzz
//   build/fuzz/DBDataLoad_fuzz -max_total_time=60
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace {

Velmar::HBFile* gDBDataLoadFuzzFile = nullptr;

void DBDataLoadFuzzSetup() {
  char tmpl[] = "/tmp/corvane_dbdata_fuzz_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  auto* controller = new Velmar::DBEngineController;
  controller->Start(false, 4096, nullptr, false, false, false);
  Velmar::UniversalPath path;
  path.SetOSCommandLineFormat(std::string(tmpl) + "/values.db");
  gDBDataLoadFuzzFile = new Velmar::HBFile(path);
  if (gDBDataLoadFuzzFile->CreateOpen(nullptr, nullptr).code != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (DBDataLoadFuzzSetup(), true);
  (void)ready;
  if (size < 2 || size > 8192) return 0;
  const uint8_t mode = data[0];
  data += 1;
  size -= 1;

  Velmar::HBKey<255> key;
  const uint8_t body[] = {1, 0x42};
  key.Set(body, 2);
  Velmar::HBPosition root(gDBDataLoadFuzzFile);
  root.Delete(key);
  if (mode & 1) {
    // An anchor: a header of up to 12 bytes, then blobs of up to 1000.
    root.PutNode(key);
    Velmar::HBPosition value(root);
    if (!value.GetAnchor(value, key)) return 0;
    const size_t headerSize = std::min<size_t>(size, 4 + 4 * ((mode >> 1) & 3));
    value.Put(Velmar::KBegin, data, uint32_t(headerSize));
    size_t at = headerSize;
    for (uint64_t serial = 1; at < size; ++serial) {
      const size_t n = std::min<size_t>(size - at, 1000);
      value.Put(Velmar::HBSerialKey<9>(serial), data + at, uint32_t(n));
      at += n;
    }
    if (mode & 8) {
      Velmar::HBKey<255> runs;
      runs.Concat(key, Velmar::KEnd, Velmar::DBData::KCharacterRunKey);
      root.Put(runs, data, uint32_t(std::min<size_t>(size, 1000)));
      runs.Concat(key, Velmar::KEnd, Velmar::DBData::KParagraphRunKey);
      root.Put(runs, data, uint32_t(std::min<size_t>(size, 1000)));
    }
  } else {
    root.Put(key, data, uint32_t(std::min<size_t>(size, 1000)));
  }

  const auto type = Velmar::DBDataType((mode >> 4) % 8);
  Velmar::DBData value;
  (void)value.Load(nullptr, root, key, type, 3, Velmar::KUnknown);
  (void)value.FullyLoadFromStream();
  (void)value.GetAsText();
  (void)value.GetAsNumber();
  (void)value.GetAsTimeStamp();
  (void)value.IsValid();
  (void)value.Validate(type, (mode & 0x80) != 0, (mode & 0x40) != 0);
  Velmar::DBData copy(value);
  (void)Velmar::DBData::Compare(value, copy, type);

  // The bytes as UTF-16 code units, parsed as a reference key.
  Velmar::unistring chars;
  for (size_t i = 0; i + 1 < size; i += 2) chars.push_back(char16_t(data[i] << 8 | data[i + 1]));
  Velmar::Text text(chars);
  Velmar::HBKey<255> parsed;
  (void)parsed.InternalTextToKey(text, int32_t(chars.size()), 6);
  (void)parsed.InternalTextToKey(text, int32_t(chars.size()), 256);
  return 0;
}

// libFuzzer target: file type detection on arbitrary content.
//
// The content test reads only the bytes it is given (at most 4,096 of
// them) and must answer one of the known kinds and marks; the markup test
// must stay inside the bytes whatever their decoding.
//
//   scripts/fuzz TypeDetect_fuzz
//
// Seeds worth adding to the corpus: a few bytes of each signature (MZ,
// PK, D0 CF 11 E0, ZADI2x at offset 525, a dBASE header, byte-order marks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/DataTypeDetector.h"

using Velmar::DataTypeDetector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size > 65536 ? 65536 : size);
  Velmar::ByteBuffer buffer(reinterpret_cast<const char*>(data), length, 0);
  DataTypeDetector::UnicodeEncodingBOMType bom = DataTypeDetector::kBOMNone;
  const auto type = DataTypeDetector::GuessDataType(buffer, &bom);
  if (type < DataTypeDetector::kFormatUnknown || type > DataTypeDetector::kFormatAddOnPackage) std::abort();
  if (bom < DataTypeDetector::kBOMNone || bom > DataTypeDetector::kBOMUTF32BE) std::abort();
  if (bom != DataTypeDetector::kBOMNone && DataTypeDetector::StandardBOMSize(bom) > length) std::abort();

  // The markup search with the bytes split into a text and a haystack.
  if (length >= 2) {
    const uint32_t cut = data[0] % length;
    Velmar::unistring text;
    for (uint32_t i = 1; i < cut && i < 40; ++i) text.push_back(static_cast<char16_t>(data[i]));
    (void)DataTypeDetector::HasString(data + cut, length - cut, text);
  }
  return 0;
}

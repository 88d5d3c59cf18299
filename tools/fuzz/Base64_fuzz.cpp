// libFuzzer target: Base64 decoding of arbitrary text.
//
// Decoding reads only the given characters; text in whole groups of four
// decodes, anything else is refused.  Whatever decodes re-encodes to text
// that decodes to the same bytes.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tools/fuzz/Base64_fuzz.cpp Velmar/Support/Utilities/ConversionUtils.cpp
//     -o /tmp/Base64_fuzz && /tmp/Base64_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Velmar/Support/Utilities/ConversionUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::ConversionUtils;
  // A buffer of exactly the text's length, so an overread is caught.
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  int length = -1;
  unsigned char* bytes =
      ConversionUtils::ConvertFromBase64(text.get(), static_cast<uint32_t>(size), length);
  const bool whole = size % 4 == 0;
  if ((bytes != nullptr) != whole) std::abort();
  if (bytes == nullptr) return 0;
  std::string decoded(reinterpret_cast<char*>(bytes), length);
  std::free(bytes);
  if (ConversionUtils::ConvertFromBase64(std::string(text.get(), size)) != decoded)
    std::abort();

  std::string encoded;
  int encodedLength = 0;
  if (ConversionUtils::ConvertToBase64(reinterpret_cast<const unsigned char*>(decoded.data()),
                                       static_cast<uint32_t>(decoded.size()), encoded,
                                       encodedLength, false)
          .code != 0)
    std::abort();
  if (ConversionUtils::ConvertFromBase64(encoded) != decoded) std::abort();
  return 0;
}

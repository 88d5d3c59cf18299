// libFuzzer target: the Base64 and hexadecimal decoders of the calculation
// functions over arbitrary text.
//
// The first byte picks the decoder; the rest is read as UTF-16 text.  What
// decodes re-encodes (on one line, or as hexadecimal) to text that decodes
// to the same bytes; nothing else may happen but error 17.
//
//   scripts/fuzz CalcEncoding_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velmar/DBEngine/Calc/DBCalcFunctionsEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool hex = data[0] & 1;
  Velmar::unistring text;
  for (size_t i = 1; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  std::string bytes;
  const Velmar::Error e = Velmar::DBCalcEncoding::ConvertFromBase64orHex(text, hex, bytes);
  if (e.code != 0) {
    if (e.code != 17) std::abort();
    return 0;
  }
  const Velmar::unistring again = Velmar::DBCalcEncoding::EncodeBase64OrHex(bytes, hex ? -1 : 0);
  std::string back;
  if (Velmar::DBCalcEncoding::ConvertFromBase64orHex(again, hex, back).code != 0 || back != bytes) std::abort();
  return 0;
}

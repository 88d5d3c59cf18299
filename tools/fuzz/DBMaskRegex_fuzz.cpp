// libFuzzer target: input masks on arbitrary masks and data.
//
// The input is split at its first zero byte pair into a mask and a data
// text (UTF-16, host order).  Any mask either compiles or gives 1200/1207;
// a compiled mask reads any data, and both outputs of the best reading are
// made.  The mask is kept short: each optional part or choice may double
// the readings to try, which is the matcher's design, not a fault.
//
//   scripts/fuzz DBMaskRegex_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Velmar/DBEngine/Scan/DBMaskRegex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const size_t split = units.find(u'\0');
  std::u16string maskText = units.substr(0, split);
  std::u16string dataText = split == std::u16string::npos ? std::u16string() : units.substr(split + 1);
  if (maskText.size() > 24 || dataText.size() > 64) return 0;

  Velmar::Text mask, text, out;
  mask.Set(maskText.data(), unsigned(maskText.size()));
  text.Set(dataText.data(), unsigned(dataText.size()));
  Velmar::DBMaskRegex regex;
  const Velmar::Error err = regex.SetRegex(mask);
  if (err.code != 0 && err.code != 1200 && err.code != 1207) __builtin_trap();
  const int32_t result = regex.Match(text);
  if (result < 0 || result > 2) __builtin_trap();
  regex.ApplyMask(text, out);
  regex.ExtractDataOnly(text, out);
  if (out.GetLength() > text.GetLength()) __builtin_trap();
  return 0;
}

// libFuzzer target for the readers of outside bytes in Velmar::FixPt: the
// number text parser (UTF-16 and 8-bit) and the stored byte form, and the
// arithmetic on whatever they read.
//
// Build and run (bounded):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tools/fuzz/fixpt_fuzz.cpp Velmar/Support/Core/FixPt.cpp
//     Velmar/Support/Core/FixPtText.cpp Velmar/Support/Core/FixPtFunctions.cpp
//     Velmar/Support/Core/FixPtConstants.cpp
//     Velmar/Support/Core/unistring.cpp -o /tmp/fixpt_fuzz
//   /tmp/fixpt_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Core/unistring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::FixPt;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  FixPt v;
  switch (mode % 4) {
    case 0: {
      std::vector<char16_t> text(size / 2);
      if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
      v.Set(text.data(), text.size(), u'.', u',');
      break;
    }
    case 1:
      v.Set(reinterpret_cast<const char*>(data), size, u',', u'.');
      break;
    case 2: {
      // Two numbers as 8-bit text, then every operation on them.
      size_t half = size / 2;
      FixPt a, b, r;
      a.Set(reinterpret_cast<const char*>(data), half, u'.', u',');
      b.Set(reinterpret_cast<const char*>(data) + half, size - half, u'.', u',');
      a.Add(b, r);
      a.Subtract(b, r);
      a.Multiply(b, r);
      a.Divide(b, r);
      a.Mod(b, r);
      a.Div(b, r);
      v = r;
      v.Round(static_cast<int>(mode) - 128);
      v.Floor(true);
      break;
    }
    default: {
      size_t skip = FixPt::PolishByteLength(data, size);
      size_t used = v.SetFromPolishBytes(data, size);
      if (used > size || skip > size) __builtin_trap();
      if (v.IsValid() && !v.IsEmpty()) {
        // What was read writes back to the same value.
        std::vector<uint8_t> out;
        v.AppendPolishBytes(out);
        FixPt back;
        back.SetFromPolishBytes(out.data(), out.size());
        if (!(back == v)) __builtin_trap();
      }
      break;
    }
  }
  // Whatever was read formats without trouble.
  Velmar::unistring out;
  v.GetText(out, u'.');
  v.GetFormattedText(0x40 | 0x8, 3, u'.', out);
  v.GetHexText(0x608, 0, out);
  return 0;
}

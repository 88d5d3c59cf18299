// libFuzzer target: SCSU expansion of arbitrary stored bytes, the text form
// of the big-endian streams, and compression of arbitrary UTF-16.
//
// Expansion either succeeds or fails cleanly, never reading past its input;
// text that expands and compresses again expands to the same text.  Any
// UTF-16 that compresses expands back unchanged.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.
//     tools/fuzz/SCSU_fuzz.cpp Velmar/Support/Core/SCSU.cpp
//     Velmar/Support/Core/unistring.cpp Velmar/Support/Files/SwapStream.cpp
//     -o /tmp/SCSU_fuzz && /tmp/SCSU_fuzz -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/Support/Core/SCSU.h"
#include "Velmar/Support/Files/SwapStream.h"

namespace {

void CheckRoundTrip(const Velmar::unistring& text) {
  Velmar::SCSUCompressFromUnistring c(text);
  std::vector<char> bytes;
  if (!c.Compress(bytes)) return;  // unpaired surrogates cannot be stored
  Velmar::unistring back;
  Velmar::SCSUExpandToUnistring e(back);
  if (!e.Expand(bytes) || back != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  // A buffer of exactly the input's length, so an overread is caught.
  std::unique_ptr<char[]> buf(new char[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);

  if (mode == 0) {
    Velmar::unistring text;
    Velmar::SCSUExpandToUnistring e(text);
    bool ok = e.Expand(std::vector<char>(buf.get(), buf.get() + size));
    if (text.size() > size * 2) std::abort();
    if (ok) CheckRoundTrip(text);
  } else if (mode == 1) {
    Velmar::BufferSwapIStream s(buf.get(), size);
    while (s) {
      Velmar::unistring text;
      s.Get(text);
      if (s) CheckRoundTrip(text);
    }
  } else {
    Velmar::unistring text;
    for (size_t i = 0; i + 1 < size; i += 2) {
      text.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
    }
    CheckRoundTrip(text);
  }
  return 0;
}

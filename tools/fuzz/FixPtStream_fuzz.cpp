// libFuzzer target for reading Velmar::FixPt's stored form from a swap
// stream: ReadAsPolish and SkipAsPolish over arbitrary bytes.
//
// Whatever the bytes, reading never runs past the stream, reading and
// skipping the same value leave the stream at the same place, and a value
// read soundly writes a form that reads back to the same value.
//
// Build and run (bounded): scripts/fuzz FixPtStream_fuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Velmar/Support/Core/FixPt.h"
#include "Velmar/Support/Files/SwapStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::BufferSwapIStream;
  using Velmar::FixPt;
  const char* bytes = reinterpret_cast<const char*>(data);
  BufferSwapIStream reader(bytes, size);
  BufferSwapIStream skipper(bytes, size);
  for (int i = 0; i < 64 && reader.good(); ++i) {
    const std::streamoff start = reader.tellg();
    FixPt v;
    const bool ok = v.ReadAsPolish(reader);
    FixPt::SkipAsPolish(skipper);
    if (ok != !reader.fail()) __builtin_trap();
    if (!ok) break;
    const std::streamoff end = reader.tellg();
    if (end < start || static_cast<size_t>(end) > size) __builtin_trap();
    if (skipper.fail() || skipper.tellg() != end) __builtin_trap();
    // A sound value writes a form that reads back to the same value.
    if (!v.IsEmpty() && v.IsValid()) {
      Velmar::StringSwapStream out;
      v.WriteAsPolish(out);
      const std::string written = out.str();
      BufferSwapIStream again(written.data(), written.size());
      FixPt back;
      if (!back.ReadAsPolish(again) || !(back == v) ||
          back.GetPrecision() != v.GetPrecision() || again.peek() != EOF)
        __builtin_trap();
    }
  }
  return 0;
}

// libFuzzer target: the readers of the big-endian streams over arbitrary
// bytes.
//
// The input is split into a script (the first bytes choose which reader
// runs next) and the data the readers consume from an exactly sized buffer,
// so any read past the data is caught by ASan.  Every reader either
// succeeds or fails the stream; none may crash, hang or overrun.  A text
// that reads back is written again and must read back unchanged.
//
//   FUZZ_SECONDS=60 scripts/fuzz SwapStream_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Velmar/Support/Files/SwapStream.h"

namespace {

void CheckTextRoundTrip(const Velmar::unistring& text) {
  Velmar::StringSwapStream w;
  w.Put(text);
  Velmar::unistring back;
  w.Get(back);
  // Unpaired surrogates cannot be stored; anything else must come back.
  if (w && back != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t scriptLength = data[0] % 16 + 1;
  if (scriptLength > size - 1) scriptLength = size - 1;
  const uint8_t* script = data + 1;
  const uint8_t* bytes = data + 1 + scriptLength;
  const size_t length = size - 1 - scriptLength;

  std::unique_ptr<char[]> buf(new char[length ? length : 1]);
  if (length) std::memcpy(buf.get(), bytes, length);
  Velmar::BufferSwapIStream s(buf.get(), length);

  for (size_t step = 0; step < scriptLength * 4 && s; ++step) {
    switch (script[step % scriptLength] % 12) {
      case 0: {
        uint8_t v;
        s.Get(v);
        break;
      }
      case 1: {
        int16_t v;
        s.Get(v);
        break;
      }
      case 2: {
        uint64_t v;
        s.Get(v);
        break;
      }
      case 3: {
        double v;
        s.Get(v);
        break;
      }
      case 4: {
        std::string v;
        s.Get(v);
        if (v.size() > length) std::abort();
        break;
      }
      case 5: {
        Velmar::unistring v;
        s.Get(v);
        if (s) CheckTextRoundTrip(v);
        break;
      }
      case 6: {
        char16_t units[8];
        uint32_t count = 99;
        s.Get(units, count, 8);
        if (s && count > 8) std::abort();
        break;
      }
      case 7: {
        unsigned char pstr[6];
        s.Get(pstr, sizeof pstr);
        if (pstr[0] > 5 && s) std::abort();
        break;
      }
      case 8: {
        Velmar::CoordRect r;
        s.Get(r);
        if (s && (r.size.width < 0 || r.size.height < 0)) std::abort();
        break;
      }
      case 9: {
        Velmar::CoordPoint p;
        s.Get(p);
        break;
      }
      case 10:
        s.SkipText();
        break;
      case 11:
        if (s.SizeOf() != length) std::abort();
        break;
    }
  }
  return 0;
}

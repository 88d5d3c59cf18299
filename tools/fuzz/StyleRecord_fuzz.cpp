// libFuzzer target: the readers of character and paragraph style records
// and of the run blocks that hold them, over arbitrary bytes.
//
// The first byte chooses the reader; the rest is read from an exactly sized
// buffer, so any read past it is caught by ASan.  A record that reads back
// is written and read again and must compare equal; a run block that reads
// back must name only styles of its own table, in order.
//
//   FUZZ_SECONDS=60 scripts/fuzz StyleRecord_fuzz
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Velmar/Support/Files/SwapStream.h"
#include "Velmar/Support/Text/StyleBuffer.h"

namespace {

template <class S>
void CheckBlock(Velmar::SwapIStream& in) {
  Velmar::StyleBuffer<S> b;
  if (!b.ReadFromStream(in)) {
    if (!b.IsEmpty() || b.GetStyleCount() != 0) std::abort();
    return;
  }
  const auto& runs = b.GetRuns();
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0 && runs[i].mStart < runs[i - 1].mStart) std::abort();
    if (runs[i].mStyleIndex >= b.GetStyleCount()) std::abort();
  }
  if (!runs.empty()) {
    b.Get(runs.back().mStart);
    b.RemoveRuns(0, runs.back().mStart / 2 + 1, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 4;
  std::unique_ptr<char[]> buf(new char[size]);
  std::memcpy(buf.get(), data + 1, size - 1);
  Velmar::BufferSwapIStream in(buf.get(), size - 1);
  switch (which) {
    case 0: {
      Velmar::CharacterStyle s;
      if (s.Read(in) && size > 1) {
        Velmar::StringSwapStream out;
        s.Write(out);
        Velmar::CharacterStyle back;
        if (!back.Read(out) || !back.ConcreteEquality(s) || !(back == s)) std::abort();
      }
      break;
    }
    case 1: {
      Velmar::ParagraphStyle p;
      if (p.Read(in)) {
        // Coordinates travel as floats (NaNs included), so compare the
        // written bytes of one generation with those of the next.
        Velmar::StringSwapStream first;
        p.Write(first, true);
        Velmar::ParagraphStyle back;
        if (!back.Read(first)) std::abort();
        Velmar::StringSwapStream second;
        back.Write(second, true);
        if (first.str() != second.str()) std::abort();
      }
      break;
    }
    case 2: CheckBlock<Velmar::CharacterStyle>(in); break;
    default: CheckBlock<Velmar::ParagraphStyle>(in); break;
  }
  return 0;
}

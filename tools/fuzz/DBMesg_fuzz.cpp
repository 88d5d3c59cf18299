// libFuzzer target: engine messages received from outside (a back channel).
//
// SetAndUnmarshall takes only well-formed messages that fit the buffer;
// whatever it takes, every pop (of every width, keys and texts, past the
// first item too) stays inside the used part, and a taken message marshals
// back to the same bytes.  Build through scripts/fuzz (the Fuzz
// configuration links the engine).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Velmar/DBEngine/Records/DBMesg.h"
#include "storage/Keyed/HBAbstractKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size > 4096) return 0;
  // Exactly the input's bytes, so an overread is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  DBMesg m(kDBMesgLargeCapacity);
  if (!m.SetAndUnmarshall(nullptr, bytes.get(), uint32_t(size))) return 0;
  if (m.GetCode() != kDBMesgEndMarker) {
    DBMesg copy(m);
    copy.Marshall();
    if (std::memcmp(copy.GetBuffer(), bytes.get(), size) != 0) std::abort();
  }
  for (int pass = 0; pass < 2; ++pass) {
    m.Reset();
    for (uint32_t i = 0; i <= m.GetItemCount(); ++i) {
      switch ((i + pass) % 5) {
        case 0: {
          uint32_t v;
          m.Pop(v);
          break;
        }
        case 1: {
          HBKey<255> k;
          if (m.Pop(k) && !HBAbstractKey::IsValid(k.GetBytes())) std::abort();
          break;
        }
        case 2: {
          unistring t;
          m.Pop(t);
          if (t.size() > kDBMesgLargeCapacity) std::abort();
          break;
        }
        case 3: {
          uint16_t v;
          m.Pop(v);
          break;
        }
        default: {
          uint32_t n = 0;
          if (m.PopBuffer(n) && n > m.GetLength()) std::abort();
        }
      }
    }
  }
  return 0;
}

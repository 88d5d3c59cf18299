// libFuzzer target: a received stack popped by every kind of pop.  The
// first input byte chooses the order of the pops; the rest is the stack
// (with or without a header, as a host or a client sees it).  No pop may
// read outside the stack, and an obscured pop de-obscures in place only
// inside it.  Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/PasswordHash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size == 0) return 0;
  static RCConnection* connection = new RCConnection(1);
  static PasswordHash* hash = new PasswordHash();
  std::vector<uint8_t> bytes(data + 1, data + size);
  RCTransaction t(connection, uint32_t(bytes.size()), bytes.data(), uint32_t(bytes.size()), false);
  uint8_t pick = data[0];
  for (int i = 0; i < 8; ++i, pick = uint8_t(pick * 37 + 11)) {
    switch (pick % 9) {
      case 0: {
        uint64_t v;
        t.Pop(v);
        break;
      }
      case 1: {
        unistring s;
        t.Pop(s);
        break;
      }
      case 2: {
        unsigned char b[256];
        t.Pop(b);
        break;
      }
      case 3: {
        const uint8_t* p = t.PopPtr(pick);
        volatile uint8_t sink = p[pick ? pick - 1 : 0];
        (void)sink;
        break;
      }
      case 4: {
        unistring s;
        t.PopEncrypt(*hash, s);
        break;
      }
      case 5: {
        const uint8_t* p = nullptr;
        uint16_t n = 0;
        t.PopEncrypt(*hash, p, n);
        if (n != 0) {
          volatile uint8_t sink = p[n - 1];
          (void)sink;
        }
        break;
      }
      case 6: {
        uint16_t v;
        t.Pop(v);
        break;
      }
      case 7: {
        uint8_t b[7];
        t.Pop(b, sizeof b);
        break;
      }
      default: {
        bool v;
        t.Pop(v);
        break;
      }
    }
  }
  return 0;
}

// libFuzzer target: the information blocks a peer sends in Connect (both
// ways) and Tickle.  The first byte picks the reader; nothing may read
// past the block.  Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>

#include "Velmar/Network/Remote/RCQNR12Info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  if (size == 0) return 0;
  const uint8_t* block = data + 1;
  const size_t length = size - 1;
  RCMachineInfo m;
  switch (data[0] % 3) {
    case 0:
      (void)PopMachineInfo(block, length, 0, m);
      break;
    case 1: {
      uint8_t salt[kRCSaltSize];
      (void)ReadConnectReply(block, length, salt, m);
      break;
    }
    default: {
      uint32_t session = 0, idle = 0;
      size_t ignored = 0;
      (void)ReadTickleInfo(block, length, session, idle, ignored);
      break;
    }
  }
  return 0;
}

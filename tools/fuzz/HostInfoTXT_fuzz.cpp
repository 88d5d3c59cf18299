// libFuzzer target: a peer's DNS-SD TXT record, decoded into a host entry.
// Nothing may read past the record.  Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>

#include "Velmar/Network/Remote/HostInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velmar::HostInfo info(Velmar::HostInfo::kHostFound);
  info.DecodeTXTRecord(data, size);
  (void)info.DisplayName();
  return 0;
}

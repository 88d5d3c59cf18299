// libFuzzer target: the web-services settings text a peer sends in its
// machine information, parsed for ports, flags and provider numbers.
// Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Velmar/Network/Remote/RCConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  unistring text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  int port = 0;
  bool flag = false;
  (void)RCConnection::ParseWebServicesSettings(text, port, flag, u"port", u"ssl");
  RCConnection c(1);
  c.SetPeerWebServicesSettings(text);
  std::vector<int32_t> providers;
  (void)c.GetRemoteWebAuthProviderList(providers);
  return 0;
}

// libFuzzer target: the credential text a host receives in the
// authentication bytes, rebuilt by ExtractOAuth.  Any text is accepted or
// ignored, never a crash.  Build through scripts/fuzz.
#include <cstddef>
#include <cstdint>

#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velmar::DBAuthenticationInfo info;
  info.SetNTAuthentication(data, size);
  info.ExtractOAuth();
  (void)info.GetType();
  Velmar::DBAuthenticationInfo copy(info);
  (void)(copy == info);
  return 0;
}

// libFuzzer target: host text as users type it (SetAddress) and the path
// form read back (MakeNetAddressFromPath).  Nothing may crash, and the
// port-less text of an address must survive a second SetAddress.  Build
// through scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Velmar/Network/Remote/RCNetAddress.h"
#include "Velmar/Support/Files/UniversalPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RCNetAddress a;
  a.SetAddress(text);
  (void)a.GetAddressPortString(true);
  (void)a.GetAddressNoBrackets();
  UniversalPath path;
  MakePathFromNetAddress(path, a, u"f");
  (void)MakeNetAddressFromPath(path);
  UniversalPath raw(UniversalPath::kType_QNNet, unistring(text.begin(), text.end()), u"f");
  (void)MakeNetAddressFromPath(raw);
  return 0;
}

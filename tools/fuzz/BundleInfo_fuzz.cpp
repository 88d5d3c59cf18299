// libFuzzer target: the Info.plist of a plug-in bundle.
//
// The input is written as the Info.plist of a bundle folder and the keys
// the plug-in loader reads are looked up; nothing may crash or read
// outside the file, whatever the XML holds.
//
//   scripts/fuzz BundleInfo_fuzz   (or build the Fuzz configuration)
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Velmar/Support/Core/PlatformQueries.h"
#include "platform/Bundles/Bundles.h"

namespace {

const std::string& BundleInfoFuzzFolder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/corvane_bundleinfo_fuzz_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = BundleInfoFuzzFolder();
  {
    std::ofstream out(folder + "/Info.plist", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  auto bundle = Platform::Bundle::CreateFromFolder(folder);
  if (!bundle) std::abort();
  std::string value;
  bundle->GetInfoString("CFBundleSignature", value);
  bundle->GetInfoString("CFBundleExecutable", value);
  (void)CopyBundleVersion(Velmar::unistring(u"/nonexistent"));
  return 0;
}

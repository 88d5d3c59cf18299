// libFuzzer target: stored finders read from outside bytes (query programs
// carry them to a host).
//
// A finder that reads back is written again; that form must read back and
// write the very same bytes.
//
// Built by the Fuzz configuration (scripts/fuzz) against the engine library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Velmar/DBEngine/Find/DBFinder.h"
#include "Velmar/Support/Files/SwapStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmar;
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  SwapIStream in(&is);
  DBFinder finder(DBFieldSpec(), DBFinder::kKeyMatch);
  if (!finder.Read(in)) return 0;
  std::ostringstream os;
  SwapOStream out(&os);
  finder.Write(out, HBSerialKey<5>(KUnknown));
  std::istringstream is2(os.str());
  SwapIStream in2(&is2);
  DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
  if (!back.Read(in2)) std::abort();
  std::ostringstream os2;
  SwapOStream out2(&os2);
  back.Write(out2, HBSerialKey<5>(KUnknown));
  if (os2.str() != os.str()) std::abort();
  return 0;
}

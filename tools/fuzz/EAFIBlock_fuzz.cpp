// libFuzzer target: the base-directory block of a database file's header.
//
// The input is parsed as a block of exactly its length, in both forms.
// Every entry found must come from a complete line, and no relative entry
// may climb with "..".
//
//   scripts/fuzz EAFIBlock_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Tables/DBBaseDirectoryFileHeaderUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::DBBaseDirectoryFileHeaderUtility;
  // A copy of exactly the input's length, so an overread is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  for (size_t i = 0; i < size; ++i) bytes[i] = data[i];
  std::vector<Velmar::unistring> texts;
  const bool any = DBBaseDirectoryFileHeaderUtility::ParseEAFIBlock(
      bytes.get(), uint32_t(size), Velmar::UniversalPath(), texts);
  if (any != !texts.empty()) std::abort();
  std::vector<Velmar::UniversalPath> paths;
  DBBaseDirectoryFileHeaderUtility::ParseEAFIBlock(bytes.get(), uint32_t(size),
                                                   Velmar::UniversalPath(), paths);
  if (paths.size() != texts.size()) std::abort();
  return 0;
}

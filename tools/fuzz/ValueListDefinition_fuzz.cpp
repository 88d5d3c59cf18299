// libFuzzer target: the stored definition of a value list.
//
// The input is read as the definition item (type, options, two field
// specs, three length-prefixed keys, the separator and an optional sort
// specification).  A failed read must leave the definition as it was; a
// successful one must write back and read back to the same definition.
//
//   scripts/fuzz ValueListDefinition_fuzz   (or build the Fuzz configuration)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/Support/Files/SwapStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velmar::StringSwapStream in(std::string(reinterpret_cast<const char*>(data), size));
  Velmar::DBValueList::Definition definition;
  definition.options = 0x5A5A;
  const Velmar::DBValueList::Definition before = definition;
  if (!definition.Read(in)) {
    if (!(definition == before)) std::abort();
    return 0;
  }
  Velmar::StringSwapStream out;
  definition.Write(out);
  Velmar::StringSwapStream again(out.str());
  Velmar::DBValueList::Definition reread;
  if (!reread.Read(again) || !(reread == definition)) std::abort();
  return 0;
}

// libFuzzer target for the stored definition of a table occurrence.
//
// Whatever the bytes, a definition is taken only when the whole stream
// reads (keys of at most five bytes, well formed), and then writes back a
// stream that reads to the same definition.
//
// Build and run (bounded): scripts/fuzz TableAliasDefinition_fuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Velmar::DBTableAlias;
  DBTableAlias::Definition d;
  if (!DBTableAlias::Definition::FromBytes(data, uint32_t(size), d)) return 0;
  if (!Velmar::HBAbstractKey::IsValid(d.mFileRef.GetBytes()) ||
      !Velmar::HBAbstractKey::IsValid(d.mBaseTable.GetBytes()) || d.mFileRef.GetLength() > 5 ||
      d.mBaseTable.GetLength() > 5)
    __builtin_trap();
  const std::string bytes = d.ToBytes();
  DBTableAlias::Definition again;
  if (!DBTableAlias::Definition::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           uint32_t(bytes.size()), again))
    __builtin_trap();
  if (again.ToBytes() != bytes) __builtin_trap();
  return 0;
}

// kContainerAttributeStrings: the names of container attributes by number,
// the vocabulary of GetContainerAttribute and of the JSON function callbacks
// that name attributes (0 "all" to 38 "Signed").
#pragma once

#include <cstdint>
#include <map>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

extern const std::map<int32_t, unistring> kContainerAttributeStrings;

}  // namespace Velmar

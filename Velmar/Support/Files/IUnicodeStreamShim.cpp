#include "Velmar/Support/Files/IUnicodeStreamShim.h"

#include <limits>

namespace Velmar {

uint32_t IUnicodeStreamShim::SizeOf() {
  seekg(0, std::ios_base::end);
  if (!good()) return 0;
  const pos_type end = tellg();
  seekg(0, std::ios_base::beg);
  const std::streamoff units = end;
  if (units < 0 || units > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(units);
}

}  // namespace Velmar

#include "Velmar/Support/Core/SecureClear.h"

#include <string.h>

namespace Velmar {

void SecureClear(void* p, size_t size) {
  if (p && size) explicit_bzero(p, size);
}

}  // namespace Velmar

// Velmar::SecureClear: overwrites secrets in memory with zeros in a way the
// compiler may not remove, before the memory is released or reused.
#pragma once

#include <cstddef>

namespace Velmar {

// Zeroes `size` bytes at `p`; nothing for a null pointer.
void SecureClear(void* p, size_t size);

}  // namespace Velmar

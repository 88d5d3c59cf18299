// Velmar::Error: the result value of nearly every engine operation.
//
// A small value, cheap to return and copy, whose 16-bit code 0 means
// success.  Whether an Error reports a failure is decided by `code` alone.
#pragma once

#include <cstdint>

namespace Velmar {

class Error {
 public:
  Error() = default;
  Error(int32_t c) : code(static_cast<int16_t>(c)) {}  // NOLINT: codes convert
  Error(const Error& other) = default;
  Error& operator=(const Error& other) = default;
  Error& operator=(int32_t c) {
    code = static_cast<int16_t>(c);
    return *this;
  }

  int16_t code = 0;
  uint16_t index = 0;
};

}  // namespace Velmar

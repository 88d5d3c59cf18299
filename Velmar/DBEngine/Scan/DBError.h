// Velmar::DBError: the engine error value as the database layers pass it
// around.
//
// It is a Velmar::Error (a 16-bit code, 0 for success, and an optional
// extended error) that the engine's message lookup turns into text for the
// user.  Callers that only pass an error through read `code`.
//
// Thread-safety: a plain value, as Velmar::Error.
#pragma once

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

class DBError : public Error {
 public:
  DBError() = default;
  DBError(int32_t c) : Error(c) {}          // NOLINT: codes convert
  DBError(const Error& e) : Error(e) {}     // NOLINT: errors convert
  DBError(const DBError&) = default;
  DBError& operator=(const DBError&) = default;
  DBError& operator=(int32_t c) {
    Error::operator=(c);
    return *this;
  }
};

}  // namespace Velmar

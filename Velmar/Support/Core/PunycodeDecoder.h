// Velmar::PunycodeDecoder: decodes the Punycode form of internationalised
// host-name labels (RFC 3492).
//
// The app decodes a label that begins with "xn--" by passing the text after
// that prefix, and keeps the label as it is when Decode fails.  The decoder
// keeps the pointer it is given: the caller keeps the text alive.
#pragma once

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class PunycodeDecoder {
 public:
  explicit PunycodeDecoder(const char* text) : mText(text) {}

  // Decodes the text into `out`.  False on a character that is not a
  // Punycode digit, on a number cut by the end of the text, on arithmetic
  // overflow and on a code point outside Unicode (or a surrogate); `out`
  // then holds what was decoded so far.
  bool Decode(unistring& out) const;

 private:
  const char* mText;
};

}  // namespace Velmar

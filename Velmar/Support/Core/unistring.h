// Velmar::unistring: the engine's text string.
//
// A growable sequence of UTF-16 code units with value semantics.  Lengths,
// positions and counts are in code units; no operation checks that
// surrogates are paired unless it says so.  A unistring may hold U+0000 in
// the middle.
#pragma once

#include <iosfwd>
#include <string>

#include "Velmar/Support/Core/Encoding.h"

namespace Velmar {

class unistring : public std::u16string {
 public:
  using std::u16string::u16string;
  unistring() = default;
  unistring(const std::u16string& s) : std::u16string(s) {}
  unistring(std::u16string&& s) : std::u16string(std::move(s)) {}

  // Decodes 8-bit text; the string is left empty when the bytes cannot be
  // converted.
  unistring(const char* text, Unicode::Encoding enc);
  unistring(const std::string& text, Unicode::Encoding enc);

  bool ConvertToStdString(std::string& out, Unicode::Encoding enc) const;
  bool ConvertFromStdString(const std::string& in, Unicode::Encoding enc);

  // UTF-8; an unconvertible text yields an empty string.
  operator std::string() const;
};

// Writes the text in UTF-8.
std::ostream& operator<<(std::ostream& os, const unistring& s);

}  // namespace Velmar

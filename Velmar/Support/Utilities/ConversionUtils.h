// Velmar::ConversionUtils: Base64 text from bytes and bytes from Base64.
//
// The encoder writes either standard Base64 (RFC 4648 section 4, padded with
// '=') or the URL- and file-name-safe alphabet (RFC 4648 section 5) without
// padding, and never inserts line breaks.  The decoder accepts both
// alphabets in one pass; it reads whole groups of four characters, so
// callers pad URL-safe or otherwise unpadded text with '=' to a multiple of
// four before decoding.  Characters outside both alphabets are not rejected:
// they decode as the value 0.
//
// All operations are static and hold no state; they are safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

// The 64 characters of standard Base64, indexed by 6-bit value, then a zero
// byte.
extern const char basechars[65];
// The URL- and file-name-safe alphabet ('-' for 62, '_' for 63), then a
// zero byte.
extern const char urlencodedchars[65];

class ConversionUtils {
 public:
  ConversionUtils() = delete;

  // Appends the Base64 form of bytes[0, length) to `out`; `outLength`
  // receives the whole length of `out` afterwards (old text included).
  // Null bytes or length 0 clear `out` and set `outLength` to 0.
  // Returns code 0, or code 2 when the string cannot grow (memory, or a
  // result longer than an int can count).
  static Error ConvertToBase64(const unsigned char* bytes, uint32_t length,
                               std::string& out, int& outLength,
                               bool urlSafe);

  // Decodes `length` characters of padded Base64 text into a new array,
  // released by the caller with free().  `outLength` receives the number of
  // bytes.  Returns null with `outLength` 0 when the text is not made of
  // whole groups of four characters (nothing is read beyond `length`) or
  // when the allocation fails.  Empty text gives a valid zero-length array.
  static unsigned char* ConvertFromBase64(const char* text, uint32_t length,
                                          int& outLength);

  // The same decoding as a string of bytes; text that is not made of whole
  // groups of four characters gives the empty string.
  static std::string ConvertFromBase64(const std::string& text);

  // The 6-bit value of a character of either alphabet; 0 for any other.
  static unsigned char GetValue(char c);
};

}  // namespace Velmar

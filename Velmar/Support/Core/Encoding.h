// The engine's numbered 8-bit text encodings.
//
// Text enters and leaves the engine as bytes wherever it meets 8-bit text
// (C strings, URLs, stream output, data in other character sets).  Each
// encoding is a small number that is stored in files and passed between
// peers, so the numbers never change.
#pragma once

#include <cstdint>

namespace Unicode {

enum Encoding : int32_t {
  kEncoding_System = 0,
  kEncoding_UTF8 = 1,
  kEncoding_DOSLatin1 = 2,
  kEncoding_WindowsLatin1 = 3,
  kEncoding_MacRoman = 4,
  kEncoding_ISOLatin1 = 5,
  kEncoding_UTF16Native = 39,
};

}  // namespace Unicode

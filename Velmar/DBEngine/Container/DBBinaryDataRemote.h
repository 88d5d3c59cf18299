// Velmar::RemoteFileSpec and Velmar::RemoteStream: what the writer of
// externally stored container data carries between finding a file's
// place and inserting the value's remote stream records.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

// One external file: absolute directory, relative folder, file name.
struct RemoteFileSpec {
  unistring mAbsolutePath;
  unistring mRelativePath;
  unistring mName;
};

// A remote stream record waiting to be inserted: its type and bytes
// (malloc'ed, freed with the object).
class RemoteStream {
 public:
  RemoteStream(QuadChar type, uint32_t size, uint8_t* bytes)
      : mType(type), mSize(size), mBytes(bytes) {}
  ~RemoteStream() { std::free(mBytes); }
  RemoteStream(const RemoteStream&) = delete;
  RemoteStream& operator=(const RemoteStream&) = delete;

  QuadChar mType;
  uint32_t mSize;
  uint8_t* mBytes;
};

}  // namespace Velmar

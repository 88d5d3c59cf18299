// Velmar::RemoteFileSpec and Velmar::RemoteStream: what the writer of
// externally stored container data carries between finding a file's
// place and inserting the value's remote stream records.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Files/UniversalPath.h"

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

// Tells a listener that a file was added to (102394) or removed from
// (102395) external container storage; the path is the file's.
class RemoteStorageEventMsg : public Msg {
 public:
  static constexpr int32_t kFileAdded = 102394;
  static constexpr int32_t kFileRemoved = 102395;

  RemoteStorageEventMsg(int32_t code, const UniversalPath& path) : Msg(code), mPath(path) {}

  UniversalPath mPath;
};

}  // namespace Velmar

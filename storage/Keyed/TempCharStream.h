// Velmar::TempCharStream: a byte spool written once and then read back,
// kept as one value (under the one-byte key 1) of its own temporary
// hierarchy, so that large intermediate results need not sit in memory.
//
// Write through GetWriteStream, then FlushWriteStream: the value is stored
// and the stream reads it from the start.  The spool is a SwapIStream, so a
// ByteBuffer can take it as its lazily read source.  One thread at a time.
#pragma once

#include <memory>

#include "storage/Keyed/HBCharIStream.h"
#include "storage/Keyed/HBCharOStream.h"

namespace Velmar {

// Holds the temporary hierarchy ahead of the stream that reads it.
class TempCharStreamPosition {
 protected:
  TempCharStreamPosition() = default;
  HBTempPosition mTempPosition;
};

class TempCharStream : private TempCharStreamPosition, public HBCharIStream {
 public:
  TempCharStream();
  ~TempCharStream() override;
  TempCharStream(const TempCharStream&) = delete;
  TempCharStream& operator=(const TempCharStream&) = delete;

  // The output stream, made on first use and owned by the spool.
  HBCharOStream& GetWriteStream();
  // Stores what was written and positions the input at the start of it.
  // False when the value could not be stored.
  bool FlushWriteStream();

 private:
  std::unique_ptr<HBCharOStream> mOut;
};

}  // namespace Velmar

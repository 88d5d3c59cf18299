// Velmar::HBUnicodeOStream: writes UTF-16 text as the value under a key,
// SCSU-compressed.
//
// Units go through the engine's SCSU compressor into an HBCharOStream on
// the same position and key.  When the stream is destroyed the remaining
// compressed bytes are written, the value records the number of UTF-16
// units and the text flags (4 for simple text: no unit above U+01A9, no
// line feed, no surrogate; else 0), and the value is stored.  Simple text
// whose compressed form has one byte per unit is stored as a single value;
// anything else as a chunked value with its header.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

#include "Velmar/Support/Core/SCSU.h"
#include "storage/Keyed/HBCharOStream.h"

namespace Velmar {

class HBUnicodeOStream : public std::basic_ostream<char16_t> {
 public:
  class StreamBuffer : public std::basic_streambuf<char16_t> {
   public:
    StreamBuffer(HBPosition& position, const HBAbstractKey& key);
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    // Finishes and stores the value.
    ~StreamBuffer() override;

   protected:
    int sync() override;
    int_type overflow(int_type c) override;

   private:
    void Compress(char16_t unit);
    void CompressPending();

    SCSUCompressToStream mCompressor;
    HBCharOStream mBytes;
    uint32_t mUnits = 0;
    char16_t mPending = 0;
    bool mHasPending = false;
  };

  HBUnicodeOStream(HBPosition& position, const HBAbstractKey& key);
  ~HBUnicodeOStream() override = default;

 private:
  StreamBuffer mBuffer;
};

}  // namespace Velmar

// Velmar::HBCharIStream: reads the value stored under one key as a stream
// of bytes.
//
// A short value is one data entry; a long one is a hierarchy holding a
// header at KBegin (byte count, then optionally the character count and the
// text flags, as big-endian 32-bit words) and the bytes in chunks of at
// most 1000 under the serial keys 1, 2, 3...  The stream fetches one chunk
// at a time through its own copy of the position, holding no lock between
// reads, and seeks by byte offset (input side only).  It is a SwapIStream,
// so every big-endian typed read works on a stored value.
//
// A missing entry sets the fail state.  A chunk list that ends before the
// byte count (a damaged value) ends the stream early.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>

#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/StreamBuffProxy.h"

namespace Velmar {

class HBFile;

class HBCharIStream : public SwapIStream, public std::istream {
 public:
  class StreamBuffer : public std::streambuf {
   public:
    StreamBuffer() = default;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    ~StreamBuffer() override = default;

    // Positions on the value under `key` below p's anchor; the entry kind
    // (0 none, 1 single, 2 chunked).
    uint32_t Reposition(HBPosition& p, const HBAbstractKey& key);

    uint32_t GetKind() const { return mKind; }
    uint32_t GetByteCount() const { return mByteCount; }
    uint32_t GetCharCount() const { return mCharCount; }
    uint32_t GetTextFlags() const { return mTextFlags; }

   protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    int_type underflow() override;

   private:
    // Walks the chunks from the first to the one holding `target`.
    pos_type SeekFromStart(uint32_t target);
    bool LoadNextChunk();

    HBPosition mPosition;
    StreamBuffProxy mProxy;
    uint32_t mKind = 0;
    uint32_t mByteCount = 0;
    uint32_t mCharCount = 0;
    uint32_t mTextFlags = 0;
    uint32_t mChunkOffset = 0;
    bool mLoaded = false;
  };

  // The value under `key` below p's anchor.
  HBCharIStream(HBPosition& p, const HBAbstractKey& key);
  // The value under `key` from the file's root.
  HBCharIStream(HBFile* file, const HBAbstractKey& key);
  HBCharIStream(const HBCharIStream&) = delete;
  HBCharIStream& operator=(const HBCharIStream&) = delete;
  ~HBCharIStream() override = default;

  using std::istream::read;

  // Clears the state and positions on another value; 0 (and the fail
  // state) when there is none.
  uint32_t Reposition(HBPosition& p, const HBAbstractKey& key);
  void StateCheck();
  StreamBuffer& Buffer() { return mBuffer; }
  const StreamBuffer& Buffer() const { return mBuffer; }

 private:
  StreamBuffer mBuffer;
};


}  // namespace Velmar

// Velmar::HBCharOStream: writes a stream of bytes as the value under one
// key.
//
// Bytes collect in a put area of at most 1000 bytes.  A value that ends
// within that area is stored as one data entry; a longer one (or any value
// after an explicit flush of the stream) is stored as a hierarchy under the
// key with the bytes in chunks under the serial keys 1, 2, 3... and a value
// header at KBegin: the byte count, then the character count when it was
// set and differs (or when text flags follow), then the text flags when
// they are not 0.  The value exists in the file once it is finished (Flush,
// Reposition or destruction of the stream).
//
// With the position-pointer constructor the stream writes through the
// caller's position, whose anchor moves into the value's hierarchy while a
// chunked value is written; Flush moves it back.  A caller that passes its
// own position calls Flush before repositioning or destroying the stream.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

#include "Velmar/Support/Files/SwapStream.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/StreamBuffProxy.h"

namespace Velmar {

class HBFile;

class HBCharOStream : public SwapOStream, public std::ostream {
 public:
  class StreamBuffer : public std::streambuf {
   public:
    StreamBuffer() { ResetPutArea(); }
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    // Finishes the value (never hoists).
    ~StreamBuffer() override;

    // Starts a value under `key` written through `position` (not owned).
    void Start(HBPosition* position, const HBAbstractKey& key);
    // Finishes the value once; true when it was stored chunked.
    bool Flush();

    void SetCharCount(uint32_t n) { mCharCount = n; }
    void SetTextFlags(uint32_t f) { mTextFlags = f; }
    uint32_t GetByteCount() const { return mByteCount; }
    bool IsFlushed() const { return mFlushed; }
    bool IsAnchored() const { return mAnchored; }

   protected:
    int sync() override;
    int_type overflow(int_type c) override;

   private:
    void ResetPutArea();
    bool WriteChunk();
    void WriteHeader();

    HBPosition* mPosition = nullptr;
    uint32_t mByteCount = 0;
    uint32_t mCharCount = 0;
    uint32_t mTextFlags = 0;
    HBKey<255> mKey;
    HBSerialKey<9> mChunkKey;
    StreamBuffProxy mProxy;
    bool mAnchored = false;
    bool mFlushed = true;
  };

  // Writes through the caller's position; Flush hoists it back by the
  // key's number of sub-keys.
  HBCharOStream(HBPosition* position, const HBAbstractKey& key);
  // Writes through a copy of the position.
  HBCharOStream(HBPosition& position, const HBAbstractKey& key);
  // Writes under `key` from the file's root.
  HBCharOStream(HBFile* file, const HBAbstractKey& key);
  HBCharOStream(const HBCharOStream&) = delete;
  HBCharOStream& operator=(const HBCharOStream&) = delete;
  ~HBCharOStream() override = default;

  using SwapOStream::Put;
  void write(const char* bytes, std::streamsize count) override;
  using SwapOStream::write;

  // Finishes the value and, for a chunked value written through the
  // caller's position, moves that position's anchor back.
  bool Flush();
  // Finishes the value in progress and starts one under `key`.
  void Reposition(HBPosition& position, const HBAbstractKey& key);
  StreamBuffer& Buffer() { return mBuffer; }

 private:
  HBPosition mOwn;
  HBPosition* mInUse;
  uint32_t mHoistCount;
  StreamBuffer mBuffer;
};

}  // namespace Velmar

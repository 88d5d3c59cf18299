// Big-endian binary streams: the engine's one format for stored structures.
//
// SwapOStream writes values and SwapIStream reads them back, over a standard
// byte stream that a concrete class supplies (the concrete class derives
// from the standard stream too and points the layer at itself).  The format
// is binding byte for byte:
//   - integers are big-endian in their own width; bool and 8-bit values are
//     one byte (a bool is 0 or 1);
//   - float and double are their IEEE-754 bit patterns as big-endian 32- and
//     64-bit integers;
//   - a std::string is a 32-bit big-endian byte count and the bytes;
//   - a text (unistring) is its length in UTF-16 code units in a 1-, 2-, 3-
//     or 5-byte prefix, then the SCSU bytes of exactly those units (see
//     SCSU.h), with no terminator;
//   - a Coord is narrowed to single precision and stored as a float; points
//     and sizes are two Coords; a rectangle is its origin corner and its
//     opposite corner, and is read back normalised (non-negative size);
//   - a styled text is the text form followed by a style section: a flags
//     byte, and when it is not 0 a 32-bit byte count L and L bytes of style
//     blocks.  A plain text's section is the single byte 0.
// Neither layer buffers; reading a text never consumes a byte beyond it, so
// a stream can be positioned by the data it holds.
//
// Reads after a failure return without reading.  Fixed-width reads that run
// short leave the stream failed and the value as if the missing bytes were 0.
//
// BufferSwapIStream reads a block of memory; StringSwapStream reads and
// writes an in-memory string.
//
// Thread-safety: a stream belongs to one thread at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>

#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/SCSU.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/Coord.h"

namespace Velmar {

class Text;
class TextBuffer;

namespace SwapStreamDetail {
template <typename T>
concept Scalar = std::is_arithmetic_v<T>;

template <typename T>
using UIntOf = std::conditional_t<
    sizeof(T) == 1, uint8_t,
    std::conditional_t<sizeof(T) == 2, uint16_t,
                       std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
}  // namespace SwapStreamDetail

// Big-endian input.  Every concrete input stream derives from it and from
// std::istream.  Streams are reference counted: holders keep them through
// RefCountedObjPtr<SwapIStream>, and the release of the last reference
// deletes the stream (so a stream handed to a holder must come from new).
class SwapIStream : public RefCountedObj {
 public:
  explicit SwapIStream(std::istream* s = nullptr) : mIStream(s) {}
  SwapIStream(const SwapIStream&) = delete;
  SwapIStream& operator=(const SwapIStream&) = delete;
  virtual ~SwapIStream() = default;

  // The stream's length in bytes: seeks to the end, takes the position and
  // seeks back to offset 0 (the stream is left at its start, not where it
  // was).  0 when the stream is in a failed state.
  virtual uint32_t SizeOf() const;

  // Reads the length prefix, tells `e` how many units to expect, and lets
  // it consume the compressed bytes of exactly that many units.  An invalid
  // prefix, damaged SCSU bytes, a full destination or a stream that ends
  // early set the fail bit and return false.
  bool InternalSCSUExpand(SCSUExpand& e);

  template <SwapStreamDetail::Scalar T>
  std::istream& Get(T& value) {
    using U = SwapStreamDetail::UIntOf<T>;
    unsigned char bytes[sizeof(T)] = {};
    if (!*mIStream) return *mIStream;
    mIStream->read(reinterpret_cast<char*>(bytes), sizeof(T));
    U u = 0;
    for (unsigned char b : bytes) u = static_cast<U>((u << 8) | b);
    if constexpr (std::is_same_v<T, bool>) {
      value = u != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      value = std::bit_cast<T>(u);
    } else {
      value = static_cast<T>(u);
    }
    return *mIStream;
  }

  // A 32-bit byte count, then the bytes; reading stops early when the
  // stream fails.
  std::istream& Get(std::string& s);
  // A text: the destination holds what was decoded, also on failure.
  std::istream& Get(unistring& s);
  // A text into a caller's array of `capacity` units (no terminator).  On
  // success `count` receives the number of units; a longer text fails the
  // stream (the units beyond the capacity are dropped, the stream is left
  // after the text) and `count` is left untouched.
  std::istream& Get(char16_t* buf, uint32_t& count, uint32_t capacity);
  // A counted byte string (count byte, then bytes) into `buf`, whose first
  // byte receives the count; `capacity` includes the count byte.  A longer
  // string is truncated to capacity - 1 bytes, the rest skipped, and the
  // stream failed.
  std::istream& Get(unsigned char* buf, uint32_t capacity);

  // Coordinates travel as single-precision floats, so values that float
  // cannot hold exactly come back rounded.
  std::istream& Get(Coord& c);
  std::istream& Get(CoordPoint& p);
  std::istream& Get(CoordSize& s);
  // Reads two corners and returns the normalised rectangle between them:
  // origin at the smaller coordinates, size the absolute differences.
  std::istream& Get(CoordRect& r);

  // Reads and discards a text with its style section, leaving the stream
  // at the byte after the section.
  std::istream& SkipText();

  // A plain text buffer: the stored text; its style section is passed over
  // by its length, so styled text reads back as its characters.
  std::istream& Get(TextBuffer& buffer);
  // A styled text: the characters go straight into the text's buffer (no
  // hooks run; the runs stay as they were until a run block replaces them),
  // then the run blocks the flags name.  A damaged block fails the stream.
  // Style data this reader does not know is skipped by its length.
  std::istream& Get(Text& text);

  // Reads `count` raw bytes (no byte swapping); a short read fails the
  // stream, and gcount() of the standard stream tells how many arrived.
  std::istream& read(char* bytes, std::streamsize count) { return mIStream->read(bytes, count); }

  // The wrapped standard stream, for positioning and raw access.
  std::istream& GetIStream() const { return *mIStream; }

 protected:
  std::istream* mIStream;  // not owned; usually the concrete stream itself

 private:
  // Reads the flags byte of a style section (the end of the stream counts
  // as 0) and, when it is not 0, the byte count L and L bytes.  A section
  // cut short fails the stream.
  void SkipStyleSection();
  // Reads a stored text into `chars`; false when it fails.
  bool InternalSCSUExpandTo(unistring& chars);
};

// Big-endian output.  Every byte goes through the virtual `write`, except
// the compressed text bytes, which SCSUCompress hands to the standard stream
// directly.
class SwapOStream {
 public:
  explicit SwapOStream(std::ostream* s = nullptr) : mOStream(s) {}
  SwapOStream(const SwapOStream&) = delete;
  SwapOStream& operator=(const SwapOStream&) = delete;
  virtual ~SwapOStream() = default;

  // Appends `count` bytes.
  virtual void write(const char* bytes, std::streamsize count);
  void write(const void* bytes, std::streamsize count) {
    write(static_cast<const char*>(bytes), count);
  }

  // Writes the compressor's source length as a text prefix (not scrambled),
  // then all its bytes.  Returns the stream, or null when compression failed
  // (the stream then holds what was written up to the failure).
  std::ostream* InternalSCSUCompress(SCSUCompress& c);

  template <SwapStreamDetail::Scalar T>
  std::ostream& Put(T value) {
    using U = SwapStreamDetail::UIntOf<T>;
    U u;
    if constexpr (std::is_same_v<T, bool>) {
      u = value ? 1 : 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      u = std::bit_cast<U>(value);
    } else {
      u = static_cast<U>(value);
    }
    char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
      bytes[i] = static_cast<char>(u >> (8 * (sizeof(T) - 1 - i)));
    }
    write(bytes, sizeof(T));
    return *mOStream;
  }

  std::ostream& Put(const std::string& s);
  std::ostream& Put(const unistring& s);
  // A Coord is narrowed to float; a rectangle is written as its origin
  // corner and then its opposite corner (origin plus size).
  std::ostream& Put(Coord c);
  std::ostream& Put(const CoordPoint& p);
  std::ostream& Put(const CoordSize& s);
  std::ostream& Put(const CoordRect& r);
  // A plain text buffer: the stored text and a style section of one 0 byte.
  std::ostream& Put(const TextBuffer& buffer);
  // A styled text: the stored text, a flags byte (1: character runs, 2:
  // paragraph runs), and when it is not 0 the 32-bit length of the run
  // blocks and the blocks.  A text without runs is stored as a plain buffer.
  std::ostream& Put(const Text& text);

  std::ostream& GetOStream() const { return *mOStream; }

 private:
  bool PutTextCharacters(const TextBuffer& buffer);

 public:
  // The text prefix for a length of `n` units: writes 1, 2, 3 or 5 bytes
  // into `out` and returns how many.
  static size_t EncodeTextLength(uint32_t n, unsigned char out[5]);

 protected:
  std::ostream* mOStream;  // not owned; usually the concrete stream itself
};

// A SwapIStream over a block of memory.  Seeks outside the block fail and
// leave the position unchanged.
class BufferSwapIStream : public SwapIStream, public std::istream {
 public:
  // A read-only view of a memory block, seekable.
  class StreamBuffer : public std::streambuf {
   public:
    StreamBuffer() = default;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    ~StreamBuffer() override;

    // Points the buffer at `length` bytes at `bytes`, positioned at 0.  With
    // `takeOwnership` the buffer releases them with free() (they must come
    // from malloc) when reset again or destroyed; otherwise they stay the
    // caller's and must outlive it.
    void ResetBuffer(const char* bytes, size_t length, bool takeOwnership);

   protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

   private:
    const char* mOwned = nullptr;
  };

  BufferSwapIStream();
  BufferSwapIStream(const char* bytes, size_t length, bool takeOwnership = false);

  using std::istream::read;

  StreamBuffer& Buffer() { return mBuffer; }
  // Points the stream at new bytes, at position 0, and clears its state, so
  // a failed stream becomes readable again.
  void ResetBuffer(const char* bytes, size_t length, bool takeOwnership = false);

 private:
  StreamBuffer mBuffer;
};

// A stream that reads and writes one in-memory string: bytes put at the
// write position can be read back from the read position, which starts at
// 0.  str() gives the whole content.  It is a SwapIStream, so holders may
// keep it through RefCountedObjPtr; it may equally live on the stack.
class StringSwapStream : public std::stringstream, public SwapIStream, public SwapOStream {
 public:
  StringSwapStream();
  explicit StringSwapStream(const std::string& bytes);

  using SwapIStream::Get;
  using SwapOStream::Put;
  using SwapOStream::write;
  using std::istream::read;
};

}  // namespace Velmar

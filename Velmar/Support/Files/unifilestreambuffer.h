// Velmar::unifilestreambuffer, Velmar::unifileostream and
// Velmar::unifileistream: text of UTF-16 code units written to and read
// from a Velmar::File.
//
// The buffer writes each code unit either raw (encoding 39, UTF-16 in the
// machine's byte order) or converted (UTF-8 and the other 8-bit encodings),
// always through File::BufferedWrite, and always continuing at the file's
// current end: an existing file is never truncated.  An empty file first
// receives U+FEFF in the chosen encoding.  A UTF-8 writer that finds a file
// beginning FF FE continues it in raw UTF-16 instead, so one file never
// mixes the two.
//
// Typical use (the engine's logger):
//   unifileostream out;
//   out.rdbuf()->usefile(&logFile, std::ios_base::out,
//                        Unicode::kEncoding_UTF8, true);
//   out << u"text" << u'\n';
//   out.flush();
//
// Reading understands raw UTF-16 only (encoding 39); any other encoding
// reads as an empty stream.  Buffered reading keeps up to 32 units in the
// get area; on a refill the last 4 units read stay in front of the new one
// so that they can still be put back.  Positions (seekoff/seekpos) are byte
// offsets in the file and exist only for raw UTF-16.
//
// The buffer never deletes the File; it closes it only when it opened it.
// Not thread-safe: one reader or writer at a time.
#pragma once

#include <ios>
#include <istream>
#include <ostream>
#include <streambuf>

#include "Velmar/Support/Core/Encoding.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class File;

class unifilestreambuffer : public std::basic_streambuf<char16_t> {
 public:
  static constexpr int kBufferUnits = 32;

  unifilestreambuffer() = default;
  // Syncs, then closes the file when this buffer opened it.
  ~unifilestreambuffer() override;

  unifilestreambuffer(const unifilestreambuffer&) = delete;
  unifilestreambuffer& operator=(const unifilestreambuffer&) = delete;

  // Detaches from the previous file (writing out what is pending, and
  // closing it when this buffer opened it), then attaches `file`; null
  // attaches nothing and answers true.  A file that is not open is opened:
  // for output with append read-write without a lock, for output without
  // append read-write with an exclusive lock, for input read-only with a
  // shared lock.  Only the output bit of `mode` matters.  Answers whether
  // the file could be opened (and, for output, its length and first bytes
  // read).  A file that failed to open stays attached; writes then fail
  // silently.
  bool usefile(File* file, std::ios_base::openmode mode, Unicode::Encoding encoding,
               bool append);

  // Writes one code unit at once.  A surrogate pair is converted as one
  // character when the encoding is not raw UTF-16; an unpaired surrogate
  // becomes U+FFFD.  Write errors are not reported.
  int_type write2(char16_t unit);

  // Reads one code unit at the file's position; with `peek` the position
  // is moved back again.  0xFFFF (end of stream) when fewer than two bytes
  // remain, without a file, or in any encoding but raw UTF-16.
  int_type read2(bool peek);

  // End of stream as read2 answers it.
  static constexpr int_type kEndOfStream = 0xFFFF;

  Unicode::Encoding GetEncoding() const { return mEncoding; }

 protected:
  // Size 0 turns buffering off, any other size on; the pointer is ignored.
  std::basic_streambuf<char16_t>* setbuf(char_type* p, std::streamsize n) override;
  // Writes pending units and flushes the file; -1 without a file or when a
  // step fails.
  int sync() override;
  std::streamsize showmanyc() override;
  int_type underflow() override;
  int_type uflow() override;
  int_type pbackfail(int_type c) override;
  int_type overflow(int_type c) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  // Writes the units waiting in the put area; false when one failed.
  bool WritePending();
  void WriteBytes(const void* bytes, size_t n);
  // Converts and writes text in a converted encoding.
  void WriteText(const unistring& text);
  // Writes a high surrogate still waiting for its low half as U+FFFD.
  void FlushLoneSurrogate();
  // Makes the internal buffer the (empty) get area, writing out and
  // dropping the put area first; false when the waiting units failed.
  bool StartReading();
  // Moves the file to `offset` bytes from `dir` after writing what waits;
  // -1 on failure.
  pos_type SeekTo(off_type offset, std::ios_base::seekdir dir);

  File* mFile = nullptr;
  bool mWasOpen = false;
  Unicode::Encoding mEncoding = Unicode::kEncoding_UTF16Native;
  char16_t mBuffer[kBufferUnits] = {};
  bool mWriting = false;
  bool mBuffered = true;
  // A high surrogate waiting for its low half (converted encodings only).
  char16_t mPendingHigh = 0;
};

// An output stream of UTF-16 code units over its own unifilestreambuffer.
class unifileostream : public std::basic_ostream<char16_t> {
 public:
  unifileostream();
  ~unifileostream() override;

  unifilestreambuffer* rdbuf() { return &mBuffer; }

 private:
  unifilestreambuffer mBuffer;
};

// An input stream of UTF-16 code units over its own unifilestreambuffer.
class unifileistream : public std::basic_istream<char16_t> {
 public:
  unifileistream();
  ~unifileistream() override;

  unifilestreambuffer* rdbuf() { return &mBuffer; }

 private:
  unifilestreambuffer mBuffer;
};

}  // namespace Velmar

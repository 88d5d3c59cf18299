// Velmar::unifilestreambuffer and Velmar::unifileostream: text output of
// UTF-16 code units into a Velmar::File.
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
// The buffer never deletes the File; it closes it only when it opened it.
// Not thread-safe: one writer at a time.
#pragma once

#include <ios>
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

  Unicode::Encoding GetEncoding() const { return mEncoding; }

 protected:
  // Size 0 turns buffering off, any other size on; the pointer is ignored.
  std::basic_streambuf<char16_t>* setbuf(char_type* p, std::streamsize n) override;
  // Writes pending units and flushes the file; -1 without a file or when a
  // step fails.
  int sync() override;
  int_type overflow(int_type c) override;

 private:
  // Writes the units waiting in the put area; false when one failed.
  bool WritePending();
  void WriteBytes(const void* bytes, size_t n);
  // Converts and writes text in a converted encoding.
  void WriteText(const unistring& text);
  // Writes a high surrogate still waiting for its low half as U+FFFD.
  void FlushLoneSurrogate();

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

}  // namespace Velmar

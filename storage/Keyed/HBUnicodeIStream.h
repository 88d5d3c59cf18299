// Velmar::HBUnicodeIStream: reads UTF-16 text stored SCSU-compressed under
// a key.
//
// Bytes come from an HBCharIStream on the same key and go through the
// engine's SCSU expander; the stream ends after the value's character
// count, at the end of the bytes, or at the first byte the expander
// rejects (CheckStream then reports it).  Seeking counts UTF-16 units;
// seeking back restarts the expansion from the first byte.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <streambuf>

#include "Velmar/Support/Core/SCSU.h"
#include "Velmar/Support/Files/IUnicodeStreamShim.h"
#include "storage/Keyed/HBCharIStream.h"

namespace Velmar {

class HBUnicodeIStream : public IUnicodeStreamShim {
 public:
  class StreamBuffer : public std::basic_streambuf<char16_t> {
   public:
    StreamBuffer(HBPosition& position, const HBAbstractKey& key);
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    ~StreamBuffer() override = default;

    uint32_t Reposition(HBPosition& position, const HBAbstractKey& key);
    bool Found() const { return mBytes.Buffer().GetKind() != 0; }
    bool Malformed() const { return mMalformed || mExpander.scsu.error != 0; }
    uint32_t GetCharCount() const { return mBytes.Buffer().GetCharCount(); }
    // Of the value found: its compressed byte count, its text flags (4 for
    // a plain value) and its kind (0 none, 1 plain, 2 with a header).
    uint32_t GetByteCount() const { return mBytes.Buffer().GetByteCount(); }
    uint32_t GetTextFlags() const { return mBytes.Buffer().GetTextFlags(); }
    uint32_t GetKind() const { return mBytes.Buffer().GetKind(); }
    // The next unit as stored, false at the end.  Unlike the stream's own
    // reads this keeps U+FFFF (the character traits turn it into U+FFFD,
    // since its integer form is the end-of-file value).
    bool NextUnit(char16_t& unit);

   protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

   private:
    void Restart();

    SCSUExpandToStream mExpander;
    HBCharIStream mBytes;
    uint32_t mDelivered = 0;
    char16_t mUnit = 0;
    bool mMalformed = false;
  };

  HBUnicodeIStream(HBPosition& position, const HBAbstractKey& key);
  ~HBUnicodeIStream() override = default;

  uint32_t Reposition(HBPosition& position, const HBAbstractKey& key);
  // Seeks to the end; true when the stream is still good and the text was
  // well formed.
  bool CheckStream();
  StreamBuffer& Buffer() { return mBuffer; }

 private:
  StreamBuffer mBuffer;
};

// A stream over the text of a temporary value.
class TempUnicodeStream : public HBUnicodeIStream {
 public:
  using HBUnicodeIStream::HBUnicodeIStream;
};

}  // namespace Velmar

// TextIterator is a range of a text: its buffer, the start and end of the
// current value, and the International whose separators apply.  It does not
// own the buffer or the International; both must outlive it.
#pragma once

#include <cstdint>

#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

class TextIterator {
 public:
  TextIterator(const TextBuffer& buffer, uint32_t start, uint32_t end,
               const International* international)
      : mBuffer(&buffer), mStart(start), mEnd(end), mInternational(international) {}

  const TextBuffer& GetTextBuffer() const { return *mBuffer; }
  const International* GetInternational() const { return mInternational; }
  uint32_t GetStart() const { return mStart; }
  uint32_t GetEnd() const { return mEnd; }
  void SetRange(uint32_t start, uint32_t end) { mStart = start; mEnd = end; }

 private:
  const TextBuffer* mBuffer;
  uint32_t mStart;
  uint32_t mEnd;
  const International* mInternational;
};

}  // namespace Velmar

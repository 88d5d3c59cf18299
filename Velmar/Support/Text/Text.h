// Text is styled text: one TextBuffer holding its characters.  Only the
// character operations exist so far; style runs are not kept.  Positions
// and lengths are in UTF-16 code units; out-of-range positions are clamped
// to the text's end.  Not thread-safe.
#pragma once

#include <cstdint>

#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

class Text {
 public:
  Text() = default;

  uint32_t GetCount() const { return mBuffer.GetLength(); }
  TextBuffer& GetBuffer() { return mBuffer; }
  const TextBuffer& GetBuffer() const { return mBuffer; }

  void Reset() { mBuffer.Reset(0); }
  void Append(const char16_t* chars, uint32_t count) { mBuffer.Insert(chars, GetCount(), count); }
  void Set(const Text& other);
  void Delete(uint32_t position, uint32_t count) { mBuffer.Delete(position, count); }
  // `adjustStyles` has no effect while no style runs are kept.
  void InternalDelete(uint32_t position, uint32_t length, bool adjustStyles);
  void Insert(const char16_t* chars, uint32_t position, uint32_t count) {
    mBuffer.Insert(chars, position, count);
  }
  void Replace(const char16_t* chars, uint32_t count, uint32_t position, uint32_t length);

 private:
  TextBuffer mBuffer;
};

}  // namespace Velmar

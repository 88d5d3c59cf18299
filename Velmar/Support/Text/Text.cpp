#include "Velmar/Support/Text/Text.h"

#include <string>

namespace Velmar {

void Text::Set(const Text& other) {
  if (&other == this) return;
  mBuffer = other.mBuffer;
}

void Text::InternalDelete(uint32_t position, uint32_t length, bool /*adjustStyles*/) {
  mBuffer.Delete(position, length);
}

void Text::Replace(const char16_t* chars, uint32_t count, uint32_t position, uint32_t length) {
  // Copy first: `chars` may point into this text's own buffer.
  std::u16string copy(chars ? chars : u"", chars ? count : 0);
  if (position > GetCount()) position = GetCount();
  mBuffer.Delete(position, length);
  mBuffer.Insert(copy.data(), position, static_cast<uint32_t>(copy.size()));
}

}  // namespace Velmar

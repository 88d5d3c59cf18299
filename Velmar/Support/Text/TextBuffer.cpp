#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar {

const char16_t* TextBuffer::GetPointer(uint32_t position, uint32_t count) const {
  if (position > mChars.size() || count > mChars.size() - position) return nullptr;
  return mChars.data() + position;
}

char16_t* TextBuffer::GetPointer(uint32_t position, uint32_t count) {
  if (position > mChars.size() || count > mChars.size() - position) return nullptr;
  return mChars.data() + position;
}

void TextBuffer::Reset(unsigned reserve) {
  mChars.clear();
  if (reserve == 0) mChars.shrink_to_fit();
  else mChars.reserve(reserve);
}

void TextBuffer::Insert(const char16_t* chars, uint32_t position, uint32_t count) {
  if (chars == nullptr || count == 0) return;
  if (position > mChars.size()) position = GetLength();
  mChars.insert(position, chars, count);
}

void TextBuffer::Delete(uint32_t position, uint32_t count) {
  if (position >= mChars.size()) return;
  mChars.erase(position, count);
}

}  // namespace Velmar

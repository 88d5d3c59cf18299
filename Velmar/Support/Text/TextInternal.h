// Private helpers of the styled-text sources: character edits on a
// TextBuffer with the buffer's error codes, and the line-break test.  Not
// for use outside Velmar/Support/Text.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Text/TextBuffer.h"

namespace Velmar::TextInternal {

constexpr uint32_t kNotFound = 0xFFFFFFFF;

// LF, CR, U+2028, U+2029: the line and paragraph separators.
bool IsLineBreakChar(char16_t c);
// All characters of the buffer, loaded; never null.
const char16_t* Chars(const TextBuffer& b);
// The buffer's edits with its error codes; the source may lie in `b`.
Error Insert(TextBuffer& b, const char16_t* chars, uint32_t pos, uint32_t count);
Error Delete(TextBuffer& b, uint32_t pos, uint32_t count);
Error Set(TextBuffer& b, const char16_t* chars, uint32_t count);
Error SetRange(TextBuffer& b, const TextBuffer& src, uint32_t start, uint32_t count);

}  // namespace Velmar::TextInternal

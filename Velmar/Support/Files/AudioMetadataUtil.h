// Bounded reads shared by the audio metadata readers: every offset and
// length taken from a file is checked against the bytes that are there.
#pragma once

#include <cstdint>
#include <string>

namespace Velmar {

class ByteBuffer;

namespace audiometa {

// Copies `length` bytes at `offset` into `dst`; false when the range passes
// the end of the buffer or cannot be read.
bool ReadAt(const ByteBuffer* buffer, uint64_t offset, uint32_t length, void* dst);
// The bytes at `offset`, at most `length` of them: the run is cut at the
// end of the buffer, so the allocation never exceeds what is there.  Empty
// when nothing can be read.
std::string ReadRun(const ByteBuffer* buffer, uint64_t offset, uint64_t length);

}  // namespace audiometa
}  // namespace Velmar

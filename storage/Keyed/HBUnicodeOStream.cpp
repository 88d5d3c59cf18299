#include "storage/Keyed/HBUnicodeOStream.h"

namespace Velmar {

HBUnicodeOStream::StreamBuffer::StreamBuffer(HBPosition& position, const HBAbstractKey& key)
    : mBytes(position, key) {}

HBUnicodeOStream::StreamBuffer::~StreamBuffer() {
  CompressPending();
  mCompressor.CompressNextBytes2Stream(mBytes);
  mBytes.Buffer().SetCharCount(mUnits);
  mBytes.Buffer().SetTextFlags(mCompressor.complexText ? 0u : 4u);
  mBytes.Flush();
}

void HBUnicodeOStream::StreamBuffer::Compress(char16_t unit) {
  // The compressor looks ahead a few units; while it refuses more, take a
  // byte from it.
  for (int guard = 0; !mCompressor.AddUnichar(unit) && guard < 64; ++guard) {
    char b;
    if (!mCompressor.NextByte(b)) break;
    mBytes.put(b);
  }
  ++mUnits;
}

void HBUnicodeOStream::StreamBuffer::CompressPending() {
  if (!mHasPending) return;
  mHasPending = false;
  Compress(mPending);
}

int HBUnicodeOStream::StreamBuffer::sync() {
  CompressPending();
  return 0;
}

HBUnicodeOStream::StreamBuffer::int_type HBUnicodeOStream::StreamBuffer::overflow(int_type c) {
  CompressPending();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  mPending = traits_type::to_char_type(c);
  mHasPending = true;
  return c;
}

HBUnicodeOStream::HBUnicodeOStream(HBPosition& position, const HBAbstractKey& key)
    : std::basic_ostream<char16_t>(&mBuffer), mBuffer(position, key) {}

}  // namespace Velmar

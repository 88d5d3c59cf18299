#include "storage/Keyed/HBUnicodeIStream.h"

namespace Velmar {

HBUnicodeIStream::StreamBuffer::StreamBuffer(HBPosition& position, const HBAbstractKey& key)
    : mBytes(position, key) {
  mExpander.ReStart();
}

void HBUnicodeIStream::StreamBuffer::Restart() {
  mExpander.ReStart();
  mBytes.clear();
  mBytes.seekg(0);
  mDelivered = 0;
  mMalformed = false;
  setg(nullptr, nullptr, nullptr);
}

uint32_t HBUnicodeIStream::StreamBuffer::Reposition(HBPosition& position,
                                                     const HBAbstractKey& key) {
  uint32_t kind = mBytes.Reposition(position, key);
  mExpander.ReStart();
  mDelivered = 0;
  mMalformed = false;
  setg(nullptr, nullptr, nullptr);
  return kind;
}

HBUnicodeIStream::StreamBuffer::int_type HBUnicodeIStream::StreamBuffer::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!Found() || mDelivered >= GetCharCount()) return traits_type::eof();
  char16_t unit;
  // Each byte yields at most a few units; the loop ends with the bytes.
  while (!mExpander.GetUnichar(unit)) {
    char b;
    if (!mBytes.get(b)) return traits_type::eof();
    if (!mExpander.NextByte(b)) {
      mMalformed = true;
      return traits_type::eof();
    }
  }
  mUnit = unit;
  setg(&mUnit, &mUnit, &mUnit + 1);
  ++mDelivered;
  return traits_type::to_int_type(unit);
}

bool HBUnicodeIStream::StreamBuffer::NextUnit(char16_t& unit) {
  if (!(gptr() && gptr() < egptr()) &&
      traits_type::eq_int_type(underflow(), traits_type::eof()))
    return false;
  unit = *gptr();
  gbump(1);
  return true;
}

HBUnicodeIStream::StreamBuffer::pos_type HBUnicodeIStream::StreamBuffer::seekoff(
    off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  const pos_type fail(off_type(-1));
  if (!(which & std::ios_base::in) || !Found()) return fail;
  int64_t waiting = gptr() ? egptr() - gptr() : 0;
  int64_t cur = int64_t(mDelivered) - waiting;
  int64_t target = dir == std::ios_base::beg   ? off
                   : dir == std::ios_base::cur ? cur + off
                                               : int64_t(GetCharCount()) + off;
  if (target < 0) return fail;
  if (target == cur) return pos_type(off_type(cur));
  if (target == int64_t(mDelivered) - 1 && mDelivered > 0) {
    setg(&mUnit, &mUnit, &mUnit + 1);
    return pos_type(off_type(target));
  }
  if (target < cur) Restart();
  // Read forward, dropping units, up to the target.
  while (int64_t(mDelivered) - (gptr() ? egptr() - gptr() : 0) < target) {
    if (gptr() && gptr() < egptr()) {
      gbump(1);
      continue;
    }
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) return fail;
  }
  return pos_type(off_type(target));
}

HBUnicodeIStream::StreamBuffer::pos_type HBUnicodeIStream::StreamBuffer::seekpos(
    pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

HBUnicodeIStream::HBUnicodeIStream(HBPosition& position, const HBAbstractKey& key)
    : mBuffer(position, key) {
  rdbuf(&mBuffer);
  if (!mBuffer.Found()) setstate(std::ios_base::failbit);
}

uint32_t HBUnicodeIStream::Reposition(HBPosition& position, const HBAbstractKey& key) {
  clear();
  uint32_t kind = mBuffer.Reposition(position, key);
  if (kind == 0) setstate(std::ios_base::failbit);
  return kind;
}

bool HBUnicodeIStream::CheckStream() {
  seekg(0, std::ios_base::end);
  return good() && !mBuffer.Malformed();
}

}  // namespace Velmar

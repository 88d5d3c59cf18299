#include "storage/Keyed/HBCharOStream.h"

namespace Velmar {

HBCharOStream::StreamBuffer::~StreamBuffer() { Flush(); }

void HBCharOStream::StreamBuffer::ResetPutArea() {
  char* data = reinterpret_cast<char*>(mProxy.GetData());
  setp(data, data + mProxy.GetCapacity());
}

void HBCharOStream::StreamBuffer::Start(HBPosition* position, const HBAbstractKey& key) {
  mPosition = position;
  mKey = key;
  mChunkKey.Clear();
  mByteCount = mCharCount = mTextFlags = 0;
  mAnchored = false;
  mFlushed = false;
  ResetPutArea();
}

bool HBCharOStream::StreamBuffer::WriteChunk() {
  if (!mPosition) return false;
  if (!mAnchored) {
    mPosition->PutAnchor(*mPosition, mKey);
    mAnchored = true;
  }
  uint32_t pending = uint32_t(pptr() - pbase());
  if (pending > 0) {
    if (mChunkKey.IsEmpty()) mChunkKey = KBegin;
    mChunkKey.IncrementSerialKey(1);
    BlobProxy bytes(pbase(), pending);
    mPosition->Put(mChunkKey, bytes, false, UINT32_MAX);
    mByteCount += pending;
  }
  ResetPutArea();
  return true;
}

int HBCharOStream::StreamBuffer::sync() {
  if (mFlushed) return 0;
  return WriteChunk() ? 0 : -1;
}

HBCharOStream::StreamBuffer::int_type HBCharOStream::StreamBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (mFlushed) return traits_type::eof();
  uint32_t pending = uint32_t(pptr() - pbase());
  if (pending < StreamBuffProxy::kMaxCapacity && !mProxy.OnHeap()) {
    // Move to the chunk-sized buffer, keeping what was written.
    mProxy.SetSize(pending);
    if (!mProxy.SetSize(StreamBuffProxy::kMaxCapacity)) return traits_type::eof();
    char* data = reinterpret_cast<char*>(mProxy.GetData());
    setp(data, data + mProxy.GetCapacity());
    pbump(int(pending));
  } else if (sync() != 0) {
    return traits_type::eof();
  }
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

void HBCharOStream::StreamBuffer::WriteHeader() {
  uint8_t header[12];
  uint32_t words[3] = {mByteCount, mCharCount, mTextFlags};
  uint32_t n;
  if (mTextFlags != 0)
    n = 3;
  else if (mCharCount == 0 || mCharCount == mByteCount)
    n = 1;
  else
    n = 2;
  for (uint32_t i = 0; i < n; ++i) {
    header[4 * i] = uint8_t(words[i] >> 24);
    header[4 * i + 1] = uint8_t(words[i] >> 16);
    header[4 * i + 2] = uint8_t(words[i] >> 8);
    header[4 * i + 3] = uint8_t(words[i]);
  }
  mPosition->Put(KBegin, header, 4 * n);
}

bool HBCharOStream::StreamBuffer::Flush() {
  if (mFlushed) return false;
  mFlushed = true;
  if (!mPosition) return false;
  uint32_t pending = uint32_t(pptr() - pbase());
  if (!mAnchored &&
      (mCharCount == 0 || (mTextFlags == 4 && mCharCount == pending))) {
    BlobProxy bytes(pbase(), pending);
    mPosition->Put(mKey, bytes, false, UINT32_MAX);
    ResetPutArea();
    return false;
  }
  WriteChunk();
  WriteHeader();
  return true;
}

HBCharOStream::HBCharOStream(HBPosition* position, const HBAbstractKey& key)
    : SwapOStream(this),
      std::ostream(&mBuffer),
      mInUse(position),
      mHoistCount(key.SubKeyCount()) {
  mBuffer.Start(mInUse, key);
}

HBCharOStream::HBCharOStream(HBPosition& position, const HBAbstractKey& key)
    : SwapOStream(this), std::ostream(&mBuffer), mOwn(position), mInUse(&mOwn), mHoistCount(0) {
  mBuffer.Start(mInUse, key);
}

HBCharOStream::HBCharOStream(HBFile* file, const HBAbstractKey& key)
    : SwapOStream(this), std::ostream(&mBuffer), mOwn(file), mInUse(&mOwn), mHoistCount(0) {
  mBuffer.Start(mInUse, key);
}

void HBCharOStream::write(const char* bytes, std::streamsize count) {
  std::ostream::write(bytes, count);
}

bool HBCharOStream::Flush() {
  bool chunked = mBuffer.Flush();
  if (chunked && mHoistCount != 0) {
    for (uint32_t i = 0; i < mHoistCount; ++i) chunked = mInUse->HoistAnchor();
  }
  return chunked;
}

void HBCharOStream::Reposition(HBPosition& position, const HBAbstractKey& key) {
  mBuffer.Flush();
  clear();
  if (&position == mInUse) {
    mHoistCount = key.SubKeyCount();
  } else {
    if (!(mInUse == &mOwn && mOwn.SameAnchor(position))) mOwn = position;
    mInUse = &mOwn;
    mHoistCount = 0;
  }
  mBuffer.Start(mInUse, key);
}

}  // namespace Velmar

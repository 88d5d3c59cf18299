#include "storage/Keyed/HBCharIStream.h"

#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {
uint32_t Word(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
}  // namespace

uint32_t HBCharIStream::StreamBuffer::Reposition(HBPosition& p, const HBAbstractKey& key) {
  if (&p != &mPosition && !(mPosition.GetSlot() && mPosition.SameAnchor(p))) mPosition = p;
  mProxy.Empty();
  mLoaded = false;
  mChunkOffset = 0;
  mByteCount = mCharCount = mTextFlags = 0;
  setg(nullptr, nullptr, nullptr);
  HBKey<255> k(key);
  mKind = mPosition.Get(k, mProxy, true);
  if (mKind == HBPosition::kDataEntry) {
    mByteCount = mCharCount = mProxy.GetSize();
    mTextFlags = 4;
    char* data = reinterpret_cast<char*>(mProxy.GetData());
    setg(data, data, data + mProxy.GetSize());
    mLoaded = true;
  } else if (mKind == HBPosition::kHierarchyEntry) {
    if (!mPosition.GetAnchor(mPosition, k)) {
      mKind = 0;
      return 0;
    }
    uint8_t header[12] = {};
    uint32_t size = 0;
    mPosition.Get(KBegin, header, size, sizeof header);
    mByteCount = Word(header);
    mCharCount = Word(header + 4);
    if (mCharCount == 0) mCharCount = mByteCount;
    mTextFlags = Word(header + 8);
  }
  return mKind;
}

bool HBCharIStream::StreamBuffer::LoadNextChunk() {
  HBKey<255> k;
  for (;;) {
    mProxy.Empty();
    uint32_t kind = mPosition.GetNext(k, mProxy);
    if (kind != HBPosition::kDataEntry) {
      setg(nullptr, nullptr, nullptr);
      return false;
    }
    if (mProxy.GetSize() == 0) continue;
    char* data = reinterpret_cast<char*>(mProxy.GetData());
    setg(data, data, data + mProxy.GetSize());
    mLoaded = true;
    return true;
  }
}

HBCharIStream::StreamBuffer::int_type HBCharIStream::StreamBuffer::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (mKind != HBPosition::kHierarchyEntry) return traits_type::eof();
  if (mLoaded) {
    mChunkOffset += uint32_t(egptr() - eback());
  } else if (mChunkOffset > 0) {
    pos_type r = SeekFromStart(mChunkOffset);
    if (r == pos_type(off_type(-1)) || !gptr() || gptr() >= egptr()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }
  if (!LoadNextChunk()) {
    mLoaded = false;
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}

HBCharIStream::StreamBuffer::pos_type HBCharIStream::StreamBuffer::SeekFromStart(
    uint32_t target) {
  const pos_type fail(off_type(-1));
  mPosition.Get(KBegin);
  mChunkOffset = 0;
  mLoaded = false;
  setg(nullptr, nullptr, nullptr);
  for (;;) {
    if (!LoadNextChunk()) {
      mLoaded = false;
      if (target == mChunkOffset) {
        // At the very end of the value.
        mLoaded = false;
        return pos_type(off_type(target));
      }
      return fail;
    }
    uint32_t len = uint32_t(egptr() - eback());
    if (target < mChunkOffset + len) {
      setg(eback(), eback() + (target - mChunkOffset), egptr());
      return pos_type(off_type(target));
    }
    mChunkOffset += len;
  }
}

HBCharIStream::StreamBuffer::pos_type HBCharIStream::StreamBuffer::seekoff(
    off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  const pos_type fail(off_type(-1));
  if (!(which & std::ios_base::in) || mKind == 0) return fail;
  int64_t cur = mLoaded ? int64_t(mChunkOffset) + (gptr() - eback()) : int64_t(mChunkOffset);
  int64_t target;
  if (dir == std::ios_base::beg)
    target = off;
  else if (dir == std::ios_base::cur)
    target = cur + off;
  else
    target = int64_t(mByteCount) + off;
  if (target < 0 || target > int64_t(UINT32_MAX)) return fail;
  if (target == cur) return pos_type(off_type(cur));
  if (mLoaded) {
    if (mChunkOffset == 0 && target <= egptr() - eback()) {
      setg(eback(), eback() + target, egptr());
      return pos_type(off_type(target));
    }
    if (mKind == HBPosition::kHierarchyEntry) return SeekFromStart(uint32_t(target));
    return fail;
  }
  mChunkOffset = uint32_t(target);
  return pos_type(off_type(target));
}

HBCharIStream::StreamBuffer::pos_type HBCharIStream::StreamBuffer::seekpos(
    pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

HBCharIStream::HBCharIStream(HBPosition& p, const HBAbstractKey& key)
    : SwapIStream(this), std::istream(&mBuffer) {
  Reposition(p, key);
}

HBCharIStream::HBCharIStream(HBFile* file, const HBAbstractKey& key)
    : SwapIStream(this), std::istream(&mBuffer) {
  HBPosition root(file);
  Reposition(root, key);
}

uint32_t HBCharIStream::Reposition(HBPosition& p, const HBAbstractKey& key) {
  clear();
  uint32_t kind = mBuffer.Reposition(p, key);
  if (kind == 0) setstate(std::ios_base::failbit);
  return kind;
}

void HBCharIStream::StateCheck() {
  if (mBuffer.GetKind() == 0) setstate(std::ios_base::failbit);
}

}  // namespace Velmar

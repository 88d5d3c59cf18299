// Byte buffers over memory and streams.
//
// Layout of the state: the window holds content bytes [mWindowStart,
// mWindowStart + mWindowLength) and never more than mWindowCapacity bytes.
// Without a stream the window holds the whole content (start 0, length =
// total size), except after a failed load, when it is empty and the total
// size is kept; such a buffer hands out nothing it never read.
//
// Stream reads always clear the stream's state and seek first, because
// copies of a buffer share one stream and each positions it for itself.
#include "Velmar/Support/Utilities/ByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

#include "Velmar/Support/Files/SwapStream.h"

namespace Velmar {

namespace {
constexpr int16_t kByteBufferErrMemory = 2;
constexpr int16_t kErrSelf = 3;
constexpr int16_t kErrRange = 14;
constexpr int16_t kErrStream = 20000;
constexpr uint32_t kMaxIncrement = 32768000;
constexpr uint32_t kLastDoubling = 16384000;
constexpr uint32_t kMinWindow = 256;
constexpr uint32_t kFirstDemandWindow = 65536;
}  // namespace

ByteBuffer::ByteBuffer(RefCountedObjPtr<SwapIStream> stream, uint32_t windowSize)
    : mStream(std::move(stream)) {
  InitialWindowAlloc(windowSize);
  mTotalSize = GetStreamSize(mStream.Get());
}

ByteBuffer::ByteBuffer() = default;

Error ByteBuffer::Reset(uint32_t windowSize) { return Reset(RefCountedObjPtr<SwapIStream>(), windowSize); }

Error ByteBuffer::Reset(SwapIStream* stream) { return Reset(RefCountedObjPtr<SwapIStream>(stream), 0); }

ByteBuffer::ByteBuffer(const char* bytes, uint32_t size, int flags) {
  if (flags & kAdoptMemory) {
    mWindow = const_cast<char*>(bytes);
    mBorrowed = (flags & kBorrowMemory) != 0;
    if (mWindow) mWindowLength = mTotalSize = mWindowCapacity = size;
    return;
  }
  if (size == 0 || bytes == nullptr) return;
  InitialWindowAlloc(size);
  if (mWindowCapacity < size) return;  // allocation failed: an empty buffer
  std::memcpy(mWindow, bytes, size);
  mWindowLength = mTotalSize = size;
}

ByteBuffer::ByteBuffer(const char* text)
    : ByteBuffer(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, 0) {}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : mThrowOnAllocFail(other.mThrowOnAllocFail), mGrowIncrement(other.mGrowIncrement) {
  Set(other);
}

ByteBuffer::~ByteBuffer() {
  if (!mBorrowed) std::free(mWindow);
}

uint32_t ByteBuffer::GetStreamSize(SwapIStream* stream) { return stream ? stream->SizeOf() : 0; }

void ByteBuffer::InitialWindowAlloc(uint32_t size) {
  if (size == 0) return;
  mWindow = static_cast<char*>(std::malloc(size));
  if (!mWindow) {
    if (mThrowOnAllocFail) throw std::bad_alloc();
    mWindowCapacity = 0;
    return;
  }
  mWindowCapacity = size;
}

uint32_t ByteBuffer::ReadStream(char* dst, uint32_t offset, uint32_t length, bool* failed) const {
  *failed = false;
  std::istream& is = mStream->GetIStream();
  is.clear();
  is.seekg(offset);
  if (!is) {
    *failed = true;
    return 0;
  }
  is.read(dst, length);
  const uint32_t got = static_cast<uint32_t>(is.gcount());
  if (got < length && (is.bad() || !is.eof())) *failed = true;
  return got;
}

Error ByteBuffer::ResizeWindow(uint32_t need, ResizeOption option) {
  if (mWindowCapacity >= need) {
    if (option == kResizeDiscard) {
      mTotalSize = GetStreamSize(mStream.Get());
      mWindowStart = 0;
      mWindowLength = 0;
    }
    return 0;
  }
  uint64_t newCap;
  uint32_t increment = mGrowIncrement;
  if (need < kMinWindow) {
    newCap = kMinWindow;
  } else if (uint64_t{mWindowCapacity} + increment >= need) {
    newCap = uint64_t{need} + increment;
    increment = std::min<uint64_t>(uint64_t{increment} * 2, kMaxIncrement);
  } else {
    while (uint64_t{mWindowCapacity} + increment < need) {
      if (increment >= kLastDoubling) {
        increment = kMaxIncrement;
        break;
      }
      increment *= 2;
    }
    newCap = need;
  }
  newCap = std::min<uint64_t>(newCap, UINT32_MAX);
  char* window = static_cast<char*>(std::malloc(newCap));
  if (!window) {
    if (mThrowOnAllocFail) throw std::bad_alloc();
    return kByteBufferErrMemory;
  }
  mGrowIncrement = increment;
  if (option == kResizeKeep) {
    if (mWindowLength != 0) std::memcpy(window, mWindow, mWindowLength);
  } else {
    mWindowLength = 0;
  }
  if (!mBorrowed) std::free(mWindow);
  mBorrowed = false;
  mWindow = window;
  mWindowCapacity = static_cast<uint32_t>(newCap);
  return 0;
}

Error ByteBuffer::LoadFromStream() {
  if (mWindowLength == mTotalSize) {
    mWindowStart = 0;
    mStream = nullptr;
    return 0;
  }
  if (!mStream) {
    mWindowLength = 0;
    return kErrStream;
  }
  const bool keep = mWindowStart == 0;
  Error err = ResizeWindow(mTotalSize, keep ? kResizeKeep : kResizeDiscard);
  if (err.code != 0) {
    mStream = nullptr;
    return err;
  }
  if (!keep) mWindowStart = 0;
  const uint32_t offset = keep ? mWindowLength : 0;
  // The size is read again on a discarding resize; never read past the
  // window whatever the stream now claims.
  const uint32_t end = std::min(mTotalSize, mWindowCapacity);
  const uint32_t want = end > offset ? end - offset : 0;
  bool failed = false;
  const uint32_t got = want ? ReadStream(mWindow + offset, offset, want, &failed) : 0;
  if (failed) {
    mWindowLength = 0;
    mStream = nullptr;
    return kErrStream;
  }
  if (got < want || end < mTotalSize) mTotalSize = offset + got;
  mWindowStart = 0;
  mWindowLength = mTotalSize;
  mStream = nullptr;
  return 0;
}

Error ByteBuffer::Set(BlobProxy& src) {
  mStream = nullptr;
  Error err = ResizeWindow(src.GetSize(), kResizeDiscard);
  mWindowStart = 0;
  if (err.code != 0) {
    mWindowLength = mTotalSize = 0;
    return err;
  }
  uint32_t len = std::min(src.GetSize(), mWindowCapacity);
  if (len != 0 && src.SetPosition(0)) {
    src.Read(mWindow, len);
  } else {
    len = 0;
  }
  mWindowLength = mTotalSize = len;
  return 0;
}

Error ByteBuffer::Set(const ByteBuffer& other) {
  if (&other == this) return 0;
  if (other.mStream) return Reset(other.mStream, other.mWindowCapacity);
  return Set(other, 0, other.mTotalSize);
}

Error ByteBuffer::Set(const ByteBuffer& other, uint32_t offset, uint32_t length) {
  if (&other == this) return kErrSelf;
  mStream = nullptr;
  Error err = ResizeWindow(length, kResizeDiscard);
  mWindowStart = 0;
  if (err.code == 0) err = other.Get(mWindow, offset, length);
  mWindowLength = mTotalSize = err.code == 0 ? length : 0;
  return err;
}

Error ByteBuffer::Reset(const RefCountedObjPtr<SwapIStream>& stream, uint32_t windowSize) {
  RefCountedObjPtr<SwapIStream> keepAlive = stream;  // `stream` may be our own member
  Error err = ResizeWindow(windowSize, kResizeDiscard);
  mWindowStart = mWindowLength = mTotalSize = 0;
  if (err.code != 0) return err;
  mStream = std::move(keepAlive);
  mTotalSize = GetStreamSize(mStream.Get());
  return 0;
}

char* ByteBuffer::GetDataPointer() {
  if (mStream && LoadFromStream().code != 0) return nullptr;
  if (mWindowLength != mTotalSize) return nullptr;  // a failed load left nothing to hand out
  return mWindow;
}

Error ByteBuffer::Get(char* dst, uint32_t offset, uint32_t length) const {
  if (length == 0) return 0;
  const uint64_t end = uint64_t{offset} + length;
  if (end > mTotalSize) return kErrRange;
  if (offset >= mWindowStart && end <= uint64_t{mWindowStart} + mWindowLength) {
    std::memcpy(dst, mWindow + (offset - mWindowStart), length);
    return 0;
  }
  if (!mStream) return kErrStream;
  bool failed = false;
  const uint32_t got = ReadStream(dst, offset, length, &failed);
  if (failed) return kErrStream;
  if (got < length) {
    // The stream is shorter than it said: the content ends here, and the
    // range asked for now passes its end.
    mTotalSize = offset + got;
    if (mWindowStart + mWindowLength > mTotalSize) {
      mWindowLength = mWindowStart < mTotalSize ? mTotalSize - mWindowStart : 0;
    }
    return kErrRange;
  }
  return 0;
}

const char* ByteBuffer::GetUnitPointerInternal(uint32_t offset, uint32_t* len) const {
  if (offset >= mTotalSize || *len == 0) return nullptr;
  uint32_t wanted = std::min(*len, mTotalSize - offset);
  if (offset >= mWindowStart && uint64_t{offset} + wanted <= uint64_t{mWindowStart} + mWindowLength) {
    *len = wanted;
    return mWindow + (offset - mWindowStart);
  }
  if (!mStream) {
    *len = 0;
    return nullptr;
  }
  if (mWindowCapacity == 0) {
    const uint32_t total = mTotalSize;
    if (const_cast<ByteBuffer*>(this)->ResizeWindow(std::min(total, kFirstDemandWindow),
                                                     kResizeDiscard).code != 0) {
      *len = 0;
      return nullptr;
    }
    mTotalSize = total;  // a discarding resize may have read the size again
  }
  wanted = std::min(wanted, mWindowCapacity);
  mWindowLength = 0;  // the window is overwritten from here on
  bool failed = false;
  const uint32_t got = ReadStream(mWindow, offset, wanted, &failed);
  if (failed || got == 0) {
    if (!failed) mTotalSize = offset;
    *len = 0;
    return nullptr;
  }
  if (got < wanted) mTotalSize = offset + got;
  mWindowStart = offset;
  mWindowLength = got;
  *len = got;
  return mWindow;
}

Error ByteBuffer::Get(BlobProxy& dst, uint32_t offset, uint32_t length) const {
  if (length == 0) {
    dst.SetPosition(0);
    dst.Truncate();
    return 0;
  }
  const uint64_t end = uint64_t{offset} + length;
  if (end > mTotalSize) return kErrRange;
  dst.SetPosition(0);
  uint64_t cur = offset;
  Error err;
  while (cur < end) {
    uint32_t n = static_cast<uint32_t>(end - cur);
    const char* run = GetUnitPointerInternal(static_cast<uint32_t>(cur), &n);
    if (!run || n == 0) {
      err = end > mTotalSize ? kErrRange : kErrStream;
      break;
    }
    if (!dst.Write(run, n)) {
      err = kByteBufferErrMemory;
      break;
    }
    cur += n;
  }
  dst.Truncate();
  return err;
}

Error ByteBuffer::Append(BlobProxy& src) {
  const uint32_t n = src.GetSize();
  if (n == 0 || src.IsNull()) return 0;
  const uint64_t want = uint64_t{mTotalSize} + n;
  if (want > UINT32_MAX) return kByteBufferErrMemory;
  Error err = ResizeWindow(static_cast<uint32_t>(want), kResizeKeep);
  if (err.code == 0) err = LoadFromStream();
  // The load may have found a different size; make sure the bytes fit.
  if (err.code == 0 && mWindowCapacity - mWindowLength < n) {
    err = uint64_t{mWindowLength} + n > UINT32_MAX ? Error(kByteBufferErrMemory)
                                                    : ResizeWindow(mWindowLength + n, kResizeKeep);
  }
  if (err.code != 0) return err;
  uint32_t len = n;
  if (!src.SetPosition(0)) return kByteBufferErrMemory;
  src.Read(mWindow + mWindowLength, len);
  mWindowLength += len;
  mTotalSize += len;
  return len == n ? Error() : Error(kByteBufferErrMemory);
}

Error ByteBuffer::Append(const char* bytes, uint32_t size) {
  BlobProxy proxy(const_cast<char*>(bytes), size);
  return Append(proxy);
}

Error ByteBuffer::Insert(BlobProxy& src, uint32_t offset) {
  if (offset == mTotalSize) return Append(src);
  if (offset > mTotalSize) return kErrRange;
  const uint32_t n = src.GetSize();
  if (n == 0 || src.IsNull()) return 0;
  const uint64_t want = uint64_t{mTotalSize} + n;
  if (want > UINT32_MAX) return kByteBufferErrMemory;
  Error err = ResizeWindow(static_cast<uint32_t>(want), kResizeKeep);
  if (err.code == 0) err = LoadFromStream();
  if (err.code == 0 && offset > mTotalSize) err = kErrRange;  // the stream was shorter
  if (err.code == 0 && mWindowCapacity - mWindowLength < n) {
    err = uint64_t{mWindowLength} + n > UINT32_MAX ? Error(kByteBufferErrMemory)
                                                    : ResizeWindow(mWindowLength + n, kResizeKeep);
  }
  if (err.code != 0) return err;
  const uint32_t tail = mTotalSize - offset;
  std::memmove(mWindow + offset + n, mWindow + offset, tail);
  uint32_t len = n;
  if (src.SetPosition(0)) {
    src.Read(mWindow + offset, len);
  } else {
    len = 0;
  }
  if (len < n) std::memmove(mWindow + offset + len, mWindow + offset + n, tail);
  mWindowLength += len;
  mTotalSize += len;
  return len == n ? Error() : Error(kByteBufferErrMemory);
}

size_t ByteBuffer::DataProviderGetBytesAtPositionCallback(void* info, void* buffer,
                                                          long long position, unsigned long count) {
  auto* self = static_cast<ByteBuffer*>(info);
  if (!self || position < 0 || position >= self->mTotalSize) return 0;
  const uint32_t n = static_cast<uint32_t>(
      std::min<unsigned long long>(count, self->mTotalSize - static_cast<uint64_t>(position)));
  // A failed read hands out nothing rather than bytes that were never read.
  if (self->Get(static_cast<char*>(buffer), static_cast<uint32_t>(position), n).code != 0) return 0;
  return n;
}

void ByteBuffer::DataProviderReleaseInfoCallback(void* info) { delete static_cast<ByteBuffer*>(info); }

size_t ByteBuffer::DataConsumerPutBytesCallback(void* info, const void* buffer, unsigned long count) {
  auto* self = static_cast<ByteBuffer*>(info);
  if (!self || count > UINT32_MAX) return 0;
  if (self->Append(static_cast<const char*>(buffer), static_cast<uint32_t>(count)).code != 0) return 0;
  return count;
}

std::ostream& operator<<(std::ostream& os, const ByteBuffer& buffer) {
  uint32_t offset = 0;
  while (offset < buffer.GetSize()) {
    uint32_t n = buffer.GetSize() - offset;
    const char* run = buffer.GetUnitPointerInternal(offset, &n);
    if (!run || n == 0) break;
    os.write(run, n);
    offset += n;
  }
  return os;
}

}  // namespace Velmar

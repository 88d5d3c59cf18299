// Positioned byte views.  Every length is checked against the room there is
// before memory is touched; sums of 32-bit offsets are formed in 64 bits so
// that an enormous length cannot wrap around into a small one.
#include "Velmar/Support/Utilities/BlobProxy.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Velmar {

namespace {
constexpr uint64_t kMaxSize = UINT32_MAX;
}

bool BlobProxy::SetSize(uint32_t) { return false; }

bool BlobProxy::SetPosition(uint32_t pos) {
  if (pos > mSize && !SetSize(pos)) return false;
  if (pos > mSize) return false;  // a resize that claimed success but did not grow
  mPosition = pos;
  return true;
}

void BlobProxy::Read(void* dst, uint32_t& len) {
  if (IsNull() || mPosition >= mSize) {
    len = 0;
    return;
  }
  len = std::min(len, mSize - mPosition);
  if (len == 0) return;
  std::memmove(dst, GetPositionPtr(), len);
  mPosition += len;
}

bool BlobProxy::Write(const void* src, uint32_t len) {
  if (IsNull()) return true;
  const uint64_t end = uint64_t{mPosition} + len;
  bool whole = true;
  if (end > kMaxSize || !SetSize(static_cast<uint32_t>(end))) {
    const uint32_t room = mPosition < mSize ? mSize - mPosition : 0;
    whole = len <= room;
    len = std::min(len, room);
  } else if (mPosition > mSize) {
    len = 0;
    whole = false;
  } else if (len > mSize - mPosition) {
    len = mSize - mPosition;
    whole = false;
  }
  if (len != 0) {
    std::memmove(GetPositionPtr(), src, len);
    mPosition += len;
  }
  return whole;
}

bool BlobProxy::CopyFrom(BlobProxy& src) {
  if (IsNull() || src.IsNull()) return true;
  uint32_t n = src.mSize;
  bool result = true;
  if (n > mSize && !SetSize(n)) {
    n = mSize;
    result = false;
  }
  n = std::min(n, mSize);
  if (n == 0) return result;
  mPosition = 0;
  src.mPosition = 0;
  std::memmove(mData, src.mData, n);
  SetSize(n);
  mPosition = std::min(n, mSize);
  return result;
}

bool BlobProxy::Reserve(uint32_t n) {
  const uint64_t end = uint64_t{mPosition} + n;
  if (end > mSize && end <= kMaxSize) SetSize(static_cast<uint32_t>(end));
  return end <= mSize;
}

PStringProxy::PStringProxy(unsigned char* pstr, bool useLength, uint16_t bufferSize)
    : BlobProxy(pstr ? pstr + 1 : nullptr, 0),
      mCapacity(bufferSize == 0 ? 0 : static_cast<uint16_t>(std::min(bufferSize - 1, 255))) {
  if (pstr && useLength) {
    mSize = pstr[0];
    if (bufferSize != 0) mSize = std::min<uint32_t>(mSize, mCapacity);
  }
}

bool PStringProxy::SetSize(uint32_t n) {
  if (IsNull()) return false;
  const uint32_t size = std::min<uint32_t>(n, mCapacity);
  mSize = size;
  mData[-1] = static_cast<uint8_t>(size);
  if (mPosition > size) mPosition = size;
  return n <= mCapacity;
}

// ---- Growing proxies -------------------------------------------------------------

VectorProxy::VectorProxy(std::vector<uint8_t>& bytes) : BlobProxy(nullptr, 0), mBytes(bytes) {
  // An empty vector may have no storage yet; a proxy over it is not null.
  if (mBytes.capacity() == 0) mBytes.reserve(16);
  mData = mBytes.data();
  mSize = static_cast<uint32_t>(std::min<size_t>(mBytes.size(), UINT32_MAX));
}

bool VectorProxy::SetSize(uint32_t n) {
  try {
    mBytes.resize(n);
  } catch (const std::exception&) {
    return false;
  }
  mData = mBytes.data() ? mBytes.data() : mData;
  mSize = n;
  if (mPosition > mSize) mPosition = mSize;
  return true;
}

StringProxy::StringProxy(std::string& bytes)
    : BlobProxy(bytes.data(), static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX))),
      mBytes(bytes) {}

bool StringProxy::SetSize(uint32_t n) {
  try {
    mBytes.resize(n);
  } catch (const std::exception&) {
    return false;
  }
  mData = reinterpret_cast<uint8_t*>(mBytes.data());
  mSize = n;
  if (mPosition > mSize) mPosition = mSize;
  return true;
}

}  // namespace Velmar

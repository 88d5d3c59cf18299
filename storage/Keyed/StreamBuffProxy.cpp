#include "storage/Keyed/StreamBuffProxy.h"

#include <cstring>
#include <new>

namespace Velmar {

StreamBuffProxy::~StreamBuffProxy() { delete[] mHeap; }

bool StreamBuffProxy::SetSize(uint32_t n) {
  if (n <= mCapacity) {
    mSize = n;
    if (mPosition > mSize) mPosition = mSize;
    return true;
  }
  if (n > kMaxCapacity || mHeap) return false;
  mHeap = new (std::nothrow) uint8_t[kHeapSize];
  if (!mHeap) return false;
  std::memcpy(mHeap, mInline, mSize);
  mData = mHeap;
  mCapacity = kMaxCapacity;
  mSize = n;
  return true;
}

}  // namespace Velmar

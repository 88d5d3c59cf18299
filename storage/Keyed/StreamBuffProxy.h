// Velmar::StreamBuffProxy: the byte buffer of a value stream.
//
// A blob proxy that starts on 64 bytes of inline storage and, the first
// time it must hold more, moves once to a heap buffer of 1024 bytes of which
// 1000 are used: exactly one stored chunk.  It never grows beyond that, so
// a stored length can never make it allocate more.
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>

#include "Velmar/Support/Utilities/BlobProxy.h"

namespace Velmar {

class StreamBuffProxy : public BlobProxy {
 public:
  static constexpr uint32_t kInlineSize = 64;
  static constexpr uint32_t kHeapSize = 1024;
  static constexpr uint32_t kMaxCapacity = 1000;

  StreamBuffProxy() : BlobProxy(nullptr, 0) { mData = mInline; }
  StreamBuffProxy(const StreamBuffProxy&) = delete;
  StreamBuffProxy& operator=(const StreamBuffProxy&) = delete;
  ~StreamBuffProxy() override;

  // True when n fits the capacity (moving to the heap buffer once, for n up
  // to 1000); false when n is above 1000.
  bool SetSize(uint32_t n) override;

  uint32_t GetCapacity() const { return mCapacity; }
  bool OnHeap() const { return mHeap != nullptr; }
  // Size and position 0; the storage stays.
  void Empty() {
    mSize = 0;
    mPosition = 0;
  }

 private:
  uint8_t mInline[kInlineSize] = {};
  uint8_t* mHeap = nullptr;
  uint32_t mCapacity = kInlineSize;
};

}  // namespace Velmar

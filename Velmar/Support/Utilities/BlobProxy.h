// Velmar::BlobProxy: a positioned view on a block of bytes.
//
// A proxy reads and writes a caller's block by position.  A plain proxy has
// a fixed size; subclasses override SetSize to grow (or shrink) their own
// storage, and the operations below call it whenever a write or a reserve
// needs more room.  None of the operations fails outright: each clamps what
// it does to the room there is and returns false when it had to.
//
// NullBlobProxy has no bytes: reads yield nothing, writes are accepted and
// discarded.  PStringProxy works on a length-prefixed string buffer (one
// length byte, then up to 255 bytes) and keeps the length byte in step with
// its size.  VectorProxy and StringProxy view a caller's std::vector of
// bytes or std::string and resize it with the proxy, so writes past the end
// grow the container.
//
// Thread-safety: a proxy is used by one thread at a time.  A proxy never
// owns the memory it views; the memory must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Velmar {

class BlobProxy {
 public:
  // A fixed-size view on `size` bytes at `data`, positioned at 0.  A null
  // `data` makes a null proxy.
  BlobProxy(void* data, uint32_t size)
      : mData(static_cast<uint8_t*>(data)), mPosition(0), mSize(data ? size : 0) {}
  BlobProxy(const BlobProxy&) = delete;
  BlobProxy& operator=(const BlobProxy&) = delete;
  virtual ~BlobProxy() = default;

  // Changes the number of valid bytes; false when the proxy cannot (a plain
  // proxy never can).
  virtual bool SetSize(uint32_t n);
  virtual uint8_t* GetPositionPtr() { return mData + mPosition; }

  bool IsNull() const { return mData == nullptr; }
  uint8_t* GetData() const { return mData; }
  uint32_t GetPosition() const { return mPosition; }
  uint32_t GetSize() const { return mSize; }

  // Moves to `pos`, growing the proxy first when `pos` is past its end;
  // false (position unchanged) when it cannot grow.
  bool SetPosition(uint32_t pos);
  // Copies up to `len` bytes from the position into `dst`; `len` receives
  // the count copied and the position advances by it.
  void Read(void* dst, uint32_t& len);
  // Writes `len` bytes at the position.  A resizable proxy ends exactly
  // after the written range.  When the proxy cannot hold them all, as many
  // as fit are written and the result is false.
  bool Write(const void* src, uint32_t len);
  // Replaces this proxy's bytes with all of `src`'s, growing when it can;
  // false when they had to be cut.  The position ends after the copy.
  bool CopyFrom(BlobProxy& src);
  // Ensures room for `n` bytes after the position; the position stays.
  bool Reserve(uint32_t n);
  // Ends the proxy at its position.
  bool Truncate() { return SetSize(mPosition); }

 protected:
  uint8_t* mData;
  uint32_t mPosition;
  uint32_t mSize;
};

// A proxy with no bytes, for callers that must pass a destination but have
// no use for the value.
class NullBlobProxy : public BlobProxy {
 public:
  NullBlobProxy() : BlobProxy(nullptr, 0) {}
};

// A proxy over a length-prefixed string: `pstr[0]` is the length, the
// characters follow.  The size is mirrored into the length byte on every
// resize.
class PStringProxy : public BlobProxy {
 public:
  // `useLength`: start with the buffer's current length (else empty).
  // `bufferSize`: the whole buffer including the length byte; the string
  // can hold bufferSize - 1 bytes, and never more than 255.  With a
  // non-zero buffer size a damaged length byte larger than the room is cut
  // to the room.  A null `pstr` makes a null proxy.
  PStringProxy(unsigned char* pstr, bool useLength, uint16_t bufferSize);

  // The size becomes min(capacity, n); false when n did not fit.
  bool SetSize(uint32_t n) override;

  uint16_t GetCapacity() const { return mCapacity; }

 private:
  uint16_t mCapacity;
};

// A proxy over a caller's byte vector, which the proxy resizes: its size
// is the vector's size.  The vector must outlive the proxy and must not be
// changed by others while the proxy is in use.
class VectorProxy : public BlobProxy {
 public:
  explicit VectorProxy(std::vector<uint8_t>& bytes);
  // Resizes the vector; false (nothing changed) when memory runs out or n
  // is beyond what the vector can hold.
  bool SetSize(uint32_t n) override;

 private:
  std::vector<uint8_t>& mBytes;
};

// The same over a caller's std::string.
class StringProxy : public BlobProxy {
 public:
  explicit StringProxy(std::string& bytes);
  bool SetSize(uint32_t n) override;

 private:
  std::string& mBytes;
};

}  // namespace Velmar

// Velmar::ByteBuffer: the bytes of a file, a stream or a block of memory,
// handed out by offset.
//
// A buffer over memory holds its whole content in one window.  A buffer
// over a stream keeps only a window of the content in memory: runs asked
// for with GetUnitPointerInternal move the window to them, and Get into
// caller memory reads ranges outside the window straight from the stream
// without disturbing it.  LoadFromStream (and GetDataPointer, Append and
// Insert, which call it) brings the whole content into memory and releases
// the stream; the buffer is then a plain memory buffer until Reset attaches
// a stream again.  A stream that ends before its reported size is not an
// error: the content is cut to what could be read.
//
// The window grows by an increment that starts at 1,024 bytes and doubles
// with each growth up to 32,768,000, so repeated appends reallocate rarely;
// a grown window is never smaller than 256 bytes.
//
// Error codes: 0 success; 2 a window could not be allocated (or, for Get
// into a proxy, the proxy could not take the bytes); 3 Set of a range of a
// buffer into itself; 14 a range or offset beyond the content (also when the
// stream ended inside the range asked for); 20000 no stream to load from, or
// the stream failed other than at its end.
//
// Thread-safety: none.  A buffer is used by one thread at a time; copies of
// a stream-backed buffer share the stream and position it for every read,
// so they must not read at the same time either.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Utilities/BlobProxy.h"

namespace Velmar {

class SwapIStream;

class ByteBuffer {
 public:
  enum ResizeOption { kResizeKeep = 0, kResizeDiscard = 1 };

  // Flags of the memory constructor.
  static constexpr int kAdoptMemory = 1;    // use the bytes as the window (freed with free)
  static constexpr int kBorrowMemory = 2;   // with kAdoptMemory: never freed by the buffer

  // A buffer over `stream` with a first window of `windowSize` bytes;
  // nothing is read yet.  The buffer holds a reference on the stream's own
  // count, so a new stream (count 0) passed as a plain pointer is destroyed
  // when its last holder lets go, and a stream others hold stays shared.
  // A failed window allocation leaves no window.
  ByteBuffer(RefCountedObjPtr<SwapIStream> stream, uint32_t windowSize);
  // A buffer over `size` bytes.  flags 0 copies them; kAdoptMemory uses the
  // memory as the window (it must come from malloc); kAdoptMemory |
  // kBorrowMemory uses it in place and leaves it to the caller, who keeps it
  // alive while the buffer uses it (the first growth moves to owned memory).
  ByteBuffer(const char* bytes, uint32_t size, int flags);
  // An empty buffer.
  ByteBuffer();
  // A copy of a NUL-terminated string, without the NUL.
  explicit ByteBuffer(const char* text);
  // Copies `other` (a stream-backed source shares its stream).
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // The stream's size in bytes; 0 for no stream.
  static uint32_t GetStreamSize(SwapIStream* stream);

  // ----- filling -----

  // Replaces the content with all of `src`'s bytes (read from its start).
  Error Set(BlobProxy& src);
  // Replaces the content with `other`'s.  A stream-backed `other` shares its
  // stream instead of copying.
  Error Set(const ByteBuffer& other);
  // Replaces the content with bytes [offset, offset + length) of `other`.
  // On failure the buffer is left empty.
  Error Set(const ByteBuffer& other, uint32_t offset, uint32_t length);
  // Empties the buffer and attaches `stream` (none for null) with a window
  // of `windowSize` bytes.
  Error Reset(const RefCountedObjPtr<SwapIStream>& stream, uint32_t windowSize);
  Error Reset(uint32_t windowSize);
  // Attaches `stream` (taking a reference) with the default window.
  Error Reset(SwapIStream* stream);
  Error SetWindowSize(uint32_t n) { return ResizeWindow(n, kResizeKeep); }
  // Ensures a window of at least `need` bytes; see the growth rule above.
  // kResizeKeep keeps the bytes held, kResizeDiscard drops them.
  Error ResizeWindow(uint32_t need, ResizeOption option);
  // Brings the whole content into memory and releases the stream.
  Error LoadFromStream();

  // ----- reading -----

  // The whole content in memory (loaded first when a stream is attached);
  // null when loading failed.  Valid until the buffer next changes.
  char* GetDataPointer();
  // Copies bytes [offset, offset + length) into `dst`.  Fails with 14 when
  // the range passes the content, also when the stream turns out to end
  // inside it (the content is then cut to what the stream holds).
  Error Get(char* dst, uint32_t offset, uint32_t length) const;
  // The longest run at `offset` available in memory, moving the window when
  // needed: *len (in: at most this many; out: the run's length).  Null when
  // nothing can be had (*len 0, or unchanged for an offset past the end or
  // a request of 0).
  const char* GetUnitPointerInternal(uint32_t offset, uint32_t* len) const;
  // Copies bytes [offset, offset + length) into `dst` from its start and
  // ends `dst` after them.  A copy that stops early is an error (14 when
  // the stream ended, 20000 when it failed, 2 when `dst` could not take the
  // bytes); `dst` then holds what was copied.
  Error Get(BlobProxy& dst, uint32_t offset, uint32_t length) const;

  // ----- writing -----

  // Appends all of `src`'s bytes; the whole content is loaded first.
  Error Append(BlobProxy& src);
  Error Append(const char* bytes, uint32_t size);
  // Inserts all of `src`'s bytes at `offset` (14 past the end).
  Error Insert(BlobProxy& src, uint32_t offset);

  // ----- platform image data provider and consumer callbacks -----
  // `info` is a heap ByteBuffer owned by the provider (copy of the source).

  // Copies up to `count` bytes at `position` into `buffer`; returns the
  // count copied (0 when nothing could be read).
  static size_t DataProviderGetBytesAtPositionCallback(void* info, void* buffer, long long position,
                                                       unsigned long count);
  // Deletes the provider's copy.
  static void DataProviderReleaseInfoCallback(void* info);
  // Appends `count` bytes to the buffer `info`; returns the count taken
  // (0 when the append failed).
  static size_t DataConsumerPutBytesCallback(void* info, const void* buffer, unsigned long count);

  // ----- state -----

  uint32_t GetSize() const { return mTotalSize; }
  uint32_t GetWindowStart() const { return mWindowStart; }
  uint32_t GetWindowLength() const { return mWindowLength; }
  uint32_t GetWindowCapacity() const { return mWindowCapacity; }
  uint32_t GetGrowIncrement() const { return mGrowIncrement; }
  bool HasStream() const { return mStream != nullptr; }
  bool IsBorrowed() const { return mBorrowed; }
  void SetThrowOnAllocationFailure(bool on) { mThrowOnAllocFail = on; }

 private:
  void InitialWindowAlloc(uint32_t size);
  // Positions the stream and reads up to `length` bytes; returns the count
  // read and whether the stream failed other than by ending.
  uint32_t ReadStream(char* dst, uint32_t offset, uint32_t length, bool* failed) const;

  bool mThrowOnAllocFail = false;
  bool mBorrowed = false;
  // The window moves on reads, which are const operations.
  mutable uint32_t mWindowStart = 0;
  mutable uint32_t mWindowLength = 0;
  mutable uint32_t mTotalSize = 0;
  mutable uint32_t mWindowCapacity = 0;
  mutable uint32_t mGrowIncrement = 1024;
  mutable char* mWindow = nullptr;
  RefCountedObjPtr<SwapIStream> mStream;  // the stream's own count, never a second owner
};

// Writes the whole content, run by run; stops at the first run that cannot
// be had.
std::ostream& operator<<(std::ostream& os, const ByteBuffer& buffer);

}  // namespace Velmar

// TextBuffer is the UTF-16 character buffer of a Text.  It knows its length
// in code units and hands out contiguous pointers into its characters.
//
// Its iterators are positions that wrap once around the buffer's count when
// advanced past either end, which the number and date parsers rely on to
// walk a value that runs around the end of a buffer.
//
// The storage is a single std::u16string for now; GetPointer therefore
// always succeeds for any in-range span.  Not thread-safe: callers serialize
// access to one buffer.
#pragma once

#include <cstdint>
#include <climits>
#include <iterator>
#include <string>
#include <type_traits>

namespace Velmar {

class TextBuffer {
 public:
  template <bool kConst>
  class IteratorBase {
   public:
    using BufferPtr = std::conditional_t<kConst, const TextBuffer*, TextBuffer*>;
    using value_type = char16_t;
    using difference_type = int32_t;
    using reference = std::conditional_t<kConst, const char16_t&, char16_t&>;
    using pointer = std::conditional_t<kConst, const char16_t*, char16_t*>;
    using iterator_category = std::forward_iterator_tag;

    IteratorBase() = default;
    IteratorBase(BufferPtr buffer, uint32_t position)
        : mCount(buffer ? buffer->GetLength() : 0), mPosition(position), mBuffer(buffer) {}
    // A non-const iterator converts to a const one.
    template <bool kOther, typename = std::enable_if_t<kConst && !kOther>>
    IteratorBase(const IteratorBase<kOther>& other)
        : mCount(other.mCount), mPosition(other.mPosition), mBuffer(other.mBuffer) {}

    uint32_t GetPosition() const { return mPosition; }
    uint32_t GetCount() const { return mCount; }

    // Dereferencing a position at or past the count is a caller error; it
    // yields a reference to a shared zero rather than reading out of bounds.
    reference operator*() const {
      if (mBuffer == nullptr || mPosition >= mBuffer->mChars.size()) return Sentinel();
      return mBuffer->mChars[mPosition];
    }

    // n further on, wrapping once around the count.
    IteratorBase operator+(int32_t n) const {
      IteratorBase r = *this;
      r.mPosition = Wrap(mCount, mPosition, n);
      return r;
    }
    IteratorBase operator-(int32_t n) const { return *this + (n == INT32_MIN ? INT32_MAX : -n); }
    IteratorBase& operator+=(int32_t n) { return *this = *this + n; }
    IteratorBase& operator-=(int32_t n) { return *this = *this - n; }
    IteratorBase& operator++() { return *this = *this + 1; }
    IteratorBase operator++(int) { IteratorBase r = *this; ++*this; return r; }
    IteratorBase& operator--() { return *this = *this + -1; }
    IteratorBase operator--(int) { IteratorBase r = *this; --*this; return r; }

    friend bool operator==(const IteratorBase& a, const IteratorBase& b) {
      return a.mCount == b.mCount && a.mPosition == b.mPosition && a.mBuffer == b.mBuffer;
    }

    // The position n further on from `position` in a buffer of `count`
    // units, wrapping once.  Unsigned arithmetic throughout (modulo 2^32).
    static uint32_t Wrap(uint32_t count, uint32_t position, int32_t n) {
      if (n >= 0) {
        uint32_t un = static_cast<uint32_t>(n);
        return (count - position < un) ? position + un - count : position + un;
      }
      uint32_t neg = 0u - static_cast<uint32_t>(n);
      return (position < neg) ? position - neg + count : position - neg;
    }

   private:
    template <bool> friend class IteratorBase;
    static reference Sentinel() {
      static char16_t sZero = 0;
      sZero = 0;
      return sZero;
    }
    uint32_t mCount = 0;
    uint32_t mPosition = 0;
    BufferPtr mBuffer = nullptr;
  };
  using iterator = IteratorBase<false>;
  using const_iterator = IteratorBase<true>;

  TextBuffer() = default;

  uint32_t GetLength() const { return static_cast<uint32_t>(mChars.size()); }

  // A pointer to `count` contiguous code units starting at `position`, or
  // nullptr when the span is not within the buffer.
  const char16_t* GetPointer(uint32_t position, uint32_t count) const;
  char16_t* GetPointer(uint32_t position, uint32_t count);

  // Brings the characters into memory; they always are in this storage.
  void LoadFromStream() const {}

  // Empties the buffer, reserving room for `reserve` code units.
  void Reset(unsigned reserve = 0);

  // Inserts `count` units at `position` (clamped to the length).
  void Insert(const char16_t* chars, uint32_t position, uint32_t count);
  // Removes up to `count` units at `position`.
  void Delete(uint32_t position, uint32_t count);

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, GetLength()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, GetLength()); }

  const std::u16string& Chars() const { return mChars; }

 private:
  std::u16string mChars;
};

}  // namespace Velmar

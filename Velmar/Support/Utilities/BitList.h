// Velmar::BitList: a sparse set of unsigned 32-bit numbers.
//
// The set is held as a sorted vector of fixed 8,192-bit chunks
// (Velmar::BitChunk).  A chunk comes into being at the first Add in its
// range and leaves at the Remove that empties it, so a sparse set stays
// small while Add, Remove and IsSet cost one halving search plus one word
// operation.  One emptied chunk is kept as a spare for the next chunk
// creation, so adding and removing around a chunk boundary does not allocate
// each time.
//
// Stored form: the chunks one after another in ascending order of base,
// 1,036 bytes each (BitChunk::kStoredSize), with no header; numbers are
// little-endian:
//
//   offset  width  content
//        0      4  base (the chunk's first number, a multiple of 8,192)
//        4      4  count of set bits
//        8   1024  the 256 bit words; number base + k is bit k % 32 of word k / 32
//     1032      2  cursor word (iteration state, meaningless when read back)
//     1034      2  cursor bit
//
// Thread-safety: none.  Each chunk carries its own iteration cursor, so
// even the reading iterations (GetBegin, GetNext, ...) change the chunks;
// one list must not be iterated from two threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"

namespace Velmar {

// The error code of a stored form whose bytes are damaged.
constexpr int16_t kBitListDamagedError = 805;

class BitChunk {
 public:
  static constexpr unsigned int kBits = 8192;
  static constexpr unsigned int kWords = kBits / 32;
  static constexpr int kStoredSize = 1036;

  // A chunk starting at `base`, with no bit set and the cursor at zero.
  explicit BitChunk(unsigned int base);

  unsigned int GetBase() const { return mBase; }
  unsigned int GetCount() const { return mCount; }

  // Set returns true when the bit was clear and is now set; Clr returns true
  // when it was set and is now clear.  A number outside
  // [base, base + 8,191] is never in the chunk: Set and Clr change nothing
  // and return false, IsSet returns false.
  bool Set(unsigned int n);
  bool Clr(unsigned int n);
  bool IsSet(unsigned int n) const;

  // Every bit set, count 8,192; the cursor is untouched.
  void SetAll();
  // Count, bits and cursor zero; the base is kept.
  void Clear();

  // Cursor positioning: before the first bit, after the last bit, or on
  // the given number (clamped to the chunk's range).
  void GetBegin();
  void GetEnd();
  void SetAt(unsigned int n);

  // The next (previous) set bit after (before) the cursor: true with the
  // number, the cursor moving onto it; false when there is none, the cursor
  // left where it was.  Any cursor value is safe, including one read back
  // from stored bytes.
  bool GetNext(unsigned int& n);
  bool GetPrev(unsigned int& n);

  // Equal bases and equal bit words (count and cursor are not compared).
  bool operator==(const BitChunk& other) const;

 private:
  friend class BitList;

  // Writes the chunk's kStoredSize bytes in the stored form.
  void Store(unsigned char* out) const;
  // Reads a chunk from kStoredSize bytes of the stored form, taking the
  // fields as they are.
  void Load(const unsigned char* in);
  // Whether the chunk's fields could have been made by a bit list: a base
  // that is a multiple of 8,192 and a count equal to the bits set.
  bool IsConsistent() const;

  uint32_t mBase;
  uint32_t mCount;
  uint32_t mBits[kWords];
  int16_t mCursorWord;
  int16_t mCursorBit;
};

static_assert(sizeof(BitChunk) == BitChunk::kStoredSize,
              "a chunk's memory image is its stored form");

class BitList {
 public:
  BitList() = default;
  // Reads length / 1,036 whole chunks of the stored form, in the order
  // given; a remainder is ignored and null bytes give an empty list.  When
  // the bytes are damaged (a base that is not a multiple of 8,192, a count
  // that disagrees with the bits, bases out of ascending order) the list is
  // left empty and GetReadError() reports kBitListDamagedError.
  BitList(const unsigned char* bytes, int length);
  BitList(const BitList& other);
  BitList& operator=(const BitList& other);
  ~BitList();

  // Sets the number's bit; true when it was not set before.
  bool Add(unsigned int n);
  // Clears the number's bit; true when it was set.  A chunk left empty is
  // taken out of the list.
  bool Remove(unsigned int n);
  bool IsSet(unsigned int n) const;

  // The chunk whose range holds the number, made (from the spare when there
  // is one) and inserted when there is none.  The list keeps ownership.
  BitChunk* GetChunk(unsigned int n);
  // The chunk holding the number or null; `pos` receives the index where
  // such a chunk is or would be inserted.
  BitChunk* FindChunk(unsigned int n, unsigned int& pos) const;

  // The number of set bits (up to 2^32, hence 64-bit).
  uint64_t GetCount() const;

  // The lowest (highest) set number; false for an empty list.
  bool GetBegin(unsigned int& n);
  bool GetEnd(unsigned int& n);
  // The lowest set number above `from` (highest below it); false when none.
  bool GetNext(unsigned int from, unsigned int& n);
  bool GetPrev(unsigned int from, unsigned int& n);

  // Deletes every chunk; the spare stays.
  void Clear();

  // The same number of chunks with equal bases and bits, in order.
  bool operator==(const BitList& other) const;

  // A new array (released by the caller with delete[]) holding the stored
  // form; `length` receives its size (0 for an empty list).
  unsigned char* Serialize(int& length) const;

  // Code 0, or kBitListDamagedError when the list was read from damaged
  // bytes.
  Error GetReadError() const { return mReadError; }

 private:
  void TakeOut(unsigned int pos);
  // FindChunk that first tries the chunk the last iteration step ended in,
  // so that a walk with GetNext/GetPrev does not search for every number.
  BitChunk* FindChunkNearHint(unsigned int n, unsigned int& pos) const;

  std::vector<BitChunk*> mChunks;
  BitChunk* mSpare = nullptr;
  unsigned int mIterHint = 0;  // index of the chunk of the last GetNext/GetPrev
  Error mReadError;
};

}  // namespace Velmar

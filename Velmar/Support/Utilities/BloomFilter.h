// Velmar::BloomFilter: a Bloom filter of texts over a bit list.
//
// Each text sets (and is tested against) 4 bits of an m-bit space, chosen by
// chaining Velmar::MurmurHash over the text's UTF-16 code units.  The query
// engine fills a filter of 8,192 bits with the key texts of one projection
// of rows, passes it on in its stored form (the bit list's stored form, see
// BitList.h), and in a later projection skips the rows whose texts the
// filter does not contain.  The stored form carries no size: a filter read
// back always has m = 8,192, so filters that travel must be made with that
// size.
//
// Thread-safety: none; a filter is filled and then read by one owner.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Utilities/BitList.h"

namespace Velmar {

// MurmurHash2 (32-bit) as the engine computes it: h starts as seed XOR
// length, the 4-byte blocks are mixed with an arithmetic (sign-copying)
// shift by 24, and the 1 to 3 tail bytes are taken in input order with the
// last byte lowest.  Null bytes or a negative length hash as no bytes.
unsigned int MurmurHash(const unsigned char* bytes, int length, int seed);

class BloomFilter {
 public:
  static constexpr unsigned int kHashCount = 4;
  static constexpr unsigned int kStoredBitCount = 8192;

  // An empty filter of `bitCount` bits (0: the hash magnitudes themselves).
  explicit BloomFilter(unsigned int bitCount);
  // A filter of 8,192 bits read from the stored form; zero bytes give an
  // empty filter.  Damaged bytes give an empty filter and GetReadError()
  // reports kBitListDamagedError.
  BloomFilter(const unsigned char* bytes, int length);
  BloomFilter(const BloomFilter&) = delete;
  BloomFilter& operator=(const BloomFilter&) = delete;
  ~BloomFilter();

  void Add(const unistring& text);
  void Add(const char16_t* units, unsigned int count);
  // True when every bit of the text is set.
  bool Exists(const unistring& text) const;
  bool Exists(const char16_t* units, unsigned int count) const;

  // The bit list's stored form; see BitList::Serialize.
  unsigned char* Serialize(int& length) const;

  unsigned int GetBitCount() const { return mBitCount; }
  unsigned int GetHashCount() const { return mHashCount; }
  Error GetReadError() const { return mBits->GetReadError(); }

 private:
  // Calls `visit` with each of the text's bit numbers in hash order while
  // it returns true; returns false when `visit` stopped the walk.
  template <typename Visit>
  bool ForEachBit(const char16_t* units, unsigned int count, Visit visit) const;

  std::unique_ptr<BitList> mBits;
  unsigned int mHashCount = kHashCount;
  unsigned int mBitCount;
};

}  // namespace Velmar

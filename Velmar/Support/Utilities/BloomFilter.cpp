// MurmurHash and the Bloom filter of texts.
//
// The hash differs from the published MurmurHash2 in two places that the
// stored filters depend on: the block mix shifts k right by 24 as a signed
// number (copying the sign bit in), and the tail bytes are folded in input
// order with the last byte lowest.  Changing either would make every stored
// filter answer "absent" for texts it holds.
#include "Velmar/Support/Utilities/BloomFilter.h"

#include <bit>
#include <vector>

namespace Velmar {

unsigned int MurmurHash(const unsigned char* bytes, int length, int seed) {
  constexpr uint32_t m = 0x5BD1E995;
  if (bytes == nullptr || length < 0) length = 0;
  uint32_t h = static_cast<uint32_t>(seed) ^ static_cast<uint32_t>(length);
  const unsigned char* p = bytes;
  int left = length;
  for (; left >= 4; left -= 4, p += 4) {
    uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    k *= m;
    k ^= static_cast<uint32_t>(static_cast<int32_t>(k) >> 24);
    k *= m;
    h = (h * m) ^ k;
  }
  if (left > 0) {
    const unsigned char* end = bytes + length;
    if (left == 3) h ^= static_cast<uint32_t>(end[-3]) << 16;
    if (left >= 2) h ^= static_cast<uint32_t>(end[-2]) << 8;
    h ^= end[-1];
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

BloomFilter::BloomFilter(unsigned int bitCount)
    : mBits(std::make_unique<BitList>()), mBitCount(bitCount) {}

BloomFilter::BloomFilter(const unsigned char* bytes, int length)
    : mBits(std::make_unique<BitList>(bytes, length)),
      mBitCount(kStoredBitCount) {}

BloomFilter::~BloomFilter() = default;

template <typename Visit>
bool BloomFilter::ForEachBit(const char16_t* units, unsigned int count,
                             Visit visit) const {
  // The units are hashed as their bytes in little-endian order.
  const unsigned char* bytes = nullptr;
  std::vector<unsigned char> le;
  if constexpr (std::endian::native == std::endian::little) {
    bytes = reinterpret_cast<const unsigned char*>(units);
  } else {
    le.resize(static_cast<size_t>(count) * 2);
    for (unsigned int i = 0; i < count; ++i) {
      le[2 * i] = static_cast<unsigned char>(units[i]);
      le[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    bytes = le.data();
  }
  const int length = static_cast<int>(static_cast<size_t>(count) * 2);
  int seed = 0;
  for (unsigned int i = 0; i < mHashCount; ++i) {
    const unsigned int h = MurmurHash(bytes, length, seed);
    seed = static_cast<int>(h);
    // |h| of h read as signed; -2^31 gives 2^31.
    const unsigned int magnitude = static_cast<int32_t>(h) < 0 ? 0u - h : h;
    if (!visit(mBitCount == 0 ? magnitude : magnitude % mBitCount)) return false;
  }
  return true;
}

void BloomFilter::Add(const unistring& text) {
  Add(text.data(), static_cast<unsigned int>(text.size()));
}

void BloomFilter::Add(const char16_t* units, unsigned int count) {
  ForEachBit(units, count, [this](unsigned int bit) {
    mBits->Add(bit);
    return true;
  });
}

bool BloomFilter::Exists(const unistring& text) const {
  return Exists(text.data(), static_cast<unsigned int>(text.size()));
}

bool BloomFilter::Exists(const char16_t* units, unsigned int count) const {
  return ForEachBit(units, count,
                    [this](unsigned int bit) { return mBits->IsSet(bit); });
}

unsigned char* BloomFilter::Serialize(int& length) const {
  return mBits->Serialize(length);
}

}  // namespace Velmar

// Bit chunks and bit lists.
//
// A chunk's cursor is two small signed numbers, the word and the bit last
// returned.  Cursors travel with the chunk's bytes, so a chunk read back
// from a stored form may carry any cursor value; the iteration routines
// clamp the cursor before they index the words, so no stored value can make
// them read outside the chunk.
#include "Velmar/Support/Utilities/BitList.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace Velmar {

static_assert(std::is_trivially_copyable_v<BitChunk>,
              "chunks are copied as their memory image");

namespace {

uint32_t ReadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// BitChunk

BitChunk::BitChunk(unsigned int base)
    : mBase(base), mCount(0), mBits{}, mCursorWord(0), mCursorBit(0) {}

bool BitChunk::Set(unsigned int n) {
  if (n < mBase || n - mBase >= kBits) return false;
  const unsigned int k = n - mBase;
  const uint32_t mask = 1u << (k & 31);
  uint32_t& word = mBits[k >> 5];
  if (word & mask) return false;
  word |= mask;
  ++mCount;
  return true;
}

bool BitChunk::Clr(unsigned int n) {
  if (n < mBase || n - mBase >= kBits) return false;
  const unsigned int k = n - mBase;
  const uint32_t mask = 1u << (k & 31);
  uint32_t& word = mBits[k >> 5];
  if (!(word & mask)) return false;
  word &= ~mask;
  --mCount;
  return true;
}

bool BitChunk::IsSet(unsigned int n) const {
  if (n < mBase || n - mBase >= kBits) return false;
  const unsigned int k = n - mBase;
  return (mBits[k >> 5] >> (k & 31)) & 1;
}

void BitChunk::SetAll() {
  for (uint32_t& w : mBits) w = ~0u;
  mCount = kBits;
}

void BitChunk::Clear() {
  mCount = 0;
  std::memset(mBits, 0, sizeof(mBits));
  mCursorWord = 0;
  mCursorBit = 0;
}

void BitChunk::GetBegin() {
  mCursorWord = 0;
  mCursorBit = -1;
}

void BitChunk::GetEnd() {
  mCursorWord = kWords - 1;
  mCursorBit = 32;
}

void BitChunk::SetAt(unsigned int n) {
  if (n < mBase) {
    GetBegin();
  } else if (n - mBase >= kBits) {
    GetEnd();
  } else {
    const unsigned int k = n - mBase;
    mCursorWord = static_cast<int16_t>(k >> 5);
    mCursorBit = static_cast<int16_t>(k & 31);
  }
}

bool BitChunk::GetNext(unsigned int& n) {
  int w = mCursorWord;
  int b = mCursorBit;
  if (w < 0) {
    w = 0;
    b = -1;
  }
  if (b < -1) b = -1;
  for (; w < static_cast<int>(kWords); ++w, b = -1) {
    if (b >= 31) continue;
    const uint32_t mask = ~0u << (b + 1);  // b + 1 lies in [0, 31]
    const uint32_t word = mBits[w] & mask;
    if (word) {
      const int bit = std::countr_zero(word);
      mCursorWord = static_cast<int16_t>(w);
      mCursorBit = static_cast<int16_t>(bit);
      n = mBase + static_cast<unsigned int>(w) * 32 + bit;
      return true;
    }
  }
  return false;
}

bool BitChunk::GetPrev(unsigned int& n) {
  int w = mCursorWord;
  int b = mCursorBit;
  if (w >= static_cast<int>(kWords)) {
    w = kWords - 1;
    b = 32;
  }
  if (b > 32) b = 32;
  for (; w >= 0; --w, b = 32) {
    if (b <= 0) continue;
    const uint32_t mask = b == 32 ? ~0u : (1u << b) - 1;
    const uint32_t word = mBits[w] & mask;
    if (word) {
      const int bit = 31 - std::countl_zero(word);
      mCursorWord = static_cast<int16_t>(w);
      mCursorBit = static_cast<int16_t>(bit);
      n = mBase + static_cast<unsigned int>(w) * 32 + bit;
      return true;
    }
  }
  return false;
}

bool BitChunk::operator==(const BitChunk& other) const {
  return mBase == other.mBase &&
         std::memcmp(mBits, other.mBits, sizeof(mBits)) == 0;
}

void BitChunk::Store(unsigned char* out) const {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, this, kStoredSize);
    return;
  }
  WriteLE32(out, mBase);
  WriteLE32(out + 4, mCount);
  for (unsigned int i = 0; i < kWords; ++i) WriteLE32(out + 8 + 4 * i, mBits[i]);
  const auto word = static_cast<uint16_t>(mCursorWord);
  const auto bit = static_cast<uint16_t>(mCursorBit);
  out[1032] = static_cast<unsigned char>(word);
  out[1033] = static_cast<unsigned char>(word >> 8);
  out[1034] = static_cast<unsigned char>(bit);
  out[1035] = static_cast<unsigned char>(bit >> 8);
}

void BitChunk::Load(const unsigned char* in) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(static_cast<void*>(this), in, kStoredSize);
    return;
  }
  mBase = ReadLE32(in);
  mCount = ReadLE32(in + 4);
  for (unsigned int i = 0; i < kWords; ++i) mBits[i] = ReadLE32(in + 8 + 4 * i);
  mCursorWord = static_cast<int16_t>(in[1032] | in[1033] << 8);
  mCursorBit = static_cast<int16_t>(in[1034] | in[1035] << 8);
}

bool BitChunk::IsConsistent() const {
  if (mBase % kBits != 0) return false;
  unsigned int set = 0;
  for (unsigned int i = 0; i < kWords; i += 2) {
    uint64_t pair;
    std::memcpy(&pair, mBits + i, sizeof(pair));
    set += std::popcount(pair);
  }
  return set == mCount;
}

// ---------------------------------------------------------------------------
// BitList

BitList::BitList(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length < BitChunk::kStoredSize) return;
  const int chunks = length / BitChunk::kStoredSize;
  mChunks.reserve(chunks);
  for (int i = 0; i < chunks; ++i) {
    auto* c = new BitChunk(0);
    c->Load(bytes + static_cast<size_t>(i) * BitChunk::kStoredSize);
    const bool ordered = mChunks.empty() || mChunks.back()->mBase < c->mBase;
    if (!ordered || !c->IsConsistent()) {
      delete c;
      Clear();
      mReadError = kBitListDamagedError;
      return;
    }
    mChunks.push_back(c);
  }
}

BitList::BitList(const BitList& other) {
  mChunks.reserve(other.mChunks.size());
  for (const BitChunk* c : other.mChunks) mChunks.push_back(new BitChunk(*c));
  mReadError = other.mReadError;
}

BitList& BitList::operator=(const BitList& other) {
  if (this == &other) return *this;
  Clear();
  mChunks.reserve(other.mChunks.size());
  for (const BitChunk* c : other.mChunks) mChunks.push_back(new BitChunk(*c));
  mReadError = other.mReadError;
  return *this;
}

BitList::~BitList() {
  Clear();
  delete mSpare;
}

BitChunk* BitList::FindChunk(unsigned int n, unsigned int& pos) const {
  unsigned int lo = 0;
  unsigned int hi = static_cast<unsigned int>(mChunks.size());
  while (lo < hi) {
    const unsigned int mid = lo + (hi - lo) / 2;
    BitChunk* c = mChunks[mid];
    if (n >= c->mBase && n - c->mBase < BitChunk::kBits) {
      pos = mid;
      return c;
    }
    if (n < c->mBase) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  pos = lo;
  return nullptr;
}

BitChunk* BitList::GetChunk(unsigned int n) {
  unsigned int pos = 0;
  if (BitChunk* c = FindChunk(n, pos)) return c;
  BitChunk* c = mSpare;
  mSpare = nullptr;
  if (c == nullptr) c = new BitChunk(0);
  c->Clear();
  c->mBase = n & ~(BitChunk::kBits - 1);
  mChunks.insert(mChunks.begin() + pos, c);
  return c;
}

bool BitList::Add(unsigned int n) { return GetChunk(n)->Set(n); }

void BitList::TakeOut(unsigned int pos) {
  BitChunk* c = mChunks[pos];
  mChunks.erase(mChunks.begin() + pos);
  if (mSpare == nullptr) {
    mSpare = c;
  } else {
    delete c;
  }
}

bool BitList::Remove(unsigned int n) {
  unsigned int pos = 0;
  BitChunk* c = FindChunk(n, pos);
  if (c == nullptr) return false;
  const bool cleared = c->Clr(n);
  if (c->mCount == 0) TakeOut(pos);
  return cleared;
}

bool BitList::IsSet(unsigned int n) const {
  unsigned int pos = 0;
  const BitChunk* c = FindChunk(n, pos);
  return c != nullptr && c->IsSet(n);
}

uint64_t BitList::GetCount() const {
  uint64_t sum = 0;
  for (const BitChunk* c : mChunks) sum += c->mCount;
  return sum;
}

bool BitList::GetBegin(unsigned int& n) {
  for (unsigned int i = 0; i < mChunks.size(); ++i) {
    mChunks[i]->GetBegin();
    if (mChunks[i]->GetNext(n)) {
      mIterHint = i;
      return true;
    }
  }
  return false;
}

bool BitList::GetEnd(unsigned int& n) {
  for (unsigned int i = static_cast<unsigned int>(mChunks.size()); i-- > 0;) {
    mChunks[i]->GetEnd();
    if (mChunks[i]->GetPrev(n)) {
      mIterHint = i;
      return true;
    }
  }
  return false;
}

BitChunk* BitList::FindChunkNearHint(unsigned int n, unsigned int& pos) const {
  if (mIterHint < mChunks.size()) {
    BitChunk* c = mChunks[mIterHint];
    if (n >= c->mBase && n - c->mBase < BitChunk::kBits) {
      pos = mIterHint;
      return c;
    }
  }
  return FindChunk(n, pos);
}

bool BitList::GetNext(unsigned int from, unsigned int& n) {
  unsigned int pos = 0;
  if (BitChunk* c = FindChunkNearHint(from, pos)) {
    c->SetAt(from);
    if (c->GetNext(n)) {
      mIterHint = pos;
      return true;
    }
    ++pos;
  }
  for (; pos < mChunks.size(); ++pos) {
    mChunks[pos]->GetBegin();
    if (mChunks[pos]->GetNext(n)) {
      mIterHint = pos;
      return true;
    }
  }
  return false;
}

bool BitList::GetPrev(unsigned int from, unsigned int& n) {
  unsigned int pos = 0;
  if (BitChunk* c = FindChunkNearHint(from, pos)) {
    c->SetAt(from);
    if (c->GetPrev(n)) {
      mIterHint = pos;
      return true;
    }
  }
  while (pos-- > 0) {
    mChunks[pos]->GetEnd();
    if (mChunks[pos]->GetPrev(n)) {
      mIterHint = pos;
      return true;
    }
  }
  return false;
}

void BitList::Clear() {
  for (BitChunk* c : mChunks) delete c;
  mChunks.clear();
}

bool BitList::operator==(const BitList& other) const {
  if (mChunks.size() != other.mChunks.size()) return false;
  for (size_t i = 0; i < mChunks.size(); ++i) {
    if (!(*mChunks[i] == *other.mChunks[i])) return false;
  }
  return true;
}

unsigned char* BitList::Serialize(int& length) const {
  const size_t size = mChunks.size() * BitChunk::kStoredSize;
  auto* out = new unsigned char[size];
  for (size_t i = 0; i < mChunks.size(); ++i)
    mChunks[i]->Store(out + i * BitChunk::kStoredSize);
  length = static_cast<int>(size);
  return out;
}

}  // namespace Velmar

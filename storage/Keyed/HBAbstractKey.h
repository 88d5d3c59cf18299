// Keys of the keyed block storage.
//
// A key names one stored entry.  It is a short byte string: byte 0 holds L,
// the number of bytes that follow (0 to 255), and bytes 1..L are sub-keys,
// each one length byte n followed by n bytes.  A sub-key of length 0 is a
// marker and takes two bytes (the 0 and one marker byte).  The same layout
// is used in memory and in database files, so the byte layout, the key
// order (CompareKeys) and the serial-number coding are part of the file
// format.
//
// HBAbstractKey has no capacity of its own: it is the first byte of a
// caller's buffer.  The holders HBKey<N> and HBSerialKey<N> give it room
// for N bytes after the length byte; HBKey<255> holds any key.  Every
// operation that grows a key refuses a result longer than 255 bytes after
// the length byte (it returns false and leaves the key as it was); the
// caller still keeps keys within the capacity of the holder it uses.
//
// Keys are plain values with no ownership; they are not thread-safe, but
// distinct keys may be used from distinct threads.
#pragma once

#include <iosfwd>

#include <cstdint>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/BlobProxy.h"

namespace Platform {
struct String;
}

namespace Velmar {

class CRCContext;
class HBPosition;
class Text;
class unistring;

// Largest number a serial key can hold (8 encoded bytes).
constexpr uint64_t kMaxSerialKeyValue = 72624976668147839ULL;
// Largest L of a key: 255 bytes after the length byte.
constexpr uint32_t kMaxKeyLength = 255;

class HBAbstractKey {
 public:
  // Leaves the bytes as they are.
  constexpr HBAbstractKey() {}  // NOLINT: the bytes are the caller's
  // The key 02 01 b.  REQUIRES: room for 2 bytes after the length byte.
  explicit HBAbstractKey(uint8_t b);

  // A key over raw key bytes (no copy).  REQUIRES: `bytes` holds at least
  // bytes[0] + 1 bytes.
  static HBAbstractKey& FromBytes(uint8_t* bytes) {
    return *reinterpret_cast<HBAbstractKey*>(bytes);
  }
  static const HBAbstractKey& FromBytes(const uint8_t* bytes) {
    return *reinterpret_cast<const HBAbstractKey*>(bytes);
  }

  // Copies the L + 1 bytes of `other`; nothing on itself.
  HBAbstractKey& operator=(const HBAbstractKey& other);
  HBAbstractKey(const HBAbstractKey&) = delete;

  uint8_t* GetBytes() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* GetBytes() const { return reinterpret_cast<const uint8_t*>(this); }
  // L, the number of bytes after the length byte.
  uint8_t GetLength() const { return mLength; }
  // L + 1.
  uint32_t GetSize() const { return uint32_t(mLength) + 1; }
  bool IsEmpty() const { return mLength == 0; }
  void Clear() { mLength = 0; }

  // This becomes one sub-key of `n` bytes: n + 1, n, bytes.  False (key
  // unchanged) when n is above 254.
  bool Set(const void* bytes, uint32_t n);

  // Copies `src` when its L is at most `maxLen` and it is a valid key;
  // otherwise this becomes KBegin and the result is false.  For bytes read
  // from storage.  REQUIRES: room for max(maxLen, 2) bytes after the length.
  bool CopyValid(const HBAbstractKey& src, uint32_t maxLen);
  // The key validity rule over raw bytes (L + 1 of them are read).
  static bool IsValid(const uint8_t* bytes);
  // A new heap buffer of max(L, 3) + 1 bytes holding a copy; the caller
  // frees it with delete[].
  uint8_t* CreateCopy() const;

  // ----- comparison -----
  int Compare(const HBAbstractKey& other) const;
  bool operator<(const HBAbstractKey& other) const { return Compare(other) < 0; }
  bool operator<=(const HBAbstractKey& other) const { return Compare(other) <= 0; }
  bool operator>(const HBAbstractKey& other) const { return Compare(other) > 0; }
  bool operator>=(const HBAbstractKey& other) const { return Compare(other) >= 0; }
  // Exact equality of the L + 1 bytes.
  bool operator==(const HBAbstractKey& other) const;
  bool operator!=(const HBAbstractKey& other) const { return !(*this == other); }

  // Sub-key prefix test: every sub-key of `prefix` equals the matching
  // sub-key of this key.  With a suffix, the sub-keys after the prefix
  // must then match the suffix's in the same way.
  bool Contains(const HBAbstractKey& prefix) const;
  bool Contains(const HBAbstractKey& prefix, const HBAbstractKey& suffix) const;
  // Both keys single-sub-key: k's bytes occur contiguously inside this
  // key's sub-key.
  bool SubContains(const HBAbstractKey& k) const;
  // The n-th sub-key (from 1, clamped to the first and last) equals k's
  // first sub-key.
  bool SubKeyEqual(const HBAbstractKey& k, int32_t n) const;

  // ----- sub-keys -----
  // Number of sub-keys; 0 for the empty key and for L = 1.
  uint32_t SubKeyCount() const;
  // `out` becomes the n-th sub-key (from 1) as a one-sub-key key; empty
  // when there is none.  REQUIRES: `out` holds 255 bytes after its length.
  void Extract(HBAbstractKey& out, int32_t n) const;
  // `out` becomes the sub-key whose length byte is at `pos`; empty when it
  // would run past L.
  void ExtractKey(HBAbstractKey& out, uint32_t pos) const;
  void ExtractLast(HBAbstractKey& out) const;
  void TruncateLast();

  // Append k's sub-keys.  False (this unchanged) when L would pass 255.
  bool Append(const HBAbstractKey& k);
  bool Append(const HBAbstractKey& k1, const HBAbstractKey& k2);
  // Appends one sub-key of n bytes; false (unchanged) past 255 bytes.
  bool Append(const void* bytes, uint32_t n);
  // Same as Append(k); a key too long to take k stays unchanged.
  HBAbstractKey& operator+=(const HBAbstractKey& k);
  // k's sub-keys come first; false (unchanged) past 255 bytes.
  bool Prepend(const HBAbstractKey& k);
  // This becomes k1 followed by the sub-keys of the others in order (k1
  // may be this key).  False (unchanged) past 255 bytes.
  bool Concat(const HBAbstractKey& k1, const HBAbstractKey& k2);
  bool Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3);
  bool Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3,
              const HBAbstractKey& k4);
  bool Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3,
              const HBAbstractKey& k4, const HBAbstractKey& k5);
  // Appends the bytes of a length-prefixed string (first byte = count) to
  // the last sub-key.  False (unchanged) when there is no sub-key, the
  // sub-key would pass 255 bytes, or L would.
  bool ConjoinData(const uint8_t* pstring);
  // The whole content becomes one sub-key.  Nothing for an empty key.
  void CombineSubKeys();
  // The last sub-key takes its descending-order form: every byte
  // complemented, then FF FF appended.  False (unchanged) past 255 bytes.
  bool Invert();

  // ----- hashing and digests -----
  uint32_t Hash() const;
  uint32_t SubKeyHash(int32_t n) const;
  void UpdateCRC(CRCContext& context) const;

  // ----- text -----
  // The collation sort key of the text in the locale of that type, as one
  // sub-key of at most maxLen - 2 bytes; KBegin when the sort key is
  // empty.  REQUIRES: maxLen >= 3 and room for maxLen - 1 bytes after the
  // length byte.
  void SetTextKeyValue(const unistring& text, Locale::Type type, uint32_t maxLen);
  void SetTextKeyValue(const Text& text, Locale::Type type, uint32_t maxLen);
  void SetTextKeyValue(const char16_t* text, Locale::Type type, uint32_t maxLen);
  // The text form as a new platform string (the caller releases it).
  Platform::String* GetPrintString() const;
  // Text form: each sub-key in upper-case hex, sub-keys joined by ".".
  void InternalKeyToText(unistring& out) const;
  void InternalKeyToText(Text& out) const;
  // Parses the text form; pieces split at "." or U+E000.  `capacity` is
  // the room after this key's length byte.  False on a bad digit, a piece
  // of more than 440 characters, or a key that would reach the capacity or
  // pass 255 bytes (the key is then left empty).
  bool InternalTextToKey(const unistring& text, int32_t count, uint32_t capacity);
  bool InternalTextToKey(const Text& text, int32_t count, uint32_t capacity);

  // ----- serial numbers -----
  // The number in a serial key; 0 when L is below 2.  Only bytes inside the
  // key are read: a key whose L is above 9 decodes its first 8 value bytes.
  uint64_t GetSerialKeyValue() const;
  // This becomes the serial key of v (clamped to kMaxSerialKeyValue).
  // REQUIRES: room for 9 bytes after the length byte.
  void SetSerialKeyValue(uint64_t v);
  void IncrementSerialKey(uint32_t n);
  void DecrementSerialKey(uint32_t n);
  bool IsValidSerialKey() const;
  // dst becomes the serial number at the start of src's first sub-key.
  static void TruncateSerialKey(const HBAbstractKey& src, HBAbstractKey& dst);
  // Takes `count` consecutive serial numbers of the position's hierarchy
  // (stored under KSerNum) and leaves the first in this key.
  Error GenerateSerialKey(HBPosition& hierarchy, uint32_t count);
  // After a collision: moves this serial key up past the numbers already
  // used as keys of `hierarchy` (from this key on), takes the free one
  // with a hierarchy entry, and raises the counter stored under KSerNum
  // of `counter` to it unless that is already as high.  Answers whether
  // the entry was made.
  bool RegenerateSerialKey(HBPosition& hierarchy, HBPosition& counter);

  // ----- raw keys -----
  // Adds 1 to the single sub-key read as one big-endian number.  False
  // (unchanged) when the carry would make the key longer than 255 bytes.
  bool IncrementRawKey();
  // A midpoint of two single-sub-key keys: 0 on success, 1 when no key was
  // made.
  int32_t Interpolate(const HBAbstractKey& lo, const HBAbstractKey& hi);

 protected:
  uint8_t mLength;
};

// The key order of CompareKeys over raw key bytes: negative, 0 or positive.
// Writes the key's bytes (after its length byte) in hexadecimal, two
// lower-case digits each; "<invalid>" for an empty key.
std::ostream& operator<<(std::ostream& out, const HBAbstractKey& key);

int CompareKeys(const uint8_t* a, const uint8_t* b);
inline int CompareKeys(const HBAbstractKey& a, const HBAbstractKey& b) {
  return CompareKeys(a.GetBytes(), b.GetBytes());
}

// A key with room for N bytes after the length byte.
template <uint8_t N>
class HBKey : public HBAbstractKey {
 public:
  static_assert(N >= 2, "a key holder has room for at least one 1-byte sub-key");
  HBKey() { mLength = 0; }
  explicit HBKey(uint8_t b) : HBAbstractKey(b) {}
  // A key from all its bytes, length byte first: lets tables of constant
  // keys be constant-initialised (no start-up order between units).
  // REQUIRES: bytes[0] <= N and the sub-keys fill bytes[1..bytes[0]].
  constexpr explicit HBKey(const uint8_t (&bytes)[uint32_t(N) + 1]) : HBAbstractKey(), mRoom{} {
    mLength = bytes[0];
    for (uint32_t i = 0; i < N; ++i) mRoom[i] = bytes[i + 1];
  }
  HBKey(const HBKey& other) : HBAbstractKey() { HBAbstractKey::operator=(other); }
  // REQUIRES: other's L is at most N.
  HBKey(const HBAbstractKey& other) : HBAbstractKey() {  // NOLINT: keys convert
    HBAbstractKey::operator=(other);
  }
  HBKey& operator=(const HBKey& other) {
    HBAbstractKey::operator=(other);
    return *this;
  }
  HBKey& operator=(const HBAbstractKey& other) {
    HBAbstractKey::operator=(other);
    return *this;
  }
  static constexpr uint32_t kCapacity = N;

 protected:
  uint8_t mRoom[N];  // the key's bytes after the length byte
};

// A key that holds one serial number.  N = 9 holds every number; N = 5
// holds numbers of at most 4 encoded bytes (below 270,549,120).
template <uint8_t N>
class HBSerialKey : public HBKey<N> {
 public:
  HBSerialKey() = default;
  explicit HBSerialKey(uint64_t v) { this->SetSerialKeyValue(v); }
  HBSerialKey(const HBAbstractKey& other) : HBKey<N>(other) {}  // NOLINT
  HBSerialKey& operator=(const HBAbstractKey& other) {
    HBAbstractKey::operator=(other);
    return *this;
  }
};

// 03 02 hi lo: a 16-bit value big-endian in one sub-key.
class HBInt16Key : public HBAbstractKey {
 public:
  explicit HBInt16Key(uint16_t v = 0) { SetValue(v); }
  void SetValue(uint16_t v);
  uint16_t GetValue() const;
  void Increment(uint16_t n = 1) { SetValue(uint16_t(GetValue() + n)); }
  void Decrement(uint16_t n = 1) { SetValue(uint16_t(GetValue() - n)); }

 protected:
  uint8_t mRoom[3];
};

// 05 04 b3 b2 b1 b0: a 32-bit value big-endian in one sub-key.
class HBInt32Key : public HBAbstractKey {
 public:
  explicit HBInt32Key(uint32_t v = 0) { SetValue(v); }
  void SetValue(uint32_t v);
  uint32_t GetValue() const;
  void Increment(uint32_t n = 1) { SetValue(GetValue() + n); }
  void Decrement(uint32_t n = 1) { SetValue(GetValue() - n); }

 protected:
  uint8_t mRoom[5];
};

// An ordered list of keys (each at most 220 bytes after its length byte),
// ordered element by element with CompareKeys; a proper prefix list is
// less.
class HBCompositeKey {
 public:
  explicit HBCompositeKey(int32_t reserve = 0);
  // REQUIRES: key's L is at most 220.
  void AddKey(const HBAbstractKey& key);
  uint32_t GetCount() const { return uint32_t(mKeys.size()); }
  const HBKey<220>& GetKey(uint32_t i) const { return mKeys[i]; }
  bool operator<(const HBCompositeKey& other) const;

 private:
  std::vector<HBKey<220>> mKeys;
};

// The constant keys.
extern const HBKey<3> KNull;     // 00
extern const HBKey<3> KBegin;    // 02 01 00
extern const HBKey<3> KUnknown;  // 02 01 00
extern const HBKey<3> KSerNum;   // 02 01 00
extern const HBKey<3> KEnd;      // 02 01 FF
extern const HBKey<3> KTemp;     // 03 02 FF 00

// An in-place read-modify-write of one stored value.  The storage reads
// the stored value (if any) into GetProxy(), calls the transformer with
// whether a value was found, and stores the proxy's content back when the
// call answers true.
class HBTransformer {
 public:
  HBTransformer() : mProxy(nullptr, 0) {}
  HBTransformer(const HBTransformer&) = delete;
  HBTransformer& operator=(const HBTransformer&) = delete;
  virtual ~HBTransformer() = default;
  virtual bool operator()(bool found) { return found; }
  virtual BlobProxy* GetProxy() { return &mProxy; }

 protected:
  BlobProxy mProxy;
};

// Hands out `count` consecutive serial numbers: the stored counter is read
// straight into the caller's key (through a length-prefixed proxy over the
// key's own bytes), advanced, and written back.  Lives for one
// GenerateSerialKey call; the key must outlive it and hold 255 bytes.
class SerialKeyIncrementer : public HBTransformer {
 public:
  SerialKeyIncrementer(HBAbstractKey& key, uint32_t count);
  bool operator()(bool found) override;
  BlobProxy* GetProxy() override { return &mKeyProxy; }
  // The first number handed out (valid after the call operator).
  const HBAbstractKey& GetFirst() const { return mFirst; }
  uint32_t GetCount() const { return mCount; }

 private:
  HBAbstractKey& mKey;
  PStringProxy mKeyProxy;
  HBSerialKey<9> mFirst;
  uint32_t mCount;
};

}  // namespace Velmar

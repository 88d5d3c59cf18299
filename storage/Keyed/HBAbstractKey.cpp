// Keys: layout walks, the key order, sub-key editing and the serial-number
// coding.
//
// Every walk over a key is bounded by its length byte L: a sub-key length
// byte that claims more bytes than remain is cut at L, so damaged key bytes
// read from storage never lead a key operation outside the key.  Every
// operation that grows a key refuses to pass 255 bytes after the length
// byte and leaves the key unchanged instead.
#include <ostream>
#include "storage/Keyed/HBAbstractKey.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Velmar/Support/Core/unistring.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/CRC.h"

#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

// Marker of the first encoded byte by encoded length (entry k - 1 for k
// bytes); the ninth entry bounds the 8-byte range.
constexpr uint8_t sSerialBaseValues[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
// Smallest number of each encoded length; the ninth bounds the 8-byte range.
constexpr uint64_t sSerialOffsets[9] = {
    0x0ULL,           0x80ULL,           0x4080ULL,           0x204080ULL,          0x10204080ULL,
    0x810204080ULL,   0x40810204080ULL,  0x2040810204080ULL,  0x102040810204080ULL,
};
static_assert(sSerialOffsets[8] - 1 == kMaxSerialKeyValue);

// The walk step of a sub-key whose length byte is n: a zero-length
// sub-key is a marker of two bytes.
inline uint32_t SubKeyStep(uint8_t n) { return n == 0 ? 2u : uint32_t(n) + 1; }

// A sub-key inside a key: the position of its length byte and the number of
// its bytes that lie inside the key (cut at L).
struct SubKeyRef {
  uint32_t pos = 0;
  uint32_t len = 0;
  const uint8_t* data = nullptr;
};

// Iterates the sub-keys of raw key bytes, never past L.
class SubKeyWalker {
 public:
  explicit SubKeyWalker(const uint8_t* key) : mKey(key), mL(key[0]), mPos(1) {}
  bool Next(SubKeyRef& out) {
    if (mPos > mL) return false;
    uint8_t n = mKey[mPos];
    uint32_t avail = mL - mPos;  // bytes after the length byte inside the key
    out.pos = mPos;
    out.len = std::min<uint32_t>(n, avail);
    out.data = mKey + mPos + 1;
    mPos += SubKeyStep(n);
    return true;
  }
  uint32_t Remaining() const { return mPos > mL ? 0 : mL - mPos + 1; }

 private:
  const uint8_t* mKey;
  uint32_t mL;
  uint32_t mPos;
};

// The sub-key reference for the n-th sub-key, clamped to the first and last
// (false for a key without sub-keys).
bool ClampedSubKey(const uint8_t* key, int32_t n, SubKeyRef& out) {
  SubKeyWalker w(key);
  SubKeyRef ref;
  int32_t i = 0;
  bool any = false;
  if (n < 1) n = 1;
  while (w.Next(ref)) {
    out = ref;
    any = true;
    if (++i == n) break;
  }
  return any;
}

void SetTextKeyFromUnits(HBAbstractKey& key, const char16_t* text, uint32_t count,
                         Locale::Type type, uint32_t maxLen) {
  uint8_t* b = key.GetBytes();
  uint32_t room = maxLen >= 2 ? std::min<uint32_t>(maxLen - 2, 254) : 0;
  uint32_t len = room;
  const Locale locale(type);
  if (room == 0 || !locale.operator->()) {
    len = 0;
  } else {
    (void)locale->MakeKey(b + 2, len, text, count, false, 0);
    if (len > room) len = room;
  }
  if (len == 0) {
    key = KBegin;
    return;
  }
  b[0] = uint8_t(len + 1);
  b[1] = uint8_t(len);
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool TextToKey(HBAbstractKey& key, const char16_t* text, int32_t count, uint32_t capacity) {
  uint8_t* b = key.GetBytes();
  b[0] = 0;
  if (count <= 0) return true;
  uint8_t tmp[256];
  uint32_t l = 0;
  int32_t start = 0;
  while (start <= count) {
    int32_t end = start;
    while (end < count && text[end] != u'.' && text[end] != char16_t(0xE000)) ++end;
    int32_t pieceLen = end - start;
    if (pieceLen > 440 || pieceLen == 0) {
      b[0] = 0;
      return false;
    }
    uint32_t nbytes = uint32_t(pieceLen + 1) / 2;
    if (l + 1 + nbytes > kMaxKeyLength || l + 1 + nbytes >= capacity) {
      b[0] = 0;
      return false;
    }
    tmp[l] = uint8_t(nbytes);
    // Read the digits from the end so an odd count leaves the first digit
    // alone in the first byte.
    int32_t d = end - 1;
    for (uint32_t j = nbytes; j-- > 0;) {
      int lo = HexValue(text[d--]);
      int hi = 0;
      if (d >= start) hi = HexValue(text[d--]);
      if (lo < 0 || hi < 0) {
        b[0] = 0;
        return false;
      }
      tmp[l + 1 + j] = uint8_t(hi << 4 | lo);
    }
    l += 1 + nbytes;
    start = end + 1;
  }
  std::memcpy(b + 1, tmp, l);
  b[0] = uint8_t(l);
  return true;
}

std::u16string KeyToText(const HBAbstractKey& key) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  SubKeyWalker w(key.GetBytes());
  SubKeyRef ref;
  bool first = true;
  while (w.Next(ref)) {
    if (!first) out.push_back(u'.');
    first = false;
    for (uint32_t i = 0; i < ref.len; ++i) {
      out.push_back(kHex[ref.data[i] >> 4]);
      out.push_back(kHex[ref.data[i] & 15]);
    }
  }
  return out;
}

}  // namespace

const HBKey<3> KNull;
const HBKey<3> KBegin(uint8_t(0x00));
const HBKey<3> KUnknown(uint8_t(0x00));
const HBKey<3> KSerNum(uint8_t(0x00));
const HBKey<3> KEnd(uint8_t(0xFF));
static HBKey<3> MakeKTemp() {
  HBKey<3> k;
  const uint8_t bytes[2] = {0xFF, 0x00};
  k.Set(bytes, 2);
  return k;
}
const HBKey<3> KTemp = MakeKTemp();

// ----- construction -----

HBAbstractKey::HBAbstractKey(uint8_t b) {
  uint8_t* p = GetBytes();
  p[0] = 2;
  p[1] = 1;
  p[2] = b;
}

HBAbstractKey& HBAbstractKey::operator=(const HBAbstractKey& other) {
  if (this != &other) std::memmove(GetBytes(), other.GetBytes(), other.GetSize());
  return *this;
}

bool HBAbstractKey::Set(const void* bytes, uint32_t n) {
  if (n > kMaxKeyLength - 1) return false;
  uint8_t* p = GetBytes();
  std::memmove(p + 2, bytes, n);
  p[0] = uint8_t(n + 1);
  p[1] = uint8_t(n);
  return true;
}

bool HBAbstractKey::IsValid(const uint8_t* bytes) {
  uint32_t l = bytes[0];
  uint32_t pos = 1;
  while (pos <= l) pos += SubKeyStep(bytes[pos]);
  return pos == l + 1;
}

bool HBAbstractKey::CopyValid(const HBAbstractKey& src, uint32_t maxLen) {
  if (src.mLength <= maxLen && IsValid(src.GetBytes())) {
    *this = src;
    return true;
  }
  *this = KBegin;
  return false;
}

uint8_t* HBAbstractKey::CreateCopy() const {
  uint32_t size = std::max<uint32_t>(mLength, 3) + 1;
  uint8_t* copy = new uint8_t[size]();
  std::memcpy(copy, GetBytes(), GetSize());
  return copy;
}

// ----- comparison -----

int CompareKeys(const uint8_t* a, const uint8_t* b) {
  if (a[0] == 0 || b[0] == 0) return int(a[0]) - int(b[0]);
  SubKeyWalker wa(a), wb(b);
  SubKeyRef ra, rb;
  for (;;) {
    uint32_t leftA = wa.Remaining(), leftB = wb.Remaining();
    if (leftA == 0 || leftB == 0) return int(leftA) - int(leftB);
    wa.Next(ra);
    wb.Next(rb);
    uint32_t common = std::min(ra.len, rb.len);
    int c = common ? std::memcmp(ra.data, rb.data, common) : 0;
    if (c != 0) return c;
    if (ra.len != rb.len) return ra.len < rb.len ? -1 : 1;
    // Two markers: order by their marker byte (inside the key or not at all).
    if (ra.len == 0) {
      int ma = ra.pos + 1 <= a[0] ? a[ra.pos + 1] : -1;
      int mb = rb.pos + 1 <= b[0] ? b[rb.pos + 1] : -1;
      if (ma != mb) return ma < mb ? -1 : 1;
    }
  }
}

int HBAbstractKey::Compare(const HBAbstractKey& other) const {
  return CompareKeys(GetBytes(), other.GetBytes());
}

bool HBAbstractKey::operator==(const HBAbstractKey& other) const {
  // Lengths first: the other key may be shorter than this one's bytes.
  return mLength == other.mLength && std::memcmp(GetBytes(), other.GetBytes(), GetSize()) == 0;
}

namespace {
bool SameSubKey(const SubKeyRef& a, const uint8_t* ka, const SubKeyRef& b, const uint8_t* kb) {
  if (ka[a.pos] != kb[b.pos] || a.len != b.len) return false;
  if (a.len == 0) {  // markers: compare the marker byte when inside both keys
    bool ina = a.pos + 1 <= ka[0], inb = b.pos + 1 <= kb[0];
    return ina == inb && (!ina || ka[a.pos + 1] == kb[b.pos + 1]);
  }
  return std::memcmp(a.data, b.data, a.len) == 0;
}
}  // namespace

bool HBAbstractKey::Contains(const HBAbstractKey& prefix) const {
  SubKeyWalker wt(GetBytes()), wp(prefix.GetBytes());
  SubKeyRef rt, rp;
  for (;;) {
    if (!wp.Next(rp)) return true;   // prefix ran out first or together
    if (!wt.Next(rt)) return false;  // this ran out while prefix had more
    if (!SameSubKey(rt, GetBytes(), rp, prefix.GetBytes())) return false;
  }
}

bool HBAbstractKey::Contains(const HBAbstractKey& prefix, const HBAbstractKey& suffix) const {
  SubKeyWalker wt(GetBytes()), wp(prefix.GetBytes()), ws(suffix.GetBytes());
  SubKeyRef rt, rp;
  for (;;) {
    if (!wp.Next(rp)) break;
    if (!wt.Next(rt)) return false;
    if (!SameSubKey(rt, GetBytes(), rp, prefix.GetBytes())) return false;
  }
  for (;;) {
    if (!ws.Next(rp)) return true;  // suffix ran out first or together
    if (!wt.Next(rt)) return false;
    if (!SameSubKey(rt, GetBytes(), rp, suffix.GetBytes())) return false;
  }
}

bool HBAbstractKey::SubContains(const HBAbstractKey& k) const {
  if (k.mLength == 0) return mLength != 0;
  SubKeyRef mine, theirs;
  if (!ClampedSubKey(GetBytes(), 1, mine) || !ClampedSubKey(k.GetBytes(), 1, theirs)) return false;
  if (theirs.len == 0) return true;
  if (theirs.len > mine.len) return false;
  return std::search(mine.data, mine.data + mine.len, theirs.data, theirs.data + theirs.len) !=
         mine.data + mine.len;
}

bool HBAbstractKey::SubKeyEqual(const HBAbstractKey& k, int32_t n) const {
  SubKeyRef mine, theirs;
  bool hm = ClampedSubKey(GetBytes(), n, mine);
  bool ht = ClampedSubKey(k.GetBytes(), 1, theirs);
  if (!hm || !ht) return hm == ht;
  return SameSubKey(mine, GetBytes(), theirs, k.GetBytes());
}

// ----- sub-keys -----

uint32_t HBAbstractKey::SubKeyCount() const {
  if (mLength < 2) return 0;
  SubKeyWalker w(GetBytes());
  SubKeyRef r;
  uint32_t n = 0;
  while (w.Next(r)) ++n;
  return n;
}

void HBAbstractKey::ExtractKey(HBAbstractKey& out, uint32_t pos) const {
  const uint8_t* b = GetBytes();
  if (pos < 1 || pos > mLength) {
    out.mLength = 0;
    return;
  }
  uint32_t step = SubKeyStep(b[pos]);
  if (pos + step - 1 > mLength) {
    out.mLength = 0;
    return;
  }
  uint8_t tmp[256];
  std::memcpy(tmp, b + pos, step);
  std::memcpy(out.GetBytes() + 1, tmp, step);
  out.mLength = uint8_t(step);
}

void HBAbstractKey::Extract(HBAbstractKey& out, int32_t n) const {
  if (n < 1) {
    out.mLength = 0;
    return;
  }
  SubKeyWalker w(GetBytes());
  SubKeyRef r;
  int32_t i = 0;
  while (w.Next(r)) {
    if (++i == n) {
      ExtractKey(out, r.pos);
      return;
    }
  }
  out.mLength = 0;
}

void HBAbstractKey::ExtractLast(HBAbstractKey& out) const {
  SubKeyWalker w(GetBytes());
  SubKeyRef r;
  uint32_t last = 0;
  while (w.Next(r)) last = r.pos;
  if (last == 0) {
    out.mLength = 0;
    return;
  }
  ExtractKey(out, last);
}

void HBAbstractKey::TruncateLast() {
  SubKeyWalker w(GetBytes());
  SubKeyRef r;
  uint32_t last = 0;
  while (w.Next(r)) last = r.pos;
  if (last != 0) mLength = uint8_t(last - 1);
}

bool HBAbstractKey::Append(const HBAbstractKey& k) {
  if (uint32_t(mLength) + k.mLength > kMaxKeyLength) return false;
  std::memmove(GetBytes() + 1 + mLength, k.GetBytes() + 1, k.mLength);
  mLength = uint8_t(mLength + k.mLength);
  return true;
}

bool HBAbstractKey::Append(const HBAbstractKey& k1, const HBAbstractKey& k2) {
  if (uint32_t(mLength) + k1.mLength + k2.mLength > kMaxKeyLength) return false;
  uint8_t tmp[256];
  uint32_t l1 = k1.mLength, l2 = k2.mLength;
  std::memcpy(tmp, k1.GetBytes() + 1, l1);
  std::memcpy(tmp + l1, k2.GetBytes() + 1, l2);
  std::memcpy(GetBytes() + 1 + mLength, tmp, l1 + l2);
  mLength = uint8_t(mLength + l1 + l2);
  return true;
}

bool HBAbstractKey::Append(const void* bytes, uint32_t n) {
  if (uint32_t(mLength) + 1 + n > kMaxKeyLength) return false;
  uint8_t* p = GetBytes() + 1 + mLength;
  std::memmove(p + 1, bytes, n);
  p[0] = uint8_t(n);
  mLength = uint8_t(mLength + 1 + n);
  return true;
}

HBAbstractKey& HBAbstractKey::operator+=(const HBAbstractKey& k) {
  Append(k);
  return *this;
}

bool HBAbstractKey::Prepend(const HBAbstractKey& k) {
  if (uint32_t(mLength) + k.mLength > kMaxKeyLength) return false;
  uint8_t tmp[256];
  std::memcpy(tmp, k.GetBytes() + 1, k.mLength);
  std::memcpy(tmp + k.mLength, GetBytes() + 1, mLength);
  mLength = uint8_t(mLength + k.mLength);
  std::memcpy(GetBytes() + 1, tmp, mLength);
  return true;
}

namespace {
bool ConcatKeys(HBAbstractKey& self, const HBAbstractKey* const* keys, int count) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) total += keys[i]->GetLength();
  if (total > kMaxKeyLength) return false;
  // Build in a scratch buffer: any of the sources may be this key.
  uint8_t tmp[256];
  uint32_t l = 0;
  for (int i = 0; i < count; ++i) {
    std::memcpy(tmp + 1 + l, keys[i]->GetBytes() + 1, keys[i]->GetLength());
    l += keys[i]->GetLength();
  }
  tmp[0] = uint8_t(l);
  std::memcpy(self.GetBytes(), tmp, l + 1);
  return true;
}
}  // namespace

bool HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2) {
  const HBAbstractKey* keys[] = {&k1, &k2};
  return ConcatKeys(*this, keys, 2);
}
bool HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2,
                           const HBAbstractKey& k3) {
  const HBAbstractKey* keys[] = {&k1, &k2, &k3};
  return ConcatKeys(*this, keys, 3);
}
bool HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2,
                           const HBAbstractKey& k3, const HBAbstractKey& k4) {
  const HBAbstractKey* keys[] = {&k1, &k2, &k3, &k4};
  return ConcatKeys(*this, keys, 4);
}
bool HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2,
                           const HBAbstractKey& k3, const HBAbstractKey& k4,
                           const HBAbstractKey& k5) {
  const HBAbstractKey* keys[] = {&k1, &k2, &k3, &k4, &k5};
  return ConcatKeys(*this, keys, 5);
}

bool HBAbstractKey::ConjoinData(const uint8_t* pstring) {
  SubKeyWalker w(GetBytes());
  SubKeyRef r;
  uint32_t last = 0;
  while (w.Next(r)) last = r.pos;
  uint32_t count = pstring[0];
  if (last == 0) return false;
  uint8_t* b = GetBytes();
  // The last sub-key must end exactly at L for the bytes to join it.
  if (last + SubKeyStep(b[last]) - 1 != mLength || b[last] == 0) return false;
  if (uint32_t(b[last]) + count > 255 || uint32_t(mLength) + count > kMaxKeyLength) return false;
  std::memmove(b + 1 + mLength, pstring + 1, count);
  b[last] = uint8_t(b[last] + count);
  mLength = uint8_t(mLength + count);
  return true;
}

void HBAbstractKey::CombineSubKeys() {
  if (mLength == 0) return;
  GetBytes()[1] = uint8_t(mLength - 1);
}

bool HBAbstractKey::Invert() {
  SubKeyWalker w(GetBytes());
  SubKeyRef r;
  uint32_t last = 0;
  while (w.Next(r)) last = r.pos;
  if (last == 0) return false;
  uint8_t* b = GetBytes();
  uint32_t n = b[last];
  if (n == 0 || last + n != mLength) return false;  // a marker or a damaged tail
  if (n + 2 > 255 || uint32_t(mLength) + 2 > kMaxKeyLength) return false;
  for (uint32_t i = 0; i < n; ++i) b[last + 1 + i] = uint8_t(~b[last + 1 + i]);
  b[last + 1 + n] = 0xFF;
  b[last + 2 + n] = 0xFF;
  b[last] = uint8_t(n + 2);
  mLength = uint8_t(mLength + 2);
  return true;
}

// ----- hashing -----

uint32_t HBAbstractKey::Hash() const {
  uint32_t h = 0;
  const uint8_t* b = GetBytes();
  for (uint32_t i = 1; i <= mLength; ++i) h = (h << 1) ^ (h >> 20) ^ b[i];
  return h;
}

uint32_t HBAbstractKey::SubKeyHash(int32_t n) const {
  SubKeyRef r;
  if (!ClampedSubKey(GetBytes(), n, r)) return 0;
  uint32_t h = GetBytes()[r.pos];
  for (uint32_t i = 0; i < r.len; ++i) h = (h << 1) ^ (h >> 20) ^ r.data[i];
  return h;
}

void HBAbstractKey::UpdateCRC(CRCContext& context) const { context.Update(GetBytes(), GetSize()); }

// ----- text -----

void HBAbstractKey::SetTextKeyValue(const unistring& text, Locale::Type type, uint32_t maxLen) {
  SetTextKeyFromUnits(*this, text.data(), uint32_t(text.size()), type, maxLen);
}

void HBAbstractKey::SetTextKeyValue(const Text& text, Locale::Type type, uint32_t maxLen) {
  std::u16string units = text.GetBuffer().Chars();
  SetTextKeyFromUnits(*this, units.data(), uint32_t(units.size()), type, maxLen);
}

void HBAbstractKey::SetTextKeyValue(const char16_t* text, Locale::Type type, uint32_t maxLen) {
  uint32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  SetTextKeyFromUnits(*this, text, n, type, maxLen);
}

Platform::String* HBAbstractKey::GetPrintString() const {
  unistring s;
  InternalKeyToText(s);
  return s.ConvertToCFString();
}

void HBAbstractKey::InternalKeyToText(unistring& out) const {
  std::u16string t = KeyToText(*this);
  out.assign(t.begin(), t.end());
}

void HBAbstractKey::InternalKeyToText(Text& out) const {
  std::u16string t = KeyToText(*this);
  out.Reset();
  out.Append(t.data(), uint32_t(t.size()));
}

bool HBAbstractKey::InternalTextToKey(const unistring& text, int32_t count, uint32_t capacity) {
  if (count > int32_t(text.size())) count = int32_t(text.size());
  return TextToKey(*this, text.data(), count, capacity);
}

bool HBAbstractKey::InternalTextToKey(const Text& text, int32_t count, uint32_t capacity) {
  std::u16string units = text.GetBuffer().Chars();
  if (count > int32_t(units.size())) count = int32_t(units.size());
  return TextToKey(*this, units.data(), count, capacity);
}

// ----- serial numbers -----

uint64_t HBAbstractKey::GetSerialKeyValue() const {
  if (mLength < 2) return 0;
  // Only the bytes inside the key: at most 8 value bytes after byte 1.
  uint32_t k = std::min<uint32_t>(mLength - 1u, 8u);
  const uint8_t* v = GetBytes() + 2;
  uint64_t x = uint8_t(v[0] & ~sSerialBaseValues[k - 1]);
  for (uint32_t i = 1; i < k; ++i) x = (x << 8) | v[i];
  return sSerialOffsets[k - 1] + x;
}

void HBAbstractKey::SetSerialKeyValue(uint64_t v) {
  if (v > kMaxSerialKeyValue) v = kMaxSerialKeyValue;
  uint32_t k = 1;
  while (k < 8 && v >= sSerialOffsets[k]) ++k;
  uint64_t x = v - sSerialOffsets[k - 1];
  uint8_t* b = GetBytes();
  b[0] = uint8_t(k + 1);
  b[1] = uint8_t(k);
  for (uint32_t i = k; i-- > 0;) {
    b[2 + i] = uint8_t(x);
    x >>= 8;
  }
  b[2] |= sSerialBaseValues[k - 1];
}

void HBAbstractKey::IncrementSerialKey(uint32_t n) {
  if (mLength == 0) *this = KBegin;
  uint64_t v = GetSerialKeyValue();
  uint64_t r = (kMaxSerialKeyValue - v < n) ? kMaxSerialKeyValue : v + n;
  SetSerialKeyValue(r);
}

void HBAbstractKey::DecrementSerialKey(uint32_t n) {
  if (mLength == 0) *this = KBegin;
  uint64_t v = GetSerialKeyValue();
  if (v > n)
    SetSerialKeyValue(v - n);
  else
    *this = KBegin;
}

bool HBAbstractKey::IsValidSerialKey() const {
  if (mLength < 2 || mLength > 9) return false;
  const uint8_t* b = GetBytes();
  if (b[1] != mLength - 1) return false;
  uint32_t k = mLength - 1u;
  uint8_t first = b[2];
  return first >= sSerialBaseValues[k - 1] && first < sSerialBaseValues[k];
}

void HBAbstractKey::TruncateSerialKey(const HBAbstractKey& src, HBAbstractKey& dst) {
  if (src.mLength == 0) {
    dst.mLength = 0;
    return;
  }
  const uint8_t* s = src.GetBytes();
  // The first sub-key's bytes inside the key.
  uint32_t sublen = std::min<uint32_t>(s[1], src.mLength - 1u);
  uint32_t m = std::min<uint32_t>(sublen, 8);
  uint32_t k;
  if (m < 2) {
    k = 1;
  } else {
    k = m;
    for (uint32_t i = 1; i < m; ++i) {
      if (s[2] < sSerialBaseValues[i]) {
        k = i;
        break;
      }
    }
  }
  if (k + 1 < src.mLength) {
    uint8_t tmp[10];
    std::memcpy(tmp, s, k + 2);
    tmp[0] = uint8_t(k + 1);
    tmp[1] = uint8_t(k);
    std::memcpy(dst.GetBytes(), tmp, k + 2);
  } else {
    dst = src;
  }
}

Error HBAbstractKey::GenerateSerialKey(HBPosition& hierarchy, uint32_t count) {
  SerialKeyIncrementer incrementer(*this, count);
  Error err = hierarchy.Transform(KSerNum, incrementer);
  if (err.code == 0 && incrementer.GetCount() >= 2) *this = incrementer.GetFirst();
  return err;
}

bool HBAbstractKey::RegenerateSerialKey(HBPosition& hierarchy, HBPosition& counter) {
  hierarchy.Get(*this);
  HBKey<255> next;
  do {
    IncrementSerialKey(1);
  } while (hierarchy.GetNext(next) != 0 && CompareKeys(next, *this) == 0);
  if (!hierarchy.PutNode(*this)) return false;
  HBKey<10> stored;
  if (counter.Get(KSerNum, stored, 10) == 0 || CompareKeys(stored, *this) < 0)
    counter.Put(KSerNum, *this);
  return true;
}

// ----- raw keys -----

bool HBAbstractKey::IncrementRawKey() {
  uint8_t* b = GetBytes();
  if (mLength == 0 || mLength == 1) {
    b[0] = 2;
    b[1] = 1;
    b[2] = 1;
    return true;
  }
  // Add 1 with carry from the last byte toward byte 2.
  uint32_t i = mLength;
  for (;;) {
    if (++b[i] != 0) return true;
    if (i == 2) break;
    --i;
  }
  // The carry left the first byte: a byte 01 goes in front.
  if (mLength >= kMaxKeyLength || b[1] == 255) {
    // Undo: every byte we wrapped was FF.
    for (uint32_t j = 2; j <= mLength; ++j) b[j] = 0xFF;
    return false;
  }
  std::memmove(b + 3, b + 2, mLength - 1u);
  b[2] = 0x01;
  b[1] = uint8_t(b[1] + 1);
  mLength = uint8_t(mLength + 1);
  return true;
}

int32_t HBAbstractKey::Interpolate(const HBAbstractKey& lo, const HBAbstractKey& hi) {
  SubKeyRef rl{0, 0, nullptr}, rh{0, 0, nullptr};
  bool hasLo = ClampedSubKey(lo.GetBytes(), 1, rl);
  if (!ClampedSubKey(hi.GetBytes(), 1, rh) || rh.len == 0) return 1;
  if (!hasLo) rl.len = 0;
  uint8_t tmp[256];
  uint32_t n = 0;
  for (;;) {
    if (n >= rh.len) return 1;  // hi ran out while equal
    if (n >= rl.len) {          // lo ran out first
      tmp[n] = uint8_t(rh.data[n] / 2);
      ++n;
      break;
    }
    if (rl.data[n] != rh.data[n]) {
      int diff = int(rh.data[n]) - int(rl.data[n]);
      tmp[n] = uint8_t(int(rl.data[n]) + diff / 2);
      ++n;
      break;
    }
    tmp[n] = rl.data[n];
    ++n;
  }
  Set(tmp, n);
  return 0;
}

// ----- fixed kinds -----

void HBInt16Key::SetValue(uint16_t v) {
  uint8_t* b = GetBytes();
  b[0] = 3;
  b[1] = 2;
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

uint16_t HBInt16Key::GetValue() const {
  const uint8_t* b = GetBytes();
  return uint16_t(b[2] << 8 | b[3]);
}

void HBInt32Key::SetValue(uint32_t v) {
  uint8_t* b = GetBytes();
  b[0] = 5;
  b[1] = 4;
  b[2] = uint8_t(v >> 24);
  b[3] = uint8_t(v >> 16);
  b[4] = uint8_t(v >> 8);
  b[5] = uint8_t(v);
}

uint32_t HBInt32Key::GetValue() const {
  const uint8_t* b = GetBytes();
  return uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
}

HBCompositeKey::HBCompositeKey(int32_t reserve) {
  if (reserve > 0) mKeys.reserve(size_t(reserve));
}

void HBCompositeKey::AddKey(const HBAbstractKey& key) {
  mKeys.emplace_back();
  if (key.GetLength() <= 220)
    mKeys.back() = key;
  else
    mKeys.back() = KBegin;
}

bool HBCompositeKey::operator<(const HBCompositeKey& other) const {
  size_t n = std::min(mKeys.size(), other.mKeys.size());
  for (size_t i = 0; i < n; ++i) {
    int c = CompareKeys(mKeys[i], other.mKeys[i]);
    if (c != 0) return c < 0;
  }
  return mKeys.size() < other.mKeys.size();
}

// ----- serial counter transformer -----

SerialKeyIncrementer::SerialKeyIncrementer(HBAbstractKey& key, uint32_t count)
    : mKey(key), mKeyProxy(key.GetBytes(), true, 256), mCount(count == 0 ? 1 : count) {}

bool SerialKeyIncrementer::operator()(bool found) {
  if (!found) mKey.Clear();
  mKey.IncrementSerialKey(1);
  mFirst = mKey;
  if (mCount > 1) mKey.IncrementSerialKey(mCount - 1);
  mKeyProxy.SetSize(mKey.GetLength());
  return true;
}

std::ostream& operator<<(std::ostream& out, const HBAbstractKey& key) {
  if (key.IsEmpty()) return out << "<invalid>";
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* bytes = key.GetBytes() + 1;
  for (uint32_t i = 0; i < key.GetLength(); ++i) out << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 15];
  return out;
}

}  // namespace Velmar

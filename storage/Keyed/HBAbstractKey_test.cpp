#include "storage/Keyed/HBAbstractKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Velmar/Support/Core/unistring.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBAbstractKey_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const HBAbstractKey& k) { return Bytes(k.GetBytes(), k.GetBytes() + k.GetSize()); }

HBKey<255> Key(const Bytes& b) {
  HBKey<255> k;
  std::memcpy(k.GetBytes(), b.data(), b.size());
  return k;
}

// A heap copy of exactly the key's L + 1 bytes, so that any read past the
// key trips the address sanitizer.
std::unique_ptr<uint8_t[]> Exact(const Bytes& b) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[b.size()]);
  std::memcpy(p.get(), b.data(), b.size());
  return p;
}

TEST(HBAbstractKeyTest, ConstantKeyBytes) {
  EXPECT_EQ(Of(KNull), (Bytes{0x00}));
  EXPECT_EQ(Of(KBegin), (Bytes{0x02, 0x01, 0x00}));
  EXPECT_EQ(Of(KUnknown), (Bytes{0x02, 0x01, 0x00}));
  EXPECT_EQ(Of(KSerNum), (Bytes{0x02, 0x01, 0x00}));
  EXPECT_EQ(Of(KEnd), (Bytes{0x02, 0x01, 0xFF}));
  EXPECT_EQ(Of(KTemp), (Bytes{0x03, 0x02, 0xFF, 0x00}));
  EXPECT_EQ(Of(HBKey<3>(0x41)), (Bytes{0x02, 0x01, 0x41}));
  HBInt16Key i16(0x1234);
  EXPECT_EQ(Of(i16), (Bytes{0x03, 0x02, 0x12, 0x34}));
  i16.Increment(0xEDCC);  // wraps modulo 2^16
  EXPECT_EQ(i16.GetValue(), 0);
  HBInt32Key i32(0xA1B2C3D4);
  EXPECT_EQ(Of(i32), (Bytes{0x05, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}));
  i32.Decrement(0xA1B2C3D5);
  EXPECT_EQ(i32.GetValue(), 0xFFFFFFFFu);
}

struct SerialCase {
  uint64_t value;
  Bytes bytes;
};

TEST(HBAbstractKeyTest, EqualityOfKeysOfDifferentLengths) {
  // A long key compared with a short constant key reads only the bytes the
  // two have (a byte comparison over the longer length read past the
  // constant's storage).
  HBKey<255> longKey;
  for (uint8_t b : {0x05, 0x06, 0x07, 0x08}) longKey.Append(HBKey<3>(b));
  EXPECT_FALSE(longKey == KUnknown);
  EXPECT_FALSE(KUnknown == longKey);
  HBKey<255> same;
  for (uint8_t b : {0x05, 0x06, 0x07, 0x08}) same.Append(HBKey<3>(b));
  EXPECT_TRUE(longKey == same);
  HBKey<15> copy;
  ASSERT_TRUE(copy.CopyValid(KUnknown, 15));
  EXPECT_TRUE(copy == KUnknown);
}

TEST(HBAbstractKeyTest, SerialCodingAtEveryLengthBoundary) {
  const SerialCase cases[] = {
      {0, {0x02, 0x01, 0x00}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x03, 0x02, 0x80, 0x00}},
      {300, {0x03, 0x02, 0x80, 0xAC}},
      {16511, {0x03, 0x02, 0xBF, 0xFF}},
      {16512, {0x04, 0x03, 0xC0, 0x00, 0x00}},
      {2113663, {0x04, 0x03, 0xDF, 0xFF, 0xFF}},
      {2113664, {0x05, 0x04, 0xE0, 0x00, 0x00, 0x00}},
      {270549119, {0x05, 0x04, 0xEF, 0xFF, 0xFF, 0xFF}},
      {270549120, {0x06, 0x05, 0xF0, 0x00, 0x00, 0x00, 0x00}},
      {34630287487ULL, {0x06, 0x05, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF}},
      {34630287488ULL, {0x07, 0x06, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {4432676798591ULL, {0x07, 0x06, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4432676798592ULL, {0x08, 0x07, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {567382630219903ULL, {0x08, 0x07, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {567382630219904ULL, {0x09, 0x08, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {kMaxSerialKeyValue, {0x09, 0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const SerialCase& c : cases) {
    HBSerialKey<9> k(c.value);
    EXPECT_EQ(Of(k), c.bytes) << c.value;
    EXPECT_TRUE(k.IsValidSerialKey()) << c.value;
    auto exact = Exact(c.bytes);
    EXPECT_EQ(HBAbstractKey::FromBytes(exact.get()).GetSerialKeyValue(), c.value);
  }
  // Anything above the largest number clamps to it.
  for (uint64_t v : {uint64_t(kMaxSerialKeyValue + 1), uint64_t(~0ULL)}) {
    EXPECT_EQ(Of(HBSerialKey<9>(v)), cases[std::size(cases) - 1].bytes);
  }
}

TEST(HBAbstractKeyTest, SerialByteOrderIsNumericOrder) {
  std::mt19937_64 rng(20261217);
  std::vector<uint64_t> values;
  // Around every boundary and spread over every length.
  const uint64_t edges[] = {0,          128,           16512,           2113664,
                            270549120, 34630287488ULL, 4432676798592ULL, 567382630219904ULL,
                            kMaxSerialKeyValue};
  for (uint64_t e : edges)
    for (int64_t d = -2; d <= 2; ++d)
      if (int64_t(e) + d >= 0 && e + d <= kMaxSerialKeyValue) values.push_back(e + d);
  for (int i = 0; i < 3000; ++i) {
    int bits = int(rng() % 56) + 1;
    values.push_back(rng() & ((uint64_t(1) << bits) - 1));
  }
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    uint64_t a = values[i], b = values[(i * 7919 + 13) % values.size()];
    HBSerialKey<9> ka(a), kb(b);
    ASSERT_EQ(ka.GetSerialKeyValue(), a);
    ASSERT_TRUE(ka.IsValidSerialKey());
    int keyOrder = CompareKeys(ka, kb);
    int byteOrder = std::memcmp(ka.GetBytes() + 2, kb.GetBytes() + 2,
                                std::min(ka.GetLength(), kb.GetLength()) - 1u);
    if (byteOrder == 0) byteOrder = int(ka.GetLength()) - int(kb.GetLength());
    int numOrder = a < b ? -1 : (a > b ? 1 : 0);
    ASSERT_EQ(keyOrder < 0, numOrder < 0) << a << " " << b;
    ASSERT_EQ(keyOrder == 0, numOrder == 0) << a << " " << b;
    ASSERT_EQ(byteOrder < 0, numOrder < 0) << a << " " << b;
  }
}

TEST(HBAbstractKeyTest, SerialKeyValidityAndDecodingStayInsideTheKey) {
  struct Case {
    Bytes bytes;
    bool valid;
  };
  const Case cases[] = {
      {{0x03, 0x02, 0x00, 0x05}, false},  // 2-byte key with a 1-byte marker
      {{0x05, 0x01, 0x41, 0x02, 0x42, 0x43}, false},  // two sub-keys
      {{0x02, 0x02, 0x00}, false},                    // length byte disagrees
      {{0x0A, 0x09, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x03, 0x02, 0xBF, 0xFF}, true},
      {{0x00}, false},
      {{0x01, 0x00}, false},
  };
  for (const Case& c : cases) {
    auto exact = Exact(c.bytes);
    const HBAbstractKey& k = HBAbstractKey::FromBytes(exact.get());
    EXPECT_EQ(k.IsValidSerialKey(), c.valid) << int(c.bytes[0]);
  }
  // Decoding a key that is no serial key reads only its own bytes.
  for (uint8_t l = 0; l < 40; ++l) {
    Bytes b(l + 1u, 0xFF);
    b[0] = l;
    if (l >= 1) b[1] = 0xEE;  // a sub-key length that claims far more bytes
    auto exact = Exact(b);
    uint64_t v = HBAbstractKey::FromBytes(exact.get()).GetSerialKeyValue();
    if (l < 2) {
      EXPECT_EQ(v, 0u);
    }
  }
}

TEST(HBAbstractKeyTest, SerialArithmeticClampsAndSaturates) {
  HBKey<255> k;
  k.IncrementSerialKey(1);
  EXPECT_EQ(Of(k), (Bytes{0x02, 0x01, 0x01}));
  k.SetSerialKeyValue(3);
  k.DecrementSerialKey(5);
  EXPECT_EQ(Of(k), (Bytes{0x02, 0x01, 0x00}));
  k.SetSerialKeyValue(127);
  k.IncrementSerialKey(1);
  EXPECT_EQ(Of(k), (Bytes{0x03, 0x02, 0x80, 0x00}));
  k.DecrementSerialKey(1);
  EXPECT_EQ(Of(k), (Bytes{0x02, 0x01, 0x7F}));
  k.SetSerialKeyValue(kMaxSerialKeyValue - 1);
  k.IncrementSerialKey(0xFFFFFFFF);
  EXPECT_EQ(k.GetSerialKeyValue(), kMaxSerialKeyValue);
  HBKey<255> empty;
  empty.DecrementSerialKey(1);
  EXPECT_EQ(Of(empty), Of(KBegin));
}

TEST(HBAbstractKeyTest, TruncateSerialKey) {
  struct Case {
    Bytes src, dst;
  };
  const Case cases[] = {
      {{0x05, 0x03, 0x80, 0x05, 0x09}, {0x03, 0x02, 0x80, 0x05}},
      {{0x00}, {0x00}},
      {{0x02, 0x01, 0x7F}, {0x02, 0x01, 0x7F}},                  // unchanged
      {{0x04, 0x01, 0x05, 0x01, 0x06}, {0x02, 0x01, 0x05}},      // first of two sub-keys
      {{0x06, 0x05, 0x10, 0x20, 0x30, 0x40, 0x50}, {0x02, 0x01, 0x10}},
      {{0x04, 0x03, 0xC0, 0x01, 0x02}, {0x04, 0x03, 0xC0, 0x01, 0x02}},
  };
  for (const Case& c : cases) {
    auto exact = Exact(c.src);
    HBKey<255> dst;
    HBAbstractKey::TruncateSerialKey(HBAbstractKey::FromBytes(exact.get()), dst);
    EXPECT_EQ(Of(dst), c.dst);
  }
}

TEST(HBAbstractKeyTest, KeyOrder) {
  struct Case {
    Bytes a, b;
    int sign;
  };
  const Case cases[] = {
      {{0x02, 0x01, 0x41}, {0x03, 0x02, 0x41, 0x00}, -1},
      {{0x02, 0x01, 0x41}, {0x05, 0x01, 0x41, 0x02, 0x42, 0x43}, -1},
      {{0x00}, {0x02, 0x01, 0x00}, -1},
      {{0x00}, {0x00}, 0},
      {{0x02, 0x01, 0x7F}, {0x03, 0x02, 0x80, 0x00}, -1},
      {{0x02, 0x01, 0x42}, {0x05, 0x01, 0x41, 0x02, 0x42, 0x43}, 1},
      {{0x05, 0x01, 0x41, 0x02, 0x42, 0x43}, {0x05, 0x01, 0x41, 0x02, 0x42, 0x43}, 0},
      // Sub-key by sub-key, not the plain byte order of the whole key.
      {{0x04, 0x01, 0x41, 0x01, 0x42}, {0x03, 0x02, 0x41, 0x00}, -1},
      {{0x04, 0x01, 0x42, 0x01, 0x00}, {0x05, 0x04, 0x41, 0xFF, 0xFF, 0xFF}, 1},
      {{0x02, 0x01, 0xFF}, {0x02, 0x01, 0xFE}, 1},
  };
  for (const Case& c : cases) {
    auto a = Exact(c.a), b = Exact(c.b);
    int r = CompareKeys(a.get(), b.get());
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    int back = CompareKeys(b.get(), a.get());
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  // A sub-key length byte that claims more than the key holds is cut at L
  // (the exact-size buffers make any read past the key fail the test).
  auto damaged = Exact({0x02, 0xF0, 0x41});
  auto other = Exact({0x03, 0x01, 0x41, 0x00});
  EXPECT_EQ(CompareKeys(damaged.get(), other.get()), -CompareKeys(other.get(), damaged.get()));
}

TEST(HBAbstractKeyTest, EqualityComparesOnlyTheKeyBytes) {
  HBKey<10> a, b;
  std::memcpy(a.GetBytes(), "\x01\x00\x11\x22", 4);
  std::memcpy(b.GetBytes(), "\x01\x00\x33\x44", 4);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(HBKey<10>(0x41) == HBKey<10>(0x42));
}

TEST(HBAbstractKeyTest, PrefixAndSubKeyTests) {
  HBKey<255> abc = Key({0x06, 0x01, 0x41, 0x01, 0x42, 0x01, 0x43});
  HBKey<255> a = Key({0x02, 0x01, 0x41});
  HBKey<255> ab = Key({0x04, 0x01, 0x41, 0x01, 0x42});
  HBKey<255> b = Key({0x02, 0x01, 0x42});
  HBKey<255> c = Key({0x02, 0x01, 0x43});
  HBKey<255> abcd = Key({0x08, 0x01, 0x41, 0x01, 0x42, 0x01, 0x43, 0x01, 0x44});
  EXPECT_TRUE(abc.Contains(a));
  EXPECT_TRUE(abc.Contains(ab));
  EXPECT_TRUE(abc.Contains(abc));
  EXPECT_TRUE(abc.Contains(KNull));
  EXPECT_FALSE(abc.Contains(abcd));  // prefix longer than the key
  EXPECT_FALSE(abc.Contains(b));
  EXPECT_TRUE(abc.Contains(a, b));
  EXPECT_TRUE(abc.Contains(ab, c));
  EXPECT_FALSE(abc.Contains(a, c));
  EXPECT_EQ(abc.Contains(ab, KNull), abc.Contains(ab));  // empty suffix as none
  EXPECT_EQ(abc.Contains(abcd, KNull), abc.Contains(abcd));

  HBKey<255> word = Key({0x05, 0x04, 0x61, 0x62, 0x63, 0x64});
  EXPECT_TRUE(word.SubContains(Key({0x03, 0x02, 0x62, 0x63})));
  EXPECT_FALSE(word.SubContains(Key({0x03, 0x02, 0x63, 0x62})));
  EXPECT_FALSE(Key({0x02, 0x01, 0x62}).SubContains(Key({0x03, 0x02, 0x62, 0x63})));
  EXPECT_TRUE(word.SubContains(Key({0x01, 0x00})));

  EXPECT_TRUE(abc.SubKeyEqual(b, 2));
  EXPECT_TRUE(abc.SubKeyEqual(a, 0));   // below 2 means the first
  EXPECT_TRUE(abc.SubKeyEqual(c, 99));  // past the last means the last
  EXPECT_FALSE(abc.SubKeyEqual(c, 2));
}

TEST(HBAbstractKeyTest, SubKeyExtraction) {
  HBKey<255> k = Key({0x06, 0x01, 0x41, 0x03, 0x42, 0x43, 0x44});
  EXPECT_EQ(k.SubKeyCount(), 2u);
  HBKey<255> out;
  k.Extract(out, 2);
  EXPECT_EQ(Of(out), (Bytes{0x04, 0x03, 0x42, 0x43, 0x44}));
  k.Extract(out, 3);
  EXPECT_EQ(Of(out), (Bytes{0x00}));
  k.ExtractKey(out, 1);
  EXPECT_EQ(Of(out), (Bytes{0x02, 0x01, 0x41}));
  HBKey<255> damaged = Key({0x06, 0x01, 0x41, 0x05, 0x42, 0x43, 0x44});
  damaged.ExtractKey(out, 3);  // would run past L
  EXPECT_EQ(Of(out), (Bytes{0x00}));

  HBKey<255> m = Key({0x07, 0x01, 0x41, 0x02, 0x42, 0x43, 0x00, 0x01});  // ends with a marker
  EXPECT_EQ(m.SubKeyCount(), 3u);
  m.ExtractLast(out);
  EXPECT_EQ(Of(out), (Bytes{0x02, 0x00, 0x01}));
  m.TruncateLast();
  EXPECT_EQ(Of(m), (Bytes{0x05, 0x01, 0x41, 0x02, 0x42, 0x43}));
  EXPECT_EQ(Key({0x01, 0x05}).SubKeyCount(), 0u);
  EXPECT_EQ(KNull.SubKeyCount(), 0u);
}

TEST(HBAbstractKeyTest, GrowingOperationsNeverPass255Bytes) {
  HBKey<255> big;
  Bytes filler(200, 0x5A);
  ASSERT_TRUE(big.Set(filler.data(), 200));  // L = 201
  HBKey<255> fifty;
  Bytes f50(54, 0x11);
  ASSERT_TRUE(fifty.Set(f50.data(), 54));  // L = 55
  const Bytes before = Of(big);

  EXPECT_FALSE(big.Append(fifty));
  EXPECT_EQ(Of(big), before);
  EXPECT_FALSE(big.Append(KBegin, fifty));
  EXPECT_FALSE(big.Append(f50.data(), 54));
  EXPECT_FALSE(big.Prepend(fifty));
  EXPECT_FALSE(big.Concat(big, fifty));
  EXPECT_FALSE(big.Concat(KBegin, KBegin, big, fifty, KEnd));
  big += fifty;
  EXPECT_EQ(Of(big), before);
  Bytes pstr(60, 0x22);
  pstr[0] = 59;
  EXPECT_FALSE(big.ConjoinData(pstr.data()));
  EXPECT_EQ(Of(big), before);

  // Exactly 255 fits.
  HBKey<255> f53;
  Bytes b53(53, 0x33);
  f53.Set(b53.data(), 53);  // L = 54
  EXPECT_TRUE(big.Append(f53));
  EXPECT_EQ(big.GetLength(), 255);
  EXPECT_TRUE(HBAbstractKey::IsValid(big.GetBytes()));
  EXPECT_FALSE(big.Invert());
  HBKey<255> ones;
  Bytes ff(254, 0xFF);
  ones.Set(ff.data(), 254);  // L = 255, all value bytes FF
  const Bytes full = Of(ones);
  EXPECT_FALSE(ones.IncrementRawKey());  // the carry would need a 256th byte
  EXPECT_EQ(Of(ones), full);
}

TEST(HBAbstractKeyTest, EditingOperations) {
  HBKey<255> k(0x41);
  HBKey<255> bc = Key({0x03, 0x02, 0x42, 0x43});
  EXPECT_TRUE(k.Append(bc));
  EXPECT_EQ(Of(k), (Bytes{0x05, 0x01, 0x41, 0x02, 0x42, 0x43}));
  EXPECT_TRUE(k.Prepend(HBKey<3>(0x30)));
  EXPECT_EQ(Of(k), (Bytes{0x07, 0x01, 0x30, 0x01, 0x41, 0x02, 0x42, 0x43}));
  HBKey<255> cat;
  EXPECT_TRUE(cat.Concat(HBKey<3>(0x01), bc, HBKey<3>(0x02)));
  EXPECT_EQ(Of(cat), (Bytes{0x07, 0x01, 0x01, 0x02, 0x42, 0x43, 0x01, 0x02}));
  EXPECT_TRUE(cat.Concat(cat, cat));  // this key as both sources
  EXPECT_EQ(cat.GetLength(), 14);
  const uint8_t more[] = {2, 0x44, 0x45};
  EXPECT_TRUE(bc.ConjoinData(more));
  EXPECT_EQ(Of(bc), (Bytes{0x05, 0x04, 0x42, 0x43, 0x44, 0x45}));
  HBKey<255> two = Key({0x04, 0x01, 0x41, 0x01, 0x42});
  two.CombineSubKeys();
  EXPECT_EQ(Of(two), (Bytes{0x04, 0x03, 0x41, 0x01, 0x42}));
}

TEST(HBAbstractKeyTest, InvertGivesDescendingOrder) {
  HBKey<255> a(0x41);
  EXPECT_TRUE(a.Invert());
  EXPECT_EQ(Of(a), (Bytes{0x04, 0x03, 0xBE, 0xFF, 0xFF}));
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    Bytes x(1 + rng() % 4), y(1 + rng() % 4);
    for (auto& v : x) v = uint8_t(rng() % 3 + 0x40);
    for (auto& v : y) v = uint8_t(rng() % 3 + 0x40);
    HBKey<255> kx, ky;
    kx.Set(x.data(), uint32_t(x.size()));
    ky.Set(y.data(), uint32_t(y.size()));
    int before = CompareKeys(kx, ky);
    kx.Invert();
    ky.Invert();
    int after = CompareKeys(kx, ky);
    ASSERT_EQ((before > 0) - (before < 0), (after < 0) - (after > 0));
  }
}

TEST(HBAbstractKeyTest, RawIncrementAndMidpoint) {
  struct Case {
    Bytes in, out;
  };
  const Case cases[] = {
      {{0x02, 0x01, 0xFF}, {0x03, 0x02, 0x01, 0x00}},
      {{0x03, 0x02, 0x12, 0xFF}, {0x03, 0x02, 0x13, 0x00}},
      {{0x00}, {0x02, 0x01, 0x01}},
      {{0x01, 0x00}, {0x02, 0x01, 0x01}},
      {{0x03, 0x02, 0xFF, 0xFF}, {0x04, 0x03, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    HBKey<255> k = Key(c.in);
    EXPECT_TRUE(k.IncrementRawKey());
    EXPECT_EQ(Of(k), c.out);
  }
  struct Mid {
    Bytes lo, hi;
    int32_t result;
    Bytes out;
  };
  const Mid mids[] = {
      {{0x02, 0x01, 0x10}, {0x02, 0x01, 0x20}, 0, {0x02, 0x01, 0x18}},
      {{0x03, 0x02, 0x41, 0x10}, {0x03, 0x02, 0x41, 0x13}, 0, {0x03, 0x02, 0x41, 0x11}},
      {{0x02, 0x01, 0x41}, {0x03, 0x02, 0x41, 0x80}, 0, {0x03, 0x02, 0x41, 0x40}},
      {{0x03, 0x02, 0x41, 0x80}, {0x02, 0x01, 0x41}, 1, {}},
      {{0x02, 0x01, 0x41}, {0x01, 0x00}, 1, {}},
  };
  for (const Mid& m : mids) {
    HBKey<255> out;
    EXPECT_EQ(out.Interpolate(Key(m.lo), Key(m.hi)), m.result);
    if (m.result == 0) {
      EXPECT_EQ(Of(out), m.out);
    }
  }
}

TEST(HBAbstractKeyTest, CopyValidChecksStoredKeys) {
  struct Case {
    Bytes src;
    uint32_t maxLen;
    bool ok;
  };
  const Case cases[] = {
      {{0x01, 0x00}, 10, false},
      {{0x02, 0x00, 0x41}, 10, true},
      {{0x00}, 10, true},
      {{0x03, 0x01, 0x41, 0x05}, 10, false},  // last sub-key runs past L
      {{0x04, 0x01, 0x41, 0x01, 0x42}, 3, false},
      {{0x04, 0x01, 0x41, 0x01, 0x42}, 4, true},
  };
  for (const Case& c : cases) {
    auto exact = Exact(c.src);
    HBKey<255> dst(0x77);
    EXPECT_EQ(dst.CopyValid(HBAbstractKey::FromBytes(exact.get()), c.maxLen), c.ok);
    EXPECT_EQ(Of(dst), c.ok ? c.src : Of(KBegin));
  }
  std::unique_ptr<uint8_t[]> copy(HBKey<3>(0x41).CreateCopy());
  EXPECT_EQ(copy[0], 2);
  EXPECT_EQ(copy[2], 0x41);
}

TEST(HBAbstractKeyTest, TextFormRoundTripsAndRejectsBadText) {
  HBKey<255> k = Key({0x05, 0x01, 0x41, 0x02, 0x42, 0x43});
  unistring text;
  k.InternalKeyToText(text);
  EXPECT_EQ(text, unistring(u"41.4243"));
  HBKey<255> back;
  EXPECT_TRUE(back.InternalTextToKey(text, int32_t(text.size()), 255));
  EXPECT_EQ(Of(back), Of(k));
  KNull.InternalKeyToText(text);
  EXPECT_TRUE(text.empty());

  struct Case {
    std::u16string text;
    bool ok;
    Bytes bytes;
  };
  const Case cases[] = {
      {u"abc", true, {0x03, 0x02, 0x0A, 0xBC}},  // odd count: first digit alone
      {u"1\uE0002F", true, {0x04, 0x01, 0x01, 0x01, 0x2F}},
      {u"12.zz", false, {0x00}},
      {u"12..34", false, {0x00}},
      {std::u16string(441, u'1'), false, {0x00}},
  };
  for (const Case& c : cases) {
    HBKey<255> out(0x55);
    EXPECT_EQ(out.InternalTextToKey(unistring(c.text), int32_t(c.text.size()), 255), c.ok);
    EXPECT_EQ(Of(out), c.bytes);
  }
  // 300 digits make 150 bytes: two such pieces pass 255.
  std::u16string two = std::u16string(300, u'1') + u"." + std::u16string(300, u'2');
  HBKey<255> out;
  EXPECT_FALSE(out.InternalTextToKey(unistring(two), int32_t(two.size()), 255));
  // A key that would reach the capacity is refused.
  EXPECT_FALSE(out.InternalTextToKey(unistring(u"0102"), 4, 3));
  EXPECT_TRUE(out.InternalTextToKey(unistring(u"0102"), 4, 4));
}

TEST(HBAbstractKeyTest, HashesAndTextKeys) {
  EXPECT_EQ(KNull.Hash(), 0u);
  HBKey<255> k = Key({0x03, 0x02, 0x41, 0x42});
  EXPECT_EQ(k.Hash(), 0xC8u);  // 02 -> 45 -> C8
  HBKey<255> two = Key({0x05, 0x01, 0x01, 0x02, 0x41, 0x42});
  EXPECT_EQ(two.SubKeyHash(2), 0xC8u);
  EXPECT_EQ(two.SubKeyHash(9), 0xC8u);
  // The shift-by-20 feedback matters for long keys.
  Bytes longBytes(100, 0xFF);
  HBKey<255> lk;
  lk.Set(longBytes.data(), 100);
  uint32_t h = 0;
  const uint8_t* b = lk.GetBytes();
  for (uint32_t i = 1; i <= lk.GetLength(); ++i) h = (h << 1) ^ (h >> 20) ^ b[i];
  EXPECT_EQ(lk.Hash(), h);

  HBKey<255> t;
  // No room for a sort key: the key falls back to KBegin.
  t.SetTextKeyValue(u"abc", Locale::Type(4), 2);
  EXPECT_EQ(Of(t), Of(KBegin));
  // The empty text's sort key (its level separators) sorts before any word.
  HBKey<255> empty, word;
  empty.SetTextKeyValue(u"", Locale::Type(4), 30);
  word.SetTextKeyValue(u"a", Locale::Type(4), 30);
  EXPECT_LT(CompareKeys(empty, word), 0);
  t.SetTextKeyValue(u"abcdefghijklmnopqrstuvwxyz", Locale::Type(4), 12);
  EXPECT_EQ(t.GetLength(), 11);  // one sub-key of at most maxLen - 2 bytes
  EXPECT_EQ(t.GetBytes()[1], 10);
  HBKey<255> lower, upper;
  lower.SetTextKeyValue(u"abc", Locale::Type(4), 64);
  upper.SetTextKeyValue(u"abd", Locale::Type(4), 64);
  EXPECT_LT(CompareKeys(lower, upper), 0);
}

TEST(HBAbstractKeyTest, CompositeKeyOrder) {
  HBCompositeKey empty, a, ab, b;
  a.AddKey(HBKey<3>(1));
  ab.AddKey(HBKey<3>(1));
  ab.AddKey(HBKey<3>(2));
  b.AddKey(HBKey<3>(2));
  EXPECT_TRUE(empty < a);
  EXPECT_FALSE(a < empty);
  EXPECT_TRUE(a < ab);
  EXPECT_TRUE(ab < b);
  EXPECT_FALSE(b < ab);
  EXPECT_FALSE(a < a);
}

// The counter transformer, driven as the storage drives it: the stored
// value is read into its proxy, the call operator runs, and the proxy's
// content is what gets stored.
TEST(HBAbstractKeyTest, SerialKeyIncrementerHandsOutConsecutiveNumbers) {
  struct Case {
    bool stored;
    uint64_t counter;
    uint32_t count;
    uint64_t first, last;
  };
  const Case cases[] = {
      {true, 10, 3, 11, 13}, {false, 0, 1, 1, 1},  {false, 0, 0, 1, 1},
      {true, 127, 1, 128, 128}, {true, 126, 5, 127, 131},
  };
  for (const Case& c : cases) {
    HBKey<255> key;
    SerialKeyIncrementer inc(key, c.count);
    HBSerialKey<9> stored(c.counter);
    if (c.stored) {
      BlobProxy* proxy = inc.GetProxy();
      proxy->SetPosition(0);
      ASSERT_TRUE(proxy->Write(stored.GetBytes() + 1, stored.GetLength()));
    }
    ASSERT_TRUE(inc(c.stored));
    BlobProxy* proxy = inc.GetProxy();
    Bytes out(proxy->GetData(), proxy->GetData() + proxy->GetSize());
    HBSerialKey<9> last(c.last);
    EXPECT_EQ(out, Bytes(last.GetBytes() + 1, last.GetBytes() + last.GetSize()));
    EXPECT_EQ(inc.GetFirst().GetSerialKeyValue(), c.first);
  }
}

}  // namespace
}  // namespace HBAbstractKey_test
}  // namespace Velmar

// Serial numbers taken from a hierarchy of a database file.
namespace Velmar {
namespace HBAbstractKey_test {
namespace {

TEST(HBAbstractKeyFileTest, GenerateSerialKeyTakesConsecutiveNumbers) {
  testing::TempFolder folder;
  testing::EngineScope engine(false);
  HBFile file(testing::PathOf(folder.File("k.qnr12")));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  {
    HBPosition fresh(&file, HBKey<3>(0x10));
    HBKey<255> key;
    ASSERT_EQ(key.GenerateSerialKey(fresh, 1).code, 0);
    EXPECT_EQ(key.GetSerialKeyValue(), 1u);  // a fresh hierarchy starts at 1

    HBPosition h(&file, HBKey<3>(0x11));
    HBSerialKey<9> ten(10);
    h.Put(KSerNum, ten.GetBytes() + 1, ten.GetLength());
    ASSERT_EQ(key.GenerateSerialKey(h, 3).code, 0);
    EXPECT_EQ(key.GetSerialKeyValue(), 11u);  // the first of three
    uint8_t stored[16];
    uint32_t size = 0;
    h.Get(KSerNum, stored, size, sizeof stored);
    EXPECT_EQ(Bytes(stored, stored + size), (Bytes{0x01, 0x0D}));  // the last, 13, is kept
  }
  ASSERT_EQ(file.Close().code, 0);
}

TEST(HBAbstractKeyFileTest, RegenerateSerialKeySkipsTakenNumbers) {
  testing::TempFolder folder;
  testing::EngineScope engine(false);
  HBFile file(testing::PathOf(folder.File("r.qnr12")));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  {
    HBPosition records(&file, HBKey<3>(0x20));
    HBPosition counter(&file, HBKey<3>(0x21));
    for (uint64_t n : {1, 2, 3, 5}) ASSERT_TRUE(records.PutNode(HBSerialKey<9>(n)));
    counter.Put(KSerNum, HBSerialKey<9>(2));

    // 1 collides: 2 and 3 are taken too, 4 is free.
    HBSerialKey<9> key(1);
    ASSERT_TRUE(key.RegenerateSerialKey(records, counter));
    EXPECT_EQ(key.GetSerialKeyValue(), 4u);
    EXPECT_EQ(records.Get(HBSerialKey<9>(4)), 2u);  // a hierarchy entry now
    HBKey<10> stored;
    ASSERT_NE(counter.Get(KSerNum, stored, 10), 0u);
    EXPECT_EQ(CompareKeys(stored, HBSerialKey<9>(4)), 0);  // raised to 4

    // A counter already higher stays; 5 is taken, so 6.
    counter.Put(KSerNum, HBSerialKey<9>(9));
    HBSerialKey<9> again(4);
    ASSERT_TRUE(again.RegenerateSerialKey(records, counter));
    EXPECT_EQ(again.GetSerialKeyValue(), 6u);
    ASSERT_NE(counter.Get(KSerNum, stored, 10), 0u);
    EXPECT_EQ(CompareKeys(stored, HBSerialKey<9>(9)), 0);
  }
  ASSERT_EQ(file.Close().code, 0);
}

}  // namespace
}  // namespace HBAbstractKey_test
}  // namespace Velmar

// AES known answers computed independently with the openssl command line
// (openssl enc -aes-{128,256}-cbc -K ... -iv ... [-nopad]); keystream
// answers with Python's hashlib.
#include "Velmar/Support/Utilities/Encrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "Velmar/Support/Utilities/CryptoTestUtil.h"
#include "Velmar/Support/Utilities/PasswordHash.h"

namespace Velmar {
namespace Encrypt_test {
namespace {

using CryptoTest::Bytes;
using CryptoTest::Hex;
using CryptoTest::Unhex;

const std::vector<uint8_t> kKey256 = Unhex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
const std::vector<uint8_t> kKey128 = Unhex("2B7E151628AED2A6ABF7158809CF4F3C");
const std::vector<uint8_t> kIV = Unhex("0F0E0D0C0B0A09080706050403020100");
const std::string kPlain32 = "0123456789abcdef0123456789ABCDEF";
const std::string kPlain19 = "The quick brown fox";

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST(AESTest, OneShotKnownAnswers) {
  struct Case {
    int type;
    const std::vector<uint8_t>* key;
    const char* expected;
  } cases[] = {
      {kAES256, &kKey256, "7862A071DA19F3286DCD4CA7CA9C6E3E98B90BC7AE613C1DF3A515515D2B7365"},
      {kAES128, &kKey128, "02CF2D6A0C88ED6CA2A3C2D9CE1475D4DD9DD3175799DAA766C5C734B7525BEB"},
  };
  for (const Case& c : cases) {
    uint8_t out[32], back[32];
    const auto in = Bytes(kPlain32);
    ASSERT_EQ(Encrypt_With_AES(c.type, out, in.data(), 32, c.key->data(),
                               static_cast<uint32_t>(c.key->size()), kIV.data()).code, 0);
    EXPECT_EQ(Hex(out, 32), c.expected);
    ASSERT_EQ(Decrypt_With_AES(c.type, back, out, 32, c.key->data(),
                               static_cast<uint32_t>(c.key->size()), kIV.data()).code, 0);
    EXPECT_EQ(std::string(back, back + 32), kPlain32);
  }
}

TEST(AESTest, OneShotRefusals) {
  uint8_t out[32];
  const auto in = Bytes(kPlain32);
  EXPECT_EQ(Encrypt_With_AES(3, out, in.data(), 32, kKey256.data(), 32, kIV.data()).code, -1);
  // A 16-byte key is too short for AES-256: never read past it.
  EXPECT_EQ(Encrypt_With_AES(kAES256, out, in.data(), 32, kKey128.data(), 16, kIV.data()).code, -1);
  EXPECT_EQ(Encrypt_With_AES(kAES128, out, in.data(), 31, kKey128.data(), 16, kIV.data()).code, -1);
}

TEST(AESTest, PaddedKnownAnswers) {
  const auto in = Bytes(kPlain19);
  uint32_t n = 0;
  std::unique_ptr<uint8_t[]> enc(Encrypt_AES_encrypt(in.data(), 19, kKey128.data(), 16, &n, kIV.data()));
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(Hex(enc.get(), n), "43CD97C5005B2E51BFB1994E4C12CA8335D1388F81670951BC5458DC7AB60625");
  std::unique_ptr<uint8_t[]> zero(Encrypt_AES_encrypt(in.data(), 19, kKey128.data(), 16, &n, nullptr));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(Hex(zero.get(), n), "16FA658731002AD6E34A2FA00F290D9FA1678727F212FDFF1697627B2F65CC36");
  uint32_t m = 0;
  std::unique_ptr<uint8_t[]> dec(Encrypt_AES_decrypt(enc.get(), 32, kKey128.data(), 16, &m, kIV.data()));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(std::string(dec.get(), dec.get() + m), kPlain19);
  // A wrong key fails the padding check (almost always) or gives other bytes.
  std::vector<uint8_t> wrong = kKey128;
  wrong[0] ^= 1;
  std::unique_ptr<uint8_t[]> bad(Encrypt_AES_decrypt(enc.get(), 32, wrong.data(), 16, &m, kIV.data()));
  if (bad) {
    EXPECT_NE(std::string(bad.get(), bad.get() + m), kPlain19);
  }
}

TEST(AESTest, StreamingWithDefaultIV) {
  const auto in = Bytes(kPlain19);
  EVP_CIPHER_CTX* ctx = Encrypt_AES_init(kAES256, kKey256.data(), 32, nullptr, 0);
  ASSERT_NE(ctx, nullptr);
  uint8_t out[64];
  uint32_t a = 0, b = 0;
  ASSERT_EQ(Encrypt_AES_update(ctx, in.data(), 19, out, &a), 1);
  ASSERT_EQ(Encrypt_AES_final(ctx, out + a, &b), 1);
  // openssl enc -aes-256-cbc with the default IV of the settings.
  ASSERT_EQ(Hex(CryptoSettings::Defaults().aesDefaultIV.data(), 16), "3FA26D19E471C8059B562ED3874CF16A");
  EXPECT_EQ(Hex(out, a + b), "CEB12AC23B54E26AB329E2C2E054D47DF5D5198FFCEAA720889E4AD38D2B36A0");
  // An IV of another length falls back on the default IV too.
  ctx = Decrypt_AES_init(kAES256, kKey256.data(), 32, kIV.data(), 8);
  uint8_t back[64];
  ASSERT_EQ(Decrypt_AES_update(ctx, out, a + b, back, &a), 1);
  ASSERT_EQ(Decrypt_AES_final(ctx, back + a, &b), 1);
  EXPECT_EQ(std::string(back, back + a + b), kPlain19);
}

TEST(AESTest, ChunkedRunsMatchOneRun) {
  const auto data = Random(10000, 1);
  // One run, new output buffer.
  uint8_t* whole = nullptr;
  uint32_t wholeLen = 10000;
  std::vector<uint8_t> copy = data;
  ASSERT_EQ(EncryptBufferAES(kAES128, copy.data(), 10000, kKey128.data(), 16, false, &whole, &wholeLen,
                             nullptr).code, 0);
  EXPECT_EQ(wholeLen, 10016u);
  // Three chunks carrying the context.
  ChunkBufferInfo info;
  std::vector<uint8_t> chunked;
  const uint32_t cuts[] = {0, 5000, 8192, 10000};
  for (int i = 0; i < 3; ++i) {
    info.mLastChunk = i == 2;
    std::vector<uint8_t> out(6000);
    uint8_t* p = out.data();
    uint32_t n = static_cast<uint32_t>(out.size());
    ASSERT_EQ(EncryptBufferAES(kAES128, copy.data() + cuts[i], cuts[i + 1] - cuts[i], kKey128.data(), 16,
                               false, &p, &n, &info).code, 0);
    chunked.insert(chunked.end(), out.begin(), out.begin() + n);
  }
  EXPECT_EQ(info.mContext, nullptr);
  EXPECT_EQ(Hex(chunked.data(), chunked.size()), Hex(whole, wholeLen));
  // Decrypting in place gives the data back.
  uint8_t* dst = nullptr;
  uint32_t n = wholeLen;
  ASSERT_EQ(DecryptBufferAES(kAES128, whole, wholeLen, kKey128.data(), 16, true, &dst, &n, nullptr).code, 0);
  EXPECT_EQ(dst, whole);
  ASSERT_EQ(n, 10000u);
  EXPECT_EQ(std::memcmp(whole, data.data(), 10000), 0);
  std::free(whole);
}

TEST(AESTest, ChunkedOutputTooSmallFails) {
  auto data = Random(100, 2);
  std::vector<uint8_t> out(100);
  uint8_t* p = out.data();
  uint32_t n = 100;  // the padding block does not fit
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(EncryptBufferAES(kAES128, data.data(), 100, kKey128.data(), 16, false, &p, &n, nullptr).code, -1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("larger than buffer in final"), std::string::npos);
}

TEST(SealedBytesTest, RoundTripsAndLimits) {
  const auto key = Bytes("a sealing key!!!");
  const auto iv = Bytes("iv");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i % 37) + ";";
  const auto data = Bytes(text);
  uint32_t n1 = 0, n2 = 0;
  std::unique_ptr<uint8_t[]> s1(Encrypt_EncryptBytes_AES(data.data(), static_cast<uint32_t>(data.size()),
                                                         key.data(), 16, &n1, iv.data(), 2));
  std::unique_ptr<uint8_t[]> s2(Encrypt_EncryptBytes_AES(data.data(), static_cast<uint32_t>(data.size()),
                                                         key.data(), 16, &n2, iv.data(), 2));
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  EXPECT_NE(Hex(s1.get(), n1), Hex(s2.get(), n2));  // the filler differs
  for (auto* s : {&s1, &s2}) {
    uint32_t m = 0;
    std::unique_ptr<uint8_t[]> back(Encrypt_DecryptBytes_AES(s->get(), s == &s1 ? n1 : n2, key.data(), 16,
                                                             &m, iv.data(), 2));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back.get(), back.get() + m), text);
  }
  // Small and incompressible data, and the default IV.
  for (size_t size : {1u, 2u, 3u, 1000u, 70000u}) {
    const auto r = Random(size, static_cast<unsigned>(size));
    uint32_t n = 0, m = 0;
    std::unique_ptr<uint8_t[]> s(Encrypt_EncryptBytes_AES(r.data(), static_cast<uint32_t>(size), key.data(),
                                                          16, &n, nullptr, 0));
    ASSERT_NE(s, nullptr) << size;
    std::unique_ptr<uint8_t[]> back(Encrypt_DecryptBytes_AES(s.get(), n, key.data(), 16, &m, nullptr, 0));
    ASSERT_NE(back, nullptr) << size;
    EXPECT_EQ(Hex(back.get(), m), Hex(r.data(), size));
  }
  std::vector<uint8_t> big(5120001, 'x');
  uint32_t n = 7;
  EXPECT_EQ(Encrypt_EncryptBytes_AES(big.data(), 5120001, key.data(), 16, &n, nullptr, 0), nullptr);
  EXPECT_EQ(n, 0u);
  std::unique_ptr<uint8_t[]> most(Encrypt_EncryptBytes_AES(big.data(), 5120000, key.data(), 16, &n, nullptr, 0));
  ASSERT_NE(most, nullptr);
  uint32_t m = 0;
  std::unique_ptr<uint8_t[]> back(Encrypt_DecryptBytes_AES(most.get(), n, key.data(), 16, &m, nullptr, 0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(m, 5120000u);
  uint32_t refused = 0;
  EXPECT_EQ(Encrypt_EncryptBytes_AES(big.data(), 10, key.data(), 0, &refused, nullptr, 0), nullptr);
  EXPECT_EQ(Encrypt_EncryptBytes_AES(big.data(), 10, key.data(), 16, &refused, iv.data(), 0), nullptr);
  // Damaged sealed bytes give null, never a crash.
  for (uint32_t cut : {0u, 16u, n - 16}) {
    std::vector<uint8_t> damaged(most.get(), most.get() + n);
    damaged[cut] ^= 0xFF;
    std::unique_ptr<uint8_t[]> d(Encrypt_DecryptBytes_AES(damaged.data(), n, key.data(), 16, &m, nullptr, 0));
    if (d) {
      EXPECT_NE(Hex(d.get(), std::min<uint32_t>(m, 64)), Hex(big.data(), std::min<uint32_t>(m, 64)));
    }
  }
}

TEST(ShuffleTest, RoundTripAndFormat) {
  for (int size : {1, 2, 5, 100, 4099}) {
    const auto src = Random(static_cast<size_t>(size), static_cast<unsigned>(size) + 7);
    std::vector<uint8_t> expanded(static_cast<size_t>(size) * 3 + 4, 0xEE);
    const int w = Encrypt_ShuffleExpand(expanded.data(), size * 3, src.data(), size);
    ASSERT_GE(w, size * 2);
    ASSERT_LE(w, size * 3);
    EXPECT_EQ(expanded[static_cast<size_t>(size) * 3], 0xEE);  // nothing past the length
    std::vector<uint8_t> back(static_cast<size_t>(size) / 1 + 1);
    const int n = Encrypt_ShuffleCondense(back.data(), size + 1, expanded.data(), w);
    ASSERT_EQ(n, size);
    EXPECT_EQ(Hex(back.data(), size), Hex(src.data(), src.size()));
  }
  // Any filler decodes; this layout is written by hand from the rule.
  // p=0: filler 0x02 (bit 0 clear, p 0) -> one filler, byte 'A' at 1.
  // p=2: filler 0x00, p even -> second filler at 3, byte 'B' at 4.
  // p=5: filler 0x01 (bit 0 set) -> second filler at 6, byte 'C' at 7.
  // p=8: filler 0x04, p even -> filler at 9, byte 'D' at 10.
  const uint8_t hand[] = {0x02, 'A', 0x00, 0x99, 'B', 0x01, 0x77, 'C', 0x04, 0x55, 'D'};
  uint8_t out[8];
  ASSERT_EQ(Encrypt_ShuffleCondense(out, 8, hand, sizeof hand), 4);
  EXPECT_EQ(std::string(out, out + 4), "ABCD");
  EXPECT_EQ(Encrypt_ShuffleExpand(nullptr, 10, hand, 3), 0);
  EXPECT_EQ(Encrypt_ShuffleCondense(out, 0, hand, 3), 0);
  // A destination too small for the next group stops before it.
  uint8_t tight[5];
  const int w = Encrypt_ShuffleExpand(tight, 4, hand, 10);
  EXPECT_LE(w, 4);
}

TEST(ObscureTest, KeystreamKnownAnswerAndInverse) {
  PasswordHash key;
  std::vector<uint8_t> k(20);
  for (int i = 0; i < 20; ++i) k[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  key.SetData(k.data(), 20);
  const auto salt = Bytes("pepper");
  std::vector<uint8_t> buf(40, 0);
  ASSERT_TRUE(Encrypt_ObscureBytes(buf.data(), 40, salt.data(), 6, key));
  EXPECT_EQ(Hex(buf.data(), 40),
            "0416F19BC071EF2AB7D3985054DA99FC8F737AAAD9685A85092D466031C1EBEA1D4FFE78801E6271");
  const auto big = Random(1000, 3);
  auto twice = big;
  ASSERT_TRUE(Encrypt_ObscureBytes(twice.data(), 1000, salt.data(), 6, key));
  EXPECT_NE(twice, big);
  ASSERT_TRUE(Encrypt_ObscureBytes(twice.data(), 1000, salt.data(), 6, key));
  EXPECT_EQ(twice, big);
  PasswordHash shortKey(8);
  EXPECT_FALSE(Encrypt_ObscureBytes(twice.data(), 10, salt.data(), 6, shortKey));
  EXPECT_EQ(twice, big);
}

TEST(BitsTest, XorsetOnceAtEveryAlignment) {
  alignas(4096) static uint8_t dst[4096 + 64];
  alignas(4096) static uint8_t src[4096 + 64];
  const auto d0 = Random(sizeof dst, 4), s0 = Random(sizeof src, 5);
  for (size_t len : {size_t{4096}, size_t{4095}, size_t{16}, size_t{15}, size_t{1}, size_t{0}}) {
    for (size_t da = 0; da < 16; ++da) {
      for (size_t sa = 0; sa < 16; ++sa) {
        std::memcpy(dst, d0.data(), sizeof dst);
        std::memcpy(src, s0.data(), sizeof src);
        xorset(dst + da, src + sa, len);
        for (size_t i = 0; i < sizeof dst; ++i) {
          const bool inside = i >= da && i < da + len;
          const uint8_t want = inside ? d0[i] ^ s0[i - da + sa] : d0[i];
          ASSERT_EQ(dst[i], want) << "len " << len << " dst+" << da << " src+" << sa << " at " << i;
        }
        xorset(dst + da, src + sa, len);
        ASSERT_EQ(std::memcmp(dst, d0.data(), sizeof dst), 0);
      }
    }
  }
}

TEST(BitsTest, XorcpyMasksAndCounts) {
  alignas(16) uint8_t a[64], b[64], d[64];
  const auto ra = Random(64, 6), rb = Random(64, 7);
  std::memcpy(a, ra.data(), 64);
  std::memcpy(b, rb.data(), 64);
  for (size_t off : {0u, 1u, 3u}) {
    xorcpy(d + off, a + off, b + off, 64 - off);
    for (size_t i = off; i < 64; ++i) ASSERT_EQ(d[i], a[i] ^ b[i]);
  }
  uint8_t x[16], y[16];
  std::memset(x, 0xF0, 16);
  std::memset(y, 0x3C, 16);
  m128i_and(x, y);
  EXPECT_EQ(x[0], 0x30);
  m128i_or(x, y);
  EXPECT_EQ(x[15], 0x3C);
  m128i_xor_and(x, y);
  EXPECT_EQ(x[7], 0x00);
  m128i_and(nullptr, y);
  const uint64_t ones = ~uint64_t{0};
  EXPECT_EQ(BitCountOnInt64(&ones), 64);
  EXPECT_EQ(BitCountOnInt32(0x80000001u), 2);
}

// Known answers of RFC 4231 (test cases 1, 2 and 6: a key longer than
// the block) and agreement with the MAC context of the digests.
TEST(HMACTest, KnownAnswersAndRefusals) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    uint8_t mac[32];
    ASSERT_TRUE(Encrypt_HMAC_SHA256(reinterpret_cast<const uint8_t*>(c.key.data()),
                                    static_cast<uint32_t>(c.key.size()), c.data.data(),
                                    c.data.size(), mac));
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", mac[i]);
    EXPECT_STREQ(hex, c.mac);
  }
  uint8_t mac[32];
  const uint8_t key[4] = {1, 2, 3, 4};
  EXPECT_FALSE(Encrypt_HMAC_SHA256(nullptr, 4, "x", 1, mac));
  EXPECT_FALSE(Encrypt_HMAC_SHA256(key, 0, "x", 1, mac));
  EXPECT_FALSE(Encrypt_HMAC_SHA256(key, 4, nullptr, 1, mac));
  EXPECT_FALSE(Encrypt_HMAC_SHA256(key, 4, "x", 1, nullptr));
  EXPECT_TRUE(Encrypt_HMAC_SHA256(key, 4, nullptr, 0, mac));
}

TEST(RandomTest, FillsAndRefusesBadArguments) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(Random_Bytes(a, 32), 1);
  ASSERT_EQ(Random_Bytes(b, 32), 1);
  EXPECT_NE(std::memcmp(a, b, 32), 0);
  EXPECT_NE(Random_Bytes(nullptr, 4), 1);
  EXPECT_NE(Random_Bytes(a, -1), 1);
}

}  // namespace
}  // namespace Encrypt_test
}  // namespace Velmar

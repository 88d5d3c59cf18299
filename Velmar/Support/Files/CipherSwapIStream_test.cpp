#include "Velmar/Support/Files/CipherSwapIStream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "Velmar/Support/Files/CacheItem.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"

namespace Velmar {
namespace CipherSwapIStream_test {
namespace {

// A byte buffer that hands out its content in units of at most `unit`
// bytes, like a windowed ByteBuffer.
class UnitBuffer {
 public:
  UnitBuffer(std::string bytes, uint32_t unit) : mBytes(std::move(bytes)), mUnit(unit) {}
  const char* GetUnitPointerInternal(uint32_t offset, uint32_t* count) const {
    if (offset >= mBytes.size()) {
      *count = 0;
      return nullptr;
    }
    *count = std::min<uint32_t>({*count, mUnit, static_cast<uint32_t>(mBytes.size() - offset)});
    return mBytes.data() + offset;
  }
  uint32_t GetSize() const { return static_cast<uint32_t>(mBytes.size()); }

 private:
  std::string mBytes;
  uint32_t mUnit;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 5);
  return s;
}

std::string ReadAll(std::istream& s) {
  std::string out;
  char c;
  while (s.get(c)) out.push_back(c);
  return out;
}

// The reference: OpenSSL in one call, with the same key and vector.
std::string Reference(const std::string& in, int keyType, const std::string& key) {
  unsigned char k[32] = {};
  std::copy_n(key.begin(), std::min<size_t>(key.size(), 32), k);
  uint8_t iv[16];
  CipherSwapIStreamSettings::GetDefaultIV(iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, keyType == 1 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, k, iv);
  std::string out(in.size() + 16, '\0');
  int n = 0, f = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &f);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + f));
  return out;
}

TEST(CipherSwapIStreamTest, RoundTripsMatchOpenSSL) {
  const std::string key = "a key of some length";
  for (int keyType : {1, 2}) {
    for (size_t length : {0, 1, 15, 16, 17, 4095, 4096, 4097, 10000}) {
      for (uint32_t unit : {4096u, 7u}) {
        const std::string plain = Pattern(length);
        UnitBuffer source(plain, unit);
        EncryptSwapIStream enc(source, static_cast<int8_t>(keyType), key.data(),
                               static_cast<uint32_t>(key.size()), 12345);
        EXPECT_EQ(enc.SizeOf(), 12345u);
        const std::string sealed = ReadAll(enc);
        const std::string context =
            "type " + std::to_string(keyType) + " length " + std::to_string(length);
        if (length == 0) {
          EXPECT_TRUE(sealed.empty());
          EXPECT_EQ(enc.SizeOf(), 12345u) << "no final step for an empty source";
          continue;
        }
        EXPECT_EQ(sealed, Reference(plain, keyType, key)) << context;
        EXPECT_EQ(sealed.size(), (length / 16 + 1) * 16) << context;
        EXPECT_EQ(enc.SizeOf(), sealed.size()) << context;

        auto* owned = new UnitBuffer(sealed, unit);
        DecryptSwapIStream dec(owned, static_cast<int8_t>(keyType), key.data(),
                               static_cast<uint32_t>(key.size()), 0);
        EXPECT_EQ(ReadAll(dec), plain) << context << " unit " << unit;
        EXPECT_EQ(dec.SizeOf(), length) << context;
      }
    }
  }
}

TEST(CipherSwapIStreamTest, KeyIsCopiedAndBadInputEndsTheStream) {
  const std::string plain = Pattern(5000);
  std::string sealed;
  {
    char* key = new char[16];
    std::fill_n(key, 16, 'k');
    UnitBuffer source(plain, 4096);
    EncryptSwapIStream enc(source, 1, key, 16, 0);
    delete[] key;  // the stream holds its own copy
    sealed = ReadAll(enc);
  }
  const std::string key(16, 'k');
  {
    UnitBuffer src(sealed, 4096);
    DecryptSwapIStream good(src, 1, key.data(), 16, 0);
    EXPECT_EQ(ReadAll(good), plain);
  }
  // A wrong key: the padding check fails, the stream ends early.
  UnitBuffer src(sealed, 4096);
  DecryptSwapIStream wrong(src, 1, "other key", 9, 0);
  std::string got = ReadAll(wrong);
  EXPECT_LT(got.size(), plain.size());
  EXPECT_NE(got, plain.substr(0, got.size()));

  // Damaged data: cut to a length that is not a whole block.
  UnitBuffer cut(sealed.substr(0, sealed.size() - 3), 4096);
  DecryptSwapIStream damaged(cut, 1, key.data(), 16, 77);
  EXPECT_LT(ReadAll(damaged).size(), plain.size());

  // An unknown key type produces nothing at all.
  UnitBuffer any(plain, 4096);
  EncryptSwapIStream none(any, 3, key.data(), 16, 0);
  EXPECT_EQ(ReadAll(none), "");
}

TEST(CipherSwapIStreamTest, SeeksRerunTheCipher) {
  const std::string plain = Pattern(9000);
  const std::string key(32, 'z');
  UnitBuffer source(Reference(plain, 2, key), 4096);
  DecryptSwapIStream s(source, 2, key.data(), 32, 9000);
  EXPECT_EQ(s.SizeOf(), 9000u);
  std::string first(5000, '\0');
  s.read(first.data(), 5000);
  EXPECT_EQ(first, plain.substr(0, 5000));

  struct Seek {
    std::streamoff off;
    std::ios_base::seekdir dir;
    std::streamoff expect;  // -1: fails
  } seeks[] = {{0, std::ios_base::beg, 0},      {4100, std::ios_base::beg, 4100},
               {10, std::ios_base::cur, 4110},  {-20, std::ios_base::cur, 4090},
               {-1, std::ios_base::end, 8999},  {100, std::ios_base::beg, 100},
               {9000, std::ios_base::beg, 9000}, {9001, std::ios_base::beg, -1}};
  for (const Seek& k : seeks) {
    s.clear();
    s.seekg(k.off, k.dir);
    if (k.expect < 0) {
      EXPECT_TRUE(s.fail()) << k.off;
      continue;
    }
    ASSERT_FALSE(s.fail()) << k.off;
    EXPECT_EQ(s.tellg(), k.expect);
    if (k.expect < 9000) {
      EXPECT_EQ(s.peek(), static_cast<unsigned char>(plain[k.expect])) << k.off;
    } else {
      EXPECT_EQ(s.peek(), EOF);
    }
  }
  s.clear();
  s.seekg(0);
  EXPECT_EQ(ReadAll(s), plain);
}

// A wrong key, damaged or cut data, and a source that stops short of its
// size end the decrypting stream with its bad bit set; a clean end does not.
TEST(CipherSwapIStreamTest, DataThatDoesNotDecryptFailsTheStream) {
  const std::string plain = Pattern(5000);
  const std::string key(16, 'k');
  const std::string sealed = Reference(plain, 1, key);

  // Hands out only its first `limit` bytes while announcing them all.
  class ShortBuffer : public UnitBuffer {
   public:
    ShortBuffer(std::string bytes, uint32_t limit) : UnitBuffer(std::move(bytes), 4096), mLimit(limit) {}
    const char* GetUnitPointerInternal(uint32_t offset, uint32_t* count) const {
      if (offset >= mLimit) {
        *count = 0;
        return nullptr;
      }
      *count = std::min(*count, mLimit - offset);
      return UnitBuffer::GetUnitPointerInternal(offset, count);
    }

   private:
    uint32_t mLimit;
  };

  std::string flipped = sealed;
  flipped[flipped.size() - 1] ^= 0x5A;  // the padding block
  struct Case {
    std::string data;
    std::string key;
    bool bad;
  } cases[] = {
      {sealed, key, false},
      {sealed, "other key", true},
      {flipped, key, true},
      {sealed.substr(0, sealed.size() - 3), key, true},
      {sealed.substr(0, sealed.size() - 16), key, true},
  };
  for (const Case& c : cases) {
    UnitBuffer src(c.data, 4096);
    DecryptSwapIStream s(src, 1, c.key.data(), static_cast<uint32_t>(c.key.size()), 0);
    const std::string got = ReadAll(s);
    EXPECT_EQ(s.bad(), c.bad) << c.data.size() << " " << c.key;
    if (!c.bad) {
      EXPECT_EQ(got, plain);
    }
  }
  ShortBuffer cut(sealed, 4096);
  DecryptSwapIStream s(cut, 1, key.data(), 16, 0);
  EXPECT_LT(ReadAll(s).size(), plain.size());
  EXPECT_TRUE(s.bad());
}

TEST(CipherSwapIStreamTest, ReadsADiskCacheItemAndDeletesIt) {
  const std::string plain = Pattern(6000);
  const std::string key(32, 'q');
  const std::string sealed = Reference(plain, 2, key);
  auto* item = new CacheItem(nullptr, u"/root/", u"sub/", u"name",
                             new ByteBuffer(sealed.data(), static_cast<uint32_t>(sealed.size()), 0),
                             false);
  {
    DecryptSwapIStream s(item, 2, key.data(), 32, 0);
    EXPECT_EQ(ReadAll(s), plain);
    EXPECT_FALSE(s.bad());
    s.clear();
    s.seekg(10);
    EXPECT_EQ(s.peek(), static_cast<unsigned char>(plain[10]));
  }  // ASan reports a leak if the item (and its buffer) were not deleted
  DecryptSwapIStream empty(static_cast<CacheItem*>(nullptr), 2, key.data(), 32, 5);
  EXPECT_EQ(ReadAll(empty), "");
  EXPECT_EQ(empty.SizeOf(), 5u);
}

}  // namespace
}  // namespace CipherSwapIStream_test
}  // namespace Velmar

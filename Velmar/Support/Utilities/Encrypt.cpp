// AES through OpenSSL's EVP cipher interface, the sealed-bytes format over
// zlib, the shuffle format, keystreams and bit operations.
//
// Sealed bytes are compressed the way OpenSSL's former zlib compression
// method did it: one deflate call with Z_SYNC_FLUSH on a fresh zlib stream,
// so the compressed bytes are a zlib stream ended by a sync flush rather
// than a finished one.  Opening accepts both.
//
// Every buffer that held plaintext, compressed plaintext or a key copy is
// wiped with SecureClear before it is released.
#include "Velmar/Support/Utilities/Encrypt.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Velmar/Support/Utilities/CryptoSettings.h"
#include "Velmar/Support/Utilities/PasswordHash.h"
#include "Velmar/Support/Core/SecureClear.h"

namespace Velmar {

namespace {

constexpr uint32_t kMaxSealed = 5120000;
constexpr uint32_t kPiece = 4096;
constexpr uint32_t kScratch = 4112;

const EVP_CIPHER* Cipher(int type) {
  if (type == kAES256) return EVP_aes_256_cbc();
  if (type == kAES128) return EVP_aes_128_cbc();
  return nullptr;
}


// A key copy of a fixed size, zero-padded and wiped on scope exit.
template <size_t N>
struct KeyCopy {
  KeyCopy(const uint8_t* key, uint32_t length) {
    if (key) std::memcpy(bytes, key, std::min<size_t>(length, N));
  }
  ~KeyCopy() { SecureClear(bytes, N); }
  uint8_t bytes[N] = {};
};

// Heap bytes wiped before release.
struct Wiped {
  Wiped(uint8_t* p, size_t n) : data(p), size(n) {}
  ~Wiped() {
    SecureClear(data, size);
    delete[] data;
  }
  uint8_t* data;
  size_t size;
};

Error OneShot(int type, uint8_t* output, const uint8_t* input, uint32_t length, const uint8_t* key,
              uint32_t keyLength, const uint8_t* iv, int encrypt) {
  const EVP_CIPHER* cipher = Cipher(type);
  if (!cipher || !key || keyLength < static_cast<uint32_t>(EVP_CIPHER_get_key_length(cipher)) ||
      length % 16 != 0 || length > INT_MAX - 32 || (length && (!input || !output))) {
    return -1;
  }
  if (length == 0) return 0;
  QN_EVP_CIPHER_CTX ctx;
  int n = 0, fin = 0;
  if (!ctx.Get() || EVP_CipherInit_ex(ctx.Get(), cipher, nullptr, key, iv ? iv : Encrypt_EncryptBytes_AES_secretSalt1(), encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.Get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.Get(), output, &n, input, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(ctx.Get(), output + n, &fin) != 1 || uint32_t(n + fin) != length) {
    return -1;
  }
  return 0;
}

uint8_t* PaddedRun(const uint8_t* data, uint32_t length, const uint8_t* key, uint32_t keyLength,
                   uint32_t* outLength, const uint8_t* iv, int encrypt) {
  if (outLength) *outLength = 0;
  if (!data || !key || !outLength || length > INT_MAX - 32) return nullptr;
  KeyCopy<17> k(key, keyLength);
  QN_EVP_CIPHER_CTX ctx;
  auto* out = new uint8_t[length + 20];
  int n = 0, fin = 0;
  if (!ctx.Get() ||
      EVP_CipherInit_ex(ctx.Get(), EVP_aes_128_cbc(), nullptr, k.bytes, iv, encrypt) != 1 ||
      EVP_CipherUpdate(ctx.Get(), out, &n, data, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(ctx.Get(), out + n, &fin) != 1) {
    SecureClear(out, length + 20);
    delete[] out;
    return nullptr;
  }
  *outLength = static_cast<uint32_t>(n + fin);
  return out;
}

EVP_CIPHER_CTX* InitStream(int type, const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                           uint32_t ivLength, int encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = Cipher(type);
  if (!ctx || !cipher) return ctx;
  KeyCopy<32> k(key, keyLength);
  const uint8_t* useIV = (ivLength == 16 && iv) ? iv : Encrypt_EncryptBytes_AES_secretSalt1();
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, k.bytes, useIV, encrypt) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  EVP_CIPHER_CTX_set_padding(ctx, 1);
  return ctx;
}

int UpdateStream(EVP_CIPHER_CTX* ctx, const uint8_t* input, uint32_t length, uint8_t* output,
                 uint32_t* outLength) {
  int n = 0;
  const int r = ctx && length <= INT_MAX - 32
                    ? EVP_CipherUpdate(ctx, output, &n, input, static_cast<int>(length))
                    : 0;
  if (outLength) *outLength = r == 1 ? static_cast<uint32_t>(n) : 0;
  return r;
}

int FinalStream(EVP_CIPHER_CTX* ctx, uint8_t* output, uint32_t* outLength) {
  int n = 0;
  const int r = ctx ? EVP_CipherFinal_ex(ctx, output, &n) : 0;
  if (outLength) *outLength = r == 1 ? static_cast<uint32_t>(n) : 0;
  EVP_CIPHER_CTX_free(ctx);
  return r;
}

// The filler generator: seeded once from the uptime clock, then advanced
// atomically so that concurrent callers never tear the state.
std::atomic<uint32_t> gFillerState{0};
std::once_flag gFillerSeeded;

uint8_t NextFiller() {
  std::call_once(gFillerSeeded, [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    gFillerState.store(static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000));
  });
  const CryptoSettings& s = CryptoSettings::Current();
  uint32_t state = gFillerState.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = state * s.shuffleMultiplier + s.shuffleIncrement;
  } while (!gFillerState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  return static_cast<uint8_t>(next >> 24);
}

bool SecondFiller(uint8_t filler, int p) { return (filler & 1) || (p % 2 == 0 && p != 0); }

// One deflate with a sync flush into `out`; the compressed size, or 0 when
// it did not fit or failed.
size_t Compress(const uint8_t* data, uint32_t length, uint8_t* out, size_t room) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = length;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int r = deflate(&z, Z_SYNC_FLUSH);
  // A flush that filled the buffer may not have completed.
  const bool ok = r == Z_OK && z.avail_in == 0 && z.avail_out != 0;
  const size_t produced = room - z.avail_out;
  deflateEnd(&z);
  return ok ? produced : 0;
}

// Expands a zlib stream (finished or sync-flushed) into at most `room`
// bytes (`out` has room + 1); 0 when it is damaged or would not fit.
size_t Expand(const uint8_t* data, size_t length, uint8_t* out, size_t room) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out;
  // One spare byte tells a stream that fills the room exactly from one
  // that goes on: more than the room is refused, not cut.
  z.avail_out = static_cast<uInt>(room + 1);
  const int r = inflate(&z, Z_SYNC_FLUSH);
  const size_t produced = room + 1 - z.avail_out;
  const bool ok = (r == Z_STREAM_END || (r == Z_OK && z.avail_in == 0)) && produced <= room;
  inflateEnd(&z);
  return ok ? produced : 0;
}

}  // namespace

const uint8_t* Encrypt_EncryptBytes_AES_secretSalt1() {
  return CryptoSettings::Current().aesDefaultIV.data();
}

QN_EVP_CIPHER_CTX::QN_EVP_CIPHER_CTX() : mContext(EVP_CIPHER_CTX_new()) {}
QN_EVP_CIPHER_CTX::~QN_EVP_CIPHER_CTX() { EVP_CIPHER_CTX_free(mContext); }

ChunkBufferInfo::~ChunkBufferInfo() { EVP_CIPHER_CTX_free(mContext); }

Error Encrypt_With_AES(int type, uint8_t* output, const uint8_t* input, uint32_t length,
                       const uint8_t* key, uint32_t keyLength, const uint8_t* iv) {
  return OneShot(type, output, input, length, key, keyLength, iv, 1);
}

Error Decrypt_With_AES(int type, uint8_t* output, const uint8_t* input, uint32_t length,
                       const uint8_t* key, uint32_t keyLength, const uint8_t* iv) {
  return OneShot(type, output, input, length, key, keyLength, iv, 0);
}

uint8_t* Encrypt_AES_encrypt(const uint8_t* data, uint32_t length, const uint8_t* key,
                             uint32_t keyLength, uint32_t* outLength, const uint8_t* iv) {
  return PaddedRun(data, length, key, keyLength, outLength, iv, 1);
}

uint8_t* Encrypt_AES_decrypt(const uint8_t* data, uint32_t length, const uint8_t* key,
                             uint32_t keyLength, uint32_t* outLength, const uint8_t* iv) {
  return PaddedRun(data, length, key, keyLength, outLength, iv, 0);
}

EVP_CIPHER_CTX* Encrypt_AES_init(int type, const uint8_t* key, uint32_t keyLength,
                                 const uint8_t* iv, uint32_t ivLength) {
  return InitStream(type, key, keyLength, iv, ivLength, 1);
}

EVP_CIPHER_CTX* Decrypt_AES_init(int type, const uint8_t* key, uint32_t keyLength,
                                 const uint8_t* iv, uint32_t ivLength) {
  return InitStream(type, key, keyLength, iv, ivLength, 0);
}

int Encrypt_AES_update(EVP_CIPHER_CTX* c, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* outN) {
  return UpdateStream(c, in, n, out, outN);
}
int Decrypt_AES_update(EVP_CIPHER_CTX* c, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* outN) {
  return UpdateStream(c, in, n, out, outN);
}
int Encrypt_AES_final(EVP_CIPHER_CTX* c, uint8_t* out, uint32_t* outN) { return FinalStream(c, out, outN); }
int Decrypt_AES_final(EVP_CIPHER_CTX* c, uint8_t* out, uint32_t* outN) { return FinalStream(c, out, outN); }

uint8_t* Encrypt_SetupSaltIV1(const uint8_t* iv, uint32_t length) {
  if (!iv) {
    iv = Encrypt_EncryptBytes_AES_secretSalt1();
    length = 16;
  }
  const size_t size = std::max<size_t>(size_t{length} + 1, 17);
  auto* copy = new uint8_t[size]();
  std::memcpy(copy, iv, length);
  return copy;
}

Error EncryptDecryptBufferAES(int type, uint8_t* input, uint32_t inputLength, const uint8_t* key,
                              uint32_t keyLength, bool decrypt, bool inPlace, uint8_t** output,
                              uint32_t* outLength, ChunkBufferInfo* info) {
  if (!output || !outLength || (inputLength && !input)) return -1;
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[kScratch]);
  if (inPlace) {
    *output = input;
  } else if (!*output) {
    if (*outLength > UINT32_MAX - 16) return -1;
    *outLength += 16;
    *output = static_cast<uint8_t*>(std::malloc(*outLength ? *outLength : 1));
    if (!*output) return -1;
  }
  EVP_CIPHER_CTX* ctx = info && info->mContext ? info->mContext : nullptr;
  if (info) info->mContext = nullptr;
  if (!ctx) {
    ctx = decrypt ? Decrypt_AES_init(type, key, keyLength, nullptr, 0)
                  : Encrypt_AES_init(type, key, keyLength, nullptr, 0);
  }
  bool failed = ctx == nullptr;
  uint32_t total = 0;
  for (uint32_t done = 0; !failed && done < inputLength;) {
    const uint32_t piece = std::min(kPiece, inputLength - done);
    uint32_t n = 0;
    UpdateStream(ctx, input + done, piece, scratch.get(), &n);
    done += piece;
    if (n > kScratch || uint64_t{total} + n > *outLength || (inPlace && total + n > done)) {
      std::fputs("Error: output from encryption is not synced with input or is larger than buffer in update\n",
                 stdout);
      failed = true;
      break;
    }
    std::memcpy(*output + total, scratch.get(), n);
    total += n;
  }
  const bool last = !info || info->mLastChunk;
  if (last) {
    uint32_t n = 0;
    const int r = FinalStream(ctx, scratch.get(), &n);
    ctx = nullptr;
    if (r != 1) failed = true;
    if (!failed && *outLength != 0) {
      if (uint64_t{total} + n <= *outLength) {
        std::memcpy(*output + total, scratch.get(), n);
        total += n;
      } else {
        std::fputs("Warning: output from encryption is larger than buffer in final\n", stdout);
        failed = true;
      }
    }
  } else {
    info->mContext = ctx;
  }
  *outLength = total;
  SecureClear(scratch.get(), kScratch);
  return failed ? -1 : 0;
}

Error EncryptBufferAES(int type, uint8_t* input, uint32_t inputLength, const uint8_t* key,
                       uint32_t keyLength, bool inPlace, uint8_t** output, uint32_t* outLength,
                       ChunkBufferInfo* info) {
  return EncryptDecryptBufferAES(type, input, inputLength, key, keyLength, false, inPlace, output,
                                 outLength, info);
}

Error DecryptBufferAES(int type, uint8_t* input, uint32_t inputLength, const uint8_t* key,
                       uint32_t keyLength, bool inPlace, uint8_t** output, uint32_t* outLength,
                       ChunkBufferInfo* info) {
  return EncryptDecryptBufferAES(type, input, inputLength, key, keyLength, true, inPlace, output,
                                 outLength, info);
}

uint8_t* Encrypt_EncryptBytes_AES(const uint8_t* data, uint32_t length, const uint8_t* key,
                                  uint32_t keyLength, uint32_t* outLength, const uint8_t* iv,
                                  uint32_t ivLength) {
  if (outLength) *outLength = 0;
  if (!key || !data || !outLength || keyLength == 0 || length < 1 || length > kMaxSealed ||
      (iv && ivLength == 0)) {
    return nullptr;
  }
  const uint32_t ivSize = iv ? std::max<uint32_t>(ivLength + 1, 17) : 17;
  Wiped ivCopy(Encrypt_SetupSaltIV1(iv, iv ? ivLength : 0), ivSize);
  // Room for incompressible input: zlib's worst case is a few bytes per
  // 16 KiB block plus header and flush marker.
  const size_t room = size_t{length} * 2 + 64;
  Wiped compressed(new uint8_t[room], room);
  const size_t clen = Compress(data, length, compressed.data, room);
  if (clen == 0) return nullptr;
  const size_t shuffledSize = clen * 3 + 4;
  Wiped shuffled(new uint8_t[shuffledSize], shuffledSize);
  const int written = Encrypt_ShuffleExpand(shuffled.data, static_cast<int>(clen * 3), compressed.data,
                                            static_cast<int>(clen));
  if (written <= 0) return nullptr;
  return Encrypt_AES_encrypt(shuffled.data, static_cast<uint32_t>(written), key, keyLength, outLength,
                             ivCopy.data);
}

uint8_t* Encrypt_DecryptBytes_AES(const uint8_t* data, uint32_t length, const uint8_t* key,
                                  uint32_t keyLength, uint32_t* outLength, const uint8_t* iv,
                                  uint32_t ivLength) {
  if (outLength) *outLength = 0;
  if (!key || !data || !outLength || keyLength == 0 || length == 0 || (iv && ivLength == 0)) {
    return nullptr;
  }
  const uint32_t ivSize = iv ? std::max<uint32_t>(ivLength + 1, 17) : 17;
  Wiped ivCopy(Encrypt_SetupSaltIV1(iv, iv ? ivLength : 0), ivSize);
  uint32_t decLength = 0;
  uint8_t* dec = Encrypt_AES_decrypt(data, length, key, keyLength, &decLength, ivCopy.data);
  if (!dec) return nullptr;
  Wiped decrypted(dec, size_t{length} + 20);
  const size_t condRoom = decLength / 2 + 1;
  Wiped condensed(new uint8_t[condRoom], condRoom);
  const int n = Encrypt_ShuffleCondense(condensed.data, static_cast<int>(condRoom), dec,
                                        static_cast<int>(decLength));
  if (n <= 0) return nullptr;
  auto* out = new uint8_t[kMaxSealed + 4];
  const size_t produced = Expand(condensed.data, static_cast<size_t>(n), out, kMaxSealed);
  if (produced == 0) {
    SecureClear(out, kMaxSealed + 4);
    delete[] out;
    return nullptr;
  }
  *outLength = static_cast<uint32_t>(produced);
  return out;
}

bool Encrypt_ObscureBytes(uint8_t* buffer, int length, const uint8_t* salt, int saltLength,
                          const PasswordHash& key) {
  if (!buffer || length <= 0) return true;
  if (key.GetLength() < 20 || saltLength < 0 || (saltLength > 0 && !salt)) return false;
  uint8_t onStack[256];
  std::unique_ptr<uint8_t[]> onHeap;
  uint8_t* stream = onStack;
  if (length > 256) {
    onHeap.reset(new uint8_t[static_cast<size_t>(length)]);
    stream = onHeap.get();
  }
  static const uint8_t kNoSalt = 0;
  const bool ok = PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(key.GetData()), 20,
                                         salt ? salt : &kNoSalt, salt ? saltLength : 0, 1, length,
                                         stream) == 1;
  if (ok) xorset(buffer, stream, static_cast<size_t>(length));
  SecureClear(stream, static_cast<size_t>(length));
  return ok;
}

int Encrypt_ShuffleExpand(uint8_t* dest, int destLength, const uint8_t* source, int sourceLength) {
  if (!dest || !source || destLength <= 0 || sourceLength <= 0) return 0;
  int p = 0;
  for (int i = 0; i < sourceLength && p < destLength; ++i) {
    const uint8_t first = NextFiller();
    const bool second = SecondFiller(first, p);
    if (p + (second ? 3 : 2) > destLength) break;  // the group would not fit
    int q = p;
    dest[q++] = first;
    if (second) dest[q++] = NextFiller();
    dest[q++] = source[i];
    p = q;
  }
  return p;
}

int Encrypt_ShuffleCondense(uint8_t* dest, int destLength, const uint8_t* source, int sourceLength) {
  if (!dest || !source || destLength <= 0 || sourceLength <= 0) return 0;
  int n = 0;
  int p = 0;
  while (p < sourceLength && n < destLength) {
    const int q = p + (SecondFiller(source[p], p) ? 2 : 1);
    if (q >= sourceLength) break;
    dest[n++] = source[q];
    p = q + 1;
  }
  return n;
}

bool Encrypt_HMAC_SHA256(const uint8_t* key, uint32_t keyLength, const void* data, size_t length,
                         uint8_t mac[32]) {
  if (mac == nullptr) return false;
  std::memset(mac, 0, 32);
  if (key == nullptr || keyLength == 0 || (data == nullptr && length != 0)) return false;
  // Fetched once: the implicit fetch behind a key object per call costs
  // more than hashing a page.  The fetched algorithm is immutable and
  // shared by all threads; it lives as long as the process.
  static EVP_MAC* const sHMAC = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (sHMAC == nullptr) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(sHMAC);
  if (ctx == nullptr) return false;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  size_t produced = 0;
  const bool ok = EVP_MAC_init(ctx, key, keyLength, params) == 1 &&
                  (length == 0 || EVP_MAC_update(ctx, static_cast<const unsigned char*>(data), length) == 1) &&
                  EVP_MAC_final(ctx, mac, &produced, 32) == 1 && produced == 32;
  EVP_MAC_CTX_free(ctx);
  if (!ok) std::memset(mac, 0, 32);
  return ok;
}

int Random_Bytes(uint8_t* buffer, int length) {
  if (length < 0 || (length > 0 && !buffer)) return 0;
  int r = RAND_bytes(buffer, length);
  if (r != 1) r = RAND_bytes(buffer, length);
  return r;
}

void xorset(void* dest, const void* source, size_t length) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, d + i, 8);
    std::memcpy(&b, s + i, 8);
    a ^= b;
    std::memcpy(d + i, &a, 8);
  }
  for (; i < length; ++i) d[i] ^= s[i];
}

void xorcpy(void* dest, const void* a, const void* b, size_t length) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    u ^= v;
    std::memcpy(d + i, &u, 8);
  }
  for (; i < length; ++i) d[i] = x[i] ^ y[i];
}

void m128i_and(void* dest, const void* source) {
  if (!dest || !source) return;
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int i = 0; i < 16; ++i) d[i] &= s[i];
}

void m128i_or(void* dest, const void* source) {
  if (!dest || !source) return;
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int i = 0; i < 16; ++i) d[i] |= s[i];
}

void m128i_xor_and(void* dest, const void* source) {
  if (!dest || !source) return;
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int i = 0; i < 16; ++i) d[i] &= static_cast<uint8_t>(~s[i]);
}

int BitCountOnInt32(uint32_t value) { return std::popcount(value); }

int BitCountOnInt64(const uint64_t* value) { return value ? std::popcount(*value) : 0; }

}  // namespace Velmar

// AES, sealed bytes, keystreams, random bytes and bit operations.
//
// AES runs in CBC mode: AES-256 (type 2) or AES-128 (type 1).  Three forms
// are offered: one-shot without padding (Encrypt_With_AES), streaming with
// PKCS#7 padding (Encrypt_AES_init / _update / _final) and chunked runs
// over caller buffers (EncryptDecryptBufferAES), which carry the cipher
// context from chunk to chunk in a ChunkBufferInfo.
//
// Sealed bytes, for values embedded in transferred objects, are: the data
// compressed with zlib (a zlib stream ended by a sync flush), interleaved
// with random filler (the shuffle format), then AES-128-CBC with PKCS#7
// padding under the caller's key and IV.  The format is fixed by the peers
// that exchange it: it is unauthenticated (a damaged or forged value is
// only caught when it fails to decompress) and, without a caller IV, uses
// the fixed default IV of CryptoSettings.
//
// The shuffle format writes each source byte after one or two filler
// bytes: a second filler follows when the first one's lowest bit is 1, or
// when the group starts at an even position other than 0.  Only that bit is
// read back, so any filler decodes.
//
// Every intermediate plaintext and key copy is wiped before release.
//
// Thread-safety: every context belongs to one caller; the only shared state
// is the filler generator, which is updated atomically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Velmar/Support/Core/Error.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Velmar {

class PasswordHash;

enum AESType { kAES128 = 1, kAES256 = 2 };

// Owns one cipher context for its lifetime.
class QN_EVP_CIPHER_CTX {
 public:
  QN_EVP_CIPHER_CTX();
  ~QN_EVP_CIPHER_CTX();
  QN_EVP_CIPHER_CTX(const QN_EVP_CIPHER_CTX&) = delete;
  QN_EVP_CIPHER_CTX& operator=(const QN_EVP_CIPHER_CTX&) = delete;
  EVP_CIPHER_CTX* Get() const { return mContext; }

 private:
  EVP_CIPHER_CTX* mContext;
};

// State carried between the chunks of a chunked AES run.  Set mLastChunk
// before the call with the final chunk; the context is released then (or
// by the destructor when a run is abandoned).
struct ChunkBufferInfo {
  ChunkBufferInfo() = default;
  ~ChunkBufferInfo();
  ChunkBufferInfo(const ChunkBufferInfo&) = delete;
  ChunkBufferInfo& operator=(const ChunkBufferInfo&) = delete;

  bool mLastChunk = false;
  EVP_CIPHER_CTX* mContext = nullptr;
};

// One-shot AES-CBC of `length` bytes (a multiple of 16, no padding) from
// `input` to `output`.  The key must hold the cipher's key size (32 bytes
// for type 2, 16 for type 1; only that many are used); a null IV means the
// default IV.  Error code 0, or -1 when the type, key length or length is
// wrong or the cipher fails.
Error Encrypt_With_AES(int type, uint8_t* output, const uint8_t* input, uint32_t length,
                       const uint8_t* key, uint32_t keyLength, const uint8_t* iv);
Error Decrypt_With_AES(int type, uint8_t* output, const uint8_t* input, uint32_t length,
                       const uint8_t* key, uint32_t keyLength, const uint8_t* iv);

// AES-128-CBC with PKCS#7 padding into a new array (release with
// delete[]); `outLength` receives the count produced.  The first 16 bytes
// of the key are used (a shorter key is padded with zeros); `iv` points at
// 16 bytes, or is null for an all-zero IV.  Null and 0 on failure.
uint8_t* Encrypt_AES_encrypt(const uint8_t* data, uint32_t length, const uint8_t* key,
                             uint32_t keyLength, uint32_t* outLength, const uint8_t* iv);
uint8_t* Encrypt_AES_decrypt(const uint8_t* data, uint32_t length, const uint8_t* key,
                             uint32_t keyLength, uint32_t* outLength, const uint8_t* iv);

// A new streaming context, PKCS#7 padding on.  The key is the first 32
// bytes of `key` padded with zeros (AES-128 uses the first 16); the IV is
// `iv` when ivLength is 16 and `iv` is given, else the default IV.  Null
// when no context can be made; for another type the context is returned
// uninitialised (its updates fail), as callers release it through _final.
EVP_CIPHER_CTX* Encrypt_AES_init(int type, const uint8_t* key, uint32_t keyLength,
                                 const uint8_t* iv, uint32_t ivLength);
EVP_CIPHER_CTX* Decrypt_AES_init(int type, const uint8_t* key, uint32_t keyLength,
                                 const uint8_t* iv, uint32_t ivLength);
// One update; `output` needs length + 16 bytes.  `outLength` is 0 when it
// fails.  Returns the cipher's result (1 on success).
int Encrypt_AES_update(EVP_CIPHER_CTX* context, const uint8_t* input, uint32_t length,
                       uint8_t* output, uint32_t* outLength);
int Decrypt_AES_update(EVP_CIPHER_CTX* context, const uint8_t* input, uint32_t length,
                       uint8_t* output, uint32_t* outLength);
// The last block (padding added, or checked and removed) into `output`
// (16 bytes of room); the context is released in every case.
int Encrypt_AES_final(EVP_CIPHER_CTX* context, uint8_t* output, uint32_t* outLength);
int Decrypt_AES_final(EVP_CIPHER_CTX* context, uint8_t* output, uint32_t* outLength);

// The default IV of the AES functions, used whenever no usable IV is given:
// 16 bytes from the crypto settings (a setting, not a constant in the code).
const uint8_t* Encrypt_EncryptBytes_AES_secretSalt1();

// A new array (release with delete[]) holding the IV (the default IV for
// null) followed by zeros: at least 17 bytes, and always length + 1.
uint8_t* Encrypt_SetupSaltIV1(const uint8_t* iv, uint32_t length);

// Chunked AES with the default IV.  `output`/`outLength`: in place, the
// output is the input; otherwise a null *output makes a new buffer of
// *outLength + 16 bytes (release with free).  On return *outLength is the
// count produced.  With `info`, the context carries over to the next call
// until info->mLastChunk is set.  Error code 0 or -1.
Error EncryptDecryptBufferAES(int type, uint8_t* input, uint32_t inputLength, const uint8_t* key,
                              uint32_t keyLength, bool decrypt, bool inPlace, uint8_t** output,
                              uint32_t* outLength, ChunkBufferInfo* info);
Error EncryptBufferAES(int type, uint8_t* input, uint32_t inputLength, const uint8_t* key,
                       uint32_t keyLength, bool inPlace, uint8_t** output, uint32_t* outLength,
                       ChunkBufferInfo* info);
Error DecryptBufferAES(int type, uint8_t* input, uint32_t inputLength, const uint8_t* key,
                       uint32_t keyLength, bool inPlace, uint8_t** output, uint32_t* outLength,
                       ChunkBufferInfo* info);

// Seals 1 to 5,120,000 bytes (see above) into a new array (release with
// delete[]); null when an argument is unusable or a step fails.  A given IV
// must have a length > 0 (shorter than 16 bytes: padded with zeros).
uint8_t* Encrypt_EncryptBytes_AES(const uint8_t* data, uint32_t length, const uint8_t* key,
                                  uint32_t keyLength, uint32_t* outLength, const uint8_t* iv,
                                  uint32_t ivLength);
// Opens sealed bytes into a new array (release with delete[]); null when
// the bytes do not open to at most 5,120,000 bytes.
uint8_t* Encrypt_DecryptBytes_AES(const uint8_t* data, uint32_t length, const uint8_t* key,
                                  uint32_t keyLength, uint32_t* outLength, const uint8_t* iv,
                                  uint32_t ivLength);

// XORs `buffer` with a PBKDF2-HMAC-SHA-1 keystream (password: the first 20
// bytes of `key`; one iteration).  Applying it twice restores the buffer.
// False (buffer unchanged) when the key holds fewer than 20 bytes or the
// keystream cannot be made.
bool Encrypt_ObscureBytes(uint8_t* buffer, int length, const uint8_t* salt, int saltLength,
                          const PasswordHash& key);

// The shuffle format.  Both return the bytes written: 0 for a null buffer
// or a length <= 0.  Expand never writes past destLength: it stops before a
// group that would not fit (3 * sourceLength is always enough).
int Encrypt_ShuffleExpand(uint8_t* dest, int destLength, const uint8_t* source, int sourceLength);
int Encrypt_ShuffleCondense(uint8_t* dest, int destLength, const uint8_t* source, int sourceLength);

// HMAC-SHA-256 of `length` bytes at `data` under the `keyLength`-byte key,
// into the 32 bytes at `mac`.  Made for per-page use: the algorithm is
// looked up once per process and no key object is built per call; the
// key material of the call is released (and wiped by OpenSSL) before the
// function returns.  False (mac zeroed) on failure or a null argument.
bool Encrypt_HMAC_SHA256(const uint8_t* key, uint32_t keyLength, const void* data, size_t length,
                         uint8_t mac[32]);

// Cryptographic random bytes; retried once.  1 on success; anything else
// is a failure the caller must treat as an error.
int Random_Bytes(uint8_t* buffer, int length);

// dest[i] ^= source[i] for every byte, exactly once, at any alignment.
void xorset(void* dest, const void* source, size_t length);
// dest[i] = a[i] ^ b[i] for every byte.
void xorcpy(void* dest, const void* a, const void* b, size_t length);
// On 16-byte values: dest &= source, dest |= source, dest &= ~source.
// Nothing when either pointer is null.
void m128i_and(void* dest, const void* source);
void m128i_or(void* dest, const void* source);
void m128i_xor_and(void* dest, const void* source);
int BitCountOnInt32(uint32_t value);
int BitCountOnInt64(const uint64_t* value);

}  // namespace Velmar

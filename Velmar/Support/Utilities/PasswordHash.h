// Velmar::PasswordHash: a password-derived key, and the PBKDF2 functions
// that make one.
//
// The hash is an owned byte buffer whose length is chosen before hashing:
// ComputePasswordHash writes as many bytes as the output currently holds.
// The bytes are secret; they are wiped before the buffer is released or
// replaced.
//
// Thread-safety: an object belongs to one caller at a time; the static
// functions may run concurrently.
#pragma once

#include <cstdint>

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class PasswordHash {
 public:
  enum HashAlgorithm : int { kSHA1 = 1, kSHA256 = 2, kSHA384 = 3, kSHA512 = 4 };

  // 20 zero bytes.
  PasswordHash() : PasswordHash(20) {}
  // `length` zero bytes.
  explicit PasswordHash(uint32_t length);
  ~PasswordHash();
  PasswordHash(const PasswordHash&) = delete;
  PasswordHash& operator=(const PasswordHash&) = delete;

  void Set(const PasswordHash& other);
  // Replaces the buffer with a copy of `length` bytes (zeros for null).
  void SetData(const uint8_t* bytes, uint32_t length);
  const uint8_t* GetData() const { return mData; }
  uint32_t GetLength() const { return mLength; }

  // PBKDF2-HMAC with the chosen digest (any other value: SHA-1) over the
  // password after its hashing decomposition.  Without mix bytes the
  // password is hashed as little-endian UTF-16; with mix bytes `mix` of
  // length k, as big-endian UTF-16 XORed byte by byte with `mix` repeated.
  // Fills all of `out`.  Returns 1 on success, 0 on failure (out is then
  // zeroed).
  static int ComputePasswordHash(const unistring& password, const uint8_t* salt, uint32_t saltLength,
                                 const uint8_t* mix, uint32_t mixLength, int iterations,
                                 PasswordHash& out, HashAlgorithm algorithm);
  // Plain PBKDF2-HMAC-SHA-1 of raw bytes into `keyLength` bytes at `out`.
  static int ComputePasswordHashRawBytes(const uint8_t* password, uint32_t passwordLength,
                                         const uint8_t* salt, uint32_t saltLength, int iterations,
                                         uint32_t keyLength, uint8_t* out);

 private:
  void Release();

  uint8_t* mData = nullptr;
  uint32_t mLength = 0;
};

}  // namespace Velmar
